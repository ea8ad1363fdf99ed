#pragma once
// The message cache as the storage layer and the sessions see it: adapters over the cache manager,
// registered by the composition root.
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
    QString cacheFileForMessage(qint64 uid, const QString &fileName, const QString &mailboxURL) override;
    int cachedStructureIsMixed(qint64 uid, const QString &mailboxURL, const QString &fileName) override;
    void lock() override;
    void unlock() override;
    // Brings the message (or one part) into its cache through the worker's stream and emits it.
    tbv::sessions::SessionFetchResult fetchAndEmit(const tbv::sessions::SessionFetchRequest &request) override;
};

} // namespace MessageCacheServices

} // namespace tbv
