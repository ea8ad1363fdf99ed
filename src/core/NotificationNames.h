#pragma once
// Names of the notifications that more than one layer posts or observes, and their user-info keys.
namespace tbv {

// The one announcement of changed messages. Posted on the main thread after a commit added message
// rows to a mailbox, removed rows from it, moved rows in or out, changed their flags or changed what
// a row shows; once per mailbox and commit (commits that come while one announcement waits for the
// main thread join it, a rolled-back transaction is never announced). Object: none. The store posts
// it; the model manager, the windows, the outline and the badge observe it. core/MessagesChange.h
// reads and writes its user info.
inline constexpr const char *kMessagesChangedNotification = "TBVMessagesChangedNotification";
// Its user info: the mailbox row id (qint64).
inline constexpr const char *kMessagesChangedMailboxKey = "mailbox";
// Its user info: every message row id concerned (QList<qint64>, ascending, each once).
inline constexpr const char *kMessagesChangedRowsKey = "messages";
// Its user info: the rows added to the mailbox (moved in included), removed from it (moved out
// included), and those that show something new (QList<qint64> each, ascending, disjoint).
inline constexpr const char *kMessagesChangedAddedKey = "added";
inline constexpr const char *kMessagesChangedRemovedKey = "removed";
inline constexpr const char *kMessagesChangedUpdatedKey = "changed";
// Its user info: of the changed rows, those whose flags changed -> the bits that did
// (MessageFlagChanges), and the OR of those bits (quint64).
inline constexpr const char *kMessagesChangedFlagsKey = "flags";
inline constexpr const char *kMessagesChangedFlagsMaskKey = "flagsMask";

// Posted on the main thread when a mailbox's counters (all, unread, unread deferred) that the
// main thread left to the background counter have been counted. Object: none. The model manager
// takes them into its folders, then the outline shows them.
inline constexpr const char *kMailboxCountsChangedNotification = "TBVMailboxCountsChangedNotification";
// Its user info: the mailbox row id (qint64).
inline constexpr const char *kMailboxCountsChangedMailboxKey = "mailbox";

// Posted on the main thread when a server refused a change of a message's marks; the row was
// changed back. Object: the account's session. User info below, and "accountID".
inline constexpr const char *kMessageFlagsRefusedNotification = "TBVMessageFlagsRefusedNotification";
// Its user info: the message row id (qint64).
inline constexpr const char *kMessageFlagsRefusedRowKey = "message";
// Its user info: what the server said (or why the change could not be made), with the code.
inline constexpr const char *kMessageFlagsRefusedTextKey = "text";

// Posted on the main thread when messages of a copy or move asked for without a completion (the
// windows') did not go; they stay where they were. Object: the shared session.
inline constexpr const char *kMessagesCopyMoveRefusedNotification = "TBVMessagesCopyMoveRefusedNotification";
// Its user info: whether it was a copy (bool); the message rows that did not go (QVariantList of
// qint64, in order); row id as text -> why, in words (QVariantMap); and, as for refused marks,
// kMessageFlagsRefusedMoreKey: another copy or move is still to come.
inline constexpr const char *kMessagesCopyMoveRefusedCopyKey = "copy";
inline constexpr const char *kMessagesCopyMoveRefusedRowsKey = "messages";
inline constexpr const char *kMessagesCopyMoveRefusedReasonsKey = "reasons";

// Posted on the main thread after the message list sorted its rows; object: the list's window (as a
// QWidget). The main toolbar turns its Next and Previous pictures with the direction.
inline constexpr const char *kThreadPaneSortIndicatorMayHaveChanged = "TBVThreadPaneSortIndicatorMayHaveChanged";
// Its user info: whether the first sort key ascends (bool).
inline constexpr const char *kSortIndicatorAscendingKey = "ascending";

} // namespace tbv
