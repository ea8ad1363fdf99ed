#pragma once
// Date texts: the calendar form of a date, its midnight, the text a search for a date matches, a
// human interval ("about 25 minutes ago", "in almost 3 days") and the message list's date-and-time
// text that fits a column width. Used on the main thread.
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <functional>
#include <optional>

class QFont; // the GUI library's: the text measured in a font comes from tbv_core_gui

namespace tbv {

// The clock, time zone and locale the texts use; tests replace them (nullopt/empty restores).
void setDateNowForTesting(std::function<QDateTime()> now);
void setDateTimeZoneForTesting(std::optional<QTimeZone> zone);
void setDateLocaleForTesting(std::optional<QLocale> locale);
QDateTime currentDate();
QTimeZone defaultTimeZone();

// The same instant in the default time zone.
QDateTime calendarDate(const QDateTime &date);
// The same day at 00:00:00 in the default time zone.
QDateTime truncatedDate(const QDateTime &date);
// The date with its time, then the month written out and abbreviated with four- and two-digit
// years, and the month number with both years, joined by spaces.
QString dateAsTextForSearching(const QDateTime &date);

QString prettyInterval(const QDateTime &date);
QString prettyIntervalComparedTo(const QDateTime &date, const QDateTime &reference);
// A null reference means now.
QString prettyIntervalForDate(const QDateTime &date, const QDateTime &reference);

using TextMeasure = std::function<qreal(const QString &)>;
// format holds %1 for the date part and %2 for the time part. The text fits width (points) as
// measured; with mustAlign every date at one width gets the same style, so a column lines up.
QString prettyDateAndTimeForDate(const QDateTime &date, const QString &format, qreal width,
                                 const TextMeasure &measure, bool includeDayOfTheWeek, bool mustAlign);
QString prettyDateAndTimeForDate(const QDateTime &date, const QString &format, qreal width,
                                 const QFont &font, bool includeDayOfTheWeek, bool mustAlign);
// Forgets the cached choice of style (for example when the column's font changes).
void prettyDateAndTimeClearCache();

} // namespace tbv
