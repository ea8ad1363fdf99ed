#pragma once
// A settings file that could not be written. UserDefaults posts this each time a write fails,
// synchronously on the thread that tried (the changes stay in memory and pending); the object is
// the UserDefaults, the user info holds "reason": what failed, naming the file.
namespace tbv {

inline constexpr const char *kUserDefaultsWriteFailedNotification = "UserDefaultsWriteFailedNotification";

} // namespace tbv
