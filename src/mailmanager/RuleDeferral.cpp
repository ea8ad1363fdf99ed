/*
 * Turns a rule's day code and HHMM time into the seconds left until that moment: the code first
 * becomes a calendar date, then the distance is measured from now in its own time zone. Bad times,
 * unknown codes and moments already past come out as 0.
 */
#include "mailmanager/RuleDeferral.h"

#include <QTimeZone>

namespace tbv {

int RuleDeferral::maxDaysInComingMonth(int month, int year)
{
    // Month 13 carries over: (13 - 1) / 12 adds one year and (13 - 1) % 12 + 1 gives month 1.
    const int y = year + (month - 1) / 12;
    const int m = (month - 1) % 12 + 1;
    return QDate(y, m, 1).daysInMonth(); // Gregorian: 2100 has no 29 February, 2000 had one
}

qint64 RuleDeferral::secondsUntil(int deferredDate, int deferredTime, const QDateTime &now)
{
    const int hours = deferredTime / 100;
    const int minutes = deferredTime % 100;
    if (deferredTime < 0 || hours > 23 || minutes > 59)
        return 0;
    const QTimeZone zone = now.timeZone();
    const QDate today = now.date();
    QDate day;
    if (deferredDate == 1) {
        day = today;
    } else if (deferredDate == 2) {
        day = today.addDays(1);
    } else if (deferredDate >= 11 && deferredDate <= 17) {
        const int w = deferredDate - 11;      // 0 Sunday .. 6 Saturday
        const int t = today.dayOfWeek() % 7;  // Qt counts Monday 1 .. Sunday 7
        // Today's own weekday gives today. On a Wednesday (t = 3), code 14 (w = 3) adds 0 days and
        // code 12 (w = 1) adds 1 + 7 - 3 = 5, the next Monday.
        day = today.addDays(w >= t ? w - t : w + 7 - t);
    } else if (deferredDate >= 101) {
        const int m = deferredDate - 100;
        if (m >= today.day()) {
            // A day the month lacks falls back to its last one: code 131 on 10 April gives 30
            // April.
            day = QDate(today.year(), today.month(), qMin(m, maxDaysInComingMonth(today.month(), today.year())));
        } else {
            const int days = maxDaysInComingMonth(today.month() + 1, today.year());
            // Only the year and month of this date are used; code 105 on 20 December gives 5
            // January of the next year.
            const QDate first = today.addMonths(1);
            day = QDate(first.year(), first.month(), qMin(m, days));
        }
    } else {
        return 0; // 3..10, 18..100 and anything below 1 defer nothing
    }
    if (!day.isValid() || day < today)
        return 0;
    const QDateTime target(day, QTime(hours, minutes), zone);
    const qint64 seconds = now.secsTo(target);
    return seconds > 0 ? seconds : 0;
}

} // namespace tbv
