/*
 * Holds one process-wide list of step durations and the clock they are measured against, both
 * behind one mutex. begin() sets the zero and clears the list; without it, the first call that
 * needs the clock starts it.
 */
#include "platform/StartupTimes.h"

#include <QElapsedTimer>

#include <chrono>
#include <mutex>

namespace tbv::StartupTimes {

namespace {

struct State {
    std::mutex lock;
    QElapsedTimer clock;
    qint64 beganAtNs = 0;
    QList<Step> steps;
};

State &state()
{
    static State s;
    return s;
}

// Callers hold s.lock, which is not recursive, so they use this and not elapsedMs().
double elapsedLocked(State &s)
{
    if (!s.clock.isValid()) {
        s.clock.start();
        s.beganAtNs = monotonicNs();
    }
    return double(s.clock.nsecsElapsed()) / 1e6;
}

} // namespace

void begin()
{
    State &s = state();
    std::lock_guard l(s.lock);
    s.clock.start();
    s.beganAtNs = monotonicNs();
    s.steps.clear();
}

double elapsedMs()
{
    State &s = state();
    std::lock_guard l(s.lock);
    return elapsedLocked(s);
}

qint64 monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qint64 beganAtNs()
{
    State &s = state();
    std::lock_guard l(s.lock);
    // Called for its side effect: it starts an unset clock, which fills beganAtNs.
    elapsedLocked(s);
    return s.beganAtNs;
}

void record(const QString &name, double startMs)
{
    State &s = state();
    std::lock_guard l(s.lock);
    // A step begun at 12.0 and recorded at 20.5 is stored as 8.5 ms.
    s.steps.append({name, elapsedLocked(s) - startMs});
}

QList<Step> steps()
{
    State &s = state();
    std::lock_guard l(s.lock);
    return s.steps;
}

void reset()
{
    State &s = state();
    std::lock_guard l(s.lock);
    s.clock.invalidate();
    s.steps.clear();
}

} // namespace tbv::StartupTimes
