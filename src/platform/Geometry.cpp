#include "platform/Geometry.h"

#include <QRegularExpression>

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
    static const QRegularExpression re(QStringLiteral("^\\s*\\{\\s*\\{%1,%1\\}\\s*,\\s*\\{%1,%1\\}\\s*\\}\\s*$")
                                           .arg(number));
    const auto m = re.match(s);
    if (!m.hasMatch())
        return std::nullopt;
    return QRectF(m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                  m.captured(4).toDouble());
}

} // namespace tbv
