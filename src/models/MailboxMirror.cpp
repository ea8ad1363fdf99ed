#include "models/MailboxMirror.h"

#include "core/Log.h"
#include "core/ModelNotifications.h"
#include "database/MailboxCounter.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "database/Transaction.h"
#include "models/Controllers.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/ThreadChecks.h"

#include <QHash>
#include <QSet>

namespace tbv {

namespace {

struct PendingFlags {
    quint32 flags = 0;
    int writes = 0;
};

// Main thread only.
struct Mirror {
    bool active = false;
    // Posts from the counter's thread that arrive after a stop are dropped.
    quint64 generation = 0;
    QList<MailboxRow> rows;   // ordered by url, as the store orders them
    // What the main thread wrote and the store may not hold yet: a reload read before the write
    // must not undo it.
    QHash<qint64, PendingFlags> pendingFlags;
    QHash<qint64, int> pendingRemovals;
};

Mirror &mirror()
{
    static Mirror m;
    return m;
}

// What SQL LIKE folds: ASCII letters only.
QString asciiLower(const QString &s)
{
    QString out = s;
    for (QChar &c : out)
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(c.unicode() + 32);
    return out;
}

MailboxRow rowOf(const SQLMailbox::StoredRow &stored)
{
    MailboxRow r;
    r.uid = stored.uid;
    r.url = stored.url;
    r.accountId = stored.account;
    r.flags = stored.flags;
    r.countsKnown = false;
    return r;
}

// The stored rows with what the copy knows that they do not: counts, and the main thread's writes
// still on their way. Rows new to the copy have their counts announced.
void apply(const QList<SQLMailbox::StoredRow> &stored)
{
    Mirror &m = mirror();
    QHash<qint64, MailboxRow> known;
    for (const MailboxRow &r : std::as_const(m.rows))
        known.insert(r.uid, r);
    QList<MailboxRow> rows;
    rows.reserve(stored.size());
    for (const SQLMailbox::StoredRow &s : stored) {
        if (m.pendingRemovals.contains(s.account))
            continue;
        MailboxRow r = rowOf(s);
        if (auto old = known.constFind(s.uid); old != known.constEnd()) {
            r.totalMessagesCount = old->totalMessagesCount;
            r.totalUnreadMessagesCount = old->totalUnreadMessagesCount;
            r.totalDeferredMessagesCount = old->totalDeferredMessagesCount;
            r.countsKnown = old->countsKnown;
        }
        if (auto pending = m.pendingFlags.constFind(s.uid); pending != m.pendingFlags.constEnd())
            r.flags = pending->flags;
        if (!r.countsKnown)
            MailboxCounter::requestFigures(r.uid);
        rows.append(r);
    }
    m.rows = std::move(rows);
}

// Counts the folders show already are not announced again: each announcement reloads the panes.
bool onCounts(qint64 uid, quint32 total, quint32 unread, quint32 deferred)
{
    for (MailboxRow &r : mirror().rows)
        if (r.uid == uid) {
            if (r.countsKnown && r.totalMessagesCount == total && r.totalUnreadMessagesCount == unread &&
                r.totalDeferredMessagesCount == deferred)
                return false;
            r.totalMessagesCount = total;
            r.totalUnreadMessagesCount = unread;
            r.totalDeferredMessagesCount = deferred;
            r.countsKnown = true;
            return true;
        }
    return true;
}

// A write the store refused: the tree reads the table again, as the sessions have it reread.
void rereadAfterFailedWrite(const QSet<qint64> &accountIds)
{
    QVariantList accounts;
    for (const MailAccountPtr &a : MailAccountsController::sharedController()->accounts())
        if (accountIds.contains(a->accountID()))
            accounts.append(a->urlString());
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kSharedSessionDidModifySQLMailboxesForAccounts),
                                             nullptr, {{QStringLiteral("MailAccounts"), accounts}});
}

// Runs fn on the main thread unless the copy stopped (or restarted) meanwhile.
void backOnMain(quint64 generation, std::function<void()> fn)
{
    runOnMainThread(
        [generation, fn = std::move(fn)] {
            if (mirror().active && mirror().generation == generation)
                fn();
        },
        false);
}

} // namespace

void MailboxMirror::start()
{
    assertMainThread("the copy of the mailboxes table is the main thread's");
    Mirror &m = mirror();
    if (m.active || !MailboxCounter::isRunning())
        return;
    SQLDatabase *db = openDB(MessagesDB);
    if (!db)
        return;
    const QList<SQLMailbox::StoredRow> stored = SQLMailbox::getAllStoredRows(db);
    closeDB(db, false);
    ++m.generation;
    m.rows.clear();
    m.pendingFlags.clear();
    m.pendingRemovals.clear();
    m.active = true;
    MailboxCounter::setCountsListener(&onCounts);
    apply(stored);
}

void MailboxMirror::stop()
{
    Mirror &m = mirror();
    if (!m.active)
        return;
    MailboxCounter::setCountsListener({});
    m.active = false;
    ++m.generation;
    m.rows.clear();
}

bool MailboxMirror::isActive()
{
    return isMainThread() && mirror().active;
}

QList<MailboxRow> MailboxMirror::rowsWithURLContaining(const QString &text, quint32 flagMask)
{
    const QString wanted = asciiLower(text);
    QList<MailboxRow> out;
    for (const MailboxRow &r : std::as_const(mirror().rows))
        if ((r.flags & flagMask) == flagMask && asciiLower(r.url).contains(wanted))
            out.append(r);
    return out;
}

QList<MailboxRow> MailboxMirror::rowsOfAccount(qint64 accountId)
{
    QList<MailboxRow> out;
    for (const MailboxRow &r : std::as_const(mirror().rows))
        if (r.accountId == accountId)
            out.append(r);
    return out;
}

std::optional<MailboxRow> MailboxMirror::rowForURL(const QString &url)
{
    if (url.isEmpty())
        return std::nullopt;
    // The store's answer: the oldest row of that URL, ignoring ASCII case.
    const QString wanted = asciiLower(url);
    std::optional<MailboxRow> found;
    for (const MailboxRow &r : std::as_const(mirror().rows))
        if ((!found || r.uid < found->uid) && asciiLower(r.url) == wanted)
            found = r;
    return found;
}

std::optional<MailboxRow> MailboxMirror::rowWithUID(qint64 uid)
{
    for (const MailboxRow &r : std::as_const(mirror().rows))
        if (r.uid == uid)
            return r;
    return std::nullopt;
}

void MailboxMirror::reload(std::function<void()> then)
{
    if (!isActive()) {
        if (then)
            then();
        return;
    }
    const quint64 generation = mirror().generation;
    MailboxCounter::run([generation, then](SQLDatabase *db) {
        if (!db)
            return;
        const QList<SQLMailbox::StoredRow> stored = SQLMailbox::getAllStoredRows(db);
        backOnMain(generation, [stored, then] {
            apply(stored);
            if (then)
                then();
        });
    });
}

void MailboxMirror::refreshCounts(qint64 mailboxUid)
{
    if (isActive() && mailboxUid != 0)
        MailboxCounter::requestFigures(mailboxUid);
}

void MailboxMirror::setFlags(const QList<std::pair<qint64, quint32>> &rows)
{
    if (!isActive() || rows.isEmpty())
        return;
    Mirror &m = mirror();
    QSet<qint64> accounts;
    for (const auto &[uid, flags] : rows) {
        for (MailboxRow &r : m.rows)
            if (r.uid == uid) {
                r.flags = flags;
                accounts.insert(r.accountId);
            }
        PendingFlags &pending = m.pendingFlags[uid];
        pending.flags = flags;
        ++pending.writes;
    }
    const quint64 generation = m.generation;
    MailboxCounter::run(
        [rows, generation, accounts](SQLDatabase *db) {
            const bool written = db && SQLMailbox::saveFlagsOfRows(rows, db);
            if (!written)
                TBVLog("The flags of %d mailboxes could not be stored", int(rows.size()));
            backOnMain(generation, [rows, written, accounts] {
                Mirror &m = mirror();
                for (const auto &row : rows)
                    if (auto pending = m.pendingFlags.find(row.first); pending != m.pendingFlags.end() && --pending->writes <= 0)
                        m.pendingFlags.erase(pending);
                if (!written)
                    rereadAfterFailedWrite(accounts);
            });
        },
        MailboxCounter::JobKind::Write);
}

void MailboxMirror::removeAccount(qint64 accountId)
{
    if (!isActive())
        return;
    Mirror &m = mirror();
    m.rows.removeIf([accountId](const MailboxRow &r) { return r.accountId == accountId; });
    ++m.pendingRemovals[accountId];
    const quint64 generation = m.generation;
    MailboxCounter::run(
        [accountId, generation](SQLDatabase *db) {
            bool removed = false;
            if (db) {
                Transaction transaction(db);
                for (const Ref<SQLMailbox> &mailbox : SQLMailbox::getMailboxesForAccount(accountId, db)) {
                    SQLMessage::removeMessagesForMailbox(mailbox->uid(), db);
                    mailbox->removeFromDB(db);
                }
                removed = transaction.commit();
            }
            if (!removed)
                TBVLog("The mailboxes of account %lld could not be removed", (long long)accountId);
            backOnMain(generation, [accountId, removed] {
                Mirror &m = mirror();
                if (auto pending = m.pendingRemovals.find(accountId); pending != m.pendingRemovals.end() && --*pending <= 0)
                    m.pendingRemovals.erase(pending);
                if (!removed)
                    MailboxMirror::reload({});
            });
        },
        MailboxCounter::JobKind::Write);
}

} // namespace tbv
