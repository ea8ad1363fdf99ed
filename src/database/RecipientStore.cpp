/*
 * Reads and writes the address rows and the recipients rows that link them to messages. An address
 * row is identified by its address and comment texts together and carries a flag word; a link row
 * holds the message, the recipient type and the address row's id. Saving finds or makes the
 * address row first, since the link needs its id. Writes run inside a Transaction, which may be
 * nested in the caller's, and failures are logged and reported as 0, false or an empty result
 * where the method returns one. Searches escape LIKE wildcards in typed text before adding their
 * own.
 */
#include "database/RecipientStore.h"

#include "database/DatabaseLog.h"
#include "database/SQLDatabase.h"
#include "database/Transaction.h"
#include "database/StoreUtil.h"

namespace tbv {

namespace {

// The log tag is that of sqlMessage, so look for messages from this code under that name.
const char *kSource = "database/sqlMessage";

// Runs a write of one statement inside its own (possibly nested) transaction.
bool runWrite(SQLDatabase *db, SQLiteStatement &stmt)
{
    // The commit is attempted even when the statement failed, and the result is true only if both
    // succeeded. Swapping the operands of the return would skip the commit after a failure.
    Transaction transaction(db);
    bool ok = stmt.Execute();
    return transaction.commit() && ok;
}

// Expects address, comment and flags as columns 0 to 2, so a select that feeds it must keep that
// order; further columns are ignored. Null texts become empty ones, which lets callers rely on
// non-null strings.
MessageRecipient rowToRecipient(SQLiteStatement &stmt, int type)
{
    MessageRecipient r(stmt.ValueQString(0), stmt.ValueQString(1), type, int(stmt.ValueInt64(2)));
    if (r.address().isNull())
        r.setAddress(QStringLiteral(""));
    if (r.comment().isNull())
        r.setComment(QStringLiteral(""));
    return r;
}

// An empty list can mean no rows, no database or a statement that did not prepare; only the last
// is logged here.
QList<MessageRecipient> listQuery(SQLDatabase *db, const char *sql, std::initializer_list<qint64> params)
{
    QList<MessageRecipient> out;
    if (!db)
        return out;
    auto stmt = db->Statement(sql);
    if (!stmt) {
        tbvDbLog(kSource, "Error creating select all recipients statement, error = %d (%s)\n", db->LastErrorCode(),
                 db->LastErrorMessage().constData());
        return out;
    }
    // Bind() positions start at 0, unlike the parameter numbers of SQLite's own C interface, which
    // start at 1.
    int i = 0;
    for (qint64 p : params)
        stmt->Bind(i++, (long long)p);
    while (stmt->NextRow())
        out << rowToRecipient(*stmt, kRecipientNone);
    return out;
}

// One clean-up delete; `what` names the rows in the log.
void removeObsolete(SQLDatabase *db, const char *sql, std::initializer_list<qint64> params, const char *what)
{
    if (!db)
        return;
    auto stmt = db->Statement(sql);
    if (!stmt) {
        tbvDbLog(kSource, "Error creating delete-obsolete-%s statement, error = %d (%s)\n", what, db->LastErrorCode(),
                 db->LastErrorMessage().constData());
        return;
    }
    int i = 0;
    for (qint64 p : params)
        stmt->Bind(i++, (long long)p);
    if (!runWrite(db, *stmt))
        tbvDbLog(kSource, "Failed to delete obsolete %s from db, error = %d (%s)\n", what, db->LastErrorCode(),
                 db->LastErrorMessage().constData());
}

} // namespace

// Makes a text match itself in a LIKE pattern, provided the statement says escape '\'. The
// backslash must be replaced first, or the ones added for % and _ would be doubled. For example,
// a_b% becomes a\_b\%.
QString stringByEscapingSQLQuery(const QString &text)
{
    QString out = text;
    out.replace(u'\\', QStringLiteral("\\\\"));
    out.replace(u'%', QStringLiteral("\\%"));
    out.replace(u'_', QStringLiteral("\\_"));
    return out;
}

// Takes text that is already escaped: option 0 matches it as a prefix, 1 as a suffix, 2 anywhere,
// and other values leave it without wildcards. The doubled % is not a format escape, so both
// characters reach the pattern, where LIKE treats them like a single one.
QString stringWithQueryOption(const QString &escaped, int option)
{
    switch (option) {
    case 0:
        return escaped + QStringLiteral("%%");
    case 1:
        return QStringLiteral("%%") + escaped;
    case 2:
        return QStringLiteral("%%") + escaped + QStringLiteral("%%");
    default:
        return escaped;
    }
}

// Finds the address row by both texts, merges the flags into it or inserts a new row, then links
// it to the message. A messageUid of 0 stores the address alone. Returns the address row's id, not
// that of the link, or 0 on failure.
qint64 RecipientStore::saveToDB(const MessageRecipient &recipient, SQLDatabase *db, qint64 messageUid)
{
    if (!db)
        return 0;
    Transaction transaction(db);
    qint64 rowid = 0;
    bool ok = true;
    auto select = db->cachedStatement(store::lookup::kAddressByTexts);
    if (!select) {
        tbvDbLog(kSource, "Error creating select address statement, error = %d (%s)\n", db->LastErrorCode(),
                 db->LastErrorMessage().constData());
        return 0;
    }
    select->Bind(0, recipient.address());
    select->Bind(1, recipient.comment());
    if (select->NextRow()) {
        rowid = select->ValueInt64(0);
        const qint64 stored = select->ValueInt64(1);
        // The values are read out first, then the cached statement is reset so that it does not
        // keep its read open during the update and after this call.
        select->Reset();
        // An empty result from flagsToWrite() means that the stored flags can stay, which saves a
        // write for addresses that recur.
        if (const std::optional<qint64> merged = MessageRecipient::flagsToWrite(stored, recipient.flags())) {
            auto update = db->cachedStatement("update addresses set flags=? where ROWID = ?");
            if (!update) {
                tbvDbLog(kSource, "Error creating update address statement, error = %d (%s)\n",
                         db->LastErrorCode(), db->LastErrorMessage().constData());
            } else {
                update->Bind(0, (long long)*merged);
                update->Bind(1, (long long)rowid);
                if (!update->Execute()) {
                    tbvDbLog(kSource, "Failed to update a address'flags into db, error = %d (%s)\n",
                             db->LastErrorCode(), db->LastErrorMessage().constData());
                    ok = false;
                }
            }
        }
    } else {
        // NextRow() gives false both when there is no row and when the lookup failed. The error
        // code tells them apart, so that a failed lookup does not insert a second row for the same
        // texts.
        if (db->LastErrorCode() != 0)
            return 0;
        // The values go in by position, so this depends on the table's column order. The NULL
        // leaves the id to SQLite, and it is read back after the insert.
        auto insert = db->cachedStatement("insert into addresses values (NULL, ?, ?, ?)");
        if (!insert) {
            tbvDbLog(kSource, "Error creating insert address object statement, error = %d (%s)\n",
                     db->LastErrorCode(), db->LastErrorMessage().constData());
            return 0;
        }
        insert->Bind(0, recipient.address());
        insert->Bind(1, recipient.comment());
        insert->Bind(2, recipient.flags());
        if (!insert->Execute()) {
            tbvDbLog(kSource, "Failed to insert address object into db, error = %d (%s)\n", db->LastErrorCode(),
                     db->LastErrorMessage().constData());
            return 0;
        }
        rowid = db->LastInsertedRowID();
    }
    // The type is stored in the link and not in the address row, so one address can be a To
    // recipient of one message and a Cc recipient of another.
    if (messageUid != 0 && rowid != 0) {
        auto insert = db->cachedStatement("insert into recipients values (NULL, ?, ?, ?)");
        if (!insert) {
            tbvDbLog(kSource, "Error creating insert recipient statement, error = %d (%s)\n", db->LastErrorCode(),
                     db->LastErrorMessage().constData());
            ok = false;
        } else {
            insert->Bind(0, (long long)messageUid);
            insert->Bind(1, recipient.type());
            insert->Bind(2, (long long)rowid);
            if (!insert->Execute()) {
                tbvDbLog(kSource, "Failed to insert recipient object into db, error = %d (%s)\n",
                         db->LastErrorCode(), db->LastErrorMessage().constData());
                ok = false;
            }
        }
    }
    // A failed statement dooms the caller's whole transaction; report it as a failure.
    if (!transaction.commit() || !ok)
        return 0;
    return rowid;
}

// Writes the flag word as it stands, without the merge that saveToDB() does, so bits absent from
// the recipient are not carried over from the row here. Success means that the statement ran; the
// number of rows it changed is not looked at.
bool RecipientStore::updateFlagsToDB(MessageRecipient &recipient, SQLDatabase *db)
{
    if (!db)
        return false;
    // The two lists exclude each other, and the whitelist wins. The bit is cleared in the caller's
    // object too, so it agrees with what is written.
    if (recipient.isRecipientWhitelisted() && recipient.isRecipientBlacklisted())
        recipient.setFlags(recipient.flags() & ~kAddressBlacklisted);
    auto stmt = db->Statement(store::lookup::kAddressFlagsByTexts);
    if (!stmt) {
        tbvDbLog(kSource, "Error creating update address statement, error = %d (%s)\n", db->LastErrorCode(),
                 db->LastErrorMessage().constData());
        return false;
    }
    stmt->Bind(0, recipient.flags());
    stmt->Bind(1, recipient.address());
    stmt->Bind(2, recipient.comment());
    if (!runWrite(db, *stmt)) {
        tbvDbLog(kSource, "Failed to update a address'flags into db, error = %d (%s)\n", db->LastErrorCode(),
                 db->LastErrorMessage().constData());
        return false;
    }
    return true;
}

// A null address is refused, while an empty one is still looked up. No match and a failed
// statement both give nullopt; of these, a statement that does not prepare is logged.
std::optional<MessageRecipient> RecipientStore::findRecipientWithAddress(const QString &address,
                                                                           const QString &comment, SQLDatabase *db)
{
    if (address.isNull() || !db)
        return std::nullopt;
    auto *stmt = db->cachedStatement(store::lookup::kAddressLike);
    if (!stmt) {
        tbvDbLog(kSource, "Error creating find recipient statement, error = %d (%s)\n", db->LastErrorCode(),
                 db->LastErrorMessage().constData());
        return std::nullopt;
    }
    stmt->Bind(0, address);
    stmt->Bind(1, comment);
    if (!stmt->NextRow())
        return std::nullopt;
    // The row must be copied out before Reset(), which ends the statement's hold on it.
    MessageRecipient r = rowToRecipient(*stmt, kRecipientNone);
    stmt->Reset();
    return r;
}

// Changes every row of the address, whatever its comment. Bits are set before others are cleared,
// so a bit in both masks ends up cleared: flags 5 with setBits 2 and clearBits 4 become 7, then 3.
void RecipientStore::setFlags(qint64 setBits, qint64 clearBits, const QString &address, SQLDatabase *db)
{
    if (address.isNull() || !db)
        return;
    auto stmt = db->Statement("update addresses set flags = ((flags | ?) & ~?) where address like ? escape '\\'");
    if (!stmt) {
        tbvDbLog(kSource, "Error creating recipient set flags statement, error = %d (%s)\n", db->LastErrorCode(),
                 db->LastErrorMessage().constData());
        return;
    }
    stmt->Bind(0, (long long)setBits);
    stmt->Bind(1, (long long)clearBits);
    // Escaping keeps an underscore in an address from matching other addresses that differ in that
    // one character.
    stmt->Bind(2, stringByEscapingSQLQuery(address));
    if (!runWrite(db, *stmt))
        tbvDbLog(kSource, "Failed to set address object flag into db, error = %d (%s)\n", db->LastErrorCode(),
                 db->LastErrorMessage().constData());
}

// Adding to the whitelist also takes the address off the blacklist, so one update keeps the two
// exclusive. Removing it clears just the whitelist bit and does not blacklist it.
void RecipientStore::whitelistAddress(const QString &address, bool whitelist, SQLDatabase *db)
{
    if (whitelist)
        setFlags(kAddressWhitelisted, kAddressBlacklisted, address, db);
    else
        setFlags(0, kAddressWhitelisted, address, db);
}

// Mirrors whitelistAddress() with the two bits exchanged.
void RecipientStore::blacklistAddress(const QString &address, bool blacklist, SQLDatabase *db)
{
    if (blacklist)
        setFlags(kAddressBlacklisted, kAddressWhitelisted, address, db);
    else
        setFlags(0, kAddressBlacklisted, address, db);
}

// True when some row of the address, under any comment, has the sent-to bit; the whitelist bit is
// not consulted. A statement that does not prepare counts as no.
bool RecipientStore::isAddressTrusted(const QString &address, SQLDatabase *db)
{
    if (address.isNull() || !db)
        return false;
    // Only the existence of a row is read, so neither the selected id nor the sort order affects
    // the answer.
    auto stmt = db->Statement(
        "select ROWID from addresses where address like ? escape '\\' and (flags & ?) != 0 order by flags desc limit 1");
    if (!stmt)
        return false;
    stmt->Bind(0, stringByEscapingSQLQuery(address));
    stmt->Bind(1, (long long)kAddressSentTo);
    bool found = stmt->NextRow();
    stmt->Reset();
    return found;
}

// Adds an address row unless one with the same texts exists. An existing row is left as it is:
// unlike saveToDB(), this does not merge the given flags into it.
void RecipientStore::addNewAddress(const QString &address, const QString &comment, qint64 flags, SQLDatabase *db)
{
    if (address.isNull() || !db)
        return;
    QString trimmed = comment;
    // Strips blanks, tabs and quotes from both ends but leaves those inside, so "O'Neil" in double
    // quotes becomes O'Neil.
    auto isTrim = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\'' || c == u'"'; };
    while (!trimmed.isEmpty() && isTrim(trimmed.front()))
        trimmed.remove(0, 1);
    while (!trimmed.isEmpty() && isTrim(trimmed.back()))
        trimmed.chop(1);
    // The lookup and the insert below then both use an empty text for a missing comment.
    if (trimmed.isNull())
        trimmed = QStringLiteral("");
    auto select = db->Statement(
        "select * from addresses where address like ? escape '\\' and comment like ? escape '\\'");
    if (select) {
        select->Bind(0, stringByEscapingSQLQuery(address));
        select->Bind(1, stringByEscapingSQLQuery(trimmed));
        if (select->NextRow()) {
            select->Reset();
            return;
        }
    }
    auto insert = db->cachedStatement("insert into addresses values (NULL, ?, ?, ?)");
    if (!insert)
        return;
    insert->Bind(0, address);
    insert->Bind(1, trimmed);
    insert->Bind(2, (long long)flags);
    if (!runWrite(db, *insert))
        tbvDbLog(kSource, "Failed to insert address object into db, error = %d (%s)\n", db->LastErrorCode(),
                 db->LastErrorMessage().constData());
}

// Searches address rows that have a bit of acceptMask and none of rejectMask. One word is matched
// against the address and the words of the comment; with two, both must match in the comment. The
// result holds one entry per address, ignoring ASCII case.
QList<MessageRecipient> RecipientStore::findRecipientsWithString(const QString &text, int acceptMask,
                                                                   int rejectMask, SQLDatabase *db)
{
    QList<MessageRecipient> out;
    if (!db)
        return out;
    const QString trimmed = text.trimmed();
    qsizetype split = -1;
    // The first whitespace character is the only split point, so "ann van dyk" is searched as
    // "ann" and "van dyk".
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        if (trimmed[i].isSpace()) {
            split = i;
            break;
        }
    }
    // Typed text is matched literally; only the wildcards added here act as wildcards.
    QString condition;
    QStringList patterns;
    if (split < 0) {
        const QString w = stringByEscapingSQLQuery(trimmed);
        condition = QStringLiteral("flags & ? and flags & ? = 0 and (address like ? escape '\\' or comment like ? "
                                   "escape '\\' or comment like ? escape '\\')");
        // The third pattern finds a later word of the comment: "an" gives "% an%", which matches
        // "Mary Ann".
        patterns << w + u'%' << w + u'%' << QStringLiteral("% ") + w + u'%';
    } else {
        const QString a = stringByEscapingSQLQuery(trimmed.left(split));
        const QString b = stringByEscapingSQLQuery(trimmed.mid(split + 1));
        condition = QStringLiteral("flags & ? and flags & ? = 0 and (comment like ? escape '\\' or comment like ? "
                                   "escape '\\') and (comment like ? escape '\\' or comment like ? escape '\\')");
        // Each half may start the comment or a later word in it, so the order typed does not
        // matter: "smith jo" finds "Jo Smith".
        patterns << a + u'%' << QStringLiteral("% ") + a + u'%' << b + u'%' << QStringLiteral("% ") + b + u'%';
    }
    // The first half of the union ranks addresses linked to messages; the second adds matching
    // ones without a link, with weight and count 0. Dividing by 604800, the seconds in a week,
    // groups dates by week: 1300000 gives 2 with integer division. Within the same week the number
    // of uses decides. The outer grouping merges spellings of an address that differ in case
    // across both halves.
    const QString sql = QStringLiteral(
        "select *from ( select * from ( select address, comment, sel.flags, max(date_received) / 604800 as weight, "
        "count(date_received) as count from ( select * from addresses where %1 order by address, flags asc, rowid "
        "asc ) as sel , recipients, messages where recipients.address_id = sel.rowid and recipients.message_id = "
        "messages.rowid group by lower(address) order by weight desc, count desc, lower(address) ) union select "
        "address, comment, flags, 0 as weight, 0 as count from addresses left join recipients on "
        "recipients.address_id = addresses.rowid where message_id is null and %1 ) group by lower(address) order "
        "by weight desc, count desc, lower(address)")
                            .arg(condition);
    auto stmt = db->Statement(sql.toUtf8());
    if (!stmt) {
        tbvDbLog(kSource, "Error creating search Recipient statement, error = %d (%s)\n", db->LastErrorCode(),
                 db->LastErrorMessage().constData());
        return out;
    }
    // The condition stands in both halves of the union, so its parameters are bound twice in the
    // same order. One word takes 5 per round, 10 in all; two words take 6 and 12. A change to the
    // condition must keep its placeholders in step with patterns.
    int index = 0;
    for (int round = 0; round < 2; ++round) {
        stmt->Bind(index++, acceptMask);
        stmt->Bind(index++, rejectMask);
        for (const QString &p : patterns)
            stmt->Bind(index++, p);
    }
    while (stmt->NextRow())
        out << rowToRecipient(*stmt, kRecipientCompletion);
    return out;
}

// The type is a filter as well as the type given to each result. The query sets no order, so
// callers should not depend on one.
QList<MessageRecipient> RecipientStore::getRecipientsArrayForMessage(qint64 messageUid, int type, SQLDatabase *db)
{
    QList<MessageRecipient> out;
    if (!db)
        return out;
    auto stmt = db->Statement(
        "select addresses.address, addresses.comment, addresses.flags from recipients, addresses where "
        "recipients.message_id = ? and recipients.address_id = addresses.ROWID and recipients.type = ?");
    if (!stmt) {
        tbvDbLog(kSource, "Error creating select Recipient statement, error = %d (%s)\n", db->LastErrorCode(),
                 db->LastErrorMessage().constData());
        return out;
    }
    stmt->Bind(0, (long long)messageUid);
    stmt->Bind(1, (long long)type);
    while (stmt->NextRow())
        out << rowToRecipient(*stmt, type);
    return out;
}

// Returns recipients of all types; each takes its own from column 3, which follows the three that
// rowToRecipient() reads.
QList<MessageRecipient> RecipientStore::getRecipientsArrayForMessage(qint64 messageUid, SQLDatabase *db)
{
    QList<MessageRecipient> out;
    if (!db)
        return out;
    auto stmt = db->Statement(
        "select addresses.address, addresses.comment, addresses.flags, recipients.type from recipients, addresses "
        "where recipients.message_id = ? and recipients.address_id = addresses.ROWID");
    if (!stmt) {
        tbvDbLog(kSource, "Error creating select Recipient statement, error = %d (%s)\n", db->LastErrorCode(),
                 db->LastErrorMessage().constData());
        return out;
    }
    stmt->Bind(0, (long long)messageUid);
    while (stmt->NextRow())
        out << rowToRecipient(*stmt, stmt->ValueInt(3));
    return out;
}

// The first test accepts a row with the sent-to bit, the second drops those excluded from
// completion. The initialiser list must follow the order of the placeholders.
QList<MessageRecipient> RecipientStore::getAllAutocompleRecipientsFromDb(SQLDatabase *db)
{
    return listQuery(db, "select address, comment, flags from addresses where (flags & ?) and ((flags & ?) = 0);",
                     {kAddressSentTo, kAddressNoCompletion});
}

// The mask is passed twice, once to pick the bits and once to compare, so a row must have all bits
// of the mask.
QList<MessageRecipient> RecipientStore::getAllBlacklistedRecipientsFromDb(SQLDatabase *db)
{
    return listQuery(db, "select address, comment, flags from addresses where (flags & ?) = ?;",
                     {kAddressBlacklisted, kAddressBlacklisted});
}

QList<MessageRecipient> RecipientStore::getAllWhitelistedRecipientsFromDb(SQLDatabase *db)
{
    return listQuery(db, "select address, comment, flags from addresses where (flags & ?) = ?;",
                     {kAddressWhitelisted, kAddressWhitelisted});
}

QList<MessageRecipient> RecipientStore::getAllAddressesFromDb(SQLDatabase *db)
{
    return listQuery(db, "select address, comment, flags from addresses;", {});
}

// Removes only the message's links; the address rows stay, since other messages may use them. A
// messageUid of 0 is ignored, matching saveToDB(), which makes no link for it.
void RecipientStore::removeFromDB(SQLDatabase *db, qint64 messageUid)
{
    if (!db || messageUid == 0)
        return;
    auto stmt = db->Statement("delete from recipients where message_id=?");
    // The comma expression binds the id before the delete runs, and a missing statement skips both
    // and goes straight to the log.
    if (!stmt || (stmt->Bind(0, (long long)messageUid), !runWrite(db, *stmt)))
        tbvDbLog(kSource, "Couldn't delete recipient entry from db, error = %d (%s)\n", db->LastErrorCode(),
                 db->LastErrorMessage().constData());
}

void RecipientStore::removeObsoleteRecipientsFromDB(SQLDatabase *db)
{
    removeObsolete(db, kObsoleteRecipientsSql, {}, "recipients");
}

// Passes the protected mask as the statement's single parameter. A failure is only logged, so the
// caller does not learn of it.
void RecipientStore::removeObsoleteAddressesFromDB(SQLDatabase *db)
{
    removeObsolete(db, kObsoleteAddressesSql, {kAddressProtectedMask}, "addresses");
}

} // namespace tbv
