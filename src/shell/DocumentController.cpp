#include "shell/DocumentController.h"
#include "shell/WindowController.h"

#include "core/ApplicationServices.h"
#include "core/Log.h"
#include "platform/Localized.h"

#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QUrl>
#include <QWidget>

#include <atomic>

namespace tbv::shell {

namespace {

std::mutex s_quotedLock;
std::map<quint64, QString> s_quoted;
std::atomic<quint64> s_nextQuoted{1};
DocumentController::DocumentFactory s_documentFactory;

std::unique_ptr<ComposeDocument> makeDocument(ComposeRequest request)
{
    if (s_documentFactory)
        return s_documentFactory(std::move(request));
    return std::make_unique<ComposeDocument>(std::move(request));
}

QString encode(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString value(const QUrlQuery &query, const char *key)
{
    return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
}

QStringList addresses(const QUrlQuery &query, const char *key)
{
    QStringList list;
    for (const QString &v : query.allQueryItemValues(QLatin1String(key), QUrl::FullyDecoded))
        if (!v.isEmpty())
            list << v;
    return list;
}

// The path when it names a file inside the autosave folder, else nothing.
QString confinedDictionaryFile(const QString &path)
{
    if (path.isEmpty())
        return QString();
    const QString root = QFileInfo(autosaveFolder()).canonicalFilePath();
    const QString file = QFileInfo(path).canonicalFilePath();
    if (root.isEmpty() || file.isEmpty() || !file.startsWith(root + u'/'))
        return QString();
    return file;
}

} // namespace

quint64 QuotedContentTable::put(const QString &html)
{
    std::lock_guard<std::mutex> lock(s_quotedLock);
    const quint64 id = s_nextQuoted++;
    s_quoted[id] = html;
    return id;
}

std::optional<QString> QuotedContentTable::take(quint64 id)
{
    std::lock_guard<std::mutex> lock(s_quotedLock);
    auto it = s_quoted.find(id);
    if (it == s_quoted.end())
        return std::nullopt;
    QString html = std::move(it->second);
    s_quoted.erase(it);
    return html;
}

QString composeURL(int type, int accountID, qint64 message, quint32 remote, quint64 replyAsMessage,
                   int replyAsTemplate, const QString &quotedHtml)
{
    QString url = QStringLiteral("%1://%2?composeType=%3").arg(QLatin1String(kMessageScheme)).arg(accountID).arg(type);
    const bool hasMessage = message > 0;
    if (hasMessage && type >= 1 && type <= 8)
        url += QStringLiteral("&message=%1&remote=%2").arg(message).arg(remote);
    const bool templated = type == ComposeTypeReplyWithTemplate || type == ComposeTypeReplyAllWithTemplate;
    if (hasMessage && replyAsMessage > 0 && templated)
        url += QStringLiteral("&replyAsMessage=%1").arg(replyAsMessage);
    if (hasMessage && replyAsTemplate > 0 && templated)
        url += QStringLiteral("&replyAsTemplate=%1").arg(replyAsTemplate);
    if (!quotedHtml.isNull())
        url += QStringLiteral("&quotedContent=%1").arg(QuotedContentTable::put(quotedHtml));
    return url;
}

QString composeURLForDictionaryFile(int type, const QString &path)
{
    return QStringLiteral("%1://0?composeType=%2&dictionaryFile=%3")
        .arg(QLatin1String(kMessageScheme))
        .arg(type)
        .arg(encode(path));
}

QString composeURLFromMailtoURL(const QString &mailto)
{
    const auto fields = parseMailto(mailto);
    if (!fields)
        return QString();
    QString url = QStringLiteral("%1://0?composeType=%2").arg(QLatin1String(kMessageScheme)).arg(ComposeTypeNew);
    auto add = [&url](const char *key, const QString &v) { url += u'&' + QLatin1String(key) + u'=' + encode(v); };
    for (const QString &a : fields->to)
        add("to", a);
    for (const QString &a : fields->cc)
        add("cc", a);
    for (const QString &a : fields->bcc)
        add("bcc", a);
    if (!fields->subject.isEmpty())
        add("subject", fields->subject);
    if (!fields->body.isEmpty())
        add("body", fields->body);
    return url;
}

QString autosaveFolder()
{
    return QDir(ApplicationServices::instance().applicationSupportFolder()).filePath(QStringLiteral("AutosaveCompose"));
}

ComposeDocument::ComposeDocument(ComposeRequest request) : m_request(std::move(request)) {}

ComposeDocument::~ComposeDocument()
{
    if (m_window) {
        m_window->disconnect(this);
        delete m_window.data();
    }
}

void ComposeDocument::showWindows()
{
    if (!m_window) {
        // A read-only stand-in that shows what the compose window will start from.
        auto *window = new QWidget;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setObjectName(QStringLiteral("ComposeWindow"));
        window->setWindowTitle(m_request.fields.subject.isEmpty() ? L("newMessageWindowTitle", "New Message")
                                                                  : m_request.fields.subject);
        auto *form = new QFormLayout(window);
        auto row = [window, form](const QString &label, const QString &text) {
            auto *field = new QLineEdit(text, window);
            field->setReadOnly(true);
            field->setAccessibleName(label);
            form->addRow(label, field);
        };
        row(L("composeTo", "To:"), m_request.fields.to.join(QStringLiteral(", ")));
        row(L("composeCc", "Cc:"), m_request.fields.cc.join(QStringLiteral(", ")));
        row(L("composeBcc", "Bcc:"), m_request.fields.bcc.join(QStringLiteral(", ")));
        row(L("composeSubject", "Subject:"), m_request.fields.subject);
        auto *body = new QPlainTextEdit(m_request.fields.body, window);
        body->setReadOnly(true);
        body->setAccessibleName(L("composeBody", "Message"));
        form->addRow(body);
        window->resize(560, 420);
        keepWindowOnScreen(window, true);
        connect(window, &QObject::destroyed, this, [this] { emit closed(this); });
        m_window = window;
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

DocumentController &DocumentController::shared()
{
    static DocumentController *controller = new DocumentController;
    return *controller;
}

DocumentController::DocumentController(QObject *parent) : QObject(parent) {}

void DocumentController::setDocumentFactory(DocumentFactory factory)
{
    s_documentFactory = std::move(factory);
}

DocumentController::~DocumentController() = default;

std::unique_ptr<ComposeDocument> DocumentController::makeDocumentWithContentsOfURL(const QString &url, Origin origin)
{
    // The mailto parser reads past white space around the URL; the scheme is read the same way, so that
    // what it parses is what the window gets.
    const QString scheme = url.trimmed().section(u':', 0, 0);
    QString compose;
    if (origin == Origin::Internal && scheme.compare(QLatin1String(kMessageScheme), Qt::CaseInsensitive) == 0)
        compose = url;
    else if (scheme.compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0)
        compose = composeURLFromMailtoURL(url);
    if (compose.isEmpty()) {
        TBVLog("calling makeDocumentWithContentsOfURL with illegal scheme: %s", qPrintable(url.left(200)));
        return makeDocument(ComposeRequest{});
    }

    const QUrlQuery query(compose.section(u'?', 1));
    ComposeRequest request;
    request.composeType = value(query, "composeType").toInt();
    request.accountID = compose.section(QStringLiteral("://"), 1).section(u'?', 0, 0).toInt();
    request.message = value(query, "message").toLongLong();
    request.remote = value(query, "remote").toUInt();
    request.replyAsMessage = value(query, "replyAsMessage").toULongLong();
    request.replyAsTemplate = value(query, "replyAsTemplate").toInt();
    if (const quint64 id = value(query, "quotedContent").toULongLong())
        request.quotedContent = QuotedContentTable::take(id).value_or(QString());
    request.dictionaryFile = confinedDictionaryFile(value(query, "dictionaryFile"));
    request.fields.to = addresses(query, "to");
    request.fields.cc = addresses(query, "cc");
    request.fields.bcc = addresses(query, "bcc");
    request.fields.subject = value(query, "subject");
    request.fields.body = value(query, "body");
    auto document = makeDocument(std::move(request));
    document->setComposeURLString(compose);
    return document;
}

ComposeDocument *DocumentController::openDocumentWithContentsOfURL(const QString &url, Origin origin)
{
    auto document = makeDocumentWithContentsOfURL(url, origin);
    ComposeDocument *raw = document.get();
    connect(raw, &ComposeDocument::closed, this, [this](ComposeDocument *closed) {
        for (auto it = m_documents.begin(); it != m_documents.end(); ++it) {
            if (it->get() == closed) {
                it->release()->deleteLater();
                m_documents.erase(it);
                break;
            }
        }
    });
    m_documents.push_back(std::move(document));
    raw->showWindows();
    emit documentOpened(raw);
    return raw;
}

std::vector<ComposeDocument *> DocumentController::documents() const
{
    std::vector<ComposeDocument *> list;
    for (const auto &d : m_documents)
        list.push_back(d.get());
    return list;
}

ComposeDocument *DocumentController::documentOfWindow(const QWidget *window) const
{
    const QWidget *top = window ? window->window() : nullptr;
    if (!top)
        return nullptr;
    for (const auto &d : m_documents)
        if (d->window() == top)
            return d.get();
    return nullptr;
}

void DocumentController::closeAllDocuments()
{
    auto documents = std::move(m_documents);
    m_documents.clear();
    for (auto &d : documents) {
        d->disconnect(this);
        d->applicationWillTerminate();
        d.reset();
    }
}

} // namespace tbv::shell
