#pragma once
// The popuids table of a POP account's popuids.db: every server unique id with its current message
// number, the message row it became, its processing status and when it was downloaded. Each file
// numbers its rows from 1, so records are cached in a pool per file.
#include "database/SQLObject.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

namespace tbv {

enum : int {
    kPopUIDNew = 0,
    kPopUIDHasMessage = 1,
    kPopUIDDownloaded = 2,
    kPopUIDMarkedForDeletion = 4,
    kPopUIDAnyStatus = 9999,
};

class SQLPopUID : public SQLObject {
public:
    enum Column { ColIndex, ColDBUID, ColStatus, ColDownloadDate };

    SQLPopUID(const QString &popUID, qint64 popIndex, qint64 dbUID, int status, const QDateTime &downloadDate);

    static void createDBTable(SQLDatabase *db);
    static tbv::Ref<SQLPopUID> createPopUIDWithPopUID(const QString &popUID, qint64 popIndex, SQLDatabase *db);
    static tbv::Ref<SQLPopUID> getObjectWithUID(qint64 uid, SQLDatabase *db);
    static qint64 getUIDForMessageUID(qint64 messageUID, SQLDatabase *db);
    static tbv::Ref<SQLPopUID> getObjectWithDBUID(qint64 messageUID, SQLDatabase *db);
    static QList<qint64> popUIDsArray(SQLDatabase *db, int status);
    // Up to limit message rows named by the popuids.db at path, read on a connection of its own
    // (none of the registry's is opened on that file); empty when it cannot be read.
    static QList<qint64> messageUIDsInFile(const QString &path, int limit);
    static QList<tbv::Ref<SQLPopUID>> popArray(SQLDatabase *db, int status);
    static QHash<QString, tbv::Ref<SQLPopUID>> popUIDsDictionary(SQLDatabase *db);
    static void invalidatePopUIDs(const QList<tbv::Ref<SQLPopUID>> &objects);
    static void invalidatePopUIDs(const QHash<QString, tbv::Ref<SQLPopUID>> &objects);

    PoolID poolID() const override { return PoolID(dbid()); }

    const QString &popUID() const { return m_popUID; }
    qint64 popIndex() const { return m_popIndex; }
    bool valid() const { return m_valid; }
    qint64 messageUID() const { return m_messageUID; }
    int status() const { return m_status; }
    const QDateTime &downloadDate() const { return m_downloadDate; }
    void setPopIndex(qint64 index);
    void setMessageUID(qint64 uid);
    // Reaching status 2 or above from below stamps the download date.
    void setStatus(int status);
    void setDownloadDate(const QDateTime &date);
    void setValid(bool valid) { m_valid = valid; }

    qint64 saveToDB(SQLDatabase *db) override;
    bool removeFromDB(SQLDatabase *db);

private:
    static tbv::Ref<SQLPopUID> fromRow(SQLiteStatement &stmt, SQLDatabase *db);

    QString m_popUID;
    qint64 m_popIndex = 0;
    bool m_valid = false;
    qint64 m_messageUID = 0;
    int m_status = 0;
    QDateTime m_downloadDate;
};

} // namespace tbv
