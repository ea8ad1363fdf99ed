/*
 * Edits a message text as rich text and hands it back as an HTML fragment. showDialog fills the
 * view through setBodyHtml, runs the dialog and reads bodyHtml only after OK. Pictures travel
 * inside the text as data URLs: BodyTextView turns inserted pictures into them and decodes them
 * again for display, and bodyHtml removes image elements of other kinds. bodyFragment serves both
 * pasted HTML and the final result.
 */
#include "views/rules/RuleActionEditBodyManager.h"

#include "core/Log.h"
#include "core/TBVPrefs.h"
#include "platform/Localized.h"

#include <QBuffer>
#include <QDialogButtonBox>
#include <QImage>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

namespace tbv::views {

namespace {

// The buffer writes straight into png, so the bytes are complete once save returns. Base64 holds
// no quotation marks, so the result fits into a quoted src attribute unescaped.
QString dataUrl(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

// Pictures pasted or dropped become part of the text itself; data: pictures are shown.
class BodyTextView : public QTextEdit {
public:
    using QTextEdit::QTextEdit;

protected:
    bool canInsertFromMimeData(const QMimeData *source) const override
    {
        return source->hasImage() || QTextEdit::canInsertFromMimeData(source);
    }

    void insertFromMimeData(const QMimeData *source) override
    {
        // A picture wins over HTML offered with it; one that cannot be turned into a QImage falls
        // through to the HTML or plain text.
        if (source->hasImage()) {
            const QImage image = qvariant_cast<QImage>(source->imageData());
            if (!image.isNull()) {
                textCursor().insertHtml(QStringLiteral("<img src=\"%1\">").arg(dataUrl(image)));
                return;
            }
        }
        if (source->hasHtml()) {
            // Pictures of the pasted HTML that are not in it are not taken along.
            textCursor().insertHtml(RuleActionEditBodyManager::bodyFragment(source->html()));
            return;
        }
        QTextEdit::insertFromMimeData(source);
    }

    QVariant loadResource(int type, const QUrl &name) override
    {
        if (type == QTextDocument::ImageResource && name.scheme() == QLatin1String("data")) {
            const QString text = name.toString();
            const qsizetype comma = text.indexOf(u',');
            // The part before the comma must end in ";base64", as in "data:image/png;base64". A
            // data URL in another encoding gives no picture.
            if (comma > 0 && text.left(comma).endsWith(QLatin1String(";base64"))) {
                QImage image;
                image.loadFromData(QByteArray::fromBase64(text.mid(comma + 1).toLatin1()));
                return image;
            }
            return {};
        }
        // No picture of the text is read from a file or the network.
        return {};
    }
};

} // namespace

RuleActionEditBodyManager::RuleActionEditBodyManager(QWidget *parent)
    : QDialog(parent), m_textView(new BodyTextView(this))
{
    setObjectName(QStringLiteral("RuleEditorEditBody"));
    setWindowTitle(L("RuleEditBodyTitle", "Text of the Message"));
    // exec() makes a dialog application-modal unless a modality is already set, so this has to
    // come first.
    setWindowModality(Qt::WindowModal);
    m_textView->setObjectName(QStringLiteral("m_textView"));
    m_textView->document()->setDocumentMargin(4);
    QFont font(TBVPrefs::stringForKey(QStringLiteral("MessageFont")));
    const double size = TBVPrefs::floatForKey(QStringLiteral("MessageFontSize"));
    // A point size must be above 0, so a setting of 0 or less becomes 13.
    font.setPointSizeF(size > 0 ? size : 13.0);
    m_textView->setFont(font);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_textView, 1);
    layout->addWidget(buttons);
    resize(480, 320);
}

// Cancel gives nullopt, while OK on an empty text gives an empty string: callers can tell
// "unchanged" from "cleared".
std::optional<QString> RuleActionEditBodyManager::showDialog(QWidget *parent, const QString &html)
{
    RuleActionEditBodyManager sheet(parent ? parent->window() : nullptr);
    sheet.setBodyHtml(html);
    const int result = sheet.exec();
    TBVLog("RuleActionEditBodyManager ends with returnCode = %d", result);
    if (result != QDialog::Accepted)
        return std::nullopt;
    return sheet.bodyHtml();
}

void RuleActionEditBodyManager::setBodyHtml(const QString &html)
{
    m_textView->setHtml(html);
}

QString RuleActionEditBodyManager::bodyHtml() const
{
    // An empty document still yields markup from toHtml, hence the early return. A lone picture
    // counts as content.
    if (m_textView->document()->isEmpty())
        return QString();
    QString html = bodyFragment(m_textView->toHtml());
    // A picture that is not part of the text (a file or a remote one) is not kept.
    static const QRegularExpression foreign(QStringLiteral("<img\\b(?![^>]*\\bsrc=\"data:)[^>]*>"),
                                            QRegularExpression::CaseInsensitiveOption);
    html.remove(foreign);
    return html;
}

// The match is greedy and spans lines, so it runs to the last closing body tag. HTML without a
// body element comes back whole, trimmed.
QString RuleActionEditBodyManager::bodyFragment(const QString &documentHtml)
{
    static const QRegularExpression body(QStringLiteral("<body[^>]*>(.*)</body>"),
                                         QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = body.match(documentHtml);
    return (m.hasMatch() ? m.captured(1) : documentHtml).trimmed();
}

// Paragraph ends become line feeds in the plain text and then spaces, one for one: "Hi", line
// feed, "Bob" gives "Hi Bob".
QString RuleActionEditBodyManager::previewText(const QString &html)
{
    QTextDocument document;
    document.setHtml(html);
    QString text = document.toPlainText().trimmed();
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    return text;
}

} // namespace tbv::views
