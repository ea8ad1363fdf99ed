#pragma once
// The source of the periodic events that repeat an arrow press. Tests replace it with a clock of
// their own.

#include <QObject>
#include <QTimer>
#include <functional>

namespace tbv {

class RepeatTimer
{
public:
    virtual ~RepeatTimer();
    // Calls tick after delayMs and then every periodMs until stop().
    virtual void start(int delayMs, int periodMs, std::function<void()> tick) = 0;
    virtual void stop() = 0;
};

// The real one, on the thread's event loop.
class QtRepeatTimer : public RepeatTimer
{
public:
    QtRepeatTimer();
    void start(int delayMs, int periodMs, std::function<void()> tick) override;
    void stop() override;

private:
    QTimer m_first;
    QTimer m_periodic;
    std::function<void()> m_tick;
};

} // namespace tbv
