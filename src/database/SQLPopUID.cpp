/*
 * Stores the rows of the popuids table, each linking a POP UID to a message uid, an index, a
 * status and a download date, as shared cached objects. Loaders query by row id, message uid or
 * status and pass through the object cache, so one row of a file gives one object. Setters change
 * memory and mark columns dirty, and saveToDB then inserts the row or updates just those columns.
 * Uids are numbered separately in each database file, so the cache pool is the file's id, and an
 * object needs its file id before it is cached.
 */
#include "database/SQLPopUID.h"

#include "database/DatabaseLog.h"
#include "database/SQLSchema.h"
#include "database/Transaction.h"

#include <mutex>

namespace tbv {

namespace {

const char *kSource = "database/sqlPopUID";
// Deleted rows leave the object cache: their ids are given out again.
[[maybe_unused]] const bool kForgetsDeletedRows =
    (CachedObject::forgetDeletedRows("popuids", 0), true);
// Makes "look up, then insert" one step for the loaders below. The cache has its own lock, but
// that covers just a single call. This mutex is always taken first, with the cache's inside it.
std::mutex s_getObjectWithUID_mutex;

void logError(SQLDatabase *db, const char *format)
{
    tbvDbLog(kSource, format, db->LastErrorCode(), db->LastErrorMessage().constData());
}

// Seconds since the epoch with the milliseconds as a fraction: 2500 ms becomes 2.5. An invalid
// date becomes 0.0, which fromRow() turns back into an invalid date, so the epoch itself cannot be
// told from "no date".
double dateValue(const QDateTime &date)
{
    return date.isValid() ? double(date.toMSecsSinceEpoch()) / 1000.0 : 0.0;
}

// The cast is unchecked and relies on pools keyed by file id holding nothing but SQLPopUID
// objects. db must not be null.
tbv::Ref<SQLPopUID> cached(qint64 uid, SQLDatabase *db)
{
    tbv::Ref<CachedObject> object = CachedObject::getObjectWithUID(uid, CachedObject::PoolID(db->dbid()));
    return tbv::Ref<SQLPopUID>(static_cast<SQLPopUID *>(object.get()));
}

} // namespace

SQLPopUID::SQLPopUID(const QString &popUID, qint64 popIndex, qint64 dbUID, int status, const QDateTime &downloadDate)
    : m_popUID(popUID), m_popIndex(popIndex), m_valid(true), m_messageUID(dbUID), m_status(status),
      m_downloadDate(downloadDate)
{
}

void SQLPopUID::createDBTable(SQLDatabase *db)
{
    // The row of null pointers ends the list. The remaining order matches the selects that feed
    // fromRow().
    TableColumnRecord columns[] = {{"ROWID", "INTEGER PRIMARY KEY", 0, 0}, {"popuid", "TEXT", 3, 0},
                                   {"popindex", "INTEGER", 0, 0},          {"dbuid", "INTEGER", 4, 0},
                                   {"status", "INTEGER", 4, 0},            {"download_date", "INTEGER", 4, 0},
                                   {nullptr, nullptr, 0, 0}};
    if (!SQLCreateTable("popuids", columns, db))
        tbvDbLog(kSource, "Cannot create the POP UID table!\n");
}

// Without a connection the object exists in memory only, unsaved and with uid 0. With one, the row
// is inserted at once, and a failed insert yields null.
tbv::Ref<SQLPopUID> SQLPopUID::createPopUIDWithPopUID(const QString &popUID, qint64 popIndex, SQLDatabase *db)
{
    tbv::Ref<SQLPopUID> object(new SQLPopUID(popUID, popIndex, 0, 0, QDateTime()));
    if (db && object->saveToDB(db) <= 0) {
        tbvDbLog(kSource, "Couldn't insert popUID entry into db\n");
        return nullptr;
    }
    return object;
}

// Expects the statement to stand on a row with the columns ROWID, popuid, popindex, dbuid, status,
// download_date in that order. The object comes back marked saved but not cached; the caller looks
// for an existing one and inserts it under the mutex.
tbv::Ref<SQLPopUID> SQLPopUID::fromRow(SQLiteStatement &stmt, SQLDatabase *db)
{
    const double seconds = stmt.ValueDouble(5);
    QDateTime date;
    if (seconds != 0.0)
        date = QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000.0), Qt::UTC);
    tbv::Ref<SQLPopUID> object(
        new SQLPopUID(stmt.ValueQString(1), stmt.ValueInt64(2), stmt.ValueInt64(3), stmt.ValueInt(4), date));
    object->setuid(stmt.ValueInt64(0));
    object->setDBID(db->dbid());
    object->setObjectSaved();
    return object;
}

tbv::Ref<SQLPopUID> SQLPopUID::getObjectWithUID(qint64 uid, SQLDatabase *db)
{
    if (!db || uid == 0)
        return nullptr;
    if (auto object = cached(uid, db))
        return object;
    auto stmt = db->Statement("select ROWID,popuid,popindex,dbuid,status,download_date from popuids where ROWID=?");
    if (!stmt) {
        logError(db, "Error creating select popuid statement, error = %d (%s)\n");
        return nullptr;
    }
    stmt->Bind(0, (long long)uid);
    if (!stmt->NextRow())
        return nullptr;
    tbv::Ref<SQLPopUID> loaded = fromRow(*stmt, db);
    stmt->Reset();
    // The query ran without the mutex, so another thread may have cached the same row meanwhile.
    // Its object then wins and the one loaded here is dropped, which keeps a single shared object
    // per row.
    std::lock_guard lock(s_getObjectWithUID_mutex);
    if (auto object = cached(uid, db))
        return object;
    loaded->insertIntoCache();
    return loaded;
}

// Returns 0 when no row matches and also on errors. If several rows carry the same dbuid,
// whichever SQLite delivers first is used, as the query sets no order.
qint64 SQLPopUID::getUIDForMessageUID(qint64 messageUID, SQLDatabase *db)
{
    if (!db)
        return 0;
    auto stmt = db->Statement("select ROWID from popuids where dbuid=?");
    if (!stmt) {
        logError(db, "Error creating select popuid statement, error = %d (%s)\n");
        return 0;
    }
    stmt->Bind(0, (long long)messageUID);
    qint64 id = 0;
    if (stmt->NextRow()) {
        id = stmt->ValueInt64(0);
        stmt->Reset();
    }
    return id;
}

tbv::Ref<SQLPopUID> SQLPopUID::getObjectWithDBUID(qint64 messageUID, SQLDatabase *db)
{
    const qint64 id = getUIDForMessageUID(messageUID, db);
    return id ? getObjectWithUID(id, db) : nullptr;
}

// Reads a file by path through a read-only connection of its own, leaving the object cache
// untouched. Rows whose dbuid is 0, the value a new entry starts with, are passed over. An empty
// list can also mean that the file did not open or has no such table. SQLite treats a negative
// limit as no limit.
QList<qint64> SQLPopUID::messageUIDsInFile(const QString &path, int limit)
{
    QList<qint64> ids;
    SQLiteWrapper file;
    if (!file.OpenReadOnly(path, 1.0f, 0.001f))
        return ids;
    auto stmt = file.Statement("select dbuid from popuids where dbuid>0 limit ?");
    if (!stmt)
        return ids;
    stmt->Bind(0, (long long)limit);
    while (stmt->NextRow())
        ids << stmt->ValueInt64(0);
    return ids;
}

// Returns row ids, not the POP UID strings; the text is selected just to skip rows where it is
// empty.
QList<qint64> SQLPopUID::popUIDsArray(SQLDatabase *db, int status)
{
    QList<qint64> out;
    if (!db)
        return out;
    auto stmt = db->Statement(status == kPopUIDAnyStatus
                                  ? "select popuid,ROWID from popuids order by ROWID"
                                  : "select popuid,ROWID from popuids where status=? order by ROWID");
    if (!stmt) {
        logError(db, "Error creating select popuid statement, error = %d (%s)\n");
        return out;
    }
    // The query for any status has no placeholder, so binding happens only for the other one.
    if (status != kPopUIDAnyStatus)
        stmt->Bind(0, status);
    while (stmt->NextRow())
        if (!stmt->ValueQString(0).isEmpty())
            out << stmt->ValueInt64(1);
    return out;
}

// Collects the ids first and then loads object by object, with one query for each row that is not
// cached. A row deleted in between gives null and is left out.
QList<tbv::Ref<SQLPopUID>> SQLPopUID::popArray(SQLDatabase *db, int status)
{
    QList<tbv::Ref<SQLPopUID>> out;
    for (qint64 id : popUIDsArray(db, status))
        if (auto object = getObjectWithUID(id, db))
            out << object;
    return out;
}

QHash<QString, tbv::Ref<SQLPopUID>> SQLPopUID::popUIDsDictionary(SQLDatabase *db)
{
    QHash<QString, tbv::Ref<SQLPopUID>> out;
    if (!db)
        return out;
    auto stmt = db->Statement("select ROWID,popuid,popindex,dbuid,status,download_date from popuids");
    if (!stmt) {
        logError(db, "Error creating select popuid statement, error = %d (%s)\n");
        return out;
    }
    // Held for the whole scan so that no other loader can cache a row between the lookup and the
    // insert below.
    std::lock_guard lock(s_getObjectWithUID_mutex);
    while (stmt->NextRow()) {
        const QString popUID = stmt->ValueQString(1);
        if (popUID.isEmpty())
            continue;
        // A cached object is preferred to the values just read, so changes not yet saved survive a
        // rescan.
        tbv::Ref<SQLPopUID> object = cached(stmt->ValueInt64(0), db);
        if (!object) {
            object = fromRow(*stmt, db);
            object->insertIntoCache();
        }
        // QHash::insert replaces an existing key, so if two rows share a POP UID the one read last
        // is returned.
        out.insert(popUID, object);
    }
    return out;
}

// Entries must not be null. The mark has no column in popuids and the record does not become dirty
// through it here.
void SQLPopUID::invalidatePopUIDs(const QList<tbv::Ref<SQLPopUID>> &objects)
{
    for (const auto &o : objects)
        o->setValid(false);
}

void SQLPopUID::invalidatePopUIDs(const QHash<QString, tbv::Ref<SQLPopUID>> &objects)
{
    for (const auto &o : objects)
        o->setValid(false);
}

// An unchanged value leaves the record clean, which spares a write when the same index is set
// again.
void SQLPopUID::setPopIndex(qint64 index)
{
    if (index == m_popIndex)
        return;
    m_popIndex = index;
    markDirty(ColIndex);
}

void SQLPopUID::setMessageUID(qint64 uid)
{
    if (uid == m_messageUID)
        return;
    m_messageUID = uid;
    markDirty(ColDBUID);
}

void SQLPopUID::setStatus(int status)
{
    if (status == m_status)
        return;
    // Stamps the date only when the status crosses from below 2 to 2 or more: 0 to 2 stamps, 2 to
    // 3 does not, and going back to 1 and up again stamps anew. The test needs the old status, so
    // it comes before the assignment.
    if (status > 1 && m_status < 2)
        setDownloadDate(QDateTime::currentDateTimeUtc());
    m_status = status;
    markDirty(ColStatus);
}

void SQLPopUID::setDownloadDate(const QDateTime &date)
{
    // Validity is compared as well, because an invalid date is stored as 0.0 and a valid one as
    // its time.
    if (date == m_downloadDate && date.isValid() == m_downloadDate.isValid())
        return;
    m_downloadDate = date;
    markDirty(ColDownloadDate);
}

// Returns the new row id after an insert, the uid after an update, 0 when there was nothing to
// write and -1 on failure.
qint64 SQLPopUID::saveToDB(SQLDatabase *db)
{
    if (!db)
        return -1;
    if (!isSaved()) {
        // Prepared once per connection: a first get-new-mail saves every message's row twice.
        SQLiteStatement *stmt = db->cachedStatement(
            "insert into popuids(popuid,popindex,dbuid,status,download_date) values (?, ?, ?, ?, ?)");
        if (!stmt) {
            logError(db, "Error inserting popuid statement, error = %d (%s)\n");
            return -1;
        }
        stmt->Bind(0, m_popUID);
        stmt->Bind(1, (long long)m_popIndex);
        stmt->Bind(2, (long long)m_messageUID);
        stmt->Bind(3, m_status);
        stmt->Bind(4, dateValue(m_downloadDate));
        const qint64 rowid =
            insertNewRow(db, *stmt, kSource, "Failed to insert popuid object into db, error = %d (%s)\n");
        if (rowid < 0)
            return -1;
        setObjectSaved();
        return rowid;
    }
    if (!isDirty())
        return 0;
    // The order must match the Col constants, since a position here is read as a dirty bit. popuid
    // is missing because it is written once, at insert.
    static const std::vector<const char *> names = {"popindex", "dbuid", "status", "download_date"};
    const quint64 dirty = dirtyColumns();
    const QByteArray sql = updateStatementSQL("popuids", names, dirty);
    if (!sql.isEmpty()) {
        SQLiteStatement *stmt = db->cachedStatement(sql);
        if (!stmt) {
            logError(db, "Error update popuid statement, error = %d (%s)\n");
            return -1;
        }
        // Binds in the order of names, counting only dirty columns. After setStatus() goes from 0
        // to 2, status is parameter 0, download_date 1 and the uid 2.
        int i = 0;
        if (dirty & (1u << ColIndex))
            stmt->Bind(i++, (long long)m_popIndex);
        if (dirty & (1u << ColDBUID))
            stmt->Bind(i++, (long long)m_messageUID);
        if (dirty & (1u << ColStatus))
            stmt->Bind(i++, m_status);
        if (dirty & (1u << ColDownloadDate))
            stmt->Bind(i++, dateValue(m_downloadDate));
        stmt->Bind(i, (long long)uid());
        Transaction transaction(db);
        bool ok = stmt->Execute();
        // commit() is evaluated first so that it runs even after a failed statement. Returning
        // here leaves the dirty bits set, and the next save tries again.
        if (!(transaction.commit() && ok)) {
            logError(db, "Failed to update popuid object into db, error = %d (%s)\n");
            return -1;
        }
    }
    setObjectSaved();
    return uid();
}

// The caller must hold its own reference: the delete can make the cache drop its one while this
// method is still running.
bool SQLPopUID::removeFromDB(SQLDatabase *db)
{
    if (!db || uid() == 0)
        return false;
    const QByteArray sql = "delete from popuids where ROWID=" + QByteArray::number(uid());
    Transaction transaction(db);
    bool ok = db->DirectStatement(sql.constData());
    if (!(transaction.commit() && ok)) {
        tbvDbLog(kSource, "Couldn't delete popuid entry from db");
        return false;
    }
    // The check also avoids the warning that removeFromCache() logs when the pool is already gone.
    if (isCached())   // normally gone already: deleted rows leave the cache as they go
        removeFromCache();
    return true;
}

} // namespace tbv
