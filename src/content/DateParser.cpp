/*
 * Finds dates written in English or in digits in a zero-ended UTF-16 text, one per call of
 * getNextDate, and resolves them against a reference date. A state machine moves m_cursor through
 * the text: state 0 looks for the start of a date, the middle states collect weekday, day, month
 * and year, and state 25 checks the result against the weekday and returns it. The tokenIs... and
 * get...FromToken helpers recognise one part at a time and report its length. The cursor stays
 * where a call ended, so the next call goes on from there until the text runs out.
 */
#include "content/DateParser.h"

#include "content/UnicodeText.h"

#include <QStringDecoder>
#include <cstring>

namespace tbv {

namespace {

// Delimiters of the parser's own skipping: "-", ".", "/", digits, "<", letters and 0x7F-0xFF are not.
constexpr std::array<unsigned char, 256> kValidParseDelimChar =
    makeDelimiterTable({{0x00, 0x2C}, {0x3A, 0x3B}, {0x3D, 0x40}, {0x5B, 0x60}, {0x7B, 0x7E}});

// The loops over these tables stop at the empty string, so it must stay last. The index gives the
// value: month minus one here, and the weekday with Sunday as 0 below.
const char *const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December", ""};
const char *const kDaysOfWeek[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", ""};
const char *const kLastReferences[] = {"this past", "last", ""};
// The longer phrase must come first: "this" would also match "this coming Friday", and the weekday
// test would then fail on "coming".
const char *const kNextReferences[] = {"this coming", "this", "next", ""};
const char *const kLastWeekReferences[] = {"of last week", "last week", ""};
const char *const kNextWeekReferences[] = {"of next week", "next week", ""};

inline bool isParseDelimiter(char16_t u)
{
    // The bound keeps the index inside the table; units above 0xFF count as part of a word.
    return u <= 0xFF && kValidParseDelimChar[u];
}

inline bool isDigit(char16_t u)
{
    return u >= '0' && u <= '9';
}

// Exactly the first n units equal the first n characters (ASCII case ignored).
bool equalsPrefix(const char16_t *units, const char *ctext, int n)
{
    for (int i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(ctext[i]);
        const char16_t u = units[i];
        // A zero in either text is a mismatch, so nothing after the end of the text is read.
        if (!c || !u)
            return false;
        const char16_t lu = (u >= 'A' && u <= 'Z') ? char16_t(u + 32) : u;
        const char16_t lc = (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : char16_t(c);
        if (lu != lc)
            return false;
    }
    return true;
}

// The units at the position begin with the whole C text.
inline bool beginsWith(const char16_t *units, const char *ctext)
{
    return equalsPrefix(units, ctext, int(std::strlen(ctext)));
}

inline bool isSeparator(char16_t u)
{
    return u == '-' || u == '/' || u == '.';
}

inline int dayOfWeek(const QDateTime &d)
{
    return d.date().dayOfWeek() % 7; // Qt counts Monday 1 .. Sunday 7; we count Sunday 0
}

// A day of a month, with days past the month's end carried into the next ones, as a calendar does.
QDate normalisedDate(int year, int month, int day)
{
    const QDate first(year, month, 1);
    // Day 31 of April is 1 April plus 30 days, that is 1 May.
    return first.isValid() ? first.addDays(day - 1) : QDate();
}

} // namespace

DateParser::DateParser() = default;

// The text is not copied. It must be writable, since the tokenizer changes it for a moment, and
// must outlive the parser's use of it, since the cursor and the reported starts point into it.
DateParser::DateParser(char16_t *text, const QDateTime &referenceDate)
{
    resetWithText(text, referenceDate);
}

// Works on a UTF-16 copy the parser owns, so the starts reported by getNextDate point into
// m_buffer and not into ctext. A null text, or one with a decoding error, becomes an empty text in
// which no date is found.
DateParser::DateParser(const char *ctext, const QDateTime &referenceDate)
{
    QString decoded;
    if (ctext) {
        QStringDecoder utf8(QStringDecoder::Utf8);
        decoded = utf8(QByteArrayView(ctext, qsizetype(std::strlen(ctext))));
        if (utf8.hasError())
            decoded.clear();
    }
    m_buffer = std::make_unique<char16_t[]>(size_t(decoded.size()) + 1);
    std::memcpy(m_buffer.get(), decoded.utf16(), size_t(decoded.size()) * sizeof(char16_t));
    m_buffer[size_t(decoded.size())] = 0;
    resetWithText(m_buffer.get(), referenceDate);
}

DateParser::~DateParser() = default;

void DateParser::resetWithText(char16_t *text, const QDateTime &referenceDate)
{
    m_cursor = text;
    m_textStart = text;
    // An invalid reference date is replaced by the present moment.
    m_referenceDate = referenceDate.isValid() ? referenceDate : QDateTime::currentDateTime();
    const QDate d = m_referenceDate.date();
    // Sunday is 0, as in kDaysOfWeek, so getNextDate can subtract one weekday from the other to
    // get a number of days.
    m_referenceDayOfWeek = d.dayOfWeek() % 7;
    m_referenceDayOfMonth = d.day();
    m_referenceMonth = d.month();
    m_referenceYear = d.year();
}

// The length is taken while the tokenizer still exists and the token ends in a zero. Once this
// returns, the text is whole again, which lets the callers look at the unit after the token for an
// abbreviation's full stop.
char16_t *DateParser::readToken(char16_t *position, int *tokenLength)
{
    if (!position)
        return nullptr;
    UnicodeTokenizer tokenizer(position, 1, m_textStart);
    char16_t *token = tokenizer.getNextToken();
    if (!token)
        return nullptr;
    *tokenLength = unistrlen(token);
    return token; // the tokenizer puts the ending unit back as it goes
}

// Accepts a whole token only: the full name, its first three letters or "Sept", in either case. On
// success the cursor moves to the token's start, not past it; the caller adds the length. On
// failure the month is left as it was.
bool DateParser::tokenIsMonth(char16_t *position, int *month, int *length)
{
    int tokenLength = 0;
    char16_t *token = readToken(position, &tokenLength);
    if (!token)
        return false;
    if (tokenLength == 4 && equalsPrefix(token, "Sept", 4)) {
        m_cursor = token;
        *month = 9;
        *length = token[4] == '.' ? 5 : 4;
        return true;
    }
    for (int i = 0; *kMonths[i]; ++i) {
        const int nameLength = int(std::strlen(kMonths[i]));
        // "May" is both a full name and three letters long. It matches here first, so a full stop
        // after it is not counted, while "Mar." has length 4.
        if (tokenLength == nameLength && equalsPrefix(token, kMonths[i], nameLength)) {
            m_cursor = token;
            *month = i + 1;
            *length = nameLength;
            return true;
        }
        if (tokenLength == 3 && equalsPrefix(token, kMonths[i], 3)) {
            m_cursor = token;
            *month = i + 1;
            *length = token[3] == '.' ? 4 : 3;
            return true;
        }
    }
    return false;
}

// Works like tokenIsMonth, but sets the weekday to -1 on failure and records in m_shortDayOfWeek
// that an abbreviation was read. State 1 needs that, because a lone abbreviation does not count as
// a date.
bool DateParser::tokenIsDayOfWeek(char16_t *position, int *dayOfWeek, int *length)
{
    *dayOfWeek = -1;
    int tokenLength = 0;
    char16_t *token = readToken(position, &tokenLength);
    if (!token)
        return false;
    auto abbreviated = [&](int day, int units) {
        m_cursor = token;
        *dayOfWeek = day;
        *length = token[units] == '.' ? units + 1 : units;
        m_shortDayOfWeek = true;
        return true;
    };
    if (tokenLength == 4 && equalsPrefix(token, "Tues", 4))
        return abbreviated(2, 4);
    if (tokenLength == 5 && equalsPrefix(token, "Thurs", 5))
        return abbreviated(4, 5);
    for (int i = 0; *kDaysOfWeek[i]; ++i) {
        const int nameLength = int(std::strlen(kDaysOfWeek[i]));
        if (tokenLength == nameLength && equalsPrefix(token, kDaysOfWeek[i], nameLength)) {
            m_cursor = token;
            *dayOfWeek = i;
            *length = nameLength;
            return true;
        }
        if (tokenLength == 3 && equalsPrefix(token, kDaysOfWeek[i], 3))
            return abbreviated(i, 3);
    }
    return false;
}

// The length includes the one white space after the phrase, which is 1 unit, or 4 for "<br>". A
// phrase without white space after it is passed over and the following ones are still tried.
static bool phraseFollowedByWhiteSpace(const char *const *phrases, const char16_t *position, int *length)
{
    if (!position)
        return false;
    for (int i = 0; *phrases[i]; ++i) {
        if (!beginsWith(position, phrases[i]))
            continue;
        const int phraseLength = int(std::strlen(phrases[i]));
        int whiteSpace = 0;
        if (DateParser::isWhiteSpaceChar(position + phraseLength, &whiteSpace)) {
            *length = phraseLength + whiteSpace;
            return true;
        }
    }
    return false;
}

// Needs no white space after the phrase, and the length covers the phrase alone.
static bool phraseAt(const char *const *phrases, const char16_t *position, int *length)
{
    if (!position)
        return false;
    for (int i = 0; *phrases[i]; ++i) {
        if (beginsWith(position, phrases[i])) {
            *length = int(std::strlen(phrases[i]));
            return true;
        }
    }
    return false;
}

bool DateParser::tokenIsLastReference(char16_t *position, int *length)
{
    return phraseFollowedByWhiteSpace(kLastReferences, position, length);
}

bool DateParser::tokenIsNextReference(char16_t *position, int *length)
{
    return phraseFollowedByWhiteSpace(kNextReferences, position, length);
}

bool DateParser::tokenIsLastWeekReference(char16_t *position, int *length)
{
    return phraseAt(kLastWeekReferences, position, length);
}

bool DateParser::tokenIsNextWeekReference(char16_t *position, int *length)
{
    return phraseAt(kNextWeekReferences, position, length);
}

// Reads at most two digits and gives 0 unless they make 1 to 12. The length tells the failures
// apart: "13" gives 0 with length 2, while "123" and "5th" give 0 with length 0, because a digit
// or letter follows.
int DateParser::getMonthFromToken(const char16_t *position, int *length)
{
    int digits = 0, value = 0;
    while (digits < 2 && isDigit(position[digits]))
        value = value * 10 + (position[digits++] - '0');
    if (isAlphanumeric(position[digits])) {
        *length = 0;
        return 0;
    }
    *length = digits;
    return value < 13 ? value : 0;
}

// Reads 1 to 31 with an optional ordinal ending, which is counted in the length: "15th" gives 15
// with length 4. The ending must suit the number, so "3th" is refused.
int DateParser::getDayOfMonthFromToken(const char16_t *position, int *length)
{
    int digits = 0, value = 0;
    while (digits < 2 && isDigit(position[digits]))
        value = value * 10 + (position[digits++] - '0');
    if (value > 31) {
        *length = 0;
        return 0;
    }
    // Both no digits and only zeros end up here. The length is 0 for the first and the number of
    // zeros for the second, and state 16 steps over them by it.
    if (value == 0) {
        *length = digits;
        return 0;
    }
    const char16_t *after = position + digits;
    int suffix = 0;
    if ((value == 1 || value == 21 || value == 31) && equalsPrefix(after, "st", 2))
        suffix = 2;
    else if ((value == 2 || value == 22) && equalsPrefix(after, "nd", 2))
        suffix = 2;
    else if ((value == 3 || value == 23) && equalsPrefix(after, "rd", 2))
        suffix = 2;
    else if (value >= 4 && value <= 30 && equalsPrefix(after, "th", 2))
        suffix = 2;
    // A letter or digit directly after the number means it is something else, such as "5pm" or the
    // start of "2024".
    if (isAlphanumeric(after[suffix])) {
        *length = 0;
        return 0;
    }
    *length = digits + suffix;
    return value;
}

// Values below 100 are put in the 2000s, so "24" gives 2024 and "99" gives 2099; other values
// below 1600 are refused. The length is the number of digits read, and callers use it to decide
// whether a short year is acceptable.
int DateParser::getYearFromToken(const char16_t *position, int *length)
{
    int digits = 0, value = 0;
    while (digits < 4 && isDigit(position[digits]))
        value = value * 10 + (position[digits++] - '0');
    *length = 0;
    if (digits == 0 || isAlphanumeric(position[digits]))
        return 0;
    if (value < 100)
        value += 2000;
    if (value < 1600)
        return 0;
    *length = digits;
    return value;
}

bool DateParser::isAlphanumeric(char16_t unit)
{
    return (unit >= '0' && unit <= '9') || (unit >= 'A' && unit <= 'Z') || (unit >= 'a' && unit <= 'z');
}

bool DateParser::isWhiteSpaceChar(const char16_t *position, int *whiteSpaceLength)
{
    *whiteSpaceLength = 0;
    if (!position)
        return false;
    const char16_t u = *position;
    if (u == ' ' || u == '\t' || u == '\n' || u == '\r') {
        *whiteSpaceLength = 1;
        return true;
    }
    // A line break tag counts as white space, so a phrase may end at the end of an HTML line.
    if (equalsPrefix(position, "<br>", 4)) {
        *whiteSpaceLength = 4;
        return true;
    }
    return false;
}

void DateParser::getNextTokenSet()
{
    // Zero is itself in the delimiter table, so the first test is what stops the loop at the end
    // of the text. "<" is not in it, which leaves tags to getNextDate.
    while (*m_cursor && isParseDelimiter(*m_cursor))
        ++m_cursor;
}

void DateParser::skipToNextToken()
{
    while (*m_cursor && !isParseDelimiter(*m_cursor))
        ++m_cursor;
}

// The result keeps the reference date's time of day, unlike dates built in state 24, which get a
// fixed time.
QDateTime DateParser::addDays(int days) const
{
    return m_referenceDate.addDays(days);
}

// A date without a year is taken as its next occurrence, the reference day included. With a
// reference of 10 June 2024, 10 June is in 2024 and 9 June in 2025.
int DateParser::inferredYear(int month, int day) const
{
    if (month > m_referenceMonth || (month == m_referenceMonth && day >= m_referenceDayOfMonth))
        return m_referenceYear;
    return m_referenceYear + 1;
}

std::optional<QDateTime> DateParser::getNextDate(char16_t **dateStart, int *dateLength)
{
    // At the end of the text the two outputs are left untouched.
    if (!m_cursor || !*m_cursor)
        return std::nullopt;

    char16_t *start = m_cursor;
    // The place just after a leading weekday. The parser falls back to it when what follows the
    // weekday turns out to be no date.
    char16_t *anchor = m_cursor;
    // The end of the accepted text. It can lag behind m_cursor, which also moves over parts still
    // being tried.
    char16_t *end = m_cursor;
    // Set when a date follows a weekday. Only whether it is set matters; state 25 uses it to tell
    // whether there are two answers to give.
    char16_t *explicitDate = nullptr;
    char16_t separator = 0;
    int weekday = -1, month = 0, day = 0, year = 0;
    bool monthMark = false, yearMark = false;
    std::optional<QDateTime> result;
    int state = 0;

    auto weekdayOffset = [&](int n) {
        if (weekday < 0 || weekday > 6) {
            state = 0;
            return;
        }
        result = addDays(n);
        state = 25;
    };

    for (;;) {
        // Delimiters and whole tags are passed over before every state.
        for (;;) {
            getNextTokenSet();
            if (*m_cursor != '<')
                break;
            // Because tags are skipped between parts, "March <b>5</b>" is read like "March 5".
            char16_t *close = m_cursor + 1;
            while (*close && *close != '>')
                ++close;
            if (!*close) {
                m_cursor = close;
                return std::nullopt; // the text ends inside a tag
            }
            m_cursor = close + 1;
        }

        const int w = weekday, r = m_referenceDayOfWeek;
        int length = 0;
        switch (state) {
        // States that fail come back here. All that was collected is dropped, but the cursor stays
        // where it got to, so the same text is not tried again.
        case 0: {
            start = anchor = end = m_cursor;
            m_shortDayOfWeek = false;
            weekday = -1;
            month = day = year = 0;
            separator = 0;
            explicitDate = nullptr;
            monthMark = yearMark = false;
            result.reset();
            if (!*m_cursor) {
                state = 26;
                break;
            }
            if (tokenIsDayOfWeek(m_cursor, &weekday, &length)) {
                start = m_cursor;
                m_cursor += length;
                end = anchor = m_cursor;
                state = 1;
                break;
            }
            // Must be tested before the next references, since "this" would also match the start
            // of "this past Friday".
            if (tokenIsLastReference(m_cursor, &length)) {
                m_cursor += length;
                end = m_cursor;
                state = 2;
                break;
            }
            if (tokenIsNextReference(m_cursor, &length)) {
                m_cursor += length;
                end = m_cursor;
                state = 3;
                break;
            }
            // The state numbers carry the meaning: states 11 to 15 share one case, which subtracts
            // 13 to get -2 to 2 days.
            static const struct {
                const char *words;
                int state;
            } kRelativeDays[] = {{"day before yesterday", 11},
                                 {"yesterday", 12},
                                 {"today", 13},
                                 {"tomorrow", 14},
                                 {"day after tomorrow", 15}};
            bool relative = false;
            for (const auto &entry : kRelativeDays) {
                if (beginsWith(m_cursor, entry.words)) {
                    m_cursor += std::strlen(entry.words);
                    end = m_cursor;
                    state = entry.state;
                    relative = true;
                    break;
                }
            }
            if (relative)
                break;

            // After a day read from "<n> ", an "of" may stand before the month name.
            auto afterDayAndSpace = [&]() {
                if (equalsPrefix(m_cursor, "of", 2)) {
                    m_cursor += 2;
                    int whiteSpace = 0;
                    if (isWhiteSpaceChar(m_cursor, &whiteSpace)) {
                        m_cursor += whiteSpace;
                        state = 22;
                    } else {
                        state = 0;
                    }
                } else {
                    state = 22;
                }
            };
            // A number from 1 to 12 can be a month or a day, and the unit after it decides. In
            // "3/5/2024" the 3 is a month for now, and in "3 May" it is a day.
            if (const int m = getMonthFromToken(m_cursor, &length)) {
                m_cursor += length;
                separator = *m_cursor;
                if (isSeparator(separator)) {
                    ++m_cursor;
                    month = m;
                    monthMark = true;
                    state = 16;
                } else if (separator == ' ') {
                    ++m_cursor;
                    day = m;
                    afterDayAndSpace();
                } else {
                    state = 0;
                }
                break;
            }
            // Reached by 13 to 31 and by numbers with an ordinal ending. These can only be days,
            // so state 22 then wants a month name.
            if (const int d = getDayOfMonthFromToken(m_cursor, &length)) {
                day = d;
                m_cursor += length;
                separator = *m_cursor;
                if (isSeparator(separator)) {
                    ++m_cursor;
                    state = 22;
                } else if (separator == ' ') {
                    ++m_cursor;
                    separator = 0;
                    afterDayAndSpace();
                } else {
                    state = 0;
                }
                break;
            }
            // Only a four-digit year may begin a date; state 18 then expects a separator and the
            // month.
            if (const int y = getYearFromToken(m_cursor, &length); y && length == 4) {
                year = y;
                m_cursor += length;
                end = m_cursor;
                yearMark = true;
                state = 18;
                break;
            }
            if (tokenIsMonth(m_cursor, &month, &length)) {
                start = m_cursor;
                m_cursor += length;
                end = m_cursor;
                day = 0;
                monthMark = true;
                state = 20;
                break;
            }
            // The cursor is on neither a delimiter nor "<" here, so this moves on by at least one
            // unit. Without it the loop would try the same word for ever.
            skipToNextToken();
            state = 0;
            break;
        }
        // A weekday has been read, and what follows decides which day is meant. The week phrases
        // are tested before the bare "next" and "last", because "Friday next week" also begins
        // with "next" and would lose its week.
        case 1:
            if (tokenIsLastWeekReference(m_cursor, &length)) {
                m_cursor += length;
                end = m_cursor;
                state = 5;
            } else if (tokenIsNextWeekReference(m_cursor, &length)) {
                m_cursor += length;
                end = m_cursor;
                state = 8;
            } else if (tokenIsMonth(m_cursor, &month, &length)) {
                explicitDate = m_cursor;
                m_cursor += length;
                end = m_cursor;
                monthMark = true;
                state = 20;
            } else if (const int m = getMonthFromToken(m_cursor, &length)) {
                month = m;
                explicitDate = m_cursor;
                m_cursor += length;
                if (isSeparator(*m_cursor)) {
                    separator = *m_cursor++;
                    monthMark = true;
                    state = 16;
                } else {
                    month = 0;
                    day = m;
                    monthMark = true;
                    state = 22;
                }
            } else if (beginsWith(m_cursor, "week after next")) {
                m_cursor += 15;
                end = m_cursor;
                state = 9;
            } else if (beginsWith(m_cursor, "next")) {
                m_cursor += 4;
                end = m_cursor;
                state = 7;
            } else if (beginsWith(m_cursor, "last")) {
                m_cursor += 4;
                end = m_cursor;
                state = 4;
            } else if (beginsWith(m_cursor, "week before last")) {
                m_cursor += 16;
                end = m_cursor;
                state = 6;
            } else if (beginsWith(m_cursor, "the ")) {
                m_cursor += 4;
                if (const int d = getDayOfMonthFromToken(m_cursor, &length)) {
                    day = d;
                    m_cursor += length;
                    end = m_cursor;
                    state = 10;
                } else {
                    state = 7;
                }
            } else {
                // A bare abbreviation ("Tue") is no date; a whole weekday name is its next occurrence.
                state = m_shortDayOfWeek ? 0 : 7;
            }
            break;
        // After "last", "next" or "this" a weekday must follow; otherwise, as in "last week", the
        // phrase is dropped and the search starts again.
        case 2:
        case 3:
            if (tokenIsDayOfWeek(m_cursor, &weekday, &length)) {
                m_cursor += length;
                end = m_cursor;
                state = state == 2 ? 4 : 7;
            } else {
                state = 0;
            }
            break;
        // The latest such weekday before the reference day, never that day itself. From a
        // Wednesday (3), Monday (1) is -2 days, Friday (5) is -5 and Wednesday is -7.
        case 4:
            weekdayOffset(w < r ? w - r : w - r - 7);
            break;
        // Weeks run from Sunday to Saturday here, so from a Wednesday "Friday of last week" is 5 -
        // 3 - 7 = -5 days and Monday is -9.
        case 5:
            weekdayOffset(w - r - 7);
            break;
        case 6:
            weekdayOffset(w - r - 14);
            break;
        // The first such weekday after the reference day. From a Wednesday, Friday is +2 days,
        // Monday +5 and Wednesday +7.
        case 7:
            weekdayOffset(w > r ? w - r : w - r + 7);
            break;
        // The weekday in the calendar week after the reference: from a Wednesday, Monday is +5
        // days and Friday +9.
        case 8:
            weekdayOffset(w - r + 7);
            break;
        case 9:
            weekdayOffset(w - r + 14);
            break;
        // A weekday with a day of the month, as in "Friday the 13th". The day is looked for after
        // the reference day, so a day equal to it goes to the next month; state 25 may still move
        // the result back a month.
        case 10:
            if (weekday < 0 || weekday > 6 || day < 1 || day > 31) {
                state = 0;
                break;
            }
            if (day <= m_referenceDayOfMonth) {
                // One month on, at that day: the same as moving by a month and (day - reference day).
                const QDate next = QDate(m_referenceYear, m_referenceMonth, 1).addMonths(1);
                QDateTime moved = m_referenceDate;
                moved.setDate(normalisedDate(next.year(), next.month(), day));
                result = moved;
            } else {
                result = addDays(day - m_referenceDayOfMonth);
            }
            state = 25;
            break;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            result = addDays(state - 13);
            state = 25;
            break;
        // A number and a separator have been read. If a day follows, the number was the month.
        case 16:
            if (const int d = getDayOfMonthFromToken(m_cursor, &length)) {
                day = d;
                m_cursor += length;
                if (separator && *m_cursor == separator)
                    ++m_cursor;
                end = m_cursor;
                state = 17;
                break;
            }
            if (weekday >= 0)
                explicitDate = m_cursor;
            m_cursor += length; // only zeros were read
            // No day followed, so the number is taken as the day and a month name is looked for.
            // "5-Mar" starts with month 5 and ends with day 5 and month 3.
            day = month;
            month = 0;
            monthMark = false;
            if (tokenIsMonth(m_cursor, &month, &length)) {
                m_cursor += length;
                if (separator && *m_cursor == separator)
                    ++m_cursor;
                end = m_cursor;
                state = 23;
            } else if (weekday >= 0) {
                // No month name either, so the weekday alone counts and the reported text shrinks
                // back to it.
                end = anchor;
                state = 7;
            } else {
                state = 0;
            }
            break;
        case 17:
            // A year of one or three digits is refused here, although getYearFromToken can accept
            // one, such as "7" as 2007.
            if (const int y = getYearFromToken(m_cursor, &length); y && (length == 2 || length == 4)) {
                year = y;
                m_cursor += length;
                end = m_cursor;
                yearMark = true;
                state = 24;
            } else if (weekday < 0) {
                state = 0; // a numeric month and day alone are no date
            } else {
                year = inferredYear(month, day);
                state = 24;
            }
            break;
        // Year first, as in "2024-03-15". Going back to state 0 is the default in this state and
        // the next, and only a complete match replaces it.
        case 18:
            state = 0;
            if (isSeparator(*m_cursor)) {
                separator = *m_cursor++;
                end = m_cursor;
                if (const int m = getMonthFromToken(m_cursor, &length)) {
                    month = m;
                    m_cursor += length;
                    end = m_cursor;
                    monthMark = true;
                    state = 19;
                }
            }
            break;
        case 19:
            state = 0;
            // The second separator must equal the first, so "2024-03/15" is given up.
            if (separator && *m_cursor == separator) {
                ++m_cursor;
                end = m_cursor;
                if (const int d = getDayOfMonthFromToken(m_cursor, &length)) {
                    day = d;
                    m_cursor += length;
                    end = m_cursor;
                    state = 24;
                }
            }
            break;
        case 20:
            // In "March 2024" the digits are refused as a day, because "20" is followed by another
            // digit. The search then goes on at the year.
            if (const int d = getDayOfMonthFromToken(m_cursor, &length)) {
                day = d;
                m_cursor += length;
                end = m_cursor;
                state = 21;
            } else if (weekday >= 0) {
                end = anchor;
                state = 7;
            } else {
                day = 0;
                state = 0;
            }
            break;
        case 21:
        case 23:
            // Only four digits count as a year here. In "March 5, 10:30" the 10 would otherwise
            // give 2010; instead the year is inferred and the cursor stays before the time.
            if (const int y = getYearFromToken(m_cursor, &length); y && length == 4) {
                year = y;
                m_cursor += length;
                end = m_cursor;
                yearMark = true;
            } else {
                year = inferredYear(month, day);
            }
            state = 24;
            break;
        case 22:
            if (tokenIsMonth(m_cursor, &month, &length)) {
                m_cursor += length;
                end = m_cursor;
                monthMark = true;
                int whiteSpace = 0;
                // A separator, white space or comma after the month name means a year may follow,
                // which state 23 tries to read. At the end of the text, or before something else,
                // the year is inferred at once.
                if (separator && *m_cursor == separator) {
                    ++m_cursor;
                    state = 23;
                } else if (isWhiteSpaceChar(m_cursor, &whiteSpace)) {
                    m_cursor += whiteSpace;
                    state = 23;
                } else if (*m_cursor == ',') {
                    ++m_cursor;
                    state = 23;
                } else {
                    year = inferredYear(month, day);
                    state = 24;
                }
            } else {
                // The number was not part of a date. The reported end still lies just after the
                // weekday, if there was one.
                state = weekday >= 0 ? 7 : 0;
            }
            break;
        case 24: {
            const QDate date = (month >= 1 && month <= 12) ? normalisedDate(year, month, day) : QDate();
            if (date.isValid()) {
                // Calendar dates get one second past local midnight, whatever the reference time.
                // Day 31 of a shorter month has already been carried into the next month.
                QDateTime local(date, QTime(0, 0, 1), Qt::LocalTime);
                result = local.isValid() ? std::optional<QDateTime>(local) : std::nullopt;
            } else {
                result.reset();
            }
            state = 25;
            break;
        }
        case 25:
            // The weekday in the text can show that the wrong month or year was assumed. With a
            // reference of 20 June 2024, "Thursday the 13th" first gives 13 July, a Saturday; a
            // month earlier, 13 June is a Thursday and is taken.
            if (result && weekday >= 0 && dayOfWeek(*result) != weekday) {
                if (!monthMark) {
                    const QDateTime earlier = result->addMonths(-1);
                    if (dayOfWeek(earlier) == weekday)
                        result = earlier;
                } else if (!yearMark) {
                    // Only an inferred year may change. With a reference of 20 March 2024,
                    // "Friday, March 15" first gives 2025, a Saturday, and then 2024, a Friday.
                    const QDateTime earlier = result->addYears(-1);
                    if (dayOfWeek(earlier) == weekday)
                        result = earlier;
                }
                // "Monday, March 15, 2024" names a Friday. This call then returns the next Monday,
                // and the following call starts after the weekday and returns 15 March. Clearing
                // explicitDate keeps this from happening twice.
                if (dayOfWeek(*result) != weekday && explicitDate) {
                    // The weekday alone is the answer; the explicit date is found by the next call.
                    m_cursor = end = anchor;
                    explicitDate = nullptr;
                    state = 7;
                    break;
                }
            }
            // The span is reported even if state 24 could not build a valid date and the result is
            // empty.
            if (dateStart)
                *dateStart = start;
            if (dateLength)
                *dateLength = int(end - start);
            return result;
        // The text ran out in state 0. A null start and zero length say that no date text was
        // found.
        case 26:
        default:
            if (dateStart)
                *dateStart = nullptr;
            if (dateLength)
                *dateLength = 0;
            return std::nullopt;
        }
    }
}

} // namespace tbv
