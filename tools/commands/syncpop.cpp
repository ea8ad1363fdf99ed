// tbvtool sync --pop URL [--data DIR] [--leave yes|no] [--delete-after DAYS] [--delete-when-moved]
// [--ca FILE]: one POP account's get-new-mail run headless into DIR (messages.db, the message
// cache and popuids.db). Prints each new message, the Inbox count and the deletions on the server;
// a second run fetches nothing new.
//   pop3s://user@host:port/  SSL from the start;  pop3://user@host:port/  STLS
//   pop://user@host[:port]/  a POP account stored in DIR (DIR/defaults.plist), with its own settings
#include "tools/support/SessionTool.h"
#include "tools/support/ToolAccount.h"
#include "tools/support/ToolArguments.h"

#include "core/ErrorCodes.h"
#include "core/SessionCommands.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "database/MailQueueService.h"
#include "database/SQLPopUID.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/PasswordStore.h"
#include "platform/UrlString.h"
#include "platform/UserDefaults.h"
#include "sessions/POPSession.h"

#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <QUrl>

#include <mutex>

using namespace tbv;
using namespace tbv::sessions;

namespace {

struct PopToolAccount : SessionAccount {
    QString user, host, pass;
    int port = 0, security = kSecuritySSL, maxAge = 0;
    bool leave = true, deleteOld = false, deleteMoved = false;
    QString urlString() const override { return serverKey(QStringLiteral("pop"), QString::fromUtf8(QUrl::toPercentEncoding(user)), host, port); }
    int accountType() const override { return kAccountTypePOP; }
    int id = 0; // the account id its rows in messages.db carry (accountIDFor), found once the root runs
    int objectID() const override { return id; }
    QString username() const override { return user; }
    QString serverAddress() const override { return host; }
    int serverPort() const override { return port; }
    int secureConnectionType() const override { return security; }
    QString password() const override { return pass; }
    QString emailAddress() const override { return user.contains(u'@') ? user : user + u'@' + host; }
    bool leaveMessagesOnServer() const override { return leave; }
    bool deleteOldMessages() const override { return deleteOld; }
    int maximumMailAgeInDays() const override { return maxAge; }
    bool deleteFromServerWhenMoved() const override { return deleteMoved; }
};

int fail(const QString &text)
{
    QTextStream(stderr) << "tbvtool sync: " << text << "\n";
    return 2;
}

// The rows the session hands to the pipeline's first stage: the new messages of this run (mailbox
// notices for the auto-filer come as row 0 of a later stage).
class ArrivalQueue : public MailQueueService {
public:
    void addMessage(qint64 uid, int queue, const QVariantMap &, bool) override
    {
        if (uid <= 0 || queue != 0)
            return;
        std::lock_guard g(m_lock);
        m_arrived << uid;
    }
    void removeMessagesWithAction(const QString &, int) override {}
    QList<qint64> arrived()
    {
        std::lock_guard g(m_lock);
        return m_arrived;
    }

private:
    std::mutex m_lock;
    QList<qint64> m_arrived;
};

// The account of a pop3:// or pop3s:// URL with the command line's deletion settings; null with
// error set when the URL is not one.
std::shared_ptr<PopToolAccount> accountFromURL(const QString &text, tbvtool::ToolArguments &options, QString *error)
{
    const tbv::UrlString url(text);
    auto account = std::make_shared<PopToolAccount>();
    account->user = tbv::UrlString::percentDecoded(url.user());
    account->host = url.host();
    const std::optional<int> port = tbvtool::serverURLPort(text, error);
    if (!port)
        return nullptr;
    account->port = *port > 0 ? *port : 0;
    if (url.scheme() == QLatin1String("pop3s")) {
        account->security = kSecuritySSL;
    } else if (url.scheme() == QLatin1String("pop3")) {
        account->security = kSecurityStartTLS;
    } else {
        *error = QStringLiteral("the URL must be pop3:// or pop3s://, or the pop:// URL of an account stored in the data folder");
        return nullptr;
    }
    if (account->user.isEmpty() || account->host.isEmpty()) {
        *error = QStringLiteral("the URL needs a user and a host");
        return nullptr;
    }
    const QString leave = options.value(QStringLiteral("--leave"));
    if (options.has(QStringLiteral("--leave")) && leave != QLatin1String("yes") && leave != QLatin1String("no")) {
        *error = QStringLiteral("--leave wants yes or no");
        return nullptr;
    }
    account->leave = leave != QLatin1String("no");
    if (options.has(QStringLiteral("--delete-after"))) {
        const auto days = options.number(QStringLiteral("--delete-after"), 0, 1000000);
        if (!days) {
            *error = options.error();
            return nullptr;
        }
        account->maxAge = *days;
        account->deleteOld = true;
    }
    account->deleteMoved = options.has(QStringLiteral("--delete-when-moved"));
    return account;
}

} // namespace

namespace tbvtool {

const char *syncPopUsage()
{
    return
    "--pop URL [--data DIR] [--leave yes|no] [--delete-after DAYS] [--delete-when-moved] [--ca FILE]\n"
    "  gets new mail of a POP account into DIR and prints the new messages, the Inbox count and the\n"
    "  messages deleted on the server. URL: pop3s://user@host[:port]/ (SSL) or pop3://user@host[:port]/\n"
    "  (STLS), or pop://user@host[:port]/, the URL of a POP account stored in DIR (DIR/defaults.plist;\n"
    "  the port can be left out when one account of that user and host is stored), which keeps its own\n"
    "  server and deletion settings. --leave yes (default) keeps messages on the server,\n"
    "  no deletes them once stored; --delete-after DAYS deletes those stored DAYS days ago or earlier\n"
    "  (0: at once); --delete-when-moved deletes those moved out of the Inbox here. The password comes\n"
    "  from TBV_PASSWORD, else the keychain. --ca FILE trusts that CA too. Messages left on the server\n"
    "  for a reason (two that share one UIDL) are named on lines \"left on server: ...\". Exit 0 done, 2\n"
    "  bad input, no password, no connection or a refused login.";
}

int syncPop(const QStringList &args)
{
    ToolArguments options;
    if (!options.parse(args, {{"--pop"}, {"--data"}, {"--leave"}, {"--delete-after"}, {"--ca"}, {"--delete-when-moved", false}}))
        return fail(options.error());
    if (!options.plain().isEmpty())
        return fail(QStringLiteral("unexpected argument \"%1\"").arg(options.plain().first()));
    const QString urlText = options.value(QStringLiteral("--pop"));
    const DataPlace place = dataPlace(options.value(QStringLiteral("--data")));
    const QString data = place.folder;
    if (urlText.isEmpty())
        return fail(QStringLiteral("give --pop URL"));
    const QString ca = options.value(QStringLiteral("--ca"));
    QString error;
    if (!checkCAFile(ca, &error))
        return fail(error);
    // Bad input is refused before the data folder is made.
    const bool stored = UrlString(urlText).scheme() == QLatin1String("pop");
    std::shared_ptr<PopToolAccount> urlAccount;
    if (!stored) {
        urlAccount = accountFromURL(urlText, options, &error);
        if (!urlAccount)
            return fail(error);
    } else if (options.has(QStringLiteral("--leave")) || options.has(QStringLiteral("--delete-after"))
               || options.has(QStringLiteral("--delete-when-moved"))) {
        return fail(QStringLiteral("a stored account keeps its own deletion settings: --leave, --delete-after and "
                                   "--delete-when-moved go with a pop3:// or pop3s:// URL"));
    } else if (!QFileInfo(data).isDir()) {
        return fail(QStringLiteral("there is no data folder %1 to hold the account %2").arg(data, urlText));
    }
    if (!QDir().mkpath(data))
        return fail(QStringLiteral("cannot create %1").arg(data));

    // The account records stored in DIR, read before the root starts so a stored account is found.
    UserDefaults defaults(place.defaultsFile);
    const QString password = qEnvironmentVariable("TBV_PASSWORD");
    if (urlAccount) {
        if (const QString problem = accountPassword(urlAccount->host, urlAccount->user, urlAccount->pass); !problem.isEmpty())
            return fail(problem);
    }

    auto queue = std::make_shared<ArrivalQueue>();
    app::RootOptions rootOptions;
    // A stored account starts as in the application: its start-up makes the rows of its mailboxes,
    // and this run logs in anyway.
    rootOptions.dataFolder = QDir(data).absolutePath();
    rootOptions.defaults = &defaults;
    rootOptions.extraCAFile = ca;
    rootOptions.overrides.mailQueue = queue;
    if (!password.isEmpty())
        rootOptions.overrides.passwords = std::make_shared<FixedPasswordStore>(password);
    if (urlAccount) {
        rootOptions.overrides.sessionAccounts = [urlAccount](const QString &url) -> std::shared_ptr<SessionAccount> {
            return url == urlAccount->urlString() ? urlAccount : nullptr;
        };
    }
    app::CompositionRoot root(rootOptions);
    if (!root.start())
        return fail(root.error());
    QString accountURL;
    if (urlAccount) {
        urlAccount->id = accountIDFor(urlAccount->urlString());
        accountURL = urlAccount->urlString();
    } else {
        MailAccountPtr record = MailAccountsController::sharedController()->accountMatchingURL(urlText);
        // pop://user@host/ names the one stored account of that user and host whatever its port.
        QList<MailAccountPtr> samePlace;
        for (const MailAccountPtr &a : MailAccountsController::sharedController()->accounts())
            if (a->accountType() == kAccountTypePOP && portlessServerKey(a->urlString()) == urlText)
                samePlace << a;
        if (!record && samePlace.size() == 1)
            record = samePlace.first();
        if (!record && samePlace.size() > 1) {
            root.stop();
            QStringList keys;
            for (const MailAccountPtr &a : samePlace)
                keys << a->urlString();
            return fail(QStringLiteral("%1 names several accounts stored in %2; name one with its port: %3")
                            .arg(urlText, data, keys.join(QStringLiteral(", "))));
        }
        if (!record || record->accountType() != kAccountTypePOP) {
            root.stop();
            return fail(QStringLiteral("no POP account stored in %1 has the URL %2").arg(data, urlText));
        }
        accountURL = record->urlString();
        if (password.isEmpty()) {
            const auto read = PasswordStore::shared()->readPassword(record->serverAddress(), record->username());
            if (read.status != PasswordStore::Status::Ok) {
                root.stop();
                return fail(tbvtool::noPasswordText(record->username(), record->serverAddress(), read));
            }
        }
    }
    auto session = std::dynamic_pointer_cast<POPSession>(AccountSession::sessionForURL(accountURL));
    if (!session) {
        root.stop();
        return fail(QStringLiteral("no session for %1").arg(urlText));
    }

    QTextStream out(stdout);
    // As for IMAP: no connection or no login is exit 2, and no counts are printed as if all went well.
    int status = 0;
    TaskCommandRef mailboxes = session->updateMailboxes();
    if (!waitFor(mailboxes)) {
        status = 2;
        QTextStream(stderr) << "tbvtool sync: cannot read the folders: "
                            << sessionFailureText(mailboxes->error(), mailboxes->errorMessage()) << "\n";
    } else {
        TaskCommandRef fetch = session->getNewMessages(true);
        if (!waitFor(fetch)) {
            status = 2;
            QTextStream(stderr) << "tbvtool sync: cannot get new mail from " << urlText << ": "
                                << sessionFailureText(fetch->error(), fetch->errorMessage()) << "\n";
        }
        // Messages the run could not take (such as two under one UIDL), named for the user.
        for (const QString &notice : fetch->response().value(kKeyNotices).toStringList())
            out << "left on server: " << notice << "\n";
    }
    tbv::SQLDatabase *db = tbv::openDB(tbv::MessagesDB);
    const QList<qint64> arrived = queue->arrived();
    for (qint64 uid : arrived)
        if (const auto m = tbv::SQLMessage::getObjectWithUID(uid, db))
            out << "new message " << uid << ": " << m->subject() << "\n";
    if (status != 0) {
        out.flush();
        session.reset();
        root.stop();
        releaseSharedControllers();
        return status;
    }
    out << "new\t" << arrived.size() << "\n";
    const qint64 inbox = tbv::SQLMailbox::getMailboxIDForURL(tbv::UrlString(accountURL + QStringLiteral("INBOX")), db);
    out << "inbox\t" << (inbox ? tbv::SQLMessage::getMessagesCountForMailbox(inbox, db) : 0) << "\n";
    tbv::SQLDatabase *popDB = session->popUIDDatabaseID() ? tbv::openDB(session->popUIDDatabaseID()) : nullptr;
    out << "deleted on server\t" << (popDB ? tbv::SQLPopUID::popArray(popDB, tbv::kPopUIDMarkedForDeletion).size() : 0) << "\n";
    out.flush();
    session.reset();
    root.stop(); // stops the session
    releaseSharedControllers();
    return status;
}

} // namespace tbvtool
