// tbvtool sync --pop URL --data DIR [--leave yes|no] [--delete-after DAYS] [--delete-when-moved]
// [--ca FILE]: one POP account's get-new-mail run headless into DIR (messages.db, the message
// cache and popuids.db). Prints each new message, the Inbox count and the deletions on the server;
// a second run fetches nothing new.
//   pop3s://user@host:port/  SSL from the start;  pop3://user@host:port/  STLS
#include "../support/SessionTool.h"
#include "../support/ToolAccount.h"

#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "database/SQLPopUID.h"
#include "platform/UrlString.h"
#include "sessions/POPSession.h"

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
    QString urlString() const override { return QStringLiteral("pop://%1@%2/").arg(QString::fromUtf8(QUrl::toPercentEncoding(user)), host); }
    int accountType() const override { return kAccountTypePOP; }
    int objectID() const override { return 2; }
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

} // namespace

namespace tbvtool {

const char *syncPopUsage()
{
    return
    "--pop URL --data DIR [--leave yes|no] [--delete-after DAYS] [--delete-when-moved] [--ca FILE]\n"
    "  gets new mail of a POP account into DIR and prints the new messages, the Inbox count and the\n"
    "  messages deleted on the server. URL: pop3s://user@host[:port]/ (SSL) or pop3://user@host[:port]/\n"
    "  (STLS). --leave yes (default) keeps messages on the server, no deletes them once stored;\n"
    "  --delete-after DAYS deletes those stored DAYS days ago or earlier (0: at once);\n"
    "  --delete-when-moved deletes those moved out of the Inbox here. The password comes from\n"
    "  TBV_PASSWORD, else the keychain. --ca FILE trusts that CA too. Exit 0 done, 1 the fetch\n"
    "  failed, 2 bad input.";
}

int syncPop(const QStringList &args)
{
    if (args.contains(QStringLiteral("-h")) || args.contains(QStringLiteral("--help"))) {
        QTextStream(stdout) << "usage: tbvtool sync " << syncPopUsage() << "\n";
        return 0;
    }
    if (const QString bad = unknownOption(args, {QStringLiteral("--pop"), QStringLiteral("--data"), QStringLiteral("--leave"),
                                                 QStringLiteral("--delete-after"), QStringLiteral("--ca")},
                                          {QStringLiteral("--delete-when-moved")}, false);
        !bad.isEmpty())
        return fail(bad);
    const tbv::UrlString url(optionValue(args, QStringLiteral("--pop")));
    auto account = std::make_shared<PopToolAccount>();
    account->user = tbv::UrlString::percentDecoded(url.user());
    account->host = url.host();
    account->port = url.port() > 0 ? url.port() : 0;
    if (url.scheme() == QLatin1String("pop3s"))
        account->security = kSecuritySSL;
    else if (url.scheme() == QLatin1String("pop3"))
        account->security = kSecurityStartTLS;
    else
        return fail(QStringLiteral("the URL must be pop3:// or pop3s://"));
    if (account->user.isEmpty() || account->host.isEmpty())
        return fail(QStringLiteral("the URL needs a user and a host"));
    const QString leave = optionValue(args, QStringLiteral("--leave"));
    if (!leave.isNull() && leave != QLatin1String("yes") && leave != QLatin1String("no"))
        return fail(QStringLiteral("--leave wants yes or no"));
    account->leave = leave != QLatin1String("no");
    if (args.contains(QStringLiteral("--delete-after"))) {
        bool ok = false;
        account->maxAge = optionValue(args, QStringLiteral("--delete-after")).toInt(&ok);
        if (!ok || account->maxAge < 0)
            return fail(QStringLiteral("--delete-after wants a number of days (0 or more)"));
        account->deleteOld = true;
    }
    account->deleteMoved = args.contains(QStringLiteral("--delete-when-moved"));
    if (const QString error = accountPassword(account->host, account->user, account->pass); !error.isEmpty())
        return fail(error);
    QString error;
    std::unique_ptr<tbv::app::CompositionRoot> root = startRootOver(
        optionValue(args, QStringLiteral("--data")),
        args.contains(QStringLiteral("--ca")) ? optionValue(args, QStringLiteral("--ca")) : QString(), &error);
    if (!root)
        return fail(error);

    std::mutex lock;
    QList<qint64> arrived;
    LocalFolderSession::Services services;
    services.cache = root->sessionServices().cache;
    services.pipeline = [&](qint64 uid, int, const QVariantMap &) {
        std::lock_guard g(lock);
        arrived << uid;
    };
    auto session = std::make_shared<POPSession>(account, services, false);
    QTextStream out(stdout);
    int status = 0;
    TaskCommandRef mailboxes = session->updateMailboxes();
    TaskCommandRef fetch;
    if (!waitFor(mailboxes)) {
        status = 1;
        QTextStream(stderr) << "tbvtool sync: cannot read the folders (" << mailboxes->error() << ")\n";
    } else {
        fetch = session->getNewMessages(true);
        if (!waitFor(fetch)) {
            status = 1;
            QTextStream(stderr) << "tbvtool sync: " << (fetch->errorMessage().isEmpty() ? QStringLiteral("get new mail failed") : fetch->errorMessage())
                                << " (" << fetch->error() << ")\n";
        }
    }
    tbv::SQLDatabase *db = tbv::openDB(tbv::MessagesDB);
    {
        std::lock_guard g(lock);
        for (qint64 uid : arrived)
            if (const auto m = tbv::SQLMessage::getObjectWithUID(uid, db))
                out << "new message " << uid << ": " << m->subject() << "\n";
        out << "new\t" << arrived.size() << "\n";
    }
    const qint64 inbox = tbv::SQLMailbox::getMailboxIDForURL(tbv::UrlString(account->urlString() + QStringLiteral("INBOX")), db);
    out << "inbox\t" << (inbox ? tbv::SQLMessage::getMessagesCountForMailbox(inbox, db) : 0) << "\n";
    tbv::SQLDatabase *popDB = session->popUIDDatabaseID() ? tbv::openDB(session->popUIDDatabaseID()) : nullptr;
    out << "deleted on server\t" << (popDB ? tbv::SQLPopUID::popArray(popDB, tbv::kPopUIDMarkedForDeletion).size() : 0) << "\n";
    out.flush();
    session->sessionWillTerminate(true);
    session.reset();
    root->stop();
    return status;
}

} // namespace tbvtool
