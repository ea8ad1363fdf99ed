/*
 * Shows tokens as bubbles while the stored text keeps them as "{{NAME}}". A bubble is one object
 * replacement character whose format carries the label to draw and the NAME to store. tokenize()
 * makes bubbles from token text after loading and after inserting; detokenize() turns them back,
 * on a copy, for storing and for the clipboard. StoreTextView does the part without tokens:
 * cleaned HTML in, HTML out, and no pictures from disk. The token menu supplies both the labels
 * and the command that inserts a bubble.
 */
#include "compose/TokenTextView.h"

#include "compose/StoredRichText.h"
#include "compose/TemplateTokens.h"
#include "core/TBVPrefs.h"
#include "platform/Localized.h"
#include "platform/ThreadChecks.h"
#include "web/RichText.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>

namespace tbv::compose {

namespace {

// The label is only for drawing; the NAME is what detokenize() writes back. Both travel in the
// character format, so copying or cloning text takes them along.
constexpr int kLabelProperty = QTextFormat::UserProperty + 171;
constexpr int kNameProperty = QTextFormat::UserProperty + 172;

QString fragmentHTML(const QTextDocument &document)
{
    return web::RichText::HTMLWithOptions(document);
}

// Draws a bubble: the label in a rounded box, highlighted while the selection holds it.
class TokenBubble : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    // The view is the parent and so deletes the handler; a document layout does not own what is
    // registered with it.
    explicit TokenBubble(QTextEdit *view) : QObject(view), m_view(view) {}

    QSizeF intrinsicSize(QTextDocument *, int, const QTextFormat &format) override
    {
        // Measured with the view's font, which drawObject() uses too, so the label fits whatever
        // the format says. A label 60 wide in a font 15 high gives 76 by 17; less the one-pixel
        // inset there, the box is 74 by 15, with 7 free on each side of the label.
        const QFontMetricsF metrics(m_view->font());
        return QSizeF(metrics.horizontalAdvance(format.property(kLabelProperty).toString()) + 16, metrics.height() + 2);
    }

    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int position,
                    const QTextFormat &format) override
    {
        const QTextCursor selection = m_view->textCursor();
        // The end is exclusive: a selection from 3 to 5 holds the bubbles at 3 and 4, not one at
        // 5.
        const bool selected = selection.hasSelection() && position >= selection.selectionStart() &&
                              position < selection.selectionEnd();
        const QPalette palette = m_view->palette();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The inset keeps the outline inside the space reserved for the bubble, and half the
        // height as radius makes the ends round.
        const QRectF box = rect.adjusted(1, 1, -1, -1);
        path.addRoundedRect(box, box.height() / 2, box.height() / 2);
        painter->fillPath(path, selected ? palette.color(QPalette::Highlight) : QColor(0xdd, 0xe7, 0xf8));
        painter->setPen(selected ? palette.color(QPalette::Highlight).darker(120) : QColor(0xa4, 0xbd, 0xec));
        painter->drawPath(path);
        painter->setPen(selected ? palette.color(QPalette::HighlightedText) : QColor(0x1a, 0x1a, 0x1a));
        painter->setFont(m_view->font());
        painter->drawText(box, Qt::AlignCenter, format.property(kLabelProperty).toString());
        painter->restore();
    }

private:
    QTextEdit *m_view;
};

} // namespace

StoreTextView::StoreTextView(QWidget *parent) : QTextEdit(parent)
{
    setAcceptRichText(true);
}

QString StoreTextView::storedHTML() const
{
    // An empty document is stored as an empty string, not as HTML markup around no text.
    return document()->isEmpty() ? QString() : fragmentHTML(*document());
}

void StoreTextView::setStoredHTML(const QString &html)
{
    setHtml(sanitizedStoredHTML(html));
}

void StoreTextView::applyMessageFont()
{
    QTextCharFormat font;
    font.setFontFamilies({TBVPrefs::stringForKey(QStringLiteral("MessageFont"))});
    const double size = TBVPrefs::floatForKey(QStringLiteral("MessageFontSize"));
    // A size that is zero or negative falls back to 13 points.
    font.setFontPointSize(size > 0 ? size : 13.0);
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    // Merging sets only family and size. Bold, colour and links stay, and so do the bubbles' type,
    // label and NAME.
    all.mergeCharFormat(font);
}

// Nothing is read by name: a picture the HTML names stays empty instead of being loaded from disk.
QVariant StoreTextView::loadResource(int type, const QUrl &)
{
    if (type == QTextDocument::ImageResource) {
        QImage blank(1, 1, QImage::Format_ARGB32);
        blank.fill(Qt::transparent);
        return blank;
    }
    // One space rather than nothing: after a null answer QTextDocument would go on to look for the
    // file itself.
    return QByteArray(" ");
}

void StoreTextView::insertFromMimeData(const QMimeData *source)
{
    if (!source)
        return;
    QTextCursor cursor = textCursor();
    // Pasted or dropped HTML passes the same cleaning as loaded HTML, and it is preferred when the
    // source also offers plain text.
    if (source->hasHtml() && acceptRichText())
        cursor.insertFragment(QTextDocumentFragment::fromHtml(sanitizedStoredHTML(source->html()), document()));
    else if (source->hasText())
        cursor.insertText(source->text());
    else
        return;
    setTextCursor(cursor);
    // Last, when the text is in the document and the caret behind it: TokenTextView looks for
    // token text at this point.
    didInsert();
}

namespace {

// The format a bubble's neighbour gives typed text: the bubble's look, not the bubble itself.
QTextCharFormat withoutBubble(QTextCharFormat format)
{
    format.setObjectType(QTextFormat::NoObject);
    format.clearProperty(kLabelProperty);
    format.clearProperty(kNameProperty);
    return format;
}

} // namespace

TokenTextView::TokenTextView(QWidget *parent) : StoreTextView(parent)
{
    assertMainThread("widgets are made and used on the GUI thread");
    // The handler belongs to this document's layout. If the view were given another document, it
    // would have to be registered again.
    document()->documentLayout()->registerHandler(kTokenObjectType, new TokenBubble(this));
    // Text typed right after a bubble would take the bubble's format and be no text of its own (not
    // drawn, not stored): what is typed next is plain.
    connect(this, &QTextEdit::cursorPositionChanged, this, [this] {
        // With a selection the format would go onto the selected bubbles themselves.
        if (!textCursor().hasSelection() && currentCharFormat().objectType() == kTokenObjectType)
            setCurrentCharFormat(withoutBubble(currentCharFormat()));
    });
}

QMap<QString, QString> TokenTextView::buildTokenDictionaryFromMenu(const QMenu *menu)
{
    QMap<QString, QString> dictionary;
    // Maps NAME to label, from the item's data and its text as makeTokenMenu() sets them.
    // Separators and items without data are left out; of two items with the same NAME the later
    // one wins.
    for (const QAction *item : menu->actions())
        if (!item->isSeparator() && !item->text().isEmpty() && !item->data().toString().isEmpty())
            dictionary.insert(item->data().toString(), item->text());
    return dictionary;
}

void TokenTextView::tokenize(QTextDocument *document, const QMap<QString, QString> &dictionary)
{
    // The same pattern as tokenPattern() in TemplateTokens.cpp. Keep them alike, or the bubbles
    // shown will not be the tokens that get expanded.
    static const QRegularExpression token(QStringLiteral("\\{\\{([A-Za-z0-9_]+)\\}\\}"));
    QTextCursor at(document);
    for (;;) {
        // The search works within one paragraph at a time, so a token broken over two paragraphs
        // stays text.
        QTextCursor found = document->find(token, at);
        if (found.isNull())
            break;
        const QString text = found.selectedText();
        // Cuts two braces from each end: "{{SUBJECT}}" has 11 characters, and the 7 from index 2
        // are "SUBJECT".
        const QString name = text.mid(2, text.size() - 4);
        // A NAME missing from the dictionary still becomes a bubble, labelled with the NAME
        // itself, and is stored again unchanged.
        const QString label = dictionary.value(name);
        // The bubble keeps the look of the token's first character.
        QTextCursor first(document);
        // charFormat() describes the character before the cursor, hence one past the start.
        first.setPosition(found.selectionStart() + 1);
        QTextCharFormat format = first.charFormat();
        format.setObjectType(kTokenObjectType);
        format.setProperty(kLabelProperty, label.isEmpty() ? name : label);
        format.setProperty(kNameProperty, name);
        // Replaces the whole token by a single character and leaves the cursor behind it, where
        // the next search starts.
        found.insertText(QString(QChar::ObjectReplacementCharacter), format);
        at = found;
    }
}

void TokenTextView::detokenize(QTextDocument *document)
{
    // From the end, so that each replacement leaves the positions before it alone.
    for (QTextBlock block = document->lastBlock(); block.isValid(); block = block.previous()) {
        // Positions are gathered first and the text is changed afterwards, because an edit would
        // upset the fragments being walked.
        QList<QPair<int, QTextCharFormat>> bubbles;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().objectType() != kTokenObjectType)
                continue;
            const QString text = fragment.text();
            // Neighbouring bubbles with equal formats share one fragment, so each character is
            // looked at.
            for (int i = 0; i < text.size(); ++i)
                if (text.at(i) == QChar::ObjectReplacementCharacter)
                    bubbles.append({fragment.position() + i, fragment.charFormat()});
        }
        // With bubbles at 3 and 8, the one at 8 goes first and 3 stays right. The other way round,
        // "{{SUBJECT}}" in place of one character at 3 would push the second from 8 to 18.
        for (auto it = bubbles.crbegin(); it != bubbles.crend(); ++it) {
            QTextCursor cursor(document);
            cursor.setPosition(it->first);
            cursor.setPosition(it->first + 1, QTextCursor::KeepAnchor);
            QTextCharFormat plain = it->second;
            const QString name = plain.property(kNameProperty).toString();
            // Type, label and NAME all go, so that only ordinary text with the bubble's look
            // remains.
            plain.setObjectType(QTextFormat::NoObject);
            plain.clearProperty(kLabelProperty);
            plain.clearProperty(kNameProperty);
            cursor.insertText(bracketString(name), plain);
        }
    }
}

QString TokenTextView::storedHTML() const
{
    if (document()->isEmpty())
        return QString();
    // Works on a clone, so the visible bubbles, the caret and the undo history are not touched by
    // storing.
    std::unique_ptr<QTextDocument> copy(document()->clone());
    detokenize(copy.get());
    return fragmentHTML(*copy);
}

void TokenTextView::setStoredHTML(const QString &html)
{
    StoreTextView::setStoredHTML(html);
    // Labels are looked up now and kept in each bubble's format, so the dictionary should be set
    // before text is loaded, as attachTokenMenu() does.
    tokenize(document(), m_tokenDictionary);
    moveCursor(QTextCursor::Start);
}

void TokenTextView::insertToken(const QString &label, const QString &name)
{
    // Taken without bubble properties, because the caret may stand right after another bubble. It
    // is the base of the new bubble and, at the end, the format for what is typed next.
    const QTextCharFormat plain = withoutBubble(textCursor().charFormat());
    QTextCharFormat format = plain;
    format.setObjectType(kTokenObjectType);
    format.setProperty(kLabelProperty, label.isEmpty() ? name : label);
    format.setProperty(kNameProperty, name);
    QTextCursor cursor = textCursor();
    // A selection is replaced by the bubble.
    cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
    setTextCursor(cursor); // the caret right after the bubble
    setCurrentCharFormat(plain);
}

int TokenTextView::tokenCount() const
{
    // Counts characters and not fragments: two equal bubbles side by side form one fragment but
    // count as 2.
    int count = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().objectType() == kTokenObjectType)
                count += int(it.fragment().text().count(QChar::ObjectReplacementCharacter));
    return count;
}

QMimeData *TokenTextView::createMimeDataFromSelection() const
{
    QTextDocument copy;
    // The selection goes into a scratch document, where its bubbles become "{{NAME}}" text. Other
    // programs thus get readable tokens, and pasting back here makes bubbles of them through
    // didInsert().
    QTextCursor(&copy).insertFragment(textCursor().selection());
    detokenize(&copy);
    auto *data = new QMimeData;
    data->setText(copy.toPlainText());
    data->setHtml(fragmentHTML(copy));
    return data;
}

void TokenTextView::didInsert()
{
    // Goes through the whole document, not just the new part. Existing bubbles are single
    // characters and do not match, while a token typed by hand becomes a bubble at the next
    // insertion.
    tokenize(document(), m_tokenDictionary);
}

QMenu *makeTokenMenu(QWidget *parent)
{
    // The name goes into the action's data and must be spelled as valueOf() expects it. The key
    // and the label give the visible text, and a null name stands for a separator.
    struct Item {
        const char *name, *key, *label;
    };
    static const Item items[] = {
        {"SENDER_FIRST_NAME", "tokenSenderFirstName", "Sender's First Name"},
        {"SENDER_LAST_NAME", "tokenSenderLastName", "Sender's Last Name"},
        {"SENDER_FULL_NAME", "tokenSenderFullName", "Sender's Full Name"},
        {"SENDER_EMAIL", "tokenSenderEmail", "Sender's Address"},
        {"SENDER_FULL_NAME_EMAIL", "tokenSenderFullNameEmail", "Sender's Name and Address"},
        {nullptr, nullptr, nullptr},
        {"SUBJECT", "tokenSubject", "Subject"},
        {"RE_SUBJECT", "tokenReSubject", "Re: Subject"},
        {nullptr, nullptr, nullptr},
        {"DATE_RECEIVED_SHORT", "tokenDateReceivedShort", "Date Received (Short)"},
        {"DATE_RECEIVED_MEDIUM", "tokenDateReceivedMedium", "Date Received (Medium)"},
        {"DATE_RECEIVED_LONG", "tokenDateReceivedLong", "Date Received (Long)"},
        {"DATE_RECEIVED_FULL", "tokenDateReceivedFull", "Date Received (Full)"},
        {"TIME_RECEIVED", "tokenTimeReceived", "Time Received"},
        {nullptr, nullptr, nullptr},
        {"CURRENT_DATE_SHORT", "tokenCurrentDateShort", "Today's Date (Short)"},
        {"CURRENT_DATE_MEDIUM", "tokenCurrentDateMedium", "Today's Date (Medium)"},
        {"CURRENT_DATE_LONG", "tokenCurrentDateLong", "Today's Date (Long)"},
        {"CURRENT_DATE_FULL", "tokenCurrentDateFull", "Today's Date (Full)"},
        {"CURRENT_TIME", "tokenCurrentTime", "Current Time"},
        {nullptr, nullptr, nullptr},
        {"CLIPBOARD", "tokenClipboard", "Clipboard"},
        {"QUOTED_CLIPBOARD", "tokenQuotedClipboard", "Quoted Clipboard"},
    };
    auto *menu = new QMenu(parent);
    for (const Item &item : items) {
        if (!item.name) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(L(item.key, item.label));
        // The data holds the NAME, independent of the interface language; the dictionary and
        // insertToken() both rely on it.
        action->setData(QString::fromLatin1(item.name));
    }
    return menu;
}

QMenu *attachTokenMenu(QPushButton *button, TokenTextView *view)
{
    QMenu *tokens = makeTokenMenu(button);
    button->setMenu(tokens);
    // A click leaves the keyboard where it was; Tab still reaches the button.
    button->setFocusPolicy(Qt::TabFocus);
    view->setTokenDictionary(TokenTextView::buildTokenDictionaryFromMenu(tokens));
    // The view is the connection's context, so the lambda is not called after the view is gone,
    // even if the menu lives on.
    QObject::connect(tokens, &QMenu::triggered, view, [view](QAction *item) {
        view->insertToken(item->text(), item->data().toString());
        // Typing goes on after the bubble, also when the button was reached with Tab.
        view->setFocus(Qt::OtherFocusReason);
    });
    return tokens;
}

} // namespace tbv::compose

#include "TokenTextView.moc"
