/*
 * Pins down exact results of the checksum functions and of the regex wrapper. The checksum part
 * compares known values and runs the forward and reverse forms against each other. The regex part
 * covers repeated matches, captured groups, escaping, word boundaries and the exception thrown for
 * a pattern that does not compile.
 */
#include "core/CSRegex.h"
#include "core/Checksum.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace tbv;

TEST(Checksum, KnownValuesAndReverseForm)
{
    // This is the bitwise complement of the usual CRC-32 value 0xCBF43926: the functions leave out
    // the final inversion, and callers who need the standard form apply ~ themselves.
    EXPECT_EQ(Checksum::calculateCRCForString(QStringLiteral("123456789")), 0x340BC6D9u);
    EXPECT_EQ(~Checksum::calculateCRCForData("123456789"), 0xCBF43926u); // the usual CRC-32
    // With no bytes to process the start value 0xFFFFFFFF comes back unchanged; a null pointer
    // gives the same, even with a length of 5.
    EXPECT_EQ(Checksum::calculateCRCForBytes("", 0), 0xFFFFFFFFu);
    EXPECT_EQ(Checksum::calculateCRCForBytes(nullptr, 5), 0xFFFFFFFFu);
    EXPECT_EQ(Checksum::calculateCRCForBytes("abcba", 5), Checksum::calculateReverseCRCForBytes("abcba", 5));
    EXPECT_EQ(Checksum::calculateCRCForBytes("ab", 2), Checksum::calculateReverseCRCForBytes("ba", 2));
    EXPECT_NE(Checksum::calculateCRCForBytes("ab", 2), Checksum::calculateCRCForBytes("ba", 2));
    // Strings are taken as UTF-8.
    EXPECT_EQ(Checksum::calculateCRCForString(QStringLiteral("é")), Checksum::calculateCRCForData("\xC3\xA9"));
}

TEST(CSRegex, MatchesAndCaptures)
{
    EXPECT_EQ(CSRegex(QStringLiteral("b+")).matchedSubstringsOfString(QStringLiteral("abbcb")),
              (QStringList{QStringLiteral("bb"), QStringLiteral("b")}));
    EXPECT_FALSE(CSRegex(QStringLiteral("z")).matchedSubstringsOfString(QStringLiteral("abc")).has_value());

    // The list holds the whole match first and then one entry per group, so the group (a), which
    // took no part in matching "b", still keeps its place.
    const auto groups = CSRegex(QStringLiteral("(a)|(b)")).capturedSubstringsOfString(QStringLiteral("b"));
    ASSERT_TRUE(groups.has_value());
    EXPECT_EQ(*groups, (QStringList{QStringLiteral("b"), QString(), QStringLiteral("b")}));
    EXPECT_FALSE((*groups)[1].isNull()); // the shared empty marker, not a null string

    // ^ anchors only at the start of the text, not at the start of later matches.
    EXPECT_EQ(CSRegex(QStringLiteral("^a")).matchedSubstringsOfString(QStringLiteral("aaa")),
              QStringList{QStringLiteral("a")});
    EXPECT_EQ(substringMatchedByPattern(QStringLiteral("Subject: Héllo"), QStringLiteral("H.llo")),
              QStringLiteral("Héllo"));
    EXPECT_TRUE(matchedByPattern(QStringLiteral("HELLO"), QStringLiteral("hello"), REG_ICASE));
    EXPECT_EQ(escapedPattern(QStringLiteral("a.b")), QStringLiteral("a\\.b"));
    EXPECT_TRUE(matchedByPattern(QStringLiteral("x(1+2)*3?"), escapedPattern(QStringLiteral("(1+2)*3?"))));
}

TEST(CSRegex, BsdWordBoundaries)
{
    struct Case { const char *text; bool matches; };
    // "more" fails because its "re" does not start a word and "reply" because its "re" does not
    // end one; in "pre-re" the hyphen separates words, so the second "re" matches.
    CSRegex re(QStringLiteral("[[:<:]]re[[:>:]]"), REG_ICASE);
    for (const Case &c : {Case{"Re: hello", true}, Case{"about re stuff", true}, Case{"more", false},
                          Case{"reply", false}, Case{"pre-re", true}})
        EXPECT_EQ(re.matchesString(QString::fromUtf8(c.text)), c.matches) << c.text;
}

TEST(CSRegex, InvalidPatternThrows)
{
    try {
        CSRegex re(QStringLiteral("a(b"));
        FAIL() << "compiled an invalid pattern";
    } catch (const CSRegexException &e) {
        EXPECT_STREQ(CSRegexException::name(), "CSRegexException");
        EXPECT_TRUE(e.reason().startsWith(QStringLiteral("Could not compile regex \"a(b\": "))) << e.what();
    }
}
