#pragma once
// When a rule's "deferMessage" action ends a deferral: `deferredDate` picks the day (1 today, 2
// tomorrow, 11..17 the next Sunday..Saturday, 101.. the day of the month, in the coming month when
// that day has passed; other values defer nothing) and `deferredTime` the time of day as HHMM.
// Months have their Gregorian lengths.
#include <QDateTime>

namespace tbv {

class RuleDeferral {
public:
    // Whole seconds from `now` to the end of the deferral, in the time zone of `now`; 0 when
    // nothing is to be deferred (no such day, or the moment has passed).
    static qint64 secondsUntil(int deferredDate, int deferredTime, const QDateTime &now);
    // The days of month 1..13 counted from January of `year` (13 is January of the next year).
    static int maxDaysInComingMonth(int month, int year);
};

} // namespace tbv
