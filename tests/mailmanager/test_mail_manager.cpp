// The mail manager: queues, hand-over between the five workers, recovery of forgotten rows,
// fetching on demand and shutdown.
#include "mailmanager/MailManager.h"
#include "support/EventLoop.h"
#include "support/PipelineFixture.h"

#include "core/Task.h"
#include "database/SQLMailbox.h"
#include "database/SQLiteWrapper.h"

#include <QElapsedTimer>

using namespace tbv;
using namespace tbv::test;
using namespace std::chrono_literals;

namespace {

QVariantMap item(qint64 uid, const QString &action = QString())
{
    QVariantMap m{{MailQueueKey::msguid, uid}};
    if (!action.isNull())
        m.insert(MailQueueKey::action, action);
    return m;
}

qint64 uidOf(const std::optional<MailQueueItem> &i)
{
    return i ? i->value(MailQueueKey::msguid).toLongLong() : -1;
}

TEST(MailQueues, ForceAheadReadyItemsAndActionRemoval)
{
    auto manager = std::make_shared<MailManager>(MailManager::Options{});
    manager->addMessage(1, 3);
    manager->addMessage(2, 3, {{MailQueueKey::action, QStringLiteral("getAutoreplyCandidates")}});
    manager->addMessage(3, 3, {{MailQueueKey::action, QStringLiteral("getAutoreplyCandidates")}});
    manager->addMessage(4, 3, {{MailQueueKey::action, QStringLiteral("markAsJunk")}});
    manager->addMessage(5, 3);
    manager->addMessage(6, 3, {}, true);
    // Another worker's fetch completes: the item comes back ahead of everything, with its error.
    auto fetched = TaskCommand::createWithCommand(QStringLiteral("fetchmessage"),
                        {{QStringLiteral("mailManagerObject"), item(7)}, {QStringLiteral("mailManagerQueueID"), 3}});
    fetched->setError(-9989);
    manager->messageReady(fetched.get());
    manager->removeMessagesWithAction(QStringLiteral("getautoreplycandidates"), 3);

    EXPECT_EQ(manager->countObjectFromQueue(3), 5);
    auto first = manager->popObjectFromQueue(3, 10);
    EXPECT_EQ(uidOf(first), 7);
    EXPECT_EQ(first->value(MailQueueKey::fetchError).toInt(), -9989);
    std::vector<qint64> rest;
    while (auto next = manager->popObjectFromQueue(3, 10))
        rest.push_back(uidOf(next));
    EXPECT_EQ(rest, (std::vector<qint64>{6, 1, 4, 5}));

    // Out-of-range queues and a command without the manager's keys are ignored.
    manager->addMessage(9, 5);
    manager->addMessage(9, -1);
    auto foreign = TaskCommand::createWithCommand(QStringLiteral("fetchmessage"), {});
    manager->messageReady(foreign.get());
    for (int q = 0; q < 5; ++q)
        EXPECT_EQ(manager->countObjectFromQueue(q), 0);
}

TEST(MailQueues, PopTimesOutOrWakesOnPush)
{
    auto manager = std::make_shared<MailManager>(MailManager::Options{});
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(manager->popObjectFromQueue(1, 300));
    EXPECT_GE(timer.elapsed(), 290);
    std::thread producer([&] {
        std::this_thread::sleep_for(50ms);
        manager->addMessage(11, 1);
    });
    timer.restart();
    EXPECT_EQ(uidOf(manager->popObjectFromQueue(1, 120000)), 11);
    EXPECT_LT(timer.elapsed(), 60000) << "woken by the push, not by the time-out";
    producer.join();
    manager->shutdown();
    manager->addMessage(12, 1);
    EXPECT_EQ(manager->countObjectFromQueue(1), 0);
}

class PipelineTest : public PipelineStoreTest {
protected:
    // Every stage records; the clock is the test's.
    std::shared_ptr<MailManager> start(bool queueLeftovers = false)
    {
        return startPipeline({}, [&](MailManager::Options &options) {
            options.queueLeftoversAtStart = queueLeftovers;
            options.clock = [this] { return clock.load(); };
        });
    }

    std::vector<qint64> rowsAt(qint64 mailbox, int queue, int count)
    {
        std::vector<qint64> uids;
        for (int i = 0; i < count; ++i)
            uids.push_back(rowInQueue(mailbox, queue, QStringLiteral("s%1").arg(i))->uid());
        return uids;
    }

    qint64 countAt(qint64 mailbox, int queue)
    {
        return scalar("select count(*) from messages where mailbox_id=? and queue=?", {mailbox, queue});
    }

    std::atomic<double> clock{1000};
};

TEST_F(PipelineTest, TwoHundredRowsPassEveryStageInOrder)
{
    auto box = newMailbox();
    const auto uids = rowsAt(box->uid(), 10, 200);
    auto manager = start();
    for (qint64 uid : uids)
        manager->addMessage(uid, 0);
    ASSERT_TRUE(pumpUntil([&] { return countAt(box->uid(), 40) == 200; }, 20s)) << countAt(box->uid(), 40);
    for (int i = 0; i < 5; ++i) {
        const auto seen = stages[i]->snapshot();
        ASSERT_EQ(seen.size(), 200u) << "stage " << i;
        // Each stage sees the row carrying its own value: the value is written before the hand-over.
        for (const auto &s : seen)
            EXPECT_EQ(s.rowQueue, MailQueueService::queueID(i)) << "stage " << i << " uid " << s.uid;
    }
    EXPECT_EQ(stages[4]->snapshot().front().uid, uids.front());
}

TEST_F(PipelineTest, RecoveryWaitsForEachWorkersDelayAndIdleSessions)
{
    auto box = newMailbox();
    std::array<std::vector<qint64>, 5> rows;
    for (int i = 0; i < 5; ++i)
        rows[i] = rowsAt(box->uid(), MailQueueService::queueID(i), 3);
    auto manager = start();
    auto stays = [&](std::initializer_list<int> workers) {
        std::this_thread::sleep_for(2600ms); // more than worker 0's pop time-out
        for (int i : workers)
            EXPECT_EQ(countAt(box->uid(), MailQueueService::queueID(i)), 3) << "worker " << i << " at " << clock;
    };
    stays({0, 1, 2, 3, 4});
    clock = 1015; // the delays must have passed, not just been reached
    stays({0, 1, 2, 3, 4});
    clock = 1016;
    ASSERT_TRUE(pumpUntil([&] { return countAt(box->uid(), 14) == 0 && countAt(box->uid(), 16) == 0; }, 5s));
    stays({0, 3, 4});
    sessions->idling = false;
    clock = 1121;
    stays({0, 3, 4});
    sessions->idling = true;
    ASSERT_TRUE(pumpUntil([&] { return countAt(box->uid(), 40) == 15; }, 8s)) << countAt(box->uid(), 40);
    // Recovered items carry no action.
    for (const auto &s : stages[0]->snapshot())
        EXPECT_FALSE(s.item.contains(MailQueueKey::action));
}

// A pipeline with nothing to do sleeps: once every recovery check has looked at the store and found
// nothing, no worker wakes until something happens. Rows a commit leaves at a stage's value (here
// written by another connection, as a tool's would be) are found after the change is announced.
TEST_F(PipelineTest, IdleWorkersWaitForWorkInsteadOfPolling)
{
    auto box = newMailbox();
    auto manager = start();
    clock = 1200; // every recovery delay has passed
    const auto idles = [&] {
        int n = 0;
        for (auto &stage : stages)
            n += stage->idles.load();
        return n;
    };
    // Each worker's first recovery check comes after one time-out (2 s at most); then they sleep.
    ASSERT_TRUE(pumpUntil([&] { return idles() >= 5; }, 10s)) << idles();
    const int settled = idles();
    // Longer than any worker's time-out: a worker that polls wakes within it.
    std::this_thread::sleep_for(3000ms);
    EXPECT_EQ(idles(), settled) << "a worker woke with nothing to do";

    // An item wakes its worker and the stages after it, each once more after its item (the flush).
    const qint64 uid = rowInQueue(box->uid(), 10, QStringLiteral("new"))->uid();
    manager->addMessage(uid, 0);
    ASSERT_TRUE(pumpUntil([&] { return stages[4]->snapshot().size() == 1; }, 5s));
    ASSERT_TRUE(pumpUntil([&] { return scalar("select queue from messages where ROWID=?", {uid}) == 40; }, 5s));
    // Each stage's flush after its item comes one time-out after the item.
    ASSERT_TRUE(pumpUntil([&] { return idles() >= settled + int(stages.size()); }, 10s)) << idles() - settled;
    const int afterItem = idles();
    std::this_thread::sleep_for(3000ms);
    EXPECT_EQ(idles(), afterItem) << "a worker woke with nothing to do after the item";

    // A row left at the rules' value without an item: found once the change is announced.
    const qint64 left = rowInQueue(box->uid(), 14, QStringLiteral("left"))->uid();
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto &s : stages[1]->snapshot())
            if (s.uid == left)
                return true;
        return false;
    }, 5s));
}

// Rows an earlier run (or a synchronisation without the pipeline) left at a stage are queued when the
// workers start, long before any recovery check; a session's item for one of them does not make a
// stage see it twice.
TEST_F(PipelineTest, RowsLeftAtAStageAreQueuedAtStartAndNotDoubled)
{
    auto box = newMailbox();
    std::array<std::vector<qint64>, 5> rows;
    for (int i = 0; i < 5; ++i)
        rows[i] = rowsAt(box->uid(), MailQueueService::queueID(i), 3);
    sessions->idling = false; // no recovery check may run
    auto manager = start(true);
    manager->addMessage(rows[0][0], 0, {{MailQueueKey::incoming, true}}); // as its session would
    ASSERT_TRUE(pumpUntil([&] { return countAt(box->uid(), 40) == 15; }, 8s)) << countAt(box->uid(), 40);
    std::this_thread::sleep_for(500ms);
    for (int i = 0; i < 5; ++i) {
        std::map<qint64, int> times;
        for (const auto &s : stages[i]->snapshot())
            ++times[s.uid];
        EXPECT_EQ(times.size(), size_t(3 * (i + 1))) << "stage " << i;
        for (const auto &[uid, n] : times)
            EXPECT_EQ(n, 1) << "stage " << i << " uid " << uid;
    }
}

// A first scan left at the first stage (a large mailbox synchronised without the pipeline) is queued
// a batch at a time, the next once the queue has run dry: every row still passes every stage once,
// and the first worker never holds more than one batch of them in memory.
TEST_F(PipelineTest, ManyRowsLeftAtTheFirstStageAreQueuedInBatchesAndAllPass)
{
    auto box = newMailbox();
    const auto uids = rowsAt(box->uid(), 10, 1100);
    sessions->idling = false; // no recovery check may run
    auto manager = start(true);
    ASSERT_TRUE(pumpUntil([&] { return countAt(box->uid(), 40) == 1100; }, 120s)) << countAt(box->uid(), 40);
    // The queue's length as the stage took each item: the first stage drains a batch in a moment,
    // which a look from this thread may miss on a loaded machine.
    int most = 0;
    std::map<qint64, int> times;
    for (const auto &s : stages[0]->snapshot()) {
        most = std::max(most, s.waiting + 1);
        ++times[s.uid];
    }
    EXPECT_LE(most, 500);
    EXPECT_GT(most, 1);
    EXPECT_EQ(times.size(), uids.size());
    for (const auto &[uid, n] : times)
        EXPECT_EQ(n, 1) << uid;
}

// Every worker saves its pool after each item while the others change the same cached records and
// every recovery check runs: no hand-over is lost, and no stage sees a row twice.
TEST_F(PipelineTest, HandOversSurviveConcurrentPoolSavesAndRecoveryChecks)
{
    auto box = newMailbox();
    const auto uids = rowsAt(box->uid(), 10, 250);
    clock = 2000; // every recovery delay has passed from the start
    auto manager = start();
    for (auto &stage : stages)
        stage->flushEachItem = true;
    for (qint64 uid : uids)
        manager->addMessage(uid, 0);
    ASSERT_TRUE(pumpUntil([&] { return countAt(box->uid(), 40) == 250; }, 60s)) << countAt(box->uid(), 40);
    std::this_thread::sleep_for(2600ms); // recovery checks after the last hand-over find nothing
    for (int i = 0; i < 5; ++i) {
        std::map<qint64, int> times;
        for (const auto &s : stages[i]->snapshot())
            ++times[s.uid];
        EXPECT_EQ(times.size(), 250u) << "stage " << i;
        for (const auto &[uid, n] : times)
            EXPECT_EQ(n, 1) << "stage " << i << " uid " << uid;
    }
}

// A row below 40 whose cached record holds another value is skipped only while that value's save
// is really pending; a record whose change never reached the row (nothing left to save it) must not
// keep the row from its stage.
TEST_F(PipelineTest, RecoverySkipsOnlyRowsWhoseSaveIsPending)
{
    auto box = newMailbox();
    const auto uids = rowsAt(box->uid(), 30, 2);
    tbv::Ref<SQLMessage> stale = SQLMessage::getObjectWithUID(uids[0], db);
    stale->setQueue(40); // clean: no pool holds a change for the row
    tbv::Ref<SQLMessage> pending = SQLMessage::getObjectWithUID(uids[1], db);
    pending->updateQueue(40, db); // dirty: its pool has not saved it yet
    auto manager = start();
    clock = 1121;
    ASSERT_TRUE(pumpUntil([&] { return countAt(box->uid(), 40) == 1; }, 8s));
    std::this_thread::sleep_for(1200ms); // more recovery checks of worker 4
    auto seen = stages[4]->snapshot();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.front().uid, uids[0]);
    EXPECT_EQ(seen.front().rowQueue, 30);
    EXPECT_EQ(countAt(box->uid(), 30), 1);

    ASSERT_EQ(pending->saveToDB(db), uids[1]);
    EXPECT_EQ(countAt(box->uid(), 40), 2);
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(stages[4]->snapshot().size(), 1u);
}

TEST_F(PipelineTest, RecoveredUnseenInboxRowsAreIncoming)
{
    auto inbox = newMailbox(1, kMailboxInbox);
    auto other = newMailbox();
    const qint64 unseen = rowsAt(inbox->uid(), 14, 1).front();
    tbv::Ref<SQLMessage> seenRow = newMessage(inbox->uid(), QStringLiteral("b@example.org"), QStringLiteral("seen"),
                                              kMessageSeen);
    seenRow->updateQueue(14, db);
    seenRow->saveToDB(db);
    const qint64 elsewhere = rowsAt(other->uid(), 14, 1).front();
    clock = 2000;
    auto manager = start();
    clock = 2016;
    ASSERT_TRUE(pumpUntil([&] { return stages[1]->snapshot().size() == 3; }, 5s));
    for (const auto &s : stages[1]->snapshot())
        EXPECT_EQ(s.item.value(MailQueueKey::incoming).toBool(), s.uid == unseen) << s.uid << " " << elsewhere;
}

TEST_F(PipelineTest, FetchOnDemandParksAndBlocksRecoveryUntilItReturns)
{
    auto box = newMailbox();
    const auto uids = rowsAt(box->uid(), 20, 2);
    auto manager = start();
    stages[3]->park = true;
    manager->addMessage(uids[0], 3);
    ASSERT_TRUE(pumpUntil([&] { return sessions->fetches == 1; }));
    // The other row at 20 is not recovered while the fetch is out.
    clock = 1200;
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(stages[3]->snapshot().size(), 1u);
    EXPECT_EQ(countAt(box->uid(), 20), 2);

    // The fetch fails with "gone": the mailbox is brought up to date and the item dropped; then the
    // recovery finds both rows again.
    sessions->completeFetchesWith = -9989;
    auto done = TaskCommand::createWithCommand(QStringLiteral("fetchmessage"),
                     {{QStringLiteral("mailManagerObject"), stages[3]->snapshot().front().item},
                      {QStringLiteral("mailManagerQueueID"), 3}});
    done->setError(-9989);
    manager->messageReady(done.get());
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard lock(sessions->mutex);
        return !sessions->updates.isEmpty();
    }));
    EXPECT_EQ(sessions->updates.front(), box->url().toString());
    ASSERT_TRUE(pumpUntil([&] { return stages[3]->snapshot().size() >= 3; }, 5s));
}

// A long queue does not become as many fetches waiting in the session's queue: the stage parks at
// most two fetch groups' worth, and takes a new item only as one comes back.
TEST_F(PipelineTest, AStageParksABoundedNumberOfFetches)
{
    auto box = newMailbox();
    const auto uids = rowsAt(box->uid(), 20, 200);
    auto manager = start();
    stages[3]->park = true;
    for (qint64 uid : uids)
        manager->addMessage(uid, 3);
    ASSERT_TRUE(pumpUntil([&] { return sessions->fetches == 128; }, 5s));
    ASSERT_TRUE(pumpUntil([&] { return manager->countObjectFromQueue(3) == 72; }, 5s));
    auto back = TaskCommand::createWithCommand(QStringLiteral("fetchmessage"),
                                               {{QStringLiteral("mailManagerObject"), stages[3]->snapshot().front().item},
                                                {QStringLiteral("mailManagerQueueID"), 3}});
    manager->messageReady(back.get());
    ASSERT_TRUE(pumpUntil([&] { return sessions->fetches == 129; }, 5s));
    EXPECT_EQ(manager->countObjectFromQueue(3), 71);
    EXPECT_EQ(sessions->fetches, 129);
}

TEST_F(PipelineTest, ShutdownReturnsQuicklyMidItemAndWithFetchesOut)
{
    auto box = newMailbox();
    const auto uids = rowsAt(box->uid(), 10, 40);
    auto manager = start();
    stages[0]->busyMs = 300;
    stages[3]->park = true;
    for (qint64 uid : uids)
        manager->addMessage(uid, 0);
    ASSERT_TRUE(pumpUntil([&] { return sessions->fetches >= 1 && stages[0]->snapshot().size() >= 2; }, 5s));
    QElapsedTimer timer;
    timer.start();
    MailManager::uninstall();
    EXPECT_LT(timer.elapsed(), 2000);
    const size_t seenAtShutdown = stages[0]->snapshot().size();
    // A worker's clean-up (its last writes) may outlast the shutdown's bound on a loaded machine
    // (it then finishes detached): what counts is that the workers stop, without the parked fetch
    // and without taking another item.
    EXPECT_TRUE(pumpUntil([&] { return !manager->workersRunning(); }));
    EXPECT_EQ(stages[0]->snapshot().size(), seenAtShutdown);
    EXPECT_NE(MailQueueService::defaultMailManager(), std::static_pointer_cast<MailQueueService>(manager));
    // Rows that were not finished keep their values for the next start.
    EXPECT_GT(countAt(box->uid(), 10), 0);
}

// Writes to the message's row: waits as long as another connection holds the write lock.
class RowWritingStage : public PipelineStage {
public:
    const char *name() const override { return "RowWriting"; }
    QString taskLabel() const override { return QStringLiteral("writing"); }
    Outcome process(MailQueueItem &item, SQLMessage *, SQLMailbox *, StageContext &context) override
    {
        entered = true;
        const QByteArray sql = "update messages set queue=queue where rowid=" +
                               QByteArray::number(item.value(MailQueueKey::msguid).toLongLong());
        context.db->DirectStatement(sql.constData());
        left = true;
        return Outcome::Drop;
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};
};

TEST_F(PipelineTest, ShutdownDoesNotWaitOutAWorkerStuckInADatabaseWait)
{
    auto box = newMailbox();
    const auto uids = rowsAt(box->uid(), 10, 1);
    SQLiteWrapper locker;
    ASSERT_TRUE(locker.Open(getDBFile(MessagesDB), 0, 0));
    // Readers pass; writers wait.
    ASSERT_TRUE(locker.DirectStatement("begin immediate"));

    MailManager::Options options;
    options.sessions = sessions;
    auto stage = std::make_shared<RowWritingStage>();
    options.stages[0] = stage;
    options.startDelayUnitMs = 0;
    options.itemPauseMs = 0;
    std::shared_ptr<MailManager> manager = MailManager::install(options);
    manager->addMessage(uids.front(), 0);
    ASSERT_TRUE(pumpUntil([&] { return stage->entered.load(); }, 5s));

    QElapsedTimer timer;
    timer.start();
    MailManager::uninstall();
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_FALSE(stage->left.load());

    // The busy worker keeps its manager alive and lets go of it once the lock is gone.
    std::weak_ptr<MailManager> weak = manager;
    manager.reset();
    EXPECT_FALSE(weak.expired());
    ASSERT_TRUE(locker.DirectStatement("rollback"));
    EXPECT_TRUE(pumpUntil([&] { return weak.expired(); }, 10s));
    EXPECT_TRUE(stage->left.load());
}

} // namespace
