/*
 * Keeps the registered message cache in one shared slot; a caller's shared pointer keeps its cache
 * alive after another is registered.
 */
#include "database/MessageCacheService.h"

#include "platform/SharedSlot.h"

namespace tbv {

namespace {
SharedSlot<MessageCacheService> s_default;
} // namespace

std::shared_ptr<MessageCacheService> MessageCacheService::defaultMessageCache()
{
    return s_default.get();
}

void MessageCacheService::setDefaultMessageCache(std::shared_ptr<MessageCacheService> cache)
{
    s_default.set(std::move(cache));
}

} // namespace tbv
