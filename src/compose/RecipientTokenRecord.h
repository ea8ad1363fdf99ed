#pragma once
// The represented object of a recipient token, and the address texts tokens are made from.
//
// A token stands for either a plain string (its text is the recipient as it stands) or a record: a
// QVariantMap with the string keys below, all property-list values, so that records travel through
// the clipboard and the compose autosave unchanged.
//
// Threads: plain functions on values; any thread. Errors: texts that hold no address give no record
// (std::nullopt or an empty list); nothing throws.
#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace tbv::compose {

// Record keys.
inline constexpr QLatin1String kRecordEdit("edit");               // editing string: shown in the completion list and when editing; chosen completions are found by it
inline constexpr QLatin1String kRecordMenu("menu");               // the completion string (kept, not read)
inline constexpr QLatin1String kRecordFullAddress("fullAddress"); // the recipient as the header takes it: "Name <box@host>", a bare address or a group name
inline constexpr QLatin1String kRecordToken("token");             // the text drawn inside the token
inline constexpr QLatin1String kRecordEmail("email");             // the e-mail address; for a group its name
inline constexpr QLatin1String kRecordAbook("abook");             // true: the entry came from the contacts
inline constexpr QLatin1String kRecordGroup("group");             // true: a contacts group (only with "abook")
inline constexpr QLatin1String kRecordUnknown("unknown");         // true: matched no completion; no menu
inline constexpr QLatin1String kRecordAltAddresses("altAddresses"); // the person's addresses offered in the token's menu

bool isRecord(const QVariant &object);
bool isTokenObject(const QVariant &object); // a record or a string
// A token object read from outside (the clipboard, an autosave file): a string as it is, a record
// with only the keys above and of their types; nullopt for anything else or a record without a
// header text.
std::optional<QVariant> tokenObjectFrom(const QVariant &object);

// A completion entry.
QVariantMap completionRecord(const QString &editing, const QString &completion, const QString &display,
                             const QString &email, bool fromContacts, bool isGroup);
// Stores the menu's addresses as a property list keeps them (an array of strings), so that a record
// compares equal after a trip through the clipboard or an autosave file.
void setAlternateAddresses(QVariantMap &record, const QStringList &addresses);
// A token for text that matched nothing: every text key holds the text.
QVariantMap unknownRecord(const QString &text);

// What the field shows, what editing a token shows, and what goes into the header.
QString displayStringForObject(const QVariant &object);
QString editingStringForObject(const QVariant &object);
QString headerTextForObject(const QVariant &object);
// A token of a known person or group: a record without "unknown" that has an "email".
bool hasMenuForObject(const QVariant &object);

// "Name <address>", the name quoted (and its quotes and backslashes escaped) when it holds a
// character that would split or end it in a header (a comma above all); the address alone without
// a name.
QString nameWithAddress(const QString &name, const QString &address);

// Splits typed or pasted text into one text per recipient: at commas, line breaks and tabs, but
// not inside a quoted name, a comment or angle brackets. Each piece is trimmed; empty ones go.
QStringList splitAddressText(const QString &text);
// True when a comma typed after text would stand inside a quoted name, a comment or angle brackets.
bool isInsideQuoteOrBrackets(const QString &text);

// An address string read as a token reads it: the last word is the address (angle brackets
// removed), the words before it the name (surrounding quotes removed, escapes undone).
struct AddressString {
    QString name;    // empty when none
    QString address;
};
std::optional<AddressString> parseAddressString(const QString &text);
// The token of a parsed address string. With a name: known (shows the name, carries its menu of
// `alternates`) when the address is among `alternates`, else unknown and showing name and address.
QVariantMap recordForAddressString(const AddressString &parsed, const QStringList &alternates);

} // namespace tbv::compose
