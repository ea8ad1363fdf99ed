#pragma once
// The MIME types of our own drags between windows.
namespace tbv {

// Messages dragged from a message list: the text property list of account entries, each with its
// "accountID" and "mailboxes" (each with "mailboxID", "messages" and "uids": the row ids, and
// "remoteUIDs"). Read by the folder outline (move or copy).
inline constexpr const char *kMessageItemsDragType = "application/x-tbv-item-pboard";

} // namespace tbv
