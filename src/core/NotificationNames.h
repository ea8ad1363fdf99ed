#pragma once
// Names of the notifications that more than one layer posts or observes.
namespace tbv {

// Posted on the main thread after a commit changed message flags; object: the mailbox id.
inline constexpr const char *kMessageFlagsChangedNotification = "TBVMessageFlagsChangedNotification";

} // namespace tbv
