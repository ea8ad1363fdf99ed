/*
 * Keeps one process-wide opener behind a mutex. It is copied under the lock and called after
 * release, so it may itself call setComposeOpener without deadlock.
 */
#include "core/ComposeOpener.h"

#include <mutex>

namespace tbv {

namespace {
std::mutex s_mutex;
ComposeOpener s_opener;
} // namespace

void setComposeOpener(ComposeOpener opener)
{
    std::lock_guard lock(s_mutex);
    s_opener = std::move(opener);
}

bool openComposeForMailto(const QUrl &mailto)
{
    ComposeOpener opener;
    {
        std::lock_guard lock(s_mutex);
        opener = s_opener;
    }
    if (!opener)
        return false;
    opener(mailto);
    return true;
}

} // namespace tbv
