/*
 * Reads and writes key/value rows of the properties table in whichever database it is handed. Both
 * setPropertyForKey and deletePropertyForKey call getPropertyForKey first, to choose between
 * update and insert or to learn whether there is a row to delete. Values go in through bindValue
 * and come out by the type SQLite stored, so a value can return as a different type from the one
 * passed. setValue changes only the object in memory; the row changes through setPropertyForKey.
 */
#include "database/SQLProperty.h"

#include "database/DatabaseLog.h"
#include "database/SQLSchema.h"

#include <sqlite3.h>

namespace tbv {

namespace {
const char kPropertySource[] = "database/sqlProperty";

bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// The value column has NUMERIC affinity, so SQLite converts text that looks like a number. The
// string "12" is stored as the integer 12 and read back as a qint64, while "2.5" passed as a
// string keeps its fraction and comes back as a double.
bool bindValue(SQLiteStatement &stmt, int index, const QVariant &value)
{
    // Fractions are cut, not rounded (QVariant's own conversion rounds).
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        return stmt.Bind(index, static_cast<long long>(value.toDouble()));
    // Bool counts as a number, so true is stored as 1 and read back as the qint64 1.
    if (isNumber(value))
        return stmt.Bind(index, static_cast<long long>(value.toLongLong()));
    return stmt.Bind(index, value.toString());
}
} // namespace

bool SQLProperty::createDBTable(SQLDatabase *db)
{
    if (!db)
        return false;
    // The array has to be writable because SQLCreateTable uses the present fields as marks. The
    // key column carries no Unique option, so the table itself does not stop two rows with the
    // same key.
    TableColumnRecord columns[] = {
        {"ROWID", "INTEGER PRIMARY KEY", 0, 0},
        {"key", "TEXT", 0, 0},
        {"value", "NUMERIC", 0, 0},
        {nullptr, nullptr, 0, 0},
    };
    if (SQLCreateTable("properties", columns, db))
        return true;
    tbvDbLog(kPropertySource, "Cannot create the propertyColumns table!\n");
    return false;
}

tbv::Ref<SQLProperty> SQLProperty::getPropertyForKey(const QString &key, SQLDatabase *db)
{
    if (!db)
        return nullptr;
    auto stmt = db->Statement("select ROWID,key,value from properties where key = ?");
    if (!stmt) {
        tbvDbLog(kPropertySource, "Error creating object statement, error = %d (%s)\n", db->LastErrorCode(),
                 db->LastErrorMessage().constData());
        return nullptr;
    }
    stmt->Bind(0, key.isNull() ? QString("") : key);
    if (!stmt->NextRow()) {
        if (db->LastErrorCode() != SQLITE_OK && db->LastErrorCode() != SQLITE_DONE)
            tbvDbLog(kPropertySource, "Failed executing statement, error = %d (%s)\n", db->LastErrorCode(),
                     db->LastErrorMessage().constData());
        return nullptr;
    }
    tbv::Ref<SQLProperty> property = tbv::makeRef<SQLProperty>();
    property->setKey(key);
    property->setDBID(db->dbid());
    // SQLite types each stored value separately, so the type is asked of this row rather than
    // taken from the column's declaration.
    switch (stmt->DataType(2)) {
    case SQLITE_INTEGER:
        property->setValue(QVariant::fromValue<qint64>(stmt->ValueInt64(2)));
        break;
    case SQLITE_FLOAT:
        property->setValue(stmt->ValueDouble(2));
        break;
    default:
        property->setValue(stmt->ValueQString(2));
        break;
    }
    property->setObjectSaved();
    // Only the first row was fetched, so the select is still open here; the reset ends it.
    stmt->Reset();
    return property;
}

bool SQLProperty::setPropertyForKey(const QString &key, const QVariant &value, SQLDatabase *db)
{
    if (!db)
        return false;
    // With no unique index on key, an insert would add a second row instead of clashing, so this
    // lookup decides which statement runs. The update changes every row that has the key.
    const bool exists = static_cast<bool>(getPropertyForKey(key, db));
    auto stmt = db->Statement(exists ? "update properties set value = ? where key = ?"
                                     : "insert into properties values (NULL, ?, ?)");
    if (!stmt) {
        tbvDbLog(kPropertySource, "Error creating insert property statement, error = %d (%s)\n",
                 db->LastErrorCode(), db->LastErrorMessage().constData());
        return false;
    }
    // The two statements take their parameters in opposite order: value then key for the update,
    // key then value for the insert.
    if (exists) {
        bindValue(*stmt, 0, value);
        stmt->Bind(1, key);
    } else {
        stmt->Bind(0, key);
        bindValue(*stmt, 1, value);
    }
    return db->ExecuteInTransaction(*stmt, kPropertySource,
                                    "Failed to insert property object into db, error = %d (%s)\n");
}

bool SQLProperty::deletePropertyForKey(const QString &key, SQLDatabase *db)
{
    // A key without a row gives false too, so callers cannot tell "nothing to delete" from a
    // failed delete.
    if (!db || !getPropertyForKey(key, db))
        return false;
    auto stmt = db->Statement("delete from properties where key = ?");
    if (!stmt) {
        tbvDbLog(kPropertySource, "Error creating delete property statement, error = %d (%s)\n",
                 db->LastErrorCode(), db->LastErrorMessage().constData());
        return false;
    }
    stmt->Bind(0, key);
    return db->ExecuteInTransaction(*stmt, kPropertySource,
                                    "Failed to delete property object into db, error = %d (%s)\n");
}

QString SQLProperty::getKeyNameForKey(const QString &key, qint64 accountID)
{
    if (key.isEmpty() || accountID == 0)
        return QString();
    return QStringLiteral("%1ForAccount_%2").arg(key).arg(accountID);
}

// Returns a copy made under the lock, so no caller holds a reference that setKey could change from
// another thread. The lock covers one call: key() followed by value() may see two different
// updates.
QString SQLProperty::key() const
{
    std::lock_guard<std::mutex> guard(m_updateLock);
    return m_key;
}

void SQLProperty::setKey(const QString &key)
{
    std::lock_guard<std::mutex> guard(m_updateLock);
    m_key = key;
}

QVariant SQLProperty::value() const
{
    std::lock_guard<std::mutex> guard(m_updateLock);
    return m_value;
}

void SQLProperty::setValue(const QVariant &value)
{
    std::lock_guard<std::mutex> guard(m_updateLock);
    m_value = value;
}

} // namespace tbv
