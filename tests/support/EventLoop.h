#pragma once
// Waiting in tests for work that reports back through the main thread's event loop.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <chrono>

namespace tbv::test {

// Runs the main loop until done() holds or the time is up; answers done() at the end.
template <class Pred> bool pumpUntil(Pred done, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000))
{
    QDeadlineTimer deadline(timeout);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace tbv::test
