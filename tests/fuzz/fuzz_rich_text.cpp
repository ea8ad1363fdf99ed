// Fuzz target: rich text from outside (pasted or attached HTML) turned into our compact HTML, under
// each set of options, and read back; the text escapes and the link ranges of the DOM helpers over
// the same bytes. Escaped text holds no markup character but its line breaks; links lie inside the text, apart, and
// only of the schemes we make links of.
#include "web/DOMUtils.h"
#include "web/RichText.h"

#include <QGuiApplication>
#include <QTextDocument>

#include <cstdint>
#include <cstdlib>

using namespace tbv::web;

namespace {

void checkLinks(const QString &text)
{
    qsizetype end = 0;
    for (const DOMUtils::LinkRange &r : DOMUtils::linkRangesForText(text)) {
        if (r.start < end || r.length <= 0 || r.start + r.length > text.size())
            std::abort();
        end = r.start + r.length;
        const QString href = r.href.toLower();
        if (!href.startsWith(QLatin1String("http://")) && !href.startsWith(QLatin1String("https://"))
            && !href.startsWith(QLatin1String("ftp://")) && !href.startsWith(QLatin1String("mailto:")))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QGuiApplication *app = [] {
        static int argc = 1;
        static char name[] = "fuzz_rich_text";
        static char *argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    Q_UNUSED(app);
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    // Line breaks become "<br />": the only markup the escaping writes. Tabs and a carriage return
    // without its line feed stay as they came, and so do DEL and the C1 controls.
    const QString escaped = RichText::stringWithXMLSpecialCharactersAsEntities(text).remove(QLatin1String("<br />"));
    for (QChar c : escaped)
        if (c == u'<' || c == u'>' || c == u'"' || c == u'\''
            || (c.unicode() < 0x20 && c != u'\t' && c != u'\r'))
            std::abort();
    checkLinks(text);
    (void)DOMUtils::cleanNonBreakingSpacesInText(text, true);

    QTextDocument document;
    document.setHtml(text);
    const QVariantMap optionSets[] = {
        {},
        {{QStringLiteral("NSHTMLFullDocument"), true}, {QStringLiteral("NSHTMLUseExactFontSizes"), true},
         {QStringLiteral("BaseFontFace"), QStringLiteral("Helvetica")}, {QStringLiteral("BaseFontSize"), 12}},
        {{QStringLiteral("NSHTMLIgnoreFonts"), true}, {QStringLiteral("NSHTMLIgnoreFontColors"), true},
         {QStringLiteral("NSHTMLIgnoreImages"), true}, {QStringLiteral("TBVRemoveXTBVLinks"), true}},
    };
    for (const QVariantMap &options : optionSets) {
        const QString html = RichText::HTMLWithOptions(document, options);
        QTextDocument again;
        again.setHtml(html);
        (void)RichText::HTMLWithOptions(again, options);
    }
    return 0;
}
