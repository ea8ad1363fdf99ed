// tbvtool send | save | redirect: the outgoing side of an account, headless.
//   send --smtp URL [--data DIR] [--sent MAILBOX-URL] MESSAGE      builds, sends, copies to MAILBOX-URL
//   save [--smtp URL] [--data DIR] --mailbox MAILBOX-URL MESSAGE   builds and appends without sending
//   redirect --smtp URL [--data DIR] --uid ID --to LIST [--sender ADDR] [--copy-to-sent] [--account URL]
// MESSAGE is --json FILE (SendMessageParameters keys; "attachments": paths) or --from, --to, --cc,
// --bcc, --subject, --text, --html and --attach PATH (repeatable). Exit 0 sent (or saved), 3 sent
// but not copied, 2 not sent; failures print their code and text.
#include "tools/support/ToolArguments.h"
#include "tools/tbvtool.h"
#include "tools/support/ToolAccount.h"

#include "app/CompositionRoot.h"
#include "cclient-ext/TlsTrust.h"
#include "core/AccountTypes.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/PasswordStore.h"
#include "platform/MainThread.h"
#include "platform/UrlString.h"
#include "platform/UserDefaults.h"
#include "sessions/AccountSessions.h"
#include "sessions/CClientSMTPSession.h"
#include "sessions/DatabaseSessionStore.h"
#include "sessions/IMAPSession.h"
#include "core/ErrorCodes.h"
#include "core/SessionCommands.h"
#include "content/EmitterText.h"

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

// Runs the send, save and redirect commands for an account without a window. guarded calls run,
// which checks the arguments, opens an Environment on the data folder, finds or makes the server
// and account records, and pushes one command into a CClientSMTPSession. Helpers throw Failure for
// bad input, which guarded turns into a message and exit status 2; once the command has completed,
// report chooses the status. The Environment has to exist before the shared controllers and the
// database are used, and its destructor shuts them down again.
constexpr int kExitSent = 0;
constexpr int kExitNotSent = 2;
constexpr int kExitNotCopied = 3;

// QTextStream keeps its text in a buffer and this one lives until the program ends, so report and
// guarded flush it after writing.
QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Thrown by run and its helpers and caught in guarded. Unwinding destroys an Environment that was
// already built, so a failure after that point shuts down in the same way as a normal return.
class Failure {
public:
    explicit Failure(QString text) : text(std::move(text)) {}
    QString text;
};

// The data folder, its databases, and its account records, all registered through the composition
// root.
class Environment {
public:
    // The order matters: the folder is checked first, the settings are opened next, and the root
    // is built last because its options carry a raw pointer to them. A step that fails throws, so
    // an Environment that exists has a started root.
    Environment(const tbvtool::DataPlace &place, const QString &caFile, bool mayCreate)
    {
        if (const QString problem = tbvtool::dataFolderProblem(place.folder, mayCreate); !problem.isEmpty())
            throw Failure(problem);
        m_defaults = std::make_unique<UserDefaults>(place.defaultsFile);
        app::RootOptions options;
        options.startStoredAccounts = false; // a login only where the command needs one
        options.dataFolder = place.folder;
        options.defaults = m_defaults.get();
        options.extraCAFile = caFile;
        // Has to be set before the root is constructed, since the options are handed over there.
        // An empty TBV_PASSWORD counts as unset and leaves the default store in place.
        if (const QString password = qEnvironmentVariable("TBV_PASSWORD"); !password.isEmpty())
            options.overrides.passwords = std::make_shared<FixedPasswordStore>(password);
        m_root = std::make_unique<app::CompositionRoot>(options);
        if (!m_root->start())
            throw Failure(QStringLiteral("cannot open the data folder %1: %2").arg(place.folder, m_root->error()));
    }
    ~Environment()
    {
        tbv::beginShutdown(); // workers waiting for the main thread give up before the stop waits for them
        m_root->stop();
        // Released after stop(), so the root stops while the controllers still exist.
        releaseSharedControllers();
    }

private:
    // Declared before m_root and so destroyed after it: the root was given a raw pointer to these
    // settings.
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<app::CompositionRoot> m_root;
};

// Accounts and servers made in a run share one range of ids, starting at 1000. With an account
// 1003 and a server 1007 the result is 1008; with nothing at 1000 or above it is 1000. An id
// counts as taken once its record is in a controller, so two calls with no record added between
// them give the same number.
int nextID()
{
    int id = 1000;
    for (const MailAccountPtr &a : MailAccountsController::sharedController()->accounts())
        id = std::max(id, a->accountID() + 1);
    for (const SMTPServerPtr &s : SMTPServersController::sharedController()->servers())
        id = std::max(id, s->objectID().value_or(0) + 1);
    return id;
}

// The URL's port, or nullopt when it names none; a port outside 1 to 65535 fails.
std::optional<int> portOf(const QString &text)
{
    QString problem;
    // A null result is a faulty port and throws with the text from serverURLPort. Zero or less
    // means that the URL names no port and becomes nullopt, so callers can apply their own default
    // with value_or.
    const std::optional<int> port = tbvtool::serverURLPort(text, &problem);
    if (!port)
        throw Failure(problem);
    return *port > 0 ? port : std::nullopt;
}

// The outgoing server of the URL, checked before anything is opened.
struct ServerURL {
    QString text, user, host;
    std::optional<int> port;
    int security = kSecurityStartTLS;
};

// Uses no stored records, so run can call it before the data folder is opened. The scheme picks
// the security: smtps for TLS from the start, smtp for STARTTLS. The 0 in the initializer is a
// placeholder that one of the branches replaces, or the function throws. The port is checked next
// and the host last.
ServerURL parseServerURL(const QString &text)
{
    const UrlString url(text);
    ServerURL server{text, UrlString::percentDecoded(url.user()), url.host(), std::nullopt, 0};
    if (url.scheme() == QLatin1String("smtps"))
        server.security = kSecuritySSL;
    else if (url.scheme() == QLatin1String("smtp"))
        server.security = kSecurityStartTLS;
    else
        throw Failure(QStringLiteral("the outgoing server URL must be smtp:// or smtps://, not %1").arg(text));
    server.port = portOf(text);
    if (server.host.isEmpty())
        throw Failure(QStringLiteral("the outgoing server URL %1 needs a host").arg(text));
    return server;
}

// The stored outgoing server of the URL's user and host when the URL names its port (or none) and
// its kind of security; else one made from the URL for this run, never stored: a URL tried once
// must not change what a later one with another port reaches.
SMTPServerPtr serverForURL(const ServerURL &url)
{
    // Host, user and security must agree, and the port too if the URL names one. With a stored
    // STARTTLS server on 587, an smtp URL with port 2525 falls through to a temporary record,
    // while the same URL without a port gets the stored one.
    for (const SMTPServerPtr &s : SMTPServersController::sharedController()->servers())
        if (s->serverAddress() == url.host && s->username() == url.user && (!url.port || *url.port == s->serverPort())
            && s->secureConnectionType() == url.security)
            return s;
    // The ports the application's --smtp takes and the README names: submission with STARTTLS.
    const int port = url.port.value_or(url.security == kSecuritySSL ? 465 : 587);
    SMTPServerPtr server = SMTPServer::smtpServerWithUsername(url.user, std::nullopt, url.host, port, url.security,
                                                              !url.user.isEmpty(), nextID(), false);
    // Added so that the next nextID call counts it: an account made afterwards then gets a
    // different id.
    SMTPServersController::sharedController()->addObject(server, false);
    return server;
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
    const std::optional<int> port = portOf(text);
    if (url.host().isEmpty() || url.user().isEmpty())
        throw Failure(QStringLiteral("the mailbox URL %1 needs a user and a host").arg(text));
    MailAccount::Settings settings;
    settings.name = text;
    // A user name that contains an @ can be written with %40 in the URL; the login and the address
    // below need the decoded form.
    settings.username = UrlString::percentDecoded(url.user());
    settings.serverAddress = url.host();
    // The address that Resent-From names when this account's message is redirected.
    settings.emailAddress = settings.username.contains(u'@') ? settings.username : settings.username + u'@' + url.host();
    settings.accountType = kAccountTypeIMAP;
    settings.serverPort = port.value_or(security == kSecuritySSL ? 993 : 143);
    settings.secureConnectionType = security;
    // redirect passes the id that the message's mailbox row refers to, so the account made here
    // fills the place of the one that is not stored. Without an id a new one is drawn.
    settings.objectID = id ? *id : nextID();
    MailAccountPtr account = MailAccount::accountWithSettings(settings, false);
    if (!account || !controller->addObject(account, false))
        throw Failure(QStringLiteral("cannot make an account for %1").arg(text));
    if (mailboxURL) {
        // Leading slashes go because the path is appended to the account's own URL: /INBOX/Sent is
        // added as INBOX/Sent. The copy's URL thus begins with exactly what urlString() gives for
        // this account.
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
    // mailboxURL is filled in on this branch. On the other it stays empty, and run then leaves out
    // fccFolder, so no copy is asked for.
    if (!mailbox.isEmpty()) {
        account = accountForMailboxURL(mailbox, mailboxURL);
        // The Environment does not start stored accounts, so the account that takes the copy gets
        // its session here, provided there is a provider and it has none yet.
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
    // Done on both branches, so a stored account is linked to the server from --smtp as well,
    // whatever server it had before.
    account->setSMTPServer(server);
    return account;
}

// Percent-encodes the UTF-8 bytes but leaves slashes alone: "/tmp/a b&c" becomes "/tmp/a%20b%26c".
// Quotes and angle brackets are encoded too and cannot end the attribute. messageParameters
// searches the HTML for this exact form, so a change here also changes which attachments it finds
// there.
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
        // take() removes the raw entry; the checked absolute paths are stored under the same key
        // at the end.
        const QVariant list = p.take(QStringLiteral("attachments"));
        for (const QVariant &v : list.toList())
            attachments << v.toString();
        if (list.typeId() == QMetaType::QString)
            attachments << list.toString();
        if (!p.contains(QStringLiteral("bodyHTMLString")) && !p.contains(QStringLiteral("bodyTextString")))
            throw Failure(QStringLiteral("%1 needs \"bodyHTMLString\" or \"bodyTextString\"").arg(file.fileName()));
    } else {
        const QString from = o.value(QStringLiteral("--from"));
        // Matches a name followed by an address in angle brackets, such as "Shop" <user@domain>:
        // capture 1 is the name with its quotes, capture 2 the address. Other text is taken as a
        // bare address.
        static const QRegularExpression named(QStringLiteral("^\\s*(.*?)\\s*<([^<>]+)>\\s*$"));
        const QRegularExpressionMatch m = named.match(from);
        const QString address = m.hasMatch() ? m.captured(2).trimmed() : from.trimmed();
        // The last @ divides the address: user@domain has it at 4 and gives user and domain. An @
        // that is missing, first or last fails.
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
    // A missing text part is derived from this HTML before the attachment elements are added
    // below, so htmlToText does not see those.
    QString html = p.value(QStringLiteral("bodyHTMLString")).toString();
    // The plain-text part says what the HTML says, for readers that show only that part.
    if (p.value(QStringLiteral("bodyTextString")).toString().isEmpty() && !html.trimmed().isEmpty())
        p[QStringLiteral("bodyTextString")] = EmitterText::htmlToText(html).trimmed() + QStringLiteral("\n");
    QStringList registered;
    for (const QString &path : attachments) {
        const QFileInfo info(path);
        if (!info.exists() || !info.isReadable() || (info.isFile() && !QFile(path).open(QIODevice::ReadOnly)))
            throw Failure(QStringLiteral("cannot read the attachment %1").arg(path));
        const QString absolute = info.absoluteFilePath();
        registered << absolute;
        // HTML that already refers to the file, by its absolute path or as given, gets no second
        // element. For a message with plain text alone the HTML then consists of just these
        // elements.
        if (!html.contains(escapedAttribute(absolute)) && !html.contains(escapedAttribute(path)))
            html += attachmentObject(absolute);
    }
    p[QStringLiteral("bodyHTMLString")] = html;
    p[QStringLiteral("attachments")] = registered;
    return p;
}

// Blocks until the command completes and sets no time limit, so it relies on the session to
// complete a failed command as well. The 10 ms pause keeps the loop from taking up a whole
// processor core.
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

// A server without a user or without authentication gets an empty password and the store is not
// asked. A read status other than Ok throws, so a missing password is reported before the session
// is made.
QString passwordFor(const SMTPServerPtr &server)
{
    if (server->username().isEmpty() || !server->useAuthentication())
        return {};
    const auto read = PasswordStore::shared()->readPassword(server->serverAddress(), server->username());
    if (read.status != PasswordStore::Status::Ok)
        throw Failure(tbvtool::noPasswordText(server->username(), server->serverAddress(), read));
    return read.password;
}

// A refused certificate is named as the window names it: the connection's own words ("Unable to
// connect") do not say that --ca or trusting it would help.
QString refusedCertificateText(const QString &host)
{
    // With no refused certificate on record for this host the result is empty, which tells report
    // to use the session's own error text.
    const std::optional<tls::RejectedCertificate> refused = tls::lastRejectedCertificate(host.toStdString());
    if (!refused)
        return {};
    return QStringLiteral("The certificate of %1 could not be verified (reason: %2; SHA-256 fingerprint: %3); give "
                          "the authority that issued it with --ca FILE, or trust it in the application")
        .arg(host, QString::fromStdString(refused->reason.empty() ? std::string("unknown") : refused->reason),
             QString::fromStdString(refused->fingerprint.empty() ? std::string("unknown") : refused->fingerprint));
}

// The error code and sendSuccessful are read separately because a send with a copy has two steps.
// Error 0 gives status 0. An error with sendSuccessful set means that the mail went out but the
// copy failed, which gives 3; an error without it gives 2. Repeating the command after a 3 would
// send the message again.
int report(const char *name, const TaskCommandRef &command, bool isSave, const QString &host)
{
    const bool sent = command->response().value(QStringLiteral("sendSuccessful")).toBool();
    if (command->error() == 0) {
        QTextStream(stdout) << (isSave ? "saved" : "sent") << "\n";
        return kExitSent;
    }
    const QString certificate = sent ? QString() : refusedCertificateText(host);
    err() << "tbvtool " << name << ": " << (sent ? "sent, but not copied" : isSave ? "not saved" : "not sent") << ": "
          << (certificate.isEmpty() ? sessionFailureText(command->error(), command->errorMessage()) : certificate) << "\n";
    err().flush();
    return sent ? kExitNotCopied : kExitNotSent;
}

// Goes from cheap checks to costly steps: options, CA file, message, URLs and ports, row id, and
// then the data folder, the records and the session. A new check of the input belongs above the
// Environment, since that step may make a folder.
int run(const char *name, const QStringList &args)
{
    const bool isSave = qstrcmp(name, "save") == 0;
    const bool isRedirect = qstrcmp(name, "redirect") == 0;
    tbvtool::ToolArguments o;
    // The name decides which options exist. send and save share a list that differs in --sent and
    // --mailbox; redirect takes no message options, as its message is already stored.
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
    // Bad input fails before anything is opened or made.
    QVariantMap parameters;
    if (!isRedirect)
        parameters = messageParameters(o);
    // Only save can arrive here without --smtp. The localhost URL fills the gap: it parses to
    // STARTTLS with no user and no port, and save asks for no password.
    const QString smtp = o.value(QStringLiteral("--smtp"));
    const ServerURL serverURL = parseServerURL(smtp.isEmpty() ? QStringLiteral("smtp://localhost/") : smtp);
    // Called for the throw alone: the result is dropped, and the port is read again if an account
    // is made from the URL.
    for (const char *option : {"--sent", "--mailbox", "--account"})
        if (o.has(QLatin1String(option)))
            portOf(o.value(QLatin1String(option)));
    qint64 uid = 0;
    if (isRedirect) {
        bool ok = false;
        uid = o.value(QStringLiteral("--uid")).toLongLong(&ok);
        if (!ok || uid <= 0)
            throw Failure(QStringLiteral("--uid wants a message row id"));
    }

    // A redirect resends what DIR holds: it never makes a data folder.
    const tbvtool::DataPlace place = tbvtool::dataPlace(o.value(QStringLiteral("--data")));
    // Declared before the server, account and session, so it is destroyed after them, also when a
    // Failure is thrown further down.
    Environment environment(place, ca, !isRedirect);
    SMTPServerPtr server = serverForURL(serverURL);
    QString copyURL;
    MailAccountPtr account;
    if (isRedirect) {
        // A missing row and a row whose mailbox is gone both end in a null mailbox and share one
        // message. The handle is closed once both lookups are done.
        SQLDatabase *db = openDB(MessagesDB);
        tbv::Ref<SQLMessage> message = SQLMessage::getObjectWithUID(uid, db);
        tbv::Ref<SQLMailbox> mailbox = message.get() ? SQLMailbox::getObjectWithUID(message->mailbox(), db) : tbv::Ref<SQLMailbox>();
        closeDB(db, false);
        if (!mailbox.get())
            throw Failure(QStringLiteral("no message %1 in %2").arg(uid).arg(place.folder));
        // --account is a fallback: a stored account with the mailbox's id is used even if the
        // option names another. An account newly made from the option gets that same id.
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
        // Resent-From names the account's address; an account without one (the local folders) is
        // resent from the envelope sender, else from the outgoing server's user.
        if (account->emailAddress().isEmpty() && !o.has(QStringLiteral("--sender")) && !serverURL.user.isEmpty())
            parameters.insert(QStringLiteral("resentFrom"), serverURL.user.contains(u'@') ? serverURL.user
                                                                                           : serverURL.user + u'@' + serverURL.host);
    } else {
        account = sendingAccount(server, o.value(isSave ? QStringLiteral("--mailbox") : QStringLiteral("--sent")), &copyURL);
        parameters[QStringLiteral("accountID")] = account->accountID();
        if (!copyURL.isEmpty())
            parameters[QStringLiteral("fccFolder")] = copyURL;
    }

    // save passes an empty password and so works without one for the outgoing server. The session
    // is started before its command is made and pushed.
    auto session = std::make_shared<CClientSMTPSession>(server->urlString(), isSave ? QString() : passwordFor(server));
    session->startSession();
    TaskCommandRef command = session->newCommand(isSave ? QString(kCommandSaveMail) : QString(kCommandSendMail), parameters);
    session->pushCommand(command);
    waitFor(command);
    // The host looked up for a refused certificate is the mailbox's server for save, which
    // delivers nothing through the outgoing one, and the outgoing server otherwise.
    const int status = report(name, command, isSave, isSave && account ? account->serverAddress() : server->serverAddress());
    session->sessionWillTerminate(true);
    return status;
}

// What send and save say of the message and of the servers; each command adds its own first part.
#define TBV_MESSAGE_HELP                                                                                         \
    "\n"                                                                                                         \
    "The message, either from the options:\n"                                                                    \
    "  --from ADDRESS    the sender, \"Name <user@domain>\" or user@domain (required)\n"                          \
    "  --to LIST         the recipients, addresses separated by commas\n"                                         \
    "  --cc LIST         copies to these addresses\n"                                                             \
    "  --bcc LIST        blind copies: sent to these addresses, named in no header\n"                             \
    "  --subject TEXT    the subject\n"                                                                           \
    "  --text TEXT       the plain-text body (default: the text of --html)\n"                                   \
    "  --html HTML       an HTML body (without one the message is plain text)\n"                                 \
    "  --attach PATH     attach a file, or a folder (sent zipped); may be given several times\n"                 \
    "or from a file:\n"                                                                                           \
    "  --json FILE       a JSON object of the message's fields: toAddrs, ccAddrs, bccAddrs, subjectString,\n"    \
    "                    bodyTextString, bodyHTMLString (one of the two bodies is required),\n"                  \
    "                    senderDisplayName, senderUserName, senderDomain, and \"attachments\": a list of\n"     \
    "                    file or folder paths; it does not go with the options above\n"

// A macro and not a constant because adjacent string literals are joined at compile time, which
// lets this text stand in the middle of the help texts below.
#define TBV_SERVER_HELP                                                                                          \
    "  --data DIR        the data folder: its messages.db and its account records (DIR/defaults.plist);\n"     \
    "                    default: the application's own (see tbvtool info). Accounts and servers not\n"         \
    "                    stored there are made from the URLs for this run only\n"                                \
    "  --ca FILE         also trust the certificate authorities of this PEM file (such as the test\n"          \
    "                    servers' build/peers/certs/ca.crt)\n"                                                    \
    "\n"                                                                                                          \
    "URL: smtps://USER@HOST[:PORT]/ TLS from the start (port 465), smtp://USER@HOST[:PORT]/ STARTTLS (port\n"    \
    "587); a port from 1 to 65535. MAILBOX-URL: imaps://USER@HOST[:PORT]/PATH or imap://USER@HOST[:PORT]/PATH,\n"  \
    "or the URL of a mailbox of an account stored in DIR (such as local://Local%20Folders/Sent). Passwords\n"     \
    "come from TBV_PASSWORD, else from the keychain.\n"

const char *const kSendHelp =
    "Builds a message, sends it through the outgoing server and appends a copy (marked seen) to a mailbox.\n"
    "\n"
    "  --smtp URL        the outgoing server (required)\n"
    "  --sent MAILBOX-URL  append the sent message to this mailbox\n"
    TBV_SERVER_HELP TBV_MESSAGE_HELP
    "\n"
    "Exit status: 0 sent (and copied when asked); 3 sent, but not copied; 2 not sent, or a wrong command\n"
    "line. A failure says what failed and why, with its code in parentheses.";
const char *const kSaveHelp =
    "Builds a message and appends it to a mailbox (a draft, say) without sending it.\n"
    "\n"
    "  --mailbox MAILBOX-URL  the mailbox it goes to (required)\n"
    "  --smtp URL        the outgoing server whose account the message is built for (optional)\n"
    TBV_SERVER_HELP TBV_MESSAGE_HELP
    "\n"
    "Exit status: 0 saved; 2 not saved, or a wrong command line.";
const char *const kRedirectHelp =
    "Sends a stored message unchanged to new recipients, with Resent-To, Resent-From and Resent-Date added\n"
    "(Resent-From: the message's account's address, else --sender, else the outgoing server's user).\n"
    "\n"
    "  --smtp URL        the outgoing server (required)\n"
    "  --uid ID          the message: its row id in DIR/messages.db (DIR must exist)\n"
    "  --to LIST         the new recipients, addresses separated by commas\n"
    "  --sender ADDRESS  the envelope sender (default: the empty path)\n"
    "  --copy-to-sent    also append what was sent to the account's Sent mailbox\n"
    "  --account URL     the message's account (imaps:// or imap://USER@HOST[:PORT]/) when DIR does not\n"
    "                    store it\n"
    TBV_SERVER_HELP
    "\n"
    "Exit status as for send.";

#undef TBV_MESSAGE_HELP
#undef TBV_SERVER_HELP

// Catches Failure alone; another exception passes through. By the time the text is printed, run
// has been unwound and its session and Environment are gone.
int guarded(const char *name, const QStringList &args)
{
    try {
        return run(name, args);
    } catch (const Failure &f) {
        err() << "tbvtool " << name << ": " << f.text << "\n";
        err().flush();
        return kExitNotSent;
    }
}

// The lambdas capture nothing and supply the command's name, which run compares to tell the three
// apart. A fourth command would need its own test there, as a name other than save or redirect is
// handled like send.
tbvtool::ToolCommand sendCommand(
    "send", "--smtp URL [--data DIR] [--sent MAILBOX-URL] [--ca FILE] MESSAGE", kSendHelp,
    [](const QStringList &args) { return guarded("send", args); });
tbvtool::ToolCommand saveCommand(
    "save", "[--smtp URL] [--data DIR] --mailbox MAILBOX-URL [--ca FILE] MESSAGE", kSaveHelp,
    [](const QStringList &args) { return guarded("save", args); });
tbvtool::ToolCommand redirectCommand(
    "redirect", "--smtp URL [--data DIR] --uid ID --to LIST [--sender ADDRESS] [--copy-to-sent] [--account URL] [--ca FILE]",
    kRedirectHelp, [](const QStringList &args) { return guarded("redirect", args); });

} // namespace
