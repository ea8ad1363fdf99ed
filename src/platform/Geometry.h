#pragma once
// Rectangle strings "{{x, y}, {w, h}}" and the bottom-left-origin conversion of stored frames.
#include <QRect>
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

namespace tbv {

// A new window's frame below and right of `frame` (stored coordinates, as `screen`): a step of 20, less
// on a narrow screen; back to the top of the screen (and to x 0 past its right edge) when it would leave it.
QRectF cascadeFrame(const QRectF &frame, const QRectF &screen);

// In top-down coordinates: the frame moved, and shrunk where it is larger than the area, so that it
// lies wholly inside the area. An empty area leaves the frame as it is.
QRect fittedInside(const QRect &frame, const QRect &area);

} // namespace tbv
