/*
 * Stores mailboxes as rows of the mailboxes table and as shared objects of those rows, one row per
 * URL. Lookups mostly read row ids first and then get the objects through getObjectWithUID, whose
 * cache calls load on a miss. The update methods change an object in memory and mark columns
 * dirty, and saveToDB or saveFlagsOfRows later writes them inside a transaction, handing the dirty
 * marks back on failure. Message counts are not stored in the table but recounted after a load, a
 * save or a commit, on the main thread preferably through MailboxCounter. createDBTable must run
 * first, because it also merges duplicate rows and creates the unique index.
 */
#include "database/SQLMailbox.h"

#include "core/URLAdditions.h"
#include "database/AccountDirectory.h"
#include "database/DatabaseLog.h"
#include "database/MailQueueService.h"
#include "database/MailboxCounter.h"
#include "database/RecipientStore.h"
#include "database/SQLMessage.h"
#include "database/SQLSchema.h"
#include "database/StoreUtil.h"
#include "database/Transaction.h"
#include "platform/MainThread.h"

#include <mutex>

namespace tbv {

namespace {

// The source name given with this code's log lines.
const char *kSource = "database/sqlMailbox";
// Deleted rows leave the object cache: their ids are given out again.
[[maybe_unused]] const bool kForgetsDeletedRows =
    (CachedObject::forgetDeletedRows("mailboxes", CachedObject::classPoolID<SQLMailbox>()), true);

// Keys that attribute queries may name: columns of the table, never outside text.
bool isColumnName(const QString &key)
{
    // A column name cannot be bound as a parameter, so callers splice it into the SQL text and
    // this list decides what may get there. The modseq column is not in it: a query naming modseq
    // returns nothing. Case is ignored, as SQLite does for column names.
    static const QStringList columns = {QStringLiteral("ROWID"),    QStringLiteral("url"),
                                        QStringLiteral("account_id"), QStringLiteral("validity"),
                                        QStringLiteral("lastuid"),  QStringLiteral("flags")};
    return columns.contains(key, Qt::CaseInsensitive);
}

// Builds the text that narrows a query to rows having all the given bits, not just one of them.
// For flags 6 it gives " and (flags & 6) = 6", which a row with flags 7 passes and one with flags
// 2 does not. The value is written signed because saveToDB binds flags as a signed int, so a set
// top bit has the same form on both sides.
QString flagsCondition(quint32 flags)
{
    // Zero means no condition; the callers append the result unchecked, so it has to be an empty
    // text.
    if (flags == 0)
        return QString();
    return QStringLiteral(" and (flags & %1) = %1").arg(qint32(flags));
}

// The row ids sharing a URL with an earlier row, each with the earliest row of its URL.
QList<std::pair<qint64, qint64>> laterRowsOfOneURL(SQLDatabase *db, bool *ok)
{
    // With rows 3, 7 and 9 on one URL the result is (7, 3) and (9, 3): row 3 is the earliest and
    // is not listed. Rows without a URL are left out, since NULL equals nothing in SQL. The ok
    // flag tells an empty list from a read that failed, which the caller must not take for "no
    // duplicates".
    QList<std::pair<qint64, qint64>> out;
    auto stmt = db->Statement("select m.ROWID, (select min(k.ROWID) from mailboxes k where k.url = m.url) from mailboxes m "
                              "where m.ROWID > (select min(k.ROWID) from mailboxes k where k.url = m.url) order by m.ROWID");
    *ok = stmt != nullptr;
    if (!stmt)
        return out;
    while (stmt->NextRow())
        out.append({stmt->ValueInt64(0), stmt->ValueInt64(1)});
    *ok = db->LastErrorCode() == 0;
    return out;
}

// Runs one statement with its values bound in list order. With numbered parameters the first value
// is ?1 and the second ?2, so {later, keep} makes ?1 the later row wherever it appears in the
// text.
bool run(SQLDatabase *db, const char *sql, std::initializer_list<qint64> values)
{
    auto stmt = db->Statement(sql);
    if (!stmt)
        return false;
    int i = 0;
    for (qint64 v : values)
        stmt->Bind(i++, (long long)v);
    return stmt->Execute();
}

// Moves the messages of row `later` into row `keep` of the same URL, each message once: one the
// kept row has already (the same server uid under the same UIDVALIDITY, else the same Message-ID,
// date and size) goes with the later row. Under another UIDVALIDITY the moved rows' uids mean
// nothing here: they wait to be adopted by the next full listing, which the cleared mod-sequence
// asks for.
bool mergeRowInto(qint64 later, qint64 keep, SQLDatabase *db)
{
    // A missing validity on either side makes this comparison NULL rather than 1, and such rows
    // are then merged by the stricter path that does not rely on server uids.
    auto validity = db->Statement("select (select validity from mailboxes where ROWID = ?) = "
                                  "(select validity from mailboxes where ROWID = ?)");
    if (!validity)
        return false;
    validity->Bind(0, (long long)later);
    validity->Bind(1, (long long)keep);
    const bool sameValidity = validity->NextRow() && validity->ValueInt(0) == 1;
    // The read is finished here, before the statements below change the tables.
    validity->Reset();
    // Duplicates must go before the move: afterwards both copies would carry the same mailbox_id
    // and could not be told apart. A message with a server uid is compared by uid alone, so a
    // later row's uid 42 is dropped only if the kept row has a 42. The comparison by Message-ID
    // applies when neither copy has a uid. "is" lets two NULL dates or sizes count as equal, which
    // "=" would not.
    const bool removed =
        sameValidity
            ? run(db,
                  "delete from messages where mailbox_id = ?1 and exists (select 1 from messages k where "
                  "k.mailbox_id = ?2 and ((messages.remote_id > 0 and k.remote_id = messages.remote_id) or "
                  "(ifnull(messages.remote_id, 0) <= 0 and ifnull(k.remote_id, 0) <= 0 and messages.message_id != 0 "
                  "and k.message_id = messages.message_id and k.date_sent is messages.date_sent and "
                  "k.size is messages.size)))",
                  {later, keep})
            : run(db,
                  "delete from messages where mailbox_id = ?1 and exists (select 1 from messages k where "
                  "k.mailbox_id = ?2 and messages.message_id != 0 and k.message_id = messages.message_id and "
                  "k.date_sent is messages.date_sent and k.size is messages.size)",
                  {later, keep});
    if (!removed)
        return false;
    // This has to come before the move too, while mailbox_id still singles out the later row's
    // messages; run afterwards, it would also clear the uids the kept row's own messages rightly
    // have.
    if (!sameValidity && !run(db, "update messages set remote_id = 0 where mailbox_id = ?", {later}))
        return false;
    // The later row's owner is the newest claim to the URL; the mod-sequence no longer vouches for
    // the merged rows.
    return run(db, "update messages set mailbox_id = ?2 where mailbox_id = ?1", {later, keep})
           && run(db, "update messages set original_mailbox_id = ?2 where original_mailbox_id = ?1", {later, keep})
           && run(db,
                  "update mailboxes set account_id = (select account_id from mailboxes where ROWID = ?1), "
                  "flags = flags | (select flags from mailboxes where ROWID = ?1), modseq = 0 where ROWID = ?2",
                  {later, keep})
           && run(db, "delete from mailboxes where ROWID = ?", {later});
}

// One row per URL, kept by a unique index. A data folder from before the index may hold two rows of
// one URL (a tool's run and the application's account each made one): they become one first, in one
// transaction, so that a failure leaves the file as it was for the next start.
void keepOneRowPerURL(SQLDatabase *db)
{
    // The index is the sign that the merge has been done, so later starts stop here without
    // searching for duplicates.
    if (SQLIsObjectExists("mailboxes_url", "index", db))
        return;
    Transaction transaction(db);
    bool ok = true;
    // The list is read completely before the first merge, because merging deletes rows from the
    // table being searched.
    const QList<std::pair<qint64, qint64>> later = laterRowsOfOneURL(db, &ok);
    for (const auto &[row, keep] : later) {
        ok = ok && mergeRowInto(row, keep, db);
        if (ok)
            tbvDbLog(kSource, "merged mailbox row %lld into row %lld of the same URL\n", (long long)row, (long long)keep);
    }
    // The index is created last, since SQLite refuses a unique index while two rows still share a
    // URL. After a failed merge it is skipped, so the next start tries again.
    ok = ok && db->DirectStatement("create unique index mailboxes_url on mailboxes(url)");
    if (!(transaction.commit() && ok))
        tbvDbLog(kSource, "Cannot merge the mailbox rows of one URL, error = %d (%s)\n", db->LastErrorCode(),
                 db->LastErrorMessage().constData());
}

} // namespace

void SQLMailbox::createDBTable(SQLDatabase *db)
{
    // The entry with null names ends the list.
    TableColumnRecord columns[] = {
        {"ROWID", "INTEGER PRIMARY KEY", 0, 0}, {"url", "TEXT", 0, 0},     {"account_id", "INTEGER", 0, 0},
        {"validity", "INTEGER", 0, 0},          {"lastuid", "INTEGER", 0, 0}, {"flags", "INTEGER", 0, 0},
        {"modseq", "INTEGER", 0, 0},            {nullptr, nullptr, 0, 0},
    };
    if (!SQLCreateTable("mailboxes", columns, db)) {
        tbvDbLog(kSource, "Cannot create the mailboxes table!\n");
        return;
    }
    // Needs the table to exist, hence the return above when creating it fails.
    keepOneRowPerURL(db);
}

tbv::Ref<SQLMailbox> SQLMailbox::createMailbox(const tbv::UrlString &url, qint64 account, quint32 flags,
                                               SQLDatabase *db)
{
    tbv::Ref<SQLMailbox> mailbox(new SQLMailbox);
    mailbox->m_url = url;
    mailbox->m_account = account;
    mailbox->m_flags = flags;
    // Without a database the caller gets an object that exists only in memory, with no row and
    // nothing announced.
    if (!db)
        return mailbox;
    // One row per URL: the row another account made for it (a tool's run into the same data folder)
    // is taken over with its messages instead of doubled. The row keeps its own bits.
    if (const qint64 existing = exactMailboxIDForURL(url, db)) {
        // The object of the existing row is returned instead of the new one, which is dropped, so
        // callers must use the result and not assume a fresh row.
        tbv::Ref<SQLMailbox> row = getObjectWithUID(existing, db);
        if (!row)
            return nullptr;
        row->updateAccount(account, db);
        // The caller's flags replace the row's, except for the bits in kMailboxKeptOnSync, which
        // survive if the row had them.
        row->updateFlags(flags | (row->flags() & kMailboxKeptOnSync), db);
        if (row->saveToDB(db) <= 0) {
            tbvDbLog(kSource, "Couldn't take over the mailbox entry in db\n");
            return nullptr;
        }
        return row;
    }
    if (mailbox->saveToDB(db) <= 0) {
        tbvDbLog(kSource, "Couldn't insert mailbox entry into db\n");
        return nullptr;
    }
    // Comes after the save because the message carries the row id, which a new mailbox gets only
    // from its insert. Taking over an existing row announces nothing here.
    mailbox->notifyAutoFiler(false);
    return mailbox;
}

// Queues a message that names the mailbox by row id. Without a mail manager, or for a mailbox that
// has no row yet, nothing is sent.
void SQLMailbox::notifyAutoFiler(bool removed)
{
    auto manager = MailQueueService::defaultMailManager();
    if (!manager || uid() == 0)
        return;
    manager->addMessage(0, 4,
                        {{QStringLiteral("action"), removed ? QStringLiteral("removemailbox") : QStringLiteral("addmailbox")},
                         {QStringLiteral("mailbox"), QVariant::fromValue<qint64>(uid())}});
}

// Reads one row into a new object and starts its count. getObjectWithUID passes this to the cache
// as the loader; going through it is what keeps callers on a shared object.
tbv::Ref<SQLMailbox> SQLMailbox::load(qint64 uid, SQLDatabase *db)
{
    auto stmt = db->Statement("select url,account_id,validity,lastuid,flags,modseq from mailboxes where ROWID = ?");
    if (!stmt) {
        tbvDbLog(kSource, "Error creating object statement, error = %d (%s)\n", db->LastErrorCode(),
                 db->LastErrorMessage().constData());
        return nullptr;
    }
    stmt->Bind(0, (long long)uid);
    // No row with error code 0 just means the id does not exist, which is not logged; both cases
    // return null.
    if (!stmt->NextRow()) {
        if (db->LastErrorCode() != 0)
            tbvDbLog(kSource, "Failed executing statement, error = %d (%s)\n", db->LastErrorCode(),
                     db->LastErrorMessage().constData());
        return nullptr;
    }
    tbv::Ref<SQLMailbox> mailbox(new SQLMailbox);
    mailbox->m_url = tbv::UrlString(stmt->ValueQString(0));
    mailbox->m_account = stmt->ValueInt64(1);
    // saveToDB binds this as a signed int, so 4294967295 is stored as -1; narrowing the -1 read
    // back to 32 unsigned bits restores 4294967295.
    mailbox->m_validity = quint32(stmt->ValueInt64(2));
    mailbox->m_lastUID = stmt->ValueInt64(3);
    mailbox->m_flags = quint32(stmt->ValueInt(4));
    mailbox->m_modSeq = quint64(stmt->ValueInt64(5));
    // Only one row was stepped, so the statement would stay open during the count that follows.
    stmt->Reset();
    // The id must be set before counting, which does nothing for uid 0.
    mailbox->setuid(uid);
    mailbox->updateMessageCountsWithDB(db);
    return mailbox;
}

tbv::Ref<SQLMailbox> SQLMailbox::getObjectWithUID(qint64 uid, SQLDatabase *db)
{
    if (uid == 0)
        return nullptr;
    return loadCached<SQLMailbox>(uid, db, &SQLMailbox::load);
}

// Finds a row by URL ignoring ASCII case, as SQLite's "like" does; escaping keeps "%" and "_" in
// the URL from acting as wildcards. If several rows differ only in case, the lowest row id wins.
// Returns 0 for a null database, an empty URL, no match or an error. Use exactMailboxIDForURL
// where case matters.
qint64 SQLMailbox::getMailboxIDForURL(const tbv::UrlString &url, SQLDatabase *db)
{
    if (!db || url.isEmpty())
        return 0;
    auto stmt = db->Statement("select ROWID from mailboxes where url like ? escape '\\' order by ROWID limit 1");
    if (!stmt) {
        tbvDbLog(kSource, "Error creating select Mailbox statement, error = %d (%s)\n", db->LastErrorCode(),
                 db->LastErrorMessage().constData());
        return 0;
    }
    stmt->Bind(0, stringByEscapingSQLQuery(url.toString()));
    if (!stmt->NextRow()) {
        if (db->LastErrorCode() != 0)
            tbvDbLog(kSource, "Failed executing statement, error = %d (%s)\n", db->LastErrorCode(),
                     db->LastErrorMessage().constData());
        return 0;
    }
    const qint64 id = stmt->ValueInt64(0);
    stmt->Reset();
    return id;
}

// Compares the URL with its case, the same sense of equality the unique index uses. createMailbox
// depends on that: a match ignoring case could take over a different mailbox.
qint64 SQLMailbox::exactMailboxIDForURL(const tbv::UrlString &url, SQLDatabase *db)
{
    auto stmt = db ? db->Statement("select ROWID from mailboxes where url = ?") : nullptr;
    if (!stmt)
        return 0;
    stmt->Bind(0, url.toString());
    const qint64 id = stmt->NextRow() ? stmt->ValueInt64(0) : 0;
    stmt->Reset();
    return id;
}

tbv::Ref<SQLMailbox> SQLMailbox::getMailboxForURL(const tbv::UrlString &url, SQLDatabase *db)
{
    const qint64 id = getMailboxIDForURL(url, db);
    return id ? getObjectWithUID(id, db) : nullptr;
}

// The shared search behind the attribute and account queries. The key is checked and spliced in,
// while the value is escaped, turned into a pattern by option and bound. Results come in URL
// order, and an unknown key gives an empty list.
QList<tbv::Ref<SQLMailbox>> SQLMailbox::objectQuery(const QString &value, const QString &key, int option,
                                                    quint32 flags, SQLDatabase *db)
{
    QList<tbv::Ref<SQLMailbox>> out;
    if (!db || !isColumnName(key))
        return out;
    const QString sql = QStringLiteral("select ROWID from mailboxes where %1 like ? escape '\\'%2 order by url")
                            .arg(key, flagsCondition(flags));
    auto stmt = db->Statement(sql.toUtf8());
    if (!stmt)
        return out;
    stmt->Bind(0, stringWithQueryOption(stringByEscapingSQLQuery(value), option));
    // Ids are gathered first because getObjectWithUID may run statements of its own on this
    // connection; a row that has vanished by then is skipped.
    QList<qint64> ids;
    while (stmt->NextRow())
        ids << stmt->ValueInt64(0);
    for (qint64 id : ids)
        if (auto mailbox = getObjectWithUID(id, db))
            out << mailbox;
    return out;
}

QList<tbv::Ref<SQLMailbox>> SQLMailbox::getMailboxesForAccount(qint64 account, SQLDatabase *db)
{
    // Option 3 asks for an exact match. "like" compares the number as text, so account 5 finds 5
    // but not 15 or 50.
    return objectQuery(QString::number(account), QStringLiteral("account_id"), 3, 0, db);
}

QList<tbv::Ref<SQLMailbox>> SQLMailbox::getSubscribedMailboxesForAccount(qint64 account, SQLDatabase *db)
{
    return objectQuery(QString::number(account), QStringLiteral("account_id"), 3, kMailboxSubscribed, db);
}

tbv::Ref<SQLMailbox> SQLMailbox::getMailboxWithPath(const QString &path, qint64 account, SQLDatabase *db)
{
    // The path is derived from the URL and is no column, so the account's mailboxes are loaded and
    // compared one by one, ignoring case. The first match in URL order is returned.
    for (const auto &mailbox : getMailboxesForAccount(account, db))
        if (mailbox->path().compare(path, Qt::CaseInsensitive) == 0)
            return mailbox;
    return nullptr;
}

QList<tbv::Ref<SQLMailbox>> SQLMailbox::getMailboxesWithAttribute(const QString &value, const QString &key,
                                                                  int option, SQLDatabase *db)
{
    return objectQuery(value, key, option, 0, db);
}

QList<tbv::Ref<SQLMailbox>> SQLMailbox::getMailboxesWithAttribute(const QString &value, const QString &key,
                                                                  int option, quint32 flags, SQLDatabase *db)
{
    return objectQuery(value, key, option, flags, db);
}

// Returns plain values straight from the table, without creating or caching objects and so without
// starting their message counts.
QList<SQLMailbox::StoredRow> SQLMailbox::getAllStoredRows(SQLDatabase *db)
{
    QList<StoredRow> out;
    auto stmt = db ? db->Statement("select ROWID,url,account_id,flags from mailboxes order by url") : nullptr;
    if (!stmt)
        return out;
    while (stmt->NextRow())
        out.append({stmt->ValueInt64(0), stmt->ValueQString(1), stmt->ValueInt64(2), quint32(stmt->ValueInt(3))});
    return out;
}

// Gives one column of the matching rows as text, one entry per row, with repeated values kept and
// in no fixed order. Both the field and the key are spliced into the SQL, so both must pass
// isColumnName.
QStringList SQLMailbox::getField(const QString &field, const QString &value, const QString &key, int option,
                                 quint32 flags, SQLDatabase *db)
{
    QStringList out;
    if (!db || !isColumnName(key) || !isColumnName(field))
        return out;
    const QString sql = QStringLiteral("select %1 from mailboxes where %2 like ? escape '\\'%3")
                            .arg(field, key, flagsCondition(flags));
    auto stmt = db->Statement(sql.toUtf8());
    if (!stmt)
        return out;
    stmt->Bind(0, stringWithQueryOption(stringByEscapingSQLQuery(value), option));
    while (stmt->NextRow())
        out << stmt->ValueQString(0);
    return out;
}

int SQLMailbox::getCountOfMailboxesWithAttribute(const QString &value, const QString &key, int option,
                                                 SQLDatabase *db)
{
    if (!db || !isColumnName(key))
        return 0;
    const QString escaped = stringByEscapingSQLQuery(value);
    const bool twoForms = key == u"url" && escaped.endsWith(u'/');
    QString sql = twoForms ? QStringLiteral("select count (ROWID) from mailboxes where %1 like ? escape '\\' or %1 "
                                            "like ? escape '\\'")
                           : QStringLiteral("select count(*) from mailboxes where %1 like ? escape '\\'");
    auto stmt = db->Statement(sql.arg(key).toUtf8());
    if (!stmt)
        return 0;
    stmt->Bind(0, stringWithQueryOption(escaped, option));
    if (twoForms) {
        // The URL without its trailing slash, with the same kind of match.
        stmt->Bind(1, stringWithQueryOption(escaped.left(escaped.size() - 1), option));
    }
    int count = 0;
    if (stmt->NextRow()) {
        count = stmt->ValueInt(0);
        stmt->Reset();
    }
    return count;
}

QList<tbv::Ref<SQLMailbox>> SQLMailbox::getAllMailboxesForDb(SQLDatabase *db)
{
    QList<tbv::Ref<SQLMailbox>> out;
    if (!db)
        return out;
    auto stmt = db->Statement("select ROWID from mailboxes order by url;");
    if (!stmt)
        return out;
    QList<qint64> ids;
    while (stmt->NextRow())
        ids << stmt->ValueInt64(0);
    for (qint64 id : ids)
        if (auto mailbox = getObjectWithUID(id, db))
            out << mailbox;
    return out;
}

QString SQLMailbox::getMailboxPathForURL(const tbv::UrlString &url) { return mailboxPathForURL(url); }

// Deletes rows under the account's URL that belong neither to this account nor to a configured
// one. Without an account directory only the given account's rows are spared.
void SQLMailbox::cleanupOrphanMailboxesForAccountID(qint64 account, const tbv::UrlString &accountURL,
                                                    SQLDatabase *db)
{
    if (!db || accountURL.isEmpty())
        return;
    // Rows of any configured account are never orphans, whatever their URL: two accounts with
    // the same URL must not delete each other's mailboxes and messages.
    QList<qint64> configured;
    if (auto directory = AccountDirectory::shared())
        for (const AccountSummary &a : directory->accounts())
            configured << a.objectID;
    QString sql = QStringLiteral("delete from mailboxes where url like ? escape '\\' and account_id != ?");
    if (!configured.isEmpty()) {
        // One placeholder per configured id, matching the binds below: ids 3 and 8 give "not in
        // (?,?)" and go to positions 2 and 3, after the URL pattern and the account.
        QStringList marks;
        for (int i = 0; i < configured.size(); ++i)
            marks << QStringLiteral("?");
        sql += QStringLiteral(" and account_id not in (%1)").arg(marks.join(u','));
    }
    auto stmt = db->Statement(sql.toUtf8());
    if (!stmt) {
        tbvDbLog(kSource, "Error creating delete mailbox statement, error = %d (%s)\n", db->LastErrorCode(),
                 db->LastErrorMessage().constData());
        return;
    }
    // The wildcard is added after escaping, so it alone matches freely while a "%20" inside the
    // URL stays literal.
    stmt->Bind(0, stringByEscapingSQLQuery(accountURL.toString()) + u'%');
    stmt->Bind(1, (long long)account);
    for (int i = 0; i < configured.size(); ++i)
        stmt->Bind(2 + i, (long long)configured[i]);
    Transaction transaction(db);
    bool ok = stmt->Execute();
    if (!(transaction.commit() && ok))
        tbvDbLog(kSource, "Failed to delete mailbox object into db, error = %d (%s)\n", db->LastErrorCode(),
                 db->LastErrorMessage().constData());
}

// Like the other update methods, changes the object only and does not use its database argument;
// the row follows with the next saveToDB.
int SQLMailbox::updateURL(const tbv::UrlString &url, SQLDatabase *)
{
    store::changeColumn(*this, m_url, url, ColURL);
    return 0;
}

int SQLMailbox::updateAccount(qint64 account, SQLDatabase *)
{
    store::changeColumn(*this, m_account, account, ColAccount);
    return 0;
}

int SQLMailbox::updateValidity(quint32 validity, SQLDatabase *)
{
    store::changeColumn(*this, m_validity, validity, ColValidity);
    return 0;
}

int SQLMailbox::updateLastUID(qint64 lastUID, SQLDatabase *)
{
    store::changeColumn(*this, m_lastUID, lastUID, ColLastUID);
    return 0;
}

int SQLMailbox::updateModSeq(quint64 modSeq, SQLDatabase *)
{
    store::changeColumn(*this, m_modSeq, modSeq, ColModSeq);
    return 0;
}

// Keeps the low 32 bits, so 0x100000001 becomes 1. Unlike the simpler update methods it also tells
// the mail manager when kMailboxBrainless flips: setting the bit announces the mailbox as removed,
// clearing it as added.
int SQLMailbox::updateFlags(quint64 flags64, SQLDatabase *)
{
    const quint32 flags = quint32(flags64);
    if (flags == m_flags)
        return 0;
    // XOR leaves the bits that differ, so the message goes out on a flip and not on every flags
    // change. A mailbox without a row is skipped, as the message needs its id.
    if (((flags ^ m_flags) & kMailboxBrainless) && uid() != 0) {
        auto manager = MailQueueService::defaultMailManager();
        if (manager)
            manager->addMessage(0, 4,
                                {{QStringLiteral("action"), (flags & kMailboxBrainless) ? QStringLiteral("removemailbox")
                                                                                         : QStringLiteral("addmailbox")},
                                 {QStringLiteral("mailbox"), QVariant::fromValue<qint64>(uid())}});
    }
    m_flags = flags;
    markDirty(ColFlags);
    return 0;
}

QString SQLMailbox::displayName() const
{
    QString text = m_url.toString();
    while (text.endsWith(u'/'))
        text.chop(1);
    const qsizetype slash = text.lastIndexOf(u'/');
    return tbv::UrlString::percentDecoded(slash >= 0 ? text.mid(slash + 1) : text);
}

namespace {
// Flags with an empty top byte give the plain folder. Otherwise the first matching role wins in
// the order tested, so inbox comes before sent if both bits are set, and a top byte with none of
// these roles gives the smart folder.
QString imageName(quint32 flags, bool small)
{
    QString base;
    if ((flags & 0xFF000000u) == 0)
        base = QStringLiteral("mbox-folder");
    else if (flags & kMailboxInbox)
        base = QStringLiteral("mbox-inbox");
    else if (flags & kMailboxSent)
        base = QStringLiteral("mbox-sent");
    else if (flags & kMailboxDrafts)
        base = QStringLiteral("mbox-drafts");
    else if (flags & kMailboxJunk)
        base = QStringLiteral("mbox-junk");
    else if (flags & kMailboxTrash)
        base = QStringLiteral("mbox-trash");
    else
        base = QStringLiteral("mbox-folder-smart");
    return base + (small ? QStringLiteral("-small.png") : QStringLiteral(".png"));
}
} // namespace

QString SQLMailbox::largeImageName() const
{
    return imageName(m_flags, false);
}

QString SQLMailbox::smallImageName() const
{
    return imageName(m_flags, true);
}

// Inserts an object that has no row, updates the dirty columns of one that has, and writes nothing
// for a clean one. Returns the row id, or -1 on failure with the dirty marks restored so that a
// later save tries again.
qint64 SQLMailbox::saveToDB(SQLDatabase *db)
{
    if (!db)
        return -1;
    if (!isSaved()) {
        // Taken before the members are bound, so that a change made during the insert marks its
        // column again.
        const quint64 taken = takeDirtyColumns();
        auto stmt = db->Statement("insert into mailboxes (url, account_id, validity, lastuid, flags, modseq) values (?, ?, ?, ?, ?, ?)");
        if (!stmt) {
            tbvDbLog(kSource, "Error creating insert mailbox statement, error = %d (%s)\n", db->LastErrorCode(),
                     db->LastErrorMessage().constData());
            returnDirtyColumns(taken);
            return -1;
        }
        stmt->Bind(0, m_url.toString());
        stmt->Bind(1, (long long)m_account);
        stmt->Bind(2, int(m_validity));
        stmt->Bind(3, (long long)m_lastUID);
        stmt->Bind(4, int(m_flags));
        stmt->Bind(5, (long long)m_modSeq);
        if (insertNewRow(db, *stmt, kSource, "Failed to insert mailbox object into db, error = %d (%s)\n") < 0) {
            returnDirtyColumns(taken);
            return -1;
        }
        markSaved();
    } else if (isDirty()) {
        // The position of each name has to agree with its Col bit and with the order of the binds
        // below.
        static const std::vector<const char *> names = {"flags", "url", "account_id", "validity", "lastuid", "modseq"};
        // Taken before the values are read: a change made meanwhile stays dirty for the next save.
        const quint64 dirty = takeDirtyColumns();
        const QByteArray sql = updateStatementSQL("mailboxes", names, dirty);
        if (!sql.isEmpty()) {
            auto stmt = db->Statement(sql);
            if (!stmt) {
                tbvDbLog(kSource, "Error update mailbox statement, error = %d (%s)\n", db->LastErrorCode(),
                         db->LastErrorMessage().constData());
                returnDirtyColumns(dirty);
                return -1;
            }
            // Values read inside the write transaction: saves from two connections write in order.
            Transaction transaction(db);
            // Positions count only the dirty columns: with flags and lastuid dirty, flags is 0,
            // lastuid 1 and the row id 2. Moving one of these blocks would write values into the
            // wrong columns.
            int i = 0;
            if (dirty & (1u << ColFlags))
                stmt->Bind(i++, int(m_flags));
            if (dirty & (1u << ColURL))
                stmt->Bind(i++, m_url.toString());
            if (dirty & (1u << ColAccount))
                stmt->Bind(i++, (long long)m_account);
            if (dirty & (1u << ColValidity))
                stmt->Bind(i++, int(m_validity));
            if (dirty & (1u << ColLastUID))
                stmt->Bind(i++, (long long)m_lastUID);
            if (dirty & (1u << ColModSeq))
                stmt->Bind(i++, (long long)m_modSeq);
            stmt->Bind(i, (long long)uid());
            bool ok = stmt->Execute();
            if (!(transaction.commit() && ok)) {
                tbvDbLog(kSource, "Failed to update mailbox object into db, error = %d (%s)\n", db->LastErrorCode(),
                         db->LastErrorMessage().constData());
                returnDirtyColumns(dirty);
                return -1;
            }
        }
    }
    // Runs even when nothing was dirty, so each successful save also refreshes the counts.
    updateMessageCountsWithDB(db);
    return uid();
}

// Writes the flags of several mailboxes in one transaction, all or none. On failure the objects
// keep their new flags in memory, marked dirty, while the rows stay as they were.
bool SQLMailbox::saveFlagsOfRows(const QList<std::pair<qint64, quint32>> &rows, SQLDatabase *db)
{
    if (!db)
        return false;
    Transaction transaction(db);
    SQLiteStatement *update = db->cachedStatement("update mailboxes set flags = ? where ROWID = ?");
    if (!update)
        return false;
    constexpr quint64 flagsColumn = 1u << ColFlags;
    QList<tbv::Ref<SQLMailbox>> written;
    // Written flags are dirty again when the whole change does not reach the file.
    const auto failed = [&written, flagsColumn] {
        for (const tbv::Ref<SQLMailbox> &m : written)
            m->returnDirtyColumns(flagsColumn);
        return false;
    };
    for (const auto &[uid, flags] : rows) {
        tbv::Ref<SQLMailbox> m = getObjectWithUID(uid, db);
        if (!m)
            return failed();
        m->updateFlags(flags, db);
        // All marks are taken at once, then those this statement does not write are given back;
        // dropping them would lose a pending URL or validity change.
        const quint64 dirty = m->takeDirtyColumns();
        // Other columns changed meanwhile stay for the next full save.
        m->returnDirtyColumns(dirty & ~flagsColumn);
        // The same cached statement serves each row and must be reset before it can take new
        // values.
        update->Reset();
        update->Bind(0, int(m->m_flags));
        update->Bind(1, (long long)uid);
        // Added before the statement runs, so that a failure on this very row gives its mark back
        // too.
        written.append(m);
        if (!update->Execute()) {
            tbvDbLog(kSource, "Failed to update mailbox flags, error = %d (%s)\n", db->LastErrorCode(),
                     db->LastErrorMessage().constData());
            return failed();
        }
    }
    // A failed commit undoes the rows already written, so their marks are returned as well.
    return transaction.commit() || failed();
}

// Deletes the mailbox and its messages in one transaction, so a failure leaves both. The removal
// is announced beforehand, while the row still exists.
bool SQLMailbox::removeFromDB(SQLDatabase *db)
{
    if (!db || uid() == 0)
        return false;
    notifyAutoFiler(true);
    Transaction transaction(db);
    SQLMessage::removeMessagesForMailbox(uid(), db);
    const QByteArray sql = "delete from mailboxes where ROWID=" + QByteArray::number(uid());
    bool ok = db->DirectStatement(sql.constData());
    if (!(transaction.commit() && ok)) {
        tbvDbLog(kSource, "Couldn't delete mailbox entry from db");
        return false;
    }
    if (isCached())   // normally gone already: deleted rows leave the cache as they go
        removeFromCache();
    return true;
}

// Refreshes the counts, on the main thread by asking MailboxCounter; if that declines the request,
// the count is done here after all.
void SQLMailbox::updateMessageCountsWithDB(SQLDatabase *db)
{
    if (!db || uid() == 0)
        return;
    // The main thread runs the windows: a count there would hold them for as long as the mailbox
    // is large.
    if (isMainThread() && MailboxCounter::request(uid()))
        return;
    countMessagesNow(db);
}

// Counts and stores the result unless a count begun later has already stored its own. Returns
// false when the result was dropped or there was nothing to count.
bool SQLMailbox::countMessagesNow(SQLDatabase *db)
{
    if (!db || uid() == 0)
        return false;
    // The ticket is drawn before reading, so it orders counts by their start. If count 1 is slow
    // and count 2 stores first, m_countsSetBy is 2 and count 1 is discarded, as it may have read
    // older rows.
    const quint64 ticket = m_countTickets.fetch_add(1, std::memory_order_relaxed) + 1;
    const SQLMessage::MailboxCounts counts = SQLMessage::getMessageCountsForMailbox(uid(), db);
    // Locked only after the query, so a long count does not block another from storing its result.
    std::lock_guard<std::mutex> guard(m_countsLock);
    if (ticket < m_countsSetBy)
        return false;
    m_countsSetBy = ticket;
    setTotalMessagesCount(quint32(counts.total));
    setTotalUnreadMessagesCount(quint32(counts.unread));
    setTotalDeferredMessagesCount(quint32(counts.deferred));
    // Set after the three totals with release order: a thread that reads it as true with acquire
    // order also sees totals already stored.
    m_countsKnown.store(true, std::memory_order_release);
    return true;
}

// Connects commits to the counters: SQLDatabase calls the hook for each mailbox noted in the
// transaction, once the outermost commit has released its lock. Repeated calls have no effect.
void registerMailboxCommitHooks()
{
    static std::once_flag once;
    std::call_once(once, [] {
        MailboxCommitHooks hooks;
        hooks.recountMessages = [](qint64 mailboxUid, SQLDatabase *db) {
            if (auto mailbox = SQLMailbox::getObjectWithUID(mailboxUid, db))
                mailbox->updateMessageCountsWithDB(db);
        };
        setMailboxCommitHooks(hooks);
    });
}

} // namespace tbv
