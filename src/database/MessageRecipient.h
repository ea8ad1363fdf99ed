#pragma once
// One e-mail address with its display name, recipient type and address flags, and the operations on
// the addresses and recipients tables of messages.db. Every address the store has met lives once per
// (address, comment) pair in `addresses`; `recipients` links messages to those rows.
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace tbv {

class SQLDatabase;

// Address flag word.
enum : int {
    kAddressSender = 0x01,
    kAddressSentTo = 0x02,
    kAddressJunkSender = 0x04,
    kAddressNoCompletion = 0x08,
    kAddressWhitelisted = 0x20,
    kAddressBlacklisted = 0x40,
    kAddressUser = 0x80,
    // Rows with any of these bits outlive their last message.
    kAddressProtectedMask = 0x62,
};

// Recipient types.
enum : int {
    kRecipientNone = -1,
    kRecipientTo = 0,
    kRecipientCc = 1,
    kRecipientBcc = 2,
    kRecipientReplyTo = 3,
    kRecipientSender = 100,
    kRecipientCompletion = 200,
};

// Escapes backslash, "%" and "_" so that text is matched literally by "like ? escape '\'".
QString stringByEscapingSQLQuery(const QString &text);
// Turns an escaped text into a pattern: 0 begins with, 1 ends with, 2 contains, other: exact.
QString stringWithQueryOption(const QString &escaped, int option);

class MessageRecipient {
public:
    MessageRecipient() = default;
    MessageRecipient(const QString &address, const QString &comment, int type, int flags = 0);

    const QString &rawAddress() const { return m_rawAddress; }
    void setRawAddress(const QString &raw) { m_rawAddress = raw; }
    const QString &address() const { return m_address; }
    void setAddress(const QString &address) { m_address = address; }
    const QString &comment() const { return m_comment; }
    void setComment(const QString &comment) { m_comment = comment; }
    void setDisplayName(const QString &name) { m_comment = name; }
    int type() const { return m_type; }
    void setType(int type) { m_type = type; }
    int flags() const { return m_flags; }
    void setFlags(int flags) { m_flags = flags; }

    // The comment when not empty, else the full address.
    QString displayName() const;
    // The address as a header writes it: "Name <box@host>" (quoted name where needed) or the bare
    // address.
    QString fullAddress() const;

    // Memory only.
    void whitelistRecipient(bool whitelist);
    void blacklistRecipient(bool blacklist);
    void autocompleteRecipient(bool autocomplete);
    bool isRecipientWhitelisted() const { return m_flags & kAddressWhitelisted; }
    bool isRecipientBlacklisted() const { return m_flags & kAddressBlacklisted; }
    bool isRecipientSentTo() const { return m_flags & kAddressSentTo; }
    bool isUserRecipient() const { return m_flags & kAddressUser; }

    // Finds or inserts the (address, comment) row, merging the flags, and with a message uid adds
    // its recipients row; one transaction. The row id, 0 on failure.
    qint64 saveToDB(SQLDatabase *db, qint64 messageUid) const;
    // What a save with `incoming` flags writes to a stored row holding `stored`; nullopt when the
    // row stays as it is.
    static std::optional<qint64> flagsToWrite(qint64 stored, qint64 incoming);
    // Writes the flags (as they are) to every row of this address and comment.
    bool updateFlagsToDB(SQLDatabase *db);

    // Parsing header text with the mail library's parser; empty when the text holds no address.
    static QList<MessageRecipient> createRecipientsArrayWithString(const QString &text, int type, int flags);
    static QList<MessageRecipient> createRecipientsArrayWithTo(const QString &to, const QString &cc, int flags);

    // The first row whose address and comment match (literally, ignoring ASCII case), type -1.
    static std::optional<MessageRecipient> findRecipientWithAddress(const QString &address, const QString &comment,
                                                                    SQLDatabase *db);
    // Sets and clears bits on every row of the address, whatever its comment.
    static void setFlags(qint64 setBits, qint64 clearBits, const QString &address, SQLDatabase *db);
    static void whitelistAddress(const QString &address, bool whitelist, SQLDatabase *db);
    static void blacklistAddress(const QString &address, bool blacklist, SQLDatabase *db);
    static bool isAddressTrusted(const QString &address, SQLDatabase *db);
    static void addNewAddress(const QString &address, const QString &comment, qint64 flags, SQLDatabase *db);

    // Completion: rows whose flags share a bit with acceptMask and none with rejectMask, matching
    // the typed words, ranked by the recency and number of messages that had them as recipients.
    static QList<MessageRecipient> findRecipientsWithString(const QString &text, int acceptMask, int rejectMask,
                                                            SQLDatabase *db);
    static QList<MessageRecipient> getRecipientsArrayForMessage(qint64 messageUid, int type, SQLDatabase *db);
    static QList<MessageRecipient> getRecipientsArrayForMessage(qint64 messageUid, SQLDatabase *db);
    static QList<MessageRecipient> getAllAutocompleRecipientsFromDb(SQLDatabase *db);
    static QList<MessageRecipient> getAllBlacklistedRecipientsFromDb(SQLDatabase *db);
    static QList<MessageRecipient> getAllWhitelistedRecipientsFromDb(SQLDatabase *db);
    static QList<MessageRecipient> getAllAddressesFromDb(SQLDatabase *db);
    static void removeFromDB(SQLDatabase *db, qint64 messageUid);
    // Whole-table sweeps for rows the delete triggers leave behind (a sender's address outlives its
    // last message). Each reads its own table once and looks every row up through an index, never
    // by reading the messages.
    static void removeObsoleteRecipientsFromDB(SQLDatabase *db);
    static void removeObsoleteAddressesFromDB(SQLDatabase *db);
    static constexpr const char *kObsoleteRecipientsSql =
        "delete from recipients where not exists (select 1 from messages where messages.ROWID = recipients.message_id)";
    // The one parameter is the protected flags' mask.
    static constexpr const char *kObsoleteAddressesSql =
        "delete from addresses where (flags & ?) = 0 and not exists (select 1 from recipients where "
        "recipients.address_id = addresses.ROWID) and not exists (select 1 from messages where messages.sender_id = "
        "addresses.ROWID)";

private:
    QString m_rawAddress;
    QString m_address;
    QString m_comment;
    int m_type = kRecipientNone;
    int m_flags = 0;
};

// Appends the full address of each entry ({"ADDRESS", "COMMENT"} map, or a list of them) unless
// the receiver or the exclusions (a string or a list of strings) hold that address already.
void appendUniqueAddresses(QStringList &receiver, const QVariant &entries, const QVariant &excluding);

} // namespace tbv
