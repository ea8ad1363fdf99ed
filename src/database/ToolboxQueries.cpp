#include "database/ToolboxQueries.h"

#include "core/StringAdditions.h"
#include "database/DatabaseLog.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "database/SQLToken.h"
#include "platform/ThreadChecks.h"
#include "platform/UrlString.h"

namespace tbv {

namespace {
const char kSource[] = "database/toolboxQueries";
// How often a long search looks whether it was given up.
constexpr int kRowsBetweenStopChecks = 256;
} // namespace

QuickSearch::QuickSearch(const QString &path) : m_path(path) {}

QuickSearch::~QuickSearch() = default;

const char *QuickSearch::sql()
{
    // The rows come sorted from the store: the table takes them in one swap.
    // Sender and date tell messages of one subject apart.
    return "select messages.ROWID, subjects.subject, addresses.comment, addresses.address, messages.date_sent "
           "from messages, subjects, addresses "
           "where subjects.ROWID = messages.subject_id and addresses.ROWID = messages.sender_id "
           "and (subjects.subject like ? escape '\\' or addresses.address like ? escape '\\' "
           "or addresses.comment like ? escape '\\') "
           "order by subjects.subject collate nocase, messages.date_sent, messages.ROWID";
}

std::optional<QVector<QuickSearchRow>> QuickSearch::run(const QString &text, const std::atomic<bool> *stop)
{
    if (!m_db) {
        auto db = std::make_unique<SQLiteWrapper>();
        if (m_path.isEmpty() || !db->OpenReadOnly(m_path, 10.0f, 0.001f)) {
            tbvDbLog(kSource, "cannot open %s for reading\n", qPrintable(m_path));
            return std::nullopt;
        }
        m_db = std::move(db);
    }
    auto stmt = m_db->Statement(sql());
    if (!stmt) {
        tbvDbLog(kSource, "Error creating select message statement, error = %d (%s)\n", m_db->LastErrorCode(),
                 m_db->LastErrorMessage().constData());
        return std::nullopt;
    }
    // The text is a literal: its own "%" and "_" match themselves.
    const QString pattern = likeContainsPattern(text);
    for (int i = 0; i < 3; ++i)
        stmt->Bind(i, pattern);
    QVector<QuickSearchRow> rows;
    int sinceCheck = 0;
    while (stmt->NextRow()) {
        const QString comment = stmt->ValueQString(2);
        rows.append({stmt->ValueInt64(0), stmt->ValueQString(1), comment.isEmpty() ? stmt->ValueQString(3) : comment,
                     stmt->ValueInt64(4)});
        if (++sinceCheck == kRowsBetweenStopChecks) {
            sinceCheck = 0;
            if (stop && stop->load())
                return std::nullopt;
        }
    }
    // The rows read before an error still count.
    if (m_db->LastErrorCode() != 0)
        tbvDbLog(kSource, "Error executing statement, error = %d (%s)\n", m_db->LastErrorCode(),
                 m_db->LastErrorMessage().constData());
    return rows;
}

namespace ToolboxQueries {

QList<qint64> similarMessages(qint64 uid, int maxCount)
{
    assertNotMainThread("it reads the store through the calling thread's connection: the window would wait");
    SQLDatabase *db = openDB(TokensDB);
    if (!db)
        return {};
    QList<qint64> out = SQLToken::messagesSimilarToMessage(uid, maxCount, db);
    closeDB(db, false);
    return out;
}

namespace {
tbv::Ref<SQLMailbox> mailboxRow(qint64 mailbox)
{
    SQLDatabase *db = openDB(MessagesDB);
    return db ? SQLMailbox::getObjectWithUID(mailbox, db) : nullptr;
}
} // namespace

QString mailboxName(qint64 mailbox)
{
    const tbv::Ref<SQLMailbox> row = mailboxRow(mailbox);
    return row ? UrlString::percentDecoded(row->path()) : QString();
}

std::optional<qint64> mailboxAccount(qint64 mailbox)
{
    const tbv::Ref<SQLMailbox> row = mailboxRow(mailbox);
    if (!row)
        return std::nullopt;
    return row->account();
}

QString messageSubject(qint64 uid)
{
    assertNotMainThread("it reads the store through the calling thread's connection: the window would wait");
    SQLDatabase *db = openDB(MessagesDB);
    const tbv::Ref<SQLMessage> row = db ? SQLMessage::getObjectWithUID(uid, db) : nullptr;
    return row ? row->subject() : QString();
}

} // namespace ToolboxQueries

} // namespace tbv
