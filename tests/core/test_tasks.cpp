// Task commands (completion thread, waiting and its way out, aborts) and tasks (status of errors,
// expiry, throttled progress, subtasks) with the manager's notifications.
#include "core/Task.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>
#include "support/EventLoop.h"

namespace {

using tbv::test::pumpUntil;

// Needs a live application object, whose thread is taken as the main one.
bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Replaces the clock of tasks with a number of seconds that moves only when a test changes it, so
// expiry and throttling are checked without sleeping. The clock function refers to this object and
// is therefore removed in the destructor.
struct FakeClock {
    std::atomic<qint64> now{2000000000};
    FakeClock() { Task::setClockForTesting([this] { return now.load(); }); }
    ~FakeClock() { Task::setClockForTesting(nullptr); }
};

// Counts the task notifications of one name.
struct Counter {
    std::atomic<int> count{0};
    const void *lastObject = nullptr;
    // Declared last, so it is built after the fields its callback writes and destroyed before
    // them.
    tbv::ScopedObserver observer;
    explicit Counter(const char *name)
        : observer(name, nullptr, [this](const tbv::Notification &n) {
              ++count;
              lastObject = n.object;
          })
    {
    }
};

bool listed(const tbv::Ref<Task> &task)
{
    for (const auto &t : TaskManager::defaultTaskManager().tasks())
        if (t == task)
            return true;
    return false;
}

// A worker with a queue, as the sessions run them: on stop it fails what it did not run.
class Worker
{
public:
    Worker() : m_thread([this] { run(); }) {}
    ~Worker() { stop(); }
    // Wakes nobody: the thread sleeps until it is told to stop, so pushed commands stay in the
    // queue unrun.
    void push(const tbv::Ref<TaskCommand> &command)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_queue.push_back(command);
    }
    // May be called more than once, as a test calls it and the destructor calls it again. The
    // joinable check skips the second join, which would throw.
    void stop()
    {
        {
            // The lock ends with this block. Held during join, it would keep run() from getting
            // the mutex back after waking, and both threads would wait for ever.
            std::lock_guard<std::mutex> guard(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is tested before sleeping too, so a stop that comes before the thread gets
        // here is not missed.
        m_wake.wait(lock, [this] { return m_stop; });
        for (const auto &command : m_queue)
            command->completeWithError(-9998, "stopped");
        m_queue.clear();
    }
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<tbv::Ref<TaskCommand>> m_queue;
    bool m_stop = false;
    // Declared last because the thread starts running in the constructor's initializer list; the
    // mutex, condition, queue and flag it uses must exist by then.
    std::thread m_thread;
};

} // namespace

TEST(TaskCommands, CompleteOnTheCreatorsThreadOrTheMainThread)
{
    QObject observer;
    std::vector<bool> calls; // on the main thread?
    // The callback also records that completed() is already true when it runs, so an observer can
    // read the finished state.
    auto command = TaskCommand::createWithCommand(
        "umbxs", {{"mailbox", 4}}, [&](TaskCommand *c) { calls.push_back(onMainThread() && c->completed()); },
        &observer, QVariant("ctx"));
    EXPECT_EQ(command->context(), QVariant("ctx"));
    command->setCompleted(true);
    ASSERT_EQ(calls.size(), 1u) << "completed on the creator's thread: called at once";
    command->setCompleted(true);
    EXPECT_EQ(calls.size(), 1u) << "the observer hears of a completion once";

    // Created on a worker thread, completed on another: delivered on the main thread.
    std::atomic<bool> calledOnCreator{false};
    std::atomic<bool> calledOnMain{false};
    std::atomic<TaskCommand *> fromWorker{nullptr};
    std::atomic<bool> finished{false};
    // The creator stays alive meanwhile, so the completing thread cannot reuse its id.
    std::thread creator([&] {
        const auto creatorId = std::this_thread::get_id();
        auto command = TaskCommand::createWithCommand(
            "fetchmessage", {},
            [&, creatorId](TaskCommand *) {
                calledOnCreator = std::this_thread::get_id() == creatorId;
                calledOnMain = onMainThread();
            },
            &observer);
        // Only a raw pointer crosses to the other threads. The creator's own reference keeps the
        // command alive until finished is set, after the completing thread has been joined.
        fromWorker = command.get();
        while (!finished)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!fromWorker)
        std::this_thread::yield();
    std::thread([&] { fromWorker.load()->setCompleted(true); }).join();
    finished = true;
    creator.join();
    // The completing thread has ended, but the main thread has not run its event loop yet, so the
    // callback is still waiting there. The pump below lets it through.
    EXPECT_FALSE(calledOnMain) << "not synchronously on the completing thread";
    ASSERT_TRUE(pumpUntil([&] { return calledOnMain.load(); }));
    EXPECT_FALSE(calledOnCreator);

    // Asked to, the callback runs at once on the completing thread.
    std::thread::id calledOn;
    auto anyThread = TaskCommand::createWithCommand("fetchmessage", {},
                                                    [&](TaskCommand *) { calledOn = std::this_thread::get_id(); }, &observer);
    // Skips the delivery through the main thread, so the callback has run by the time setCompleted
    // returns and the join below is enough to read its result.
    anyThread->setCallbackOnCompletingThread(true);
    std::thread::id completing;
    std::thread([&] {
        completing = std::this_thread::get_id();
        anyThread->setCompleted(true);
    }).join();
    EXPECT_EQ(calledOn, completing);

    // An observer that went away is not called.
    bool called = false;
    auto orphan = TaskCommand::createWithCommand("x", {}, [&](TaskCommand *) { called = true; },
                                                 new QObject);
    // The observer is destroyed between creation and completion, so the command must notice that
    // it is gone and not call into a dead object.
    delete orphan->observer();
    orphan->setCompleted(true);
    EXPECT_FALSE(called);
    // Without an observer the callback is dropped.
    auto plain = TaskCommand::createWithCommand("x", {}, [&](TaskCommand *) { called = true; });
    // Dropping the callback does not touch the state: the command still counts as completed.
    plain->setCompleted(true);
    EXPECT_FALSE(called);
    EXPECT_TRUE(plain->completed());
}

TEST(TaskCommands, WaitersAreReleasedByCompletionStopOrCancel)
{
    auto done = TaskCommand::createWithCommand("x", {});
    done->setCompleted(true);
    // A wait that begins after completion returns true at once; the state is remembered and does
    // not depend on being woken.
    EXPECT_TRUE(done->waitForCompletion(true));

    // Completed from another thread without notification: the waiter wakes, no observer runs.
    QObject observer;
    bool called = false;
    auto quiet = TaskCommand::createWithCommand("x", {}, [&](TaskCommand *) { called = true; }, &observer);
    std::thread completer([&] {
        // The pause gives the main thread time to enter its wait, so that waking a sleeping waiter
        // is exercised.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        quiet->setCompletedWithoutNotification(true);
    });
    EXPECT_TRUE(quiet->waitForCompletion(true));
    completer.join();
    // Processing events gives a callback that was wrongly queued the chance to run before the
    // check that none did.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);

    // The worker stops before running the command: it is completed with its error.
    auto queued = TaskCommand::createWithCommand("fetchmessage", {});
    auto waiting = TaskCommand::createWithCommand("fetchmessage", {});
    {
        Worker worker;
        worker.push(queued);
        worker.push(waiting);
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            worker.stop();
        });
        // True means that the command was completed, not that it succeeded: this one ends with the
        // worker's error -9998, which is read separately below.
        EXPECT_TRUE(waiting->waitForCompletion(false));
        stopper.join();
    }
    EXPECT_EQ(waiting->error(), -9998);
    EXPECT_EQ(waiting->errorMessage(), "stopped");
    EXPECT_TRUE(queued->completed());

    // Nobody will complete it: the caller's stop test ends the wait.
    auto never = TaskCommand::createWithCommand("x", {});
    // The canceller only sets this flag and does not wake the command, so the wait has to ask the
    // stop test again while it lasts.
    std::atomic<bool> stop{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
    });
    QElapsedTimer timer;
    timer.start();
    // False tells the caller that the wait was given up and the command is still not completed.
    EXPECT_FALSE(never->waitForCompletion(true, [&] { return stop.load(); }));
    // The limit is far above the 100 milliseconds needed, so a slow machine does not fail the
    // test.
    EXPECT_LT(timer.elapsed(), 60000) << "the stop ended a wait that has no end of its own";
    canceller.join();

    // Shutdown ends every cancellable wait.
    tbv::beginShutdown();
    EXPECT_FALSE(never->waitForCompletion(true));
    // Shutdown is a process-wide state; left on, it would cut short the waits of later tests.
    tbv::resetShutdownForTesting();
}

TEST(TaskCommands, AbortReachesSubCommandsAndEndsPausesAndResetMakesItReusable)
{
    auto command = TaskCommand::createWithCommand("copymove", {});
    auto sub = TaskCommand::createWithCommand("append", {});
    command->setSubCommand(sub);
    // Aborting only raises a flag on the command and on the sub-command it has at that moment.
    // Completing them remains the work of whoever runs them.
    command->abort();
    EXPECT_TRUE(command->isAborting());
    EXPECT_TRUE(sub->isAborting());
    EXPECT_FALSE(command->completed()) << "abort completes nothing";
    auto later = TaskCommand::createWithCommand("append", {});
    // A sub-command attached after the abort takes over the flag on being attached; otherwise a
    // new step could run on under an aborted command.
    command->setSubCommand(later);
    EXPECT_TRUE(later->isAborting());

    command->setResponse({{"uid", 3}});
    command->completeWithError(-9973);
    // Reset clears the completion, abort flag, error and response set above but keeps the
    // sub-command, as the last check of this group shows.
    command->reset();
    EXPECT_FALSE(command->completed());
    EXPECT_FALSE(command->isAborting());
    EXPECT_EQ(command->error(), 0);
    EXPECT_TRUE(command->response().isEmpty());
    EXPECT_EQ(command->subCommand(), later);

    // An executor's pause is waited out, or ends as another thread aborts the command.
    auto pausing = TaskCommand::createWithCommand("savemail", {});
    // False means that the time ran out without an abort, true that an abort ended the pause.
    EXPECT_FALSE(pausing->waitForAbortFor(std::chrono::milliseconds(1)));
    std::thread aborter([&] { pausing->abort(); });
    // The aborter starts without delay, so the abort may come before the wait begins or during it,
    // and both must end it. Ten minutes is far longer than the test should take.
    EXPECT_TRUE(pausing->waitForAbortFor(std::chrono::minutes(10)));
    aborter.join();
}

TEST(Tasks, AFailedCommandShowsItsErrorForFiveSeconds)
{
    FakeClock clock;
    auto command = TaskCommand::createWithCommand("open", {});
    // Creating the task links both sides: the command knows its task, and completing the command
    // completes the task and sets its status.
    auto task = Task::TaskInfoForLabel("Opening", command);
    EXPECT_EQ(command->task(), task);
    TaskManager::defaultTaskManager().addTask(task);
    // No message is given, so the status is worded from the code; the second case below passes its
    // own text, which is shown in its place.
    command->completeWithError(-9996);
    EXPECT_TRUE(task->completed());
    EXPECT_EQ(task->status(), "Error: the account's session is not running") << "words, the code only in the log";
    // With the clock at 2000000000 the timeout is 2000000005. The task is still listed at
    // 2000000004 and is removed at 2000000005, so reaching the limit is enough.
    EXPECT_EQ(task->timeout(), clock.now + 5);
    clock.now += 4;
    TaskManager::defaultTaskManager().scheduledWork();
    EXPECT_TRUE(listed(task));
    clock.now += 1;
    // Created just before the pass that removes the task, so it counts that removal alone.
    Counter removed(TaskManager::TaskRemoved);
    TaskManager::defaultTaskManager().scheduledWork();
    EXPECT_FALSE(listed(task));
    EXPECT_EQ(removed.count, 1);
    EXPECT_EQ(removed.lastObject, task.get());

    auto withMessage = TaskCommand::createWithCommand("open", {});
    auto second = Task::TaskInfoForLabel("Opening", withMessage);
    withMessage->completeWithError(-9990, "no route");
    EXPECT_EQ(second->status(), "Error: no route");

    // A successful command's task leaves the list at once.
    auto ok = TaskCommand::createWithCommand("open", {});
    auto okTask = Task::TaskInfoForLabel("Opening", ok);
    TaskManager::defaultTaskManager().addTask(okTask);
    // Success sets no timeout, so the task goes during completion, without a call to
    // scheduledWork.
    ok->setCompleted(true);
    EXPECT_FALSE(listed(okTask));
}

TEST(Tasks, ProgressIsAnnouncedAtMostOncePerSecond)
{
    FakeClock clock;
    auto task = Task::TaskInfoForLabel("Downloading", TaskCommand::createWithCommand("umsgs", {}));
    task->setMaxValue(1.0f);
    // Starts counting after the maximum is set, so the total covers only what follows.
    Counter updated(TaskManager::TaskUpdated);
    task->setValue(0.5f);
    task->setValue(0.6f);
    // Both values fall in the same second of the fake clock: 0.5 is announced and 0.6 is not.
    EXPECT_EQ(updated.count, 1);
    clock.now += 1;
    task->setValue(0.7f);
    EXPECT_EQ(updated.count, 2);
    task->setValue(1.0f);
    EXPECT_EQ(updated.count, 3) << "the end is always announced";
    // A value above the maximum is ignored as a whole. It is neither cut down to 1.0 nor
    // announced, and the count stays at 3.
    task->setValue(2.0f);
    EXPECT_EQ(task->value(), 1.0f) << "above the maximum: not stored";
    EXPECT_EQ(updated.count, 3);
    task->setMaxValue(0.5f);
    // Lowering the maximum does pull the stored value down with it, here from 1.0 to 0.5.
    EXPECT_EQ(task->value(), 0.5f);
    task->setValue(0.0f);
    EXPECT_EQ(updated.count, 4) << "the start is always announced";
}

TEST(Tasks, SubtasksAndForegroundTasks)
{
    TaskManager &manager = TaskManager::defaultTaskManager();
    // The manager is shared by the whole process, so tasks left over from other tests are taken
    // out first; the checks of the last task and of the empty list depend on it.
    for (const auto &t : manager.tasks())
        manager.removeTaskWithoutNotification(t);
    auto parent = Task::TaskInfoForLabel("Sync", TaskCommand::createWithCommand("umbxs", {}));
    auto first = Task::TaskInfoForLabel("Inbox", TaskCommand::createWithCommand("umsgs", {}));
    auto second = Task::TaskInfoForLabel("Sent", TaskCommand::createWithCommand("umsgs", {}));
    parent->setBackgroundTask(true);
    manager.addTask(parent);
    manager.addTask(first);
    // The parent is marked as background, so it is the first task that makes this lookup succeed.
    EXPECT_FALSE(manager.lastForegroundTask() == nullptr);
    parent->setSubtask(first);
    manager.removeTaskWithoutNotification(first);
    // After being removed and added again, the task still belongs to its parent.
    manager.addTask(first);
    EXPECT_EQ(first->parent(), parent);
    parent->setSubtask(second);
    EXPECT_FALSE(listed(first)) << "the replaced subtask leaves the list";
    EXPECT_FALSE(first->parent());
    // The test never adds the second task to the list itself; the lookup reaches it through the
    // parent.
    EXPECT_EQ(manager.lastTask(), second) << "down the chain of subtasks";
    // The second task was not marked as background, yet under a background parent it does not
    // count as a foreground task.
    EXPECT_FALSE(manager.lastForegroundTask()) << "only background tasks";

    // A finished subtask without timeout is dropped by its parent.
    second->command()->setCompleted(true);
    EXPECT_FALSE(parent->subtask());
    // Aborting the task passes the abort on to its command, so that the executor can see it.
    parent->abort();
    EXPECT_TRUE(parent->isAborting());
    EXPECT_TRUE(parent->command()->isAborting());
    parent->setLabel("Other");
    // Besides clearing the abort, reset brings back the label the task was created with.
    parent->reset();
    EXPECT_EQ(parent->label(), "Sync");
    EXPECT_FALSE(parent->isAborting());
    // Leaves the shared manager empty for the tests that follow.
    manager.removeTaskWithoutNotification(parent);
    EXPECT_TRUE(manager.tasks().empty());
    EXPECT_FALSE(manager.lastTask());
}
