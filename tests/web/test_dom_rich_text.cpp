// The DOM helpers on real pages (links made from addresses, attribution lines, internal links,
// elements by id) and rich text as HTML.
#include "support/EventLoop.h"
#include "support/WebTestSupport.h"

#include "web/DOMUtils.h"
#include "web/MessagePage.h"
#include "web/RichText.h"
#include "web/WebSchemes.h"

#include <QSignalSpy>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <gtest/gtest.h>

using namespace tbv;
using namespace tbv::web;
using namespace std::chrono_literals;

namespace {

// A page showing body HTML; the body's inner HTML after `work` has run.
QString afterWork(const QString &body, const std::function<void(MessagePage *, std::function<void()>)> &work)
{
    // The steps run in a fixed order: load the body, let `work` change it, then read the result.
    // Each step starts asynchronously and the event loop is pumped until its flag is set, so the
    // locals caught by reference must outlive the callbacks.
    MessagePage page;
    // The spy has to exist before the load starts, or an early finish would go unseen and the wait
    // would run out.
    QSignalSpy finished(&page, &QWebEnginePage::loadFinished);
    const QString url = registerRenderedDocument(QStringLiteral("<html><body>%1</body></html>").arg(body));
    page.showMessage(url);
    EXPECT_TRUE(test::pumpUntil([&] { return !finished.isEmpty(); }, 30000ms));
    // `work` must call the function it is given once its change is complete. Otherwise the wait
    // lasts its full ten seconds and the test fails.
    bool done = false;
    work(&page, [&done] { done = true; });
    EXPECT_TRUE(test::pumpUntil([&] { return done; }, 10000ms));
    QString html;
    bool read = false;
    // The engine writes this markup out anew, so attributes come back in double quotes and < in
    // text as &lt;. Expected strings have to be written in that form.
    page.runIsolated(QStringLiteral("document.body.innerHTML"), [&](const QVariant &v) {
        html = v.toString();
        read = true;
    });
    test::pumpUntil([&] { return read; }, 10000ms);
    // The document stays registered until the last read is over; the page was loaded from this
    // URL.
    forgetRenderedDocument(url);
    return html;
}

// The tagger reports an int on completion, which `afterWork` has no use for, so the inner lambda
// drops it and only signals the end.
QString tagged(const QString &body)
{
    return afterWork(body, [](MessagePage *p, std::function<void()> done) {
        DOMUtils::tagURLsAndEmailAddresses(p, [done](int) { done(); });
    });
}

TEST(DOMLinks, AddressesBecomeLinksMadeWithDOMCalls)
{
    const struct {
        const char *body;
        const char *html;
    } cases[] = {
        {"see www.example.org now", "see <a href=\"http://www.example.org\">www.example.org</a> now"},
        {"get ftp.example.org", "get <a href=\"ftp://ftp.example.org\">ftp.example.org</a>"},
        {"mail ann@example.org", "mail <a href=\"mailto:ann@example.org\">ann@example.org</a>"},
        {"<a href=\"http://x.org\">www.inside.org</a>", "<a href=\"http://x.org\">www.inside.org</a>"},
        {"x-tbv-date://2026-12-14 stays", "x-tbv-date://2026-12-14 stays"},
        {"javascript:alert(1) stays", "javascript:alert(1) stays"},
        {"plain words only", "plain words only"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tagged(QString::fromUtf8(c.body)), QString::fromUtf8(c.html)) << c.body;
}

TEST(DOMLinks, QuotesInAnAddressCannotLeaveTheLink)
{
    // The quotes belong to the address, so the whole run counts as one range. Two ranges would
    // mean the text had been split at a quote.
    const QList<DOMUtils::LinkRange> ranges = DOMUtils::linkRangesForText(QStringLiteral("go http://x.org/'onmouseover='a now"));
    ASSERT_EQ(ranges.size(), 1);
    // The entities are parsed into apostrophes, so the page's text equals the string given to
    // `linkRangesForText` above.
    const QString html = tagged(QStringLiteral("go http://x.org/&#39;onmouseover=&#39;a now"));
    // A real attribute would be written out with a space before its name. In the address an
    // apostrophe stands there, so the harmless text does not match.
    EXPECT_FALSE(html.contains(QStringLiteral(" onmouseover="))) << html.toStdString();
}

TEST(DOMQuotations, AttributionLinesAreTagged)
{
    auto headers = [](const QString &body) {
        return afterWork(body, [](MessagePage *p, std::function<void()> done) { DOMUtils::tagBlockquoteHeaders(p, done); });
    };
    // Loose text has no element of its own to carry the class, so a font element is put around it.
    EXPECT_EQ(headers(QStringLiteral("Ann &lt;ann@x.org&gt; wrote:<blockquote>q</blockquote>")),
              QStringLiteral("<font class=\"x-tbv-quotation-header\">Ann &lt;ann@x.org&gt; wrote:</font><blockquote>q</blockquote>"));
    // A line that fills its own div gets the class on that div, after the classes it already has.
    EXPECT_EQ(headers(QStringLiteral("<div class=\"a\">Bob wrote:</div><blockquote>q</blockquote>")),
              QStringLiteral("<div class=\"a x-tbv-quotation-header\">Bob wrote:</div><blockquote>q</blockquote>"));
    EXPECT_EQ(headers(QStringLiteral("<div>Le 3, Eve a \u00e9crit :</div><blockquote>q</blockquote>")),
              QStringLiteral("<div class=\"x-tbv-quotation-header\">Le 3, Eve a \u00e9crit :</div><blockquote>q</blockquote>"));
    // The match depends on case: with a capital W the line is not taken for an attribution.
    EXPECT_EQ(headers(QStringLiteral("Ann Wrote:<blockquote>q</blockquote>")), QStringLiteral("Ann Wrote:<blockquote>q</blockquote>"));
    // The run counts sibling nodes before the quotation: a, b, c, b, e, b and " wrote:" make
    // seven.
    const QString seven = QStringLiteral("a<b>b</b>c<b>d</b>e<b>f</b> wrote:<blockquote>q</blockquote>");
    EXPECT_EQ(headers(seven), seven) << "a run of seven is left alone";
    // Tagging a page a second time must not repeat the class name.
    const QString twice = headers(QStringLiteral("<div class=\"x-tbv-quotation-header\">Bob wrote:</div><blockquote>q</blockquote>"));
    EXPECT_EQ(twice, QStringLiteral("<div class=\"x-tbv-quotation-header\">Bob wrote:</div><blockquote>q</blockquote>"));
}

TEST(DOMElements, InternalLinksUnwrappedAndIdsCleared)
{
    // Only the internal scheme is unwrapped, and its text stays in place; the http link keeps its
    // anchor.
    EXPECT_EQ(afterWork(QStringLiteral("<a href=\"x-tbv-date://1\">Monday</a> <a href=\"http://x.org\">x</a>"),
                        [](MessagePage *p, std::function<void()> done) { DOMUtils::removeXTBVLinks(p, done); }),
              QStringLiteral("Monday <a href=\"http://x.org\">x</a>"));
    // Both paragraphs share one id, and both have to go. A lookup that stops at the first match
    // would leave the second behind.
    EXPECT_EQ(afterWork(QStringLiteral("<p id=\"s\">1</p><p id=\"s\">2</p>"),
                        [](MessagePage *p, std::function<void()> done) { DOMUtils::clearElementWithID(p, QStringLiteral("s"), true, done); }),
              QString());
    // With false the elements and their text stay and only the id attribute is removed, again from
    // both.
    EXPECT_EQ(afterWork(QStringLiteral("<p id=\"s\">1</p><p id=\"s\">2</p>"),
                        [](MessagePage *p, std::function<void()> done) { DOMUtils::clearElementWithID(p, QStringLiteral("s"), false, done); }),
              QStringLiteral("<p>1</p><p>2</p>"));
    EXPECT_EQ(DOMUtils::cleanNonBreakingSpacesInText(QStringLiteral("a\u00a0b"), true), QStringLiteral("a&nbsp;b"));
    EXPECT_EQ(DOMUtils::cleanNonBreakingSpacesInText(QStringLiteral("a\u00a0b"), false), QStringLiteral("a b"));
}

TEST(RichText, EscapingKeepsValidPairsOnly)
{
    // A line feed, alone or after a carriage return, becomes one break, while a lone carriage
    // return and a tab pass through. A complete surrogate pair is kept. Half a pair, a control
    // character or U+FFFE turns into U+FF1F, one for each, and the x after a lone half is not
    // swallowed.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("a&b<c>\"d'"), QStringLiteral("a&amp;b&lt;c&gt;&quot;d&apos;")},
        {QStringLiteral("1\r\n2\n3\r4\t5"), QStringLiteral("1<br />2<br />3\r4\t5")},
        {QString::fromUtf8("\xF0\x9F\x98\x80"), QString::fromUtf8("\xF0\x9F\x98\x80")},
        {QString(QChar(0xD800)) + u'x', QString(QChar(0xFF1F)) + u'x'},
        {QString(QChar(0xDC00)), QString(QChar(0xFF1F))},
        {QString(QChar(0x01)) + QChar(0xFFFE), QString(QChar(0xFF1F)) + QChar(0xFF1F)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RichText::stringWithXMLSpecialCharactersAsEntities(c.in), c.out) << c.in.toStdString();
    // Each channel takes two hex digits, padded with zero: 255, 0 and 16 give ff, 00 and 10.
    EXPECT_EQ(RichText::HTMLSpecForColor(QColor(255, 0, 16)), QStringLiteral("#ff0010"));
}

TEST(RichText, RunsBecomeSpansTraitsLinksAndPictures)
{
    QTextDocument empty;
    EXPECT_EQ(RichText::HTMLWithOptions(empty), QString());

    QTextDocument doc;
    QTextCursor cursor(&doc);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    bold.setForeground(QColor(255, 0, 0));
    cursor.insertText(QStringLiteral("red"), bold);
    QTextCharFormat plain;
    // HTML would collapse the three spaces into one, so all but the last become &nbsp;.
    cursor.insertText(QStringLiteral("   three"), plain);
    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref(QStringLiteral("x-tbv-date://1"));
    cursor.insertText(QStringLiteral("Monday"), link);
    // The option removes the anchor of an internal link but keeps its text, so Monday follows
    // "three" directly.
    const QString html = RichText::HTMLWithOptions(doc, {{"TBVRemoveXTBVLinks", true}});
    EXPECT_EQ(html, QStringLiteral("<span style=\"color: #ff0000\"><b>red</b></span>&nbsp;&nbsp; threeMonday"));
    // Ignoring fonts drops the colour span but not the bold trait. The link is back because this
    // call does not ask for its removal.
    EXPECT_EQ(RichText::HTMLWithOptions(doc, {{"NSHTMLIgnoreFonts", true}}),
              QStringLiteral("<b>red</b>&nbsp;&nbsp; three<a href=\"x-tbv-date://1\">Monday</a>"));

    QTextDocument sized;
    QTextCursor c2(&sized);
    QTextCharFormat big;
    big.setFontPointSize(14);
    c2.insertText(QStringLiteral("big"), big);
    // The picture stands between two runs of the same size, and the expected HTML keeps one span
    // open across all three. The space in the name is escaped in the src but left as it is in the
    // alt text.
    QTextImageFormat picture;
    picture.setName(QStringLiteral("a b.png"));
    picture.setWidth(20);
    picture.setHeight(10);
    c2.insertImage(picture);
    c2.insertText(QStringLiteral("more"), big);
    const QString withPicture = RichText::HTMLWithOptions(sized, {{"TBVImagePath", "/tmp/p"}});
    EXPECT_EQ(withPicture, QStringLiteral("<span style=\"font-size:116%\">big<img height=\"10\" width=\"20\" src=\"file:///tmp/p/a%20b.png\" alt=\"a b.png\" />more</span>"))
        << withPicture.toStdString();
    EXPECT_TRUE(RichText::HTMLWithOptions(sized, {{"NSHTMLFullDocument", true}}).startsWith(QStringLiteral("<html><head>")));
}

} // namespace
