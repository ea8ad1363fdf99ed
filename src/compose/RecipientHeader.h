#pragma once
// The header text of a recipient field: its tokens as one RFC 5322 address list, contacts groups
// expanded into their members, and the tokens that hold no address.
//
// A token's text is a string token itself or a record's "fullAddress". A group token, or a text
// without "@", is first looked up as a contacts group (the one group of that name, ignoring case);
// its members follow in order (subgroups first, each group expanded once however often it is
// nested). Any other text is parsed as an address list in which a bare name takes "@" and the
// sender's domain; names are quoted where a header needs it.
//
// Threads: any (reads the contacts store under its lock). Errors: a token that is no address is
// left out of the text and named in `notAddresses`, so that the caller can refuse to send rather
// than drop a recipient; group members without a usable address are left out silently.
#include "core/ContactsStore.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

namespace tbv::compose {

struct RecipientHeader {
    QString text;             // "a@b, Name <c@d>, ..." or "" for no recipient
    QStringList notAddresses; // the texts of the tokens that hold no address, in order
    // The texts of the tokens that hold a control character (a line break above all): refused, never
    // made one line, which would turn "a@b<CR><LF>Bcc: c@d" into a recipient c@d.
    QStringList withControlCharacters;
};

// Why the header cannot be sent, for the user (empty when it can): its tokens with control
// characters, else those that are no address.
QString recipientHeaderRefusal(const RecipientHeader &header);

// host: the part of the sender's address after "@" (empty: bare names are no addresses).
// contacts may be null (no groups then).
RecipientHeader recipientHeader(const QVariantList &objects, const QString &host, const ContactsStore *contacts);

// The header texts of a group's members ("First Last <address>", or the address alone), for the one
// group named `name` (ignoring case); empty when no group or several have that name.
QStringList expandDistributionGroup(const QString &name, const ContactsStore &contacts);

} // namespace tbv::compose
