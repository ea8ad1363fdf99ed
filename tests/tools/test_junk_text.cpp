#include "tools/support/JunkText.h"

#include <gtest/gtest.h>

namespace {

struct HeaderCase {
    const char *header;
    const char *line; // expected in the text
};

// Encoded words reach the classifier as words, in UTF-8; what cannot be decoded stays as written.
TEST(JunkText, EncodedWordsInHeadersAreDecoded)
{
    const HeaderCase cases[] = {
        {"Subject: =?iso-8859-1?q?Caf=E9_prices?=", "Subject: Caf\xc3\xa9 prices\n"},
        {"Subject: =?UTF-8?B?RnJlZSBtb25leQ==?=", "Subject: Free money\n"},
        // Space between two encoded words is not text; around plain words it stays.
        {"Subject: Re: =?us-ascii?Q?one?= =?us-ascii?Q?two?= end", "Subject: Re: onetwo end\n"},
        {"From: =?windows-1252?Q?J=F6rg?= <j@example.org>", "From: J\xc3\xb6rg <j@example.org>\n"},
        {"Subject: =?x-no-such-charset?Q?abc?=", "Subject: =?x-no-such-charset?Q?abc?=\n"},
        {"Subject: 50% =? off", "Subject: 50% =? off\n"},
    };
    for (const HeaderCase &c : cases) {
        const QByteArray text = tbvtool::junkAnalysisText(QByteArray(c.header) + "\n\nbody\n");
        EXPECT_TRUE(text.contains(c.line)) << c.header << "\n" << text.constData();
    }
}

// A multipart whose boundary never occurs in its body (a sender's malformed boundary) still gives
// its body to the classifier.
TEST(JunkText, BodyKeptWhenTheBoundaryNeverOccurs)
{
    const QByteArray message = "Subject: Website\nContent-Type: multipart/alternative; boundary=\"=Part 07\"\n\n"
                               "--= Part 07\nContent-Type: text/plain\n\nNEED A PROFESSIONAL WEBSITE\n--= Part 07--\n";
    EXPECT_TRUE(tbvtool::junkAnalysisText(message).contains("NEED A PROFESSIONAL WEBSITE"));
    const QByteArray wellFormed = "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nfirst\n"
                                  "--b\nContent-Type: text/plain\n\nsecond\n--b--\n";
    const QByteArray text = tbvtool::junkAnalysisText(wellFormed);
    EXPECT_EQ(text.count("---###--- TBV-PART-DELIMITER ---###---\n"), 2) << text.constData();
    EXPECT_FALSE(text.contains("--b")) << text.constData();
}

} // namespace
