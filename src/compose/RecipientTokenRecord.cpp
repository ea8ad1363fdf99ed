/*
 * Builds and reads the objects behind recipient tokens and takes address text apart. Typed or
 * pasted text is cut into recipients by splitAddressText, each can be read by parseAddressString
 * into name and address, and recordForAddressString makes the record from that. The accessors
 * treat a plain string as its own display, editing and header text and look the same three up
 * under separate keys in a record. Splitting and the test for an open quote share one scanner, so
 * both agree on which commas separate.
 */
#include "compose/RecipientTokenRecord.h"

namespace tbv::compose {

bool isRecord(const QVariant &object)
{
    return object.typeId() == QMetaType::QVariantMap;
}

bool isTokenObject(const QVariant &object)
{
    return isRecord(object) || object.typeId() == QMetaType::QString;
}

std::optional<QVariant> tokenObjectFrom(const QVariant &object)
{
    if (object.typeId() == QMetaType::QString)
        return object;
    if (!isRecord(object))
        return std::nullopt;
    const QVariantMap in = object.toMap();
    QVariantMap record;
    // The type is tested rather than converted, so a number or a list under a text key is dropped
    // instead of turning into text.
    for (QLatin1String key : {kRecordEdit, kRecordMenu, kRecordFullAddress, kRecordToken, kRecordEmail})
        if (in.value(key).typeId() == QMetaType::QString)
            record.insert(key, in.value(key));
    for (QLatin1String key : {kRecordAbook, kRecordGroup, kRecordUnknown})
        if (in.value(key).typeId() == QMetaType::Bool)
            record.insert(key, in.value(key));
    QStringList addresses;
    for (const QVariant &address : in.value(kRecordAltAddresses).toList())
        if (address.typeId() == QMetaType::QString)
            addresses << address.toString();
    if (!addresses.isEmpty())
        setAlternateAddresses(record, addresses);
    // Checked on the filtered record, so a "fullAddress" of the wrong type counts as missing too.
    if (record.value(kRecordFullAddress).toString().isEmpty())
        return std::nullopt;
    return record;
}

QVariantMap completionRecord(const QString &editing, const QString &completion, const QString &display,
                             const QString &email, bool fromContacts, bool isGroup)
{
    QVariantMap record{{kRecordEdit, editing},
                       {kRecordMenu, completion},
                       {kRecordFullAddress, completion},
                       {kRecordToken, display},
                       {kRecordEmail, email}};
    // isGroup has no effect without fromContacts, which keeps "group" from standing without
    // "abook". False flags are not stored: a missing key reads as false through toBool.
    if (fromContacts) {
        record.insert(kRecordAbook, true);
        if (isGroup)
            record.insert(kRecordGroup, true);
    }
    return record;
}

void setAlternateAddresses(QVariantMap &record, const QStringList &addresses)
{
    record.insert(kRecordAltAddresses, QVariantList(addresses.cbegin(), addresses.cend()));
}

QVariantMap unknownRecord(const QString &text)
{
    return QVariantMap{{kRecordEdit, text},  {kRecordMenu, text},  {kRecordFullAddress, text},
                       {kRecordToken, text}, {kRecordEmail, text}, {kRecordUnknown, true}};
}

QString displayStringForObject(const QVariant &object)
{
    if (object.typeId() == QMetaType::QString)
        return object.toString();
    return isRecord(object) ? object.toMap().value(kRecordToken).toString() : QString();
}

QString editingStringForObject(const QVariant &object)
{
    if (object.typeId() == QMetaType::QString)
        return object.toString();
    return isRecord(object) ? object.toMap().value(kRecordEdit).toString() : QString();
}

QString headerTextForObject(const QVariant &object)
{
    if (object.typeId() == QMetaType::QString)
        return object.toString();
    return isRecord(object) ? object.toMap().value(kRecordFullAddress).toString() : QString();
}

bool hasMenuForObject(const QVariant &object)
{
    // A plain string token carries no separate address and so has no menu.
    if (!isRecord(object))
        return false;
    const QVariantMap record = object.toMap();
    return !record.value(kRecordUnknown).toBool() && !record.value(kRecordEmail).toString().isEmpty();
}

QString nameWithAddress(const QString &name, const QString &address)
{
    if (name.isEmpty())
        return address;
    // The characters a header's phrase cannot hold unquoted (the mail library quotes on the same set).
    static const QString specials = QStringLiteral("()<>@,;:\\\".[]");
    bool quote = false;
    for (QChar c : name)
        quote = quote || specials.contains(c);
    // Without special characters the name goes in bare: "Sales" and "a@b" give Sales <a@b>, while
    // "Sales, East" gives "Sales, East" <a@b> with its quotes.
    if (!quote)
        return QStringLiteral("%1 <%2>").arg(name, address);
    QString escaped = name;
    // Backslashes go first. The other way round, the backslash just put before a quote would
    // itself be doubled and the quote would end the name.
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return QStringLiteral("\"%1\" <%2>").arg(escaped, address);
}

namespace {

// Reads address text one character at a time and tells where one recipient ends: at a comma
// outside quotes, comments and angle brackets, and at every line break or tab (so that one stray
// quote cannot swallow the lines after it).
class AddressScanner {
public:
    // Both answers and advances the state, so it must see each character once and in order.
    bool isSeparator(QChar c)
    {
        if (c == u'\r' || c == u'\n' || c == u'\t') {
            *this = AddressScanner();
            return true;
        }
        // The character after a backslash is skipped whatever it is, so an escaped quote does not
        // close the name.
        if (m_escaped) {
            m_escaped = false;
            return false;
        }
        if (m_quoted) {
            if (c == u'\\')
                m_escaped = true;
            else if (c == u'"')
                m_quoted = false;
            return false;
        }
        if (c == u',' && m_angle == 0 && m_comment == 0)
            return true;
        // Inside a comment only parentheses and backslashes count; quotes and angle brackets are
        // plain text there. Comments nest, hence a depth and not a flag.
        if (m_comment > 0) {
            if (c == u'\\')
                m_escaped = true;
            else if (c == u'(')
                ++m_comment;
            else if (c == u')')
                --m_comment;
        } else if (c == u'"') {
            m_quoted = true;
        } else if (c == u'(') {
            ++m_comment;
        } else if (c == u'<') {
            // A ">" without an open "<" is ignored below, so the depth cannot fall under zero and
            // hide a later comma.
            ++m_angle;
        } else if (c == u'>' && m_angle > 0) {
            --m_angle;
        }
        return false;
    }
    bool isInside() const { return m_quoted || m_angle > 0 || m_comment > 0; }

private:
    bool m_quoted = false;
    bool m_escaped = false;
    int m_angle = 0;
    int m_comment = 0;
};

} // namespace

QStringList splitAddressText(const QString &text)
{
    QStringList pieces;
    AddressScanner scanner;
    qsizetype start = 0;
    // The extra turn at i == text.size() closes the last piece; the size test comes first so that
    // text[i] is not read there. For "a@b, c@d" the comma at 3 gives "a@b" and moves start to 4,
    // and the turn at 8 gives "c@d" after trimming.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !scanner.isSeparator(text[i]))
            continue;
        const QString piece = text.mid(start, i - start).trimmed();
        if (!piece.isEmpty())
            pieces << piece;
        start = i + 1;
    }
    return pieces;
}

bool isInsideQuoteOrBrackets(const QString &text)
{
    AddressScanner scanner;
    // The answers are dropped: only the state left after the last character matters. A line break
    // or tab on the way clears it.
    for (QChar c : text)
        scanner.isSeparator(c);
    return scanner.isInside();
}

std::optional<AddressString> parseAddressString(const QString &text)
{
    QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return std::nullopt;
    AddressString parsed;
    // The last word is taken without looking for "@", so a result is no proof of an address:
    // "hello world" gives the name "hello" and the address "world".
    parsed.address = words.takeLast();
    // The length test leaves a bare "<>" as it is rather than making the address empty.
    if (parsed.address.size() > 2 && parsed.address.startsWith(u'<') && parsed.address.endsWith(u'>'))
        parsed.address = parsed.address.mid(1, parsed.address.size() - 2);
    QString name = words.join(u' ');
    if (name.size() > 1 && name.startsWith(u'"') && name.endsWith(u'"')) {
        const QString inner = name.mid(1, name.size() - 2);
        name.clear();
        // A backslash is dropped and the character after it kept, undoing nameWithAddress; a
        // backslash at the very end has nothing to escape and stays.
        for (qsizetype i = 0; i < inner.size(); ++i)
            name += (inner[i] == u'\\' && i + 1 < inner.size()) ? inner[++i] : inner[i];
    }
    parsed.name = name;
    return parsed;
}

QVariantMap recordForAddressString(const AddressString &parsed, const QStringList &alternates)
{
    // Without a name the token is unknown even when the address is among the alternates.
    if (parsed.name.isEmpty())
        return unknownRecord(parsed.address);
    const QString full = nameWithAddress(parsed.name, parsed.address);
    QVariantMap record{{kRecordEdit, full}, {kRecordMenu, full}, {kRecordFullAddress, full}, {kRecordEmail, parsed.address}};
    // The comparison is exact, so a different case makes the token unknown. Only this branch
    // leaves "unknown" out, which together with the "email" set above gives the token its menu.
    if (alternates.contains(parsed.address)) {
        record.insert(kRecordToken, parsed.name);
        setAlternateAddresses(record, alternates);
    } else {
        record.insert(kRecordToken, full);
        record.insert(kRecordUnknown, true);
    }
    return record;
}

} // namespace tbv::compose
