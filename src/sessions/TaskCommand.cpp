/*
 * Carries one command from its creator to whoever runs it, across threads. Plain fields are read
 * and written under one mutex, while priority, error and the abort flag are atomics. The response
 * and error have to be in place before setCompleted, since that wakes the waiters and hands the
 * command to its handler. A command can be used again after reset.
 */
#include "sessions/TaskCommand.h"

#include "platform/MainThread.h"

namespace tbv::sessions {

TaskCommand::Ptr TaskCommand::create(const QString &command, const QVariantMap &parameters,
                                     Completion completion, const QVariant &context)
{
    // No lock yet: nobody else holds the pointer. The thread calling create decides where the
    // handler will run.
    Ptr c(new TaskCommand);
    c->m_command = command;
    c->m_parameters = parameters;
    c->m_context = context;
    c->m_completion = std::move(completion);
    c->m_completionOnMainThread = isMainThread();
    return c;
}

QString TaskCommand::command() const
{
    std::lock_guard lock(m_lock);
    return m_command;
}

QVariantMap TaskCommand::parameters() const
{
    std::lock_guard lock(m_lock);
    return m_parameters;
}

void TaskCommand::setParameters(const QVariantMap &parameters)
{
    std::lock_guard lock(m_lock);
    m_parameters = parameters;
}

QVariant TaskCommand::context() const
{
    std::lock_guard lock(m_lock);
    return m_context;
}

bool TaskCommand::hasCompletion() const
{
    std::lock_guard lock(m_lock);
    return bool(m_completion);
}

void TaskCommand::setCompletion(Completion completion)
{
    std::lock_guard lock(m_lock);
    m_completion = std::move(completion);
    // The handler's thread follows the latest setter, not the creator.
    m_completionOnMainThread = isMainThread();
}

QString TaskCommand::errorMessage() const
{
    std::lock_guard lock(m_lock);
    return m_errorMessage;
}

void TaskCommand::setErrorMessage(const QString &message)
{
    std::lock_guard lock(m_lock);
    m_errorMessage = message;
}

QVariantMap TaskCommand::response() const
{
    std::lock_guard lock(m_lock);
    return m_response;
}

void TaskCommand::setResponse(const QVariantMap &response)
{
    std::lock_guard lock(m_lock);
    m_response = response;
}

void TaskCommand::setResponseValue(const QString &key, const QVariant &value)
{
    std::lock_guard lock(m_lock);
    m_response.insert(key, value);
}

QString TaskCommand::status() const
{
    std::lock_guard lock(m_lock);
    return m_status;
}

void TaskCommand::setStatus(const QString &status)
{
    std::lock_guard lock(m_lock);
    m_status = status;
}

double TaskCommand::progressValue() const
{
    std::lock_guard lock(m_lock);
    return m_value;
}

double TaskCommand::progressMaximum() const
{
    std::lock_guard lock(m_lock);
    return m_maximum;
}

void TaskCommand::setProgress(double value, double maximum)
{
    std::lock_guard lock(m_lock);
    m_value = value;
    m_maximum = maximum;
}

void TaskCommand::abort()
{
    // Only raises the flag: waiters sleep on until setCompleted is called.
    m_aborting = true;
}

bool TaskCommand::completed() const
{
    std::lock_guard lock(m_lock);
    return m_completed;
}

void TaskCommand::setCompleted(bool notify)
{
    Completion completion;
    bool onMain = false;
    {
        std::lock_guard lock(m_lock);
        if (m_completed)
            return;
        m_completed = true;
        // Taken out under the lock and run after its release: m_lock is not recursive, so a
        // handler calling response() would otherwise deadlock.
        if (notify)
            completion = std::move(m_completion);
        // Drops the handler without notification too; after reset, a retry needs setCompletion to
        // be told again.
        m_completion = nullptr;
        onMain = m_completionOnMainThread;
    }
    m_completedCondition.notify_all();
    if (!completion)
        return;
    // Keeps the command alive until a queued handler has run.
    Ptr self = shared_from_this();
    if (onMain && !isMainThread())
        runOnMainThread([completion, self] { completion(self); }, false);
    else
        completion(self);
}

bool TaskCommand::waitForCompletion(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_lock);
    // The predicate is tested first, so a command already completed returns at once, and a stray
    // wake-up goes back to waiting.
    return m_completedCondition.wait_for(lock, timeout, [this] { return m_completed; });
}

void TaskCommand::reset()
{
    std::lock_guard lock(m_lock);
    m_error = 0;
    m_aborting = false;
    m_completed = false;
    m_response.clear();
}

} // namespace tbv::sessions
