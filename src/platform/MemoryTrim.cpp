#include "platform/MemoryTrim.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <atomic>

#include <malloc.h>

namespace tbv {

namespace {

// Long enough that a burst's last frees have come, short enough that the memory is back while the
// user still looks at what the burst showed.
constexpr int kTrimDelayMs = 1000;

std::atomic<bool> s_pending{false};

} // namespace

void trimMemorySoon()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || s_pending.exchange(true))
        return;
    // The timer starts on the main thread: a worker thread has no event loop to run it.
    QMetaObject::invokeMethod(
        app,
        [app] {
            QTimer::singleShot(kTrimDelayMs, app, [] {
                s_pending = false;
                // The walk over every thread's arena is not the window's work.
                QThreadPool::globalInstance()->start([] { malloc_trim(0); });
            });
        },
        Qt::QueuedConnection);
}

} // namespace tbv
