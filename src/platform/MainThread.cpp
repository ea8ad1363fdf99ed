#include "platform/MainThread.h"
#include "platform/ThreadChecks.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tbv {

namespace {

std::atomic<bool> g_shuttingDown{false};
// Once an application object has existed, its thread stays the main thread: work for the main
// thread after the object is gone is dropped rather than run on some worker.
std::atomic<bool> g_appSeen{false};
std::thread::id g_mainThreadId;

void noteApplication()
{
    g_mainThreadId = std::this_thread::get_id();
    g_appSeen = true;
}
// One lock and condition for every waiter: waits are rare and short, and shutdown must wake them all.
std::mutex g_mutex;
std::condition_variable g_cond;

struct Call {
    enum State { Pending, Running, Done, Abandoned } state = Pending;
    std::function<void()> fn;
};

} // namespace

Q_COREAPP_STARTUP_FUNCTION(noteApplication)

bool isMainThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (app)
        return QThread::currentThread() == app->thread();
    return !g_appSeen.load() || std::this_thread::get_id() == g_mainThreadId;
}

void mainThreadViolated(const char *why, const CallSite &where)
{
    qFatal("%s (%s:%u) runs on a thread other than the main thread: main thread only, %s", where.function_name(),
           where.file_name(), unsigned(where.line()), why);
}

void offMainThreadViolated(const char *why, const CallSite &where)
{
    qFatal("%s (%s:%u) runs on the main thread: not on the main thread, %s", where.function_name(), where.file_name(),
           unsigned(where.line()), why);
}

bool runOnMainThread(std::function<void()> fn, bool wait, std::chrono::milliseconds timeout)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        if (!isMainThread())
            return false; // the application has ended: nobody runs the main thread's work any more
        fn();
        return true;
    }
    if (QThread::currentThread() == app->thread()) {
        fn();
        return true;
    }
    if (!wait) {
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
        return true;
    }
    if (g_shuttingDown.load())
        return false;

    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    QMetaObject::invokeMethod(app, [call] {
        {
            std::lock_guard lock(g_mutex);
            if (call->state != Call::Pending)
                return; // the waiter gave up: what fn captured may be gone
            call->state = Call::Running;
        }
        struct Finish {
            Call *c;
            ~Finish()
            {
                {
                    std::lock_guard lock(g_mutex);
                    c->state = Call::Done;
                }
                g_cond.notify_all();
            }
        } finish{call.get()};
        call->fn();
    }, Qt::QueuedConnection);

    const bool bounded = timeout != std::chrono::milliseconds::max();
    const auto deadline = std::chrono::steady_clock::now() + (bounded ? timeout : std::chrono::hours(0));
    std::unique_lock lock(g_mutex);
    while (call->state != Call::Done) {
        // A call already running is waited for: the caller's captures must outlive it.
        if (call->state == Call::Pending) {
            if (g_shuttingDown.load() || (bounded && std::chrono::steady_clock::now() >= deadline)) {
                call->state = Call::Abandoned;
                return false;
            }
        }
        if (bounded && call->state == Call::Pending)
            g_cond.wait_until(lock, deadline);
        else
            g_cond.wait(lock);
    }
    return true;
}

void beginShutdown()
{
    {
        std::lock_guard lock(g_mutex);
        g_shuttingDown = true;
    }
    g_cond.notify_all();
}

bool isShuttingDown()
{
    return g_shuttingDown.load();
}

void resetShutdownForTesting()
{
    std::lock_guard lock(g_mutex);
    g_shuttingDown = false;
}

} // namespace tbv
