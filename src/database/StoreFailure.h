#pragma once
// Why the last write of the message store on this thread failed, for the layers above that see only
// a failed commit. Any thread; each thread has its own record.

namespace tbv {

// Notes a failed statement's or commit's result code (the database layer calls it).
void noteStoreFailureOnThisThread(int resultCode);
// True when a write on this thread failed for want of room on its disk since the last call; the
// record is cleared.
bool takeStoreDiskFullOnThisThread();

} // namespace tbv
