#pragma once
// The list's reads, off the GUI thread: one worker thread that owns the list's read-only queries on
// messages.db (and so their own connection). It builds the row order and reads row values in pages;
// those requests are answered with signals (queued to the receiver's thread), and a newer order
// request makes older ones moot (generation numbers). The GUI thread may also wait for a few
// answers (rows not paged in, where messages lie, the unread messages): such a request goes ahead of queued work, and
// the wait is bounded and given up at quit, so the GUI thread never opens a connection of its own.
// Once no request waits, it reads what the message objects of the rows it read are made of
// (MessageRowReader::readAhead).
#include "database/MessageReadQueries.h"

#include <QObject>
#include <QVariantList>
#include <QSet>
#include <QVector>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tbv::views {

class MessageListWorker : public QObject
{
    Q_OBJECT
public:
    // path: messages.db.
    explicit MessageListWorker(const QString &path, QObject *parent = nullptr);
    ~MessageListWorker() override;

    // Order of the query's rows with their sort values; answered by orderReady with the same
    // generation and the number of rows the shown folders hold without the search.
    void requestOrder(const ListQuery &query, quint64 generation);
    // Which of the rows the query shows now, with their sort values and row values; answered by
    // changeReady. Read after any order asked for before it, and before pages.
    void requestChange(const ListQuery &query, quint64 generation, quint64 serial, const QVector<qint64> &uids);
    // Values of the given uids; answered by pageReady.
    void requestPage(const QVector<qint64> &uids);

    // Answered while the calling thread waits; nullopt when the read failed or the wait was given up.
    // The values of any number of rows (a uid without a row left out).
    std::optional<QVector<MessageRowValues>> rowsNow(const QVector<qint64> &uids);
    // Where the messages lie (a uid without a row left out).
    std::optional<QVector<MessageLocation>> locationsNow(const QVector<qint64> &uids);
    // The unread messages of the query's folders.
    std::optional<QSet<qint64>> unreadUidsNow(const ListQuery &query);

signals:
    void orderReady(quint64 generation, QVector<qint64> uids, QVariantList keys, qint64 unfilteredCount);
    // shown: those of the asked rows that the query shows, with their sort values (keys) and row
    // values; unfilteredCount -1 when no search is active.
    void changeReady(quint64 generation, quint64 serial, QVector<qint64> shown, QVariantList keys,
                     QVector<tbv::MessageRowValues> rows, qint64 unfilteredCount);
    // The rows of that change could not be read.
    void changeFailed(quint64 serial);
    void pageReady(QVector<tbv::MessageRowValues> rows);
    // The values of these uids could not be read (a busy store, rows just removed).
    void pageFailed(QVector<qint64> uids);

private:
    using Call = std::function<void(MessageReadQueries &)>;
    template <class T> std::optional<T> answerNow(std::function<std::optional<T>(MessageReadQueries &)> read);
    void run();
    // Queues the rows' message objects to be read once no request waits (the worker's thread).
    void readAheadLater(const QVector<qint64> &uids);

    QString m_path;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_hasOrder = false;
    ListQuery m_order;
    quint64 m_orderGeneration = 0;
    std::deque<QVector<qint64>> m_pages;
    struct Change {
        ListQuery query;
        quint64 generation = 0;
        quint64 serial = 0;
        QVector<qint64> uids;
    };
    std::deque<Change> m_changes;
    std::deque<Call> m_calls;
    std::deque<QVector<qint64>> m_readAhead;
    std::thread m_thread;
};

} // namespace tbv::views
