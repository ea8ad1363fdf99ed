/*
 * Checks how NotificationCenter filters, removes and delivers to observers, then how
 * runOnMainThread waits, gives up and is released at shutdown, and last that assertMainThread
 * stops a foreign thread. The tests run on the main thread, so work queued by a worker moves only
 * while a test pumps the event loop. The loop and the shutdown switch outlive a single test, so
 * tests drain or reset what they touched.
 */
#include "platform/MainThread.h"
#include "platform/ThreadChecks.h"
#include "platform/NotificationCenter.h"

#include <functional>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include "support/EventLoop.h"

using namespace tbv;

namespace {

bool pumpUntil(const std::function<bool()> &cond)
{
    return tbv::test::pumpUntil(cond, std::chrono::milliseconds(2000));
}

} // namespace

TEST(NotificationCenter, FiltersByNameAndObjectAndStopsAfterRemoval)
{
    NotificationCenter center;
    int a = 0, b = 0;
    // Only the addresses serve, as sender identities; the values are never read.
    int senderA, senderB;
    int anyName = 0, onlyA = 0, onlyB = 0;
    // An empty name and a null object each mean no filter, so this observer counts all three posts
    // below, while idA takes one of the two "A" posts.
    auto idAll = center.addObserver({}, nullptr, [&](const Notification &) { ++anyName; });
    auto idA = center.addObserver(QStringLiteral("A"), &senderA, [&](const Notification &n) {
        ++onlyA;
        a = n.userInfo.value(QStringLiteral("v")).toInt();
    });
    center.addObserver(QStringLiteral("B"), nullptr, [&](const Notification &n) {
        ++onlyB;
        b = n.objectAs<int>() == &senderB;
    });

    center.post(QStringLiteral("A"), &senderA, {{QStringLiteral("v"), 7}});
    center.post(QStringLiteral("A"), &senderB); // other sender: not for idA
    center.post(QStringLiteral("B"), &senderB);
    EXPECT_EQ(anyName, 3);
    EXPECT_EQ(onlyA, 1);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(onlyB, 1);
    EXPECT_EQ(b, 1);

    center.removeObserver(idA);
    center.removeObserver(idAll);
    center.post(QStringLiteral("A"), &senderA);
    EXPECT_EQ(onlyA, 1);
    EXPECT_EQ(anyName, 3);
}

TEST(NotificationCenter, ObserverMayRemoveItselfWhilePosting)
{
    NotificationCenter center;
    int calls = 0;
    // Declared first and captured by reference, because the observer needs the id that addObserver
    // returns only after the lambda is built; a copy would hold 0.
    NotificationCenter::ObserverId id = 0;
    id = center.addObserver(QStringLiteral("X"), nullptr, [&](const Notification &) {
        ++calls;
        center.removeObserver(id);
    });
    center.post(QStringLiteral("X"));
    center.post(QStringLiteral("X"));
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, PostFromWorkerReachesMainThreadObserver)
{
    NotificationCenter center;
    std::atomic<int> calls{0};
    std::atomic<bool> onMain{false};
    ScopedObserver obs(QStringLiteral("Done"), nullptr, [&](const Notification &n) {
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        EXPECT_EQ(n.userInfo.value(QStringLiteral("k")).toString(), QStringLiteral("v"));
        ++calls;
    }, center);

    std::thread worker([&] { center.postOnMainThread(QStringLiteral("Done"), nullptr, {{QStringLiteral("k"), QStringLiteral("v")}}); });
    worker.join();
    EXPECT_EQ(calls.load(), 0); // queued, not delivered on the worker
    ASSERT_TRUE(pumpUntil([&] { return calls.load() == 1; }));
    EXPECT_TRUE(onMain.load());
}

TEST(MainThread, RunsAtOnceOnMainAndWaitsFromWorker)
{
    bool ran = false;
    EXPECT_TRUE(runOnMainThread([&] { ran = true; }, true));
    EXPECT_TRUE(ran); // on the main thread: at once, no deadlock

    std::atomic<bool> workerResult{false}, ranOnMain{false}, finished{false};
    std::thread worker([&] {
        workerResult = runOnMainThread([&] {
            ranOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        }, true);
        finished = true;
    });
    // The worker is blocked until this thread runs its work, so the pump must come before the
    // join.
    ASSERT_TRUE(pumpUntil([&] { return finished.load(); }));
    worker.join();
    EXPECT_TRUE(workerResult.load());
    EXPECT_TRUE(ranOnMain.load());
}

TEST(MainThread, ShutdownReleasesWaitersAndDropsTheirWork)
{
    std::atomic<bool> ran{false};
    std::atomic<int> result{-1};
    std::thread worker([&] { result = runOnMainThread([&] { ran = true; }, true) ? 1 : 0; });
    // The main loop is not pumped: only the shutdown switch can release the worker.
    QThread::msleep(50);
    // Whichever way the race goes, the result is 0: a worker already waiting is released, and one
    // that comes after the switch is refused at once.
    beginShutdown();
    worker.join();
    EXPECT_EQ(result.load(), 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran.load()); // abandoned work never runs later
    // New waits during shutdown return at once.
    std::thread late([&] { result = runOnMainThread([&] { ran = true; }, true) ? 1 : 0; });
    late.join();
    EXPECT_EQ(result.load(), 0);
    resetShutdownForTesting();
}

TEST(MainThread, BoundedWaitGivesUp)
{
    std::atomic<int> result{-1};
    // The main thread sits in join and pumps nothing, so the 30 ms run out and the call returns
    // false.
    std::thread worker([&] { result = runOnMainThread([] {}, true, std::chrono::milliseconds(30)) ? 1 : 0; });
    worker.join();
    EXPECT_EQ(result.load(), 0);
    QCoreApplication::processEvents();
}

TEST(MainThread, MainThreadOnlyCheckStopsAnotherThreadSayingWhy)
{
#ifdef TBV_NO_THREAD_CHECKS
    GTEST_SKIP() << "the build compiles the thread checks out";
#else
    assertMainThread("passes on the main thread");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The thread starts inside the death statement, so the check fires in the child process and
    // this one goes on to match its message.
    EXPECT_DEATH(std::thread([] { assertMainThread("its widgets are the GUI thread's"); }).join(),
                 "runs on a thread other than the main thread: main thread only, its widgets are the GUI thread's");
#endif
}
