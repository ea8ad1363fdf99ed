#pragma once
// One worker's queue of commands, highest priority first, with the three band counters the idle
// test reads. Not locked: the session holds its lock around every call.

#include "core/Task.h"

#include <chrono>
#include <deque>

namespace tbv::sessions {

using TaskCommandRef = tbv::Ref<::TaskCommand>;
using TaskCompletion = ::TaskCommand::Callback;

// Waits for the command's completion at most timeout (checked every half second, and never past
// the application's shutdown); false when it is still running.
bool waitForCommand(::TaskCommand *command, std::chrono::milliseconds timeout);
// Adds one key to the command's response (only its executor writes the response).
void setResponseValue(::TaskCommand *command, const QString &key, const QVariant &value);
// Status line and progress go to the command's task, when its creator gave it one.
void setCommandStatus(::TaskCommand *command, const QString &status);
void setCommandProgress(::TaskCommand *command, double value, double maximum);
// Both leave a task without a maximum alone.
void setCommandValue(::TaskCommand *command, double value);
void addCommandProgress(::TaskCommand *command, double step);
// A subtask of the command's task with its own label and progress, in place of the one before;
// null when the command has no task.
tbv::Ref<Task> setCommandSubtask(::TaskCommand *command, const QString &label, double maximum = 0, double value = 0);

class CommandQueue {
public:
    // forceAhead puts the command before queued commands of equal priority; priority 0 appends.
    void insert(const TaskCommandRef &command, unsigned priority, bool forceAhead);
    TaskCommandRef head() const { return m_queue.empty() ? nullptr : m_queue.front(); }
    TaskCommandRef takeHead();
    bool isEmpty() const { return m_queue.empty(); }
    std::size_t size() const { return m_queue.size(); }
    const std::deque<TaskCommandRef> &commands() const { return m_queue; }
    // Removes and returns everything (stop).
    std::deque<TaskCommandRef> takeAll();

    // Commands queued with priority <= 1, 2-199 and >= 200.
    unsigned long lowCount() const { return m_bands[0]; }
    unsigned long normalCount() const { return m_bands[1]; }
    unsigned long highCount() const { return m_bands[2]; }

private:
    static int band(unsigned priority) { return priority <= 1 ? 0 : priority < 200 ? 1 : 2; }
    std::deque<TaskCommandRef> m_queue;
    unsigned long m_bands[3] = {0, 0, 0};
};

} // namespace tbv::sessions
