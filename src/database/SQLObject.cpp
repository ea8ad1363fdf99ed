/*
 * Maps shared row objects by pool and uid, and writes changed ones to SQLite. Lookups and inserts
 * go through one mutex-guarded map, while the reference-count callbacks stamp an object idle,
 * clear that stamp, or unmap a dying object; the timed flush acts on the stamps. A save takes the
 * dirty bits, builds and runs a statement and, for a new row, sets uid and file id before mapping
 * the object. The autosave pool wraps many saves in one transaction and undoes their in-memory
 * effects from snapshots. References are dropped outside the cache mutex, because a release can
 * call back into code that locks it.
 */
#include "database/SQLObject.h"

#include "database/DatabaseLog.h"
#include "database/Transaction.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

namespace tbv {

namespace {

const char kCacheSource[] = "database/cachedObject";
const quint32 kIdleSeconds = 120;

// pool -> uid -> object. Guarded by one mutex; the cache's references are counted by the objects
// themselves (CachedObject::m_cacheOwned).
struct Cache {
    std::mutex mutex;
    // The pointers are raw. An entry may outlive the cache's own reference (see timedFlushCaches),
    // so willDestroy must unmap an object before its memory goes.
    std::map<CachedObject::PoolID, std::map<qint64, CachedObject *>> pools;
    std::function<quint32()> clock;
    std::vector<std::pair<std::string, CachedObject::PoolID>> deletionTables;   // see forgetDeletedRows
};

// Created on first use and never deleted, so static initializers in other sources can register
// tables here, and objects released during process exit still find a live mutex and map.
Cache &cache()
{
    static Cache *c = new Cache;
    return *c;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CachedObject

CachedObject::CachedObject(qint64 uid)
{
    m_uid.store(uid);
}

CachedObject::~CachedObject() = default;

void CachedObject::setClockForTesting(std::function<quint32()> clock)
{
    Cache &c = cache();
    std::lock_guard<std::mutex> guard(c.mutex);
    c.clock = std::move(clock);
}

namespace {
// The caller must hold c.mutex. The mutex is not recursive, so code already inside the lock uses
// this instead of CachedObject::now(), which would deadlock. An injected clock also runs under the
// lock and must not call back into the cache.
quint32 nowLocked(const Cache &c)
{
    if (c.clock)
        return c.clock();
    return static_cast<quint32>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}
} // namespace

quint32 CachedObject::now()
{
    Cache &c = cache();
    std::lock_guard<std::mutex> guard(c.mutex);
    return nowLocked(c);
}

// Setting the same uid again does nothing, and passing 0 over a non-zero uid is ignored without a
// log line. Only forgetUID() takes an object back to 0.
void CachedObject::setuid(qint64 uid)
{
    const qint64 current = m_uid.load();
    if (current == uid)
        return;
    if (current == 0) {
        m_uid.store(uid);
        return;
    }
    if (uid != 0)
        tbvDbLog(kCacheSource, "Warning: you cannot change the uid of an objet already cached\n");
}

void CachedObject::forgetUID()
{
    m_uid.store(0);
}

CachedObject::PoolID CachedObject::poolID() const
{
    // typeid(*this) gives the dynamic class, so the address matches classPoolID<T>() only when T
    // is the object's final class. Looking up through a base class searches a different pool.
    return reinterpret_cast<PoolID>(&typeid(*this));
}

bool CachedObject::insertIntoCache()
{
    return insertInto(poolID());
}

// A uid of 0 means there is no row yet, so such an object is refused without a log line.
bool CachedObject::insertInto(PoolID pool)
{
    const qint64 key = uid();
    if (key == 0)
        return false;
    Cache &c = cache();
    std::lock_guard<std::mutex> guard(c.mutex);
    auto &objects = c.pools[pool];
    // Refuses a uid that is already mapped as well as an object the cache already owns, so one
    // object never carries two cache references. operator[] above may just have created the pool,
    // hence the removal of an empty one.
    if (objects.count(key) || m_cacheOwned.load()) {
        if (objects.empty())
            c.pools.erase(pool);
        tbvDbLog(kCacheSource, "ERROR: a CachedObject with the same uid already exist!\n");
        return false;
    }
    retain();
    m_cacheOwned.store(true);
    // Remembered because cacheObjects() may choose a pool other than poolID(), and
    // removeFromCache() has to search the one really used.
    m_cachedPool = pool;
    objects.emplace(key, this);
    return true;
}

void CachedObject::removeFromCache()
{
    bool dropReference = false;
    {
        Cache &c = cache();
        std::lock_guard<std::mutex> guard(c.mutex);
        const PoolID pool = m_cacheOwned.load() ? m_cachedPool : poolID();
        auto poolIt = c.pools.find(pool);
        if (poolIt == c.pools.end()) {
            tbvDbLog(kCacheSource, "WARNING: there is no CachedObject for that object!\n");
            return;
        }
        auto it = poolIt->second.find(uid());
        // The uid may be mapped to a different object, for instance when this one was refused as a
        // duplicate. That entry must stay.
        if (it != poolIt->second.end() && it->second == this) {
            poolIt->second.erase(it);
            if (poolIt->second.empty())
                c.pools.erase(poolIt);
        }
        // The exchange lets exactly one caller see true, so the cache's reference is dropped once
        // even if a flush or a row deletion got there first.
        dropReference = m_cacheOwned.exchange(false);
    }
    // The caller still holds its own reference, so this never destroys the object.
    if (dropReference)
        release();
}

// Registering a table a second time changes nothing: the first pool given stays in force. The
// observer is set after the lock is released.
void CachedObject::forgetDeletedRows(const char *table, PoolID pool)
{
    {
        Cache &c = cache();
        std::lock_guard<std::mutex> guard(c.mutex);
        for (const auto &entry : c.deletionTables)
            if (entry.first == table)
                return;
        c.deletionTables.emplace_back(table, pool);
    }
    setRowDeletionObserver(&CachedObject::rowDeleted);
}

void CachedObject::rowDeleted(int dbid, const char *table, qint64 rowid)
{
    CachedObject *dropped = nullptr;
    {
        Cache &c = cache();
        std::lock_guard<std::mutex> guard(c.mutex);
        auto entry = std::find_if(c.deletionTables.begin(), c.deletionTables.end(),
                                  [table](const auto &e) { return e.first == table; });
        if (entry == c.deletionTables.end())
            return;
        // A registered pool of 0 selects the file's id: a row deleted in file 3 is looked up in
        // pool 3. Otherwise the registered pool serves every file.
        const PoolID pool = entry->second ? entry->second : PoolID(dbid);
        auto poolIt = c.pools.find(pool);
        if (poolIt == c.pools.end())
            return;
        auto it = poolIt->second.find(rowid);
        if (it == poolIt->second.end())
            return;
        CachedObject *object = it->second;
        poolIt->second.erase(it);
        if (poolIt->second.empty())
            c.pools.erase(poolIt);
        // False here means a flush already took the cache's reference while a holder kept the
        // object mapped. Releasing again would take away that holder's reference.
        if (object->m_cacheOwned.exchange(false))
            dropped = object;
    }
    // Outside the lock: this may be the last reference.
    if (dropped)
        dropped->release();
}

tbv::Ref<CachedObject> CachedObject::getObjectWithUID(qint64 uid, PoolID pool)
{
    Cache &c = cache();
    std::lock_guard<std::mutex> guard(c.mutex);
    auto poolIt = c.pools.find(pool);
    if (poolIt == c.pools.end())
        return nullptr;
    auto it = poolIt->second.find(uid);
    if (it == poolIt->second.end())
        return nullptr;
    // An object whose last reference is going away is as good as gone.
    if (!it->second->tryRetain())
        return nullptr;
    return tbv::Ref<CachedObject>::adopt(it->second);
}

// Any new reference clears the idle stamp, so the 120 seconds start afresh the next time only the
// cache is left.
void CachedObject::didRetain()
{
    m_releaseTime.store(0, std::memory_order_relaxed);
}

void CachedObject::onlyOneReferenceLeft()
{
    // Without cache ownership the one remaining reference belongs to an ordinary holder, so there
    // is nothing to stamp. now() locks the cache mutex, which is why release() must not run under
    // it.
    if (m_cacheOwned.load())
        m_releaseTime.store(CachedObject::now(), std::memory_order_relaxed);
}

void CachedObject::willDestroy()
{
    Cache &c = cache();
    std::lock_guard<std::mutex> guard(c.mutex);
    // Searches every pool, since the object may have been inserted into one that is not its
    // poolID(). The pointer comparison spares another object that uses the same uid.
    for (auto poolIt = c.pools.begin(); poolIt != c.pools.end(); ++poolIt) {
        auto it = poolIt->second.find(uid());
        if (it != poolIt->second.end() && it->second == this) {
            poolIt->second.erase(it);
            if (poolIt->second.empty())
                c.pools.erase(poolIt);
            return;
        }
    }
}

void CachedObject::timedFlushCaches(bool all)
{
    std::vector<CachedObject *> dropped;
    {
        Cache &c = cache();
        std::lock_guard<std::mutex> guard(c.mutex);
        const quint32 now = nowLocked(c);
        for (auto poolIt = c.pools.begin(); poolIt != c.pools.end();) {
            auto &objects = poolIt->second;
            for (auto it = objects.begin(); it != objects.end();) {
                CachedObject *object = it->second;
                const quint32 released = object->m_releaseTime.load();
                // Idle needs the cache as sole holder, a stamp, and more than 120 seconds since.
                // Stamped at 1000, an object stays at 1120 and goes at 1121.
                const bool idle = object->retainCount() == 1 && released != 0 && quint32(now - released) > kIdleSeconds;
                if (object->m_cacheOwned.load() && (all || idle)) {
                    // Cleared under the lock so that no other path drops the same reference again.
                    // The release itself waits in dropped until the lock is gone.
                    object->m_cacheOwned.store(false);
                    dropped.push_back(object);
                    // Only the cache held it: nobody can find it again, it goes now. Held objects
                    // stay findable until their last holder lets go.
                    if (object->retainCount() == 1) {
                        it = objects.erase(it);
                        continue;
                    }
                }
                ++it;
            }
            if (objects.empty())
                poolIt = c.pools.erase(poolIt);
            else
                ++poolIt;
        }
    }
    for (CachedObject *object : dropped)
        object->release();
}

int CachedObject::cachedObjectCount()
{
    Cache &c = cache();
    std::lock_guard<std::mutex> guard(c.mutex);
    int count = 0;
    for (const auto &pool : c.pools)
        count += static_cast<int>(pool.second.size());
    return count;
}

// ---------------------------------------------------------------------------------------------
// SQLObject

qint64 SQLObject::saveToDB(SQLDatabase *)
{
    return 0;
}

QByteArray SQLObject::updateStatementSQL(const char *table, const std::vector<const char *> &names,
                                         quint64 dirtyColumns)
{
    // With names a, b, c and dirtyColumns 5 (bits 0 and 2) the result is "update T set a=? ,c=?
    // where ROWID=?". A column's position in names is its bit number.
    QByteArray sql;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!(dirtyColumns & (quint64(1) << i)))
            continue;
        sql += sql.isEmpty() ? QByteArray("update ") + table + " set " : QByteArray(",");
        sql += names[i];
        sql += "=? ";
    }
    if (!sql.isEmpty())
        sql += "where ROWID=?";
    return sql;
}

qint64 SQLObject::saveColumns(SQLDatabase *db, const char *table, const std::vector<const char *> &names,
                              const ColumnBinder &bind, const char *source, const char *failureFormat)
{
    if (!db)
        return -1;
    const bool insert = !isSaved();
    if (!insert && !isDirty())
        return uid();
    const quint64 dirty = takeDirtyColumns();
    QByteArray sql;
    if (insert) {
        sql = QByteArray("insert into ") + table + " values (NULL";
        for (size_t i = 0; i < names.size(); ++i)
            sql += ", ?";
        sql += ')';
    } else {
        // Can be empty when the record is flagged dirty without a bit for any of names. There is
        // nothing to write then, and the uid is returned as for a clean record.
        sql = updateStatementSQL(table, names, dirty);
        if (sql.isEmpty())
            return uid();
    }
    SQLiteStatement *stmt = db->cachedStatement(sql);
    if (!stmt) {
        tbvDbLog(source, failureFormat, db->LastErrorCode(), db->LastErrorMessage().constData());
        returnDirtyColumns(dirty);
        return -1;
    }
    // Parameters are numbered without gaps, unlike columns: with columns 0 and 2 dirty they bind
    // to parameters 0 and 1, and the uid goes to 2. This must follow the order in which
    // updateStatementSQL() emits them.
    int parameter = 0;
    for (size_t column = 0; column < names.size(); ++column) {
        if (insert || (dirty & (quint64(1) << column)))
            bind(*stmt, parameter++, static_cast<int>(column));
    }
    if (!insert)
        stmt->Bind(parameter, static_cast<long long>(uid()));
    if (!db->ExecuteInTransaction(*stmt, source, failureFormat)) {
        returnDirtyColumns(dirty);
        return -1;
    }
    // The order matters: insertIntoCache() refuses uid 0, and a poolID() based on the file needs
    // the dbid. markSaved() only adds a bit, so changes made during the insert stay dirty.
    if (insert) {
        setuid(db->LastInsertedRowID());
        setDBID(db->dbid());
        insertIntoCache();
        markSaved();
    }
    return uid();
}

// Leaves the saved and dirty bits alone; the caller sets them after a non-negative result.
qint64 SQLObject::insertNewRow(SQLDatabase *db, SQLiteStatement &stmt, const char *source,
                               const char *failureFormat)
{
    Transaction transaction(db);
    const bool ok = stmt.Execute();
    const qint64 rowid = ok ? db->LastInsertedRowID() : 0;
    // commit() stands first in the condition, so the transaction is ended through it even when the
    // insert failed.
    if (!(transaction.commit() && ok)) {
        tbvDbLog(source, failureFormat, db->LastErrorCode(), db->LastErrorMessage().constData());
        return -1;
    }
    setuid(rowid);
    setDBID(db->dbid());
    insertIntoCache();
    return rowid;
}

void SQLObject::restore(const SaveSnapshot &before)
{
    // The record got its uid within the rolled-back batch. It is unmapped first, because
    // removeFromCache() finds the entry by uid, and only then loses the uid.
    if (before.uid == 0 && uid() != 0) {
        removeFromCache();
        forgetUID();
    }
    // Dirty (or new) again as before the save, keeping what was changed since.
    m_objectFlags.fetch_or(before.flags & ~quint64(kSaved));
    if (!(before.flags & kSaved))
        m_objectFlags.fetch_and(~quint64(kSaved));
}

// ---------------------------------------------------------------------------------------------
// SQLObjectAutosavePool

SQLObjectAutosavePool::~SQLObjectAutosavePool()
{
    flush();
}

void SQLObjectAutosavePool::addObject(const tbv::Ref<SQLObject> &object)
{
    if (object)
        m_pool.push_back(object);
}

// The records stay in the pool on both -1 paths, so calling flush() again retries the same batch.
int SQLObjectAutosavePool::flush()
{
    if (m_pool.empty())
        return 1;
    SQLDatabase *db = openDB(m_dbID);
    if (!db)
        return -1;
    std::vector<SQLObject::SaveSnapshot> before;
    before.reserve(m_pool.size());
    // Counted before any save takes a record's dirty columns and uncounted after the batch ended,
    // so hasPendingSave() never reads false while a change is neither dirty nor committed.
    for (const auto &object : m_pool)
        object->m_poolSaves.fetch_add(1);
    Transaction transaction(db);
    for (const auto &object : m_pool) {
        // Taken just before each save, so before[i] belongs to m_pool[i]; the loop after the
        // commit relies on the matching index.
        before.push_back(object->snapshot());
        object->saveToDB(db);
    }
    const bool ok = transaction.commit();
    for (size_t i = 0; i < m_pool.size(); ++i) {
        SQLObject &object = *m_pool[i];
        // Holds the columns that saves took while the record was counted, including ones first
        // changed after the snapshot. On rollback they are marked dirty again alongside the
        // snapshot's flags.
        const quint64 taken = object.m_poolTaken.exchange(0);
        if (!ok) {
            // The whole batch was rolled back: nothing that claims to be saved may stay so.
            object.restore(before[i]);
            object.returnDirtyColumns(taken);
        }
        // Comes after the restore, so a record whose changes were rolled back is dirty again
        // before its pending count drops.
        object.m_poolSaves.fetch_sub(1);
    }
    if (!ok) {
        closeDB(db, false);
        return -1;
    }
    m_pool.clear();
    closeDB(db, false);
    return 0;
}

} // namespace tbv
