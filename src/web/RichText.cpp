#include "web/RichText.h"

#include "core/StringAdditions.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QUrl>

#include <cmath>

namespace tbv::web {

namespace {

bool option(const QVariantMap &options, const char *key)
{
    return options.value(QLatin1String(key)).toBool();
}

// Spaces keep their width: every two in a row become "&nbsp; ", in two passes.
QString keepSpaces(QString text)
{
    for (int pass = 0; pass < 2; ++pass)
        text.replace(QStringLiteral("  "), QStringLiteral("&nbsp; "));
    return text;
}

struct Run {
    QTextCharFormat format;
    QString text;
    bool image = false;
};

bool sameRun(const QTextCharFormat &a, const QTextCharFormat &b)
{
    return a == b;
}

} // namespace

QString RichText::HTMLSpecForColor(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return QStringLiteral("#%1%2%3")
        .arg(int(rgb.redF() * 255), 2, 16, QChar(u'0'))
        .arg(int(rgb.greenF() * 255), 2, 16, QChar(u'0'))
        .arg(int(rgb.blueF() * 255), 2, 16, QChar(u'0'));
}

QString RichText::stringWithXMLSpecialCharactersAsEntities(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        const ushort u = c.unicode();
        if (u == '\t') {
            out += c;
        } else if (u == '\r') {
            if (i + 1 < n && text[i + 1] == u'\n') {
                out += QLatin1String("<br />");
                ++i;
            } else {
                out += c;
            }
        } else if (u == '\n') {
            out += QLatin1String("<br />");
        } else if (u < 0x20 || u == 0xfffe || u == 0xffff) {
            out += QChar(0xff1f);
        } else if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            // A valid pair is one character (emoji and the like) and stays.
            out += c;
            out += text[++i];
        } else if (c.isSurrogate()) {
            out += QChar(0xff1f);
        } else if (u == '&') {
            out += QLatin1String("&amp;");
        } else if (u == '<') {
            out += QLatin1String("&lt;");
        } else if (u == '>') {
            out += QLatin1String("&gt;");
        } else if (u == '"') {
            out += QLatin1String("&quot;");
        } else if (u == '\'') {
            out += QLatin1String("&apos;");
        } else {
            out += c;
        }
    }
    return out;
}

QString RichText::HTMLWithOptions(const QTextDocument &document, const QVariantMap &options)
{
    QString html;
    if (option(options, "NSHTMLFullDocument")) {
        const QColor background = qGuiApp ? QGuiApplication::palette().color(QPalette::Base) : QColor(Qt::white);
        html += QStringLiteral("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html\" /></head><body bgcolor=\"%1\">")
                    .arg(HTMLSpecForColor(background));
    }
    QFont base = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    base.setPointSizeF(12);
    if (const QString face = options.value(QStringLiteral("BaseFontFace")).toString();
        !face.isEmpty() && options.value(QStringLiteral("BaseFontSize")).toDouble() != 0) {
        base.setFamily(face);
        base.setPointSizeF(options.value(QStringLiteral("BaseFontSize")).toDouble());
    }

    // The document as runs of equal formats; a block boundary is a line feed of the run before it.
    QList<Run> runs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) {
                for (int i = 0; i < fragment.length(); ++i)
                    runs.push_back(Run{format, QString(), true});
                continue;
            }
            runs.push_back(Run{format, fragment.text(), false});
        }
        if (block.next().isValid()) {
            if (!runs.isEmpty() && !runs.last().image)
                runs.last().text += u'\n';
            else
                runs.push_back(Run{block.charFormat(), QStringLiteral("\n"), false});
        }
    }

    auto attachmentHTML = [&](const QTextCharFormat &format) -> QString {
        if (option(options, "NSHTMLIgnoreImages"))
            return QString();
        const QTextImageFormat image = format.toImageFormat();
        const QString size = image.height() != 0 && image.width() != 0
                                 ? QStringLiteral("height=\"%1\" width=\"%2\"").arg(qRound(image.height())).arg(qRound(image.width()))
                                 : QString();
        const QString name = stringWithXMLSpecialCharactersAsEntities(QUrl(image.name()).fileName().isEmpty() ? image.name()
                                                                                                                : QUrl(image.name()).fileName());
        const QString folder = options.value(QStringLiteral("TBVImagePath")).toString();
        QString source = folder.isEmpty() ? name : QStringLiteral("file://%1/%2").arg(folder, name);
        source = QString::fromLatin1(QUrl::toPercentEncoding(source, "/:"));
        return QStringLiteral("<img %1 src=\"%2\" alt=\"%3\" />").arg(size, source, name);
    };
    auto runText = [](const QString &text) { return keepSpaces(stringWithXMLSpecialCharactersAsEntities(detab(text))); };

    for (qsizetype i = 0; i < runs.size();) {
        const Run &run = runs[i];
        if (run.image) {
            html += attachmentHTML(run.format);
            ++i;
            continue;
        }
        const QTextCharFormat &f = run.format;
        QString close;
        if (!option(options, "NSHTMLIgnoreFonts")) {
            QStringList style;
            if (!option(options, "NSHTMLIgnoreFontColors")) {
                if (f.hasProperty(QTextFormat::ForegroundBrush))
                    style << QStringLiteral("color: %1").arg(HTMLSpecForColor(f.foreground().color()));
                if (f.hasProperty(QTextFormat::BackgroundBrush)) {
                    const QString bg = HTMLSpecForColor(f.background().color());
                    if (bg != QLatin1String("#ffffff"))
                        style << QStringLiteral("background-color: %1").arg(bg);
                }
            }
            if (!option(options, "NSHTMLIgnoreFontSizes") && (f.hasProperty(QTextFormat::FontPointSize) || f.hasProperty(QTextFormat::FontFamilies))) {
                const QFont font = f.font();
                const double size = f.hasProperty(QTextFormat::FontPointSize) ? f.fontPointSize() : base.pointSizeF();
                const QString family = font.families().isEmpty() ? font.family() : font.families().first();
                if (option(options, "NSHTMLUseExactFontSizes")) {
                    const QString px = size != std::floor(size) ? QString::asprintf("font: %fpx", size) : QStringLiteral("font: %1px").arg(int(size));
                    style << QStringLiteral("%1 '%2'").arg(px, family);
                } else {
                    if (size != base.pointSizeF())
                        style << QStringLiteral("font-size:%1%").arg(int(size / base.pointSizeF() * 100));
                    if (f.hasProperty(QTextFormat::FontFamilies) && family.compare(base.family(), Qt::CaseInsensitive) != 0)
                        style << QStringLiteral("font-family:'%1'").arg(family);
                }
            }
            if (!style.isEmpty()) {
                html += QStringLiteral("<span style=\"%1\">").arg(stringWithXMLSpecialCharactersAsEntities(style.join(QStringLiteral("; "))));
                close.prepend(QStringLiteral("</span>"));
            }
        }
        if (!option(options, "NSHTMLIgnoreFontTraits")) {
            if (f.fontWeight() >= QFont::Bold) {
                html += QLatin1String("<b>");
                close.prepend(QStringLiteral("</b>"));
            }
            if (f.fontItalic()) {
                html += QLatin1String("<i>");
                close.prepend(QStringLiteral("</i>"));
            }
            if (f.fontUnderline()) {
                html += QLatin1String("<u>");
                close.prepend(QStringLiteral("</u>"));
            }
        }
        if (f.isAnchor() && !f.anchorHref().isEmpty()) {
            const QString href = f.anchorHref();
            if (!(href.startsWith(QLatin1String("x-tbv-")) && option(options, "TBVRemoveXTBVLinks"))) {
                html += QStringLiteral("<a href=\"%1\">").arg(stringWithXMLSpecialCharactersAsEntities(href));
                close.prepend(QStringLiteral("</a>"));
            }
        }
        html += runText(run.text);
        ++i;
        // The same run goes on across pictures and runs of equal format.
        while (i < runs.size()) {
            if (runs[i].image) {
                // A picture stays inside the open run only when the text after it continues the run.
                qsizetype j = i;
                while (j < runs.size() && runs[j].image)
                    ++j;
                if (j < runs.size() && sameRun(runs[j].format, f)) {
                    for (; i < j; ++i)
                        html += attachmentHTML(runs[i].format);
                    continue;
                }
                break;
            }
            if (!sameRun(runs[i].format, f))
                break;
            html += runText(runs[i].text);
            ++i;
        }
        html += close;
    }
    if (option(options, "NSHTMLFullDocument"))
        html += QLatin1String("</body></html>");
    return html;
}

} // namespace tbv::web
