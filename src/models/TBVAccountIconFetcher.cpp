/*
 * Looks for an account's icon in order of cost: in memory, in the user defaults, then on the
 * network. A network load is a chain of requests, the home page, its last icon link and then
 * /favicon.ico, where each finished reply decides the next step. The chain ends either in
 * iconReady(), which keeps the image and calls the waiting callbacks, or in fail(), which blocks
 * new loads until reEnableAccountIconFetcher() is called. m_loading stays set for the whole chain,
 * so requests made meanwhile only join the waiting list.
 */
#include "models/TBVAccountIconFetcher.h"

#include "core/AccountTypes.h"
#include "core/Log.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "platform/ThreadChecks.h"
#include "platform/UserDefaults.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QRegularExpression>
#include <QTimer>

namespace tbv {

namespace {

// One fetcher's callbacks may run a fetcher's sending again; one guard for all of them.
bool s_sendingNotifications = false;

QString decodedAttribute(QString value)
{
    value.replace(QLatin1String("&quot;"), QLatin1String("\""));
    value.replace(QLatin1String("&#39;"), QLatin1String("'"));
    value.replace(QLatin1String("&lt;"), QLatin1String("<"));
    value.replace(QLatin1String("&gt;"), QLatin1String(">"));
    // The ampersand comes last so that nothing is decoded twice: "&amp;lt;" becomes "&lt;" and not
    // "<".
    value.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return value.trimmed();
}

QImage placeholderIcon(const QColor &fill)
{
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(fill.darker(160));
    painter.setBrush(fill);
    // The half-pixel inset keeps the one-pixel outline, centred on the rectangle's edge, inside
    // the 16 x 16 image.
    painter.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
    return image;
}

} // namespace

TBVAccountIconFetcher::TBVAccountIconFetcher(const std::shared_ptr<MailAccount> &account, QObject *parent)
    : QObject(parent)
{
    // No load starts here: the previous account is still empty, so the two domains cannot match.
    setAccount(account);
}

// The list owns the fetchers, so callers must not delete the pointer, and it dangles once a later
// call finds the account gone and drops the entry. Growth of the vector does not move a fetcher,
// as each is held by its own unique_ptr.
TBVAccountIconFetcher *TBVAccountIconFetcher::fetcherForAccount(const std::shared_ptr<MailAccount> &account)
{
    struct Entry {
        std::weak_ptr<MailAccount> account;
        std::unique_ptr<TBVAccountIconFetcher> fetcher;
    };
    static std::vector<Entry> fetchers; // main thread only
    std::erase_if(fetchers, [](const Entry &e) { return e.account.expired(); });
    if (!account)
        return nullptr;
    for (const Entry &e : fetchers)
        if (e.account.lock() == account)
            return e.fetcher.get();
    fetchers.push_back({account, std::make_unique<TBVAccountIconFetcher>(account)});
    return fetchers.back().fetcher.get();
}

TBVAccountIconFetcher::~TBVAccountIconFetcher()
{
    if (m_reply) {
        // abort() emits finished() at once, which would otherwise run requestFinished() on this
        // object. The reply itself belongs to m_network and goes with it.
        m_reply->disconnect(this); // no completion into a fetcher being destroyed
        m_reply->abort();
    }
}

void TBVAccountIconFetcher::setAccount(const std::shared_ptr<MailAccount> &account)
{
    // Must be read before m_account is replaced. A missing account gives an empty domain, and then
    // nothing is fetched.
    const QString before = accountDomain();
    m_account = account;
    m_icon = QImage();
    const QString after = accountDomain();
    if (!before.isEmpty() && !after.isEmpty() && before.compare(after, Qt::CaseInsensitive) == 0)
        fetchIcon();
}

QImage TBVAccountIconFetcher::icon()
{
    if (m_icon.isNull())
        m_icon = readIconFromPrefs();
    return m_icon;
}

// The order of the checks matters: a known icon is returned even after a failed attempt, and the
// callback is registered only when a load is running or about to start. In the other cases the
// return value is the whole answer.
QImage TBVAccountIconFetcher::fetchIconAndCallBack(const char *method, QObject *object, bool acceptDefaultIcon)
{
    if (!account())
        return acceptDefaultIcon ? defaultIcon() : QImage();
    if (!m_icon.isNull()) {
        sendIconReadyNotifications();
        return m_icon;
    }
    if (const QImage stored = readIconFromPrefs(); !stored.isNull()) {
        m_icon = stored;
        return m_icon;
    }
    const QImage answer = acceptDefaultIcon ? defaultIcon() : QImage();
    if (m_attemptFailed)
        return answer;
    if (m_loading) {
        addNotification(method, object);
        return answer;
    }
    if (accountDomain().isEmpty()) {
        m_attemptFailed = true; // there is no site to ask
        m_lastError = QStringLiteral("the account's address has no mail domain");
        return answer;
    }
    // Both steps must come before startLoad(), which can fail at once and clear m_loading through
    // fail(). Set afterwards, the flag would stay on with no load running, and later requests
    // would wait for nothing.
    m_loading = true;
    addNotification(method, object);
    startLoad();
    return answer;
}

QString TBVAccountIconFetcher::accountDomainFromEmailAddress(const QString &address)
{
    const QStringList parts = address.split(u'@');
    // Exactly one "@" is accepted: "a" splits into one part and "a@b@c" into three, so both give
    // an empty domain, as does "a@".
    if (parts.size() != 2 || parts[1].isEmpty())
        return QString();
    return parts[1];
}

QString TBVAccountIconFetcher::accountDomain() const
{
    const std::shared_ptr<MailAccount> a = account();
    return a ? accountDomainFromEmailAddress(a->emailAddress()) : QString();
}

QImage TBVAccountIconFetcher::defaultIcon() const
{
    const std::shared_ptr<MailAccount> a = account();
    // An account that is already gone gets the generic picture.
    const bool local = a && a->accountType() == kAccountTypeLocal;
    // The application's own pictures win; these stand in until it has them.
    const QImage bundled(local ? QStringLiteral(":/images/LocalAccount.png") : QStringLiteral(":/images/GenericAccount.png"));
    if (!bundled.isNull())
        return bundled;
    return placeholderIcon(local ? QColor(0x8a, 0xb4, 0x5c) : QColor(0x5c, 0x8a, 0xc4));
}

UserDefaults &TBVAccountIconFetcher::defaults() const
{
    // m_defaults is not owned, so an object given to setDefaults() must outlive its use here.
    return m_defaults ? *m_defaults : modelDefaults();
}

QImage TBVAccountIconFetcher::readIconFromPrefs() const
{
    const QString domain = accountDomain();
    if (domain.isEmpty())
        return QImage();
    const QString stored = defaults().string(QStringLiteral("icon.") + domain);
    if (stored.isEmpty())
        return QImage();
    // Stored text that does not decode to an image gives a null image, which callers treat like a
    // missing entry, so a new load may replace it.
    return QImage::fromData(QByteArray::fromBase64(stored.toLatin1()));
}

void TBVAccountIconFetcher::writeIconToPrefs(const QImage &icon)
{
    const QString domain = accountDomain();
    if (icon.isNull() || domain.isEmpty())
        return;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // If encoding fails, an entry stored earlier is left as it was.
    if (!icon.save(&buffer, "PNG"))
        return;
    defaults().setObject(QStringLiteral("icon.") + domain, QString::fromLatin1(png.toBase64()));
    if (!defaults().synchronize())
        TBVLog("Account icon: the user defaults could not be written");
}

void TBVAccountIconFetcher::addNotification(const char *method, QObject *object)
{
    // fetchIcon() and fetchIconOrDefaultIcon() pass null for both, meaning that nobody waits.
    if (!method || !object)
        return;
    // The names are compared by content, so the same method given through another pointer is still
    // a duplicate and is called once.
    for (const Callback &c : m_callbacks)
        if (c.object == object && c.method == method)
            return;
    m_callbacks.push_back({QByteArray(method), object});
}

void TBVAccountIconFetcher::sendIconReadyNotifications()
{
    // A nested call returns before the list is taken, so its callbacks stay registered.
    if (s_sendingNotifications)
        return;
    s_sendingNotifications = true;
    // Taken first: a callback that registers again is kept for the next icon.
    const std::vector<Callback> callbacks = std::exchange(m_callbacks, {});
    // The object is tested just before its call, because an earlier callback may have deleted it.
    // The direct connection finishes each call before the guard is released.
    for (const Callback &c : callbacks)
        if (c.object)
            QMetaObject::invokeMethod(c.object.data(), c.method.constData(), Qt::DirectConnection);
    s_sendingNotifications = false;
}

void TBVAccountIconFetcher::iconReady(const QImage &icon)
{
    assertMainThread("its waiting views and the account record are the GUI thread's");
    if (icon.isNull())
        return;
    // Set before the callbacks run, so that they already get the new picture from icon().
    m_icon = icon;
    writeIconToPrefs(icon);
    sendIconReadyNotifications();
}

QUrl TBVAccountIconFetcher::siteURL() const
{
    if (m_siteURL.isValid() && !m_siteURL.isEmpty())
        return m_siteURL;
    return QUrl(QStringLiteral("http://www.%1/").arg(accountDomain()));
}

bool TBVAccountIconFetcher::isFetchableURL(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

std::vector<QUrl> TBVAccountIconFetcher::iconLinks(const QByteArray &html, const QUrl &pageURL)
{
    // Finds link tags by pattern, without parsing the page as HTML. Groups 2, 3 and 4 of the
    // attribute pattern hold the double-quoted, single-quoted and bare value; at most one of them
    // is filled, so joining them gives the value, empty for an attribute without one.
    static const QRegularExpression link(QStringLiteral("<link\\b([^>]*)>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression attribute(
        QStringLiteral("([^\\s=/>]+)(?:\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+)))?"));
    std::vector<QUrl> links;
    const QString text = QString::fromUtf8(html);
    for (auto m = link.globalMatch(text); m.hasNext();) {
        const QString attributes = m.next().captured(1);
        QString rel, href;
        bool hasRel = false, hasHref = false;
        for (auto a = attribute.globalMatch(attributes); a.hasNext();) {
            const QRegularExpressionMatch pair = a.next();
            const QString name = pair.captured(1).toLower();
            const QString value = decodedAttribute(pair.captured(2) + pair.captured(3) + pair.captured(4));
            // When an attribute is repeated within a tag, the first one counts.
            if (name == QLatin1String("rel") && !hasRel) {
                rel = value;
                hasRel = true;
            } else if (name == QLatin1String("href") && !hasHref) {
                href = value;
                hasHref = true;
            }
        }
        // A substring test, so "shortcut icon" and "apple-touch-icon" qualify as well.
        if (!hasRel || !hasHref || !rel.contains(QLatin1String("icon")))
            continue;
        // On a page at /a/b.html, "i.png" becomes /a/i.png and "/i.png" stays at the root. The
        // scheme is checked after resolving, since a relative link has none of its own.
        const QUrl url = pageURL.resolved(QUrl(href));
        if (isFetchableURL(url))
            links.push_back(url);
        else
            TBVLog("Account icon: ignoring the icon link %s (only http and https are fetched)", qPrintable(href.left(200)));
    }
    return links;
}

void TBVAccountIconFetcher::startLoad()
{
    assertMainThread("its network replies and page loads are the GUI thread's");
    // A fresh network access for each load: nothing (cookies, cache) carries over.
    m_network = std::make_unique<QNetworkAccessManager>();
    // Under this policy a redirect is followed only after redirectAllowed(), which get() emits
    // once the target's scheme has been checked.
    m_network->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    m_pageURL = QUrl();
    // Cleared so that a reason left by an earlier attempt is not reported for this one.
    m_lastError.clear();
    const QUrl url = siteURL();
    if (!isFetchableURL(url)) {
        fail(QStringLiteral("%1 is not an http or https address").arg(url.toString()));
        return;
    }
    get(url, Stage::Page);
}

void TBVAccountIconFetcher::get(const QUrl &url, Stage stage)
{
    const qint64 limit = stage == Stage::Page ? m_limits.pageBytes : m_limits.imageBytes;
    QNetworkRequest request(url);
    request.setMaximumRedirectsAllowed(10);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    QNetworkReply *reply = m_network->get(request);
    m_reply = reply;
    // Shared by the handlers below, which run after this function has returned.
    auto transfer = std::make_shared<Transfer>();
    connect(reply, &QNetworkReply::redirected, reply, [reply, transfer](const QUrl &target) {
        if (isFetchableURL(target)) {
            emit reply->redirectAllowed();
        } else {
            TBVLog("Account icon: refusing the redirect to %s", qPrintable(target.toString().left(200)));
            // Set before abort(), which emits finished() at once; requestFinished() then already
            // sees the reason. The overflow and timeout handlers keep the same order.
            transfer->refusedRedirect = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, transfer, limit] {
        if (transfer->overflow)
            return;
        transfer->data += reply->readAll();
        if (transfer->data.size() > limit) {
            // The kept bytes still serve for a page: by default a 3 MiB page is searched in its
            // first 1 MiB. An image cut short is rejected in requestFinished().
            transfer->data.truncate(limit);
            transfer->overflow = true;
            reply->abort();
        }
    });
    // One timer covers the whole request, redirects included, and is not restarted when data
    // arrives. As a child of the reply it is deleted with it.
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, reply, [reply, transfer] {
        transfer->timedOut = true;
        reply->abort();
    });
    timer->start(m_limits.timeoutMs);
    connect(reply, &QNetworkReply::finished, this, [this, reply, transfer, stage] {
        requestFinished(reply, *transfer, stage);
    });
}

void TBVAccountIconFetcher::requestFinished(QNetworkReply *reply, const Transfer &transfer, Stage stage)
{
    // Deferred, because this runs inside a signal of the reply itself.
    reply->deleteLater();
    if (m_reply == reply)
        m_reply = nullptr;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The fetcher's own reasons come first: after abort() the reply's error text would only say
    // that the operation was cancelled.
    const QString why = transfer.timedOut          ? QStringLiteral("no answer within %1 s").arg(m_limits.timeoutMs / 1000.0)
                        : transfer.refusedRedirect ? QStringLiteral("redirected to an address that is not http or https")
                        : transfer.overflow        ? QStringLiteral("larger than allowed")
                                                   : reply->errorString();
    if (stage == Stage::Page) {
        // A page counts as arrived once the server answered (even with an error page).
        if (!status.isValid() || transfer.refusedRedirect) {
            fail(QStringLiteral("no page from %1: %2").arg(reply->request().url().toString(), why));
            return;
        }
        // reply->url() is the address after redirects, so relative links and /favicon.ico are
        // resolved against the site that really answered.
        webViewComplete(reply->url(), transfer.data);
        return;
    }
    // Without a status this is 0, which the range check below counts as a failure.
    const int code = status.toInt();
    QImage image;
    if (reply->error() != QNetworkReply::NoError || transfer.overflow || code < 200 || code > 299) {
        // A 404 is reported as "HTTP 404", while a timeout after a status of 200 gives the reason
        // found above.
        m_lastError = QStringLiteral("no image from %1: %2").arg(reply->url().toString(),
                                                                 code >= 300 ? QStringLiteral("HTTP %1").arg(code) : why);
    } else {
        QBuffer buffer;
        buffer.setData(transfer.data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // The bytes decide the format, so a PNG served as favicon.ico can still be read.
        reader.setDecideFormatFromContent(true);
        const QSize size = reader.size();
        // Where the format tells its size up front, an oversized image is turned down before its
        // pixels are decoded. The check after read() covers formats that do not.
        if (size.isValid() && (size.width() > m_limits.imageSide || size.height() > m_limits.imageSide)) {
            m_lastError = QStringLiteral("the image of %1 is %2 x %3 pixels, larger than allowed")
                              .arg(reply->url().toString()).arg(size.width()).arg(size.height());
        } else {
            image = reader.read();
            if (!image.isNull() && (image.width() > m_limits.imageSide || image.height() > m_limits.imageSide))
                image = QImage();
            if (image.isNull())
                m_lastError = QStringLiteral("%1 is not an image of at most %2 x %2 pixels")
                                  .arg(reply->url().toString()).arg(m_limits.imageSide);
        }
    }
    imageArrived(image, stage);
}

void TBVAccountIconFetcher::webViewComplete(const QUrl &pageURL, const QByteArray &page)
{
    m_pageURL = pageURL;
    // setIcon() may have supplied a picture while the page was loading; the chain then ends
    // without asking for an image.
    if (!m_icon.isNull()) {
        m_loading = false;
        emit loadFinished();
        return;
    }
    // Each icon link replaces the one before: the last one is the icon.
    const std::vector<QUrl> links = iconLinks(page, pageURL);
    if (!links.empty())
        loadImage(links.back(), Stage::Link);
    else
        imageArrived(QImage(), Stage::Link);
}

void TBVAccountIconFetcher::loadImage(const QUrl &url, Stage stage)
{
    get(url, stage);
}

void TBVAccountIconFetcher::imageArrived(const QImage &image, Stage stage)
{
    if (!image.isNull()) {
        m_loading = false;
        iconReady(image);
        emit loadFinished();
        return;
    }
    // Only a failed link stage falls back to the favicon. A failed favicon passes this test and
    // reaches fail(), which ends the chain.
    if (stage == Stage::Link && m_pageURL.isValid()) {
        // The site's conventional icon, on the page's own scheme, host and port.
        QUrl favicon = m_pageURL;
        // A page at /shop/index.html?x=1 on port 8080 leads to /favicon.ico on port 8080. User
        // name and password are dropped as well.
        favicon.setPath(QStringLiteral("/favicon.ico"));
        favicon.setQuery(QString());
        favicon.setFragment(QString());
        favicon.setUserInfo(QString());
        loadImage(favicon, Stage::Favicon);
        return;
    }
    fail(m_lastError.isEmpty() ? QStringLiteral("the site has no icon") : m_lastError);
}

// The flags are set before loadFinished(), so listeners see the final state. Waiting callbacks are
// not called but stay registered, ready for an icon from a later attempt.
void TBVAccountIconFetcher::fail(const QString &why)
{
    m_lastError = why;
    m_attemptFailed = true;
    m_loading = false;
    TBVLog("Account icon: %s", qPrintable(why));
    emit loadFinished();
}

} // namespace tbv
