#include "database/SQLDatabase.h"

#include "database/DatabaseLog.h"
#include "database/ThreadStoreUse.h"
#include "core/ApplicationServices.h"
#include "core/CSRegex.h"
#include "platform/MainThread.h"
#include "platform/ThreadChecks.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace tbv {

namespace {

const char kDatabaseSource[] = "database/sqlDatabase";

// One registered file: its path and the lock that serialises transactions on it between threads.
struct SQLDBSharedVars {
    explicit SQLDBSharedVars(const QString &p) : path(p) {}
    const QString path;
    std::mutex transactionLock;
};

// Entries are never removed, so pointers into the deque stay valid for the process's life. The
// registry is leaked on purpose: connections of late threads may still reach it during exit.
struct Registry {
    std::mutex mutex;
    std::deque<SQLDBSharedVars> files;
};

Registry &registry()
{
    static Registry *r = new Registry;
    return *r;
}

std::atomic<RowDeletionObserver> s_rowDeletionObserver{nullptr};

void rowChanged(void *connection, int operation, const char *, const char *table, sqlite3_int64 rowid)
{
    RowDeletionObserver observer = s_rowDeletionObserver.load(std::memory_order_acquire);
    if (!observer)
        return;
    auto *db = static_cast<SQLDatabase *>(connection);
    if (operation == SQLITE_DELETE)
        observer(db->dbid(), table, rowid);
    else if (operation == SQLITE_INSERT && db->inTransaction())
        db->noteInsertedRow(table, rowid);
}

SQLDBSharedVars *sharedVars(int id)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    if (id < 1 || id > static_cast<int>(r.files.size()))
        return nullptr;
    return &r.files[id - 1];
}

struct CommitHooksHolder {
    std::mutex mutex;
    MailboxCommitHooks hooks;
};

CommitHooksHolder &commitHooks()
{
    static CommitHooksHolder *h = new CommitHooksHolder;
    return *h;
}

MailboxCommitHooks currentHooks()
{
    CommitHooksHolder &h = commitHooks();
    std::lock_guard<std::mutex> guard(h.mutex);
    return h.hooks;
}

// The calling thread's open connections by file id. Destroyed when the thread ends, which rolls
// back any transaction left open and closes every connection.
struct ThreadConnections {
    std::map<int, std::unique_ptr<SQLDatabase>> byId;
    ~ThreadConnections()
    {
        // Destroy one at a time, so a destructor that reaches openDB/getDB sees a consistent map.
        while (!byId.empty()) {
            auto node = byId.extract(byId.begin());
            node.mapped().reset();
        }
    }
};

ThreadConnections &threadConnections()
{
    thread_local ThreadConnections connections;
    return connections;
}

// Committed message changes waiting for the main thread. Commits that come while one delivery is
// queued join it (each row's net change): a thousand small commits (an import, a pipeline run) make
// a few notifications, not a thousand.
struct PendingMessageChanges {
    std::mutex mutex;
    QMap<qint64, MessagesChange> byMailbox;
    bool queued = false;
};

PendingMessageChanges &pendingMessageChanges()
{
    static PendingMessageChanges *p = new PendingMessageChanges;
    return *p;
}

// Main thread: one notification per mailbox of what has gathered.
void postPendingMessageChanges()
{
    assertMainThread("the windows and the tree hear of changed messages on the main thread");
    PendingMessageChanges &pending = pendingMessageChanges();
    QMap<qint64, MessagesChange> changes;
    {
        std::lock_guard<std::mutex> guard(pending.mutex);
        changes = std::exchange(pending.byMailbox, {});
        pending.queued = false;
    }
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        if (!it->isEmpty())
            NotificationCenter::defaultCenter().post(QString::fromLatin1(kMessagesChangedNotification), nullptr,
                                                     it->toUserInfo());
}

void announceMessagesChanges(const QMap<qint64, MessagesChange> &changes)
{
    if (changes.isEmpty())
        return;
    PendingMessageChanges &pending = pendingMessageChanges();
    {
        std::lock_guard<std::mutex> guard(pending.mutex);
        for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
            const auto entry = pending.byMailbox.find(it.key());
            if (entry == pending.byMailbox.end())
                pending.byMailbox.insert(it.key(), *it);
            else
                entry->merge(*it);
        }
        if (pending.queued)
            return;
        pending.queued = true;
    }
    // Outside the lock: on the main thread this delivers at once.
    if (!runOnMainThread(postPendingMessageChanges, false)) {
        std::lock_guard<std::mutex> guard(pending.mutex);
        pending.queued = false; // the application is gone: nobody is left to tell
    }
}

} // namespace

void setMailboxCommitHooks(MailboxCommitHooks hooks)
{
    CommitHooksHolder &h = commitHooks();
    std::lock_guard<std::mutex> guard(h.mutex);
    h.hooks = std::move(hooks);
}

// ---------------------------------------------------------------------------------------------
// Registry and connections

int registerDBFile(const QString &path)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    for (size_t i = 0; i < r.files.size(); ++i) {
        if (r.files[i].path == path)
            return static_cast<int>(i + 1);
    }
    r.files.emplace_back(path);
    return static_cast<int>(r.files.size());
}

QString getDBFile(int id)
{
    SQLDBSharedVars *vars = sharedVars(id);
    return vars ? vars->path : QString();
}

QString getApplicationSupportDBPath(const QString &name)
{
    const QString folder = tbv::ApplicationServices::instance().applicationSupportFolder();
    if (name.isEmpty())
        return folder;
    return folder + QLatin1Char('/') + name;
}

SQLDatabase *getDB(int id)
{
    ThreadConnections &connections = threadConnections();
    auto it = connections.byId.find(id);
    return it == connections.byId.end() ? nullptr : it->second.get();
}

namespace {
thread_local quint64 t_storeOpens = 0;
} // namespace

quint64 storeOpensOnThisThread()
{
    return t_storeOpens;
}

SQLDatabase *openDB(int id)
{
    ++t_storeOpens;
    if (SQLDatabase *db = getDB(id))
        return db;
    const QString path = getDBFile(id);
    if (path.isEmpty())
        return nullptr;
    auto db = std::make_unique<SQLDatabase>(id);
    if (!db->Open(path, 10.0f, 0.001f)) {
        tbvDbSyslog("couldn't open database %s\n", path.toUtf8().constData());
        return nullptr;
    }
    if (!db->registerFunctions()) {
        tbvDbSyslog("couldn't register REGEXP function");
        return nullptr;
    }
    db->DirectStatement("pragma cache_size = 40000");
    SQLDatabase *raw = db.get();
    threadConnections().byId[id] = std::move(db);
    return raw;
}

void closeDB(SQLDatabase *db, bool force)
{
    if (!force || !db)
        return;
    ThreadConnections &connections = threadConnections();
    for (auto it = connections.byId.begin(); it != connections.byId.end(); ++it) {
        if (it->second.get() == db) {
            auto node = connections.byId.extract(it);
            node.mapped().reset();
            return;
        }
    }
}

void closeDB(int)
{
}

QString fullColumnName(const QString &table, const QString &column)
{
    return table + QLatin1Char('.') + column;
}

// ---------------------------------------------------------------------------------------------
// SQLDatabase

SQLDatabase::SQLDatabase(int dbid) : m_dbid(dbid)
{
    const QVariant exclusive = tbv::UserDefaults::standard().object(QStringLiteral("ExclusiveTransaction"));
    if (exclusive.isValid())
        m_exclusiveWriters = exclusive.toBool();
}

SQLDatabase::~SQLDatabase()
{
    m_statements.clear();
    if (m_depth != 0) {
        // The thread ended (or the connection was force-closed) inside a transaction: undo it and
        // let the other threads in.
        tbvDbLog(kDatabaseSource, "#### ERROR: oops, did we forget to commit our changes!\n");
        m_depth = 1;
        Rollback();
    }
    if (m_hasPattern)
        regfree(&m_compiledPattern);
}

SQLiteStatement *SQLDatabase::cachedStatement(const QByteArray &sql)
{
    auto it = m_statements.constFind(sql);
    if (it != m_statements.constEnd()) {
        (*it)->Reset();
        return it->get();
    }
    std::shared_ptr<SQLiteStatement> stmt = Statement(sql);
    if (!stmt)
        return nullptr;
    m_statements.insert(sql, stmt);
    return stmt.get();
}

void setRowDeletionObserver(RowDeletionObserver observer)
{
    s_rowDeletionObserver.store(observer, std::memory_order_release);
}

bool SQLDatabase::registerFunctions()
{
    sqlite3_update_hook(m_handle, &rowChanged, this);
    return sqlite3_create_function(m_handle, "REGEXP", 2, SQLITE_ANY, this, &SQLDatabase::dbsqlite_regexp,
                                   nullptr, nullptr) == SQLITE_OK;
}

void SQLDatabase::releaseTransactionLock()
{
    if (!m_holdsLock)
        return;
    m_holdsLock = false;
    if (SQLDBSharedVars *vars = sharedVars(m_dbid))
        vars->transactionLock.unlock();
}

bool SQLDatabase::Begin(bool writer)
{
    if (m_depth == 0 && !m_holdsLock) {
        if (SQLDBSharedVars *vars = sharedVars(m_dbid)) {
            vars->transactionLock.lock();
            m_holdsLock = true;
        }
    }
    return SQLiteWrapper::Begin(writer);
}

bool SQLDatabase::Commit()
{
    if (m_depth <= 0)
        return true;
    const bool doomed = m_rollbackOnly;
    const bool ok = SQLiteWrapper::Commit();
    if (m_depth > 0)
        return ok;
    releaseTransactionLock();
    if (ok && !doomed) {
        m_insertedRows.clear();
        announceChanges();
    } else {
        forgetInsertedRows();
        m_flagsChangeCache.clear();
        m_countersChangeCache.clear();
        m_messagesChangeCache.clear();
    }
    return ok;
}

bool SQLDatabase::Rollback()
{
    if (m_depth <= 0)
        return true;
    const bool ok = SQLiteWrapper::Rollback();
    m_flagsChangeCache.clear();
    m_countersChangeCache.clear();
    m_messagesChangeCache.clear();
    if (m_depth == 0) {
        forgetInsertedRows();
        releaseTransactionLock();
    }
    return ok;
}

void SQLDatabase::noteInsertedRow(const char *table, qint64 rowid)
{
    // A transaction writes to a handful of tables: each name is kept once.
    qsizetype index = m_insertedTables.size() - 1;
    while (index >= 0 && m_insertedTables[index] != table)
        --index;
    if (index < 0) {
        m_insertedTables.append(QByteArray(table));
        index = m_insertedTables.size() - 1;
    }
    m_insertedRows.push_back({int(index), rowid});
}

void SQLDatabase::forgetInsertedRows()
{
    // A rolled-back insert never happened, and SQLite gives its id out again: whatever holds on to
    // the row (the object cache) forgets it as if it had been deleted.
    const RowDeletionObserver observer = s_rowDeletionObserver.load(std::memory_order_acquire);
    if (observer)
        for (const auto &[table, rowid] : m_insertedRows)
            observer(m_dbid, m_insertedTables[table].constData(), rowid);
    m_insertedRows.clear();
    m_insertedTables.clear();
}

void SQLDatabase::noteFlagsChange(qint64 mailboxUid, qint64 messageUid, quint64 changedBits)
{
    if (changedBits == 0)
        return;
    FlagsChange &entry = m_flagsChangeCache[mailboxUid];
    entry.messagesFlagsMask |= changedBits;
    entry.messages[messageUid] |= changedBits;
}

void SQLDatabase::noteMessagesChange(qint64 mailboxUid, qint64 messageUid, MessagesChange::Kind kind)
{
    if (m_depth > 0) {
        MessagesChange &entry = m_messagesChangeCache[mailboxUid];
        entry.mailbox = mailboxUid;
        entry.note(messageUid, kind);
        return;
    }
    MessagesChange change;
    change.mailbox = mailboxUid;
    change.note(messageUid, kind);
    announceMessagesChanges({{mailboxUid, change}});
}

void SQLDatabase::announceChanges()
{
    if (m_countersChangeCache.isEmpty() && m_flagsChangeCache.isEmpty() && m_messagesChangeCache.isEmpty())
        return;
    // Take the caches first: the recount below writes through this connection and may note
    // changes of its own, which belong to that write's commit.
    const QSet<qint64> counters = std::exchange(m_countersChangeCache, {});
    const QMap<qint64, FlagsChange> flags = std::exchange(m_flagsChangeCache, {});
    QMap<qint64, MessagesChange> messages = std::exchange(m_messagesChangeCache, {});
    const MailboxCommitHooks hooks = currentHooks();

    if (hooks.recountMessages) {
        for (qint64 mailboxUid : counters)
            hooks.recountMessages(mailboxUid, this);
    }
    // A row added or removed in this commit is announced as such, whatever its flags did.
    for (auto it = flags.cbegin(); it != flags.cend(); ++it) {
        MessagesChange &entry = messages[it.key()];
        entry.mailbox = it.key();
        for (auto row = it->messages.cbegin(); row != it->messages.cend(); ++row)
            if (!entry.added.contains(row.key()) && !entry.removed.contains(row.key()))
                entry.note(row.key(), MessagesChange::Changed, row.value());
    }
    // After the recount, so that observers read the new counters.
    announceMessagesChanges(messages);
}

void SQLDatabase::dbsqlite_regexp(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    if (argc != 2) {
        sqlite3_result_int(context, 0);
        return;
    }
    auto *self = static_cast<SQLDatabase *>(sqlite3_user_data(context));
    const char *pattern = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    const char *subject = reinterpret_cast<const char *>(sqlite3_value_text(argv[1]));
    if (!pattern)
        pattern = "";
    if (!subject)
        subject = "";
    if (!self->m_hasPattern || std::strcmp(self->m_lastPattern.constData(), pattern) != 0) {
        if (self->m_hasPattern) {
            regfree(&self->m_compiledPattern);
            self->m_hasPattern = false;
            self->m_lastPattern.clear();
        }
        // The same pattern dialect as the rest of the system (BSD word boundaries included).
        const QByteArray translated = tbv::CSRegex::translatePattern(QString::fromUtf8(pattern));
        const int rc = regcomp(&self->m_compiledPattern, translated.constData(),
                               REG_EXTENDED | REG_ICASE | REG_NOSUB);
        if (rc != 0) {
            char reason[256];
            const size_t length = regerror(rc, &self->m_compiledPattern, reason, sizeof reason);
            const QByteArray message =
                QByteArray("REGEXP error: ") + (length > 0 ? QByteArray(reason) : QByteArray("internal error"));
            tbvDbLog(kDatabaseSource, "%s\n", message.constData());
            sqlite3_result_error(context, message.constData(), static_cast<int>(message.size()));
            return;
        }
        self->m_hasPattern = true;
        self->m_lastPattern = pattern;
    }
    sqlite3_result_int(context, regexec(&self->m_compiledPattern, subject, 0, nullptr, 0) == 0 ? 1 : 0);
}

} // namespace tbv
