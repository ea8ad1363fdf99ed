/*
 * Moves stored data from keys without a port to keys that name it. movesFor() first works out from
 * the loaded records which old key goes to which new one, and which record may take what was
 * shared under the old key. Each move then goes through the mailbox rows, the account's own folder
 * assignments and, for that one record, the user defaults and the rules, with replacedKeys()
 * changing the texts. A write that fails is noted in the report and the remaining moves go on.
 */
#include "models/PortlessKeys.h"

#include "core/AccountTypes.h"
#include "database/SQLDatabase.h"
#include "database/MailboxKeys.h"
#include "database/SQLMailbox.h"
#include "filters/TBVRuleManager.h"
#include "models/ModelLog.h"
#include "platform/UserDefaults.h"

#include <QSet>

namespace tbv {

// Walks lists and maps recursively; values of other types come back as they are. The key may be
// part of a longer text: when host/ moves to host:10143/, host/INBOX becomes host:10143/INBOX.
// changed is set to true but never reset, so the caller must start it at false.
QVariant replacedKeys(const QVariant &value, const QString &from, const QString &to, bool *changed)
{
    switch (value.typeId()) {
    case QMetaType::QString: {
        const QString text = value.toString();
        if (!text.contains(from))
            return value;
        *changed = true;
        return QString(text).replace(from, to);
    }
    case QMetaType::QVariantList: {
        QVariantList list = value.toList();
        for (QVariant &item : list)
            item = replacedKeys(item, from, to, changed);
        return list;
    }
    case QMetaType::QVariantMap: {
        QVariantMap out;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            QString key = it.key();
            if (key.contains(from)) {
                key.replace(from, to);
                *changed = true;
            }
            // If a renamed key equals one already in the map, the later insert wins. The map
            // iterates in key order and '/' sorts before ':', so of host/INBOX and
            // host:10143/INBOX the value already stored under the port is kept.
            out.insert(key, replacedKeys(it.value(), from, to, changed));
        }
        return out;
    }
    default:
        return value;
    }
}

namespace {

struct Move {
    QString from, to;
    std::shared_ptr<ModelRecord> record;
    bool ownsSharedSettings = false; // the record the port-less key named before
};

QList<Move> movesFor(const QList<std::shared_ptr<ModelRecord>> &records)
{
    QSet<QString> keys; // keys records have now: such a key stays with its record
    for (const auto &r : records)
        if (r)
            keys.insert(r->urlString());
    QList<Move> moves;
    QSet<QString> named;
    for (const auto &r : records) {
        if (!r)
            continue;
        const QString key = r->urlString();
        const QString portless = portlessServerKey(key);
        if (key.isEmpty() || portless == key)
            continue;
        // Example for one user and host: with records on ports 10143 and 10144, in that order,
        // both get a move, but only the first owns the shared settings. If a third record uses the
        // standard port 143, its key is the port-less one, so neither of the two is an owner.
        const bool owner = !keys.contains(portless) && !named.contains(portless);
        named.insert(portless);
        moves.append({portless, key, r, owner});
    }
    return moves;
}

void moveRows(const Move &m, PortlessKeysReport &report)
{
    const auto account = std::dynamic_pointer_cast<MailAccount>(m.record);
    if (!account || (account->accountType() != kAccountTypeIMAP && account->accountType() != kAccountTypePOP))
        return;
    SQLDatabase *db = openDB(MessagesDB);
    if (!db)
        return; // no store in this run: its rows move when a run with one loads the account
    const int moved = moveAccountMailboxesToKey(account->accountID(), m.from, m.to, db);
    closeDB(db, false);
    if (moved < 0)
        report.problems << QStringLiteral("the mailboxes of %1 could not be moved to %2").arg(m.from, m.to);
    else
        report.rowsMoved += moved;
}

// Sets what `value` becomes with m.from's keys under m.to, when it held any; true when it did.
bool moveKeysIn(const QVariant &value, const Move &m, const std::function<void(const QVariant &)> &set)
{
    bool changed = false;
    const QVariant moved = replacedKeys(value, m.from, m.to, &changed);
    if (changed)
        set(moved);
    return changed;
}

// Called for every move, owner or not, as each account has its own assignments. recordsChanged is
// how the caller learns that the account list has to be saved.
void moveOwnAssignments(const Move &m, PortlessKeysReport &report)
{
    const auto account = std::dynamic_pointer_cast<MailAccount>(m.record);
    if (!account)
        return;
    if (moveKeysIn(account->specialFolderAssignments(), m,
                   [&](const QVariant &assigned) { account->setSpecialFolderAssignments(assigned.toMap()); }))
        report.recordsChanged = true;
}

void moveSharedSettings(const Move &m, UserDefaults &defaults, const QStringList &listKeys, PortlessKeysReport &report)
{
    // Iterates over a separate map, so the setObject() calls below do not disturb the loop.
    const QVariantMap stored = defaults.persistentDomain();
    bool written = false;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        // The record lists are left alone: the account's own part of them is changed through the
        // account in moveOwnAssignments().
        if (listKeys.contains(it.key()))
            continue;
        if (moveKeysIn(it.value(), m, [&](const QVariant &value) { defaults.setObject(it.key(), value); }))
            written = true;
    }
    if (written && !defaults.synchronize())
        report.problems << QStringLiteral("the settings naming %1 could not be written").arg(m.from);

    const std::shared_ptr<TBVRuleManager> rules = TBVRuleManager::ruleManager();
    if (!rules)
        return;
    // The rules file is written only when a rule held the old key.
    if (!moveKeysIn(rules->rules(), m, [&](const QVariant &moved) { rules->setRules(moved.toList()); }))
        return;
    if (QString why; !rules->saveToDisk(&why))
        report.problems << QStringLiteral("the rules naming %1 could not be written: %2").arg(m.from, why);
}

} // namespace

PortlessKeysReport movePortlessKeys(const QList<std::shared_ptr<ModelRecord>> &records, UserDefaults &defaults,
                                    const QStringList &listKeys)
{
    PortlessKeysReport report;
    for (const Move &m : movesFor(records)) {
        moveRows(m, report);
        moveOwnAssignments(m, report);
        // Rows and assignments can be told apart by account, but a setting or rule under the old
        // key does not say which record it meant, so one record takes them all.
        if (m.ownsSharedSettings)
            moveSharedSettings(m, defaults, listKeys, report);
    }
    if (report.rowsMoved > 0)
        TBV_MODEL_LOG("Stored keys: %d mailbox rows moved to keys that name their server's port", report.rowsMoved);
    for (const QString &problem : report.problems)
        TBV_MODEL_LOG("Stored keys: %s", qUtf8Printable(problem));
    return report;
}

} // namespace tbv
