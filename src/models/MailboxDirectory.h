#pragma once
// What the account records and the folder tree read of the mailboxes table: rows as values, found by
// URL pattern, account or uid. The production directory answers the main thread from a copy of the
// table while the windows run (models/MailboxMirror.h) and works on the calling thread's
// messages.db connection otherwise; tests use fixture rows.
#include "core/MailFlags.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

namespace tbv {

struct MailboxRow {
    qint64 uid = 0;
    QString url;              // the mailbox URL's exact text
    qint64 accountId = 0;
    quint32 flags = 0;
    quint32 totalMessagesCount = 0;
    quint32 totalUnreadMessagesCount = 0;
    quint32 totalDeferredMessagesCount = 0;
    // False while the store counts the row's messages in the background (the counts are then 0;
    // kMailboxCountsChangedNotification tells when they are there).
    bool countsKnown = true;

    bool isValid() const { return uid != 0; }
    quint32 specialMailboxFlag() const { return flags & kMailboxSpecialMask; }
    // The escaped path without the leading "/" and trailing slashes; empty for "/" alone; null
    // when the URL has no path.
    QString path() const;
    // The last path component, percent-decoded.
    QString displayName() const;
    QString largeImageName() const;
    QString smallImageName() const;

    static QString pathForURL(const QString &url);
};

class MailboxDirectory
{
public:
    virtual ~MailboxDirectory() = default;

    // False when the messages database cannot be opened on this thread.
    virtual bool isAvailable() = 0;
    // Rows whose url contains the text (case-insensitive for ASCII, wildcards taken literally),
    // ordered by url; with a flag mask only rows holding every bit of it.
    virtual QList<MailboxRow> mailboxesWithURLContaining(const QString &text, quint32 flagMask = 0) = 0;
    virtual QList<MailboxRow> mailboxesForAccount(qint64 accountId) = 0;
    virtual std::optional<MailboxRow> mailboxForURL(const QString &url) = 0;
    virtual std::optional<MailboxRow> mailboxWithUID(qint64 uid) = 0;
    // Stores a new flag word for the row; false when it could not be written.
    virtual bool updateFlags(qint64 uid, quint32 flags) = 0;
    // New flag words for several rows, in one write transaction where the store has them; false
    // when a row could not be written (the production directory then stores none of them).
    virtual bool updateFlagsOfRows(const QList<std::pair<qint64, quint32>> &rows);
    // In one write transaction: for each row of the account, its messages are removed (the store
    // announces them at the commit), then the row is removed; onDone runs after the last row, still
    // inside the transaction. False when the database could not be opened.
    virtual bool removeMailboxesOfAccount(qint64 accountId, const std::function<void()> &onDone) = 0;

    // The rows read again after the store said they changed; then runs once they are (at once for
    // a directory that reads the store whenever asked).
    virtual void refreshMailboxes(const std::function<void()> &then) { then(); }
    // The counts of the mailbox read again after a commit changed its messages; the directory
    // that keeps them announces them with kMailboxCountsChangedNotification.
    virtual void refreshCounts(qint64 mailboxUid) { Q_UNUSED(mailboxUid); }

    // The mailbox uid of a notification's "SQLMailbox" value: a row, a number, or whatever record
    // the database layer posts (the production directory knows it).
    virtual qint64 uidOfNotificationValue(const QVariant &value);

    static std::shared_ptr<MailboxDirectory> shared();
    static void setShared(std::shared_ptr<MailboxDirectory> directory);
};

} // namespace tbv

Q_DECLARE_METATYPE(tbv::MailboxRow)
