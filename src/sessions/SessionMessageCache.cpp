/*
 * Flushes the file system holding the message cache through a descriptor on its root folder.
 */
#include "sessions/SessionStore.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace tbv::sessions {

bool SessionMessageCache::syncToDisk()
{
    const QString root = cacheRoot();
    // An empty root or failed open leaves -1, which skips syncfs and returns false.
    const int fd = root.isEmpty() ? -1 : ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::syncfs(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return synced;
}

} // namespace tbv::sessions
