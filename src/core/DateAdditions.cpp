#include "core/DateAdditions.h"

#include "platform/Localized.h"
#include "platform/UserDefaults.h"

#include <QStringList>

namespace tbv {

namespace {

std::function<QDateTime()> g_now;
std::optional<QTimeZone> g_zone;
std::optional<QLocale> g_locale;

QLocale locale()
{
    return g_locale ? *g_locale : QLocale();
}

// The user's locale designations, from the user defaults when set there.
QStringList designations(const char *key, const QStringList &fallback)
{
    const QVariantList stored = UserDefaults::standard().array(QString::fromLatin1(key));
    QStringList out;
    for (const QVariant &v : stored)
        out << v.toString();
    return out.size() >= fallback.size() ? out : fallback;
}

QString capitalized(const QString &s)
{
    return s.isEmpty() ? s : s.left(1).toUpper() + s.mid(1);
}

// ---- Human intervals ---------------------------------------------------------------------------

enum Form { Plain, About, Almost, MoreThan };

QString formatFor(Form form, bool before)
{
    switch (form) {
    case Plain:
        return before ? L("anteriorDateFormatStr", "%@ ago") : L("posteriorDateFormatStr", "in %@");
    case About:
        return before ? L("anteriorAboutDateFormatStr", "about %@ ago")
                      : L("posteriorAboutDateFormatStr", "in about %@");
    case Almost:
        return before ? L("anteriorAlmostDateFormatStr", "almost %@ ago")
                      : L("posteriorAlmostDateFormatStr", "in almost %@");
    case MoreThan:
        return before ? L("anteriorMoreThanDateFormatStr", "more than %@ ago")
                      : L("posteriorMoreThanDateFormatStr", "in more than %@");
    }
    return QString();
}

struct Labels {
    QString minute, hour, day, week, month, year;
};

Labels labels()
{
    const QStringList ymw = designations("NSYearMonthWeekDesignations",
                                         {QStringLiteral("year"), QStringLiteral("month"), QStringLiteral("week")});
    return {L("minuteStr", "minute"), L("hourStr", "hour"), L("dayStr", "day"), ymw[2], ymw[1], ymw[0]};
}

// Minutes, hours, days and weeks take an "s" above one; months and years always do.
QString amount(int n, const QString &label, bool alwaysPlural = false)
{
    return QStringLiteral("%1 %2").arg(n).arg(label) + (alwaysPlural || n > 1 ? QStringLiteral("s") : QString());
}

// Whole calendar days from a to b (a <= b) in their time zone, and what remains.
int wholeDays(const QDateTime &a, const QDateTime &b, qint64 *restSeconds)
{
    qint64 d = a.daysTo(b);
    while (d > 0 && a.addDays(d) > b)
        --d;
    *restSeconds = a.addDays(d).secsTo(b);
    return int(d);
}

int wholeMonths(const QDateTime &a, const QDateTime &b, int *restDays)
{
    int m = (b.date().year() - a.date().year()) * 12 + (b.date().month() - a.date().month());
    while (m > 0 && a.addMonths(m) > b)
        --m;
    qint64 rest;
    *restDays = wholeDays(a.addMonths(m), b, &rest);
    return m;
}

// ---- Calendar formats of the user defaults (%H:%M:%S and the like) ------------------------------

QString calendarFormat(const QDateTime &dt, const QString &format)
{
    const QLocale c = QLocale::c();
    QString out;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] != QLatin1Char('%') || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        const QChar f = format[++i];
        const QDate d = dt.date();
        const QTime t = dt.time();
        auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
        switch (f.toLatin1()) {
        case 'H': out += two(t.hour()); break;
        case 'I': out += two(t.hour() % 12 == 0 ? 12 : t.hour() % 12); break;
        case 'M': out += two(t.minute()); break;
        case 'S': out += two(t.second()); break;
        case 'p': out += t.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"); break;
        case 'd': out += two(d.day()); break;
        case 'e': out += QString::number(d.day()); break;
        case 'm': out += two(d.month()); break;
        case 'y': out += two(d.year() % 100); break;
        case 'Y': out += QString::number(d.year()); break;
        case 'b': out += c.monthName(d.month(), QLocale::ShortFormat); break;
        case 'B': out += c.monthName(d.month(), QLocale::LongFormat); break;
        case 'a': out += c.dayName(d.dayOfWeek(), QLocale::ShortFormat); break;
        case 'A': out += c.dayName(d.dayOfWeek(), QLocale::LongFormat); break;
        case '%': out += QLatin1Char('%'); break;
        default: out += QLatin1Char('%'); out += f;
        }
    }
    return out;
}

// ---- Fitted date and time ---------------------------------------------------------------------

enum DateStyle { FullStyle = 0, LongStyle, MediumStyle, ShortStyle };

QString dateFormatFor(DateStyle style, const QLocale &loc)
{
    if (loc.language() == QLocale::English || loc.language() == QLocale::C) {
        static const char *english[] = {"dddd, MMMM d, yyyy", "MMMM d, yyyy", "MMM d, yyyy", "M/d/yy"};
        return QString::fromLatin1(english[style]);
    }
    QString full = loc.dateFormat(QLocale::LongFormat);
    QString withoutDay = full;
    withoutDay.remove(QStringLiteral("dddd, ")).remove(QStringLiteral("dddd ")).remove(QStringLiteral("dddd"));
    switch (style) {
    case FullStyle: return full;
    case LongStyle: return withoutDay;
    case MediumStyle: return QString(withoutDay).replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    case ShortStyle: return loc.dateFormat(QLocale::ShortFormat);
    }
    return full;
}

QString longestDateString(DateStyle style)
{
    switch (style) {
    case FullStyle: return L("longestFullStyleDateString", "Wednesday, September 99, 9999");
    case LongStyle: return L("longestLongStyleDateString", "September 99, 9999");
    case MediumStyle: return L("longestMediumStyleDateString", "Aug 99, 9999");
    case ShortStyle: return L("longestShortStyleDateString", "99/99/99");
    }
    return QString();
}

struct FitCache {
    bool timeFits = false;
    qreal width = -1;
    bool mustAlign = false;
    DateStyle style = ShortStyle;
};
FitCache g_fit;

constexpr qreal kExtraMargin = 8.0;

} // namespace

void setDateNowForTesting(std::function<QDateTime()> now) { g_now = std::move(now); }
void setDateTimeZoneForTesting(std::optional<QTimeZone> zone) { g_zone = std::move(zone); }
void setDateLocaleForTesting(std::optional<QLocale> loc) { g_locale = std::move(loc); }

QDateTime currentDate()
{
    return g_now ? g_now() : QDateTime::currentDateTimeUtc();
}

QTimeZone defaultTimeZone()
{
    return g_zone ? *g_zone : QTimeZone::systemTimeZone();
}

QDateTime calendarDate(const QDateTime &date)
{
    return date.toTimeZone(defaultTimeZone());
}

QDateTime truncatedDate(const QDateTime &date)
{
    const QDateTime c = calendarDate(date);
    return QDateTime(c.date(), QTime(0, 0), c.timeZone());
}

QString dateAsTextForSearching(const QDateTime &date)
{
    UserDefaults &d = UserDefaults::standard();
    const QLocale c = QLocale::c();
    QStringList months, shortMonths;
    for (int m = 1; m <= 12; ++m) {
        months << c.monthName(m, QLocale::LongFormat);
        shortMonths << c.monthName(m, QLocale::ShortFormat);
    }
    months = designations("NSMonthNameArray", months);
    shortMonths = designations("NSShortMonthNameArray", shortMonths);
    QString timeFormat = d.string(QStringLiteral("NSTimeFormatString"));
    if (timeFormat.isEmpty())
        timeFormat = QStringLiteral("%H:%M:%S");
    QString shortDateFormat = d.string(QStringLiteral("NSShortDateFormatString"));
    if (shortDateFormat.isEmpty())
        shortDateFormat = QStringLiteral("%m/%d/%y");

    const QDateTime local = date.toTimeZone(defaultTimeZone());
    const int m = local.date().month(), y = local.date().year();
    auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return QStringList{
        calendarFormat(local, timeFormat + QLatin1Char(' ') + shortDateFormat),
        months[m - 1] + QLatin1Char(' ') + QString::number(y),
        months[m - 1] + QLatin1Char(' ') + two(y % 100),
        shortMonths[m - 1] + QLatin1Char(' ') + QString::number(y),
        shortMonths[m - 1] + QLatin1Char(' ') + two(y % 100),
        two(m) + QLatin1Char('/') + QString::number(y),
        two(m) + QLatin1Char('/') + two(y % 100),
    }.join(QLatin1Char(' '));
}

QString prettyInterval(const QDateTime &date)
{
    return prettyIntervalForDate(date, QDateTime());
}

QString prettyIntervalComparedTo(const QDateTime &date, const QDateTime &reference)
{
    return prettyIntervalForDate(date, reference);
}

QString prettyIntervalForDate(const QDateTime &date, const QDateTime &reference)
{
    const QDateTime ref = reference.isValid() ? reference : currentDate();
    const bool before = ref.secsTo(date) < 0;
    const QTimeZone zone = defaultTimeZone();
    const QDateTime early = (before ? date : ref).toTimeZone(zone);
    const QDateTime late = (before ? ref : date).toTimeZone(zone);
    const Labels lab = labels();
    const qint64 v = early.secsTo(late) / 60;

    Form form = Plain;
    QString text;
    if (v < 10) {
        text = amount(int(v), lab.minute);
    } else if (v < 60) {
        const int rem = int(v % 5);
        const int rounded = int(v - rem) + (rem >= 3 ? 5 : 0);
        if (rounded == 60) {
            text = amount(1, lab.hour);
            form = Almost;
        } else {
            text = amount(rounded, lab.minute);
            form = rem ? About : Plain;
        }
    } else if (v < 240) {
        int h = int(v / 60), m = int(v % 60);
        const int rem = m % 15;
        form = rem ? About : Plain;
        m = m - rem + (rem >= 8 ? 15 : 0);
        if (m == 60) {
            ++h;
            m = 0;
        }
        text = amount(h, lab.hour);
        if (m)
            text += QLatin1Char(' ') + amount(m, lab.minute);
    } else if (v < 1080) {
        int h = int(v / 60);
        const int m = int(v % 60);
        if (m >= 45) {
            ++h;
            form = Almost;
        } else if (m >= 15) {
            form = MoreThan;
        }
        text = amount(h, lab.hour);
    } else if (v < 10080) {
        qint64 restSeconds;
        int d = wholeDays(early, late, &restSeconds);
        const int hours = int(restSeconds / 3600);
        if (hours >= 18) {
            ++d;
            form = Almost;
        } else if (hours >= 6) {
            form = MoreThan;
        }
        text = amount(d, lab.day);
    } else if (v < 80640) {
        qint64 restSeconds;
        const int days = wholeDays(early, late, &restSeconds);
        int w = days / 7;
        const int rest = days % 7;
        if (rest >= 5) {
            ++w;
            form = Almost;
        } else if (rest >= 2) {
            form = MoreThan;
        }
        text = amount(w, lab.week);
    } else {
        int restDays;
        const int months = wholeMonths(early, late, &restDays);
        if (months <= 20) {
            int m = months;
            if (restDays >= 21) {
                ++m;
                form = Almost;
            } else if (restDays >= 7) {
                form = MoreThan;
            }
            text = amount(m, lab.month, true);
        } else {
            int y = months / 12;
            const int rest = months % 12;
            if (rest >= 9) {
                ++y;
                form = Almost;
            } else if (rest >= 3) {
                form = MoreThan;
            }
            text = amount(y, lab.year, true);
        }
    }
    return formatFor(form, before).replace(QStringLiteral("%@"), text);
}

QString prettyDateAndTimeForDate(const QDateTime &date, const QString &format, qreal width,
                                 const TextMeasure &measure, bool includeDayOfTheWeek, bool mustAlign)
{
    const QLocale loc = locale();
    const QTimeZone zone = defaultTimeZone();
    const QDateTime local = date.toTimeZone(zone);
    const QString time = loc.toString(local.time(), loc.timeFormat(QLocale::ShortFormat));
    const qreal timeWidth = measure(mustAlign ? L("longestShortStyleTimeString", "99:99 AM") : time);

    const qint64 dayOffset = currentDate().toTimeZone(zone).date().daysTo(local.date());
    if (dayOffset >= -1 && dayOffset <= 1) {
        const char *key = dayOffset == 0 ? "NSThisDayDesignations"
                        : dayOffset < 0  ? "NSPriorDayDesignations"
                                         : "NSNextDayDesignations";
        const QString fallback = dayOffset == 0 ? QStringLiteral("today")
                               : dayOffset < 0  ? QStringLiteral("yesterday")
                                                : QStringLiteral("tomorrow");
        const QString dayName = capitalized(designations(key, {fallback}).first());
        const qreal dayWidth =
            measure(mustAlign ? L("longestSpecialDayOrShortDateString", "Tomorrow") : dayName);
        if (width >= dayWidth + timeWidth + kExtraMargin)
            return QString(format).arg(dayName, time);
        return dayOffset == 0 ? time : dayName;
    }

    if (mustAlign && g_fit.mustAlign && g_fit.width == width) {
        const QString text = loc.toString(local.date(), dateFormatFor(g_fit.style, loc));
        return g_fit.timeFits ? QString(format).arg(text, time) : text;
    }

    for (int s = includeDayOfTheWeek ? FullStyle : LongStyle; s <= ShortStyle; ++s) {
        const auto style = DateStyle(s);
        const QString text = loc.toString(local.date(), dateFormatFor(style, loc));
        const qreal dateWidth = measure(mustAlign ? longestDateString(style) : text);
        if (width >= dateWidth + timeWidth + kExtraMargin) {
            g_fit = {true, width, mustAlign, style};
            return QString(format).arg(text, time);
        }
    }
    g_fit = {false, width, mustAlign, ShortStyle};
    return loc.toString(local.date(), dateFormatFor(ShortStyle, loc));
}

void prettyDateAndTimeClearCache()
{
    g_fit.mustAlign = false;
}

} // namespace tbv
