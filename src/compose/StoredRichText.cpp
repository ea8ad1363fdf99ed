/*
 * Turns the HTML that signatures and templates are stored as into HTML for a message, or into
 * plain text. The HTML route sanitises first and deals with fonts afterwards, either stripping
 * them or wrapping the result in a DIV that sets a base; the overload with matchFont only picks
 * that base and passes it on. Tags are found with regular expressions, not a parser, and font
 * stripping looks only at attributes in double quotes.
 */
#include "compose/StoredRichText.h"

#include "compose/ComposeHTMLSanitizer.h"
#include "platform/UserDefaults.h"

#include <QRegularExpression>

namespace tbv::compose {

namespace {

// Font declarations leave every style attribute; FONT loses its face and size.
QString withoutFonts(QString html)
{
    // The white space before the attribute is part of the match, so an attribute that is dropped
    // leaves no gap behind.
    static const QRegularExpression style(QStringLiteral("\\sstyle=\"([^\"]*)\""), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression fontAttributes(QStringLiteral("(<font\\b[^>]*?)\\s(?:face|size)=\"[^\"]*\""),
                                                   QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype at = 0;
    for (auto it = style.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(html).mid(at, m.capturedStart() - at);
        QStringList kept;
        // From "color: red; FONT-SIZE: 12px" only "color: red" is kept. When every declaration
        // goes, the attribute is left out altogether.
        for (const QString &declaration : m.captured(1).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString property = declaration.section(QLatin1Char(':'), 0, 0).trimmed().toLower();
            if (property != QLatin1String("font-family") && property != QLatin1String("font-size") &&
                property != QLatin1String("font"))
                kept << declaration.trimmed();
        }
        if (!kept.isEmpty())
            out += QStringLiteral(" style=\"%1\"").arg(kept.join(QStringLiteral("; ")));
        at = m.capturedEnd();
    }
    out += QStringView(html).mid(at);
    // A match starts at the tag, so one pass takes one attribute from each FONT: a tag with both
    // face and size needs two passes. The limit bounds the loop.
    for (int guard = 0; guard < 4 && out.contains(fontAttributes); ++guard)
        out.replace(fontAttributes, QStringLiteral("\\1"));
    return out;
}

} // namespace

QString sanitizedStoredHTML(const QString &html)
{
    SanitizePolicy policy;
    policy.isAllowedReference = [](const QString &) { return false; };
    policy.remotePictures = false;
    return sanitizeComposeHTML(html, policy).html;
}

QString storedRichTextAsHTML(const QByteArray &data, const QString &baseFamily, double baseSize)
{
    if (data.isEmpty())
        return QString();
    const QString clean = sanitizedStoredHTML(QString::fromUtf8(data));
    // No family and no size is the signal for "match font"; a family or a size alone still leads
    // to the wrapping DIV.
    if (baseFamily.isEmpty() && baseSize <= 0)
        return withoutFonts(clean);
    // The family is the user's setting; nothing in it may close the attribute.
    QString family = baseFamily;
    family.remove(QRegularExpression(QStringLiteral("[\"'<>;\\\\&]")));
    const QString size = QStringLiteral("font-size: %1px").arg(baseSize > 0 ? baseSize : 13.0);
    // The three values go in with one arg() call, so a "%1" within the user's text is not taken
    // for a placeholder. Arial at 12 gives "font-family: 'Arial'; font-size: 12px".
    return QStringLiteral("<div style=\"%1%2\">%3</div>")
        .arg(family.isEmpty() ? QString() : QStringLiteral("font-family: '%1'; ").arg(family), size, clean);
}

QString storedRichTextAsHTML(const QByteArray &data, bool matchFont)
{
    if (matchFont)
        return storedRichTextAsHTML(data, QString(), 0);
    // Read from the defaults themselves: the preferences' own fallbacks need the GUI library, which
    // the headless tools do not load. Without a chosen font the view's default font is the base.
    const UserDefaults &defaults = UserDefaults::standard();
    const double size = defaults.contains(QStringLiteral("MessageFontSize"))
                            ? defaults.doubleValue(QStringLiteral("MessageFontSize"))
                            : 13.0;
    return storedRichTextAsHTML(data, defaults.string(QStringLiteral("MessageFont")), size);
}

QString plainTextOfStoredHTML(const QString &html)
{
    QString text = html;
    static const QRegularExpression breaks(QStringLiteral("<(br|/p|/div|/li|/tr|/h[1-6])\\b[^>]*>"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    static const QRegularExpression numeric(QStringLiteral("&#(x[0-9A-Fa-f]+|[0-9]+);"));
    // Breaks come before the tags are dropped, or lines would run together: "<p>a</p><p>b</p>"
    // ends as "a" and "b" on two lines.
    text.replace(breaks, QStringLiteral("\n"));
    // Tags go before entities are decoded, so that a written "&lt;b&gt;" survives as the text
    // "<b>".
    text.remove(tags);
    QString out;
    qsizetype at = 0;
    for (auto it = numeric.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(at, m.capturedStart() - at);
        const QString n = m.captured(1);
        bool ok = false;
        const uint code = n.startsWith(u'x') ? n.mid(1).toUInt(&ok, 16) : n.toUInt(&ok);
        // Zero, values beyond Unicode and lone surrogates are no characters; such references
        // vanish from the text. "&#65;" and "&#x41;" both give "A".
        if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF))
            out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
        at = m.capturedEnd();
    }
    out += QStringView(text).mid(at);
    out.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    out.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    out.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    out.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    // Decoded last: "&amp;lt;" must become the text "&lt;", and decoding the ampersand first would
    // turn it into "<".
    out.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return out.trimmed();
}

} // namespace tbv::compose
