// The outgoing MIME builder: which structure a message gets, how its parts are encoded and wrapped,
// which references it may read, and the message as the mail library writes it.
#include "sessions/CClientSMTPSession.h"
#include "sessions/OutgoingMimeBuilder.h"
#include "sessions/SmtpConnection.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include <zip.h>

using namespace tbv::sessions;

namespace {

// "ALTERNATIVE(PLAIN,RELATED(HTML,PNG))"
std::string shape(const OutgoingPart &part)
{
    std::string s = part.subtype.empty() ? "NONE" : part.subtype;
    // Only a multipart is opened up. An RFC822 part shows as its bare name even if it holds a
    // message, so the expected strings never describe what is inside a forward.
    if (part.type == kBodyMultipart) {
        s += "(";
        for (size_t i = 0; i < part.parts.size(); ++i)
            s += (i ? "," : "") + shape(part.parts[i]);
        s += ")";
    }
    return s;
}

// Searches depth first and tests a part before its children, so the first match in message order
// wins: in MIXED(PLAIN,PLAIN) a search for PLAIN gives the body text, not the attached file. The
// pointer refers into the given tree and is valid only while that tree lives.
const OutgoingPart *find(const OutgoingPart &part, const std::string &subtype)
{
    if (part.subtype == subtype)
        return &part;
    for (const OutgoingPart &child : part.parts)
        if (const OutgoingPart *found = find(child, subtype))
            return found;
    return nullptr;
}

// The smallest set of parameters the tests send. A test overwrites single keys, such as
// subjectString or toAddrs, and adds optional ones like attachments or mailTemplate. The sender
// keys matter to the results: example.com shows up again in content ids, message ids and the From
// line.
QVariantMap baseParameters(const QString &html, const QString &text = QStringLiteral("Hello"))
{
    return {{"senderDisplayName", "Ann Example"}, {"senderUserName", "ann"}, {"senderDomain", "example.com"},
            {"toAddrs", "bob@example.org"}, {"subjectString", "Hi"}, {"bodyHTMLString", html},
            {"bodyTextString", text}};
}

// Everything one deriveMainBody call hands back, gathered so that a test can look at the tree, the
// flags and the envelope together. An empty body means that the builder refused the parameters.
struct Built {
    std::optional<OutgoingPart> body;
    OutgoingEnvelope envelope;
    bool attachment = false, forwarded = false, allow8bit = true;
    QStringList temporaryFiles;
};

Built build(const QVariantMap &parameters)
{
    Built b;
    // The builder keeps hold of the caller's flag and may clear it, as EncodingAndCharsetTable
    // shows, so the flag has to be declared before the builder and outlive it.
    OutgoingMimeBuilder builder(b.allow8bit);
    b.body = builder.deriveMainBody(parameters, b.envelope, b.attachment, b.forwarded, b.temporaryFiles);
    return b;
}

class MimeBuilder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        picture = dir.filePath("pic.png");
        document = dir.filePath("notes.txt");
        QFile p(picture);
        ASSERT_TRUE(p.open(QIODevice::WriteOnly));
        // The length is given because the data contains zero bytes. Without it the array would end
        // at the first of them, after 8 bytes instead of 16.
        p.write(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
        QFile d(document);
        ASSERT_TRUE(d.open(QIODevice::WriteOnly));
        // Neither file is closed by hand. The QFile destructors flush and close them when SetUp
        // returns, which is before a test body reads them.
        d.write("line one\nline two\n");
        reads.clear();
        // The reader is set on the class, not on one builder, and the lambda captures this
        // fixture. It answers every URL with the same small message, so forwards can be built
        // without a mail server.
        OutgoingMimeBuilder::setMessageURLReader([this](const QString &url) -> std::optional<QByteArray> {
            reads << url;
            return QByteArray("From: c@example.com\r\nSubject: fwd\r\n\r\nforwarded body\r\n");
        });
    }
    // The reader outlives the test unless it is replaced. Left in place, it would point at a
    // destroyed fixture the next time a builder read a message URL.
    void TearDown() override { OutgoingMimeBuilder::setMessageURLReader({}); }

    QString objectFor(const QString &src, const QString &type, const QString &name = QStringLiteral("pic.png")) const
    {
        // All three values go into one arg call, which replaces the markers in a single pass.
        // Chained calls would go wrong with kMessageURL: its "%3A%2F%2F" contains "%3" and "%2",
        // which later calls would take for markers and fill with the name or the type.
        return QStringLiteral("<OBJECT height=\"10\" width=\"20\" name=\"%3\" src=\"%1\" type=\"%2\"></OBJECT>")
            .arg(src, type, name);
    }

    QTemporaryDir dir;
    QString picture, document;
    // The URLs passed to the reader, in the order of the calls.
    QStringList reads;
};

const QString kMessageURL = QStringLiteral("x-tbv-message://imap%3A%2F%2Fa%40h%2FINBOX?message=7&remote=3&name=fwd.eml");

} // namespace

// Runs the choice of structure as a table. Plain paragraphs collapse to one PLAIN part, and
// formatting or a template brings in ALTERNATIVE. A picture wraps the HTML in RELATED, and an
// attachment or forward wraps the whole body in MIXED. The last three rows hold the rule on
// references: a file or message that is not in the attachments list gives no part.
TEST_F(MimeBuilder, StructureFollowsTheHtmlAndItsElements)
{
    // The IMG element names the picture by its file URL while the attachments list holds the plain
    // path, so the builder has to see that both mean the same file.
    const QString fileURL = QUrl::fromLocalFile(picture).toString();
    struct Case {
        const char *name;
        QString html;
        QString mailTemplate;
        // Becomes the attachments parameter, the list of paths and message URLs the message may
        // refer to.
        QStringList registered;
        std::string shape;
        bool attachment, forwarded;
    } cases[] = {
        {"paragraphs only", "<p>hi</p><br>", {}, {}, "PLAIN", false, false},
        {"template forces html", "<p>hi</p>", "Thanks", {}, "ALTERNATIVE(PLAIN,HTML)", false, false},
        {"formatting", "<b>hi</b>", {}, {}, "ALTERNATIVE(PLAIN,HTML)", false, false},
        {"registered picture", "<b>x</b><IMG src=\"" + fileURL + "\">", {}, {picture},
         "ALTERNATIVE(PLAIN,RELATED(HTML,PNG))", false, false},
        {"picture object", "<b>x</b>" + objectFor(picture, "application/x-tbv-msg-image"), {}, {picture},
         "ALTERNATIVE(PLAIN,RELATED(HTML,PNG))", false, false},
        {"attachment object", "<p>see</p>" + objectFor(document, "application/x-tbv-msg-attachment"), {}, {document},
         "MIXED(PLAIN,PLAIN)", true, false},
        {"forwarded message", "<b>fw</b>" + objectFor(kMessageURL, "application/x-tbv-fwd-as-attachment"), {},
         {kMessageURL}, "MIXED(ALTERNATIVE(PLAIN,HTML),RFC822)", false, true},
        {"other object stays", "<b>x</b>" + objectFor(document, "application/x-other"), {}, {document},
         "ALTERNATIVE(PLAIN,HTML)", false, false},
        {"unregistered picture", "<p>x</p><IMG src=\"file:///etc/passwd\">", {}, {picture}, "PLAIN", false, false},
        {"unregistered attachment", "<p>x</p>" + objectFor("/etc/passwd", "application/x-tbv-msg-attachment"), {},
         {document}, "PLAIN", false, false},
        {"unregistered message", "<p>x</p>" + objectFor(kMessageURL, "application/x-tbv-fwd-as-attachment"), {}, {},
         "PLAIN", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one fixture. Without this, the read made by the "forwarded message" row
        // would still be in the list when the "unregistered message" row expects it to be empty.
        reads.clear();
        QVariantMap p = baseParameters(c.html);
        p["mailTemplate"] = c.mailTemplate;
        p["attachments"] = c.registered;
        const Built b = build(p);
        ASSERT_TRUE(b.body);
        EXPECT_EQ(shape(*b.body), c.shape);
        EXPECT_EQ(b.attachment, c.attachment);
        EXPECT_EQ(b.forwarded, c.forwarded);
        // Shapes such as PLAIN have no HTML part, and the block is then skipped. Where there is
        // one, the element of an attachment must not remain in the text that is sent.
        if (const OutgoingPart *html = find(*b.body, "HTML")) {
            EXPECT_EQ(html->contents.find("passwd"), std::string::npos);
            EXPECT_EQ(html->contents.find("x-tbv-msg-attachment"), std::string::npos);
        }
        // An object of a type the builder does not handle stays in the HTML as it was, even though
        // its file is registered: being listed alone does not turn it into an attachment. The name
        // is wrapped in a QString so that text is compared, not pointers.
        if (QString(c.name) == "other object stays") {
            EXPECT_NE(find(*b.body, "HTML")->contents.find("application/x-other"), std::string::npos);
        }
        // With nothing registered the message reader must not even be called; dropping the part
        // after reading it would not be enough.
        if (c.registered.isEmpty()) {
            EXPECT_TRUE(reads.isEmpty()) << reads.join(' ').toStdString();
        }
    }
}

TEST_F(MimeBuilder, PicturesAreReferencedByOneContentIdEach)
{
    const QString fileURL = QUrl::fromLocalFile(picture).toString();
    // The same file appears twice on purpose: two references must lead to one PNG part, not two.
    QVariantMap p = baseParameters("<b>x</b><IMG src=\"" + fileURL + "\"> and <IMG src=\"" + fileURL + "\">");
    p["attachments"] = QStringList{picture};
    const Built b = build(p);
    ASSERT_TRUE(b.body);
    // Has to be a fatal check, because the fixed indexes below rely on this shape: parts[1] is
    // RELATED, and its parts are the HTML followed by the picture.
    ASSERT_EQ(shape(*b.body), "ALTERNATIVE(PLAIN,RELATED(HTML,PNG))");
    const OutgoingPart &image = b.body->parts[1].parts[1];
    // The id has a part number, two groups of six digits and the sender's domain. The digits vary
    // from run to run, so only their form is checked.
    static const QRegularExpression cidForm(QStringLiteral("^<part1\\.\\d{6}\\.\\d{6}@example\\.com>$"));
    EXPECT_TRUE(cidForm.match(QString::fromStdString(image.contentID)).hasMatch()) << image.contentID;
    // The header form of the id stands in angle brackets, the cid: form in the HTML goes without
    // them. Taking size - 2 characters from index 1 drops both: "<ab>" gives "ab".
    const std::string reference = "src=\"cid:" + image.contentID.substr(1, image.contentID.size() - 2) + "\"";
    const std::string &html = b.body->parts[1].parts[0].contents;
    // Nothing else in this HTML contains an @, so counting them counts the content ids.
    EXPECT_EQ(std::count(html.begin(), html.end(), '@'), 2); // both IMG name the one part
    EXPECT_NE(html.find(reference), std::string::npos) << html;
    EXPECT_EQ(html.find("file:"), std::string::npos);
    EXPECT_EQ(image.disposition, "inline");
    EXPECT_EQ(image.encoding, kEncodingBase64);
}

TEST_F(MimeBuilder, AttachmentsAndForwardsBecomeMixedParts)
{
    QVariantMap p = baseParameters("<p>see</p>" + objectFor(document, "application/x-tbv-msg-attachment", "notes.txt")
                                   + objectFor(kMessageURL, "application/x-tbv-fwd-as-attachment"));
    // Both references have to be listed, or their parts would be missing and the shape below would
    // not match.
    p["attachments"] = QStringList{document, kMessageURL};
    const Built b = build(p);
    ASSERT_TRUE(b.body);
    ASSERT_EQ(shape(*b.body), "MIXED(PLAIN,PLAIN,RFC822)");
    const OutgoingPart &file = b.body->parts[1];
    EXPECT_EQ(file.disposition, "attachment");
    EXPECT_EQ(file.fileName, "notes.txt");
    // The contents hold the Base64 text, so the test decodes them before comparing with what SetUp
    // wrote.
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(file.contents)), QByteArray("line one\nline two\n"));
    const OutgoingPart &forward = b.body->parts[2];
    EXPECT_EQ(forward.type, kBodyMessage);
    EXPECT_EQ(forward.disposition, "attachment");
    // The forward gets no file name, although its URL carries name=fwd.eml and its element has a
    // name attribute too.
    EXPECT_TRUE(forward.fileName.empty());
    // The element's src is read as the message URL it names (unescaped once).
    EXPECT_EQ(reads, QStringList{QUrl::fromPercentEncoding(kMessageURL.toUtf8()) + "&repType=4"});
}

// A file goes as its bytes (line ends, 8-bit bytes and all) under the name the window shows, its
// text labelled with the charset the bytes are in where they tell it.
TEST_F(MimeBuilder, AttachedFilesGoAsTheirBytesUnderTheirShownNames)
{
    struct Case {
        const char *file, *shown;
        // The expected bytes after decoding, unchanged. The last row gives its length of 6 because
        // its data starts with a zero byte.
        QByteArray bytes;
        const char *charset; // nullptr: none can be told
    } cases[] = {
        {"unix.txt", "unix.txt", "one\ntwo\n", "US-ASCII"},
        {"dos.txt", "dos.txt", "one\r\ntwo", "US-ASCII"},
        {".hidden-notes.txt", "hidden-notes.txt", "Gr\xc3\xbc\xc3\x9f\xc3\xa9\n.dot line\n", "UTF-8"},
        {"latin.txt", "latin-one.txt", "Gr\xfc\xdf\n", nullptr},
        {"data.bin", "data.bin", QByteArray("\0\x01\xff\r\n\n", 6), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(QString::fromUtf8(c.file));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        // Must come before build, which opens the file by its path while f is still in scope;
        // bytes left in the buffer would be missing from the attachment.
        f.close();
        QVariantMap p = baseParameters("<p>see</p>" + objectFor(path, "application/x-tbv-msg-attachment", QString::fromUtf8(c.shown)));
        p["attachments"] = QStringList{path};
        const Built b = build(p);
        ASSERT_TRUE(b.body);
        ASSERT_EQ(b.body->parts.size(), 2u);
        const OutgoingPart &file = b.body->parts[1];
        EXPECT_EQ(file.encoding, kEncodingBase64);
        EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(file.contents)), c.bytes);
        // The name comes from the element, not from the path: ".hidden-notes.txt" goes out as
        // "hidden-notes.txt", and "latin.txt" as "latin-one.txt".
        EXPECT_EQ(QString::fromStdString(file.fileName), QUrl::fromPercentEncoding(c.shown));
        // Stays empty if the part has no charset parameter, which is what a row with nullptr
        // expects. The Latin-1 bytes are such a row: they are not valid UTF-8, and the builder
        // leaves the label off instead of guessing one.
        std::string charset;
        for (const auto &[key, value] : file.parameters)
            if (key == "charset")
                charset = value;
        EXPECT_EQ(charset, c.charset ? c.charset : "");
    }
}

// A message's part keeps the type its URL names; a part labelled only as octets, and a file, get
// theirs from the attachment lookup (the file's content, then its name).
TEST_F(MimeBuilder, AttachmentTypesComeFromTheAttachmentLookup)
{
    const QString partBase = QStringLiteral("x-tbv-message://imap%3A%2F%2Fa%40h%2FINBOX?message=7&remote=3&part=2");
    // The file has no extension, so its type can come only from its content.
    const QString pdf = dir.filePath("scan");
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n");
    f.close();
    struct Case {
        const char *name;
        QString src, shown;
        int type;
        // Expected in upper case, however the URL writes it. In the row with a plus,
        // "vnd.api%2Bjson" has to be unescaped first and then gives "VND.API+JSON".
        std::string subtype;
    } cases[] = {
        {"named type", partBase + "&type=image/png&name=a.png", "a.png", kBodyImage, "PNG"},
        {"type with a plus", partBase + "&type=application/vnd.api%2Bjson&name=a.json", "a.json", kBodyApplication,
         "VND.API+JSON"},
        {"octets by name", partBase + "&type=APPLICATION/OCTET-STREAM&name=report.pdf", "report.pdf", kBodyApplication, "PDF"},
        {"no type, by name", partBase + "&name=table.csv", "table.csv", kBodyText, "CSV"},
        {"file by content", pdf, "scan", kBodyApplication, "PDF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // As a re-edited message's attachment stands in the editor (the type in its own element is
        // not what decides).
        const QString object = QStringLiteral("<OBJECT height=\"48\" width=\"200\" src=\"%1\" type=\"application/x-tbv-msg-attachment\">"
                                              "<PARAM name=\"name\" VALUE=\"%2\"><PARAM name=\"type\" VALUE=\"application/octet-stream\">"
                                              "</OBJECT>")
                                   .arg(c.src.toHtmlEscaped(), c.shown);
        QVariantMap p = baseParameters("<p>see</p>" + object);
        // The list holds the URL as it is, whereas the element holds it HTML-escaped with each &
        // as "&amp;". The two must still match for the second part to appear.
        p["attachments"] = QStringList{c.src};
        const Built b = build(p);
        ASSERT_TRUE(b.body);
        ASSERT_EQ(b.body->parts.size(), 2u) << shape(*b.body);
        EXPECT_EQ(b.body->parts[1].type, c.type);
        EXPECT_EQ(b.body->parts[1].subtype, c.subtype);
    }
}

// The HTML part's own declaration names the charset its header names.
TEST(MimeBuilderText, TheHtmlDeclaresTheCharsetItIsSentIn)
{
    // The first text fits in Latin-1 and the second, with its euro sign, does not, so the two
    // rounds lead to different charsets.
    for (const auto &[text, charset] : {std::pair{QString::fromUtf8("gr\u00fc\u00dfe"), "ISO-8859-1"},
                                        std::pair{QString::fromUtf8("\u20ac 5"), "UTF-8"}}) {
        // The input always declares utf-8. In the first round the builder has to rewrite that to
        // ISO-8859-1, or a reader that trusts the declaration would decode the bytes wrongly.
        const Built b = build(baseParameters(QStringLiteral("<html><head><meta charset=\"utf-8\"></head><body><b>%1</b></body></html>").arg(text)));
        ASSERT_TRUE(b.body);
        const OutgoingPart *html = find(*b.body, "HTML");
        ASSERT_TRUE(html);
        // Relies on charset being the first parameter of the part.
        EXPECT_EQ(html->parameters.front().second, charset);
        EXPECT_NE(html->contents.find(std::string("<meta charset=\"") + charset + "\""), std::string::npos) << html->contents;
    }
}

// The rows pin the limit between 78 characters, which stay on one line, and 79, which break after
// the last blank that fits. A word without a blank is never cut, whatever its length.
TEST(MimeBuilderText, WrappingTable)
{
    const QString word100(100, u'w');
    const QString words79 = QString("abcd ").repeated(15) + "abcd"; // 79 characters
    const QString words78 = words79.left(78);
    struct Case {
        const char *name;
        QString text;
        // In flowed text a blank at the end of a line marks a soft break that the receiver joins
        // again. Blanks before a real line end are therefore removed when this is set, and kept
        // when it is not.
        bool flowed;
        // Inserted breaks are CRLF, while line ends already in the text stay as they were. In the
        // last row the break comes after the 73 x and their blank; the next line would then begin
        // with "From ", which mbox files use to start a message, so it gets a leading blank.
        QString expected;
    } cases[] = {
        {"long word stays whole", word100, true, word100},
        {"79 characters break after a blank", words79, true, QString("abcd ").repeated(15) + "\r\nabcd"},
        {"78 characters stay", words78, true, words78},
        {"lines that fit are kept", "one\ntwo\r\nthree", true, "one\ntwo\r\nthree"},
        {"blanks before a line end go when flowed", "end   \nnext", true, "end\nnext"},
        {"blanks stay when not flowed", "end   \nnext", false, "end   \nnext"},
        {"From is stuffed after a soft break", QString("x").repeated(73) + " From me" + QString(" y").repeated(10), true,
         QString("x").repeated(73) + " \r\n From me" + QString(" y").repeated(10)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OutgoingMimeBuilder::insertLinebreaksForPlainTextBody(c.text, c.flowed, c.flowed), c.expected);
    }
}

TEST(MimeBuilderText, EncodingAndCharsetTable)
{
    struct Case {
        const char *name;
        QString text;
        const char *mime;
        int encoding;
        QString charset;
        // The flag after the call. The builder clears it for HTML and for a line above 900 bytes,
        // even though the encoding it returns in both cases is still 8 bit.
        bool allow8bitAfter;
    } cases[] = {
        {"ascii", "hello", "text/plain", kEncoding7Bit, "US-ASCII", true},
        {"latin-1", QString::fromUtf8("gr\u00fc\u00dfe"), "text/plain", kEncoding8Bit, "ISO-8859-1", true},
        {"outside latin", QString::fromUtf8("\u20ac 5"), "text/plain", kEncoding8Bit, "UTF-8", true},
        {"control character", "form\ffeed", "text/plain", kEncodingBase64, "ISO-8859-1", true},
        {"line above 900 bytes", QString(901, u'a'), "text/plain", kEncoding8Bit, "ISO-8859-1", false},
        {"html", "<b>x</b>", "text/html", kEncoding8Bit, "ISO-8859-1", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each row, since the builder only gets a reference to it and a cleared flag
        // would carry over to the next one.
        bool allow8bit = true;
        OutgoingMimeBuilder builder(allow8bit);
        const int encoding = builder.pickEncodingForBody(c.text, QString::fromLatin1(c.mime));
        EXPECT_EQ(encoding, c.encoding);
        // The charset depends on the encoding picked just before, not on the text alone:
        // "form\ffeed" is pure ASCII, but as it goes as Base64 it is labelled ISO-8859-1. US-ASCII
        // comes only with 7 bit.
        EXPECT_EQ(OutgoingMimeBuilder::pickCharSetForBody(c.text, encoding), c.charset);
        EXPECT_EQ(allow8bit, c.allow8bitAfter);
    }
    // Attachments with mixed line ends or no final line end go as Base64.
    bool allow8bit = true;
    OutgoingMimeBuilder builder(allow8bit);
    // mixed has both CRLF and bare LF, and open lacks the last line end. Sent as text, their line
    // ends could not be restored exactly; clean has one kind throughout and may go as it is.
    const QByteArray mixed("a\r\nb\nc\n"), open("a\nb"), clean("a\nb\n");
    EXPECT_EQ(builder.pickEncodingForData(&mixed, "text/plain"), kEncodingBase64);
    EXPECT_EQ(builder.pickEncodingForData(&open, "text/plain"), kEncodingBase64);
    EXPECT_EQ(builder.pickEncodingForData(&clean, "text/plain"), kEncoding7Bit);
    // The same clean bytes go as Base64 once the type is not text, so the type counts as well as
    // the content.
    EXPECT_EQ(builder.pickEncodingForData(&clean, "image/png"), kEncodingBase64);
    // A lone LF and a lone CR each become CRLF, and an existing CRLF is not doubled. A CR that is
    // the very last byte stays alone.
    EXPECT_EQ(OutgoingMimeBuilder::forceCRLFForPart("a\nb\rc\r\nd\r"), QByteArray("a\r\nb\r\nc\r\nd\r"));
}

TEST(MimeBuilderText, PlainPartForms)
{
    bool allow8bit = true;
    OutgoingMimeBuilder builder(allow8bit);
    OutgoingEnvelope envelope;
    bool a = false, f = false;
    QStringList files;
    auto body = builder.deriveMainBody(baseParameters("", ""), envelope, a, f, files);
    ASSERT_TRUE(body);
    // An empty text still gives one empty line, not a part without contents.
    EXPECT_EQ(body->contents, "\r\n");
    // Checked fatally because the next line reads index 1: the charset comes first, then the
    // format.
    ASSERT_EQ(body->parameters.size(), 2u);
    EXPECT_EQ(body->parameters[1], std::make_pair(std::string("format"), std::string("flowed")));
    body = builder.deriveMainBody(baseParameters("", "a\fb"), envelope, a, f, files);
    EXPECT_EQ(body->encoding, kEncodingBase64);
    EXPECT_EQ(body->parameters.size(), 1u); // Base64 text is not flowed
    // Text alone is not enough: without the sender and recipient keys the result is empty, and
    // callers have to test for that before using it.
    EXPECT_FALSE(builder.deriveMainBody({{"bodyTextString", "x"}}, envelope, a, f, files));
}

// Values that contain line breaks must not be able to start a header line of their own. The breaks
// are removed and the rest is joined, so "Hello\r\nBcc: ..." comes out as "HelloBcc: ..." within
// the Subject line.
TEST(MimeBuilderText, HeaderValuesStayOnTheirLine)
{
    QVariantMap p = baseParameters("<p>x</p>");
    p["subjectString"] = "Hello\r\nBcc: victim@example.net";
    // Only the first entry of the list reaches the In-Reply-To line; the expected line ends right
    // after it.
    p["inReplyTo"] = QStringList{"<a@b>\r\nX-Evil: 1", "<second@b>"};
    p["references"] = "<r@b>";
    p["bccAddrs"] = "secret@example.net";
    p["mailTemplate"] = "T1\nX-Injected: yes";
    QByteArray text;
    ASSERT_TRUE(CClientSMTPSession::renderMessage(p, true, text));
    // The added 2 keeps the CRLF of the last header line, so the checks that end in "\r\n" work
    // for whichever header comes last.
    const QByteArray header = text.left(text.indexOf("\r\n\r\n") + 2);
    EXPECT_TRUE(header.contains("Subject: HelloBcc: victim@example.net\r\n")) << header.constData();
    EXPECT_TRUE(header.contains("In-Reply-To: <a@b>X-Evil: 1\r\n")) << header.constData();
    EXPECT_TRUE(header.contains("References: <r@b>\r\n"));
    EXPECT_TRUE(header.contains("X-Mail-Template: T1X-Injected: yes\r\n"));
    EXPECT_FALSE(header.contains("\r\nX-Evil"));
    // Looks through the whole message and not just the header: the Bcc recipient must not appear
    // anywhere in it.
    EXPECT_FALSE(text.contains("secret@"));
    EXPECT_TRUE(header.contains("From: Ann Example <ann@example.com>\r\n")) << header.constData();
    EXPECT_TRUE(header.contains("\r\nUser-Agent: "));
}

// A hundred messages rendered in a tight loop mostly share the same second, so an id made from the
// clock in seconds alone would repeat.
TEST(MimeBuilderText, MessageIdsAreDistinctWithinOneSecond)
{
    static const QRegularExpression form(QStringLiteral("^<[0-9A-F]+\\.[0-9A-F]+@example\\.com>$"));
    QSet<QString> ids;
    for (int i = 0; i < 100; ++i) {
        QByteArray text;
        ASSERT_TRUE(CClientSMTPSession::renderMessage(baseParameters("<p>x</p>"), true, text));
        const qsizetype at = text.indexOf("Message-ID: ");
        ASSERT_GE(at, 0);
        // "Message-ID: " is 12 characters long, so the id starts at at + 12 and runs up to the end
        // of that line.
        const QString id = QString::fromLatin1(text.mid(at + 12, text.indexOf("\r\n", at) - at - 12));
        EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
        ids.insert(id);
    }
    // The set drops duplicates, so a single repeated id would leave fewer than 100.
    EXPECT_EQ(ids.size(), 100);
}

TEST(MimeBuilderText, LongRecipientListsRender)
{
    QStringList to;
    for (int i = 0; i < 9000; ++i)
        to << QStringLiteral("person%1@example.org").arg(i);
    QVariantMap p = baseParameters("<p>x</p>");
    p["toAddrs"] = to.join(", ");
    // Makes sure the list really is long: 9000 addresses with their separators come to about
    // 215000 characters.
    ASSERT_GT(p["toAddrs"].toString().size(), 200000);
    QByteArray text;
    ASSERT_TRUE(CClientSMTPSession::renderMessage(p, true, text));
    EXPECT_TRUE(text.contains("person0@example.org"));
    EXPECT_TRUE(text.contains("person8999@example.org"));
    OutgoingEnvelope envelope;
    envelope.to = p["toAddrs"].toString().toStdString();
    // The same list must also split into every single recipient for the envelope, not only appear
    // in the header text.
    EXPECT_EQ(SmtpConnection::recipients(envelope).size(), 9000u);
}

// Each entry is the host, an optional port, the quoted user if authentication is on, and one
// security switch. Port 0 leaves the port out. The rows with port 25, or with port 0 and no SSL,
// get a second entry for port 587 to try next; the others name just one server.
TEST(MimeBuilderText, HostListsNameOnlyAServerAndAUser)
{
    SmtpServerSettings s;
    s.host = "mail.example.com";
    s.user = "ann";
    struct Case {
        int port, security;
        bool auth;
        std::vector<std::string> hosts;
    } cases[] = {
        {25, 101, true, {"mail.example.com:25/user=\"ann\"/tls", "mail.example.com:587/user=\"ann\"/tls"}},
        {0, 100, false, {"mail.example.com/notls", "mail.example.com:587/notls"}},
        {465, 102, true, {"mail.example.com:465/user=\"ann\"/ssl"}},
        {0, 102, true, {"mail.example.com/user=\"ann\"/ssl"}},
        {2525, 99, true, {"mail.example.com:2525/user=\"ann\"/tryssl"}},
    };
    for (const Case &c : cases) {
        s.port = c.port;
        s.security = c.security;
        s.authenticate = c.auth;
        EXPECT_EQ(SmtpConnection::hostList(s), c.hosts);
    }
    // The loop leaves the values of its last row in s, so port and security are set again here.
    // Authentication stays on from that row, which the expected user part needs.
    s.port = 465;
    s.security = 102;
    // Quotes inside the user name are dropped, so the slashes after them remain within the one
    // quoted value and are not read as switches.
    s.user = "ann\"/notls/user=\"x";
    EXPECT_EQ(SmtpConnection::hostList(s), std::vector<std::string>{"mail.example.com:465/user=\"ann/notls/user=x\"/ssl"});
    // A host name with a slash cannot be cleaned up this way, so no entry is made at all and the
    // list is empty.
    s.host = "evil/notls";
    EXPECT_TRUE(SmtpConnection::hostList(s).empty());
}

TEST(MimeBuilderText, FoldersAreZippedWithoutFollowingLinks)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("My Folder");
    ASSERT_TRUE(QDir().mkpath(folder + "/sub"));
    QFile inside(folder + "/sub/a.txt");
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.write("inside");
    inside.close();
    QFile outside(dir.filePath("secret.txt"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("outside");
    outside.close();
    ASSERT_TRUE(QFile::link(dir.filePath("secret.txt"), folder + "/link.txt"));
    // This link points to the directory that contains the folder itself. Following it would lead
    // back into the folder again and again, as well as pulling in secret.txt.
    ASSERT_TRUE(QFile::link(dir.path(), folder + "/up"));

    const QString first = OutgoingMimeBuilder::zipFolderForPath(folder);
    // The second call finds the name taken by the first archive and adds "_1" instead of
    // overwriting it.
    const QString second = OutgoingMimeBuilder::zipFolderForPath(folder);
    EXPECT_EQ(QFileInfo(first).fileName(), "My Folder.zip");
    EXPECT_EQ(QFileInfo(second).fileName(), "My Folder_1.zip");
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(first).constData(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    QStringList names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
        names << QString::fromUtf8(zip_get_name(archive, i, 0));
    zip_close(archive);
    // The order of entries in the archive is not part of what is tested, so the names are sorted
    // before comparing. Folders have entries of their own, ending in a slash, and neither link has
    // one.
    names.sort();
    EXPECT_EQ(names, (QStringList{"My Folder/", "My Folder/sub/", "My Folder/sub/a.txt"}));
    // Both archives are deleted by the test, because one left behind could take the plain name and
    // shift the numbering in a later run.
    QFile::remove(first);
    QFile::remove(second);
    // Only folders are zipped; for a plain file the returned path is empty.
    EXPECT_TRUE(OutgoingMimeBuilder::zipFolderForPath(dir.filePath("secret.txt")).isEmpty());
}

TEST(MimeBuilderText, RedirectTextAddsResentLinesAndCrlf)
{
    const QByteArray raw("From: a@example.com\nSubject: s\n\nbody line\nmore\n");
    // The Resent lines go at the end of the existing header block, just before the blank line, and
    // the original headers keep their order. Every bare LF of the input, in header and body alike,
    // becomes CRLF.
    const QByteArray out = CClientSMTPSession::redirectText(raw, "x@example.org", "Ann <ann@example.com>",
                                                            "Mon, 14 Dec 2026 10:00:00 +0000");
    EXPECT_EQ(out, QByteArray("From: a@example.com\r\nSubject: s\r\nResent-To: x@example.org\r\n"
                              "Resent-From: Ann <ann@example.com>\r\nResent-Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
                              "\r\nbody line\r\nmore\r\n"));
    // Without a body after the header block nothing is added.
    EXPECT_EQ(CClientSMTPSession::redirectText("From: a@b\n\n", "x@y", "", "d"), QByteArray("From: a@b\r\n\r\n"));
}
