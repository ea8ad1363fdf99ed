#include "models/MessageRowReader.h"

#include "core/Log.h"
#include "core/MessagesChange.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/SerialWorker.h"
#include "platform/ThreadChecks.h"

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <utility>

namespace tbv::MessageRowReader {

namespace {

// A single row answers in milliseconds; the limit is for a store locked by a crashed writer.
constexpr auto kWaitLimit = std::chrono::seconds(30);
constexpr auto kWaitSlice = std::chrono::milliseconds(20);

// ---------------------------------------------------------------- the held rows

class HeldRows
{
public:
    tbv::Ref<SQLMessage> row(qint64 uid)
    {
        std::lock_guard guard(m_lock);
        const auto it = m_rows.find(uid);
        if (it == m_rows.end())
            return nullptr;
        it->used = ++m_clock;
        return it->row;
    }

    tbv::Ref<SQLMailbox> mailbox(qint64 uid)
    {
        std::lock_guard guard(m_lock);
        return m_mailboxes.value(uid);
    }

    bool holds(qint64 uid)
    {
        std::lock_guard guard(m_lock);
        return m_rows.contains(uid);
    }

    void hold(const tbv::Ref<SQLMessage> &row, const tbv::Ref<SQLMailbox> &mailbox)
    {
        std::lock_guard guard(m_lock);
        m_rows.insert(row->uid(), {row, ++m_clock});
        if (mailbox)
            m_mailboxes.insert(mailbox->uid(), mailbox);
        if (m_rows.size() > kHeldRows)
            dropOldest();
    }

    void holdMailbox(const tbv::Ref<SQLMailbox> &mailbox)
    {
        std::lock_guard guard(m_lock);
        m_mailboxes.insert(mailbox->uid(), mailbox);
    }

    void drop(const QSet<qint64> &uids)
    {
        std::lock_guard guard(m_lock);
        for (qint64 uid : uids)
            m_rows.remove(uid);
    }

    void clear()
    {
        std::lock_guard guard(m_lock);
        m_rows.clear();
        m_mailboxes.clear();
    }

private:
    // A quarter below the limit, so that a list read page by page drops rows once in a while only.
    void dropOldest()
    {
        std::vector<quint64> used;
        used.reserve(size_t(m_rows.size()));
        for (const Entry &e : std::as_const(m_rows))
            used.push_back(e.used);
        const size_t drop = size_t(m_rows.size() - kHeldRows * 3 / 4);
        std::nth_element(used.begin(), used.begin() + drop, used.end());
        const quint64 keepFrom = used[drop];
        m_rows.removeIf([keepFrom](const QHash<qint64, Entry>::iterator &it) { return it->used < keepFrom; });
    }

    struct Entry {
        tbv::Ref<SQLMessage> row;
        quint64 used = 0;
    };
    std::mutex m_lock;
    quint64 m_clock = 0;
    QHash<qint64, Entry> m_rows;
    // A mailbox row is one of a few; they are kept while the reader runs.
    QHash<qint64, tbv::Ref<SQLMailbox>> m_mailboxes;
};

HeldRows &held()
{
    static HeldRows *h = new HeldRows; // read by worker threads until they end
    return *h;
}

// The message's row with its recipients (read now, here: the headers show them) and its mailbox's.
std::pair<tbv::Ref<SQLMessage>, tbv::Ref<SQLMailbox>> readRow(qint64 uid, SQLDatabase *db)
{
    const tbv::Ref<SQLMessage> row = db && uid > 0 ? SQLMessage::getObjectWithUID(uid, db) : nullptr;
    if (!row)
        return {};
    (void)row->recipients();
    tbv::Ref<SQLMailbox> mailbox = held().mailbox(row->mailbox());
    if (!mailbox)
        mailbox = SQLMailbox::getObjectWithUID(row->mailbox(), db);
    return {row, mailbox};
}

// Reads and holds the rows not held yet, on db (the calling thread's connection); the uids that
// have none (all of them without a connection).
QSet<qint64> holdRows(const QList<qint64> &uids, SQLDatabase *db)
{
    QSet<qint64> none;
    for (qint64 uid : uids) {
        if (held().holds(uid))
            continue;
        if (const auto [row, mailbox] = readRow(uid, db); row)
            held().hold(row, mailbox);
        else
            none.insert(uid);
    }
    return none;
}

void runHere(const std::function<void(SQLDatabase *)> &fn)
{
    SQLDatabase *db = openDB(MessagesDB);
    fn(db);
    if (db)
        closeDB(db, false);
}

// ---------------------------------------------------------------- the reader thread

std::atomic<quint64> s_mainThreadWaits{0};

// Dropped at stop: a read under way ends with its statement, and a waiting run sees its promise broken.
SerialWorker &reader()
{
    // Stopped by the start-up root, never destroyed with a thread running.
    static SerialWorker *r =
        new SerialWorker({.stopRule = SerialWorker::StopRule::Drop, .threadEnds = &threadEnds, .running = false});
    return *r;
}

NotificationCenter::ObserverId s_removals = 0;

} // namespace

void start()
{
    assertMainThread("the reader's observer of removed messages is added on the main thread");
    reader().start();
    if (!s_removals)
        // A removed message's row must not make a message object again.
        s_removals = NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(kMessagesChangedNotification), nullptr,
            [](const Notification &n) { held().drop(MessagesChange::fromUserInfo(n.userInfo).removed); });
}

void stop()
{
    if (s_removals)
        NotificationCenter::defaultCenter().removeObserver(std::exchange(s_removals, 0));
    reader().stop();
    held().clear();
}

bool isRunning()
{
    return reader().isRunning();
}

void readAhead(const QVector<qint64> &uids)
{
    // Held rows are dropped as removals are announced only while the reader runs.
    if (uids.isEmpty() || isMainThread() || !reader().isRunning())
        return;
    SQLDatabase *db = openDB(MessagesDB);
    (void)holdRows(QList<qint64>(uids.cbegin(), uids.cend()), db);
    if (db)
        closeDB(db, false);
}

void threadEnds()
{
    if (SQLDatabase *db = getDB(MessagesDB))
        closeDB(db, true);
}

tbv::Ref<SQLMessage> heldRow(qint64 uid)
{
    return held().row(uid);
}

tbv::Ref<SQLMailbox> heldMailbox(qint64 mailboxUid)
{
    return held().mailbox(mailboxUid);
}

tbv::Ref<SQLMessage> row(qint64 uid)
{
    if (tbv::Ref<SQLMessage> r = held().row(uid))
        return r;
    const auto [r, box] =
        readNow<std::pair<tbv::Ref<SQLMessage>, tbv::Ref<SQLMailbox>>>([uid](SQLDatabase *db) { return readRow(uid, db); });
    if (r && reader().isRunning())
        held().hold(r, box);
    return r;
}

tbv::Ref<SQLMailbox> mailbox(qint64 mailboxUid)
{
    if (tbv::Ref<SQLMailbox> m = held().mailbox(mailboxUid))
        return m;
    tbv::Ref<SQLMailbox> m = readNow<tbv::Ref<SQLMailbox>>([mailboxUid](SQLDatabase *db) {
        return db && mailboxUid > 0 ? SQLMailbox::getObjectWithUID(mailboxUid, db) : nullptr;
    });
    if (m && reader().isRunning())
        held().holdMailbox(m);
    return m;
}

void read(const QList<qint64> &uids, QObject *context, std::function<void(const QSet<qint64> &none)> done)
{
    QList<qint64> missing;
    for (qint64 uid : uids)
        if (!held().holds(uid))
            missing << uid;
    // Nothing to read, or no reader (tools, tests without one): the caller reads as it goes on.
    if (missing.isEmpty() || !reader().post([missing, context = QPointer<QObject>(context), done] {
            SQLDatabase *db = openDB(MessagesDB);
            const QSet<qint64> none = holdRows(missing, db);
            if (db)
                closeDB(db, false);
            if (context)
                QMetaObject::invokeMethod(context, [done, none] { done(none); }, Qt::QueuedConnection);
        }))
        done({});
}

bool run(std::function<void(SQLDatabase *db)> fn)
{
    if (!isMainThread() || reader().onWorkerThread()) {
        runHere(fn);
        return true;
    }
    if (isShuttingDown())
        return false;
    // Shared: a wait given up leaves the call to the reader alone.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    auto call = std::make_shared<std::function<void(SQLDatabase *)>>(std::move(fn));
    if (!reader().post([done, call] {
            runHere(*call);
            done->set_value();
        })) {
        runHere(*call);
        return true;
    }
    ++s_mainThreadWaits;
    const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
    while (finished.wait_for(kWaitSlice) != std::future_status::ready) {
        if (isShuttingDown() || std::chrono::steady_clock::now() >= limit) {
            TBVLog("message rows: the store did not answer in time");
            return false;
        }
    }
    try {
        finished.get();
    } catch (const std::future_error &) { // dropped by stop()
        return false;
    }
    return true;
}

quint64 mainThreadWaits()
{
    return s_mainThreadWaits;
}

} // namespace tbv::MessageRowReader
