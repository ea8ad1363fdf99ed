#pragma once
// The system's database connections: a registry of database files with small integer ids, one
// connection per thread and file (openDB), a process-wide transaction lock per file, the REGEXP SQL
// function, and the change caches announced at the outermost commit.
//
// Usage pattern of every record class:
//     SQLDatabase *db = openDB(MessagesDB);
//     if (!db) return -1;
//     auto stmt = db->Statement("update messages set flags=? where ROWID=?");
//     if (!stmt) { log(..., db->LastErrorCode(), db->LastErrorMessage()); return -1; }
//     stmt->Bind(0, flags); stmt->Bind(1, uid);
//     Transaction transaction(db);   // rolls back on any return before commit()
//     bool ok = stmt->Execute();
//     ok = transaction.commit() && ok; // a failed statement rolls the whole transaction back
//     closeDB(db, false);            // keeps the connection for the thread's next use
//
// Begin takes the file's transaction lock at the outermost level (for read and write transactions
// alike) and Commit/Rollback release it, so only one thread at a time is inside a transaction on a
// file. A connection is closed when its thread ends; a transaction it left open is rolled back and
// the lock released.
#include "core/MessagesChange.h"
#include "database/SQLiteWrapper.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <regex.h>
#include <utility>
#include <vector>

struct sqlite3_context;
struct sqlite3_value;

namespace tbv {

// Ids of the files registered at start-up (in this order).
enum : int { MessagesDB = 1, TokensDB = 2 };

// What a commit needs of the mailbox table, which lives above this layer. Set once at start-up by
// the mailbox records; called on the committing thread after the lock is released.
struct MailboxCommitHooks {
    // Recounts the message counters of a mailbox (total, unread, unread deferred).
    std::function<void(qint64 mailboxUid, class SQLDatabase *db)> recountMessages;
};
void setMailboxCommitHooks(MailboxCommitHooks hooks);

// Told of every row deleted through a connection of openDB, by a statement or by a trigger, on the
// deleting thread while the statement runs (it must not use the connection), and of every row a
// rolled-back transaction had inserted, as it rolls back. SQLite gives the id of such a row out
// again, so the object cache forgets the row here. Set once; null stops it.
using RowDeletionObserver = void (*)(int dbid, const char *table, qint64 rowid);
void setRowDeletionObserver(RowDeletionObserver observer);

// Nothing derives from it, so the compiler sees every call and reports a discarded commit result.
class SQLDatabase final : public SQLiteWrapper
{
public:
    // Reads the user default "ExclusiveTransaction": NO makes write transactions "begin immediate".
    explicit SQLDatabase(int dbid);
    ~SQLDatabase() override;

    int dbid() const { return m_dbid; }

    bool Begin(bool writer) override;
    [[nodiscard]] bool Commit() override;
    bool Rollback() override;

    // A statement prepared once per connection and kept until the connection closes; reset and
    // ready to bind. For statements run to completion at once (writes, single-row reads): a caller
    // must not use the same text again while it still steps through rows. Null when it does not
    // compile (logged).
    SQLiteStatement *cachedStatement(const QByteArray &sql);

    // Change caches, filled inside a transaction and announced (or discarded on rollback) at the
    // outermost end. A mailbox's entry: the OR of the bits that changed per message.
    struct FlagsChange {
        quint64 messagesFlagsMask = 0;
        MessageFlagChanges messages;
    };
    QMap<qint64, FlagsChange> &flagsChangeCache() { return m_flagsChangeCache; }
    QSet<qint64> &countersChangeCache() { return m_countersChangeCache; }
    // ORs changed bits of one message into its mailbox's entry.
    void noteFlagsChange(qint64 mailboxUid, qint64 messageUid, quint64 changedBits);
    // Asks for the mailbox's counters to be recounted at the outermost commit.
    void noteCountersChange(qint64 mailboxUid) { m_countersChangeCache.insert(mailboxUid); }
    // A message row of the mailbox was added (moved in), removed (moved out), or shows something
    // new: announced as kMessagesChangedNotification after the outermost commit with the flags
    // noted meanwhile (dropped on rollback). Outside a transaction the change is already on disk
    // and is announced at once.
    void noteMessagesChange(qint64 mailboxUid, qint64 messageUid, MessagesChange::Kind kind = MessagesChange::Changed);
    const QMap<qint64, MessagesChange> &messagesChangeCache() const { return m_messagesChangeCache; }

    // Called for each row inserted inside a transaction (the update hook): a rollback tells the
    // row-deletion observer of them.
    void noteInsertedRow(const char *table, qint64 rowid);

private:
    static void dbsqlite_regexp(sqlite3_context *context, int argc, sqlite3_value **argv);
    friend SQLDatabase *openDB(int id);
    bool registerFunctions();
    void releaseTransactionLock();
    void announceChanges();

    const int m_dbid;
    bool m_holdsLock = false;
    QByteArray m_lastPattern;
    bool m_hasPattern = false;
    regex_t m_compiledPattern;
    QMap<qint64, FlagsChange> m_flagsChangeCache;
    QSet<qint64> m_countersChangeCache;
    QMap<qint64, MessagesChange> m_messagesChangeCache;
    QList<QByteArray> m_insertedTables;
    std::vector<std::pair<int, qint64>> m_insertedRows; // index into m_insertedTables, row id
    void forgetInsertedRows();
    QHash<QByteArray, std::shared_ptr<SQLiteStatement>> m_statements;
};

// Registers a database file path; returns its 1-based id (the same id for a path registered before),
// 0 on failure. Thread-safe.
int registerDBFile(const QString &path);
// The registered path of an id; empty for an unknown id.
QString getDBFile(int id);
// The application-support folder (ApplicationServices), with name appended when given.
QString getApplicationSupportDBPath(const QString &name = QString());

// The calling thread's connection to file id, opened on first use (busy time-out 10 s, retry delay
// 1 ms, REGEXP and the row-deletion hook registered, "pragma cache_size = 40000"); null when the id is unknown or the file
// cannot be opened. The same object is returned on the same thread until the thread ends.
SQLDatabase *openDB(int id);
// The calling thread's open connection to file id, or null; never opens.
SQLDatabase *getDB(int id);
// force false: nothing (the connection stays open for the thread); force true: closes and deletes
// the calling thread's connection (an open transaction is rolled back).
void closeDB(SQLDatabase *db, bool force);
// Called once at quit; connections close when their threads end.
void closeDB(int id);
// "table.column", for joined queries.
QString fullColumnName(const QString &table, const QString &column);

} // namespace tbv
