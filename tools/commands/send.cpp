// tbvtool send | save | redirect: the outgoing side of an account, headless.
//   send --smtp URL --data DIR [--sent MAILBOX-URL] MESSAGE      builds, sends, copies to MAILBOX-URL
//   save [--smtp URL] --data DIR --mailbox MAILBOX-URL MESSAGE   builds and appends without sending
//   redirect --smtp URL --data DIR --uid ID --to LIST [--sender ADDR] [--copy-to-sent] [--account URL]
// MESSAGE is --json FILE (SendMessageParameters keys; "attachments": paths) or --from, --to, --cc,
// --bcc, --subject, --text, --html and --attach PATH (repeatable). Exit 0 sent (or saved), 3 sent
// but not copied, 2 not sent; failures print their code and text.
#include "tools/support/ToolArguments.h"
#include "tools/tbvtool.h"

#include "app/CompositionRoot.h"
#include "cclient-ext/TlsTrust.h"
#include "core/AccountTypes.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/PasswordStore.h"
#include "platform/UrlString.h"
#include "platform/UserDefaults.h"
#include "sessions/AccountSessions.h"
#include "sessions/CClientSMTPSession.h"
#include "sessions/DatabaseSessionStore.h"
#include "sessions/IMAPSession.h"
#include "core/ErrorCodes.h"
#include "core/SessionCommands.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTextStream>
#include <QThread>
#include <QUrl>

using namespace tbv;
using namespace tbv::sessions;

namespace {

constexpr int kExitSent = 0;
constexpr int kExitNotSent = 2;
constexpr int kExitNotCopied = 3;

const char *const kMessageUsage =
    "MESSAGE: --json FILE (SendMessageParameters keys: toAddrs, ccAddrs, bccAddrs, subjectString,\n"
    "           bodyTextString, bodyHTMLString, senderDisplayName, senderUserName, senderDomain, ...;\n"
    "           \"attachments\": a list of file or folder paths)\n"
    "         or --from ADDRESS --to LIST [--cc LIST] [--bcc LIST] [--subject TEXT] [--text TEXT]\n"
    "            [--html HTML] [--attach PATH]... (PATH a file or a folder, sent zipped)\n"
    "         ADDRESS: \"Name <user@domain>\" or user@domain; LIST: addresses separated by commas;\n"
    "         TEXT: the plain-text body; HTML: the HTML body (without one the message is plain text)\n"
    "  URL: smtps://user@host:port/ SSL from the start, smtp://user@host:port/ STARTTLS;\n"
    "  MAILBOX-URL: imaps://user@host:port/Sent (SSL) or imap://user@host:port/Sent (STARTTLS), or the\n"
    "  URL of a mailbox of an account stored in DIR. The password comes from TBV_PASSWORD, else from the\n"
    "  keychain. --ca FILE trusts that certificate authority too.\n";

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

class Failure {
public:
    explicit Failure(QString text) : text(std::move(text)) {}
    QString text;
};

// The data folder, its databases, and the account records stored in it (DIR/defaults.plist), all
// registered through the composition root.
class Environment {
public:
    Environment(const QString &data, const QString &caFile)
    {
        if (data.isEmpty())
            throw Failure(QStringLiteral("--data DIR is required"));
        if (!QDir().mkpath(data))
            throw Failure(QStringLiteral("cannot create %1").arg(data));
        m_defaults = std::make_unique<UserDefaults>(QDir(data).filePath(QStringLiteral("defaults.plist")));
        app::RootOptions options;
        options.dataFolder = QDir(data).absolutePath();
        options.defaults = m_defaults.get();
        options.extraCAFile = caFile;
        if (const QString password = qEnvironmentVariable("TBV_PASSWORD"); !password.isEmpty())
            options.overrides.passwords = std::make_shared<FixedPasswordStore>(password);
        m_root = std::make_unique<app::CompositionRoot>(options);
        if (!m_root->start())
            throw Failure(QStringLiteral("cannot open the data folder %1: %2").arg(data, m_root->error()));
    }
    ~Environment()
    {
        m_root->stop();
        releaseSharedControllers();
    }

private:
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<app::CompositionRoot> m_root;
};

int nextID()
{
    int id = 1000;
    for (const MailAccountPtr &a : MailAccountsController::sharedController()->accounts())
        id = std::max(id, a->accountID() + 1);
    for (const SMTPServerPtr &s : SMTPServersController::sharedController()->servers())
        id = std::max(id, s->objectID().value_or(0) + 1);
    return id;
}

// The stored outgoing server for the URL, else one made from it (not stored).
SMTPServerPtr serverForURL(const QString &text)
{
    const UrlString url(text);
    const QString user = UrlString::percentDecoded(url.user());
    int security = 0;
    if (url.scheme() == QLatin1String("smtps"))
        security = kSecuritySSL;
    else if (url.scheme() == QLatin1String("smtp"))
        security = kSecurityStartTLS;
    else
        throw Failure(QStringLiteral("the outgoing server URL must be smtp:// or smtps://"));
    if (url.host().isEmpty())
        throw Failure(QStringLiteral("the outgoing server URL needs a host"));
    for (const SMTPServerPtr &s : SMTPServersController::sharedController()->servers())
        if (s->serverAddress() == url.host() && s->username() == user)
            return s;
    const int port = url.port() > 0 ? url.port() : (security == kSecuritySSL ? 465 : 25);
    return SMTPServer::smtpServerWithUsername(user, std::nullopt, url.host(), port, security, !user.isEmpty(),
                                              nextID(), true);
}

// The account of a mailbox URL: a stored one, else one made from an imap:// or imaps:// URL. The
// mailbox URL the copy goes to is returned in its form for that account.
MailAccountPtr accountForMailboxURL(const QString &text, QString *mailboxURL, std::optional<int> id = std::nullopt)
{
    auto controller = MailAccountsController::sharedController();
    if (MailAccountPtr stored = controller->accountMatchingURL(text)) {
        if (mailboxURL)
            *mailboxURL = text;
        return stored;
    }
    const UrlString url(text);
    int security = 0;
    if (url.scheme() == QLatin1String("imaps"))
        security = kSecuritySSL;
    else if (url.scheme() == QLatin1String("imap"))
        security = kSecurityStartTLS;
    else
        throw Failure(QStringLiteral("no stored account holds %1 (a new one needs imap:// or imaps://)").arg(text));
    if (url.host().isEmpty() || url.user().isEmpty())
        throw Failure(QStringLiteral("the mailbox URL needs a user and a host"));
    MailAccount::Settings settings;
    settings.name = text;
    settings.username = UrlString::percentDecoded(url.user());
    settings.serverAddress = url.host();
    settings.accountType = kAccountTypeIMAP;
    settings.serverPort = url.port() > 0 ? url.port() : (security == kSecuritySSL ? 993 : 143);
    settings.secureConnectionType = security;
    settings.objectID = id ? *id : nextID();
    MailAccountPtr account = MailAccount::accountWithSettings(settings, false);
    if (!account || !controller->addObject(account, false))
        throw Failure(QStringLiteral("cannot make an account for %1").arg(text));
    if (mailboxURL) {
        QString path = url.path();
        while (path.startsWith(u'/'))
            path.remove(0, 1);
        *mailboxURL = account->urlString() + path;
    }
    return account;
}

// The account that sends: the one of the copy's mailbox, else a record for the outgoing server alone.
MailAccountPtr sendingAccount(const SMTPServerPtr &server, const QString &mailbox, QString *mailboxURL)
{
    MailAccountPtr account;
    if (!mailbox.isEmpty()) {
        account = accountForMailboxURL(mailbox, mailboxURL);
        if (AccountSessionProvider::shared() && !account->session())
            account->setSession(AccountSessionProvider::shared()->addSessionForAccount(*account));
    } else {
        MailAccount::Settings settings;
        settings.name = server->name();
        settings.username = server->username();
        settings.serverAddress = server->serverAddress();
        settings.accountType = kAccountTypeNotSet; // a record that links the server only: no session, no URL
        settings.objectID = nextID();
        account = MailAccount::accountWithSettings(settings, false);
        MailAccountsController::sharedController()->addObject(account, false);
    }
    account->setSMTPServer(server);
    return account;
}

QString escapedAttribute(const QString &text)
{
    return QString::fromUtf8(QUrl::toPercentEncoding(text, "/")).toHtmlEscaped();
}

// The element the composer writes for an attached file or folder.
QString attachmentObject(const QString &path)
{
    return QStringLiteral("<OBJECT height=\"32\" width=\"32\" name=\"%1\" src=\"%2\" "
                          "type=\"application/x-tbv-msg-attachment\"></OBJECT>")
        .arg(escapedAttribute(QFileInfo(path).fileName()), escapedAttribute(path));
}

QVariantMap messageParameters(const tbvtool::ToolArguments &o)
{
    QVariantMap p;
    QStringList attachments;
    if (!o.value(QStringLiteral("--json")).isEmpty()) {
        for (const char *name : {"--from", "--to", "--cc", "--bcc", "--subject", "--text", "--html", "--attach"})
            if (o.has(QLatin1String(name)))
                throw Failure(QStringLiteral("--json and %1 do not go together").arg(QLatin1String(name)));
        QFile file(o.value(QStringLiteral("--json")));
        if (!file.open(QIODevice::ReadOnly))
            throw Failure(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        if (!doc.isObject())
            throw Failure(QStringLiteral("%1 is not a JSON object (%2)").arg(file.fileName(), error.errorString()));
        p = doc.object().toVariantMap();
        const QVariant list = p.take(QStringLiteral("attachments"));
        for (const QVariant &v : list.toList())
            attachments << v.toString();
        if (list.typeId() == QMetaType::QString)
            attachments << list.toString();
        if (!p.contains(QStringLiteral("bodyHTMLString")) && !p.contains(QStringLiteral("bodyTextString")))
            throw Failure(QStringLiteral("%1 needs \"bodyHTMLString\" or \"bodyTextString\"").arg(file.fileName()));
    } else {
        const QString from = o.value(QStringLiteral("--from"));
        static const QRegularExpression named(QStringLiteral("^\\s*(.*?)\\s*<([^<>]+)>\\s*$"));
        const QRegularExpressionMatch m = named.match(from);
        const QString address = m.hasMatch() ? m.captured(2).trimmed() : from.trimmed();
        const qsizetype at = address.lastIndexOf(u'@');
        if (at <= 0 || at == address.size() - 1)
            throw Failure(QStringLiteral("--from needs an address user@domain"));
        if (m.hasMatch())
            p[QStringLiteral("senderDisplayName")] = m.captured(1).remove(u'"');
        p[QStringLiteral("senderUserName")] = address.left(at);
        p[QStringLiteral("senderDomain")] = address.mid(at + 1);
        p[QStringLiteral("toAddrs")] = o.value(QStringLiteral("--to"));
        p[QStringLiteral("ccAddrs")] = o.value(QStringLiteral("--cc"));
        p[QStringLiteral("bccAddrs")] = o.value(QStringLiteral("--bcc"));
        p[QStringLiteral("subjectString")] = o.value(QStringLiteral("--subject"));
        p[QStringLiteral("bodyTextString")] = o.value(QStringLiteral("--text"));
        p[QStringLiteral("bodyHTMLString")] = o.value(QStringLiteral("--html"));
        attachments = o.values(QStringLiteral("--attach"));
    }
    QString html = p.value(QStringLiteral("bodyHTMLString")).toString();
    QStringList registered;
    for (const QString &path : attachments) {
        const QFileInfo info(path);
        if (!info.exists() || !info.isReadable() || (info.isFile() && !QFile(path).open(QIODevice::ReadOnly)))
            throw Failure(QStringLiteral("cannot read the attachment %1").arg(path));
        const QString absolute = info.absoluteFilePath();
        registered << absolute;
        if (!html.contains(escapedAttribute(absolute)) && !html.contains(escapedAttribute(path)))
            html += attachmentObject(absolute);
    }
    p[QStringLiteral("bodyHTMLString")] = html;
    p[QStringLiteral("attachments")] = registered;
    return p;
}

bool waitFor(const TaskCommandRef &command)
{
    // Completions and password prompts reach this (main) thread as events.
    while (!command->completed()) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    QCoreApplication::processEvents();
    return command->error() == 0;
}

QString passwordFor(const SMTPServerPtr &server)
{
    if (server->username().isEmpty() || !server->useAuthentication())
        return {};
    const auto read = PasswordStore::shared()->readPassword(server->serverAddress(), server->username());
    if (read.status != PasswordStore::Status::Ok)
        throw Failure(QStringLiteral("no password: set TBV_PASSWORD or store one in the keychain (%1)").arg(read.error));
    return read.password;
}

int report(const char *name, const TaskCommandRef &command, bool isSave)
{
    const bool sent = command->response().value(QStringLiteral("sendSuccessful")).toBool();
    if (command->error() == 0) {
        QTextStream(stdout) << (isSave ? "saved" : "sent") << "\n";
        return kExitSent;
    }
    err() << "tbvtool " << name << ": " << (sent ? "sent, but not copied" : isSave ? "not saved" : "not sent") << " ("
          << command->error() << "): " << command->errorMessage() << "\n";
    err().flush();
    return sent ? kExitNotCopied : kExitNotSent;
}

int run(const char *name, const QStringList &args)
{
    const bool isSave = qstrcmp(name, "save") == 0;
    const bool isRedirect = qstrcmp(name, "redirect") == 0;
    tbvtool::ToolArguments o;
    const bool parsed = isRedirect ? o.parse(args, {{"--smtp"}, {"--data"}, {"--ca"}, {"--uid"}, {"--to"}, {"--sender"},
                                                    {"--account"}, {"--copy-to-sent", false}})
                                   : o.parse(args, {{"--smtp"}, {"--data"}, {"--ca"}, {isSave ? "--mailbox" : "--sent"},
                                                    {"--json"}, {"--from"}, {"--to"}, {"--cc"}, {"--bcc"}, {"--subject"},
                                                    {"--text"}, {"--html"}, {"--attach"}});
    if (!parsed)
        throw Failure(o.error());
    if (!o.plain().isEmpty())
        throw Failure(QStringLiteral("unexpected argument \"%1\"").arg(o.plain().first()));
    if (!isSave && o.value(QStringLiteral("--smtp")).isEmpty())
        throw Failure(QStringLiteral("--smtp URL is required"));
    if (isSave && o.value(QStringLiteral("--mailbox")).isEmpty())
        throw Failure(QStringLiteral("--mailbox MAILBOX-URL is required"));
    const QString ca = o.value(QStringLiteral("--ca"));
    if (!ca.isEmpty()) {
        if (const std::string why = tls::setExtraCAFile(QFile::encodeName(ca).toStdString()); !why.empty())
            throw Failure(QStringLiteral("--ca %1: %2").arg(ca, QString::fromStdString(why)));
    }
    QVariantMap parameters;
    if (!isRedirect)
        parameters = messageParameters(o); // bad input fails before anything is opened

    Environment environment(o.value(QStringLiteral("--data")), ca);
    const QString smtp = o.value(QStringLiteral("--smtp"));
    SMTPServerPtr server = serverForURL(smtp.isEmpty() ? QStringLiteral("smtp://localhost/") : smtp);
    QString copyURL;
    MailAccountPtr account;
    if (isRedirect) {
        bool ok = false;
        const qint64 uid = o.value(QStringLiteral("--uid")).toLongLong(&ok);
        if (!ok || uid <= 0)
            throw Failure(QStringLiteral("--uid wants a message row id"));
        SQLDatabase *db = openDB(MessagesDB);
        tbv::Ref<SQLMessage> message = SQLMessage::getObjectWithUID(uid, db);
        tbv::Ref<SQLMailbox> mailbox = message.get() ? SQLMailbox::getObjectWithUID(message->mailbox(), db) : tbv::Ref<SQLMailbox>();
        closeDB(db, false);
        if (!mailbox.get())
            throw Failure(QStringLiteral("no message %1 in %2").arg(uid).arg(o.value(QStringLiteral("--data"))));
        account = MailAccountsController::sharedController()->accountWithID(mailbox->account());
        if (!account && !o.value(QStringLiteral("--account")).isEmpty())
            account = accountForMailboxURL(o.value(QStringLiteral("--account")), nullptr, mailbox->account());
        if (!account)
            throw Failure(QStringLiteral("the message's account is not stored in DIR: name it with --account URL"));
        account->setSMTPServer(server);
        parameters = {{QStringLiteral("messageAsRfc822Message"), uid},
                      {QStringLiteral("recipients"), o.value(QStringLiteral("--to"))},
                      {QStringLiteral("sender"), o.value(QStringLiteral("--sender"))},
                      {QStringLiteral("copyToSentFolder"), o.has(QStringLiteral("--copy-to-sent"))},
                      {QStringLiteral("accountID"), account->accountID()}};
    } else {
        account = sendingAccount(server, o.value(isSave ? QStringLiteral("--mailbox") : QStringLiteral("--sent")), &copyURL);
        parameters[QStringLiteral("accountID")] = account->accountID();
        if (!copyURL.isEmpty())
            parameters[QStringLiteral("fccFolder")] = copyURL;
    }

    auto session = std::make_shared<CClientSMTPSession>(server->urlString(), isSave ? QString() : passwordFor(server));
    session->startSession();
    TaskCommandRef command = session->newCommand(isSave ? QStringLiteral("save") : QStringLiteral("send"), parameters);
    session->pushCommand(command);
    waitFor(command);
    const int status = report(name, command, isSave);
    session->sessionWillTerminate(true);
    return status;
}

const char *const kSendUsage =
    "usage: tbvtool send --smtp URL --data DIR [--sent MAILBOX-URL] [--ca FILE] MESSAGE\n"
    "  Builds the message, sends it through the outgoing server URL and appends a copy (marked seen) to\n"
    "  MAILBOX-URL. DIR holds messages.db and the account records (defaults.plist); accounts not stored\n"
    "  there are made from the URLs. Exit 0 sent (and copied when asked), 3 sent but not copied,\n"
    "  2 not sent; failures print the error code and text.\n";
const char *const kSaveUsage =
    "usage: tbvtool save [--smtp URL] --data DIR --mailbox MAILBOX-URL [--ca FILE] MESSAGE\n"
    "  Builds the message and appends it to MAILBOX-URL without sending it. Exit 0 saved, 2 not saved.\n";
const char *const kRedirectUsage =
    "usage: tbvtool redirect --smtp URL --data DIR --uid ID --to LIST [--sender ADDRESS] [--copy-to-sent]\n"
    "                        [--account URL] [--ca FILE]\n"
    "  Sends the stored message ID (a row of DIR/messages.db) unchanged to LIST, with Resent-To,\n"
    "  Resent-From and Resent-Date added. --sender ADDRESS: the envelope sender (default: the empty\n"
    "  path). --copy-to-sent: append what was sent to the account's Sent mailbox. --account URL: the\n"
    "  message's account (imaps:// or imap://) when DIR does not store it. Exit codes as for send.\n"
    "  URL: smtps://user@host:port/ SSL from the start, smtp://user@host:port/ STARTTLS. The password\n"
    "  comes from TBV_PASSWORD, else from the keychain. --ca FILE trusts that certificate authority too.\n";

int guarded(const char *name, const QStringList &args)
{
    if (args.contains(QStringLiteral("-h")) || args.contains(QStringLiteral("--help"))) {
        QTextStream out(stdout);
        if (qstrcmp(name, "redirect") == 0)
            out << kRedirectUsage;
        else
            out << (qstrcmp(name, "save") == 0 ? kSaveUsage : kSendUsage) << kMessageUsage;
        return 0;
    }
    try {
        return run(name, args);
    } catch (const Failure &f) {
        err() << "tbvtool " << name << ": " << f.text << "\n";
        err().flush();
        return kExitNotSent;
    }
}

tbvtool::ToolCommand sendCommand(
    "send", "--smtp URL --data DIR [--sent MAILBOX-URL] [--ca FILE] MESSAGE\n"
            "  builds and sends a message, then copies it to MAILBOX-URL (exit 0 sent, 3 sent but not copied, 2 not sent)",
    [](const QStringList &args) { return guarded("send", args); });
tbvtool::ToolCommand saveCommand(
    "save", "[--smtp URL] --data DIR --mailbox MAILBOX-URL [--ca FILE] MESSAGE\n"
            "  builds a message and appends it to MAILBOX-URL without sending it",
    [](const QStringList &args) { return guarded("save", args); });
tbvtool::ToolCommand redirectCommand(
    "redirect", "--smtp URL --data DIR --uid ID --to LIST [--sender ADDRESS] [--copy-to-sent] [--account URL] [--ca FILE]\n"
                "  sends stored message ID unchanged to LIST with Resent- headers",
    [](const QStringList &args) { return guarded("redirect", args); });

} // namespace
