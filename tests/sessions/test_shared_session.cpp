// The shared session against the test dovecot (users tbvtest and tbvtest2) and the local folders:
// copies and moves of messages and folders, deferral, the connection test and the news check.
#include "support/TestPaths.h"
#include "support/FileBytes.h"
#include "support/EventLoop.h"
#include "support/Peers.h"
#include "support/ToolRun.h"

#include "app/CompositionRoot.h"
#include "cclient-ext/TlsTrust.h"
#include "core/ErrorCodes.h"
#include "core/MailFlags.h"
#include "core/SessionCommands.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "database/ThreadStoreUse.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/PasswordStore.h"
#include "platform/UserDefaults.h"
#include "sessions/AccountSession.h"
#include "sessions/SharedSession.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

using namespace tbv;
using namespace tbv::sessions;
namespace peers = tbv::peers;
using namespace std::chrono_literals;

namespace {

// Each user's own password; tbvtest2's can be spoilt to make its server refuse.
class UserPasswords : public PasswordStore {
public:
    // The mutex guards m_second, which setSecond can change while a session asks for a password
    // from another thread. A user name other than kUser2 gets kPassword, whatever server or
    // account it is asked for; the third field of the result stays empty.
    ReadResult readPassword(const QString &, const QString &user) override
    {
        std::lock_guard lock(m_lock);
        if (user == QLatin1String(peers::kUser2))
            return {Status::Ok, m_second, {}};
        return {Status::Ok, QString::fromLatin1(peers::kPassword), {}};
    }
    QString writePassword(const QString &, const QString &, const QString &) override { return {}; }
    QString deletePassword(const QString &, const QString &) override { return {}; }
    // Takes effect at the next readPassword. SetUp calls it with the right password before a test
    // starts, so a value set in one test does not reach the next.
    void setSecond(const QString &p)
    {
        std::lock_guard lock(m_lock);
        m_second = p;
    }

private:
    std::mutex m_lock;
    QString m_second = QString::fromLatin1(peers::kPassword2);
};

// The subject is repeated in the body as "body of ...", which lets a test recognise a message by
// its text after a move. The id becomes the Message-ID, so two messages made with the same id
// share it. Lines end in CRLF, as mail on the wire does.
QByteArray message(const QByteArray &subject, const QByteArray &id)
{
    return "From: a@example.com\r\nTo: b@example.com\r\nSubject: " + subject + "\r\nMessage-ID: <" + id
        + "@example.com>\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n\r\nbody of " + subject + "\r\n";
}

// The UIDs of a user's mailbox on the server.
QList<quint32> serverUIDs(const char *user, const QString &mailbox)
{
    // doveadm search prints a mailbox GUID and a UID on a line, so a line counts when it splits
    // into exactly two fields; the empty piece after the last newline is skipped that way. The
    // run's ok flag is not looked at: an empty list says that no UID was read, not that the
    // mailbox exists.
    QList<quint32> uids;
    const peers::RunResult r = peers::doveadm({QStringLiteral("search"), QStringLiteral("-u"), QString::fromLatin1(user),
                                               QStringLiteral("mailbox"), mailbox, QStringLiteral("all")});
    for (const QByteArray &line : r.output.split('\n'))
        if (const QList<QByteArray> fields = line.split(' '); fields.size() == 2)
            uids << fields[1].toUInt();
    return uids;
}

// One data folder and one stack for the whole suite (messages.db opens once per process); each test
// starts from empty server mailboxes, and the Inboxes' rows follow them.
class SharedSessionTest : public ::testing::Test {
protected:
    // The order matters: the defaults file lies in the data folder, the root is started with both,
    // and the accounts are added to the shared controller after that. A failed start is recorded
    // as a failure but does not end the set-up.
    static void SetUpTestSuite()
    {
        s_data = new QTemporaryDir;
        s_defaults = new UserDefaults(s_data->filePath(QStringLiteral("defaults.plist")));
        // No attachment scan unless a test asks for it.
        s_defaults->setObject(SharedSession::attachmentCursorKey(), 0);
        app::RootOptions options;
        options.dataFolder = s_data->path();
        options.defaults = s_defaults;
        // The test servers' certificates are signed by the tests' own CA, so the stack has to be
        // told of it before a session can connect. The untrusted certificate test takes this CA
        // away for a moment and puts it back.
        options.extraCAFile = peers::caFile();
        options.overrides.passwords = s_passwords;
        s_root = new app::CompositionRoot(options);
        if (!s_root->start())
            ADD_FAILURE() << s_root->error().toStdString();
        // The object ids 11, 12 and -1 (the local folders) must stay different from one another
        // and from the 14 that the POP test adds to the same controller.
        m_first = addAccount(peers::kUser, 11);
        m_second = addAccount(peers::kUser2, 12);
        MailAccount::Settings local;
        local.name = local.serverAddress = QStringLiteral("Local Folders");
        local.accountType = kAccountTypeLocal;
        local.objectID = -1;
        MailAccountsController::sharedController()->addObject(MailAccount::accountWithSettings(local, false), false);
    }
    // Undoes the set-up backwards: the account references go first, then the root is stopped and
    // the shared controllers are released, and only then are the objects deleted. The root was
    // given a pointer to the defaults, and the defaults' file lies in the temporary folder, so
    // root, defaults and folder go in that order.
    static void TearDownTestSuite()
    {
        m_first.reset();
        m_second.reset();
        s_root->stop();
        releaseSharedControllers();
        delete s_root;
        delete s_defaults;
        delete s_data;
    }
    // A fatal failure here makes GoogleTest skip the test's body. The servers are emptied before
    // the two syncs, so that the syncs remove the Inbox rows an earlier test left; without them
    // rowsIn would still answer old rows and the size checks would fail.
    void SetUp() override
    {
        ASSERT_NE(peers::ports().imaps, 0) << "the test servers are not running";
        s_passwords->setSecond(QString::fromLatin1(peers::kPassword2));
        for (const char *user : {peers::kUser, peers::kUser2}) {
            peers::RunResult reset = peers::resetMailboxes(QString::fromLatin1(user));
            if (!reset.ok) // a session may hold a folder being deleted: once more after the kick
                reset = peers::resetMailboxes(QString::fromLatin1(user));
            ASSERT_TRUE(reset.ok) << reset.error.toStdString();
        }
        sync(url(m_first, "INBOX"), "INBOX");
        sync(url(m_second, "INBOX"), "INBOX");
    }

    // Adds an IMAP account over TLS on the test server's port and answers it. The password is not
    // part of the settings: it comes from UserPasswords, by user name.
    static MailAccountPtr addAccount(const char *user, int id)
    {
        MailAccount::Settings s;
        s.name = QString::fromLatin1(user);
        s.username = QString::fromLatin1(user);
        s.serverAddress = QString::fromLatin1(peers::kHost);
        s.accountType = kAccountTypeIMAP;
        s.serverPort = peers::ports().imaps;
        s.secureConnectionType = kSecuritySSL;
        s.objectID = id;
        MailAccountPtr account = MailAccount::accountWithSettings(s, false);
        MailAccountsController::sharedController()->addObject(account, false);
        return account;
    }

    // The account's URL already ends in a slash, so the path is simply appended, with "/" between
    // folder levels whatever the server uses. urlString() alone therefore names the account's
    // root, which the folder tests use as a destination.
    static QString url(const MailAccountPtr &account, const QString &path) { return account->urlString() + path; }
    // The path is joined with + because the "%20" of the folder name would be taken for a place
    // marker by QString::arg. An empty path gives the root of the local folders.
    static QString localURL(const QString &path) { return QStringLiteral("local://Local%20Folders/") + path; }

    // Runs a command on the session of the URL and waits for it.
    static TaskCommandRef run(const QString &sessionURL, const QString &name, const QVariantMap &parameters = {})
    {
        // The URL picks the session and nothing more; the mailbox a command works on is in its
        // parameters. GoogleTest's ASSERT macros need a function that returns void, hence the
        // EXPECT followed by an explicit return of null.
        AccountSession::Ptr session = AccountSession::sessionForURL(sessionURL);
        EXPECT_TRUE(session) << sessionURL.toStdString();
        if (!session)
            return nullptr;
        TaskCommandRef c = TaskCommand::createWithCommand(name, parameters);
        session->pushCommand(c, kPriorityDefault, false);
        // Pumps the event loop while waiting, so work posted to this thread still runs. After 60
        // seconds the failure is recorded and the unfinished command is returned, so a caller must
        // not take a non-null result as proof that it completed.
        EXPECT_TRUE(test::pumpUntil([&] { return c->completed(); }, 60s)) << name.toStdString();
        return c;
    }
    // The folder list is read first so that a mailbox new on the server has its row before its
    // messages are asked for. The URL finds the session, the path tells the command which mailbox
    // to update; both must name the same folder.
    static void sync(const QString &mailboxURL, const QString &path)
    {
        run(mailboxURL, kCommandUpdateMailboxes);
        run(mailboxURL, kCommandUpdateMessages, {{kKeyMailbox, path}});
    }
    // Delivers messages to tbvtest's Inbox and answers the rows its sync made.
    static QList<qint64> deliverAndSync(std::initializer_list<const char *> subjects)
    {
        // A subject serves as the Message-ID as well, so the subjects within one call should
        // differ. The answer is sorted by row id, and the tests read it in delivery order: rows[2]
        // is the third message delivered. It covers the whole Inbox, which SetUp has emptied.
        for (const char *s : subjects)
            EXPECT_TRUE(peers::deliver(peers::kUser, message(s, s)).ok);
        sync(url(m_first, "INBOX"), "INBOX");
        return rowsIn(url(m_first, "INBOX"));
    }
    // A missing command is recorded here and returned as null, so callers assert on the result
    // before reading its error or response. The limit is twice that of run, since one copy or move
    // can involve fetches, appends and deletions on two servers.
    static TaskCommandRef copyMove(const QVariantMap &parameters)
    {
        TaskCommandRef c = SharedSession::copyMove(parameters, [](TaskCommand *) {});
        EXPECT_TRUE(c);
        if (c) {
            EXPECT_TRUE(test::pumpUntil([&] { return c->completed(); }, 120s));
        }
        return c;
    }
    static QVariantList ids(const QList<qint64> &rows)
    {
        QVariantList l;
        for (qint64 r : rows)
            l << r;
        return l;
    }

    // Message rows of a mailbox URL, and the mailbox row.
    static QList<qint64> rowsIn(const QString &mailboxURL)
    {
        // A mailbox without a row gives an empty list, the same as a mailbox without messages. The
        // ids are sorted so that two lists can be compared with ==, which the tests use to show
        // that rows kept their ids while changing mailbox.
        SQLDatabase *db = openDB(MessagesDB);
        tbv::Ref<SQLMailbox> mailbox = SQLMailbox::getMailboxForURL(UrlString(mailboxURL), db);
        QList<qint64> rows = mailbox ? SQLMessage::getMessageIDsForMailbox(mailbox->uid(), db) : QList<qint64>();
        closeDB(db, false);
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // Null when the URL has no row. The tests use that to tell a folder the store has forgotten
    // from one it still knows, so a caller that reads lastUID() or uid() must be sure the folder
    // was synced before.
    static tbv::Ref<SQLMailbox> mailbox(const QString &mailboxURL)
    {
        SQLDatabase *db = openDB(MessagesDB);
        tbv::Ref<SQLMailbox> m = SQLMailbox::getMailboxForURL(UrlString(mailboxURL), db);
        closeDB(db, false);
        return m;
    }
    static tbv::Ref<SQLMessage> row(qint64 id)
    {
        SQLDatabase *db = openDB(MessagesDB);
        tbv::Ref<SQLMessage> m = SQLMessage::getObjectWithUID(id, db);
        closeDB(db, false);
        return m;
    }
    // A port of zero or less means that none was given, and the host stands alone. With a port it
    // becomes, for example, "localhost:10993".
    static QString serverFolderHost(const QString &host, int port)
    {
        return port > 0 ? host + u':' + QString::number(port) : host;
    }
    static QString cacheFolder(const QString &mailboxURL)
    {
        // The cache's folder names: "IMAP_user@host:PORT/PATH" (the port where it is not a standard
        // one, as the test servers' are), "LOCAL_Local%20Folders/PATH".
        const UrlString u(mailboxURL);
        // The form of arg that takes both values at once fills the two markers in one pass, so a
        // "%2" inside a user name would not be replaced a second time.
        const QString prefix = u.scheme() == QLatin1String("imap")
            ? QStringLiteral("IMAP_%1@%2").arg(u.user(), serverFolderHost(u.host(), u.port()))
            : QStringLiteral("LOCAL_%1").arg(QStringLiteral("Local%20Folders"));
        return QDir(s_data->path()).filePath(prefix + u.path());
    }

    // These are static because the whole suite shares one data folder and one running stack.
    // Whatever a test changes in the defaults, the hooks or the accounts is still there for the
    // next one, which is why several tests below put things back before they end.
    static inline QTemporaryDir *s_data = nullptr;
    static inline std::shared_ptr<UserPasswords> s_passwords = std::make_shared<UserPasswords>();
    static inline UserDefaults *s_defaults = nullptr;
    static inline app::CompositionRoot *s_root = nullptr;
    static inline MailAccountPtr m_first, m_second;
};

} // namespace

// Within one account the server can copy by itself, so the rows must keep their ids and merely get
// a new mailbox and UID. That nothing was downloaded is shown at the end by the lack of cache
// files in both folders.
TEST_F(SharedSessionTest, MoveWithinAnImapAccountCopiesOnTheServerWithoutFetching)
{
    for (const char *s : {"one", "two"})
        ASSERT_TRUE(peers::deliver(peers::kUser, message(s, s)).ok);
    ASSERT_TRUE(peers::doveadm({"mailbox", "create", "-u", peers::kUser, "Archive"}).ok);
    sync(url(m_first, "INBOX"), "INBOX");
    sync(url(m_first, "Archive"), "Archive");
    const QList<qint64> rows = rowsIn(url(m_first, "INBOX"));
    ASSERT_EQ(rows.size(), 2);
    // lastUID packs two counters: the number of messages in the upper 32 bits and the last UID in
    // the lower 32. Two messages moved into an Archive counting 0 must give 2 after the shift by
    // 32. The casts to quint64 keep the shift free of the sign of the qint64.
    const qint64 archiveBefore = mailbox(url(m_first, "Archive"))->lastUID();

    TaskCommandRef c = copyMove({{kKeyDestinationURL, url(m_first, "Archive")}, {kKeyMessages, ids(rows)}});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->error(), 0) << c->errorMessage().toStdString();
    EXPECT_EQ(c->response().value(kKeyDoneCount).toInt(), 2);
    EXPECT_TRUE(serverUIDs(peers::kUser, "INBOX").isEmpty());
    const QList<quint32> archived = serverUIDs(peers::kUser, "Archive");
    ASSERT_EQ(archived.size(), 2);
    EXPECT_EQ(rowsIn(url(m_first, "Archive")), rows) << "the rows follow their messages";
    for (qint64 id : rows)
        EXPECT_TRUE(archived.contains(row(id)->remoteID()));
    // Counters: one more message per copy, the last UID the server gave; the source counts down.
    EXPECT_EQ(quint64(mailbox(url(m_first, "Archive"))->lastUID()) >> 32, (quint64(archiveBefore) >> 32) + 2);
    EXPECT_EQ(quint64(mailbox(url(m_first, "Archive"))->lastUID()) & 0xFFFFFFFF, archived.last());
    EXPECT_EQ(quint64(mailbox(url(m_first, "INBOX"))->lastUID()) >> 32, 0u);
    // Nothing was fetched: no cache file anywhere.
    for (const QString &folder : {cacheFolder(url(m_first, "INBOX")), cacheFolder(url(m_first, "Archive"))})
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty()) << folder.toStdString();
    // A later sync finds nothing new and loses nothing.
    sync(url(m_first, "Archive"), "Archive");
    EXPECT_EQ(rowsIn(url(m_first, "Archive")), rows);
}

TEST_F(SharedSessionTest, MoveWithinAnAccountTakesOnlyWhatTheServerCopied)
{
    const QList<qint64> rows = deliverAndSync({"m1", "m2", "m3", "m4", "m5"});
    ASSERT_EQ(rows.size(), 5);
    ASSERT_TRUE(peers::doveadm({"mailbox", "create", "-u", peers::kUser, "Archive"}).ok);
    sync(url(m_first, "Archive"), "Archive");
    // Behind our back the third message goes (another installation moved it); the fifth is not
    // moved. The others go in UID ranges ("1:2,4").
    const quint32 gone = row(rows[2])->remoteID(), kept = row(rows[4])->remoteID();
    ASSERT_TRUE(peers::doveadm({"expunge", "-u", peers::kUser, "mailbox", "INBOX", "uid", QString::number(gone)}).ok);

    // Four of the five rows are asked for and the third is no longer on the server, so three are
    // copied and one fails. The command then reports kErrorMove although most of it succeeded. The
    // Inbox, five less the expunged one less the three moved, keeps exactly the fifth.
    TaskCommandRef c = copyMove({{kKeyDestinationURL, url(m_first, "Archive")}, {kKeyMessages, ids(rows.mid(0, 4))}});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->error(), kErrorMove);
    EXPECT_EQ(c->errorMessage(), QStringLiteral("1 of 4 failed"));
    EXPECT_EQ(serverUIDs(peers::kUser, "Archive").size(), 3);
    EXPECT_EQ(serverUIDs(peers::kUser, "INBOX"), QList<quint32>{kept});
    EXPECT_EQ(rowsIn(url(m_first, "Archive")), (QList<qint64>{rows[0], rows[1], rows[3]}));
    // The row stays on its old mailbox and UID because the server gave no new UID for it. Had it
    // followed the others, the store would show a message in Archive that does not exist there.
    EXPECT_EQ(row(rows[2])->mailbox(), mailbox(url(m_first, "INBOX"))->uid()) << "nothing was copied for it";
    EXPECT_EQ(row(rows[2])->remoteID(), gone);

    // Alone, it gets no new UID at all from the server: still not copied (as when a deferral that
    // came due finds another installation brought the message back first).
    c = copyMove({{kKeyDestinationURL, url(m_first, "Archive")}, {kKeyMessages, ids({rows[2]})}});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->errorMessage(), QStringLiteral("1 of 1 failed"));
    EXPECT_EQ(row(rows[2])->mailbox(), mailbox(url(m_first, "INBOX"))->uid());
    EXPECT_EQ(row(rows[2])->remoteID(), gone);
    EXPECT_EQ(serverUIDs(peers::kUser, "Archive").size(), 3);
}

// A mailbox another client deleted stays subscribed, and its row stays until the folders are read
// again: a move there makes it anew, whether its row is still here or already gone.
TEST_F(SharedSessionTest, MoveToADeletedSubscribedMailboxMakesItAgain)
{
    const QList<qint64> rows = deliverAndSync({"d1", "d2"});
    ASSERT_EQ(rows.size(), 2);
    ASSERT_TRUE(peers::doveadm({"mailbox", "create", "-s", "-u", peers::kUser, "Archive"}).ok);
    sync(url(m_first, "Archive"), "Archive");
    ASSERT_TRUE(mailbox(url(m_first, "Archive")));
    // Each round moves one message of its own, rows[0] and then rows[1]. Archive is deleted at the
    // start of both rounds, and the message of the first goes with it, so the count on the server
    // afterwards is 1 in both, not 2.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "row gone" : "row still here");
        ASSERT_TRUE(peers::doveadm({"mailbox", "delete", "-u", peers::kUser, "Archive"}).ok);
        const QByteArray subscribed = peers::doveadm({"mailbox", "list", "-s", "-u", peers::kUser}).output;
        ASSERT_TRUE(subscribed.contains("Archive")) << "still subscribed: " << subscribed.constData();
        if (round == 1) {
            // Reading the folder list drops the row of the deleted mailbox. In the first round
            // this step is left out on purpose, so that the move meets a row whose mailbox is gone
            // from the server.
            run(url(m_first, "INBOX"), kCommandUpdateMailboxes);
            ASSERT_FALSE(mailbox(url(m_first, "Archive")));
        }
        TaskCommandRef c = copyMove({{kKeyDestinationURL, url(m_first, "Archive")}, {kKeyMessages, ids({rows[round]})}});
        ASSERT_TRUE(c);
        EXPECT_EQ(c->error(), 0) << c->errorMessage().toStdString();
        EXPECT_EQ(c->response().value(kKeyDoneCount).toInt(), 1);
        EXPECT_EQ(serverUIDs(peers::kUser, "Archive").size(), 1);
    }
}

// A plain IMAP EXPUNGE removes whatever is marked \Deleted in the mailbox, including what another
// client marked. The move must therefore remove its sources by UID. The third message is marked
// but not moved, so its survival shows the difference.
TEST_F(SharedSessionTest, AMoveLeavesAMessageAnotherClientMarkedDeleted)
{
    const QList<qint64> rows = deliverAndSync({"mine1", "mine2", "theirs"});
    ASSERT_EQ(rows.size(), 3);
    ASSERT_TRUE(peers::doveadm({"mailbox", "create", "-u", peers::kUser, "Archive"}).ok);
    sync(url(m_first, "Archive"), "Archive");
    const quint32 theirs = row(rows[2])->remoteID();
    ASSERT_TRUE(peers::doveadm({"flags", "add", "-u", peers::kUser, "\\Deleted", "mailbox", "INBOX", "uid",
                                QString::number(theirs)}).ok);

    TaskCommandRef c = copyMove({{kKeyDestinationURL, url(m_first, "Archive")}, {kKeyMessages, ids(rows.mid(0, 2))}});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->error(), 0) << c->errorMessage().toStdString();
    EXPECT_EQ(serverUIDs(peers::kUser, "Archive").size(), 2);
    EXPECT_EQ(serverUIDs(peers::kUser, "INBOX"), QList<quint32>{theirs}) << "only the moved messages left the Inbox";

    // A move to another account deletes its sources by their UIDs as well.
    const quint32 marked = row(rows[1])->remoteID();
    ASSERT_TRUE(peers::doveadm({"flags", "add", "-u", peers::kUser, "\\Deleted", "mailbox", "Archive", "uid",
                                QString::number(marked)}).ok);
    c = copyMove({{kKeyDestinationURL, url(m_second, "INBOX")}, {kKeyMessages, ids(rows.mid(0, 1))}});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->error(), 0) << c->errorMessage().toStdString();
    EXPECT_EQ(serverUIDs(peers::kUser2, "INBOX").size(), 1);
    EXPECT_EQ(serverUIDs(peers::kUser, "Archive"), QList<quint32>{marked});
}

TEST_F(SharedSessionTest, MoveBetweenAccountsFetchesAppendsAndDeletesOnlyWhatArrived)
{
    const QList<qint64> rows = deliverAndSync({"a1", "a2", "a3"});
    ASSERT_EQ(rows.size(), 3);
    // The third message goes from the server behind our back: its fetch fails, so it is not moved,
    // and an unknown row id fails too.
    const quint32 gone = row(rows[2])->remoteID();
    ASSERT_TRUE(peers::doveadm({"expunge", "-u", peers::kUser, "mailbox", "INBOX", "uid", QString::number(gone)}).ok);

    // Four ids are asked for: two messages that can be fetched, one expunged on the server and
    // 999999, which has no row. The last two fail for different reasons and are counted together,
    // which gives "2 of 4 failed" beside a done count of 2.
    TaskCommandRef c = copyMove({{kKeyDestinationURL, url(m_second, "INBOX")}, {kKeyMessages, ids(rows) << 999999}});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->error(), kErrorMove);
    EXPECT_EQ(c->errorMessage(), QStringLiteral("2 of 4 failed"));
    EXPECT_EQ(c->response().value(kKeyDoneCount).toInt(), 2);
    const QList<quint32> arrived = serverUIDs(peers::kUser2, "INBOX");
    ASSERT_EQ(arrived.size(), 2);
    // Empty for two reasons: the two appended messages were deleted at the source, and the third
    // had been expunged beforehand. The row of the third is still there, as the check on
    // rows.mid(2) below shows.
    EXPECT_TRUE(serverUIDs(peers::kUser, "INBOX").isEmpty());
    EXPECT_EQ(rowsIn(url(m_second, "INBOX")), rows.mid(0, 2));
    EXPECT_EQ(rowsIn(url(m_first, "INBOX")), rows.mid(2)) << "the failed one stays";
    // The second Inbox was emptied and synced by SetUp, so its count begins at 0 and must now be
    // exactly 2, with the UID of the last appended message in the lower half.
    const quint64 counters = mailbox(url(m_second, "INBOX"))->lastUID();
    EXPECT_EQ(counters >> 32, 2u);
    EXPECT_EQ(counters & 0xFFFFFFFF, arrived.last());
    // The moved messages' cache files went with them.
    for (qint64 id : rows.mid(0, 2))
        EXPECT_TRUE(QFile::exists(cacheFolder(url(m_second, "INBOX")) + QStringLiteral("/%1.f.eml").arg(id)));
    // The sync must recognise the two appended messages by the UIDs their rows took over during
    // the move. If the rows had kept the old UIDs, the server's messages would look new and be
    // stored a second time.
    sync(url(m_second, "INBOX"), "INBOX");
    EXPECT_EQ(rowsIn(url(m_second, "INBOX")), rows.mid(0, 2)) << "no duplicate after the next sync";
}

TEST_F(SharedSessionTest, CopyWhoseAppendsAllFailReportsIt)
{
    const QList<qint64> rows = deliverAndSync({"c1", "c2"});
    // The destination's row exists, but the server lost the mailbox: every append is refused.
    ASSERT_TRUE(peers::doveadm({"mailbox", "create", "-u", peers::kUser2, "Gone"}).ok);
    // The folder list is read while the mailbox exists, which makes its row, and is not read again
    // after the deletion below, since that would remove the row. The Inbox URL merely picks the
    // account's session.
    run(url(m_second, "INBOX"), kCommandUpdateMailboxes);
    ASSERT_TRUE(mailbox(url(m_second, "Gone")));
    ASSERT_TRUE(peers::doveadm({"mailbox", "delete", "-u", peers::kUser2, "Gone"}).ok);
    TaskCommandRef c = copyMove({{kKeyIsCopy, true}, {kKeyDestinationURL, url(m_second, "Gone")}, {kKeyMessages, ids(rows)}});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->error(), kErrorCopy);
    EXPECT_EQ(c->errorMessage(), QStringLiteral("2 of 2 failed"));
    EXPECT_EQ(c->response().value(kKeyDoneCount).toInt(), 0);
    EXPECT_EQ(serverUIDs(peers::kUser, "INBOX").size(), 2) << "a copy leaves its sources";
    EXPECT_EQ(rowsIn(url(m_first, "INBOX")), rows);
}

TEST_F(SharedSessionTest, CopyBetweenAccountsSavesWhatTheFetchTaughtTheRows)
{
    // Fetched whole for the copy, the messages tell their rows when they were received; those row
    // updates share one transaction, which must reach the file.
    const QList<qint64> rows = deliverAndSync({"r1", "r2"});
    ASSERT_EQ(rows.size(), 2);
    // The Received header's time, 7 December 2026 09:00:00 UTC, is 1796634000 in Unix seconds. The
    // Date header lies a minute earlier, at 1796633940, so the value found in the store tells
    // which of the two headers was used.
    ASSERT_TRUE(peers::deliver(peers::kUser, "Received: from relay.example.com by mx.example.com; Mon, 7 Dec 2026 09:00:00 +0000\r\n"
                                             "From: a@example.com\r\nTo: b@example.com\r\nSubject: received\r\n"
                                             "Message-ID: <received@example.com>\r\nDate: Mon, 7 Dec 2026 08:59:00 +0000\r\n"
                                             "\r\nbody\r\n").ok);
    sync(url(m_first, "INBOX"), "INBOX");
    const QList<qint64> all = rowsIn(url(m_first, "INBOX"));
    ASSERT_EQ(all.size(), 3);
    // rowsIn sorts by id and this message was synced after the other two, so the last id is the
    // one with the Received header.
    const qint64 received = all.last();
    // Read from the file through another connection: only what was committed.
    auto stored = [received] {
        const peers::RunResult r = peers::run(QStringLiteral("sqlite3"), {s_data->filePath(QStringLiteral("messages.db")),
                                                                          QStringLiteral("select date_received from messages where ROWID = %1").arg(received)});
        return QString::fromUtf8(r.output).trimmed();
    };
    // Shows that the value is not there before the copy; otherwise the wait at the end would prove
    // nothing about what the fetch wrote.
    ASSERT_NE(stored(), QStringLiteral("1796634000")) << "the synchronisation knows the delivery time only";
    TaskCommandRef c = copyMove({{kKeyIsCopy, true}, {kKeyDestinationURL, url(m_second, "INBOX")}, {kKeyMessages, ids(all)}});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->error(), 0) << c->errorMessage().toStdString();
    EXPECT_EQ(serverUIDs(peers::kUser2, "INBOX").size(), 3);
    EXPECT_EQ(serverUIDs(peers::kUser, "INBOX").size(), 3) << "a copy leaves its sources";
    // The file is polled for up to 10 seconds instead of being read once, as the commit may reach
    // it after the command has completed. Each poll runs the sqlite3 tool anew.
    EXPECT_TRUE(test::pumpUntil([&] { return stored() == QStringLiteral("1796634000"); }, 10s)) << stored().toStdString();
}

TEST_F(SharedSessionTest, ImapToLocalAndBackKeepsFilesAndNamesClashesWithANumber)
{
    const QList<qint64> rows = deliverAndSync({"round"});
    ASSERT_EQ(rows.size(), 1);
    const qint64 id = rows.first();
    // A file of the same name already lies in the local folder.
    run(localURL(QString()), kCommandCreateFolderIfNeeded, {{kKeyMailbox, QStringLiteral("Keep")}});
    const QString keep = cacheFolder(localURL("Keep"));
    ASSERT_TRUE(QDir().mkpath(keep));
    // This is the very name the moved message would get, "<row>.f.eml". The move must not
    // overwrite it and puts a number before the extension instead: for row 12 the file becomes
    // "12.f-2.eml", and the row records that name.
    QFile clash(keep + QStringLiteral("/%1.f.eml").arg(id));
    ASSERT_TRUE(clash.open(QIODevice::WriteOnly));
    clash.write(message("other", "other"));
    clash.close();

    TaskCommandRef c = copyMove({{kKeyDestinationURL, localURL("Keep")}, {kKeyMessages, ids(rows)}});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->error(), 0) << c->errorMessage().toStdString();
    EXPECT_TRUE(serverUIDs(peers::kUser, "INBOX").isEmpty());
    tbv::Ref<SQLMessage> moved = row(id);
    EXPECT_EQ(moved->fileName(), QStringLiteral("%1.f-2.eml").arg(id));
    // A message in a local folder has no server UID, so 0 stands in its row and the file name is
    // what ties the row to its message. The scan that follows depends on it.
    EXPECT_EQ(moved->remoteID(), 0u);
    QFile file(keep + u'/' + moved->fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("body of round"));
    file.close();
    // If the scan did not match the row with its renamed file, it would drop the row and make
    // another with a new id. The check asks for contains, not equality, because the other file in
    // the folder may get a row too.
    sync(localURL("Keep"), "Keep");
    EXPECT_TRUE(rowsIn(localURL("Keep")).contains(id)) << "the local folder keeps the row on its next scan";

    // The way back reads the message from the numbered file, appends it to the server and removes
    // that file alone. The row keeps its id through both moves.
    c = copyMove({{kKeyDestinationURL, url(m_first, "INBOX")}, {kKeyMessages, QVariantList{id}}});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->error(), 0) << c->errorMessage().toStdString();
    EXPECT_EQ(serverUIDs(peers::kUser, "INBOX").size(), 1);
    EXPECT_FALSE(QFile::exists(keep + QStringLiteral("/%1.f-2.eml").arg(id)));
    EXPECT_TRUE(QFile::exists(keep + QStringLiteral("/%1.f.eml").arg(id))) << "the other file is left alone";
    EXPECT_EQ(row(id)->mailbox(), mailbox(url(m_first, "INBOX"))->uid());
}

TEST_F(SharedSessionTest, FolderMovesRenameInTheAccountAndMoveContentsAcrossAccounts)
{
    ASSERT_TRUE(peers::deliver(peers::kUser, message("p1", "p1"), QStringLiteral("Projects")).ok);
    ASSERT_TRUE(peers::deliver(peers::kUser, message("p2", "p2"), QStringLiteral("Projects.Old")).ok); // the server's separator is "."
    run(url(m_first, "INBOX"), kCommandUpdateMailboxes);
    // Both levels are synced before anything moves, so that the store has rows for the messages in
    // the parent and in its child. Commands and URLs write the child as "Projects/Old", while the
    // server is asked for "Projects.Old".
    sync(url(m_first, "Projects"), "Projects");
    sync(url(m_first, "Projects/Old"), "Projects/Old");

    // Into itself: refused, nothing changes.
    TaskCommandRef c = copyMove({{kKeyDestinationURL, url(m_first, "Projects/Old")}, {kKeyFolders, QStringList{url(m_first, "Projects")}}});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->error(), kErrorMove);
    EXPECT_EQ(serverUIDs(peers::kUser, "Projects").size(), 1);

    // Within the account: a rename on the server.
    ASSERT_TRUE(peers::doveadm({"mailbox", "create", "-u", peers::kUser, "Work"}).ok);
    run(url(m_first, "INBOX"), kCommandUpdateMailboxes);
    // The destination is the new parent, not the new name: Projects goes under Work and becomes
    // Work/Projects, and its child Old comes along with its message.
    c = copyMove({{kKeyDestinationURL, url(m_first, "Work")}, {kKeyFolders, QStringList{url(m_first, "Projects")}}});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->error(), 0) << c->errorMessage().toStdString();
    EXPECT_EQ(serverUIDs(peers::kUser, "Work.Projects").size(), 1);
    EXPECT_EQ(serverUIDs(peers::kUser, "Work.Projects.Old").size(), 1);

    // To the other account: the tree is made there, the messages move, the old folder goes once empty.
    sync(url(m_second, "INBOX"), "INBOX");
    // With the account's root as the destination, the folder arrives at the top level as Projects;
    // the Work above it at the source is not carried over. Work itself stays behind.
    c = copyMove({{kKeyDestinationURL, m_second->urlString()}, {kKeyFolders, QStringList{url(m_first, "Work/Projects")}}});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->error(), 0) << c->errorMessage().toStdString();
    EXPECT_EQ(serverUIDs(peers::kUser2, "Projects").size(), 1);
    EXPECT_EQ(serverUIDs(peers::kUser2, "Projects.Old").size(), 1);
    // The listing of the first account is searched for the bare word, so that both Work.Projects
    // and its child have to be gone for the check to pass.
    const peers::RunResult list = peers::doveadm({"mailbox", "list", "-u", peers::kUser});
    EXPECT_FALSE(list.output.contains("Projects")) << list.output.toStdString();
    EXPECT_EQ(rowsIn(url(m_second, "Projects")).size(), 1);

    // Copied into the local folders: the server keeps its folder.
    c = copyMove({{kKeyIsCopy, true}, {kKeyDestinationURL, localURL(QString())}, {kKeyFolders, QStringList{url(m_second, "Projects")}}});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->error(), 0) << c->errorMessage().toStdString();
    EXPECT_EQ(rowsIn(localURL("Projects")).size(), 1);
    EXPECT_EQ(rowsIn(localURL("Projects/Old")).size(), 1);
    EXPECT_EQ(serverUIDs(peers::kUser2, "Projects").size(), 1);

    // An account root is no folder to move: left out, nothing fails.
    c = copyMove({{kKeyDestinationURL, localURL("Projects")}, {kKeyFolders, QStringList{m_second->urlString()}}});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->error(), 0);
}

// A positive number is a delay in seconds. The negative codes name a point in time: -1 the next
// morning at 8:00, -2 a Monday at 8:00, -3 here the first of January at 8:00, which also crosses
// the end of the year, and -4 the date handed in as picked.
TEST_F(SharedSessionTest, DeferralDates)
{
    // Wednesday 2026-12-16 15:00 local time.
    const QDateTime wednesday(QDate(2026, 12, 16), QTime(15, 0));
    // On a Sunday the next day is already a Monday, 21 December, but -2 must skip it and answer
    // the 28th. A calculation that took the nearest Monday would pass for Wednesday and fail here.
    const QDateTime sunday(QDate(2026, 12, 20), QTime(15, 0));
    const QDateTime picked(QDate(2027, 3, 1), QTime(9, 30));
    const struct {
        int seconds;
        QDateTime now;
        QDateTime expected;
    } cases[] = {
        {90, wednesday, wednesday.addSecs(90)},
        {-1, wednesday, QDateTime(QDate(2026, 12, 17), QTime(8, 0))},
        {-2, wednesday, QDateTime(QDate(2026, 12, 21), QTime(8, 0))}, // the Monday five days later
        {-2, sunday, QDateTime(QDate(2026, 12, 28), QTime(8, 0))},    // a Sunday: eight days later
        {-3, wednesday, QDateTime(QDate(2027, 1, 1), QTime(8, 0))},
        {-4, wednesday, picked},
        {0, wednesday, QDateTime()},
        {-5, wednesday, QDateTime()},
        {-100, wednesday, QDateTime()},
    };
    // For 0, -5 and -100 an invalid QDateTime is expected, the same value the date picker returns
    // below when it is cancelled. So callers have one value to test for when there is no date to
    // defer to.
    for (const auto &c : cases)
        EXPECT_EQ(SharedSession::deferralDate(c.seconds, c.now, picked), c.expected) << c.seconds;
}

TEST_F(SharedSessionTest, PopMessagesMoveToImapWholeAndLeaveThePopStoreOnlyOnceAppended)
{
    // A POP account over tbvtest's server Inbox (left on the server): its messages are files in its
    // own store. One of them is large, so a cut copy would show.
    MailAccount::Settings settings;
    settings.name = QStringLiteral("pop");
    settings.username = QString::fromLatin1(peers::kUser);
    settings.serverAddress = QString::fromLatin1(peers::kHost);
    settings.accountType = kAccountTypePOP;
    settings.serverPort = peers::ports().pop3s;
    settings.secureConnectionType = kSecuritySSL;
    settings.objectID = 14;
    // Fetching leaves the messages in the first user's server Inbox. That copy is what the moved
    // messages are compared with later on.
    settings.leaveMessagesOnServer = true;
    MailAccountPtr pop = MailAccount::accountWithSettings(settings, false);
    MailAccountsController::sharedController()->addObject(pop, false);
    // Takes the account out of the shared controller when the test ends, also when an ASSERT
    // returns early. The controller outlives the test, so the account would otherwise still be
    // there for the tests that follow.
    struct Remove {
        MailAccountPtr account;
        ~Remove() { MailAccountsController::sharedController()->removeObject(account, false); }
    } remove{pop};
    // The 4000 numbered lines come to about 270 kB. The number 3999 and the closing line are
    // looked for at the destination, so a message cut off anywhere before its end would be
    // noticed.
    QByteArray large = message("large", "large");
    for (int i = 0; i < 4000; ++i)
        large += "line " + QByteArray::number(i) + " of a long message body, long enough to need many packets\r\n";
    large += "the last line\r\n";
    ASSERT_TRUE(peers::deliver(peers::kUser, large).ok);
    ASSERT_TRUE(peers::deliver(peers::kUser, message("small", "small")).ok);
    AccountSession::Ptr session = AccountSession::sessionForURL(pop->urlString());
    ASSERT_TRUE(session);
    run(pop->urlString(), kCommandUpdateMailboxes);
    TaskCommandRef fetched = session->getNewMessages(true);
    ASSERT_TRUE(test::pumpUntil([&] { return fetched->completed(); }, 60s));
    ASSERT_EQ(fetched->error(), 0) << fetched->errorMessage().toStdString();
    const QString popInbox = url(pop, "INBOX");
    const QList<qint64> rows = rowsIn(popInbox);
    ASSERT_EQ(rows.size(), 2);
    // Looks through the POP account's cache folder and its subfolders anew on each call, so the
    // same lambda shows the files before the moves, after the refused one and after the successful
    // one.
    auto popFiles = [&] {
        QStringList files;
        QDirIterator it(QDir(s_data->path()).filePath(QStringLiteral("POP_%1@%2").arg(QString::fromLatin1(peers::kUser), serverFolderHost(QString::fromLatin1(peers::kHost), peers::ports().pop3s))),
                        {QStringLiteral("*.eml")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    };
    ASSERT_EQ(popFiles().size(), 2);

    // Every append refused: the POP rows and their files stay as they were.
    ASSERT_TRUE(peers::doveadm({"mailbox", "create", "-u", peers::kUser2, "Gone"}).ok);
    run(url(m_second, "INBOX"), kCommandUpdateMailboxes);
    ASSERT_TRUE(peers::doveadm({"mailbox", "delete", "-u", peers::kUser2, "Gone"}).ok);
    // The destination has a row but no mailbox on the server, so both appends are refused. A POP
    // message's file in this store is what the move reads from, so it must not be removed until
    // the append has succeeded.
    TaskCommandRef c = copyMove({{kKeyDestinationURL, url(m_second, "Gone")}, {kKeyMessages, ids(rows)}});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->error(), kErrorMove);
    EXPECT_EQ(c->errorMessage(), QStringLiteral("2 of 2 failed"));
    EXPECT_EQ(rowsIn(popInbox), rows);
    EXPECT_EQ(popFiles().size(), 2);

    // Appended: the messages arrive byte for byte, and only then leave the POP store.
    c = copyMove({{kKeyDestinationURL, url(m_second, "INBOX")}, {kKeyMessages, ids(rows)}});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->error(), 0) << c->errorMessage().toStdString();
    EXPECT_EQ(c->response().value(kKeyDoneCount).toInt(), 2);
    // Lists Message-ID and size in bytes of the messages in a user's Inbox. The lines are sorted
    // because the two messages may have been appended in another order than they were delivered.
    auto stored = [](const char *user) {
        const peers::RunResult r = peers::doveadm({"fetch", "-u", user, "hdr.message-id size.physical", "mailbox", "INBOX", "all"});
        QStringList lines = QString::fromUtf8(r.output).split(u'\n', Qt::SkipEmptyParts);
        lines.sort();
        return lines;
    };
    EXPECT_EQ(stored(peers::kUser2), stored(peers::kUser)) << "the same messages, the same sizes";
    const peers::RunResult text = peers::doveadm({"fetch", "-u", peers::kUser2, "text", "mailbox", "INBOX", "all"});
    EXPECT_TRUE(text.output.contains("line 3999 of a long message body") && text.output.contains("the last line"));
    EXPECT_EQ(rowsIn(url(m_second, "INBOX")), rows) << "the rows follow their messages";
    EXPECT_TRUE(rowsIn(popInbox).isEmpty());
    EXPECT_TRUE(popFiles().isEmpty()) << popFiles().join(u' ').toStdString();
    EXPECT_EQ(serverUIDs(peers::kUser, "INBOX").size(), 2) << "what the POP server keeps is the POP account's business";
}

TEST_F(SharedSessionTest, DeferredMessageGoesToDeferredAndComesBackWhenDue)
{
    const QList<qint64> rows = deliverAndSync({"later"});
    ASSERT_EQ(rows.size(), 1);
    const qint64 id = rows.first();
    std::vector<std::pair<QString, qint64>> told;
    // The hook writes into the local vector by reference, so it has to be cleared before the test
    // returns; a later deferral would otherwise write into a vector that no longer exists.
    SharedSession::setDefermentCommandHook([&](const QString &name, qint64 row, const QString &) {
        told.emplace_back(name, row);
    });

    // The delay is two seconds. The second id has no row: it counts as one failure, does not keep
    // the first from being deferred, and gets no call of the hook, as the total of two entries at
    // the end shows.
    TaskCommandRef c = SharedSession::deferMessages({id, 424242}, 2, {}, [](TaskCommand *) {});
    ASSERT_TRUE(c);
    ASSERT_TRUE(test::pumpUntil([&] { return c->completed(); }, 60s));
    EXPECT_EQ(c->response().value(kKeyFailedCount).toInt(), 1) << "the unknown row";
    const QString deferred = AccountSession::sessionForURL(m_first->urlString())->urlLForDefaultMailbox("Deferred");
    // The completed command does not promise that the row has already arrived in the Deferred
    // mailbox, so the test waits for the row itself. The return to the Inbox is awaited in the
    // same way.
    ASSERT_TRUE(test::pumpUntil([&] { return rowsIn(deferred).contains(id); }, 60s));
    EXPECT_TRUE(row(id)->isDeferred());
    EXPECT_FALSE(row(id)->flags() & kMessageSeen);
    EXPECT_EQ(serverUIDs(peers::kUser, "INBOX").size(), 0);

    // Three seconds are longer than the deferment of two, so the message is due when the check
    // below runs. A check made earlier would find nothing to bring back.
    QThread::sleep(3); // past the deferment
    run(m_first->urlString(), kCommandCheckDeferExpire);
    ASSERT_TRUE(test::pumpUntil([&] { return rowsIn(url(m_first, "INBOX")).contains(id); }, 60s));
    EXPECT_FALSE(row(id)->isDeferred());
    EXPECT_EQ(serverUIDs(peers::kUser, "INBOX").size(), 1);
    SharedSession::setDefermentCommandHook({});
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].first, QStringLiteral("Defer"));
    EXPECT_EQ(told[1].first, QStringLiteral("ClearDeferment"));
}

TEST_F(SharedSessionTest, DeferralToAChosenDateAsksTheDateSheetAndACancelDefersNothing)
{
    const QList<qint64> rows = deliverAndSync({"chosen"});
    ASSERT_EQ(rows.size(), 1);
    const qint64 id = rows.first();
    auto deferChosen = [&] {
        // The code -4 asks the date picker instead of calculating a time. The completion of the
        // command is awaited in the cancelled case as well, so a cancel must still finish it.
        TaskCommandRef c = SharedSession::deferMessages({id}, -4, {}, [](TaskCommand *) {});
        EXPECT_TRUE(c && test::pumpUntil([&] { return c->completed(); }, 60s));
    };
    int asked = 0;
    // The invalid date stands for a cancelled sheet. The picker must have been asked exactly once,
    // and the message must stay in the Inbox without a deferment.
    SharedSession::setDatePicker([&] {
        ++asked;
        return QDateTime(); // cancelled
    });
    deferChosen();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(row(id)->isDeferred());
    EXPECT_EQ(rowsIn(url(m_first, "INBOX")), rows);

    const QDateTime picked = QDateTime::currentDateTimeUtc().addDays(2).addMSecs(-QDateTime::currentDateTimeUtc().time().msec());
    SharedSession::setDatePicker([&] {
        ++asked;
        return picked;
    });
    deferChosen();
    // Both pickers capture local variables by reference, so the last one is removed before the
    // test ends.
    SharedSession::setDatePicker({});
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(row(id)->isDeferred());
    // Compared in whole seconds, so a fraction of a second lost in the store would not matter.
    EXPECT_EQ(row(id)->defermentTime().toSecsSinceEpoch(), picked.toSecsSinceEpoch());
}

TEST_F(SharedSessionTest, ConnectionTestMatrixNeverLogsInWithoutTLS)
{
    const peers::Ports p = peers::ports();
    // Taken before the first connection, so that the log read at the end holds the logins of this
    // test and not those of the sessions in earlier ones.
    const qint64 logStart = peers::dovecotLogSize();
    auto test = [](int protocol, int port, const QString &password = QString::fromLatin1(peers::kPassword)) {
        TaskCommandRef c = SharedSession::testConnection(protocol, QString::fromLatin1(peers::kHost), port,
                                                         QString::fromLatin1(peers::kUser), password, [](TaskCommand *) {});
        EXPECT_TRUE(c && test::pumpUntil([&] { return c->completed(); }, 120s));
        return c ? c->response() : QVariantMap();
    };
    const auto no = QVariant(false);
    // SSL, unsecure and TLS each answer false or the port on which that way of connecting worked.
    // A STARTTLS port therefore gives its number twice, for the plain and the upgraded connection,
    // while an SSL port gives it once. The SMTP rows expect no login result.
    const struct {
        int protocol, port;
        QVariant ssl, plain, tls, login;
    } cases[] = {
        {0, p.imap, no, int(p.imap), int(p.imap), true}, // STARTTLS port
        {0, p.imaps, int(p.imaps), no, no, true},        // SSL only
        {1, p.pop3, no, int(p.pop3), int(p.pop3), true},
        {1, p.pop3s, int(p.pop3s), no, no, true},
        {5, p.smtp, no, int(p.smtp), int(p.smtp), QVariant()},
        {5, p.smtps, int(p.smtps), no, no, QVariant()},
    };
    for (const auto &c : cases) {
        const QVariantMap r = test(c.protocol, c.port);
        SCOPED_TRACE(testing::Message() << c.protocol << ":" << c.port);
        // QVariantMap::value answers an invalid QVariant for a missing key, which equals the
        // QVariant() in the table. A login result of false would not match it, so the SMTP rows
        // tell "not tried" from "refused".
        EXPECT_EQ(r.value("SSL"), c.ssl);
        EXPECT_EQ(r.value("unsecure"), c.plain);
        EXPECT_EQ(r.value("TLS"), c.tls);
        EXPECT_EQ(r.value("validAuthentication"), c.login);
    }
    // The server is reached but refuses the password. The next case, port 1, gets no connection at
    // all, so the ways of connecting themselves must answer false.
    EXPECT_EQ(test(0, p.imaps, "wrong").value("validAuthentication"), no);
    const QVariantMap closed = test(0, 1);
    EXPECT_EQ(closed.value("SSL"), no);
    EXPECT_EQ(closed.value("unsecure"), no);

    // Dovecot logged every login of the test, and each came over TLS.
    const QByteArray log = peers::dovecotLogSince(logStart, "Login: user=<tbvtest>");
    int logins = 0;
    for (const QByteArray &line : log.split('\n'))
        if (line.contains("Login: user=<tbvtest>")) {
            ++logins;
            EXPECT_TRUE(line.contains(", TLS")) << line.toStdString();
        }
    // The four IMAP and POP rows of the table log in with the right password. Without this lower
    // bound the TLS check in the loop would also pass on a log with no login in it.
    EXPECT_GE(logins, 4);
}

// A stored account is tested with its own address, port, user and keychain password; records of
// other kinds give no command.
TEST_F(SharedSessionTest, ConnectionTestOfAStoredAccount)
{
    TaskCommandRef c = SharedSession::testConnectionForAccount(m_first, [](TaskCommand *) {});
    ASSERT_TRUE(c);
    ASSERT_TRUE(test::pumpUntil([&] { return c->completed(); }, 120s));
    EXPECT_EQ(c->response().value("validAuthentication"), QVariant(true));
    // The SSL answer is the port that worked, so comparing it with the account's own port shows
    // that the stored settings were used.
    EXPECT_EQ(c->response().value("SSL").toInt(), m_first->serverPort());
    MailAccount::Settings local;
    local.name = QStringLiteral("Elsewhere");
    local.accountType = kAccountTypeLocal;
    EXPECT_FALSE(SharedSession::testConnectionForAccount(MailAccount::accountWithSettings(local, false)));
    EXPECT_FALSE(SharedSession::testConnectionForAccount(nullptr));
}

TEST_F(SharedSessionTest, UntrustedCertificateGetsNoPassword)
{
    // Without the test CA the servers' certificate is not trusted.
    ASSERT_EQ(tls::setExtraCAFile(std::string()), std::string());
    const qint64 logStart = peers::dovecotLogSize();
    TaskCommandRef c = SharedSession::testConnection(0, QString::fromLatin1(peers::kHost), peers::ports().imaps,
                                                     QString::fromLatin1(peers::kUser),
                                                     QString::fromLatin1(peers::kPassword), [](TaskCommand *) {});
    const bool done = c && test::pumpUntil([&] { return c->completed(); }, 60s);
    // The CA file is put back before anything is asserted. An ASSERT returns from the test at
    // once, and the tests after this one would then be left without trust in the servers; this is
    // why the outcome of the wait is kept in a variable first.
    tls::setExtraCAFile(peers::caFile().toStdString());
    ASSERT_TRUE(done);
    // The port still counts as one that speaks SSL. The missing trust shows in the separate
    // untrustedCertificate value and in the login that did not take place.
    EXPECT_EQ(c->response().value("SSL").toInt(), peers::ports().imaps);
    EXPECT_EQ(c->response().value("validAuthentication"), QVariant(false));
    EXPECT_TRUE(c->response().value("untrustedCertificate").toBool());
    // Gives the server time to write its log, since the next line proves that something is absent
    // and would pass too early on a log not yet written.
    QThread::msleep(500);
    EXPECT_FALSE(peers::dovecotLogSince(logStart, "Login: user=<tbvtest>").contains("Login: user=<tbvtest>"));
}

namespace {

// The versions text is put into the enclosure as it is, so a caller can leave out one of the two
// bounds. The length attribute is 1 whatever the message's size, so it tells nothing about the
// real size.
QByteArray feedItem(const QByteArray &id, const QByteArray &date, const QByteArray &url, const QByteArray &versions)
{
    return "<item><title>t</title><message-id>" + id + "</message-id><pubDate>" + date
        + "</pubDate><enclosure url=\"" + url + "\" length=\"1\" type=\"message/rfc822\" " + versions + "/></item>";
}


} // namespace

TEST_F(SharedSessionTest, NewsCheckDeliversOnlyWhatFitsOncePerDay)
{
    QTemporaryDir site;
    QProcess server;
    server.start(QStringLiteral("/usr/bin/python3"),
                 {tbv::test::sourcePath(u"/tests/sessions/news_server.py"), site.path(), peers::certFile(QStringLiteral("localhost")),
                  peers::certsDir() + QStringLiteral("/localhost.key")});
    // The server prints the port it listens on as its first line, so this wait also makes sure
    // that it is up before the first request. The addresses are built on localhost, the name its
    // certificate file is for.
    ASSERT_TRUE(server.waitForReadyRead(10000)) << server.readAllStandardError().toStdString();
    const QByteArray port = server.readLine().trimmed();
    const QByteArray base = "https://localhost:" + port + "/";
    const QByteArray date1 = "Mon, 14 Dec 2026 09:00:00 +0000", date2 = "Tue, 15 Dec 2026 09:00:00 +0000";
    const QByteArray ns = "xmlns:tbv=\"urn:tbv\"";
    writeTestFile(site.filePath("feed.xml"),
              "<?xml version=\"1.0\"?><rss " + ns + "><channel><title>news</title>"
                  // 1.5 lies between 1.2 and 1.10 in numeric order (not in text order): delivered.
                  + feedItem("n1@example.com", date1, base + "n1.eml", "tbv:min_version=\"1.2\" tbv:max_version=\"1.10\"")
                  + feedItem("n2@example.com", date2, base + "n2.eml", "tbv:min_version=\"1.6\" tbv:max_version=\"2\"")
                  + feedItem("n3@example.com", date2, base + "n3.eml", "tbv:min_version=\"1.0\"")
                  + feedItem("n4@example.com", date2, "https://127.0.0.1:" + port + "/n4.eml",
                             "tbv:min_version=\"1.0\" tbv:max_version=\"9\"")
                  + "</channel></rss>");
    for (const char *n : {"n1", "n2", "n3", "n4"})
        writeTestFile(site.filePath(QString::fromLatin1(n) + ".eml"), message(n, n));
    s_defaults->setObject(SharedSession::newsFeedKey(), QString::fromLatin1(base + "feed.xml"));
    s_defaults->remove(SharedSession::newsStateKey());
    // Against 1.5, n1 fits its range, n2 begins at 1.6, n3 has no upper bound, and n4 fits by
    // version but lies on another host than the feed. So one message is expected, although n1 is
    // the oldest of the four.
    SharedSession::setApplicationVersion(QStringLiteral("1.5"));
    auto check = [] {
        TaskCommandRef c = TaskCommand::createWithCommand(kCommandCheckNews, {});
        SharedSession::startSharedSession()->pushCommand(c, kPriorityDefault, false);
        EXPECT_TRUE(test::pumpUntil([&] { return c->completed(); }, 60s));
    };
    // The server's log is read from the file on each call, so two results can be compared to show
    // that no request was made in between. A log that cannot be opened reads as empty.
    auto requests = [&] {
        QFile log(site.filePath("requests.log"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    };

    check();
    EXPECT_EQ(serverUIDs(peers::kUser, "INBOX").size(), 1);
    const QVariantMap state = s_defaults->dictionary(SharedSession::newsStateKey());
    EXPECT_EQ(state.value("LastMessageID").toString(), QStringLiteral("<n1@example.com>"));
    EXPECT_TRUE(state.value("LastCheck").toDateTime().isValid());
    EXPECT_TRUE(requests().startsWith("/feed.xml?id=")) << requests().toStdString();
    EXPECT_TRUE(requests().contains("/n1.eml"));
    // The three items are turned down from what the feed says about them, before their messages
    // are asked for. Checking the Inbox alone would not show that.
    EXPECT_FALSE(requests().contains("/n2.eml") || requests().contains("/n3.eml") || requests().contains("/n4.eml"));

    // Within a day nothing is loaded again.
    const QByteArray before = requests();
    check();
    EXPECT_EQ(requests(), before);

    // A feed that is not https: the check is off.
    s_defaults->remove(SharedSession::newsStateKey());
    s_defaults->setObject(SharedSession::newsFeedKey(), QStringLiteral("http://localhost:%1/feed.xml").arg(QString::fromLatin1(port)));
    check();
    EXPECT_EQ(requests(), before);
    EXPECT_FALSE(s_defaults->dictionary(SharedSession::newsStateKey()).contains("LastCheck"));

    // Hostile pages: a feed over its cap, an enclosure over its cap beside one that is a local
    // file, and a page that is no feed at all deliver nothing.
    const QByteArray bounds = "tbv:min_version=\"1.0\" tbv:max_version=\"9\"";
    const QByteArray head = "<?xml version=\"1.0\"?><rss " + ns + "><channel><title>news</title>";
    // The padding of 1,126,400 bytes sits in an XML comment after the item, so the page is well
    // formed and its size is the sole objection. The item comes first on purpose: a reader that
    // used the part before the cap would find it and ask for n5.
    writeTestFile(site.filePath("big.xml"), head + feedItem("n5@example.com", date2, base + "n5.eml", bounds) + "<!-- "
                                            + QByteArray(1100 * 1024, 'x') + " --></channel></rss>");
    writeTestFile(site.filePath("n5.eml"), message("n5", "n5"));
    writeTestFile(site.filePath("heavy.xml"), head + feedItem("n6@example.com", date2, base + "n6.eml", bounds)
                                              + feedItem("n7@example.com", date2, "file:///etc/passwd", bounds)
                                              + "</channel></rss>");
    writeTestFile(site.filePath("n6.eml"), message("n6", "n6") + QByteArray(1100 * 1024, 'y'));
    writeTestFile(site.filePath("junk.xml"), QByteArray("<rss><channel><item><message-id>\x01<<&&</item></rss")
                                             + QByteArray(5000, '<'));
    for (const char *page : {"big.xml", "heavy.xml", "junk.xml"}) {
        // Without removing the state, the check for the second and third page would be skipped as
        // made within the day, and the loop would pass without loading them.
        s_defaults->remove(SharedSession::newsStateKey());
        s_defaults->setObject(SharedSession::newsFeedKey(), QString::fromLatin1(base + page));
        check();
        EXPECT_EQ(serverUIDs(peers::kUser, "INBOX").size(), 1) << page;
    }
    EXPECT_FALSE(requests().contains("/n5.eml")) << "nothing taken from a page over its cap";
    EXPECT_TRUE(requests().contains("/n6.eml")) << "asked for, and refused for its size";
    // Ends the news feed for the tests after this one before the server that holds it is stopped.
    s_defaults->remove(SharedSession::newsFeedKey());
    server.kill();
    server.waitForFinished();
}

TEST_F(SharedSessionTest, AttachmentScanMarksMixedMessagesDownwards)
{
    const QByteArray mixed = "From: a@example.com\r\nSubject: mixed\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                             "text\r\n--b\r\nContent-Type: application/octet-stream\r\n"
                             "Content-Disposition: attachment; filename=\"x.bin\"\r\n\r\nAAAA\r\n--b--\r\n";
    // Also a multipart message, but its two parts are versions of the same text. It must stay
    // without the flag, so that a scan marking whatever is multipart would fail.
    const QByteArray alternative = "From: a@example.com\r\nSubject: alt\r\nMIME-Version: 1.0\r\n"
                                   "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n--b\r\n"
                                   "Content-Type: text/plain\r\n\r\ntext\r\n--b\r\nContent-Type: text/html\r\n\r\n"
                                   "<p>text</p>\r\n--b--\r\n";
    QList<qint64> made;
    for (const QByteArray &m : {mixed, alternative}) {
        TaskCommandRef c = run(localURL(QString()), kCommandAppend,
                               {{kKeyMailbox, QStringLiteral("Scan")}, {QStringLiteral("messageAsRFC822Data"), m}});
        ASSERT_TRUE(c && c->error() == 0);
        made << c->response().value(kKeyNewMessageID).toLongLong();
    }
    // The cursor is the row id at which the scan goes on towards smaller ids. Starting at the
    // newer of the two messages lets the scan reach both.
    s_defaults->setObject(SharedSession::attachmentCursorKey(), made.last());
    std::shared_ptr<SharedSession> shared = SharedSession::startSharedSession();
    qint64 cursor = made.last();
    // Each pass answers the cursor for the next one, and 0 says that the scan is finished. The
    // limit of 100 passes turns a cursor that never gets there into a failed check instead of an
    // endless test.
    for (int pass = 0; pass < 100 && cursor > 0; ++pass)
        cursor = shared->scanForAttachments();
    EXPECT_EQ(cursor, 0);
    EXPECT_EQ(s_defaults->integer(SharedSession::attachmentCursorKey()), 0);
    EXPECT_TRUE(row(made[0])->flags() & kMessageHasAttachment);
    EXPECT_FALSE(row(made[1])->flags() & kMessageHasAttachment);
}

// The first start ever (no cursor saved) reads nothing on the starting thread; the first scan begins
// at the newest message and walks down from there.
TEST_F(SharedSessionTest, AttachmentScanOfAFirstStartBeginsAtTheNewestMessageOnTheScanThread)
{
    const QByteArray mixed = "From: a@example.com\r\nSubject: mixed\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                             "text\r\n--b\r\nContent-Type: application/octet-stream\r\n"
                             "Content-Disposition: attachment; filename=\"x.bin\"\r\n\r\nAAAA\r\n--b--\r\n";
    TaskCommandRef c = run(localURL(QString()), kCommandAppend,
                           {{kKeyMailbox, QStringLiteral("FirstScan")}, {QStringLiteral("messageAsRFC822Data"), mixed}});
    ASSERT_TRUE(c && c->error() == 0);
    const qint64 made = c->response().value(kKeyNewMessageID).toLongLong();
    // The running session is stopped before the key is removed, so that the next start finds no
    // cursor, as on a first start. The suite's set-up had stored one.
    SharedSession::stopSharedSession();
    s_defaults->remove(SharedSession::attachmentCursorKey());
    // Both counters belong to the calling thread. Equal values after the start show that it
    // neither opened the store nor ran a statement here; work on other threads would not be
    // counted.
    const quint64 opens = storeOpensOnThisThread(), statements = statementsRunOnThisThread();
    std::shared_ptr<SharedSession> shared = SharedSession::startSharedSession();
    ASSERT_TRUE(shared);
    EXPECT_EQ(storeOpensOnThisThread(), opens);
    EXPECT_EQ(statementsRunOnThisThread(), statements);
    EXPECT_FALSE(s_defaults->contains(SharedSession::attachmentCursorKey()));
    // This first call has to find its own starting point, as no cursor is saved yet. The loop then
    // continues from the one it answers, down to 0.
    qint64 cursor = shared->scanForAttachments();
    for (int pass = 0; pass < 100 && cursor > 0; ++pass)
        cursor = shared->scanForAttachments();
    EXPECT_EQ(cursor, 0);
    EXPECT_TRUE(s_defaults->contains(SharedSession::attachmentCursorKey()));
    EXPECT_TRUE(row(made)->flags() & kMessageHasAttachment);
    // No scan for the tests after this one.
    s_defaults->setObject(SharedSession::attachmentCursorKey(), 0);
}

TEST_F(SharedSessionTest, ToolsCopyDeferAndTestConnectionsHeadless)
{
    for (const char *s : {"t1", "t2"})
        ASSERT_TRUE(peers::deliver(peers::kUser, message(s, s)).ok);
    // The tool gets a data folder of its own, apart from the suite's, so its store starts empty
    // and the two messages synced into it become rows 1 and 2, the ids given to the commands
    // below.
    QTemporaryDir data;
    const QString port = QString::number(peers::ports().imaps);
    const QString first = QStringLiteral("imaps://tbvtest@localhost:%1/").arg(port);
    const QString second = QStringLiteral("imaps://tbvtest2@localhost:%1/").arg(port);
    const QMap<QString, QString> passwords{{"TBV_PASSWORD_TBVTEST", peers::kPassword},
                                           {"TBV_PASSWORD_TBVTEST2", peers::kPassword2}};
    // The passwords go in as named values, one for each user, because a copy between accounts
    // needs both. The sync, which involves one account, gets its password as a separate argument
    // instead.
    auto tool = [&](const QStringList &args) {
        return runTbvtool(args + QStringList{"--data", data.path(), "--ca", peers::caFile()}, QString(), 120000, passwords);
    };
    const ToolRun synced = runTbvtool({"sync", "--imap", first, "--data", data.path(), "--ca", peers::caFile()},
                                      QString::fromLatin1(peers::kPassword), 120000);
    ASSERT_EQ(synced.status, 0) << synced.err.toStdString();

    ToolRun r = tool({"copy", "--to", second + "INBOX", "--account", first, "--messages", "1", "2"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("done 2 failed 0"));
    EXPECT_EQ(serverUIDs(peers::kUser2, "INBOX").size(), 2);
    EXPECT_EQ(serverUIDs(peers::kUser, "INBOX").size(), 2);

    // Message 1 was only copied before, so it is still in the first Inbox. Deferring it leaves one
    // of two there and puts one in Deferred.
    r = tool({"defer", "--seconds", "3600", "1", "--account", first});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("done 1 failed 0")) << r.out.toStdString();
    EXPECT_EQ(serverUIDs(peers::kUser, "Deferred").size(), 1);
    EXPECT_EQ(serverUIDs(peers::kUser, "INBOX").size(), 1);

    r = tool({"testconnection", "--imap", QStringLiteral("localhost:%1").arg(peers::ports().imap), "--user", "tbvtest"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // The whole output is compared, so the order and wording of the lines count. The port is the
    // STARTTLS one: no SSL, and the same number for the plain and the TLS connection, which the
    // single arg fills into both markers.
    EXPECT_EQ(r.out, QStringLiteral("SSL: no\nunsecure: %1\nTLS: %1\nlogin: yes\n").arg(peers::ports().imap));
}
