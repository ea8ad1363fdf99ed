/*
 * Repeats a callback with two timers: a single-shot one for the initial delay, then a periodic
 * one.
 */
#include "scrollskins/RepeatTimer.h"

namespace tbv {

RepeatTimer::~RepeatTimer() = default;

QtRepeatTimer::QtRepeatTimer()
{
    m_first.setSingleShot(true);
    m_periodic.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_first, &QTimer::timeout, [this] {
        // Started before the tick, so time spent in the tick does not delay the first period.
        m_periodic.start();
        if (m_tick)
            m_tick();
    });
    QObject::connect(&m_periodic, &QTimer::timeout, [this] {
        if (m_tick)
            m_tick();
    });
}

void QtRepeatTimer::start(int delayMs, int periodMs, std::function<void()> tick)
{
    // Ends an earlier run, so two never overlap.
    stop();
    m_tick = std::move(tick);
    m_periodic.setInterval(periodMs);
    m_first.start(delayMs);
}

void QtRepeatTimer::stop()
{
    m_first.stop();
    m_periodic.stop();
    m_tick = nullptr;
}

} // namespace tbv
