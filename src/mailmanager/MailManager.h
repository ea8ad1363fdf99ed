#pragma once
// The background pipeline every message passes through after it reaches the store: five worker
// threads, each with its own queue of items (junk filter 0, rules 1, actions 2, message analyser 3,
// auto-filer 4). A message row's queue value names the stage that still has to see it, so work cut
// short by a quit is found again by each worker's recovery check after the next start.
//
// Stopping is cooperative: a stop flag and a notify end every wait; each worker's clean-up runs on
// its own thread before shutdown() returns.
#include "core/Task.h"
#include "database/MailQueueService.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "database/SQLObject.h"
#include "mailmanager/PipelineSessions.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tbv {


class MailManager;

// The record that travels through the queues; keys below.
using MailQueueItem = QVariantMap;

namespace MailQueueKey {
inline const QString msguid = QStringLiteral("msguid");
inline const QString action = QStringLiteral("action");
inline const QString incoming = QStringLiteral("incoming");
inline const QString previousFlags = QStringLiteral("previousFlags");
inline const QString skipDefaultJunkMailRule = QStringLiteral("skipDefaultJunkMailRule");
inline const QString actionsToPerform = QStringLiteral("actionsToPerform");
inline const QString fetchError = QStringLiteral("fetchError");
inline const QString maxCandidates = QStringLiteral("maxCandidates");
inline const QString mailbox = QStringLiteral("mailbox");
inline const QString oldmailbox = QStringLiteral("oldmailbox");
inline const QString account = QStringLiteral("account");
inline const QString maxClassifications = QStringLiteral("maxClassifications");
inline const QString classificationThreshold = QStringLiteral("classificationThreshold");
inline const QString checkNextMessageWhenIdling = QStringLiteral("checkNextMessageWhenIdling");
} // namespace MailQueueKey

// What a stage's worker gives it: its connection, autosave pool, task and the manager.
struct StageContext {
    MailManager *manager = nullptr;
    int index = 0;
    SQLDatabase *db = nullptr;
    SQLObjectAutosavePool *pool = nullptr;
    tbv::Ref<Task> task;
    // Row ids whose text this worker is fetching.
    QSet<qint64> outstandingFetches;
    // Items parked behind a fetch that have not come back yet, and when one last came back. At a
    // limit the worker takes only the items that come back, so that a long queue does not become
    // as many fetches waiting in the session's queue, each holding its item.
    int parkedFetches = 0;
    std::chrono::steady_clock::time_point lastFetchReturn;
};

// One worker's work. Every call runs on the worker's own thread.
class PipelineStage {
public:
    enum class Outcome { HandOver, Drop, Parked };
    virtual ~PipelineStage() = default;
    virtual const char *name() const = 0;
    // The localized task label (key and default text).
    virtual QString taskLabel() const = 0;
    // After the connection is open; settings are read here first.
    virtual void start(StageContext &context) { Q_UNUSED(context); }
    // When the preference sequence changed.
    virtual void reloadSettings(StageContext &context) { Q_UNUSED(context); }
    // message/mailbox may be null (rows gone). The item may be replaced by a changed copy.
    virtual Outcome process(MailQueueItem &item, SQLMessage *message, SQLMailbox *mailbox, StageContext &context) = 0;
    // Whether the autosave pool is flushed after this item (besides the time rule of the table).
    virtual bool flushAfterItem(const MailQueueItem &item, StageContext &context)
    {
        Q_UNUSED(item);
        Q_UNUSED(context);
        return false;
    }
    // Before the worker saves its pool (the rows' new stage values): what the stage keeps for a
    // batch of items is written first, so that a row saved past the stage has had its work done.
    virtual void beforeFlush(StageContext &context) { Q_UNUSED(context); }
    // When the queue is empty: after an item's flush, and whenever idleWaitMs asked for a turn.
    virtual void idle(StageContext &context) { Q_UNUSED(context); }
    // How long the worker may wait for an item before the stage's idle duties want a turn (ms), or
    // -1 when they want none until an item comes. Asked each time the queue is empty.
    virtual int idleWaitMs(StageContext &context) { Q_UNUSED(context); return -1; }
    // Before the recovery check queues rows again; false skips it this time.
    virtual bool recoveryAllowed(StageContext &context) { Q_UNUSED(context); return true; }
    // The queue that rows found by this worker's recovery check go to (its own by default).
    virtual int recoveryQueue(int own) const { return own; }
    // Rows at this stage's value that its recovery check leaves alone (a failure kept for the next run).
    virtual QSet<qint64> heldBack() const { return {}; }
    // After the stop flag; flush, statistics, files.
    virtual void cleanUp(StageContext &context) { Q_UNUSED(context); }
};

class MailManager : public MailQueueService, public std::enable_shared_from_this<MailManager> {
public:
    struct Options {
        std::shared_ptr<PipelineSessions> sessions;
        // Stage per worker index; a missing one passes items on unchanged.
        std::array<std::shared_ptr<PipelineStage>, 5> stages;
        // The pause after each run of a few items (ms) and the start delay unit (worker i waits i
        // units, ms).
        int itemPauseMs = 10;
        int startDelayUnitMs = 1000;
        // Seconds (monotonic) for the recovery delays and flush times; tests inject a clock.
        std::function<double()> clock;
        // How long shutdown() waits for the workers; one still busy after that (a database wait
        // held by another process, say) is left to finish on its own and keeps the manager alive.
        int shutdownWaitMs = 1500;
        // Each worker queues the rows that carry its value when it starts (left by an earlier run,
        // or by a synchronisation without the pipeline) instead of leaving them to its first
        // recovery check minutes later. The product's options set it.
        bool queueLeftoversAtStart = false;
    };

    // The stages of the product: junk filter, rules analyser, actions, message analyser, auto-filer.
    static Options defaultOptions(std::shared_ptr<PipelineSessions> sessions);

    // Makes the manager, starts its workers and registers it as the store's MailQueueService.
    static std::shared_ptr<MailManager> install(Options options);
    // Shuts the registered manager down (workers stopped, clean-ups run) and unregisters it.
    static void uninstall();
    static std::shared_ptr<MailManager> defaultMailManager();

    explicit MailManager(Options options);
    ~MailManager() override;

    void start();
    // Stops every worker and waits for their clean-up, at most shutdownWaitMs when the manager is
    // owned by a shared_ptr (a worker still busy then finishes detached).
    void shutdown();
    bool isShutDown() const { return m_shutdown.load(); }

    // --- MailQueueService ---
    void addMessage(qint64 uid, int queue, const QVariantMap &parameters, bool forceAhead = false) override;
    void removeMessagesWithAction(const QString &action, int queue) override;

    void addMessage(qint64 uid, int queue) { addMessage(uid, queue, {}, false); }
    void pushObject(const MailQueueItem &item, int queue, bool forceAhead = false);
    // The first item, or an invalid optional when the time-out (ms) passed; 0 waits until an item
    // arrives or the manager stops.
    std::optional<MailQueueItem> popObjectFromQueue(int queue, int timeoutMs);
    int countObjectFromQueue(int queue);

    // Time a worker spent on its items (look-up, stage, hand-over, saves; not the pause between
    // items) and how many it took, for the throughput bench.
    struct StageTime {
        qint64 nanoseconds = 0;
        qint64 items = 0;
    };
    StageTime stageTime(int index) const;

    // Completion of a worker's "fetchmessage": the item goes back to the head of its queue with
    // "fetchError".
    void messageReady(TaskCommand *command);

    // {"messageCount", "tokenizedCount"}.
    QVariantMap statistics() const;
    void setStatistics(qint64 total, qint64 processed);
    void countProcessed();
    // Refreshes both counters from the store.
    void refreshStatistics(SQLDatabase *db);

    int userPrefsSequence() const { return m_userPrefsSequence.load(); }
    void userDefaultChanged() { m_userPrefsSequence.fetch_add(1); }

    PipelineSessions *sessions() const { return m_options.sessions.get(); }
    double now() const;
    // Milliseconds from now until the clock reads `at` (at least 1), for a worker's wait; with a
    // clock the caller injected, which can jump, at most `pollMs`.
    int msUntil(double at, int pollMs) const;

    // Parks the item behind a fetch of the message's text, or handles the error it came back with
    // (-9989: the mailbox is brought up to date, full when asked). Drop or Parked.
    PipelineStage::Outcome fetchOnDemand(MailQueueItem &item, SQLMessage *message, SQLMailbox *mailbox,
                                         StageContext &context, bool fullUpdateWhenGone);
    // The message's text in an emit format, from the cache; without it, the stage's outcome: parked
    // behind a fetch (or dropped) when the text must come from the server, else handed over.
    std::optional<QByteArray> messageText(MailQueueItem &item, SQLMessage *message, SQLMailbox *mailbox,
                                          StageContext &context, int format, bool fullUpdateWhenGone,
                                          PipelineStage::Outcome *outcome);
    // Hands an item to worker index+1 after setting the row's queue value.
    void handOver(const MailQueueItem &item, SQLMessage *message, StageContext &context);

    // True while a worker is inside its loop (tests).
    bool workersRunning() const;

private:
    struct Worker {
        int index = 0;
        std::thread thread;
        std::mutex mutex;
        std::condition_variable condition;
        std::deque<MailQueueItem> queue;
        std::atomic<bool> running{false};
        // Guarded by m_exitMutex: the thread has left workerThread; the owner a detached worker holds.
        bool done = false;
        std::shared_ptr<MailManager> keepAlive;
        std::atomic<qint64> busyNanoseconds{0};
        std::atomic<qint64> itemsDone{0};
        // Worker thread only: rows queued here at start, with the value they then had, until the
        // queue first runs dry (a session may push one of them too).
        QHash<qint64, int> leftovers;
        // Worker thread only: the rows left by an earlier run are queued in batches, each once the
        // queue has run dry; the last row read, and whether more may follow.
        qint64 leftoverCursor = 0;
        bool leftoversPending = false;
        // Worker thread only: the activity count when the recovery check last looked at the store
        // and found nothing to queue (it looks again only after more activity), and the wait before
        // the next try while it cannot look (sessions busy, fetches out).
        quint64 recoveredAtActivity = 0;
        int recoveryRetryMs = 0;
        // Worker thread only: items since the last pause.
        int sincePause = 0;
    };

    void workerThread(int index);
    // Whether it looked at the store; when it did and queued nothing, it waits for more activity.
    void recoveryCheck(Worker &worker, PipelineStage &stage, StageContext &context, double startTime);
    // How long an idle worker waits for an item (0: until one comes): its pending flush, its
    // recovery check while one is owed, and its stage's idle duties.
    // flushDueMs: when the pool's changes are due to be saved, or -1.
    int idleWaitMs(Worker &worker, PipelineStage &stage, StageContext &context, double startTime, int flushDueMs);
    // Something happened that may have left rows at some stage's value: a queued item, or committed
    // message changes. Every worker's recovery check looks at the store again.
    void noteActivity();
    // Queues rows stored at the worker's value (ids ended by 0) to the stage's recovery queue; those
    // another worker moved on meanwhile, already queued, or held, are left out. Answers the rows queued.
    QList<qint64> queueStoredRows(Worker &worker, PipelineStage &stage, StageContext &context, const QByteArray &ids,
                                  const QSet<qint64> &held = {});
    // Queues the next batch of rows an earlier run left at the worker's value.
    void queueLeftovers(Worker &worker, PipelineStage &stage, StageContext &context);
    // A plain item for a row queued at start that another item of the same row took on meanwhile.
    bool isLeftoverDuplicate(Worker &worker, const MailQueueItem &item, SQLMessage *message, StageContext &context);
    // Whether the worker has as many fetches out as it may; it then takes only their items.
    static bool fetchesSaturated(StageContext &context);
    // The queue's next item for the worker (worker.mutex held): the head, or while its fetches are
    // saturated the first item that came back from one; end() when none may be taken.
    static std::deque<MailQueueItem>::iterator nextItem(Worker &worker, bool saturated);
    // Waits up to ms unless stopping; false when stopping.
    bool sleepUnlessStopping(Worker &worker, int ms);

    Options m_options;
    std::array<std::unique_ptr<Worker>, 5> m_workers;
    std::atomic<bool> m_shutdown{false};
    std::atomic<bool> m_started{false};
    std::mutex m_exitMutex;
    std::condition_variable m_exitCondition;
    double m_startTime = 0;
    bool m_injectedClock = false;
    std::atomic<int> m_userPrefsSequence{1};
    std::atomic<qint64> m_statTotalMessages{0};
    std::atomic<qint64> m_statProcessedMessages{0};
    quint64 m_defaultsObserver = 0;
    quint64 m_messagesObserver = 0;
    // Counts queued items and committed message changes; starts above every worker's last look.
    std::atomic<quint64> m_activity{1};
};

// Passes every item on unchanged (the actions stage until the action performer exists).
class PassThroughStage : public PipelineStage {
public:
    PassThroughStage(const char *name, QString label) : m_name(name), m_label(std::move(label)) {}
    const char *name() const override { return m_name; }
    QString taskLabel() const override { return m_label; }
    Outcome process(MailQueueItem &, SQLMessage *, SQLMailbox *, StageContext &) override { return Outcome::HandOver; }

private:
    const char *m_name;
    QString m_label;
};

} // namespace tbv
