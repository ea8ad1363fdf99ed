// The IMAP session against the test dovecot (and a scripted server for what dovecot never says).
#include "support/FakeImapServer.h"
#include "support/MemoryStore.h"
#include "support/ScriptedServer.h"
#include "support/Peers.h"

#include "cclient-ext/TlsTrust.h"
#include "platform/NotificationCenter.h"
#include "sessions/IMAPSession.h"
#include "core/ErrorCodes.h"
#include "core/MailFlags.h"
#include "core/SessionCommands.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include "support/EventLoop.h"

using namespace tbv;
using namespace tbv::sessions;
using namespace tbv::sessions::testing;
using namespace std::chrono_literals;
namespace peers = tbv::peers;

namespace {

// The account handed to the session under test. The getters return the current field values, so a
// test sets port, security, user or password before start(). The special folder choice can also
// change while a session runs: one test fills assigned later and sees it in the next lookup.
struct PeerAccount : SessionAccount {
    int port = 0;
    int security = kSecuritySSL;
    QString user = QString::fromLatin1(peers::kUser);
    QString pass = QString::fromLatin1(peers::kPassword);
    // Returned by updateInboxInterval(). A negative value (the tests use -1) makes the session
    // wait on the Inbox with IDLE, so a test that needs idling sets it before start().
    double interval = 300;
    QString urlString() const override { return QStringLiteral("imap://%1@localhost/").arg(user); }
    int accountType() const override { return kAccountTypeIMAP; }
    // The tests write this id as a plain 7 when they create rows by hand or list an account's
    // mailboxes, so a change here must be made there too.
    int objectID() const override { return 7; }
    QString username() const override { return user; }
    QString serverAddress() const override { return QString::fromLatin1(peers::kHost); }
    int serverPort() const override { return port; }
    int secureConnectionType() const override { return security; }
    QString password() const override { return pass; }
    bool passwordCanChange() const override { return canChange; }
    // Set to false, the password counts as fixed: a refusal by the server then has to end in an
    // error, without asking the user for another password.
    bool canChange = true;
    // What the user types when asked (empty: cancels), and how often they were asked.
    QString queryPassword(const QString &) override
    {
        // Counted before the answer is returned, so a cancelled prompt counts as well. The counter
        // is atomic because the test reads it from its own thread.
        ++asked;
        return answer;
    }
    // Empty unless a test sets it, so an unexpected prompt is cancelled at once and shows up as a
    // failed command.
    QString answer;
    std::atomic<int> asked{0};
    QString emailAddress() const override { return user + QStringLiteral("@localhost"); }
    double updateInboxInterval() const override { return interval; }
    // The special folders the user chose (role -> mailbox URL).
    QHash<QString, QString> assigned;
    // The two lookups read the same hash in opposite directions: value() finds the URL of a role,
    // key() searches for the role of a URL. Both return a null string when nothing was chosen.
    QString mailboxForSpecialFolder(const QString &role) const override { return assigned.value(role); }
    QString specialFolderForMailboxURL(const QString &url) const override { return assigned.key(url); }
};

// A cache that puts a mailbox's folder at root/host/path, as naively as a cache could.
struct TestCache : SessionMessageCache {
    // Root of the cache tree. The fixture places it one level below its temporary directory, which
    // leaves room for a sibling folder that a wrong path could reach.
    QString root;
    std::mutex lock_;
    // The ids passed to deleteCacheFileForMessage, in call order. Guarded by lock_, since the
    // session makes these calls while the test thread reads the list.
    QList<qint64> deleted;
    bool canFetch = false;
    SessionFetchRequest lastRequest;
    bool gotStream = false;
    SessionFetchResult fetchAndEmit(const SessionFetchRequest &request) override
    {
        // With canFetch off the base class answers, which the message fetch test expects to
        // surface as kErrorUnknownCommand. Switching it on mid-test is enough; no new session is
        // needed.
        if (!canFetch)
            return SessionMessageCache::fetchAndEmit(request);
        lastRequest = request;
        // Asks the request for a stream on the mailbox's path, as a real fetch would, and notes
        // whether one came. The stream itself is not read: the reply below is made up.
        gotStream = request.streamForMailbox(m_pathOf(request.mailboxURL)) != nullptr;
        SessionFetchResult r;
        r.error = 0;
        // An empty part stands for the whole message and gets the HTML body; a named part, such as
        // section "1", gets the other bytes. The test can tell from the data which kind of request
        // arrived.
        r.data = request.part.isEmpty() ? QByteArray("<p>body</p>") : QByteArray("part data");
        r.headers = {{"SUBJECT", "s"}};
        return r;
    }
    // Turns a mailbox URL into the path for the stream lookup. It must be set before canFetch is
    // switched on, because calling an empty std::function throws.
    std::function<QString(const QString &)> m_pathOf;
    QString cacheRoot() override { return root; }
    QString cacheFolderPathForMailbox(const QString &url) override
    {
        const int start = url.indexOf(QLatin1String("://"));
        return root + u'/' + url.mid(start + 3);
    }
    void deleteCacheFileForMessage(qint64 uid, const QString &) override
    {
        // No file is touched; the id is recorded for the test to count. Readers of deleted take
        // the same lock.
        std::lock_guard g(lock_);
        deleted << uid;
    }
};

// One call of the session's pipeline service with its arguments as given. The tests use these to
// check what was handed on after storing, how often and in which order.
struct PipelineItem {
    qint64 uid;
    int queue;
    QVariantMap parameters;
};

// Waits through the event loop helper, so notifications and observer calls due on the test thread
// can arrive meanwhile. Returns false on timeout, so callers wrap it in an assertion.
bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 10000ms)
{
    return tbv::test::pumpUntil(condition, timeout);
}

// Builds a message fixed by its number. The minute is i % 60 padded to two digits, so message 65
// is dated 08:05. The Message-ID depends on i alone: message(1) and message(1, "Saved again")
// share it, which the append test uses for two saves of one draft. The subject is filled in before
// the last placeholder, so it must not contain "%3".
QByteArray message(int i, const QString &subject = QString())
{
    return QStringLiteral("From: Sender %1 <sender%1@example.com>\r\nTo: tbvtest@localhost\r\n"
                          "Subject: %2\r\nMessage-ID: <m%1@example.com>\r\n"
                          "Date: Mon, 14 Dec 2026 08:%3:00 +0000\r\n\r\nBody %1\r\n")
        .arg(i)
        .arg(subject.isEmpty() ? QStringLiteral("Message %1").arg(i) : subject)
        .arg(i % 60, 2, 10, QLatin1Char('0'))
        .toUtf8();
}

void fillInbox(int count, int seenEvery = 0)
{
    // The second callback decides which messages start out seen. Testing seenEvery first keeps the
    // default 0 from becoming a division by zero and marks none; 4 with 1000 messages marks 250.
    const peers::RunResult filled = peers::fillInbox(QString::fromLatin1(peers::kUser), count, [](int i) { return message(i); },
                                                     [=](int i) { return seenEvery && i % seenEvery == 0; });
    // A fatal assertion needs a function returning void, which is why this helper returns nothing
    // and reports the tool's own error text instead.
    ASSERT_TRUE(filled.ok) << filled.error.toStdString();
}

// Common ground of the tests: fresh mailboxes on the test dovecot, an account, an in-memory store,
// a recording cache and a list of pipeline calls. A test adjusts these, calls start() or
// startOn(), and then drives the session with run() and sync(). Tests with a server of their own
// only replace the account's port and security.
class ImapSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body but still runs TearDown, which is why TearDown
        // checks for a session before using it.
        ASSERT_NE(peers::ports().imaps, 0) << "test servers not running";
        tbv::tls::setExtraCAFile(peers::caFile().toStdString());
        // Set again for each test because the temporary directory is new each time; certificate
        // pins kept by one test do not carry over to the next.
        tbv::tls::setPinStoreFolder(m_dir.path().toStdString());
        // Empties the default user's mailboxes, so uids and counts start from a known state. Tests
        // that log in as another user have to reset that user themselves.
        ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
        m_account = std::make_shared<PeerAccount>();
        m_account->port = peers::ports().imaps;
        m_cache = std::make_shared<TestCache>();
        m_cache->root = m_dir.path() + QStringLiteral("/cache");
        QDir().mkpath(m_cache->root);
    }
    void TearDown() override
    {
        // The session must be stopped before the fixture's members go. The pipeline callback uses
        // m_pipeline and its lock, and both are declared after m_session and so destroyed before
        // it; without this step a running session could still append to a dead vector.
        if (m_session)
            m_session->sessionWillTerminate(true);
        m_session.reset();
    }

    // Makes a new session from the account, store and cache as they are now. Anything a test wants
    // to swap, such as m_store, must be swapped before this call. A test that starts a second
    // session ends the first one itself, and the same store then plays the part of the database
    // that survives a restart.
    std::shared_ptr<IMAPSession> start()
    {
        IMAPSession::Services services;
        // The store is captured by value, so the session keeps the one that was current at start()
        // even if m_store is replaced later. Each call hands out the same object.
        services.store = [store = m_store] { return std::static_pointer_cast<SessionStore>(store); };
        // May run on a thread of the session, hence the lock around the vector that the test
        // reads.
        services.pipeline = [this](qint64 uid, int queue, const QVariantMap &p) {
            std::lock_guard g(m_pipelineLock);
            m_pipeline.push_back({uid, queue, p});
        };
        services.cache = m_cache;
        m_session = std::make_shared<IMAPSession>(m_account, services, false);
        return m_session;
    }

    // A plain-text session on the scripted server.
    std::shared_ptr<IMAPSession> startOn(const FakeImapServer &server)
    {
        m_account->port = server.port();
        m_account->security = kSecurityNone;
        return start();
    }

    // Queues the command and waits for it to finish. A timeout is recorded as a failure without
    // ending the test, because a function that returns a value cannot use a fatal assertion; the
    // caller still gets the command and checks its error().
    TaskCommandRef run(const TaskCommandRef &command, unsigned priority = kPriorityDefault,
                         std::chrono::milliseconds timeout = 60000ms)
    {
        m_session->pushCommand(command, priority, false);
        EXPECT_TRUE(waitForCommand(command.get(), timeout)) << command->command().toStdString();
        return command;
    }
    // Shorthand for a command built from its name and parameters, run at the default priority with
    // the one minute limit.
    TaskCommandRef run(const QString &name, const QVariantMap &parameters = {})
    {
        return run(TaskCommand::createWithCommand(name, parameters));
    }
    // updateMessages() queues its command itself, so nothing is pushed here. The limit is twice
    // that of run() because some tests synchronise a thousand messages. The result is returned
    // unchecked, since some callers expect an error.
    TaskCommandRef sync(const QString &mailbox = QStringLiteral("INBOX"), bool full = true)
    {
        auto c = m_session->updateMessages(mailbox, full);
        EXPECT_TRUE(waitForCommand(c.get(), 120000ms));
        return c;
    }
    // The path must already be in its escaped URL form, for example "INBOX/Sent%20Items" for a
    // folder with a space in its name.
    QString url(const QString &path) const { return m_account->urlString() + path; }
    // Takes m_pipelineLock, which is not recursive, so it must not be called while the caller
    // holds that lock. Tests wait with this first and lock afterwards to look at the items.
    size_t pipelineSize()
    {
        std::lock_guard g(m_pipelineLock);
        return m_pipeline.size();
    }

    // Holds the cache and the pin store and removes them when destroyed. Declared first, it goes
    // last, after the members that may still refer to its files.
    QTemporaryDir m_dir;
    std::shared_ptr<PeerAccount> m_account;
    std::shared_ptr<MemoryStore> m_store = std::make_shared<MemoryStore>();
    std::shared_ptr<TestCache> m_cache;
    std::shared_ptr<IMAPSession> m_session;
    std::mutex m_pipelineLock;
    std::vector<PipelineItem> m_pipeline;
};

} // namespace

// One long sequence on a single folder in which later steps rely on earlier ones. The five appends
// get uids 1 to 5; 1 and 2 are copied and stay, 3 is moved away, 4 is deleted, so three messages
// remain. Inserting or reordering a step shifts the uids that the later checks name.
TEST_F(ImapSessionTest, MailboxCommands)
{
    start();
    ASSERT_EQ(run("createfolder", {{"mailbox", "Work"}})->error(), 0);
    // An empty folder lists no uid: only the terminator, and no last uid.
    auto none = run("getuids", {{"mailbox", "Work"}});
    ASSERT_EQ(none->error(), 0);
    EXPECT_EQ(none->response().value("nbruids").toULongLong(), 0u);
    EXPECT_EQ(none->response().value("uids").toByteArray(), QByteArray(4, '\0'));
    EXPECT_EQ(none->response().value("lastuid").toULongLong(), 0xFFFFFFFFull);
    auto list = run("list");
    ASSERT_EQ(list->error(), 0) << list->errorMessage().toStdString();
    QStringList names;
    for (const QVariant &e : list->response().value("mailboxes").toList())
        names << e.toMap().value("name").toString();
    EXPECT_TRUE(names.contains("INBOX"));
    EXPECT_TRUE(names.contains("Work"));

    // Appends report the new uid (APPENDUID).
    for (int i = 1; i <= 5; ++i) {
        // The first message alone is appended with flag 1. The headers command below must then
        // report that bit for uid 1, which shows that flags given to an append reach the server.
        auto append = run("append", {{"mailbox", "Work"}, {"messageAsRFC822Data", message(i)}, {"flags", i == 1 ? 1 : 0}});
        ASSERT_EQ(append->error(), 0) << append->errorMessage().toStdString();
        EXPECT_EQ(append->response().value("newRemoteID").toLongLong(), i);
    }
    // An append without message data is refused with its own error, and the uid listings below
    // still find five messages.
    EXPECT_EQ(run("append", {{"mailbox", "Work"}})->error(), kErrorAppendFailed);

    struct UidCase { unsigned first; QList<quint32> uids; qulonglong nbrnew; };
    // The lower bound and what it should list. 0 stands for no bound and lists all five uids; 3
    // lists 3, 4 and 5; 9 lies beyond the last uid and lists none, while the total and the last
    // uid still describe the whole mailbox.
    for (const UidCase &c : std::vector<UidCase>{{0, {1, 2, 3, 4, 5}, 5}, {3, {3, 4, 5}, 3}, {9, {}, 0}}) {
        QVariantMap p{{"mailbox", "Work"}};
        if (c.first)
            p.insert("firstuid", c.first);
        auto uids = run("getuids", p);
        ASSERT_EQ(uids->error(), 0);
        const QVariantMap r = uids->response();
        const QByteArray data = r.value("uids").toByteArray();
        QList<quint32> got;
        // The uids arrive as packed 32-bit integers in the machine's byte order. Reading by
        // nbruids leaves out the terminating zero that follows them, the same zero that an empty
        // folder returns alone.
        for (int i = 0; i < int(r.value("nbruids").toULongLong()); ++i)
            got << reinterpret_cast<const quint32 *>(data.constData())[i];
        EXPECT_EQ(got, c.uids) << c.first;
        EXPECT_EQ(r.value("nbrnewmsg").toULongLong(), c.nbrnew) << c.first;
        EXPECT_EQ(r.value("nbrmsgs").toULongLong(), 5u);
        EXPECT_EQ(r.value("lastuid").toULongLong(), 5u);
    }

    auto headers = run("headers", {{"mailbox", "Work"}, {"uid", 1}});
    ASSERT_EQ(headers->response().value("headers").toList().size(), 1);
    const QVariantMap h = headers->response().value("headers").toList().first().toMap();
    EXPECT_EQ(h.value("subject").toString(), "Message 1");
    EXPECT_TRUE(h.value("sender").toString().contains("sender1@example.com"));
    EXPECT_EQ(h.value("flags").toLongLong() & 1, 1);

    // Sets two marks in one command. The result is read back with doveadm from the server's side,
    // so a session that merely reported success would not pass.
    EXPECT_EQ(run("addflags", {{"mailbox", "Work"}, {"msguid", 2}, {"flags", 0x80 | 0x4}})->error(), 0);
    // No message has uid 99: marking it must be an error, not a silent success.
    EXPECT_EQ(run("addflags", {{"mailbox", "Work"}, {"msguid", 99}, {"flags", 0x4}})->error(), kErrorUnknownMessage);
    const QByteArray flags = peers::doveadm({"fetch", "-u", peers::kUser, "flags", "mailbox", "Work", "uid", "2"}).output;
    EXPECT_TRUE(flags.contains("\\Flagged")) << flags.constData();
    EXPECT_TRUE(flags.contains("$Junk")) << flags.constData();

    // The reply maps each source uid to the uid of its copy, so two sources give two entries.
    auto copy = run("copymessages", {{"mailbox", "Work"}, {"destMailbox", "INBOX"}, {"remoteIDs", QVariantList{1, 2}}});
    EXPECT_EQ(copy->error(), 0);
    EXPECT_EQ(copy->response().value("newRemoteIDMap").toMap().size(), 2);
    auto move = run("movemessages", {{"mailbox", "Work"}, {"destMailbox", "INBOX"}, {"remoteIDs", QVariantList{3}}});
    EXPECT_EQ(move->error(), 0);
    // The reply lists the messages that really moved. The hostile server tests rely on the same
    // key being empty when a move did not complete.
    EXPECT_EQ(move->response().value("remoteIDs").toList(), QVariantList{qlonglong(3)});
    EXPECT_EQ(run("deletemessages", {{"mailbox", "Work"}, {"remoteIDs", QVariantList{4}}, {"expunge", true},
                                     {"skipUpdateMailbox", true}})->error(), 0);
    auto after = run("getuids", {{"mailbox", "Work"}});
    EXPECT_EQ(after->response().value("nbrmsgs").toULongLong(), 3u); // 1, 2 and 5

    EXPECT_EQ(run("renamefolder", {{"mailbox", "Work"}, {"newname", "Archive"}})->error(), 0);
    EXPECT_EQ(run("subFolder", {{"mailbox", "Archive"}, {"action", "subFolder"}})->error(), 0);
    // An unknown action is turned down with kErrorEmptyPath even though the path itself is fine.
    EXPECT_EQ(run("subFolder", {{"mailbox", "Archive"}, {"action", "bogus"}})->error(), kErrorEmptyPath);
    EXPECT_EQ(run("deletefolder", {{"mailbox", "Archive"}})->error(), 0);

    auto capa = m_session->getServerCapabilities();
    // Taken before the wait, while the command still runs. The reference keeps the task alive, so
    // its label and state can be checked after the task manager has dropped it.
    const tbv::Ref<Task> task = capa->task();
    ASSERT_TRUE(waitForCommand(capa.get(), 10s));
    EXPECT_EQ(capa->error(), 0);
    EXPECT_TRUE(capa->response().contains("namespaces"));
    // The activity display showed it, and the completion took it off the list.
    ASSERT_TRUE(task);
    EXPECT_EQ(task->label(), QStringLiteral("Getting server capabilities"));
    EXPECT_TRUE(task->completed());
    // The task list is copied and searched by identity, so other tasks that may be listed at the
    // same time do not disturb the check.
    const auto listed = TaskManager::defaultTaskManager().tasks();
    EXPECT_TRUE(std::none_of(listed.begin(), listed.end(), [&](const auto &t) { return t == task; }));
}

// The first listing opens the connection and the kick closes it from the server's side. The second
// listing therefore starts on a stream the session still holds but the server has ended, and must
// succeed without the user seeing an error.
TEST_F(ImapSessionTest, DeadStreamIsRetriedOnceAfterKick)
{
    start();
    ASSERT_TRUE(peers::deliver(peers::kUser, message(1)).ok);
    ASSERT_EQ(run("getuids", {{"mailbox", "INBOX"}})->error(), 0);
    ASSERT_TRUE(peers::kick(peers::kUser).ok);
    // Gives the disconnection time to take effect. Without the pause the next command could run
    // before the connection is gone, and the retry would not be exercised.
    std::this_thread::sleep_for(200ms);
    auto again = run("getuids", {{"mailbox", "INBOX"}});
    EXPECT_EQ(again->error(), 0) << again->errorMessage().toStdString();
    EXPECT_EQ(again->response().value("nbrmsgs").toULongLong(), 1u);
}

TEST_F(ImapSessionTest, FirstSyncThenNewMailThroughIdle)
{
    // One message in four is marked seen on the server, which gives the 250 seen rows counted
    // below.
    fillInbox(1000, 4);
    m_account->interval = -1; // IDLE on the Inbox
    start();
    ASSERT_EQ(waitForCommand(m_session->updateMailboxes().get(), 30s), true);
    ASSERT_TRUE(m_store->mailboxForURL(url("INBOX")));
    EXPECT_EQ(m_store->mailboxForURL(url("INBOX"))->flags & 0x80000001u, 0x80000001u);
    auto first = sync("INBOX", false);
    ASSERT_EQ(first->error(), 0) << first->errorMessage().toStdString();
    const auto rows = m_store->messagesIn(url("INBOX"));
    ASSERT_EQ(rows.size(), 1000);
    int seen = 0;
    for (const MemoryMessage &m : rows) {
        EXPECT_FALSE(m.headers.subject.isEmpty());
        EXPECT_TRUE(m.headers.sender.contains("@example.com"));
        seen += (m.flags & 1) ? 1 : 0;
    }
    EXPECT_EQ(seen, 250);
    // Each stored row is handed to the pipeline; a higher number would mean that some message was
    // handed on twice.
    EXPECT_EQ(pipelineSize(), 1000u);
    // lastUID packs two 32-bit numbers into one value. After the first sync of a fresh mailbox of
    // 1000 messages the upper half is 1000.
    EXPECT_EQ(m_store->mailboxForURL(url("INBOX"))->lastUID >> 32, 1000u);

    // The session goes idle, a message arrives, and IDLE brings it in.
    std::atomic<int> notified{0};
    // Registered before the message is delivered, so the notice it causes cannot be missed. The
    // observer goes away with the scope, before the counter it writes to.
    tbv::ScopedObserver observer(QLatin1String(kMessagesChangedNotification), nullptr,
                                 [&](const tbv::Notification &) { ++notified; });
    // The message is delivered once the session is idling. Delivered earlier, it might be picked
    // up by ordinary checking, and the test would prove nothing about IDLE.
    ASSERT_TRUE(waitFor([&] { return m_session->idleMode() == 1; }, 20000ms));
    const auto delivered = std::chrono::steady_clock::now();
    ASSERT_TRUE(peers::deliver(peers::kUser, message(5000, "Arrived by IDLE")).ok);
    ASSERT_TRUE(waitFor([&] { return m_store->messagesIn(url("INBOX")).size() == 1001; }, 8000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - delivered, 30s) << "pushed by IDLE, not found by a later check";
    EXPECT_TRUE(waitFor([&] { return notified > 0; }, 3000ms));
    // The row is stored before it is handed on: wait for the hand-off, not the first notice.
    EXPECT_TRUE(waitFor([&] { return pipelineSize() == 1001u; }, 5000ms));
    // The items are examined under the lock, taken after the last wait because pipelineSize() in
    // that wait needs the same lock.
    std::lock_guard g(m_pipelineLock);
    ASSERT_EQ(m_pipeline.size(), 1001u);
    EXPECT_EQ(m_pipeline.back().queue, 0);
    // The message that came in through IDLE is the last item handed on. Both marks must be set for
    // it, telling the pipeline that this is newly arrived mail.
    EXPECT_TRUE(m_pipeline.back().parameters.value("incoming").toBool());
    EXPECT_TRUE(m_pipeline.back().parameters.value("new").toBool());
}

TEST_F(ImapSessionTest, ALongFirstSyncLetsOtherCommandsAtTheConnectionBetweenBatches)
{
    fillInbox(1000);
    start();
    ASSERT_EQ(run("createfolder", {{"mailbox", "Work"}})->error(), 0);
    ASSERT_TRUE(waitForCommand(m_session->updateMailboxes().get(), 30s));
    // The first hundred rows are slow to store, so the run is old enough to yield when the first row
    // of the next hundred is stored, just as the hundred after that are being fetched; the command
    // pushed then selects another mailbox on the same connection.
    const TaskCommandRef other = TaskCommand::createWithCommand("getuids", {{"mailbox", "Work"}});
    // added numbers the rows as they are about to be stored. firstAfterOther keeps the number of
    // the first row before which the other command was already seen finished; 0 means not yet.
    std::atomic<int> added{0}, firstAfterOther{0};
    // Runs just before a row is stored, in the middle of the sync, which makes it the place to
    // steer timing. The first hundred rows take 100 times 21 ms, about 2.1 seconds.
    m_store->beforeAdd = [&] {
        const int n = ++added;
        if (n <= 100)
            std::this_thread::sleep_for(21ms);
        // Pushed exactly once, before row 101 is stored. The Work folder it asks for differs from
        // the mailbox being synchronised, so the session has to select away from the Inbox and
        // return to it.
        if (n == 101)
            m_session->pushCommand(other, kPriorityFlags, false);
        // Checked for each row, and the zero test keeps the first hit. The push happens before row
        // 101, so the command can be complete at row 102 at the earliest, which is the number
        // expected below.
        if (other->completed() && firstAfterOther == 0)
            firstAfterOther = n;
    };
    auto big = m_session->updateMessages("INBOX", true);
    ASSERT_TRUE(waitForCommand(big.get(), 120000ms));
    EXPECT_EQ(big->error(), 0) << big->errorMessage().toStdString();
    ASSERT_TRUE(other->completed());
    EXPECT_EQ(other->error(), 0) << other->errorMessage().toStdString();
    EXPECT_EQ(firstAfterOther, 102) << "the other command ran between two rows of the run";

    QList<MemoryMessage> rows = m_store->messagesIn(url("INBOX"));
    ASSERT_EQ(rows.size(), 1000);
    // Sorted by row id, the server uids must rise strictly. That one comparison catches a message
    // stored twice as well as one stored out of order after the interruption.
    std::sort(rows.begin(), rows.end(), [](const MemoryMessage &a, const MemoryMessage &b) { return a.id < b.id; });
    for (qsizetype i = 1; i < rows.size(); ++i)
        EXPECT_LT(rows[i - 1].remoteID, rows[i].remoteID) << "rows are stored once each, in uid order";
    EXPECT_EQ(pipelineSize(), 1000u);
}

TEST_F(ImapSessionTest, AFailedCommitQueuesNothingAndReportsTheError)
{
    fillInbox(5);
    start();
    ASSERT_TRUE(waitForCommand(m_session->updateMailboxes().get(), 30s));
    ASSERT_TRUE(m_store->mailboxForURL(url("INBOX")));
    // The first commit that would store messages fails.
    int failures = 1;
    {
        // The hook is exchanged under the store's lock because the session's own thread may be
        // using the store at the same moment.
        std::lock_guard g(m_store->lock);
        m_store->failCommit = [&] { return !m_store->messages.empty() && failures-- > 0; };
    }
    auto failed = sync();
    EXPECT_EQ(failed->error(), kErrorNoDatabase);
    EXPECT_FALSE(failed->errorMessage().isEmpty());
    // The hand-off must wait for the commit. If rows were queued while still uncommitted, the
    // pipeline would work on ids that the rollback has removed.
    EXPECT_EQ(pipelineSize(), 0u) << "rows of a rolled-back transaction reached the pipeline";
    EXPECT_TRUE(m_store->messagesIn(url("INBOX")).isEmpty());
    // The low half of lastUID still holds the value that stands for no uid, the same one getuids
    // reports for an empty folder. Had it moved forward, the next update would start after the
    // messages that were never stored.
    EXPECT_EQ(quint32(m_store->mailboxForURL(url("INBOX"))->lastUID), 0xFFFFFFFFu);

    // Nothing is lost: the next update stores and hands off every message once.
    {
        std::lock_guard g(m_store->lock);
        m_store->failCommit = nullptr;
    }
    auto again = sync();
    EXPECT_EQ(again->error(), 0) << again->errorMessage().toStdString();
    EXPECT_EQ(m_store->messagesIn(url("INBOX")).size(), 5);
    // Five, not ten: the failed attempt queued nothing and the repeated one queued each message
    // once.
    EXPECT_EQ(pipelineSize(), 5u);
}

TEST_F(ImapSessionTest, OtherClientsFlagsAndExpungesAreMerged)
{
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(peers::deliver(peers::kUser, message(i)).ok);
    start();
    waitForCommand(m_session->updateMailboxes().get(), 30s);
    ASSERT_EQ(sync()->error(), 0);
    QList<quint32> uids;
    for (const MemoryMessage &m : m_store->messagesIn(url("INBOX")))
        uids << m.remoteID;
    // Rows come in no promised order, so the uids are sorted before the test picks the first to
    // flag and the second to expunge.
    std::sort(uids.begin(), uids.end());
    ASSERT_EQ(uids.size(), 3);
    {
        std::lock_guard g(m_cache->lock_);
        EXPECT_TRUE(m_cache->deleted.isEmpty()) << "a mailbox without a cache folder holds no stale files";
    }

    ASSERT_TRUE(peers::doveadm({"flags", "add", "-u", peers::kUser, "\\Flagged \\Seen", "mailbox", "INBOX", "uid",
                                QString::number(uids[0])}).ok);
    ASSERT_TRUE(peers::doveadm({"expunge", "-u", peers::kUser, "mailbox", "INBOX", "uid", QString::number(uids[1])}).ok);
    std::this_thread::sleep_for(1100ms); // maildir changes are seen by their folder's mtime (seconds)
    // Both changes were made behind the session's back: this one update has to merge the new flags
    // into one row and drop another.
    ASSERT_EQ(sync("INBOX", false)->error(), 0);
    const auto rows = m_store->messagesIn(url("INBOX"));
    ASSERT_EQ(rows.size(), 2);
    for (const MemoryMessage &m : rows) {
        EXPECT_NE(m.remoteID, uids[1]);
        if (m.remoteID == uids[0]) {
            // Both bits must be present: the other client set two flags in one command.
            EXPECT_EQ(m.flags & 0x5, 0x5);
        }
    }
    {
        std::lock_guard g(m_cache->lock_);
        // Exactly one deletion: the expunged row gives up its cached file, while the row whose
        // flags changed keeps its own.
        EXPECT_EQ(m_cache->deleted.size(), 1); // the expunged row's file
    }
    // Once the mailbox has a cache folder, a new row's hand-off clears a stale file of its id.
    ASSERT_TRUE(QDir().mkpath(m_cache->cacheFolderPathForMailbox(url("INBOX"))));
    ASSERT_TRUE(peers::deliver(peers::kUser, message(4)).ok);
    ASSERT_EQ(sync("INBOX", false)->error(), 0);
    std::lock_guard g(m_cache->lock_);
    // The expunge from before plus the new message. With a cache folder present, a leftover file
    // could bear the id of the new row, so it is cleared before the row is handed on.
    EXPECT_EQ(m_cache->deleted.size(), 1 + 1);
}

TEST_F(ImapSessionTest, UidValidityChangeResynchronisesWithoutDuplicates)
{
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(peers::deliver(peers::kUser, message(i), "Work").ok);
    start();
    waitForCommand(m_session->updateMailboxes().get(), 30s);
    ASSERT_EQ(sync("Work")->error(), 0);
    const auto before = m_store->messagesIn(url("Work"));
    ASSERT_EQ(before.size(), 3);
    // Kept to prove further down that the mailbox really was replaced. Were the validity
    // unchanged, the test would pass without exercising the resynchronisation.
    const quint32 oldValidity = m_store->mailboxForURL(url("Work"))->validity;

    // Ends the session's connection first, so that it does not go on holding the old mailbox
    // selected while that is deleted and made again.
    peers::kick(peers::kUser);
    ASSERT_TRUE(peers::doveadm({"mailbox", "delete", "-u", peers::kUser, "Work"}).ok);
    std::this_thread::sleep_for(1100ms); // a new UIDVALIDITY is the creation second
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(peers::deliver(peers::kUser, message(i), "Work").ok);
    ASSERT_EQ(sync("Work", false)->error(), 0);
    const auto after = m_store->messagesIn(url("Work"));
    EXPECT_EQ(after.size(), 4);
    EXPECT_NE(m_store->mailboxForURL(url("Work"))->validity, oldValidity);
    // The same three messages are delivered again with a fourth. The old row ids must be among the
    // new ones, so whatever refers to a message by its row id stays valid although its server uid
    // belongs to a new numbering.
    QSet<qint64> ids;
    for (const auto &m : after)
        ids.insert(m.id);
    for (const auto &m : before)
        EXPECT_TRUE(ids.contains(m.id)) << "row " << m.id << " was replaced instead of adopted";
}

// Each run of the tool is a new session: one whose stored mod-sequence, UIDVALIDITY and row count
// still match the server's answer to SELECT fetches no flags, and what another client changed is
// still seen.
TEST_F(ImapSessionTest, AFreshSessionChecksAnUnchangedMailboxByItsModSequenceAlone)
{
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(peers::deliver(peers::kUser, message(i)).ok);
    // Ends the running session and starts another on the same store, as a restart of the program
    // would. The merge counter is cleared after the folder listing, so what it holds later comes
    // from the sync alone.
    const auto restart = [this] {
        if (m_session)
            m_session->sessionWillTerminate(true);
        m_session.reset();
        start();
        auto listing = m_session->updateMailboxes();
        ASSERT_TRUE(waitForCommand(listing.get(), 30s));
        ASSERT_EQ(listing->error(), 0);
        m_store->flagsMerged = 0;
    };
    // The stored uids in ascending order, so lists taken before and after a restart can be
    // compared directly.
    const auto remoteIDs = [this] {
        QList<quint32> uids;
        for (const MemoryMessage &m : m_store->messagesIn(url("INBOX")))
            uids << m.remoteID;
        std::sort(uids.begin(), uids.end());
        return uids;
    };
    restart();
    ASSERT_EQ(sync()->error(), 0);
    const QList<quint32> uids = remoteIDs();
    ASSERT_EQ(uids.size(), 4);
    // The mod-sequence kept with the mailbox row is what the next session compares with the
    // server's answer. Zero would mean that none was stored and the shortcut could not apply.
    const quint64 stored = m_store->mailboxForURL(url("INBOX"))->modSeq;
    EXPECT_NE(stored, 0u) << "dovecot offers CONDSTORE: the complete check keeps its mod-sequence";

    restart();
    ASSERT_EQ(sync()->error(), 0);
    EXPECT_EQ(m_store->flagsMerged, 0) << "nothing changed: no flag was fetched";
    EXPECT_EQ(remoteIDs(), uids);

    // A flag set by another client raises the mod-sequence: the next check fetches the flags.
    ASSERT_TRUE(peers::doveadm({"flags", "add", "-u", peers::kUser, "\\Flagged", "mailbox", "INBOX", "uid",
                                QString::number(uids[0])}).ok);
    restart();
    ASSERT_EQ(sync()->error(), 0);
    // Shows that the counter does move when flags are fetched, which gives the zeros before and
    // after this step their meaning.
    EXPECT_GT(m_store->flagsMerged, 0);
    for (const MemoryMessage &m : m_store->messagesIn(url("INBOX")))
        EXPECT_EQ(bool(m.flags & kMessageFlagged), m.remoteID == uids[0]) << m.remoteID;
    const quint64 afterFlag = m_store->mailboxForURL(url("INBOX"))->modSeq;
    EXPECT_GT(afterFlag, stored);
    restart();
    ASSERT_EQ(sync()->error(), 0);
    // The check that merged the flag must also have stored the higher mod-sequence; otherwise each
    // later session would fetch the flags again.
    EXPECT_EQ(m_store->flagsMerged, 0);

    // An expunge by another client, and one whose count a new message makes up for.
    ASSERT_TRUE(peers::doveadm({"expunge", "-u", peers::kUser, "mailbox", "INBOX", "uid", QString::number(uids[1])}).ok);
    restart();
    ASSERT_EQ(sync()->error(), 0);
    EXPECT_EQ(remoteIDs(), (QList<quint32>{uids[0], uids[2], uids[3]}));
    // One message goes and one arrives, so the mailbox holds three as before. Comparing counts
    // alone would miss the expunge; the row of uids[2] must still vanish and the new, higher uid
    // appear.
    ASSERT_TRUE(peers::doveadm({"expunge", "-u", peers::kUser, "mailbox", "INBOX", "uid", QString::number(uids[2])}).ok);
    ASSERT_TRUE(peers::deliver(peers::kUser, message(5)).ok);
    restart();
    ASSERT_EQ(sync()->error(), 0);
    const QList<quint32> last = remoteIDs();
    ASSERT_EQ(last.size(), 3);
    EXPECT_FALSE(last.contains(uids[2]));
    EXPECT_GT(last.back(), uids[3]);

    // A row lost here (the server still has its message) is not vouched for by the mod-sequence.
    {
        // The row is removed under the lock and the scope ends before restart(), because the
        // session needs the same lock to use the store.
        std::lock_guard g(m_store->lock);
        for (auto it = m_store->messages.begin(); it != m_store->messages.end(); ++it)
            if (it->second.remoteID == last.front()) {
                // The loop stops right after the erase, since the iterator is no longer valid.
                m_store->messages.erase(it);
                break;
            }
    }
    restart();
    ASSERT_EQ(sync()->error(), 0);
    // The store held two rows where the server reports three messages. The row count breaks the
    // match even though the mod-sequence is unchanged, and the lost message is fetched again.
    EXPECT_EQ(remoteIDs(), last);
}

// A mailbox made again with as many messages (its mod-sequence may well be the same) is reset by
// its new UIDVALIDITY, also when the stored row carries a mod-sequence.
TEST_F(ImapSessionTest, ANewUidValidityResetsAMailboxCheckedByModSequence)
{
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(peers::deliver(peers::kUser, message(i), "Work").ok);
    start();
    ASSERT_TRUE(waitForCommand(m_session->updateMailboxes().get(), 30s));
    ASSERT_EQ(sync("Work")->error(), 0);
    // A copy of the row, because the stored one is rewritten by the later sync.
    const StoredMailbox before = *m_store->mailboxForURL(url("Work"));
    ASSERT_NE(before.modSeq, 0u);
    m_session->sessionWillTerminate(true);
    m_session.reset();

    peers::kick(peers::kUser);
    ASSERT_TRUE(peers::doveadm({"mailbox", "delete", "-u", peers::kUser, "Work"}).ok);
    std::this_thread::sleep_for(1100ms); // a new UIDVALIDITY is the creation second
    // As many messages as before but numbered 11 to 13, so their subjects tell them apart from the
    // old ones. Rows kept by mistake would show up as "Message 1" to "Message 3".
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(peers::deliver(peers::kUser, message(10 + i), "Work").ok);
    start();
    ASSERT_TRUE(waitForCommand(m_session->updateMailboxes().get(), 30s));
    ASSERT_EQ(sync("Work")->error(), 0);
    EXPECT_NE(m_store->mailboxForURL(url("Work"))->validity, before.validity);
    QStringList subjects;
    for (const MemoryMessage &m : m_store->messagesIn(url("Work")))
        subjects << m.headers.subject;
    subjects.sort();
    EXPECT_EQ(subjects, (QStringList{"Message 11", "Message 12", "Message 13"}));
}

TEST_F(ImapSessionTest, ListingsWithoutInboxKeepRowsAndNamesStayInsideTheCache)
{
    FakeImapServer server;
    m_account->port = server.port();
    m_account->security = kSecurityNone;
    start();
    // Rows are created directly in the store, as if an earlier session had left them, to see which
    // of them each listing removes.
    const qint64 inbox = m_store->createMailbox(url("INBOX"), 7, 0x80000001u);
    const qint64 work = m_store->createMailbox(url("Work"), 7, 0x1);
    (void)m_store->addMessage(work, {.subject = "kept", .remoteID = 1}, 0, 0, {});

    // An empty listing is no proof that the folders are gone, so both rows must survive it.
    server.setFolders({});
    EXPECT_EQ(waitForCommand(m_session->updateMailboxes().get(), 30s), true);
    EXPECT_EQ(m_store->mailboxCount(), 2);
    // A listing that names a folder but lacks INBOX counts as incomplete too: Work and its message
    // stay although they are not in it.
    server.setFolders({"Other"});
    waitForCommand(m_session->updateMailboxes().get(), 30s);
    EXPECT_TRUE(m_store->mailboxForURL(url("Work")));
    EXPECT_EQ(m_store->messagesIn(url("Work")).size(), 1);

    // A complete listing (with INBOX) drops what the server no longer has; "../../x" stays a name.
    server.setFolders({"INBOX", "../../x", "a/../../../y"});
    waitForCommand(m_session->updateMailboxes().get(), 30s);
    EXPECT_FALSE(m_store->mailboxForURL(url("Work")));
    EXPECT_TRUE(m_store->mailboxForURL(url("INBOX")));
    // The Inbox keeps its row id through all three listings, so it was recognised rather than
    // deleted and made anew.
    EXPECT_EQ(m_store->mailboxForURL(url("INBOX"))->id, inbox);
    int checked = 0;
    for (const StoredMailbox &m : m_store->mailboxesForAccount(7)) {
        // Two guards on the same names: no URL may contain a climbing segment, and the folder
        // derived from it must lie inside the cache root even though the test cache joins the
        // strings blindly.
        EXPECT_FALSE(m.url.contains("/../")) << m.url.toStdString();
        EXPECT_TRUE(IMAPSession::pathIsInside(m_cache->root, m_cache->cacheFolderPathForMailbox(m.url)))
            << m.url.toStdString();
        ++checked;
    }
    EXPECT_EQ(checked, 3);
    // The escaped name goes back to the server as it was.
    EXPECT_EQ(CClientSession::cclientMailboxFromPath(m_session->pathForMailboxURL(url("%2E%2E/%2E%2E/x")), '/'),
              QByteArray("../../x"));

    // Deleting such a folder never removes anything outside the cache.
    QDir().mkpath(m_dir.path() + "/outside");
    // The comparison has to resolve the dots. As plain text this path begins with the cache root,
    // yet it points to the folder next to it.
    EXPECT_FALSE(IMAPSession::pathIsInside(m_cache->root, m_cache->root + "/../outside"));
    // The command is given the raw server name. If it were used as a path, two steps up from the
    // cache would leave the test's directory; the neighbouring folder must still exist afterwards.
    EXPECT_EQ(run("deletefolder", {{"mailbox", "../../x"}})->error(), 0);
    EXPECT_TRUE(QDir(m_dir.path() + "/outside").exists());
}

// A selectable mailbox without a name (which would stand for the account itself) gets no row; the
// listing around it still counts as complete.
TEST_F(ImapSessionTest, AListedMailboxWithoutANameGetsNoRow)
{
    FakeImapServer server;
    m_account->port = server.port();
    m_account->security = kSecurityNone;
    start();
    (void)m_store->createMailbox(url("Gone"), 7, 0x1);
    // "Gone" was stored beforehand and is not listed here. Its removal shows that the nameless
    // entry did not make the listing incomplete.
    server.setFolders({"INBOX", "", "Work"});
    EXPECT_EQ(waitForCommand(m_session->updateMailboxes().get(), 30s), true);
    QStringList urls;
    for (const StoredMailbox &m : m_store->mailboxesForAccount(7))
        urls << m.url;
    urls.sort();
    EXPECT_EQ(urls, QStringList({url("INBOX"), url("Work")}));
}

// What a move, and a deletion with expunge (in Trash, or of a move's sources in another account),
// ask of servers with and without MOVE and UIDPLUS: never a plain EXPUNGE, which would also take
// messages another client only marked deleted. A deletion that cannot expunge alone says so.
TEST_F(ImapSessionTest, AMoveOrDeletionExpungesOnlyItsOwnMessagesWhateverTheServerOffers)
{
    // The uids are given as 9, 3, 4 and expected as 3:4,9: the session sorts them and joins
    // neighbours into a range. The order of the commands matters as well, since the originals may
    // be marked only after the copy has been made.
    const struct {
        bool deletion;
        const char *capabilities;
        std::vector<std::string> expected; // in order, among the commands sent
    } cases[] = {
        {false, "UIDPLUS MOVE", {"UID MOVE 3:4,9 \"Archive\""}},
        {false, "UIDPLUS", {"UID COPY 3:4,9 \"Archive\"", "UID STORE 3:4,9 +Flags.silent (\\Deleted)", "UID EXPUNGE 3:4,9"}},
        // Without UID EXPUNGE the sources stay marked deleted rather than taking others with them.
        {false, "", {"UID COPY 3:4,9 \"Archive\"", "UID STORE 3:4,9 +Flags.silent (\\Deleted)"}},
        {true, "UIDPLUS", {"UID STORE 3:4,9 +Flags.silent (\\Deleted)", "UID EXPUNGE 3:4,9"}},
        {true, "", {"UID STORE 3:4,9 +Flags.silent (\\Deleted)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.deletion ? "deletion, " : "move, ") + c.capabilities);
        FakeImapServer server;
        server.setCapabilities(c.capabilities);
        server.setFolders({"INBOX", "Archive"});
        m_account->port = server.port();
        m_account->security = kSecurityNone;
        start();
        waitForCommand(m_session->updateMailboxes().get(), 30s);
        auto move = c.deletion ? run(kCommandDeleteMessages, {{kKeyMailbox, "INBOX"}, {kKeyRemoteIDs, QVariantList{9, 3, 4}},
                                                              {kKeyExpunge, true}, {kKeySkipUpdateMailbox, true}})
                               : run(kCommandMoveMessages, {{kKeyMailbox, "INBOX"}, {kKeyDestMailbox, "Archive"},
                                                            {kKeyUIDs, QVariantList{9, 3, 4}}});
        EXPECT_EQ(move->error(), 0) << move->errorMessage().toStdString();
        // Tells whether any capability was offered: an empty string begins with the zero byte.
        // With UIDPLUS nothing stays marked; without it all three messages do, and the reply says
        // so.
        if (c.deletion)
            EXPECT_EQ(move->response().value(kKeyLeftMarkedDeleted).toInt(), *c.capabilities ? 0 : 3);
        const std::vector<std::string> sent = server.commands();
        std::string all;
        for (const std::string &command : sent)
            all += command + "\n";
        // Each search starts where the previous one ended, so the expected commands must appear in
        // the given order, with others allowed between them. Once one is missing, the position
        // stays at the end and the later ones fail too.
        auto at = sent.begin();
        for (const std::string &command : c.expected) {
            at = std::find(at, sent.end(), command);
            EXPECT_NE(at, sent.end()) << command << " not among:\n" << all;
        }
        for (const std::string &command : sent)
            EXPECT_NE(command, "EXPUNGE");
        // The session has to end within the round, because the server it talks to is destroyed
        // when the round is over.
        m_session->sessionWillTerminate(true);
        m_session.reset();
    }
}

// The same on dovecot offering no UIDPLUS: deleting a message in Trash leaves the message another
// client marked deleted there, and so its own, marked.
TEST_F(ImapSessionTest, WithoutUidplusADeletionInTrashLeavesAnotherClientsDeletedMessage)
{
    // A second account on the same dovecot. Name and password must change together, and its
    // mailboxes are reset here because SetUp did that for the default user only.
    const QString user = QString::fromLatin1(peers::kUserWithoutUidplus);
    m_account->user = user;
    m_account->pass = QString::fromLatin1(peers::kPasswordWithoutUidplus);
    ASSERT_TRUE(peers::resetMailboxes(user).ok);
    for (int i : {1, 2})
        ASSERT_TRUE(peers::deliver(user, message(i), QStringLiteral("Trash")).ok);
    ASSERT_TRUE(peers::doveadm({"flags", "add", "-u", user, "\\Deleted", "mailbox", "Trash", "uid", "2"}).ok);
    start();
    waitForCommand(m_session->updateMailboxes().get(), 30s);
    auto deletion = run(kCommandDeleteMessages, {{kKeyMailbox, "Trash"}, {kKeyRemoteIDs, QVariantList{1}},
                                                 {kKeyExpunge, true}, {kKeySkipUpdateMailbox, true}});
    EXPECT_EQ(deletion->error(), 0) << deletion->errorMessage().toStdString();
    // The reply counts what this command left behind, which is one message. The server shows two
    // marked ones, because the other client's was marked before.
    EXPECT_EQ(deletion->response().value(kKeyLeftMarkedDeleted).toInt(), 1);
    const QByteArray left = peers::doveadm({"fetch", "-u", user, "uid flags", "mailbox", "Trash", "all"}).output;
    EXPECT_EQ(left.count("\\Deleted"), 2) << left.constData();
}

// Emptying Trash on dovecot with and without UIDPLUS: a message another client marked deleted there
// is left to that client, marked; the others go where the server can expunge them alone and stay
// marked, with a note, where it cannot. A bare expunge names its messages: nothing else goes.
TEST_F(ImapSessionTest, EmptyingTrashExpungesOnlyTheMessagesItMarked)
{
    const struct {
        const char *user, *password;
        bool uidplus;
    } cases[] = {{peers::kUser, peers::kPassword, true}, {peers::kUserWithoutUidplus, peers::kPasswordWithoutUidplus, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.user);
        const QString user = QString::fromLatin1(c.user);
        m_account->user = user;
        m_account->pass = QString::fromLatin1(c.password);
        ASSERT_TRUE(peers::resetMailboxes(user).ok);
        for (int i : {1, 2, 3})
            ASSERT_TRUE(peers::deliver(user, message(i), QStringLiteral("Trash")).ok);
        ASSERT_TRUE(peers::doveadm({"flags", "add", "-u", user, "\\Deleted", "mailbox", "Trash", "uid", "2"}).ok);
        start();
        waitForCommand(m_session->updateMailboxes().get(), 30s);
        // Reads the uids and flags from the server itself. simplified() folds line breaks and runs
        // of spaces into single spaces, so a uid and its flags can be matched as one piece of
        // text.
        const auto serverFlags = [&] {
            return QString::fromUtf8(peers::doveadm({"fetch", "-u", user, "uid flags", "mailbox", "Trash", "all"}).output)
                .simplified();
        };
        // An expunge without a list of messages is refused before it can do harm: the message the
        // other client marked must still be there.
        auto bare = run(kCommandExpunge, {{kKeyMailbox, "Trash"}});
        EXPECT_EQ(bare->error(), kErrorMissingParameter);
        EXPECT_TRUE(serverFlags().contains("uid: 2 flags: \\Deleted")) << serverFlags().toStdString();

        auto empty = run(kCommandEmptyFolder, {{kKeyMailbox, "Trash"}});
        EXPECT_EQ(empty->error(), 0) << empty->errorMessage().toStdString();
        const QString left = serverFlags();
        EXPECT_TRUE(left.contains("uid: 2 flags: \\Deleted")) << left.toStdString();
        // With UIDPLUS messages 1 and 3 are expunged and uid 2 alone remains. Without it all three
        // are still there and marked, and the reply counts the two that this command marked.
        if (c.uidplus) {
            EXPECT_EQ(left.count("uid:"), 1) << left.toStdString();
        } else {
            EXPECT_EQ(left.count("\\Deleted"), 3) << left.toStdString();
            EXPECT_EQ(empty->response().value(kKeyLeftMarkedDeleted).toInt(), 2);
        }
        m_session->sessionWillTerminate(true);
        m_session.reset();
    }
}

// A server that does not tell an appended message's uid (no UIDPLUS): the copy is found by its
// Message-ID, the newest of those that hold it (a second save of the same draft), so that the next
// save can replace it; a message without a Message-ID is appended without a search.
TEST_F(ImapSessionTest, AnAppendWithoutItsUidFromTheServerFindsItsCopyByMessageId)
{
    FakeImapServer server;
    server.setFolders({"INBOX", "Drafts"});
    m_account->port = server.port();
    m_account->security = kSecurityNone;
    start();
    const QByteArray noId = QByteArrayLiteral("From: a@example.com\r\nSubject: no id\r\n\r\nBody\r\n");
    // The header name is written in another case and its value stands on a continuation line. Both
    // are legal, and a search for the literal text "Message-ID: <" would miss them.
    const QByteArray foldedId = QByteArrayLiteral("From: a@example.com\r\nMessage-Id:\r\n <m2@example.com>\r\n\r\nBody\r\n");
    // The uids are the append positions. The third message repeats the Message-ID of the first, so
    // the search matches 1 and 3 and must answer 3. The last has no Message-ID and so gets no uid.
    const struct {
        QByteArray message;
        qlonglong uid; // 0: none in the answer
    } cases[] = {{message(1), 1}, {foldedId, 2}, {message(1, QStringLiteral("Saved again")), 3}, {noId, 0}};
    // Counts the searches sent so far. Comparing before and after each append shows that one
    // search is made when there is an id to look for and none otherwise.
    const auto searches = [&server] {
        const std::vector<std::string> sent = server.commands();
        return std::count_if(sent.begin(), sent.end(), [](const std::string &l) { return l.find("SEARCH") != std::string::npos; });
    };
    for (const auto &c : cases) {
        const auto before = searches();
        auto append = run(kCommandAppend, {{kKeyMailbox, "Drafts"}, {"messageAsRFC822Data", c.message}});
        ASSERT_EQ(append->error(), 0) << append->errorMessage().toStdString();
        EXPECT_EQ(append->response().value(kKeyNewRemoteID).toLongLong(), c.uid) << c.message.constData();
        EXPECT_EQ(searches(), before + (c.uid != 0 ? 1 : 0));
    }
    EXPECT_EQ(server.appended().size(), 4u);
    bool askedByHeader = false;
    // The prefix test makes sure the server is asked by header and uid; the second test makes sure
    // the id sent is the message's own, angle brackets included.
    for (const std::string &command : server.commands())
        askedByHeader |= command.rfind("UID SEARCH HEADER Message-ID", 0) == 0 && command.find("<m1@example.com>") != std::string::npos;
    EXPECT_TRUE(askedByHeader);
}

// Whatever line ends a message came with (a cached copy keeps LF), it reaches the server with CRLF:
// the strictest servers refuse bare newlines.
TEST_F(ImapSessionTest, AnAppendedMessageHasCrlfLineEndsWhateverItCameWith)
{
    FakeImapServer server;
    server.setCapabilities("UIDPLUS");
    startOn(server);
    // The mixed case covers the ways to get this wrong: an existing CRLF must not be doubled, a
    // lone LF and a lone CR each become one CRLF, and the final CR after a CRLF counts as a line
    // end of its own.
    const struct {
        QByteArray given;
        std::string sent;
    } cases[] = {
        {"From: a@example.com\nSubject: lf\n\nline one\nline two\n", "From: a@example.com\r\nSubject: lf\r\n\r\nline one\r\nline two\r\n"},
        {"Subject: mixed\r\n\nold\rmac\r\n\r", "Subject: mixed\r\n\r\nold\r\nmac\r\n\r\n"},
        {"Subject: crlf\r\n\r\nalready\r\n", "Subject: crlf\r\n\r\nalready\r\n"},
    };
    for (const auto &c : cases) {
        auto append = run(kCommandAppend, {{kKeyMailbox, "Archive"}, {"messageAsRFC822Data", c.given}});
        EXPECT_EQ(append->error(), 0) << c.given.constData() << append->errorMessage().toStdString();
    }
    const std::vector<std::string> appended = server.appended();
    ASSERT_EQ(appended.size(), std::size(cases));
    for (size_t i = 0; i < appended.size(); ++i)
        EXPECT_EQ(appended[i], cases[i].sent);
}

// A server without NAMESPACE is asked LIST "" "" for its separator before the first command names
// a folder, and the account keeps it for its other connections.
TEST_F(ImapSessionTest, AServerWithoutNamespaceTellsItsSeparatorBeforeAFolderIsNamed)
{
    FakeImapServer server;
    server.setSeparator('.');
    server.setFolders({"INBOX", "INBOX.Work"});
    m_account->port = server.port();
    m_account->security = kSecurityNone;
    start();
    // The folder is named with "/", the separator used on this side. The SELECT checked below
    // shows it as "INBOX.Work", which is possible only if the server's "." was known before the
    // name was sent.
    EXPECT_EQ(run("status", {{"mailbox", "INBOX/Work"}})->error(), 0);
    std::vector<std::string> selects;
    for (const std::string &command : server.commands())
        if (command.rfind("SELECT ", 0) == 0 || command.rfind("EXAMINE ", 0) == 0)
            selects.push_back(command);
    EXPECT_EQ(selects, std::vector<std::string>{"SELECT \"INBOX.Work\""});
    EXPECT_EQ(m_account->serverLayout().separator, '.');
    EXPECT_EQ(m_account->serverLayout().prefix, QString());
}

// A server that keeps folders under "INBOX." and marks its Sent folder (SPECIAL-USE) under another
// name, sent as a literal: Sent is that folder from the moment the session knows the layout, its row
// carries the Sent mark, a folder merely named Sent does not, and an unmarked Drafts is made under
// the prefix. A folder the user chose for a role stays the one.
TEST_F(ImapSessionTest, TheFolderTheServerMarksForARoleIsFoundWhateverItsName)
{
    FakeImapServer server;
    server.setSeparator('.');
    server.setPersonalNamespace("INBOX.");
    server.setFolders({"INBOX", "INBOX.Sent Items", "INBOX.Sent"});
    // The marked folder's name follows as a literal of 16 bytes, the length of "INBOX.Sent Items".
    // The mark stands on the line before the name, so the two have to be brought together.
    server.setListing("* LIST (\\HasNoChildren) \".\" INBOX\r\n"
                      "* LIST (\\HasNoChildren \\Sent) \".\" {16}\r\nINBOX.Sent Items\r\n"
                      "* LIST (\\HasNoChildren) \".\" INBOX.Sent\r\n");
    m_account->port = server.port();
    m_account->security = kSecurityNone;
    start();
    // Asking for the capabilities is enough to learn the layout. The two lookups that follow run
    // before any mailbox row has been stored, so they rest on what this command learnt.
    const TaskCommandRef learnt = m_session->getServerCapabilities();
    ASSERT_TRUE(waitForCommand(learnt.get(), 60000ms));
    EXPECT_EQ(learnt->error(), 0) << learnt->errorMessage().toStdString();
    EXPECT_EQ(m_session->urlLForDefaultMailbox(QStringLiteral("Sent")), url(QStringLiteral("INBOX/Sent%20Items")));
    EXPECT_EQ(m_session->urlLForDefaultMailbox(QStringLiteral("Drafts")), url(QStringLiteral("INBOX/Drafts")));

    const TaskCommandRef listed = m_session->updateMailboxes();
    ASSERT_TRUE(waitForCommand(listed.get(), 60000ms));
    ASSERT_EQ(listed->error(), 0) << listed->errorMessage().toStdString();
    // Just the special-folder bits are kept, so other properties of a mailbox do not affect the
    // comparison.
    std::map<QString, quint32> flags;
    for (const StoredMailbox &m : m_store->mailboxesForAccount(m_account->objectID()))
        flags[m.url] = m.flags & kMailboxSpecialMask;
    EXPECT_EQ(flags[url(QStringLiteral("INBOX/Sent%20Items"))], quint32(kMailboxSent)) << "the name's space is escaped in the URL";
    EXPECT_EQ(flags[url(QStringLiteral("INBOX/Sent"))], 0u);

    // Added while the session runs: the user's choice is consulted at each lookup and goes before
    // the server's mark.
    m_account->assigned.insert(QStringLiteral("Sent"), url(QStringLiteral("INBOX/Sent")));
    EXPECT_EQ(m_session->urlLForDefaultMailbox(QStringLiteral("Sent")), url(QStringLiteral("INBOX/Sent")));
}

TEST_F(ImapSessionTest, QuitDuringLargeFetchEndsQuicklyAndTellsEveryObserver)
{
    fillInbox(1000);
    start();
    waitForCommand(m_session->updateMailboxes().get(), 30s);
    // Counts observer calls. One long sync and three updates waiting behind it make the four
    // expected at the end.
    std::atomic<int> told{0};
    auto big = m_session->updateMessages("INBOX", true, [&](TaskCommand *) { ++told; });
    std::vector<TaskCommandRef> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(m_session->updateMessages("INBOX", false, [&](TaskCommand *) { ++told; }));
    // Waits until rows are arriving, so the session is stopped in the middle of the download and
    // not before or after it.
    ASSERT_TRUE(waitFor([&] { return m_store->messagesIn(url("INBOX")).size() > 20; }, 30000ms));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_session->sessionWillTerminate(true, 2000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(big->completed());
    EXPECT_EQ(big->error(), kErrorAborted);
    // These may never have begun, yet each must end with an error, or whoever waits for it would
    // wait for good.
    for (const auto &c : waiting)
        EXPECT_EQ(c->error(), kErrorAborted);
    EXPECT_TRUE(waitFor([&] { return told == 4; }, 3000ms));
    // Fewer rows than messages proves that the download was cut short, and that the quick end was
    // not simply a finished sync.
    EXPECT_LT(m_store->messagesIn(url("INBOX")).size(), 1000);
}

TEST_F(ImapSessionTest, MessageFetchesGoThroughTheCacheWithTheWorkersStream)
{
    ASSERT_TRUE(peers::deliver(peers::kUser, message(1)).ok);
    // Refers to m_session through the fixture when it is called, so it can be set before the
    // session exists.
    m_cache->m_pathOf = [this](const QString &u) { return m_session->pathForMailboxURL(u); };
    start();
    waitForCommand(m_session->updateMailboxes().get(), 30s);
    ASSERT_EQ(sync()->error(), 0);
    const auto rows = m_store->messagesIn(url("INBOX"));
    ASSERT_EQ(rows.size(), 1);

    EXPECT_EQ(run("fetchmessage", {{"msguid", rows[0].id}})->error(), kErrorUnknownCommand); // no fetching cache
    m_cache->canFetch = true;
    // The number given is the id of a stored row, not a server uid. Neither 0 nor 999999 has a
    // row, and the request must fail before it reaches the cache.
    EXPECT_EQ(run("fetchmessage", {{"msguid", 0}})->error(), kErrorUnknownMessage);
    EXPECT_EQ(run("fetchmessage", {{"msguid", 999999}})->error(), kErrorUnknownMessage);
    auto fetched = run("fetchmessage", {{"msguid", rows[0].id}, {"repType", 2}});
    ASSERT_EQ(fetched->error(), 0);
    EXPECT_EQ(fetched->response().value("bodyText").toString(), "<p>body</p>");
    EXPECT_TRUE(m_cache->gotStream);
    // The command named the row id; the cache receives the message's uid on the server and the
    // mailbox URL, both looked up in the store.
    EXPECT_EQ(m_cache->lastRequest.remoteUid, rows[0].remoteID);
    EXPECT_EQ(m_cache->lastRequest.mailboxURL, url("INBOX"));
    EXPECT_EQ(m_cache->lastRequest.emitFormat, 3);
    auto section = run("fetchsection", {{"msguid", rows[0].id}, {"section", "1"}});
    ASSERT_EQ(section->error(), 0);
    EXPECT_EQ(section->response().value("data").toByteArray(), QByteArray("part data"));
    EXPECT_EQ(m_cache->lastRequest.representation, 3);
}

TEST_F(ImapSessionTest, AppendAndCopyCreateTheirFolderWhenNeededAndEmptyingClearsIt)
{
    start();
    waitForCommand(m_session->updateMailboxes().get(), 30s);
    // An empty name would stand for the account itself and cannot be created.
    EXPECT_EQ(run("cfifneeded", {{"mailbox", ""}})->error(), kErrorEmptyPath);
    EXPECT_FALSE(m_store->mailboxForURL(url("Drafts")));
    auto append = run("append", {{"mailbox", "Drafts"}, {"messageAsRFC822Data", message(1)}});
    ASSERT_EQ(append->error(), 0) << append->errorMessage().toStdString();
    EXPECT_TRUE(m_store->mailboxForURL(url("Drafts")));
    EXPECT_EQ(m_store->mailboxForURL(url("Drafts"))->flags & 0x08000000u, 0x08000000u);
    const quint32 uid = quint32(append->response().value("newRemoteID").toULongLong());
    ASSERT_NE(uid, 0u);
    // One message's header by uid; none for uid 0 or a uid the mailbox lacks, the reply still set.
    const QVariantList one = run("getaheader", {{"mailbox", "Drafts"}, {"uid", uid}})->response().value("headers").toList();
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one.first().toMap().value("uid").toUInt(), uid);
    EXPECT_TRUE(one.first().toMap().value("receivedDate").isValid());
    // uid 0 is no message at all, and uid + 1000 is one the mailbox does not have. Both are
    // answered with an empty list and no error, so a caller has to look at the list.
    for (quint32 missing : {0u, uid + 1000}) {
        auto none = run("getaheader", {{"mailbox", "Drafts"}, {"uid", missing}});
        EXPECT_EQ(none->error(), 0);
        EXPECT_TRUE(none->response().contains("headers"));
        EXPECT_TRUE(none->response().value("headers").toList().isEmpty());
    }
    // The destination does not exist yet either. The messages are given as "uids" here, where the
    // earlier test used "remoteIDs": the copy takes both spellings.
    auto copy = run("copymessages", {{"mailbox", "Drafts"}, {"destMailbox", "Archive2026"}, {"uids", QVariantList{uid}}});
    ASSERT_EQ(copy->error(), 0) << copy->errorMessage().toStdString();
    EXPECT_TRUE(m_store->mailboxForURL(url("Archive2026")));
    // The folder exists by now, so making it if needed must succeed without doing anything, here
    // with the URL in place of the name.
    EXPECT_EQ(run("cfifneeded", {{"mailboxURL", url("Archive2026")}})->error(), 0);

    // Emptying removes the rows and the server's messages, and leaves the folder.
    ASSERT_EQ(run("append", {{"mailbox", "Drafts"}, {"messageAsRFC822Data", message(2)}})->error(), 0);
    // Brings both appended messages into the store, so that the emptying has rows to remove as
    // well as messages on the server.
    sync("Drafts");
    const qint64 drafts = m_store->mailboxForURL(url("Drafts"))->id;
    EXPECT_EQ(m_store->messagesForMailbox(drafts, false).size(), 2);
    auto empty = run("emptyfolder", {{"mailbox", "Drafts"}});
    ASSERT_EQ(empty->error(), 0) << empty->errorMessage().toStdString();
    EXPECT_TRUE(m_store->messagesForMailbox(drafts, false).isEmpty());
    EXPECT_EQ(run("getuids", {{"mailbox", "Drafts"}})->response().value("nbrmsgs").toULongLong(), 0u);
    EXPECT_TRUE(m_store->mailboxForURL(url("Drafts")));
}

TEST_F(ImapSessionTest, AFixedPasswordTheServerRefusedIsOfferedOnceAndTheRefusalReported)
{
    m_account->pass = QStringLiteral("not the password");
    m_account->canChange = false;
    start();
    // The position in the server's log before the first listing. Just the lines written after it
    // are searched, so refusals from other tests do not count.
    const qint64 logStart = peers::dovecotLogSize();
    for (int i = 0; i < 2; ++i) { // a later connection does not offer it again either
        auto list = m_session->updateMailboxes();
        ASSERT_TRUE(waitForCommand(list.get(), 60000ms));
        EXPECT_NE(list->error(), 0);
        EXPECT_TRUE(list->errorMessage().contains(QStringLiteral("[AUTHENTICATIONFAILED] Authentication failed.")))
            << i << ": " << list->errorMessage().toStdString();
    }
    const QByteArray lines = peers::dovecotLogSince(logStart, "auth failed");
    // Both listings reported the refusal, but the server saw the password once. A client that
    // keeps offering a wrong password can get its account locked.
    EXPECT_EQ(lines.count("Password mismatch"), 1) << lines.constData();
}

namespace {

// Courier-IMAP's answers as that server gives them: atoms holding "[", "]" or "~" name no mailbox
// (the quoted forms do), "INBOX.Projekte" is a \Noselect parent, "INBOX.Refused" cannot be
// selected, and IDLE ends only with DONE.
struct CourierLikeServer {
    // Makes each LOGIN command fail. It has no effect on AUTHENTICATE, where the password decides.
    bool refuseLogin = false;
    // With SASL methods (" AUTH=PLAIN AUTH=LOGIN") only acceptedPassword logs in; every password
    // the client offered is in offered.
    std::string auth;
    // With auth left empty the client has no SASL method to choose and falls back on LOGIN, so
    // this field and offered stay unused.
    std::string acceptedPassword;
    std::vector<std::string> offered;
    // Declared after the fields that serve() uses, so it starts when they are ready and stops
    // before they are destroyed. It holds a pointer to this object, which therefore must stay
    // where it is.
    ScriptedServer server{[this](ScriptedServer::Connection &c) { serve(c); }};

    // Goes through QByteArray with its length, so the zero bytes inside a PLAIN response survive.
    static std::string fromBase64(const std::string &text)
    {
        return QByteArray::fromBase64(QByteArray::fromStdString(text)).toStdString();
    }
    // AUTHENTICATE PLAIN or LOGIN without an initial response; false when the client cancelled.
    bool authenticate(ScriptedServer::Connection &c, const std::string &method, std::string &password)
    {
        std::string line;
        if (method == "PLAIN") {
            c.send("+ \r\n");
            if (!c.readLine(line) || line == "*")
                return false;
            const std::string decoded = fromBase64(line);
            // A PLAIN response is three fields separated by zero bytes, the password last. Taking
            // what follows the last zero gives "pw" for "\0u\0pw".
            password = decoded.substr(decoded.rfind('\0') + 1);
            return true;
        }
        c.send("+ VXNlcm5hbWU6\r\n");
        // LOGIN asks twice: the first answer is the user name, which is read and dropped, the
        // second the password. A lone "*" cancels at either step.
        if (!c.readLine(line) || line == "*")
            return false;
        c.send("+ UGFzc3dvcmQ6\r\n");
        if (!c.readLine(line) || line == "*")
            return false;
        password = fromBase64(line);
        return true;
    }

    void serve(ScriptedServer::Connection &c)
    {
        const std::string capabilities = "IMAP4rev1 UIDPLUS IDLE" + auth;
        c.send("* OK [CAPABILITY " + capabilities + "] Courier-IMAP ready.\r\n");
        std::string line;
        while (c.readLine(line)) {
            // Splits a line into tag, command word and argument. The min() calls matter for a line
            // without a space: substr() throws when it starts beyond the end. Only the command
            // word is put in capitals, since mailbox names are case sensitive.
            const std::string tag = line.substr(0, line.find(' '));
            const std::string rest = line.substr(std::min(line.size(), tag.size() + 1));
            std::string verb = rest.substr(0, rest.find(' '));
            for (char &ch : verb)
                ch = char(toupper(static_cast<unsigned char>(ch)));
            const std::string argument = rest.substr(std::min(rest.size(), verb.size() + 1));
            if (verb == "CAPABILITY") {
                c.send("* CAPABILITY " + capabilities + "\r\n" + tag + " OK CAPABILITY completed\r\n");
            } else if (verb == "AUTHENTICATE") {
                std::string password;
                if (!authenticate(c, argument, password)) {
                    c.send(tag + " BAD AUTHENTICATE aborted\r\n");
                    continue;
                }
                // Noted before it is judged, so refused passwords are in the list too, in the
                // order they were tried.
                offered.push_back(password);
                c.send(tag + (password == acceptedPassword ? " OK Logged in.\r\n" : " NO Login failed.\r\n"));
            } else if (verb == "LOGIN") {
                c.send(tag + (refuseLogin ? " NO Login failed.\r\n" : " OK LOGIN Ok.\r\n"));
            } else if (verb == "LIST" || verb == "LSUB") {
                std::string reply;
                for (const char *entry : {"(\\HasChildren) \".\" \"INBOX\"",
                                          "(\\HasNoChildren) \".\" \"INBOX.Curly{1}\"",
                                          "(\\HasNoChildren) \".\" \"INBOX.[Brackets]\"",
                                          "(\\HasNoChildren) \".\" \"INBOX.Tilde~\"",
                                          "(\\Noselect \\HasChildren) \".\" \"INBOX.Projekte\"",
                                          "(\\HasNoChildren) \".\" \"INBOX.Projekte.B&APw-cher\"",
                                          "(\\HasNoChildren) \".\" \"INBOX.Refused\""})
                    reply += "* " + verb + " " + entry + "\r\n";
                c.send(reply + tag + " OK " + verb + " completed\r\n");
            } else if (verb == "SELECT" || verb == "EXAMINE") {
                // A bare name containing one of the three characters is turned down, while the
                // same name in quotes passes. A client that leaves the quotes out therefore fails
                // visibly.
                const bool atomRefused = argument[0] != '"' && argument.find_first_of("[]~") != std::string::npos;
                if (atomRefused || argument == "\"INBOX.Refused\"" || argument == "\"INBOX.Projekte\"") {
                    c.send(tag + " NO Mailbox does not exist, or must be subscribed to.\r\n");
                } else {
                    // Any other mailbox opens empty, so synchronising it succeeds without a single
                    // fetch.
                    c.send("* FLAGS (\\Draft \\Answered \\Flagged \\Deleted \\Seen \\Recent)\r\n"
                           "* OK [PERMANENTFLAGS (\\* \\Draft \\Answered \\Flagged \\Deleted \\Seen)] Limited\r\n"
                           "* 0 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 1765700000] Ok\r\n"
                           "* OK [UIDNEXT 1] Ok\r\n" + tag + " OK [READ-WRITE] Ok\r\n");
                }
            } else if (verb == "IDLE") {
                c.send("+ entering IDLE mode\r\n");
                // While idling, the next line has to be DONE. Anything else, such as LOGOUT sent
                // too early, is answered with NO under the tag of the IDLE command.
                if (!c.readLine(line))
                    return;
                c.send(line == "DONE" ? tag + " OK IDLE completed\r\n"
                                      : tag + " NO Error in IMAP command received by server.\r\n");
            } else if (verb == "LOGOUT") {
                c.send("* BYE Courier-IMAP server shutting down\r\n" + tag + " OK LOGOUT completed\r\n");
                return;
            } else {
                c.send(tag + " OK " + verb + " completed\r\n");
            }
        }
    }
    // The lines the client sent whose command word (after the tag) is verb.
    std::vector<std::string> commands(const std::string &verb)
    {
        // Returns the lines without their tags, so they compare directly with the expected text. A
        // match must be followed by a space or the end of the line, so asking for "LIST" would not
        // return a longer word that begins the same way. Unlike serve(), this is case sensitive.
        std::vector<std::string> out;
        for (const std::string &line : server.lines()) {
            const size_t space = line.find(' ');
            const size_t end = space + 1 + verb.size();
            if (space != std::string::npos && line.compare(space + 1, verb.size(), verb) == 0
                && (line.size() == end || line[end] == ' '))
                out.push_back(line.substr(space + 1));
        }
        return out;
    }
};

} // namespace

TEST_F(ImapSessionTest, OtherServersNamesContainersRefusedSelectsAndIdleAtQuit)
{
    CourierLikeServer courier;
    m_account->port = courier.server.port();
    m_account->security = kSecurityNone;
    m_account->interval = -1; // IDLE on the Inbox
    start();
    ASSERT_TRUE(waitForCommand(m_session->updateMailboxes().get(), 30s));

    // Every listed name is one row with a path of its own: "{" and "}" inside a name are the name's.
    const QList<StoredMailbox> rows = m_store->mailboxesForAccount(7);
    ASSERT_EQ(rows.size(), 7);
    QStringList paths;
    for (const StoredMailbox &row : rows) {
        const QString path = row.url.mid(m_account->urlString().size());
        EXPECT_FALSE(path.isEmpty()) << row.url.toStdString();
        EXPECT_EQ(bool(row.flags & kMailboxNoSelect), path == QLatin1String("INBOX/Projekte")) << path.toStdString();
        paths << path;
    }
    EXPECT_EQ(CClientSession::cclientMailboxFromPath(m_session->pathForMailboxURL(url("INBOX/Curly%7B1%7D")), '.'),
              QByteArray("INBOX.Curly{1}"));

    // A row with a message in the mailbox that cannot be selected. After the refused sync it must
    // still be there: a failed SELECT says nothing about the messages.
    const qint64 refused = m_store->mailboxForURL(url("INBOX/Refused"))->id;
    (void)m_store->addMessage(refused, {.subject = "kept", .remoteID = 1}, 0, 0, {});
    // Each folder is synchronised, the container included. For that one the sync must succeed
    // without a SELECT, which the check of the sent commands confirms.
    for (const QString &path : paths) {
        auto c = sync(path);
        if (path == QLatin1String("INBOX/Refused")) {
            // The server's refusal is the command's error; the rows stay as they were.
            EXPECT_NE(c->error(), 0);
            EXPECT_TRUE(c->errorMessage().contains(QStringLiteral("Mailbox does not exist")))
                << c->errorMessage().toStdString();
        } else {
            EXPECT_EQ(c->error(), 0) << path.toStdString() << ": " << c->errorMessage().toStdString();
        }
    }
    EXPECT_EQ(m_store->messagesIn(url("INBOX/Refused")).size(), 1);
    const std::vector<std::string> selects = courier.commands("SELECT");
    for (const char *expected : {"SELECT \"INBOX.Tilde~\"", "SELECT \"INBOX.[Brackets]\"", "SELECT \"INBOX.Curly{1}\"",
                                 "SELECT \"INBOX.Projekte.B&APw-cher\""})
        EXPECT_NE(std::find(selects.begin(), selects.end(), expected), selects.end()) << expected;
    for (const std::string &select : selects) {
        EXPECT_EQ(select.find("SELECT INBOX."), std::string::npos) << select; // never a bare atom
        EXPECT_NE(select, "SELECT \"INBOX.Projekte\"");                     // never the container
    }

    // Quitting while idling: DONE and its completion, then LOGOUT.
    ASSERT_TRUE(waitFor([&] { return m_session->idleMode() == 1; }, 20000ms));
    m_session->sessionWillTerminate(true);
    m_session.reset();
    // The session is already gone, but the server's thread may still be reading its last lines, so
    // the test waits for both to be recorded.
    ASSERT_TRUE(waitFor([&] { return courier.server.received("DONE") && !courier.commands("LOGOUT").empty(); }, 10000ms));
    const std::vector<std::string> lines = courier.server.lines();
    const auto done = std::find(lines.begin(), lines.end(), "DONE");
    ASSERT_NE(done, lines.end());
    // Checked on both sides: a LOGOUT after DONE and none before it. Sent while the server still
    // idles, LOGOUT would be taken for a faulty end of IDLE.
    EXPECT_TRUE(std::any_of(done + 1, lines.end(), [](const std::string &l) { return l.find(" LOGOUT") != std::string::npos; }));
    EXPECT_FALSE(std::any_of(lines.begin(), done, [](const std::string &l) { return l.find(" LOGOUT") != std::string::npos; }));
}

TEST_F(ImapSessionTest, ARefusedLoginIsReportedOnceWithTheServersText)
{
    CourierLikeServer courier;
    courier.refuseLogin = true;
    m_account->port = courier.server.port();
    m_account->security = kSecurityNone;
    m_account->canChange = false;
    start();
    auto list = m_session->updateMailboxes();
    ASSERT_TRUE(waitForCommand(list.get(), 30s));
    EXPECT_NE(list->error(), 0);
    EXPECT_TRUE(list->errorMessage().contains(QStringLiteral("Login failed."))) << list->errorMessage().toStdString();
    // The server lists no SASL method, so the password goes out with LOGIN. Exactly one such
    // command shows that the refused password was not tried again.
    EXPECT_EQ(courier.commands("LOGIN").size(), 1u);
}

TEST_F(ImapSessionTest, AfterARefusalAChangeablePasswordIsAskedForNotOfferedUnderTheNextMethod)
{
    // The server offers two login methods; the library starts its trial count over for the second.
    struct Case {
        const char *answer; // what the user types when asked; empty cancels
        bool loggedIn;
    };
    // One round in which the user cancels the question and one in which the right password is
    // typed.
    for (const Case &test : {Case{"", false}, Case{"right", true}}) {
        SCOPED_TRACE(test.answer);
        CourierLikeServer courier;
        courier.auth = " AUTH=PLAIN AUTH=LOGIN";
        courier.acceptedPassword = "right";
        m_account->port = courier.server.port();
        m_account->security = kSecurityNone;
        // The account is shared by both rounds, so password, answer and counter are set afresh for
        // each.
        m_account->pass = QStringLiteral("stale");
        m_account->answer = QString::fromLatin1(test.answer);
        m_account->asked = 0;
        start();
        auto list = m_session->updateMailboxes();
        ASSERT_TRUE(waitForCommand(list.get(), 30s));
        // Two methods are on offer, but a password refused under one is refused under the other as
        // well, so the stale one may go out a single time.
        EXPECT_EQ(std::count(courier.offered.begin(), courier.offered.end(), "stale"), 1);
        EXPECT_GE(m_account->asked, 1);
        if (test.loggedIn) {
            EXPECT_EQ(list->error(), 0) << list->errorMessage().toStdString();
            EXPECT_EQ(courier.offered, (std::vector<std::string>{"stale", "right"}));
        } else {
            EXPECT_NE(list->error(), 0);
            EXPECT_TRUE(list->errorMessage().contains(QStringLiteral("Login failed."))) << list->errorMessage().toStdString();
            EXPECT_EQ(courier.offered.size(), 1u);
        }
        // Neither round may fall back on the plain LOGIN command once the server has offered its
        // methods.
        EXPECT_TRUE(courier.commands("LOGIN").empty());
        m_session->sessionWillTerminate(true);
        m_session.reset();
    }
}

namespace {

// An Inbox of `count` messages, uid = number, none with flags: while the server answers the header
// fetch that brings message `announceDuring`, it announces unasked that message `announced` is now
// seen and flagged, as a server does when another client changed it.
struct FlagAnnouncingServer {
    unsigned long count = 100;
    // Numbers start at 1, so the default 0 means that nothing is announced.
    unsigned long announceDuring = 0, announced = 0;
    // Set by the server's thread and read by the test, hence atomic. It also limits the
    // announcement to one and tells later fetches to report the new flags.
    std::atomic<bool> didAnnounce{false};
    std::atomic<bool> askedHeaderLines{false}; // a fetch asked for header lines beyond the envelope
    // Last on purpose: the server's thread uses the fields above, so they must exist before it
    // starts and outlive it.
    ScriptedServer server{[this](ScriptedServer::Connection &c) { serve(c); }};

    // "1:64,70,90:*" -> the numbers in it.
    std::vector<unsigned long> numbers(const std::string &set) const
    {
        // Expands a set into single numbers. With 100 messages, "1:64,70,90:*" gives 1 to 64, then
        // 70, then 90 to 100.
        std::vector<unsigned long> out;
        size_t at = 0;
        while (at < set.size()) {
            size_t end = set.find(',', at);
            if (end == std::string::npos)
                end = set.size();
            const std::string range = set.substr(at, end - at);
            const size_t colon = range.find(':');
            auto value = [&](const std::string &v) { return v == "*" ? count : std::stoul(v); };
            unsigned long first = value(range.substr(0, colon));
            unsigned long last = colon == std::string::npos ? first : value(range.substr(colon + 1));
            // A range may be written either way round. This also gives "101:*" its meaning in
            // IMAP: with 100 messages it becomes 100:101, and the limit below leaves the last
            // message, 100.
            if (first > last)
                std::swap(first, last);
            for (unsigned long n = first; n <= std::min(last, count); ++n)
                out.push_back(n);
            at = end + 1;
        }
        return out;
    }
    std::string fetchLine(unsigned long n, const std::string &items, bool uid)
    {
        // Looks for an item's name anywhere in the request. ALL implies what FAST implies plus the
        // envelope, so the short forms and the spelled-out lists produce the same reply.
        auto wants = [&](const char *item) { return items.find(item) != std::string::npos; };
        const bool all = wants("ALL"), fast = all || wants("FAST");
        const std::string number = std::to_string(n);
        std::string reply = "* " + number + " FETCH (";
        std::string literal;
        if (uid || wants("UID"))
            reply += "UID " + number + " ";
        // Once announced, the new flags are reported by ordinary fetches as well, as a server
        // would that has really changed the message.
        if (fast || wants("FLAGS"))
            reply += std::string("FLAGS (") + (didAnnounce && n == announced ? "\\Seen \\Flagged" : "") + ") ";
        if (fast || wants("INTERNALDATE"))
            reply += "INTERNALDATE \"14-Dec-2026 08:00:00 +0000\" ";
        if (fast || wants("RFC822.SIZE"))
            reply += "RFC822.SIZE 120 ";
        if (all || wants("ENVELOPE"))
            reply += "ENVELOPE (\"Mon, 14 Dec 2026 08:00:00 +0000\" \"Message " + number
                     + "\" ((\"Sender\" NIL \"s\" \"example.com\")) ((\"Sender\" NIL \"s\" \"example.com\"))"
                       " ((\"Sender\" NIL \"s\" \"example.com\")) ((NIL NIL \"tbvtest\" \"localhost\")) NIL NIL NIL"
                       " \"<m" + number + "@example.com>\") ";
        if (wants("BODYSTRUCTURE"))
            reply += "BODYSTRUCTURE (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"us-ascii\") NIL NIL \"7BIT\" 8 1 NIL NIL NIL NIL) ";
        // The ten characters of "BODY.PEEK[" are skipped and the section name is copied up to the
        // bracket. The answer is named BODY[...] without PEEK, as the protocol has it, and holds
        // just the empty line that ends a header.
        if (const size_t peek = items.find("BODY.PEEK["); peek != std::string::npos) {
            const size_t close = items.find(']', peek);
            reply += "BODY[" + items.substr(peek + 10, close - peek - 10) + "] {2}\r\n\r\n";
        }
        // The items each end with a space; the last one must go before the closing parenthesis. A
        // reply ending with a literal has no such space and stays as it is.
        if (reply.back() == ' ')
            reply.pop_back();
        return reply + ")\r\n";
    }
    void serve(ScriptedServer::Connection &c)
    {
        c.send("* OK [CAPABILITY IMAP4rev1] ready\r\n");
        std::string line;
        while (c.readLine(line)) {
            const std::string tag = line.substr(0, line.find(' '));
            std::string rest = line.substr(std::min(line.size(), tag.size() + 1));
            // Takes the next word off the front of rest, in capitals. What remains after the
            // command and the set is the list of items a FETCH asks for.
            auto word = [&] {
                std::string w = rest.substr(0, rest.find(' '));
                rest = rest.substr(std::min(rest.size(), w.size() + 1));
                for (char &ch : w)
                    ch = char(toupper(static_cast<unsigned char>(ch)));
                return w;
            };
            std::string verb = word();
            // Uid and number are the same here, so the prefix changes nothing about which messages
            // are meant; it just makes each reply line carry the UID.
            const bool uid = verb == "UID";
            if (uid)
                verb = word();
            if (verb == "CAPABILITY") {
                c.send("* CAPABILITY IMAP4rev1\r\n" + tag + " OK done\r\n");
            } else if (verb == "SELECT" || verb == "EXAMINE") {
                c.send("* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
                       "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft \\*)] ok\r\n* "
                       + std::to_string(count) + " EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 7] ok\r\n"
                       "* OK [UIDNEXT " + std::to_string(count + 1) + "] ok\r\n" + tag + " OK [READ-WRITE] done\r\n");
            } else if (verb == "LIST" || verb == "LSUB") {
                c.send("* " + verb + " () \"/\" \"INBOX\"\r\n" + tag + " OK done\r\n");
            } else if (verb == "FETCH") {
                const std::string set = word();
                const std::vector<unsigned long> wanted = numbers(set);
                if (rest.find("HEADER.FIELDS") != std::string::npos)
                    askedHeaderLines = true;
                std::string reply;
                for (unsigned long n : wanted) {
                    reply += fetchLine(n, rest, uid);
                    // Placed after the line of the chosen message and before the tagged OK, so the
                    // client reads it in the middle of a header fetch about other messages.
                    if (n == announceDuring && !didAnnounce) {
                        didAnnounce = true;
                        reply += "* " + std::to_string(announced) + " FETCH (FLAGS (\\Seen \\Flagged))\r\n";
                    }
                }
                c.send(reply + tag + " OK done\r\n");
            } else if (verb == "LOGOUT") {
                c.send("* BYE bye\r\n" + tag + " OK done\r\n");
                return;
            } else {
                c.send(tag + " OK done\r\n");
            }
        }
    }
};

// Notes the threads that store new rows and that merge the server's flags.
struct ThreadNotingStore : MemoryStore {
    std::set<std::thread::id> mergeThreads;
    void mergeServerFlags(qint64 mailbox, const QList<ServerFlags> &changes, qint64 mask) override
    {
        {
            // The base class's lock guards the set too. The scope releases it before the base
            // method is called, which could not take it otherwise.
            std::lock_guard g(lock);
            mergeThreads.insert(std::this_thread::get_id());
        }
        MemoryStore::mergeServerFlags(mailbox, changes, mask);
    }
};

} // namespace

// A first synchronisation fetches headers on a second thread while the worker stores the rows
// before them: flags the server announces meanwhile reach the store on the worker, and are not
// lost on a row stored only after they came.
TEST_F(ImapSessionTest, FlagsAnnouncedDuringAHeaderDownloadReachTheRowOnTheWorker)
{
    FlagAnnouncingServer imap;
    imap.announceDuring = 65; // in the second batch's answer
    imap.announced = 64;      // the last row of the first batch, still being stored
    // A separate pointer of the derived type, because the test reads mergeThreads at the end and
    // m_store knows just the base.
    auto store = std::make_shared<ThreadNotingStore>();
    std::mutex addLock;
    std::set<std::thread::id> addThreads;
    store->beforeAdd = [&] {
        {
            std::lock_guard g(addLock);
            addThreads.insert(std::this_thread::get_id());
        }
        // 64 rows at 5 ms each take about a third of a second, while the local server answers the
        // second batch at once. The announcement thus arrives before row 64 exists.
        std::this_thread::sleep_for(5ms); // a slow disk: the second batch comes before row 64 is stored
    };
    // Must come before start(), which hands the session the store that is current at that moment.
    m_store = store;
    m_account->port = imap.server.port();
    m_account->security = kSecurityNone;
    start();
    ASSERT_TRUE(waitForCommand(m_session->updateMailboxes().get(), 30s));
    auto first = sync("INBOX", true);
    ASSERT_EQ(first->error(), 0) << first->errorMessage().toStdString();
    ASSERT_TRUE(imap.didAnnounce);
    EXPECT_FALSE(imap.askedHeaderLines) << "no row keeps header lines beyond the envelope";
    const auto rows = m_store->messagesIn(url("INBOX"));
    ASSERT_EQ(rows.size(), 100);
    // Row 64 must carry both flags although they arrived before the row did; all other rows must
    // carry neither, so the change did not land on a neighbour.
    for (const MemoryMessage &m : rows)
        EXPECT_EQ(m.flags & (kMessageSeen | kMessageFlagged), m.remoteID == 64 ? qint64(kMessageSeen | kMessageFlagged) : 0)
            << m.remoteID;
    std::lock_guard g(addLock);
    // One single thread stored the rows. The comparison that follows then means that the flags
    // were merged on that same thread.
    ASSERT_EQ(addThreads.size(), 1u);
    std::lock_guard s(store->lock);
    EXPECT_EQ(store->mergeThreads, addThreads) << "the flags were merged on another thread than the worker's";
}

TEST_F(ImapSessionTest, AFolderNamedWithBracketsTildeAndBracesRoundTrips)
{
    start();
    const QString name = QStringLiteral("a[b]~c{1}");
    ASSERT_EQ(run("createfolder", {{"mailbox", name}})->error(), 0);
    ASSERT_TRUE(peers::deliver(peers::kUser, message(1, "in a[b]~c{1}"), name).ok);
    ASSERT_TRUE(waitForCommand(m_session->updateMailboxes().get(), 30s));
    std::optional<StoredMailbox> row;
    // Finds the row by either reading of its URL: through the session's own conversion, or by
    // turning the part after the account's URL back into the server's name. The test does not
    // depend on how the special characters are escaped.
    for (const StoredMailbox &m : m_store->mailboxesForAccount(7))
        if (m_session->pathForMailboxURL(m.url) == name
            || CClientSession::cclientMailboxFromPath(m.url.mid(m_account->urlString().size()), '/') == name.toUtf8())
            row = m;
    ASSERT_TRUE(row) << "no row for the folder";
    // Uses the escaped path exactly as stored, the way a caller holding the row would, so the sync
    // has to turn it back into the name the server knows.
    const QString path = row->url.mid(m_account->urlString().size());
    auto synced = sync(path);
    ASSERT_EQ(synced->error(), 0) << synced->errorMessage().toStdString();
    ASSERT_EQ(m_store->messagesIn(row->url).size(), 1);
    EXPECT_EQ(m_store->messagesIn(row->url).front().headers.subject, "in a[b]~c{1}");

    // Renames to a name with the same special characters, so both arguments of the command need
    // the same care. The listing must then show the new name and no longer the old one.
    ASSERT_EQ(run("renamefolder", {{"mailbox", name}, {"newname", "a[b]~c{2}"}})->error(), 0);
    auto list = run("list");
    QStringList names;
    for (const QVariant &e : list->response().value("mailboxes").toList())
        names << e.toMap().value("name").toString();
    EXPECT_TRUE(names.contains("a[b]~c{2}")) << names.join(',').toStdString();
    EXPECT_FALSE(names.contains(name));
}

// A rename tells the auto-filer where each renamed mailbox now lies, so its corpus follows the folder.
TEST_F(ImapSessionTest, ARenameQueuesChangeMailboxForTheRenamedRows)
{
    start();
    ASSERT_EQ(run("createfolder", {{"mailbox", "Projects"}})->error(), 0);
    ASSERT_TRUE(waitForCommand(m_session->updateMailboxes().get(), 30s));
    // Read before the rename, for its id. The notice must carry that same id, since the row is
    // kept and just its place changes.
    std::optional<StoredMailbox> row = m_store->mailboxForURL(url(QStringLiteral("Projects")));
    ASSERT_TRUE(row);
    {
        // Drops what the steps so far may have queued, so the single item counted below can come
        // from the rename alone.
        std::lock_guard g(m_pipelineLock);
        m_pipeline.clear();
    }
    ASSERT_EQ(run("renamefolder", {{"mailbox", "Projects"}, {"newname", "Done"}})->error(), 0);
    EXPECT_TRUE(m_store->mailboxForURL(url(QStringLiteral("Done"))));
    std::lock_guard g(m_pipelineLock);
    ASSERT_EQ(m_pipeline.size(), 1u);
    // No message is meant, so the uid is 0; the mailbox is named by its row id in the parameters.
    EXPECT_EQ(m_pipeline[0].uid, 0);
    EXPECT_EQ(m_pipeline[0].queue, 4);
    EXPECT_EQ(m_pipeline[0].parameters.value("action").toString(), QStringLiteral("changemailbox"));
    EXPECT_EQ(m_pipeline[0].parameters.value("mailbox").toLongLong(), row->id);
    run("deletefolder", {{"mailbox", "Done"}});
}
