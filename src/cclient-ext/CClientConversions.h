// Conversions between the mail library's texts and structures and Qt types (QString, QVariantMap,
// QDateTime). The library's types are only named here: this file talks to the bridge through
// conversions.h.
#pragma once

#include "core/MessageHeaders.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

struct mail_address;
struct mail_envelope;

namespace tbvNSStringCClientAdditions {

// The text as RFC 2047 "Q" encoded words; ASCII text unchanged.
QString quotedPrintableString(const QString &text);
// An address-list text with every non-ASCII word encoded.
QString quotedPrintableEmailAddressesString(const QString &text);
// A new address list of the library (free it with mail_free_address), or nullptr.
mail_address *emailAddressList(const QString &text);
// Encoded words decoded; a null QString for no byte string.
QString stringWithMime2String(const char *bytes);
// The Message-ID key the message tables store; "" for no or empty text.
QString stringWithMessageID(const char *bytes);
// Bytes read as UTF-8, or as ISO Latin-1 when they are not UTF-8; null for nullptr.
QString stringWithLossyUTF8String(const char *bytes);

} // namespace tbvNSStringCClientAdditions

namespace tbvNSDictionaryCClientAdditions {

// The header fields a message row is made from, read from a parsed header block (texts that are
// not UTF-8 read as Latin-1; a date the block lacks stays invalid); nullopt for no envelope.
std::optional<tbv::MessageHeaders> headersWithEnvelope(const mail_envelope *envelope);
// The header dictionary the parse-line hook kept in the envelope: header name to a string, an
// address entry {"ADDRESS", "COMMENT"}, or a list of them. Empty when there is none.
QVariantMap headerDictionaryWithEnvelope(const mail_envelope *envelope);

} // namespace tbvNSDictionaryCClientAdditions

// A header value as text: an address entry as "COMMENT <ADDRESS>" (escaped for HTML when asked),
// a string as it is, a list joined with separator; a null QString for anything else.
QString serializeHeaderValue(const QVariant &value, const QString &separator, bool html);
