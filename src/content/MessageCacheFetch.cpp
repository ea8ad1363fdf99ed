// Bringing a message's cache file up to a representation. Without a session stream the cache is
// only parsed.
#include "content/MessageCache.h"

int MessageCache::fetchMessageForRepresentationType(int representation, quint32 messageNumber, const QString &part,
                                                    MessageCacheStreamRef *stream)
{
    (void)messageNumber;
    (void)part;
    int result = parse(false);
    if (result == MessageCacheOK && (representation != RepFullMessage || m_fullMessage))
        return MessageCacheOK;
    if (result == MessageCacheOK)
        result = MessageCacheNoFile;
    if (!stream)
        return MessageCacheNeedsStream;
    return MessageCacheNeedsStream;
}
