#pragma once
// Localized formats hold "%@" places; this fills them in order (a value never fills a later place).
// Header only: the plug-ins use it too.
#include <QString>
#include <QStringList>

namespace tbv::web {

inline QString fillFormat(const QString &format, const QStringList &values)
{
    QString out;
    qsizetype from = 0;
    for (const QString &value : values) {
        const qsizetype at = format.indexOf(QLatin1String("%@"), from);
        if (at < 0)
            break;
        out += format.mid(from, at - from) + value;
        from = at + 2;
    }
    return out + format.mid(from);
}

} // namespace tbv::web
