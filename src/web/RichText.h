#pragma once
// Rich text (a QTextDocument: the user's selection, pasted or attached rich text) as a compact HTML
// fragment: spans with inline colours and fonts, B, I and U for traits, A for links and IMG for
// pictures, the text escaped for XML.
#include <QColor>
#include <QString>
#include <QVariantMap>

class QTextDocument;

namespace tbv::web {

class RichText {
public:
    // Options: "NSHTMLFullDocument", "NSHTMLIgnoreFonts", "NSHTMLIgnoreFontColors",
    // "NSHTMLIgnoreFontSizes", "NSHTMLUseExactFontSizes", "NSHTMLIgnoreFontTraits", "NSHTMLIgnoreImages",
    // "BaseFontFace", "BaseFontSize", "TBVImagePath", "TBVRemoveXTBVLinks".
    static QString HTMLWithOptions(const QTextDocument &document, const QVariantMap &options = {});
    // "#rrggbb" in lower case.
    static QString HTMLSpecForColor(const QColor &color);
    // Tab and a lone CR kept, CR LF and LF as "<br />", other controls and U+FFFE/U+FFFF as U+FF1F, a lone
    // surrogate as U+FF1F (a valid pair is kept), and & < > " ' as entities.
    static QString stringWithXMLSpecialCharactersAsEntities(const QString &text);
};

} // namespace tbv::web
