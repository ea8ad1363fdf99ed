#include "web/WebSchemes.h"

#include "web/DataProvider.h"
#include "web/MessageProtocol.h"
#include "web/ResourceProtocol.h"

#include "core/Log.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QPointer>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineCookieStore>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace tbv::web {

namespace {

std::mutex s_mutex;
std::function<void(const QString &)> s_observer;
std::map<QString, QString> s_rendered;
// Raised at each quit: a message request started before it stops waiting for its fetch, so the
// quit never waits on a server that does not answer. The fetch itself stays with its session,
// which completes it with an error when it is aborted.
std::atomic<int> s_quitGeneration{0};
constexpr int kQuitWaitMs = 1000;

QThreadPool &workers()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(4);
        p->setExpiryTimeout(-1); // threads keep their database connections
        return p;
    }();
    return *pool;
}

void reply(QWebEngineUrlRequestJob *job, const QByteArray &data, QString mimeType, const QString &encoding)
{
    if (mimeType.isEmpty())
        mimeType = QStringLiteral("application/octet-stream");
    if (!encoding.isEmpty())
        mimeType += QStringLiteral(";charset=") + encoding;
    auto *buffer = new QBuffer(job);
    buffer->setData(data);
    buffer->open(QIODevice::ReadOnly);
    job->reply(mimeType.toLatin1(), buffer);
}

QWebEngineUrlScheme schemeNamed(const char *name, QWebEngineUrlScheme::Syntax syntax)
{
    QWebEngineUrlScheme scheme(name);
    scheme.setSyntax(syntax);
    if (syntax == QWebEngineUrlScheme::Syntax::Host)
        scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    // Secure, so that its pages may show its own parts; never local: file: stays out of reach.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    return scheme;
}

} // namespace

void registerWebSchemes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Message pages need a host: a URL without one has an opaque origin, and the engine starts a new
    // page process for every navigation to such a URL (hundreds of milliseconds a message). Engine
    // URLs name the account under one domain, so all messages are one site and share one process.
    // Resources are only ever parts of a page, never navigated to, so they keep the plain syntax.
    QWebEngineUrlScheme::registerScheme(schemeNamed(kMessageScheme, QWebEngineUrlScheme::Syntax::Host));
    QWebEngineUrlScheme::registerScheme(schemeNamed(kResourceScheme, QWebEngineUrlScheme::Syntax::Path));
}

QWebEngineProfile *messageProfile()
{
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        profile = new QWebEngineProfile(qApp); // no storage name: off the record
        profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        profile->cookieStore()->setCookieFilter([](const QWebEngineCookieStore::FilterRequest &) { return false; });
        profile->setSpellCheckEnabled(false);
        profile->installUrlSchemeHandler(kMessageScheme, new MessageSchemeHandler(profile));
        profile->installUrlSchemeHandler(kResourceScheme, new ResourceSchemeHandler(profile));
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
            ++s_quitGeneration;
            MessageSchemeHandler::waitForWorkers(kQuitWaitMs);
        });
    }
    return profile;
}

QString registerRenderedDocument(const QString &html, qint64 accountID)
{
    std::lock_guard lock(s_mutex);
    const QString id = QString::number(QRandomGenerator::global()->generate64(), 16);
    s_rendered[id] = html;
    return QStringLiteral("%1://%2?rendered=%3").arg(QLatin1String(kMessageScheme)).arg(accountID).arg(id);
}

void forgetRenderedDocument(const QString &url)
{
    std::lock_guard lock(s_mutex);
    s_rendered.erase(MessageProtocol::parseURL(url).value(QStringLiteral("rendered")).toString());
}

void runOnWebWorker(std::function<void()> work)
{
    workers().start(std::move(work));
}

void MessageSchemeHandler::setRequestObserver(std::function<void(const QString &)> observer)
{
    std::lock_guard lock(s_mutex);
    s_observer = std::move(observer);
}

void MessageSchemeHandler::waitForWorkers(int milliseconds)
{
    workers().waitForDone(milliseconds);
}

void MessageSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    const QString url = job->requestUrl().toString(QUrl::FullyEncoded);
    {
        std::lock_guard lock(s_mutex);
        if (s_observer)
            s_observer(url);
    }
    TBVLog("%s request MSG URL = %s", "MessageProtocol", qPrintable(url));
    const QVariantMap query = MessageProtocol::parseURL(url);
    if (query.contains(QStringLiteral("rendered"))) {
        std::lock_guard lock(s_mutex);
        const auto it = s_rendered.find(query.value(QStringLiteral("rendered")).toString());
        if (it == s_rendered.end()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        reply(job, it->second.toUtf8(), QStringLiteral("text/html"), QStringLiteral("utf-8"));
        return;
    }
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    QObject::connect(job, &QObject::destroyed, [cancelled] { *cancelled = true; });
    QPointer<QWebEngineUrlRequestJob> guard(job);
    QPointer<MessageSchemeHandler> self(this);
    const int generation = s_quitGeneration.load();
    workers().start([url, cancelled, guard, self, generation] {
        std::optional<ProviderAnswer> answer = DataProvider::generateData(
            url, [cancelled, generation] { return cancelled->load() || s_quitGeneration.load() != generation; });
        if (!answer || !self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [guard, answer = std::move(*answer), url] {
                if (!guard)
                    return; // the engine gave the request up
                if (answer.error != 0) {
                    TBVLog("fetch error %d for %s", answer.error, qPrintable(url));
                    guard->fail(answer.error == kFetchNoHost ? QWebEngineUrlRequestJob::UrlInvalid
                                                             : QWebEngineUrlRequestJob::RequestFailed);
                    return;
                }
                reply(guard.data(), answer.data, answer.mimeType, answer.encoding);
            },
            Qt::QueuedConnection);
    });
}

void ResourceSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    const ResourceAnswer answer = ResourceProtocol::answer(job->requestUrl().toString());
    // Answered from the event loop, as the message scheme is: an answer given inside this call can
    // leave a page that also holds plug-in objects waiting for ever.
    QPointer<QWebEngineUrlRequestJob> guard(job);
    QMetaObject::invokeMethod(
        this,
        [guard, answer] {
            if (!guard)
                return;
            if (answer.error != 0)
                guard->fail(answer.error == kResourceBadName ? QWebEngineUrlRequestJob::UrlInvalid
                                                             : QWebEngineUrlRequestJob::UrlNotFound);
            else
                reply(guard.data(), answer.data, answer.mimeType, QString());
        },
        Qt::QueuedConnection);
}

} // namespace tbv::web
