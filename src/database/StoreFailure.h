#pragma once
// Why the last write of the message store on this thread failed, for the layers above that see only
// a failed commit. Any thread; each thread has its own record, and the process keeps the time of
// the last write refused for want of room.
#include <QString>
#include <QtGlobal>

namespace tbv {

// Notes a failed statement's or commit's result code (the database layer calls it).
void noteStoreFailureOnThisThread(int resultCode);
// True when a write on this thread failed for want of room on its disk since the last call; the
// record is cleared.
bool takeStoreDiskFullOnThisThread();
// Milliseconds since 1970 of the last write refused for want of room on any thread; 0 if none.
qint64 lastStoreDiskFullMs();
// "no space left on the disk holding FOLDER (N KB free)", for the folder of the data files.
QString noSpaceText(const QString &folder);

} // namespace tbv
