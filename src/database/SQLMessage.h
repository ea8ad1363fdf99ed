#pragma once
// The messages table of messages.db and its companions: one row per message of every mailbox, with
// its Message-ID and In-Reply-To, server number, sender (an addresses row), subject (a reply/forward
// prefix and a shared subjects row), dates, mailbox, flag word, size, cache file name, validity
// checksum, deferment and pipeline stage. Deleting a message deletes its recipients, properties and
// (when unused) its subject row by triggers recreated at every start.
#include "core/MailFlags.h"
#include "core/MessageHeaders.h"
#include "core/MessageRecipient.h"
#include "database/SQLMailbox.h"
#include "database/SQLObject.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariant>
#include <mutex>
#include <optional>
#include <utility>

namespace tbv {

// Recipient pseudo-types of the message's sender views.
enum : int { kSenderFullAddress = 100, kSenderDisplayName = 101, kSenderBareAddress = 102, kAllRecipients = 90 };

// The reply/forward prefix of a subject: the leading run of markers of 2 to 4 ASCII letters followed
// by ": ", up to and including the colon of the last complete marker; null when there is none.
QString subjectPrefixOf(const QString &subject);

// Deferment times count seconds from this reference date (2001-01-01 00:00:00 UTC).
QDateTime defermentReferenceDate();

struct MailboxAndDate {
    qint64 mailbox;
    qint64 dateLastChanged;
};

class SQLMessage : public SQLObject {
public:
    enum Column {
        ColFlags,
        ColRemoteID,
        ColFileName,
        ColMailbox,
        ColOriginalMailbox,
        ColDefermentTime,
        ColDefermentCount,
        ColQueue,
        ColSenderFlags,
        ColLastSeen,
    };

    SQLMessage() = default;

    static void createDBTable(SQLDatabase *db);
    // A new message from its header values; saved (and cached) when db is given. Null when the save
    // failed: nothing of it is then left in the database.
    static tbv::Ref<SQLMessage> initMessage(const MessageHeaders &headers, qint64 mailbox, const QString &selfAddress,
                                            const QString &fileName, SQLDatabase *db);
    // The sender a new message of this From text gets: the stored address row that matches its
    // first address (ASCII case ignored) with the sender bit added, else a new one; empty when the
    // text names no address.
    static MessageRecipient senderForHeader(const QString &headerText, SQLDatabase *db);
    // The first address of a From text, decoded, as senderForHeader looks it up (type sender, no
    // flags); nullopt when the text names no address.
    static std::optional<MessageRecipient> parseSender(const QString &headerText);

    // The columns of a new messages row. Texts by pointer: the caller keeps them for the call.
    struct RowValues {
        qint64 reserved = 0; // a uid given out by reserveMessageUID, else 0
        const QString *messageID = nullptr, *inReplyTo = nullptr, *subjectPrefix = nullptr;
        const QString *subjectText = nullptr, *fileName = nullptr;
        quint32 remoteID = 0;
        qint64 senderID = 0;
        qint64 subjectID = 0; // set to the subject row found or inserted
        qint64 dateSent = 0, dateReceived = 0, dateLastSeen = 0, dateLastChanged = 0; // seconds since 1970
        qint64 mailbox = 0, originalMailbox = 0;
        quint64 flags = 0, size = 0, validityChecksum = 0;
        qint64 defermentTime = 0; // seconds since the reference date
        qint64 defermentCount = 0;
        int queue = 0;
    };
    // Finds or inserts the subject row, then inserts the message row, inside the caller's
    // transaction; the new row id, or -1 (logged).
    static qint64 insertRowValues(RowValues &row, SQLDatabase *db);
    // After a new row in an IMAP mailbox: the mark of the last command between installations run is
    // reset when it lies above the row (a new command message may take a reused uid).
    static void keepRemoteCommandsVisible(qint64 mailbox, qint64 rowid, SQLDatabase *db);
    static tbv::Ref<SQLMessage> getObjectWithUID(qint64 uid, SQLDatabase *db);
    // messageID, inReplyTo, dateReceived and flags of the stored row, written at once when changed.
    void updateMessage(const QString &messageID, const QString &inReplyTo, const QDateTime &dateReceived,
                       quint32 flags, SQLDatabase *db);
    qint64 saveToDB(SQLDatabase *db) override;
    // True when the row was deleted.
    bool removeFromDB(SQLDatabase *db);
    static void removeMessageFromDB(SQLDatabase *db, quint32 remoteID, qint64 mailbox);
    // The first of `count` consecutive uids whose rows are left blank for later saves; 0 on failure.
    static qint64 reserveMessageUID(int count, SQLDatabase *db);
    static void cleanupEmptyRows(SQLDatabase *db);
    // Its statement: blank rows of reservations never saved (no mailbox) and rows of mailboxes that
    // are gone. Both halves go through the mailbox index, never every row.
    static constexpr const char *kCleanupEmptyRowsSql =
        "delete from messages where mailbox_id is null or mailbox_id in (select distinct mailbox_id from messages "
        "where mailbox_id not in (select ROWID from mailboxes))";
    // Whether that statement has anything to delete, asked at every start. It steps from one
    // mailbox id to the next through the index, so it reads a few entries a mailbox: reading every
    // entry of the index took 14 ms over 100,000 messages.
    static constexpr const char *kCleanupEmptyRowsProbeSql =
        "select 1 where exists (select 1 from messages where mailbox_id is null) "
        "or exists (with recursive present(id) as (select min(mailbox_id) from messages "
        "union all select (select min(mailbox_id) from messages where mailbox_id > present.id) from present "
        "where present.id is not null) "
        "select 1 from present where present.id is not null and present.id not in (select ROWID from mailboxes))";

    // Plain setters: memory only.
    void setMessageID(const QString &v) { m_messageID = v; }
    void setInReplyTo(const QString &v) { m_inReplyTo = v; }
    void setRemoteID(quint32 v) { m_remoteID = v; }
    void setSender(const QString &headerText);
    void setSenderAddress(const QString &address, const QString &comment, int flags);
    void setSubject(const QString &subject);
    void setSubject(const QString &subject, const QString &prefix);
    void setSubjectID(qint64 v) { m_subjectID = v; }
    void setDateSent(const QDateTime &v) { m_dateSent = v; }
    void setDateReceived(const QDateTime &v) { m_dateReceived = v; }
    void setDateLastSeen(const QDateTime &v) { m_dateLastSeen = v; }
    void setDateLastChanged(const QDateTime &v) { m_dateLastChanged = v; }
    void setMailbox(qint64 v) { m_mailbox = v; }
    void setOriginalMailbox(qint64 v) { m_originalMailbox = v; }
    void setFlags(quint64 v) { m_flags = v; }
    void setSize(quint64 v) { m_size = v; }
    void setFileName(const QString &v) { m_fileName = v; }
    void setValidityChecksum(quint64 v) { m_validityChecksum = v; }
    void setDefermentTime(const QDateTime &v) { m_defermentTime = v; }
    void setDefermentCount(qint64 v) { m_defermentCount = v; }
    void setQueue(int v) { m_queue = v; }
    void setRecipients(const QList<MessageRecipient> &v);
    void setReplyTo(const QList<MessageRecipient> &v);

    const QString &messageID() const { return m_messageID; }
    const QString &inReplyTo() const { return m_inReplyTo; }
    quint32 remoteID() const { return m_remoteID; }
    const MessageRecipient &sender() const { return m_sender; }
    QString senderAddress() const { return m_sender.address(); }
    // A loaded record reads its recipients on first use (with the calling thread's connection), so
    // that listing messages costs no recipient queries.
    QList<MessageRecipient> recipients() const;
    QList<MessageRecipient> replyTo() const;
    const QString &fullSubject() const { return m_fullSubject; }
    const QString &subjectPrefix() const { return m_subjectPrefix; }
    QString subject() const; // without the prefix
    // What subject() gives for a row of this subject header text (whose prefix is known).
    static QString subjectWithoutPrefix(const QString &subject);
    static QString subjectWithoutPrefix(const QString &subject, const QString &prefix);
    qint64 subjectID() const { return m_subjectID; }
    const QDateTime &dateSent() const { return m_dateSent; }
    const QDateTime &dateReceived() const { return m_dateReceived; }
    const QDateTime &dateLastSeen() const { return m_dateLastSeen; }
    const QDateTime &dateLastChanged() const { return m_dateLastChanged; }
    qint64 mailbox() const { return m_mailbox; }
    qint64 originalMailbox() const { return m_originalMailbox; }
    quint64 flags() const { return m_flags; }
    quint64 size() const { return m_size; }
    const QString &fileName() const { return m_fileName; }
    quint64 validityChecksum() const { return m_validityChecksum; }
    const QDateTime &defermentTime() const { return m_defermentTime; }
    qint64 defermentCount() const { return m_defermentCount; }
    int queue() const { return m_queue; }
    bool isDeferred() const;
    quint64 calculateValidityChecksum() const;
    // The checksum initMessage gives a message of these header texts, without making the record (a
    // synchronisation asks it of every new message before deciding to store one).
    static quint64 validityChecksumFor(const QString &sender, const QString &subject, const QString &messageID,
                                       quint64 size);
    // The checksum of a sender's raw header text (null when it named no address), the full subject,
    // the message id and the size.
    static quint64 validityChecksumForTexts(const QString &rawSender, const QString &fullSubject,
                                            const QString &messageID, quint64 size);

    QStringList toRecipientAddresses() const;
    QStringList recipientsOfType(int type) const;
    QString recipientOfType(int type) const;
    QString senderIdentity() const;

    // Update operations: memory and dirty bits; the next saveToDB writes them. -1 without db.
    int updateFlags(quint64 flags, SQLDatabase *db);
    int updateRemoteID(quint32 remoteID, SQLDatabase *db);
    int updateFileName(const QString &fileName, SQLDatabase *db);
    int updateMailbox(qint64 mailbox, SQLDatabase *db);
    int updateOriginalMailbox(qint64 mailbox, SQLDatabase *db);
    int updateDefermentTime(const QDateTime &time, SQLDatabase *db);
    int updateDefermentCount(qint64 count, SQLDatabase *db);
    int updateQueue(int queue, SQLDatabase *db);
    int updateLastSeen(qint64 secondsSince1970, SQLDatabase *db);
    int clearDeferment(SQLDatabase *db);

    // The statement text an update of the current dirty columns runs (for tests and logs).
    QByteArray updateStatementText() const { return updateStatementText(dirtyColumns()); }
    QByteArray updateStatementText(quint64 dirty) const;

    // Sender lists.
    void whitelistSenderRecipient(bool whitelist, SQLDatabase *db);
    void blacklistSenderRecipient(bool blacklist, SQLDatabase *db);
    void whitelistAllRecipientsWithSenderAddress(bool whitelist, SQLDatabase *db);
    void blacklistAllRecipientsWithSenderAddress(bool blacklist, SQLDatabase *db);
    bool isSenderWhitelisted() const { return m_sender.isRecipientWhitelisted(); }
    bool isSenderBlacklisted() const { return m_sender.isRecipientBlacklisted(); }
    bool isSenderSentTo() const { return m_sender.isRecipientSentTo(); }
    void refreshSenderWhiteBlacklistFlagsFromDb(SQLDatabase *db);

    // The contacts store: the first person with this address (and names when given); the uid of
    // the person, empty when none.
    static QString isEmailInAddressBook(const QString &address, const QString &firstName, const QString &lastName);
    bool isSenderEmailInAddressBook() const;
    // Adds the sender to the contacts (and the "Tamblevor Mail" group) unless known; with show, asks
    // the contacts window to show it. Returns an error text, empty on success.
    QString addSenderToAddressBook(bool show);

    // Message properties (tags, suggestions, line colours), cached per record.
    void loadProperties(SQLDatabase *db);
    QVariantList propertiesForKey(const QString &key, SQLDatabase *db);
    void clearPropertiesCache();
    QList<qint64> tags(SQLDatabase *db);
    QList<qint64> autoFilingSuggestions(SQLDatabase *db);
    QList<qint64> autoReplySuggestions(SQLDatabase *db);
    void addTag(qint64 tag, SQLDatabase *db);
    void removeTag(qint64 tag, SQLDatabase *db);
    void removeAllTags(SQLDatabase *db);
    void addAutoFilingSuggestion(qint64 mailbox, SQLDatabase *db);
    void addAutoReplySuggestion(qint64 templateID, SQLDatabase *db);
    void clearAutoFilingSuggestions(SQLDatabase *db);
    void clearAutoReplySuggestions(SQLDatabase *db);
    // Colours as "#rrggbb" or "#aarrggbb" text (QColor::name forms); empty when none.
    QString backgroundColor(SQLDatabase *db);
    QString foregroundColor(SQLDatabase *db);
    void setBackgroundColor(const QString &color, SQLDatabase *db);
    void setForegroundColor(const QString &color, SQLDatabase *db);

    // ---- Queries over many rows ----
    // whereClause names columns as table.column (messages, mailboxes, messageProperties); every
    // value from outside goes into `attributes` (strings and numbers, bound in order).
    static QList<tbv::Ref<SQLMessage>> getMessagesMatchingQueryString(const QString &whereClause,
                                                                     const QVariantList &attributes,
                                                                     const QString &orderBy, qint64 limit,
                                                                     SQLDatabase *db);
    // The statement text getMessagesMatchingQueryString runs.
    static QString queryTextForWhereClause(const QString &whereClause, const QString &orderBy);
    static QList<tbv::Ref<SQLMessage>> getMessagesForMailbox(qint64 mailbox, SQLDatabase *db,
                                                            const QString &orderBy = QString());
    static QList<tbv::Ref<SQLMessage>> getMessagesForMailbox(qint64 mailbox, qint64 minimumUid, SQLDatabase *db);
    static QList<tbv::Ref<SQLMessage>> getMessagesWithTag(qint64 tag, SQLDatabase *db);
    static int getMessagesCountMatchingQuery(const QString &whereClause, const QVariantList &attributes,
                                             SQLDatabase *db);
    static int getMessagesCountForMailbox(qint64 mailbox, SQLDatabase *db);
    static int getNewMessagesCountForMailbox(qint64 mailbox, SQLDatabase *db);
    // All, unread, and unread with a deferment.
    struct MailboxCounts {
        int total = 0, unread = 0, deferred = 0;
    };
    static MailboxCounts getMessageCountsForMailbox(qint64 mailbox, SQLDatabase *db);
    static constexpr const char *kMailboxCountsSql =
        "select count(*), count(case when flags & 1 != 1 then 1 end), "
        "count(case when flags & 1 != 1 and deferment_count > 0 then 1 end) from messages where mailbox_id = ?";
    static int getTotalMessagesCountInDB(SQLDatabase *db);
    static QList<qint64> getProcessedCountsForQueue(int stage, SQLDatabase *db);

    static tbv::Ref<SQLMessage> getMessageWithValidityChecksum(quint64 checksum, SQLDatabase *db);
    static tbv::Ref<SQLMessage> getMessageForMailbox(qint64 mailbox, quint64 checksum, SQLDatabase *db);
    static tbv::Ref<SQLMessage> getMessageWithRemoteID(quint32 remoteID, qint64 mailbox, SQLDatabase *db);
    // Row id and flags of every server number of a mailbox, read in one query (where two rows share a
    // number, the lower row id, as getMessageWithRemoteID finds it).
    struct RemoteRow {
        qint64 uid = 0;
        quint64 flags = 0;
    };
    static QHash<quint32, RemoteRow> getRowsByRemoteIDForMailbox(qint64 mailbox, SQLDatabase *db);
    static qint64 highestMessageID(SQLDatabase *db);
    static qint64 lowestMessageID(SQLDatabase *db);
    static qint64 firstValidMessageIDFromID(qint64 start, const QSet<qint64> *excludedMailboxes, bool ascending,
                                            SQLDatabase *db);

    static QList<qint64> getMessageIDsForMailbox(qint64 mailbox, SQLDatabase *db);
    // Packed lists in native byte order, each ended by a zero entry.
    static QByteArray getUIDsForMailbox(qint64 mailbox, SQLDatabase *db);
    static QByteArray getDBUIDsAndMoreForMailbox(qint64 mailbox, bool onlyWithoutRemoteID, SQLDatabase *db);
    // How many rows of the mailbox have a server number, and how many have none (one index read).
    static std::pair<int, int> getRemoteIDCountsForMailbox(qint64 mailbox, SQLDatabase *db);
    static QByteArray getFileNamesForMailbox(qint64 mailbox, SQLDatabase *db);
    static void removeMessagesForMailbox(qint64 mailbox, SQLDatabase *db);

    // A worker's queue from a row on, asked by every worker at each of its polls: through the queue's
    // index, as a scan of the table cost ~18 ms a poll over 100,000 messages.
    static constexpr const char *kQueueRowsSql =
        "select ROWID from messages where queue = ? and ROWID > ? order by ROWID limit ?";
    static QByteArray getDBUIDsForQueue(int workerIndex, qint64 limit, qint64 afterRowID, SQLDatabase *db);
    static void updateMessagesForAccountID(qint64 account, int fromStage, int toStage, SQLDatabase *db);
    // The account's deferrals that have ended by now, in row-id order; nothing is written. due: the
    // rows of its deferred mailbox (the one at deferredURL) whose time has passed; strayed: rows still
    // marked deferred outside that mailbox (moved out of it by other means).
    struct EndedDeferments {
        QList<tbv::Ref<SQLMessage>> due;
        QList<tbv::Ref<SQLMessage>> strayed;
    };
    static EndedDeferments endedDeferments(qint64 account, const QString &deferredURL, const QDateTime &now,
                                           SQLDatabase *db);
    // The due rows of the account's deferred mailbox as the account directory names it; the strayed
    // deferrals are cleared.
    static QList<tbv::Ref<SQLMessage>> expiredDeferredMessages(qint64 account, SQLDatabase *db);

    static QList<qint64> getMailboxesOfRecentMessagesWithSameSenderAndSubjectAsMessage(SQLMessage *message,
                                                                                       int maxcount, SQLDatabase *db);
    static QList<qint64> getMailboxesOfRecentMessagesWithSameSenderAsMessage(SQLMessage *message, int maxcount,
                                                                             SQLDatabase *db);
    static QList<qint64> getMailboxesOfRecentMessagesWithSameSubjectAsMessage(SQLMessage *message, int maxcount,
                                                                              SQLDatabase *db);
    static QList<qint64> recentMailboxesSortedByDateLastChangedScores(const QList<MailboxAndDate> &nodes,
                                                                      int maxcount);
    static QList<tbv::Ref<SQLMailbox>> getMostRecentlyChangedMailboxesForAccount(std::optional<qint64> account,
                                                                                const QDateTime &minDateLastChanged,
                                                                                bool includeLocalFolders,
                                                                                SQLDatabase *db);
    static QList<tbv::Ref<SQLMessage>> getMessagesRelatedToMessage(SQLMessage *message, int maxCount,
                                                                  SQLDatabase *db);
    // nullopt when the store cannot be asked; an empty list when nobody answered.
    static std::optional<QList<qint64>> getReplysToMessagesSimilarToMessage(SQLMessage *message, int maxCount, SQLDatabase *db);
    static void removeObosleteImapCacheFiles(SQLDatabase *db);

private:
    enum SuggestionKind { SameSenderAndSubject, SameSender, SameSubject };
    static QList<qint64> mailboxesOfRecentMessages(SQLMessage *message, int maxcount, SuggestionKind kind,
                                                   SQLDatabase *db);
    static tbv::Ref<SQLMessage> load(qint64 uid, SQLDatabase *db);
    static tbv::Ref<SQLMessage> messageWithStatement(SQLiteStatement &stmt, qint64 uid, SQLDatabase *db);
    static tbv::Ref<SQLMessage> cachedOrBuilt(SQLiteStatement &stmt, SQLDatabase *db);
    static tbv::Ref<SQLMessage> loadByIDQuery(const char *sql, std::initializer_list<qint64> params, const char *error,
                                             SQLDatabase *db);
    qint64 insertRow(SQLDatabase *db);
    // Writes the given (taken) dirty columns.
    qint64 updateRow(SQLDatabase *db, quint64 dirty);
    QList<qint64> numberProperties(const QString &key, SQLDatabase *db);
    QString colorProperty(const QString &key, SQLDatabase *db);
    void setColorProperty(const QString &key, const QString &color, SQLDatabase *db);

    QString m_messageID;
    QString m_inReplyTo;
    quint32 m_remoteID = 0;
    MessageRecipient m_sender;
    QString m_fullSubject;
    QString m_subjectPrefix;
    qint64 m_subjectID = 0;
    QDateTime m_dateSent, m_dateReceived, m_dateLastSeen, m_dateLastChanged;
    qint64 m_mailbox = 0;
    qint64 m_originalMailbox = 0;
    qint64 m_movedFrom = 0; // the stored mailbox of a row whose move is not saved yet (0: none)
    quint64 m_flags = 0;
    quint64 m_size = 0;
    QString m_fileName;
    quint64 m_validityChecksum = 0;
    QDateTime m_defermentTime;
    qint64 m_defermentCount = 0;
    int m_queue = 0;
    void loadRecipients() const;

    mutable std::mutex m_recipientsLock;
    mutable bool m_recipientsLoaded = true; // false for a loaded record until they are read
    mutable QList<MessageRecipient> m_recipients;
    mutable QList<MessageRecipient> m_replyTo;
    std::optional<QMap<QString, QVariantList>> m_properties;
};

// The table of per-message values that are not columns of messages.
class SQLMessageProperty {
public:
    static void createDBTable(SQLDatabase *db);
    // Values: numbers are stored as 64-bit integers, byte arrays as blobs, anything else as text.
    static void addProperty(const QVariant &value, qint64 message, const QString &key, SQLDatabase *db);
    static void removeProperty(const QVariant &value, qint64 message, const QString &key, SQLDatabase *db);
    static void removeAllPropertyForMessage(qint64 message, const QString &key, SQLDatabase *db);
    static QVariantList getPropertiesForMessage(qint64 message, const QString &key, SQLDatabase *db);
    static QMap<QString, QVariantList> getPropertiesForMessage(qint64 message, SQLDatabase *db);
};

} // namespace tbv
