#pragma once
// What one commit (or a few commits close together) did to the message rows of one mailbox, as the
// store announces it in kMessagesChangedNotification: rows added, rows removed, rows that show
// something new (with the flag bits that changed, where flags did). A row moved between mailboxes is
// removed from one and added to the other. Plain values: made on the committing thread, read on the
// main thread.
#include "core/NotificationNames.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QVariantMap>

#include <algorithm>

namespace tbv {

// Message row id -> the flag bits that changed (low 32 bits: the flags, high 32: the second word).
using MessageFlagChanges = QMap<qint64, quint64>;

struct MessagesChange {
    enum Kind { Added, Removed, Changed };

    qint64 mailbox = 0;
    QSet<qint64> added;
    QSet<qint64> removed;
    QSet<qint64> changed;
    MessageFlagChanges flags; // only for rows in `changed`

    bool isEmpty() const { return added.isEmpty() && removed.isEmpty() && changed.isEmpty(); }

    quint64 flagsMask() const
    {
        quint64 mask = 0;
        for (quint64 bits : flags)
            mask |= bits;
        return mask;
    }

    // A later event of one row folded into what is known, so the result says how the row differs
    // from before the first event: added then removed is nothing, removed then added is a change.
    void note(qint64 row, Kind kind, quint64 flagBits = 0)
    {
        if (added.contains(row)) {
            if (kind == Removed)
                added.remove(row);
            return;
        }
        if (removed.contains(row)) {
            if (kind == Added) {
                removed.remove(row);
                changed.insert(row);
            }
            return;
        }
        if (kind == Changed || changed.contains(row)) {
            if (kind == Removed) {
                changed.remove(row);
                flags.remove(row);
                removed.insert(row);
                return;
            }
            changed.insert(row);
            if (flagBits)
                flags[row] |= flagBits;
            return;
        }
        (kind == Added ? added : removed).insert(row);
    }

    // Folds a later change of the same mailbox in.
    void merge(const MessagesChange &later)
    {
        for (qint64 row : later.removed)
            note(row, Removed);
        for (qint64 row : later.added)
            note(row, Added);
        for (qint64 row : later.changed)
            note(row, Changed, later.flags.value(row));
    }

    static QList<qint64> sorted(const QSet<qint64> &rows)
    {
        QList<qint64> out(rows.cbegin(), rows.cend());
        std::sort(out.begin(), out.end());
        return out;
    }

    QVariantMap toUserInfo() const
    {
        return {{QLatin1String(kMessagesChangedMailboxKey), mailbox},
                {QLatin1String(kMessagesChangedRowsKey), QVariant::fromValue(sorted(added + removed + changed))},
                {QLatin1String(kMessagesChangedAddedKey), QVariant::fromValue(sorted(added))},
                {QLatin1String(kMessagesChangedRemovedKey), QVariant::fromValue(sorted(removed))},
                {QLatin1String(kMessagesChangedUpdatedKey), QVariant::fromValue(sorted(changed))},
                {QLatin1String(kMessagesChangedFlagsKey), QVariant::fromValue(flags)},
                {QLatin1String(kMessagesChangedFlagsMaskKey), QVariant::fromValue(flagsMask())}};
    }

    // A notification's user info read back; rows under the all-rows key alone (a poster that names
    // no kind) count as changed.
    static MessagesChange fromUserInfo(const QVariantMap &info)
    {
        MessagesChange c;
        c.mailbox = info.value(QLatin1String(kMessagesChangedMailboxKey)).toLongLong();
        const auto rows = [&](const char *key) {
            const QList<qint64> list = info.value(QLatin1String(key)).value<QList<qint64>>();
            return QSet<qint64>(list.cbegin(), list.cend());
        };
        if (!info.contains(QLatin1String(kMessagesChangedAddedKey)) && !info.contains(QLatin1String(kMessagesChangedRemovedKey))
            && !info.contains(QLatin1String(kMessagesChangedUpdatedKey))) {
            c.changed = rows(kMessagesChangedRowsKey);
            return c;
        }
        c.added = rows(kMessagesChangedAddedKey);
        c.removed = rows(kMessagesChangedRemovedKey);
        c.changed = rows(kMessagesChangedUpdatedKey);
        c.flags = info.value(QLatin1String(kMessagesChangedFlagsKey)).value<MessageFlagChanges>();
        return c;
    }
};

} // namespace tbv
