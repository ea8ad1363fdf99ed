#pragma once
// The windows' read side of messages.db: the message list's order, counts and row values, the
// unread messages "next unread" steps to, the badge's count of unread Inbox messages, and the
// fields of one message that the rule actions fill in. Nothing here writes. Values from outside are
// always bound; search text is a literal (LIKE wildcards escaped, or instr() when case counts).
//
// Threads: a MessageReadQueries object belongs to one thread at a time (the list's worker, the
// badge's counting thread) and opens its own read-only connection on its first query; it is made
// for threads other than the GUI thread, which never opens a connection for these reads.
// `headline` alone reads through the calling thread's store connection (openDB), for threads that
// keep one anyway.
// Ownership: the object owns its connection and closes it when destroyed.
// Errors: a query that cannot run (no file, busy past the time-out, SQL the store rejects) is
// logged and answers nullopt, or no rows where a row list is asked for.
#include "database/MessageRowReads.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

namespace tbv {

class SQLiteStatement;
class SQLiteWrapper;

// One row's values, as the list shows them.
struct MessageRowValues {
    qint64 uid = 0;
    qint64 mailboxId = 0;
    qint64 accountId = 0; // of the mailbox row
    qint64 remoteId = 0;
    QString subject;      // as the message row puts it together: the prefix ("Re:"), a space, the rest
    QString sender;       // display name (comment, else address)
    QString senderEmail;
    qint64 dateSent = 0;     // seconds since 1970
    qint64 dateReceived = 0;
    quint64 flags = 0;
    quint64 size = 0;
    qint64 defermentCount = 0;
    quint32 mailboxFlags = 0;  // the flag word of the message's mailbox
    QColor backgroundColor;    // the message's own colour; invalid when it has none
    QColor foregroundColor;    // the message's own text colour; invalid when it has none
    QList<qint64> tags;        // ids of the tags assigned to it, in no particular order
};

// A field the list's search compares with its text.
enum class SearchField {
    AccountName,  // the message's mailbox is one of ListSearch::accountMailboxes
    FolderName,   // ... one of ListSearch::folderMailboxes
    DateSent,     // "yyyy-mm-dd hh:mm", local time
    DateReceived,
    SenderName,
    SenderAddress,
    To,           // any To recipient's name and address
    Subject,      // as the list shows it
    Content,      // the message's text: not in the store, so it matches nothing here (the list's
                  // worker reads the texts from the message cache)
};

// The list's search: a substring test of the text in each field, any field matching. Account and
// folder names live outside messages.db: the caller matches them and names the mailboxes.
struct ListSearch {
    QString text; // empty: no search
    bool caseSensitive = false;
    QList<SearchField> fields;
    QList<qint64> accountMailboxes;
    QList<qint64> folderMailboxes;

    bool isActive() const { return !text.isEmpty(); }
};

// A smart folder's stored criteria as its model makes them: a where-text over the "messages" and
// "mailboxes" tables (full column names) with "?" placeholders, and the values to bind, in order.
struct StoredCriteria {
    QString where;
    QVariantList values;
};

// What the list shows: the messages of the mailboxes and smart folders, searched, in one order.
struct ListQuery {
    QList<qint64> mailboxIds;
    QList<StoredCriteria> smartFolders;
    QString sortKey = QStringLiteral("dateReceived"); // a column identifier of the list
    bool ascending = false;
    ListSearch search;

    bool showsNothing() const { return mailboxIds.isEmpty() && smartFolders.isEmpty(); }
};

// Where a message lies, as the menus' commands take it.
struct MessageLocation {
    qint64 uid = 0;
    quint32 remoteId = 0;
    QString subject;     // as the list shows it
    qint64 mailboxId = 0;
    QString mailboxURL;  // empty when the mailbox row is gone
    QString mailboxPath; // the URL's path without its leading and trailing slashes
    qint64 accountId = 0;
    QString fileName;    // the message's file in a local mailbox (its cache's key with the URL)
};

// Where a row stands in the list's order: its id and the value it sorts by (an invalid QVariant for
// NULL, a qint64 or double for a number, a QByteArray of UTF-8 for text).
struct SortedRow {
    qint64 uid = 0;
    QVariant key;
};

class MessageReadQueries
{
public:
    // path: messages.db. busyTimeoutMs: how long a query waits for a writer before it fails.
    explicit MessageReadQueries(const QString &path, int busyTimeoutMs = 10000);
    ~MessageReadQueries();
    MessageReadQueries(const MessageReadQueries &) = delete;
    MessageReadQueries &operator=(const MessageReadQueries &) = delete;

    // The messages.db the store registered at start-up (empty before).
    static QString storePath();

    // The query's rows in order (their uids). stale is asked now and then while rows come in; when
    // it answers true the read stops and what was read so far is answered.
    std::optional<QVector<qint64>> order(const ListQuery &query, const std::function<bool()> &stale = {});
    // The same with each row's sort value, so that rows that come later can be placed among them.
    std::optional<QVector<SortedRow>> sortedOrder(const ListQuery &query, const std::function<bool()> &stale = {});
    // Of the given rows, those the query shows, with their sort values, in no particular order.
    std::optional<QVector<SortedRow>> sortedRowsAmong(const ListQuery &query, const QVector<qint64> &uids);
    // Two sort values as the store orders them under any of the list's sort keys (NULL before
    // numbers before text; text by its bytes with ASCII letters' case ignored): <0, 0 or >0.
    static int compareSortValues(const QVariant &a, const QVariant &b);
    // The shown folders' messages, the search aside (the folder's own count while searching).
    std::optional<qint64> unfilteredCount(const ListQuery &query);
    // The values of the given rows, read a page at a time; a uid without a row is left out, the
    // rest come in no particular order.
    QVector<MessageRowValues> rows(const QVector<qint64> &uids);
    // Where the given messages lie, read a page at a time; a uid without a row is left out, the rest
    // come in no particular order.
    QVector<MessageLocation> locations(const QVector<qint64> &uids);
    // The unread messages of the shown folders, the search and the order aside.
    std::optional<QSet<qint64>> unreadUids(const ListQuery &query);
    // Unread messages in every Inbox.
    std::optional<unsigned> unreadInboxCount();
    // The newest row (the largest id) of the mailbox with that URL (compared as the store compares
    // mailbox URLs: ASCII case ignored); 0 when the mailbox has none or is not stored.
    std::optional<qint64> newestMessageOfMailbox(const QString &mailboxURL);

    // Through the calling thread's store connection; nullopt when there is no such row (see
    // database/MessageRowReads.h).
    static std::optional<MessageHeadline> headline(qint64 uid) { return messageHeadline(uid); }

    // The statements' texts, for the benchmark's baseline and the query-plan tests.
    static QString orderSql(const ListQuery &query);
    static QString unfilteredCountSql(const ListQuery &query);
    static QString rowsSql(int count);
    static QString locationsSql(int count);
    static QString unreadSql(const ListQuery &query);
    static const char *unreadInboxCountSql();
    static const char *newestMessageOfMailboxSql();
    // The list's sort key as an ORDER BY term; unknown keys sort by date received.
    static QString sortColumn(const QString &key);

private:
    SQLiteWrapper *connection();
    // Runs the statement made for each page of the uids, calling row on each row; false when a
    // statement could not be prepared or a read failed.
    bool forEachRowOf(const QVector<qint64> &uids, QString (*sqlFor)(int count),
                      const std::function<void(const SQLiteStatement &)> &row);

    QString m_path;
    int m_busyTimeoutMs;
    std::unique_ptr<SQLiteWrapper> m_db;
};

} // namespace tbv

// Numbers and implicitly shared values only: a vector of them grows by moving its memory.
Q_DECLARE_TYPEINFO(tbv::MessageRowValues, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(tbv::MessageLocation, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(tbv::SortedRow, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(tbv::MessageRowValues)
