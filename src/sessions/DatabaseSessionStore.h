#pragma once
// The session store over messages.db (the mailboxes and messages tables). One object per thread:
// it opens the calling thread's own connection.
#include "database/MessageRowWriter.h"
#include "sessions/SessionStore.h"

#include <QHash>

namespace tbv {
class SQLDatabase;
class SQLMessage;
}

namespace tbv::sessions {

class DatabaseSessionStore : public SessionStore {
public:
    bool open() override;
    void begin() override;
    bool commit() override;
    void rollback() override;

    QList<StoredMailbox> mailboxesForAccount(int accountID) override;
    std::optional<StoredMailbox> mailboxForURL(const QString &url) override;
    std::optional<StoredMailbox> mailbox(qint64 id) override;
    qint64 createMailbox(const QString &url, int accountID, quint32 flags) override;
    bool saveMailbox(const StoredMailbox &mailbox) override;
    bool removeMailbox(qint64 id) override;

    QList<StoredMessage> messagesForMailbox(qint64 mailbox, bool onlyWithoutRemoteID) override;
    int countWithoutRemoteID(qint64 mailbox) override;
    StoredRowCounts rowCounts(qint64 mailbox) override;
    quint64 validityChecksumForHeaders(const MessageHeaders &headers) override;
    void parseAddresses(MessageHeaders &headers) const override;
    qint64 addMessage(qint64 mailbox, const MessageHeaders &headers, qint64 flags, int queue,
                      const QString &selfAddress) override;
    bool setRemoteID(qint64 message, quint32 remoteID) override;
    bool removeMessage(qint64 message) override;
    // Up to this many server flag changes are merged by looking each message up; more read the mailbox
    // once. The server's answer to a batch of the background analysis's marks stays below it: a read of
    // a mailbox of 100,000 messages for each batch held up the scan's fetches behind it.
    static constexpr int kFewFlagChanges = 512;
    void mergeServerFlags(qint64 mailbox, const QList<ServerFlags> &changes, qint64 mask) override;
    std::optional<StoredMessage> message(qint64 id, qint64 *mailbox) override;
    bool setFlags(qint64 message, qint64 flags) override;
    QList<StoredMessage> messageFilesForMailbox(qint64 mailbox) override;
    qint64 addMessageForFile(qint64 mailbox, const MessageHeaders &headers, qint64 flags, const QString &selfAddress,
                             const QString &fileName) override;
    bool setFileName(qint64 message, const QString &fileName) override;
    bool moveMessage(qint64 message, qint64 mailbox, const QString &fileName) override;
    QList<qint64> messagesWithMessageID(const QString &messageID, int limit) override;
    std::optional<quint32> creationStamp() override;
    void forgetTokenSources(const QList<qint64> &messages) override;
    // The shared session's.
    qint64 messageAtOrBelow(qint64 id) override;
    bool setOriginalMailbox(qint64 message, qint64 mailbox) override;
    QList<StoredMailbox> mailboxTree(const QString &url) override;

    // ---- What commands between installations and a sent message read and write
    QVariant property(const QString &key) override;
    bool setProperty(const QString &key, const QVariant &value) override;
    bool removeProperty(const QString &key) override;
    QList<StoredHeaderRow> messagesAfter(qint64 mailbox, qint64 after) override;
    qint64 messageWithChecksum(quint64 checksum, std::optional<qint64> mailbox) override;
    std::optional<StoredDeferment> deferment(qint64 message) override;
    bool setDeferment(qint64 message, const QDateTime &time, std::optional<qint64> count) override;
    std::optional<QList<qint64>> endDueDeferments(int accountID, const QString &deferredURL, const QDateTime &now) override;
    bool recordSentRecipients(const QList<SentRecipient> &recipients) override;

    // The pipeline's queues as the store layer registered them (read at each call); "changemailbox"
    // items go to the head of their queue, everything else to the tail.
    static PipelineQueueFunction registeredPipeline();

private:
    SQLDatabase *m_db = nullptr;
    // The writer of the rows of the current batch (one mailbox, one account address); a batch ends
    // at each commit or rollback.
    std::optional<MessageRowWriter> m_writer;
    qint64 m_writerMailbox = 0;
    QString m_writerSelfAddress;
};

} // namespace tbv::sessions
