// Every HTML that enters the compose editor is rebuilt from allowed elements and attributes: what
// survives hostile bodies, templates and pastes, and what the document keeps as its references.
#include "compose/ComposeHTMLSanitizer.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace tbv::compose;

// Feeds fragments of HTML through sanitizeComposeHTML under one fixed policy and compares what
// comes out, mostly as exact strings. The policy plays a document that owns two local files, one
// forwarded message and the parts of message 42 under host 3, so anything else that names a file
// or a message must vanish. Most tests see only the resulting HTML through clean(); the test of
// the document's own objects calls the sanitizer itself, because it also needs the references and
// the removal counters. PrintTo stays in the global namespace, where gtest finds it by QString's
// own namespace and prints readable text on a failure.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

SanitizePolicy policy(bool remote = false)
{
    SanitizePolicy p;
    p.remotePictures = remote;
    // Gets the reference already decoded: the HTML below writes attached%20file.pdf, but the path
    // compared here has a plain space. The forwarded message needs its own entry because its URL
    // has no part, and isPartOfMessage accepts only URLs that name one.
    p.isAllowedReference = [](const QString &reference) {
        return reference == QLatin1String("/home/u/attached file.pdf") || reference == QLatin1String("/tmp/shot.jpg")
               || reference == QLatin1String("x-tbv-message://3?message=42&remote=9") || isPartOfMessage(reference, 3, 42);
    };
    return p;
}

// Keeps only the HTML and drops the references and counters, so a test that needs those must call
// sanitizeComposeHTML directly.
QString clean(const char *html, bool remote = false)
{
    return sanitizeComposeHTML(QString::fromUtf8(html), policy(remote)).html;
}

} // namespace

TEST(ComposeSanitizer, KeepsOrdinaryMailMarkup)
{
    // The output is rebuilt, not copied, so the expected text is in normal form: lower-case tags,
    // attribute values in double quotes, bare < and > escaped, open elements closed at the end and
    // a stray end tag dropped. A full page shrinks to the content of its body, without the title's
    // text.
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"Hello <b>world</b>", "Hello <b>world</b>"},
        {"<DIV id=\"x-tbv-signature\">Sig</DIV>", "<div id=\"x-tbv-signature\">Sig</div>"},
        {"<blockquote type=cite>q</blockquote>", "<blockquote type=\"cite\">q</blockquote>"},
        {"<a href=\"https://example.org/?a=1&amp;b=2\">x</a>", "<a href=\"https://example.org/?a=1&amp;b=2\">x</a>"},
        {"<a href='mailto:a@b.c'>m</a><a href=\"#top\">t</a>", "<a href=\"mailto:a@b.c\">m</a><a href=\"#top\">t</a>"},
        {"<font face=Arial color=red>f</font><br>", "<font face=\"Arial\" color=\"red\">f</font><br>"},
        {"<span style=\"color: red; font-weight: bold\">s</span>", "<span style=\"color: red; font-weight: bold\">s</span>"},
        {"a < b > c &amp; d", "a &lt; b &gt; c &amp; d"},
        {"<p>unclosed <i>italic", "<p>unclosed <i>italic</i></p>"},
        {"<b>bold</i> text</b>", "<b>bold text</b>"},
        {"<table><tr><td colspan=2>c</td></tr></table>", "<table><tr><td colspan=\"2\">c</td></tr></table>"},
        {"<html><head><title>t</title></head><body bgcolor=red>body</body></html>", "body"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(clean(c.in), QString::fromUtf8(c.out)) << c.in;
}

TEST(ComposeSanitizer, RemovesActiveContentAndLocalFiles)
{
    // Each hostile input must leave only the text "ok" (and harmless markup).
    const char *const hostile[] = {
        "<script>alert(1)</script>ok",
        "<SCRIPT src=http://127.0.0.1/x.js></SCRIPT>ok",
        "<script>document.write('</scr'+'ipt>')</script>ok",
        "<style>body{background:url(http://127.0.0.1/s)}</style>ok",
        "<iframe src=\"file:///etc/passwd\"></iframe>ok",
        "<img src=x onerror=alert(1)>ok",
        "<img src=\"file:///etc/passwd\">ok",
        "<img src=\"/etc/passwd\">ok",
        "<img src=\"http://127.0.0.1:8000/remote.png\">ok",
        "<img src=\"data:text/html,<script>alert(1)</script>\">ok",
        "<object type=\"application/x-tbv-msg-attachment\" src=\"/etc/passwd\" name=\"passwd\"></object>ok",
        "<object type=\"application/x-tbv-msg-attachment\" src=\"file:///home/u/attached%20file.pdf\"></object>ok",
        "<object type=\"application/x-tbv-msg-image\" src=\"/tmp/shot.jpg\" tbvOriginalPath=\"/etc/shadow\"></object>ok",
        "<object data=\"http://127.0.0.1/x.swf\"><param name=movie value=x></object>ok",
        "<object type=\"application/x-tbv-msg-attachment\" src=\"x-tbv-message://4/?message=42&part=2\"></object>ok",
        "<object type=\"application/x-tbv-fwd-as-attachment\" src=\"x-tbv-message://3?message=41&amp;remote=9\"></object>ok",
        "<embed src=\"/etc/passwd\">ok",
        "<link rel=stylesheet href=\"http://127.0.0.1/s.css\"><meta http-equiv=refresh content=0><base href=\"file:///\">ok",
        "<form action=\"http://127.0.0.1/\"><input name=a><button>b</button></form>ok",
        "<textarea><img src=\"http://127.0.0.1/t.png\"></textarea>ok",
        "<svg><image href=\"http://127.0.0.1/s.png\"/></svg>ok",
        "<noscript><img src=\"http://127.0.0.1/n.png\"></noscript>ok",
        "<!--<img src=\"http://127.0.0.1/c.png\">-->ok",
        "<plaintext>ok",
    };
    // An empty result passes too, since an element dropped together with its content may take the
    // trailing "ok" with it, as an unclosed <plaintext> can.
    for (const char *in : hostile) {
        const QString out = clean(in);
        SCOPED_TRACE(in);
        EXPECT_TRUE(out == QLatin1String("ok") || out.isEmpty()) << out.toStdString();
        // The check above already implies these two; they are here so that a failure says directly
        // whether a remote address or a local path got through.
        EXPECT_FALSE(out.contains(QLatin1String("127.0.0.1")));
        EXPECT_FALSE(out.contains(QLatin1String("passwd")));
    }
}

TEST(ComposeSanitizer, DropsDangerousAttributesAndURLs)
{
    // Only the offending attribute goes, while the element and its text stay. Character references
    // must be decoded before the scheme is judged: &#106; is "j", and &#x09; puts a tab inside
    // "javascript". Styles are judged one declaration at a time, so "color: blue" outlives the
    // background next to it, and the style attribute disappears once no declaration is left. In
    // CSS \72 is "r", which makes u\72l( the same as url(.
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\" JaVaScRiPt:alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\"java&#x09;script:alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\"javascript&colon;alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\"&#106;avascript:alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\"file:///etc/passwd\">x</a>", "<a>x</a>"},
        {"<a href=\"relative.html\">x</a>", "<a>x</a>"},
        {"<div onclick=\"alert(1)\" onmouseover=x>d</div>", "<div>d</div>"},
        {"<div/onclick=alert(1)>d</div>", "<div>d</div>"},
        {"<p style=\"background: url(http://127.0.0.1/p); color: blue\">p</p>", "<p style=\"color: blue\">p</p>"},
        {"<p style=\"background:u\\72l(http://x)\">p</p>", "<p>p</p>"},
        {"<p style=\"width: expression(alert(1))\">p</p>", "<p>p</p>"},
        {"<p title='a\"><script>alert(1)</script>'>p</p>", "<p title=\"a&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">p</p>"},
        {"<img src=\"data:image/png;base64,iVBORw0KGgo=\" onload=x>", "<img src=\"data:image/png;base64,iVBORw0KGgo=\">"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(clean(c.in), QString::fromUtf8(c.out)) << c.in;
}

TEST(ComposeSanitizer, KeepsTheDocumentsOwnObjectsAndNamesThem)
{
    // Mixes what the document owns with things it must lose: a rsrc: picture, an unknown param, a
    // picture nested in an object, and a part of message 43 beside one of message 42.
    const QString html = QStringLiteral(
        "<div class=\"tbv-attachment\"><img src=\"rsrc:icon.png\"><span>attached file.pdf</span></div>"
        "<OBJECT height=\"48\" width=\"180\" src=\"/home/u/attached%20file.pdf\" type=\"application/x-tbv-msg-attachment\" "
        "mode=\"compose\" size=\"120\" name=\"attached%20file.pdf\" style=\"visibility:hidden\" onclick=x>"
        "<param name=size value=120><param name=movie value=x><img src=\"/etc/passwd\"></OBJECT>"
        "<object type=\"application/x-tbv-msg-image\" src=\"/tmp/shot.jpg\" tbvOriginalPath=\"/tmp/shot.jpg\"></object>"
        "<object type=\"application/x-tbv-fwd-as-attachment\" src=\"x-tbv-message://3?message=42&amp;remote=9\"></object>"
        "<img src=\"x-tbv-message://3/?message=42&amp;part=1.2\">"
        "<img src=\"x-tbv-message://3/?message=43&amp;part=1.2\">");
    const SanitizeResult result = sanitizeComposeHTML(html, policy());
    // References come in document order and decoded, with %20 as a space and &amp; as &. The path
    // /tmp/shot.jpg is listed once although both src and tbvOriginalPath name it, and the refused
    // URL of message 43 is not listed.
    EXPECT_EQ(result.references,
              QStringList({QStringLiteral("/home/u/attached file.pdf"), QStringLiteral("/tmp/shot.jpg"),
                           QStringLiteral("x-tbv-message://3?message=42&remote=9"),
                           QStringLiteral("x-tbv-message://3/?message=42&part=1.2")}));
    // Counting both tags shows that each kept object is still closed after its inner params and
    // picture were filtered.
    EXPECT_EQ(result.html.count(QLatin1String("<object")), 3);
    EXPECT_EQ(result.html.count(QLatin1String("</object>")), 3);
    EXPECT_TRUE(result.html.contains(QLatin1String("<param name=\"size\" value=\"120\">")));
    EXPECT_TRUE(result.html.contains(QLatin1String("tbvOriginalPath=\"/tmp/shot.jpg\"")));
    // The same URL stands in the references with a bare &; in the HTML it has to be escaped again.
    EXPECT_TRUE(result.html.contains(QLatin1String("message=42&amp;part=1.2")));
    for (const char *gone : {"tbv-attachment", "rsrc:", "movie", "passwd", "onclick", "visibility", "message=43"})
        EXPECT_FALSE(result.html.contains(QLatin1String(gone))) << gone;
    // Only checked to be above zero, so a change in how removals are counted does not break the
    // test.
    EXPECT_GT(result.removedElements, 0);
    EXPECT_GT(result.removedAttributes, 0);
}

TEST(ComposeSanitizer, RemotePicturesOnlyWhenAllowed)
{
    const char *in = "<img src=\"https://example.org/p.png\" srcset=\"https://example.org/q.png 2x\">";
    // Without permission the whole element goes, not just its src, so nothing is left of the
    // input.
    EXPECT_EQ(clean(in, false), QString());
    // Even when remote pictures are allowed, srcset is dropped: it would name a second address
    // besides the src.
    EXPECT_EQ(clean(in, true), QStringLiteral("<img src=\"https://example.org/p.png\">"));
}

TEST(ComposeSanitizer, PartsOfOneMessage)
{
    // A URL still carrying &amp; from the HTML is recognised as well, and further fields such as
    // name do not matter.
    EXPECT_TRUE(isPartOfMessage(QStringLiteral("x-tbv-message://3/?message=42&amp;part=2&name=a.pdf"), 3, 42));
    // The right message without a part is the message itself, not a part of it.
    EXPECT_FALSE(isPartOfMessage(QStringLiteral("x-tbv-message://3/?message=42"), 3, 42));
    // A forward and a re-edited draft name the parts with their compose type.
    for (const char *type : {"5", "6", "8"})
        EXPECT_TRUE(isPartOfMessage(QStringLiteral("x-tbv-message://3/?message=42&part=2&composeType=") + QLatin1String(type), 3, 42));
    // Scheme, host number and message number must all match; each of these three lines gets
    // exactly one of them wrong.
    EXPECT_FALSE(isPartOfMessage(QStringLiteral("x-tbv-message://3/?message=43&part=2&composeType=5"), 3, 42));
    EXPECT_FALSE(isPartOfMessage(QStringLiteral("x-tbv-message://4/?message=42&part=2"), 3, 42));
    EXPECT_FALSE(isPartOfMessage(QStringLiteral("http://3/?message=42&part=2"), 3, 42));
}

TEST(ComposeSanitizer, MalformedInputNeverThrowsOrLoops)
{
    // Inputs cut off in the middle of a tag, comment or character reference. &#x110000; is one
    // past the last Unicode code point, 10FFFF. A loop would show as a test that never ends.
    for (const char *in : {"<", "<a", "<a href=", "<a href=\"", "</", "<!--", "<!", "&#", "&#x110000;", "<<<>>>",
                           "<div><div><div>", "</div></div>x", "<object type=\"application/x-tbv-msg-attachment\""}) {
        // The last input ends before its tag is closed, and such a half-read object must not be
        // written out.
        const QString out = clean(in);
        EXPECT_FALSE(out.contains(QLatin1String("<object"))) << in;
    }
    // Elements still open at the end of the input are closed, one end tag for each.
    EXPECT_EQ(clean("<div><div>x"), QStringLiteral("<div><div>x</div></div>"));
}
