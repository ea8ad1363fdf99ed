/*
 * Runs the commands of one mail account on worker threads, each with its own queue, while one more
 * thread does timed work. pushCommand() files a command; its worker takes it in
 * executeNextCommandForThread(), hands it to an executor and marks it completed. m_sessionLock
 * guards the queues, run states and waiting notices, and slow work such as store reads and waiting
 * for threads to stop is done without it. The static methods keep one session per account URL
 * under s_sessionMutex. setNumberOfSessionThreads() has to come before the first push, as commands
 * are rejected until workers exist.
 */
#include "sessions/AccountSession.h"

#include "core/ErrorCodes.h"
#include "core/Log.h"
#include "core/MailFlags.h"
#include "core/SessionCommands.h"
#include "sessions/SessionStore.h"
#include "database/MailQueueService.h"
#include "platform/Localized.h"
#include "database/SQLDatabase.h"
#include "database/StoreFailure.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "sessions/RemoteImapCommandManager.h"
#include "sessions/SharedSession.h"
#include "sessions/SpecialUseFolders.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <map>

namespace tbv::sessions {

namespace {

// Set by workerThread() for as long as it runs. threadIndex() compares the session as well as
// reading the index, so a worker of one session counts as an outsider in another.
thread_local AccountSession *t_session = nullptr;
thread_local int t_workerIndex = -1;

// Guards the map, the factory and the notice handler. The map is created with the first session
// filed and deleted with the last one removed, so a null pointer means that no session is filed.
std::mutex s_sessionMutex;
std::map<QString, AccountSession::Ptr> *s_sessionMap = nullptr;
AccountSession::SessionFactory s_factory;
AccountSession::NoticeHandler s_noticeHandler;

// The session filed for an account URL; the caller holds s_sessionMutex.
AccountSession::Ptr filedSessionLocked(const QString &accountURL)
{
    if (!s_sessionMap)
        return nullptr;
    auto it = s_sessionMap->find(accountURL);
    return it == s_sessionMap->end() ? nullptr : it->second;
}

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

// A command taken from a queue, unless it is done already or aborting (completed as aborted).
TaskCommandRef runnable(const TaskCommandRef &command)
{
    if (command->completed())
        return nullptr;
    if (command->isAborting()) {
        command->setError(kErrorAborted);
        command->setCompleted(true);
        return nullptr;
    }
    return command;
}

} // namespace

AccountSession::AccountSession(std::shared_ptr<SessionAccount> account, bool startScheduledWork)
    : m_account(std::move(account))
{
    if (startScheduledWork && m_account)
        startScheduledWorkThread();
}

AccountSession::~AccountSession()
{
    terminateForDestruction();
}

void AccountSession::startScheduledWorkThread()
{
    // The posted loop occupies its thread until the session stops. The result of post() is kept,
    // so further calls do nothing once it has succeeded.
    if (!m_scheduledStarted)
        m_scheduledStarted = m_scheduledThread.post([this] { scheduledWorkThread(); });
}

void AccountSession::checkForDefermentExpirations()
{
    const std::shared_ptr<SessionStore> store = m_account ? workerStore() : nullptr;
    if (!store)
        return;
    const std::optional<QList<qint64>> due = store->endDueDeferments(
        m_account->objectID(), urlLForDefaultMailbox(QStringLiteral("Deferred")), QDateTime::currentDateTimeUtc());
    if (!due) {
        // Nothing changed: the next check finds the same messages due.
        TBVLog("The deferments of %s that came due could not be ended", qPrintable(m_account->urlString()));
        return;
    }
    // Each message is made unread and has its deferment cleared on its own; the move to the Inbox
    // is then one request for all of them.
    QVariantList moved;
    for (const qint64 message : *due) {
        removeMessageFlags(message, kMessageSeen);
        moved << message;
        SharedSession::tellDefermentCommand(QStringLiteral("ClearDeferment"), message, m_account->urlString());
    }
    const QString inbox = urlLForDefaultMailbox(QStringLiteral("Inbox"));
    if (!moved.isEmpty() && !inbox.isEmpty())
        SharedSession::copyMove({{kKeyIsCopy, false}, {kKeyDestinationURL, inbox}, {kKeyMessages, moved}});
}

int AccountSession::inboxMessageCount()
{
    const std::shared_ptr<SessionStore> store = workerStore();
    const QString url = urlLForDefaultMailbox(QStringLiteral("Inbox"));
    // Without a store, an Inbox URL or a stored Inbox the count is 0. Otherwise rows that have no
    // remote ID yet are counted along with those that have one.
    const std::optional<StoredMailbox> inbox = store && !url.isEmpty() ? store->mailboxForURL(url) : std::nullopt;
    if (!inbox)
        return 0;
    const StoredRowCounts counts = store->rowCounts(inbox->id);
    return counts.withRemoteID + counts.withoutRemoteID;
}

void AccountSession::terminateForDestruction()
{
    if (m_terminated)
        return;
    // A false result means that the time limit passed with workers still alive. The loop below
    // then stops each thread regardless, because the contexts they use are about to be destroyed.
    // m_terminated makes a second call return at once.
    if (!sessionWillTerminate(true))
        TBVLog("Account session %p: threads still busy after the abort, waiting for them", (void *)this);
    for (auto &context : m_contexts)
        context->thread.stop();
    m_scheduledThread.stop();
    m_terminated = true;
}

bool AccountSession::setNumberOfSessionThreads(int count)
{
    std::lock_guard lock(m_sessionLock);
    if (!m_contexts.empty()) {
        TBVLog("Cannot call [AccountSession setNumberOfSessionThreads] twice!");
        return false;
    }
    for (int i = 0; i < count; ++i) {
        auto context = std::make_unique<SessionWorkerContext>();
        context->session = this;
        context->index = i;
        context->runState = kRunning;
        // Set here and not by the thread itself, so a termination that follows at once also waits
        // for a worker that has not begun yet.
        context->threadAlive = true;
        m_contexts.push_back(std::move(context));
    }
    // Threads are posted only after all contexts are in place: a worker looks itself up in
    // m_contexts, which must not grow under it.
    for (int i = 0; i < count; ++i)
        m_contexts[i]->thread.post([this, i] { workerThread(i); });
    return true;
}

int AccountSession::numberOfSessionThreads() const
{
    std::lock_guard lock(m_sessionLock);
    return int(m_contexts.size());
}

TaskCommandRef AccountSession::pushCommand(const TaskCommandRef &command)
{
    return pushCommand(command, 0, kPriorityDefault, false);
}

TaskCommandRef AccountSession::pushCommand(const TaskCommandRef &command, unsigned priority,
                                             bool forceAhead)
{
    return pushCommand(command, 0, priority, forceAhead);
}

TaskCommandRef AccountSession::pushCommand(const TaskCommandRef &command, int thread,
                                             unsigned priority, bool forceAhead)
{
    if (!command)
        return nullptr;
    // An observer set by the caller stays; otherwise failures are at least logged through the
    // default callback.
    if (!command->observer())
        observeWithDefaultCallback(command.get());
    {
        std::unique_lock lock(m_sessionLock);
        // A thread index outside the workers gives no context and leads to the rejection below,
        // just like a worker that is stopping.
        SessionWorkerContext *context =
            thread >= 0 && thread < int(m_contexts.size()) ? m_contexts[thread].get() : nullptr;
        if (context && context->runState == kRunning) {
            context->queue.insert(command, priority, forceAhead);
            // The scheduled thread sets this flag when it found all queues empty. The nudge makes
            // it work out its wake time again, now with a command queued and the shorter sweep
            // pause.
            const bool nudge = m_scheduledWaitsForWork;
            if (nudge)
                nudgeScheduledLocked();
            lock.unlock();
            // The workers share one condition, so all are woken; waking a single one could reach a
            // worker whose own queue is still empty.
            m_sessionCondition.notify_all();
            if (nudge)
                m_scheduledCondition.notify_all();
            return command;
        }
    }
    // The caller gets the command back, not null, already completed with an error, so code that
    // waits for its completion is not left hanging.
    TBVLog("ERROR: command rejected because the session is not running!");
    command->setError(kErrorNotRunning);
    command->setCompleted(true);
    return command;
}

void AccountSession::observeWithDefaultCallback(TaskCommand *command)
{
    // A command may outlive its session. The weak pointer neither keeps the session alive nor
    // calls into one that is gone, while the locked pointer holds it for the length of the
    // callback.
    std::weak_ptr<AccountSession> weak = weak_from_this();
    command->setObserver(m_observer.get());
    command->setObserverCallback([weak](TaskCommand *c) {
        if (auto self = weak.lock())
            self->defaultTaskCommandCallback(TaskCommandRef(c));
    });
}

TaskCommandRef AccountSession::newCommand(const QString &name, const QVariantMap &parameters,
                                          TaskCompletion completion, const QVariant &context)
{
    // Without a completion of its own the command gets the default callback, which logs failures.
    // With one, the caller's completion takes that place.
    if (!completion) {
        TaskCommandRef command = TaskCommand::createWithCommand(name, parameters, {}, nullptr, context);
        command->setContext(context);
        observeWithDefaultCallback(command.get());
        return command;
    }
    return TaskCommand::createWithCommand(name, parameters, std::move(completion), m_observer.get(), context);
}

TaskCommandRef AccountSession::popCommandForThread(int thread, int timeoutMs)
{
    TaskCommandRef command;
    {
        std::unique_lock lock(m_sessionLock);
        if (thread < 0 || thread >= int(m_contexts.size()))
            return nullptr;
        SessionWorkerContext &context = *m_contexts[thread];
        // A negative timeout waits without limit, a positive one for that many milliseconds, and 0
        // takes the head at once without the priority pause below. Null is returned when time runs
        // out, the worker is stopping, the pause applies, or the command taken was already
        // completed or aborting.
        if (timeoutMs != 0) {
            const auto ready = [&] { return !context.queue.isEmpty() || context.runState != kRunning; };
            if (timeoutMs < 0)
                m_sessionCondition.wait(lock, ready);
            else
                m_sessionCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
            if (context.queue.isEmpty() || context.runState != kRunning)
                return nullptr;
            // A lower-priority command right after another waits one cycle, so that a burst of
            // urgent commands pushed one by one is not interleaved with it.
            const auto now = std::chrono::steady_clock::now();
            const TaskCommandRef head = context.queue.head();
            // For example, a default command at the head 100 ms after one of higher priority is
            // left in the queue for this call. The last priority and time are shared by all
            // workers of the session, so a command on one can hold back another.
            if (head && head->priority() < m_lastCommandPriority
                && now - m_timeOfLastCommand < std::chrono::microseconds(500000)) {
                // With 0 as the last priority the same head is not held back a second time, unless
                // some other command has been taken in between.
                m_lastCommandPriority = 0;
                return nullptr;
            }
        }
        command = context.queue.takeHead();
        if (!command) {
            m_lastCommandPriority = 0;
            return nullptr;
        }
        m_timeOfLastCommand = std::chrono::steady_clock::now();
        m_lastCommandPriority = command->priority();
    }
    // Done after the lock is released, as runnable() may complete the command and its observer may
    // call into the session.
    return runnable(command);
}

TaskCommandRef AccountSession::peekCommandForThread(int thread) const
{
    std::lock_guard lock(m_sessionLock);
    if (thread < 0 || thread >= int(m_contexts.size()))
        return nullptr;
    return m_contexts[thread]->queue.head();
}

bool AccountSession::shouldYieldToCommandForThread(int thread, unsigned priority) const
{
    // A snapshot only: the lock is released again before the answer is used, and the head may have
    // changed by then.
    TaskCommandRef head = peekCommandForThread(thread);
    return head && head->priority() >= priority;
}

void AccountSession::yieldToCommandForThread(int thread)
{
    // Only the worker itself may yield; calls from other threads, or for another worker's index,
    // do nothing.
    SessionWorkerContext *context = workerThreadContext();
    if (!context || context->index != thread)
        return;
    TaskCommandRef saved;
    {
        std::lock_guard lock(m_sessionLock);
        // The next command runs nested inside the current one and overwrites currentCommand. It is
        // put back afterwards, so that a later cancelWorkers() aborts the right command.
        saved = context->currentCommand;
    }
    // With an empty queue this waits as an idle worker would, so it is best called after
    // shouldYieldToCommandForThread() has said yes.
    executeNextCommandForThread(thread, *context);
    std::lock_guard lock(m_sessionLock);
    context->currentCommand = saved;
}

TaskCommandRef AccountSession::takeQueuedCommandForThread(int thread,
                                                          const std::function<bool(const TaskCommand &)> &accept)
{
    TaskCommandRef command;
    {
        std::lock_guard lock(m_sessionLock);
        if (thread < 0 || thread >= int(m_contexts.size()))
            return nullptr;
        SessionWorkerContext &context = *m_contexts[thread];
        const TaskCommandRef head = context.queue.head();
        // Only the head is offered, which keeps the queue's order. accept() runs under
        // m_sessionLock, so it should be quick and must not call session methods that take the
        // lock.
        if (!head || context.runState != kRunning || !accept(*head))
            return nullptr;
        command = context.queue.takeHead();
    }
    return runnable(command);
}

bool AccountSession::executeNextCommandForThread(int thread, SessionWorkerContext &context)
{
    // An idle worker sleeps until a command comes, after one idle cycle 2 s into the quiet (which
    // ends what the last commands left open), unless the session has more idle duties.
    const bool waitForWork = context.idleCycleDone && !workerWantsIdleCycles(context);
    TaskCommandRef command = popCommandForThread(thread, waitForWork ? -1 : 2000);
    if (!command)
        return false;
    {
        std::lock_guard lock(m_sessionLock);
        context.currentCommand = command;
    }
    TBVLog("[%p] COMMAND: %s", (void *)this, qPrintable(command->command()));
    // Whatever response the command still carries is cleared, so the caller sees only what this
    // run sets.
    command->setResponse({});
    // The user's Get Mail says how many messages came: the Inbox is counted here, around the
    // check, so that the windows' thread reads nothing of the store for it.
    const QVariantMap parameters = command->parameters();
    const bool userGetsMail = command->command() == kCommandUpdateMessages && parameters.value(kKeyNewMessages).toBool() &&
                              parameters.value(kKeyUserAction).toBool();
    const int inboxBefore = userGetsMail ? inboxMessageCount() : 0;
    if (!dispatchCommand(command, context))
        command->setError(kErrorUnknownCommand);
    if (userGetsMail) {
        QVariantMap response = command->response();
        // With 40 messages before and 43 after, the response says 3. If more messages left the
        // Inbox than came during the check, the difference is negative and 0 is reported.
        response.insert(kKeyArrivedCount, std::max(0, inboxMessageCount() - inboxBefore));
        command->setResponse(response);
    }
    // An abort outranks whatever the executor reported: the error becomes kErrorAborted and the
    // message is emptied.
    if (command->isAborting()) {
        command->setError(kErrorAborted);
        command->setErrorMessage(QString());
    }
    // Comes last, after response and error are final, since completion is what waiting code reacts
    // to.
    command->setCompleted(true);
    return true;
}

void AccountSession::setExecutor(SessionWorkerContext &context, std::unique_ptr<SessionExecutor> executor)
{
    // Declared outside the locked block, so the old executor is destroyed after m_sessionLock is
    // released and its destructor cannot hold up or deadlock the session.
    std::unique_ptr<SessionExecutor> old;
    {
        std::lock_guard lock(m_sessionLock);
        old = std::move(context.executor);
        context.executor = std::move(executor);
    }
}

bool AccountSession::dispatchCommand(const TaskCommandRef &command, SessionWorkerContext &context)
{
    if (!context.executor)
        return false;
    // Only kErrorUnknownCommand counts as not handled; other results mean that the executor knew
    // the command, even if it failed.
    return context.executor->executeCommand(command) != kErrorUnknownCommand;
}

bool AccountSession::workerThreadIdle(SessionWorkerContext &context)
{
    std::lock_guard lock(m_sessionLock);
    return context.runState == kRunning;
}

void AccountSession::workerThread(int index)
{
    // The reference holds for the whole run, as the contexts are filled in once before the threads
    // are posted and each lives in its own allocation.
    SessionWorkerContext &context = *m_contexts[index];
    t_session = this;
    t_workerIndex = index;
    TBVLog("++++++ Worker thread started: %p [%d]", (void *)this, index);
    workerThreadInitialization(context);
    for (;;) {
        {
            std::lock_guard lock(m_sessionLock);
            // The run state is looked at between commands, so kStopAfterCommand lets the command
            // at hand finish. What is still queued is then completed by workerThreadCleanUp().
            if (context.runState != kRunning)
                break;
        }
        if (executeNextCommandForThread(index, context)) {
            // A command opens a new busy period: the next quiet spell again waits 2 s and gets one
            // idle cycle before the worker sleeps for good.
            context.idleCycleDone = false;
            std::lock_guard lock(m_sessionLock);
            context.currentCommand = nullptr;
        } else {
            workerThreadIdle(context);
            context.idleCycleDone = true;
        }
    }
    workerThreadCleanUp(context);
    TBVLog("++++++ Worker thread finished");
    t_session = nullptr;
    t_workerIndex = -1;
}

void AccountSession::workerThreadCleanUp(SessionWorkerContext &context)
{
    workerThreadFinalize(context);
    // The streams are closed while the executor is still set; only then is it taken out of the
    // context and destroyed.
    if (context.executor)
        context.executor->closeStreams();
    setExecutor(context, nullptr);
    TaskCommandRef current;
    std::deque<TaskCommandRef> queued;
    {
        std::lock_guard lock(m_sessionLock);
        // The state change and the emptying of the queue share one lock. pushCommand() checks the
        // state under the same lock, so a command is either collected here or rejected there, and
        // none is left behind.
        context.runState = kStopped;
        current = context.currentCommand;
        context.currentCommand = nullptr;
        queued = context.queue.takeAll();
    }
    // Observers are told (not silently dropped): nobody may wait for a command that will never run.
    const QString stopped = L("sessionStoppedError", "The account's session has stopped");
    if (current && !current->completed()) {
        current->abort();
        current->setError(kErrorAborted);
        current->setErrorMessage(stopped);
        current->setCompleted(true);
    }
    for (const TaskCommandRef &command : queued) {
        // Commands that completeAbortingQueuedCommands() has completed already are still in the
        // queue and must not be completed twice.
        if (command->completed())
            continue;
        command->setError(kErrorAborted);
        command->setErrorMessage(stopped);
        command->setCompleted(true);
    }
    {
        std::lock_guard lock(m_sessionLock);
        // Cleared only after all commands are completed, because sessionWillTerminate() waits for
        // this flag and then stops the thread.
        context.threadAlive = false;
    }
    m_sessionCondition.notify_all();
}

void AccountSession::cancelWorkers(bool now)
{
    std::vector<TaskCommandRef> toAbort;
    {
        std::lock_guard lock(m_sessionLock);
        m_scheduledStop = true;
        for (auto &context : m_contexts) {
            bool changed = false;
            // A stop can only become stricter: a running worker takes either kind, one that was to
            // stop after its command can be told to stop now, and the reverse has no effect. The
            // call itself does not wait for the workers.
            if (context->runState == kRunning) {
                context->runState = now ? kStopNow : kStopAfterCommand;
                changed = true;
            } else if (context->runState == kStopAfterCommand && now) {
                context->runState = kStopNow;
                changed = true;
            }
            if (changed && now && context->threadAlive) {
                if (context->currentCommand)
                    toAbort.push_back(context->currentCommand);
                // The executor may be busy with a command of its own besides the context's, so
                // both are collected.
                if (context->executor)
                    if (TaskCommandRef c = context->executor->currentCommand())
                        toAbort.push_back(c);
            }
        }
    }
    // The collected references keep the commands alive, so they can be aborted without holding the
    // lock.
    for (const TaskCommandRef &c : toAbort)
        c->abort();
    m_sessionCondition.notify_all();
    m_scheduledCondition.notify_all();
}

bool AccountSession::sessionWillTerminate(bool now, std::chrono::milliseconds timeout)
{
    cancelWorkers(now);
    // One deadline serves all workers together, so the wait does not grow with their number.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool ended = true;
    {
        std::unique_lock lock(m_sessionLock);
        for (auto &context : m_contexts) {
            if (context->threadAlive)
                TBVLog("The Account session[%p] worker thread[%d] is running, let's wait it's done...",
                       (void *)this, context->index);
            if (!m_sessionCondition.wait_until(lock, deadline, [&] { return !context->threadAlive; }))
                ended = false;
        }
    }
    // On a timeout nothing is stopped, but the cancellation stays in force, so a later call can
    // pick up the wait.
    if (!ended)
        return false;
    for (auto &context : m_contexts)
        if (!context->thread.onWorkerThread())
            context->thread.stop();
    // A thread cannot wait for its own end, so it is left alone when the call comes from it.
    if (!m_scheduledThread.onWorkerThread())
        m_scheduledThread.stop();
    return true;
}

int AccountSession::threadIndex() const
{
    return t_session == this ? t_workerIndex : -1;
}

SessionWorkerContext *AccountSession::workerThreadContext()
{
    const int index = threadIndex();
    if (index < 0)
        return nullptr;
    std::lock_guard lock(m_sessionLock);
    return index < int(m_contexts.size()) ? m_contexts[index].get() : nullptr;
}

TaskCommandRef AccountSession::currentCommand() const
{
    std::lock_guard lock(m_sessionLock);
    const int index = threadIndex();
    if (index < 0 || index >= int(m_contexts.size()))
        return nullptr;
    return m_contexts[index]->currentCommand;
}

bool AccountSession::isRunning(int thread) const
{
    std::lock_guard lock(m_sessionLock);
    return thread >= 0 && thread < int(m_contexts.size()) && m_contexts[thread]->runState == kRunning;
}

bool AccountSession::isIdling() const
{
    std::lock_guard lock(m_sessionLock);
    for (const auto &context : m_contexts) {
        if (context->runState != kRunning)
            continue;
        // A few waiting commands still count as idle: up to 2 normal and 9 low ones per worker,
        // but no high one. A third normal command makes the session busy. Stopped workers are
        // skipped, and a command in progress is not looked at.
        if (context->queue.highCount() > 0 || context->queue.normalCount() > 2
            || context->queue.lowCount() > 9)
            return false;
    }
    return true;
}

QString AccountSession::urlLForMailboxPath(const QString &path) const
{
    // A null path gives an empty string, whereas an empty but non-null path gives the account's
    // URL itself. Only the exact spelling "Inbox" is turned into INBOX; other paths are appended
    // as they are.
    if (path.isNull() || !m_account || m_account->urlString().isEmpty())
        return QString();
    return m_account->urlString() + (path == QLatin1String("Inbox") ? QStringLiteral("INBOX") : path);
}

unsigned AccountSession::specialMailboxFlagForPath(const QString &path, const SessionAccount *account)
{
    if (!account)
        return 0;
    QString name = path;
    const QString prefix = account->userNameSpace();
    // The roles are compared without the account's namespace prefix: with the prefix "INBOX." the
    // path "INBOX.Sent" is tested as "Sent". The lookups of assigned and server-marked folders
    // below use the full path.
    if (!prefix.isEmpty() && name.startsWith(prefix))
        name = name.mid(prefix.size());
    auto is = [&](const char *s) { return name.compare(QLatin1String(s), Qt::CaseInsensitive) == 0; };
    if (is("Inbox"))
        return kMailboxInbox;
    if (is("Templates"))
        return kMailboxTemplates;
    if (is("Deferred"))
        return kMailboxDeferred;
    if (is(".TBVSync") || path.compare(RemoteImapCommandManager::syncFolderPath(account->serverLayout()), Qt::CaseInsensitive) == 0)
        return kMailboxSync;
    static const std::pair<const char *, unsigned> roles[] = {
        {"Sent", kMailboxSent}, {"Trash", kMailboxTrash}, {"Junk", kMailboxJunk}, {"Drafts", kMailboxDrafts}};
    const QString assigned = account->specialFolderForMailboxURL(account->urlString() + path);
    // The account's own assignment decides alone. If it names a role outside the four above, the
    // result is 0 and neither the server's marks nor the folder's name are consulted.
    if (!assigned.isEmpty()) {
        for (const auto &[role, flag] : roles)
            if (assigned == QLatin1String(role))
                return flag;
        return 0;
    }
    // What the server marks for a role comes before a folder of the role's name.
    const QHash<QString, QString> marked = specialUseFolders(account->urlString());
    for (const auto &[role, flag] : roles)
        if (marked.value(QLatin1String(role)) == path && account->mailboxForSpecialFolder(QLatin1String(role)).isEmpty())
            return flag;
    // A name counts only if the role is neither assigned nor marked by the server. If the server
    // marks "Sent Items" for Sent, a folder called "Sent" gets 0.
    for (const auto &[role, flag] : roles)
        if (is(role) && account->mailboxForSpecialFolder(QLatin1String(role)).isEmpty()
            && marked.value(QLatin1String(role)).isEmpty())
            return flag;
    return 0;
}

TaskCommandRef AccountSession::getServerCapabilities(TaskCompletion completion,
                                                       const QVariant &context)
{
    TaskCommandRef command = newCommand(kCommandCapabilities, {}, std::move(completion), context);
    // Answered on the spot without going through a queue: the command comes back completed, with
    // an empty namespace entry.
    command->setResponse({{kKeyNamespaces, QString()}});
    command->setCompleted(true);
    return command;
}

void AccountSession::defaultTaskCommandCallback(const TaskCommandRef &command)
{
    // Successful and aborted commands are passed over, so stopping a session does not fill the
    // log.
    if (!command || command->error() == 0 || command->error() == kErrorAborted || !m_account)
        return;
    TBVLog("Account %s: command %s failed (%d): %s", qPrintable(m_account->name()),
           qPrintable(command->command()), command->error(), qPrintable(command->errorMessage()));
}

void AccountSession::setScheduleIntervals(int shortSeconds, int longSeconds)
{
    {
        std::lock_guard lock(m_sessionLock);
        m_shortScheduleInterval = shortSeconds;
        m_longScheduleInterval = longSeconds;
        // The scheduled thread may be in a long wait worked out from the old intervals; the nudge
        // makes it start over with the new ones.
        nudgeScheduledLocked();
    }
    m_scheduledCondition.notify_all();
}

AccountSession::ScheduleClock::time_point AccountSession::nextScheduledWake(const ScheduleState &state,
                                                                            ScheduleClock::time_point now)
{
    // The earliest of the times that apply. With the last long run at 0 s and an interval of 300 s
    // the wake is at 300; a waiting notice, a last short run at 100 s and a short interval of 20 s
    // bring it forward to 120.
    auto wake = state.lastLong + state.longInterval;
    if (state.noticesWaiting)
        wake = std::min(wake, state.lastShort + state.shortInterval);
    if (state.commandsQueued)
        wake = std::min(wake, now + kSweepPause);
    return wake;
}

bool AccountSession::anyCommandQueued() const
{
    // Reads the queues without locking, so the caller has to hold m_sessionLock.
    for (const auto &context : m_contexts)
        if (!context->queue.isEmpty())
            return true;
    return false;
}

void AccountSession::scheduledWorkThread()
{
    ScheduleState state;
    state.lastLong = state.lastShort = ScheduleClock::now();
    for (;;) {
        {
            std::unique_lock lock(m_sessionLock);
            // At least one second each, so that an interval of 0 or less cannot make the loop
            // spin.
            state.shortInterval = std::chrono::seconds(std::max(1, m_shortScheduleInterval));
            state.longInterval = std::chrono::seconds(std::max(1, m_longScheduleInterval));
            state.noticesWaiting = !m_delayedNewMailNotifications.empty();
            state.commandsQueued = anyCommandQueued();
            // Nothing queued, nothing to sweep: a push wakes the thread (a notice or new intervals
            // always do).
            m_scheduledWaitsForWork = !state.commandsQueued;
            // The count is read under the lock and compared in the wait, so an early wake without
            // a nudge goes back to waiting. A nudge that comes after the lock is released changes
            // the count and is not lost.
            const unsigned long nudges = m_scheduledNudges;
            m_scheduledCondition.wait_until(lock, nextScheduledWake(state, ScheduleClock::now()),
                                            [&] { return m_scheduledStop || m_scheduledNudges != nudges; });
            m_scheduledWaitsForWork = false;
            if (m_scheduledStop)
                break;
        }
        const auto now = ScheduleClock::now();
        completeAbortingQueuedCommands();
        // Checked on each wake, whatever its cause, so a nudge before the interval is over does
        // not start the work early.
        if (now - state.lastLong >= state.longInterval) {
            performScheduledWork(long(state.longInterval.count()));
            state.lastLong = now;
        }
        if (now - state.lastShort >= state.shortInterval) {
            releaseDelayedNotices(nowSeconds());
            state.lastShort = now;
        }
    }
    TBVLog("Scheduled worked thread cleanup, argument=%p", (void *)this);
}

void AccountSession::completeAbortingQueuedCommands()
{
    // Commands waiting behind a long one would otherwise learn of their abort only when their turn
    // came. They stay in the queue after completion, and runnable() drops them when they are
    // taken.
    std::vector<TaskCommandRef> aborting;
    {
        std::lock_guard lock(m_sessionLock);
        for (auto &context : m_contexts)
            for (const TaskCommandRef &c : context->queue.commands())
                if (c->isAborting() && !c->completed())
                    aborting.push_back(c);
    }
    for (const TaskCommandRef &c : aborting) {
        c->setError(kErrorAborted);
        c->setCompleted(true);
    }
}

void AccountSession::performScheduledWork(long seconds)
{
    // Local accounts have nothing to fetch, and without workers the pushed commands would be
    // rejected.
    if (!m_account || m_account->accountType() == kAccountTypeLocal || numberOfSessionThreads() == 0)
        return;
    pushCommand(TaskCommand::createWithCommand(kCommandCheckDeferExpire, {}));
    const double interval = std::abs(m_account->updateInboxInterval());
    bool due = false;
    {
        std::lock_guard lock(m_sessionLock);
        m_inboxUpdateTime += double(seconds);
        // The time adds up in steps of the long schedule interval: with steps of 60 s and an inbox
        // interval of 300 s the fifth call is due, and counting starts again from 0. An inbox
        // interval of 0 turns the automatic check off.
        if (interval != 0 && m_inboxUpdateTime >= interval) {
            m_inboxUpdateTime = 0;
            due = true;
        }
    }
    if (due) {
        getNewMessages(false);
        pushCommand(TaskCommand::createWithCommand(kCommandRemoteCommands, {}));
    }
}

void AccountSession::notifyOfNewMessages(const std::vector<NewMessage> &messages, bool userAction)
{
    if (messages.empty())
        return;
    if (!userAction) {
        {
            std::lock_guard lock(m_sessionLock);
            // Mail found without the user asking is parked with its arrival time until
            // releaseDelayedNotices() has seen its junk rating; what the user asked for is
            // announced at once.
            m_delayedNewMailNotifications.emplace_back(nowSeconds(), messages);
            nudgeScheduledLocked();
        }
        m_scheduledCondition.notify_all();
        return;
    }
    postNotice(messages);
}

void AccountSession::releaseDelayedNotices(qint64 now)
{
    std::vector<std::pair<qint64, std::vector<NewMessage>>> pending;
    {
        std::lock_guard lock(m_sessionLock);
        // The whole list is taken in one step, so arrivals during the check go into a fresh list
        // and are merged again below.
        pending.swap(m_delayedNewMailNotifications);
    }
    if (pending.empty())
        return;
    std::vector<NewMessage> ready;
    std::vector<std::pair<qint64, std::vector<NewMessage>>> held;
    {
        // The store is read outside the session lock: the workers keep running meanwhile.
        std::lock_guard noticeLock(m_noticeLock);
        if (!m_noticeStoreMade) {
            // Set before the attempt, so the store is made and opened once only. If that fails,
            // later notices go by the flags they arrived with.
            m_noticeStoreMade = true;
            m_noticeStore = makeNoticeStore();
            if (m_noticeStore && !m_noticeStore->open())
                m_noticeStore.reset();
        }
        const int junkStage = MailQueueService::queueID(0);
        for (auto &batch : pending) {
            std::vector<std::optional<StoredMessage>> rows;
            bool waiting = false;
            for (const NewMessage &m : batch.second) {
                rows.push_back(m_noticeStore ? m_noticeStore->message(m.uid, nullptr) : std::nullopt);
                // A row the junk stage has not rated yet holds the whole notice, for 600 s at most.
                if (rows.back() && rows.back()->queue > 0 && rows.back()->queue <= junkStage)
                    waiting = true;
            }
            // A batch is held or released as a whole. One that arrived at second 1000 with an
            // unrated row is kept through 1600 and let go at 1601 even without a rating.
            if (waiting && now - batch.first <= 600) {
                held.push_back(std::move(batch));
                continue;
            }
            for (size_t i = 0; i < batch.second.size(); ++i) {
                // Without a store the flags of the arrival count; a row gone since is not announced.
                const qint64 flags = m_noticeStore ? (rows[i] ? rows[i]->flags : qint64(kMessageDeleted))
                                                   : batch.second[i].flags;
                // Junk and deleted messages are left out. The rest of all released batches are
                // gathered into one list and so make a single notice.
                if (!(flags & (kMessageJunk | kMessageDeleted)))
                    ready.push_back(batch.second[i]);
            }
        }
    }
    if (!held.empty()) {
        std::lock_guard lock(m_sessionLock);
        // Batches that came in meanwhile are added behind the held ones, which keeps the list in
        // order of arrival.
        held.insert(held.end(), std::make_move_iterator(m_delayedNewMailNotifications.begin()),
                    std::make_move_iterator(m_delayedNewMailNotifications.end()));
        m_delayedNewMailNotifications.swap(held);
    }
    if (!ready.empty())
        postNotice(ready);
}

void AccountSession::postNotice(const std::vector<NewMessage> &messages)
{
    QString text;
    if (messages.size() == 1) {
        const NewMessage &m = messages.front();
        text = L("newMessageFromString", "You have received a new message from %@:\n%@");
        text.replace(text.indexOf(QLatin1String("%@")), 2, m.sender.isEmpty() ? QStringLiteral("?") : m.sender);
        text.replace(text.indexOf(QLatin1String("%@")), 2, m.subject);
    } else {
        text = L("newMessagesString", "You have received %d new messages");
        text.replace(QLatin1String("%d"), QString::number(messages.size()));
    }
    QVariantMap params{{QStringLiteral("title"), m_account ? m_account->name() : QString()},
                       {text, QString()}};
    // Only a notice about a single message carries its uid as the click context; for several there
    // is no one message to open.
    if (messages.size() == 1)
        params.insert(QStringLiteral("clickContext"), QVariant::fromValue<qulonglong>(messages.front().uid));
    NoticeHandler handler;
    {
        std::lock_guard lock(s_sessionMutex);
        // Copied under the mutex and called without it, so the handler may itself use the session
        // map. It runs on the main thread and this call does not wait for it.
        handler = s_noticeHandler;
    }
    if (handler)
        runOnMainThread([handler, params] { handler(params); }, false);
}

// --- session map ---

void AccountSession::setSessionFactory(SessionFactory factory)
{
    std::lock_guard lock(s_sessionMutex);
    s_factory = std::move(factory);
}

void AccountSession::setNewMessageNoticeHandler(NoticeHandler handler)
{
    std::lock_guard lock(s_sessionMutex);
    s_noticeHandler = std::move(handler);
}

void AccountSession::addSession(const QString &accountURL, const Ptr &session)
{
    Ptr replaced;
    {
        std::lock_guard lock(s_sessionMutex);
        if (!s_sessionMap)
            s_sessionMap = new std::map<QString, Ptr>;
        Ptr &slot = (*s_sessionMap)[accountURL];
        replaced = slot;
        slot = session;
    }
    // Done outside the mutex, because termination waits for threads. Filing the same session again
    // leaves it running.
    if (replaced && replaced != session)
        replaced->sessionWillTerminate(true);
}

AccountSession::Ptr AccountSession::sessionForAccountURI(const QString &accountURL)
{
    SessionFactory factory;
    {
        std::lock_guard lock(s_sessionMutex);
        if (Ptr filed = filedSessionLocked(accountURL))
            return filed;
        factory = s_factory;
    }
    if (!factory)
        return nullptr;
    // Made outside the map's mutex: making one may load the accounts, which file their sessions
    // here, and it takes the accounts' own lock, which their loading holds while it files them.
    Ptr session = factory(accountURL);
    if (!session)
        return nullptr;
    Ptr filed;
    {
        std::lock_guard lock(s_sessionMutex);
        // Looked up a second time, as the mutex was free while the factory ran and another session
        // may have been filed for this URL.
        filed = filedSessionLocked(accountURL);
        if (!filed) {
            if (!s_sessionMap)
                s_sessionMap = new std::map<QString, Ptr>;
            (*s_sessionMap)[accountURL] = session;
            return session;
        }
    }
    // Filed meanwhile (by the accounts' loading, or another thread): that one serves.
    session->sessionWillTerminate(true);
    return filed;
}

AccountSession::Ptr AccountSession::filedSessionForAccountURI(const QString &accountURL)
{
    std::lock_guard lock(s_sessionMutex);
    return filedSessionLocked(accountURL);
}

QString AccountSession::accountURIForURL(const QString &url)
{
    if (url.isEmpty())
        return QString();
    const int scheme = url.indexOf(QLatin1String("://"));
    if (scheme < 0) {
        TBVLog("ERROR: invalid account URL(1):%s", qPrintable(url));
        return QString();
    }
    const int slash = url.indexOf(u'/', scheme + 3);
    return slash < 0 ? url : url.left(slash + 1);
}

AccountSession::Ptr AccountSession::sessionForURL(const QString &url)
{
    const QString account = accountURIForURL(url);
    return account.isEmpty() ? nullptr : sessionForAccountURI(account);
}

void AccountSession::removeSessionForAccountURI(const QString &accountURL)
{
    Ptr removed;
    {
        std::lock_guard lock(s_sessionMutex);
        if (!s_sessionMap)
            return;
        auto it = s_sessionMap->find(accountURL);
        if (it == s_sessionMap->end())
            return;
        removed = it->second;
        s_sessionMap->erase(it);
        if (s_sessionMap->empty()) {
            delete s_sessionMap;
            s_sessionMap = nullptr;
        }
    }
    // Termination waits for the threads: never under the map's mutex.
    removed->sessionWillTerminate(true);
}

void AccountSession::deleteSessionMap()
{
    std::map<QString, Ptr> sessions;
    {
        std::lock_guard lock(s_sessionMutex);
        if (!s_sessionMap)
            return;
        // After the swap lookups no longer find these sessions, while the local map keeps them
        // alive until each has been told to end.
        sessions.swap(*s_sessionMap);
        delete s_sessionMap;
        s_sessionMap = nullptr;
    }
    // Abort everything first so that the sessions stop in parallel, then wait for each.
    for (auto &[url, session] : sessions)
        session->cancelWorkers(true);
    for (auto &[url, session] : sessions)
        session->sessionWillTerminate(true);
}

void AccountSession::cancelAllSessions()
{
    // The sessions are only told to stop: they remain filed and nothing waits for their threads.
    // The copied pointers keep them alive once the mutex is released.
    std::vector<Ptr> sessions;
    {
        std::lock_guard lock(s_sessionMutex);
        if (!s_sessionMap)
            return;
        for (auto &[url, session] : *s_sessionMap)
            sessions.push_back(session);
    }
    for (const Ptr &session : sessions)
        session->cancelWorkers(true);
}

bool AccountSession::allSessionsIdling()
{
    std::vector<Ptr> sessions;
    {
        std::lock_guard lock(s_sessionMutex);
        // With no session filed the answer is false, not true.
        if (!s_sessionMap)
            return false;
        for (auto &[url, session] : *s_sessionMap)
            sessions.push_back(session);
    }
    // isIdling() takes the session's own lock, so it is called on copies after the map's mutex has
    // been released.
    for (const Ptr &s : sessions)
        if (!s->isIdling())
            return false;
    return true;
}

namespace {

// Why a write of this thread's store failed, when it was for want of room: the session sees only
// the failed commit, which a person cannot act on.
QString fullDiskReason()
{
    if (!takeStoreDiskFullOnThisThread())
        return QString();
    return noSpaceText(QFileInfo(getApplicationSupportDBPath(QStringLiteral("messages.db"))).absolutePath());
}

} // namespace

// Has to run on the thread whose write failed, because the disk-full mark that fullDiskReason()
// reads belongs to that thread.
void AccountSession::reportStoreFailure(const TaskCommandRef &command, const char *what)
{
    TBVLog("Message store: %s failed; the change was rolled back", what);
    command->setError(kErrorNoDatabase);
    const QString full = fullDiskReason();
    command->setErrorMessage(full.isEmpty() ? QStringLiteral("The message store could not save the changes (%1).")
                                                  .arg(QLatin1String(what))
                                            : QStringLiteral("The message store could not save the changes (%1): %2.")
                                                  .arg(QLatin1String(what), full));
}

void AccountSession::postOnMain(const char *name, const QVariantMap &userInfo)
{
    QVariantMap info = userInfo;
    // Replaces any accountID the caller passed; without an account the value is 0.
    info.insert(QStringLiteral("accountID"), m_account ? m_account->objectID() : 0);
    NotificationCenter::defaultCenter().postOnMainThread(QString::fromLatin1(name), this, info);
}

} // namespace tbv::sessions
