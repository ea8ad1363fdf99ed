#include "database/MessageCacheService.h"

#include <mutex>

namespace tbv {

namespace {
std::mutex s_mutex;
std::shared_ptr<MessageCacheService> s_default;
} // namespace

std::shared_ptr<MessageCacheService> MessageCacheService::defaultMessageCache()
{
    std::lock_guard lock(s_mutex);
    return s_default;
}

void MessageCacheService::setDefaultMessageCache(std::shared_ptr<MessageCacheService> cache)
{
    std::lock_guard lock(s_mutex);
    s_default = std::move(cache);
}

} // namespace tbv
