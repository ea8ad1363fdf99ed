/*
 * Opens SQLite connections, runs SQL on them and folds nested transactions into a single real one.
 * SQL goes either straight through DirectStatement or through Statement, whose result is bound,
 * stepped and read on the same connection. Lock conflicts are waited out in two layers:
 * BusyCallback inside SQLite, then retryWhileBusy around the exec or step call. A failing exec or
 * step reports to its connection, which sets m_rollbackOnly while a transaction is open, so that
 * the outermost Commit rolls back. Per-thread flags and counters, plus one process-wide time
 * stamp, let callers ask afterwards about a full disk or the statements run.
 */
#include "database/SQLiteWrapper.h"
#include "database/ThreadStoreUse.h"

#include "database/DatabaseLog.h"
#include "database/SQLiteMemory.h"
#include "database/StoreFailure.h"

#include <QDateTime>
#include <QFile>
#include <QStorageInfo>

#include <sqlite3.h>

#include <cassert>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <utility>

namespace tbv {

namespace {

const char kWrapperSource[] = "database/sqliteWrapper";

void sleepSeconds(float seconds)
{
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(seconds * 1e6f)));
}

// The monotonic time, read cheaply: every step of a statement reads it once (a list's order steps
// through a hundred thousand rows), and a time-out of seconds needs no finer clock than the tick.
std::chrono::nanoseconds coarseNow()
{
#ifdef CLOCK_MONOTONIC_COARSE
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) == 0)
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
#endif
    return std::chrono::steady_clock::now().time_since_epoch();
}

// Retries fn while it reports SQLITE_BUSY, every retryDelay, until busyTimeout has passed since
// the first attempt (the busy handler usually used most of it already).
template <class Fn> int retryWhileBusy(float busyTimeout, float retryDelay, Fn fn)
{
    // The limit is checked only after an attempt, so fn runs at least once. With a time-out of 0
    // the first busy result is returned at once; with 10 s, an attempt whose busy handler already
    // slept 10 s gets no second try.
    const auto start = coarseNow();
    const auto limit = std::chrono::duration<double>(busyTimeout);
    for (;;) {
        const int rc = fn();
        if (rc != SQLITE_BUSY)
            return rc;
        if (coarseNow() - start >= limit)
            return rc;
        sleepSeconds(retryDelay);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// SQLiteWrapper

SQLiteWrapper::SQLiteWrapper() = default;

SQLiteWrapper::~SQLiteWrapper()
{
    // All nested levels share one SQLite transaction, so a single rollback ends them whatever the
    // depth. It has to run before close(), while the handle still exists.
    if (m_depth != 0) {
        tbvDbLog(kWrapperSource, "#### ERROR: oops, did we forget to commit our changes!\n");
        m_depth = 1;
        finishOutermost(false);
    }
    close();
}

void SQLiteWrapper::close()
{
    if (m_handle) {
        // With statements still unfinalized, close_v2 defers freeing the connection until the last
        // of them is finalized. A SQLiteStatement may therefore be destroyed after its wrapper,
        // but not run, because it reports failures through its pointer to the wrapper.
        sqlite3_close_v2(m_handle);
        m_handle = nullptr;
    }
}

namespace {
thread_local quint64 t_connectionsOpened = 0;
// Counts DirectStatement calls and Statement preparations, not runs: a prepared statement executed
// a thousand times adds 1. An outermost Begin and Commit add one each.
thread_local quint64 t_statementsRun = 0;
} // namespace

quint64 connectionsOpenedOnThisThread()
{
    return t_connectionsOpened;
}

quint64 statementsRunOnThisThread()
{
    return t_statementsRun;
}

bool SQLiteWrapper::Open(const QString &path, float busyTimeout, float retryDelay)
{
    return open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, busyTimeout, retryDelay);
}

bool SQLiteWrapper::OpenReadOnly(const QString &path, float busyTimeout, float retryDelay)
{
    return open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, busyTimeout, retryDelay);
}

bool SQLiteWrapper::open(const QString &path, int flags, float busyTimeout, float retryDelay)
{
    close();
    // Must precede the open call: opening initialises SQLite, and after that its allocator can no
    // longer be replaced.
    installSQLiteMemory();
    ++t_connectionsOpened;
    const QByteArray file = path.toUtf8();
    sqlite3 *handle = nullptr;
    const int rc = sqlite3_open_v2(file.constData(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it must be closed too.
        // m_handle stays null, so isOpen() reports false.
        if (handle)
            sqlite3_close_v2(handle);
        return false;
    }
    m_handle = handle;
    m_busyTimeout = busyTimeout;
    m_retryDelay = retryDelay;
    if (busyTimeout != 0.0f) {
        sqlite3_busy_timeout(m_handle, static_cast<int>(busyTimeout * 1000));
        // SQLite keeps one busy handler per connection, so the one set last is in force. It
        // receives this object's address, which must stay valid while the handle is open.
        sqlite3_busy_handler(m_handle, &SQLiteWrapper::BusyCallback, this);
    }
    return true;
}

int SQLiteWrapper::BusyDelayMs(int count, int timeoutMs)
{
    static const int delays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    // totals[i] is the sum of the delays before index i, the time already slept: totals[3] = 1 + 2
    // + 5 = 8. Changing a delay means recomputing the totals after it and the 228 below.
    static const int totals[] = {0, 1, 3, 8, 18, 33, 53, 78, 103, 128, 178, 228};
    assert(count >= 0 && "count>=0");
    // Where assert is compiled out, this keeps a negative count from indexing the tables.
    if (count < 0)
        return 0;
    int delay;
    int prior;
    if (count <= 11) {
        delay = delays[count];
        prior = totals[count];
    } else {
        delay = 100;
        // For count 12 this gives 228 + 100 = 328, the sum of all twelve table delays.
        prior = 228 + 100 * (count - 11);
    }
    // The last sleep is shortened to end exactly at the time-out. With 10000 ms, count 108 has
    // 9928 ms behind it and sleeps 72 instead of 100; count 109 gets 0 and gives up.
    if (prior + delay > timeoutMs) {
        delay = timeoutMs - prior;
        if (delay <= 0)
            return 0;
    }
    return delay;
}

// Returning 1 makes SQLite try the lock again; 0 makes the pending call fail with SQLITE_BUSY,
// which retryWhileBusy then sees. SQLite passes as count how often it has already called for the
// same lock.
int SQLiteWrapper::BusyCallback(void *wrapper, int count)
{
    auto *self = static_cast<SQLiteWrapper *>(wrapper);
    const int delay = BusyDelayMs(count, static_cast<int>(self->m_busyTimeout * 1000));
    if (delay <= 0)
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return 1;
}

bool SQLiteWrapper::DirectStatement(const char *sql)
{
    if (!m_handle)
        return false;
    ++t_statementsRun;
    char *error = nullptr;
    const int rc = retryWhileBusy(m_busyTimeout, m_retryDelay, [&] {
        // Each attempt may allocate a new message, so the previous one is freed first or it would
        // leak.
        if (error) {
            sqlite3_free(error);
            error = nullptr;
        }
        return sqlite3_exec(m_handle, sql, nullptr, nullptr, &error);
    });
    if (rc == SQLITE_OK)
        return true;
    noteStoreFailureOnThisThread(rc);
    tbvDbLog(kWrapperSource, "SQLiteWrapper::DirectStatement error: %d\n", rc);
    tbvDbLog(kWrapperSource, "\t%s [%s]\n", sql, error ? error : sqlite3_errmsg(m_handle));
    sqlite3_free(error);
    noteStatementFailure();
    return false;
}

// Only the first statement in the text is compiled. A failed preparation does not doom an open
// transaction, so the caller has to act on the null result.
std::unique_ptr<SQLiteStatement> SQLiteWrapper::Statement(const char *sql)
{
    if (!m_handle)
        return nullptr;
    ++t_statementsRun;
    sqlite3_stmt *stmt = nullptr;
    const int rc = sqlite3_prepare_v2(m_handle, sql, -1, &stmt, nullptr);
    QByteArray reason;
    if (rc != SQLITE_OK) {
        tbvDbLog(kWrapperSource, "SQLiteStatement::SQLiteStatement error: %d\n", rc);
        reason = sqlite3_errmsg(m_handle);
    } else if (!stmt) {
        // Text holding only blanks or comments compiles without error but yields no statement.
        reason = "stmt_ is 0";
    }
    if (!stmt || rc != SQLITE_OK) {
        if (stmt)
            sqlite3_finalize(stmt);
        tbvDbLog(kWrapperSource, "Statement constructor error: %s\n", reason.constData());
        return nullptr;
    }
    return std::unique_ptr<SQLiteStatement>(new SQLiteStatement(this, stmt));
}

void SQLiteWrapper::noteStatementFailure()
{
    if (m_depth > 0)
        m_rollbackOnly = true;
}

bool SQLiteWrapper::Begin(bool writer)
{
    // Counted even if the begin below fails, so that the caller's matching Commit or Rollback
    // still balances.
    ++m_depth;
    // An inner level runs no SQL and its writer argument has no effect: Begin(true) inside a
    // deferred transaction does not take the write lock.
    if (m_depth > 1)
        return !m_rollbackOnly;
    m_rollbackOnly = false;
    // Both writer forms lock at the begin rather than at the first write, so waiting for another
    // writer happens here, before any work is done.
    const char *sql = !writer ? "begin" : (m_exclusiveWriters ? "begin exclusive" : "begin immediate");
    const bool ok = DirectStatement(sql);
    // A failed begin dooms the transaction: whatever runs before the matching Commit must not be
    // committed piecemeal in autocommit mode behind the caller's back.
    if (!ok)
        m_rollbackOnly = true;
    return ok;
}

bool SQLiteWrapper::finishOutermost(bool commit)
{
    // Cleared before any SQL runs: a failing commit or rollback calls noteStatementFailure, which
    // ignores failures at depth 0.
    m_depth = 0;
    const bool doomed = m_rollbackOnly;
    m_rollbackOnly = false;
    if (!m_handle)
        return false;
    if (commit && !doomed) {
        if (DirectStatement("commit"))
            return true;
        tbvDbLog(kWrapperSource, "SQLiteWrapper: commit failed, rolling back\n");
    } else if (commit) {
        tbvDbLog(kWrapperSource, "SQLiteWrapper: a statement of the transaction failed, rolling back\n");
    }
    // The begin may have failed, or SQLite may have rolled back by itself already.
    bool rolledBack = true;
    // Autocommit being on means no transaction is open, and a rollback would then be an error.
    if (!sqlite3_get_autocommit(m_handle))
        rolledBack = DirectStatement("rollback");
    m_rollbackOnly = false;
    // A requested commit that ends here is a failure even if the rollback worked; a requested
    // rollback reports its own success.
    return commit ? false : rolledBack;
}

bool SQLiteWrapper::Commit()
{
    if (m_depth <= 0)
        return true;
    // Example: Begin, Begin, a failing Execute, Commit, Commit. The first Commit lowers the depth
    // to 1 and returns false; the second rolls back and returns false.
    if (--m_depth > 0)
        return !m_rollbackOnly;
    m_depth = 1;
    return finishOutermost(true);
}

bool SQLiteWrapper::Rollback()
{
    if (m_depth <= 0)
        return true;
    if (--m_depth > 0) {
        // The outer work cannot be undone in part, so an inner rollback only marks the whole
        // transaction; the outermost Commit will return false.
        m_rollbackOnly = true;
        return true;
    }
    m_depth = 1;
    return finishOutermost(false);
}

bool SQLiteWrapper::ExecuteInTransaction(SQLiteStatement &stmt, const char *source, const char *failureFormat)
{
    Begin(true);
    const bool executed = stmt.Execute();
    // Logged before Commit, because the rollback run there replaces the connection's error code
    // and message.
    if (!executed && failureFormat)
        tbvDbLog(source, failureFormat, LastErrorCode(), LastErrorMessage().constData());
    const bool committed = Commit();
    return executed && committed;
}

qint64 SQLiteWrapper::LastInsertedRowID() const
{
    return m_handle ? sqlite3_last_insert_rowid(m_handle) : 0;
}

int SQLiteWrapper::LastErrorCode() const
{
    // Without a connection this must not look like success, whose code is 0.
    return m_handle ? sqlite3_errcode(m_handle) : SQLITE_MISUSE;
}

QByteArray SQLiteWrapper::LastErrorMessage() const
{
    return m_handle ? QByteArray(sqlite3_errmsg(m_handle)) : QByteArray("no connection");
}

int SQLiteWrapper::changes() const
{
    return m_handle ? sqlite3_changes(m_handle) : 0;
}

// ---------------------------------------------------------------------------------------------
// SQLiteStatement

SQLiteStatement::SQLiteStatement(SQLiteWrapper *connection, sqlite3_stmt *stmt)
    : m_connection(connection), m_stmt(stmt), m_busyTimeout(connection->busyTimeout()),
      m_retryDelay(connection->retryDelay())
{
}

SQLiteStatement::~SQLiteStatement()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

// SQLite numbers parameters from 1 but columns from 0, hence i + 1 in the Bind methods and plain i
// in the Value methods. Binding fails while a run is unfinished; Reset comes first.
bool SQLiteStatement::Bind(int i, int value)
{
    return sqlite3_bind_int(m_stmt, i + 1, value) == SQLITE_OK;
}

bool SQLiteStatement::Bind(int i, long long value)
{
    return sqlite3_bind_int64(m_stmt, i + 1, value) == SQLITE_OK;
}

bool SQLiteStatement::Bind(int i, double value)
{
    return sqlite3_bind_double(m_stmt, i + 1, value) == SQLITE_OK;
}

bool SQLiteStatement::Bind(int i, const char *text)
{
    if (!text)
        return BindNull(i);
    return sqlite3_bind_text(m_stmt, i + 1, text, -1, SQLITE_TRANSIENT) == SQLITE_OK;
}

bool SQLiteStatement::Bind(int i, const QString &text)
{
    if (text.isNull())
        return BindNull(i);
    const QByteArray utf8 = text.toUtf8();
    // The UTF-8 copy dies when this returns, so SQLite must take its own copy (SQLITE_TRANSIENT).
    // An empty but non-null string is stored as empty text, not NULL.
    return sqlite3_bind_text(m_stmt, i + 1, utf8.constData(), utf8.size(), SQLITE_TRANSIENT) == SQLITE_OK;
}

bool SQLiteStatement::Bind(int i, const void *data, int length)
{
    // A zero-length blob is still a blob, not NULL.
    if (!data || length == 0)
        return sqlite3_bind_zeroblob(m_stmt, i + 1, 0) == SQLITE_OK;
    return sqlite3_bind_blob(m_stmt, i + 1, data, length, SQLITE_TRANSIENT) == SQLITE_OK;
}

bool SQLiteStatement::BindBlob(int i, const QByteArray &data)
{
    // Null and empty stay distinct: QByteArray() becomes NULL, QByteArray("") a zero-length blob.
    // ValueBlobData makes the same distinction when reading.
    if (data.isNull())
        return BindNull(i);
    return Bind(i, data.constData(), static_cast<int>(data.size()));
}

bool SQLiteStatement::BindDate(int i, const QDateTime &date)
{
    if (!date.isValid())
        return BindNull(i);
    // Fractions of a second are lost: 1500 ms after the epoch is stored as 1, and ValueDate
    // returns it as 00:00:01 UTC.
    return Bind(i, static_cast<long long>(date.toSecsSinceEpoch()));
}

bool SQLiteStatement::BindNull(int i)
{
    return sqlite3_bind_null(m_stmt, i + 1) == SQLITE_OK;
}

void SQLiteStatement::ClearBindings()
{
    // Resetting a statement keeps its bindings, so a parameter not bound again would carry its old
    // value into the next run.
    sqlite3_clear_bindings(m_stmt);
}

int SQLiteStatement::DataType(int i) const
{
    return sqlite3_column_type(m_stmt, i);
}

int SQLiteStatement::ValueInt(int i) const
{
    // NULL reads as 0 and only the low 32 bits survive: 4294967297 reads as 1. Use ValueInt64 for
    // ids.
    return sqlite3_column_int(m_stmt, i);
}

qint64 SQLiteStatement::ValueInt64(int i) const
{
    return sqlite3_column_int64(m_stmt, i);
}

double SQLiteStatement::ValueDouble(int i) const
{
    return sqlite3_column_double(m_stmt, i);
}

const char *SQLiteStatement::ValueText(int i) const
{
    return reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, i));
}

const void *SQLiteStatement::ValueBlob(int i, int *length) const
{
    const void *blob = sqlite3_column_blob(m_stmt, i);
    if (length)
        *length = sqlite3_column_bytes(m_stmt, i);
    return blob;
}

QByteArray SQLiteStatement::ValueString(int i) const
{
    const char *text = ValueText(i);
    if (!text)
        return QByteArray();
    // The byte count is asked after the text, so it measures the UTF-8 form, and it keeps text
    // containing zero bytes whole.
    return QByteArray(text, sqlite3_column_bytes(m_stmt, i));
}

QString SQLiteStatement::ValueQString(int i) const
{
    const char *text = ValueText(i);
    if (!text)
        return QString();
    return QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, i));
}

QByteArray SQLiteStatement::ValueBlobData(int i) const
{
    int length = 0;
    const void *blob = ValueBlob(i, &length);
    // SQLite returns a null pointer for a zero-length blob as well as for NULL; the column type
    // tells them apart.
    if (!blob)
        return DataType(i) == SQLITE_NULL ? QByteArray() : QByteArray("");
    return QByteArray(static_cast<const char *>(blob), length);
}

QDateTime SQLiteStatement::ValueDate(int i) const
{
    if (DataType(i) == SQLITE_NULL)
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(ValueInt64(i), Qt::UTC);
}

int SQLiteStatement::ColumnCount() const
{
    return sqlite3_column_count(m_stmt);
}

int SQLiteStatement::step()
{
    return retryWhileBusy(m_busyTimeout, m_retryDelay, [this] { return sqlite3_step(m_stmt); });
}

namespace {
// The flag belongs to the failing thread and stays set until taken; the time is shared by all
// threads, hence atomic.
thread_local bool t_diskFull = false;
std::atomic<qint64> s_lastDiskFull{0};
} // namespace

void noteStoreFailureOnThisThread(int resultCode)
{
    // The low byte holds the primary code, so an extended result code matches too.
    if ((resultCode & 0xff) == SQLITE_FULL) {
        t_diskFull = true;
        s_lastDiskFull = QDateTime::currentMSecsSinceEpoch();
    }
}

qint64 lastStoreDiskFullMs()
{
    // Wall-clock milliseconds, or 0 while no disk-full failure has been noted in this process.
    return s_lastDiskFull.load();
}

QString noSpaceText(const QString &folder)
{
    const QStorageInfo disk(folder);
    return QStringLiteral("no space left on the disk holding %1 (%2 KB free)")
        .arg(folder)
        .arg(disk.isValid() ? disk.bytesAvailable() / 1024 : 0);
}

bool takeStoreDiskFullOnThisThread()
{
    // Reading clears the flag, so one failure is reported once.
    return std::exchange(t_diskFull, false);
}

bool SQLiteStatement::fail(int rc, const char *errorText, const char *misuseText)
{
    noteStoreFailureOnThisThread(rc);
    // Other codes, such as busy or a violated constraint, are not logged here; the caller can
    // still read them from the connection.
    if (rc == SQLITE_ERROR)
        tbvDbLog(kWrapperSource, "### ERROR: %s\n", errorText);
    else if (rc == SQLITE_MISUSE)
        tbvDbLog(kWrapperSource, "### ERROR: %s\n", misuseText);
    m_connection->noteStatementFailure();
    // Resetting keeps the statement reusable; the connection's error code stays readable.
    sqlite3_reset(m_stmt);
    return false;
}

bool SQLiteStatement::Execute()
{
    const int rc = step();
    if (rc == SQLITE_DONE) {
        sqlite3_reset(m_stmt);
        return true;
    }
    if (rc == SQLITE_ROW) {
        // Not a failure of the SQL, but not what the caller meant either; leave no read open.
        sqlite3_reset(m_stmt);
        return false;
    }
    return fail(rc, "SQLITE_ERROR", "SQLITE_MISUSE");
}

// After false the statement is reset, so calling again would run the query from its first row.
bool SQLiteStatement::NextRow()
{
    const int rc = step();
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE) {
        sqlite3_reset(m_stmt);
        return false;
    }
    return fail(rc, "SQLiteStatement::NextRow SQLITE_ERROR", "SQLiteStatement::NextRow SQLITE_MISUSE");
}

void SQLiteStatement::Reset()
{
    // Needed when a row loop stops early: until the reset, the unfinished read keeps its lock or
    // snapshot.
    sqlite3_reset(m_stmt);
}

} // namespace tbv
