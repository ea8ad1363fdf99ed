#pragma once
// The list's database work, off the GUI thread: one worker thread with its own read-only SQLite
// connection to messages.db. It builds the row order (an array of message uids, from the indexes or
// sorted by SQLite) and reads row values in pages. Requests are answered with signals (queued to
// the receiver's thread); a newer order request makes older ones moot (generation numbers).
#include "views/list/SearchFilter.h"

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

struct sqlite3;

namespace tbv::views {

// One row's values, as the list shows them.
struct MessageRowValues {
    qint64 uid = 0;
    qint64 mailboxId = 0;
    qint64 accountId = 0; // of the mailbox row
    qint64 remoteId = 0;
    QString subject;
    QString sender;       // display name (comment, else address)
    QString senderEmail;
    qint64 dateSent = 0;     // seconds since 1970
    qint64 dateReceived = 0;
    quint64 flags = 0;
    quint64 size = 0;
    qint64 defermentCount = 0;
    quint32 mailboxFlags = 0;  // the flag word of the message's mailbox
    QColor backgroundColor;    // the message's own colour; invalid when it has none
};

struct ListQuery {
    QList<qint64> mailboxIds;
    // Smart folders shown: each one's where-text and values; their messages join the mailboxes'.
    QList<SqlCondition> smartFolders;
    QString sortKey = QStringLiteral("dateReceived");
    bool ascending = false;
    SqlCondition filter;
};

class MessageListWorker : public QObject
{
    Q_OBJECT
public:
    // path: messages.db.
    explicit MessageListWorker(const QString &path, QObject *parent = nullptr);
    ~MessageListWorker() override;

    // Order of the query's rows; answered by orderReady with the same generation and the number of
    // rows the shown folders hold without the search filter.
    void requestOrder(const ListQuery &query, quint64 generation);
    // Values of the given uids; answered by pageReady.
    void requestPage(const QVector<qint64> &uids);

    // The SQL that builds the order, for the benchmark's baseline and tests.
    static QString orderSql(const ListQuery &query);
    // The shown folders' rows without the filter (the tab's count).
    static qint64 readUnfilteredCount(sqlite3 *db, const ListQuery &query);
    static QString sortColumn(const QString &key);
    // Synchronous forms (run on the calling thread's own connection).
    static QVector<qint64> readOrder(sqlite3 *db, const ListQuery &query, const std::function<bool()> &stale = {});
    static QVector<MessageRowValues> readPage(sqlite3 *db, const QVector<qint64> &uids);
    static sqlite3 *openReadOnly(const QString &path);

signals:
    void orderReady(quint64 generation, QVector<qint64> uids, qint64 unfilteredCount);
    void pageReady(QVector<tbv::views::MessageRowValues> rows);

private:
    void run();

    QString m_path;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_hasOrder = false;
    ListQuery m_order;
    quint64 m_orderGeneration = 0;
    std::deque<QVector<qint64>> m_pages;
    std::thread m_thread;
};

} // namespace tbv::views

Q_DECLARE_METATYPE(tbv::views::MessageRowValues)
