/*
 * Checks how commands are ordered, run, stopped and completed in an account session, and how
 * sessions are found by URL. The queue tests drive CommandQueue alone; the worker tests push
 * commands into a GateSession, whose worker hands them to dispatchCommand. A "block" command holds
 * that worker, so the test must see blocking turn true before it queues more, or the worker could
 * take the later commands itself. Test and worker share only the gate's atomics and a locked list.
 * The last tests start a CompositionRoot with their own session factory, or call static functions
 * that need no worker.
 */
#include "app/CompositionRoot.h"
#include "sessions/AccountSession.h"
#include "core/ErrorCodes.h"
#include "core/SessionCommands.h"
#include "support/HangWatch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <thread>

using namespace tbv;
using namespace tbv::sessions;
using namespace std::chrono_literals;

namespace {

// An account held in plain fields, so a test can change its namespace or roles between calls. The
// url ends in a slash because tests append a mailbox path to it.
struct TestAccount : SessionAccount {
    QString url = QStringLiteral("imap://tbvtest@localhost/");
    int type = kAccountTypeIMAP;
    QString nameSpace;
    QHash<QString, QString> assignedRoles; // mailbox URL -> role
    QString urlString() const override { return url; }
    int accountType() const override { return type; }
    int objectID() const override { return 1; }
    QString username() const override { return QStringLiteral("tbvtest"); }
    QString serverAddress() const override { return QStringLiteral("localhost"); }
    int serverPort() const override { return 0; }
    int secureConnectionType() const override { return kSecuritySSL; }
    QString password() const override { return {}; }
    QString userNameSpace() const override { return nameSpace; }
    QString specialFolderForMailboxURL(const QString &u) const override { return assignedRoles.value(u); }
    // This is the reverse lookup of assignedRoles, empty when no mailbox has the role. Assign a
    // role to one mailbox only: with two, QHash::key may give either.
    QString mailboxForSpecialFolder(const QString &role) const override { return assignedRoles.key(role); }
};

// A session whose commands are run by the test: "block" waits until released or aborted, "record"
// notes its name.
class GateSession : public AccountSession {
public:
    explicit GateSession(bool scheduled = false)
        : AccountSession(std::make_shared<TestAccount>(), scheduled) {}
    // The worker calls the overrides below and uses this class's members, so it has to be ended
    // here. By the time the base destructor runs, both are gone.
    ~GateSession() override { terminateForDestruction(); }

    // Nothing sets this back to false, so once it is released, a later "block" in the same session
    // returns at once.
    std::atomic<bool> release{false};
    std::atomic<bool> blocking{false};
    // Guards ran, which the worker appends to while the test may be reading it.
    std::mutex recordLock;
    QStringList ran;
    std::atomic<int> idleCycles{0};
    // A plain bool that the worker reads, so set it before setNumberOfSessionThreads starts the
    // worker.
    bool wantsIdleCycles = false;

protected:
    bool workerThreadIdle(SessionWorkerContext &context) override
    {
        // Counted before the base does its idle work, so a test can see a cycle that has begun but
        // not yet ended.
        ++idleCycles;
        return AccountSession::workerThreadIdle(context);
    }
    bool workerWantsIdleCycles(SessionWorkerContext &) override { return wantsIdleCycles; }
    bool dispatchCommand(const TaskCommandRef &command, SessionWorkerContext &) override
    {
        // "block" returns before the recording below, so it is missing from ran. An abort also
        // ends the loop, within about 5 ms, and this still returns true: the aborted error a test
        // then sees is not set here.
        if (command->command() == QLatin1String("block")) {
            blocking = true;
            while (!release && !command->isAborting())
                std::this_thread::sleep_for(5ms);
            blocking = false;
            return true;
        }
        std::lock_guard lock(recordLock);
        ran << command->command();
        // Any name but "unknown" counts as handled. False makes the session complete the command
        // with kErrorUnknownCommand, though its name has been recorded by then.
        return command->command() != QLatin1String("unknown");
    }
};

// Polls on the calling thread, so a condition may itself pump the event loop. The condition is
// tested before the deadline, so it is tried at least once even with a zero timeout.
bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 60000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

} // namespace

// Higher priorities come first, and equals keep their push order unless pushed ahead. In the first
// case a(10), b(100), c(100) give b, c, a; d(100, ahead) goes before b, its equal; e(204) goes
// before them all. In the last case d(200, ahead) stays last, as ahead does not pass a higher
// priority.
TEST(CommandQueue, PriorityOrderTable)
{
    struct Push { const char *name; unsigned priority; bool ahead; };
    struct Case { std::vector<Push> pushes; QStringList order; };
    const std::vector<Case> cases = {
        {{{"a", 10, false}, {"b", 100, false}, {"c", 100, false}, {"d", 100, true}, {"e", 204, true}},
         {"e", "d", "b", "c", "a"}},
        // Priority 0 always goes to the end, even behind lower priorities.
        {{{"a", 1, false}, {"z", 0, false}, {"b", 1, false}}, {"a", "b", "z"}},
        {{{"a", 0, false}, {"b", 0, true}}, {"a", "b"}},
        {{{"a", 201, false}, {"b", 202, true}, {"c", 201, false}, {"d", 200, true}}, {"b", "a", "c", "d"}},
    };
    for (const Case &c : cases) {
        CommandQueue queue;
        for (const Push &p : c.pushes)
            queue.insert(TaskCommand::createWithCommand(QString::fromLatin1(p.name), {}), p.priority, p.ahead);
        QStringList order;
        while (auto command = queue.takeHead())
            order << command->command();
        EXPECT_EQ(order, c.order);
        // Taking a command must also lower its band's counter, so a drained queue counts zero in
        // all three.
        EXPECT_EQ(queue.lowCount() + queue.normalCount() + queue.highCount(), 0u);
    }
}

// The values sit on the band edges: 0 and 1 are low, 2 and 199 normal, 200 and 204 high.
TEST(CommandQueue, BandCounters)
{
    CommandQueue queue;
    for (unsigned p : {0u, 1u, 2u, 199u, 200u, 204u})
        queue.insert(TaskCommand::createWithCommand(QStringLiteral("x"), {}), p, false);
    EXPECT_EQ(queue.lowCount(), 2u);
    EXPECT_EQ(queue.normalCount(), 2u);
    EXPECT_EQ(queue.highCount(), 2u);
}

TEST(AccountSession, RunsCommandsAndCompletesThem)
{
    auto session = std::make_shared<GateSession>();
    session->setNumberOfSessionThreads(1);
    // Asking for the number of threads already set changes nothing and returns false.
    EXPECT_FALSE(session->setNumberOfSessionThreads(1));
    // Starts at 1 so that a 0 can only come from the observer, which copies the command's error.
    std::atomic<int> error{1};
    auto known = session->pushCommand(session->newCommand(QStringLiteral("hello"), {},
                                                          [&](TaskCommand *c) { error = c->error(); }));
    auto unknown = session->pushCommand(TaskCommand::createWithCommand(QStringLiteral("unknown"), {}));
    ASSERT_TRUE(waitForCommand(known.get(), 5s));
    ASSERT_TRUE(waitForCommand(unknown.get(), 5s));
    // The observer is delivered through the main thread's event loop, so waiting for the command
    // is not enough: the events have to be processed here.
    EXPECT_TRUE(waitFor([&] { QCoreApplication::processEvents(); return error == 0; }));
    EXPECT_EQ(unknown->error(), kErrorUnknownCommand);
}

TEST(AccountSession, StopCompletesQueuedCommandsWithTheirError)
{
    auto session = std::make_shared<GateSession>();
    session->setNumberOfSessionThreads(1);
    // Occupies the only worker, so the three commands pushed below are still queued when the stop
    // comes.
    auto running = session->pushCommand(TaskCommand::createWithCommand(QStringLiteral("block"), {}));
    ASSERT_TRUE(waitFor([&] { return session->blocking.load(); }));
    std::atomic<int> notified{0};
    std::vector<TaskCommandRef> queued;
    for (int i = 0; i < 3; ++i)
        queued.push_back(session->pushCommand(
            session->newCommand(QStringLiteral("later"), {}, [&](TaskCommand *) { ++notified; }), 10, false));

    const auto start = std::chrono::steady_clock::now();
    // True aborts the running command as well. Its loop sees the abort and leaves, so the stop
    // must end before the 2 s limit; taking the full time would mean the worker never left.
    EXPECT_TRUE(session->sessionWillTerminate(true, 2000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(running->error(), kErrorAborted);
    for (const auto &c : queued) {
        EXPECT_TRUE(c->completed());
        EXPECT_EQ(c->error(), kErrorAborted);
        EXPECT_FALSE(c->errorMessage().isEmpty());
    }
    // Completions of commands made on the main thread are delivered there.
    EXPECT_TRUE(waitFor([&] { QCoreApplication::processEvents(); return notified == 3; }));
    // No queued command reached dispatchCommand. Reading without the lock is fine, as the worker
    // has ended.
    EXPECT_TRUE(session->ran.isEmpty());

    // A stopped worker takes nothing more: the command completes at once and its observer hears.
    bool heard = false;
    // The observer runs inside pushCommand, before it returns. That is why heard is a plain bool
    // and no events are processed before it is checked.
    auto rejected = session->pushCommand(
        session->newCommand(QStringLiteral("late"), {}, [&](TaskCommand *) { heard = true; }));
    EXPECT_TRUE(rejected->completed());
    EXPECT_EQ(rejected->error(), kErrorNotRunning);
    EXPECT_TRUE(heard);
}

TEST(AccountSession, StopAfterCommandLetsTheCurrentOneFinish)
{
    auto session = std::make_shared<GateSession>();
    session->setNumberOfSessionThreads(1);
    auto running = session->pushCommand(TaskCommand::createWithCommand(QStringLiteral("block"), {}));
    ASSERT_TRUE(waitFor([&] { return session->blocking.load(); }));
    auto queued = session->pushCommand(TaskCommand::createWithCommand(QStringLiteral("later"), {}));
    // The stop has to be asked for before the release. The other way round, the worker could
    // finish "block" and take "later" before it hears of the stop.
    session->cancelWorkers(false);
    session->release = true;
    EXPECT_TRUE(session->sessionWillTerminate(false, 2000ms));
    EXPECT_EQ(running->error(), 0);
    EXPECT_EQ(queued->error(), kErrorAborted);
}

TEST(AccountSession, LowerPriorityRightAfterHigherWaitsOneCycle)
{
    auto session = std::make_shared<GateSession>();
    session->setNumberOfSessionThreads(1);
    session->pushCommand(TaskCommand::createWithCommand(QStringLiteral("block"), {}));
    ASSERT_TRUE(waitFor([&] { return session->blocking.load(); }));
    // The worker is busy: the test pops in its place.
    session->pushCommand(TaskCommand::createWithCommand(QStringLiteral("urgent"), {}), 200, false);
    // Taking "urgent" at 200 makes the session remember a high priority, so "normal" at 10 is held
    // back for one pop and handed out by the next.
    ASSERT_TRUE(session->popCommandForThread(0, 100));
    session->pushCommand(TaskCommand::createWithCommand(QStringLiteral("normal"), {}), 10, false);
    EXPECT_EQ(session->popCommandForThread(0, 100), nullptr);
    auto next = session->popCommandForThread(0, 100);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->command(), QStringLiteral("normal"));
    // An aborted command in the queue is completed with -9995 and skipped.
    auto aborted = session->pushCommand(TaskCommand::createWithCommand(QStringLiteral("x"), {}), 10, false);
    aborted->abort();
    // The last command taken also had priority 10, so this null comes from skipping the aborted
    // command and not from the one-cycle wait.
    EXPECT_EQ(session->popCommandForThread(0, 0), nullptr);
    EXPECT_EQ(aborted->error(), kErrorAborted);
    EXPECT_TRUE(aborted->completed());
    session->release = true;
}

TEST(AccountSession, AnIdleWorkerSleepsUntilWorkUnlessItKeepsIdleDuties)
{
    auto quiet = std::make_shared<GateSession>();
    auto idling = std::make_shared<GateSession>();
    idling->wantsIdleCycles = true;
    quiet->setNumberOfSessionThreads(1);
    idling->setNumberOfSessionThreads(1);
    // The cycles of a session with idle duties are the clock: by its second, a quiet worker would
    // have had its second too if it still polled.
    ASSERT_TRUE(waitFor([&] { return idling->idleCycles >= 2; }));
    // The one cycle is the one after the worker started; it then slept.
    EXPECT_EQ(quiet->idleCycles.load(), 1);
    // A command wakes it, and the quiet after it gets its one cycle.
    quiet->pushCommand(TaskCommand::createWithCommand(QStringLiteral("hello"), {}));
    ASSERT_TRUE(waitFor([&] { return quiet->idleCycles >= 2; }));
    // Declared after both sessions, so it is unlocked before quiet and the mutex in it are
    // destroyed.
    std::lock_guard lock(quiet->recordLock);
    EXPECT_EQ(quiet->ran, QStringList{QStringLiteral("hello")});
}

TEST(AccountSession, ScheduledThreadWakesAtItsNextDutyOnly)
{
    using Clock = AccountSession::ScheduleClock;
    // The times are made up, as the function works from its arguments alone. With now at 20 s, the
    // short duty due at 5 s is already past, and it is returned as it stands, not moved up to now.
    // With notices and queued commands both waiting, the earlier time wins.
    const Clock::time_point t0{}, now = t0 + 20s;
    struct Case { bool notices, queued; Clock::time_point wake; };
    const Case cases[] = {
        {false, false, t0 + 60s},                             // idle: the long duty only
        {true, false, t0 + 5s},                               // notices wait: the short one too
        {false, true, now + AccountSession::kSweepPause},     // queued commands are swept
        {true, true, t0 + 5s},
    };
    for (const Case &c : cases) {
        AccountSession::ScheduleState state{t0, t0, 5s, 60s, c.notices, c.queued};
        EXPECT_EQ(AccountSession::nextScheduledWake(state, now), c.wake) << c.notices << c.queued;
    }
}

// The running "block" does not count, only what is queued. Two normal and nine low commands still
// pass as idling; a third normal one ends it, and in the other session a single high one is
// enough.
TEST(AccountSession, IdlingCountsQueuedWorkByBand)
{
    auto session = std::make_shared<GateSession>();
    session->setNumberOfSessionThreads(1);
    session->pushCommand(TaskCommand::createWithCommand(QStringLiteral("block"), {}));
    ASSERT_TRUE(waitFor([&] { return session->blocking.load(); }));
    for (int i = 0; i < 2; ++i)
        session->pushCommand(TaskCommand::createWithCommand(QStringLiteral("n"), {}), 10, false);
    for (int i = 0; i < 9; ++i)
        session->pushCommand(TaskCommand::createWithCommand(QStringLiteral("l"), {}), 1, false);
    EXPECT_TRUE(session->isIdling());
    session->pushCommand(TaskCommand::createWithCommand(QStringLiteral("n"), {}), 100, false);
    EXPECT_FALSE(session->isIdling());

    auto other = std::make_shared<GateSession>();
    other->setNumberOfSessionThreads(1);
    other->pushCommand(TaskCommand::createWithCommand(QStringLiteral("block"), {}));
    ASSERT_TRUE(waitFor([&] { return other->blocking.load(); }));
    other->pushCommand(TaskCommand::createWithCommand(QStringLiteral("h"), {}), 200, false);
    EXPECT_FALSE(other->isIdling());
    session->release = true;
    other->release = true;
}

// The account part runs up to and including the slash after the host. A URL without that slash
// comes back whole, and one without a scheme gives an empty string.
TEST(AccountSession, SessionMapByAccountPartOfAnyURL)
{
    EXPECT_EQ(AccountSession::accountURIForURL(QStringLiteral("imap://u@host/INBOX/sub")),
              QStringLiteral("imap://u@host/"));
    EXPECT_EQ(AccountSession::accountURIForURL(QStringLiteral("imap://u@host")), QStringLiteral("imap://u@host"));
    EXPECT_TRUE(AccountSession::accountURIForURL(QStringLiteral("no-scheme/INBOX")).isEmpty());
    EXPECT_EQ(AccountSession::sessionForURL(QString()), nullptr);

    int made = 0;
    tbv::app::RootOptions options;
    options.openDatabases = false;
    options.lastLayer = tbv::app::Layer::Platform;
    options.overrides.sessionFactory = [&](const QString &url) -> AccountSession::Ptr {
        // The factory is asked with the account part, not the mailbox URL, so both lookups below
        // arrive at one key and made stays at 1.
        if (url != QLatin1String("imap://u@host/"))
            return nullptr;
        ++made;
        return std::make_shared<GateSession>();
    };
    tbv::app::CompositionRoot root(options);
    ASSERT_TRUE(root.start());
    auto a = AccountSession::sessionForURL(QStringLiteral("imap://u@host/INBOX/sub"));
    auto b = AccountSession::sessionForURL(QStringLiteral("imap://u@host/Sent"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(AccountSession::sessionForURL(QStringLiteral("imap://other@host/")), nullptr);
    AccountSession::removeSessionForAccountURI(QStringLiteral("imap://u@host/"));
    // The factory makes a new session after the removal. As a still holds the old one, the new one
    // cannot have the same address and pass for it.
    EXPECT_NE(AccountSession::sessionForURL(QStringLiteral("imap://u@host/")), a);
    root.stop();
    EXPECT_EQ(AccountSession::sessionForURL(QStringLiteral("imap://u@host/")), nullptr) << "the map and factory are gone";
}

// Making a session may load the accounts, which file their own sessions: a pipeline worker asking
// first at a start did so under the map's lock and never came back. The session filed meanwhile
// serves, and the one made is ended.
TEST(AccountSession, AFactoryThatFilesTheAccountsSessionsMeanwhileDoesNotHang)
{
    const QString url = QStringLiteral("imap://u@host/");
    auto filedByLoading = std::make_shared<GateSession>();
    std::shared_ptr<GateSession> made;
    tbv::app::RootOptions options;
    options.openDatabases = false;
    options.lastLayer = tbv::app::Layer::Platform;
    options.overrides.sessionFactory = [&](const QString &asked) -> AccountSession::Ptr {
        // Files a session under the very key being looked up. addSession needs the map's lock, so
        // this would wait forever if sessionForURL held it while calling the factory.
        AccountSession::addSession(asked, filedByLoading);
        made = std::make_shared<GateSession>();
        // Gives the unused session a live worker, so that there is something to end.
        made->setNumberOfSessionThreads(1);
        return made;
    };
    tbv::app::CompositionRoot root(options);
    ASSERT_TRUE(root.start());
    AccountSession::Ptr got;
    {
        // Covers the lookup alone, so a hang is reported with this text and not blamed on the
        // checks after it.
        const tbv::test::HangWatch watch("asking for a session whose making files one", 120s);
        got = AccountSession::sessionForURL(url + QStringLiteral("INBOX"));
    }
    EXPECT_EQ(got, filedByLoading);
    EXPECT_EQ(AccountSession::sessionForURL(url), filedByLoading);
    ASSERT_TRUE(made);
    // A command pushed to an ended session is already complete when pushCommand returns, so its
    // error can be read without waiting.
    EXPECT_EQ(made->pushCommand(TaskCommand::createWithCommand(QStringLiteral("record"), {}), 1, false)->error(),
              kErrorNotRunning)
        << "the session made in vain was ended";
    root.stop();
}

// INBOX is matched in any letter case, and a path with no special role gives 0.
TEST(AccountSession, SpecialMailboxFlags)
{
    TestAccount account;
    struct Case { const char *path; unsigned flag; };
    for (const Case &c : std::vector<Case>{{"INBOX", 0x80000000u}, {"inbox", 0x80000000u},
                                           {".TBVSync", 0x40000000u}, {"Deferred", 0x20000000u},
                                           {"Templates", 0x10000000u}, {"Sent", 0x01000000u},
                                           {"Trash", 0x02000000u}, {"Junk", 0x04000000u},
                                           {"Drafts", 0x08000000u}, {"Work", 0u}})
        EXPECT_EQ(AccountSession::specialMailboxFlagForPath(QString::fromLatin1(c.path), &account), c.flag) << c.path;
    // Another mailbox assigned as Sent: "Sent" itself is no longer special, the assigned one is.
    account.assignedRoles.insert(account.url + QStringLiteral("Outbox"), QStringLiteral("Sent"));
    EXPECT_EQ(AccountSession::specialMailboxFlagForPath(QStringLiteral("Sent"), &account), 0u);
    EXPECT_EQ(AccountSession::specialMailboxFlagForPath(QStringLiteral("Outbox"), &account), 0x01000000u);
    // The namespace is taken off before the name is matched, so "INBOX.Templates" is judged as
    // "Templates". Without an account even INBOX gets no flag.
    account.nameSpace = QStringLiteral("INBOX.");
    EXPECT_EQ(AccountSession::specialMailboxFlagForPath(QStringLiteral("INBOX.Templates"), &account), 0x10000000u);
    EXPECT_EQ(AccountSession::specialMailboxFlagForPath(QStringLiteral("INBOX"), nullptr), 0u);
}
