#pragma once
// The base of every mail session: one session per account, one worker thread that alone runs the
// account's commands (and so alone uses its mail-library streams), a priority queue of commands that
// any thread may push to, and a scheduled-work thread for periodic duties. Both threads run on
// SerialWorkers. Idle, they sleep: the worker until a command comes (or, for a session that keeps an
// idle duty such as IMAP IDLE, its next idle cycle), the scheduled thread until its next duty is due.
//
// Stopping is cooperative: a stop flag, an abort of the running command (the mail library polls it
// during every network wait), bounded waits, and every command that can no longer run is completed
// with its error so that no observer waits for ever.
#include "sessions/CommandQueue.h"
#include "platform/SerialWorker.h"
#include "sessions/SessionAccount.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tbv::sessions {

class SessionStore;

class AccountSession;

// What runs a worker's commands against the server (the mail-library executor in practice).
class SessionExecutor {
public:
    virtual ~SessionExecutor() = default;
    // Runs and completes the command; returns its error (kErrorUnknownCommand when not known).
    virtual int executeCommand(const TaskCommandRef &command) = 0;
    // The command being executed, if any (read from other threads).
    virtual TaskCommandRef currentCommand() const = 0;
    // Closes the streams (called on the worker as it ends).
    virtual void closeStreams() = 0;
};

enum RunState : int { kStopped = 0, kRunning = 1, kStopAfterCommand = 2, kStopNow = 3 };

struct SessionWorkerContext {
    AccountSession *session = nullptr;
    int index = 0;
    SerialWorker thread;       // runs the worker's loop as its one piece
    bool threadAlive = false;  // between start and the end of the clean-up
    int runState = kStopped;
    CommandQueue queue;
    TaskCommandRef currentCommand;
    std::unique_ptr<SessionExecutor> executor;
    bool readProgress = true;
    bool writeProgress = false;
    long notifyFlags = 0;
    // Worker only: an idle cycle ran since the last command (the next wait is for work alone
    // unless the session asks for idle cycles).
    bool idleCycleDone = false;
};

class AccountSession : public std::enable_shared_from_this<AccountSession> {
public:
    using Ptr = std::shared_ptr<AccountSession>;

    // Without an account: the shared session. startScheduledWork starts the scheduled-work thread.
    explicit AccountSession(std::shared_ptr<SessionAccount> account = {}, bool startScheduledWork = true);
    virtual ~AccountSession();
    AccountSession(const AccountSession &) = delete;
    AccountSession &operator=(const AccountSession &) = delete;

    const std::shared_ptr<SessionAccount> &account() const { return m_account; }

    // Starts the workers; a second call is refused.
    bool setNumberOfSessionThreads(int count);
    int numberOfSessionThreads() const;

    TaskCommandRef pushCommand(const TaskCommandRef &command);
    TaskCommandRef pushCommand(const TaskCommandRef &command, unsigned priority, bool forceAhead);
    TaskCommandRef pushCommand(const TaskCommandRef &command, int thread, unsigned priority,
                                 bool forceAhead);

    // The next command to run, or null (timeout in ms; 0: do not wait; negative: until one comes or
    // the worker stops).
    TaskCommandRef popCommandForThread(int thread, int timeoutMs);
    TaskCommandRef peekCommandForThread(int thread) const;
    bool shouldYieldToCommandForThread(int thread, unsigned priority) const;
    // Runs the next queued command now, from inside a running one.
    void yieldToCommandForThread(int thread);
    // Takes the next queued command when accept says it joins the running one (a group of fetches);
    // null otherwise. The caller runs and completes it.
    TaskCommandRef takeQueuedCommandForThread(int thread, const std::function<bool(const TaskCommand &)> &accept);

    // Stop the workers: now=false lets the current command finish; now=true aborts it.
    void cancelWorkers(bool now);
    // cancelWorkers, then waits for every thread (bounded by `timeout`); true when all ended.
    bool sessionWillTerminate(bool now,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    // The calling thread's worker index, or -1; its context, or null.
    int threadIndex() const;
    SessionWorkerContext *workerThreadContext();
    TaskCommandRef currentCommand() const;
    bool isRunning(int thread = 0) const;

    // True when no worker has urgent work queued (the pipeline asks before background work).
    bool isIdling() const;

    QString urlLForMailboxPath(const QString &path) const;
    virtual QString urlLForDefaultMailbox(const QString &name) const { return urlLForMailboxPath(name); }
    static unsigned specialMailboxFlagForPath(const QString &path, const SessionAccount *account);

    // Immediately complete with "namespaces" = "" (the IMAP session overrides).
    virtual TaskCommandRef getServerCapabilities(TaskCompletion completion = {},
                                                   const QVariant &context = {});
    // Requests that the subclasses implement; the base answers null.
    virtual TaskCommandRef updateMailboxes(TaskCompletion = {}, const QVariant & = {}) { return nullptr; }
    virtual TaskCommandRef updateMessages(const QString &, bool /*forceFullUpdate*/ = false,
                                            TaskCompletion = {}, const QVariant & = {}) { return nullptr; }
    virtual TaskCommandRef getNewMessages(bool /*userAction*/, TaskCompletion = {},
                                            const QVariant & = {}) { return nullptr; }
    // Clears flags of a message row here and on the server (the IMAP and local sessions).
    virtual TaskCommandRef removeMessageFlags(qint64, qint64 /*flags*/, TaskCompletion = {}) { return nullptr; }

    // A command whose completion (when given) the session's observer carries; without one, the
    // completion is the session's defaultTaskCommandCallback. The creating thread is the callback
    // thread (others reach the creator on the main thread).
    TaskCommandRef newCommand(const QString &name, const QVariantMap &parameters = {},
                              TaskCompletion completion = {}, const QVariant &context = {});

    // Handler for commands pushed without a completion: errors go to the account's error report.
    virtual void defaultTaskCommandCallback(const TaskCommandRef &command);

    // New-mail notices: with userAction they go out at once, else they wait until the pipeline's
    // junk stage has rated the messages (at most 600 s); those it rated junk, and those gone, are
    // left out.
    struct NewMessage {
        qint64 uid = 0;
        QString sender;
        QString subject;
        qint64 flags = 0;
    };
    void notifyOfNewMessages(const std::vector<NewMessage> &messages, bool userAction);

    // Posts the delayed notices whose messages are ready at `now` (seconds since the epoch). The
    // scheduled-work thread calls it with the clock; tests call it with their own.
    void releaseDelayedNotices(qint64 now);

    // Scheduling intervals (seconds): the long one paces performScheduledWork, the short one the
    // release of delayed notices.
    void setScheduleIntervals(int shortSeconds, int longSeconds);

    // When the scheduled-work thread wakes next: the long duty's due time, the short one's while
    // notices wait, and a sweep of aborted queued commands (sweepPause from now) while commands
    // are queued.
    using ScheduleClock = std::chrono::steady_clock;
    struct ScheduleState {
        ScheduleClock::time_point lastLong, lastShort;
        std::chrono::seconds shortInterval, longInterval;
        bool noticesWaiting = false;
        bool commandsQueued = false;
    };
    static constexpr std::chrono::milliseconds kSweepPause{2500};
    static ScheduleClock::time_point nextScheduledWake(const ScheduleState &state, ScheduleClock::time_point now);

    // --- the session map (process-wide) ---
    // Makes the session of an account URL when none is filed (set by the application).
    using SessionFactory = std::function<Ptr(const QString &accountURL)>;
    static void setSessionFactory(SessionFactory factory);
    static void addSession(const QString &accountURL, const Ptr &session);
    static Ptr sessionForAccountURI(const QString &accountURL);
    // The session filed for an account URL, never made by the factory; null when none is filed.
    static Ptr filedSessionForAccountURI(const QString &accountURL);
    // Any account, mailbox or message URL: cut after the first "/" following "://".
    static Ptr sessionForURL(const QString &url);
    static QString accountURIForURL(const QString &url);
    static void removeSessionForAccountURI(const QString &accountURL);
    static void deleteSessionMap();
    // Aborts the running command of every session in the map without waiting (quitting: their
    // writes stop before the pipeline's workers wait on the database).
    static void cancelAllSessions();
    static bool allSessionsIdling();

    // Where immediate notices go (the shell); posted on the main thread.
    using NoticeHandler = std::function<void(const QVariantMap &params)>;
    static void setNewMessageNoticeHandler(NoticeHandler handler);

protected:
    // Runs on the worker: true when the command was recognised.
    virtual bool dispatchCommand(const TaskCommandRef &command, SessionWorkerContext &context);
    virtual void workerThreadInitialization(SessionWorkerContext &context) { Q_UNUSED(context); }
    virtual void workerThreadFinalize(SessionWorkerContext &context) { Q_UNUSED(context); }
    // Called after each idle cycle; false when the worker is stopping. The first comes once the
    // queue has been empty for a while after a command; more only while workerWantsIdleCycles.
    virtual bool workerThreadIdle(SessionWorkerContext &context);
    // True while the worker has something to do between commands every few seconds. Worker only.
    virtual bool workerWantsIdleCycles(SessionWorkerContext &context) { Q_UNUSED(context); return false; }
    virtual void performScheduledWork(long seconds);
    // Where the delayed notices read a new row's queue value and flags; made on the thread that
    // releases them and kept there. Null (the default): notices wait for nothing.
    virtual std::shared_ptr<SessionStore> makeNoticeStore() { return nullptr; }

    bool executeNextCommandForThread(int thread, SessionWorkerContext &context);
    // Installs the worker's executor (from workerThreadInitialization).
    void setExecutor(SessionWorkerContext &context, std::unique_ptr<SessionExecutor> executor);
    // Stops and joins the threads; subclasses call it from their destructor so that the
    // worker's hooks never run on a half-destroyed object.
    void terminateForDestruction();
    // Starts the scheduled-work thread of a session without account (the shared session), once
    // the session is whole.
    void startScheduledWorkThread();
    // Deferments of this account that came due: unread, cleared, moved back to the Inbox.
    void checkForDefermentExpirations();
    // The worker's message store, opened; null when the session keeps none or it cannot be opened.
    // Worker only.
    virtual std::shared_ptr<SessionStore> workerStore() { return nullptr; }
    // A change of messages.db that did not reach the disk: the command fails with kErrorNoDatabase
    // and a message that names what was lost (what), and the log says so.
    static void reportStoreFailure(const TaskCommandRef &command, const char *what);
    // Posts on the main thread with this session as object; the user info gains "accountID" so
    // that each account tells its own notifications from another's.
    void postOnMain(const char *name, const QVariantMap &userInfo);

    mutable std::mutex m_sessionLock;
    std::condition_variable m_sessionCondition;

private:
    void workerThread(int index);
    // The messages the account's Inbox holds now (0 when it has no row or no store). Worker only.
    int inboxMessageCount();
    void workerThreadCleanUp(SessionWorkerContext &context);
    void scheduledWorkThread();
    bool anyCommandQueued() const; // with m_sessionLock held
    // Wakes the scheduled thread to look at its due times again (with m_sessionLock held).
    void nudgeScheduledLocked() { ++m_scheduledNudges; m_scheduledWaitsForWork = false; }
    void postNotice(const std::vector<NewMessage> &messages);
    void completeAbortingQueuedCommands();
    void observeWithDefaultCallback(TaskCommand *command);

    std::shared_ptr<SessionAccount> m_account;
    // The observer of the commands this session creates or receives without one: a completion
    // arriving after the session is gone is dropped.
    std::unique_ptr<QObject> m_observer = std::make_unique<QObject>();
    std::vector<std::unique_ptr<SessionWorkerContext>> m_contexts;
    double m_inboxUpdateTime = 0;
    int m_shortScheduleInterval = 5;
    int m_longScheduleInterval = 60;
    SerialWorker m_scheduledThread;
    bool m_scheduledStarted = false;
    bool m_scheduledStop = false;
    // Set while the scheduled thread sleeps with no command queued: a push wakes it for its sweep.
    bool m_scheduledWaitsForWork = false;
    unsigned long m_scheduledNudges = 0;
    std::condition_variable m_scheduledCondition;
    std::vector<std::pair<qint64, std::vector<NewMessage>>> m_delayedNewMailNotifications;
    std::mutex m_noticeLock; // the notice store, used by one releasing thread at a time
    std::shared_ptr<SessionStore> m_noticeStore;
    bool m_noticeStoreMade = false;
    unsigned m_lastCommandPriority = 0;
    std::chrono::steady_clock::time_point m_timeOfLastCommand{};
    bool m_terminated = false;
};

} // namespace tbv::sessions
