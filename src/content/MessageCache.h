#pragma once
// One message's cache files, parsed, and the emitter that turns them into display HTML, text for the
// analysers, headers and part data. A MessageCache is short-lived: made for one request on one thread.
#include "content/MimeTree.h"
#include "core/ErrorCodes.h"
#include "core/MessageRepresentation.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

struct mail_stream;

namespace tbv {

// Why a message is emitted: replies turn attachments into text lines, drafts mark attachment objects
// for the compose view, only display gets calendar links, and a content search reads every
// alternative's text (a word may be only in the HTML one).
enum EmittingReason {
    EmittingReasonDisplay = 0,
    EmittingReasonReply = 1,
    EmittingReasonForward = 2,
    EmittingReasonEdit = 3,
    EmittingReasonDraft = 4,
    EmittingReasonSearch = 5,
};

// Result codes of the cache operations besides 0 and positive system error numbers.
enum MessageCacheResult {
    MessageCacheOK = 0,
    MessageCacheNoFile = -1,
    MessageCacheCannotExamine = -2,
    MessageCacheUnparsable = -3,
    MessageCacheNoBoundary = -4,
    MessageCacheCannotStream = -5,
    MessageCacheNoBlankLine = -6,
    MessageCacheHeaderMismatch = -9975,
    MessageCacheNotInMailbox = kErrorUnknownMessage,
    MessageCacheNoStreamForPart = -9999,
    MessageCacheNeedsStream = kErrorNoStream,
};


// A session's stream record for fetching: the session hands out a stream on a mailbox (reusing its
// current one when it can) and keeps the current stream in its own variable.
struct MessageCacheStreamRef {
    std::function<mail_stream *(const QString &mailboxPath, mail_stream *recycle)> streamForMailbox;
    mail_stream **currentStream = nullptr;
    int protocolType = 0; // 0 IMAP
    // The mailbox's name on its server; empty: the mailbox table's path for the mailbox URL.
    QString mailboxPath;
    // No flush of each written file; the caller syncs the file system before it relies on them.
    bool deferDiskSync = false;
    // The written file stays at its temporary name, unflushed, until installHeldFile(): the caller
    // makes the files of several fetches durable at once before any of them is put in place.
    bool holdFile = false;
    // Ends a write transaction the caller keeps open across fetches (their row updates share it);
    // called before tag operations, which never run inside one.
    std::function<void()> leaveTransaction;
};

// What a fetch asks of the session whose worker thread runs it: the notices the mail library reported
// (any with an error level sets a flag) and the switch of its read-progress reports. A session binds
// itself to its worker thread with MessageCache::setSessionForCurrentThread.
class MessageCacheSession
{
public:
    virtual ~MessageCacheSession() = default;
    virtual long noticeFlags() const = 0;
    virtual void resetNoticeFlags() = 0;
    virtual void setReadProgress(bool on) = 0;
};

class MessageCache
{
public:
    // The session bound to the calling thread (null to unbind); fetches on that thread use it.
    static void setSessionForCurrentThread(MessageCacheSession *session);
    static MessageCacheSession *sessionForCurrentThread();

    // A cache over the uid files of a mailbox; creates the mailbox's cache folder when missing.
    // noFileYet: the caller knows the message has no file there (it listed the folder), so none
    // is looked for before the message is fetched.
    MessageCache(qint64 messageUid, const QString &mailboxURL, bool noFileYet = false);
    // A cache over one complete message file (also an .emlx file); it is only parsed.
    explicit MessageCache(const QString &path);
    ~MessageCache();
    MessageCache(const MessageCache &) = delete;
    MessageCache &operator=(const MessageCache &) = delete;

    // The path of the message's existing cache file (the explicit file, else the full file, else the
    // partial one), or an empty string.
    static QString cacheFileForMessage(qint64 uid, const QString &fileName, const QString &mailboxURL);
    static void deleteCacheFileForMessage(qint64 uid, const QString &fileName, const QString &mailboxURL);

    // Makes the cache hold the message at least at the representation and leaves it parsed. Without a
    // stream reference it only parses what is cached.
    int fetchMessageForRepresentationType(int representation, quint32 messageNumber, const QString &part,
                                          MessageCacheStreamRef *stream);

    // After a fetch with holdFile: whether a written file waits at its temporary name; installing it
    // (flushed here unless synced says the caller made it durable) renames it into place, parses it
    // and updates the row, as the fetch would have. A cache dropped with a held file removes it.
    bool hasHeldFile() const { return m_heldFull.has_value(); }
    int installHeldFile(bool synced, const MessageCacheStreamRef &ref);

    // Bytes this cache has taken from the server (headers, contents, whole messages).
    quint64 fetchedBytes() const { return m_fetchedBytes; }

    void setMessageURL(const QString &url) { m_messageURL = url; }
    const QString &messageURL() const { return m_messageURL; }
    QString cacheFile() const { return m_fullMessage ? m_fullCacheFilePath : m_cacheFilePath; }
    bool fullMessage() const { return m_fullMessage; }
    qint64 messageUid() const { return m_messageUid; }

    // The parsed message (header only when only the envelope was asked for); null when the file cannot
    // be parsed.
    const MimeEnvelope *envelope();
    const MimeBody *body();
    // The header dictionary of an envelope: upper-case names to a string, an address record
    // {ADDRESS, COMMENT} or a list of those.
    static QVariantMap headerDictionary(const MimeEnvelope &envelope);

    // Reads bytes of the cache file at a file position. Returns 0 or an error number.
    int readDataFromCache(QByteArray *data, quint32 offset, quint32 length);

    // --- the emitter ---
    int emitMessageAs(int format, const QString &part, QByteArray *data, int reason = EmittingReasonDisplay);
    // Format 2 and no part: a copy of the message's header dictionary with "attachments" (the
    // attachment list of the last emit). Any other request gives an empty map.
    int emitMessageHeaderAs(int format, const QString &part, QVariantMap *data);
    const QVariantList &attachments() const { return m_attachments; }

    // --- the emitter's text utilities ---
    // A part's content for a format: QString for 0 and 3 to 7, QByteArray for 1, invalid otherwise.
    QVariant dataForPart(const MimeBody &body, int format);
    QString tagDatesInString(const QString &text);

    int parse(bool headerOnly);

private:
    struct EmitContext;
    int openCacheFileForReading();
    void closeCacheFile();
    int emitPart(const MimeBody &body, const MimeEnvelope *envelope, int format, const QString &requestedPart,
                 const QString &section, int parentKind, QByteArray &out);
    void decide(const MimeBody &body, int format, EmitContext &context);
    void emitHeaderIntoMutableData(QByteArray &out, int format, const MimeBody &body, const EmitContext &context);
    QVariantMap dictionaryForAttachment(const MimeBody &body, const EmitContext &context);
    // The part's size once its transfer encoding is undone.
    quint32 decodedSize(const MimeBody &body);
    void emitAttachmentIntoMutableData(QByteArray &out, int format, const MimeBody &body, const EmitContext &context);
    bool insertRelatedPartIntoMutableData(QByteArray &out, const MimeBody &body, const EmitContext &context);
    QString partURL(const QString &section, const QString &type) const;

    // Fetching (the body tree is walked over the parsed old file or the server's structure).
    mail_stream *stream(MessageCacheStreamRef *ref);
    unsigned long msgno(quint32 uid, MessageCacheStreamRef *ref);
    int fetchPart(const QString &part, const MimeBody &node, int representation, const QString &section,
                  bool isMessageBody, quint32 uid, MessageCacheStreamRef *ref);
    int writeDataToTemporaryCache(const char *data, size_t length);
    int transferCachedDataUpToOffset(quint64 offset, quint64 increment);
    void closeFetchFiles();
    int fetchStructureFromServer(quint32 uid, MessageCacheStreamRef *ref, int result, int *representation);
    void updateMessageRow(const MessageCacheStreamRef &ref);
    int putFetchedFileInPlace(bool full, const MessageCacheStreamRef &ref);

    qint64 m_messageUid = 0;
    QString m_messageURL;
    QString m_mailboxURL;
    QString m_cacheFilePath;     // <uid>.eml
    QString m_fullCacheFilePath; // <uid>.f.eml, or the explicit file
    QString m_temporaryFilePath; // <uid>.tmp
    std::shared_ptr<const MimeMessage> m_message; // may be shared with other caches: never changed
    bool m_headerOnly = false;
    bool m_bodyFromFile = false;
    bool m_fullMessage = false;
    // False once a parse found neither file: a full file put in place then has no partial one
    // beside it to remove.
    bool m_partialFileMayExist = true;
    bool m_noFileYet = false; // until the first fetch
    bool m_explicitFile = false;
    // Where the message begins in its file: 0, or after the byte-count line of an .emlx file.
    quint32 m_messageStart = 0;
    quint32 m_messageLength = 0;
    int m_cacheFd = -1;
    mail_stream *m_stream = nullptr;
    unsigned long m_msgno = 0;
    int m_temporaryFd = -1;
    int m_oldFileFd = -1;
    quint64 m_transferOffset = 0;
    bool m_pendingCR = false;
    quint64 m_fetchedBytes = 0;
    QVariantList m_attachments;
    int m_emittingReason = EmittingReasonDisplay;
    std::optional<bool> m_heldFull; // a held file waits at m_temporaryFilePath; whether it is the full message
};

} // namespace tbv
