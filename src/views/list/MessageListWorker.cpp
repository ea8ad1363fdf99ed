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

MessageListWorker::MessageListWorker(const QString &path, QObject *parent) : QObject(parent), m_path(path)
{
    (void)kRegistered;
    m_thread = std::thread([this] { run(); });
}

MessageListWorker::~MessageListWorker()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void MessageListWorker::requestOrder(const ListQuery &query, quint64 generation)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_order = query;
        m_orderGeneration = generation;
        m_hasOrder = true;
    }
    m_wake.notify_all();
}

void MessageListWorker::requestChange(const ListQuery &query, quint64 generation, quint64 serial, const QVector<qint64> &uids)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_changes.push_back({query, generation, serial, uids});
    }
    m_wake.notify_all();
}

void MessageListWorker::requestPage(const QVector<qint64> &uids)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pages.push_back(uids);
    }
    m_wake.notify_all();
}

template <class T>
std::optional<T> MessageListWorker::answerNow(std::function<std::optional<T>(MessageReadQueries &)> read)
{
    // Shared: a wait given up leaves the answer to the worker alone.
    auto answer = std::make_shared<std::promise<std::optional<T>>>();
    std::future<std::optional<T>> future = answer->get_future();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stop)
            return std::nullopt;
        m_calls.push_back([answer, read = std::move(read)](MessageReadQueries &queries) { answer->set_value(read(queries)); });
    }
    m_wake.notify_all();
    const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
    while (future.wait_for(kWaitSlice) != std::future_status::ready) {
        if (isShuttingDown() || std::chrono::steady_clock::now() >= limit) {
            TBVLog("message list: the store did not answer in time");
            return std::nullopt;
        }
    }
    return future.get();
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
    std::lock_guard<std::mutex> guard(m_lock);
    m_readAhead.push_back(uids);
}

void MessageListWorker::run()
{
    MessageReadQueries queries(m_path);
    int orderFailures = 0;
    for (;;) {
        Call call;
        ListQuery order;
        quint64 generation = 0;
        bool hasOrder = false;
        QVector<qint64> page;
        std::optional<Change> change;
        QVector<qint64> ahead;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_wake.wait(guard, [this] {
                return m_stop || m_hasOrder || !m_changes.empty() || !m_pages.empty() || !m_calls.empty() || !m_readAhead.empty();
            });
            if (m_stop)
                break;
            // The GUI thread waits for a call: it goes first.
            if (!m_calls.empty()) {
                call = std::move(m_calls.front());
                m_calls.pop_front();
            } else if (m_hasOrder) {
                order = m_order;
                generation = m_orderGeneration;
                hasOrder = true;
                m_hasOrder = false;
            } else if (!m_changes.empty()) {
                // After the order asked before it (that order is read first), before pages, whose
                // values it may bring anew.
                change = std::move(m_changes.front());
                m_changes.pop_front();
            } else if (!m_pages.empty()) {
                page = m_pages.front();
                m_pages.pop_front();
            } else {
                ahead = m_readAhead.front();
                m_readAhead.pop_front();
            }
        }
        if (!ahead.isEmpty()) {
            // What the message objects of rows read are made of: selecting one of them, showing it
            // and walking the list read nothing on the GUI thread. After every request waiting.
            MessageRowReader::readAhead(ahead);
        } else if (call) {
            call(queries);
        } else if (hasOrder) {
            // A newer order request or a stop makes this one moot; a waiting call interrupts it, and
            // it is read again after the call.
            auto superseded = [this] {
                std::lock_guard<std::mutex> guard(m_lock);
                return m_stop || m_hasOrder;
            };
            bool interrupted = false;
            auto interrupt = [this, &interrupted] {
                std::lock_guard<std::mutex> guard(m_lock);
                interrupted = m_stop || m_hasOrder || !m_calls.empty();
                return interrupted;
            };
            // The content search keeps no sort values: its rows cannot be placed later.
            std::optional<QVector<qint64>> read;
            QVariantList keys;
            if (order.search.isActive() && order.search.fields.contains(SearchField::Content)) {
                read = orderWithContent(queries, order, interrupt);
            } else if (const std::optional<QVector<SortedRow>> sorted = queries.sortedOrder(order, interrupt)) {
                read.emplace();
                fillWithRoomAtEnds(*sorted, *read, keys);
            }
            if (interrupted) {
                std::lock_guard<std::mutex> guard(m_lock);
                if (!m_stop && !m_hasOrder) {
                    m_order = order;
                    m_orderGeneration = generation;
                    m_hasOrder = true;
                }
                continue;
            }
            if (!read) {
                // A store busy with a sync is no empty folder: the order is read again shortly, for
                // a while, and the list keeps what it shows meanwhile.
                std::unique_lock<std::mutex> guard(m_lock);
                m_wake.wait_for(guard, kRetryPause, [this] { return m_stop || m_hasOrder; });
                if (!m_stop && !m_hasOrder && ++orderFailures < kRetries) {
                    m_order = order;
                    m_orderGeneration = generation;
                    m_hasOrder = true;
                }
                continue;
            }
            orderFailures = 0;
            const QVector<qint64> &uids = *read;
            const qint64 unfiltered = order.search.isActive() ? queries.unfilteredCount(order).value_or(0) : uids.size();
            if (!superseded())
                emit orderReady(generation, uids, keys, unfiltered);
        } else if (change) {
            const std::optional<QVector<SortedRow>> sorted = queries.sortedRowsAmong(change->query, change->uids);
            if (!sorted) {
                emit changeFailed(change->serial);
                continue;
            }
            QVector<qint64> shown;
            QVariantList keys;
            for (const SortedRow &row : *sorted) {
                shown.append(row.uid);
                keys.append(row.key);
            }
            QVector<MessageRowValues> rows = queries.rows(shown);
            readAheadLater(shown);
            const qint64 unfiltered = change->query.search.isActive() ? queries.unfilteredCount(change->query).value_or(-1) : -1;
            emit changeReady(change->generation, change->serial, shown, keys, rows, unfiltered);
        } else {
            QVector<MessageRowValues> rows = queries.rows(page);
            readAheadLater(page);
            if (rows.isEmpty() && !page.isEmpty())
                emit pageFailed(page);
            else
                emit pageReady(rows);
        }
    }
    MessageRowReader::threadEnds(); // the connection readAhead opened
}

} // namespace tbv::views
