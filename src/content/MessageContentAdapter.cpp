/*
 * Answers from a message's cache alone what its summary, its searchable text and its attachments
 * are. Each method gets its own MessageCache from the default manager, checks by a fetch without a
 * stream that the needed representation is held, and only then emits. A missing cache or a
 * non-zero result ends the method with an empty answer; the summary also carries a status that
 * tells which step stopped it.
 */
#include "content/MessageContentAdapter.h"

#include "content/MessageCache.h"
#include "content/MessageCacheManager.h"
#include "core/MessageRepresentation.h"

namespace tbv {

MessageContentSource::Summary MessageContentAdapter::summary(qint64 uid, const QString &mailboxURL,
                                                             const QString &fileName)
{
    std::unique_ptr<MessageCache> cache =
        MessageCacheManager::defaultMessageCache()->messageCacheForMessage(uid, mailboxURL, fileName);
    if (!cache)
        return {Status::NoCache, {}};
    // Without a stream the cache only looks at what it holds.
    if (cache->fetchMessageForRepresentationType(RepText, quint32(uid), QString(), nullptr) != 0)
        return {Status::NotCached, {}};
    QByteArray data;
    if (cache->emitMessageAs(EmitFormatSummaryText, QString(), &data) != 0)
        return {Status::Failed, {}};
    return {Status::Ready, QString::fromUtf8(data)};
}

std::optional<QString> MessageContentAdapter::text(qint64 uid, const QString &mailboxURL, const QString &fileName)
{
    std::unique_ptr<MessageCache> cache =
        MessageCacheManager::defaultMessageCache()->messageCacheForMessage(uid, mailboxURL, fileName);
    // Without a stream the cache only looks at what it holds: nothing is fetched here.
    if (!cache || cache->fetchMessageForRepresentationType(RepText, quint32(uid), QString(), nullptr) != 0)
        return std::nullopt;
    QByteArray data;
    // The search reason keeps the emitter from choosing one part of a multipart/alternative, so
    // words that stand only in the HTML version are found too.
    if (cache->emitMessageAs(EmitFormatText, QString(), &data, EmittingReasonSearch) != 0)
        return std::nullopt;
    return QString::fromUtf8(data);
}

QVariantList MessageContentAdapter::attachments(qint64 uid, const QString &mailboxURL, const QString &fileName,
                                                const QString &messageURL)
{
    std::unique_ptr<MessageCache> cache =
        MessageCacheManager::defaultMessageCache()->messageCacheForMessage(uid, mailboxURL, fileName);
    if (!cache)
        return {};
    // Must come before the emit, which builds the part URLs of the attachment entries from it.
    cache->setMessageURL(messageURL);
    if (cache->fetchMessageForRepresentationType(RepTextAndImages, quint32(uid), QString(), nullptr) != 0)
        return {};
    // The HTML itself is dropped: the emit runs because its walk collects the attachments that the
    // header call below hands out.
    QByteArray html;
    if (cache->emitMessageAs(EmitFormatHTML, QString(), &html) != 0)
        return {};
    QVariantMap headers;
    if (cache->emitMessageHeaderAs(EmitFormatHeaders, QString(), &headers) != 0)
        return {};
    return headers.value(QStringLiteral("attachments")).toList();
}

} // namespace tbv
