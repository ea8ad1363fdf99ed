#include "importers/applemail/AppleMailIndex.h"

#include "core/Log.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace tbv::importers {

AppleMailIndex::AppleMailIndex(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(m_db);
        m_db = nullptr;
        return;
    }
    sqlite3_busy_timeout(m_db, 2000);
    if (sqlite3_prepare_v2(m_db, "select read, date_received from messages where rowid = ?", -1, &m_statement,
                           nullptr) != SQLITE_OK) {
        TBVLog("Error creating select message statement, error = %d (%s)", sqlite3_errcode(m_db), sqlite3_errmsg(m_db));
        m_statement = nullptr;
    }
}

AppleMailIndex::~AppleMailIndex()
{
    sqlite3_finalize(m_statement);
    sqlite3_close(m_db);
}

std::optional<AppleMailMessageInfo> AppleMailIndex::messageInformation(const QString &fileName)
{
    if (!m_statement || fileName.isEmpty())
        return std::nullopt;
    qint64 rowid = 0;
    for (QChar c : fileName) {
        if (!c.isDigit() || c.unicode() > '9')
            break;
        if (rowid > (std::numeric_limits<qint64>::max() - 9) / 10)
            return std::nullopt;
        rowid = rowid * 10 + (c.unicode() - '0');
    }
    if (rowid == 0)
        return std::nullopt;
    sqlite3_reset(m_statement);
    sqlite3_bind_int64(m_statement, 1, rowid);
    if (sqlite3_step(m_statement) != SQLITE_ROW)
        return std::nullopt;
    AppleMailMessageInfo info;
    info.read = sqlite3_column_int(m_statement, 0);
    info.dateReceived = sqlite3_column_int64(m_statement, 1);
    return info;
}

} // namespace tbv::importers
