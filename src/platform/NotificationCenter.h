#pragma once
// Named notifications with a sender object and a user-info map, delivered to observers that
// registered for the name (or for every name) and optionally for one sender.
#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tbv {

struct Notification {
    QString name;
    // Identity of the sender; observers may filter on it. Not owned.
    const void *object = nullptr;
    QVariantMap userInfo;
    // Optional: keeps the sender alive while a queued notification waits (see retainedBy()).
    std::shared_ptr<const void> keepAlive;

    template <class T> T *objectAs() const { return static_cast<T *>(const_cast<void *>(object)); }
};

class NotificationCenter {
public:
    using Observer = std::function<void(const Notification &)>;
    using ObserverId = std::uint64_t;

    static NotificationCenter &defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter &) = delete;
    NotificationCenter &operator=(const NotificationCenter &) = delete;

    // An empty name observes every notification; a null object observes every sender.
    ObserverId addObserver(const QString &name, const void *object, Observer fn);
    // After this returns the observer is not called again (a call already running on another
    // thread may still finish).
    void removeObserver(ObserverId id);

    // Delivers synchronously on the calling thread, in registration order.
    void post(const Notification &n);
    void post(const QString &name, const void *object = nullptr, const QVariantMap &userInfo = {});
    // Queues delivery on the main thread; never waits. Without an application object, posts at once.
    void postOnMainThread(Notification n);
    void postOnMainThread(const QString &name, const void *object = nullptr,
                          const QVariantMap &userInfo = {});

private:
    struct Entry;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Entry>> m_entries;
    ObserverId m_nextId = 1;
};

// Removes its observer when it goes out of scope.
class ScopedObserver {
public:
    ScopedObserver() = default;
    ScopedObserver(const QString &name, const void *object, NotificationCenter::Observer fn,
                   NotificationCenter &center = NotificationCenter::defaultCenter());
    ~ScopedObserver() { reset(); }
    ScopedObserver(ScopedObserver &&o) noexcept : m_center(o.m_center), m_id(o.m_id) { o.m_id = 0; }
    ScopedObserver &operator=(ScopedObserver &&o) noexcept;
    ScopedObserver(const ScopedObserver &) = delete;
    ScopedObserver &operator=(const ScopedObserver &) = delete;
    void reset();

private:
    NotificationCenter *m_center = nullptr;
    NotificationCenter::ObserverId m_id = 0;
};

} // namespace tbv

Q_DECLARE_METATYPE(tbv::Notification)
