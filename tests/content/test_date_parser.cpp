// The date finder over the documented table, with the reference Wednesday 16 May 2012, in two time
// zones on opposite sides of UTC (one with daylight saving in May, one south of the equator).
#include "content/DateParser.h"
#include "content/UnicodeText.h"
#include "support/QtPrinters.h"

#include <QString>
#include <gtest/gtest.h>
#include <ctime>

using namespace tbv;

namespace {

// Dates found in a text are compared, day, words and time, with what the parser should answer for
// a fixed reference. findAll drains a DateParser over a private copy of the text and returns each
// date with the words that named it. The parameterised fixture switches the process to a time zone
// before it builds the reference, and puts the old zone back afterwards, so the table runs under
// each zone. The plain tests below cover the UTF-8 constructor and the UTF-16 helpers, including
// the tokenizer that writes into its text and restores it.
struct Found {
    QDateTime date;
    QString words;
};

std::vector<Found> findAll(const QString &text, const QDateTime &reference)
{
    // The copy shares storage with text until the non-const data() detaches it. The parser
    // therefore works on buffer alone, and text remains the untouched original for the comparison
    // at the end.
    QString buffer = text;
    char16_t *units = reinterpret_cast<char16_t *>(buffer.data());
    DateParser parser(units, reference);
    std::vector<Found> found;
    // The bound ends the loop even if the parser stops advancing; a text with more than 20 dates
    // would be cut off here.
    for (int guard = 0; guard < 20; ++guard) {
        char16_t *start = nullptr;
        int length = 0;
        auto date = parser.getNextDate(&start, &length);
        if (!date)
            break;
        found.push_back({*date, QString(reinterpret_cast<const QChar *>(start), length)});
    }
    // The parser is still alive at this point, so its text must be whole again once the last call
    // has returned, not just after its destructor.
    EXPECT_EQ(buffer, text) << "the parser must restore its text";
    return found;
}

class DateParserZones : public ::testing::TestWithParam<const char *>
{
protected:
    void SetUp() override
    {
        m_oldTz = qgetenv("TZ");
        // The flag tells an unset TZ from an empty one, so TearDown can put back either state.
        m_hadTz = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", GetParam());
        // The C library rereads TZ here. The reference has to be built afterwards, because its
        // local time is interpreted in the zone then in force.
        tzset();
        reference = QDateTime(QDate(2012, 5, 16), QTime(9, 30), Qt::LocalTime);
        ASSERT_EQ(reference.date().dayOfWeek(), 3);
    }
    void TearDown() override
    {
        if (m_hadTz)
            qputenv("TZ", m_oldTz);
        else
            qunsetenv("TZ");
        tzset();
    }
    QDateTime reference;

private:
    QByteArray m_oldTz;
    bool m_hadTz = false;
};

struct Row {
    const char *text;
    QDate date;       // invalid: no date
    const char *words; // the words that named it
    bool keepsTime;   // relative dates keep the reference's time; absolute ones are 00:00:01 local
};

TEST_P(DateParserZones, DocumentedTable)
{
    // Counted from Wednesday the 16th, a bare weekday lies strictly ahead: "Wednesday" is the
    // 23rd, and "last Wednesday" the 9th. A day without a year stays in 2012 if it is today or
    // later, so May 10 moves to 2013. A weekday can choose the year instead: May 18 was a
    // Wednesday in 2011 but a Friday in 2012.
    const Row rows[] = {
        {"next Tuesday", QDate(2012, 5, 22), "next Tuesday", true},
        {"this Tuesday", QDate(2012, 5, 22), "this Tuesday", true},
        {"Tuesday", QDate(2012, 5, 22), "Tuesday", true},
        {"last Tuesday", QDate(2012, 5, 15), "last Tuesday", true},
        {"Wednesday", QDate(2012, 5, 23), "Wednesday", true},
        {"last Wednesday", QDate(2012, 5, 9), "last Wednesday", true},
        {"Tuesday of next week", QDate(2012, 5, 22), "Tuesday of next week", true},
        {"Tuesday week after next", QDate(2012, 5, 29), "Tuesday week after next", true},
        {"Tuesday last week", QDate(2012, 5, 8), "Tuesday last week", true},
        {"Tuesday week before last", QDate(2012, 5, 1), "Tuesday week before last", true},
        {"Tuesday next", QDate(2012, 5, 22), "Tuesday next", true},
        {"Tuesday last", QDate(2012, 5, 15), "Tuesday last", true},
        {"Tue", QDate(), "", false},
        {"Tue next", QDate(2012, 5, 22), "Tue next", true},
        {"May 20", QDate(2012, 5, 20), "May 20", false},
        {"May 16", QDate(2012, 5, 16), "May 16", false},
        {"May 10", QDate(2013, 5, 10), "May 10", false},
        {"5/20", QDate(), "", false},
        {"5/20/12", QDate(2012, 5, 20), "5/20/12", false},
        {"5/20/2012", QDate(2012, 5, 20), "5/20/2012", false},
        {"20/5/2012", QDate(), "", false},
        {"2012-05-20", QDate(2012, 5, 20), "2012-05-20", false},
        {"2012-05", QDate(), "", false},
        {"20th of May, 2012", QDate(2012, 5, 20), "20th of May, 2012", false},
        {"21th May", QDate(2012, 5, 21), "21th May", false},
        {"11st May", QDate(), "", false},
        {"Jun. 5", QDate(2012, 6, 5), "Jun. 5", false},
        {"May. 5", QDate(), "", false},
        {"Friday, May 18, 2012", QDate(2012, 5, 18), "Friday, May 18, 2012", false},
        {"Wednesday, May 18", QDate(2011, 5, 18), "Wednesday, May 18", false},
        {"Tuesday the 5th", QDate(2012, 6, 5), "Tuesday the 5th", true},
        {"Monday the 5th", QDate(2012, 6, 5), "Monday the 5th", true},
        {"Tue, 15 May 2012 10:20:30 +0200", QDate(2012, 5, 15), "15 May 2012", false},
        {"today", QDate(2012, 5, 16), "today", true},
        {"tomorrow", QDate(2012, 5, 17), "tomorrow", true},
        {"day after tomorrow", QDate(2012, 5, 18), "day after tomorrow", true},
        {"yesterday", QDate(2012, 5, 15), "yesterday", true},
        {"day before yesterday", QDate(2012, 5, 14), "day before yesterday", true},
        {"Saturday&nbsp;May 5, 2012", QDate(2012, 5, 5), "Saturday&nbsp;May 5, 2012", false},
        {"next Monday <b", QDate(), "", false},
        {"see you <b>next Friday</b>!", QDate(2012, 5, 18), "next Friday", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        const auto found = findAll(QString::fromUtf8(row.text), reference);
        if (!row.date.isValid()) {
            EXPECT_TRUE(found.empty()) << found.front().date.toString().toStdString();
            continue;
        }
        // Fatal, because the lines below index found[0]; a failure here also ends the test for the
        // remaining rows.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].date.date(), row.date);
        EXPECT_EQ(found[0].words, QString::fromUtf8(row.words));
        EXPECT_EQ(found[0].date.time(), row.keepsTime ? QTime(9, 30) : QTime(0, 0, 1));
    }
}

TEST_P(DateParserZones, WeekdayThatContradictsTheDateIsAnsweredAloneThenTheDate)
{
    // May 18, 2012 is a Friday, so "Monday" cannot belong to it. It is answered as the next
    // Monday, the 21st, and the search then resumes behind it.
    const auto found = findAll(QStringLiteral("Monday, May 18, 2012"), reference);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].date.date(), QDate(2012, 5, 21));
    EXPECT_EQ(found[0].words, QStringLiteral("Monday"));
    EXPECT_EQ(found[1].date.date(), QDate(2012, 5, 18));
    EXPECT_EQ(found[1].words, QStringLiteral("May 18, 2012"));
}

TEST_P(DateParserZones, SeveralDatesInRunningTextAndWideCharacters)
{
    const auto found = findAll(QStringLiteral("Meet tomorrow or on 2012-06-01; \u20AC5/20/12 is a price.<br>next week? No: next Friday"),
                               reference);
    // The price gives no date because of the euro sign before it, although the table accepts
    // 5/20/12 alone; "next week" without a weekday gives none either.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].words, QStringLiteral("tomorrow"));
    EXPECT_EQ(found[1].date.date(), QDate(2012, 6, 1));
    EXPECT_EQ(found[2].words, QStringLiteral("next Friday"));
}

// In Auckland, 9:30 on the 16th is still 21:30 on the 15th in UTC, so a day computed in UTC
// instead of local time would be wrong there.
INSTANTIATE_TEST_SUITE_P(TwoZones, DateParserZones, ::testing::Values("America/Los_Angeles", "Pacific/Auckland"));

TEST(DateParser, UtfEightTextIsCopiedAndInvalidTextHasNoDates)
{
    const QDateTime reference(QDate(2012, 5, 16), QTime(12, 0), Qt::UTC);
    DateParser parser("Grüße, bis nächsten Freitag oder next Friday", reference);
    char16_t *start = nullptr;
    int length = 0;
    auto date = parser.getNextDate(&start, &length);
    ASSERT_TRUE(date);
    EXPECT_EQ(date->date(), QDate(2012, 5, 18));
    EXPECT_EQ(length, 11);

    // The bytes ff and fe cannot occur in UTF-8. They spoil the whole text, so even the valid
    // "next Friday" before them is not found.
    DateParser broken("next Friday \xff\xfe", reference);
    EXPECT_FALSE(broken.getNextDate(&start, &length));
    DateParser none(static_cast<const char *>(nullptr), reference);
    EXPECT_FALSE(none.getNextDate(&start, &length));
}

TEST(UnicodeText, HelpersCompareAsciiCaseInsensitivelyAndConcatenate)
{
    char16_t buffer[32] = u"Tues";
    EXPECT_EQ(unistrlen(buffer), 4);
    EXPECT_EQ(unistrlen(nullptr), 0);
    EXPECT_EQ(unistrncasecmpwithcstring(u"TUESDAY", "tues", 4), 0);
    EXPECT_NE(unistrncasecmpwithcstring(u"TUX", "tues", 4), 0);
    EXPECT_EQ(unistrcasecmpwithcstring(u"May", "MAY"), 0);
    EXPECT_NE(unistrcasecmpwithcstring(u"Mayo", "MAY"), 0);
    EXPECT_EQ(unistrcasecmp(u"abc", u"ABC", 3), 0);
    // The result is the difference of the units as written, not of their lower-case forms: 100 -
    // 67 = 33.
    EXPECT_EQ(unistrcasecmp(u"abd", u"ABC", 3), int(u'd') - int(u'C'));
    unistrncat(buffer, u"day!!", 3);
    unistrncatwithcstring(buffer, " next", 10);
    EXPECT_EQ(QString::fromUtf16(buffer), QStringLiteral("Tuesday next"));
}

TEST(UnicodeText, TokenizerSkipsNbspEntityAndRestoresText)
{
    char16_t text[] = u"x&nbsp;May, \u00A0June";
    {
        // The start lies two units in, inside the &nbsp; entity, yet the first token is May and
        // not nbsp. Tokens are read up to a terminator, hence the writable array; the inner scope
        // destroys the tokenizer before the text is compared.
        UnicodeTokenizer tokenizer(text + 2, 1, text);
        char16_t *token = tokenizer.getNextToken();
        ASSERT_TRUE(token);
        EXPECT_EQ(QString::fromUtf16(token), QStringLiteral("May"));
        token = tokenizer.getNextToken();
        ASSERT_TRUE(token);
        EXPECT_EQ(QString::fromUtf16(token), QStringLiteral("June"));
        EXPECT_EQ(tokenizer.getNextToken(), nullptr);
    }
    EXPECT_EQ(QString::fromUtf16(text), QStringLiteral("x&nbsp;May, \u00A0June"));
}

} // namespace
