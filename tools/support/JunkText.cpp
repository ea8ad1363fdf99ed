/*
 * Turns a raw mail message into the plain text that the junk classifier reads. A recursive walk
 * splits the message into its MIME parts, and each leaf part is written as a delimiter line, its
 * headers, its content type parameters and, for text, its decoded body. Transfer encodings,
 * encoded header words and known charsets are resolved on the way, so that the classifier sees
 * words in UTF-8. Malformed input is never rejected: what cannot be decoded is passed on as it
 * stands or skipped. The file variant adds only the reading and its error text.
 */
#include "tools/support/JunkText.h"
#include "tools/support/MessageFiles.h"

#include <QList>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QPair>

namespace tbvtool {
namespace {

using Header = QPair<QByteArray, QByteArray>;

// Splits the header block from the body and unfolds continuation lines.
QList<Header> parseHeaders(const QByteArray &data, qsizetype &bodyStart)
{
    QList<Header> headers;
    qsizetype pos = 0;
    // Skipped because it is not a header. If no line end follows, nothing is left to parse.
    if (data.startsWith("From ")) { // mbox separator line
        pos = data.indexOf('\n');
        pos = pos < 0 ? data.size() : pos + 1;
    }
    while (pos < data.size()) {
        qsizetype end = data.indexOf('\n', pos);
        if (end < 0)
            end = data.size();
        QByteArray line = data.mid(pos, end - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        pos = end + 1;
        if (line.isEmpty())
            break;
        // A folded line joins the last header kept, with one space in place of the line break and
        // indentation.
        if ((line[0] == ' ' || line[0] == '\t') && !headers.isEmpty()) {
            headers.last().second += ' ' + line.trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    // When the last line has no line end, pos stands one past the data, so it is brought back to
    // the size.
    bodyStart = pos < data.size() ? pos : data.size();
    return headers;
}

// Names compare without regard to case and the first occurrence wins; a missing header gives an
// empty value.
QByteArray headerValue(const QList<Header> &headers, const char *name)
{
    for (const Header &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

struct ContentType {
    // Stays in force when the header is missing or empty, which is the MIME default.
    QByteArray type = "text/plain";
    QList<Header> parameters; // attribute in upper case
};

ContentType parseContentType(const QByteArray &value)
{
    ContentType ct;
    const QList<QByteArray> pieces = value.split(';');
    if (!pieces.isEmpty() && !pieces.first().trimmed().isEmpty())
        ct.type = pieces.first().trimmed().toLower();
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const qsizetype eq = pieces[i].indexOf('=');
        if (eq <= 0)
            continue;
        QByteArray v = pieces[i].mid(eq + 1).trimmed();
        if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
            v = v.mid(1, v.size() - 2);
        // Upper case lets callers compare names directly. The value keeps its case, since
        // boundaries are case-sensitive.
        ct.parameters.append({pieces[i].left(eq).trimmed().toUpper(), v});
    }
    return ct;
}

QByteArray decodeQuotedPrintable(const QByteArray &in)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c != '=') {
            out += c;
            continue;
        }
        if (i + 1 < in.size() && (in[i + 1] == '\n' || in[i + 1] == '\r')) { // soft line break
            // The loop adds one more step, so "=\n" advances 1 here and "=\r\n" advances 2.
            i += (in[i + 1] == '\r' && i + 2 < in.size() && in[i + 2] == '\n') ? 2 : 1;
            continue;
        }
        bool ok = false;
        // "=E9" yields the byte 0xE9 and skips both digits. An "=" without two hex digits after
        // it, as in "=zz", is kept literally.
        const int byte = i + 2 < in.size() ? in.mid(i + 1, 2).toInt(&ok, 16) : 0;
        if (ok) {
            out += char(byte);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Header values with RFC 2047 encoded words in UTF-8, as the mail library gives them to the
// emitter: the classifier would otherwise see base64 runs in place of the subject's words. A word
// in a charset Qt does not know stays as written.
QByteArray decodeEncodedWords(const QByteArray &value)
{
    if (!value.contains("=?"))
        return value;
    static const QRegularExpression word(QStringLiteral("=\\?([^?\\s]+)\\?([BbQq])\\?([^?\\s]*)\\?="));
    // Latin-1 gives one character per byte, so the match positions can be used as offsets into
    // value.
    const QString text = QString::fromLatin1(value);
    QByteArray out;
    qsizetype at = 0;
    bool lastWasWord = false;
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QByteArray between = value.mid(at, m.capturedStart() - at);
        // White space between two encoded words is not part of the text.
        if (!(lastWasWord && between.trimmed().isEmpty()))
            out += between;
        at = m.capturedEnd();
        QByteArray bytes = m.captured(3).toLatin1();
        // The Q form is quoted-printable with "_" for a space, replaced before decoding so that an
        // encoded underscore, "=5F", survives.
        if (m.captured(2).compare(QLatin1String("B"), Qt::CaseInsensitive) == 0)
            bytes = QByteArray::fromBase64(bytes);
        else
            bytes = decodeQuotedPrintable(bytes.replace('_', ' '));
        // A language suffix is cut off: "utf-8*en" asks for "utf-8".
        QStringDecoder decoder(m.captured(1).section(u'*', 0, 0).toLatin1().constData());
        if (!decoder.isValid()) {
            out += m.captured(0).toLatin1();
            lastWasWord = false;
            continue;
        }
        out += QString(decoder(bytes)).toUtf8();
        lastWasWord = true;
    }
    return out + value.mid(at);
}

// Writes one part, calling itself for the parts inside. outerHeaders carries the enclosing
// message's headers to the first part only, so that they are not repeated with each part.
void emitPart(const QByteArray &data, const QList<Header> *outerHeaders, QByteArray &out, int depth)
{
    qsizetype bodyStart = 0;
    const QList<Header> headers = parseHeaders(data, bodyStart);
    const ContentType ct = parseContentType(headerValue(headers, "Content-Type"));
    const QByteArray body = data.mid(bodyStart);

    // The depth limit bounds the recursion on deeply nested input; past it, a multipart is written
    // as one text.
    if (ct.type.startsWith("multipart/") && depth < 20) {
        QByteArray boundary;
        for (const Header &p : ct.parameters)
            if (p.first == "BOUNDARY")
                boundary = "--" + p.second;
        // A boundary that never occurs (a sender's malformed one) leaves the body as one text,
        // rather than nothing for the classifier to read.
        if (boundary.size() > 2 && body.contains(boundary)) {
            // With boundary "--b" and body "--b\nhi\n--b--", start is 4 and next is 6, so the part
            // is "hi" and pos moves to 7, where the closing boundary ends the loop. Text before
            // the first boundary and after the closing one is dropped.
            qsizetype pos = body.indexOf(boundary);
            bool first = true;
            while (pos >= 0) {
                qsizetype start = body.indexOf('\n', pos);
                if (start < 0 || body.mid(pos + boundary.size(), 2) == "--")
                    break;
                ++start;
                const qsizetype next = body.indexOf("\n" + boundary, start);
                const QByteArray part = body.mid(start, next < 0 ? -1 : next - start);
                emitPart(part, first ? (outerHeaders ? outerHeaders : &headers) : nullptr, out, depth + 1);
                first = false;
                pos = next < 0 ? -1 : next + 1;
            }
            return;
        }
    }
    if (ct.type == "message/rfc822" && depth < 20) {
        emitPart(body, nullptr, out, depth + 1);
        return;
    }
    // A multipart gets this far only when it could not be split, and then its body is read as
    // text.
    const bool text = ct.type.startsWith("text/") || ct.type.startsWith("multipart/");
    out += "---###--- TBV-PART-DELIMITER ---###---\n";
    for (const QList<Header> *list : {outerHeaders, &headers}) {
        if (!list)
            continue;
        for (const Header &h : *list)
            out += h.first + ": " + decodeEncodedWords(h.second) + '\n';
    }
    for (const Header &p : ct.parameters)
        out += p.first + ": " + p.second + '\n';
    out += '\n';
    // Other parts, such as images, contribute their headers and parameters but no content.
    if (!text)
        return;
    const QByteArray encoding = headerValue(headers, "Content-Transfer-Encoding").trimmed().toLower();
    QByteArray decoded = encoding == "base64"             ? QByteArray::fromBase64(body)
                         : encoding == "quoted-printable" ? decodeQuotedPrintable(body)
                                                          : body;
    // The text in UTF-8, from its declared charset when Qt knows it.
    QByteArray charset;
    for (const Header &p : ct.parameters)
        if (p.first == "CHARSET")
            charset = p.second.toLower();
    // UTF-8 and ASCII need no conversion. An undeclared or unknown charset leaves the bytes as
    // they are.
    if (!charset.isEmpty() && charset != "utf-8" && charset != "us-ascii") {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            decoded = QString(decoder(decoded)).toUtf8();
    }
    out += decoded;
    // Keeps the next part's delimiter at the start of a line.
    if (!out.endsWith('\n'))
        out += '\n';
}

} // namespace

QByteArray junkAnalysisText(const QByteArray &message)
{
    QByteArray out;
    out.reserve(message.size() + 256);
    emitPart(message, nullptr, out, 0);
    return out;
}

// Returns an empty string on success. On a problem it returns the message and leaves text
// untouched.
QString junkAnalysisTextOfFile(const QString &path, QByteArray &text)
{
    QByteArray bytes;
    const QString problem = messageFileProblem(path, &bytes);
    if (problem.isEmpty())
        text = junkAnalysisText(bytes);
    return problem;
}

} // namespace tbvtool
