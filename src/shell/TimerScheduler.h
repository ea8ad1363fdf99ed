#pragma once
// Timers behind an interface: the event loop's in the application, a test's own clock or step
// counter in tests, so that animations and delays run without waiting for wall time.
#include <QHash>

#include <functional>

class QTimer;

namespace tbv::shell {

class TimerScheduler {
public:
    virtual ~TimerScheduler() = default;
    // Calls fire after `seconds`, then every `seconds` while repeating, until cancelled.
    virtual void schedule(int timer, double seconds, bool repeating, std::function<void()> fire) = 0;
    virtual void cancel(int timer) = 0;
};

// The event loop's timers.
class EventLoopTimers : public TimerScheduler {
public:
    ~EventLoopTimers() override;
    void schedule(int timer, double seconds, bool repeating, std::function<void()> fire) override;
    void cancel(int timer) override;

private:
    QHash<int, QTimer *> m_timers;
};

} // namespace tbv::shell
