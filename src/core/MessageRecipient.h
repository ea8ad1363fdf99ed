#pragma once
// One e-mail address with its display name, recipient type and address flags: a value, parsed from
// and written to header text with the mail library's routines. Its rows in messages.db are read and
// written by database/RecipientStore.h; windows hold this half alone.
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace tbv {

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

    // What a save with `incoming` flags writes to a stored row holding `stored`; nullopt when the
    // row stays as it is.
    static std::optional<qint64> flagsToWrite(qint64 stored, qint64 incoming);
    // Parsing header text with the mail library's parser; empty when the text holds no address.
    static QList<MessageRecipient> createRecipientsArrayWithString(const QString &text, int type, int flags);
    static QList<MessageRecipient> createRecipientsArrayWithTo(const QString &to, const QString &cc, int flags);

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
