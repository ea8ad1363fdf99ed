/*
 * Counts references atomically and postpones releases through pools kept per thread. Open pools
 * form a linked stack: add() puts an object into the calling thread's innermost pool, or into its
 * fallback list when none is open. Draining releases an object once for each time it was added.
 * The application thread's fallback can be drained whenever its event dispatcher is about to
 * block.
 */
#include "platform/RefCounted.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>
#include <vector>

namespace tbv {

// Takes a reference only while the count is above zero, so an object being destroyed is not
// revived. A failed exchange reloads n, and the test runs again.
bool RefCounted::tryRetain() const
{
    int n = m_refs.load(std::memory_order_relaxed);
    while (n > 0) {
        if (m_refs.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) {
            const_cast<RefCounted *>(this)->didRetain();
            return true;
        }
    }
    return false;
}

void RefCounted::release() const
{
    const int left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    auto *self = const_cast<RefCounted *>(this);
    if (left == 1) {
        self->onlyOneReferenceLeft();
    } else if (left == 0) {
        self->willDestroy();
        delete self;
    }
}

struct ReleasePool::Impl {
    std::vector<const RefCounted *> objects;
    Impl *outer = nullptr;
};

namespace {

struct ThreadPools {
    ReleasePool::Impl fallback;
    ReleasePool::Impl *top = nullptr;
    ~ThreadPools()
    {
        while (!fallback.objects.empty()) {
            auto objects = std::move(fallback.objects);
            fallback.objects.clear();
            for (const RefCounted *o : objects)
                o->release();
        }
    }
};

ThreadPools &pools()
{
    thread_local ThreadPools p;
    return p;
}

void drainImpl(ReleasePool::Impl &impl)
{
    // Releasing may autorelease more objects into this same pool: loop until it stays empty.
    while (!impl.objects.empty()) {
        std::vector<const RefCounted *> objects;
        // Swapped out first, because a release may add to this pool and would otherwise change the
        // vector during the loop.
        objects.swap(impl.objects);
        for (const RefCounted *o : objects)
            o->release();
    }
}

} // namespace

ReleasePool::ReleasePool() : m_impl(new Impl)
{
    auto &p = pools();
    m_impl->outer = p.top;
    p.top = m_impl;
}

ReleasePool::~ReleasePool()
{
    // Drained while still linked, so objects added by these releases can land here and go too.
    drain();
    auto &p = pools();
    if (p.top == m_impl)
        p.top = m_impl->outer;
    delete m_impl;
}

void ReleasePool::drain()
{
    drainImpl(*m_impl);
}

void ReleasePool::add(const RefCounted *object)
{
    if (!object)
        return;
    auto &p = pools();
    (p.top ? p.top : &p.fallback)->objects.push_back(object);
}

void ReleasePool::drainThreadFallback()
{
    drainImpl(pools().fallback);
}

void ReleasePool::installMainLoopDrain()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    if (auto *dispatcher = QAbstractEventDispatcher::instance(app->thread()))
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, app,
                         [] { drainThreadFallback(); });
}

} // namespace tbv
