/*
 * Lets code push a session command through a handler registered at run time; without a handler
 * pushCommand() returns false.
 */
#include "models/SharedSessionLink.h"

#include <mutex>

namespace tbv {

namespace {
std::mutex s_lock;
std::function<void(const QString &, const QVariantMap &, int)> s_push;
} // namespace

void SharedSessionLink::setPushCommand(std::function<void(const QString &, const QVariantMap &, int)> push)
{
    std::lock_guard l(s_lock);
    s_push = std::move(push);
}

bool SharedSessionLink::pushCommand(const QString &command, const QVariantMap &parameters, int priority)
{
    // Copied under the lock and called outside it, so a handler may itself call setPushCommand()
    // without a deadlock.
    std::function<void(const QString &, const QVariantMap &, int)> push;
    {
        std::lock_guard l(s_lock);
        push = s_push;
    }
    if (!push)
        return false;
    push(command, parameters, priority);
    return true;
}

} // namespace tbv
