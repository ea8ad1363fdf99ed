#pragma once
// What the store asks of the message cache: where a mailbox's cache folder is and which files hold a
// message. The message cache implements this and registers itself at start-up; tests use a fake.
#include <QString>
#include <memory>

namespace tbv {

class MessageCacheService {
public:
    virtual ~MessageCacheService() = default;

    // Held by a session while it moves a mailbox's cache folder; path look-ups of other threads
    // wait meanwhile.
    virtual void lock() = 0;
    virtual void unlock() = 0;

    // Absolute path of the cache folder of an account or mailbox URL (not created).
    virtual QString cacheFolderPathForMailbox(const QString &mailboxURL) = 0;
    // The first existing file among `fileName`, "<uid>.f.eml" and "<uid>.eml" in the mailbox's
    // cache folder; empty when there is none.
    virtual QString cacheFileForMessage(qint64 uid, const QString &fileName, const QString &mailboxURL) = 0;
    // Removes "<uid>.eml", "<uid>.f.eml" and, when given, `fileName` from the mailbox's cache folder.
    virtual void deleteCacheFileForMessage(qint64 uid, const QString &fileName, const QString &mailboxURL) = 0;

    static std::shared_ptr<MessageCacheService> defaultMessageCache();
    static void setDefaultMessageCache(std::shared_ptr<MessageCacheService> cache);
};

} // namespace tbv
