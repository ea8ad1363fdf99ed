// The date texts measured in a font: apart from DateAdditions.cpp, so that a program that never
// draws a date does not load the GUI library for it.
#include "core/DateAdditions.h"

#include <QFontMetricsF>

namespace tbv {

QString prettyDateAndTimeForDate(const QDateTime &date, const QString &format, qreal width,
                                 const QFont &font, bool includeDayOfTheWeek, bool mustAlign)
{
    const QFontMetricsF metrics(font);
    return prettyDateAndTimeForDate(date, format, width,
                                    [&](const QString &s) { return metrics.horizontalAdvance(s); },
                                    includeDayOfTheWeek, mustAlign);
}

} // namespace tbv
