#pragma once
// The unit of work a session runs: a command name and parameters in; a response, an error code and
// an error message out; the creator learns of the completion through a handler or by waiting.
//
// This is the sessions' own small form of the task command; it carries only what the session queue
// and the executor use (progress goes to a status line and a value/maximum pair).
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace tbv::sessions {

class TaskCommand : public std::enable_shared_from_this<TaskCommand> {
public:
    using Ptr = std::shared_ptr<TaskCommand>;
    // Called once when the command completes with notification. Commands created on the main
    // thread are answered there (queued); others on the completing thread.
    using Completion = std::function<void(const Ptr &)>;

    static Ptr create(const QString &command, const QVariantMap &parameters = {},
                      Completion completion = {}, const QVariant &context = {});

    QString command() const;
    QVariantMap parameters() const;
    void setParameters(const QVariantMap &parameters);
    QVariant context() const;
    bool hasCompletion() const;
    void setCompletion(Completion completion);

    unsigned priority() const { return m_priority.load(); }
    void setPriority(unsigned priority) { m_priority = priority; }

    int error() const { return m_error.load(); }
    void setError(int error) { m_error = error; }
    QString errorMessage() const;
    void setErrorMessage(const QString &message);
    QVariantMap response() const;
    void setResponse(const QVariantMap &response);
    void setResponseValue(const QString &key, const QVariant &value);

    // Progress of the command (a status line and a value out of a maximum).
    QString status() const;
    void setStatus(const QString &status);
    double progressValue() const;
    double progressMaximum() const;
    void setProgress(double value, double maximum);

    // Marks the command as aborting; whoever runs it completes it.
    void abort();
    bool isAborting() const { return m_aborting.load(); }

    bool completed() const;
    // Completes the command; with notify the completion handler runs (once).
    void setCompleted(bool notify = true);
    void setCompletedWithoutNotification() { setCompleted(false); }
    // Waits until the command completed; false when the time ran out.
    bool waitForCompletion(std::chrono::milliseconds timeout) const;
    // Clears error, response, aborting and completion (for a retry).
    void reset();

private:
    TaskCommand() = default;

    mutable std::mutex m_lock;
    mutable std::condition_variable m_completedCondition;
    QString m_command;
    QVariantMap m_parameters;
    QVariant m_context;
    QVariantMap m_response;
    QString m_errorMessage;
    QString m_status;
    double m_value = 0;
    double m_maximum = 0;
    Completion m_completion;
    bool m_completionOnMainThread = false;
    bool m_completed = false;
    std::atomic<unsigned> m_priority{0};
    std::atomic<int> m_error{0};
    std::atomic<bool> m_aborting{false};
};

} // namespace tbv::sessions
