#pragma once
// Helpers on byte data: base64 in the forms the system reads and writes, and prefix tests.
#include <QByteArray>
#include <QString>

namespace tbv {

// Lenient decoding: characters outside the alphabet are skipped (line breaks, spaces); the first
// "=" ends the data. A null string gives empty data.
QByteArray dataWithBase64EncodedString(const QString &s);
// Standard alphabet with "=" padding; with lineLength > 0, a "\n" each time the characters written
// since the last break reach or pass it (counted in groups of 4), also after a last full line.
QString base64EncodingWithLineLength(const QByteArray &data, unsigned lineLength);
inline QString base64Encoding(const QByteArray &data) { return base64EncodingWithLineLength(data, 0); }
// OpenSSL's base64 filter: with newlines, 64-character lines each ending in "\n"; without, one line.
QByteArray encodeBase64WithNewlines(const QByteArray &data, bool newlines);
inline QByteArray encodeBase64(const QByteArray &data) { return encodeBase64WithNewlines(data, true); }

// True when prefix is not empty, not longer than data, and equal to data's first bytes.
bool hasPrefix(const QByteArray &data, const QByteArray &prefix);
bool hasPrefixBytes(const QByteArray &data, const void *bytes, qsizetype length);

} // namespace tbv
