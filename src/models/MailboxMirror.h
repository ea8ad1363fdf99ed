#pragma once
// The mailboxes table as the main thread reads it while the windows run. The table has tens of rows
// that the folder tree, the accounts and the windows ask for all the time; here they are kept in
// memory, read on the mailbox counter's thread (database/MailboxCounter.h), so that the main thread
// reads no store for them. The main thread's own changes to the table (a mailbox's flags, an
// account's mailboxes removed) change the copy at once, so that what the user did shows, and are
// written on the counter's thread, which drains them before it stops. The counts come with the
// counter's announcements; until a mailbox's arrive, it keeps the last ones it had.
//
// Main thread only. While the copy is not started (tools, tests that do not start it) or off the
// main thread, the production directory reads the store itself.
#include "models/MailboxDirectory.h"

#include <QList>
#include <functional>
#include <optional>

namespace tbv {

class MailboxMirror
{
public:
    // Reads the rows on the calling thread (the start-up, before the windows open) and follows the
    // counter's counts from then on; does nothing unless the counter runs.
    static void start();
    static void stop();
    // Started, and called on the main thread.
    static bool isActive();

    // What the production directory answers on the main thread (see MailboxDirectory).
    static QList<MailboxRow> rowsWithURLContaining(const QString &text, quint32 flagMask);
    static QList<MailboxRow> rowsOfAccount(qint64 accountId);
    static std::optional<MailboxRow> rowForURL(const QString &url);
    static std::optional<MailboxRow> rowWithUID(qint64 uid);

    // The table read again on the counter's thread; then runs on the main thread once the copy
    // holds it (at once when the copy is not started).
    static void reload(std::function<void()> then);
    // The mailbox's counts as they stand after a commit, announced by the counter when read.
    static void refreshCounts(qint64 mailboxUid);
    // New flag words, shown at once and written in one transaction on the counter's thread.
    static void setFlags(const QList<std::pair<qint64, quint32>> &rows);
    // The account's rows and their messages, gone from the copy at once and from the store on the
    // counter's thread (the store announces the removed messages at the commit).
    static void removeAccount(qint64 accountId);
};

} // namespace tbv
