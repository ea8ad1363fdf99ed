#pragma once
// Rectangle strings "{{x, y}, {w, h}}" and the bottom-left-origin conversion of stored frames.
#include <QRectF>
#include <QString>
#include <optional>

namespace tbv {

QString stringFromRect(const QRectF &r);
// Accepts any spacing; nothing for text that is not a rectangle.
std::optional<QRectF> rectFromString(const QString &s);

// Stored frames count y upwards from the bottom of the screen; Qt counts downwards from the top.
// The conversion is its own inverse.
inline QRectF flipRect(const QRectF &r, qreal containerHeight)
{
    return QRectF(r.x(), containerHeight - r.y() - r.height(), r.width(), r.height());
}

} // namespace tbv
