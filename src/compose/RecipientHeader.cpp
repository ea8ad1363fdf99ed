/*
 * Turns the objects of a recipient field into the text of an address header. Groups of the
 * contacts are replaced by their members' addresses, other text is normalized as an address list,
 * and what cannot be used is collected by reason in the same RecipientHeader.
 * recipientHeaderRefusal() then makes a message for the user from those collected texts, so a
 * caller should ask it before using the header text, which holds just the accepted part.
 */
#include "compose/RecipientHeader.h"

#include "cclient-ext/Conversions.h"
#include "compose/RecipientTokenRecord.h"
#include "core/Log.h"
#include "core/StringAdditions.h"
#include "platform/Localized.h"

#include <QSet>

namespace tbv::compose {

namespace {

// Subgroups first (in order), then the people; each group once, so that a group nested in itself
// or reached twice is expanded a single time.
void expandABGroup(const ContactRecord &group, const ContactsStore &contacts, QSet<QString> &expanded,
                   QStringList &addresses)
{
    if (expanded.contains(group.uid))
        return;
    // Recorded before the subgroups are entered: if A holds B and B holds A, the inner visit to A
    // returns at once instead of recursing forever.
    expanded.insert(group.uid);
    const QList<ContactRecord> members = contacts.membersOfGroup(group.uid);
    for (const ContactRecord &member : members)
        if (member.isGroup)
            expandABGroup(member, contacts, expanded, addresses);
    for (const ContactRecord &member : members) {
        if (member.isGroup || member.emails.isEmpty())
            continue;
        // A person counts with the first address only. Trimming removes the space that join()
        // leaves when one name is empty: "" and "Lee" give " Lee", then "Lee".
        const QString name = QStringList{member.firstName, member.lastName}.join(u' ').trimmed();
        const std::optional<std::string> text =
            namedAddress(member.emails.first().address.toStdString(), name.toStdString());
        if (text)
            addresses << QString::fromStdString(*text);
    }
}

} // namespace

// The result is empty for an unknown name, for a name that several groups share and for a group
// without usable members; the caller cannot tell these apart.
QStringList expandDistributionGroup(const QString &name, const ContactsStore &contacts)
{
    const ContactRecord *match = nullptr;
    // Kept in a local variable because match points into this list until the expansion is done.
    const QList<ContactRecord> groups = contacts.groups();
    for (const ContactRecord &group : groups) {
        if (group.formattedName.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (match)
            return {}; // several groups of that name: none is meant more than another
        match = &group;
    }
    QStringList addresses;
    if (match) {
        QSet<QString> expanded;
        expandABGroup(*match, contacts, expanded, addresses);
    }
    return addresses;
}

RecipientHeader recipientHeader(const QVariantList &objects, const QString &host, const ContactsStore *contacts)
{
    RecipientHeader header;
    QStringList parts;
    for (const QVariant &object : objects) {
        if (!isTokenObject(object)) {
            TBVLog("getAddressFromTokenField: token of unknown type");
            continue;
        }
        const QString text = headerTextForObject(object).trimmed();
        if (text.isEmpty())
            continue;
        // Checked before any expansion or parsing, since a line break within this text could end
        // the header line early.
        if (hasControlCharacter(text)) {
            header.withControlCharacters << text;
            continue;
        }
        const bool isGroup = isRecord(object) && object.toMap().value(kRecordGroup).toBool();
        // Typed text without "@" may be a group's name too, so it is tried as one first. If that
        // yields no one, plain text goes on to normalizedAddressList() with the host, whereas a
        // marked group ends up among notAddresses.
        if (contacts && (isGroup || !text.contains(u'@'))) {
            const QStringList members = expandDistributionGroup(text, *contacts);
            if (!members.isEmpty()) {
                parts << members;
                continue;
            }
        }
        // A group of the contacts that yields no one is not sent to its name at the sender's domain.
        const std::optional<std::string> list =
            isGroup ? std::nullopt : normalizedAddressList(text.toStdString(), host.toStdString());
        if (list)
            parts << QString::fromStdString(*list);
        else
            header.notAddresses << text;
    }
    header.text = parts.join(QStringLiteral(", "));
    return header;
}

// An empty result means there is nothing to refuse. Control characters are reported first and
// alone; texts that are not addresses are named only when there are none of those.
QString recipientHeaderRefusal(const RecipientHeader &header)
{
    if (!header.withControlCharacters.isEmpty()) {
        QStringList shown;
        for (const QString &text : header.withControlCharacters)
            shown << visibleControlCharacters(text);
        return L("controlCharacterRecipientsText",
                 "These recipients hold control characters, such as a line break: %@")
            .replace(QLatin1String("%@"), shown.join(QStringLiteral(", ")));
    }
    if (!header.notAddresses.isEmpty())
        return L("notAnAddressText", "These recipients are not e-mail addresses: %@")
            .replace(QLatin1String("%@"), header.notAddresses.join(QStringLiteral(", ")));
    return {};
}

} // namespace tbv::compose
