#pragma once
// Property lists as QVariant trees: QVariantMap (dict), QVariantList (array), QString, bool,
// qint64/quint64 (integer), double (real), QDateTime in UTC (date), QByteArray (data).
// XML and binary go through libplist; the old-style text form ({ key = value; a = (x, y); d = <0fab>; })
// has its own reader and writer. Readers never crash on malformed input; they return nothing.
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

namespace tbv::plist {

enum class Format { Xml, Binary, OldStyle };

// Detects the format (binary magic, XML, else old-style) and parses.
std::optional<QVariant> parse(const QByteArray &bytes, Format *detected = nullptr,
                              QString *error = nullptr);
std::optional<QVariant> fromXml(const QByteArray &bytes, QString *error = nullptr);
std::optional<QVariant> fromBinary(const QByteArray &bytes, QString *error = nullptr);
std::optional<QVariant> fromOldStyle(const QByteArray &bytes, QString *error = nullptr);

// Writers return an empty array when the value holds something a property list cannot (an invalid
// QVariant, an unsupported type); error says what.
QByteArray toXml(const QVariant &value, QString *error = nullptr);
QByteArray toBinary(const QVariant &value, QString *error = nullptr);
// The old-style form has only strings, arrays, dictionaries and data: numbers, booleans and dates
// are written as their text.
QByteArray toOldStyle(const QVariant &value, QString *error = nullptr);

// True when the value (recursively) holds only property-list types.
bool isPropertyListValue(const QVariant &value);

// Deepest nesting any reader accepts.
constexpr int MaxDepth = 256;

} // namespace tbv::plist
