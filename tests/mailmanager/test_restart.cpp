// A pipeline killed (SIGKILL) in the middle of its work: on the next start the recovery checks bring
// every row to the end.
#include "support/EventLoop.h"
#include "support/PipelineFakes.h"
#include "support/StoreFixture.h"

#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"

#include <csignal>
#include <cstdlib>

using namespace tbv;
using namespace tbv::test;
using namespace std::chrono_literals;

namespace {

// Kills a working pipeline and checks that a second one finishes what was left. The death-test
// child creates 100 messages, hands them to its manager and raises SIGKILL; the parent then starts
// a manager on the same data folder. Both build their settings with the same helper, with a slow
// stage for the child and a fast one with a hand-set clock for the parent. Progress is measured
// only in the database, as the number of rows below queue 40.
qint64 rowsBelow40(SQLDatabase *db)
{
    return SQLMessage::getMessagesCountMatchingQuery(QStringLiteral("messages.queue < 40"), {}, db);
}

// The busy time makes sure work is left at the kill: 100 items at 30 ms, one after another, take 3
// s in a single stage, twice the child's 1.5 s sleep.
MailManager::Options options(std::shared_ptr<FakePipelineSessions> sessions, std::function<double()> clock, int busyMs)
{
    MailManager::Options o;
    o.sessions = std::move(sessions);
    for (int i = 0; i < 5; ++i) {
        auto stage = std::make_shared<RecordingStage>();
        stage->busyMs = busyMs;
        o.stages[i] = stage;
    }
    o.startDelayUnitMs = 0;
    o.itemPauseMs = 0;
    o.clock = std::move(clock);
    return o;
}

TEST(PipelineRestart, EveryRowReachesTheEndAfterAKill)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child re-runs this test from the top: it finds the data folder through the environment.
    static QTemporaryDir home;
    // Only the first process sets the variable. The child inherits it and so uses the parent's
    // folder instead of its own new one.
    if (!qEnvironmentVariableIsSet("TBV_RESTART_TEST_DIR"))
        qputenv("TBV_RESTART_TEST_DIR", home.path().toUtf8());
    const QString folder = qEnvironmentVariable("TBV_RESTART_TEST_DIR");
    useDataFolder(folder);
    ASSERT_EQ(InitMailDBs(), 0);
    SQLDatabase *db = openDB(MessagesDB);
    auto sessions = std::make_shared<FakePipelineSessions>();

    EXPECT_EXIT(
        {
            auto box = SQLMailbox::createMailbox(tbv::UrlString(QStringLiteral("imap://u@h.example/Killed")), 1, 0, db);
            auto manager = std::make_shared<MailManager>(options(sessions, {}, 30));
            manager->start();
            for (int i = 0; i < 100; ++i) {
                tbv::Ref<SQLMessage> m = SQLMessage::initMessage({.sender = QStringLiteral("a@b.example"),
                    .subject = QStringLiteral("k%1").arg(i), .dateSent = QDateTime::currentDateTimeUtc(), .size = 10},
                    box->uid(), QString(), QString(), db);
                m->updateQueue(10, db);
                m->saveToDB(db);
                // Queued after saveToDB, so the manager finds the row.
                manager->addMessage(m->uid(), 0);
            }
            std::this_thread::sleep_for(1500ms);
            std::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");

    const qint64 left = rowsBelow40(db);
    // All 100 rows exist, so the child was killed after its loop and not halfway through creating
    // messages.
    ASSERT_EQ(SQLMessage::getTotalMessagesCountInDB(db), 100);
    EXPECT_GT(left, 0) << "the kill came after the work was done";
    // Atomic because the manager may ask for the time from another thread. The jump from 0 to 500
    // after the start replaces a real wait.
    std::atomic<double> clock{0};
    auto manager = std::make_shared<MailManager>(options(sessions, [&clock] { return clock.load(); }, 0));
    manager->start();
    clock = 500; // past every worker's recovery delay
    EXPECT_TRUE(pumpUntil([&] { return rowsBelow40(db) == 0; }, 60s)) << rowsBelow40(db) << " of " << left;
    manager->shutdown();
}

} // namespace
