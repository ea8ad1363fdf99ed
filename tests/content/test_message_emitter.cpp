// The emitter over fixture messages: every format by fixture, reasons, attachment lists and markup,
// escaping of crafted headers, and bad input that must never crash.
#include "content/MessageCache.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "support/TestPaths.h"

using namespace tbv;

namespace {

// The base of the links in the emitted HTML. It already has a query, so the emitter continues it
// with "&", written as "&amp;" inside attributes, as in "message=7&amp;part=2".
const QString kURL = QStringLiteral("x-tbv-message://m/INBOX?message=7");

// What one emission gave back. The result is 0 on success; text and attachments stay empty when
// the fetch already failed.
struct Emitted {
    int result = 0;
    QString text;
    QVariantList attachments;
};

// Runs the usual sequence on a message file: make the cache, set its URL, fetch the full message
// without a stream, then emit. The result is the fetch's code if that failed, otherwise the
// emitter's.
Emitted emitFile(const QString &path, int format, const QString &part = QString(), int reason = EmittingReasonDisplay)
{
    MessageCache cache(path);
    cache.setMessageURL(kURL);
    Emitted e;
    e.result = cache.fetchMessageForRepresentationType(RepFullMessage, 0, QString(), nullptr);
    if (e.result != 0)
        return e;
    QByteArray data;
    e.result = cache.emitMessageAs(format, part, &data, reason);
    // Bytes that are not valid UTF-8 would turn into replacement characters here, so comparing
    // text.toUtf8() with a source file is exact only for files in UTF-8 or ASCII.
    e.text = QString::fromUtf8(data);
    // Read after emitting, because the list depends on the format and the reason: mixed.eml gives
    // two entries for HTML and three for headers.
    e.attachments = cache.attachments();
    return e;
}

Emitted emitFixture(const char *name, int format, const QString &part = QString(), int reason = EmittingReasonDisplay)
{
    return emitFile(tbv::test::fixturePath(u"/content/") + QLatin1String(name), format, part, reason);
}

// Collects one field from each entry in list order. An entry without the key adds an empty string,
// so positions still match those of the attachments.
QStringList names(const QVariantList &attachments, const char *key = "name")
{
    QStringList list;
    for (const QVariant &a : attachments)
        list << a.toMap().value(QLatin1String(key)).toString();
    return list;
}

TEST(MessageEmitter, MixedMessageInEveryFormat)
{
    const Emitted html = emitFixture("mixed.eml", EmitFormatHTML);
    ASSERT_EQ(html.result, 0);
    EXPECT_TRUE(html.text.startsWith(QLatin1String("<HTML><BODY")));
    // The "<" before "today" is escaped as text, while the date itself becomes a calendar link, so
    // escaping and linking must not disturb each other.
    EXPECT_TRUE(html.text.contains(QStringLiteral("Café at 5 &lt;<a class=\"tbv-calendar\"")));
    EXPECT_TRUE(html.text.contains(QLatin1String("<BLOCKQUOTE TYPE=\"cite\"> quoted line")));
    // A jpeg marked as attachment is still shown; the pdf is an attachment object with its size.
    EXPECT_TRUE(html.text.contains(QLatin1String("<img alt=\"photo.jpg\" src=\"x-tbv-message://m/INBOX?message=7&amp;part=2&amp;type=IMAGE/JPEG&amp;name=photo.jpg\">")));
    // The size is that of the decoded file: the 12 base64 characters of part 3 stand for the 9
    // bytes of "%PDF-1.4\n".
    EXPECT_TRUE(html.text.contains(QLatin1String(
        "<OBJECT height=\"48\" width=\"200\" src=\"x-tbv-message://m/INBOX?message=7&amp;part=3&amp;type=application/pdf\" "
        "type=\"application/x-tbv-msg-attachment\"><PARAM name=\"name\" VALUE=\"report.pdf\"><PARAM name=\"type\" "
        "VALUE=\"application/pdf\"><PARAM name=\"size\" VALUE=\"9\"></OBJECT>")));
    EXPECT_TRUE(html.text.contains(QLatin1String("Second inline part.")));
    // photo.jpg is missing here because it is shown in place. The last entry has no name of its
    // own and gets the default "attachment".
    EXPECT_EQ(names(html.attachments), (QStringList{QStringLiteral("report.pdf"), QStringLiteral("attachment")}));
    EXPECT_EQ(names(html.attachments, "disposition"), (QStringList{QStringLiteral("attachment"), QStringLiteral("inline")}));

    // The headers format shows no picture, so the photo is listed with the others.
    const Emitted headers = emitFixture("mixed.eml", EmitFormatHeaders);
    EXPECT_EQ(names(headers.attachments), (QStringList{QStringLiteral("photo.jpg"), QStringLiteral("report.pdf"), QStringLiteral("attachment")}));

    const Emitted text = emitFixture("mixed.eml", EmitFormatText);
    EXPECT_TRUE(text.text.contains(QStringLiteral("Café at 5 <today> & later.")));
    EXPECT_TRUE(text.text.contains(QLatin1String("[attachment: photo.jpg]\n[attachment: report.pdf]\n")));

    const Emitted junk = emitFixture("mixed.eml", EmitFormatJunkText);
    EXPECT_EQ(junk.text.count(QLatin1String("---###--- TBV-PART-DELIMITER ---###---\n")), 5);
    EXPECT_TRUE(junk.text.contains(QLatin1String("SUBJECT: Report\n")));
    EXPECT_TRUE(junk.text.contains(QLatin1String("FILENAME: report.pdf\n")));

    const Emitted brain = emitFixture("mixed.eml", EmitFormatBrainText);
    // Sender, subject and recipient each take a line before the text begins.
    EXPECT_TRUE(brain.text.startsWith(QStringLiteral("alice@example.org, Alice\nReport\nbob@example.org, Bob\nCafé")));
    // These are the first characters of the PDF in base64, so finding them would mean that encoded
    // attachment data had leaked into the text.
    EXPECT_FALSE(brain.text.contains(QLatin1String("JVBER")));

    // The summary drops the quote mark and the line breaks; the text of the second part follows
    // directly, without a space between them.
    EXPECT_EQ(emitFixture("mixed.eml", EmitFormatSummaryText).text,
              QStringLiteral("Café at 5 <today> & later. quoted lineSecond inline part."));

    // For the same part, PartData gives the decoded bytes and Raw gives the characters as they
    // stand in the message.
    const Emitted pdf = emitFixture("mixed.eml", EmitFormatPartData, QStringLiteral("3"));
    EXPECT_EQ(pdf.text.toUtf8(), QByteArray("%PDF-1.4\n"));
    const Emitted raw = emitFixture("mixed.eml", EmitFormatRaw, QStringLiteral("3"));
    EXPECT_EQ(raw.text, QStringLiteral("JVBERi0xLjQK"));
    // Raw without a part number returns the whole source, which must equal the file byte for byte.
    const Emitted source = emitFixture("mixed.eml", EmitFormatRaw);
    QFile file(tbv::test::fixturePath(u"/content/mixed.eml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(source.text.toUtf8(), file.readAll());
}

// An attachment's size is the size of the file it holds, not of its transfer encoding.
TEST(MessageEmitter, AttachmentSizesAreTheDecodedSizes)
{
    // Forty is one more than a multiple of three, so its base64 form is 56 characters ending in
    // two "=". Those stand for 42 bytes less 2 of padding; counting without the padding would give
    // the wrong size.
    const QByteArray forty = "notes about the trip, forty bytes long.\n";
    ASSERT_EQ(forty.size(), 40);
    // The wrapped case has 800 base64 characters with line breaks after the first two runs of 76;
    // the breaks must not count, and 800 / 4 * 3 gives 600. The quoted case is "caf", two bytes
    // for the accented letter, a space and "au lait", so 3 + 2 + 1 + 7 = 13, because the soft line
    // break adds nothing.
    struct Case {
        const char *name, *encoding;
        QByteArray body;
        int size;
    } cases[] = {
        {"padded.txt", "base64", forty.toBase64() + "\r\n", 40},
        {"three.bin", "base64", "AAEC\r\n", 3},
        {"wrapped.bin", "base64", QByteArray(600, 'x').toBase64().insert(76, "\r\n").insert(154, "\r\n") + "\r\n", 600},
        {"quoted.txt", "quoted-printable", "caf=C3=A9 =\r\nau lait\r\n", 13}, // the last line end is the boundary's
        {"plain.txt", "7bit", "as it is\r\n", 8},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QLatin1String(c.name) + QStringLiteral(".eml"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The closing boundary follows the body directly, so each body brings the line end that
        // belongs to that boundary. This is why "as it is\r\n" counts as 8 bytes.
        f.write("Subject: sizes\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                "see the file\r\n--b\r\nContent-Type: application/octet-stream; name=" + QByteArray(c.name)
                + "\r\nContent-Disposition: attachment; filename=" + QByteArray(c.name)
                + "\r\nContent-Transfer-Encoding: " + c.encoding + "\r\n\r\n" + c.body + "--b--\r\n");
        // Closed before the emitter opens the same path, so that all buffered bytes are on disk.
        f.close();
        const Emitted html = emitFile(path, EmitFormatHTML);
        ASSERT_EQ(html.result, 0);
        // Only the second part is listed; the plain text in front of it is shown and is no
        // attachment.
        ASSERT_EQ(html.attachments.size(), 1);
        EXPECT_EQ(html.attachments.first().toMap().value(QStringLiteral("size")).toInt(), c.size);
        EXPECT_TRUE(html.text.contains(QStringLiteral("<PARAM name=\"size\" VALUE=\"%1\">").arg(c.size))) << html.text.toStdString();
    }
}

// Each part's delimiter starts a line, also after a text without a final line break (the line
// break before a boundary belongs to the boundary).
TEST(MessageEmitter, JunkTextDelimiterStartsALine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("unterminated.eml"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The line break after "first text" belongs to the boundary, so the decoded part ends without
    // one and the emitter has to add it.
    f.write("Subject: parts\nContent-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
            "first text\n--b\nContent-Type: text/html; charset=us-ascii\n\n<p>second</p>\n--b--\n");
    f.close();
    const Emitted junk = emitFile(path, EmitFormatJunkText);
    ASSERT_EQ(junk.result, 0);
    // The match allows exactly one line break before the delimiter: a missing one and a doubled
    // one both fail. The fields of the next part, such as CHARSET, start right after it.
    EXPECT_TRUE(junk.text.contains(QLatin1String("first text\n---###--- TBV-PART-DELIMITER ---###---\nCHARSET: us-ascii\n")))
        << junk.text.toStdString();
    // Two parts give three delimiters, one more than there are parts.
    EXPECT_EQ(junk.text.count(QLatin1String("---###--- TBV-PART-DELIMITER ---###---\n")), 3);
}

TEST(MessageEmitter, RequestedPartCoversItselfAndItsChildrenOnly)
{
    EXPECT_EQ(emitFixture("flowed.eml", EmitFormatText, QStringLiteral("1")).text.left(9), QStringLiteral("This line"));
    // A part number that matches nothing gives empty text.
    EXPECT_EQ(emitFixture("flowed.eml", EmitFormatText, QStringLiteral("2")).text, QString());
    // Raw keeps the transfer encoding, so the accented letter is still "=E9". The text is trimmed
    // because line breaks around the part are not what is tested.
    EXPECT_EQ(emitFixture("mixed.eml", EmitFormatRaw, QStringLiteral("1")).text.trimmed(),
              QStringLiteral("Caf=E9 at 5 <today> & later.\n> quoted line"));
}

TEST(MessageEmitter, AlternativeChoosesHtmlForDisplayAndPlainForText)
{
    const QString html = emitFixture("alternative.eml", EmitFormatHTML).text;
    EXPECT_TRUE(html.contains(QLatin1String("<b>version</b>")));
    EXPECT_FALSE(html.contains(QLatin1String("Plain version")));
    // Each text format is checked for the plain version and against the HTML one, since emitting
    // both would repeat the message.
    for (int format : {EmitFormatText, EmitFormatBrainText, EmitFormatSummaryText}) {
        const QString text = emitFixture("alternative.eml", format).text;
        EXPECT_TRUE(text.contains(QLatin1String("Plain version"))) << format;
        EXPECT_FALSE(text.contains(QLatin1String("version</b>"))) << format;
    }
    // A part asked for by number is delivered as it is: the choice between alternatives does not
    // apply, and part 2 gives the HTML.
    EXPECT_EQ(emitFixture("alternative.eml", EmitFormatPartData, QStringLiteral("2")).text.left(6), QStringLiteral("<html>"));
}

TEST(MessageEmitter, RelatedPicturesReplaceCidReferencesOrAreAppended)
{
    const Emitted e = emitFixture("related.eml", EmitFormatHTML);
    const QString url = QStringLiteral("x-tbv-message://m/INBOX?message=7&amp;part=2&amp;type=IMAGE/PNG&amp;name=logo.png");
    // The picture's URL takes the place of its references twice, and the next check makes sure
    // that no "cid:" is left, in either letter case.
    EXPECT_EQ(e.text.count(url), 2);
    EXPECT_FALSE(e.text.contains(QLatin1String("cid:"), Qt::CaseInsensitive));
    // A picture that no reference names still gets an image tag. The quote in its file name needs
    // two kinds of escaping: "&quot;" in the alt text and "%22" inside the URL.
    EXPECT_TRUE(e.text.contains(QLatin1String("<img alt=\"loose&quot;one.gif\" src=\"x-tbv-message://m/INBOX?message=7&amp;part=3&amp;type=IMAGE/GIF&amp;name=loose%22one.gif\">")));
    EXPECT_EQ(names(e.attachments, "disposition"), (QStringList{QStringLiteral("related"), QStringLiteral("related")}));
}

TEST(MessageEmitter, ForwardedMessageHeaderIsEscaped)
{
    const QString html = emitFixture("forwarded.eml", EmitFormatHTML).text;
    // These two look at the whole output, so an unescaped copy anywhere would be caught, not just
    // one in the header lines matched below.
    EXPECT_FALSE(html.contains(QLatin1String("<script>")));
    EXPECT_FALSE(html.contains(QLatin1String("<img src=x")));
    EXPECT_TRUE(html.contains(QLatin1String("<hr size=\"1\" width=\"100%\"><b>From:</b> Eve &lt;img src=x onerror=alert(1)&gt; &lt;eve@example.org&gt;<br>")));
    // Both kinds of quotes are escaped as well as the angle brackets and the ampersand, so the
    // value could not break out of an attribute either.
    EXPECT_TRUE(html.contains(QLatin1String("<b>Subject:</b> &lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;quotes&#39;<br>")));
    EXPECT_FALSE(html.contains(QLatin1String("<b>Sender:</b>"))) << "Sender only stands in for a missing From";
    EXPECT_TRUE(html.contains(QLatin1String("<b>Cc:</b>")));
    // The body of the forwarded message follows its header after two line breaks and is escaped in
    // the same way.
    EXPECT_TRUE(html.contains(QLatin1String("<br><br><div class=tbv-text-part-plain>\nInner body &lt;b&gt;not bold&lt;/b&gt;.")));
}

TEST(MessageEmitter, AttachmentNamesFromRfc2231AndDefaults)
{
    const Emitted e = emitFixture("rfc2231.eml", EmitFormatHTML);
    // The list holds the decoded names, with the euro sign and the quotes as real characters.
    EXPECT_EQ(names(e.attachments), (QStringList{QStringLiteral("very long name.bin"), QStringLiteral("€ \"rate\".bin"),
                                                 QStringLiteral("attachment")}));
    // In the markup the same name is percent-encoded from its UTF-8 bytes: the euro sign becomes
    // %E2%82%AC, the space %20 and the quote %22.
    EXPECT_TRUE(e.text.contains(QLatin1String("VALUE=\"%E2%82%AC%20%22rate%22.bin\"")));
    EXPECT_TRUE(e.text.contains(QLatin1String("<PARAM name=\"name\" VALUE=\"attachment\">")));
    // The flag tells a default name apart from a file that is really called "attachment".
    EXPECT_TRUE(e.attachments[2].toMap().value(QStringLiteral("unnamed")).toBool());
}

TEST(MessageEmitter, ReasonsChangeAttachmentsAndDateLinks)
{
    // A reply gets a line of text in place of the attachment object, and no calendar links.
    const Emitted reply = emitFixture("mixed.eml", EmitFormatHTML, QString(), EmittingReasonReply);
    EXPECT_TRUE(reply.text.contains(QLatin1String("[attachment: report.pdf]<BR>")));
    EXPECT_FALSE(reply.text.contains(QLatin1String("<OBJECT")));
    EXPECT_FALSE(reply.text.contains(QLatin1String("tbv-calendar")));
    // The PDF is no longer in the list for a reply; only the inline entry remains.
    EXPECT_EQ(names(reply.attachments, "disposition"), QStringList{QStringLiteral("inline")});

    // A draft keeps the attachment objects but marks them with the compose mode.
    const Emitted draft = emitFixture("mixed.eml", EmitFormatHTML, QString(), EmittingReasonDraft);
    EXPECT_TRUE(draft.text.contains(QLatin1String("type=\"application/x-tbv-msg-attachment\" mode=\"compose\">")));
}

TEST(MessageEmitter, FlowedTextWithAndWithoutDelSp)
{
    // A space at the end of a flowed line marks a soft break, and here it stays as the gap between
    // "soft" and "broken". With DelSp that space is removed as well, which joins the two into
    // "softbroken". The stuffed line loses its leading space in both.
    EXPECT_TRUE(emitFixture("flowed.eml", EmitFormatHTML).text.contains(QLatin1String("This line is soft broken here.<BR>Stuffed line.")));
    EXPECT_TRUE(emitFixture("flowed-delsp.eml", EmitFormatHTML).text.contains(QLatin1String("This line is softbroken here.<BR>Stuffed line.")));
    EXPECT_TRUE(emitFixture("flowed.eml", EmitFormatText).text.startsWith(QLatin1String("This line is soft broken here.\nStuffed line.")));
}

TEST(MessageEmitter, CharsetsByNameAliasAndFallback)
{
    const QString text = emitFixture("charsets.eml", EmitFormatText).text;
    // Choosing the wrong charset gives other letters and not an error, so the decoded words
    // themselves are compared.
    for (const char *expected : {"Привет", "こんにちは", "\u201Cquoted\u201D \u20AC", "café unknown", "\u201Calias\u201D"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected;
}

// Text that names no charset (no Content-Type at all, the mail library's X-UNKNOWN for 8-bit text,
// the MIME default US-ASCII) and holds UTF-8 is read as UTF-8 where it is shown, replied to and
// forwarded; 8-bit bytes that are no UTF-8 stay ISO 8859-1.
TEST(MessageEmitter, TextWithoutACharsetThatIsUtf8IsReadAsUtf8)
{
    const QByteArray head = "From: a@example.org\r\nTo: b@example.org\r\nSubject: Notes\r\n";
    // The first part names UTF-8, but the second has no Content-Type and must be judged by its own
    // bytes.
    const QByteArray mixed = head + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                                    "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nErste Zeile.\r\n--b\r\n";
    // The bytes C3 BC are one letter, U+00FC, in UTF-8. A lone FC is not valid UTF-8 and is read
    // as ISO 8859-1, which gives the same letter. When the message names iso-8859-1, C3 BC stay
    // two letters, U+00C3 and U+00BC, even though they would also pass as UTF-8.
    const struct {
        const char *name;
        QByteArray message;
        const char *text;
    } cases[] = {
        {"part without a type", mixed + "Content-Disposition: attachment; filename=notes.txt\r\n\r\nzweite Zeile mit \xc3\xbc\r\n--b--\r\n",
         "zweite Zeile mit \u00FC"},
        {"message without MIME", head + "\r\nzweite Zeile mit \xc3\xbc\r\n", "zweite Zeile mit \u00FC"},
        {"US-ASCII", head + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nGr\xc3\xbc\xc3\x9f\r\n", "Gr\u00FC\u00DF"},
        {"Latin-1 bytes", head + "\r\ndritte Zeile mit \xfc\r\n", "dritte Zeile mit \u00FC"},
        {"named charset", head + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\n\xc3\xbc\r\n", "\u00C3\u00BC"},
    };
    QTemporaryDir dir;
    for (const auto &c : cases) {
        // Each case overwrites the same path, so the checks also rely on the changed file being
        // parsed afresh.
        const QString path = dir.filePath(QStringLiteral("m.eml"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(c.message) == c.message.size());
        file.close();
        for (const int reason : {EmittingReasonDisplay, EmittingReasonReply, EmittingReasonForward}) {
            SCOPED_TRACE(testing::Message() << c.name << ", reason " << reason);
            const Emitted html = emitFile(path, EmitFormatHTML, QString(), reason);
            ASSERT_EQ(html.result, 0);
            EXPECT_TRUE(html.text.contains(QString::fromUtf8(c.text))) << html.text.toStdString();
        }
    }
}

TEST(MessageEmitter, AppleDoubleShowsOnlyTheDataFork)
{
    const Emitted e = emitFixture("appledouble.eml", EmitFormatHTML);
    // An AppleDouble file comes as two parts, the resource fork and the data; only the data may
    // appear, once in the markup and once in the list.
    EXPECT_EQ(e.text.count(QLatin1String("<OBJECT")), 1);
    EXPECT_TRUE(e.text.contains(QLatin1String("type=application/octet-stream")));
    ASSERT_EQ(e.attachments.size(), 1);
    EXPECT_EQ(e.attachments[0].toMap().value(QStringLiteral("content-type")).toString(), QStringLiteral("application/octet-stream"));
}

TEST(MessageEmitter, HeaderDictionaryCarriesTheAttachmentList)
{
    MessageCache cache(tbv::test::fixturePath(u"/content/mixed.eml"));
    cache.setMessageURL(kURL);
    ASSERT_EQ(cache.fetchMessageForRepresentationType(RepText, 0, QString(), nullptr), 0);
    QByteArray data;
    ASSERT_EQ(cache.emitMessageAs(EmitFormatHeaders, QString(), &data), 0);
    // The headers format writes no bytes here; the header is delivered as a map by
    // emitMessageHeaderAs().
    EXPECT_TRUE(data.isEmpty());
    QVariantMap headers;
    ASSERT_EQ(cache.emitMessageHeaderAs(EmitFormatHeaders, QString(), &headers), 0);
    EXPECT_EQ(headers.value(QStringLiteral("SUBJECT")).toString(), QStringLiteral("Report"));
    EXPECT_EQ(headers.value(QStringLiteral("attachments")).toList().size(), 3);
    // The map is still filled from the call before, so finding it empty shows that a format
    // without headers clears it and yet returns 0.
    EXPECT_EQ(cache.emitMessageHeaderAs(EmitFormatHTML, QString(), &headers), 0);
    EXPECT_TRUE(headers.isEmpty());
    // A null output pointer is reported as -2, apart from the -1 for a message that could not be
    // parsed.
    EXPECT_EQ(cache.emitMessageAs(EmitFormatHTML, QString(), nullptr), -2);
}

// Malformed messages parse to something and emit in every format without crashing.
TEST(MessageEmitter, BadInputNeverCrashes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The long line is above 65536 bytes, so a header reader limited to 64 KiB would lose the
    // body, which is compared at the end of this test.
    const QByteArray bigHeader = "Subject: big\nX-Long: " + QByteArray(70000, 'a') + "\n\nbody\n";
    // Only the empty file fails to parse; the other cases must yield some message, however odd.
    // The binary case passes its length, 7, because it starts with a null byte and would otherwise
    // be taken as an empty string. The nested case repeats one boundary through 80 levels.
    const struct {
        const char *name;
        QByteArray bytes;
        int parse; // expected result of parsing
    } cases[] = {
        {"no-boundary", "Content-Type: multipart/mixed\n\n--x\nContent-Type: text/plain\n\nA\n--x--\n", 0},
        {"wrong-boundary", "Content-Type: multipart/mixed; boundary=y\n\n--x\n\nA\n--x--\n", 0},
        {"no-content-type", "Subject: plain\n\nJust text.\n", 0},
        {"unknown-charset", "Content-Type: text/plain; charset=klingon\n\ncaf\xe9\n", 0},
        {"broken-base64", "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\n!!!@@@===abc\n", 0},
        {"nested-deep", QByteArray("Content-Type: multipart/mixed; boundary=a\n\n").repeated(1) + QByteArray("--a\nContent-Type: message/rfc822\n\nContent-Type: multipart/mixed; boundary=a\n\n").repeated(80), 0},
        {"big-header", bigHeader, 0},
        // A saved message that is all header has an empty body.
        {"no-blank-line", "Subject: nothing else\nFrom: a@b", 0},
        {"empty", "", MessageCacheNoBlankLine},
        {"binary", QByteArray("\x00\x01\xff\xfe\n\n\x00", 7), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QLatin1String(c.name) + QStringLiteral(".eml"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        MessageCache cache(path);
        EXPECT_EQ(cache.parse(false), c.parse);
        // Without a session stream an unusable file asks for a fetch.
        EXPECT_EQ(cache.fetchMessageForRepresentationType(RepFullMessage, 0, QString(), nullptr),
                  c.parse == 0 ? 0 : MessageCacheNeedsStream);
        // Counts through the formats as consecutive numbers, so one added outside this range would
        // not be tried. After a failed parse each of them must return -1, Raw included.
        for (int format = EmitFormatRaw; format <= EmitFormatSummaryText; ++format) {
            QByteArray data;
            EXPECT_EQ(cache.emitMessageAs(format, QString(), &data), c.parse == 0 ? 0 : -1);
        }
    }
    // A header-only parse still reads the header of a message without a blank line.
    MessageCache headerOnly(dir.filePath(QStringLiteral("no-blank-line.eml")));
    // No parse or fetch comes before this, so envelope() has to read the header by itself. It is
    // an ASSERT because the next line uses the pointer.
    ASSERT_NE(headerOnly.envelope(), nullptr);
    EXPECT_NE(headerOnly.envelope()->find("SUBJECT"), nullptr);
    MessageCache big(dir.filePath(QStringLiteral("big-header.eml")));
    ASSERT_EQ(big.fetchMessageForRepresentationType(RepText, 0, QString(), nullptr), 0);
    QByteArray text;
    ASSERT_EQ(big.emitMessageAs(EmitFormatText, QString(), &text), 0);
    // Exactly the body: no part of the long header may spill into the text.
    EXPECT_EQ(text, QByteArray("body\n"));
}

TEST(MessageEmitter, EmlxIsReadAsTheMessageItFrames)
{
    QTemporaryDir dir;
    const QByteArray message = "Subject: framed\nContent-Type: text/plain\n\nInside the frame.\n";
    // The frame is a line with the message's length in bytes (here 60), then the message, then a
    // property list. The length is computed from the message, so editing the text keeps the frame
    // valid.
    const QByteArray emlx = QByteArray::number(message.size()) + "\n" + message
                            + "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>flags</key><integer>1</integer></dict></plist>\n";
    const QString path = dir.filePath(QStringLiteral("12.emlx"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(emlx);
    f.close();
    EXPECT_EQ(emitFile(path, EmitFormatText).text, QStringLiteral("Inside the frame.\n"));
    // Raw returns the message alone, without the length line or the property list.
    EXPECT_EQ(emitFile(path, EmitFormatRaw).text.toUtf8(), message);
}

} // namespace
