#pragma once
// Helpers on strings used throughout the system: character-set names, percent escapes, readable
// file sizes, node-path components, extraction of URLs and addresses from text, name splitting, tab
// expansion and paired replacement. All are stateless (the extraction patterns are compiled once).
//
// A string encoding is named by its IANA character-set name as a QByteArray ("UTF-8",
// "ISO-8859-1", "Shift_JIS", ...); every name returned here is one QStringDecoder accepts.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace tbv {

// The encoding of an IANA character-set name (any case); ISO Latin 1 for an unknown name.
QByteArray stringEncodingForCharset(const QString &charset);
// The lower-case IANA name of an encoding; "iso-8859-1" when it has none.
QString mimeCharsetTagFromStringEncoding(const QByteArray &encoding);
// Null for a null pointer; otherwise the first decoding that succeeds of UTF-8, ISO-2022-JP,
// Shift JIS, EUC-JP, ISO Latin 1 (which always does).
QString stringWithLossyUTF8String(const char *bytes);
// "1023 bytes", "1.50 KB", "50.0 MB", "5.00 GB": two decimals below 10 units, one below 100.
QString stringForFileSize(qint64 size);

// Percent-escapes s in the encoding: bytes outside the URL-legal set are escaped, except the
// characters of leaveUnescaped; the characters of legalToEscape are escaped even where URLs allow
// them.
QString stringByAddingPercentEscapesUsingEncoding(const QString &s, const QByteArray &encoding,
                                                  const QString &leaveUnescaped = QString(),
                                                  const QString &legalToEscape = QString());
// Decodes the escapes in the encoding, except those that decode to a character of leaveEscaped;
// nothing when the bytes are not valid in the encoding.
std::optional<QString> stringByReplacingPercentEscapesUsingEncoding(const QString &s, const QByteArray &encoding,
                                                                    const QString &leaveEscaped = QString());
// Decodes every escape; on failure and withFallbackEncodings, tries UTF-8, ISO-2022-JP, Shift JIS,
// EUC-JP, ISO Latin 1 and Mac OS Roman in turn (skipping the one already tried). (A name of its
// own: as an overload, a character-set argument would quietly pick the bool.)
std::optional<QString> stringByReplacingPercentEscapesWithFallbackEncodings(const QString &s,
                                                                            const QByteArray &encoding,
                                                                            bool withFallbackEncodings);

// Shortens s to n characters with "..." in the middle; s itself when n >= its length or n <= 11.
QString accordianStringToNewLength(const QString &s, int n);
QString stringByRemovingCharactersInSet(const QString &s, const QString &characters);
QString stringByRemovingCharacter(const QString &s, QChar c);
int occurrencesOfCharacter(const QString &s, QChar c);
QStringList componentsSeparatedByString(const QString &s, const QString &separator, bool cleanUp);
// s in ASCII without its accents; s itself when a character has no ASCII form.
QString noDiacritic(const QString &s);

// Node paths ("/Account/INBOX/Sub"): the non-empty "/"-separated components.
QString firstPathComponent(const QString &s);
QString secondPathComponent(const QString &s);
QString stringByDeletingFirstPathComponent(const QString &s);
// True when s starts with prefix (case-sensitive) and the prefix ends at s's end or before a "/".
bool hasPathPrefix(const QString &s, const QString &prefix);
// Compares the float values of both strings (-1, 0, 1).
int numericCompare(const QString &a, const QString &b);

// Every match in order, or nothing (see the patterns in the source).
std::optional<QStringList> extractEmailAddresses(const QString &s);
std::optional<QStringList> extractHTTPURLs(const QString &s);
std::optional<QStringList> extractFTPURLs(const QString &s);
std::optional<QStringList> extractRSSURLs(const QString &s);
std::optional<QStringList> extractGenericURLs(const QString &s);
std::optional<QStringList> extractWebURLs(const QString &s);
std::optional<QStringList> extractDotComURLs(const QString &s);
// Generic, web and dot-com URLs, in that order.
std::optional<QStringList> extractURLs(const QString &s);

// Replaces the first occurrence of each search string by its replacement, never matching inside
// text already inserted; s itself when the lists are empty or of different lengths.
QString replaceStrings(const QString &s, const QStringList &search, const QStringList &replacements,
                       Qt::CaseSensitivity cs = Qt::CaseSensitive);

// "First,Last" from a person's name ("Dr. John Smith Jr" -> "John,Smith"; "Smith, John" ->
// "John,Smith"; "Cher" -> "Cher,").
QString firstNameLastNameCSV(const QString &name);
QStringList firstNameLastNameArray(const QString &name);

// Expands tabs to the next multiple of 4 columns.
QString detab(const QString &s);

// The text as a LIKE ... ESCAPE '\\' pattern that finds it anywhere, only as it stands: %, _ and the
// backslash escaped, wrapped in %...%.
QString likeContainsPattern(const QString &text);

// Whether the text holds a control character (U+0000 to U+001F, U+007F to U+009F): in an address
// a line break would start another header line or another recipient.
bool hasControlCharacter(const QString &text);
// The text with each control character written out ("\\r", "\\n", "\\t", else "\\xHH"), for
// saying which text was refused.
QString visibleControlCharacters(const QString &text);

} // namespace tbv
