/*
 * Serves the message list as a table whose order and values arrive separately from a worker. An
 * order brings the uids, and where possible their sort keys; values are fetched a page at a time
 * when a view asks for the text of a row that has none. Small changes to the store are worked into
 * the current order as row removals, moves and insertions, and larger or unsuitable ones are
 * refused so that the order is read anew. Generations tell current orders from outdated ones, and
 * serials pair an answer with the change it belongs to. m_uids, m_keys and the uid lookups must
 * change together, since row searches rely on them.
 */
#include "views/list/MessageListModel.h"

#include "core/DragTypes.h"
#include "core/MailFlags.h"
#include "platform/Localized.h"
#include "platform/MemoryTrim.h"
#include "views/list/ListCells.h"
#include "views/list/SentenceSummary.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QLocale>
#include <QMimeData>
#include <QTimer>

namespace tbv::views {

// The index of an identifier here is the column number of the model, and must be the index of the
// same column in listColumns(), which data() and headerData() read by number.
const QStringList MessageListModel::s_columns = listColumnIdentifiers();

namespace {
constexpr int kMaxCachedValues = 30000;
} // namespace

MessageListModel::MessageListModel(QObject *parent) : MessageListModel(MessageReadQueries::storePath(), parent)
{
}

MessageListModel::MessageListModel(const QString &databasePath, QObject *parent)
    : QAbstractTableModel(parent), m_worker(std::make_unique<MessageListWorker>(databasePath))
{
    // Queued, so an answer arrives from the event loop and not inside the call that asked for it.
    // applyChange relies on this: it finishes its list of pending removals after sending the
    // request.
    connect(m_worker.get(), &MessageListWorker::orderReady, this, &MessageListModel::onOrderReady, Qt::QueuedConnection);
    connect(m_worker.get(), &MessageListWorker::pageReady, this, &MessageListModel::onPageReady, Qt::QueuedConnection);
    connect(m_worker.get(), &MessageListWorker::pageFailed, this, &MessageListModel::onPageFailed, Qt::QueuedConnection);
    connect(m_worker.get(), &MessageListWorker::changeReady, this, &MessageListModel::onChangeReady, Qt::QueuedConnection);
    connect(m_worker.get(), &MessageListWorker::changeFailed, this, &MessageListModel::onChangeFailed, Qt::QueuedConnection);
}

MessageListModel::~MessageListModel()
{
    // The worker's signals must not reach a half-destroyed model.
    m_worker->disconnect(this);
    // Destroyed here by hand, while the model's other members still exist.
    m_worker.reset();
}

void MessageListModel::setQuery(const ListQuery &query)
{
    m_query = query;
    refresh();
}

void MessageListModel::refresh()
{
    // Only the answer with the newest number is applied: after two quick calls numbered 5 and 6,
    // onOrderReady drops the answer to 5.
    m_worker->requestOrder(m_query, ++m_pendingGeneration);
}

void MessageListModel::reloadValues()
{
    // The order stays. The page marks must go along with the values, or requestPageFor would take
    // the pages for requested and the rows would stay blank; the signal then makes views ask for
    // what they show.
    m_values.clear();
    m_requestedPages.clear();
    if (!m_uids.isEmpty())
        emit dataChanged(index(0, 0), index(m_uids.size() - 1, columnCount() - 1));
}

int MessageListModel::rowForUid(qint64 uid) const
{
    // An order without usable keys has a plain table of row numbers. Otherwise the uid's key leads
    // a binary search to its row, so insertions and removals need no renumbering. The uid found
    // there is compared, as the search also returns a place for something that is not in the list.
    if (!m_placed)
        return m_rowOfUid.value(uid, -1);
    const auto key = m_keyOfUid.constFind(uid);
    if (key == m_keyOfUid.constEnd())
        return -1;
    const int row = lowerBound(key.value(), uid);
    return row < m_uids.size() && m_uids.at(row) == uid ? row : -1;
}

bool MessageListModel::before(int row, const QVariant &key, qint64 uid) const
{
    // Equal keys are decided by uid, which makes the order total and gives a row exactly one
    // place. Descending order turns both comparisons round: with equal keys, uid 9 stands before
    // uid 7.
    int c = MessageReadQueries::compareSortValues(m_keys.at(row), key);
    if (c == 0)
        c = m_uids.at(row) < uid ? -1 : m_uids.at(row) > uid ? 1 : 0;
    return m_query.ascending ? c < 0 : c > 0;
}

int MessageListModel::lowerBound(const QVariant &key, qint64 uid) const
{
    // Finds the first row that does not sort before the key and uid, or the row count when all do.
    // That is the row of an entry in the list and the insertion place of one that is not. It needs
    // m_keys as long as m_uids and both in the order of before().
    int low = 0, high = int(m_uids.size());
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (before(mid, key, uid))
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

void MessageListModel::indexRows()
{
    m_rowOfUid.clear();
    m_keyOfUid.clear();
    // Rows are placed by a binary search only where the order read agrees with the comparison
    // here, row by row; else every change reads the order again.
    m_placed = m_keys.size() == m_uids.size();
    // Each row must sort strictly before the next. A single pair out of order, or the same uid and
    // key twice, makes the whole list fall back to row numbers.
    for (int i = 1; m_placed && i < m_uids.size(); ++i)
        m_placed = before(i - 1, m_keys.at(i), m_uids.at(i));
    if (m_placed) {
        m_keyOfUid.reserve(m_uids.size());
        for (int i = 0; i < m_uids.size(); ++i)
            m_keyOfUid.insert(m_uids.at(i), m_keys.at(i));
        return;
    }
    // Dropped because nothing would keep them in step with the rows: removeRowsOf changes the keys
    // only while m_placed holds.
    m_keys.clear();
    m_rowOfUid.reserve(m_uids.size());
    for (int i = 0; i < m_uids.size(); ++i)
        m_rowOfUid.insert(m_uids.at(i), i);
}

const MessageRowValues *MessageListModel::valuesAt(int row) const
{
    // Null until the row's page has come. The pointer leads into m_values and holds only until
    // that hash is next changed.
    const auto it = m_values.constFind(uidAt(row));
    return it == m_values.constEnd() ? nullptr : &it.value();
}

MessageRowValues MessageListModel::valuesForUid(qint64 uid)
{
    const QVector<MessageRowValues> rows = valuesForUids({uid});
    return rows.isEmpty() ? MessageRowValues{} : rows.first();
}

QVector<MessageRowValues> MessageListModel::valuesForUids(const QList<qint64> &uids)
{
    // Cached values are used first and only the others are read. What is read here does not enter
    // the cache. Uids without values are left out, also when the read fails, so callers must match
    // results by uid and not by position.
    QHash<qint64, MessageRowValues> read;
    QVector<qint64> missing;
    for (qint64 uid : uids)
        if (!m_values.contains(uid))
            missing.append(uid);
    for (const MessageRowValues &v : m_worker->rowsNow(missing).value_or(QVector<MessageRowValues>()))
        read.insert(v.uid, v);
    QVector<MessageRowValues> out;
    out.reserve(uids.size());
    for (qint64 uid : uids) {
        if (const auto it = m_values.constFind(uid); it != m_values.constEnd())
            out.append(it.value());
        else if (const auto r = read.constFind(uid); r != read.constEnd())
            out.append(r.value());
    }
    return out;
}

QVector<MessageLocation> MessageListModel::locationsForUids(const QList<qint64> &uids)
{
    // The answer is put back into the order of uids. Messages without a location are skipped, and
    // a failed read gives an empty list.
    QHash<qint64, MessageLocation> byUid;
    for (const MessageLocation &l : m_worker->locationsNow(uids).value_or(QVector<MessageLocation>()))
        byUid.insert(l.uid, l);
    QVector<MessageLocation> out;
    out.reserve(byUid.size());
    for (qint64 uid : uids)
        if (const auto it = byUid.constFind(uid); it != byUid.constEnd())
            out.append(it.value());
    return out;
}

int MessageListModel::firstUnreadRow(int from, int step)
{
    // The set of unread uids is read at most once, and only on reaching a row whose values are not
    // cached. A step of 1 searches down and -1 up; 0 must not be passed, as the loop would stay on
    // a read row. A start outside the list, or a failed read, gives -1.
    std::optional<QSet<qint64>> unread;
    for (int row = from; row >= 0 && row < m_uids.size(); row += step) {
        const qint64 uid = m_uids.at(row);
        if (const auto it = m_values.constFind(uid); it != m_values.constEnd()) {
            if (!(it->flags & kMessageSeen))
                return row;
            continue;
        }
        if (!unread && !(unread = m_worker->unreadUidsNow(m_query)))
            return -1;
        if (unread->contains(uid))
            return row;
    }
    return -1;
}

void MessageListModel::removeUids(const QSet<qint64> &uids)
{
    if (uids.isEmpty())
        return;
    emit aboutToApplyChange();
    // The count falls by the rows that really left: five uids of which three are in the list lower
    // it by three, and not below zero.
    const qsizetype before = m_uids.size();
    removeRowsOf(uids);
    m_unfilteredCount = std::max<qint64>(0, m_unfilteredCount - (before - m_uids.size()));
    // Pages are counted from the top: those asked for may hold other rows now.
    m_requestedPages.clear();
    emit changeApplied();
}

void MessageListModel::removeRowsOf(const QSet<qint64> &uids)
{
    // From the last, a run of neighbours at a time.
    QVector<int> gone;
    for (qint64 uid : uids)
        if (const int row = rowForUid(uid); row >= 0)
            gone.append(row);
    // Highest first, so a removal does not shift the rows still to be removed. Rows 9, 5, 4, 3 go
    // as two announcements: 9 alone, then 3 to 5.
    std::sort(gone.begin(), gone.end(), std::greater<int>());
    for (qsizetype i = 0; i < gone.size();) {
        qsizetype j = i + 1;
        while (j < gone.size() && gone.at(j) == gone.at(j - 1) - 1)
            ++j;
        const int first = gone.at(j - 1), last = gone.at(i);
        beginRemoveRows({}, first, last);
        for (int row = first; row <= last; ++row) {
            m_keyOfUid.remove(m_uids.at(row));
            m_values.remove(m_uids.at(row));
        }
        m_uids.remove(first, last - first + 1);
        if (m_placed)
            m_keys.remove(first, last - first + 1);
        endRemoveRows();
        i = j;
    }
    // An order kept without sort values finds its rows by number: they moved up.
    if (!m_placed && !gone.isEmpty())
        indexRows();
}

void MessageListModel::setSummary(qint64 uid, const QString &text)
{
    m_summaries.insert(uid, text);
    // The shortened forms were made from the old text and must not outlive it.
    m_summarized.remove(uid);
    const int row = rowForUid(uid);
    if (row >= 0)
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

QString MessageListModel::summarizedSummary(qint64 uid, int count) const
{
    const auto text = m_summaries.constFind(uid);
    if (text == m_summaries.constEnd())
        return QString();
    // The limit counts messages, not shortened texts. A message already present gets another
    // length without emptying the cache.
    if (m_summarized.size() > kMaxCachedValues && !m_summarized.contains(uid))
        m_summarized.clear(); // painted rows make theirs again
    QHash<int, QString> &byCount = m_summarized[uid];
    const auto cached = byCount.constFind(count);
    if (cached != byCount.constEnd())
        return cached.value();
    // Kept by sentence count too, since the same text is shortened differently for different
    // counts.
    return byCount.insert(count, summarizeText(text.value(), count)).value();
}

void MessageListModel::onOrderReady(quint64 generation, QVector<qint64> uids, QVariantList keys, qint64 unfilteredCount)
{
    if (generation != m_pendingGeneration)
        return; // a newer order is on its way
    // Sent while the old rows are still in place; orderChanged follows when the new ones can be
    // read. Listeners that carry something across the reset depend on this order.
    emit aboutToChangeOrder();
    beginResetModel();
    m_appliedGeneration = generation;
    m_pageFailures = 0;
    m_uids = std::move(uids);
    m_keys = std::move(keys);
    m_unfilteredCount = unfilteredCount;
    indexRows();
    // Flags may have changed since the values were read.
    m_values.clear();
    m_requestedPages.clear();
    endResetModel();
    emit orderChanged();
    // The worker's reading of a large mailbox and the old order leave much freed memory behind.
    trimMemorySoon();
}

// Answers false when the change cannot be worked into the current rows; nothing has been altered
// or requested then, and the caller has to ask for a new order. True means only that the worker
// was asked: the rows change later, in onChangeReady.
bool MessageListModel::applyChange(const MessagesChange &change)
{
    // A change of thousands of rows (every row marked read) costs less as one new order.
    // The content search reads the messages' text, which has no place in the store's order.
    if (!m_placed || m_appliedGeneration == 0 || orderPending()
        || (m_query.search.isActive() && m_query.search.fields.contains(SearchField::Content))
        || change.added.size() + change.changed.size() + change.removed.size() > kMaxRowsChangedInPlace)
        return false;
    QVector<qint64> uids(change.added.cbegin(), change.added.cend());
    for (qint64 uid : change.changed)
        uids.append(uid);
    std::sort(uids.begin(), uids.end());
    // Starts with the removed uids and takes in the requested ones below; onChangeReady takes out
    // those the worker reports as shown. With 7 added, 3 changed and 9 removed the set is {9, 3,
    // 7}; if only 7 is shown, 3 and 9 leave the list.
    m_pendingRemovals.emplace_back(++m_changeSerial, change.removed);
    // Removals wait for their turn too, so changes apply in the order they were committed.
    m_worker->requestChange(m_query, m_pendingGeneration, m_changeSerial, uids);
    // Rows asked for but not shown (any more) leave the list.
    for (qint64 uid : std::as_const(uids))
        m_pendingRemovals.back().second.insert(uid);
    return true;
}

void MessageListModel::onChangeFailed(quint64 serial)
{
    // Entries stand in rising serial order, so the failed change and anything before it are at the
    // front.
    while (!m_pendingRemovals.empty() && m_pendingRemovals.front().first <= serial)
        m_pendingRemovals.pop_front();
    // What the change did is unknown here: the order is read again.
    if (m_appliedGeneration == m_pendingGeneration)
        refresh();
}

void MessageListModel::onChangeReady(quint64 generation, quint64 serial, QVector<qint64> shown, QVariantList keys,
                                     QVector<MessageRowValues> rows, qint64 unfilteredCount)
{
    // The pending entry is taken off before the checks below, so an outdated answer does not leave
    // its entry behind.
    QSet<qint64> leaving;
    while (!m_pendingRemovals.empty() && m_pendingRemovals.front().first <= serial) {
        if (m_pendingRemovals.front().first == serial)
            leaving = std::move(m_pendingRemovals.front().second);
        m_pendingRemovals.pop_front();
    }
    // An order asked for after the change was announced holds it already.
    if (generation != m_pendingGeneration || orderPending() || !m_placed)
        return;
    for (qint64 uid : std::as_const(shown))
        leaving.remove(uid);
    // Points into rows, which stays unchanged until the method ends.
    QHash<qint64, const MessageRowValues *> valuesOf;
    for (const MessageRowValues &v : std::as_const(rows))
        valuesOf.insert(v.uid, &v);

    // The steps build on each other: removals first, then updates and moves of rows already
    // listed, then insertions, and last the news of changed values. The list is in sorted order
    // after each step, which the searches of the next one need. shown and keys run parallel.
    emit aboutToApplyChange();
    removeRowsOf(leaving);

    // Rows shown already take their new values, and their new place when their sort value moved
    // them; the others are inserted, neighbours in one go.
    struct NewRow {
        qint64 uid;
        QVariant key;
    };
    QVector<NewRow> fresh;
    QVector<qint64> updated; // their rows are told at the end, neighbours as one range
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const qint64 uid = shown.at(i);
        const QVariant &key = keys.at(i);
        if (const MessageRowValues *v = valuesOf.value(uid))
            m_values.insert(uid, *v);
        else
            m_values.remove(uid);
        // Looked up before the key is replaced, because the search goes by the old key that the
        // list is still sorted by.
        const int row = rowForUid(uid);
        if (row < 0) {
            fresh.append({uid, key});
            continue;
        }
        if (MessageReadQueries::compareSortValues(m_keys.at(row), key) != 0) {
            m_keys[row] = key; // compared against its neighbours only
            // The row may stay when the one above still sorts before it and the one below does
            // not. First and last row have only one neighbour to satisfy.
            const bool inPlace = (row == 0 || before(row - 1, key, uid)) && (row + 1 == m_uids.size() || !before(row + 1, key, uid));
            m_keyOfUid.insert(uid, key);
            if (!inPlace) {
                // Taken out for the search, since a row with a new key in its old place would
                // break the order the binary search needs. The place found therefore counts
                // without this row.
                m_uids.remove(row);
                m_keys.remove(row);
                const int to = lowerBound(key, uid);
                m_uids.insert(row, uid); // back for the announcement of the move
                m_keys.insert(row, key);
                // Qt counts the destination with the row still in its old place, so a move down is
                // one higher. Moving A behind C in A B C D finds 2 in B C D and announces 3; the
                // row ends at 2.
                const int destination = to >= row ? to + 1 : to;
                // Qt refuses a move that would leave the row where it is; the uid and new key are
                // already back at row, so only the values are announced.
                if (!beginMoveRows({}, row, row, {}, destination)) {
                    updated.append(uid);
                    continue;
                }
                m_uids.remove(row);
                m_keys.remove(row);
                m_uids.insert(to, uid);
                m_keys.insert(to, key);
                endMoveRows();
            }
        }
        updated.append(uid);
    }
    // Must sort exactly as before() does. New rows that share an insertion place are written one
    // after another in this order, without being compared again.
    std::sort(fresh.begin(), fresh.end(), [this](const NewRow &a, const NewRow &b) {
        int c = MessageReadQueries::compareSortValues(a.key, b.key);
        if (c == 0)
            c = a.uid < b.uid ? -1 : a.uid > b.uid ? 1 : 0;
        return m_query.ascending ? c < 0 : c > 0;
    });
    // From the last place up, so the places found for the earlier ones still hold.
    QVector<int> places(fresh.size());
    // Found for the list as it is before any insertion. As fresh is sorted, the places never fall,
    // and equal ones stand side by side.
    for (qsizetype i = 0; i < fresh.size(); ++i)
        places[i] = lowerBound(fresh.at(i).key, fresh.at(i).uid);
    for (qsizetype j = fresh.size(); j > 0;) {
        // Rows with the same place form one run from i to j - 1. Places 0, 0, 3 give one row
        // inserted at 3 first and then two at 0, so the 3 is still right when it is used.
        qsizetype i = j - 1;
        while (i > 0 && places.at(i - 1) == places.at(j - 1))
            --i;
        const int at = places.at(i);
        const int count = int(j - i);
        beginInsertRows({}, at, at + count - 1);
        // The run opens its gap once: a row at a time shifted the whole order (a hundred new rows
        // on top of 100,000 moved some 300 MB).
        m_uids.insert(at, count, 0);
        m_keys.insert(at, count, QVariant());
        // Fills the placeholders before endInsertRows, after which views read the new rows.
        for (qsizetype k = 0; k < count; ++k) {
            m_uids[at + k] = fresh.at(i + k).uid;
            m_keys[at + k] = fresh.at(i + k).key;
            m_keyOfUid.insert(fresh.at(i + k).uid, fresh.at(i + k).key);
        }
        endInsertRows();
        j = i;
    }
    // Row numbers are looked up only now, by uid, because the moves and insertions above shifted
    // them. Rows 2, 3, 4 and 8 are told as 2 to 4 and 8.
    QVector<int> changedRows;
    for (qint64 uid : std::as_const(updated))
        if (const int row = rowForUid(uid); row >= 0)
            changedRows.append(row);
    std::sort(changedRows.begin(), changedRows.end());
    for (qsizetype i = 0; i < changedRows.size();) {
        qsizetype j = i + 1;
        while (j < changedRows.size() && changedRows.at(j) == changedRows.at(j - 1) + 1)
            ++j;
        emit dataChanged(index(changedRows.at(i), 0), index(changedRows.at(j - 1), columnCount() - 1));
        i = j;
    }
    // A negative count means none was given; the number of rows stands in for it.
    m_unfilteredCount = unfilteredCount >= 0 ? unfilteredCount : m_uids.size();
    // Pages are counted from the top: those asked for may hold other rows now.
    m_requestedPages.clear();
    emit changeApplied();
}

void MessageListModel::onPageReady(QVector<MessageRowValues> rows)
{
    if (m_values.size() > kMaxCachedValues)
        m_values.clear(); // painted rows ask again
    // Values are filed by uid, so it does not matter if rows moved since the page was asked for.
    // One signal covers the span from the lowest to the highest row found, including any rows
    // between them.
    int first = INT_MAX, last = -1;
    for (const MessageRowValues &v : rows) {
        m_values.insert(v.uid, v);
        const int row = rowForUid(v.uid);
        if (row >= 0) {
            first = std::min(first, row);
            last = std::max(last, row);
        }
    }
    if (last >= 0)
        emit dataChanged(index(first, 0), index(last, columnCount() - 1));
    emit pageLoaded();
}

void MessageListModel::onPageFailed(QVector<qint64> uids)
{
    // Rows left blank would stay blank: their pages are asked again shortly, a few times an order.
    if (++m_pageFailures > kPageRetries)
        return;
    int first = INT_MAX, last = -1;
    for (qint64 uid : uids) {
        const int row = rowForUid(uid);
        if (row < 0)
            continue;
        // Without this requestPageFor would go on taking the page for requested.
        m_requestedPages.remove(row / kPageSize);
        first = std::min(first, row);
        last = std::max(last, row);
    }
    if (last < 0)
        return;
    // The signal makes views read the rows again, and data() then asks for their pages. It is
    // dropped if a new order came in the meantime or the list became too short for the range.
    QTimer::singleShot(250, this, [this, generation = m_appliedGeneration, first, last] {
        if (generation == m_appliedGeneration && last < m_uids.size())
            emit dataChanged(index(first, 0), index(last, columnCount() - 1));
    });
}

void MessageListModel::requestPageFor(int row) const
{
    const int page = row / kPageSize;
    if (m_requestedPages.contains(page))
        return;
    // Marked before the answer comes, so repaints of the same page in the meantime do not ask
    // again. Whoever drops values or shifts rows has to clear these marks.
    m_requestedPages.insert(page);
    const int begin = page * kPageSize;
    const int end = std::min<int>(m_uids.size(), begin + kPageSize);
    QVector<qint64> uids;
    uids.reserve(end - begin);
    for (int i = begin; i < end; ++i)
        if (!m_values.contains(m_uids.at(i)))
            uids.append(m_uids.at(i));
    if (!uids.isEmpty())
        m_worker->requestPage(uids);
}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_uids.size();
}

int MessageListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : s_columns.size();
}

QVariant MessageListModel::displayValue(ListCell cell, const MessageRowValues &v) const
{
    switch (cell) {
    case ListCell::Subject:
        return v.subject;
    case ListCell::Sender:
        return v.sender;
    case ListCell::DateReceived:
        return listDateText(QDateTime::fromSecsSinceEpoch(v.dateReceived));
    case ListCell::DateSent:
        return listDateText(QDateTime::fromSecsSinceEpoch(v.dateSent));
    case ListCell::Number:
        return v.uid;
    case ListCell::Account:
        return mailboxNames.value(v.mailboxId).accountName;
    case ListCell::Mailbox:
        return mailboxNames.value(v.mailboxId).name;
    case ListCell::Size:
        // Cuts off the tab that both size functions put in front.
        return (graphSizes ? sizeGraph(v.size) : sizeText(v.size)).mid(1);
    case ListCell::Unseen:
        return !(v.flags & kMessageSeen) ? QStringLiteral("\u25CF") : QString();
    case ListCell::Answered:
        return (v.flags & kMessageAnswered) ? QStringLiteral("\u21A9") : QString();
    case ListCell::Attachment:
        return (v.flags & kMessageHasAttachment) ? QStringLiteral("\u2710") : QString();
    case ListCell::Deferments:
        return v.defermentCount == 0 ? QString()
               : v.defermentCount == 1 ? QStringLiteral("\u25F7")
                                       : QStringLiteral("\u25F7%1").arg(v.defermentCount);
    case ListCell::Junk:       // its mark is a picture
    case ListCell::Recipients: // painted by the list
        return QString();
    }
    return QString();
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    // The uid and the column identifier are known from the order alone and are answered before the
    // values are looked at, so reading them loads nothing.
    if (!index.isValid() || index.row() >= m_uids.size())
        return {};
    const QString &id = s_columns.at(index.column());
    // The model's columns are the described ones, in their order.
    const ListColumn *column = &listColumns().at(index.column());
    const ListCell cell = column->cell;
    if (role == UidRole)
        return m_uids.at(index.row());
    if (role == IdentifierRole)
        return id;
    const MessageRowValues *v = valuesAt(index.row());
    if (!v) {
        // Only the display text sets off a page request; other roles of a row without values stay
        // empty. LoadedRole tells such a row from one whose text is really empty.
        if (role == Qt::DisplayRole)
            requestPageFor(index.row());
        return role == LoadedRole ? QVariant(false) : QVariant();
    }
    const bool unseen = !(v->flags & kMessageSeen);
    switch (role) {
    case LoadedRole:
        return true;
    case SummaryRole:
        // Asked for once per message, however often the row is painted. Until setSummary brings
        // the text and announces the row, the result is an empty string. The timer is bound to the
        // model and does not fire after its end.
        if (!m_summaries.contains(v->uid) && summaryRequester && !m_summaryAsked.contains(v->uid)) {
            m_summaryAsked.insert(v->uid);
            // Not from inside a paint: the answer may come at once.
            QTimer::singleShot(0, const_cast<MessageListModel *>(this), [self = const_cast<MessageListModel *>(this), uid = v->uid] {
                if (self->summaryRequester)
                    self->summaryRequester(uid);
            });
        }
        return m_summaries.value(v->uid);
    case Qt::DisplayRole:
        return displayValue(cell, *v);
    case Qt::ToolTipRole:
        if (cell == ListCell::Deferments) return defermentTooltip(v->defermentCount);
        if (cell == ListCell::Size) return QStringLiteral("%1 bytes").arg(QLocale().toString(v->size));
        if (cell == ListCell::DateReceived)
            return QLocale().toString(QDateTime::fromSecsSinceEpoch(v->dateReceived).toLocalTime(), QLocale::LongFormat);
        if (cell == ListCell::Subject) {
            QStringList names;
            for (const TagLook &tag : tagLooks(v->tags))
                names << tag.name;
            // The arg call with three strings fills them in together, so a subject that itself
            // contains "%2" is shown unchanged.
            return names.isEmpty() ? v->subject
                                   : QStringLiteral("%1\n%2 %3").arg(v->subject, L("tagsTooltipLabel", "Tags:"), names.join(QStringLiteral(", ")));
        }
        if (cell == ListCell::Sender) return v->sender;
        return {};
    case Qt::DecorationRole:
        if (cell == ListCell::Junk && (v->flags & kMessageJunk)) return junkMarkIcon();
        if (cell == ListCell::Subject && !v->tags.isEmpty()) return tagMarksIcon(v->tags);
        return {};
    case Qt::FontRole:
        if (unseen && boldUnread) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return {};
    case Qt::ForegroundRole:
        // The message's own text colour first; a selected row's text turns white whatever it is.
        if (v->foregroundColor.isValid()) return v->foregroundColor;
        if (v->flags & kMessageJunk) return QColor(144, 112, 48);
        return {};
    case Qt::BackgroundRole:
        // Only for sizes shown as text, as the diamonds already show the size.
        if (cell == ListCell::Size && !graphSizes && sizeIsLarge(v->size)) return QColor(254, 244, 156);
        return {};
    case Qt::TextAlignmentRole:
        // Tested first, so a column that is both right-aligned and a picture goes to the right.
        if (column->rightAligned)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (column->picture) return int(Qt::AlignCenter);
        return {};
    case Qt::AccessibleTextRole:
        return QStringLiteral("%1, %2, %3, %4")
            .arg(v->sender, v->subject, listDateText(QDateTime::fromSecsSinceEpoch(v->dateReceived)),
                 unseen ? QStringLiteral("unread") : QStringLiteral("read"));
    default:
        return {};
    }
}

QVariant MessageListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= s_columns.size())
        return {};
    const QString &id = s_columns.at(section);
    // Narrow picture columns show their mark instead of a title; the title stays their name.
    if (role == Qt::DecorationRole && id == QLatin1String("junk"))
        return junkMarkIcon();
    const ListColumn &column = listColumns().at(section);
    if (role == Qt::DisplayRole && column.picture)
        return QString::fromUtf16(column.mark);
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole)
        return columnTitle(id);
    if (role == IdentifierRole)
        return s_columns.at(section);
    return {};
}

Qt::ItemFlags MessageListModel::flags(const QModelIndex &index) const
{
    // Rows can be dragged out, but nothing here accepts a drop.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled : Qt::NoItemFlags;
}

QStringList MessageListModel::mimeTypes() const
{
    return {QString::fromLatin1(kMessageItemsDragType)};
}

QMimeData *MessageListModel::mimeData(const QModelIndexList &indexes) const
{
    QList<qint64> uids;
    // A view passes an index per selected cell, so the set reduces them to one per row. Sorting
    // puts the uids in list order from top to bottom, whatever order the rows were selected in.
    QSet<int> rows;
    for (const QModelIndex &i : indexes)
        rows.insert(i.row());
    QList<int> sorted(rows.begin(), rows.end());
    std::sort(sorted.begin(), sorted.end());
    for (int row : sorted)
        uids << uidAt(row);
    // Without a dragText function the object stays empty. By Qt's convention the caller takes
    // ownership of it.
    auto *mime = new QMimeData;
    if (dragText)
        mime->setData(mimeTypes().first(), dragText(uids).toUtf8());
    return mime;
}

} // namespace tbv::views
