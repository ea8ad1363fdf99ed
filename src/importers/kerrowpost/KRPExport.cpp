/*
 * Converts folders of stored Kerrowpost messages into Internet mail messages and hands them to a
 * target. run() walks the folder tree; a folder with an index file goes to convertFromPath(),
 * which opens the destination mailbox first, converts its message files one by one and calls run()
 * again for subfolders. parseMsg() reads a file through the bounds-checked Reader and assembles
 * the mail text in a Builder. The target then stores the result; KRPFolderTarget writes one file
 * for each message. A message that fails is noted in m_problems and the import goes on.
 */
#include "importers/kerrowpost/KRPExport.h"

#include "core/Log.h"
#include "importers/kerrowpost/Data.h"
#include "importers/kerrowpost/Disk.h"
#include "importers/macfiles/MacRoman.h"
#include "platform/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringEncoder>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tbv {

namespace {

using Bytes = std::string; // Mac OS Roman bytes as stored

// ---- bounded reading of a message file ----

struct Reader {
    // Borrowed, not owned: the byte array it points into must outlive the Reader.
    const unsigned char *p;
    size_t size;
    // Written as a subtraction because at + n could overflow. The first test keeps size - at from
    // wrapping: with 100 bytes, 4 bytes at 98 fail since 4 > 2.
    bool fits(uint64_t at, uint64_t n) const { return at <= size && n <= size - at; }
    // Reads a big-endian number. A read outside the data gives 0 and clears ok; a good read never
    // sets ok again, so a caller can make several reads and test the flag once at the end.
    uint32_t u32(uint64_t at, bool &ok) const
    {
        if (!fits(at, 4)) {
            ok = false;
            return 0;
        }
        return uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3];
    }
    uint16_t u16(uint64_t at, bool &ok) const
    {
        if (!fits(at, 2)) {
            ok = false;
            return 0;
        }
        return uint16_t(p[at] << 8 | p[at + 1]);
    }
    uint8_t u8(uint64_t at, bool &ok) const
    {
        if (!fits(at, 1)) {
            ok = false;
            return 0;
        }
        return p[at];
    }
    // A Pascal string at `at`, at most `cap` characters, all inside [at, limit).
    Bytes pstr(uint64_t at, uint64_t limit, size_t cap, bool &ok) const
    {
        // The length byte itself must lie before the limit and inside the data.
        if (at >= limit || !fits(at, 1)) {
            ok = false;
            return {};
        }
        // A length above the cap is cut and not refused: a length byte of 60 with a cap of 45
        // gives the first 45 characters.
        size_t n = std::min<size_t>(p[at], cap);
        if (at + 1 + n > limit || !fits(at + 1, n)) {
            ok = false;
            return {};
        }
        return Bytes(reinterpret_cast<const char *>(p + at + 1), n);
    }
    // Does no check of its own; call fits() for the same range first.
    Bytes bytes(uint64_t at, uint64_t n) const { return Bytes(reinterpret_cast<const char *>(p + at), size_t(n)); }
};

// Walks the form's item list to count the items of type 6 and type 5. parseMsg() needs both counts
// to find its way through the variable part, which holds two bytes for each of the former and one
// block for each of the latter. Returns false when an item runs past the end of the data.
bool findFormNumbers(const Reader &r, int &checkboxes, int &texts)
{
    bool ok = true;
    const uint16_t count = r.u16(326, ok);
    uint64_t pos = 328;
    checkboxes = texts = 0;
    for (uint16_t i = 0; ok && i < count; ++i) {
        const uint16_t type = r.u16(pos + 8, ok);
        // The size for types not listed below; types 1, 5 and 6 add the length byte they carry.
        uint64_t size = 10;
        switch (type) {
        case 1: size = 19 + r.u8(pos + 18, ok); break;
        case 2:
        case 7: size = 14; break;
        case 3: size = 138; break;
        case 5: size = 21 + r.u8(pos + 20, ok); ++texts; break;
        case 6: size = 13 + r.u8(pos + 12, ok); ++checkboxes; break;
        default: break;
        }
        pos += size;
        // Items start at even offsets: type 5 with a length byte of 4 takes 21 + 4 = 25 bytes, and
        // the next item follows after 26.
        pos += pos & 1;
        if (pos > r.size)
            ok = false;
    }
    return ok;
}

// ---- texts ----

QString roman(const Bytes &b) { return macfiles::fromMacRoman(b); }

// Lets spaces through, so phrase() removes them before it asks. Among printable ASCII, only the
// special characters of mail headers are refused.
bool isAtomText(const QString &s)
{
    for (QChar c : s) {
        const ushort u = c.unicode();
        if (u >= 0x80 || u < 0x20 || u == 0x7F || QStringLiteral("()<>[]:;@\\,.\"").contains(c))
            return false;
    }
    return true;
}

// Control characters count as not ASCII here, since they could not stand in a quoted string or
// header line as they are.
bool isAscii(const QString &s)
{
    for (QChar c : s)
        if (c.unicode() >= 0x80 || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    return true;
}

// RFC 2047 encoded words of UTF-8 text, each at most 75 characters.
QByteArray encodedWords(const QString &text)
{
    QByteArray out;
    QString chunk;
    auto flush = [&] {
        if (chunk.isEmpty())
            return;
        if (!out.isEmpty())
            out += ' ';
        out += "=?UTF-8?B?" + chunk.toUtf8().toBase64() + "?=";
        chunk.clear();
    };
    for (QChar c : text) {
        chunk += c;
        // A chunk holds at most 41 bytes before its last character, which adds up to 4, so 45
        // bytes become 60 base64 characters and 72 with the 12 around them. Waiting after a high
        // surrogate keeps a character from being split between two words.
        if (chunk.toUtf8().size() >= 42 && !c.isHighSurrogate())
            flush();
    }
    flush();
    return out;
}

// A CR or LF from the stored text would end the header line and begin a new one, so control
// characters become spaces before a value is put in a header.
QString oneLine(QString s)
{
    for (QChar &c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    return s;
}

// Picks the plainest form that can carry the name: John Doe stays bare, a name with a comma is put
// in quotes, and one with an accented letter becomes encoded words. An empty name gives an empty
// result, which mailbox() relies on.
QByteArray phrase(const QString &raw)
{
    const QString s = oneLine(raw).trimmed();
    if (s.isEmpty() || isAtomText(s.simplified().remove(QLatin1Char(' '))))
        return s.toUtf8();
    if (isAscii(s)) {
        QByteArray q = "\"";
        for (QChar c : s) {
            // Inside quotes these two characters need a backslash before them.
            if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
                q += '\\';
            q += char(c.unicode());
        }
        return q + "\"";
    }
    return encodedWords(s);
}

QByteArray unstructured(const QString &raw)
{
    const QString s = oneLine(raw);
    return isAscii(s) ? s.toUtf8() : encodedWords(s);
}

// A "name" parameter: quoted when it is plain ASCII, else RFC 2231 (UTF-8, percent-encoded).
QByteArray parameter(const char *name, const QString &value)
{
    const QString v = oneLine(value);
    // A quote or backslash also leads to the encoded form, so the quoted form needs no escaping.
    if (isAscii(v) && !v.contains(QLatin1Char('"')) && !v.contains(QLatin1Char('\\')))
        return QByteArray(name) + "=\"" + v.toLatin1() + "\"";
    QByteArray enc;
    for (unsigned char c : v.toUtf8()) {
        // strchr() would also match a zero byte, but oneLine() has already turned those into
        // spaces. Other bytes are written as hex: an "é" is C3 A9 in UTF-8 and becomes %C3%A9.
        if (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c))
            enc += char(c);
        else
            enc += '%' + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
    }
    return QByteArray(name) + "*=UTF-8''" + enc;
}

// "From: " and "To: " addresses: the phrase (with "Doe|John" turned to "John Doe") and the address.
QByteArray mailbox(const Bytes &name, const Bytes &address)
{
    QString display = roman(name);
    const qsizetype bar = display.indexOf(QLatin1Char('|'));
    if (bar >= 0)
        display = display.mid(bar + 1) + QLatin1Char(' ') + display.left(bar);
    const QByteArray addr = oneLine(roman(address)).trimmed().toUtf8();
    const QByteArray ph = phrase(display);
    // Without a name the address stands alone, with no angle brackets.
    if (ph.isEmpty())
        return addr;
    return ph + " <" + addr + ">";
}

// RFC 5322 date in the C locale with a numeric zone.
std::optional<QByteArray> mailDate(time_t t)
{
    struct tm tm;
    if (!::localtime_r(&t, &tm))
        return std::nullopt;
    static const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The offset is in minutes, and the sign is printed apart from the digits: -12600 seconds give
    // -210 minutes and so "-0330".
    const long off = tm.tm_gmtoff / 60;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, off < 0 ? '-' : '+',
                  std::labs(off) / 60, std::labs(off) % 60);
    return QByteArray(buf);
}

// The earlier product's stored text (CR line ends, space-led continuation lines) as LF text.
Bytes cleanLines(const Bytes &src, bool html)
{
    Bytes out;
    out.reserve(src.size());
    // lineStart is true where a leading space would be a marker and not text. dropped stays true
    // after a removed line until a character is copied, so that the lines which continue the
    // removed one go too.
    bool lineStart = true, dropped = false;
    size_t i = 0;
    while (i < src.size()) {
        const char c = src[i];
        if (lineStart && c == ' ') {
            bool dropLine = false;
            if (i + 1 < src.size()) {
                const char next = src[i + 1];
                // A line of a lone space is dropped. So are lines after a dropped one that begin
                // with a space and another blank, and in HTML the lines that begin with a space
                // and "Content-".
                dropLine = next == '\r' || (dropped && (next == ' ' || next == '\t'))
                    || (html && src.compare(i + 1, 8, "Content-") == 0);
            }
            if (dropLine) {
                const size_t cr = src.find('\r', i);
                i = cr == Bytes::npos ? src.size() : cr + 1;
                dropped = true;
                lineStart = true;
                continue;
            }
            // Only one space is taken off, so further indentation survives: "Text", CR, " more"
            // becomes "Text", LF, "more".
            ++i;
            lineStart = false;
            continue;
        }
        out += c == '\r' ? '\n' : c;
        dropped = false;
        lineStart = c == '\r' || c == '\n';
        ++i;
    }
    return out;
}

QByteArray encodeText(const QString &text, const QByteArray &charset)
{
    if (charset.isEmpty() || charset == "UTF-8")
        return text.toUtf8();
    QStringEncoder enc(charset.constData());
    // A charset for which Qt has no encoder falls back to UTF-8, so the text is still written.
    if (!enc.isValid())
        return text.toUtf8();
    return enc.encode(text);
}

QByteArray charsetFor(QByteArray name)
{
    // Makes "Shift_JIS" and "shift-jis" the same name before comparing. A charset outside this
    // short list gives UTF-8.
    name.replace('_', '-');
    const QByteArray n = name.toUpper();
    if (n == "ISO-8859-1") return "ISO-8859-1";
    if (n == "US-ASCII") return "US-ASCII";
    if (n == "EUC-JP") return "EUC-JP";
    if (n == "SHIFT-JIS") return "Shift_JIS";
    if (n == "ISO-8859-2") return "ISO-8859-2";
    return "UTF-8";
}

void base64Lines(QByteArray &out, const Bytes &data)
{
    // 54 bytes make a line of 72 characters. As 54 is a multiple of 3, padding can appear only in
    // the last line: 100 bytes give lines of 72 and 64 characters.
    for (size_t at = 0; at < data.size(); at += 54) {
        out += QByteArray::fromRawData(data.data() + at, qsizetype(std::min<size_t>(54, data.size() - at))).toBase64();
        out += '\n';
    }
}

// Lowercasing bytes does not change their number, so the position found in the copy is also valid
// in the original text. Gives -1 when nothing is found.
qsizetype findNoCase(const Bytes &text, const char *what, qsizetype from = 0)
{
    return QByteArray::fromRawData(text.data(), qsizetype(text.size())).toLower().indexOf(QByteArray(what).toLower(), from);
}

// An enclosure's two stored parts, joined in one string. The length of the first is kept because
// header and HTML texts use that part alone.
struct Enclosure {
    Bytes name;
    Bytes content; // A + B bytes
    uint32_t a = 0;
};

class Builder {
public:
    QByteArray out;
    QByteArray header; // the generated header, MIME part included
    Bytes body;        // Mac OS Roman, with CR line ends
    // Empty when the message is not multipart. The writing methods test this to decide whether
    // delimiters and part headers are needed.
    QByteArray boundary;
    // Kept apart from boundary, which a stored header may replace, so that it remains available
    // when that header names none.
    QByteArray generatedBoundary;
    QByteArray charset = "UTF-8";

    void writeHeader() { out += header; }
    void writeBody(bool base64 = false)
    {
        // The order matters: the line cleaning works on the stored bytes with their CR ends, and
        // only then is the text decoded and encoded again.
        const QByteArray text = encodeText(roman(cleanLines(body, false)), charset);
        if (base64) {
            base64Lines(out, Bytes(text.constData(), size_t(text.size())));
        } else {
            out += text;
        }
    }
    void plainPartLine()
    {
        // Outside a multipart message the type already stands in the message header, so no part
        // header is written.
        if (!boundary.isEmpty())
            out += "Content-Type: text/plain; charset=UTF-8\n";
    }
    // Writes one attachment part; false (nothing written) for an empty name or content.
    bool attachment(const Enclosure &e)
    {
        if (e.name.empty() || e.content.empty())
            return false;
        const QString name = roman(e.name);
        // The line break before the dashes belongs to the delimiter, so the part before it need
        // not end with one.
        if (!boundary.isEmpty())
            out += "\n--" + boundary + "\n";
        out += "Content-Type: " + KRPExport::mime_type(name).toLatin1() + "; " + parameter("name", name) + "\n";
        out += "Content-Transfer-Encoding: base64\n";
        out += "Content-Disposition: attachment; " + parameter("filename", name) + "\n\n";
        base64Lines(out, e.content);
        out += "\n";
        return true;
    }
};

} // namespace

// ---- conversion of one message file ----

std::optional<KrpConverted> KRPExport::parseMsg(const QByteArray &file, uint32_t boundarySeed)
{
    if (file.size() < 328) // the form's item count lies at 326
        return std::nullopt;
    const Reader r{reinterpret_cast<const unsigned char *>(file.constData()), size_t(file.size())};
    bool ok = true;
    KrpConverted result;
    // ok gathers the result of these reads and is tested once below.
    result.info.messageFlags = r.u8(3, ok);
    result.info.dateReceived = r.u32(32, ok);
    result.info.dateSent = r.u32(300, ok);
    const uint16_t n = r.u16(308, ok);
    const uint16_t formLength = r.u16(316, ok);
    int checkboxes = 0, texts = 0;
    if (!ok || !findFormNumbers(r, checkboxes, texts))
        return std::nullopt;
    // The enclosure table fills the end of the file with 48 bytes for each of the n records: with
    // 2 records in a file of 10000 bytes it starts at 9904. The size is compared first, so that
    // the subtraction cannot wrap.
    const uint64_t tableSize = uint64_t(n) * 48;
    if (tableSize > r.size || r.size - tableSize < 316)
        return std::nullopt;
    const uint64_t table = r.size - tableSize;

    // Variable part: blocks of a 2-byte length and the bytes.
    uint64_t pos = 318 + uint64_t(formLength);
    // Reads the length at pos, reports where the bytes lie and moves pos behind them. It must
    // therefore be called once for each block in file order, even for those whose content is not
    // used.
    auto block = [&](uint64_t &start, uint64_t &length) {
        length = r.u16(pos, ok);
        start = pos + 2;
        if (!r.fits(start, length))
            ok = false;
        pos = start + length;
    };
    uint64_t s = 0, l = 0;
    block(s, l); // not read
    block(s, l);
    // The name field takes 46 bytes, a length byte and up to 45 characters, so the address begins
    // at offset 46. The sender's block further down has the same layout.
    const Bytes toName = r.pstr(s, s + l, 45, ok), toAddress = r.pstr(s + 46, s + l, 255, ok);
    block(s, l); // not read
    pos += 2 * uint64_t(checkboxes);
    Bytes subject;
    Bytes body;
    // The first text is the subject; the later ones are joined with single spaces to form the
    // body.
    for (int t = 0; ok && t < texts; ++t) {
        block(s, l);
        if (!ok)
            break;
        const Bytes piece = r.bytes(s, l);
        if (t == 0) {
            subject = piece;
            continue;
        }
        if (t > 1)
            body += ' ';
        // Marks where this piece begins, so that only new text is searched and its first character
        // counts as a line start. Moving k past the inserted ">" keeps the same word from being
        // quoted again.
        const size_t at = body.size();
        body += piece;
        // A line that begins with "From" is quoted, so that no reader takes it for a message start.
        for (size_t k = at; k + 4 <= body.size(); ++k)
            if ((k == at || body[k - 1] == '\r' || body[k - 1] == '\n') && body.compare(k, 4, "From") == 0)
                body.insert(k++, 1, '>');
    }
    pos += 114;
    block(s, l);
    const Bytes fromName = r.pstr(s, s + l, 45, ok), fromAddress = r.pstr(s + 46, s + l, 255, ok);
    if (!ok)
        return std::nullopt;

    // One conversion of the stored date serves the header and the registered date.
    const time_t sent = Disk::MacToUnixTime(result.info.dateSent);
    const auto date = mailDate(sent);
    if (!date)
        return std::nullopt;
    // A stored date of zero leaves sentTime unset, although the Date header is written in either
    // case.
    if (result.info.dateSent != 0)
        result.info.sentTime = sent;

    Builder b;
    b.body = body;
    QByteArray h = "From: " + mailbox(fromName, fromAddress) + "\n";
    h += "To: " + mailbox(toName, toAddress) + "\n";
    h += "Subject: " + unstructured(roman(subject)) + "\n";
    h += "Date: " + *date + "\nMIME-Version: 1.0\n";
    // A seed other than zero makes the boundary, and with it the output, repeatable.
    const uint32_t seed = boundarySeed ? boundarySeed : uint32_t(::time(nullptr));
    b.generatedBoundary = "TBVImportFromKRC--" + QByteArray::number(seed);
    // Without enclosures the body is the whole message. The boundary stays empty and the charset
    // stays UTF-8, as the header written here states.
    if (n == 0) {
        h += "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\nX-Convertor: TBVImportFromKRC\n\n";
        b.header = h;
        b.writeHeader();
        b.out += "\n";
        b.writeBody();
        result.message = b.out;
        return result;
    }
    b.boundary = b.generatedBoundary;
    h += "Content-Type: multipart/mixed; boundary=\"" + b.boundary + "\"\nContent-Transfer-Encoding: 8bit\n"
         "X-Convertor: TBVImportFromKRC\n\n";
    h += "This is the preamble part of a multipart message. If you are reading this then either your mail program "
         "is quite old, or something has gone wrong\n\n";
    // The generated header already ends with the first delimiter, so whatever follows it must
    // begin with the headers of a part.
    h += "--" + b.boundary + "\n";
    b.header = h;

    // written tells that a header is in the output, so that it is not added twice. stored means
    // that it was copied from the file's own header enclosure, whose type, encoding and charset
    // then govern how the parts are written.
    bool written = false, stored = false, singlePart = false, alternative = false, base64Declared = false,
         charsetNamed = false;
    // Stays 0 until the leading enclosure has been handled and is then 1 for exactly the next one,
    // which may hold the HTML form of the body. Later ones are plain attachments.
    int i = 0;
    auto writeLead = [&] {
        b.writeHeader();
        b.plainPartLine();
        b.out += "\n";
        b.writeBody();
        written = true;
    };
    for (uint16_t e = 0; e < n; ++e) {
        const uint64_t entry = table + uint64_t(e) * 48;
        const uint32_t offset = r.u32(entry, ok);
        Enclosure enc;
        enc.name = r.pstr(entry + 4, r.size, 44, ok);
        // The first of several enclosures must not run into the second: with offsets 1000 and 1500
        // the room is 500. The value is signed so that offsets out of order give a negative room,
        // which no length fits.
        int64_t room = int64_t(r.size);
        if (n > 1 && e == 0)
            room = int64_t(r.u32(entry + 48, ok)) - int64_t(offset);
        else if (e > 0)
            room = int64_t(r.size) - int64_t(r.u32(entry - 48, ok));
        const uint32_t a = r.u32(uint64_t(offset) + 74, ok), bLen = r.u32(uint64_t(offset) + 78, ok);
        // Added in 64 bits, since the sum of two 32-bit lengths could overflow.
        const uint64_t total = uint64_t(a) + bLen;
        // A bad record ends the enclosures but not the message: what was written so far is kept,
        // and if nothing was, the header and body still are. r.fits() is what makes the unchecked
        // r.bytes() below valid.
        if (!ok || int64_t(total) > room || !r.fits(uint64_t(offset) + 90, total)) {
            ok = true;
            if (i == 0 && !written)
                writeLead();
            break;
        }
        enc.a = a;
        enc.content = r.bytes(uint64_t(offset) + 90, total);
        const QByteArray lower = QByteArray::fromStdString(enc.name).toLower();
        if (i == 0) {
            // Skipped without changing i, so the next enclosure is still treated as the leading
            // one.
            if (lower == "message_body.txt")
                continue;
            if (lower == "rfc_822_header.txt") {
                stored = true;
                const Bytes text = a ? enc.content.substr(0, a) : enc.content;
                // The copied header replaces the generated one, so the boundary has to be the one
                // it names, or none if it is not multipart.
                b.boundary.clear();
                const qsizetype mp = findNoCase(text, "Content-type: multipart/");
                if (mp >= 0) {
                    // "Content-type: multipart/" has 24 characters, so the subtype must begin
                    // right there; a later match elsewhere in the text does not count.
                    alternative = findNoCase(text, "alterna", mp + 24) == mp + 24;
                    const qsizetype bp = findNoCase(text, "boundary=", mp);
                    if (bp >= 0) {
                        size_t k = size_t(bp) + 9;
                        const bool quoted = k < text.size() && text[k] == '"';
                        if (quoted)
                            ++k;
                        QByteArray value;
                        while (k < text.size() && value.size() < 255) {
                            const unsigned char c = (unsigned char)text[k];
                            // A quoted value ends at the closing quote and may hold spaces; an
                            // unquoted one ends at a space or semicolon. Control characters end
                            // both.
                            if (c < 0x20 || c == 0x7F || (quoted && c == '"') || (!quoted && (c == ' ' || c == ';')))
                                break;
                            value += char(c);
                            ++k;
                        }
                        b.boundary = value;
                    }
                    if (b.boundary.isEmpty())
                        b.boundary = b.generatedBoundary;
                } else {
                    const qsizetype tp = findNoCase(text, "Content-type: text/plain");
                    // The charset is looked for only after a text/plain type, so one that stands
                    // earlier in the header is not taken.
                    const qsizetype cp = tp >= 0 ? findNoCase(text, "charset=", tp) : -1;
                    if (cp >= 0) {
                        size_t k = size_t(cp) + 8;
                        if (k < text.size() && text[k] == '"')
                            ++k;
                        QByteArray name;
                        while (k < text.size() && name.size() < 255
                               && (std::isalnum((unsigned char)text[k]) || text[k] == '-' || text[k] == '_'))
                            name += text[k++];
                        b.charset = charsetFor(name);
                        charsetNamed = true;
                    }
                }
                base64Declared = findNoCase(text, "Content-transfer-encoding: base64") >= 0;
                // The stored header and one encoded enclosure, with no body text: that enclosure
                // is the whole content. The message is rebuilt under the generated header, with an
                // empty text part and then a part that takes over the stored type line.
                if (n == 2 && body.empty() && base64Declared) {
                    singlePart = true;
                    const qsizetype ct = findNoCase(text, "Content-type: ");
                    QByteArray line;
                    if (ct >= 0) {
                        size_t k = size_t(ct);
                        while (k < text.size() && line.size() < 256) {
                            const char c = text[k];
                            if (c == '\r' || c == '\n') {
                                size_t next = k + 1;
                                if (c == '\r' && next < text.size() && text[next] == '\n')
                                    ++next;
                                // Joins a folded header line. Stored lines may begin with one
                                // space of their own, so a single space is no sign of folding; a
                                // tab, or a space followed by another blank, is. "image/gif;", CR,
                                // tab, "name=x" becomes "image/gif; name=x".
                                const bool more = next < text.size()
                                    && (text[next] == '\t'
                                        || (text[next] == ' ' && next + 1 < text.size()
                                            && (text[next + 1] == ' ' || text[next + 1] == '\t')));
                                if (!more)
                                    break;
                                k = next;
                                continue;
                            }
                            line += c == '\t' ? ' ' : c;
                            ++k;
                        }
                    }
                    b.writeHeader();
                    b.out += "Content-Type: text/plain\n\n";
                    b.out += "--" + b.generatedBoundary + "\nContent-Transfer-Encoding: base64\n" + line + "\n\n";
                } else {
                    QByteArray copied = QByteArray::fromStdString(cleanLines(text, false));
                    // The searched text has 31 characters. The replacement does not match it, so
                    // searching again from the same position moves on and the loop ends.
                    for (qsizetype at = 0; (at = copied.toLower().indexOf("content-type: multipart/related", at)) >= 0;)
                        copied.replace(at, 31, "Content-type: multipart/mixed");
                    b.out += roman(copied.toStdString()).toUtf8();
                    b.out += "\n";
                    if (!b.boundary.isEmpty())
                        b.out += "\n--" + b.boundary + "\n";
                    // The header is the only enclosure, so no later turn of the loop would write
                    // the body. Base64 applies only outside multipart, where the copied transfer
                    // encoding governs the body itself.
                    if (n == 1) {
                        b.plainPartLine();
                        b.out += "\n";
                        b.writeBody(base64Declared && b.boundary.isEmpty());
                    }
                }
                written = true;
                i = 1;
                continue;
            }
            // An ordinary first enclosure: the generated header and the body must come before it.
            writeLead();
            b.attachment(enc);
            i = 1;
            continue;
        }
        // Completes the part begun with the stored header. Its closing delimiter uses the
        // generated boundary, and returning here avoids the general one at the end.
        if (i == 1 && singlePart) {
            base64Lines(b.out, enc.content);
            b.out += "\n\n--" + b.generatedBoundary + "--\n\n";
            result.message = b.out;
            return result;
        }
        // Matches "text", two characters and ".htm", such as "text01.htm".
        const bool htmlName = lower.size() == 10 && lower.startsWith("text") && lower.endsWith(".htm");
        if (i == 1 && stored && !body.empty() && htmlName) {
            const bool base64 = base64Declared;
            // Of two alternatives the plain text goes first and the HTML second. In other cases
            // the HTML takes the place of the plain body, which is not written.
            if (alternative && !b.boundary.isEmpty()) {
                b.out += "Content-Type: text/plain; charset=UTF-8\n\n";
                b.writeBody();
                b.out += "\n--" + b.boundary + "\n";
            }
            if (!b.boundary.isEmpty())
                b.out += QByteArray("Content-Type: text/html; charset=UTF-8\n") + (base64 ? "Content-Transfer-Encoding: base64\n" : "") + "\n";
            else
                b.out += "\n";
            if (base64)
                base64Lines(b.out, enc.content);
            else
                b.out += roman(cleanLines(enc.content.substr(0, a), true)).toUtf8();
            b.out += "\n";
        } else if (i == 1 && stored && !body.empty()) {
            if (!b.boundary.isEmpty()) {
                b.out += "Content-Type: text/plain; charset=UTF-8\n\n";
                b.writeBody();
                // attachment() writes its own delimiter, so none is needed between the body and
                // the enclosure.
                b.attachment(enc);
            } else {
                b.writeBody(base64Declared && !charsetNamed);
            }
        } else if (n == 2 && i == 1 && base64Declared) {
            base64Lines(b.out, enc.content);
        } else {
            b.attachment(enc);
        }
        ++i;
    }
    // Reached without a header when the enclosures were all skipped, for example when
    // "message_body.txt" was the only one.
    if (!written)
        writeLead();
    if (!b.boundary.isEmpty())
        b.out += "\n--" + b.boundary + "--\n";
    result.message = b.out;
    return result;
}

// Looks up the text after the last dot, so "a.tar.zip" is found as "zip". Names without a dot or
// with an unlisted extension get the general binary type.
QString KRPExport::mime_type(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QStringLiteral("application/octet-stream");
    static const std::pair<const char *, const char *> table[] = {
        {"txt", "text/plain"},       {"htm", "text/html"},
        {"html", "text/html"},       {"rtf", "text/rtf"},
        {"rfc822", "text/rfc822-headers"}, {"pdf", "application/pdf"},
        {"zip", "application/zip"},  {"doc", "application/msword"},
        {"xls", "application/vnd.ms-excel"}, {"xlw", "application/vnd.ms-excel"},
        {"ppt", "application/vnd.ms-powerpoint"}, {"hqx", "application/mac-binhex40"},
        {"mp3", "audio/mpeg"},       {"jpg", "image/jpeg"},
        {"jpe", "image/jpeg"},       {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},        {"png", "image/png"},
        {"tif", "image/tiff"},       {"tiff", "image/tiff"},
        {"bmp", "image/bmp"},        {"css", "text/css"},
        {"vcf", "text/x-vcard"},     {"mpg", "video/mpeg"},
        {"mpe", "video/mpeg"},       {"mpeg", "video/mpeg"},
        {"mov", "video/quicktime"},  {"qt", "video/quicktime"},
    };
    const QString ext = fileName.mid(dot + 1);
    for (const auto &[e, type] : table)
        if (ext == QLatin1String(e))
            return QLatin1String(type);
    return QStringLiteral("application/octet-stream");
}

// ---- the store ----

KRPExport::KRPExport() = default;

KRPExport::~KRPExport()
{
    if (m_statusFd >= 0)
        ::close(m_statusFd);
}

void KRPExport::setStatusFolder(const QString &folder)
{
    if (m_statusFd >= 0)
        ::close(m_statusFd);
    // Reset before anything can fail below, so that the destructor does not close the old
    // descriptor again and writeStatus() does nothing if the new file cannot be opened.
    m_statusFd = -1;
    m_statusFolder = folder;
    if (folder.isEmpty())
        return;
    // Opened once, never through a link; rewritten in place twice a message.
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    m_statusFd = ::openat(dir, "kr_import_status.txt", O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    ::close(dir);
}

// Makes one path segment from a mailbox name. A slash in the name must not add a level, so "A/B"
// becomes "A%2FB"; "." and ".." are written as codes because they would otherwise point to another
// folder. An empty name becomes "%00", so the path gets no empty segment.
QString KRPExport::segment(const QString &displayName)
{
    if (displayName == QLatin1String("."))
        return QStringLiteral("%2E");
    if (displayName == QLatin1String(".."))
        return QStringLiteral("%2E%2E");
    QString out;
    for (QChar c : displayName) {
        if (c == QLatin1Char('/'))
            out += QStringLiteral("%2F");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    return out.isEmpty() ? QStringLiteral("%00") : out;
}

// The name is a Pascal string at offset 40. A head that is too short for the stated length gives
// an empty name, on which GetFolderName() falls back to the host's folder name.
QString KRPExport::IndexDisplayName(const QByteArray &head)
{
    if (head.size() <= 40)
        return {};
    const int len = (unsigned char)head[40];
    if (head.size() < 41 + len)
        return {};
    return roman(head.mid(41, len).toStdString());
}

QString KRPExport::GetFolderName(const QString &folder)
{
    QFile index(folder + QStringLiteral("/Message Index"));
    if (index.open(QIODevice::ReadOnly)) {
        // 41 bytes up to and including the length byte and 255 for the longest possible name.
        const QString name = IndexDisplayName(index.read(41 + 255));
        if (!name.isEmpty())
            return name;
    }
    // The host name of a classic name keeps "/" as ":".
    return QFileInfo(folder).fileName().replace(QLatin1Char(':'), QLatin1Char('/'));
}

// The two excluded names are containers even when they hold an index file; run() then goes into
// their subfolders instead of importing them as mailboxes.
bool KRPExport::isMailbox(const QString &folder)
{
    const QString name = QFileInfo(folder).fileName();
    return QFileInfo(folder + QStringLiteral("/Message Index")).isFile() && name != QLatin1String("Message Store")
        && name != QLatin1String("Personal Folders");
}

// The renaming comes before segment() and applies at each level. Only the new name is encoded; the
// destination before it is taken as already encoded.
QString KRPExport::destinationFor(const QString &destination, const QString &displayName)
{
    QString name = displayName;
    if (name.compare(QLatin1String("Inbox"), Qt::CaseInsensitive) == 0)
        name = QStringLiteral("Kerrowpost Inbox");
    else if (name.compare(QLatin1String("Sent Mail"), Qt::CaseInsensitive) == 0)
        name = QStringLiteral("Kerrowpost Sent Mail");
    const QString seg = segment(name);
    return destination.isEmpty() ? seg : destination + QLatin1Char('/') + seg;
}

namespace {
QFileInfoList entriesOf(const QString &folder)
{
    // Sorting by name gives a steady import order. Hidden entries are listed too, so the callers
    // have to skip names that begin with a dot.
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
} // namespace

void KRPExport::run(const QString &folder, const QString &destination)
{
    // Links are not followed, here or for the entries below, so a link back to a parent folder
    // cannot make the walk endless.
    if (!QFileInfo(folder).isDir() || QFileInfo(folder).isSymLink())
        return;
    if (isMailbox(folder)) {
        convertFromPath(folder, destination);
        return;
    }
    for (const QFileInfo &e : entriesOf(folder)) {
        if (e.fileName().startsWith(QLatin1Char('.')) || e.fileName() == QLatin1String("KR SubAccounts"))
            continue;
        if (!e.isDir() || e.isSymLink())
            continue;
        run(e.filePath(), destinationFor(destination, GetFolderName(e.filePath())));
    }
}

void KRPExport::convertFromPath(const QString &folder, const QString &destination)
{
    // If the mailbox cannot be opened, its subfolders are left out as well.
    if (!m_target || !m_target->openMailbox(destination))
        return;
    const QString shown = QFileInfo(folder).fileName();
    const QFileInfoList entries = entriesOf(folder);
    // Both numbers include links and other entries that are skipped later, so that the count shown
    // ends exactly at the total.
    int total = 0, count = 0;
    for (const QFileInfo &e : entries)
        if (!e.fileName().startsWith(QLatin1Char('.')) && e.fileName() != QLatin1String("Message Index") && !e.isDir())
            ++total;
    for (const QFileInfo &e : entries) {
        if (e.fileName().startsWith(QLatin1Char('.')) || e.fileName() == QLatin1String("Message Index"))
            continue;
        if (e.isDir()) {
            if (!e.isSymLink())
                run(e.filePath(), destinationFor(destination, GetFolderName(e.filePath())));
            continue;
        }
        ++count;
        if (m_status)
            m_status(QStringLiteral("Importing Kerrowpost message %1 of %2 for mailbox \"%3\"").arg(count).arg(total).arg(shown));
        if (e.isSymLink() || !e.isFile())
            continue;
        QFile in(e.filePath());
        if (!in.open(QIODevice::ReadOnly)) {
            m_problems << e.filePath() + QStringLiteral(": cannot be read");
            continue;
        }
        writeStatus(e.filePath());
        // Stays empty when parseMsg() throws, so an exception and a refused file take the same
        // path below and the next message is still tried.
        std::optional<KrpConverted> converted;
        try {
            converted = parseMsg(in.readAll());
        } catch (const data_error &) {
        } catch (const pascal_length_error &) {
        } catch (const pascal_out_of_range &) {
        } catch (const Disk::exception &) {
        } catch (int) {
        } catch (const char *) {
        } catch (const std::exception &) {
        }
        if (!converted) {
            m_problems << e.filePath() + QStringLiteral(": not a message file that can be converted");
            TBVLog("Kerrowpost import: left out %s", qPrintable(e.filePath()));
        } else if (QString why; !m_target->addMessage(destination, *converted, &why)) {
            m_problems << e.filePath() + QStringLiteral(": could not be stored") + (why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why));
        } else {
            ++m_converted;
        }
        writeStatus(QStringLiteral("done"));
    }
}

void KRPExport::writeStatus(const QString &text)
{
    if (m_statusFd < 0)
        return;
    // It only names the file in progress, twice a message: rewritten in place without a flush (a
    // new file and a rename each time made it the larger part of an import's time).
    const QByteArray bytes = text.toUtf8();
    // The file is cut to length only after a complete write. Without that, "done" would leave the
    // tail of the longer path before it.
    if (::pwrite(m_statusFd, bytes.constData(), size_t(bytes.size()), 0) == ssize_t(bytes.size()))
        (void)::ftruncate(m_statusFd, bytes.size());
}

// ---- the folder target ----

bool KRPFolderTarget::openMailbox(const QString &path)
{
    // Creates missing parent folders too, and also succeeds when the folder already exists.
    return QDir().mkpath(m_root + QLatin1Char('/') + path);
}

bool KRPFolderTarget::addMessage(const QString &path, const KrpConverted &message, QString *why)
{
    const QString dir = m_root + QLatin1Char('/') + path;
    // A name that is already taken leads to a new random one. After 100 such tries it gives up and
    // leaves why untouched, so the caller reports the failure without a reason.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The number is written as eight hex digits. toUpper() changes the whole name, so the
        // fixed parts are put back in lower case, giving a name like "message-0A1B2C3D.f.eml".
        const QString name = QStringLiteral("message-%1.f.eml")
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))
                                 .toUpper()
                                 .replace(QStringLiteral("MESSAGE-"), QStringLiteral("message-"))
                                 .replace(QStringLiteral(".F.EML"), QStringLiteral(".f.eml"));
        const QString file = dir + QLatin1Char('/') + name;
        if (QFileInfo::exists(file))
            continue;
        // An empty result means success; otherwise the text is passed on through why, which must
        // not be null.
        if (const QString reason = replaceFileContents(file, message.message); !reason.isEmpty()) {
            *why = reason;
            return false;
        }
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return true;
    }
    return false;
}

} // namespace tbv
