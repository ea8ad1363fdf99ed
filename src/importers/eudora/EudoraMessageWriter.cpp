#include "importers/eudora/EudoraMessageWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QStringConverter>
#include <QStringDecoder>
#include <QStringEncoder>

namespace tbv::importers {

namespace {

bool has8Bit(const QByteArray &bytes)
{
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

// The text in the charset its label names; the label falls back to utf-8 when the charset cannot
// carry the text (or is unknown).
QByteArray encodeText(const QString &text, QString *label)
{
    const QString encoding = EudoraMessageWriter::pickEncodingForCharset(*label);
    QStringEncoder encoder(encoding.toLatin1().constData());
    if (encoder.isValid()) {
        QByteArray bytes = encoder.encode(text);
        if (!encoder.hasError())
            return bytes;
    }
    *label = QStringLiteral("utf-8");
    return text.toUtf8();
}

// ";" and line ends cannot appear in a label.
QString cleanLabel(const QString &label)
{
    QString out;
    for (QChar c : label)
        if (c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u'.' || c == u':')
            out += c;
    return out;
}

QByteArray cte(const QByteArray &body)
{
    return has8Bit(body) ? QByteArray("Content-Transfer-Encoding: 8bit\n") : QByteArray();
}

QByteArray quoteParam(const QString &value)
{
    QString v = value;
    v.remove(u'"');
    v.remove(u'\\');
    v.remove(u'\n');
    v.remove(u'\r');
    return v.toUtf8();
}

} // namespace

QString EudoraMessageWriter::generateBoundary()
{
    return QStringLiteral("TBVImportFromEudora-%1").arg(QRandomGenerator::global()->bounded(0x7fffffff), 8, 16, QChar(u'0'));
}

QString EudoraMessageWriter::pickEncodingForCharset(const QString &charset)
{
    if (charset.isEmpty())
        return QStringLiteral("UTF-8");
    if (QStringDecoder(charset.toLatin1().constData()).isValid())
        return charset;
    // Names Eudora wrote that the converters know under another name.
    static const QList<QPair<QString, QString>> kAliases = {
        {QStringLiteral("x-mac-roman"), QStringLiteral("macintosh")},
        {QStringLiteral("mac"), QStringLiteral("macintosh")},
        {QStringLiteral("x-mac"), QStringLiteral("macintosh")},
        {QStringLiteral("x-sjis"), QStringLiteral("Shift_JIS")},
        {QStringLiteral("x-euc-jp"), QStringLiteral("EUC-JP")},
        {QStringLiteral("latin1"), QStringLiteral("ISO-8859-1")},
        {QStringLiteral("iso_8859_1"), QStringLiteral("ISO-8859-1")},
    };
    for (const QString &candidate : {charset.toLower(), charset.toLower().replace(u'-', u'_')})
        for (const auto &alias : kAliases)
            if (alias.first == candidate)
                return alias.second;
    return QStringLiteral("macintosh");
}

QByteArray EudoraMessageWriter::filePart(const EudoraFilePart &part, int type)
{
    if (part.path.isEmpty())
        return QByteArray();
    QByteArray out;
    const QString mime = QMimeDatabase().mimeTypeForFile(part.path).name();
    if (!mime.isEmpty())
        out += "Content-Type: " + mime.toUtf8() + "\n";
    out += "Content-Transfer-Encoding: BASE64\n";
    if (!part.id.isEmpty())
        out += "Content-ID: <" + quoteParam(part.id) + ">\n";
    out += "Content-Disposition: ";
    out += type == 0 ? "inline" : "attachment";
    out += "; filename=\"" + quoteParam(QFileInfo(part.path).fileName()) + "\"\n\n";
    QFile file(part.path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray b64 = file.readAll().toBase64();
        for (qsizetype i = 0; i < b64.size(); i += 64)
            out += b64.mid(i, 64) + '\n';
    }
    return out;
}

QByteArray EudoraMessageWriter::assemble(const EudoraMessage &m)
{
    QString flowed = m.flowed, plain = m.plain, html = m.html, rich = m.rich;
    QStringList stack; // top at the front
    auto push = [&stack](const QString &b) {
        if (!b.isEmpty())
            stack.prepend(b);
    };
    auto pop = [&stack]() { return stack.isEmpty() ? QString() : stack.takeFirst(); };

    QByteArray head = m.header.toUtf8();
    head += "MIME-Version: 1.0\n";
    QByteArray body;
    QString M, B;
    if (!m.attachments.isEmpty()) {
        M = generateBoundary();
        head += "Content-Type: MULTIPART/MIXED; BOUNDARY=\"" + M.toUtf8() + "\"\n\n";
        B = M;
    }
    const QString charset = cleanLabel(m.charsetName);
    const QString xcharset = cleanLabel(m.xCharsetName);
    enum { Alternative, Flowed, Plain, Html, Rich } layout;
    if (!html.isEmpty() && (!flowed.isEmpty() || !plain.isEmpty()))
        layout = Alternative;
    else if (!flowed.isEmpty())
        layout = Flowed;
    else if (!plain.isEmpty())
        layout = Plain;
    else if (!html.isEmpty())
        layout = Html;
    else if (!rich.isEmpty())
        layout = Rich;
    else {
        plain = QStringLiteral(" \n");
        layout = Plain;
    }
    auto boundaryLine = [](const QString &b) { return QByteArray("--") + b.toUtf8() + "\n"; };
    const QByteArray htmlBytes = html.toUtf8();
    auto relatedParts = [&](const QString &R) {
        QByteArray out;
        for (const EudoraFilePart &p : m.related)
            out += "\n\n--" + R.toUtf8() + "\n" + filePart(p, 0);
        return out;
    };

    switch (layout) {
    case Alternative: {
        if (!B.isEmpty()) {
            head += boundaryLine(B);
            push(B);
        }
        const QString A = generateBoundary();
        B = A;
        const bool mixed = m.contentType.compare(QStringLiteral("MULTIPART/MIXED"), Qt::CaseInsensitive) == 0;
        head += (mixed ? "Content-Type: MULTIPART/MIXED; BOUNDARY=\"" : "Content-Type: MULTIPART/ALTERNATIVE; BOUNDARY=\"")
                + A.toUtf8() + "\"\n";
        if (!flowed.isEmpty()) {
            QString label = charset.isEmpty() ? QStringLiteral("utf-8") : charset;
            const QByteArray bytes = encodeText(flowed, &label);
            body += "\n--" + A.toUtf8() + "\nContent-Type: TEXT/PLAIN; charset=" + label.toUtf8() + "; format=flowed\n"
                    + cte(bytes) + "\n" + bytes;
        }
        if (!plain.isEmpty()) {
            QString label = charset.isEmpty() ? QStringLiteral("utf-8") : charset;
            const QByteArray bytes = encodeText(plain, &label);
            body += "\n--" + A.toUtf8() + "\nContent-Type: TEXT/PLAIN; charset=" + label.toUtf8() + "\n" + cte(bytes)
                    + "\n" + bytes;
        }
        if (!rich.isEmpty()) {
            QString label = charset.isEmpty() ? QStringLiteral("utf-8") : charset;
            const QByteArray bytes = encodeText(rich, &label);
            body += "\n--" + A.toUtf8() + "\nContent-Type: TEXT/HTML; charset=" + label.toUtf8() + "\n" + cte(bytes)
                    + "\n" + bytes;
        }
        if (!m.related.isEmpty()) {
            body += "\n\n--" + A.toUtf8() + "\n";
            push(A);
            B = generateBoundary();
            body += "Content-Type: MULTIPART/RELATED; BOUNDARY=\"" + B.toUtf8() + "\"\n\n";
        }
        body += "\n--" + B.toUtf8() + "\nContent-Type: TEXT/HTML; charset=utf-8\n" + cte(htmlBytes) + "\n" + htmlBytes;
        if (!m.related.isEmpty())
            body += relatedParts(B);
        break;
    }
    case Flowed: {
        if (!B.isEmpty())
            head += boundaryLine(B);
        QString label = charset.isEmpty() ? QStringLiteral("utf-8") : charset;
        const QByteArray bytes = encodeText(flowed + plain, &label);
        head += "Content-Type: TEXT/PLAIN; charset=" + label.toUtf8() + "; format=flowed\n" + cte(bytes) + "\n";
        body += bytes;
        break;
    }
    case Plain: {
        if (!B.isEmpty())
            head += boundaryLine(B);
        QString label = !xcharset.isEmpty() ? xcharset : !charset.isEmpty() ? charset : QStringLiteral("utf-8");
        const QByteArray bytes = encodeText(plain, &label);
        head += "Content-Type: TEXT/PLAIN; charset=" + label.toUtf8() + "\n" + cte(bytes) + "\n";
        body += "\n" + bytes;
        break;
    }
    case Html: {
        if (!m.related.isEmpty()) {
            if (!B.isEmpty()) {
                head += boundaryLine(B);
                push(B);
            }
            B = generateBoundary();
            head += "Content-Type: MULTIPART/RELATED; BOUNDARY=\"" + B.toUtf8() + "\"\n\n--" + B.toUtf8() + "\n";
        } else if (!B.isEmpty()) {
            head += "\n" + boundaryLine(B);
        }
        head += "Content-Type: TEXT/HTML; charset=utf-8\n" + cte(htmlBytes) + "\n";
        body += htmlBytes;
        if (!m.related.isEmpty())
            body += relatedParts(B);
        break;
    }
    case Rich: {
        if (!B.isEmpty())
            head += boundaryLine(B);
        QString label = charset.isEmpty() ? QStringLiteral("utf-8") : charset;
        const QByteArray bytes = encodeText(rich, &label);
        head += "Content-Type: TEXT/HTML; charset=" + label.toUtf8() + "\n" + cte(bytes) + "\n";
        body += "\n" + bytes;
        break;
    }
    }
    // A single part without attachments still needs the blank line that ends the header.
    QByteArray out = head + body;
    while (!B.isEmpty() && B != M) {
        out += "\n--" + B.toUtf8() + "--\n";
        B = pop();
    }
    for (const EudoraFilePart &p : m.attachments)
        out += "\n--" + B.toUtf8() + "\n" + filePart(p, 1);
    while (!B.isEmpty()) {
        out += "\n--" + B.toUtf8() + "--\n";
        B = pop();
    }
    return out;
}

} // namespace tbv::importers
