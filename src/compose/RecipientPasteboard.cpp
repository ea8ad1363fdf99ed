/*
 * Carries recipient tokens into and out of QMimeData. Writing stores the objects themselves as a
 * property list and, beside it, their header texts for programs that know only text. Reading goes
 * from the richest format to the poorest and lets the first one present decide, except that an own
 * list without one usable object gives way to the others. Stored objects are filtered by
 * tokenObjectFrom; address text is cut by splitAddressText.
 */
#include "compose/RecipientPasteboard.h"

#include "compose/RecipientTokenRecord.h"
#include "core/ContactsStore.h"
#include "core/Log.h"
#include "platform/PropertyList.h"

#include <QMimeData>

namespace tbv::compose {

namespace {

// Accents dropped, anything else outside ASCII as "?".
QByteArray lossyAscii(const QString &text)
{
    QByteArray out;
    for (QChar c : text.normalized(QString::NormalizationForm_D)) {
        if (c.unicode() < 0x80)
            out += char(c.unicode());
        else if (c.category() != QChar::Mark_NonSpacing)
            out += '?';
    }
    return out;
}

QString fromAscii(QByteArray bytes)
{
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // the test.
    for (char &c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            c = '?';
    return QString::fromLatin1(bytes);
}

} // namespace

QStringList readablePasteboardTypes()
{
    return {kCommaSeparatedAddressesPboardType, kPeopleUIDsPboardType, kVCardPboardType,   kDesktopVCardType,
            kForeignAddressesPboardType,        QStringLiteral("text/plain"), kPlainAsciiPboardType};
}

// Tells only that a format is present, not that it will give tokens: a contact card counts here,
// yet readRepresentedObjects returns nothing for it.
bool hasReadableType(const QMimeData *data)
{
    if (!data)
        return false;
    if (data->hasFormat(kAddressesPboardType))
        return true;
    for (const QString &type : readablePasteboardTypes())
        if (data->hasFormat(type))
            return true;
    return false;
}

void writeRepresentedObjects(const QVariantList &objects, QMimeData *data)
{
    QString error;
    const QByteArray list = plist::toXml(objects, &error);
    // An empty result means the list could not be written; the text formats below are still set,
    // so the addresses survive as text.
    if (list.isEmpty())
        TBVLogString(QStringLiteral("Serialization error: %1").arg(error));
    else
        data->setData(kAddressesPboardType, list);
    QStringList texts;
    for (const QVariant &object : objects) {
        const QString text = headerTextForObject(object);
        if (!text.isEmpty())
            texts << text;
    }
    const QString text = texts.join(u',');
    data->setText(text);
    data->setData(kPlainAsciiPboardType, lossyAscii(text));
}

// convert is called without a test, so it must hold a function whenever one of the last three
// formats may be reached.
QVariantList readRepresentedObjects(const QMimeData *data, const AddressConverter &convert)
{
    if (!data)
        return {};
    if (data->hasFormat(kAddressesPboardType)) {
        QVariantList objects;
        const std::optional<QVariant> list = plist::parse(data->data(kAddressesPboardType));
        for (const QVariant &object : list ? list->toList() : QVariantList())
            if (const std::optional<QVariant> token = tokenObjectFrom(object))
                objects << *token;
        if (!objects.isEmpty())
            return objects;
    }
    if (data->hasFormat(kCommaSeparatedAddressesPboardType)) {
        const QString text = QString::fromUtf8(data->data(kCommaSeparatedAddressesPboardType));
        TBVLogString(QStringLiteral("Received TBVCommaSepratedAddressesPboardType, pBoardStr = %1").arg(text));
        QVariantList strings;
        for (const QString &address : splitAddressText(text))
            strings << address;
        return strings;
    }
    if (data->hasFormat(kPeopleUIDsPboardType)) {
        TBVLogString(QStringLiteral("Received ABPeopleUIDsPboardType, count = %1")
                         .arg(data->data(kPeopleUIDsPboardType).count('\n') + 1));
        return {};
    }
    for (const QString &type : {QString(kVCardPboardType), QString(kDesktopVCardType)}) {
        if (data->hasFormat(type)) {
            ContactRecord person;
            QString ignored;
            const bool ok = ContactsStore::parseVCard(data->data(type), &person, &ignored);
            TBVLogString(QStringLiteral("Received Apple VCard, ok = %1").arg(ok ? 1 : 0));
            return {};
        }
    }
    // Entries that are not maps are passed over, and a map without "address" gives an empty text,
    // which splits into nothing.
    if (data->hasFormat(kForeignAddressesPboardType)) {
        QStringList addresses;
        const std::optional<QVariant> list = plist::parse(data->data(kForeignAddressesPboardType));
        for (const QVariant &entry : list ? list->toList() : QVariantList())
            if (entry.typeId() == QMetaType::QVariantMap)
                addresses << splitAddressText(entry.toMap().value(QStringLiteral("address")).toString());
        TBVLogString(QStringLiteral("Received AddressesPboardType, count = %1").arg(addresses.size()));
        return convert(addresses);
    }
    // Once text/plain is present its result stands, even an empty one; the ASCII form is not tried
    // after it.
    if (data->hasFormat(QStringLiteral("text/plain"))) {
        const QString text = data->text();
        TBVLogString(QStringLiteral("Received NSStringPboardType, pBoardStr = %1").arg(text));
        return convert(splitAddressText(text));
    }
    if (data->hasFormat(kPlainAsciiPboardType)) {
        const QString text = fromAscii(data->data(kPlainAsciiPboardType));
        TBVLogString(QStringLiteral("Received plain ascii, pBoardStr = %1").arg(text));
        return convert(splitAddressText(text));
    }
    return {};
}

} // namespace tbv::compose
