#pragma once
// What the IMAP session needs of the message store (mailbox rows and message rows of messages.db),
// of the processing pipeline's first queue and of the message cache. The store layer provides an
// implementation; tests use an in-memory one. Used only on the session's worker thread.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

struct mail_stream;

namespace tbv::sessions {

struct StoredMailbox {
    qint64 id = 0;
    QString url;
    quint32 flags = 0;
    quint32 validity = 0xFFFFFFFFu;
    quint64 lastUID = 0xFFFFFFFFull; // count << 32 | last uid; a new row's first update is full
};

// The flags the server announced for one of its messages.
struct ServerFlags {
    quint32 remoteID = 0;
    qint64 flags = 0;
};

struct StoredMessage {
    qint64 id = 0;
    quint32 remoteID = 0;
    quint64 validityChecksum = 0;
    qint64 flags = 0;
    quint64 size = 0;
};

class SessionStore {
public:
    virtual ~SessionStore() = default;
    // False when the database cannot be opened.
    virtual bool open() = 0;
    // Nested write transactions.
    virtual void begin() = 0;
    virtual bool commit() = 0;

    virtual QList<StoredMailbox> mailboxesForAccount(int accountID) = 0;
    virtual std::optional<StoredMailbox> mailboxForURL(const QString &url) = 0;
    virtual qint64 createMailbox(const QString &url, int accountID, quint32 flags) = 0;
    // Writes url, flags, validity and lastUID of the row.
    virtual bool saveMailbox(const StoredMailbox &mailbox) = 0;
    // Removes the row and, through the store's triggers, its messages.
    virtual bool removeMailbox(qint64 id) = 0;

    // Row id, checksum and remote id of the mailbox's messages: with onlyWithoutRemoteID the rows
    // without remote id in row-id order, else all rows by remote id.
    virtual QList<StoredMessage> messagesForMailbox(qint64 mailbox, bool onlyWithoutRemoteID) = 0;
    virtual int countWithoutRemoteID(qint64 mailbox) = 0;
    // The checksum a row made from these headers would have.
    virtual quint64 validityChecksumForHeaders(const QVariantMap &headers) = 0;
    // A new row from a header dictionary of the "headers" command; its id, or 0 on failure. The
    // message id and In-Reply-To are values like any other (bound, never part of statement text).
    virtual qint64 addMessage(qint64 mailbox, const QVariantMap &headers, qint64 flags, int queue,
                              const QString &selfAddress) = 0;
    virtual bool setRemoteID(qint64 message, quint32 remoteID) = 0;
    virtual bool removeMessage(qint64 message) = 0;
    // Flags the server announced for messages of one mailbox: the bits in mask come from the server,
    // the others stay. A check of a whole mailbox brings one per message, so they come as one list.
    virtual void mergeServerFlags(qint64 mailbox, const QList<ServerFlags> &changes, qint64 mask) = 0;
    // Local flag change of a row (the flag request of the session), and its mailbox and remote id.
    virtual std::optional<StoredMessage> message(qint64 id, qint64 *mailbox) = 0;
    virtual bool setFlags(qint64 message, qint64 flags) = 0;

    // The "creation" stamp of messages.db, or nullopt.
    virtual std::optional<quint32> creationStamp() = 0;
};

// The pipeline's first queue (the mail manager): a new message row to process.
using PipelineQueueFunction = std::function<void(qint64 uid, int queue, const QVariantMap &parameters)>;

// One "fetchmessage" or "fetchsection" for the message cache: bring the message (or one part) into
// the cache through the worker's stream, then emit it.
struct SessionFetchRequest {
    qint64 messageUid = 0;
    QString mailboxURL;
    quint32 remoteUid = 0;
    int representation = 2;  // RepTextAndImages; 3 all parts; 4 the full message
    QString part;            // a section ("1.2"), or empty for the whole message
    QString messageURL;
    int emitFormat = 3;      // EmitFormatHTML; 0 raw; 1 part data
    int emittingReason = 0;
    bool wantHeaders = false; // also the header dictionary (EmitFormatHeaders)
    // The worker's stream on a mailbox path (opened or reused); null when it cannot be opened.
    std::function<mail_stream *(const QString &mailboxPath)> streamForMailbox;
};

struct SessionFetchResult {
    int error = -9998; // 0, or the cache's own code
    QByteArray data;
    QVariantMap headers;
};

// The message cache as the session uses it.
class SessionMessageCache {
public:
    // Fetches and emits; the base answers "not available" (-9998).
    virtual SessionFetchResult fetchAndEmit(const SessionFetchRequest &request)
    {
        Q_UNUSED(request);
        return {};
    }

    virtual ~SessionMessageCache() = default;
    // The cache root; every folder of the cache lies inside it.
    virtual QString cacheRoot() = 0;
    // The cache folder of an account or mailbox URL (not created).
    virtual QString cacheFolderPathForMailbox(const QString &mailboxURL) = 0;
    virtual void deleteCacheFileForMessage(qint64 uid, const QString &mailboxURL) = 0;
    virtual void lock() {}
    virtual void unlock() {}
};

} // namespace tbv::sessions
