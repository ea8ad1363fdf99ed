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
#include "platform/SerialWorker.h"

#include <QObject>
#include <QVariantList>
#include <QSet>
#include <QVector>

#include <atomic>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>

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
    // What runs first: a call the GUI thread waits for, then the order, the changes, the pages, and
    // last the read-ahead.
    enum Priority { ReadAhead, Page, Change, Order, Call };
    template <class T> std::optional<T> answerNow(std::function<std::optional<T>(MessageReadQueries &)> read);
    // The worker's thread's queries (made there on first use, gone with it).
    MessageReadQueries &queries();
    void readOrder();
    void readChange(const ListQuery &query, quint64 generation, quint64 serial, const QVector<qint64> &uids);
    void readPage(const QVector<qint64> &uids);
    // Queues the rows' message objects to be read once no request waits (the worker's thread).
    void readAheadLater(const QVector<qint64> &uids);

    QString m_path;
    // The newest order asked for; a newer one makes an older one moot while it waits or is read.
    std::mutex m_lock;
    bool m_hasOrder = false;
    ListQuery m_order;
    quint64 m_orderGeneration = 0;
    int m_orderFailures = 0;
    std::atomic<int> m_waitingCalls{0};
    std::atomic<bool> m_stopping{false};
    std::unique_ptr<MessageReadQueries> m_queries;
    SerialWorker m_worker; // last: it stops first
};

} // namespace tbv::views
