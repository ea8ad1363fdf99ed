// Tokenizers: the junk-analysis text is cut into plain words and special token forms, with header
// words prefixed by their header and excluded headers skipped.
#include "bayesian/Tokenizer.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace tbv;

namespace {

// Runs the junk tokenizer over a whole text and collects its tokens in order. The tests compare
// such lists with expected ones for header lines, message bodies and part boundaries, then check
// how tokenize() counts repeated words and how the in-place word tokenizers cut their buffer. The
// loop goes by position and not by the returned pointer, because a call may yield no token before
// the text has ended. The tokenizer keeps its header or body state between calls, so one text
// needs one tokenizer from start to end.
std::vector<std::string> spamTokens(const std::string &text,
                                    SpamTokenizer::UnlistedHeaders unlisted = SpamTokenizer::UnlistedHeaders::CutIntoWords)
{
    SpamTokenizer tokenizer(unlisted);
    std::vector<std::string> out;
    size_t position = 0;
    while (position < text.size()) {
        size_t length = 0;
        if (const char *t = tokenizer.getNextToken(text.data(), text.size(), &position, &length))
            out.emplace_back(t, length);
    }
    return out;
}

// Opens a message part. The lines after it are read as headers up to the next blank line.
const std::string kDelimiter = "---###--- TBV-PART-DELIMITER ---###---\n";
// A body: the blank line ends the header region the tokenizer starts in.
std::string body(const std::string &text) { return "\n\n" + text; }

using Tokens = std::vector<std::string>;

} // namespace

TEST(CharacterTables, Members)
{
    EXPECT_TRUE(kValidDelimChar[' '] && kValidDelimChar['-'] && kValidDelimChar['@'] && kValidDelimChar[0xA0]);
    EXPECT_FALSE(kValidDelimChar['!'] || kValidDelimChar['$'] || kValidDelimChar['\''] || kValidDelimChar['a']);
    // C3 begins many UTF-8 letters. If it were a delimiter, words with accents would be cut apart.
    EXPECT_FALSE(kValidDelimChar[0xC3] || kValidDelimChar[0x7F]);
    EXPECT_TRUE(kValidHumanLanguageDelimChar['7'] && kValidHumanLanguageDelimChar['_'] && kValidHumanLanguageDelimChar['~']);
    // Digits, "_" and "~" separate words here, so only alphabetic words come out, while bytes such
    // as E9 stay part of a word.
    EXPECT_FALSE(kValidHumanLanguageDelimChar['z'] || kValidHumanLanguageDelimChar[0x7F] || kValidHumanLanguageDelimChar[0xE9]);
    EXPECT_TRUE(kValidEmailAddrChar['.'] && kValidEmailAddrChar['+'] && kValidEmailAddrChar['~']);
    EXPECT_FALSE(kValidEmailAddrChar['@'] || kValidEmailAddrChar['"'] || kValidEmailAddrChar[','] || kValidEmailAddrChar['<']);
    EXPECT_TRUE(kValidUrlChar[';'] && kValidUrlChar['&'] && kValidUrlChar['\\'] && kValidUrlChar['_']);
    EXPECT_FALSE(kValidUrlChar['"'] || kValidUrlChar['<'] || kValidUrlChar['`'] || kValidUrlChar[0x80]);
    EXPECT_EQ(kValidRawDelimChar, kValidDelimChar);
}

struct SpamCase {
    const char *name;
    std::string text;
    Tokens expected;
};

TEST(SpamTokenizer, TokenTable)
{
    // One word at the upper length limit and one just past it. The longer one is dropped whole,
    // not cut down to 60.
    const std::string sixty(60, 'x'), sixtyOne(61, 'y');
    // Some rows need working out. In "$1,23" the comma is not followed by three digits, so the
    // amount ends at "$1" and the leftover "23" is dropped as bare digits. "$5.5" ends at "$5"
    // because cents need two digits. "123456" and "7-" give nothing, whereas "12-345" is kept as a
    // range. "X-Mailer" leaves only "Mailer", since "X" is shorter than three letters. Outside
    // html a colour loses its "#" and becomes an ordinary word.
    const SpamCase cases[] = {
        {"subject words prefixed, header name alone dropped",
         kDelimiter + "Subject: Cheap offer\n\nbody words here\n",
         {"Subject:*Cheap", "Subject:*offer", "body", "words", "here"}},
        {"excluded header and its continuation skipped",
         kDelimiter + "Date: Monday twelfth December\n continued words\nFrom: Alice Sender <alice@example.com>\n\nafter blank\n",
         {"From:*Alice", "From:*Sender", "From:*alice@example.com", "after", "blank"}},
        {"a line folded with a tab continues its header",
         kDelimiter + "Subject: Cheap\n\toffer\nDate: Monday\n\ttwelfth\n\nbody\n",
         {"Subject:*Cheap", "Subject:*offer", "body"}},
        {"other headers give plain words", kDelimiter + "X-Mailer: Bulk Sender\n\n", {"Mailer", "Bulk", "Sender"}},
        {"content type parameters", kDelimiter + "Content-Type: text/html\n\nhi\n", {"Content-Type:*text", "Content-Type:*html"}},
        {"each part starts a header region",
         body("first ") + "\n" + kDelimiter + "Subject: again\n\nsecond\n",
         {"first", "Subject:*again", "second"}},
        {"digits alone and a range", body("123456 12-345 7-"), {"12-345"}},
        {"percentages", body("50% and 12.5% off"), {"50%", "and", "12.5%", "off"}},
        {"dollar amounts", body("$1,234.56 and $5-$10 now $3! $1,23"), {"$1,234.56", "and", "$5-$10", "now", "$3!", "$1"}},
        {"dollar cents must be two digits", body("$5.5 $7."), {"$5", "$7"}},
        {"url followed by a full stop", body("see http://example.com/a?b=1. next"), {"see", "http://example.com/a?b=1", "next"}},
        {"url prefix alone", body("http:// alone"), {"http", "alone"}},
        {"url at the very end", body("end https://x.org/p"), {"end", "https://x.org/p"}},
        {"www url and nbsp end", body("www.shop.biz&nbsp;buy"), {"www.shop.biz", "buy"}},
        {"mailto needs an address", body("mailto:joe@example.com mailto:nobody"), {"mailto:joe@example.com", "mailto", "nobody"}},
        {"ip address", body("host 192.168.1.20 here"), {"host", "192.168.1.20", "here"}},
        {"e-mail needs a dotted domain", body("mail joe.doe@example.com. joe@localhost"),
         {"mail", "joe.doe@example.com", "joe", "localhost"}},
        {"phone numbers", body("call 1-800-555-0199 or 1.800.555.0199 now"), {"call", "1-800-555-0199", "1.800.555.0199", "now"}},
        {"word lengths 3 to 60", body("ab abc " + sixty + " " + sixtyOne + " end"), {"abc", sixty, "end"}},
        {"nbsp between words", body("one&nbsp;two&NBSP;three"), {"one", "two", "three"}},
        {"html tags dropped, colours kept",
         body("<html>x <font color=\"#ff0000\">red</font> text=\"a\" </html> tail"),
         {"font", "#ff0000", "red", "font", "text", "tail"}},
        {"colours only inside html", body("color=\"#00ff00\" done"), {"color", "00ff00", "done"}},
        {"excluded header name case ignored", kDelimiter + "MESSAGE-ID: <abc.def@host.example>\n\nok123\n", {"ok123"}},
    };
    // The lists must agree in order as well as content. The row's name is printed on failure,
    // since the text alone would be hard to place.
    for (const SpamCase &c : cases)
        EXPECT_EQ(spamTokens(c.text), c.expected) << c.name;
}

// The reading that skips every header line off the included list: a line is skipped by its name,
// also when that name gives no token of its own ("X", "Cc").
TEST(SpamTokenizer, UnlistedHeadersSkippedByName)
{
    // Cut into words, the first row would also give "Mailer", "Bulk" and "Sender" as in the table
    // above; here the whole line goes. The folded "by mx.example" line goes with its "Received"
    // header, and the "Subject" line after it ends the skipping.
    const SpamCase cases[] = {
        {"short first word", kDelimiter + "X-Mailer: Bulk Sender\nCc: bob@example.com\n\nbody\n", {"body"}},
        {"continuation belongs to its header",
         kDelimiter + "Received: from relay.example\n\tby mx.example\nSubject: Cheap offer\n\nbody\n",
         {"Subject:*Cheap", "Subject:*offer", "body"}},
        {"part parameters", "\n\nfirst\n" + kDelimiter + "CHARSET: us-ascii\nTo: joe@example.com\n\nsecond\n",
         {"first", "To:*joe@example.com", "second"}},
    };
    for (const SpamCase &c : cases)
        EXPECT_EQ(spamTokens(c.text, SpamTokenizer::UnlistedHeaders::Skip), c.expected) << c.name;
}

TEST(SpamTokenizer, TokenizeCountsOccurrences)
{
    SpamTokenizer tokenizer;
    tokenizer.tokenize(body("spam spam eggs spam").c_str());
    // Four words but two distinct tokens: repeats raise the count of the existing entry.
    ASSERT_EQ(tokenizer.CountTokens(), 2);
    EXPECT_EQ(tokenizer.FindToken("spam")->count, 3u);
    EXPECT_EQ(tokenizer.FindToken("eggs")->count, 1u);
    // Score arrays appear for every token once the classifier asks for corpora.
    EXPECT_EQ(tokenizer.AllocateCorpuses(2, nullptr), 2);
    EXPECT_NE(tokenizer.FindToken("eggs")->corpusData, nullptr);
    // Asking for fewer corpora than are already allocated keeps the larger number, so existing
    // score arrays are not cut down.
    EXPECT_EQ(tokenizer.AllocateCorpuses(1, nullptr), 2);
}

TEST(HumanLanguageTokenizer, AlphabeticWordsInPlace)
{
    // Only three words survive: "42" consists of delimiters, "ok" is below the minimum of three,
    // "&nbsp;" is skipped as a unit, and the control byte splits the last piece into "x" and "yz",
    // both too short.
    char text[] = "Cr\xC3\xA8me 42 the, ok &nbsp;word x\x01yz";
    // Taken before the tokenizer exists, because it writes string terminators into the buffer
    // while it works.
    const std::string original = text;
    {
        HumanLanguageTokenizer tokenizer(text, 3);
        Tokens got;
        while (char *t = tokenizer.getNextToken())
            got.emplace_back(t);
        EXPECT_EQ(got, (Tokens{"Cr\xC3\xA8me", "the", "word"}));
        // A second pass sees every token again.
        tokenizer.Rewind();
        // Stopping after one token leaves a terminator in the middle of the text. The tokenizer is
        // then destroyed at the end of this block, which must put the overwritten byte back before
        // the comparison below.
        EXPECT_STREQ(tokenizer.getNextToken(), "Cr\xC3\xA8me");
    }
    EXPECT_EQ(std::string(text), original); // the last saved byte is restored

    // Unlike the alphabetic tokenizer this one keeps "12345". The hyphen still separates, "&nbsp;"
    // is still skipped, and the minimum length still drops "x".
    char raw[] = "abc-def 12345 &nbsp; x";
    RawTokenizer tokenizer(raw, 3);
    Tokens got;
    while (char *t = tokenizer.getNextToken())
        got.emplace_back(t);
    EXPECT_EQ(got, (Tokens{"abc", "def", "12345"}));
}
