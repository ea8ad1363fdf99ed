#pragma once
// What the sessions need of the message store (mailbox rows and message rows of messages.db),
// of the processing pipeline's first queue and of the message cache. The store layer provides an
// implementation; tests use an in-memory one. Used only on the session's worker thread.
#include "core/ErrorCodes.h"
#include "core/MailFlags.h"
#include "core/MessageRepresentation.h"
#include "core/SessionCommands.h"
#include "core/MessageHeaders.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

struct mail_stream;

namespace tbv::sessions {

struct StoredMailbox {
    qint64 id = 0;
    QString url;
    quint32 flags = 0;
    quint32 validity = 0xFFFFFFFFu;
    quint64 lastUID = 0xFFFFFFFFull; // count << 32 | last uid; a new row's first update is full
    // The server's HIGHESTMODSEQ when every message of the mailbox last had a row with its flags
    // (0: not known so)
    quint64 modSeq = 0;
};

// A mailbox's message rows, with and without a remote id.
struct StoredRowCounts {
    int withRemoteID = 0;
    int withoutRemoteID = 0;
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
    int queue = 0; // the pipeline stage the row waits for (0: none)
    QString fileName; // the row's own name for its cached file (message(): empty when it has none)
};

// ---- What commands between installations and a sent message read and write
// A message row as its headers name it (a command message of an account's sync folder).
struct StoredHeaderRow {
    qint64 id = 0;
    quint64 validityChecksum = 0;
    QString subject; // the full subject, as the sender wrote it
    QString messageID;
    QDateTime dateSent;
};

// A row's deferral as stored: its time and how often it was deferred.
struct StoredDeferment {
    QDateTime time;
    qint64 count = 0;
};

// One recipient of a sent message, for the addresses mail was sent to.
struct SentRecipient {
    QString address;
    QString name;
    int type = 0; // the header it stood in: 0 To, 1 Cc, 2 Bcc
};

class SessionStore {
public:
    virtual ~SessionStore() = default;
    // False when the database cannot be opened.
    virtual bool open() = 0;
    // Nested write transactions (use a Transaction, which rolls back unless committed). commit()
    // is false when the changes were (or, nested, will be) rolled back.
    virtual void begin() = 0;
    [[nodiscard]] virtual bool commit() = 0;
    virtual void rollback() = 0;

    class Transaction;

    virtual QList<StoredMailbox> mailboxesForAccount(int accountID) = 0;
    virtual std::optional<StoredMailbox> mailboxForURL(const QString &url) = 0;
    virtual std::optional<StoredMailbox> mailbox(qint64 id) = 0;
    [[nodiscard]] virtual qint64 createMailbox(const QString &url, int accountID, quint32 flags) = 0;
    // Writes url, flags, validity, lastUID and modSeq of the row.
    [[nodiscard]] virtual bool saveMailbox(const StoredMailbox &mailbox) = 0;
    // Removes the row and, through the store's triggers, its messages.
    [[nodiscard]] virtual bool removeMailbox(qint64 id) = 0;

    // Row id, checksum and remote id of the mailbox's messages: with onlyWithoutRemoteID the rows
    // without remote id in row-id order, else all rows by remote id.
    virtual QList<StoredMessage> messagesForMailbox(qint64 mailbox, bool onlyWithoutRemoteID) = 0;
    virtual int countWithoutRemoteID(qint64 mailbox) = 0;
    virtual StoredRowCounts rowCounts(qint64 mailbox) = 0;
    // The checksum a row made from these headers would have.
    virtual quint64 validityChecksumForHeaders(const MessageHeaders &headers) = 0;
    // Parses the address texts of headers as addMessage would (headers.addresses). Touches no
    // connection: the thread reading the server calls it while another stores rows.
    virtual void parseAddresses(MessageHeaders &headers) const { (void)headers; }
    // A new row from the header fields the server sent; its id, or 0 on failure. The message id
    // and In-Reply-To are values like any other (bound, never part of statement text).
    [[nodiscard]] virtual qint64 addMessage(qint64 mailbox, const MessageHeaders &headers, qint64 flags, int queue,
                                            const QString &selfAddress) = 0;
    [[nodiscard]] virtual bool setRemoteID(qint64 message, quint32 remoteID) = 0;
    [[nodiscard]] virtual bool removeMessage(qint64 message) = 0;
    // Flags the server announced for messages of one mailbox: the bits in mask come from the server,
    // the others stay. A check of a whole mailbox brings one per message, so they come as one list.
    virtual void mergeServerFlags(qint64 mailbox, const QList<ServerFlags> &changes, qint64 mask) = 0;
    // Local flag change of a row (the flag request of the session), and its mailbox and remote id.
    virtual std::optional<StoredMessage> message(qint64 id, qint64 *mailbox) = 0;
    [[nodiscard]] virtual bool setFlags(qint64 message, qint64 flags) = 0;
    // The has-attachment fact learnt later of stored rows (attachmentFlagForStructure decides it),
    // written as one change: each row keeps its other flags as they are now (one another session
    // changed since the caller read it stays). False when that did not reach the disk.
    [[nodiscard]] virtual bool markHasAttachment(const QList<qint64> &messages);

    // For sessions that keep each message as a file (local folders, POP): the mailbox's rows with
    // their ids and file names (an empty name: the row has none of its own).
    virtual QList<StoredMessage> messageFilesForMailbox(qint64 mailbox) = 0;
    // A new row for a message file from the headers parsed out of it, with these flags (the file's
    // own marks, as headers.flags, decide how its sender is marked); its id, or 0 on failure.
    [[nodiscard]] virtual qint64 addMessageForFile(qint64 mailbox, const MessageHeaders &headers, qint64 flags,
                                                   const QString &selfAddress, const QString &fileName) = 0;
    [[nodiscard]] virtual bool setFileName(qint64 message, const QString &fileName) = 0;
    // The row goes to another mailbox under another file name; its flags, tags and colours stay.
    [[nodiscard]] virtual bool moveMessage(qint64 message, qint64 mailbox, const QString &fileName) = 0;
    // The rows whose Message-ID is messageID (a bound value), at most `limit`.
    virtual QList<qint64> messagesWithMessageID(const QString &messageID, int limit) = 0;

    // The "creation" stamp of messages.db, or nullopt.
    virtual std::optional<quint32> creationStamp() = 0;
    // Forgets what the junk classifier learnt from messages whose rows are gone (tokens.db, outside
    // any transaction of this store).
    virtual void forgetTokenSources(const QList<qint64> &messages) = 0;

    // ---- What commands between installations and a sent message read and write
    // A property of messages.db; an invalid value when it has none.
    virtual QVariant property(const QString &key) = 0;
    [[nodiscard]] virtual bool setProperty(const QString &key, const QVariant &value) = 0;
    // True when the property is gone (or was never there).
    [[nodiscard]] virtual bool removeProperty(const QString &key) = 0;
    // The mailbox's rows above row id `after`, in row-id order.
    virtual QList<StoredHeaderRow> messagesAfter(qint64 mailbox, qint64 after) = 0;
    // The first row with this checksum in the mailbox, or in any mailbox without one; 0 when none.
    virtual qint64 messageWithChecksum(quint64 checksum, std::optional<qint64> mailbox) = 0;
    virtual std::optional<StoredDeferment> deferment(qint64 message) = 0;
    // Defers the row until time as a deferral made here would (counted), or ends its deferral (an
    // invalid time); count, when given, then replaces its count of deferrals.
    [[nodiscard]] virtual bool setDeferment(qint64 message, const QDateTime &time, std::optional<qint64> count) = 0;
    // Ends, in one transaction, the deferrals of the account's rows that came due by `now`: the rows
    // of its deferred mailbox (the one at deferredURL) whose time has passed, which the caller moves
    // back, and the deferrals left on rows moved out of that mailbox by other means. The ids of the
    // former; nullopt when the transaction failed (nothing changed then).
    [[nodiscard]] virtual std::optional<QList<qint64>> endDueDeferments(int accountID, const QString &deferredURL,
                                                                        const QDateTime &now) = 0;
    // Adds a sent message's recipients to the addresses mail was sent to.
    [[nodiscard]] virtual bool recordSentRecipients(const QList<SentRecipient> &recipients) = 0;

    // For the shared session's copies, moves and attachment scan.
    // The highest message row id at or below `id`, or 0 when there is none.
    virtual qint64 messageAtOrBelow(qint64 id) = 0;
    // The mailbox a moved message came from (kept on its row).
    [[nodiscard]] virtual bool setOriginalMailbox(qint64 message, qint64 mailbox) = 0;
    // The mailbox of that URL and every mailbox below it ("url/..."), in any order.
    virtual QList<StoredMailbox> mailboxTree(const QString &url) = 0;
};

// One transaction of a store as a scope: rolled back on leaving it unless commit() ran.
class SessionStore::Transaction {
public:
    explicit Transaction(SessionStore &store) : m_store(&store) { m_store->begin(); }
    ~Transaction() { rollback(); }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    [[nodiscard]] bool commit() { return std::exchange(m_store, nullptr)->commit(); }
    void rollback()
    {
        if (SessionStore *store = std::exchange(m_store, nullptr))
            store->rollback();
    }
    // Commits what was done so far and begins again (rows become visible while a long run goes
    // on); false when that part was rolled back. between runs outside any transaction.
    [[nodiscard]] bool commitAndContinue(const std::function<void()> &between = {})
    {
        const bool ok = m_store->commit();
        if (between)
            between();
        m_store->begin();
        return ok;
    }

private:
    SessionStore *m_store;
};

inline bool SessionStore::markHasAttachment(const QList<qint64> &messages)
{
    Transaction transaction(*this);
    for (const qint64 id : messages) {
        const std::optional<StoredMessage> row = message(id, nullptr);
        if (row && !(row->flags & kMessageHasAttachment) && !setFlags(id, row->flags | kMessageHasAttachment))
            return false;
    }
    return transaction.commit();
}

// The pipeline's first queue (the mail manager): a new message row to process.
using PipelineQueueFunction = std::function<void(qint64 uid, int queue, const QVariantMap &parameters)>;

// One "fetchmessage" or "fetchsection" for the message cache: bring the message (or one part) into
// the cache through the worker's stream, then emit it.
struct SessionFetchRequest {
    qint64 messageUid = 0;
    QString mailboxURL;
    quint32 remoteUid = 0;
    int representation = RepTextAndImages;
    QString part;            // a section ("1.2"), or empty for the whole message
    QString messageURL;
    int emitFormat = EmitFormatHTML;
    int emittingReason = 0;
    bool wantHeaders = false; // also the header dictionary (EmitFormatHeaders)
    // Only the file is wanted (a download while getting new mail): nothing is read back or emitted.
    bool emitNothing = false;
    // The written cache file is not flushed to disk one by one: the caller makes a batch durable
    // (syncfs) before it relies on it.
    bool deferDiskSync = false;
    // A written file is held at its temporary name (SessionFetchResult::held): the caller makes the
    // files of a group durable at once, then finishes each.
    bool holdFile = false;
    // The caller knows the message has no cache file yet (it listed the folder): none is looked for.
    bool noCachedFile = false;
    // Ends a write transaction the worker keeps open across such fetches (their row updates share
    // it); called before tag operations, which never run inside one.
    std::function<void()> leaveTransaction;
    // The worker's stream on a mailbox path (opened or reused); null when it cannot be opened.
    std::function<mail_stream *(const QString &mailboxPath)> streamForMailbox;
};

class SessionHeldFetch;

struct SessionFetchResult {
    int error = kErrorUnknownCommand; // 0, or the cache's own code
    QString errorMessage;             // with an error: what happened, in words, when known
    QByteArray data;
    QVariantMap headers;
    // With holdFile, when a file was written: the fetch still to finish (data and headers come then).
    std::shared_ptr<SessionHeldFetch> held;
};

// A fetched message whose file waits at its temporary name. finish() puts it in place and emits the
// message; synced says the caller made the file durable after it was written (else it is flushed
// alone first). Dropped unfinished, the file is removed and the message stays uncached.
class SessionHeldFetch {
public:
    virtual ~SessionHeldFetch() = default;
    virtual SessionFetchResult finish(bool synced) = 0;
};

// For sessions that keep whole messages (POP, local folders): what a "fetchmessage" (section false)
// or "fetchsection" command's parameters ask of the cache (the message, its mailbox and the
// worker's stream are the caller's), and the command's answer from the result (the part's data, or
// the emitted text with the header dictionary).
inline SessionFetchRequest fetchRequestForParameters(const QVariantMap &p, bool section)
{
    SessionFetchRequest request;
    request.messageURL = p.value(kKeyMessageURL).toString();
    request.emittingReason = p.value(kKeyComposeType).toInt();
    if (section) {
        request.representation = RepAllParts;
        request.part = p.value(kKeySection).toString();
        request.emitFormat = EmitFormatPartData;
    } else {
        // The whole message is kept anyway.
        request.representation = RepFullMessage;
        const int repType = p.value(kKeyRepresentation, int(RepTextAndImages)).toInt();
        request.emitFormat = repType == RepTextAndImages ? EmitFormatHTML : EmitFormatRaw;
        request.wantHeaders = repType == RepTextAndImages;
    }
    return request;
}
inline QVariantMap fetchResponse(const SessionFetchResult &result, bool section)
{
    if (section)
        return {{kKeyData, result.data}};
    QVariantMap response{{kKeyBodyText, QString::fromUtf8(result.data)}};
    if (!result.headers.isEmpty())
        response.insert(kKeyHeaders, result.headers);
    return response;
}

// The message cache as the session uses it.
class SessionMessageCache {
public:
    // Fetches and emits; the base answers "not available" (kErrorUnknownCommand).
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
    // The first existing file among the row's own file name, the full file and the partial one of
    // a message; empty when there is none.
    virtual QString cacheFileForMessage(qint64 uid, const QString &fileName, const QString &mailboxURL)
    {
        Q_UNUSED(uid);
        Q_UNUSED(fileName);
        Q_UNUSED(mailboxURL);
        return {};
    }
    // Whether the cached message's top part is multipart/mixed: 1 yes, 0 no, -1 not cached.
    virtual int cachedStructureIsMixed(qint64 uid, const QString &mailboxURL, const QString &fileName)
    {
        Q_UNUSED(uid);
        Q_UNUSED(mailboxURL);
        Q_UNUSED(fileName);
        return -1;
    }
    virtual void lock() {}
    virtual void unlock() {}
    // Makes every file written into the cache so far durable (one syncfs of the file system that
    // holds the cache root); false when that failed.
    bool syncToDisk();
};

} // namespace tbv::sessions
