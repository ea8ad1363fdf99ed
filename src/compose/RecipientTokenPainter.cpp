#include "compose/RecipientTokenPainter.h"

#include "compose/RecipientTokenRecord.h"
#include "compose/TBVVerticallyExpandingTokenField.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>

#include <cmath>

namespace tbv::compose {

namespace {

struct TokenColors {
    QColor fill;
    QColor border;
    QColor text;
};

TokenColors colorsFor(bool selected)
{
    // The text layout lays the selection colour over a selected token at half strength: the
    // selected look starts light so that it ends a clear blue with dark text.
    if (selected)
        return {QColor(165, 196, 244), QColor(38, 88, 178), QColor(10, 10, 30)};
    return {QColor(221, 231, 248), QColor(150, 178, 230), QColor(20, 20, 20)};
}

} // namespace

RecipientTokenPainter::RecipientTokenPainter(TBVVerticallyExpandingTokenField *field) : QObject(field), m_field(field) {}

QSizeF RecipientTokenPainter::intrinsicSize(QTextDocument *document, int position, const QTextFormat &format)
{
    Q_UNUSED(position);
    const QVariant object = format.property(kObjectProperty);
    const QFontMetricsF metrics(m_field->font());
    qreal width = std::ceil(metrics.horizontalAdvance(displayStringForObject(object))) + 2 * kPadding;
    if (hasMenuForObject(object))
        width += kArrowWidth;
    // A token never outgrows a line: its text is cut short instead.
    const qreal line = document->textWidth();
    if (line > 0)
        width = qMin(width, qMax(line - 1, qreal(3 * kPadding + kArrowWidth)));
    return QSizeF(width, kBaseline);
}

QRectF RecipientTokenPainter::arrowRect(const QRectF &tokenRect)
{
    return QRectF(tokenRect.right() - kPadding / 2.0 - kArrowWidth, tokenRect.top(), kArrowWidth, tokenRect.height());
}

void RecipientTokenPainter::drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int position,
                                       const QTextFormat &format)
{
    Q_UNUSED(document);
    const QVariant object = format.property(kObjectProperty);
    const bool selected = m_field->isTokenSelected(position);
    const bool withMenu = hasMenuForObject(object);
    const TokenColors colors = colorsFor(selected);

    painter->save();
    // The whole line under the token: the pill shows the selection itself, so the text
    // selection's band is covered.
    const QRectF line(rect.left(), rect.top(), rect.width(), kLineHeight);
    painter->fillRect(line, m_field->palette().base());
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF pill(line.left() + 0.5, line.top() + (kLineHeight - kPillHeight) / 2.0 + 0.5, line.width() - 1,
                      kPillHeight - 1);
    painter->setPen(QPen(colors.border, 1));
    painter->setBrush(colors.fill);
    painter->drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);

    const QFontMetricsF metrics(m_field->font());
    qreal textWidth = pill.width() - 2 * (kPadding - 0.5);
    if (withMenu)
        textWidth -= kArrowWidth;
    painter->setFont(m_field->font());
    painter->setPen(colors.text);
    // Cut short only what does not fit: the token was measured for its whole text. The text
    // stands a point above the line's baseline, so that descenders stay inside the pill.
    const QString text = metrics.elidedText(displayStringForObject(object), Qt::ElideRight, textWidth + 1);
    painter->drawText(QPointF(pill.left() + kPadding - 0.5, rect.bottom() - 1), text);

    if (withMenu && (selected || m_field->isTokenHovered(position))) {
        const QRectF arrow = arrowRect(pill);
        const QPointF centre = arrow.center() + QPointF(0, 0.5);
        QPainterPath chevron;
        chevron.moveTo(centre + QPointF(-3, -1.5));
        chevron.lineTo(centre + QPointF(0, 1.5));
        chevron.lineTo(centre + QPointF(3, -1.5));
        painter->setPen(QPen(colors.text, 1.2));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(chevron);
    }
    painter->restore();
}

} // namespace tbv::compose
