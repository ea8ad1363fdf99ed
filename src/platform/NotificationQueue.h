#pragma once
// A notification queue of one thread (the main thread's by default): notifications posted at once,
// as soon as the thread's loop comes round, or when it is idle, with coalescing of equal ones.
// Use a queue only on its own thread.
#include "platform/NotificationCenter.h"

#include <QStringList>
#include <memory>
#include <optional>

namespace tbv {

class NotificationQueue {
public:
    enum PostingStyle { PostWhenIdle = 1, PostASAP = 2, PostNow = 3 };
    enum Coalescing { NoCoalescing = 0, CoalescingOnName = 1, CoalescingOnSender = 2 };

    // The main thread's queue, posting to the default center.
    static NotificationQueue &defaultQueue();

    explicit NotificationQueue(NotificationCenter &center = NotificationCenter::defaultCenter());
    ~NotificationQueue();
    NotificationQueue(const NotificationQueue &) = delete;
    NotificationQueue &operator=(const NotificationQueue &) = delete;

    // Drops queued notifications matching n under coalesceMask, then posts n now (PostNow) or queues
    // it. Modes are kept for callers that ask for them; this loop has one mode.
    void enqueue(const Notification &n, PostingStyle style,
                 int coalesceMask = CoalescingOnName | CoalescingOnSender,
                 const std::optional<QStringList> &modes = std::nullopt);
    void dequeueMatching(const Notification &n, int coalesceMask);
    int pendingCount() const;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

} // namespace tbv
