#pragma once
// Waiting in tests for work that reports back through the main thread's event loop.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <chrono>

namespace tbv::test {

// How long a test waits for a state it expects to reach. Waiting ends as soon as the state holds, so a
// long limit costs nothing when all is well; a short one fails by chance on a loaded machine.
inline constexpr std::chrono::milliseconds kStateWait{60000};

// The same limit for QTest's window waits, whose own default (5 s) a loaded machine can exceed.
inline constexpr int kWindowWaitMs = int(kStateWait.count());

// Runs the main loop until done() holds or the time is up; answers whether it held. A shorter
// timeout than kStateWait is raised to it: the caller's figure says how fast it ought to be, not how
// long a busy machine may take. done() is not asked again after it held: a state that passes (a
// junk-marked message then moved to Junk) would otherwise be missed on a slow machine.
template <class Pred> bool pumpUntil(Pred done, std::chrono::milliseconds timeout = kStateWait)
{
    QDeadlineTimer deadline(std::max(timeout, kStateWait));
    for (;;) {
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// Runs the main loop for exactly this long: for checks that something does not happen.
inline void pumpFor(std::chrono::milliseconds duration)
{
    QDeadlineTimer deadline(duration);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace tbv::test
