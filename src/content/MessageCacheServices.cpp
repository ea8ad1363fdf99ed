/*
 * Passes cache calls from the storage layer and the sessions on to the one process-wide manager
 * and to the static file functions of MessageCache; the adapters keep no state of their own. The
 * larger part is the fetch: a cache is made for one message, filled through the worker's stream,
 * then emitted into the result. When the cache holds its file back, the result carries an object
 * owning that cache instead, and emitting waits until finish() has installed the file.
 */
#include "content/MessageCacheServices.h"

#include "content/MessageCache.h"
#include "content/MessageCacheManager.h"
#include "core/MailFlags.h"
#include "database/SQLDatabase.h"
#include "database/SQLMessage.h"

namespace tbv {

namespace MessageCacheServices {

namespace {
MessageCacheManager *manager()
{
    return MessageCacheManager::defaultMessageCache();
}
} // namespace

// The manager's mutex is not recursive, so a thread must not lock twice, and the thread that
// locked must unlock. Folder lookups by the owner pass straight through; those of other threads
// wait.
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
    // Unlike the folder lookup above, this does not wait for the lock, so it also works while
    // another thread holds it.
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
    // With no file name, just the two files named by the uid are removed; a file named in the
    // message's row stays.
    MessageCache::deleteCacheFileForMessage(uid, QString(), mailboxURL);
}

QString SessionAdapter::cacheFileForMessage(qint64 uid, const QString &fileName, const QString &mailboxURL)
{
    return MessageCache::cacheFileForMessage(uid, fileName, mailboxURL);
}

// Answers 1 or 0 from the parsed structure, and -1 when it cannot be known: no file, a failed
// fetch or a failed parse.
int SessionAdapter::cachedStructureIsMixed(qint64 uid, const QString &mailboxURL, const QString &fileName)
{
    if (MessageCache::cacheFileForMessage(uid, fileName, mailboxURL).isEmpty())
        return -1; // asking the cache would make the mailbox's folder for nothing
    const std::unique_ptr<MessageCache> cache = manager()->messageCacheForMessage(uid, mailboxURL, fileName);
    if (cache->fetchMessageForRepresentationType(RepText, 0, QString(), nullptr) != 0)
        return -1;
    // The body points into the tree held by the cache, so the cache must outlive its use.
    const MimeBody *body = cache->body();
    if (!body)
        return -1;
    return attachmentFlagForStructure(body->typeName, body->subtype) != 0 ? 1 : 0;
}

void SessionAdapter::lock()
{
    manager()->lock();
}

void SessionAdapter::unlock()
{
    manager()->unlock();
}

namespace {

// The cache's part of a fetch: the stream reference over the worker's stream, and the emit.
MessageCacheStreamRef streamRefFor(const tbv::sessions::SessionFetchRequest &request, mail_stream **current)
{
    // The reference keeps the address of the caller's stream pointer, so that variable must
    // outlive it.
    MessageCacheStreamRef ref;
    ref.currentStream = current;
    ref.protocolType = 0;
    ref.deferDiskSync = request.deferDiskSync;
    ref.holdFile = request.holdFile;
    ref.leaveTransaction = request.leaveTransaction;
    // Wrapped only when set: a lambda around an empty function would itself count as set, and
    // throw when called.
    if (request.streamForMailbox)
        ref.streamForMailbox = [stream = request.streamForMailbox](const QString &path, mail_stream *) { return stream(path); };
    return ref;
}

void emitFetched(MessageCache &cache, const tbv::sessions::SessionFetchRequest &request,
                 tbv::sessions::SessionFetchResult &result)
{
    if (request.emitNothing) {
        result.error = 0;
        return;
    }
    // Headers are emitted only after the body succeeded, and their error then replaces the body's
    // 0.
    result.error = cache.emitMessageAs(request.emitFormat, request.part, &result.data, request.emittingReason);
    if (result.error == 0 && request.wantHeaders)
        result.error = cache.emitMessageHeaderAs(2, QString(), &result.headers);
}

// A fetch whose file is held: the cache keeps it (and removes it when dropped unfinished).
class HeldFetch : public tbv::sessions::SessionHeldFetch {
public:
    // The request is kept by value, because finish() may run after the caller's own is gone.
    HeldFetch(std::unique_ptr<MessageCache> cache, tbv::sessions::SessionFetchRequest request)
        : m_cache(std::move(cache)), m_request(std::move(request))
    {
    }
    tbv::sessions::SessionFetchResult finish(bool synced) override
    {
        tbv::sessions::SessionFetchResult result;
        // A fresh pointer, since the one used during the fetch was a local of fetchAndEmit.
        mail_stream *current = nullptr;
        result.error = m_cache->installHeldFile(synced, streamRefFor(m_request, &current));
        if (result.error == 0)
            emitFetched(*m_cache, m_request, result);
        return result;
    }

private:
    std::unique_ptr<MessageCache> m_cache;
    tbv::sessions::SessionFetchRequest m_request;
};

} // namespace

tbv::sessions::SessionFetchResult SessionAdapter::fetchAndEmit(const tbv::sessions::SessionFetchRequest &request)
{
    tbv::sessions::SessionFetchResult result;
    // An imported message keeps its own file name in the row; the cache reads that file when present.
    QString fileName;
    if (SQLDatabase *db = openDB(MessagesDB))
        if (const tbv::Ref<SQLMessage> row = SQLMessage::getObjectWithUID(request.messageUid, db))
            fileName = row->fileName();
    // An empty name, also the outcome when the database or row is not found, selects the uid
    // files. The noCachedFile flag counts only then; with a name it is ignored.
    std::unique_ptr<MessageCache> cache =
        manager()->messageCacheForMessage(request.messageUid, request.mailboxURL, fileName, request.noCachedFile);
    cache->setMessageURL(request.messageURL);

    // The worker's own stream: the cache opens nothing itself and never closes it.
    mail_stream *current = nullptr;
    MessageCacheStreamRef ref = streamRefFor(request, &current);
    result.error = cache->fetchMessageForRepresentationType(request.representation, request.remoteUid,
                                                            request.part, &ref);
    if (result.error != 0)
        return result;
    // Must come before emitting: error is 0 here but data is still empty, and the caller gets it
    // from finish(). The cache moves into the held object, so it cannot be used below.
    if (cache->hasHeldFile()) {
        result.held = std::make_shared<HeldFetch>(std::move(cache), request);
        return result;
    }
    emitFetched(*cache, request, result);
    return result;
}

} // namespace MessageCacheServices

} // namespace tbv
