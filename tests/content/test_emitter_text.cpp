// The emitter's text steps: escaping, quotation blocks, format=flowed, calendar links, summary folding,
// character sets and parameter decoding.
#include "content/EmitterText.h"
#include "support/QtPrinters.h"

#include <QString>
#include <gtest/gtest.h>

using namespace tbv;

using namespace EmitterText;

namespace {

// The emitter's text functions are called directly with small inputs, and their exact output is
// compared. They form steps that feed each other: text is escaped for HTML first, and the
// quotation and flowed-line steps then look for the escaped markers and <BR> tags it leaves.
// Others turn bytes into text by character set, transfer encoding or encoded word, or turn HTML
// back into plain or quoted text. textBody supplies a text/plain body that carries just the
// parameters a test needs.
MimeBody textBody(std::vector<MimeParameter> parameters)
{
    MimeBody body;
    body.type = MimeTypeText;
    body.subtype = "PLAIN";
    body.parameters = std::move(parameters);
    return body;
}

TEST(EmitterText, PlainTextIsEscapedForDisplay)
{
    // A CR LF pair gives one <BR>, a lone CR or LF one each, and a tab four non-breaking spaces.
    EXPECT_EQ(escapeTextForHtml(QStringLiteral("a < b && c > d\r\nx\ry\nz\tw")),
              QStringLiteral("a &lt; b &amp;&amp; c &gt; d<BR>x<BR>y<BR>z&nbsp;&nbsp;&nbsp;&nbsp;w"));
    EXPECT_EQ(escapeHtml(QStringLiteral("<script>\"x\" & 'y'</script>")),
              QStringLiteral("&lt;script&gt;&quot;x&quot; &amp; &#39;y&#39;&lt;/script&gt;"));
}

TEST(EmitterText, QuoteMarkersBecomeNestedBlocks)
{
    const QString html = escapeTextForHtml(QStringLiteral("> one\n>> two\nthree\n> > spaced"));
    // The depth comes from the unbroken run of markers at the start of a line. Going from depth 2
    // to "three" closes two blocks at once; in "> > spaced" the run ends at the space, so the
    // second marker stays as text.
    EXPECT_EQ(handleQuotedBlocksInMessage(html),
              QStringLiteral("<BLOCKQUOTE TYPE=\"cite\"> one<BR><BLOCKQUOTE TYPE=\"cite\"> two<BR>"
                             "</BLOCKQUOTE></BLOCKQUOTE>three<BR><BLOCKQUOTE TYPE=\"cite\"> &gt; spaced"));
    EXPECT_EQ(handleQuotedBlocksInMessage(QStringLiteral("no quotes<br>at all")), QStringLiteral("no quotes<br>at all"));
}

TEST(EmitterText, FlowedLinesAreJoinedWithAndWithoutDelSp)
{
    const MimeBody flowed = textBody({{"CHARSET", "utf-8"}, {"FORMAT", "Flowed"}});
    const MimeBody flowedDelSp = textBody({{"FORMAT", "flowed"}, {"DELSP", "YES"}});
    const MimeBody fixed = textBody({{"CHARSET", "utf-8"}});
    EXPECT_TRUE(isFlowed(flowed));
    EXPECT_FALSE(isDelSp(flowed));
    EXPECT_TRUE(isDelSp(flowedDelSp));
    EXPECT_FALSE(isFlowed(fixed));

    const QString text = QStringLiteral("first line \ncontinued\n stuffed\nend");
    // The space before the first line break marks it as soft, so the lines are joined. The line "
    // stuffed" loses its leading space. With DelSp the space at the soft break goes too, which
    // gives "linecontinued".
    EXPECT_EQ(handleFormatFlowedForPlainMessage(text, false), QStringLiteral("first line continued\nstuffed\nend"));
    EXPECT_EQ(handleFormatFlowedForPlainMessage(text, true), QStringLiteral("first linecontinued\nstuffed\nend"));
    const QString html = escapeTextForHtml(text);
    EXPECT_EQ(handleFormatFlowedForHtmlMessage(html, false), QStringLiteral("first line continued<BR>stuffed<BR>end"));
    EXPECT_EQ(handleFormatFlowedForHtmlMessage(html, true), QStringLiteral("first linecontinued<BR>stuffed<BR>end"));
}

TEST(EmitterText, DatesBecomeCalendarLinksRelativeToTheMessageDate)
{
    const QDateTime now = QDateTime::currentDateTime();
    // The message's own Date header is the reference, not the current time passed beside it: next
    // Tuesday after Wednesday the 16th is the 22nd, whenever the test runs.
    const QString tagged = tagDatesInString(QStringLiteral("See you next Tuesday &amp; bye"),
                                            "Wed, 16 May 2012 10:20:30 +0200", now);
    EXPECT_EQ(tagged, QStringLiteral("See you <a class=\"tbv-calendar\" title=\"Click to open iCal on this date "
                                     "(05-22-2012)\" href=\"x-tbv-date://ical?date=05-22-2012\">next Tuesday</a> &amp; bye"));
    EXPECT_EQ(tagDatesInString(QStringLiteral("no dates here"), "", now), QStringLiteral("no dates here"));
}

TEST(EmitterText, SummaryFoldsWhiteSpaceAndDropsQuoteMarkers)
{
    // A marker is dropped only when a space follows it, so ">not" keeps its sign. The control
    // character vanishes together with the blanks around it, leaving one space.
    EXPECT_EQ(foldSummaryText(QStringLiteral("  Hello\n\n  world\t!\n> quoted line\n>not a marker \x01 café")),
              QStringLiteral("Hello world ! quoted line >not a marker café"));
    // The é takes two bytes in UTF-8 and follows 2048 one-byte letters; neither it nor half of it
    // may appear in the result.
    const QString longText = QString(2048, u'a') + QStringLiteral("é tail");
    const QString folded = foldSummaryText(longText);
    EXPECT_EQ(folded, QString(2048, u'a')) << "a character cut by the byte limit is dropped, not garbled";
}

TEST(EmitterText, CharsetsDecodeByNameAliasOrFallBack)
{
    EXPECT_EQ(pickEncodingForCharset(std::nullopt), QByteArray("UTF-8"));
    // A known name comes back as it was written; a missing or unknown one falls back to UTF-8.
    EXPECT_EQ(pickEncodingForCharset(std::string("ISO-8859-1")), QByteArray("ISO-8859-1"));
    EXPECT_EQ(pickEncodingForCharset(std::string("X-User-Defined")), QByteArray("windows-1252"));
    EXPECT_EQ(pickEncodingForCharset(std::string("no-such-charset")), QByteArray("UTF-8"));
    EXPECT_EQ(pickEncodingForCharSetInBody(textBody({{"CHARSET", "koi8-r"}})), QByteArray("koi8-r"));

    struct Case {
        const char *charset;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"iso-8859-1", "caf\xe9", QStringLiteral("café")},
        {"windows-1252", "\x93quoted\x94 \x80", QStringLiteral("\u201Cquoted\u201D \u20AC")},
        {"koi8-r", "\xf0\xd2\xc9\xd7\xc5\xd4", QStringLiteral("Привет")},
        {"iso-2022-jp", "\x1b$B$3$s$K$A$O\x1b(B", QStringLiteral("こんにちは")},
        {"shift_jis", "\x82\xb1\x82\xf1", QStringLiteral("こん")},
        {"utf-8", "gr\xc3\xbc\xc3\x9f", QStringLiteral("grüß")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.charset);
        const auto text = decodeText(c.bytes, pickEncodingForCharset(std::string(c.charset)));
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.text);
    }
    // In UTF-8, e9 opens a three-byte sequence that never comes, so decoding returns nothing
    // instead of a replacement character.
    EXPECT_FALSE(decodeText("caf\xe9", "UTF-8")) << "invalid UTF-8 must fail so the caller falls back";
    EXPECT_EQ(fallbackDecode("caf\xe9"), QStringLiteral("café"));
}

TEST(EmitterText, ParametersJoinRfc2231Pieces)
{
    const std::vector<MimeParameter> continued = {{"FILENAME*0", "long-"}, {"FILENAME*1", "name.pdf"}};
    EXPECT_EQ(getParamAttribute(continued, "filename"), std::optional<std::string>("long-name.pdf"));
    const std::vector<MimeParameter> encoded = {{"FILENAME*", "UTF-8''%E2%82%AC%20rate.pdf"}};
    EXPECT_EQ(getParamAttribute(encoded, "filename"), std::optional<std::string>("€ rate.pdf"));
    // The pieces arrive in reverse and are joined by number. The character set named in piece 0
    // also applies to piece 1, where E9 is é in ISO-8859-1.
    const std::vector<MimeParameter> mixed = {{"NAME*1*", "%E9.txt"}, {"NAME*0*", "iso-8859-1'fr'caf"}};
    EXPECT_EQ(getParamAttribute(mixed, "name"), std::optional<std::string>("café.txt"));
    // Names match without regard to case, and the first of two equal names wins.
    const std::vector<MimeParameter> plain = {{"NAME", "a.jpg"}, {"name", "b.jpg"}};
    EXPECT_EQ(getParamAttribute(plain, "Name"), std::optional<std::string>("a.jpg"));
    EXPECT_EQ(getParamAttribute(plain, "filename"), std::nullopt);
}

TEST(EmitterText, EncodedWordsDecode)
{
    // The space between two adjacent encoded words is dropped, while the one before ordinary text
    // stays. An underscore inside a Q word stands for a space.
    EXPECT_EQ(decodeMimeWords("=?ISO-8859-1?Q?caf=E9_cr=E8me?= =?UTF-8?B?4oKs?= plain"), QStringLiteral("café crème€ plain"));
    // Valid UTF-8 and a stray fc byte share one string and both become ü, so the fallback cannot
    // be applied to the whole string at once.
    EXPECT_EQ(decodeMimeWords("no words, raw \xc3\xbc and \xfc"), QStringLiteral("no words, raw ü and ü"));
    EXPECT_EQ(decodeMimeWords("=?bogus?X?abc?= =?"), QStringLiteral("=?bogus?X?abc?= =?"));
}

TEST(EmitterText, HtmlToTextKeepsWordsApartAndDropsScripts)
{
    EXPECT_EQ(htmlToText(QStringLiteral("<html><head><style>p{}</style><script>x<y</script></head><body><p>Hello&nbsp;&amp;"
                                        "<b>bold</b></p><p>caf&eacute; &#8364;&#x41;</p><!-- gone --> a < b</body></html>")),
              QStringLiteral("Hello\u00A0&bold\ncafé €A\n a < b"));
    // A > inside quotes does not close the tag, so everything up to the end counts as markup.
    EXPECT_EQ(htmlToText(QStringLiteral("<p unterminated='>' x")), QString());
}

TEST(EmitterText, HtmlToQuotedTextMarksEachQuotedLineByItsDepth)
{
    const struct {
        const char *html, *text;
    } cases[] = {
        // A prepared reply: the attribution, then the cited original with its own quotation inside.
        {"<DIV><BR>On Monday, Alice wrote:<BLOCKQUOTE type=\"cite\"><div>Let us\n   meet.<br>At <b>ten</b>&nbsp;o'clock.</div>"
         "<blockquote type=\"cite\">Earlier\n<br><br>words</blockquote>Back at one</BLOCKQUOTE><BR></DIV>",
         "On Monday, Alice wrote:\n> Let us meet.\n> At ten o'clock.\n>> Earlier\n>>\n>> words\n> Back at one"},
        {"<pre>  two  spaces\n\tand a tab</pre>after", "  two  spaces\n\tand a tab\nafter"},
        {"<style>p{}</style><p>a &lt;b&gt;</p></blockquote></blockquote><p>c</p>", "a <b>\nc"},
        {"", ""},
    };
    // A blank quoted line is ">>" with no trailing space, line breaks in the source fold to a
    // space except inside <pre>, and surplus closing tags do not push the depth below zero.
    for (const auto &c : cases)
        EXPECT_EQ(htmlToQuotedText(QString::fromUtf8(c.html)), QString::fromUtf8(c.text)) << c.html;
}

TEST(EmitterText, TransferEncodingsDecodeLeniently)
{
    EXPECT_EQ(decodeTransferEncoding("caf=E9 =\r\nsoft=3D  \nnext", MimeEncQuotedPrintable), QByteArray("caf\xe9 soft=\nnext"));
    // An = without two hex digits stays as text, while one at the very end counts as a soft line
    // break and goes.
    EXPECT_EQ(decodeTransferEncoding("a=zz=", MimeEncQuotedPrintable), QByteArray("a=zz"));
    EXPECT_EQ(decodeTransferEncoding("aGVs\nbG8=\n", MimeEncBase64), QByteArray("hello"));
    // Characters outside the base64 alphabet are skipped, and the missing padding is accepted.
    EXPECT_EQ(decodeTransferEncoding("aGVs!!bG8", MimeEncBase64), QByteArray("hello"));
    EXPECT_EQ(decodeTransferEncoding("raw", MimeEnc8Bit), QByteArray("raw"));
}

} // namespace
