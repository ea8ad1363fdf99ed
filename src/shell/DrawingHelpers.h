#pragma once
// Drawing helpers many views share: linear gradients along an angle, rounded rectangles whose
// one-point strokes fall on whole pixels, and the row height for a font.
#include <QColor>
#include <QLineF>
#include <QPainterPath>
#include <QRectF>
#include <QString>

class QPainter;

namespace tbv::shell {

// The gradient's axis for an angle in degrees (0: left to right, 90: bottom to top as one sees it),
// through the centre and reaching the far corners' lines. Qt's y grows downwards: the axis is flipped.
QLineF gradientAxis(const QRectF &rect, qreal angleDegrees);
void drawLinearGradientInRect(QPainter &painter, const QRectF &rect, const QColor &start, const QColor &end,
                              qreal angleDegrees, qreal opacity);
void appendRoundedRectangle(QPainterPath &path, qreal radius, const QRectF &rect);
// Height of "yYjJpPqQ" in the font, at least 15; the point size itself for an unknown family.
qreal rowHeightForFont(const QString &family, qreal pointSize);

} // namespace tbv::shell
