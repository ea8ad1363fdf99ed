#pragma once
// Task commands and user-visible tasks.
//
// A TaskCommand is the unit of work one part of the system hands to another (a session, a worker):
// a command name, parameters and a priority go in; a response, an error code and message come back.
// The creator learns of the completion through its callback, called on the creator's own thread when
// the command completes there, else on the main thread; or it blocks in waitForCompletion, which
// always has a way out (a stop test, the application's shutdown).
//
// Whoever executes a command completes it exactly once with setCompleted(true) (or
// completeWithError); an executor that stops before running its queued commands must complete each
// with its error code, so no observer or waiter is left waiting.
//
// A Task is the activity shown to the user for a command (label, status, progress, subtask); the
// TaskManager is the process-wide list of them. Both announce changes with notifications on the main
// thread whose object is the Task: "tbvTaskAdded", "tbvTaskRemoved", "tbvTaskupdated".
#include "platform/RefCounted.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <atomic>
#include <vector>

class Task;

class TaskCommand : public tbv::RefCounted
{
public:
    using Callback = std::function<void(TaskCommand *command)>;

    TaskCommand() = default;
    // Without an observer the callback and context are dropped. With one, the calling thread
    // becomes the callback thread. The callback is skipped when the observer is gone by then.
    TaskCommand(const QString &command, const QVariantMap &parameters, Callback callback = {},
                QObject *observer = nullptr, const QVariant &context = QVariant());

    static tbv::Ref<TaskCommand> createWithCommand(const QString &command, const QVariantMap &parameters,
                                                   Callback callback = {}, QObject *observer = nullptr,
                                                   const QVariant &context = QVariant());

    QString command() const;
    void setCommand(const QString &command);
    quint32 priority() const { return m_priority; }
    void setPriority(quint32 priority) { m_priority = priority; }
    QVariantMap parameters() const;
    void setParameters(const QVariantMap &parameters);
    QVariantMap response() const;
    void setResponse(const QVariantMap &response);
    int error() const { return m_error; }
    void setError(int error) { m_error = error; }
    QString errorMessage() const;
    void setErrorMessage(const QString &message);
    bool completed() const;
    bool isAborting() const;

    tbv::Ref<Task> task() const;
    // Not retained: the task retains its command and clears this link when it goes.
    void setTask(Task *task);
    tbv::Ref<TaskCommand> subCommand() const;
    // An aborting command aborts a new sub-command at once.
    void setSubCommand(const tbv::Ref<TaskCommand> &subCommand);
    QObject *observer() const;
    // Makes the calling thread the callback thread.
    void setObserver(QObject *observer);
    void setObserverCallback(Callback callback);
    // The callback runs on the thread that completes the command, not on the main thread: for a
    // caller without an event loop whose callback is safe on any thread (a background worker's
    // queue), so that work per message never reaches the window's thread.
    void setCallbackOnCompletingThread(bool any);
    QVariant context() const;
    void setContext(const QVariant &context);

    // Marks the command (and its sub-command) aborting. Completing it is left to its executor.
    void abort();
    // The first completion calls the observer (directly when on the callback thread, else on the
    // main thread, never waiting); every completion completes the task and wakes waiters.
    void setCompleted(bool completed);
    // The same without calling the observer.
    void setCompletedWithoutNotification(bool completed);
    // setError, setErrorMessage, setCompleted(true): for executors that cannot run the command.
    void completeWithError(int error, const QString &message = QString());

    // Blocks until the command is completed; returns completed(). With cancellable, it also gives
    // up (returning false) when stop() returns true or the application shuts down, checked every
    // 0.5 s; without, it waits for the completion alone.
    bool waitForCompletion(bool cancellable, const std::function<bool()> &stop = {});
    // Blocks until the command is completed or the time is up; returns completed(). Wakes as soon
    // as it completes (a caller that also keeps events flowing waits in short slices).
    bool waitForCompletionFor(std::chrono::milliseconds timeout);
    // Blocks until the command is aborting or the time is up; returns isAborting(). A pause its
    // executor must keep ends at once when the user gives up the command.
    bool waitForAbortFor(std::chrono::milliseconds timeout);

    // Ready to queue again: error 0, not aborting, not completed, no response. Parameters,
    // observer, task and sub-command stay.
    void reset();

protected:
    ~TaskCommand() override;

private:
    friend class Task;
    void complete(bool completed, bool notify);
    void clearTask(Task *task);

    mutable std::mutex m_lock;
    QString m_command;
    std::atomic<quint32> m_priority{0};
    QVariantMap m_parameters;
    bool m_aborting = false;
    bool m_completed = false;
    std::atomic<int> m_error{0};
    QString m_errorMessage;
    QVariantMap m_response;
    Task *m_task = nullptr;
    tbv::Ref<TaskCommand> m_subCommand;
    QPointer<QObject> m_observer;
    bool m_hasObserver = false;
    Callback m_callback;
    QVariant m_context;
    quint64 m_callbackThread = 0; // token of the thread that set the observer
    bool m_callbackOnCompletingThread = false;
    std::condition_variable m_completion;
};

class Task : public tbv::RefCounted
{
public:
    Task() = default;
    // The label is also the first label; the command gets this task.
    Task(const QString &label, const tbv::Ref<TaskCommand> &command);
    static tbv::Ref<Task> TaskInfoForLabel(const QString &label, const tbv::Ref<TaskCommand> &command);

    QString label() const;
    void setLabel(const QString &label);
    QString status() const;
    void setStatus(const QString &status);
    int valueType() const;
    void setValueType(int type);
    float value() const;
    // Progress: notifies at 0 and at the maximum, in between at most once per second; a value
    // above the maximum is not stored.
    void setValue(float value);
    float maxValue() const;
    void setMaxValue(float maxValue);
    tbv::Ref<TaskCommand> command() const;
    void setCommand(const tbv::Ref<TaskCommand> &command);
    tbv::Ref<Task> parent() const;
    void setParent(Task *parent);
    tbv::Ref<Task> subtask() const;
    // Replaces the subtask; the old one leaves the manager's list.
    void setSubtask(const tbv::Ref<Task> &subtask);
    // Absolute time (seconds since the epoch) after which the manager removes the task; 0: none.
    qint64 timeout() const;
    void setTimeout(qint64 timeout);
    bool backgroundTask() const;
    void setBackgroundTask(bool background);
    bool isAborting() const;
    bool completed() const;

    // Once: marks aborting, aborts the command and the subtask, notifies.
    void abort();
    // See the header comment of the file: errors stay shown for 5 s, others go at once unless a
    // timeout keeps them.
    void setCompleted();
    // Back to the first label, no progress, and listed again.
    void reset();

    // Seconds since the epoch; tests inject a clock (nullptr restores the system clock).
    static void setClockForTesting(std::function<qint64()> clock);
    static qint64 now();

protected:
    ~Task() override;

private:
    void postUpdated(const Task *object);

    mutable std::mutex m_lock;
    QString m_label;
    QString m_originalLabel;
    QString m_status;
    float m_value = 0;
    float m_maxValue = 0;
    int m_valueType = 0;
    qint64 m_lastNotification = 0;
    tbv::Ref<TaskCommand> m_command;
    Task *m_parent = nullptr;
    tbv::Ref<Task> m_subtask;
    qint64 m_timeout = 0;
    bool m_backgroundTask = false;
    bool m_aborting = false;
    bool m_completed = false;
};

class TaskManager
{
public:
    static constexpr const char *TaskAdded = "tbvTaskAdded";
    static constexpr const char *TaskRemoved = "tbvTaskRemoved";
    static constexpr const char *TaskUpdated = "tbvTaskupdated";

    // The process-wide manager. Its 2 s expiry timer runs on the main thread.
    static TaskManager &defaultTaskManager();

    void addTask(const tbv::Ref<Task> &task);
    void removeTask(const tbv::Ref<Task> &task);
    void removeTaskWithoutNotification(const tbv::Ref<Task> &task);
    std::vector<tbv::Ref<Task>> tasks() const;
    // The last task, then down its subtasks to the deepest; null for an empty list.
    tbv::Ref<Task> lastTask() const;
    // The same from the last task that is not a background task.
    tbv::Ref<Task> lastForegroundTask() const;

    // Posts name with the task as object on the main thread, never waiting; the task stays alive
    // until the notification is delivered.
    void postNotification(const char *name, const Task *task);
    // Removes the tasks whose timeout has passed (run every 2 s by the timer).
    void scheduledWork();

private:
    TaskManager();
    void startTimer();
    std::atomic<bool> m_timerStarted{false};
    mutable std::mutex m_arrayLock;
    std::vector<tbv::Ref<Task>> m_taskArray;
};
