/*
 * Turns the mail library's byte strings and parsed envelopes into Qt values, leaving the parsing
 * to the tbv:: functions, with std::string passed between the two sides. Decoded words and the
 * free-text header fields go through one UTF-8 or Latin-1 reader. An envelope becomes either a
 * MessageHeaders record or a map of variants, and serializeHeaderValue turns one value of such a
 * map into plain or HTML text.
 */
#include "cclient-ext/CClientConversions.h"

#include "cclient-ext/Conversions.h"

#include <QDateTime>
#include <QStringDecoder>
#include <QVariantList>

namespace tbvNSStringCClientAdditions {

QString stringWithLossyUTF8String(const char *bytes)
{
    if (!bytes)
        return QString();
    // Stateless makes a sequence cut off at the end of the bytes an error; otherwise the decoder
    // would hold it back for a next call and report none.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs when the result becomes a QString, so hasError() has its answer only
    // after this line.
    QString text = utf8(QByteArrayView(bytes));
    if (!utf8.hasError())
        return text;
    // The whole text is read again, not just the bad byte: 63 61 66 E9 fails as UTF-8 and gives
    // "café" here.
    return QString::fromLatin1(bytes);
}

QString quotedPrintableString(const QString &text)
{
    return QString::fromStdString(tbv::encodedWords(text.toStdString()));
}

QString quotedPrintableEmailAddressesString(const QString &text)
{
    return QString::fromStdString(tbv::encodedAddressList(text.toStdString()));
}

mail_address *emailAddressList(const QString &text)
{
    return tbv::parseAddressList(text.toStdString());
}

QString stringWithMime2String(const char *bytes)
{
    if (!bytes)
        return QString();
    const auto decoded = tbv::decodeMime2(bytes);
    if (!decoded)
        return QString();
    return stringWithLossyUTF8String(decoded->c_str());
}

QString stringWithMessageID(const char *bytes)
{
    return QString::fromStdString(tbv::messageIdKey(bytes));
}

} // namespace tbvNSStringCClientAdditions

namespace tbvNSDictionaryCClientAdditions {

namespace {

QVariant itemVariant(const tbv::HeaderItem &item)
{
    if (!item.isAddress)
        return QString::fromStdString(item.text);
    // isAddressEntry recognises an entry by the key ADDRESS, so both must keep the same spelling.
    return QVariantMap{{"ADDRESS", QString::fromStdString(item.address)},
                       {"COMMENT", QString::fromStdString(item.comment)}};
}

QString lossy(const std::string &text)
{
    return tbvNSStringCClientAdditions::stringWithLossyUTF8String(text.c_str());
}

} // namespace

std::optional<tbv::MessageHeaders> headersWithEnvelope(const mail_envelope *envelope)
{
    const auto fields = tbv::envelopeFields(envelope);
    if (!fields)
        return std::nullopt;
    tbv::MessageHeaders h;
    h.messageID = QString::fromStdString(fields->messageID);
    h.inReplyTo = QString::fromStdString(fields->inReplyTo);
    h.sender = lossy(fields->sender);
    h.to = lossy(fields->to);
    h.subject = lossy(fields->subject);
    h.replyTo = lossy(fields->replyTo);
    h.cc = lossy(fields->cc);
    // Tests whether a date is there, not its value: 0 seconds still gives a date, 1 January 1970
    // UTC.
    if (fields->sentDate)
        h.dateSent = QDateTime::fromSecsSinceEpoch(*fields->sentDate, Qt::UTC);
    if (fields->receivedDate)
        h.dateReceived = QDateTime::fromSecsSinceEpoch(*fields->receivedDate, Qt::UTC);
    return h;
}

QVariantMap headerDictionaryWithEnvelope(const mail_envelope *envelope)
{
    QVariantMap result;
    const tbv::HeaderDictionary *dict = tbv::headerDictionary(envelope);
    if (!dict)
        return result;
    for (const auto &[name, value] : dict->entries) {
        // Only a lone item of a non-list header is stored bare; a list header with one item stays
        // a list.
        if (!value.isList && value.items.size() == 1) {
            result.insert(QString::fromStdString(name), itemVariant(value.items.front()));
            continue;
        }
        QVariantList list;
        for (const auto &item : value.items)
            list.append(itemVariant(item));
        result.insert(QString::fromStdString(name), list);
    }
    return result;
}

} // namespace tbvNSDictionaryCClientAdditions

namespace {

QString addressEntryText(const QVariantMap &entry, bool html)
{
    const QString comment = entry.value("COMMENT").toString();
    const QString address = entry.value("ADDRESS").toString();
    if (html)
        return QStringLiteral("%1 &lt;%2&gt;").arg(comment.toHtmlEscaped(), address.toHtmlEscaped());
    // Both values go in with one arg() call, so a "%2" inside the comment is not taken for a
    // placeholder.
    return QStringLiteral("%1 <%2>").arg(comment, address);
}

bool isAddressEntry(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantMap && value.toMap().contains("ADDRESS");
}

} // namespace

QString serializeHeaderValue(const QVariant &value, const QString &separator, bool html)
{
    if (isAddressEntry(value))
        return addressEntryText(value.toMap(), html);
    if (value.typeId() == QMetaType::QString)
        return html ? value.toString().toHtmlEscaped() : value.toString();
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant &element : value.toList()) {
            // Elements that are neither address entries nor strings add no part, and so no stray
            // separator.
            if (isAddressEntry(element))
                parts << addressEntryText(element.toMap(), html);
            else if (element.typeId() == QMetaType::QString)
                parts << (html ? element.toString().toHtmlEscaped() : element.toString());
        }
        // The separator is not escaped, even for HTML, so it can itself be markup.
        return parts.join(separator);
    }
    return QString();
}
