#include "sessions/CommandQueue.h"

namespace tbv::sessions {

void CommandQueue::insert(const TaskCommand::Ptr &command, unsigned priority, bool forceAhead)
{
    command->setPriority(priority);
    ++m_bands[band(priority)];
    auto position = m_queue.end();
    if (priority != 0) {
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            const unsigned queued = (*it)->priority();
            if (forceAhead ? queued <= priority : queued < priority) {
                position = it;
                break;
            }
        }
    }
    m_queue.insert(position, command);
}

TaskCommand::Ptr CommandQueue::takeHead()
{
    if (m_queue.empty())
        return nullptr;
    TaskCommand::Ptr command = m_queue.front();
    m_queue.pop_front();
    unsigned long &counter = m_bands[band(command->priority())];
    if (counter > 0)
        --counter;
    return command;
}

std::deque<TaskCommand::Ptr> CommandQueue::takeAll()
{
    std::deque<TaskCommand::Ptr> all;
    all.swap(m_queue);
    m_bands[0] = m_bands[1] = m_bands[2] = 0;
    return all;
}

} // namespace tbv::sessions
