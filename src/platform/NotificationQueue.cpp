/*
 * Holds notifications back in two lists and posts them to a center in one go from the
 * application's event loop. Enqueueing first drops queued matches, then stores the new notice and
 * schedules a single flush for however many follow. ASAP and idle notices go out in the same
 * flush, ASAP first.
 */
#include "platform/NotificationQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <deque>

namespace tbv {

struct NotificationQueue::Impl {
    NotificationCenter *center;
    std::deque<Notification> asap, idle;
    bool flushScheduled = false;

    void flush()
    {
        // Cleared before posting, so that an observer that enqueues again gets a new flush
        // scheduled.
        flushScheduled = false;
        // Observers may enqueue again: post what was queued before this flush only.
        std::deque<Notification> now;
        now.swap(asap);
        for (auto &n : idle)
            now.push_back(std::move(n));
        idle.clear();
        for (const Notification &n : now)
            center->post(n);
    }
};

NotificationQueue &NotificationQueue::defaultQueue()
{
    // Never destroyed, as the center it posts to.
    static NotificationQueue *queue = new NotificationQueue;
    return *queue;
}

NotificationQueue::NotificationQueue(NotificationCenter &center) : m_impl(std::make_shared<Impl>())
{
    m_impl->center = &center;
}

NotificationQueue::~NotificationQueue() = default;

static bool matches(const Notification &a, const Notification &b, int mask)
{
    if (mask == NotificationQueue::NoCoalescing)
        return false;
    // With both bits set, name and sender must both be equal; with one bit, the other field is
    // ignored.
    if ((mask & NotificationQueue::CoalescingOnName) && a.name != b.name)
        return false;
    if ((mask & NotificationQueue::CoalescingOnSender) && a.object != b.object)
        return false;
    return true;
}

void NotificationQueue::dequeueMatching(const Notification &n, int coalesceMask)
{
    for (auto *list : {&m_impl->asap, &m_impl->idle})
        std::erase_if(*list, [&](const Notification &q) { return matches(q, n, coalesceMask); });
}

void NotificationQueue::enqueue(const Notification &n, PostingStyle style, int coalesceMask,
                                const std::optional<QStringList> &)
{
    dequeueMatching(n, coalesceMask);
    if (style == PostNow) {
        m_impl->center->post(n);
        return;
    }
    (style == PostASAP ? m_impl->asap : m_impl->idle).push_back(n);
    if (m_impl->flushScheduled)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    // With no event loop to wait for, the notice is posted before enqueue returns.
    if (!app) {
        m_impl->flush();
        return;
    }
    m_impl->flushScheduled = true;
    // A queue destroyed before its flush runs takes the waiting notices with it.
    std::weak_ptr<Impl> weak = m_impl;
    QMetaObject::invokeMethod(app, [weak] {
        if (auto impl = weak.lock())
            impl->flush();
    }, Qt::QueuedConnection);
}

int NotificationQueue::pendingCount() const
{
    return static_cast<int>(m_impl->asap.size() + m_impl->idle.size());
}

} // namespace tbv
