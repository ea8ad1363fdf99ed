/*
 * Delivers named notices to registered observers, either on the posting thread or by way of
 * runOnMainThread. Registration, removal and the choice of targets share one list of entries under
 * a mutex; the observers themselves are called after the lock is released. ScopedObserver ties one
 * registration to an object's lifetime through the id that addObserver returns.
 */
#include "platform/NotificationCenter.h"

#include "platform/MainThread.h"
#include "platform/ThreadChecks.h"

#include <atomic>

namespace tbv {

struct NotificationCenter::Entry {
    ObserverId id;
    QString name;
    const void *object;
    Observer fn;
    // A post under way holds its own references to entries, so erasing one from the list does not
    // stop it; this flag, read just before each call, does.
    std::atomic<bool> alive{true};
};

NotificationCenter &NotificationCenter::defaultCenter()
{
    // Never destroyed: observers of process-wide objects leave it at the very end of the process.
    static NotificationCenter *center = new NotificationCenter;
    return *center;
}

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

NotificationCenter::ObserverId NotificationCenter::addObserver(const QString &name, const void *object,
                                                               Observer fn)
{
    auto e = std::make_shared<Entry>();
    e->name = name;
    e->object = object;
    e->fn = std::move(fn);
    std::lock_guard lock(m_mutex);
    // Ids start at 1 and count upward, which leaves 0 free to mean "no registration" in
    // ScopedObserver.
    e->id = m_nextId++;
    m_entries.push_back(e);
    return e->id;
}

void NotificationCenter::removeObserver(ObserverId id)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if ((*it)->id == id) {
            (*it)->alive = false;
            m_entries.erase(it);
            return;
        }
    }
}

void NotificationCenter::post(const Notification &n)
{
    // Observers run outside the lock so that they may post, add or remove observers themselves.
    std::vector<std::shared_ptr<Entry>> targets;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &e : m_entries)
            if ((e->name.isEmpty() || e->name == n.name) && (!e->object || e->object == n.object))
                targets.push_back(e);
    }
    for (const auto &e : targets)
        if (e->alive.load())
            e->fn(n);
}

void NotificationCenter::post(const QString &name, const void *object, const QVariantMap &userInfo)
{
    post(Notification{name, object, userInfo, {}});
}

void NotificationCenter::postOnMainThread(Notification n)
{
    // The queued call captures the center by bare pointer, so the center must outlive it.
    runOnMainThread(
        [this, n = std::move(n)] {
            assertMainThread("the observers of a notice posted for the main thread touch windows and the tree");
            post(n);
        },
        false);
}

void NotificationCenter::postOnMainThread(const QString &name, const void *object,
                                          const QVariantMap &userInfo)
{
    postOnMainThread(Notification{name, object, userInfo, {}});
}

ScopedObserver::ScopedObserver(const QString &name, const void *object, NotificationCenter::Observer fn,
                               NotificationCenter &center)
    : m_center(&center), m_id(center.addObserver(name, object, std::move(fn)))
{
}

ScopedObserver &ScopedObserver::operator=(ScopedObserver &&o) noexcept
{
    if (this != &o) {
        // The old registration is removed before the new id is taken over; o is left with id 0, so
        // its destructor removes nothing.
        reset();
        m_center = o.m_center;
        m_id = std::exchange(o.m_id, 0);
    }
    return *this;
}

void ScopedObserver::reset()
{
    if (m_id && m_center)
        m_center->removeObserver(m_id);
    m_id = 0;
}

} // namespace tbv
