// The message-store converter: message files from the fixture script turned into MIME messages that
// the project's parser reads back, the converter's edge cases as a table, and the store walk.
#include "KrTestSupport.h"
#include "content/MessageParser.h"
#include "importers/kerrowpost/KRPExport.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <gtest/gtest.h>

// parse() calls this before each message it reads, and one test parses several, so the set-up has
// to bear being called repeatedly in one process.
void storeTestMailLibrarySetUp();

using namespace tbv;

namespace {

// Owns the temporary tree the fixture script fills. The directory is deleted with the object, so a
// path taken from it is good only while the object lives.
struct Fixture {
    QTemporaryDir dir;
    Fixture() { krtest::makeFixtures(dir.path()); }
    QString inbox(const char *name) const
    {
        return dir.path() + QStringLiteral("/home/Library/Application Support/Quennick/Kerrowpost Internet/Users/Ann/"
                                           "Message Store/Inbox/") + QLatin1String(name);
    }
    QString message(const char *name) const { return dir.path() + QStringLiteral("/messages/") + QLatin1String(name); }
};

// The static is built on the first call and then shared by the tests of this file, which saves
// running the fixture script for each. In return no test may change the tree; the store walk
// checks that with a hash of the home folder.
const Fixture &fixture()
{
    static Fixture f;
    return f;
}

// A file that parseMsg rejects comes back as an empty array, so a test that needs a message checks
// for that first or looks for text that must be present.
QByteArray convert(const QString &path)
{
    const auto c = KRPExport::parseMsg(krtest::readFile(path), 12345);
    return c ? c->message : QByteArray();
}

// The parser reads from a file descriptor, so the bytes go through a temporary file. A nonzero
// result is recorded as a failure but does not stop the test; the caller then gets whatever was
// filled in.
MimeMessage parse(const QByteArray &bytes)
{
    storeTestMailLibrarySetUp();
    QTemporaryFile f;
    f.open();
    f.write(bytes);
    // QTemporaryFile buffers its writes. Without the flush the parser, reading through the raw
    // handle, could find fewer bytes than the length it is given.
    f.flush();
    MimeMessage m;
    uint32_t headerLength = 0;
    EXPECT_EQ(MessageParser::parseMessage(f.handle(), 0, uint32_t(bytes.size()), false, m, &headerLength, true), 0);
    return m;
}

// Takes the first parameter whose name matches exactly, capitals included. A missing parameter and
// one with an empty value both give an empty string.
std::string param(const std::vector<MimeParameter> &ps, const char *name)
{
    for (const auto &p : ps)
        if (p.attribute == name)
            return p.value;
    return {};
}

} // namespace

TEST(KrConvert, MessagesAsMimeTrees)
{
    // No enclosures: one UTF-8 text part whose body begins with an empty line.
    const QByteArray m0 = convert(fixture().inbox("m0"));
    ASSERT_FALSE(m0.isEmpty());
    EXPECT_TRUE(m0.contains("From: John Doe <john@example.com>\n"));
    EXPECT_TRUE(m0.contains("To: Ann Smith <ann@example.com>\n"));
    // The accented letter forces an encoded word: "Café talk" is ten bytes in UTF-8, hence sixteen
    // Base64 characters.
    EXPECT_TRUE(m0.contains("Subject: =?UTF-8?B?" + QStringLiteral("Café talk").toUtf8().toBase64() + "?=\n"));
    // The first newline ends the header line, the second ends the header and the third is the
    // body's own empty first line. The body line starting with "From " must carry a ">", or an
    // mbox reader would take it for the start of another message.
    EXPECT_TRUE(m0.contains("X-Convertor: TBVImportFromKRC\n\n\nFirst line\n>From the start\n"));
    const MimeMessage t0 = parse(m0);
    EXPECT_EQ(t0.body.type, MimeTypeText);
    EXPECT_EQ(param(t0.body.parameters, "CHARSET"), "UTF-8");

    // Two attachments: the body once, then both parts; names with quotes or non-ASCII per RFC 2231.
    const MimeMessage t2 = parse(convert(fixture().inbox("m2")));
    ASSERT_EQ(t2.body.type, MimeTypeMultipart);
    // These checks assert because the lines below index the parts; with fewer than three they
    // would read beyond the vector.
    ASSERT_EQ(t2.body.parts.size(), 3u);
    EXPECT_EQ(t2.body.parts[0].type, MimeTypeText);
    EXPECT_EQ(t2.body.parts[1].type, MimeTypeImage);
    EXPECT_EQ(t2.body.parts[1].encoding, MimeEncBase64);
    EXPECT_EQ(t2.body.parts[2].subtype, "PDF");
    const QByteArray m2 = convert(fixture().inbox("m2"));
    // Each byte outside the plain set is percent-encoded: é is C3 A9 in UTF-8 and gives %C3%A9,
    // the space %20 and the quotes %22.
    EXPECT_TRUE(m2.contains("Content-Type: application/pdf; name*=UTF-8''R%C3%A9sum%C3%A9%20%22final%22.pdf\n"));

    // A stored header with an HTML version: its own boundary, text and HTML alternatives.
    const MimeMessage t3 = parse(convert(fixture().inbox("m3")));
    ASSERT_EQ(t3.body.type, MimeTypeMultipart);
    EXPECT_EQ(t3.body.subtype, "ALTERNATIVE");
    ASSERT_EQ(t3.body.parts.size(), 2u);
    EXPECT_EQ(t3.body.parts[1].subtype, "HTML");

    // multipart/related in a stored header becomes multipart/mixed.
    const QByteArray related = convert(fixture().message("related"));
    EXPECT_TRUE(related.contains("Content-type: multipart/mixed; boundary=REL-9"));
    // Lower-cased first, so a leftover in any mixture of capitals is caught too.
    EXPECT_FALSE(related.toLower().contains("multipart/related"));
    EXPECT_EQ(parse(related).body.subtype, "MIXED");

    // A first enclosure whose lengths overrun the file: the generated header and the body only.
    const QByteArray m4 = convert(fixture().inbox("m4"));
    EXPECT_TRUE(m4.contains("body kept"));
    // The name must be gone as well: a damaged enclosure leaves no empty part or heading behind,
    // and the count of one below is the text alone.
    EXPECT_FALSE(m4.contains("big.bin"));
    EXPECT_EQ(parse(m4).body.parts.size(), 1u);

    const MimeMessage two = parse(convert(fixture().message("two-attachments")));
    ASSERT_EQ(two.body.parts.size(), 3u);
    EXPECT_EQ(two.body.parts[2].subtype, "PNG");
}

TEST(KrConvert, RejectedFilesAndDates)
{
    const QByteArray good = krtest::readFile(fixture().inbox("m1"));
    // Each row is a file image and whether it must convert. The damaged rows are derived from
    // fixture files, so they fail for the one reason named; the last row shows that an untouched
    // file passes the same call.
    const struct {
        const char *what;
        QByteArray bytes;
        bool converts;
    } rows[] = {
        {"300 bytes", QByteArray(300, '\0'), false},
        {"327 bytes", QByteArray(327, '\0'), false},
        {"cut inside the sender", krtest::readFile(fixture().inbox("m0")).chopped(10), false},
        {"form count beyond the file", [] {
             // Works on a copy, so the shared fixture stays whole. Raising the byte at offset 326
             // makes the count claim more than m0 holds, and the file must be refused rather than
             // read past its end.
             QByteArray b = krtest::readFile(fixture().inbox("m0"));
             b[326] = char(0x7F);
             return b;
         }(), false},
        {"whole", good, true},
    };
    for (const auto &row : rows)
        EXPECT_EQ(KRPExport::parseMsg(row.bytes).has_value(), row.converts) << row.what;

    const auto c = KRPExport::parseMsg(good);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->info.messageFlags, 0x21);
    // Both values are above 2147483647, the largest signed 32-bit number, so the dates have to be
    // kept unsigned. They lie 100 seconds apart, which shows up a mix-up of the two fields.
    EXPECT_EQ(c->info.dateSent, 3786825600u);
    EXPECT_EQ(c->info.dateReceived, 3786825700u);
    ASSERT_TRUE(c->info.sentTime);
    // The header's date and the registered date are one conversion.
    const QByteArray date = QDateTime::fromSecsSinceEpoch(*c->info.sentTime).toString(Qt::RFC2822Date).toLatin1();
    EXPECT_TRUE(c->message.contains("\nDate: " + QByteArray("SunMonTueWedThuFriSat").mid(
                                        (QDateTime::fromSecsSinceEpoch(*c->info.sentTime).date().dayOfWeek() % 7) * 3, 3)
                                    + ", " + date + "\n"))
        << c->message.left(300).constData();
}

TEST(KrConvert, NamesAndTypes)
{
    // A segment becomes one folder name: a slash would split it, and "." or ".." would mean an
    // existing folder. Letters beyond ASCII stay as they are.
    const struct {
        const char *display, *segment;
    } names[] = {{"Work/Old", "Work%2FOld"}, {".", "%2E"}, {"..", "%2E%2E"}, {"a\x01z", "a%01z"}, {"Caf\xc3\xa9", "Caf\xc3\xa9"}};
    for (const auto &n : names)
        EXPECT_EQ(KRPExport::segment(QString::fromUtf8(n.display)), QString::fromUtf8(n.segment)) << n.display;

    // Only the last suffix counts, as a.tar.zip shows, and a name without one gets the general
    // binary type.
    const struct {
        const char *file, *type;
    } types[] = {{"a.txt", "text/plain"},   {"a.HTM", "application/octet-stream"}, {"a.tar.zip", "application/zip"},
                 {"noext", "application/octet-stream"}, {"x.xlw", "application/vnd.ms-excel"}, {"q.qt", "video/quicktime"}};
    for (const auto &t : types)
        EXPECT_EQ(KRPExport::mime_type(QLatin1String(t.file)), QLatin1String(t.type)) << t.file;

    // The name sits after 40 bytes as a length byte and its characters, 49 bytes in all. Cut to
    // 45, only four of the eight announced characters remain, and the result must be empty rather
    // than a shortened name.
    QByteArray index(40, '\0');
    index += char(8);
    index += "Work/Old";
    EXPECT_EQ(KRPExport::IndexDisplayName(index), QStringLiteral("Work/Old"));
    EXPECT_TRUE(KRPExport::IndexDisplayName(index.left(45)).isEmpty());
}

TEST(KrConvert, StoreWalkIntoAFolder)
{
    QTemporaryDir out, data;
    const QString store = fixture().dir.path()
        + QStringLiteral("/home/Library/Application Support/Quennick/Kerrowpost Internet/Users/Ann/Message Store");
    const QByteArray before = krtest::treeHash(fixture().dir.path() + QStringLiteral("/home"));
    // Target, status folder and handler are all set before run(). The exporter gets the target's
    // address and the handler refers to lines, so both must outlive the run.
    KRPFolderTarget target(out.path());
    KRPExport exporter;
    exporter.setTarget(&target);
    exporter.setStatusFolder(data.path());
    QStringList lines;
    exporter.setStatusHandler([&](const QString &s) { lines << s; });
    exporter.run(store, QString());

    QMap<QString, int> counts;
    QDirIterator it(out.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        // Counts files by folder relative to the output; the extra 1 drops the slash. A file lying
        // directly in the output folder would be counted under an empty name and fail the
        // comparison.
        counts[QFileInfo(p).dir().path().mid(out.path().size() + 1)]++;
        EXPECT_TRUE(QFileInfo(p).fileName().startsWith(QStringLiteral("message-")));
    }
    EXPECT_EQ(counts, (QMap<QString, int>{{QStringLiteral("Kerrowpost Inbox"), 5},
                                          {QStringLiteral("Kerrowpost Sent Mail"), 1},
                                          {QStringLiteral("Work%2FOld"), 1}}));
    EXPECT_EQ(exporter.converted(), 7);
    // One bad file is reported and the walk goes on: the Inbox announces six messages and five
    // arrive, which with the two other folders makes the seven converted.
    ASSERT_EQ(exporter.problems().size(), 1);
    EXPECT_TRUE(exporter.problems().first().contains(QStringLiteral("/m5:")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Importing Kerrowpost message 6 of 6 for mailbox \"Inbox\"")));
    EXPECT_EQ(krtest::readFile(data.path() + QStringLiteral("/kr_import_status.txt")), "done");
    EXPECT_EQ(krtest::treeHash(fixture().dir.path() + QStringLiteral("/home")), before);
}
