/*
 * Checks how notifications travel through a queue to observers on the main thread. A worker thread
 * only enqueues, and delivery happens when the main thread processes its events. Posts still
 * waiting in the queue can be merged by name and sender. Each test has its own center and queue,
 * so nothing leaks between them.
 */
#include "core/MainThreadNotifications.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

using namespace tbv;

TEST(MainThreadNotifications, PostNowFromWorkerReachesObserverOnMainThread)
{
    NotificationCenter center;
    NotificationQueue queue(center);
    // Atomic because the observer would run on the worker thread if the queue delivered there,
    // which is what this test has to detect.
    std::atomic<int> calls{0};
    std::atomic<bool> onMain{false};
    ScopedObserver obs(QStringLiteral("Commit"), nullptr, [&](const Notification &) {
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        ++calls;
    }, center);
    std::thread worker([&] {
        enqueueNotificationOnMainThread(queue, Notification{QStringLiteral("Commit"), nullptr, {}, {}},
                                        NotificationQueue::PostNow);
    });
    worker.join();
    EXPECT_EQ(calls.load(), 0); // the worker did not wait for, nor run, the observers
    // Two seconds bound the loop, so a lost notification fails the check below and does not hang
    // the run.
    QDeadlineTimer deadline(2000);
    while (calls.load() == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(onMain.load());
}

TEST(MainThreadNotifications, QueuedPostsCoalesceOnNameAndSender)
{
    NotificationCenter center;
    NotificationQueue queue(center);
    int a = 0, b = 0;
    int senderA, senderB;
    // Senders are told apart by address alone; the values of the two integers are not read.
    ScopedObserver obs(QStringLiteral("Changed"), nullptr, [&](const Notification &n) {
        (n.object == &senderA ? a : b)++;
    }, center);
    const QVariantMap params{
        {QStringLiteral("notification"), QVariant::fromValue(Notification{QStringLiteral("Changed"), &senderA, {}, {}})},
        {QStringLiteral("postingStyle"), int(NotificationQueue::PostASAP)},
        {QStringLiteral("coalesceMask"), NotificationQueue::CoalescingOnName | NotificationQueue::CoalescingOnSender},
    };
    EXPECT_FALSE(params.contains(QStringLiteral("modes")));
    enqueueNotificationWithParameters(queue, params);
    enqueueNotificationWithParameters(queue, params);
    queue.enqueue(Notification{QStringLiteral("Changed"), &senderB, {}, {}}, NotificationQueue::PostWhenIdle);
    // Three posts leave two entries: the first two share name and sender and become one, while the
    // third has another sender.
    EXPECT_EQ(queue.pendingCount(), 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(queue.pendingCount(), 0);
}
