// The class queries of SQLMessage that read or change many rows at once.
#include "database/AccountDirectory.h"
#include "database/DatabaseLog.h"
#include "database/MailQueueService.h"
#include "database/MessageCacheService.h"
#include "database/RecipientStore.h"
#include "database/SQLMessage.h"
#include "database/SQLToken.h"
#include "database/StoreUtil.h"
#include "database/Transaction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace tbv {

namespace {

const char *kSource = "database/sqlMessage";


// The format has to take an int and then a string, since the error code and message are passed in
// that order. The error is read from the database at the moment of the call, so log before running
// anything else on the same connection.
void logError(SQLDatabase *db, const char *format)
{
    tbvDbLog(kSource, format, db->LastErrorCode(), db->LastErrorMessage().constData());
}

// Narrows the 64-bit first column to int. With logFailure false, a null takes the place of the
// message text; getProcessedCountsForQueue uses that.
int count(SQLDatabase *db, const char *sql, std::initializer_list<qint64> params, bool logFailure = true)
{
    return int(store::firstValue(db, kSource, sql, params,
                                 logFailure ? "Error creating select message statement, error = %d (%s)\n" : nullptr));
}

// The lookups below read a result of 0 as "no such row", so 0 cannot be used as a real message id
// here.
qint64 firstID(SQLDatabase *db, const char *sql, std::initializer_list<qint64> params, const char *error)
{
    return store::firstValue(db, kSource, sql, params, error);
}

// Writes the value's bytes in the machine's own byte order, with no padding between values. The
// width follows T, so callers that append a literal 0 name the type; changing it changes the
// layout that readers of the buffer depend on.
template <class T> void appendRaw(QByteArray &out, T v)
{
    out.append(reinterpret_cast<const char *>(&v), sizeof v);
}

} // namespace

// The where clause goes into the SQL as text, and the attributes fill its question marks in order,
// so values belong in attributes and not in the clause. A limit of 0 means no limit. A null
// database or a statement that cannot be prepared gives an empty list, just as a query without
// matches does.
QList<tbv::Ref<SQLMessage>> SQLMessage::getMessagesMatchingQueryString(const QString &whereClause,
                                                                      const QVariantList &attributes,
                                                                      const QString &orderBy, qint64 limit,
                                                                      SQLDatabase *db)
{
    QList<tbv::Ref<SQLMessage>> out;
    if (!db)
        return out;
    auto stmt = db->Statement(queryTextForWhereClause(whereClause, orderBy).toUtf8());
    if (!stmt) {
        logError(db, "Error creating select message statement, error = %d (%s)\n");
        return out;
    }
    store::bindAttributes(*stmt, attributes);
    qint64 rows = 0;
    while (stmt->NextRow()) {
        // The statement's current row is handed over, so a message is taken from the cache or
        // built before the next step moves on. A row that yields no message is left out but still
        // counts towards the limit.
        if (auto m = cachedOrBuilt(*stmt, db))
            out << m;
        // The limit is applied while stepping, not in the SQL: with limit 2 the loop stops right
        // after the second row. The select is then still in the middle of its result, so it is
        // reset to end the read.
        if (limit != 0 && ++rows >= limit) {
            stmt->Reset();
            break;
        }
    }
    // NextRow returns false both at the end of the rows and on an error, so the error code tells
    // them apart. Messages collected before a failure are still returned.
    if (db->LastErrorCode() != 0)
        logError(db, "Error executing statement, error = %d (%s)\n");
    return out;
}

// Adds a table and its join when the clause mentions it. The joins are appended with "and", which
// binds tighter than "or", so a clause with a top-level "or" must bring its own brackets. An empty
// clause would leave "where and", which is not valid SQL.
QString SQLMessage::queryTextForWhereClause(const QString &whereClause, const QString &orderBy)
{
    QString tables, conditions;
    // A plain text search that ignores case decides on the join. For example, "mailboxes.url = ?"
    // adds ",mailboxes" to the tables and the matching ROWID condition at the end. Without that
    // condition every message would be paired with every mailbox.
    if (whereClause.contains(QStringLiteral("mailboxes."), Qt::CaseInsensitive)) {
        tables += QStringLiteral(",mailboxes");
        conditions += QStringLiteral(" and messages.mailbox_id = mailboxes.ROWID");
    }
    if (whereClause.contains(QStringLiteral("messageProperties."), Qt::CaseInsensitive)) {
        tables += QStringLiteral(",messageProperties");
        conditions += QStringLiteral(" and messageProperties.message_id = messages.ROWID");
    }
    // The extra tables start with a comma, so kMessageSelect has to end inside its from list, and
    // that list must already hold addresses and subjects. The added conditions contain no question
    // marks, so the caller's attributes keep their positions.
    QString sql = QString::fromLatin1(store::kMessageSelect) + tables + QStringLiteral(" where ") + whereClause
        + QStringLiteral(" and messages.sender_id = addresses.ROWID and messages.subject_id = subjects.ROWID")
        + conditions;
    if (!orderBy.isEmpty())
        sql += QStringLiteral(" order by ") + orderBy;
    return sql;
}

QList<tbv::Ref<SQLMessage>> SQLMessage::getMessagesForMailbox(qint64 mailbox, SQLDatabase *db, const QString &orderBy)
{
    // Mailbox id 0 stands for no mailbox, so it is answered without a query.
    if (mailbox == 0 || !db)
        return {};
    return getMessagesMatchingQueryString(QStringLiteral("messages.mailbox_id = ?"),
                                          {QVariant::fromValue(mailbox)}, orderBy, 0, db);
}

// The lower bound is inclusive and is compared with the local ROWID, not with the server's
// remote_id. The two values are listed in the order of the question marks.
QList<tbv::Ref<SQLMessage>> SQLMessage::getMessagesForMailbox(qint64 mailbox, qint64 minimumUid, SQLDatabase *db)
{
    if (mailbox == 0 || !db)
        return {};
    return getMessagesMatchingQueryString(QStringLiteral("messages.ROWID >= ? and messages.mailbox_id = ?"),
                                          {QVariant::fromValue(minimumUid), QVariant::fromValue(mailbox)}, QString(),
                                          0, db);
}

QList<tbv::Ref<SQLMessage>> SQLMessage::getMessagesWithTag(qint64 tag, SQLDatabase *db)
{
    return getMessagesMatchingQueryString(QStringLiteral("messageProperties.key = ? and messageProperties.value = ?"),
                                          {QStringLiteral("tag"), QVariant::fromValue(tag)}, QString(), 0, db);
}

// Joins in mailboxes but, unlike queryTextForWhereClause, no other table, so outside a subquery
// the clause can use columns of messages and mailboxes alone. A failure returns 0, which a caller
// cannot tell from a count of nothing.
int SQLMessage::getMessagesCountMatchingQuery(const QString &whereClause, const QVariantList &attributes,
                                              SQLDatabase *db)
{
    if (!db)
        return 0;
    const QString sql = whereClause.contains(QStringLiteral("mailboxes."), Qt::CaseInsensitive)
        ? QStringLiteral("select count(*) from messages,mailboxes where %1 and messages.mailbox_id=mailboxes.ROWID")
              .arg(whereClause)
        : QStringLiteral("select count(*) from messages where %1").arg(whereClause);
    auto stmt = db->Statement(sql.toUtf8());
    if (!stmt) {
        logError(db, "Error creating select message statement, error = %d (%s)\n");
        return 0;
    }
    store::bindAttributes(*stmt, attributes);
    int n = 0;
    if (stmt->NextRow()) {
        n = stmt->ValueInt(0);
        stmt->Reset();
    }
    return n;
}

int SQLMessage::getMessagesCountForMailbox(qint64 mailbox, SQLDatabase *db)
{
    return count(db, "select count(*) from messages where mailbox_id = ?", {mailbox});
}

// Counts the rows whose lowest flag bit is clear. Flags 4 gives 4 & 1 = 0 and is counted; flags 5
// gives 1 and is not. A null in flags makes the comparison null, so such a row is not counted
// either.
int SQLMessage::getNewMessagesCountForMailbox(qint64 mailbox, SQLDatabase *db)
{
    return count(db, "select count(*) from messages where mailbox_id = ? and (flags& ? != ?)", {mailbox, 1, 1});
}

// A missing database, a failed statement and an empty result all give zeroed counts, so a caller
// cannot tell a failure from an empty mailbox.
SQLMessage::MailboxCounts SQLMessage::getMessageCountsForMailbox(qint64 mailbox, SQLDatabase *db)
{
    // One pass over the mailbox's entries of the flags index answers all three: they are asked
    // after every commit that touched the mailbox, and three passes took three times as long.
    if (!db)
        return {};
    auto stmt = db->Statement(kMailboxCountsSql);
    if (!stmt) {
        logError(db, "Error creating count message statement, error = %d (%s)\n");
        return {};
    }
    stmt->Bind(0, (long long)mailbox);
    if (!stmt->NextRow())
        return {};
    // The fields are filled by position, so the column order in kMailboxCountsSql and the field
    // order of MailboxCounts must change together.
    const MailboxCounts counts{stmt->ValueInt(0), stmt->ValueInt(1), stmt->ValueInt(2)};
    stmt->Reset();
    return counts;
}

int SQLMessage::getTotalMessagesCountInDB(SQLDatabase *db)
{
    return count(db, "select count(*) from messages", {});
}

// Returns two numbers: the rows with a queue value above 0, then those above the given stage. With
// queue values 0, 1, 2 and 3 and stage 1 the result is {3, 2}. The two counts come from separate
// queries, so a write between them can show in one and not the other.
QList<qint64> SQLMessage::getProcessedCountsForQueue(int stage, SQLDatabase *db)
{
    return {count(db, "select count(*) from messages where queue > 0", {}, false),
            count(db, "select count(*) from messages where queue > ?", {stage}, false)};
}

tbv::Ref<SQLMessage> SQLMessage::getMessageWithValidityChecksum(quint64 checksum, SQLDatabase *db)
{
    // A checksum of 0 counts as "none", so it finds nothing instead of some row that merely has no
    // checksum.
    if (checksum == 0 || !db)
        return nullptr;
    // SQLite integers are signed, so the checksum is passed with the same bits as a signed number.
    // A checksum with its top bit set is therefore looked up as a negative value.
    const qint64 id = firstID(db, store::lookup::kMessageByChecksum, {qint64(checksum)},
                              "Error creating select message with checksum statement, error = %d (%s)\n");
    return id ? getObjectWithUID(id, db) : nullptr;
}

// Looks within one mailbox. A checksum of 0 is looked up here like any other value, unlike in
// getMessageWithValidityChecksum.
tbv::Ref<SQLMessage> SQLMessage::getMessageForMailbox(qint64 mailbox, quint64 checksum, SQLDatabase *db)
{
    if (!db)
        return nullptr;
    const qint64 id = firstID(db, store::lookup::kMessageInMailboxByChecksum,
                              {qint64(checksum), mailbox},
                              "Error creating select message for mailbox statement, error = %d (%s)\n");
    return id ? getObjectWithUID(id, db) : nullptr;
}

tbv::Ref<SQLMessage> SQLMessage::getMessageWithRemoteID(quint32 remoteID, qint64 mailbox, SQLDatabase *db)
{
    if (!db)
        return nullptr;
    // The id goes through qint32 first, so 4294967295 is looked up as -1. Widening it directly
    // would search for 4294967295 and miss rows stored in signed 32-bit form, which is how the
    // other methods here read the column.
    const qint64 id = firstID(db, store::lookup::kMessageByRemoteID,
                              {qint64(qint32(remoteID)), mailbox},
                              "Error creating select message statement, error = %d (%s)\n");
    return id ? getObjectWithUID(id, db) : nullptr;
}

// Maps each remote id to one row of the mailbox. Rows that share a remote id, such as several with
// 0, collapse into a single entry, so the size of the hash is not a message count.
QHash<quint32, SQLMessage::RemoteRow> SQLMessage::getRowsByRemoteIDForMailbox(qint64 mailbox, SQLDatabase *db)
{
    QHash<quint32, RemoteRow> rows;
    if (!db)
        return rows;
    auto stmt = db->Statement("select ROWID, remote_id, flags from messages where mailbox_id = ? order by ROWID");
    if (!stmt) {
        logError(db, "Error creating select message statement, error = %d (%s)\n");
        return rows;
    }
    stmt->Bind(0, (long long)mailbox);
    while (stmt->NextRow()) {
        const quint32 remote = quint32(stmt->ValueInt(1));
        // The rows come in ROWID order, so the first one seen has the lowest id and is kept. If
        // rows 5 and 9 share a remote id, the entry points to 5.
        if (!rows.contains(remote))
            rows.insert(remote, {stmt->ValueInt64(0), quint64(stmt->ValueInt64(2))});
    }
    if (db->LastErrorCode() != 0)
        logError(db, "Error executing statement, error = %d (%s)\n");
    return rows;
}

qint64 SQLMessage::highestMessageID(SQLDatabase *db)
{
    return firstID(db, "select ROWID from messages order by ROWID desc limit 1", {},
                   "Error creating select statement, error = %d (%s)\n");
}

qint64 SQLMessage::lowestMessageID(SQLDatabase *db)
{
    return firstID(db, "select ROWID from messages order by ROWID limit 1", {},
                   "Error creating select statement, error = %d (%s)\n");
}

// Finds the nearest message id at or beyond start, upwards or downwards, and returns 0 if there is
// none. The excluded set holds mailbox ids, not message ids. With exclusions, just the messages of
// mailboxes listed in the mailboxes table are considered; without them, any row of messages
// qualifies.
qint64 SQLMessage::firstValidMessageIDFromID(qint64 start, const QSet<qint64> *excluded, bool ascending,
                                             SQLDatabase *db)
{
    if (!db)
        return 0;
    if (!excluded || excluded->isEmpty())
        return firstID(db,
                       ascending ? "select ROWID from messages where ROWID >= ? order by ROWID limit 1"
                                 : "select ROWID from messages where ROWID <= ? order by ROWID desc limit 1",
                       {start}, "Error creating select statement, error = %d (%s)\n");
    // Each mailbox not excluded is asked through the mailbox index for its nearest id, so that a
    // store whose mail lies mostly in excluded mailboxes is never read row by row.
    QList<qint64> mailboxes;
    // If this statement cannot be prepared, the list stays empty and the result is 0, the same as
    // when no message is found.
    if (auto boxes = db->Statement("select ROWID from mailboxes")) {
        while (boxes->NextRow())
            if (!excluded->contains(boxes->ValueInt64(0)))
                mailboxes << boxes->ValueInt64(0);
    }
    auto stmt = db->Statement(ascending ? "select min(ROWID) from messages where mailbox_id = ? and ROWID >= ?"
                                        : "select max(ROWID) from messages where mailbox_id = ? and ROWID <= ?");
    if (!stmt) {
        logError(db, "Error creating select statement, error = %d (%s)\n");
        return 0;
    }
    qint64 best = 0;
    for (qint64 mailbox : mailboxes) {
        // min and max return a row even when nothing matches, and one step does not run the
        // statement to its end. It must be reset before new values can be bound for the next
        // mailbox.
        stmt->Reset();
        stmt->Bind(0, (long long)mailbox);
        stmt->Bind(1, (long long)start);
        const qint64 id = stmt->NextRow() ? stmt->ValueInt64(0) : 0; // 0: none there (a null)
        if (id == 0)
            continue;
        // A best of 0 means nothing has been found yet. Ascending, the ids 40, 12 and 30 leave
        // best at 40, then 12, then 12; descending, the same ids keep it at 40.
        if (best == 0 || (ascending ? id < best : id > best))
            best = id;
    }
    return best;
}

QList<qint64> SQLMessage::getMessageIDsForMailbox(qint64 mailbox, SQLDatabase *db)
{
    QList<qint64> out;
    if (mailbox == 0 || !db)
        return out;
    auto stmt = db->Statement("select ROWID from messages where mailbox_id = ? order by ROWID");
    if (!stmt) {
        logError(db, "Error creating select message statement, error = %d (%s)\n");
        return out;
    }
    stmt->Bind(0, (long long)mailbox);
    while (stmt->NextRow())
        out << stmt->ValueInt64(0);
    return out;
}

// Returns the remote ids as packed 32-bit integers in ascending order, closed by a 0. Rows whose
// remote_id is 0 add zeros of their own, so the size of the buffer marks its end, not the first 0.
// Without a database, or if the statement fails, the closing 0 is the whole result.
QByteArray SQLMessage::getUIDsForMailbox(qint64 mailbox, SQLDatabase *db)
{
    QByteArray out;
    out.reserve(1000);
    if (db) {
        if (auto stmt = db->Statement("select remote_id from messages where mailbox_id = ? order by remote_id")) {
            stmt->Bind(0, (long long)mailbox);
            while (stmt->NextRow())
                appendRaw<qint32>(out, stmt->ValueInt(0));
        } else {
            logError(db, "Error creating select message statement, error = %d (%s)\n");
        }
    }
    appendRaw<qint32>(out, 0);
    return out;
}

// Returns packed records of 20 bytes: an 8-byte ROWID, an 8-byte checksum and a 4-byte remote id,
// closed by a record of zeros. Three rows give 80 bytes. The order differs by mode: by ROWID when
// asking for rows without a remote id, otherwise by remote id.
QByteArray SQLMessage::getDBUIDsAndMoreForMailbox(qint64 mailbox, bool onlyWithoutRemoteID, SQLDatabase *db)
{
    QByteArray out;
    out.reserve(1000);
    // The fields are appended one by one because a struct holding them could carry padding at its
    // end, which would change the 20-byte step that readers rely on.
    auto record = [&out](qint64 rowid, qint64 checksum, qint32 remote) {
        appendRaw(out, rowid);
        appendRaw(out, checksum);
        appendRaw(out, remote);
    };
    if (db) {
        auto stmt = db->Statement(onlyWithoutRemoteID
                                      ? "select ROWID, validity_checksum, remote_id from messages where mailbox_id = ? "
                                        "and remote_id == 0 order by ROWID"
                                      : "select ROWID, validity_checksum, remote_id from messages where mailbox_id = ? "
                                        "order by remote_id");
        if (stmt) {
            stmt->Bind(0, (long long)mailbox);
            while (stmt->NextRow())
                record(stmt->ValueInt64(0), stmt->ValueInt64(1), stmt->ValueInt(2));
        } else {
            logError(db, "Error creating select message statement, error = %d (%s)\n");
        }
    }
    record(0, 0, 0);
    return out;
}

// Returns the number of rows with a remote id, then the number without. Ten rows of which three
// have remote_id 0 give {7, 3}.
std::pair<int, int> SQLMessage::getRemoteIDCountsForMailbox(qint64 mailbox, SQLDatabase *db)
{
    if (!db)
        return {0, 0};
    // The comparison yields 1 or 0, so its sum counts the rows with a remote_id of 0. Over no rows
    // sum gives null, which coalesce turns into 0.
    auto stmt = db->Statement("select count(*), coalesce(sum(remote_id = 0), 0) from messages where mailbox_id = ?");
    if (!stmt) {
        logError(db, "Error creating count message statement, error = %d (%s)\n");
        return {0, 0};
    }
    stmt->Bind(0, (long long)mailbox);
    if (!stmt->NextRow())
        return {0, 0};
    const int all = stmt->ValueInt(0), without = stmt->ValueInt(1);
    stmt->Reset();
    return {all - without, without};
}

// Returns the names one after another, each closed by a zero byte, with one more zero byte at the
// end. The names a and b come out as a, zero, b, zero, zero. Without a database the result is a
// single zero byte.
QByteArray SQLMessage::getFileNamesForMailbox(qint64 mailbox, SQLDatabase *db)
{
    QByteArray out;
    out.reserve(1000);
    if (db) {
        if (auto stmt = db->Statement("select file_name from messages where mailbox_id = ? order by file_name")) {
            stmt->Bind(0, (long long)mailbox);
            while (stmt->NextRow()) {
                // Such a row is skipped before anything is appended, so it does not leave a lone
                // separator in the list.
                if (stmt->DataType(0) == 5)
                    continue;
                out += stmt->ValueString(0);
                out += '\0';
            }
        } else {
            logError(db, "Error creating select message statement, error = %d (%s)\n");
        }
    }
    out += '\0';
    return out;
}

void SQLMessage::removeMessagesForMailbox(qint64 mailbox, SQLDatabase *db)
{
    if (!db)
        return;
    // The removed rows are named in the commit's announcement like any other removal.
    auto stmt = db->Statement("delete from messages where mailbox_id=? returning ROWID");
    if (!stmt) {
        logError(db, "Error creating delete messages statement, error = %d (%s)\n");
        return;
    }
    // The statement is prepared and bound before the transaction opens, so a statement that fails
    // to prepare returns without having started one. The rows have to be read to the end inside
    // the transaction, because each returned ROWID is noted as a removal for its commit.
    stmt->Bind(0, (long long)mailbox);
    Transaction transaction(db);
    while (stmt->NextRow())
        db->noteMessagesChange(mailbox, stmt->ValueInt64(0), MessagesChange::Removed);
    // A failed step dooms the transaction: the commit then fails and nothing is announced.
    if (!transaction.commit())
        logError(db, "Failed to delete messages from db, error = %d (%s)\n");
}

// Returns the ids as packed 64-bit integers closed by a 0. With a limit, a caller can fetch the
// queue in batches, using the last id it received to choose the next afterRowID. A result of just
// the closing 0 means no rows, but also a failed statement.
QByteArray SQLMessage::getDBUIDsForQueue(int workerIndex, qint64 limit, qint64 afterRowID, SQLDatabase *db)
{
    QByteArray out;
    // Eight bytes for each id and eight for the closing 0: a limit of 100 reserves 808 bytes.
    out.reserve(limit ? int(limit * 8 + 8) : 1000);
    if (db) {
        // From a row on, by the row id's own order: a batch reads only up to its last row.
        auto stmt = db->Statement(kQueueRowsSql);
        if (stmt) {
            stmt->Bind(0, MailQueueService::queueID(workerIndex));
            stmt->Bind(1, (long long)afterRowID);
            // SQLite reads a negative limit as no limit, whereas a limit of 0 would return no
            // rows.
            stmt->Bind(2, (long long)(limit ? limit : -1));
            while (stmt->NextRow())
                appendRaw<qint64>(out, stmt->ValueInt64(0));
        } else {
            logError(db, "Error creating select message statement, error = %d (%s)\n");
        }
    }
    appendRaw<qint64>(out, 0);
    return out;
}

// Moves the messages in the account's mailboxes that are at fromStage to toStage in one update;
// those at other stages stay as they are. Account id 0 is ignored.
void SQLMessage::updateMessagesForAccountID(qint64 account, int fromStage, int toStage, SQLDatabase *db)
{
    if (account == 0 || !db)
        return;
    auto stmt = db->Statement("update messages set queue=? where queue=? and mailbox_id in (select ROWID from "
                              "mailboxes where account_id = ?)");
    if (!stmt) {
        logError(db, "Error creating update messages queue statement, error = %d (%s)\n");
        return;
    }
    stmt->Bind(0, toStage);
    stmt->Bind(1, fromStage);
    stmt->Bind(2, (long long)account);
    Transaction transaction(db);
    bool ok = stmt->Execute();
    // The commit stands first so that it runs even when the update failed. With the operands
    // swapped, a failed update would skip the commit call.
    if (!(transaction.commit() && ok))
        logError(db, "Failed to update messages queue, error = %d (%s)\n");
}

// Sorts the account's deferred messages into two lists. A message in the deferred mailbox is due
// once its time has come; one found elsewhere that is still deferred has strayed. At 12:00, a
// message there set for 11:00 is due, while one set for 13:00 lands in neither list.
SQLMessage::EndedDeferments SQLMessage::endedDeferments(qint64 account, const QString &deferredURL, const QDateTime &now,
                                                        SQLDatabase *db)
{
    EndedDeferments out;
    if (!db)
        return out;
    auto stmt = db->Statement("select e.ROWID from messages e, mailboxes a where e.deferment_count > 0 and "
                              "e.mailbox_id = a.ROWID and a.account_id = ? order by e.ROWID");
    if (!stmt) {
        logError(db, "Error creating select statement, error = %d (%s)\n");
        return out;
    }
    stmt->Bind(0, (long long)account);
    QList<qint64> ids;
    while (stmt->NextRow())
        if (qint64 id = stmt->ValueInt64(0))
            ids << id;
    // The ids are collected and the statement is reset before any message is loaded, so the select
    // is not left open while the lookups below use the same database.
    stmt->Reset();
    for (qint64 id : ids) {
        const tbv::Ref<SQLMessage> m = getObjectWithUID(id, db);
        if (!m)
            continue;
        const tbv::Ref<SQLMailbox> mailbox = SQLMailbox::getObjectWithUID(m->mailbox(), db);
        // An empty deferredURL matches no mailbox, and neither does a message whose mailbox cannot
        // be found. In both cases a message that is still deferred goes to the strayed list.
        if (mailbox && !deferredURL.isEmpty() && mailbox->url().toString() == deferredURL) {
            if (m->defermentTime() <= now)
                out.due << m;
        } else if (m->isDeferred()) {
            out.strayed << m;
        }
    }
    return out;
}

// Besides returning the due messages, this writes: it clears the deferment of the strayed ones in
// a single transaction. The due messages are returned with their deferment unchanged. If the
// account is unknown, the URL stays empty and endedDeferments reports its deferred messages as
// strayed.
QList<tbv::Ref<SQLMessage>> SQLMessage::expiredDeferredMessages(qint64 account, SQLDatabase *db)
{
    if (!db)
        return {};
    AccountSummary summary;
    auto directory = AccountDirectory::shared();
    const QString deferredURL = directory && directory->accountWithID(account, &summary) ? summary.deferredMailboxURL
                                                                                          : QString();
    const EndedDeferments ended = endedDeferments(account, deferredURL, QDateTime::currentDateTimeUtc(), db);
    if (!ended.strayed.isEmpty()) {
        // Expired deferments are cleared on the next read when this write does not get through.
        Transaction transaction(db);
        for (const auto &m : ended.strayed) {
            m->clearDeferment(db);
            m->saveToDB(db);
        }
        if (!transaction.commit())
            logError(db, "Failed to clear expired deferments, error = %d (%s)\n");
    }
    return ended.due;
}

// ---------------------------------------------------------------------------------------------
// Suggestions

QList<qint64> SQLMessage::recentMailboxesSortedByDateLastChangedScores(const QList<MailboxAndDate> &nodes,
                                                                       int maxcount)
{
    QList<qint64> out;
    if (nodes.isEmpty())
        return out;
    // Dates are scored relative to the first node, which is the newest when the rows come from
    // mailboxesOfRecentMessages. The scores of a mailbox add up, so several messages can outweigh
    // one newer one: A at 1000 and B at 900 and 800 score 1.0 and 0.9 + 0.8 = 1.7, which puts B
    // first.
    const double d1 = double(nodes.first().dateLastChanged);
    QList<qint64> order;
    QHash<qint64, double> scores;
    for (const MailboxAndDate &n : nodes) {
        if (!scores.contains(n.mailbox))
            order << n.mailbox;
        // A first date of 0 would mean dividing by zero. The scores are then all 0, and the
        // mailboxes keep the order in which they were first seen.
        scores[n.mailbox] += d1 != 0 ? double(n.dateLastChanged) / d1 : 0.0;
    }
    // An insertion sort, highest score first. The comparison is strict, so mailboxes with equal
    // scores stay in first-seen order; iterating over the hash instead would give no fixed order.
    for (qint64 key : order) {
        qsizetype at = out.size();
        for (qsizetype i = 0; i < out.size(); ++i) {
            if (scores.value(out[i]) < scores.value(key)) {
                at = i;
                break;
            }
        }
        out.insert(at, key);
    }
    // maxcount must not be negative, or the loop would go on to remove from an empty list.
    // mailboxesOfRecentMessages returns early for anything below 1.
    while (out.size() > maxcount)
        out.removeLast();
    return out;
}

// Builds one query for the three kinds of suggestion, drops unsuitable mailboxes and leaves the
// ranking to recentMailboxesSortedByDateLastChangedScores. The result holds at most maxcount
// mailbox ids, best first.
QList<qint64> SQLMessage::mailboxesOfRecentMessages(SQLMessage *message, int maxcount, SuggestionKind kind,
                                                    SQLDatabase *db)
{
    if (!message || !db || maxcount <= 0)
        return {};
    auto mailbox = SQLMailbox::getObjectWithUID(message->mailbox(), db);
    const qint64 account = mailbox ? mailbox->account() : 0;
    QString own;
    AccountSummary summary;
    auto directory = AccountDirectory::shared();
    if (mailbox && directory && directory->accountMatchingURL(mailbox->url().toString(), &summary))
        own = summary.emailAddress;
    // distinct works on the pair of mailbox and date, so messages in one mailbox with the same
    // date add to its score once.
    QString sql = QStringLiteral("select distinct msg1.mailbox_id, msg1.date_last_changed from messages msg1 where ");
    // The conditions are phrased as exclusions so that SameSenderAndSubject gets both: the sender
    // test is left out for SameSubject, the subject test for SameSender.
    if (kind != SameSubject)
        sql += QStringLiteral("msg1.sender_id in (select msg2.sender_id from messages msg2 where msg2.ROWID == ?) and ");
    if (kind != SameSender)
        sql += QStringLiteral(
            "msg1.subject_id in (select msg3.subject_id from messages msg3 where msg3.ROWID == ?) and ");
    sql += QStringLiteral("msg1.ROWID != ? and ");
    // The user's own messages are left out: the sender's address compared with the account's,
    // ignoring ASCII case, as plain text (a sender named "%" matches nothing else).
    if (!own.isEmpty())
        sql += QStringLiteral("ifnull((select address from addresses where ROWID == msg1.sender_id limit 1), '') "
                              "!= ? collate nocase and ");
    // Mailboxes of account -1 are searched along with those of the message's own account;
    // getMostRecentlyChangedMailboxesForAccount treats that id as the local folders.
    sql += QStringLiteral("msg1.mailbox_id in (select ROWID from mailboxes where account_id in (?, -1)) "
                          "order by msg1.date_last_changed desc limit ?");
    auto stmt = db->Statement(sql.toUtf8());
    if (!stmt) {
        logError(db, "Error creating select mailbox of recent messages statement, error = %d (%s)\n");
        return {};
    }
    // The bindings must follow the question marks in the text, including the optional ones, so
    // each condition here repeats one from above. SameSender with a known own address binds uid,
    // uid, address, account and limit, five values in all.
    int i = 0;
    const long long uid = message->uid();
    if (kind != SameSubject)
        stmt->Bind(i++, uid);
    if (kind != SameSender)
        stmt->Bind(i++, uid);
    stmt->Bind(i++, uid);
    if (!own.isEmpty())
        stmt->Bind(i++, own);
    stmt->Bind(i++, (long long)account);
    // Reads four times as many rows as mailboxes wanted, since several rows can share a mailbox
    // and others are dropped below. The cast comes before the multiplication, so a large maxcount
    // does not overflow int.
    stmt->Bind(i++, (long long)maxcount * 4);
    QList<MailboxAndDate> rows;
    while (stmt->NextRow())
        rows << MailboxAndDate{stmt->ValueInt64(0), stmt->ValueInt64(1)};
    QList<MailboxAndDate> nodes;
    for (const MailboxAndDate &r : rows) {
        if (r.mailbox == 0)
            continue;
        // A mailbox that cannot be loaded stays in the list, because the test needs an object to
        // read flags from. The mask covers the top eight bits except 0x02000000, so a mailbox with
        // just that bit set passes and one with 0x04000000 is dropped.
        auto candidate = SQLMailbox::getObjectWithUID(r.mailbox, db);
        // Special mailboxes other than Trash are no filing suggestion.
        if (candidate && (candidate->flags() & 0xFD000000u))
            continue;
        nodes << r;
    }
    return recentMailboxesSortedByDateLastChangedScores(nodes, maxcount);
}

QList<qint64> SQLMessage::getMailboxesOfRecentMessagesWithSameSenderAndSubjectAsMessage(SQLMessage *message,
                                                                                        int maxcount, SQLDatabase *db)
{
    return mailboxesOfRecentMessages(message, maxcount, SameSenderAndSubject, db);
}

QList<qint64> SQLMessage::getMailboxesOfRecentMessagesWithSameSenderAsMessage(SQLMessage *message, int maxcount,
                                                                              SQLDatabase *db)
{
    return mailboxesOfRecentMessages(message, maxcount, SameSender, db);
}

QList<qint64> SQLMessage::getMailboxesOfRecentMessagesWithSameSubjectAsMessage(SQLMessage *message, int maxcount,
                                                                               SQLDatabase *db)
{
    return mailboxesOfRecentMessages(message, maxcount, SameSubject, db);
}

// Lists mailboxes by their most recently changed message, newest first. Without an account, or
// with account 0, mailboxes of every account are covered and includeLocalFolders makes no
// difference.
QList<tbv::Ref<SQLMailbox>> SQLMessage::getMostRecentlyChangedMailboxesForAccount(std::optional<qint64> account,
                                                                                 const QDateTime &minDateLastChanged,
                                                                                 bool includeLocalFolders,
                                                                                 SQLDatabase *db)
{
    QList<tbv::Ref<SQLMailbox>> out;
    if (!db)
        return out;
    const bool haveAccount = account && *account != 0;
    QByteArray sql = "select mailbox_id from messages where date_last_changed >= ? and mailbox_id in (select ROWID "
                     "from mailboxes";
    // The "or" sits inside the brackets of the subquery, so it widens the set of mailboxes without
    // loosening the date condition. The text has one more question mark when an account is given,
    // which the conditional bind below mirrors.
    if (haveAccount)
        sql += includeLocalFolders ? " where account_id = ? or account_id = -1" : " where account_id = ?";
    sql += ") group by mailbox_id order by max(date_last_changed) desc";
    auto stmt = db->Statement(sql);
    if (!stmt) {
        logError(db, "Error creating select statement, error = %d (%s)\n");
        return out;
    }
    // The column is compared in seconds since 1970. An invalid date becomes 0, which in effect
    // lifts the lower bound.
    stmt->Bind(0, (long long)(minDateLastChanged.isValid() ? minDateLastChanged.toSecsSinceEpoch() : 0));
    if (haveAccount)
        stmt->Bind(1, (long long)*account);
    while (stmt->NextRow()) {
        const qint64 id = stmt->ValueInt64(0);
        if (id == 0)
            continue;
        if (auto mailbox = CachedObject::getObjectWithUID<SQLMailbox>(id))
            out << mailbox;
    }
    return out;
}

// Finds other messages with the same subject, oldest first, so the limit keeps the oldest ones.
// Messages that cannot be loaded are dropped after the limit was applied, so the list can be
// shorter than maxCount even if more rows match.
QList<tbv::Ref<SQLMessage>> SQLMessage::getMessagesRelatedToMessage(SQLMessage *message, int maxCount,
                                                                   SQLDatabase *db)
{
    QList<tbv::Ref<SQLMessage>> out;
    if (!message || maxCount <= 0 || !db)
        return out;
    auto stmt = db->Statement("select distinct ROWID from messages where ROWID != ? and subject_id in (select ROWID "
                              "from subjects where subject like ? escape '\\') order by date_sent limit ?");
    if (!stmt) {
        logError(db, "Error creating select message statement, error = %d (%s)\n");
        return out;
    }
    stmt->Bind(0, (long long)message->uid());
    // like would take % and _ in a subject as wildcards. The query declares the backslash as
    // escape character, so the escaping done here has to use it too. like also ignores the case of
    // ASCII letters.
    stmt->Bind(1, stringByEscapingSQLQuery(message->subject()));
    stmt->Bind(2, maxCount);
    QList<qint64> ids;
    while (stmt->NextRow())
        ids << stmt->ValueInt64(0);
    for (qint64 id : ids)
        if (auto m = getObjectWithUID(id, db))
            out << m;
    return out;
}

// Collects ids of replies the user sent to this message or to similar ones. No value means the
// question could not be asked, for instance without a database; an empty list means that it was
// asked and no reply was found.
std::optional<QList<qint64>> SQLMessage::getReplysToMessagesSimilarToMessage(SQLMessage *message, int maxCount,
                                                                            SQLDatabase *db)
{
    QList<qint64> out;
    if (!message || maxCount <= 0 || !db)
        return std::nullopt;
    QList<qint64> candidates;
    // The similar messages come from a separate database that is open just for this call. If it
    // cannot be opened, the search goes on with the message itself as sole candidate.
    if (SQLDatabase *tokens = openDB(TokensDB)) {
        candidates = SQLToken::messagesSimilarToMessage(message->uid(), 100, tokens);
        closeDB(tokens, false);
    }
    // Removing the id before putting it in front makes the message the first candidate and keeps
    // it from appearing twice. For message 7, the similar ids 3, 7, 9 become 7, 3, 9, so its own
    // replies fill the result first.
    candidates.removeAll(message->uid());
    candidates.prepend(message->uid());
    QStringList own;
    if (auto directory = AccountDirectory::shared())
        for (const AccountSummary &a : directory->accounts())
            if (!a.emailAddress.isEmpty())
                own << a.emailAddress;
    auto stmt = db->Statement(store::lookup::kRepliesToMessage);
    if (!stmt) {
        logError(db, "Error creating select message statement, error = %d (%s)\n");
        return std::nullopt;
    }
    for (qint64 candidate : candidates) {
        if (out.size() >= maxCount)
            break;
        // The candidates come from another database, so an id may no longer have a message in this
        // one.
        if (!getObjectWithUID(candidate, db))
            continue;
        stmt->Bind(0, (long long)candidate);
        QList<qint64> replies;
        while (stmt->NextRow())
            replies << stmt->ValueInt64(0);
        for (qint64 id : replies) {
            if (out.size() >= maxCount)
                break;
            // A reply can turn up under more than one candidate, and the message itself may be a
            // reply to a similar one.
            if (id == message->uid() || out.contains(id))
                continue;
            auto reply = getObjectWithUID(id, db);
            if (!reply)
                continue;
            // A reply counts if its bare sender address equals one of the user's account
            // addresses, ignoring case. If no account has an address, nothing matches and the
            // result is empty.
            const QString from = reply->recipientOfType(kSenderBareAddress);
            for (const QString &address : own) {
                if (from.compare(address, Qt::CaseInsensitive) == 0) {
                    out << id;
                    break;
                }
            }
        }
    }
    return out;
}

// Deletes .eml files from the cache folders of IMAP accounts when no message of the mailbox refers
// to them. For each mailbox it first gathers the names to keep from the database and then goes
// through the folder, so a name missing from the set costs the file.
void SQLMessage::removeObosleteImapCacheFiles(SQLDatabase *db)
{
    auto directory = AccountDirectory::shared();
    auto cache = MessageCacheService::defaultMessageCache();
    if (!db || !directory || !cache)
        return;
    for (const AccountSummary &account : directory->accounts()) {
        if (account.accountType != kAccountTypeIMAP)
            continue;
        for (const auto &mailbox : SQLMailbox::getMailboxesForAccount(account.objectID, db)) {
            auto stmt = db->Statement("select ROWID, file_name from messages where mailbox_id = ?");
            // The mailbox must be skipped here: going on with an empty set of names would delete
            // its whole cache of .eml files.
            if (!stmt) {
                logError(db, "Error creating select rowid from messages statement, error = %d (%s)\n");
                continue;
            }
            stmt->Bind(0, (long long)mailbox->uid());
            QSet<QString> keep;
            while (stmt->NextRow()) {
                // A file may be named after the row id or after the stored file name, so both are
                // kept. For row 12 with the file name 98.eml, the set gets 12 and 98.
                keep.insert(QString::number(stmt->ValueInt64(0)));
                const QString name = stmt->ValueQString(1);
                if (!name.isEmpty()) {
                    const qsizetype dot = name.indexOf(u'.');
                    // Cut at the first dot, the same way as the stem of the files below; the two
                    // must stay alike or files in use would not be recognised.
                    keep.insert(dot > 0 ? name.left(dot) : name);
                }
            }
            const QString folder = cache->cacheFolderPathForMailbox(mailbox->url().toString());
            // Qt takes an empty path as the current directory, so without this check the clean-up
            // would run on whatever folder the program was started in.
            if (folder.isEmpty())
                continue;
            const QDir dir(folder);
            for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
                const qsizetype dot = name.indexOf(u'.');
                // Skips names without a dot and hidden names that begin with one, since neither
                // has a stem to compare.
                if (dot <= 0)
                    continue;
                const QFileInfo info(dir.filePath(name));
                // Only plain files directly in the folder; a link could point anywhere.
                if (!info.isFile() || info.isSymLink())
                    continue;
                // The suffix is what follows the last dot, while the stem ends at the first. So
                // 88.part.eml counts as an eml file with the stem 88 and stays as long as 88 is in
                // the set.
                if (info.suffix().compare(QStringLiteral("eml"), Qt::CaseInsensitive) != 0)
                    continue;
                const QString stem = name.left(dot);
                // The listing was taken before the loop, so removing files does not disturb it. A
                // file that cannot be removed stays and is considered again on the next run.
                if (!keep.contains(stem))
                    QFile::remove(info.filePath());
            }
        }
    }
}

} // namespace tbv
