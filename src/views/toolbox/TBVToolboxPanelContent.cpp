/*
 * Lays out and paints a wrapped text with a column of buttons under it. The measured m_textRect
 * carries the geometry: the first button's place and the open height both derive from its height,
 * so it must be measured again before updateLayout whenever the text or the width changes.
 * updateLayout stacks the buttons and ends by emitting contentChanged, the cue to read openHeight
 * anew. After construction the widget does not set its own height.
 */
#include "views/toolbox/TBVToolboxPanelContent.h"

#include "platform/ThreadChecks.h"
#include "views/toolbox/TokenButton.h"

#include <QPainter>

namespace tbv::views {

namespace {
constexpr int kInset = 10;
constexpr int kButtonGap = 6;

QFont contentFont()
{
    QFont f;
    f.setPointSizeF(11);
    return f;
}
} // namespace

TBVToolboxPanelContent::TBVToolboxPanelContent(QWidget *parent) : QWidget(parent)
{
    assertMainThread("widgets are made and used on the GUI thread");
    setObjectName(QStringLiteral("toolboxPanelContent"));
    resize(40, 40);
}

void TBVToolboxPanelContent::setContentText(const QString &text)
{
    if (text == m_contentText)
        return;
    m_contentText = text;
    setAccessibleDescription(text);
    updateTextRect();
    updateLayout();
    update();
}

void TBVToolboxPanelContent::updateTextRect()
{
    if (m_contentText.isEmpty()) {
        // A null rectangle has height 0, which the layout and openHeight take to mean that there
        // is no text.
        m_textRect = QRect();
        return;
    }
    // Measured at the width it is drawn at, so that the buttons start below the wrapped text.
    const int w = std::max(1, width() - 2 * kInset);
    m_textRect = QFontMetrics(contentFont()).boundingRect(QRect(0, 0, w, 100000), Qt::TextWordWrap, m_contentText);
}

TokenButton *TBVToolboxPanelContent::addButtonWithTitle(const QString &title, std::function<void(TokenButton *)> action)
{
    auto *button = new TokenButton(title);
    button->setAction(std::move(action));
    addButton(button);
    updateLayout();
    return button;
}

TokenButton *TBVToolboxPanelContent::addButtonWithTitle(const QString &title, const QPixmap &image, int tag,
                                                        std::function<void(TokenButton *)> action,
                                                        const QString &toolTip, const QVariant &representedObject)
{
    auto *button = new TokenButton(title);
    button->setAction(std::move(action));
    if (!image.isNull())
        button->setImage(image);
    button->setTag(tag);
    button->setToolTip(toolTip);
    button->setRepresentedObject(representedObject);
    addButton(button);
    updateLayout();
    return button;
}

void TBVToolboxPanelContent::addButton(TokenButton *button)
{
    // The place is worked out before the append, because locationForNewButton looks at the last
    // button in the list and would otherwise find this one.
    button->move(locationForNewButton());
    m_buttons.append(button);
    button->setParent(this);
    // A child added to a parent already on screen stays hidden until it is shown explicitly.
    button->show();
}

QPoint TBVToolboxPanelContent::locationForNewButton() const
{
    if (!m_buttons.isEmpty()) {
        // QRect::bottom() is the last row inside the button, hence the 1. A button 17 high at y 50
        // gives 67, so the next one goes to 73.
        const int maxY = m_buttons.last()->geometry().bottom() + 1;
        if (maxY != 0)
            return {kInset, maxY + kButtonGap};
    }
    return {kInset, m_textRect.height() != 0 ? m_textRect.height() + 2 * kInset : kInset};
}

TokenButton *TBVToolboxPanelContent::buttonWithTag(int tag) const
{
    for (TokenButton *button : m_buttons)
        if (button->tag() == tag)
            return button;
    return nullptr;
}

TokenButton *TBVToolboxPanelContent::buttonForRepresentedObject(const QVariant &object) const
{
    // Two invalid variants compare equal, so without this check an empty argument could match a
    // button that represents nothing.
    if (!object.isValid())
        return nullptr;
    for (TokenButton *button : m_buttons)
        if (button->representedObject().isValid() && button->representedObject() == object)
            return button;
    return nullptr;
}

void TBVToolboxPanelContent::removeButton(TokenButton *button)
{
    if (!m_buttons.removeOne(button))
        return;
    button->hide();
    // Deletion waits for the event loop, so a button can be removed from within its own action.
    // Hiding it makes it disappear at once.
    button->deleteLater();
    updateLayout();
}

void TBVToolboxPanelContent::removeButtonWithTag(int tag)
{
    if (TokenButton *button = buttonWithTag(tag))
        removeButton(button);
}

void TBVToolboxPanelContent::removeAllButtons()
{
    for (TokenButton *button : std::exchange(m_buttons, {})) {
        button->hide();
        button->deleteLater();
    }
    updateLayout();
}

void TBVToolboxPanelContent::clearUIWithText(const QString &text)
{
    removeAllButtons();
    setContentText(text);
}

int TBVToolboxPanelContent::openHeight() const
{
    // With a text 30 high and two buttons of 17, the buttons take 17 + 17 + 6 = 40 and the result
    // is 30 + 40 + 20 + 10 = 100. The stacking in updateLayout agrees: the buttons start at 50,
    // end at 90 and leave 10 below.
    const int t = m_textRect.height();
    int buttons = 0;
    for (TokenButton *button : m_buttons)
        buttons += button->height();
    if (!m_buttons.isEmpty())
        buttons += kButtonGap * int(m_buttons.size() - 1);
    int height = t + buttons;
    if (t != 0 || buttons != 0)
        height += 2 * kInset;
    if (t != 0 && buttons != 0)
        height += kInset;
    return height;
}

void TBVToolboxPanelContent::updateLayout()
{
    int y = m_textRect.height() != 0 ? m_textRect.height() + 2 * kInset : kInset;
    for (TokenButton *button : m_buttons) {
        button->sizeToFit();
        button->setGeometry(kInset, y, std::min(button->width(), std::max(0, width() - 2 * kInset)), button->height());
        y += button->height() + kButtonGap;
    }
    emit contentChanged();
}

void TBVToolboxPanelContent::resizeEvent(QResizeEvent *)
{
    const int before = m_textRect.height();
    updateTextRect();
    // The buttons' width limit depends on the widget's width, so they are laid out again even if
    // the text kept its height. Without buttons an unchanged text height needs no signal.
    if (m_textRect.height() != before || !m_buttons.isEmpty())
        updateLayout();
}

void TBVToolboxPanelContent::paintEvent(QPaintEvent *)
{
    if (m_contentText.isEmpty())
        return;
    QPainter p(this);
    // Font and side insets must match those in updateTextRect, or the text would wrap differently
    // from its measurement and run into the buttons.
    p.setFont(contentFont());
    p.setPen(Qt::black);
    p.drawText(rect().adjusted(kInset, kInset, -kInset, -kInset), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, m_contentText);
}

} // namespace tbv::views
