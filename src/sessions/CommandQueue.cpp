/*
 * Sorts commands into a deque by descending priority and gives command executors small helpers for
 * writing responses and progress. insert, takeHead and takeAll keep the band counters in step with
 * the deque; takeHead finds the counter from the command's current priority, so that priority must
 * stay the same while the command is queued. The task helpers leave everything as it is when the
 * command has no task.
 */
#include "sessions/CommandQueue.h"

namespace tbv::sessions {

bool waitForCommand(::TaskCommand *command, std::chrono::milliseconds timeout)
{
    // The steady clock keeps a change of the system time from shortening or lengthening the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    return command->waitForCompletion(true, [deadline] { return std::chrono::steady_clock::now() >= deadline; });
}

void setResponseValue(::TaskCommand *command, const QString &key, const QVariant &value)
{
    QVariantMap response = command->response();
    response.insert(key, value);
    command->setResponse(response);
}

void setCommandStatus(::TaskCommand *command, const QString &status)
{
    if (tbv::Ref<Task> task = command->task())
        task->setStatus(status);
}

void setCommandProgress(::TaskCommand *command, double value, double maximum)
{
    if (tbv::Ref<Task> task = command->task()) {
        task->setMaxValue(float(maximum));
        task->setValue(float(value));
    }
}

void setCommandValue(::TaskCommand *command, double value)
{
    tbv::Ref<Task> task = command->task();
    if (task && task->maxValue() > 0)
        task->setValue(float(value));
}

void addCommandProgress(::TaskCommand *command, double step)
{
    tbv::Ref<Task> task = command->task();
    if (task && task->maxValue() > 0)
        task->setValue(task->value() + float(step));
}

tbv::Ref<Task> setCommandSubtask(::TaskCommand *command, const QString &label, double maximum, double value)
{
    tbv::Ref<Task> task = command->task();
    if (!task)
        return nullptr;
    tbv::Ref<Task> subtask = Task::TaskInfoForLabel(label, nullptr);
    subtask->setStatus(label);
    if (maximum > 0) {
        subtask->setMaxValue(float(maximum));
        subtask->setValue(float(value));
    }
    task->setSubtask(subtask);
    return subtask;
}

void CommandQueue::insert(const TaskCommandRef &command, unsigned priority, bool forceAhead)
{
    command->setPriority(priority);
    ++m_bands[band(priority)];
    auto position = m_queue.end();
    if (priority != 0) {
        // With 200, 50, 50, 1 queued, a new 50 goes before the 1, or before the first 50 when
        // forceAhead is set. Priority 0 skips the search and goes last even with forceAhead.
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

TaskCommandRef CommandQueue::takeHead()
{
    if (m_queue.empty())
        return nullptr;
    TaskCommandRef command = m_queue.front();
    m_queue.pop_front();
    unsigned long &counter = m_bands[band(command->priority())];
    // The counter is unsigned, so going below 0 would wrap to a huge count.
    if (counter > 0)
        --counter;
    return command;
}

std::deque<TaskCommandRef> CommandQueue::takeAll()
{
    std::deque<TaskCommandRef> all;
    all.swap(m_queue);
    m_bands[0] = m_bands[1] = m_bands[2] = 0;
    return all;
}

} // namespace tbv::sessions
