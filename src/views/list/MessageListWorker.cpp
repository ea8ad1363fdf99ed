#include "views/list/MessageListWorker.h"

#include "core/Log.h"
#include "models/MessageContentSource.h"
#include "models/MessageRowReader.h"
#include "platform/MainThread.h"

#include <QMetaType>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <future>

namespace tbv::views {

namespace {
const int kRegistered = [] {
    qRegisterMetaType<QVector<qint64>>("QVector<qint64>");
    qRegisterMetaType<QVector<tbv::MessageRowValues>>("QVector<tbv::MessageRowValues>");
    return 0;
}();

// As long as a busy store keeps the worker's query waiting, and no longer.
constexpr std::chrono::seconds kWaitLimit(10);
constexpr std::chrono::milliseconds kWaitSlice(20);
// A failed read of the order is tried again this often, this many times.
constexpr std::chrono::milliseconds kRetryPause(250);
constexpr int kRetries = 40;

// The order when the search takes in the messages' text, which the store does not hold: the rows its
// fields match, and the shown rows whose cached text holds the search text, in the order of all
// shown rows. A message whose text is not in the cache is not searched. None when a read failed or
// `interrupt` stopped it.
std::optional<QVector<qint64>> orderWithContent(MessageReadQueries &queries, const ListQuery &query,
                                                const std::function<bool()> &interrupt)
{
    const std::optional<QVector<qint64>> matched = queries.order(query, interrupt);
    if (!matched)
        return std::nullopt;
    ListQuery shown = query;
    shown.search = ListSearch();
    const std::optional<QVector<qint64>> all = queries.order(shown, interrupt);
    if (!all)
        return std::nullopt;
    QSet<qint64> found(matched->cbegin(), matched->cend());
    QVector<qint64> rest;
    for (qint64 uid : *all)
        if (!found.contains(uid))
            rest << uid;
    const Qt::CaseSensitivity cs = query.search.caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    if (const auto source = MessageContentSource::shared()) {
        for (const MessageLocation &place : queries.locations(rest)) {
            if (interrupt && interrupt())
                return std::nullopt;
            const std::optional<QString> text = source->text(place.uid, place.mailboxURL, place.fileName);
            if (text && text->contains(query.search.text, cs))
                found.insert(place.uid);
        }
    }
    QVector<qint64> out;
    for (qint64 uid : *all)
        if (found.contains(uid))
            out << uid;
    return out;
}

// The order's uids and sort values, with room for as many again as a few thousand arrivals need
// before the first row and after the last: new mail goes on top of a list sorted newest first (at
// the end of one sorted oldest first), and without room there the GUI thread copies every row's
// value (some 30 ms for 100,000) when the first message arrives.
void fillWithRoomAtEnds(const QVector<SortedRow> &sorted, QVector<qint64> &uids, QVariantList &keys)
{
    const qsizetype rows = sorted.size(), room = std::max<qsizetype>(1024, rows / 8);
    uids.reserve(room + rows + room);
    keys.reserve(room + rows + room);
    uids.resize(room);
    keys.resize(room);
    for (const SortedRow &row : sorted) {
        uids.append(row.uid);
        keys.append(row.key);
    }
    // Placeholders dropped from the front leave their room there (a list left empty keeps it at the end).
    uids.remove(0, room);
    keys.remove(0, room);
}
} // namespace

MessageListWorker::MessageListWorker(const QString &path, QObject *parent)
    : QObject(parent), m_path(path),
      m_worker({.stopRule = SerialWorker::StopRule::Drop, .threadEnds = [this] {
                    m_queries.reset();
                    MessageRowReader::threadEnds(); // the connection readAhead opened
                }})
{
    (void)kRegistered;
}

MessageListWorker::~MessageListWorker()
{
    m_stopping = true;
    m_worker.stop();
}

MessageReadQueries &MessageListWorker::queries()
{
    if (!m_queries)
        m_queries = std::make_unique<MessageReadQueries>(m_path);
    return *m_queries;
}

void MessageListWorker::requestOrder(const ListQuery &query, quint64 generation)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_order = query;
        m_orderGeneration = generation;
        m_orderFailures = 0;
        // One turn reads the newest order; a turn already queued will.
        if (std::exchange(m_hasOrder, true))
            return;
    }
    m_worker.post([this] { readOrder(); }, Order);
}

void MessageListWorker::requestChange(const ListQuery &query, quint64 generation, quint64 serial, const QVector<qint64> &uids)
{
    m_worker.post([this, query, generation, serial, uids] { readChange(query, generation, serial, uids); }, Change);
}

void MessageListWorker::requestPage(const QVector<qint64> &uids)
{
    m_worker.post([this, uids] { readPage(uids); }, Page);
}

template <class T>
std::optional<T> MessageListWorker::answerNow(std::function<std::optional<T>(MessageReadQueries &)> read)
{
    // Shared: a wait given up leaves the answer to the worker alone.
    auto answer = std::make_shared<std::promise<std::optional<T>>>();
    std::future<std::optional<T>> future = answer->get_future();
    ++m_waitingCalls;
    if (!m_worker.post(
            [this, answer, read = std::move(read)] {
                --m_waitingCalls;
                answer->set_value(read(queries()));
            },
            Call, [this] { --m_waitingCalls; })) {
        --m_waitingCalls;
        return std::nullopt;
    }
    const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
    while (future.wait_for(kWaitSlice) != std::future_status::ready) {
        if (isShuttingDown() || std::chrono::steady_clock::now() >= limit) {
            TBVLog("message list: the store did not answer in time");
            return std::nullopt;
        }
    }
    try {
        return future.get();
    } catch (const std::future_error &) { // dropped as the worker stopped
        return std::nullopt;
    }
}

std::optional<QVector<MessageRowValues>> MessageListWorker::rowsNow(const QVector<qint64> &uids)
{
    if (uids.isEmpty())
        return QVector<MessageRowValues>();
    return answerNow<QVector<MessageRowValues>>([uids](MessageReadQueries &queries) { return queries.rows(uids); });
}

std::optional<QVector<MessageLocation>> MessageListWorker::locationsNow(const QVector<qint64> &uids)
{
    if (uids.isEmpty())
        return QVector<MessageLocation>();
    return answerNow<QVector<MessageLocation>>([uids](MessageReadQueries &queries) { return queries.locations(uids); });
}

std::optional<QSet<qint64>> MessageListWorker::unreadUidsNow(const ListQuery &query)
{
    return answerNow<QSet<qint64>>([query](MessageReadQueries &queries) { return queries.unreadUids(query); });
}

void MessageListWorker::readAheadLater(const QVector<qint64> &uids)
{
    if (uids.isEmpty() || !MessageRowReader::isRunning())
        return;
    // What the message objects of rows read are made of: selecting one of them, showing it and
    // walking the list read nothing on the GUI thread. After every request waiting.
    m_worker.post([uids] { MessageRowReader::readAhead(uids); }, ReadAhead);
}

void MessageListWorker::readOrder()
{
    ListQuery order;
    quint64 generation = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_hasOrder)
            return;
        order = m_order;
        generation = m_orderGeneration;
    }
    // Read again after a newer request or a waiting call; m_hasOrder stays set meanwhile, so that a
    // newer request only replaces what is read.
    auto again = [this](int priority) {
        if (!m_stopping)
            m_worker.post([this] { readOrder(); }, priority);
    };
    // A newer order request or a stop makes this one moot; a waiting call interrupts it, and it is
    // read again after the call.
    auto superseded = [this, generation] {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_stopping || m_orderGeneration != generation;
    };
    bool interrupted = false;
    auto interrupt = [&] {
        interrupted = superseded() || m_waitingCalls > 0;
        return interrupted;
    };
    MessageReadQueries &q = queries();
    // The content search keeps no sort values: its rows cannot be placed later.
    std::optional<QVector<qint64>> read;
    QVariantList keys;
    if (order.search.isActive() && order.search.fields.contains(SearchField::Content)) {
        read = orderWithContent(q, order, interrupt);
    } else if (const std::optional<QVector<SortedRow>> sorted = q.sortedOrder(order, interrupt)) {
        read.emplace();
        fillWithRoomAtEnds(*sorted, *read, keys);
    }
    if (interrupted) {
        again(Order);
        return;
    }
    if (!read) {
        // A store busy with a sync is no empty folder: the order is read again shortly, for a
        // while, and the list keeps what it shows meanwhile.
        m_worker.pauseFor(kRetryPause);
        bool retry = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            retry = !m_stopping && m_orderGeneration == generation && ++m_orderFailures < kRetries;
            if (!retry && m_orderGeneration == generation)
                m_hasOrder = false;
        }
        if (retry || superseded())
            again(Order);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_orderGeneration != generation) {
            again(Order);
            return;
        }
        m_hasOrder = false;
        m_orderFailures = 0;
    }
    const QVector<qint64> &uids = *read;
    const qint64 unfiltered = order.search.isActive() ? q.unfilteredCount(order).value_or(0) : uids.size();
    if (!superseded())
        emit orderReady(generation, uids, keys, unfiltered);
}

void MessageListWorker::readChange(const ListQuery &query, quint64 generation, quint64 serial, const QVector<qint64> &uids)
{
    MessageReadQueries &q = queries();
    const std::optional<QVector<SortedRow>> sorted = q.sortedRowsAmong(query, uids);
    if (!sorted) {
        emit changeFailed(serial);
        return;
    }
    QVector<qint64> shown;
    QVariantList keys;
    for (const SortedRow &row : *sorted) {
        shown.append(row.uid);
        keys.append(row.key);
    }
    QVector<MessageRowValues> rows = q.rows(shown);
    readAheadLater(shown);
    const qint64 unfiltered = query.search.isActive() ? q.unfilteredCount(query).value_or(-1) : -1;
    emit changeReady(generation, serial, shown, keys, rows, unfiltered);
}

void MessageListWorker::readPage(const QVector<qint64> &page)
{
    QVector<MessageRowValues> rows = queries().rows(page);
    readAheadLater(page);
    if (rows.isEmpty() && !page.isEmpty())
        emit pageFailed(page);
    else
        emit pageReady(rows);
}

} // namespace tbv::views
