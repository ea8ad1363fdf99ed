#pragma once
// Names of the notifications that more than one layer posts or observes, and their user-info keys.
namespace tbv {

// Posted on the main thread after a commit changed message flags; object: the mailbox id.
inline constexpr const char *kMessageFlagsChangedNotification = "TBVMessageFlagsChangedNotification";

// Posted on the main thread after a commit added message rows to a mailbox, removed rows from it,
// moved rows in or out, or changed what a row shows beyond its flags; once per mailbox (commits that
// come close together are announced together, a rolled-back transaction never). Object: none. The
// database layer posts it; windows, the outline and the badge observe it.
inline constexpr const char *kMessagesChangedNotification = "TBVMessagesChangedNotification";
// Its user info: the mailbox row id (qint64).
inline constexpr const char *kMessagesChangedMailboxKey = "mailbox";
// Its user info: the message row ids concerned (QList<qint64>, ascending, each once).
inline constexpr const char *kMessagesChangedRowsKey = "messages";

// Posted on the main thread when a server refused a change of a message's marks; the row was
// changed back. Object: the account's session. User info below, and "accountID".
inline constexpr const char *kMessageFlagsRefusedNotification = "TBVMessageFlagsRefusedNotification";
// Its user info: the message row id (qint64).
inline constexpr const char *kMessageFlagsRefusedRowKey = "message";
// Its user info: what the server said (or why the change could not be made), with the code.
inline constexpr const char *kMessageFlagsRefusedTextKey = "text";

// Posted on the main thread after the message list sorted its rows; object: the list's window (as a
// QWidget). The main toolbar turns its Next and Previous pictures with the direction.
inline constexpr const char *kThreadPaneSortIndicatorMayHaveChanged = "TBVThreadPaneSortIndicatorMayHaveChanged";
// Its user info: whether the first sort key ascends (bool).
inline constexpr const char *kSortIndicatorAscendingKey = "ascending";

} // namespace tbv
