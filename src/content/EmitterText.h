#pragma once
// Text steps of the emitter: character sets, HTML escaping, quotation blocks, format=flowed, calendar
// links for dates, the summary folding and HTML-to-text. Pure functions over Qt strings, so that they
// can be used and tested without a cache file.
#include "content/MimeTree.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace tbv {

namespace EmitterText {

// The value of the first parameter named `name` (case ignored), or nullopt. RFC 2231 continuations
// (name*0, name*1*, ...) and the encoded form (name*=charset'lang'text) are joined and decoded to UTF-8.
std::optional<std::string> getParamAttribute(const std::vector<MimeParameter> &parameters, const char *name);

// The registered name of the text encoding of a part's "charset" parameter: the name itself when the
// platform knows it, else its entry in the CharsetAliases table, else UTF-8.
QByteArray pickEncodingForCharset(const std::optional<std::string> &charset);
QByteArray pickEncodingForCharSetInBody(const MimeBody &body);

// Bytes in the given encoding, or nullopt when they are not valid in it.
std::optional<QString> decodeText(const QByteArray &bytes, const QByteArray &encoding);
// ISO 8859-1, which never fails.
QString fallbackDecode(const QByteArray &bytes);
// The text of a text part. A part that names no charset (or what stands in for none: US-ASCII,
// X-UNKNOWN) and holds bytes that are valid UTF-8 is UTF-8; bytes that cannot be read in the part's
// charset are ISO 8859-1.
QString decodePartText(const QByteArray &bytes, const MimeBody &body);

// RFC 2047 encoded words in a header value or parameter, decoded; everything else kept.
QString decodeMimeWords(const QByteArray &value);

// Escapes a value for HTML text or a quoted attribute (& < > " ').
QString escapeHtml(const QString &text);
// Plain text for display: & > < escaped, line breaks as <BR>, a tab as four no-break spaces.
QString escapeTextForHtml(const QString &text);

bool isFlowed(const MimeBody &body);
bool isDelSp(const MimeBody &body);

QString handleQuotedBlocksInMessage(const QString &html);
QString handleFormatFlowedForHtmlMessage(const QString &html, bool delsp);
QString handleFormatFlowedForPlainMessage(const QString &text, bool delsp);

// Turns the dates in `text` into "x-tbv-date" calendar links. Relative dates are resolved against the
// message's own date, read from `dateHeader` with `now` as its reference (or `now` when it has none).
QString tagDatesInString(const QString &text, const QByteArray &dateHeader, const QDateTime &now);

// The summary form: at most the first 2049 UTF-8 bytes, white space folded to single spaces, control
// characters and line-starting quote markers dropped.
QString foldSummaryText(const QString &text);

// The text content of an HTML document, read leniently (never fails; broken markup gives what can be
// read). Line breaks stand where block elements and <br> were, so that words do not run together.
QString htmlToText(const QString &html);
// The text of an HTML document as a plain-text reply quotes it: white space folded as a browser
// shows it (kept inside PRE), a line for each block and <br>, and every line inside a BLOCKQUOTE
// marked with one ">" for each level and a blank. No empty lines at either end.
QString htmlToQuotedText(const QString &html);

// The value of a hexadecimal digit, or -1.
int hexDigitValue(char c);

// Removes base64 or quoted-printable transfer encoding; other encodings come back unchanged.
QByteArray decodeTransferEncoding(const QByteArray &raw, int encoding);
// How many bytes decodeTransferEncoding gives, counted without decoding base64.
qsizetype decodedLength(const QByteArray &raw, int encoding);

} // namespace EmitterText

} // namespace tbv
