#include "views/list/CellTextPainter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>

namespace tbv::views {

bool CellTextPainter::draws(const QStyleOptionViewItem &option)
{
    constexpr auto kOthers = QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator
                             | QStyleOptionViewItem::WrapText;
    if ((option.features & kOthers) || !option.icon.isNull() || option.direction != Qt::LeftToRight
        || (option.state & (QStyle::State_Editing | QStyle::State_HasFocus)))
        return false;
    // Line and tab breaks take the style's layout.
    for (const QChar c : option.text)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            return false;
    return true;
}

const CellTextPainter::Laid &CellTextPainter::laid(const QString &text, const QFont &font)
{
    FontTexts *slot = nullptr;
    if (m_regular.used && m_regular.font == font)
        slot = &m_regular;
    else if (m_other.used && m_other.font == font)
        slot = &m_other;
    else {
        // A third font (the preferences changed it): the less used slot starts over with it.
        slot = !m_regular.used ? &m_regular : &m_other;
        slot->font = font;
        slot->used = true;
        slot->texts.clear();
    }
    if (const auto found = slot->texts.constFind(text); found != slot->texts.constEnd())
        return found.value();
    if (keptTexts() >= kMaxTexts) {
        m_regular.texts.clear();
        m_other.texts.clear();
    }
    Laid laid;
    // Plain: a subject that looks like markup is shown as it is written.
    laid.text.setTextFormat(Qt::PlainText);
    laid.text.setText(text);
    laid.text.prepare(QTransform(), font);
    laid.width = laid.text.size().width();
    return slot->texts.insert(text, laid).value();
}

bool CellTextPainter::paint(QPainter *painter, const QStyleOptionViewItem &option, const QStyle *style, const QWidget *widget)
{
    if (!draws(option))
        return false;
    // The cell's background (its brush; the selection where the style paints one).
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, widget);
    if (option.text.isEmpty())
        return true;
    // As the style insets a cell's text.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRectF box = QRectF(option.rect).adjusted(margin, 0, -margin, 0);
    if (box.width() <= 0)
        return true;
    const Laid *text = &laid(option.text, option.font);
    if (text->width > box.width() && option.textElideMode != Qt::ElideNone) {
        // The elided form is a text of its own, kept like any other.
        text = &laid(QFontMetricsF(option.font).elidedText(option.text, option.textElideMode, box.width()), option.font);
    }

    QPalette::ColorGroup group = (option.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(option.state & QStyle::State_Active))
        group = QPalette::Inactive;
    const QColor color =
        option.palette.color(group, (option.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text);

    const Qt::Alignment align = QStyle::visualAlignment(option.direction, option.displayAlignment);
    const qreal height = text->text.size().height();
    qreal x = box.left();
    if (align & Qt::AlignRight)
        x = box.right() - text->width;
    else if (align & Qt::AlignHCenter)
        x = box.left() + (box.width() - text->width) / 2;
    qreal y = box.top() + (box.height() - height) / 2;
    if (align & Qt::AlignTop)
        y = box.top();
    else if (align & Qt::AlignBottom)
        y = box.bottom() - height;

    // A line taller than the row, or wider than the cell and not elided, stays inside the cell.
    const bool clip = height > option.rect.height() || text->width > box.width();
    if (clip) {
        painter->save();
        painter->setClipRect(option.rect, Qt::IntersectClip);
    }
    const QPen pen = painter->pen();
    const QFont font = painter->font();
    painter->setPen(color);
    painter->setFont(option.font);
    painter->drawStaticText(QPointF(x, y), text->text);
    if (clip) {
        painter->restore();
    } else {
        painter->setPen(pen);
        painter->setFont(font);
    }
    return true;
}

} // namespace tbv::views
