#pragma once
// The message cache as the storage layer and the sessions see it: adapters over the cache manager,
// installed at start-up (and by tools and tests that need them).
#include "database/MessageCacheService.h"
#include "sessions/SessionStore.h"

#include <memory>

namespace tbv {

namespace MessageCacheServices {

class StoreAdapter : public MessageCacheService {
public:
    void lock() override;
    void unlock() override;
    QString cacheFolderPathForMailbox(const QString &mailboxURL) override;
    QString cacheFileForMessage(qint64 uid, const QString &fileName, const QString &mailboxURL) override;
    void deleteCacheFileForMessage(qint64 uid, const QString &fileName, const QString &mailboxURL) override;
};

class SessionAdapter : public tbv::sessions::SessionMessageCache {
public:
    QString cacheRoot() override;
    QString cacheFolderPathForMailbox(const QString &mailboxURL) override;
    void deleteCacheFileForMessage(qint64 uid, const QString &mailboxURL) override;
    void lock() override;
    void unlock() override;
    // Brings the message (or one part) into its cache through the worker's stream and emits it.
    tbv::sessions::SessionFetchResult fetchAndEmit(const tbv::sessions::SessionFetchRequest &request) override;
};

// Registers the storage layer's default message cache and returns the one for session set-up.
std::shared_ptr<tbv::sessions::SessionMessageCache> install();

} // namespace MessageCacheServices

} // namespace tbv
