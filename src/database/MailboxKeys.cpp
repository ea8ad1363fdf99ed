/*
 * Renames the key at the front of an account's mailbox URLs. The rows to move are collected first,
 * then updated inside one transaction, and only after the commit are the loaded mailbox records
 * given their new URLs, so a failed write leaves them alone.
 */
#include "database/MailboxKeys.h"

#include "database/DatabaseLog.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/Transaction.h"

#include <QList>

#include <utility>

namespace tbv {

int moveAccountMailboxesToKey(qint64 account, const QString &fromKey, const QString &toKey, SQLDatabase *db)
{
    if (!db || fromKey.isEmpty() || toKey.isEmpty())
        return -1;
    QList<std::pair<qint64, QString>> moved;
    // Only the front of the URL is replaced: with keys "a/" and "b/", "a/Inbox/Old" becomes
    // "b/Inbox/Old".
    for (const SQLMailbox::StoredRow &row : SQLMailbox::getAllStoredRows(db))
        if (row.account == account && row.url.startsWith(fromKey))
            moved.append({row.uid, toKey + row.url.mid(fromKey.size())});
    if (moved.isEmpty())
        return 0;
    Transaction transaction(db);
    // A taken URL makes the update change no row, which is not an error, so the loop goes on.
    SQLiteStatement *update = db->cachedStatement("update mailboxes set url = ? where ROWID = ? and "
                                                  "not exists (select 1 from mailboxes where url = ?)");
    if (!update)
        return -1;
    for (const auto &[uid, url] : moved) {
        update->Reset();
        update->Bind(0, url);
        update->Bind(1, (long long)uid);
        update->Bind(2, url);
        if (!update->Execute()) {
            tbvDbLog("database/mailboxKeys", "Failed to move mailbox row %lld to %s, error = %d (%s)\n", (long long)uid,
                     qPrintable(url), db->LastErrorCode(), db->LastErrorMessage().constData());
            return -1;
        }
    }
    if (!transaction.commit())
        return -1;
    // Records already read follow their rows.
    int count = 0;
    for (const auto &[uid, url] : moved) {
        // A row that stayed behind finds its new URL under another id and is neither counted nor
        // renamed in memory.
        if (SQLMailbox::exactMailboxIDForURL(UrlString(url), db) != uid)
            continue;
        ++count;
        if (const tbv::Ref<SQLMailbox> m = SQLMailbox::getObjectWithUID(uid, db))
            m->setURL(UrlString(url));
    }
    return count;
}

} // namespace tbv
