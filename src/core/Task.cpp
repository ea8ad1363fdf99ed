#include "core/Task.h"

#include "core/ErrorCodes.h"
#include "core/Log.h"

#include "platform/Localized.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>

namespace {

std::mutex g_clockMutex;
std::function<qint64()> g_clock;

// Fills a localized format of the "%@"/"%d" kind with its arguments in order.
QString formatWithArgs(const QString &format, const QStringList &args)
{
    QString result;
    int next = 0;
    for (int i = 0; i < format.size(); ++i) {
        if (format[i] == QLatin1Char('%') && i + 1 < format.size()) {
            const QChar c = format[i + 1];
            if (c == QLatin1Char('%')) {
                result += QLatin1Char('%');
                ++i;
                continue;
            }
            if (c == QLatin1Char('@') || c == QLatin1Char('d')) {
                result += next < args.size() ? args[next] : QString();
                ++next;
                ++i;
                continue;
            }
        }
        result += format[i];
    }
    return result;
}

// Identifies the calling thread for the process's whole life (thread ids are reused once a thread
// ended, and a reused id must not receive another thread's callbacks).
quint64 currentThreadToken()
{
    static std::atomic<quint64> next{0};
    thread_local const quint64 token = ++next;
    return token;
}

// A shared_ptr that keeps a task alive until a queued notification about it was delivered.
std::shared_ptr<const void> keepAlive(const Task *task)
{
    if (!task)
        return nullptr;
    task->retain();
    return std::shared_ptr<const void>(task, [](const void *p) { static_cast<const Task *>(p)->release(); });
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TaskCommand

TaskCommand::TaskCommand(const QString &command, const QVariantMap &parameters, Callback callback,
                         QObject *observer, const QVariant &context)
    : m_command(command), m_parameters(parameters)
{
    if (observer) {
        m_observer = observer;
        m_hasObserver = true;
        m_callback = std::move(callback);
        m_context = context;
        m_callbackThread = currentThreadToken();
    }
}

tbv::Ref<TaskCommand> TaskCommand::createWithCommand(const QString &command, const QVariantMap &parameters,
                                                     Callback callback, QObject *observer, const QVariant &context)
{
    return tbv::Ref<TaskCommand>(new TaskCommand(command, parameters, std::move(callback), observer, context));
}

TaskCommand::~TaskCommand() = default;

QString TaskCommand::command() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_command;
}

void TaskCommand::setCommand(const QString &command)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_command = command;
}

QVariantMap TaskCommand::parameters() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_parameters;
}

void TaskCommand::setParameters(const QVariantMap &parameters)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_parameters = parameters;
}

QVariantMap TaskCommand::response() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_response;
}

void TaskCommand::setResponse(const QVariantMap &response)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_response = response;
}

QString TaskCommand::errorMessage() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_errorMessage;
}

void TaskCommand::setErrorMessage(const QString &message)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_errorMessage = message;
}

bool TaskCommand::completed() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_completed;
}

bool TaskCommand::isAborting() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_aborting;
}

tbv::Ref<Task> TaskCommand::task() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The task may be on its way out on another thread: only a live one is handed out.
    if (m_task && m_task->tryRetain())
        return tbv::Ref<Task>::adopt(m_task);
    return nullptr;
}

void TaskCommand::setTask(Task *task)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_task = task;
}

void TaskCommand::clearTask(Task *task)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_task == task)
        m_task = nullptr;
}

tbv::Ref<TaskCommand> TaskCommand::subCommand() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_subCommand;
}

void TaskCommand::setSubCommand(const tbv::Ref<TaskCommand> &subCommand)
{
    bool abortNew;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_subCommand = subCommand;
        abortNew = m_aborting && subCommand;
    }
    if (abortNew)
        subCommand->abort();
}

QObject *TaskCommand::observer() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_observer.data();
}

void TaskCommand::setObserver(QObject *observer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_observer = observer;
    m_hasObserver = observer != nullptr;
    m_callbackThread = currentThreadToken();
}

void TaskCommand::setObserverCallback(Callback callback)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_callback = std::move(callback);
}

void TaskCommand::setCallbackOnCompletingThread(bool any)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_callbackOnCompletingThread = any;
}

QVariant TaskCommand::context() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_context;
}

void TaskCommand::setContext(const QVariant &context)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_context = context;
}

void TaskCommand::abort()
{
    tbv::Ref<TaskCommand> sub;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_aborting = true;
        sub = m_subCommand;
    }
    m_completion.notify_all(); // an executor pausing in waitForAbortFor
    if (sub)
        sub->abort();
}

void TaskCommand::complete(bool completed, bool notify)
{
    Callback callback;
    QPointer<QObject> observer;
    bool callObserver = false;
    bool sameThread = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const bool wasCompleted = m_completed;
        m_completed = completed;
        if (notify && !wasCompleted && completed && m_hasObserver && m_callback) {
            callback = m_callback;
            observer = m_observer;
            callObserver = true;
            sameThread = m_callbackOnCompletingThread || m_callbackThread == currentThreadToken();
        }
    }
    if (callObserver) {
        if (sameThread) {
            if (observer)
                callback(this);
        } else {
            tbv::Ref<TaskCommand> self(this);
            tbv::runOnMainThread(
                [self, callback, observer] {
                    if (observer)
                        callback(self.get());
                },
                false);
        }
    }
    if (tbv::Ref<Task> t = task())
        t->setCompleted();
    {
        // Taking the lock orders the notify after a waiter's check of the flag.
        std::lock_guard<std::mutex> guard(m_lock);
    }
    m_completion.notify_all();
}

void TaskCommand::setCompleted(bool completed)
{
    complete(completed, true);
}

void TaskCommand::setCompletedWithoutNotification(bool completed)
{
    complete(completed, false);
}

void TaskCommand::completeWithError(int error, const QString &message)
{
    setError(error);
    if (!message.isNull())
        setErrorMessage(message);
    setCompleted(true);
}

bool TaskCommand::waitForCompletion(bool cancellable, const std::function<bool()> &stop)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (!cancellable) {
        m_completion.wait(lock, [this] { return m_completed; });
        return true;
    }
    while (!m_completed) {
        if (m_completion.wait_for(lock, std::chrono::milliseconds(500), [this] { return m_completed; }))
            break;
        lock.unlock();
        const bool giveUp = tbv::isShuttingDown() || (stop && stop());
        lock.lock();
        if (giveUp)
            return m_completed;
    }
    return true;
}

bool TaskCommand::waitForCompletionFor(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_completion.wait_for(lock, timeout, [this] { return m_completed; });
}

bool TaskCommand::waitForAbortFor(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_completion.wait_for(lock, timeout, [this] { return m_aborting; });
}

void TaskCommand::reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_error = 0;
    m_aborting = false;
    m_completed = false;
    m_response.clear();
}

// ---------------------------------------------------------------------------------------------
// Task

void Task::setClockForTesting(std::function<qint64()> clock)
{
    std::lock_guard<std::mutex> guard(g_clockMutex);
    g_clock = std::move(clock);
}

qint64 Task::now()
{
    {
        std::lock_guard<std::mutex> guard(g_clockMutex);
        if (g_clock)
            return g_clock();
    }
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Task::Task(const QString &label, const tbv::Ref<TaskCommand> &command)
    : m_label(label), m_originalLabel(label), m_command(command)
{
    if (m_command)
        m_command->setTask(this);
}

tbv::Ref<Task> Task::TaskInfoForLabel(const QString &label, const tbv::Ref<TaskCommand> &command)
{
    return tbv::Ref<Task>(new Task(label, command));
}

Task::~Task()
{
    if (m_subtask)
        m_subtask->setParent(nullptr);
    if (m_command)
        m_command->clearTask(this);
}

void Task::postUpdated(const Task *object)
{
    TaskManager::defaultTaskManager().postNotification(TaskManager::TaskUpdated, object);
}

QString Task::label() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_label;
}

void Task::setLabel(const QString &label)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (label == m_label)
            return;
        m_label = label;
        if (m_originalLabel.isNull())
            m_originalLabel = label;
    }
    postUpdated(this);
}

QString Task::status() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_status;
}

void Task::setStatus(const QString &status)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (status == m_status && status.isNull() == m_status.isNull())
            return;
        m_status = status;
    }
    postUpdated(this);
}

int Task::valueType() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_valueType;
}

void Task::setValueType(int type)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_valueType = type;
    }
    postUpdated(this);
}

float Task::value() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_value;
}

void Task::setValue(float value)
{
    bool notify = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (value == m_value)
            return;
        if (value > m_maxValue) {
            notify = m_value != m_maxValue;
        } else {
            m_value = value;
            if (value == 0 || value == m_maxValue) {
                notify = true;
            } else {
                const qint64 second = now();
                if (second != m_lastNotification) {
                    m_lastNotification = second;
                    notify = true;
                }
            }
        }
    }
    if (notify)
        postUpdated(this);
}

float Task::maxValue() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_maxValue;
}

void Task::setMaxValue(float maxValue)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_maxValue = maxValue;
    if (m_value > maxValue)
        m_value = maxValue;
}

tbv::Ref<TaskCommand> Task::command() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_command;
}

void Task::setCommand(const tbv::Ref<TaskCommand> &command)
{
    tbv::Ref<TaskCommand> old;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (command == m_command)
            return;
        old = std::exchange(m_command, command);
    }
    if (old)
        old->clearTask(this);
    if (command)
        command->setTask(this);
}

tbv::Ref<Task> Task::parent() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_parent && m_parent->tryRetain())
        return tbv::Ref<Task>::adopt(m_parent);
    return nullptr;
}

void Task::setParent(Task *parent)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_parent = parent;
}

tbv::Ref<Task> Task::subtask() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_subtask;
}

void Task::setSubtask(const tbv::Ref<Task> &subtask)
{
    tbv::Ref<Task> old;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (subtask == m_subtask)
            return;
        old = std::exchange(m_subtask, subtask);
    }
    if (old)
        old->setParent(nullptr);
    if (subtask)
        subtask->setParent(this);
    if (old)
        TaskManager::defaultTaskManager().removeTask(old);
    postUpdated(subtask.get());
}

qint64 Task::timeout() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_timeout;
}

void Task::setTimeout(qint64 timeout)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_timeout = timeout;
}

bool Task::backgroundTask() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_backgroundTask;
}

void Task::setBackgroundTask(bool background)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_backgroundTask = background;
}

bool Task::isAborting() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_aborting;
}

bool Task::completed() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_completed;
}

void Task::abort()
{
    tbv::Ref<TaskCommand> command;
    tbv::Ref<Task> subtask;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_aborting)
            return;
        m_aborting = true;
        command = m_command;
        subtask = m_subtask;
    }
    if (command)
        command->abort();
    if (subtask)
        subtask->abort();
    postUpdated(this);
}

void Task::setCompleted()
{
    tbv::Ref<Task> self(this);
    if (tbv::Ref<Task> parentTask = parent()) {
        const qint64 ownTimeout = timeout();
        if (ownTimeout)
            parentTask->setTimeout(ownTimeout);
        else
            parentTask->setSubtask(nullptr);
    } else {
        const tbv::Ref<TaskCommand> cmd = command();
        const int error = cmd ? cmd->error() : 0;
        if (error != 0) {
            // The person reading the activity is told what happened in words; the internal code
            // goes to the log.
            const QString message = cmd->errorMessage().trimmed();
            TBVLog("Task %s failed with code %d: %s", qPrintable(label()), error, qPrintable(message));
            const QString status = formatWithArgs(L("taskErrorFormatWithMessage", "Error: %@"),
                                                  {message.isEmpty() ? tbv::sessionErrorText(error) : message});
            setStatus(status);
            setTimeout(now() + 5);
        } else if (timeout() == 0) {
            const tbv::Ref<Task> sub = subtask();
            const qint64 subTimeout = sub ? sub->timeout() : 0;
            if (subTimeout)
                setTimeout(subTimeout);
            else
                TaskManager::defaultTaskManager().removeTask(self);
        }
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_completed = true;
}

void Task::reset()
{
    tbv::Ref<Task> oldSubtask;
    tbv::Ref<TaskCommand> cmd;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        oldSubtask = std::exchange(m_subtask, nullptr);
        m_label = m_originalLabel;
        m_status = QString();
        m_value = 0;
        m_maxValue = 0;
        m_aborting = false;
        m_completed = false;
        cmd = m_command;
    }
    if (oldSubtask)
        oldSubtask->setParent(nullptr);
    if (cmd)
        cmd->reset();
    TaskManager::defaultTaskManager().addTask(tbv::Ref<Task>(this));
}

// ---------------------------------------------------------------------------------------------
// TaskManager

TaskManager &TaskManager::defaultTaskManager()
{
    // Never destroyed: tasks may still post during exit.
    static TaskManager *manager = new TaskManager;
    return *manager;
}

TaskManager::TaskManager()
{
    m_taskArray.reserve(100);
    startTimer();
}

void TaskManager::startTimer()
{
    // The expiry timer lives on the main thread, whoever asks for the manager first; a manager
    // made before the application object starts it with its first task.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || m_timerStarted.exchange(true))
        return;
    tbv::runOnMainThread(
        [this, app] {
            auto *timer = new QTimer(app);
            QObject::connect(timer, &QTimer::timeout, [this] { scheduledWork(); });
            timer->start(2000);
        },
        false);
}

void TaskManager::postNotification(const char *name, const Task *task)
{
    tbv::Notification note;
    note.name = QString::fromLatin1(name);
    note.object = task;
    note.keepAlive = keepAlive(task);
    tbv::NotificationCenter::defaultCenter().postOnMainThread(std::move(note));
}

void TaskManager::addTask(const tbv::Ref<Task> &task)
{
    if (!task)
        return;
    startTimer();
    {
        std::lock_guard<std::mutex> guard(m_arrayLock);
        m_taskArray.push_back(task);
    }
    postNotification(TaskAdded, task.get());
}

void TaskManager::removeTask(const tbv::Ref<Task> &task)
{
    if (!task)
        return;
    removeTaskWithoutNotification(task);
    postNotification(TaskRemoved, task.get());
}

void TaskManager::removeTaskWithoutNotification(const tbv::Ref<Task> &task)
{
    std::vector<tbv::Ref<Task>> removed; // released outside the lock
    std::lock_guard<std::mutex> guard(m_arrayLock);
    auto it = std::stable_partition(m_taskArray.begin(), m_taskArray.end(),
                                    [&](const tbv::Ref<Task> &t) { return t.get() != task.get(); });
    std::move(it, m_taskArray.end(), std::back_inserter(removed));
    m_taskArray.erase(it, m_taskArray.end());
}

std::vector<tbv::Ref<Task>> TaskManager::tasks() const
{
    std::lock_guard<std::mutex> guard(m_arrayLock);
    return m_taskArray;
}

namespace {
tbv::Ref<Task> deepest(tbv::Ref<Task> task)
{
    while (task) {
        tbv::Ref<Task> sub = task->subtask();
        if (!sub)
            break;
        task = sub;
    }
    return task;
}
} // namespace

tbv::Ref<Task> TaskManager::lastTask() const
{
    tbv::Ref<Task> last;
    {
        std::lock_guard<std::mutex> guard(m_arrayLock);
        if (!m_taskArray.empty())
            last = m_taskArray.back();
    }
    return deepest(last);
}

tbv::Ref<Task> TaskManager::lastForegroundTask() const
{
    tbv::Ref<Task> last;
    {
        std::lock_guard<std::mutex> guard(m_arrayLock);
        for (auto it = m_taskArray.rbegin(); it != m_taskArray.rend(); ++it) {
            if (!(*it)->backgroundTask()) {
                last = *it;
                break;
            }
        }
    }
    return deepest(last);
}

void TaskManager::scheduledWork()
{
    const qint64 now = Task::now();
    std::vector<tbv::Ref<Task>> expired;
    {
        std::lock_guard<std::mutex> guard(m_arrayLock);
        for (const auto &task : m_taskArray) {
            const qint64 timeout = task->timeout();
            if (timeout != 0 && timeout <= now)
                expired.push_back(task);
        }
    }
    for (const auto &task : expired)
        removeTask(task);
}
