#pragma once
// Dictionary keys of the commands about how a server lays out folders, and of what a refused copy or
// mark tells; beside the session vocabulary (SessionCommands.h, NotificationNames.h).
#include <QLatin1String>

namespace tbv {

// "list": the role a server marks a listed mailbox for (SPECIAL-USE): "Sent", "Drafts", "Trash",
// "Junk"; empty for none.
inline constexpr QLatin1String kKeySpecialUse("specialUse");
// "createfolder": the path is the user's name for a folder, put under the server's personal
// namespace once the session knows it ("Fresh" becomes "INBOX/Fresh").
inline constexpr QLatin1String kKeyInPersonalNamespace("inPersonalNamespace");
// "append": the message goes to the hidden mailbox of commands between installations, named from
// the server's layout once the session knows it (the caller may not know it yet).
inline constexpr QLatin1String kKeyToSyncFolder("toSyncFolder");
// "copymove" answer: row id (as text) -> why that message failed, in words, where known.
inline constexpr QLatin1String kKeyFailedReasons("failedReasons");
// kMessageFlagsRefusedNotification's and kMessagesCopyMoveRefusedNotification's user info: true
// while the session has more changes of marks, or copies and moves, to make (the same burst goes on).
inline constexpr const char *kMessageFlagsRefusedMoreKey = "more";

} // namespace tbv
