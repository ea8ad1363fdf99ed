/*
 * Looks up read state and received date with one prepared statement that is reused for each
 * message; if the file, the open or the statement fails, m_statement stays null and every lookup
 * returns nothing.
 */
#include "importers/applemail/AppleMailIndex.h"

#include "core/Log.h"

#include <QFileInfo>

#include <limits>

namespace tbv::importers {

AppleMailIndex::AppleMailIndex(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return;
    if (!m_db.OpenReadOnly(path, 2.0f, 0.001f))
        return;
    m_statement = m_db.Statement("select read, date_received from messages where rowid = ?");
    if (!m_statement)
        TBVLog("Error creating select message statement, error = %d (%s)", m_db.LastErrorCode(),
               m_db.LastErrorMessage().constData());
}

AppleMailIndex::~AppleMailIndex() = default;

std::optional<AppleMailMessageInfo> AppleMailIndex::messageInformation(const QString &fileName)
{
    if (!m_statement || fileName.isEmpty())
        return std::nullopt;
    qint64 rowid = 0;
    // Reading stops at the first character that is not an ASCII digit, so "123.partial.emlx" gives
    // row 123.
    for (QChar c : fileName) {
        if (!c.isDigit() || c.unicode() > '9')
            break;
        // The limit is 922337203685477579; ten times that plus 9 still fits in 64 signed bits.
        if (rowid > (std::numeric_limits<qint64>::max() - 9) / 10)
            return std::nullopt;
        rowid = rowid * 10 + (c.unicode() - '0');
    }
    if (rowid == 0)
        return std::nullopt;
    m_statement->Reset();
    m_statement->Bind(0, static_cast<long long>(rowid));
    if (!m_statement->NextRow())
        return std::nullopt;
    AppleMailMessageInfo info;
    info.read = m_statement->ValueInt(0);
    info.dateReceived = m_statement->ValueInt64(1);
    m_statement->Reset();
    return info;
}

} // namespace tbv::importers
