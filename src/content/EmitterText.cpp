/*
 * Turns raw message bytes into readable text and HTML, and HTML back into plain text. Its
 * functions keep no state between calls and build on one another: transfer decoding yields bytes,
 * charset decoding yields text, and the quote and flowed-text steps look for the escaped markers
 * and BR tags that escapeTextForHtml writes. Charset decoding is strict first and falls back to
 * ISO 8859-1, so malformed bytes still give text. Both HTML-to-text converters share one lenient
 * reader, which passes them text and tag names through callbacks.
 */
#include "content/EmitterText.h"

#include "content/DateParser.h"
#include "content/EmitterResources.h"

#include <QStringDecoder>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <utility>

namespace tbv {

namespace EmitterText {

namespace {

// The casts to unsigned char matter: std::tolower is undefined for negative values, which 8-bit
// bytes become where char is signed.
bool equalsIgnoringCase(const std::string &a, const char *b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool startsWithIgnoringCase(const std::string &a, const std::string &prefix)
{
    if (a.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// A "%" without two hex digits after it is kept as it stands, so "50%" survives and "a%20b"
// becomes "a b". The result is bytes in a charset still to be applied.
QByteArray percentDecode(const std::string &text)
{
    QByteArray out;
    out.reserve(qsizetype(text.size()));
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexDigitValue(text[i + 1]), lo = hexDigitValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.append(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.append(text[i]);
    }
    return out;
}

// Can't fail: an unknown charset is read as UTF-8, and bytes that are invalid in the chosen
// encoding are read as ISO 8859-1.
QString decodeWithCharset(const QByteArray &bytes, const QByteArray &charset)
{
    const QByteArray encoding = pickEncodingForCharset(std::string(charset.constData(), size_t(charset.size())));
    if (auto text = decodeText(bytes, encoding))
        return *text;
    return fallbackDecode(bytes);
}

} // namespace

// The first parameter in list order that matches wins, whether it is plain or in the starred form.
// A plain value is returned untouched; a starred one comes back as UTF-8. For example,
// name*1=b.txt and name*0*=UTF-8''a%20 together give "a b.txt".
std::optional<std::string> getParamAttribute(const std::vector<MimeParameter> &parameters, const char *name)
{
    const std::string star = std::string(name) + "*";
    for (size_t i = 0; i < parameters.size(); ++i) {
        const MimeParameter &p = parameters[i];
        if (equalsIgnoringCase(p.attribute, name))
            return p.value;
        if (!startsWithIgnoringCase(p.attribute, star))
            continue;
        // RFC 2231: name*=charset'lang'text, or continuations name*0, name*1* ... in any order. Encoded
        // pieces are percent-escaped bytes in the charset named by the first piece.
        std::map<int, std::pair<std::string, bool>> pieces;
        // Starting at i loses nothing, because an earlier parameter with the starred prefix would
        // already have been handled as the first match.
        for (size_t j = i; j < parameters.size(); ++j) {
            const std::string &attr = parameters[j].attribute;
            if (!startsWithIgnoringCase(attr, star))
                continue;
            std::string rest = attr.substr(star.size());
            bool encoded = false;
            // A trailing star marks a percent-escaped piece: "1*" leaves index 1 with encoded set,
            // while "1" is literal text.
            if (!rest.empty() && rest.back() == '*') {
                encoded = true;
                rest.pop_back();
            }
            int index = 0;
            if (rest.empty()) {
                encoded = true; // "name*" alone is the encoded single form
            } else {
                // The limit of four digits keeps std::stoi from overflowing; suffixes that aren't
                // numbers are ignored.
                if (rest.size() > 4 || !std::all_of(rest.begin(), rest.end(), ::isdigit))
                    continue;
                index = std::stoi(rest);
            }
            // The map puts the pieces in index order, whatever order they arrived in. With a
            // duplicate index the first one stays, since emplace doesn't overwrite.
            pieces.emplace(index, std::make_pair(parameters[j].value, encoded));
        }
        QByteArray charset;
        QByteArray bytes;
        bool first = true;
        for (auto &[index, piece] : pieces) {
            std::string value = piece.first;
            if (piece.second) {
                // Only the lowest-numbered piece can carry the charset and language prefix, so
                // quotes in later pieces are ordinary text.
                if (first) {
                    const size_t q1 = value.find('\'');
                    const size_t q2 = q1 == std::string::npos ? q1 : value.find('\'', q1 + 1);
                    if (q2 != std::string::npos) {
                        charset = QByteArray::fromStdString(value.substr(0, q1));
                        value = value.substr(q2 + 1);
                    }
                }
                bytes += percentDecode(value);
            } else {
                bytes += QByteArray::fromStdString(value);
            }
            first = false;
        }
        // The pieces are joined as bytes and decoded once, so a multibyte character split between
        // two pieces is still read whole.
        const QString text = charset.isEmpty() ? decodeWithCharset(bytes, "UTF-8") : decodeWithCharset(bytes, charset);
        return text.toStdString();
    }
    return std::nullopt;
}

// Returns a name that QStringDecoder accepts: the given name, else its registered alias, else
// UTF-8. The name goes first, so the alias table can't override a charset the decoder already
// knows.
QByteArray pickEncodingForCharset(const std::optional<std::string> &charset)
{
    if (!charset)
        return QByteArrayLiteral("UTF-8");
    const QByteArray name = QByteArray::fromStdString(*charset).trimmed();
    if (name.isEmpty())
        return QByteArrayLiteral("UTF-8");
    if (QStringDecoder(name.constData()).isValid())
        return name;
    const QByteArray alias = EmitterResources::charsetAlias(name.toLower());
    if (!alias.isEmpty() && QStringDecoder(alias.constData()).isValid())
        return alias;
    return QByteArrayLiteral("UTF-8");
}

QByteArray pickEncodingForCharSetInBody(const MimeBody &body)
{
    return pickEncodingForCharset(getParamAttribute(body.parameters, "charset"));
}

// Strict decoding: an unknown encoding or any invalid sequence gives nullopt, and that is how
// callers know to try a fallback. The Stateless flag makes a character cut off at the end an error
// too, instead of holding it back for a further call.
std::optional<QString> decodeText(const QByteArray &bytes, const QByteArray &encoding)
{
    QStringDecoder decoder(encoding.constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        return std::nullopt;
    // The decoder returns a lazy result that is converted in this assignment, so hasError means
    // something only afterwards.
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// ISO 8859-1 gives each byte value a character, so this last resort can't fail.
QString fallbackDecode(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

// Parts without a useful charset are tried as UTF-8 first. The bytes C3 A9 then read as "é", and a
// lone E9, invalid as UTF-8, also reads as "é" through the fallback. A charset that is really
// named goes through pickEncodingForCharset instead.
QString decodePartText(const QByteArray &bytes, const MimeBody &body)
{
    const std::optional<std::string> charset = getParamAttribute(body.parameters, "charset");
    const QByteArray name = charset ? QByteArray::fromStdString(*charset).trimmed().toLower() : QByteArray();
    // What readers put in place of a charset that was never given: the mail library's X-UNKNOWN for
    // 8-bit text, US-ASCII from the MIME default and from IMAP servers, unknown-8bit.
    static const QByteArrayList kNotGiven = {"us-ascii", "ascii", "ansi_x3.4-1968", "x-unknown", "unknown-8bit", "unknown"};
    const bool unnamed = name.isEmpty() || kNotGiven.contains(name);
    if (unnamed) {
        if (auto text = decodeText(bytes, "UTF-8"))
            return *text;
        return fallbackDecode(bytes);
    }
    if (auto text = decodeText(bytes, pickEncodingForCharset(charset)))
        return *text;
    return fallbackDecode(bytes);
}

// Encoded words are decoded one by one and everything else is copied. White space is held back in
// pendingSpaceStart until what follows it is known: between two encoded words it vanishes,
// anywhere else it is kept. So two words "a" and "b" with a space between give "ab", but the word
// "a" followed by a plain b gives "a b".
QString decodeMimeWords(const QByteArray &value)
{
    // =?charset?B|Q?text?= ; white space between two encoded words is dropped (RFC 2047, 6.2).
    QString out;
    qsizetype i = 0;
    qsizetype pendingSpaceStart = -1;
    bool lastWasWord = false;
    while (i < value.size()) {
        if (value[i] == '=' && i + 1 < value.size() && value[i + 1] == '?') {
            const qsizetype q1 = value.indexOf('?', i + 2);
            const qsizetype q2 = q1 < 0 ? -1 : value.indexOf('?', q1 + 1);
            // The search starts after the third "?", because Q text may begin with "=": in
            // "?Q?=41?=" the "?=" before 41 must not be taken for the end mark.
            const qsizetype endMark = q2 < 0 ? -1 : value.indexOf("?=", q2 + 1);
            // The distance of two between the question marks means the encoding is exactly one
            // letter. Anything that fails here falls through and is copied as plain text.
            if (q1 > 0 && q2 == q1 + 2 && endMark > 0) {
                QByteArray charset = value.mid(i + 2, q1 - i - 2);
                if (const qsizetype star = charset.indexOf('*'); star >= 0)
                    charset.truncate(star); // RFC 2231 language suffix
                const char kind = char(std::toupper(static_cast<unsigned char>(value[q1 + 1])));
                const QByteArray payload = value.mid(q2 + 1, endMark - q2 - 1);
                QByteArray bytes;
                bool ok = true;
                if (kind == 'B') {
                    bytes = QByteArray::fromBase64(payload);
                } else if (kind == 'Q') {
                    for (qsizetype k = 0; k < payload.size(); ++k) {
                        const char c = payload[k];
                        if (c == '_') {
                            // In Q encoding an underscore stands for byte 0x20, whatever the
                            // charset.
                            bytes.append(' ');
                        } else if (c == '=' && k + 2 < payload.size() && hexDigitValue(payload[k + 1]) >= 0
                                   && hexDigitValue(payload[k + 2]) >= 0) {
                            bytes.append(char(hexDigitValue(payload[k + 1]) * 16 + hexDigitValue(payload[k + 2])));
                            k += 2;
                        } else {
                            bytes.append(c);
                        }
                    }
                } else {
                    ok = false;
                }
                if (ok) {
                    // White space after plain text belongs to the header and is written; after an
                    // encoded word it was only a separator.
                    if (pendingSpaceStart >= 0 && !lastWasWord)
                        out += QString::fromLatin1(value.mid(pendingSpaceStart, i - pendingSpaceStart));
                    pendingSpaceStart = -1;
                    out += decodeWithCharset(bytes, charset);
                    i = endMark + 2;
                    lastWasWord = true;
                    continue;
                }
            }
        }
        const char c = value[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (pendingSpaceStart < 0)
                pendingSpaceStart = i;
            ++i;
            continue;
        }
        // Plain text follows, so the white space held back is real, even if an encoded word came
        // before it.
        if (pendingSpaceStart >= 0) {
            out += QString::fromLatin1(value.mid(pendingSpaceStart, i - pendingSpaceStart));
            pendingSpaceStart = -1;
        }
        // Runs of plain text: UTF-8 when valid (raw 8-bit headers are common), else ISO 8859-1.
        qsizetype runEnd = i;
        while (runEnd < value.size() && value[runEnd] != ' ' && value[runEnd] != '\t' && value[runEnd] != '\r'
               && value[runEnd] != '\n' && !(value[runEnd] == '=' && runEnd + 1 < value.size() && value[runEnd + 1] == '?'))
            ++runEnd;
        // At a "=?" that didn't form a valid word the run is empty. Taking one byte keeps the loop
        // moving; without it the loop would never end.
        if (runEnd == i)
            runEnd = i + 1;
        const QByteArray run = value.mid(i, runEnd - i);
        // Each run between white space is judged alone, so one badly encoded word doesn't spoil
        // valid UTF-8 elsewhere in the header.
        if (auto text = decodeText(run, "UTF-8"))
            out += *text;
        else
            out += fallbackDecode(run);
        i = runEnd;
        lastWasWord = false;
    }
    // White space at the end of the value has no word after it and is kept.
    if (pendingSpaceStart >= 0)
        out += QString::fromLatin1(value.mid(pendingSpaceStart));
    return out;
}

// Escapes both kinds of quote too, so the result can stand inside an attribute value, as the
// tooltip in tagDatesInString does.
QString escapeHtml(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

// For element content only, since quotes are left alone. CR LF, a lone CR and a lone LF each give
// one BR tag, so "a", CR, LF, "b" yields a single break.
QString escapeTextForHtml(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        switch (c) {
        case '&': out += QLatin1String("&amp;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '\r':
            if (i + 1 < n && text[i + 1] == u'\n')
                ++i;
            out += QLatin1String("<BR>");
            break;
        case '\n': out += QLatin1String("<BR>"); break;
        case '\t': out += QLatin1String("&nbsp;&nbsp;&nbsp;&nbsp;"); break;
        default: out += QChar(c);
        }
    }
    return out;
}

bool isFlowed(const MimeBody &body)
{
    const auto format = getParamAttribute(body.parameters, "format");
    return format && equalsIgnoringCase(*format, "flowed");
}

bool isDelSp(const MimeBody &body)
{
    const auto delsp = getParamAttribute(body.parameters, "delsp");
    return delsp && equalsIgnoringCase(*delsp, "yes");
}

// Works on escaped text, so it must run after escapeTextForHtml. With lines at levels 2, 1 and 0
// it writes two opening tags before the first, one closing tag before the second and another
// before the third. A space between markers ends the count: in "&gt; &gt;x" only the first one
// counts.
QString handleQuotedBlocksInMessage(const QString &html)
{
    static const QString kOpen = QStringLiteral("<BLOCKQUOTE TYPE=\"cite\">");
    static const QString kClose = QStringLiteral("</BLOCKQUOTE>");
    static const QLatin1String kMarker("&gt;");
    static const QLatin1String kBreak("<BR>");
    QString out;
    out.reserve(html.size() + html.size() / 8);
    const qsizetype n = html.size();
    int level = 0;
    // A line's level: the markers that follow one another directly at its start; they are removed and
    // the change of level since the previous line opens or closes quotation blocks.
    auto lineStart = [&](qsizetype &i) {
        int count = 0;
        while (QStringView(html).mid(i).startsWith(kMarker)) {
            ++count;
            i += kMarker.size();
        }
        for (; level < count; ++level)
            out += kOpen;
        for (; level > count; --level)
            out += kClose;
    };
    qsizetype i = 0;
    lineStart(i);
    while (i < n) {
        // The break is copied before lineStart runs, so block tags land at the start of the next
        // line. lineStart also moves i past the markers, which keeps them out of the output.
        if (i + 4 <= n && QStringView(html).mid(i, 4).compare(kBreak, Qt::CaseInsensitive) == 0) {
            out += QStringView(html).mid(i, 4);
            i += 4;
            lineStart(i);
            continue;
        }
        out += html[i++];
    }
    return out;
}

// Undoes format=flowed on escaped text. A space before a break marks a soft one: the break goes,
// and the space stays unless delsp is set. "one <BR>two" gives "one two", or "onetwo" with delsp.
// If quote markers haven't been removed by handleQuotedBlocksInMessage yet, joining leaves the
// marker of the second line in the middle of the text.
QString handleFormatFlowedForHtmlMessage(const QString &html, bool delsp)
{
    QString out;
    out.reserve(html.size());
    const qsizetype n = html.size();
    for (qsizetype i = 0; i < n;) {
        const QStringView rest = QStringView(html).mid(i);
        if (rest.startsWith(QLatin1String("<BR> "), Qt::CaseInsensitive)) {
            out += rest.left(4); // the space that stuffs the next line goes
            i += 5;
        } else if (rest.startsWith(QLatin1String(" <BR>"), Qt::CaseInsensitive)) {
            if (!delsp)
                out += u' '; // a soft line break joins the lines
            i += 5;
        } else {
            out += html[i++];
        }
    }
    return out;
}

// Expects lines ending in LF alone. The stuffing space is removed first so that it isn't left
// behind by the joining: "a", space, LF, space, "b" becomes "a b", where the other order would
// leave two spaces.
QString handleFormatFlowedForPlainMessage(const QString &text, bool delsp)
{
    QString out = text;
    out.replace(QLatin1String("\n "), QLatin1String("\n"));
    out.replace(QLatin1String(" \n"), delsp ? QString() : QStringLiteral(" "));
    return out;
}

// Wraps each date found in a calendar link. Relative words such as "tomorrow" are resolved against
// the message's own date header, or against now when that header yields no date. The text around
// the links is copied without escaping, so it must already be HTML.
QString tagDatesInString(const QString &text, const QByteArray &dateHeader, const QDateTime &now)
{
    QDateTime messageDate = now;
    {
        DateParser headerParser(dateHeader.constData(), now);
        char16_t *start = nullptr;
        int length = 0;
        if (auto date = headerParser.getNextDate(&start, &length))
            messageDate = *date;
    }

    QString buffer = text; // the parser writes into its text for a moment
    // data() detaches the copy from the caller's string, so the parser's brief writes don't reach
    // text. Both the parser and the offsets rely on this pointer, so buffer must not be changed or
    // resized while the loop runs.
    char16_t *units = reinterpret_cast<char16_t *>(buffer.data());
    DateParser parser(units, messageDate);
    const QString tooltip = EmitterResources::calendarLinkTooltip();

    QString out;
    qsizetype copied = 0;
    for (;;) {
        char16_t *start = nullptr;
        int length = 0;
        const auto date = parser.getNextDate(&start, &length);
        if (!date || !start)
            break;
        const qsizetype offset = start - units;
        const QString when = date->date().toString(QStringLiteral("MM-dd-yyyy"));
        if (out.isEmpty())
            out.reserve(text.size() + 256);
        // copied marks the end of the last date written; the text between it and the new date goes
        // out unchanged.
        out += QStringView(buffer).mid(copied, offset - copied);
        out += QLatin1String("<a class=\"tbv-calendar\"");
        if (!tooltip.isEmpty())
            out += QLatin1String(" title=\"") + escapeHtml(tooltip) + QLatin1String(" (") + when + QLatin1String(")\"");
        out += QLatin1String(" href=\"x-tbv-date://ical?date=") + when + QLatin1String("\">");
        out += QStringView(buffer).mid(offset, length);
        out += QLatin1String("</a>");
        copied = offset + length;
    }
    // No date was found, so the input is returned as it came.
    if (copied == 0 && out.isEmpty())
        return text;
    out += QStringView(buffer).mid(copied);
    return out;
}

// Makes a one-line summary: runs of white space become one space, leading white space and other
// control characters go, and so do simple quote markers. "> hi", LF, "> there" gives "hi there".
QString foldSummaryText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // The limit counts UTF-8 bytes of the input, before folding, so the result may be a good deal
    // shorter.
    const qsizetype limit = std::min<qsizetype>(utf8.size(), 2049);
    QByteArray out;
    out.reserve(limit);
    for (qsizetype i = 0; i < limit; ++i) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        if (b == '\t' || b == '\n' || b == '\r' || b == ' ') {
            if (!out.isEmpty() && out.back() != ' ')
                out.append(' ');
            continue;
        }
        if (b < 0x20)
            continue;
        // Looks at the source bytes, not at out, because folding has already turned the line end
        // into a space there. Only a ">" followed by a space or LF goes; ">>" and ">x" are kept.
        if (b == '>' && (i == 0 || utf8[i - 1] == '\n') && i + 1 < utf8.size()
            && (utf8[i + 1] == ' ' || utf8[i + 1] == '\n'))
            continue;
        out.append(char(b));
    }
    // The byte limit may cut a character: drop its leading bytes rather than show a replacement mark.
    qsizetype cut = out.size();
    int continuation = 0;
    while (cut > 0 && (static_cast<unsigned char>(out[cut - 1]) & 0xC0) == 0x80 && continuation < 3) {
        --cut;
        ++continuation;
    }
    if (cut > 0) {
        const unsigned char lead = static_cast<unsigned char>(out[cut - 1]);
        // need is the number of continuation bytes the lead byte calls for. If E2 82 remains of a
        // three-byte character, need is 2 and continuation is 1, so both bytes are dropped. A
        // complete C3 A9 has need 1 and continuation 1 and stays.
        const int need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        if (lead >= 0xC0 && need > continuation)
            out.truncate(cut - 1);
    }
    return QString::fromUtf8(out);
}

namespace {

struct Entity {
    const char *name;
    char32_t code;
};

// decodeEntity searches this table by halving, so the entries must stay sorted by name in strcmp
// order. Names are case-sensitive and have neither "&" nor ";".
const Entity kEntities[] = {
#include "content/HtmlEntities.inc"
};

// The names that break lines in the plain-text converters. "br" is among them for htmlToText;
// htmlToQuotedText handles it, like blockquote, before asking here.
bool isBlockElement(QStringView name)
{
    static const char *const kBlocks[] = {"address", "article", "aside", "blockquote", "br", "dd", "div", "dl", "dt",
                                          "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "li",
                                          "ol", "p", "pre", "section", "table", "td", "th", "title", "tr", "ul"};
    for (const char *b : kBlocks)
        if (name.compare(QLatin1String(b), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Decodes the character reference at html[i] ("&..."); returns the characters and moves i past it,
// or returns "&" alone when it is not a reference.
QString decodeEntity(const QString &html, qsizetype &i)
{
    const qsizetype n = html.size();
    qsizetype j = i + 1;
    if (j < n && html[j] == u'#') {
        ++j;
        const bool hex = j < n && (html[j] == u'x' || html[j] == u'X');
        if (hex)
            ++j;
        auto digit = [hex](QChar ch) {
            // The check for ASCII comes before the narrowing to char, which could otherwise turn
            // some other character into a digit.
            const int v = ch.unicode() < 128 ? hexDigitValue(char(ch.unicode())) : -1;
            return (!hex && v > 9) ? -1 : v;
        };
        char32_t code = 0;
        const qsizetype digitsStart = j;
        // Eight digits at most keep code within 32 bits, even for hexadecimal FFFFFFFF.
        while (j < n && j - digitsStart < 8 && digit(html[j]) >= 0)
            code = code * (hex ? 16 : 10) + char32_t(digit(html[j++]));
        if (j == digitsStart) {
            // Only the "&" is consumed, so the caller reads the "#" and what follows as ordinary
            // text.
            ++i;
            return QStringLiteral("&");
        }
        if (j < n && html[j] == u';')
            ++j;
        i = j;
        // Zero, surrogates and values beyond Unicode's range become U+FFFD, the replacement
        // character.
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            code = 0xFFFD;
        return QString::fromUcs4(&code, 1);
    }
    qsizetype k = j;
    while (k < n && k - j < 10 && html[k].isLetterOrNumber() && html[k].unicode() < 128)
        ++k;
    // A named reference needs its semicolon, unlike a numeric one, so "a&b" in a careless address
    // stays as written.
    if (k > j && k < n && html[k] == u';') {
        const QByteArray name = html.mid(j, k - j).toLatin1();
        const auto *end = std::end(kEntities);
        const auto *it = std::lower_bound(std::begin(kEntities), end, name,
                                          [](const Entity &e, const QByteArray &key) { return std::strcmp(e.name, key.constData()) < 0; });
        // lower_bound gives the first entry not less than name, which may be a different one,
        // hence the comparison.
        if (it != end && name == it->name) {
            i = k + 1;
            return QString::fromUcs4(&it->code, 1);
        }
    }
    ++i;
    return QStringLiteral("&");
}

} // namespace

namespace {

// Reads html leniently: its text (character references decoded) goes to text, each tag's name to tag;
// comments, and script and style content, are left out.
void readHtml(const QString &html, const std::function<void(QStringView)> &text,
              const std::function<void(QStringView name, bool closing)> &tag)
{
    const qsizetype n = html.size();
    qsizetype i = 0;
    qsizetype run = 0; // where the text not yet handed on starts
    // Everything from run up to i is text still to be handed on. Each branch that skips markup
    // flushes first and then moves run along with i; otherwise the markup would come out as text.
    const auto flush = [&](qsizetype upTo) {
        if (upTo > run)
            text(QStringView(html).mid(run, upTo - run));
    };
    while (i < n) {
        const QChar c = html[i];
        if (c == u'&') {
            flush(i);
            const QString decoded = decodeEntity(html, i);
            // A reference arrives in a call of its own: "a&amp;b" reaches the callback as "a", "&"
            // and "b". Callbacks must therefore carry their state, such as pending white space,
            // from one call to the next.
            text(decoded);
            run = i;
            continue;
        }
        if (c != u'<') {
            ++i;
            continue;
        }
        const QStringView rest = QStringView(html).mid(i);
        if (rest.startsWith(QLatin1String("<!--"))) {
            flush(i);
            const qsizetype close = html.indexOf(QLatin1String("-->"), i + 4);
            // A comment that is never closed swallows the rest of the input.
            i = run = close < 0 ? n : close + 3;
            continue;
        }
        qsizetype j = i + 1;
        const bool closing = j < n && html[j] == u'/';
        if (closing)
            ++j;
        const qsizetype nameStart = j;
        while (j < n && (html[j].isLetterOrNumber() || html[j] == u'-' || html[j] == u':'))
            ++j;
        const QStringView name = QStringView(html).mid(nameStart, j - nameStart);
        // Declarations and processing instructions, which start with "!" or "?", have no name but
        // are still skipped as tags; they aren't reported to the tag callback.
        if (name.isEmpty() && !(j < n && (html[j] == u'!' || html[j] == u'?'))) {
            ++i; // a lone "<" is text
            continue;
        }
        flush(i);
        // The end of the tag: the next ">" outside quoted attribute values.
        QChar quote;
        while (j < n) {
            const QChar t = html[j];
            if (!quote.isNull()) {
                if (t == quote)
                    quote = QChar();
            } else if (t == u'"' || t == u'\'') {
                quote = t;
            } else if (t == u'>') {
                break;
            }
            ++j;
        }
        // A tag without its closing ">", or with an unclosed quote, runs to the end of the input.
        i = run = j < n ? j + 1 : n;
        if (!closing && (name.compare(QLatin1String("script"), Qt::CaseInsensitive) == 0
                         || name.compare(QLatin1String("style"), Qt::CaseInsensitive) == 0)) {
            // Script and style content is no text a person reads.
            const QString endTag = QLatin1String("</") + name.toString();
            // The content is skipped by searching for the end tag rather than parsed, since a "<"
            // in a script is no markup. The tag callback sees neither the opening nor the closing
            // tag.
            const qsizetype close = html.indexOf(endTag, i, Qt::CaseInsensitive);
            if (close < 0) {
                i = n;
            } else {
                const qsizetype gt = html.indexOf(u'>', close);
                i = gt < 0 ? n : gt + 1;
            }
            run = i;
            continue;
        }
        if (!name.isEmpty())
            tag(name, closing);
    }
    flush(n);
}

bool isNamed(QStringView name, const char *what)
{
    return name.compare(QLatin1String(what), Qt::CaseInsensitive) == 0;
}

} // namespace

// Opening and closing block tags both ask for a line break, but one is added only if the text
// isn't empty and doesn't end in one already. Two paragraphs "a" and "b" give "a", LF, "b", LF,
// and repeated br tags add no empty lines. Other white space is copied as it is.
QString htmlToText(const QString &html)
{
    QString out;
    out.reserve(html.size() / 2);
    readHtml(
        html, [&out](QStringView text) { out += text; },
        [&out](QStringView name, bool) {
            if (isBlockElement(name) && !out.isEmpty() && !out.endsWith(u'\n'))
                out += u'\n';
        });
    return out;
}

// Builds a list of lines, each with its quotation depth, and writes the ">" prefixes at the end.
// "Hi", then a blockquote holding "a", a br and "b", then "bye" gives the lines "Hi", "> a", "> b"
// and "bye". The list holds at least one line until the final trimming, so lines.last() is valid
// in the callbacks.
QString htmlToQuotedText(const QString &html)
{
    struct Line {
        int depth = 0;
        QString text;
    };
    QList<Line> lines(1);
    int depth = 0;
    int pre = 0;
    bool blank = false; // folded white space waits for the next word
    const auto newLine = [&] {
        lines.append(Line{depth, QString()});
        blank = false;
    };
    // A block starts and ends on a line of its own; an empty line takes the depth it now stands at.
    const auto endBlock = [&] {
        if (!lines.last().text.isEmpty())
            newLine();
        else
            lines.last().depth = depth;
    };
    readHtml(
        html,
        [&](QStringView text) {
            for (const QChar c : text) {
                if (pre == 0 && (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f')) {
                    // White space counts only after text on the same line. newLine clears the
                    // flag, so lines neither begin nor end with folded space.
                    blank = blank || !lines.last().text.isEmpty();
                    continue;
                }
                // Reached only inside pre, where a line feed is a real line end.
                if (c == u'\n') {
                    newLine();
                    continue;
                }
                if (std::exchange(blank, false))
                    lines.last().text += u' ';
                // A no-break space becomes a plain one, but only after the folding test, so a run
                // of them keeps its width.
                lines.last().text += c == QChar(0x00A0) ? QChar(u' ') : c;
            }
        },
        [&](QStringView name, bool closing) {
            if (isNamed(name, "br")) {
                newLine();
            } else if (isNamed(name, "blockquote")) {
                // The current line is closed at the old depth before depth changes; the line after
                // it then gets the new one. A stray closing tag can't push depth below zero.
                endBlock();
                depth = std::max(0, depth + (closing ? -1 : 1));
                lines.last().depth = depth;
            } else if (isBlockElement(name)) {
                endBlock();
                if (isNamed(name, "pre"))
                    pre = std::max(0, pre + (closing ? -1 : 1));
            }
        });
    // Empty lines at both ends are dropped, quoted ones included; those in the middle stay.
    while (!lines.isEmpty() && lines.first().text.isEmpty())
        lines.removeFirst();
    while (!lines.isEmpty() && lines.last().text.isEmpty())
        lines.removeLast();
    QStringList out;
    for (const Line &line : lines)
        out << (line.depth > 0 ? QString(line.depth, u'>') + (line.text.isEmpty() ? QString() : QStringLiteral(" ") + line.text)
                               : line.text);
    return out.join(u'\n');
}

// Returns -1 for anything that isn't a hex digit; callers rely on that sign to check an escape
// before using it.
int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Gives the size for base64 without building the decoded data. "QUI=" has three sextets, 18 bits,
// hence 2 whole bytes. Other encodings are decoded and measured, so this must be kept in step with
// decodeTransferEncoding.
qsizetype decodedLength(const QByteArray &raw, int encoding)
{
    if (encoding != MimeEncBase64)
        return decodeTransferEncoding(raw, encoding).size();
    // As the lenient decoder reads it: the alphabet's characters up to the padding, six bits each.
    qsizetype sextets = 0;
    for (const char c : raw) {
        if (c == '=')
            break;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/')
            ++sextets;
    }
    return sextets * 6 / 8;
}

// Encodings other than base64 and quoted-printable come back unchanged.
QByteArray decodeTransferEncoding(const QByteArray &raw, int encoding)
{
    if (encoding == MimeEncBase64)
        return QByteArray::fromBase64(raw); // lenient: characters outside the alphabet are skipped
    if (encoding != MimeEncQuotedPrintable)
        return raw;
    QByteArray out;
    out.reserve(raw.size());
    const qsizetype n = raw.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = raw[i];
        if (c == '=') {
            if (i + 2 < n && hexDigitValue(raw[i + 1]) >= 0 && hexDigitValue(raw[i + 2]) >= 0) {
                out.append(char(hexDigitValue(raw[i + 1]) * 16 + hexDigitValue(raw[i + 2])));
                i += 2;
                continue;
            }
            // A soft line break: "=" with optional padding before the line end.
            qsizetype k = i + 1;
            while (k < n && (raw[k] == ' ' || raw[k] == '\t'))
                ++k;
            if (k < n && raw[k] == '\r')
                ++k;
            if (k < n && raw[k] == '\n') {
                // i is left on the LF and the loop steps past it, so the break disappears and the
                // lines join.
                i = k;
                continue;
            }
            // An "=" that ends the data, with or without padding after it, is a soft break with
            // nothing left to join, so it is dropped.
            if (k >= n) {
                i = n;
                continue;
            }
            out.append(c); // a stray "=" is kept
            continue;
        }
        if (c == ' ' || c == '\t') {
            // Transport padding at the end of a line is not part of the text.
            qsizetype k = i;
            while (k < n && (raw[k] == ' ' || raw[k] == '\t'))
                ++k;
            if (k >= n || raw[k] == '\n' || raw[k] == '\r') {
                // Stops just before the line end, which is then copied as usual: "a", two spaces,
                // LF becomes "a", LF. A space written as "=20" is decoded in the branch above and
                // so survives even there.
                i = k - 1;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

} // namespace EmitterText

} // namespace tbv
