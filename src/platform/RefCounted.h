#pragma once
// Intrusive reference counting for records shared between threads and an object cache.
// A new object starts with a count of 0; Ref<T> takes the first reference.
#include <atomic>
#include <utility>

namespace tbv {

class RefCounted {
public:
    RefCounted() = default;
    RefCounted(const RefCounted &) = delete;
    RefCounted &operator=(const RefCounted &) = delete;

    void retain() const
    {
        m_refs.fetch_add(1, std::memory_order_relaxed);
        const_cast<RefCounted *>(this)->didRetain();
    }
    // Takes a reference only while the object is still alive (count above 0): for lookups in a
    // cache that does not own a reference keeping the object alive, or that races its destruction.
    bool tryRetain() const;
    void release() const;
    // Hands one reference to the calling thread's innermost release pool.
    void autorelease() const;
    int retainCount() const { return m_refs.load(std::memory_order_acquire); }

protected:
    virtual ~RefCounted() = default;
    // Called after every retain.
    virtual void didRetain() {}
    // Called when a release leaves exactly one reference: with an object cache, only the cache
    // still holds the object.
    virtual void onlyOneReferenceLeft() {}
    // Called when the last reference goes, before deletion; the count is 0 and tryRetain fails.
    virtual void willDestroy() {}

private:
    mutable std::atomic<int> m_refs{0};
};

template <class T> class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(T *p) : m_p(p) { if (m_p) m_p->retain(); }
    Ref(const Ref &o) : Ref(o.m_p) {}
    Ref(Ref &&o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    template <class U> Ref(const Ref<U> &o) : Ref(o.get()) {}
    ~Ref() { if (m_p) m_p->release(); }
    Ref &operator=(Ref o) noexcept { std::swap(m_p, o.m_p); return *this; }

    // Takes over a reference already counted (after tryRetain, for example).
    static Ref adopt(T *p) { Ref r; r.m_p = p; return r; }
    T *take() { return std::exchange(m_p, nullptr); }

    T *get() const { return m_p; }
    T *operator->() const { return m_p; }
    T &operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    friend bool operator==(const Ref &a, const Ref &b) { return a.m_p == b.m_p; }

private:
    T *m_p = nullptr;
};

template <class T, class... Args> Ref<T> makeRef(Args &&...args)
{
    return Ref<T>(new T(std::forward<Args>(args)...));
}

// Collects autoreleased references and releases them when it ends (or drains). Pools nest per
// thread; a worker loop opens one per iteration. Autoreleases outside any pool go to a per-thread
// fallback pool, drained by drainThreadFallback() (on the main thread each time its event loop is
// about to wait, once installMainLoopDrain() ran) or at thread exit.
class ReleasePool {
public:
    ReleasePool();
    ~ReleasePool();
    ReleasePool(const ReleasePool &) = delete;
    ReleasePool &operator=(const ReleasePool &) = delete;

    void drain();

    static void add(const RefCounted *object);
    static void drainThreadFallback();
    // Call once on the main thread after the application object exists.
    static void installMainLoopDrain();

    struct Impl; // per-thread bookkeeping

private:
    Impl *m_impl;
};

inline void RefCounted::autorelease() const { ReleasePool::add(this); }

} // namespace tbv
