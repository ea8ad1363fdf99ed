/*
 * Turns HTML into RTF by letting QTextDocument parse it and walking the resulting blocks and
 * fragments. A Body takes the documents one after another, building the text and the colour table
 * together, and puts the header in front at the end. HTML without text is left out, and if nothing
 * remains the result is an empty byte array.
 */
#include "shell/RtfWriter.h"

#include <QColor>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <vector>

namespace tbv::shell {

namespace {

void escapeInto(QByteArray &out, const QString &text)
{
    for (int i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\\' || c == u'{' || c == u'}') {
            out += '\\';
            out += char(c);
        } else if (c == u'\n' || c == 0x2028 || c == 0x2029) {
            // The space ends the control word and is not shown; without it a following letter
            // would be read as part of the word.
            out += "\\line ";
        } else if (c == u'\t') {
            out += "\\tab ";
        } else if (c < 0x20) {
            continue;
        } else if (c < 0x80) {
            out += char(c);
        } else {
            // \uN takes a signed 16-bit number; "?" is what readers without Unicode show.
            out += "\\u" + QByteArray::number(qint16(c)) + '?';
        }
    }
}

// Text and colours are kept apart because RTF wants the colour table before the text, while the
// colours are only known once all the text has been walked.
struct Body {
    QByteArray text;
    std::vector<QColor> colours;
    bool first = true;

    // Numbers start at 1: the table in document() opens with a bare ";", which is entry 0, the
    // default colour. The first colour added is therefore \cf1.
    int colourIndex(const QColor &c)
    {
        for (size_t i = 0; i < colours.size(); ++i)
            if (colours[i] == c)
                return int(i) + 1;
        colours.push_back(c);
        return int(colours.size());
    }

    void add(const QTextDocument &document)
    {
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            // Goes between paragraphs and not after the last. As first outlives the call, it also
            // parts one added document from the next.
            if (!first)
                text += "\\par\n";
            first = false;
            text += "\\pard\\plain ";
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (!fragment.isValid())
                    continue;
                const QTextCharFormat f = fragment.charFormat();
                // The braces confine the formatting to this fragment, so nothing has to be
                // switched off afterwards.
                QByteArray group = "{";
                if (f.fontWeight() >= QFont::Bold)
                    group += "\\b";
                if (f.fontItalic())
                    group += "\\i";
                if (f.fontUnderline())
                    group += "\\ul";
                if (f.fontStrikeOut())
                    group += "\\strike";
                // \fs counts half points: 10.5 pt is written as \fs21.
                if (f.fontPointSize() > 0)
                    group += "\\fs" + QByteArray::number(qRound(f.fontPointSize() * 2));
                if (f.foreground().style() != Qt::NoBrush && f.foreground().color() != Qt::black)
                    group += "\\cf" + QByteArray::number(colourIndex(f.foreground().color()));
                group += ' ';
                text += group;
                escapeInto(text, fragment.text());
                text += '}';
            }
        }
    }

    void addPlain(const QString &plain)
    {
        QTextDocument document;
        document.setPlainText(plain);
        add(document);
    }

    QByteArray document() const
    {
        QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}}\n{\\colortbl;";
        for (const QColor &c : colours)
            out += "\\red" + QByteArray::number(c.red()) + "\\green" + QByteArray::number(c.green()) + "\\blue" +
                   QByteArray::number(c.blue()) + ';';
        out += "}\n\\f0\\fs24 ";
        out += text;
        out += "\n}\n";
        return out;
    }
};

bool hasText(const QString &html)
{
    QTextDocument document;
    document.setHtml(html);
    return !document.toPlainText().trimmed().isEmpty();
}

} // namespace

// HTML without text gives an empty byte array here too, not an RTF file with an empty body.
QByteArray rtfFromHtml(const QString &html)
{
    return mergedRtfFromHtml({html});
}

// The separator has 84 characters; without its first and last newline 82 remain, which
// setPlainText splits into three paragraphs. The breaks before and after them come from Body::add,
// so keeping all four newlines would give two empty paragraphs on each side.
QByteArray mergedRtfFromHtml(const QStringList &htmls)
{
    Body body;
    bool any = false;
    for (const QString &html : htmls) {
        if (!hasText(html))
            continue; // a message without text adds no separator either
        // kMergeSeparator: an empty paragraph, the line of equals signs, an empty paragraph.
        if (any)
            body.addPlain(kMergeSeparator.mid(1, kMergeSeparator.size() - 2));
        QTextDocument document;
        document.setHtml(html);
        body.add(document);
        any = true;
    }
    if (!any)
        return QByteArray();
    return body.document();
}

} // namespace tbv::shell
