#pragma once
// Row objects shared between threads.
//
// CachedObject keeps one process-wide identity map: for every pool (by default the record class)
// and row id (uid) at most one live object, shared by all threads. The cache holds one reference to
// each object it maps; when a release leaves only that reference, the object is stamped idle, and
// timedFlushCaches(false) (the 30 s autosave timer) drops objects idle for more than 120 s.
//
// SQLObject adds the database-file id and the saved/dirty bookkeeping of the record classes:
//   - plain setters change memory only; update operations change memory and call markDirty(bit);
//   - saveToDB writes the dirty columns (or inserts a new row), then setObjectSaved(); when the
//     write fails the record stays dirty (or unsaved) and saveToDB returns -1;
//   - loads go through loadCached(), so two threads loading one row end with one object.
#include "database/SQLDatabase.h"
#include "platform/RefCounted.h"

#include <QByteArray>
#include <QList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <typeinfo>
#include <vector>

namespace tbv {

class CachedObject : public tbv::RefCounted
{
public:
    using PoolID = quintptr;

    CachedObject() = default;
    // Sets the uid only: insert with insertIntoCache() once the object is fully built (its pool
    // is its final class, unknown inside a base constructor).
    explicit CachedObject(qint64 uid);

    qint64 uid() const { return m_uid.load(std::memory_order_acquire); }
    // Sets the uid of an object that has none; a different non-zero uid is refused (logged) and the
    // old one kept. Does not insert into the cache.
    void setuid(qint64 uid);
    // Seconds since the epoch when only the cache was left holding the object; 0 while held.
    quint32 releaseTime() const { return m_releaseTime.load(std::memory_order_relaxed); }

    // The pool that keeps this object's uid space: by default its class. Objects whose rows come
    // from several files numbered alike (POP UIDs) return their file's id instead.
    virtual PoolID poolID() const;
    template <class T> static PoolID classPoolID() { return reinterpret_cast<PoolID>(&typeid(T)); }

    // Maps uid -> this in the pool and takes the cache's reference; a uid already present is logged
    // and the object stays outside the cache (false).
    bool insertIntoCache();
    // Removes the pool's entry for the uid and drops the cache's reference (the caller still holds
    // its own).
    void removeFromCache();
    bool isCached() const { return m_cacheOwned.load(std::memory_order_acquire); }

    // The object mapped to uid in the pool, or null.
    static tbv::Ref<CachedObject> getObjectWithUID(qint64 uid, PoolID pool);
    template <class T> static tbv::Ref<T> getObjectWithUID(qint64 uid)
    {
        tbv::Ref<CachedObject> object = getObjectWithUID(uid, classPoolID<T>());
        return tbv::Ref<T>(static_cast<T *>(object.get()));
    }
    // Inserts every object into the pool of T (not their own poolID); duplicates are logged and skipped.
    template <class T> static void cacheObjects(const QList<tbv::Ref<T>> &objects)
    {
        for (const auto &object : objects)
            if (object)
                object->insertInto(classPoolID<T>());
    }

    // Rows deleted from table (by any statement or trigger, through any connection of openDB) leave
    // the pool's cache at once: SQLite gives a deleted row's id out again, and a later load must
    // find the new row, not the old object. Pool 0: the pool is the row's file id (see poolID()).
    // Holders of the old object keep it, no longer cached.
    static void forgetDeletedRows(const char *table, PoolID pool);

    // Drops the cache's reference of objects idle for more than 120 s (all: of every object, held
    // or not). No object is destroyed while the cache's lock is held.
    static void timedFlushCaches(bool all);
    // Number of objects mapped (tests and diagnostics).
    static int cachedObjectCount();

    // The clock of the idle stamps and of the flush, in seconds since the epoch. Tests inject one;
    // nullptr restores the system clock.
    static void setClockForTesting(std::function<quint32()> clock);
    static quint32 now();

protected:
    ~CachedObject() override;
    void didRetain() override;
    void onlyOneReferenceLeft() override;
    void willDestroy() override;
    bool insertInto(PoolID pool);
    // For a rolled-back insert only: the row no longer exists, so the object goes back to new.
    void forgetUID();

private:
    static void rowDeleted(int dbid, const char *table, qint64 rowid);

    std::atomic<qint64> m_uid{0};
    std::atomic<quint32> m_releaseTime{0};
    std::atomic<bool> m_cacheOwned{false};
    PoolID m_cachedPool = 0; // the pool the object was inserted into (guarded by the cache lock)
};

class SQLObject : public CachedObject
{
public:
    // Bits of objectFlags(): saved, dirty, then one bit per changeable column from kFirstColumnBit.
    enum : quint64 { kSaved = 0x1, kDirty = 0x2 };
    static constexpr int kFirstColumnBit = 2;

    SQLObject() = default;
    explicit SQLObject(int dbid) : m_dbid(static_cast<qint16>(dbid)) {}

    int dbid() const { return m_dbid; }
    void setDBID(int dbid) { m_dbid = static_cast<qint16>(dbid); }

    // Writes the record (the dirty columns, or an insert when not saved yet) and returns its uid;
    // -1 when the write failed (the record then stays as it was: dirty, or new). The base class
    // stores nothing and returns 0.
    virtual qint64 saveToDB(SQLDatabase *db);

    quint64 objectFlags() const { return m_objectFlags.load(std::memory_order_acquire); }
    bool isSaved() const { return objectFlags() & kSaved; }
    bool isDirty() const { return objectFlags() & kDirty; }
    // column is the 0-based index of the class's changeable column.
    bool isColumnDirty(int column) const { return objectFlags() & columnBit(column); }
    quint64 dirtyColumns() const { return objectFlags() >> kFirstColumnBit; }
    void markDirty(int column) { m_objectFlags.fetch_or(kDirty | columnBit(column)); }
    // Clears every dirty bit and sets "saved" (a record just loaded or built, not shared yet).
    void setObjectSaved() { m_objectFlags.store(kSaved); }

    // A shared record is changed by one thread while another saves it. A save therefore takes the
    // dirty columns before it reads the values (clearing them at once), and a change made meanwhile
    // marks the record dirty again for the next save; clearing after the write would lose it.
    quint64 takeDirtyColumns()
    {
        const quint64 taken = m_objectFlags.fetch_and(kSaved) >> kFirstColumnBit;
        // A pool's batch may still roll back after this save returned.
        if (m_poolSaves.load() > 0)
            m_poolTaken.fetch_or(taken);
        return taken;
    }
    // After a failed save: the taken columns are dirty again.
    void returnDirtyColumns(quint64 columns)
    {
        if (columns)
            m_objectFlags.fetch_or(kDirty | (columns << kFirstColumnBit));
    }
    // After a successful insert: saved, keeping changes made meanwhile.
    void markSaved() { m_objectFlags.fetch_or(kSaved); }

    // True while a change of the record may still reach its row: it is dirty, or an autosave pool
    // has taken it into a transaction that has not ended yet. Read in that order by the caller's
    // thread, a false answer means every change made so far is committed (or rolled back and dirty).
    bool hasPendingSave() const { return isDirty() || m_poolSaves.load() > 0; }
    static quint64 columnBit(int column) { return quint64(1) << (kFirstColumnBit + column); }

    // "update TABLE set a=? ,b=? where ROWID=?" for the dirty columns of names (in column order);
    // empty when no column is dirty.
    static QByteArray updateStatementSQL(const char *table, const std::vector<const char *> &names,
                                         quint64 dirtyColumns);

    // The load pattern of the record classes: the cached object when there is one; else, with a
    // connection, load(uid, db) (a new object filled with the plain setters, or null), then under
    // a mutex private to T look again and either return the object another thread cached meanwhile
    // or cache the new one. Two threads loading one row end with one shared object. A class whose
    // poolID() is not its class (rows of several files) passes the pool its objects use.
    template <class T, class Load>
    static tbv::Ref<T> loadCached(qint64 uid, SQLDatabase *db, Load load, PoolID pool = classPoolID<T>())
    {
        auto lookup = [uid, pool] { return tbv::Ref<T>(static_cast<T *>(getObjectWithUID(uid, pool).get())); };
        if (tbv::Ref<T> cached = lookup())
            return cached;
        if (!db)
            return nullptr;
        tbv::Ref<T> loaded = load(uid, db);
        if (!loaded)
            return nullptr;
        std::lock_guard<std::mutex> guard(classLoadMutex<T>());
        if (tbv::Ref<T> cached = lookup())
            return cached;
        loaded->setuid(uid);
        loaded->setDBID(db->dbid());
        loaded->setObjectSaved();
        loaded->insertIntoCache();
        return loaded;
    }

    // One per record class (whatever loader its callers pass), so every load of a class's rows
    // is checked against the cache under the same lock.
    template <class T> static std::mutex &classLoadMutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    // For batches inside one outer transaction: what a record looked like before its save, so a
    // rollback of the whole transaction can put it back (dirty again, or new again).
    struct SaveSnapshot {
        qint64 uid = 0;
        quint64 flags = 0;
    };
    SaveSnapshot snapshot() const { return {uid(), objectFlags()}; }
    void restore(const SaveSnapshot &before);

protected:
    ~SQLObject() override = default;

    // The save pattern for a record whose table is ROWID followed by names (the changeable columns,
    // in table order; column i has dirty bit i). Not saved yet: "insert into TABLE values (NULL,
    // ?, ...)" with every column, then the new uid is set and the record cached. Saved and dirty:
    // the update of the dirty columns. Saved and clean: nothing. Runs in Begin(true)/Commit (nested
    // in the caller's transaction when there is one), with a statement prepared once per
    // connection. bind(stmt, parameter, column) binds one column's value. On failure the record is
    // left as it was, failureFormat is logged under source, and -1 is returned.
    using ColumnBinder = std::function<void(SQLiteStatement &stmt, int parameter, int column)>;
    qint64 saveColumns(SQLDatabase *db, const char *table, const std::vector<const char *> &names,
                       const ColumnBinder &bind, const char *source, const char *failureFormat);

    // Runs a bound insert statement in Begin(true)/Commit, then gives the record the new uid and
    // caches it. On failure (of the insert or the commit) failureFormat is logged under source and
    // -1 is returned, the record left as it was.
    qint64 insertNewRow(SQLDatabase *db, SQLiteStatement &stmt, const char *source, const char *failureFormat);

private:
    friend class SQLObjectAutosavePool;
    qint16 m_dbid = 0;
    std::atomic<quint64> m_objectFlags{0};
    std::atomic<int> m_poolSaves{0};
    std::atomic<quint64> m_poolTaken{0};
};

// Collects records and saves them in one transaction on the calling thread's connection.
class SQLObjectAutosavePool
{
public:
    explicit SQLObjectAutosavePool(int dbid) : m_dbID(dbid) {}
    // Flushes what is left.
    ~SQLObjectAutosavePool();
    SQLObjectAutosavePool(const SQLObjectAutosavePool &) = delete;
    SQLObjectAutosavePool &operator=(const SQLObjectAutosavePool &) = delete;

    // Appends the record (null is ignored).
    void addObject(const tbv::Ref<SQLObject> &object);
    int count() const { return static_cast<int>(m_pool.size()); }

    // 1: nothing to save. 0: every record saved in one transaction, pool emptied. -1: no connection
    // or the transaction failed: it was rolled back, every record is back to its state before the
    // flush (dirty or new) and stays in the pool for the next flush.
    int flush();

private:
    int m_dbID;
    std::vector<tbv::Ref<SQLObject>> m_pool;
};

} // namespace tbv
