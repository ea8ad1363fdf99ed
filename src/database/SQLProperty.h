#pragma once
// The "properties" table present in every database file: key/value pairs such as "version" and
// "creation". Property objects are built per lookup (uid 0) and never cached.
#include "database/SQLObject.h"

#include <QString>
#include <QVariant>
#include <mutex>

namespace tbv {

class SQLProperty : public SQLObject
{
public:
    SQLProperty() = default;

    // Creates (or completes) the table: ROWID, key TEXT, value NUMERIC; no index.
    static bool createDBTable(SQLDatabase *db);
    // The first row with the key, or null. The value is a qint64 for integers, a double for
    // floats, a QString otherwise.
    static tbv::Ref<SQLProperty> getPropertyForKey(const QString &key, SQLDatabase *db);
    // Updates the key's row, or inserts one. Numbers are stored as 64-bit integers (fractions are
    // cut: 2.5 stores 2); anything else as its text. False when nothing was stored.
    static bool setPropertyForKey(const QString &key, const QVariant &value, SQLDatabase *db);
    // Deletes the key's rows when there are any; false on failure.
    static bool deletePropertyForKey(const QString &key, SQLDatabase *db);
    // "<key>ForAccount_<id>"; a null string for an empty key or account id 0.
    static QString getKeyNameForKey(const QString &key, qint64 accountID);

    QString key() const;
    void setKey(const QString &key);
    QVariant value() const;
    void setValue(const QVariant &value);

private:
    mutable std::mutex m_updateLock;
    QString m_key;
    QVariant m_value;
};

} // namespace tbv
