#include "platform/OneShotWork.h"
#include "platform/SerialWorker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <future>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tbv;
using namespace std::chrono_literals;

namespace {

// Holds the worker's thread inside a piece until released, so that what is posted meanwhile queues.
struct Gate {
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::function<void()> piece()
    {
        return [this] {
            entered.set_value();
            released.wait();
        };
    }
};

} // namespace

// Several pieces of work posted ahead: the poster can wait for the first ones while a later one
// still runs, and sees what they wrote.
TEST(SerialWorker, WaitsForTheFirstPiecesWhileALaterOneRuns)
{
    SerialWorker worker;
    Gate gate;
    int first = 0, second = 0;
    worker.post([&] { first = 1; });
    worker.post([&] {
        gate.released.wait();
        second = 2;
    });
    worker.post([] {});
    ASSERT_TRUE(worker.waitFinishedFor(1, 5000ms));
    EXPECT_EQ(first, 1);
    EXPECT_FALSE(worker.waitFinishedFor(2, 50ms)) << "the second piece is still held";
    EXPECT_FALSE(worker.drainFor(10ms));
    gate.release.set_value();
    ASSERT_TRUE(worker.waitFinishedFor(3, 5000ms));
    EXPECT_EQ(second, 2);
    worker.drain();
}

// Higher priorities first, the same priority in the order posted or newest first.
TEST(SerialWorker, RunsByPriorityThenByOrder)
{
    struct Case { SerialWorker::Order order; std::string expected; };
    for (const Case &c : {Case{SerialWorker::Order::Fifo, "CDEAB"}, Case{SerialWorker::Order::NewestFirst, "EDCBA"}}) {
        SerialWorker worker({.order = c.order});
        Gate gate;
        worker.post(gate.piece());
        gate.entered.get_future().wait();
        std::string ran;
        std::mutex m;
        auto note = [&](char x) { return [&, x] { std::lock_guard l(m); ran += x; }; };
        worker.post(note('A'));
        worker.post(note('B'));
        worker.post(note('C'), 1);
        worker.post(note('D'), c.order == SerialWorker::Order::Fifo ? 1 : 2);
        worker.post(note('E'), c.order == SerialWorker::Order::Fifo ? 1 : 3);
        gate.release.set_value();
        worker.drain();
        EXPECT_EQ(ran, c.expected);
    }
}

// Drain runs what was queued before its threads end; Drop answers it as dropped and runs only the
// piece under way. Both refuse later posts until started again, and each thread's end hook runs.
TEST(SerialWorker, StopsByItsRule)
{
    for (const SerialWorker::StopRule rule : {SerialWorker::StopRule::Drain, SerialWorker::StopRule::Drop}) {
        std::atomic<int> ran{0}, dropped{0}, ends{0};
        std::future<void> stopped;
        {
            SerialWorker worker({.stopRule = rule, .threadEnds = [&] { ++ends; }});
            Gate gate;
            worker.post(gate.piece());
            gate.entered.get_future().wait();
            for (int i = 0; i < 3; ++i)
                worker.post([&] { ++ran; }, 0, [&] { ++dropped; });
            stopped = std::async(std::launch::async, [&] { worker.stop(); });
            while (worker.isRunning())
                std::this_thread::sleep_for(1ms);
            gate.release.set_value();
            stopped.get();
            EXPECT_FALSE(worker.post([&] { ++ran; })) << "a stopped worker takes no work";
            worker.start();
            EXPECT_TRUE(worker.post([&] { ++ran; }));
            worker.drain();
        }
        const bool drains = rule == SerialWorker::StopRule::Drain;
        EXPECT_EQ(ran, drains ? 4 : 1);
        EXPECT_EQ(dropped, drains ? 0 : 3);
        EXPECT_EQ(ends, 2) << "once for each thread, the restarted one included";
    }
}

// A retry's pause ends early when work is posted, and the worker's thread is known as its own.
TEST(SerialWorker, PauseEndsWhenWorkComes)
{
    SerialWorker worker;
    std::promise<bool> waitedOut, onThread;
    std::promise<void> pausing;
    worker.post([&] {
        onThread.set_value(worker.onWorkerThread());
        pausing.set_value();
        waitedOut.set_value(worker.pauseFor(60s));
    });
    pausing.get_future().wait();
    EXPECT_FALSE(worker.onWorkerThread());
    worker.post([] {});
    EXPECT_TRUE(onThread.get_future().get());
    auto result = waitedOut.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(result.get());
}

TEST(OneShotWork, AnswersOnTheMainThreadOnlyWhileItsAskerLives)
{
    const std::thread::id main = std::this_thread::get_id();
    auto asker = std::make_unique<QObject>();
    std::thread::id workedOn, answeredOn;
    int answer = 0;
    ASSERT_TRUE(runOneShot(
        asker.get(),
        [&] {
            workedOn = std::this_thread::get_id();
            return 42;
        },
        [&](int value) {
            answeredOn = std::this_thread::get_id();
            answer = value;
        }));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (answer == 0 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(answer, 42);
    EXPECT_NE(workedOn, main);
    EXPECT_EQ(answeredOn, main);

    // An asker gone before the answer hears nothing (its window closed meanwhile).
    bool heard = false;
    auto gone = std::make_unique<QObject>();
    ASSERT_TRUE(runOneShot(gone.get(), [] { return 1; }, [&](int) { heard = true; }));
    gone.reset();
    oneShotWorker().drain();
    QCoreApplication::processEvents();
    EXPECT_FALSE(heard);

    // Stopped at quit: nothing more runs until it starts again.
    oneShotWorker().stop();
    EXPECT_FALSE(runOneShot(asker.get(), [] { return 1; }, [&](int) { heard = true; }));
    oneShotWorker().start();
}
