#pragma once
// Thin layer over the SQLite C API: one connection (SQLiteWrapper) and one prepared statement
// (SQLiteStatement). Connections are thread-confined: use the connection of the calling thread
// (openDB in sqldatabase.h), never share one between threads.
//
// Transactions nest: only the outermost Begin/Commit pair runs SQL. Nesting is rollback-only: when
// any statement fails while a transaction is open (or an inner Rollback is called), the outermost
// Commit rolls everything back and returns false, so a half-done batch is never committed.
//
// Busy handling: SQLite's busy handler sleeps along a fixed table of delays up to the busy time-out
// (10 s for the connections of openDB); a statement that still reports busy after that is retried
// every retry delay until the time-out has passed, then fails with SQLITE_BUSY.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace tbv {

class SQLiteStatement;

class SQLiteWrapper
{
public:
    SQLiteWrapper();
    // A transaction still open here (its thread ended or the connection was force-closed) is rolled
    // back, never committed.
    virtual ~SQLiteWrapper();

    SQLiteWrapper(const SQLiteWrapper &) = delete;
    SQLiteWrapper &operator=(const SQLiteWrapper &) = delete;

    // Opens (creating when missing) the file. busyTimeout and retryDelay are in seconds; a busy
    // time-out of 0 installs no busy handler.
    bool Open(const QString &path, float busyTimeout, float retryDelay);
    // Opens an existing file for reading only, for a connection that one thread at a time uses
    // (also another program's database: it is never written, and a missing file is not created).
    bool OpenReadOnly(const QString &path, float busyTimeout, float retryDelay);
    bool isOpen() const { return m_handle != nullptr; }

    // Runs SQL text (one or more statements, no rows returned). Logs and returns false on failure.
    bool DirectStatement(const char *sql);
    // Prepares one statement; null (logged) when the text does not compile or holds no SQL.
    std::unique_ptr<SQLiteStatement> Statement(const char *sql);
    std::unique_ptr<SQLiteStatement> Statement(const QByteArray &sql) { return Statement(sql.constData()); }

    // Nested transactions. writer true starts "begin exclusive" (or "begin immediate" when
    // exclusive writers is off), false a deferred "begin". Every Begin must be matched by one
    // Commit or Rollback in the same operation. Commit returns false when the transaction was
    // (or will be, for an inner level) rolled back instead.
    // Prefer a Transaction (database/Transaction.h), which rolls back on every early return.
    virtual bool Begin(bool writer);
    [[nodiscard]] virtual bool Commit();
    virtual bool Rollback();

    // The write pattern of the record classes: Begin(true), Execute, Commit. When Execute fails,
    // failureFormat (ending in "error = %d (%s)\n") is logged under source with the error code and
    // message. True only when the statement ran and the transaction (the outermost one, when this
    // is nested) can commit.
    [[nodiscard]] bool ExecuteInTransaction(SQLiteStatement &stmt, const char *source, const char *failureFormat);

    int depth() const { return m_depth; }
    bool inTransaction() const { return m_depth > 0; }
    // True once a failure inside the current transaction has doomed it to roll back.
    bool rollbackOnly() const { return m_rollbackOnly; }

    qint64 LastInsertedRowID() const;
    int LastErrorCode() const;
    QByteArray LastErrorMessage() const;
    int changes() const;

    bool exclusiveWriters() const { return m_exclusiveWriters; }
    void setExclusiveWriters(bool exclusive) { m_exclusiveWriters = exclusive; }
    float busyTimeout() const { return m_busyTimeout; }
    float retryDelay() const { return m_retryDelay; }

    // The raw handle, for hooks (tracing in tests, user functions).
    sqlite3 *handle() const { return m_handle; }

    // Milliseconds the busy handler sleeps on its count-th call (0-based) for a lock attempt, or 0
    // when it gives up because the total would pass timeoutMs. Delays: 1, 2, 5, 10, 15, 20, 25, 25,
    // 25, 50, 50, 100 ms, then 100 ms per call.
    static int BusyDelayMs(int count, int timeoutMs);

    // Called by statements of this connection when they fail: dooms an open transaction.
    void noteStatementFailure();

protected:
    void close();
    // Ends the transaction as its outermost level: commits when ok, else rolls back. Returns the
    // outcome (false when anything was rolled back).
    bool finishOutermost(bool commit);

    sqlite3 *m_handle = nullptr;
    float m_busyTimeout = 0.0f;
    float m_retryDelay = 0.0f;
    int m_depth = 0;
    bool m_exclusiveWriters = true;
    bool m_rollbackOnly = false;

private:
    bool open(const QString &path, int flags, float busyTimeout, float retryDelay);
    static int BusyCallback(void *wrapper, int count);
};

// How many connections the calling thread has opened so far (Open and OpenReadOnly, successful or
// not): lets a test see that a thread, the GUI thread above all, reads through no connection of
// its own.
quint64 connectionsOpenedOnThisThread();

// One prepared statement of a connection. Parameter indexes are 0-based (index 0 binds the first
// "?" of the text); column indexes are 0-based as in SQLite. A statement that finished (NextRow
// returned false, or Execute succeeded) is reset and can be re-bound and run again.
class SQLiteStatement
{
public:
    ~SQLiteStatement();
    SQLiteStatement(const SQLiteStatement &) = delete;
    SQLiteStatement &operator=(const SQLiteStatement &) = delete;

    bool Bind(int i, int value);
    bool Bind(int i, long value) { return Bind(i, static_cast<long long>(value)); }
    bool Bind(int i, long long value);
    bool Bind(int i, unsigned value) { return Bind(i, static_cast<long long>(value)); }
    // 64-bit flag words are stored as their signed bit pattern.
    bool Bind(int i, unsigned long long value) { return Bind(i, static_cast<long long>(value)); }
    bool Bind(int i, unsigned long value) { return Bind(i, static_cast<long long>(value)); }
    bool Bind(int i, double value);
    // Text, copied by SQLite; a null pointer binds NULL.
    bool Bind(int i, const char *text);
    // Text as UTF-8; a null QString binds NULL.
    bool Bind(int i, const QString &text);
    // A blob, copied by SQLite.
    bool Bind(int i, const void *data, int length);
    bool BindBlob(int i, const QByteArray &data);
    // Dates are stored as 64-bit seconds since the epoch; an invalid date binds NULL.
    bool BindDate(int i, const QDateTime &date);
    bool BindNull(int i);
    // Clears every binding back to NULL.
    void ClearBindings();

    // Storage class of column i of the current row: 1 integer, 2 float, 3 text, 4 blob, 5 null.
    int DataType(int i) const;
    int ValueInt(int i) const;
    qint64 ValueInt64(int i) const;
    double ValueDouble(int i) const;
    // UTF-8 text owned by SQLite, valid until the next step, reset or finalize; null for NULL.
    const char *ValueText(int i) const;
    const void *ValueBlob(int i, int *length = nullptr) const;
    QByteArray ValueString(int i) const;
    QString ValueQString(int i) const;
    QByteArray ValueBlobData(int i) const;
    // NULL reads as an invalid date.
    QDateTime ValueDate(int i) const;
    int ColumnCount() const;

    // Runs a statement that returns no rows; false on failure, and also when it returns a row.
    bool Execute();
    // Steps to the next row: true when a row is ready, false at the end (statement reset) or on
    // failure (LastErrorCode of the connection is then not 0).
    bool NextRow();
    void Reset();

    sqlite3_stmt *handle() const { return m_stmt; }

private:
    friend class SQLiteWrapper;
    SQLiteStatement(SQLiteWrapper *connection, sqlite3_stmt *stmt);
    int step();
    bool fail(int rc, const char *errorText, const char *misuseText);

    SQLiteWrapper *m_connection;
    sqlite3_stmt *m_stmt;
    float m_busyTimeout;
    float m_retryDelay;
};

} // namespace tbv
