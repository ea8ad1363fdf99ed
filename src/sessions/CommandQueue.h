#pragma once
// One worker's queue of commands, highest priority first, with the three band counters the idle
// test reads. Not locked: the session holds its lock around every call.
#include "sessions/TaskCommand.h"

#include <deque>

namespace tbv::sessions {

class CommandQueue {
public:
    // forceAhead puts the command before queued commands of equal priority; priority 0 appends.
    void insert(const TaskCommand::Ptr &command, unsigned priority, bool forceAhead);
    TaskCommand::Ptr head() const { return m_queue.empty() ? nullptr : m_queue.front(); }
    TaskCommand::Ptr takeHead();
    bool isEmpty() const { return m_queue.empty(); }
    std::size_t size() const { return m_queue.size(); }
    const std::deque<TaskCommand::Ptr> &commands() const { return m_queue; }
    // Removes and returns everything (stop).
    std::deque<TaskCommand::Ptr> takeAll();

    // Commands queued with priority <= 1, 2-199 and >= 200.
    unsigned long lowCount() const { return m_bands[0]; }
    unsigned long normalCount() const { return m_bands[1]; }
    unsigned long highCount() const { return m_bands[2]; }

private:
    static int band(unsigned priority) { return priority <= 1 ? 0 : priority < 200 ? 1 : 2; }
    std::deque<TaskCommand::Ptr> m_queue;
    unsigned long m_bands[3] = {0, 0, 0};
};

} // namespace tbv::sessions
