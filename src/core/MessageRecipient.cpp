/*
 * Turns address header text into recipient values and back, and keeps their flag word consistent.
 * Parsing splits the text through the bridge to the mail library, then decodes each piece;
 * formatting sends address and comment back through that bridge as UTF-8. Appending unique
 * addresses builds a temporary recipient for each new entry and uses the same formatting, so its
 * duplicate test works on header text, not on recipient values.
 */
#include "core/MessageRecipient.h"

#include "core/AddressBridge.h"

namespace tbv {

namespace {

QString fromBridge(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString mime2(const std::string &text)
{
    return fromBridge(tbvDecodeMime2(text.c_str()));
}

} // namespace

MessageRecipient::MessageRecipient(const QString &address, const QString &comment, int type, int flags)
    : m_address(address), m_comment(comment), m_type(type), m_flags(flags)
{
    // Null and empty comments differ here: with a null one the raw address stays empty.
    if (!comment.isNull())
        m_rawAddress = comment + u' ' + address;
}

QString MessageRecipient::displayName() const
{
    return m_comment.isEmpty() ? fullAddress() : m_comment;
}

QString MessageRecipient::fullAddress() const
{
    const QByteArray address = m_address.toUtf8();
    const QByteArray personal = m_comment.toUtf8();
    std::string text = tbvFormatAddressList(address.constData(), personal.constData());
    // Nothing could be formatted: the comment stands in, and a null comment becomes an empty,
    // non-null string.
    if (text.empty())
        return m_comment.isNull() ? QStringLiteral("") : m_comment;
    return fromBridge(text);
}

void MessageRecipient::whitelistRecipient(bool whitelist)
{
    // Setting one mark clears the other, so 0x40 becomes 0x20; clearing leaves the opposite mark
    // alone.
    if (whitelist)
        m_flags = (m_flags | kAddressWhitelisted) & ~kAddressBlacklisted;
    else
        m_flags &= ~kAddressWhitelisted;
}

void MessageRecipient::blacklistRecipient(bool blacklist)
{
    if (blacklist)
        m_flags = (m_flags | kAddressBlacklisted) & ~kAddressWhitelisted;
    else
        m_flags &= ~kAddressBlacklisted;
}

void MessageRecipient::autocompleteRecipient(bool autocomplete)
{
    // The bit is stored inverted: set means no completion.
    if (autocomplete)
        m_flags &= ~kAddressNoCompletion;
    else
        m_flags |= kAddressNoCompletion;
}

std::optional<qint64> MessageRecipient::flagsToWrite(qint64 stored, qint64 incoming)
{
    // A stored "own address" mark is not kept alive by a save that does not carry it (it goes
    // with the next write of the row).
    if ((stored & kAddressUser) && !(incoming & kAddressUser))
        stored &= ~qint64(kAddressUser);
    // Bits are only added: stored 0x82 with incoming 0x01 gives 0x03, while incoming 0x02 gives
    // 0x02, equal to the reduced stored value, so nothing is written.
    const qint64 merged = stored | incoming;
    return merged != stored ? std::optional<qint64>(merged) : std::nullopt;
}

QList<MessageRecipient> MessageRecipient::createRecipientsArrayWithString(const QString &text, int type, int flags)
{
    QList<MessageRecipient> out;
    if (text.isEmpty())
        return out;
    const QByteArray bytes = text.toUtf8();
    for (const BridgeAddress &a : tbvParseAddressList(bytes.constData())) {
        // Decoding follows the split, so a comma in a decoded name cannot start another address.
        MessageRecipient r(mime2(a.address), a.personal.empty() ? QStringLiteral("") : mime2(a.personal), type,
                           flags);
        out << r;
    }
    return out;
}

QList<MessageRecipient> MessageRecipient::createRecipientsArrayWithTo(const QString &to, const QString &cc, int flags)
{
    QList<MessageRecipient> out = createRecipientsArrayWithString(to, kRecipientTo, flags);
    out << createRecipientsArrayWithString(cc, kRecipientCc, flags);
    return out;
}

void appendUniqueAddresses(QStringList &receiver, const QVariant &entries, const QVariant &excluding)
{
    if (!entries.isValid() || entries.isNull())
        return;
    QVariantList list;
    if (entries.typeId() == QMetaType::QVariantMap)
        list << entries;
    else
        list = entries.toList();
    QStringList exclusions;
    if (excluding.typeId() == QMetaType::QString)
        exclusions << excluding.toString();
    else if (excluding.isValid())
        exclusions = excluding.toStringList();

    auto sameAddress = [](const QString &candidate, const QString &address) {
        // An empty string occurs at every position and would match any "Name <box@host>" text.
        if (address.isEmpty())
            return false;
        qsizetype from = 0;
        while (true) {
            const qsizetype at = candidate.indexOf(address, from, Qt::CaseInsensitive);
            if (at < 0)
                return false;
            if (at == 0 && candidate.size() == address.size())
                return true;
            if (at > 0 && candidate[at - 1] == u'<' && candidate.endsWith(u'>'))
                return true;
            from = at + 1;
        }
    };
    for (const QVariant &v : list) {
        const QVariantMap entry = v.toMap();
        const QString address = entry.value(QStringLiteral("ADDRESS")).toString();
        bool found = false;
        for (const QString &s : receiver)
            if ((found = sameAddress(s, address)))
                break;
        for (const QString &s : exclusions) {
            if (found)
                break;
            found = sameAddress(s, address);
        }
        // Appending at once lets later entries of the same call be checked against this one.
        if (!found)
            receiver << MessageRecipient(address, entry.value(QStringLiteral("COMMENT")).toString(),
                                         kRecipientCompletion)
                            .fullAddress();
    }
}

} // namespace tbv
