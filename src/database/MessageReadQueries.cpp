/*
 * Reads what the message list shows from a read-only connection of its own: the ordered ids,
 * counts, unread ids, and the values and file locations of given messages. A query becomes SQL
 * text with question marks plus a list of values, and prepare() binds these by position, so text
 * and values must be built in the same order. The connection is opened by the first read that
 * needs it and then kept. Most reads tell a failure (nullopt) from an empty result, but rows() and
 * locations() return whatever they could read.
 */
#include "database/MessageReadQueries.h"

#include "core/MailFlags.h"
#include "core/StringAdditions.h"
#include "database/DatabaseLog.h"
#include "database/ListColumns.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "platform/UrlString.h"

#include <QHash>
#include <algorithm>
#include <QStringList>

#include <sqlite3.h>

namespace tbv {

namespace {

const char kSource[] = "database/messageReadQueries";
// Row values are read this many uids to a statement (well under SQLite's limit of bound values).
constexpr int kRowsPerStatement = 500;

// The subject as the list shows and searches it (messages as m, subjects as s): as the message row
// puts it together, the prefix ("Re:"), a space, the rest.
const char kDisplayedSubject[] =
    "(CASE WHEN ifnull(m.subject_prefix, '') = '' THEN '' ELSE m.subject_prefix || ' ' END || ifnull(s.subject, ''))";

// Three gives "?,?,?" and zero gives an empty text, so the caller's list becomes IN ().
QString marks(qsizetype count)
{
    QStringList out;
    for (qsizetype i = 0; i < count; ++i)
        out << QStringLiteral("?");
    return out.join(QLatin1Char(','));
}

// Text is bound with its length (an empty text is '' and never NULL); anything else as a number.
void bindValue(SQLiteStatement &stmt, int index, const QVariant &value)
{
    if (value.typeId() == QMetaType::QString) {
        const QByteArray utf8 = value.toString().toUtf8();
        // Indexes here start at 0 while SQLite's own start at 1. SQLITE_TRANSIENT makes SQLite
        // copy the bytes, which is needed because utf8 ends with this block and the statement runs
        // later.
        sqlite3_bind_text(stmt.handle(), index + 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    } else {
        stmt.Bind(index, (long long)value.toLongLong());
    }
}

// A smart folder's messages: its where-text names the tables by their full names, so it runs in a
// sub-select of its own (joined to the mailboxes, and to the message properties when it names them).
QString smartFolderSql(const QString &where)
{
    QString tables = QStringLiteral("messages JOIN mailboxes ON mailboxes.ROWID = messages.mailbox_id");
    // This inner join drops messages without properties, so it is added only when the criteria
    // name that table. A message with several properties comes out several times, which does no
    // harm inside IN.
    if (where.contains(QLatin1String("messageProperties."), Qt::CaseInsensitive))
        tables += QStringLiteral(" JOIN messageProperties ON messageProperties.message_id = messages.ROWID");
    // Empty criteria become 0 and match nothing. Both texts go in with one arg() call, so a
    // percent sign followed by a digit inside the criteria is not taken for a place marker.
    return QStringLiteral("m.ROWID IN (SELECT messages.ROWID FROM %1 WHERE %2)").arg(tables, where.isEmpty() ? QStringLiteral("0") : where);
}

// Which messages the shown folders hold: their mailboxes' and the smart folders' criteria.
QString shownCondition(const ListQuery &query)
{
    // The mailboxes come first and the smart folders after them, in the order in which
    // shownValues() lists their values. With neither, the result would be "()", which SQLite does
    // not accept, so the reading methods return early when the query shows nothing.
    QStringList shown;
    if (!query.mailboxIds.isEmpty())
        shown << QStringLiteral("m.mailbox_id IN (%1)").arg(marks(query.mailboxIds.size()));
    for (const StoredCriteria &smart : query.smartFolders)
        shown << smartFolderSql(smart.where);
    return QStringLiteral("(") + shown.join(QStringLiteral(" OR ")) + QLatin1Char(')');
}

QVariantList shownValues(const ListQuery &query)
{
    // Must follow shownCondition() step by step. Mailboxes 3 and 8 with a smart folder holding one
    // value x give the values 3, 8, x for the marks "?,?" and then the folder's own.
    QVariantList values;
    for (qint64 id : query.mailboxIds)
        values << id;
    for (const StoredCriteria &smart : query.smartFolders)
        values += smart.values;
    return values;
}

// The search as one parenthesised condition over "messages m", "subjects s" and the sender
// "addresses a", its values appended in order. An active search that no field can answer matches
// nothing rather than everything. Empty without a search.
QString searchCondition(const ListSearch &search, QVariantList *values)
{
    if (!search.isActive())
        return QString();
    // Case-sensitive: instr() takes the text as it is; otherwise LIKE with the wildcards escaped.
    auto test = [&](const QString &column) {
        // Besides returning the condition, test() and among() append its values, so they have to
        // be called in the order in which their texts appear in the statement. LIKE by default
        // ignores case for ASCII letters only.
        if (search.caseSensitive) {
            *values << search.text;
            return QStringLiteral("instr(%1, ?) > 0").arg(column);
        }
        *values << likeContainsPattern(search.text);
        return QStringLiteral("%1 LIKE ? ESCAPE '\\'").arg(column);
    };
    auto among = [&](const QList<qint64> &ids) {
        for (qint64 id : ids)
            *values << id;
        // An empty IN () is valid SQLite and matches nothing.
        return QStringLiteral("m.mailbox_id IN (%1)").arg(marks(ids.size()));
    };
    // The fields are alternatives: a message matches when one of them does.
    QStringList parts;
    for (SearchField field : search.fields) {
        switch (field) {
        case SearchField::AccountName:
            parts << among(search.accountMailboxes);
            break;
        case SearchField::FolderName:
            parts << among(search.folderMailboxes);
            break;
        case SearchField::DateSent:
            // The date is compared as local-time text such as "2024-05-17 09:30", so searching for
            // "2024-05" finds a whole month and "09:30" a time of day.
            parts << test(QStringLiteral("strftime('%Y-%m-%d %H:%M', m.date_sent, 'unixepoch', 'localtime')"));
            break;
        case SearchField::DateReceived:
            parts << test(QStringLiteral("strftime('%Y-%m-%d %H:%M', m.date_received, 'unixepoch', 'localtime')"));
            break;
        case SearchField::SenderName:
            parts << test(QStringLiteral("a.comment"));
            break;
        case SearchField::SenderAddress:
            parts << test(QStringLiteral("a.address"));
            break;
        case SearchField::To:
            // EXISTS keeps the message to a single row however many of its recipients match, which
            // a join in the outer query would not. Name and address are searched as one text, so a
            // search can run across both.
            parts << QStringLiteral("EXISTS (SELECT 1 FROM recipients r JOIN addresses ta ON ta.ROWID = r.address_id "
                                    "WHERE r.message_id = m.ROWID AND r.type = 0 AND %1)")
                         .arg(test(QStringLiteral("(ta.comment || ' ' || ta.address)")));
            break;
        case SearchField::Subject:
            parts << test(QString::fromLatin1(kDisplayedSubject));
            break;
        // Adds no condition, so a search in the content alone ends as "(0)" and finds nothing
        // here, while together with other fields only those decide.
        case SearchField::Content:
            break;
        }
    }
    return parts.isEmpty() ? QStringLiteral("(0)") : QLatin1Char('(') + parts.join(QStringLiteral(" OR ")) + QLatin1Char(')');
}

// Tells the order's statement which tables it has to join. The fields of an inactive search do not
// count, since searchCondition() writes no text for them.
bool searchNeeds(const ListSearch &search, std::initializer_list<SearchField> fields)
{
    if (!search.isActive())
        return false;
    for (SearchField f : fields)
        if (search.fields.contains(f))
            return true;
    return false;
}

// A colour property is the text "color:" and the colour's name.
QColor storedColor(const SQLiteStatement &stmt, int column)
{
    // The six bytes of "color:" are cut off, so "color:red" is read as red. Without that prefix
    // the result is an invalid colour, which stands for no colour.
    const QByteArray data = stmt.ValueBlobData(column);
    if (!data.startsWith("color:"))
        return QColor();
    return QColor::fromString(QString::fromUtf8(data.mid(6)));
}

} // namespace

// Nothing is opened here; an unusable path shows only at the first read.
MessageReadQueries::MessageReadQueries(const QString &path, int busyTimeoutMs) : m_path(path), m_busyTimeoutMs(busyTimeoutMs)
{
}

MessageReadQueries::~MessageReadQueries() = default;

QString MessageReadQueries::storePath()
{
    return getDBFile(MessagesDB);
}

SQLiteWrapper *MessageReadQueries::connection()
{
    // A failed opening is not remembered, so the next read tries again. Nothing here locks m_db,
    // so one object must not be used by two threads at once.
    if (m_db)
        return m_db.get();
    auto db = std::make_unique<SQLiteWrapper>();
    // The timeout is kept in milliseconds and passed on in seconds: 250 becomes 0.25.
    if (m_path.isEmpty() || !db->OpenReadOnly(m_path, float(m_busyTimeoutMs) / 1000.0f, 0.001f)) {
        tbvDbLog(kSource, "cannot open %s for reading\n", qPrintable(m_path));
        return nullptr;
    }
    m_db = std::move(db);
    return m_db.get();
}

QString MessageReadQueries::sortColumn(const QString &key)
{
    // The key is only looked up and does not itself reach the SQL; the text comes from the column
    // table or is the fixed date expression. An unknown key therefore sorts like a column without
    // an expression.
    const ListColumn *column = listColumn(key);
    return column && !column->sortExpression.isEmpty() ? column->sortExpression : QStringLiteral("m.date_received");
}

namespace {
// The order's statement and its values; with the sort value as a second column when asked, and
// only among `among` rows when given.
QString orderStatement(const ListQuery &query, QVariantList *values, bool withKeys = false, const QVector<qint64> *among = nullptr)
{
    // The values are gathered in the order shown folders, search, `among`, and the WHERE clause
    // below has to name its parts in that same order. *values is overwritten at the start, so the
    // caller's list need not be empty.
    const QString column = MessageReadQueries::sortColumn(query.sortKey);
    *values = shownValues(query);
    const QString search = searchCondition(query.search, values);
    // The other tables are joined only when the sort or the search uses them: by date and without
    // a search, the outer query reads messages alone.
    const bool needsSubject = column.startsWith(QLatin1String("s.")) || searchNeeds(query.search, {SearchField::Subject});
    // The sender's expression begins with coalesce(, so the alias is looked for anywhere in it
    // rather than at its start.
    const bool needsSender = column.contains(QLatin1String("a."))
                             || searchNeeds(query.search, {SearchField::SenderName, SearchField::SenderAddress});
    QString sql = withKeys ? QStringLiteral("SELECT m.ROWID, ") + column + QStringLiteral(" FROM messages m")
                           : QStringLiteral("SELECT m.ROWID FROM messages m");
    // Left joins, so that a message without a subject or sender row still appears in the list.
    if (needsSubject)
        sql += QStringLiteral(" LEFT JOIN subjects s ON s.ROWID = m.subject_id");
    if (needsSender)
        sql += QStringLiteral(" LEFT JOIN addresses a ON a.ROWID = m.sender_id");
    sql += QStringLiteral(" WHERE ") + shownCondition(query);
    if (!search.isEmpty())
        sql += QStringLiteral(" AND ") + search;
    if (among) {
        sql += QStringLiteral(" AND m.ROWID IN (%1)").arg(marks(among->size()));
        for (qint64 uid : *among)
            *values << uid;
    }
    const char *dir = query.ascending ? " ASC" : " DESC";
    // The row id settles equal sort values and takes the same direction, so the order is fully
    // determined and turning it round gives the exact reverse. Messages 5 and 9 of the same second
    // come as 5, 9 ascending and 9, 5 descending.
    sql += QStringLiteral(" ORDER BY ") + column + QLatin1String(dir) + QStringLiteral(", m.ROWID") + QLatin1String(dir);
    return sql;
}

// Prepares the text and binds the values in order; null (logged by the connection) when it does
// not compile.
std::unique_ptr<SQLiteStatement> prepare(SQLiteWrapper *db, const QString &sql, const QVariantList &values)
{
    // Callers may pass connection() on unchecked: a connection that did not open and a text that
    // did not compile both come back as null.
    if (!db)
        return nullptr;
    std::unique_ptr<SQLiteStatement> stmt = db->Statement(sql.toUtf8());
    if (!stmt)
        return nullptr;
    for (int i = 0; i < values.size(); ++i)
        bindValue(*stmt, i, values.at(i));
    return stmt;
}

// A read that stopped on an error rather than at its end.
bool failed(SQLiteWrapper *db, const char *what)
{
    // NextRow() returns false at the end as well as on an error, so the loops ask here before they
    // trust what they read. It must be asked before another statement runs on the connection and
    // replaces the code. ROW and DONE are normal results of a step.
    const int rc = db->LastErrorCode();
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW)
        return false;
    tbvDbLog(kSource, "%s failed: %d (%s)\n", what, rc, db->LastErrorMessage().constData());
    return true;
}
} // namespace

QString MessageReadQueries::orderSql(const ListQuery &query)
{
    // Only the text is wanted here; the values are collected because orderStatement() fills them
    // along the way.
    QVariantList values;
    return orderStatement(query, &values);
}

std::optional<QVector<qint64>> MessageReadQueries::order(const ListQuery &query, const std::function<bool()> &stale)
{
    QVector<qint64> out;
    // An empty list is an answer and nullopt is a failure. Here the connection is not even opened.
    if (query.showsNothing())
        return out;
    QVariantList values;
    SQLiteWrapper *db = connection();
    // The order in which C++ evaluates the arguments does not matter: prepare() takes the values
    // by reference, and they are filled by the time its body runs.
    const std::unique_ptr<SQLiteStatement> stmt = prepare(db, orderStatement(query, &values), values);
    if (!stmt)
        return std::nullopt;
    while (stmt->NextRow()) {
        out.append(stmt->ValueInt64(0));
        // Asked once in 4096 rows, so that the check costs little on a large mailbox. The list
        // returned then is cut short and looks like a complete one, so a caller whose stale()
        // returned true must drop it.
        if ((out.size() & 0xfff) == 0 && stale && stale())
            return out;
    }
    if (failed(db, "the list's order"))
        return std::nullopt;
    return out;
}

namespace {
QVariant sortValue(const SQLiteStatement &stmt, int column)
{
    // Goes by the type of the stored value in this row, which in SQLite can differ from row to
    // row. compareSortValues() relies on the result: NULL has to be an invalid variant and text a
    // byte array.
    switch (stmt.DataType(column)) {
    case SQLITE_INTEGER:
        return stmt.ValueInt64(column);
    case SQLITE_FLOAT:
        return stmt.ValueDouble(column);
    case SQLITE_NULL:
        return QVariant();
    default:
        return stmt.ValueString(column);
    }
}
} // namespace

std::optional<QVector<SortedRow>> MessageReadQueries::sortedOrder(const ListQuery &query, const std::function<bool()> &stale)
{
    QVector<SortedRow> out;
    if (query.showsNothing())
        return out;
    QVariantList values;
    SQLiteWrapper *db = connection();
    // The same statement as in order(), with the sort value as second column, so that rows can
    // later be compared without asking the store again.
    const std::unique_ptr<SQLiteStatement> stmt = prepare(db, orderStatement(query, &values, true), values);
    if (!stmt)
        return std::nullopt;
    while (stmt->NextRow()) {
        out.append({stmt->ValueInt64(0), sortValue(*stmt, 1)});
        if ((out.size() & 0xfff) == 0 && stale && stale())
            return out;
    }
    if (failed(db, "the list's order"))
        return std::nullopt;
    return out;
}

std::optional<QVector<SortedRow>> MessageReadQueries::sortedRowsAmong(const ListQuery &query, const QVector<qint64> &uids)
{
    QVector<SortedRow> out;
    if (query.showsNothing() || uids.isEmpty())
        return out;
    SQLiteWrapper *db = connection();
    if (!db)
        return std::nullopt;
    // 1200 ids are read as 500, 500 and 200. Rows are sorted within a page but not across pages,
    // so a longer result is not in order as a whole. Ids the query does not show are simply
    // absent.
    for (qsizetype at = 0; at < uids.size(); at += kRowsPerStatement) {
        const QVector<qint64> page = uids.mid(at, kRowsPerStatement);
        QVariantList values;
        // orderStatement() rebuilds the whole value list for the page, since the query's own
        // values precede the page's ids.
        const std::unique_ptr<SQLiteStatement> stmt = prepare(db, orderStatement(query, &values, true, &page), values);
        if (!stmt)
            return std::nullopt;
        while (stmt->NextRow())
            out.append({stmt->ValueInt64(0), sortValue(*stmt, 1)});
        // One failed page gives up the whole result, so the caller does not mistake missing rows
        // for rows that no longer match.
        if (failed(db, "the list's new rows"))
            return std::nullopt;
    }
    return out;
}

// Compares in ascending order only and returns 0 for equal values. To match the statement's order,
// the caller must reverse the result for a descending list and settle ties by row id in the same
// direction.
int MessageReadQueries::compareSortValues(const QVariant &a, const QVariant &b)
{
    // NULL comes before numbers and numbers before text, as SQLite orders values of different
    // types.
    const auto rank = [](const QVariant &v) {
        if (!v.isValid())
            return 0;
        return v.typeId() == QMetaType::QByteArray ? 2 : 1;
    };
    const int ra = rank(a), rb = rank(b);
    // Different ranks decide by themselves: a NULL against a number gives -1. Two NULLs are equal.
    if (ra != rb || ra == 0)
        return ra - rb;
    if (ra == 1) {
        // Doubles are used only when one side is a double. Two integers are compared as such
        // because a double cannot hold all of them exactly above 2^53.
        if (a.typeId() == QMetaType::Double || b.typeId() == QMetaType::Double) {
            const double x = a.toDouble(), y = b.toDouble();
            return x < y ? -1 : x > y ? 1 : 0;
        }
        const qint64 x = a.toLongLong(), y = b.toLongLong();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    // As the store's NOCASE collation: ASCII letters folded, every other byte as it is.
    const QByteArray x = a.toByteArray(), y = b.toByteArray();
    // "Inbox" and "inbox" are equal, and "abc" comes before "abcd" because the shorter text wins
    // when the common part is the same.
    const qsizetype n = std::min(x.size(), y.size());
    for (qsizetype i = 0; i < n; ++i) {
        // Taken as unsigned so that the bytes of non-ASCII UTF-8 letters sort after ASCII; as
        // signed chars they could be negative and come first.
        unsigned char cx = uchar(x[i]), cy = uchar(y[i]);
        if (cx >= 'A' && cx <= 'Z')
            cx += 'a' - 'A';
        if (cy >= 'A' && cy <= 'Z')
            cy += 'a' - 'A';
        if (cx != cy)
            return cx < cy ? -1 : 1;
    }
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
}

QString MessageReadQueries::unfilteredCountSql(const ListQuery &query)
{
    // The search is left out on purpose, which also makes joins unnecessary: the shown condition
    // needs only m and its own sub-selects.
    return QStringLiteral("SELECT count(*) FROM messages m WHERE ") + shownCondition(query);
}

std::optional<qint64> MessageReadQueries::unfilteredCount(const ListQuery &query)
{
    if (query.showsNothing())
        return 0;
    SQLiteWrapper *db = connection();
    const std::unique_ptr<SQLiteStatement> stmt = prepare(db, unfilteredCountSql(query), shownValues(query));
    if (!stmt)
        return std::nullopt;
    // count(*) yields a row even when nothing matches, so no row at all means the read failed.
    if (!stmt->NextRow()) {
        failed(db, "the list's count");
        return std::nullopt;
    }
    const qint64 count = stmt->ValueInt64(0);
    // Ends the read, so the value has to be fetched before this.
    stmt->Reset();
    return count;
}

// rows() reads these columns by position, 0 to 15, so a change here needs the same change there.
// The properties come from sub-selects because joining them would repeat a message that has
// several. The left joins keep messages whose subject, sender or mailbox row is missing.
QString MessageReadQueries::rowsSql(int count)
{
    // carray is not built in everywhere: a plain IN list.
    return QStringLiteral("SELECT m.ROWID, m.mailbox_id, m.remote_id, %1, a.comment, a.address, m.date_sent, "
                          "m.date_received, m.flags, m.size, m.deferment_count, ifnull(mb.flags, 0), "
                          "(SELECT p.value FROM messageProperties p WHERE p.message_id = m.ROWID AND p.key = 'background' "
                          "LIMIT 1), mb.account_id, "
                          "(SELECT p.value FROM messageProperties p WHERE p.message_id = m.ROWID AND p.key = 'foreground' "
                          "LIMIT 1), "
                          "(SELECT group_concat(p.value) FROM messageProperties p WHERE p.message_id = m.ROWID AND p.key = 'tag') "
                          "FROM messages m LEFT JOIN subjects s ON s.ROWID = m.subject_id "
                          "LEFT JOIN addresses a ON a.ROWID = m.sender_id "
                          "LEFT JOIN mailboxes mb ON mb.ROWID = m.mailbox_id WHERE m.ROWID IN (%2)")
        .arg(QLatin1String(kDisplayedSubject), marks(count));
}

bool MessageReadQueries::forEachRowOf(const QVector<qint64> &uids, QString (*sqlFor)(int count),
                                      const std::function<void(const SQLiteStatement &)> &row)
{
    // No ids counts as success and does not open the connection.
    SQLiteWrapper *db = uids.isEmpty() ? nullptr : connection();
    if (!db)
        return uids.isEmpty();
    // Nothing orders the rows within a page, and an id without a message gives no row. When a
    // later page fails, the callback has already been given the rows of the earlier ones.
    for (qsizetype at = 0; at < uids.size(); at += kRowsPerStatement) {
        const QVector<qint64> page = uids.mid(at, kRowsPerStatement);
        const QVariantList values(page.begin(), page.end());
        const std::unique_ptr<SQLiteStatement> stmt = prepare(db, sqlFor(int(page.size())), values);
        if (!stmt)
            return false;
        while (stmt->NextRow())
            row(*stmt);
        if (failed(db, "rows by id"))
            return false;
    }
    return true;
}

QVector<MessageRowValues> MessageReadQueries::rows(const QVector<qint64> &uids)
{
    QVector<MessageRowValues> out;
    out.reserve(uids.size());
    // The outcome is not passed on, so the result can be shorter than uids and in another order.
    // Match entries by their uid, not by their index.
    forEachRowOf(uids, &MessageReadQueries::rowsSql, [&out](const SQLiteStatement &stmt) {
        MessageRowValues v;
        v.uid = stmt.ValueInt64(0);
        v.mailboxId = stmt.ValueInt64(1);
        v.remoteId = stmt.ValueInt64(2);
        v.subject = stmt.ValueQString(3);
        const QString comment = stmt.ValueQString(4);
        v.senderEmail = stmt.ValueQString(5);
        // The same fallback as in the sender column's sort expression, so the list is ordered by
        // the name it shows.
        v.sender = comment.isEmpty() ? v.senderEmail : comment;
        v.dateSent = stmt.ValueInt64(6);
        v.dateReceived = stmt.ValueInt64(7);
        v.flags = quint64(stmt.ValueInt64(8));
        v.size = quint64(stmt.ValueInt64(9));
        v.defermentCount = stmt.ValueInt64(10);
        // The flag word is stored signed: its top bit (the Inbox) reads as a negative number.
        v.mailboxFlags = quint32(stmt.ValueInt64(11));
        v.backgroundColor = storedColor(stmt, 12);
        v.accountId = stmt.ValueInt64(13);
        v.foregroundColor = storedColor(stmt, 14);
        // The tags arrive joined by commas: "4,9" becomes the tags 4 and 9. Skipping empty parts
        // leaves a message without tags with an empty list instead of a tag 0.
        for (const QString &tag : stmt.ValueQString(15).split(QLatin1Char(','), Qt::SkipEmptyParts))
            v.tags.append(tag.toLongLong());
        out.append(std::move(v));
    });
    return out;
}

QString MessageReadQueries::locationsSql(int count)
{
    // locations() reads these columns by position, 0 to 6.
    return QStringLiteral("SELECT m.ROWID, m.remote_id, m.mailbox_id, %1, mb.url, mb.account_id, m.file_name FROM messages m "
                          "LEFT JOIN subjects s ON s.ROWID = m.subject_id LEFT JOIN mailboxes mb ON mb.ROWID = m.mailbox_id "
                          "WHERE m.ROWID IN (%2)")
        .arg(QLatin1String(kDisplayedSubject), marks(count));
}

QVector<MessageLocation> MessageReadQueries::locations(const QVector<qint64> &uids)
{
    QVector<MessageLocation> out;
    out.reserve(uids.size());
    QHash<QString, QString> paths; // one mailbox holds many of them
    forEachRowOf(uids, &MessageReadQueries::locationsSql, [&](const SQLiteStatement &stmt) {
        MessageLocation l;
        l.uid = stmt.ValueInt64(0);
        l.remoteId = quint32(stmt.ValueInt64(1));
        l.mailboxId = stmt.ValueInt64(2);
        l.subject = stmt.ValueQString(3);
        l.mailboxURL = stmt.ValueQString(4);
        l.accountId = stmt.ValueInt64(5);
        l.fileName = stmt.ValueQString(6);
        // The path is worked out once for a URL and then reused: 300 messages of one mailbox take
        // one look-up. The map lasts for this call only, so a folder moved later is seen by the
        // next call.
        auto path = paths.constFind(l.mailboxURL);
        if (path == paths.constEnd())
            path = paths.insert(l.mailboxURL, SQLMailbox::getMailboxPathForURL(UrlString(l.mailboxURL)));
        l.mailboxPath = path.value();
        out.append(std::move(l));
    });
    return out;
}

QString MessageReadQueries::unreadSql(const ListQuery &query)
{
    // Unread means that the seen bit is clear. Only the shown folders' values are bound; the flag
    // stands in the text as a number.
    return QStringLiteral("SELECT m.ROWID FROM messages m WHERE %1 AND (m.flags & %2) = 0")
        .arg(shownCondition(query))
        .arg(quint64(kMessageSeen));
}

std::optional<QSet<qint64>> MessageReadQueries::unreadUids(const ListQuery &query)
{
    QSet<qint64> out;
    if (query.showsNothing())
        return out;
    // The search plays no part here, so the set can hold messages that a filtered list does not
    // show.
    SQLiteWrapper *db = connection();
    const std::unique_ptr<SQLiteStatement> stmt = prepare(db, unreadSql(query), shownValues(query));
    if (!stmt)
        return std::nullopt;
    while (stmt->NextRow())
        out.insert(stmt->ValueInt64(0));
    if (failed(db, "the unread messages"))
        return std::nullopt;
    return out;
}

const char *MessageReadQueries::unreadInboxCountSql()
{
    // The Inboxes first, then their messages through the mailbox index: as a join, SQLite reads
    // every message of the store and looks up its mailbox.
    static const QByteArray sql = QStringLiteral("SELECT count(*) FROM messages m WHERE m.mailbox_id IN "
                                                 "(SELECT ROWID FROM mailboxes WHERE (flags & ?) != 0) AND (m.flags & %1) = 0")
                                      .arg(quint64(kMessageSeen))
                                      .toUtf8();
    // The pointer stays good because the byte array is static. The one question mark is for the
    // Inbox flag.
    return sql.constData();
}

std::optional<unsigned> MessageReadQueries::unreadInboxCount()
{
    SQLiteWrapper *db = connection();
    // The signed flag word keeps its top bit when SQLite widens it to 64 bits, so the mask still
    // finds an Inbox whose word reads as negative.
    const std::unique_ptr<SQLiteStatement> stmt = prepare(db, QString::fromUtf8(unreadInboxCountSql()), {qint64(kMailboxInbox)});
    if (!stmt)
        return std::nullopt;
    // As with the other count, a row is due even when nothing is unread, so its absence is an
    // error.
    if (!stmt->NextRow()) {
        failed(db, "the Inboxes' unread count");
        return std::nullopt;
    }
    const auto count = unsigned(stmt->ValueInt64(0));
    stmt->Reset();
    return count;
}

const char *MessageReadQueries::newestMessageOfMailboxSql()
{
    // The mailbox's row first, then the largest id through the messages' mailbox index.
    return "SELECT max(ROWID) FROM messages WHERE mailbox_id = "
           "(SELECT ROWID FROM mailboxes WHERE url = ? COLLATE NOCASE ORDER BY ROWID LIMIT 1)";
}

std::optional<qint64> MessageReadQueries::newestMessageOfMailbox(const QString &mailboxURL)
{
    SQLiteWrapper *db = connection();
    const std::unique_ptr<SQLiteStatement> stmt = prepare(db, QString::fromUtf8(newestMessageOfMailboxSql()), {mailboxURL});
    if (!stmt)
        return std::nullopt;
    // max() also yields one row for an empty mailbox or an unknown URL, so both return 0 and only
    // a failed read returns nullopt.
    if (!stmt->NextRow()) {
        failed(db, "the newest message of a mailbox");
        return std::nullopt;
    }
    const qint64 newest = stmt->ValueInt64(0); // NULL (no row) reads as 0
    stmt->Reset();
    return newest;
}

} // namespace tbv
