/*
 * Converts rectangles to and from text and places window frames, either stepping a new one from
 * the last or fitting one into an area.
 */
#include "platform/Geometry.h"

#include <QRegularExpression>

#include <algorithm>

namespace tbv {

QString stringFromRect(const QRectF &r)
{
    auto num = [](qreal v) { return QString::number(v, 'g', 12); };
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(num(r.x()), num(r.y()), num(r.width()), num(r.height()));
}

std::optional<QRectF> rectFromString(const QString &s)
{
    static const QString number = QStringLiteral("\\s*([-+]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][-+]?\\d+)?)\\s*");
    // The number pattern is inserted four times, giving capture groups 1 to 4 in the order x, y,
    // width, height.
    static const QRegularExpression re(QStringLiteral("^\\s*\\{\\s*\\{%1,%1\\}\\s*,\\s*\\{%1,%1\\}\\s*\\}\\s*$")
                                           .arg(number));
    const auto m = re.match(s);
    if (!m.hasMatch())
        return std::nullopt;
    return QRectF(m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                  m.captured(4).toDouble());
}

} // namespace tbv

namespace tbv {

QRectF cascadeFrame(const QRectF &frame, const QRectF &screen)
{
    // On a screen 1000 wide, a frame 900 wide steps by 10 and one 700 wide by 20. Stored y grows
    // upwards, so moving down subtracts the step.
    const qreal step = std::min<qreal>(20.0, (screen.width() - frame.width()) / 10.0);
    QRectF next = frame;
    next.moveLeft(frame.x() + step);
    if (next.x() + frame.width() > screen.x() + screen.width()) {
        next.moveLeft(0);
        next.moveTop(screen.y() + screen.height() - frame.height());
    } else {
        next.moveTop(frame.y() - step);
        if (next.y() < screen.y())
            next.moveTop(screen.y() + screen.height() - frame.height());
    }
    return next;
}

QRect fittedInside(const QRect &frame, const QRect &area)
{
    if (area.isEmpty())
        return frame;
    // Shrinking first keeps each upper clamp bound from falling below the lower one.
    // QRect::right() is left + width - 1, hence the + 1: a width of 30 in an area from 0 to 99
    // gives a largest left of 70.
    QRect f(frame.topLeft(), frame.size().boundedTo(area.size()));
    f.moveLeft(std::clamp(f.left(), area.left(), area.right() + 1 - f.width()));
    f.moveTop(std::clamp(f.top(), area.top(), area.bottom() + 1 - f.height()));
    return f;
}

} // namespace tbv
