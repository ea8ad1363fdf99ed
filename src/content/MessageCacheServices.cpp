#include "content/MessageCacheServices.h"

#include "content/MessageCache.h"
#include "content/MessageCacheManager.h"

namespace MessageCacheServices {

namespace {
MessageCacheManager *manager()
{
    return MessageCacheManager::defaultMessageCache();
}
} // namespace

void StoreAdapter::lock()
{
    manager()->lock();
}

void StoreAdapter::unlock()
{
    manager()->unlock();
}

QString StoreAdapter::cacheFolderPathForMailbox(const QString &mailboxURL)
{
    return manager()->cacheFolderPathForMailbox(mailboxURL);
}

QString StoreAdapter::cacheFileForMessage(qint64 uid, const QString &fileName, const QString &mailboxURL)
{
    return MessageCache::cacheFileForMessage(uid, fileName, mailboxURL);
}

void StoreAdapter::deleteCacheFileForMessage(qint64 uid, const QString &fileName, const QString &mailboxURL)
{
    MessageCache::deleteCacheFileForMessage(uid, fileName, mailboxURL);
}

QString SessionAdapter::cacheRoot()
{
    return manager()->cacheRootPath();
}

QString SessionAdapter::cacheFolderPathForMailbox(const QString &mailboxURL)
{
    return manager()->cacheFolderPathForMailbox(mailboxURL);
}

void SessionAdapter::deleteCacheFileForMessage(qint64 uid, const QString &mailboxURL)
{
    MessageCache::deleteCacheFileForMessage(uid, QString(), mailboxURL);
}

void SessionAdapter::lock()
{
    manager()->lock();
}

void SessionAdapter::unlock()
{
    manager()->unlock();
}

std::shared_ptr<tbv::sessions::SessionMessageCache> install()
{
    MessageCacheService::setDefaultMessageCache(std::make_shared<StoreAdapter>());
    return std::make_shared<SessionAdapter>();
}

} // namespace MessageCacheServices
