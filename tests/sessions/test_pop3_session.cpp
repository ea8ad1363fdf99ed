// The POP3 session against the test dovecot (POP3 with STLS, POP3S) and against a scripted POP3
// server for what dovecot never does, with a real messages.db, popuids.db and message cache.
#include "support/MemoryStore.h"
#include "support/Peers.h"
#include "support/StoreFixture.h"

#include "cclient-ext/CClientConversions.h"
#include "cclient-ext/TlsTrust.h"
#include "content/MessageCacheManager.h"
#include "content/MessageCacheServices.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "database/SQLPopUID.h"
#include "models/TagsManager.h"
#include "sessions/POPSession.h"
#include "core/ErrorCodes.h"
#include "core/SessionCommands.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <map>

#include <gtest/gtest.h>
#include "support/TestPaths.h"

using namespace tbv;
using namespace tbv::sessions;
namespace peers = tbv::peers;

namespace {

// The fields are plain settings that a test may change between two fetches: the deletion test
// downloads with leave set, then changes the policy on the same object and fetches again with the
// same session.
struct PopAccount : SessionAccount {
    int port = 0;
    int security = kSecuritySSL;
    bool leave = true, deleteOld = false, deleteMoved = false;
    // Takes part only together with deleteOld. The deletion table expects 0 to clear the server
    // and 30 to keep messages that have just arrived.
    int maxAge = 0;
    // SetUp removes the mailboxes stored for account 23, so a test that uses another id has to
    // clear that account's rows itself.
    int id = 23;
    bool keyedByPort = false; // the key names the port, as for a server off the standard ports
    // The URL ends in a slash because mailbox URLs are made by appending the path: inboxID() looks
    // up this string plus "INBOX".
    QString urlString() const override
    {
        return keyedByPort ? QStringLiteral("pop://%1@localhost:%2/").arg(username()).arg(port)
                           : QStringLiteral("pop://%1@localhost/").arg(username());
    }
    int accountType() const override { return kAccountTypePOP; }
    int objectID() const override { return id; }
    QString username() const override { return QString::fromLatin1(peers::kUser); }
    QString serverAddress() const override { return QString::fromLatin1(peers::kHost); }
    int serverPort() const override { return port; }
    int secureConnectionType() const override { return security; }
    QString password() const override { return QString::fromLatin1(peers::kPassword); }
    QString emailAddress() const override { return username() + QStringLiteral("@localhost"); }
    bool leaveMessagesOnServer() const override { return leave; }
    bool deleteOldMessages() const override { return deleteOld; }
    int maximumMailAgeInDays() const override { return maxAge; }
    bool deleteFromServerWhenMoved() const override { return deleteMoved; }
};

QByteArray testMessage(int n, int bodyBytes)
{
    QByteArray body;
    while (body.size() < bodyBytes)
        body += "Line " + QByteArray::number(body.size()) + " of message " + QByteArray::number(n) + "\r\n";
    return "From: Sender <sender@example.org>\r\nTo: tbvtest@localhost\r\nSubject: Message " + QByteArray::number(n)
           + "\r\nMessage-ID: <pop-" + QByteArray::number(n) + "@example.org>\r\nDate: Mon, 14 Dec 2026 08:00:00 +0000\r\n\r\n"
           + body;
}

// Asks the server itself and not the session, so a deletion is seen from the outside. The search
// prints one line per message, hence the count of newlines; a failed command gives -1, which no
// expected count can equal.
int serverCount()
{
    const peers::RunResult r = peers::doveadm({QStringLiteral("search"), QStringLiteral("-u"), QString::fromLatin1(peers::kUser),
                                               QStringLiteral("mailbox"), QStringLiteral("INBOX"), QStringLiteral("all")});
    return r.ok ? int(r.output.count('\n')) : -1;
}

// Holds what the dovecot tests and the scripted tests share: a cache folder per test, an account,
// the services handed to the session, and a list of the uids that reached the pipeline. Tests
// change m_account and m_services first and then call start(), since the session is built there.
class PopSessionTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // One temporary directory serves the whole run, and the counter gives each test a folder
        // of its own in it: /c1, /c2 and so on.
        static QTemporaryDir *cacheDir = new QTemporaryDir;
        static int n = 0;
        m_cacheRoot = cacheDir->path() + QStringLiteral("/c%1").arg(++n);
        QDir().mkpath(m_cacheRoot);
        // The root is set by a static call and not per session, so it has to point at this test's
        // folder before a session is started.
        MessageCacheManager::setCacheRootPath(m_cacheRoot);
        m_services.cache = std::make_shared<MessageCacheServices::SessionAdapter>();
        // Stands in for the real pipeline and only notes the uid. The lock allows the call to come
        // from another thread than the one that reads the list in queued().
        m_services.pipeline = [this](qint64 uid, int, const QVariantMap &) {
            std::lock_guard g(m_lock);
            m_queued << uid;
        };
        // Mailboxes left from an earlier test would bring their messages along and spoil the row
        // counts.
        for (const auto &m : SQLMailbox::getMailboxesForAccount(23, db))
            m->removeFromDB(db);
        m_account = std::make_shared<PopAccount>();
    }
    void TearDown() override
    {
        // The session goes first, while the database that the base fixture looks after is still
        // there.
        stop();
        StoreTest::TearDown();
    }
    // A new cache folder (and so a new popuids.db) for the next session.
    void freshCacheRoot()
    {
        // The suffix is added to the present path, so repeated calls make it longer: /c1 becomes
        // /c1-1 and then /c1-1-2. The counter runs on across tests, so no name comes twice.
        static int n = 0;
        m_cacheRoot += QStringLiteral("-%1").arg(++n);
        QDir().mkpath(m_cacheRoot);
        MessageCacheManager::setCacheRootPath(m_cacheRoot);
    }
    // Builds the session and waits until the mailbox list is in place, which inbox() needs for its
    // lookup by URL. It returns nothing because the ASSERT macros can only stand in a void
    // function.
    void start()
    {
        m_session = std::make_shared<POPSession>(m_account, m_services, false);
        TaskCommandRef c = m_session->updateMailboxes();
        ASSERT_TRUE(c->waitForCompletion(false));
        ASSERT_EQ(c->error(), 0);
    }
    // May be called at any time and more than once: after the first call the pointer is null and
    // the rest does nothing. Tests that loop over cases call it at the end of a round, and
    // TearDown calls it again.
    void stop()
    {
        if (m_session)
            m_session->sessionWillTerminate(true);
        m_session.reset();
    }
    // Checks only that the command came to an end. The error is left to the caller, because
    // several tests expect the fetch to fail.
    TaskCommandRef fetch()
    {
        TaskCommandRef c = m_session->getNewMessages(true);
        EXPECT_TRUE(c->waitForCompletion(false));
        return c;
    }
    // Looked up afresh at each call, since some tests remove the mailbox rows and have a new
    // session create them again under another id.
    qint64 inboxID() { return SQLMailbox::getMailboxIDForURL(tbv::UrlString(m_account->urlString() + QStringLiteral("INBOX")), db); }
    QList<tbv::Ref<SQLMessage>> inbox() { return SQLMessage::getMessagesForMailbox(inboxID(), db); }
    // Needs a running session, as popDB() and statuses() do: the folder and the database id both
    // come from it.
    QString inboxFolder() { return m_session->directoryForMailboxPath(QStringLiteral("INBOX")); }
    SQLDatabase *popDB() { return openDB(m_session->popUIDDatabaseID()); }
    // Shows how far the messages have come, as four counts. {3, 0, 0, 0} is three UIDs known
    // without a stored row, {0, 1, 0, 2} is one row still waiting for its body and two messages
    // marked for deletion, and {0, 0, 60, 0} is sixty complete copies.
    QList<int> statuses()
    {
        QList<int> s;
        for (int status : {kPopUIDNew, kPopUIDHasMessage, kPopUIDDownloaded, kPopUIDMarkedForDeletion})
            s << int(SQLPopUID::popArray(popDB(), status).size());
        return s; // counts at status 0, 1, 2, 4
    }
    int queued()
    {
        std::lock_guard g(m_lock);
        return int(m_queued.size());
    }

    QString m_cacheRoot;
    // Passed to the session when it is built, so a test that swaps the store or the cache has to
    // do so before that.
    LocalFolderSession::Services m_services;
    std::shared_ptr<PopAccount> m_account;
    std::shared_ptr<POPSession> m_session;
    // Guards m_queued, which the pipeline callback fills while the test may be reading it.
    std::mutex m_lock;
    // A list and not a set, so a message handed on twice raises the count and a test for exactly
    // 60 fails.
    QList<qint64> m_queued;
};

// Runs against the live test servers with one shared mail user, so the user's mailboxes are
// emptied before each test and the tests cannot run side by side.
class PopDovecotTest : public PopSessionTest {
protected:
    void SetUp() override
    {
        PopSessionTest::SetUp();
        // A port of 0 means that the servers were not started. Stopping here gives one clear
        // message in place of a connection error in each later step.
        ASSERT_NE(peers::ports().pop3s, 0) << "test servers not running";
        // The server's certificate comes from the test CA, which has to be made known before the
        // first TLS connection. The pin folder is the test's own, so nothing kept there carries
        // over to the next test.
        tbv::tls::setExtraCAFile(peers::caFile().toStdString());
        tbv::tls::setPinStoreFolder(m_cacheRoot.toStdString());
        const peers::RunResult reset = peers::resetMailboxes(QString::fromLatin1(peers::kUser));
        ASSERT_TRUE(reset.ok) << reset.error.toStdString();
        // Fits the account's default security, kSecuritySSL. A test that changes one of the two
        // has to change the other as well.
        m_account->port = peers::ports().pop3s;
    }
    // Numbers the messages from 1 and makes each one whose number divides by largeEvery about
    // 40000 bytes, the rest about 300. deliver(60, 6) gives ten large messages, and deliver(3,
    // 100) gives none. The large ones exceed the TOP threshold, so their bodies are fetched in the
    // second phase.
    void deliver(int count, int largeEvery)
    {
        for (int i = 1; i <= count; ++i)
            ASSERT_TRUE(peers::deliver(QString::fromLatin1(peers::kUser), testMessage(i, i % largeEvery == 0 ? 40000 : 300)).ok);
    }
};

TEST_F(PopDovecotTest, SixtyMessagesArriveCompleteOnceOverStlsAndSsl)
{
    for (int security : {kSecurityStartTLS, kSecuritySSL}) {
        SCOPED_TRACE(security);
        // The second round must start as the first did: an empty server, a new seen-list, no
        // mailbox rows and an empty queue. With the old seen-list or rows still there, the counts
        // of 60 would mix both rounds.
        ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
        deliver(60, 6);
        m_account->security = security;
        m_account->port = security == kSecuritySSL ? peers::ports().pop3s : peers::ports().pop3;
        freshCacheRoot();
        for (const auto &m : SQLMailbox::getMailboxesForAccount(23, db))
            m->removeFromDB(db);
        {
            std::lock_guard g(m_lock);
            m_queued.clear();
        }
        start();
        TaskCommandRef first = m_session->getNewMessages(true);
        const tbv::Ref<Task> task = first->task(); // kept: the manager lets go of it at the end
        ASSERT_TRUE(task);
        // The progress shows as subtasks; the downloads continue the headers' count.
        std::vector<tbv::Ref<Task>> phases;
        // Looks at the running command every 200 microseconds and keeps a reference to each new
        // subtask, so its last values can still be read after the command has ended. The interval
        // has to stay well below the length of a phase, or that phase would not be seen.
        while (!first->completed()) {
            if (tbv::Ref<Task> now = task->subtask(); now && (phases.empty() || phases.back() != now))
                phases.push_back(now);
            QThread::usleep(200);
        }
        ASSERT_EQ(first->error(), 0) << first->errorMessage().toStdString();
        // Read only after the command has completed, so the second number is where the phase
        // ended. A label that never showed up yields 0 and 0 from the map and fails the
        // comparison.
        std::map<QString, std::pair<float, float>> progress; // label: maximum, last value
        for (const tbv::Ref<Task> &phase : phases)
            progress[phase->label()] = {phase->maxValue(), phase->value()};
        EXPECT_EQ(progress[QStringLiteral("downloading messages headers")], std::make_pair(60.0f, 60.0f));
        // The count reaches 60 although only ten of the messages are large enough to need this
        // phase.
        EXPECT_EQ(progress[QStringLiteral("downloading messages")], std::make_pair(60.0f, 60.0f));
        const QList<tbv::Ref<SQLMessage>> rows = inbox();
        ASSERT_EQ(rows.size(), 60);
        for (const auto &row : rows) {
            QFile file(inboxFolder() + QStringLiteral("/%1.f.eml").arg(row->uid()));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << row->subject().toStdString();
            // Cuts off the eight characters of "Message " and leaves the number: "Message 42"
            // gives 42. From it the expected text is built again.
            const int n = row->subject().mid(8).toInt();
            // The stored file has LF line ends and the generated text has CR LF, so the CRs are
            // dropped on both sides before comparing.
            EXPECT_EQ(file.readAll().replace("\r", ""), testMessage(n, n % 6 == 0 ? 40000 : 300).replace("\r", ""))
                << "complete: " << n;
            // The row holds the header fields; a POP message number is no lasting name for it.
            EXPECT_EQ(row->remoteID(), 0u);
            EXPECT_EQ(row->senderAddress(), QStringLiteral("sender@example.org"));
            EXPECT_EQ(row->messageID(), tbvNSStringCClientAdditions::stringWithMessageID(
                                            QByteArray("<pop-" + QByteArray::number(n) + "@example.org>").constData()));
            EXPECT_EQ(row->dateSent(), QDateTime::fromString(QStringLiteral("2026-12-14T08:00:00Z"), Qt::ISODate));
            ASSERT_EQ(row->recipients().size(), 1);
            EXPECT_EQ(row->recipients().first().address(), QStringLiteral("tbvtest@localhost"));
        }
        // All sixty UIDs stand at the downloaded status, with none waiting for a row or for a
        // body.
        EXPECT_EQ(statuses(), (QList<int>{0, 0, 60, 0}));
        EXPECT_EQ(queued(), 60);
        EXPECT_EQ(serverCount(), 60) << "left on the server";

        TaskCommandRef second = fetch();
        EXPECT_EQ(second->error(), 0);
        EXPECT_EQ(inbox().size(), 60);
        EXPECT_EQ(queued(), 60) << "a second fetch gets nothing";
        stop();
    }
}

TEST_F(PopDovecotTest, AFailedCommitQueuesNothingAndIsReported)
{
    deliver(3, 3); // the third is downloaded after the headers
    // With this setting a stored message is deleted on the server, so a deletion done before the
    // commit was sure would show in the server count.
    m_account->leave = false;
    start();
    {
        // The second row of the batch is refused, so the batch's commit fails.
        RefuseSecondMessageOfAMailbox full(db);
        // The refusal lasts as long as the object in this block. The block ends before the second
        // fetch, which can then commit.
        TaskCommandRef failed = fetch();
        EXPECT_EQ(failed->error(), kErrorNoDatabase);
        EXPECT_FALSE(failed->errorMessage().isEmpty());
    }
    EXPECT_EQ(queued(), 0) << "rows of a rolled-back transaction reached the pipeline";
    EXPECT_TRUE(inbox().isEmpty());
    EXPECT_EQ(statuses(), (QList<int>{3, 0, 0, 0})) << "each UIDL waits for the next fetch";
    EXPECT_EQ(serverCount(), 3) << "nothing is deleted on the server for messages not stored";

    // Nothing is lost: the next fetch stores and hands on every message once.
    TaskCommandRef again = fetch();
    EXPECT_EQ(again->error(), 0) << again->errorMessage().toStdString();
    EXPECT_EQ(inbox().size(), 3);
    EXPECT_EQ(queued(), 3);
    // Only now, with the rows stored, may the server's copies go.
    EXPECT_EQ(serverCount(), 0);
}

// A small message comes whole with its headers and is stored while the new rows' transaction is
// open; a reply among them takes its original's tags outside that transaction.
TEST_F(PopDovecotTest, ASmallReplyStoredWithTheHeadersTakesItsOriginalsTags)
{
    deliver(1, 100);
    start();
    ASSERT_EQ(fetch()->error(), 0);
    ASSERT_EQ(inbox().size(), 1);
    const tbv::Ref<SQLMessage> original = inbox().first();
    // The tag is put on the original after it is stored and before the reply is delivered, so the
    // reply can only have it from the original.
    const qint64 tag = TagsManager::defaultManager().addTagWithName(QStringLiteral("pop-original"), std::nullopt, QString())->ID();
    original->addTag(tag, db);
    ASSERT_TRUE(peers::deliver(QString::fromLatin1(peers::kUser),
                               "From: Ann <ann@example.org>\r\nTo: tbvtest@localhost\r\nSubject: Re: Message 1\r\n"
                               "Message-ID: <pop-reply@example.org>\r\nIn-Reply-To: <pop-1@example.org>\r\n\r\nThanks\r\n")
                    .ok);
    for (int n : {5, 6}) // rows after the reply join the batch again
        ASSERT_TRUE(peers::deliver(QString::fromLatin1(peers::kUser), testMessage(n, 300)).ok);
    ASSERT_EQ(fetch()->error(), 0);
    ASSERT_EQ(inbox().size(), 4);
    for (const auto &row : inbox()) {
        // The original carries the tag anyway. Of the three others only the reply may have it, so
        // messages 5 and 6 show that the tag does not spread to the rest of the batch.
        if (row->uid() == original->uid())
            continue;
        const bool reply = row->fullSubject() == QLatin1String("Re: Message 1");
        EXPECT_EQ(row->tags(db).contains(tag), reply) << row->fullSubject().toStdString();
    }
    EXPECT_EQ(statuses(), (QList<int>{0, 0, 4, 0}));
}

TEST_F(PopDovecotTest, AMessageExpungedByAnotherClientLosesItsUidButKeepsItsCopy)
{
    deliver(3, 100);
    start();
    ASSERT_EQ(fetch()->error(), 0);
    ASSERT_EQ(inbox().size(), 3);
    // Removes the message on the server behind the session's back. The session can learn of it
    // only from the next UIDL list, where the identifier is no longer present.
    ASSERT_TRUE(peers::doveadm({QStringLiteral("expunge"), QStringLiteral("-u"), QString::fromLatin1(peers::kUser),
                                QStringLiteral("mailbox"), QStringLiteral("INBOX"), QStringLiteral("header"),
                                QStringLiteral("Subject"), QStringLiteral("Message 2")})
                    .ok);
    ASSERT_EQ(fetch()->error(), 0);
    // The entry for the vanished UID is dropped from popuids.db, while the message row and its
    // file are left alone.
    EXPECT_EQ(statuses(), (QList<int>{0, 0, 2, 0}));
    EXPECT_EQ(inbox().size(), 3) << "the complete copy stays";
    // Without its copy the row goes at the next fetch.
    tbv::Ref<SQLMessage> orphan;
    for (const auto &row : inbox())
        if (row->subject() == QLatin1String("Message 2"))
            orphan = row;
    ASSERT_TRUE(orphan);
    // With the UID gone from the server the body could not be fetched again, so a row without its
    // file has nothing left to show.
    QFile::remove(inboxFolder() + QStringLiteral("/%1.f.eml").arg(orphan->uid()));
    ASSERT_EQ(fetch()->error(), 0);
    EXPECT_EQ(inbox().size(), 2);
}

TEST_F(PopDovecotTest, DeletionPolicyOnTheServer)
{
    // Each case first downloads three messages with the plain "leave" setting and gets its own
    // policy only for the second fetch. The deletions therefore concern messages that were stored
    // earlier, not new ones.
    struct Case {
        const char *name;
        bool leave, deleteOld, deleteMoved;
        int maxAge;
        const char *moveTo; // one message moved there before the second fetch
        int leftOnServer;
    };
    // The last number is what remains of three. Moving one message to Archive with deleteMoved set
    // leaves 2, but a move to Junk leaves all 3, and so does a move to Archive when the setting is
    // off.
    const Case cases[] = {
        {"leave", true, false, false, 0, nullptr, 3},
        {"do not leave", false, false, false, 0, nullptr, 0},
        {"older than 0 days", true, true, false, 0, nullptr, 0},
        {"older than 30 days", true, true, false, 30, nullptr, 3},
        {"moved out of the Inbox", true, false, true, 0, "Archive", 2},
        {"moved to Junk", true, false, true, 0, "Junk", 3},
        {"moved but setting off", true, false, false, 0, "Archive", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
        deliver(3, 100);
        freshCacheRoot();
        for (const auto &m : SQLMailbox::getMailboxesForAccount(23, db))
            m->removeFromDB(db);
        // Takes back the policy of the case before, which would otherwise already act on the first
        // fetch.
        m_account->leave = true;
        m_account->deleteOld = m_account->deleteMoved = false;
        start();
        ASSERT_EQ(fetch()->error(), 0);
        ASSERT_EQ(inbox().size(), 3);
        // Only the cases with a destination move a message. It is named by its local uid, the same
        // number that names its cache file.
        if (c.moveTo) {
            TaskCommandRef move = m_session->folderCommand(
                QStringLiteral("movemessages"), {{QStringLiteral("mailbox"), QStringLiteral("INBOX")},
                                                 {QStringLiteral("destMailbox"), QString::fromLatin1(c.moveTo)},
                                                 {QStringLiteral("localuids"), QVariantList{inbox().first()->uid()}}});
            ASSERT_TRUE(move->waitForCompletion(false));
            ASSERT_EQ(move->error(), 0);
        }
        m_account->leave = c.leave;
        m_account->deleteOld = c.deleteOld;
        m_account->deleteMoved = c.deleteMoved;
        m_account->maxAge = c.maxAge;
        ASSERT_EQ(fetch()->error(), 0);
        EXPECT_EQ(serverCount(), c.leftOnServer);
        // A moved message is no longer in the Inbox but still counts as kept: 2 rows plus 1 moved
        // make 3.
        EXPECT_EQ(inbox().size() + (c.moveTo ? 1 : 0), 3) << "nothing lost here";
        // Ends this case's session before the next round changes the cache root and removes the
        // mailbox rows.
        stop();
    }
}

TEST_F(PopDovecotTest, AbortInEitherPhaseKeepsWhatWasStored)
{
    // Every third message is above the TOP threshold: its body comes in the second phase.
    struct Case {
        const char *phase;
        std::function<bool()> reached;
    };
    // The first condition is met once three rows are stored. The second needs all 30 rows and at
    // least one of them still waiting for its body, which places the abort in the second phase.
    const Case cases[] = {
        {"headers", [this] { return inbox().size() >= 3; }},
        {"messages", [this] { return inbox().size() == 30 && statuses()[1] > 0; }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.phase);
        ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
        deliver(30, 3);
        freshCacheRoot();
        for (const auto &m : SQLMailbox::getMailboxesForAccount(23, db))
            m->removeFromDB(db);
        start();
        TaskCommandRef c = m_session->getNewMessages(true);
        // Waits at most 1000 times 5 ms, about five seconds, and stops early if the command ends
        // by itself. The checks below do not depend on how far it came, only on the numbers
        // fitting together.
        for (int i = 0; i < 1000 && !k.reached() && !c->completed(); ++i)
            QThread::msleep(5);
        c->abort();
        ASSERT_TRUE(c->waitForCompletion(false));
        const int stored = int(inbox().size());
        // The three sums hold wherever the abort fell. With 10 rows stored and 4 of them complete,
        // the counts would be 20, 6 and 4: together the 30 known UIDs, and 6 plus 4 the ten rows.
        const QList<int> after = statuses();
        EXPECT_EQ(after[0] + after[1] + after[2], 30) << "every UID known";
        EXPECT_EQ(after[1] + after[2], stored) << "every row has its popuids row";
        // Only a row marked as downloaded must have its file. One that has its headers alone may
        // be without it until the next fetch.
        for (const auto &row : inbox())
            if (SQLPopUID::getObjectWithDBUID(row->uid(), popDB())->status() == kPopUIDDownloaded) {
                EXPECT_TRUE(QFileInfo(inboxFolder() + QStringLiteral("/%1.f.eml").arg(row->uid())).isFile());
            }
        EXPECT_EQ(serverCount(), 30);
        // The next fetch completes the work.
        ASSERT_EQ(fetch()->error(), 0);
        EXPECT_EQ(inbox().size(), 30);
        EXPECT_EQ(statuses(), (QList<int>{0, 0, 30, 0}));
        stop();
    }
}

TEST_F(PopDovecotTest, UnreadablePopUidDatabaseFailsWithoutChanges)
{
    deliver(2, 100);
    // Puts a file in the place where the session will look for its seen-list, so both the folder
    // and the file name have to match the session's own naming for this account.
    QDir().mkpath(m_cacheRoot + QStringLiteral("/POP_tbvtest@localhost"));
    {
        QFile bad(m_cacheRoot + QStringLiteral("/POP_tbvtest@localhost/popuids.db"));
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        // A run of the letter x has no SQLite header, so the file is not a readable database. The
        // block closes the file before the session opens it.
        bad.write(QByteArray(4096, 'x'));
    }
    // Listing the mailboxes still succeeds, as start() asserts. Only the fetch, which needs the
    // seen-list, reports the error.
    start();
    TaskCommandRef c = fetch();
    EXPECT_EQ(c->error(), kErrorNoDatabase);
    EXPECT_TRUE(inbox().isEmpty());
    EXPECT_EQ(serverCount(), 2);
}

TEST_F(PopDovecotTest, ALoneCarriageReturnIsStoredAsItCame)
{
    // Bare CRs in a header, before a soft line break and at the start of a line: only CR LF is a
    // line end (stored as LF).
    const QByteArray sent = "From: Sender <sender@example.org>\r\nTo: tbvtest@localhost\r\n"
                            "Subject: one\rBcc: hidden@example.org\r\nMessage-ID: <cr@example.org>\r\n"
                            "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                            "list price.\r=\r\nsecond line\r\n\r.dot\r\n";
    ASSERT_TRUE(peers::deliver(QString::fromLatin1(peers::kUser), sent).ok);
    start();
    const TaskCommandRef c = fetch();
    ASSERT_EQ(c->error(), 0) << c->errorMessage().toStdString();
    ASSERT_EQ(inbox().size(), 1);
    QFile file(inboxFolder() + QStringLiteral("/%1.f.eml").arg(inbox().first()->uid()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    // Replaces only the CR LF pairs, so each bare CR in the sent text must be found again in the
    // file at the same place.
    EXPECT_EQ(stored.toStdString(), QByteArray(sent).replace("\r\n", "\n").toStdString());
}

TEST_F(PopDovecotTest, AccountsThatDifferOnlyInPortKeepSeenListsOfTheirOwn)
{
    deliver(3, 100);
    // SetUp clears account 23 only, and this test uses 24 as well.
    for (const auto &m : SQLMailbox::getMailboxesForAccount(24, db))
        m->removeFromDB(db);
    // Both accounts have the same user, host and password. They differ in id, port and security,
    // and keyedByPort puts the port into their URLs.
    auto onPort = [](int id, int port, int security) {
        auto account = std::make_shared<PopAccount>();
        account->id = id;
        account->port = port;
        account->security = security;
        account->keyedByPort = true;
        return account;
    };
    const auto ssl = onPort(23, peers::ports().pop3s, kSecuritySSL);
    const auto stls = onPort(24, peers::ports().pop3, kSecurityStartTLS);
    // The messages one fetch took from the server (each reaches the pipeline once).
    auto fetchAs = [&](const std::shared_ptr<PopAccount> &account) {
        // The old session has to end before m_account changes, because the helpers read the
        // account and the session together. The queue is not emptied between runs, so the result
        // is the difference: 3 before and 6 after means that 3 messages came.
        stop();
        m_account = account;
        start();
        const int before = queued();
        const TaskCommandRef c = fetch();
        EXPECT_EQ(c->error(), 0) << c->errorMessage().toStdString();
        return queued() - before;
    };
    // The Inbox rows the account's seen-list names as downloaded.
    auto downloadedInOwnInbox = [&] {
        // Compares the uids in the seen-list with those of the account's own Inbox rows. A list
        // that names another account's messages gives 0, even if it has as many entries.
        QSet<qint64> own;
        for (const tbv::Ref<SQLMessage> &row : inbox())
            own.insert(row->uid());
        int n = 0;
        for (const tbv::Ref<SQLPopUID> &pop : SQLPopUID::popArray(popDB(), kPopUIDDownloaded))
            n += own.contains(pop->messageUID()) ? 1 : 0;
        return n;
    };
    ASSERT_EQ(fetchAs(ssl), 3);
    // The session tells where its list lies, and the two names beside it are built from that
    // folder: popuids.db without a port and popuids-<port>.db with one.
    const QString folder = QFileInfo(getDBFile(m_session->popUIDDatabaseID())).absolutePath();
    const QString legacy = folder + QStringLiteral("/popuids.db");
    const QString sslList = folder + QStringLiteral("/popuids-%1.db").arg(peers::ports().pop3s);
    EXPECT_EQ(getDBFile(m_session->popUIDDatabaseID()).toStdString(), sslList.toStdString());
    // The session must let go of the file before it is renamed.
    stop();
    // As an earlier version left it: one port-less list, naming the first account's messages.
    ASSERT_TRUE(QFile::rename(sslList, legacy));

    // The second account finds the port-less list first, but its uids belong to the first account.
    // It has to start a list of its own and download all three messages.
    fetchAs(stls);
    EXPECT_EQ(downloadedInOwnInbox(), 3) << "the other account's list skipped this account's messages as seen";
    EXPECT_TRUE(QFileInfo::exists(legacy)) << "a list naming another account's messages was taken";

    // The first account recognises its own messages in the old list and takes it over, so nothing
    // is fetched again and the old name disappears.
    EXPECT_EQ(fetchAs(ssl), 0) << "the list was not taken over: the messages came again";
    EXPECT_EQ(inbox().size(), 3);
    EXPECT_EQ(downloadedInOwnInbox(), 3);
    EXPECT_FALSE(QFileInfo::exists(legacy));
    EXPECT_EQ(serverCount(), 3);
}

// --- the scripted server ---

class PopScriptedTest : public PopSessionTest {
protected:
    // Has to run before start(), because the account learns its port here. The script is given the
    // mode that selects its behaviour and a folder for the files it shares with the test, and it
    // prints its port as the first line of output.
    void startServer(const QString &mode)
    {
        m_server.setProgram(QStringLiteral("/usr/bin/python3"));
        m_server.setArguments({tbv::test::sourcePath(u"/tests/sessions/pop3_scripted.py"), mode, m_state.path()});
        m_server.start();
        ASSERT_TRUE(m_server.waitForReadyRead(10000));
        m_account->port = m_server.readLine().trimmed().toInt();
        ASSERT_GT(m_account->port, 0);
        // The connection to the script is plain, without STLS or SSL.
        m_account->security = kSecurityNone;
    }
    void TearDown() override
    {
        // The session ends while the server still runs, so its closing steps have a peer to talk
        // to. The base class calls stop() again, which then finds no session.
        stop();
        m_server.kill();
        m_server.waitForFinished();
        PopSessionTest::TearDown();
    }
    // Read anew at each call, so a test can check what the server has been sent so far. Without a
    // log file the result is empty.
    QByteArray commands()
    {
        QFile f(m_state.path() + QStringLiteral("/commands.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QProcess m_server;
    // Shared with the script in both directions: it writes commands.log here, and a test can place
    // a file here to change what the server does.
    QTemporaryDir m_state;
};

TEST_F(PopScriptedTest, WithoutUidlNothingIsDownloaded)
{
    startServer(QStringLiteral("nouidl"));
    start();
    // The error is left unchecked; what counts is that no message is retrieved and none deleted.
    // Without UIDL there is no lasting identifier to tell a new message from a seen one.
    fetch();
    EXPECT_TRUE(inbox().isEmpty());
    EXPECT_FALSE(commands().contains("RETR"));
    EXPECT_FALSE(commands().contains("DELE"));
}

TEST_F(PopScriptedTest, AUidlListedTwiceCountsForNeither)
{
    startServer(QStringLiteral("dupuidl"));
    // Makes the session delete what it has stored. The DELE commands then show which messages it
    // took as its own: number 3, but neither of the two that share an identifier.
    m_account->leave = false;
    start();
    ASSERT_EQ(fetch()->error(), 0);
    const QList<tbv::Ref<SQLMessage>> rows = inbox();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first()->subject(), QStringLiteral("Small three"));
    EXPECT_TRUE(commands().contains("DELE 3"));
    EXPECT_FALSE(commands().contains("DELE 1"));
    EXPECT_FALSE(commands().contains("DELE 2"));
}

TEST_F(PopScriptedTest, MessagesThatShareAUidlAreNamedAtEveryFetch)
{
    startServer(QStringLiteral("dupuidl"));
    start();
    // The second round shows that the notice is not given just once: the two messages remain on
    // the server, so each fetch names them again.
    for (int run = 0; run < 2; ++run) {
        TaskCommandRef c = fetch();
        ASSERT_EQ(c->error(), 0);
        const QStringList notices = c->response().value(kKeyNotices).toStringList();
        ASSERT_EQ(notices.size(), 1) << notices.join(u'\n').toStdString();
        EXPECT_EQ(notices.first(), QStringLiteral("Messages 1 and 2 on the POP server localhost share one identifier "
                                                  "(UIDL \u201cuid-a\u201d): they are left on the server and not "
                                                  "downloaded."));
    }
}

// A server that takes commands ahead gets the whole-message retrievals of a list in one go; what
// comes back is each message as it is, in its own file.
TEST_F(PopScriptedTest, RetrievalsGoOutAheadWhereTheServerTakesThem)
{
    startServer(QStringLiteral("normal+pipelining"));
    start();
    ASSERT_EQ(fetch()->error(), 0);
    const QList<tbv::Ref<SQLMessage>> rows = inbox();
    ASSERT_EQ(rows.size(), 3);
    for (const auto &row : rows) {
        QFile file(inboxFolder() + QStringLiteral("/%1.f.eml").arg(row->uid()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << row->subject().toStdString();
        const QByteArray text = file.readAll();
        // The texts also show the POP3 dot rule at work. A line that begins with a dot is sent
        // with a second one, and the stored file must have ".leading dot" with a single dot.
        if (row->subject() == QStringLiteral("Large one"))
            EXPECT_TRUE(text.contains("line 00699 of the large message")) << "complete";
        else
            EXPECT_TRUE(text.endsWith(row->subject() == QStringLiteral("Small one") ? "first message\n" : "\n.leading dot\n"))
                << text.toStdString();
    }
    // The two small ones went out together; the large one's header came alone (TOP) before.
    EXPECT_TRUE(commands().contains("RETR 1 (queued)\nRETR 3\n")) << commands().toStdString();
    // TOP with 0 lines asks for the headers alone, which is how a large message gets its row
    // before its body is fetched.
    EXPECT_TRUE(commands().contains("TOP 2 0\n")) << commands().toStdString();
}

TEST_F(PopScriptedTest, ACutDownloadStaysPendingAndIsNeitherLostNorDeleted)
{
    startServer(QStringLiteral("cutretr+pipelining"));
    // With deletion switched on, the test can tell that the message cut off midway is spared while
    // the two complete ones are removed.
    m_account->leave = false;
    start();
    fetch();
    // The small messages came whole; the large one has its headers only.
    ASSERT_EQ(inbox().size(), 3);
    // One row has its headers only, and two stand at the deletion mark.
    EXPECT_EQ(statuses(), (QList<int>{0, 1, 0, 2})) << "the two complete ones were deleted";
    EXPECT_FALSE(commands().contains("DELE 2"));
    // Hidden files are listed too, so a partial download left under a temporary name would raise
    // the count above the two complete copies.
    QStringList leftovers = QDir(inboxFolder()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(leftovers.size(), 2) << leftovers.join(u' ').toStdString();

    // A plain rescan of the Inbox keeps the pending row (its file comes later).
    TaskCommandRef rescan = m_session->updateMessages(QStringLiteral("INBOX"));
    ASSERT_TRUE(rescan->waitForCompletion(false));
    EXPECT_EQ(inbox().size(), 3);

    // A file under the pending row's name (one a crash left behind unsynced) is not taken for its copy.
    const QList<tbv::Ref<SQLPopUID>> pending = SQLPopUID::popArray(popDB(), kPopUIDHasMessage);
    ASSERT_EQ(pending.size(), 1);
    const QString pendingFile = inboxFolder() + QStringLiteral("/%1.f.eml").arg(pending.first()->messageUID());
    {
        // The text is unlike anything the server sends, so its words in the finished file would
        // show that this file was kept or mixed in.
        QFile stale(pendingFile);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("From: Sender 2 <sender2@example.org>\r\nSubject: stale\r\n\r\nstale half\r\n");
    }

    // Once the server sends it whole, the next fetch completes it, and only then deletes it.
    QFile whole(m_state.path() + QStringLiteral("/whole"));
    // The empty file is a signal to the script: once it exists, the server no longer cuts the
    // large message short.
    ASSERT_TRUE(whole.open(QIODevice::WriteOnly));
    whole.close();
    ASSERT_EQ(fetch()->error(), 0);
    EXPECT_EQ(inbox().size(), 3);
    for (const auto &row : inbox())
        EXPECT_TRUE(QFileInfo(inboxFolder() + QStringLiteral("/%1.f.eml").arg(row->uid())).isFile());
    QFile completed(pendingFile);
    ASSERT_TRUE(completed.open(QIODevice::ReadOnly));
    const QByteArray copy = completed.readAll();
    EXPECT_FALSE(copy.contains("stale half"));
    // The stale text is far shorter than 32 KiB, so this size is reached only by the complete
    // large message.
    EXPECT_GT(copy.size(), 32 * 1024);
    EXPECT_TRUE(commands().contains("DELE"));
}

// A cache that writes each message's complete copy as a file of its own (no stream is read) and
// runs a test's step first; with the in-memory store it lets a test fail one exact commit.
struct FileOnlyCache : SessionMessageCache {
    QString root, accountURL;
    // Called at the start of fetchAndEmit, before the file is written, with the request the
    // session passed. It may be left empty.
    std::function<void(const SessionFetchRequest &)> beforeWrite;
    QString cacheRoot() override { return root; }
    QString cacheFolderPathForMailbox(const QString &url) override
    {
        return url.startsWith(accountURL) ? root + QStringLiteral("/account/") + url.mid(accountURL.size()) : QString();
    }
    QString file(qint64 uid, const QString &url) { return cacheFolderPathForMailbox(url) + QStringLiteral("/%1.f.eml").arg(uid); }
    void deleteCacheFileForMessage(qint64 uid, const QString &url) override { QFile::remove(file(uid, url)); }
    // Reports success only if the file could be opened and bytes were written. The text is the
    // same for each message, so tests with this cache can check that a file exists but not which
    // message it holds.
    SessionFetchResult fetchAndEmit(const SessionFetchRequest &request) override
    {
        if (beforeWrite)
            beforeWrite(request);
        QDir().mkpath(cacheFolderPathForMailbox(request.mailboxURL));
        QFile f(file(request.messageUid, request.mailboxURL));
        SessionFetchResult result;
        result.error = f.open(QIODevice::WriteOnly) && f.write("Subject: copy\r\n\r\nbody\r\n") > 0 ? 0 : kErrorNoDatabase;
        return result;
    }
};

// A small message is stored whole while the header phase's rows are in their transaction; a reply
// among them ends that transaction early. When that early commit is lost, the whole batch fails:
// no row, no hand-off, no deletion on the server, and the next fetch gets every message once.
TEST_F(PopScriptedTest, AnEarlyCommitLostForAStoredReplyFailsTheWholeBatch)
{
    startServer(QStringLiteral("normal"));
    m_account->leave = false;
    // Only the message rows live in memory. The seen-list is still a real popuids.db, which
    // statuses() reads.
    auto store = std::make_shared<tbv::sessions::testing::MemoryStore>();
    const QString inboxURL = m_account->urlString() + QStringLiteral("INBOX");
    // This test does not go through start(), so no mailbox listing creates the Inbox; it has to be
    // there before the fetch.
    ASSERT_GT(store->createMailbox(inboxURL, m_account->objectID(), kMailboxInbox), 0);
    auto cache = std::make_shared<FileOnlyCache>();
    cache->root = m_cacheRoot + QStringLiteral("/fake");
    cache->accountURL = m_account->urlString();
    // Exactly one commit fails. fetch_sub returns the value before the subtraction, so the first
    // call sees 1 and fails, the second sees 0 and goes through, and later ones see negative
    // numbers.
    std::atomic<int> failCommits{1};
    store->failCommit = [&failCommits] { return failCommits.fetch_sub(1) > 0; };
    // Ends the open transaction in the middle of storing a message, which brings the one failing
    // commit to this point instead of the end of the batch. The callback is tested first because a
    // request may come without it.
    cache->beforeWrite = [](const SessionFetchRequest &request) {
        if (request.leaveTransaction) // as the tags of a reply are taken over
            request.leaveTransaction();
    };
    // Store and cache have to be in m_services before the session below is built from them.
    m_services.store = [store] { return store; };
    m_services.cache = cache;
    m_session = std::make_shared<POPSession>(m_account, m_services, false);

    TaskCommandRef failed = fetch();
    EXPECT_EQ(failed->error(), kErrorNoDatabase);
    EXPECT_TRUE(store->messagesIn(inboxURL).isEmpty()) << "rows stored after the lost ones";
    EXPECT_EQ(queued(), 0) << "rows that are not there reached the pipeline";
    EXPECT_EQ(statuses(), (QList<int>{3, 0, 0, 0})) << "each UIDL waits for the next fetch";
    EXPECT_FALSE(commands().contains("DELE"));
    EXPECT_TRUE(QDir(cache->cacheFolderPathForMailbox(inboxURL)).entryList(QDir::Files).isEmpty())
        << "a file without its row would come back as a message of its own";

    // The single failure is used up, so this fetch commits normally and has to bring all three
    // messages, including those that were handled after the lost commit.
    TaskCommandRef again = fetch();
    EXPECT_EQ(again->error(), 0) << again->errorMessage().toStdString();
    const QList<tbv::sessions::testing::MemoryMessage> rows = store->messagesIn(inboxURL);
    EXPECT_EQ(rows.size(), 3);
    EXPECT_EQ(queued(), 3);
    for (const tbv::sessions::testing::MemoryMessage &row : rows)
        EXPECT_TRUE(QFileInfo(cache->file(row.id, inboxURL)).isFile()) << row.headers.subject.toStdString();
    EXPECT_TRUE(commands().contains("DELE"));
}

} // namespace
