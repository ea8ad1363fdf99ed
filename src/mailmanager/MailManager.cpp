#include "mailmanager/MailManager.h"

#include "content/MessageCache.h"
#include "content/MessageCacheManager.h"
#include "core/Log.h"
#include "core/NotificationNames.h"
#include "core/Task.h"
#include "database/SQLDatabase.h"
#include "mailmanager/ActionPerformer.h"
#include "mailmanager/AutoFilingAnalyser.h"
#include "mailmanager/JunkMailAnalyser.h"
#include "mailmanager/MessageAnalyser.h"
#include "mailmanager/RulesAnalyser.h"
#include "platform/Localized.h"
#include "platform/MemoryTrim.h"
#include "platform/NotificationCenter.h"
#include "platform/ProcessObjects.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include <sys/resource.h>
#include <unistd.h>

namespace tbv {

namespace {

struct WorkerParameters {
    int popTimeoutMs;
    double flushSeconds;     // since the last flush
    double recoveryDelay;    // seconds after the worker's start
    int recoveryRows;
    bool fetchesText;
};

const WorkerParameters kWorkerParameters[5] = {
    {2000, 20, 120, 10, true},
    {500, 5, 15, 20, true},
    {1000, 20, 15, 20, false},
    {500, 4, 120, 20, true},
    {500, 4, 120, 20, true},
};

// The longest wait between tries of a recovery check that could not look at the store (sessions
// busy, fetches out): it looks soon after they settle, without waking every time-out meanwhile.
constexpr int kRecoveryRetryMaxMs = 4000;

// Rows left by an earlier run queued at a time (see queueLeftovers).
constexpr qint64 kLeftoverBatch = 500;

// Items a text-fetching worker may have parked behind fetches at once: two of the session's fetch
// groups, so that one is under way while the next is queued.
constexpr int kMaxParkedFetches = 128;
// A worker at that limit whose fetches have not come back for this long takes items again (a
// session that never answers must not stop the stage).
constexpr auto kParkedFetchPatience = std::chrono::seconds(60);
// The pause between items comes once per this many: the workers run at a lower priority already,
// and a pause after every item held a stage to under 100 messages a second.
constexpr int kItemsPerPause = 32;

// The workers' scheduling niceness (the window's thread keeps the process's own).
constexpr int kWorkerNice = 10;

std::mutex s_installMutex;
std::shared_ptr<MailManager> s_installed;

// The stages' work scales with the mailbox (a first scan of 100,000 messages takes hours): their
// threads give way to the window's and the sessions' on a busy machine.
void lowerThreadPriority()
{
    const id_t thread = id_t(::gettid());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && nice < kWorkerNice && ::setpriority(PRIO_PROCESS, thread, kWorkerNice) != 0)
        TBVLog("MailManager: the worker's priority stays as it is (%s)", std::strerror(errno));
}

double steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

MailManager::Options MailManager::defaultOptions(std::shared_ptr<PipelineSessions> sessions)
{
    Options options;
    options.sessions = std::move(sessions);
    options.stages[0] = std::make_shared<JunkMailAnalyser>();
    options.stages[1] = std::make_shared<RulesAnalyser>();
    ActionPerformer::Options actions;
    actions.services = makeAccountActionServices();
    options.stages[2] = std::make_shared<ActionPerformer>(std::move(actions));
    options.stages[3] = std::make_shared<MessageAnalyser>();
    options.stages[4] = std::make_shared<AutoFilingAnalyser>();
    options.queueLeftoversAtStart = true;
    return options;
}

std::shared_ptr<MailManager> MailManager::install(Options options)
{
    std::lock_guard lock(s_installMutex);
    if (s_installed)
        return s_installed;
    auto manager = std::make_shared<MailManager>(std::move(options));
    manager->start();
    s_installed = manager;
    ProcessObjects::own(&s_installed, &MailManager::uninstall);
    return manager;
}

void MailManager::uninstall()
{
    std::shared_ptr<MailManager> manager;
    {
        std::lock_guard lock(s_installMutex);
        manager = std::move(s_installed);
        s_installed.reset();
    }
    if (!manager)
        return;
    // Rows keep their queue values; the recovery check of the next start finds them.
    manager->shutdown();
}

MailManager::StageTime MailManager::stageTime(int index) const
{
    if (index < 0 || index >= int(m_workers.size()) || !m_workers[index])
        return {};
    return {m_workers[index]->busyNanoseconds.load(), m_workers[index]->itemsDone.load()};
}

std::shared_ptr<MailManager> MailManager::defaultMailManager()
{
    std::lock_guard lock(s_installMutex);
    return s_installed;
}

MailManager::MailManager(Options options) : m_options(std::move(options))
{
    m_injectedClock = bool(m_options.clock);
    if (!m_options.clock)
        m_options.clock = steadySeconds;
    for (int i = 0; i < 5; ++i) {
        m_workers[i] = std::make_unique<Worker>();
        m_workers[i]->index = i;
        if (!m_options.stages[i])
            m_options.stages[i] = std::make_shared<PassThroughStage>("PassThrough", QStringLiteral("Pipeline stage"));
    }
    m_defaultsObserver = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(UserDefaults::DidChangeNotification), nullptr,
        [this](const Notification &) { userDefaultChanged(); });
    // Rows changed by a commit anywhere in the application may be left at a stage's value.
    m_messagesObserver = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kMessagesChangedNotification), nullptr, [this](const Notification &) { noteActivity(); });
}

MailManager::~MailManager()
{
    shutdown();
    NotificationCenter::defaultCenter().removeObserver(m_defaultsObserver);
    NotificationCenter::defaultCenter().removeObserver(m_messagesObserver);
}

double MailManager::now() const
{
    return m_options.clock();
}

int MailManager::msUntil(double at, int pollMs) const
{
    const double left = (at - now()) * 1000.0;
    const int ms = left <= 0 ? 1 : int(std::min(left + 1.0, double(std::numeric_limits<int>::max() / 2)));
    return m_injectedClock ? std::min(ms, pollMs) : ms;
}

void MailManager::noteActivity()
{
    m_activity.fetch_add(1);
    for (auto &worker : m_workers) {
        std::lock_guard lock(worker->mutex);
        worker->condition.notify_all();
    }
}

void MailManager::start()
{
    if (m_started.exchange(true) || m_shutdown)
        return;
    m_startTime = now();
    for (int i = 0; i < 5; ++i)
        m_workers[i]->thread = std::thread([this, i] { workerThread(i); });
}

void MailManager::shutdown()
{
    if (m_shutdown.exchange(true))
        return;
    for (auto &worker : m_workers) {
        std::lock_guard lock(worker->mutex);
        worker->condition.notify_all();
    }
    // Bounded: a worker stuck in a database wait must not hold up quitting. It can only be left
    // running when something keeps this object alive for it, which needs a shared owner.
    std::shared_ptr<MailManager> self = weak_from_this().lock();
    {
        std::unique_lock lock(m_exitMutex);
        auto allDone = [this] {
            for (auto &worker : m_workers)
                if (worker->thread.joinable() && !worker->done)
                    return false;
            return true;
        };
        if (self)
            m_exitCondition.wait_for(lock, std::chrono::milliseconds(std::max(0, m_options.shutdownWaitMs)), allDone);
        else
            m_exitCondition.wait(lock, allDone);
        for (auto &worker : m_workers) {
            if (!worker->thread.joinable() || worker->done)
                continue;
            TBVLog("Mail manager worker %d still busy at shutdown; left to finish on its own", worker->index);
            worker->keepAlive = self;
            worker->thread.detach();
        }
    }
    for (auto &worker : m_workers)
        if (worker->thread.joinable())
            worker->thread.join();
    // Items still queued are dropped: their rows keep their queue values.
    for (auto &worker : m_workers) {
        std::lock_guard lock(worker->mutex);
        worker->queue.clear();
    }
}

bool MailManager::workersRunning() const
{
    for (const auto &worker : m_workers)
        if (worker->running)
            return true;
    return false;
}

// --- queues ---

void MailManager::pushObject(const MailQueueItem &item, int queue, bool forceAhead)
{
    if (m_shutdown || queue < 0 || queue > 4)
        return;
    Worker &worker = *m_workers[queue];
    {
        std::lock_guard lock(worker.mutex);
        if (forceAhead)
            worker.queue.push_front(item);
        else
            worker.queue.push_back(item);
    }
    m_activity.fetch_add(1);
    worker.condition.notify_one();
}

void MailManager::addMessage(qint64 uid, int queue, const QVariantMap &parameters, bool forceAhead)
{
    MailQueueItem item = parameters;
    item.insert(MailQueueKey::msguid, uid);
    pushObject(item, queue, forceAhead);
}

void MailManager::removeMessagesWithAction(const QString &action, int queue)
{
    if (queue < 0 || queue > 4)
        return;
    Worker &worker = *m_workers[queue];
    std::lock_guard lock(worker.mutex);
    std::erase_if(worker.queue, [&action](const MailQueueItem &item) {
        const QVariant value = item.value(MailQueueKey::action);
        return value.isValid() && value.toString().compare(action, Qt::CaseInsensitive) == 0;
    });
}

std::optional<MailQueueItem> MailManager::popObjectFromQueue(int queue, int timeoutMs)
{
    if (queue < 0 || queue > 4)
        return std::nullopt;
    Worker &worker = *m_workers[queue];
    std::unique_lock lock(worker.mutex);
    auto ready = [&] { return !worker.queue.empty() || m_shutdown.load(); };
    if (timeoutMs > 0)
        worker.condition.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    else
        worker.condition.wait(lock, ready);
    if (worker.queue.empty() || m_shutdown)
        return std::nullopt;
    MailQueueItem item = std::move(worker.queue.front());
    worker.queue.pop_front();
    return item;
}

int MailManager::countObjectFromQueue(int queue)
{
    if (queue < 0 || queue > 4)
        return 0;
    Worker &worker = *m_workers[queue];
    std::lock_guard lock(worker.mutex);
    return int(worker.queue.size());
}

void MailManager::messageReady(TaskCommand *command)
{
    if (!command)
        return;
    if (command->error() != 0)
        TBVLog("MailManager: The Fetch command failed error=%d", command->error());
    const QVariantMap parameters = command->parameters();
    const QVariant object = parameters.value(QStringLiteral("mailManagerObject"));
    const QVariant queue = parameters.value(QStringLiteral("mailManagerQueueID"));
    if (!object.isValid() || !queue.isValid())
        return;
    MailQueueItem item = object.toMap();
    item.insert(MailQueueKey::fetchError, command->error());
    pushObject(item, queue.toInt(), true);
}

// --- statistics ---

QVariantMap MailManager::statistics() const
{
    return {{QStringLiteral("messageCount"), m_statTotalMessages.load()},
            {QStringLiteral("tokenizedCount"), m_statProcessedMessages.load()}};
}

void MailManager::setStatistics(qint64 total, qint64 processed)
{
    m_statTotalMessages = total;
    m_statProcessedMessages = processed;
}

void MailManager::countProcessed()
{
    if (m_statProcessedMessages.fetch_add(1) + 1 >= m_statTotalMessages.load()) {
        if (SQLDatabase *db = getDB(MessagesDB))
            refreshStatistics(db);
    }
}

void MailManager::refreshStatistics(SQLDatabase *db)
{
    const QList<qint64> counts = SQLMessage::getProcessedCountsForQueue(queueID(4), db);
    if (counts.size() > 1)
        setStatistics(counts.at(0), counts.at(1));
}

// --- the worker skeleton ---

bool MailManager::fetchesSaturated(StageContext &context)
{
    if (context.parkedFetches < kMaxParkedFetches)
        return false;
    if (std::chrono::steady_clock::now() - context.lastFetchReturn < kParkedFetchPatience)
        return true;
    TBVLog("MailManager: %d fetches of the %d stage have not come back for a minute; taking items again",
           context.parkedFetches, context.index);
    context.parkedFetches = 0;
    return false;
}

std::deque<MailQueueItem>::iterator MailManager::nextItem(Worker &worker, bool saturated)
{
    if (!saturated || worker.queue.empty())
        return worker.queue.begin();
    // Items that came back are pushed ahead, so the search ends near the head.
    return std::find_if(worker.queue.begin(), worker.queue.end(),
                        [](const MailQueueItem &item) { return item.contains(MailQueueKey::fetchError); });
}

bool MailManager::sleepUnlessStopping(Worker &worker, int ms)
{
    std::unique_lock lock(worker.mutex);
    return !worker.condition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_shutdown.load(); });
}

void MailManager::handOver(const MailQueueItem &item, SQLMessage *message, StageContext &context)
{
    const int i = context.index;
    if (message) {
        message->updateQueue(queueID(i + 1), context.db);
        context.pool->addObject(tbv::Ref<SQLObject>(message));
        context.outstandingFetches.remove(message->uid());
    }
    if (i < 4) {
        // A fetch's result belongs to the stage that asked for it.
        MailQueueItem next = item;
        next.remove(MailQueueKey::fetchError);
        pushObject(next, i + 1);
    } else if (message) {
        countProcessed();
    }
}

PipelineStage::Outcome MailManager::fetchOnDemand(MailQueueItem &item, SQLMessage *message, SQLMailbox *mailbox,
                                                  StageContext &context, bool fullUpdateWhenGone)
{
    const qint64 uid = message->uid();
    const QString mailboxURL = mailbox->url().toString();
    const int fetchError = item.value(MailQueueKey::fetchError).toInt();
    if (item.contains(MailQueueKey::fetchError)) {
        context.outstandingFetches.remove(uid);
        if (fetchError == -9989)
            sessions()->updateMessages(mailboxURL, fullUpdateWhenGone);
        // A fetch that came back successful while the cache still lacks the text would loop; the
        // row keeps its value and the recovery check tries again later.
        return PipelineStage::Outcome::Drop;
    }
    if (message->queue() == queueID(context.index))
        context.outstandingFetches.insert(uid);
    const QVariantMap parameters{
        {QStringLiteral("messageURL"), QString()},
        {QStringLiteral("msguid"), uid},
        {QStringLiteral("remoteuid"), quint32(message->remoteID())},
        {QStringLiteral("repType"), 1},
        {QStringLiteral("section"), QString()},
        {QStringLiteral("mailManagerObject"), item},
        {QStringLiteral("mailManagerQueueID"), context.index},
    };
    std::weak_ptr<MailManager> weak = weak_from_this();
    const bool pushed = sessions() && sessions()->pushFetch(mailboxURL, parameters, [weak](TaskCommand *command) {
        // A completion after the manager is gone finds nothing to push to.
        if (auto self = weak.lock())
            self->messageReady(command);
    });
    if (!pushed) {
        context.outstandingFetches.remove(uid);
        return PipelineStage::Outcome::Drop;
    }
    if (context.parkedFetches++ == 0)
        context.lastFetchReturn = std::chrono::steady_clock::now(); // patience counts from the first
    return PipelineStage::Outcome::Parked;
}

std::optional<QByteArray> MailManager::messageText(MailQueueItem &item, SQLMessage *message, SQLMailbox *mailbox,
                                                   StageContext &context, int format, bool fullUpdateWhenGone,
                                                   PipelineStage::Outcome *outcome)
{
    *outcome = PipelineStage::Outcome::HandOver;
    std::unique_ptr<MessageCache> cache = MessageCacheManager::defaultMessageCache()->messageCacheForMessage(
        message->uid(), mailbox->url().toString(), message->fileName());
    if (!cache)
        return std::nullopt;
    const int result = cache->fetchMessageForRepresentationType(RepText, message->remoteID(), QString(), nullptr);
    if (result == MessageCacheNeedsStream)
        *outcome = fetchOnDemand(item, message, mailbox, context, fullUpdateWhenGone);
    if (result != 0)
        return std::nullopt;
    QByteArray text;
    cache->emitMessageAs(format, QString(), &text);
    return text;
}

namespace {

// The cached record of a row stored at queue value own holds another value. Normally a worker
// moved it on and its save is still pending (dirty, or in a pool's open transaction) or committed
// after the selection was read: the row is not queued again, or a stage would see it twice. A
// record that is clean with no save out while the stored value is still own was passed by a change
// of the row behind it: it takes the stored value, and the row is queued again.
bool cachedRowIsStale(SQLMessage &row, int own, SQLDatabase *db)
{
    if (row.hasPendingSave())
        return false;
    auto stmt = db->Statement("select queue from messages where ROWID=?");
    if (!stmt)
        return false;
    stmt->Bind(0, (long long)row.uid());
    if (!stmt->NextRow() || stmt->ValueInt(0) != own)
        return false;
    TBVLog("MailManager: row %lld is at queue %d, its cached record at %d with no save pending: queued again",
           (long long)row.uid(), own, row.queue());
    row.setQueue(own);
    return true;
}

} // namespace

void MailManager::recoveryCheck(Worker &worker, PipelineStage &stage, StageContext &context, double startTime)
{
    const WorkerParameters &p = kWorkerParameters[worker.index];
    if (worker.recoveredAtActivity == m_activity.load())
        return; // nothing happened since it last found nothing
    if (now() - startTime <= p.recoveryDelay)
        return;
    const auto retryLater = [&worker, &p] {
        worker.recoveryRetryMs = std::min(kRecoveryRetryMaxMs, std::max(p.popTimeoutMs, worker.recoveryRetryMs * 2));
    };
    if (!sessions() || !sessions()->isIdling() || (p.fetchesText && !context.outstandingFetches.isEmpty()))
        return retryLater();
    const quint64 seen = m_activity.load();
    if (worker.index == 0)
        refreshStatistics(context.db);
    if (!stage.recoveryAllowed(context))
        return retryLater();
    worker.recoveryRetryMs = 0;
    const QSet<qint64> held = stage.heldBack();
    if (queueStoredRows(worker, stage, context,
                        SQLMessage::getDBUIDsForQueue(worker.index, p.recoveryRows + held.size(), 0, context.db), held)
            .isEmpty())
        worker.recoveredAtActivity = seen;
}

int MailManager::idleWaitMs(Worker &worker, PipelineStage &stage, StageContext &context, double startTime,
                            int flushDueMs)
{
    const WorkerParameters &p = kWorkerParameters[worker.index];
    int wait = 0; // until an item comes
    const auto sooner = [&wait](int ms) { wait = wait == 0 ? std::max(ms, 1) : std::min(wait, std::max(ms, 1)); };
    if (flushDueMs >= 0)
        sooner(flushDueMs);
    // The next batch of rows left by an earlier run as soon as the queue has run dry, so that the
    // fetches of a large mailbox's first scan keep coming; while the worker waits for its fetches,
    // their return wakes it.
    if (worker.leftoversPending)
        sooner(fetchesSaturated(context) ? p.popTimeoutMs : 1);
    // The recovery check looks once things have been quiet for a time-out, and not before its delay.
    if (worker.recoveredAtActivity != m_activity.load())
        sooner(worker.recoveryRetryMs > 0
                   ? worker.recoveryRetryMs
                   : std::max(p.popTimeoutMs, msUntil(startTime + p.recoveryDelay, p.popTimeoutMs)));
    if (const int duties = stage.idleWaitMs(context); duties >= 0)
        sooner(duties);
    return wait;
}

QList<qint64> MailManager::queueStoredRows(Worker &worker, PipelineStage &stage, StageContext &context, const QByteArray &ids,
                                           const QSet<qint64> &held)
{
    // A hand-over pushes its item before its pool commits the row's new value, so a row selected
    // here whose item came meanwhile is already in this worker's queue.
    QSet<qint64> queued;
    {
        std::lock_guard lock(worker.mutex);
        for (const MailQueueItem &item : worker.queue)
            queued.insert(item.value(MailQueueKey::msguid).toLongLong());
    }
    const int own = queueID(worker.index);
    // The actions of a row found at the action stage lived in memory only: it goes through the
    // rules again.
    const int target = stage.recoveryQueue(worker.index);
    QList<qint64> added;
    for (int at = 0; at + 8 <= ids.size(); at += 8) {
        qint64 uid = 0;
        memcpy(&uid, ids.constData() + at, sizeof uid);
        if (uid == 0)
            break;
        if (queued.contains(uid) || held.contains(uid))
            continue;
        tbv::Ref<SQLMessage> row = SQLMessage::getObjectWithUID(uid, context.db);
        if (row && row->queue() != own && !cachedRowIsStale(*row, own, context.db))
            continue; // another worker moved the row on; its save is pending or just committed
        QVariantMap parameters;
        // An unseen Inbox message is what its session would have queued as incoming, so the incoming
        // rules still run on it.
        if (target <= 1 && row && !(row->flags() & kMessageSeen)) {
            tbv::Ref<SQLMailbox> mailbox = SQLMailbox::getObjectWithUID(row->mailbox(), context.db);
            if (mailbox && (mailbox->flags() & kMailboxInbox))
                parameters.insert(MailQueueKey::incoming, true);
        }
        addMessage(uid, target, parameters, false);
        added << uid;
    }
    return added;
}

void MailManager::queueLeftovers(Worker &worker, PipelineStage &stage, StageContext &context)
{
    worker.leftoversPending = false;
    if (!m_options.queueLeftoversAtStart || !context.db || !stage.recoveryAllowed(context))
        return;
    // A batch at a time: a first scan of a large mailbox leaves every row at the first stage, and
    // queueing them all at once held an item and a row object per message in memory for hours.
    const QByteArray ids = SQLMessage::getDBUIDsForQueue(worker.index, kLeftoverBatch, worker.leftoverCursor, context.db);
    const qsizetype rows = ids.size() / qsizetype(sizeof(qint64)) - 1;
    if (rows > 0)
        memcpy(&worker.leftoverCursor, ids.constData() + (rows - 1) * sizeof(qint64), sizeof(qint64));
    worker.leftoversPending = rows == kLeftoverBatch;
    const QList<qint64> added = queueStoredRows(worker, stage, context, ids);
    if (added.isEmpty())
        return;
    TBVLog("MailManager: %lld rows left at queue %d by an earlier run queued for %s", (long long)added.size(),
           queueID(worker.index), stage.name());
    // The worker of the queue they went to guards against a session's item for the same row.
    Worker &target = *m_workers[stage.recoveryQueue(worker.index)];
    std::lock_guard lock(target.mutex);
    for (qint64 uid : added)
        target.leftovers.insert(uid, queueID(worker.index));
}

bool MailManager::isLeftoverDuplicate(Worker &worker, const MailQueueItem &item, SQLMessage *message, StageContext &context)
{
    if (!message || item.contains(MailQueueKey::action) || item.contains(MailQueueKey::fetchError))
        return false;
    int value = 0;
    {
        std::lock_guard lock(worker.mutex);
        const auto it = worker.leftovers.constFind(message->uid());
        if (it == worker.leftovers.constEnd())
            return false;
        value = *it;
    }
    if (message->queue() == value || cachedRowIsStale(*message, value, context.db))
        return false;
    TBVLog("MailManager: row %lld was queued at start and taken on by another item; this one is dropped",
           (long long)message->uid());
    return true;
}

void MailManager::workerThread(int index)
{
    Worker &worker = *m_workers[index];
    PipelineStage &stage = *m_options.stages[index];
    worker.running = true;
    lowerThreadPriority();
    TBVLog("++++++ %s Worker thread started: %p", stage.name(), (void *)this);
    if (!sleepUnlessStopping(worker, index * m_options.startDelayUnitMs)) {
        worker.running = false;
        std::lock_guard lock(m_exitMutex);
        worker.done = true;
        m_exitCondition.notify_all();
        return;
    }
    StageContext context;
    context.manager = this;
    context.index = index;
    context.db = openDB(MessagesDB);
    SQLObjectAutosavePool pool(MessagesDB);
    context.pool = &pool;
    context.task = tbv::Ref<Task>(new Task(stage.taskLabel(), nullptr));
    context.task->setBackgroundTask(true);
    TaskManager::defaultTaskManager().addTask(context.task);
    stage.start(context);
    int seenSequence = userPrefsSequence();
    // Counted from the manager's start plus this worker's delay, so that the recovery delays do not
    // depend on when the thread got to run.
    const double startTime = m_startTime + index * m_options.startDelayUnitMs / 1000.0;
    double lastFlush = 0;
    const WorkerParameters &p = kWorkerParameters[index];
    const auto flushPool = [&stage, &context, &pool] {
        stage.beforeFlush(context);
        pool.flush();
    };
    queueLeftovers(worker, stage, context);
    // What the stage's start and the scan for leftovers freed.
    trimMemorySoon();
    auto quietSince = std::chrono::steady_clock::now();

    while (!m_shutdown) {
        if (userPrefsSequence() != seenSequence) {
            seenSequence = userPrefsSequence();
            stage.reloadSettings(context);
        }
        const quint64 activity = m_activity.load();
        // Changes of the last items are saved after one time-out without more, however often the
        // wait is worked out again meanwhile.
        const int flushDueMs = lastFlush == 0 ? -1
            : std::max(0, p.popTimeoutMs - int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - quietSince).count()));
        const int waitMs = idleWaitMs(worker, stage, context, startTime, flushDueMs);
        bool woken = false;
        bool held = false; // items are queued, but the worker waits for its fetches to come back
        std::optional<MailQueueItem> popped;
        const bool saturated = fetchesSaturated(context);
        {
            std::unique_lock lock(worker.mutex);
            // Activity elsewhere only makes the worker work out its wait again.
            auto ready = [&] {
                return nextItem(worker, saturated) != worker.queue.end() || m_shutdown.load() ||
                       m_activity.load() != activity;
            };
            if (waitMs > 0 || saturated)
                worker.condition.wait_for(lock, std::chrono::milliseconds(waitMs > 0 ? waitMs : p.popTimeoutMs), ready);
            else
                worker.condition.wait(lock, ready);
            if (const auto next = nextItem(worker, saturated); next != worker.queue.end() && !m_shutdown) {
                popped = std::move(*next);
                worker.queue.erase(next);
            } else {
                woken = m_activity.load() != activity;
                held = !worker.queue.empty();
            }
        }
        if (m_shutdown)
            break;
        if (!popped && woken)
            continue;
        if (!popped && held) {
            // Not idle: what was changed meanwhile is saved as after a quiet time-out.
            if (lastFlush != 0) {
                flushPool();
                lastFlush = 0;
            }
            continue;
        }
        if (popped && userPrefsSequence() != seenSequence) {
            // The wait may have been long: the item is handled with the settings of now.
            seenSequence = userPrefsSequence();
            stage.reloadSettings(context);
        }
        if (popped) {
            const auto itemStart = std::chrono::steady_clock::now();
            MailQueueItem item = std::move(*popped);
            if (item.contains(MailQueueKey::fetchError)) {
                context.parkedFetches = std::max(0, context.parkedFetches - 1);
                context.lastFetchReturn = std::chrono::steady_clock::now();
            }
            if (lastFlush == 0)
                lastFlush = now();
            tbv::Ref<SQLMessage> message = SQLMessage::getObjectWithUID(item.value(MailQueueKey::msguid).toLongLong(),
                                                                        context.db);
            tbv::Ref<SQLMailbox> mailbox = message ? SQLMailbox::getObjectWithUID(message->mailbox(), context.db)
                                                   : tbv::Ref<SQLMailbox>();
            const PipelineStage::Outcome outcome = isLeftoverDuplicate(worker, item, message.get(), context)
                ? PipelineStage::Outcome::Drop
                : stage.process(item, message.get(), mailbox.get(), context);
            if (outcome == PipelineStage::Outcome::HandOver)
                handOver(item, message.get(), context);
            if (now() - lastFlush >= p.flushSeconds || stage.flushAfterItem(item, context)) {
                flushPool();
                lastFlush = now();
            }
            worker.busyNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now() - itemStart).count();
            quietSince = std::chrono::steady_clock::now();
            ++worker.itemsDone;
            if (m_options.itemPauseMs > 0 && ++worker.sincePause >= kItemsPerPause) {
                worker.sincePause = 0;
                sleepUnlessStopping(worker, m_options.itemPauseMs);
            }
        } else {
            {
                // Every item queued before the rows found at start has come by now.
                std::lock_guard lock(worker.mutex);
                worker.leftovers.clear();
            }
            if (worker.leftoversPending) {
                queueLeftovers(worker, stage, context);
                continue;
            }
            context.task->setStatus(QString());
            if (lastFlush != 0) {
                flushPool();
                lastFlush = 0;
                // A run of items done: what it freed goes back to the system.
                trimMemorySoon();
            }
            stage.idle(context);
            recoveryCheck(worker, stage, context, startTime);
        }
    }

    // Clean-up on the worker's own thread: the stage's files and statistics, then the pool.
    TBVLog("%s Worker thread cleanup handler called", stage.name());
    stage.cleanUp(context);
    flushPool();
    TaskManager::defaultTaskManager().removeTaskWithoutNotification(context.task);
    context.task = nullptr;
    TBVLog("mailManager Worker thread cleanup handler called");
    worker.running = false;
    // A detached worker may hold the last owner: released as this thread's final act.
    std::shared_ptr<MailManager> keepAlive;
    {
        std::lock_guard lock(m_exitMutex);
        keepAlive = std::move(worker.keepAlive);
        worker.done = true;
        m_exitCondition.notify_all();
    }
}

} // namespace tbv
