#pragma once
// The timers of one widget: the event loop's, or a scheduler a test gives. Each widget has timer
// ids of its own (unique in the process), so that widgets may share a test's scheduler; its timers
// are cancelled when the scheduler changes and when the widget goes.
//
// Threads: main thread. Ownership: owns the event loop's scheduler it makes; a given one is not owned.
#include "shell/TimerScheduler.h"

#include <functional>
#include <memory>

namespace tbv::compose {

class WidgetTimers {
public:
    // A widget with `count` timers, numbered 0 to count - 1.
    explicit WidgetTimers(int count);
    ~WidgetTimers();
    WidgetTimers(const WidgetTimers &) = delete;
    WidgetTimers &operator=(const WidgetTimers &) = delete;

    // null: the event loop's.
    void setScheduler(shell::TimerScheduler *given);
    void schedule(int which, double seconds, bool repeating, std::function<void()> fire);
    void cancel(int which);

private:
    shell::TimerScheduler &scheduler();
    void cancelAll();

    shell::TimerScheduler *m_given = nullptr;
    std::unique_ptr<shell::TimerScheduler> m_own;
    int m_base;
    int m_count;
};

} // namespace tbv::compose
