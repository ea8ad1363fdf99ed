#include "core/DateAdditions.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace tbv;

namespace {

// A fixed clock, zone and English locale; every character measures 6 points.
struct DateEnv {
    explicit DateEnv(const char *zone, QDateTime now = QDateTime(QDate(2026, 12, 14), QTime(12, 0), QTimeZone::utc()))
    {
        setDateNowForTesting([now] { return now; });
        setDateTimeZoneForTesting(QTimeZone(zone));
        setDateLocaleForTesting(QLocale(QLocale::English, QLocale::UnitedStates));
        prettyDateAndTimeClearCache();
    }
    ~DateEnv()
    {
        setDateNowForTesting({});
        setDateTimeZoneForTesting(std::nullopt);
        setDateLocaleForTesting(std::nullopt);
        prettyDateAndTimeClearCache();
    }
};

qreal sixPerChar(const QString &s)
{
    return 6.0 * s.size();
}

QString fitted(const QDateTime &d, qreal width, bool dayOfWeek = true, bool align = false)
{
    return prettyDateAndTimeForDate(d, QStringLiteral("%1 %2"), width, sixPerChar, dayOfWeek, align);
}

// The short time text of this Qt's English locale (its space before AM/PM varies by CLDR version).
QString t(int h, int m)
{
    return QLocale(QLocale::English, QLocale::UnitedStates)
        .toString(QTime(h, m), QLocale(QLocale::English, QLocale::UnitedStates).timeFormat(QLocale::ShortFormat));
}

} // namespace

TEST(DateAdditions, FittedTextAroundTodayInTwoZones)
{
    // One instant, two zones: 02:00 UTC on the 14th is the evening of the 13th in New York and the
    // morning of the 14th in Tokyo (now: 12:00 UTC on the 14th, the 14th in both zones).
    const QDateTime instant(QDate(2026, 12, 14), QTime(2, 0), QTimeZone::utc());
    struct Case {
        const char *zone;
        QDateTime date;
        qreal width;
        QString expected;
    };
    const QTimeZone ny("America/New_York"), tokyo("Asia/Tokyo");
    const std::vector<Case> cases = {
        {"America/New_York", instant, 300, QStringLiteral("Yesterday ") + t(21, 0)},
        {"Asia/Tokyo", instant, 300, QStringLiteral("Today ") + t(11, 0)},
        // Narrow column: today shows its time, yesterday and tomorrow their day name.
        {"America/New_York", instant, 40, QStringLiteral("Yesterday")},
        {"Asia/Tokyo", instant, 40, t(11, 0)},
        {"America/New_York", QDateTime(QDate(2026, 12, 15), QTime(8, 5), ny), 300, QStringLiteral("Tomorrow ") + t(8, 5)},
        // This week and older: the longest style that fits with the time, else the short date alone.
        {"America/New_York", QDateTime(QDate(2026, 12, 11), QTime(9, 5), ny), 300,
         QStringLiteral("Friday, December 11, 2026 ") + t(9, 5)},
        {"Asia/Tokyo", QDateTime(QDate(2026, 12, 11), QTime(9, 5), tokyo), 150,
         QStringLiteral("Dec 11, 2026 ") + t(9, 5)},
        {"Asia/Tokyo", QDateTime(QDate(2025, 3, 2), QTime(23, 59), tokyo), 110, QStringLiteral("3/2/25 ") + t(23, 59)},
        {"America/New_York", QDateTime(QDate(2025, 3, 2), QTime(23, 59), ny), 60, QStringLiteral("3/2/25")},
    };
    for (const Case &c : cases) {
        DateEnv env(c.zone);
        EXPECT_EQ(fitted(c.date, c.width), c.expected) << c.zone << " " << qPrintable(c.date.toString(Qt::ISODate));
    }
    DateEnv env("America/New_York");
    EXPECT_EQ(fitted(QDateTime(QDate(2026, 12, 11), QTime(9, 5), ny), 300, false),
              QStringLiteral("December 11, 2026 ") + t(9, 5)); // no day of the week asked
}

TEST(DateAdditions, AlignedColumnUsesOneStyle)
{
    DateEnv env("Europe/Berlin");
    const QTimeZone z("Europe/Berlin");
    // 200 points fit the longest long-style text with the longest time, not the longest full one.
    const QDateTime shortDay(QDate(2026, 5, 4), QTime(9, 5), z);
    EXPECT_EQ(fitted(shortDay, 200), QStringLiteral("Monday, May 4, 2026 ") + t(9, 5));
    EXPECT_EQ(fitted(shortDay, 200, true, true), QStringLiteral("May 4, 2026 ") + t(9, 5));
    EXPECT_EQ(fitted(QDateTime(QDate(2026, 9, 30), QTime(10, 0), z), 200, true, true),
              QStringLiteral("September 30, 2026 ") + t(10, 0));
    // A cached choice is kept per width until cleared.
    EXPECT_EQ(fitted(shortDay, 200, true, true), QStringLiteral("May 4, 2026 ") + t(9, 5));
}

TEST(DateAdditions, PrettyIntervals)
{
    DateEnv env("Europe/Paris");
    const QDateTime ref(QDate(2026, 6, 10), QTime(12, 0), QTimeZone("Europe/Paris"));
    struct Case { qint64 minutes; const char *text; };
    const std::vector<Case> cases = {
        {-7, "7 minutes ago"}, {-1, "1 minute ago"}, {-23, "about 25 minutes ago"}, {-25, "25 minutes ago"},
        {-58, "almost 1 hour ago"}, {-(60 + 52), "about 1 hour 45 minutes ago"},
        {-(60 + 53), "about 2 hours ago"}, {-(60 + 20), "about 1 hour 15 minutes ago"},
        {-(120 + 30), "2 hours 30 minutes ago"}, {-(5 * 60 + 50), "almost 6 hours ago"},
        {-(5 * 60 + 20), "more than 5 hours ago"}, {(2 * 24 + 20) * 60, "in almost 3 days"},
        {-(16 * 24 * 60), "more than 2 weeks ago"}, {-(7 * 24 * 60), "1 week ago"},
        {75 * 24 * 60, "in more than 2 months"}, {90 * 24 * 60, "in almost 3 months"},
        {-(1105 * 24 * 60), "3 years ago"}, {-(1095 * 24 * 60), "almost 3 years ago"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(prettyIntervalComparedTo(ref.addSecs(c.minutes * 60), ref), QString::fromLatin1(c.text))
            << c.minutes;
    EXPECT_EQ(prettyInterval(currentDate().addSecs(-7 * 60)), QStringLiteral("7 minutes ago"));
}

TEST(DateAdditions, CalendarFormsAndSearchText)
{
    DateEnv env("America/New_York");
    const QDateTime d(QDate(2026, 3, 5), QTime(19, 7, 9), QTimeZone::utc());
    EXPECT_EQ(calendarDate(d).time(), QTime(14, 7, 9));
    EXPECT_EQ(truncatedDate(d), QDateTime(QDate(2026, 3, 5), QTime(0, 0), QTimeZone("America/New_York")));
    EXPECT_EQ(dateAsTextForSearching(d),
              QStringLiteral("14:07:09 03/05/26 March 2026 March 26 Mar 2026 Mar 26 03/2026 03/26"));
}
