#include "shell/DrawingHelpers.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>

#include <cmath>

namespace tbv::shell {

QLineF gradientAxis(const QRectF &r, qreal angle)
{
    // In bottom-left-origin terms first, then flipped into the rectangle's top-left coordinates.
    if (angle == 0)
        return QLineF(r.left(), r.center().y(), r.right(), r.center().y());
    if (angle == 90)
        return QLineF(r.center().x(), r.bottom(), r.center().x(), r.top());
    const qreal theta = angle * M_PI / 180.0;
    const qreal length = r.width() * std::abs(std::cos(theta)) + r.height() * std::abs(std::sin(theta));
    const QPointF c = r.center();
    const QPointF half(std::cos(theta) * length / 2, -std::sin(theta) * length / 2);
    return QLineF(c - half, c + half);
}

void drawLinearGradientInRect(QPainter &painter, const QRectF &rect, const QColor &start, const QColor &end,
                              qreal angle, qreal opacity)
{
    const QLineF axis = gradientAxis(rect, angle);
    QLinearGradient gradient(axis.p1(), axis.p2());
    gradient.setColorAt(0, start);
    gradient.setColorAt(1, end);
    gradient.setSpread(QGradient::PadSpread);
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.fillRect(rect, gradient);
    painter.restore();
}

void appendRoundedRectangle(QPainterPath &path, qreal radius, const QRectF &r)
{
    // Top and bottom edges half a point inside, the sides on the edges.
    const qreal top = r.top() + 0.5, bottom = r.bottom() - 0.5, left = r.left(), right = r.right();
    const qreal rad = std::min({radius, (right - left) / 2, (bottom - top) / 2});
    path.moveTo((left + right) / 2, top);
    path.arcTo(QRectF(left, top, 2 * rad, 2 * rad), 90, 90);
    path.arcTo(QRectF(left, bottom - 2 * rad, 2 * rad, 2 * rad), 180, 90);
    path.arcTo(QRectF(right - 2 * rad, bottom - 2 * rad, 2 * rad, 2 * rad), 270, 90);
    path.arcTo(QRectF(right - 2 * rad, top, 2 * rad, 2 * rad), 0, 90);
    path.closeSubpath();
}

qreal rowHeightForFont(const QString &family, qreal pointSize)
{
    if (!QFontDatabase::families().contains(family, Qt::CaseInsensitive))
        return pointSize;
    QFont font(family);
    font.setPointSizeF(pointSize);
    const QRectF box = QFontMetricsF(font).tightBoundingRect(QStringLiteral("yYjJpPqQ"));
    return std::max<qreal>(box.height(), 15);
}

} // namespace tbv::shell
