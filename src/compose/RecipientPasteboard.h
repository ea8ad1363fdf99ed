#pragma once
// The clipboard and drag formats of recipient tokens.
//
//   "TBVAddressesPboardType"              written and read first: a property list, the array of the
//                                         tokens' objects (tokens copied from one field come back
//                                         whole: a group stays a group)
//   text/plain                            written and read: the header texts joined by ","
//   "NeXT plain ascii pasteboard type"    written and read: the same text in ASCII ('?' for the rest)
//   "TBVCommaSepratedAddressesPboardType" read: UTF-8 text, each address followed by "," (the
//                                         address collector writes it)
//   "AddressesPboardType"                 read: a property list, an array of maps with "address"
//   "ABPeopleUIDsPboardType", "Apple VCard pasteboard type" (and the desktop's text/vcard): contacts
//                                         dragged from a contacts window; logged, no tokens
//
// Threads: main thread (QMimeData). Errors: unreadable or foreign data gives no objects.
#include <QLatin1String>
#include <QStringList>
#include <QVariantList>

#include <functional>

class QMimeData;

namespace tbv::compose {

inline constexpr QLatin1String kAddressesPboardType("TBVAddressesPboardType");
inline constexpr QLatin1String kPlainAsciiPboardType("NeXT plain ascii pasteboard type");
inline constexpr QLatin1String kCommaSeparatedAddressesPboardType("TBVCommaSepratedAddressesPboardType");
inline constexpr QLatin1String kForeignAddressesPboardType("AddressesPboardType");
inline constexpr QLatin1String kPeopleUIDsPboardType("ABPeopleUIDsPboardType");
inline constexpr QLatin1String kVCardPboardType("Apple VCard pasteboard type");
inline constexpr QLatin1String kDesktopVCardType("text/vcard");

// The formats a field accepts as a drop (and pastes), besides its own.
QStringList readablePasteboardTypes();
bool hasReadableType(const QMimeData *data);

// Writes the objects (records and strings) in the written formats.
void writeRepresentedObjects(const QVariantList &objects, QMimeData *data);

// Reads the first readable format present. Comma-separated addresses come back as strings; the
// address texts of the other formats are turned into tokens by `convert` (each text split as a
// paste is: at commas outside quotes and angle brackets, at line breaks and tabs).
using AddressConverter = std::function<QVariantList(const QStringList &addresses)>;
QVariantList readRepresentedObjects(const QMimeData *data, const AddressConverter &convert);

} // namespace tbv::compose
