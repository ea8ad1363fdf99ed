#pragma once
// The model's object for one message: a leaf of the folder tree over one messages row, with what
// the windows need on top of the row: its account and URL, its header dictionary fetched from the
// server on demand, a one-line summary of its content made in the background, its attachment list
// and the read, answered and junk marks. Created and read on the main thread, which reads no row
// itself: its row and its mailbox's come from MessageRowReader (held there as the list read them,
// else read on its thread). The summary is made by at most four fetch threads sharing one queue,
// newest request first.
#include "database/SQLMessage.h"
#include "models/AccountSessionLink.h"
#include "models/TBVObject.h"

#include <QDateTime>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

namespace tbv {

class TBVMessage;
using TBVMessagePtr = std::shared_ptr<TBVMessage>;

class TBVMessage : public TBVItem
{
public:
    // The object over the row, its parent the mailbox the model shows it in (when the model exists).
    static TBVMessagePtr tbvMessageWithSQLMessage(const tbv::Ref<SQLMessage> &row);
    // Over the row, no parent.
    explicit TBVMessage(const tbv::Ref<SQLMessage> &row, TBVObject *parent = nullptr);
    // Over the row of the reference, read on first use (the folder tree makes its items this way).
    TBVMessage(const MessageRef &message, TBVObject *parent);
    // A new object over the same row: no parent, nothing cached.
    TBVMessagePtr copy() const;

    tbv::Ref<SQLMessage> sqlMessage() const;
    // Another row drops the held headers and their callbacks (content, dates and attachments stay).
    void setSQLMessage(const tbv::Ref<SQLMessage> &row);
    // The row's mailbox (held, else read as the row is); null without one.
    tbv::Ref<SQLMailbox> sqlMailboxRecord() const;
    std::shared_ptr<ModelRecord> account() const override;
    MailAccountPtr messageAccount() const;
    // "x-tbv-message://<account id>?message=<uid>&remote=<server uid>"
    QString url() const;
    // Where the row is: its mailbox's account (the mailbox row's account column), URL and path (as
    // the account's session names the mailbox); none without a row or mailbox.
    struct Place {
        qint64 account = 0;
        QString mailboxURL;
        QString mailboxPath;
        quint32 mailboxFlags = 0;
    };
    std::optional<Place> place() const;

    QString accountName() const;
    QDateTime dateSent() const;
    QDateTime dateReceived() const;
    QString dateSentForSearching();
    QString dateReceivedForSearching();
    QString subject() const;
    // The row's values as stored ("" or 0 without a row): whether there is a row, the subject without
    // its prefix, the sender as written ("Name <box@host>"), its name and bare address, and the
    // server's number.
    bool hasRow() const;
    QString storedSubject() const;
    QString senderIdentity() const;
    QString senderName() const;
    QString senderAddress() const;
    quint32 storedRemoteID() const;
    // The sender and the recipients as stored (name and address apart).
    MessageRecipient storedSender() const;
    QList<MessageRecipient> recipients() const;
    // The message's file in a local mailbox (with the mailbox URL, its key in the message cache).
    QString fileName() const;
    QString sender() const;
    QString senderEmail() const;
    QString inReplyTo() const;
    QString to() const;
    QString ccList() const;
    quint64 flags() const;
    bool isDeferred() const;
    qint64 defermentCount() const;
    quint64 size() const;
    QString backgroundColor() const;
    QString foregroundColor() const;
    bool unseen() const;
    bool isRead() const { return !unseen(); }
    bool junk() const;
    bool isAnswered() const;
    bool hasAttachment() const;
    // Memory only: both junk bits cleared, then junk or not junk set.
    void setJunk(bool junk);

    // Marks go to the server through the account's session, on a worker of their own.
    static void markMessages(const QList<TBVMessagePtr> &messages, bool isRead, bool updateLastSeen);
    // The same for message rows by uid, no model object needed: read when any of them is unread,
    // else unread. The rows are read on that thread too.
    static void markMessagesWithUIDsAsReadUnread(const QList<qint64> &uids);
    void markAsRead(bool isRead, bool updateLastSeen = false);
    void markAsAnswered(bool answered);
    // Waits (bounded) for the marks asked for so far; for shutdown and tests.
    static bool waitForMarkThreads(int milliseconds);

    // Headers: held after the first fetch; none (nullopt) while they are being fetched. The
    // callbacks run once the headers arrive, each (receiver, selector) pair once.
    using HeadersCallback = std::function<void()>;
    std::optional<QVariantMap> extractHeaders();
    std::optional<QVariantMap> extractHeadersWithNotification(const void *receiver, const char *selector,
                                                              HeadersCallback callback);
    // The value of the header (upper-cased name), "" when the message has none; none while missing.
    std::optional<QString> extractOneHeader(const QString &name);
    void addToHeadersNotifications(const void *receiver, const char *selector, HeadersCallback callback);
    void headersReady(const SessionCommandResult &result);
    void sendHeadersReadyNotifications();
    bool fetchingHeaders() const { return m_fetchingHeaders; }

    // The summary: queued for the fetch threads when missing and asked for.
    QString content() { return contentLoadIfNecessary(true); }
    QString contentLoadIfNecessary(bool load);
    void setContent(const QString &content);
    QVariantList attachments();
    void setAttachments(const QVariantList &attachments);

    // The content-fetch pool.
    static void fetchContentForMessage(const TBVMessagePtr &message);
    static int numberOfRunningFetchThreads();
    // Waits (bounded) until the queue is empty and no summary is being made.
    static bool waitForFetchThreads(int milliseconds);
    // The object of the "TBVMessageContentReady" notification (the class itself).
    static const void *notificationObject();

private:
    void summarise();
    tbv::Ref<SQLMessage> row() const;

    mutable std::mutex m_rowLock;
    mutable tbv::Ref<SQLMessage> m_sqlMessage;
    bool m_fetchingHeaders = false;
    std::optional<QVariantMap> m_messageHeaders;
    struct HeadersCallbackEntry {
        const void *receiver;
        QByteArray selector;
        HeadersCallback callback;
    };
    QList<HeadersCallbackEntry> m_headersCallbacks;
    QString m_content;
    QString m_dateSentForSearching, m_dateReceivedForSearching;
    std::optional<QVariantList> m_attachments;
    // Set when a summary request already had the session fetch the text: the next pass that still
    // finds nothing in the cache gives up instead of fetching again.
    std::atomic<bool> m_summaryFetchAsked{false};
    std::atomic<bool> m_fetchQueued{false};
};

} // namespace tbv
