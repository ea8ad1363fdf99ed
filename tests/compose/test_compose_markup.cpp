// The OBJECT markup of attached and dropped files, folder sizes, pasted picture files, the message
// size estimate, the MIME type of attachments and the print content of a message being written.
#include "compose/ComposeObjectMarkup.h"
#include "compose/ComposePrintContent.h"
#include "core/Attachment.h"
#include "support/ScopedTempFolder.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

// Readable strings in failures.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

#include <sys/stat.h>
#include <unistd.h>

using namespace tbv;
using namespace tbv::compose;

namespace {

// Returns the full path of the new file. The QFile closes when the function returns, so the bytes
// are on disk before a caller measures them. A folder inside `name` must exist already, since
// opening the file does not create it.
QString writeFile(const QDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
}

// The format is passed as "png" explicitly, so the content is PNG whatever the suffix in `name`
// looks like, as with "tall.PNG".
QString writePicture(const QDir &dir, const QString &name, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path, "png"));
    return path;
}

// Gives the raw, still percent-encoded value of one attribute. The whitespace in front of the name
// keeps it from matching the tail of a longer attribute name. A missing attribute yields an empty
// string, so a comparison with "" cannot tell absent from empty. `name` goes into the pattern
// unescaped and must hold no regex characters.
QString attribute(const QString &markup, const QString &name)
{
    const QRegularExpression re(QStringLiteral("\\s%1=\"([^\"]*)\"").arg(name));
    return re.match(markup).captured(1);
}

} // namespace

TEST(ComposeMarkup, AttachmentObjectEscapesPathAndName)
{
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    // The name holds a quote, an ampersand, angle brackets and spaces, which could end the
    // attribute or the tag early if they were written as they are. The content is five bytes,
    // which gives the size checked below.
    const QString path = writeFile(dir, QStringLiteral("my \"report\" & <notes>.txt"), "12345");
    const auto markup = objectMarkupForFile(path, false, 0);
    // A fatal check, because the lines after it dereference the optional.
    ASSERT_TRUE(markup);
    EXPECT_TRUE(markup->startsWith(QStringLiteral("<OBJECT height=\"48\" width=\"180\" src=\"")));
    EXPECT_TRUE(markup->endsWith(QStringLiteral("\"></OBJECT>")));
    EXPECT_EQ(attribute(*markup, QStringLiteral("type")), QStringLiteral("application/x-tbv-msg-attachment"));
    EXPECT_EQ(attribute(*markup, QStringLiteral("size")), QStringLiteral("5"));
    EXPECT_EQ(attribute(*markup, QStringLiteral("name")), QStringLiteral("my%20%22report%22%20%26%20%3Cnotes%3E.txt"));
    // Decoding `src` must give back the exact path, so the encoding loses nothing even for the
    // awkward characters.
    EXPECT_EQ(QUrl::fromPercentEncoding(attribute(*markup, QStringLiteral("src")).toUtf8()), path);
    EXPECT_FALSE(markup->contains(u'&') && !markup->contains(QStringLiteral("%26")));
}

TEST(ComposeMarkup, DraggedPicturesBecomePictureObjectsAndAttachedOnesDoNot)
{
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    // The picture counts as oversized when either side exceeds 128: 129x50 and 10x300 do, while
    // 128x128 sits on the limit and does not. The upper-case suffix shows that the picture test
    // ignores case. The last row has the same size as the first but is not dragged, so it becomes
    // a plain attachment.
    struct Case {
        const char *name;
        QSize size;
        bool dragged;
        const char *type;
        const char *oversized;
    } cases[] = {
        {"wide.png", {129, 50}, true, "application/x-tbv-msg-image", "true"},
        {"square.png", {128, 128}, true, "application/x-tbv-msg-image", "false"},
        {"tall.PNG", {10, 300}, true, "application/x-tbv-msg-image", "true"},
        {"attached.png", {129, 50}, false, "application/x-tbv-msg-attachment", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writePicture(dir, QString::fromUtf8(c.name), c.size);
        const auto markup = objectMarkupForFile(path, c.dragged, 4);
        ASSERT_TRUE(markup);
        EXPECT_EQ(attribute(*markup, QStringLiteral("type")), QString::fromUtf8(c.type));
        // The attached file expects "", which `attribute` also returns when the markup has no such
        // attribute.
        EXPECT_EQ(attribute(*markup, QStringLiteral("tbvOversizedImage")), QString::fromUtf8(c.oversized));
        EXPECT_EQ(attribute(*markup, QStringLiteral("size")).toLongLong(), QFileInfo(path).size());
        if (c.dragged) {
            EXPECT_EQ(attribute(*markup, QStringLiteral("width")).toInt(), c.size.width());
            EXPECT_EQ(attribute(*markup, QStringLiteral("height")).toInt(), c.size.height());
            // The 4 passed as the last argument of `objectMarkupForFile` comes back here
            // unchanged.
            EXPECT_EQ(attribute(*markup, QStringLiteral("tbvPreferredSize")), QStringLiteral("4"));
            EXPECT_EQ(attribute(*markup, QStringLiteral("tbvOriginalPath")), attribute(*markup, QStringLiteral("src")));
            // The order the picture plug-in and the MIME builder expect.
            EXPECT_TRUE(markup->startsWith(QStringLiteral("<OBJECT height=")));
            // The space before `src=` makes the search find the attribute itself and not the end
            // of a longer name.
            EXPECT_LT(markup->indexOf(QStringLiteral("tbvPreferredSize")), markup->indexOf(QStringLiteral(" src=")));
        }
    }
}

TEST(ComposeMarkup, FoldersLinksAndOtherFiles)
{
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    ASSERT_TRUE(dir.mkpath(QStringLiteral("folder/inner")));
    writeFile(dir, QStringLiteral("folder/a.bin"), QByteArray(10000, 'a'));
    writeFile(dir, QStringLiteral("folder/inner/b.bin"), QByteArray(5000, 'b'));
    const QString target = writeFile(dir, QStringLiteral("target.txt"), "abc");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(dir.filePath(QStringLiteral("link.txt"))).constData()), 0);
    // A fifo exists but is neither a regular file nor a folder. Opening one for reading would
    // normally block until a writer appears.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600), 0);

    // The sum has to include the nested folder: a.bin alone is 10000 bytes, which rounds up to
    // 10240 and fails the first check. With b.bin it is 15000, and the smallest multiple of 1024
    // that passes both checks is 15360. The exact total is left open.
    const quint64 folderSize = computeFolderSize(dir.filePath(QStringLiteral("folder")));
    EXPECT_GE(folderSize, 15000u);
    EXPECT_EQ(folderSize % 1024, 0u);
    EXPECT_EQ(computeFolderSize(dir.filePath(QStringLiteral("missing"))), 0u);

    // Passed as dragged, yet a folder is still an attachment, and its size is the one
    // `computeFolderSize` reports.
    const auto folder = objectMarkupForFile(dir.filePath(QStringLiteral("folder")), true, 0);
    ASSERT_TRUE(folder);
    EXPECT_EQ(attribute(*folder, QStringLiteral("type")), QStringLiteral("application/x-tbv-msg-attachment"));
    EXPECT_EQ(attribute(*folder, QStringLiteral("size")).toULongLong(), folderSize);

    // The link is followed: 3 is the length of "abc" in the target, not the size of the link
    // itself.
    const auto link = objectMarkupForFile(dir.filePath(QStringLiteral("link.txt")), false, 0);
    ASSERT_TRUE(link);
    EXPECT_EQ(attribute(*link, QStringLiteral("size")), QStringLiteral("3"));

    EXPECT_FALSE(objectMarkupForFile(dir.filePath(QStringLiteral("missing.txt")), false, 0));
    EXPECT_FALSE(objectMarkupForFile(dir.filePath(QStringLiteral("fifo")), true, 0));
}

TEST(ComposeMarkup, SafeAttachmentNames)
{
    // Everything up to the last slash or backslash goes, then leading dots and control characters.
    // A name with nothing left, such as "....", becomes "attachment". Dots further in, spaces and
    // accented letters stay.
    const struct {
        QString in;
        const char *out;
    } cases[] = {
        {QStringLiteral("report.pdf"), "report.pdf"},
        {QStringLiteral("../../etc/passwd"), "passwd"},
        {QStringLiteral("..\\..\\boot.ini"), "boot.ini"},
        {QStringLiteral("...hidden"), "hidden"},
        {QStringLiteral("a\u0000b\u0007c\nd.txt"), "abcd.txt"},
        {QStringLiteral("...."), "attachment"},
        {QString(), "attachment"},
        {QStringLiteral("r\u00e9sum\u00e9 1.doc"), "r\u00e9sum\u00e9 1.doc"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(safeAttachmentName(c.in), QString::fromUtf8(c.out)) << c.in.toStdString();
}

// A message forwarded whole is named after its whole subject; a slash in it cuts nothing.
TEST(ComposeMarkup, AForwardedMessageIsNamedAfterItsSubject)
{
    // Separators turn into dashes here instead of cutting the name, so "19/20" gives "19-20" and
    // "..\boot" gives "-boot" once the leading dots are gone. A blank subject falls back to
    // "message". The result is percent-encoded after ".eml" is added or before, with the same
    // outcome.
    const struct {
        QString subject;
        const char *name;
    } cases[] = {
        {QStringLiteral("Minutes"), "name=\"Minutes.eml\""},
        {QStringLiteral("[dev] Patch 19/20: tidy"), "name=\"%5Bdev%5D%20Patch%2019-20%3A%20tidy.eml\""},
        {QStringLiteral("..\\boot"), "name=\"-boot.eml\""},
        {QStringLiteral("  "), "name=\"message.eml\""},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(forwardedMessageMarkup(QStringLiteral("x-tbv-message://3?message=4&remote=5"), c.subject, 10)
                        .contains(QLatin1String(c.name)))
            << forwardedMessageMarkup(QStringLiteral("x"), c.subject, 10).toStdString();
}

TEST(ComposeMarkup, MessageSizeText)
{
    // The text shows the encoded size, not the raw one. 100000 bytes grow to 133333, plus 2 * 1666
    // makes 136665, which is 133 KB; without the second term it would read 130 KB. Likewise 3 MB
    // becomes 4299160 bytes, or 4.1 MB.
    const struct {
        qint64 bytes;
        const char *text;
    } cases[] = {
        {0, "0 KB"},
        {768, "1 KB"},
        {100000, "133 KB"},
        {786432, "1.0 MB"},
        {3 * 1048576, "4.1 MB"},
    };
    // Base64 turns 3 bytes into 4, so 786432 becomes 1048576. Two more bytes are added for each
    // full 80 characters; the division drops the remainder, giving 13107 pairs.
    EXPECT_EQ(estimatedEncodedSize(786432), 1048576 + 2 * (1048576 / 80));
    for (const auto &c : cases)
        EXPECT_EQ(messageSizeText(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

TEST(ComposeMarkup, PastedPicturesArePrivateNewFiles)
{
    QTemporaryDir tmp;
    // Must stay alive for all the calls below, which find their folder under the temporary path.
    // Declared after `tmp`, it is destroyed before that folder is deleted.
    const ScopedTempFolder tmpFolder(tmp.path());
    const QString folder = pastedPicturesFolder();
    ASSERT_EQ(folder, QDir(tmp.path()).filePath(QStringLiteral("TBV Pasted Images")));

    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    const QString first = writePastedPicture(image);
    // The suggested name loses its folder part and its suffix: "../shot.png" ends up as "shot-"
    // plus a distinguishing part and ".jpg", inside the same folder.
    const QString second = writePastedPicture(image, QStringLiteral("../shot.png"));
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(first, second);
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith(QStringLiteral("pasted-image-")));
    EXPECT_TRUE(QFileInfo(second).fileName().startsWith(QStringLiteral("shot-")));
    EXPECT_EQ(QFileInfo(second).absolutePath(), folder);
    for (const QString &path : {first, second}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask drops the file type bits from `st_mode`, leaving only the permissions.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Only the dimensions are compared, because JPEG is lossy and the pixels need not match.
        EXPECT_EQ(QImage(path).size(), QSize(40, 30));
        EXPECT_TRUE(path.endsWith(QStringLiteral(".jpg")));
    }
    struct stat dirStat {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &dirStat), 0);
    EXPECT_EQ(dirStat.st_mode & 0777, 0700u);
    // An empty path is how a failure is reported, here for a null image.
    EXPECT_TRUE(writePastedPicture(QImage()).isEmpty());

    // A folder name taken by a link elsewhere: a new private folder, nothing written through the link.
    QTemporaryDir other;
    // The real folder has to go first, since `symlink` fails when the name is already taken.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_EQ(::symlink(QFile::encodeName(other.path()).constData(), QFile::encodeName(folder).constData()), 0);
    const QString third = writePastedPicture(image);
    ASSERT_FALSE(third.isEmpty());
    // The slash is added so that a sibling folder whose name merely begins with the same text is
    // not mistaken for this one.
    EXPECT_FALSE(third.startsWith(folder + u'/'));
    EXPECT_TRUE(QDir(other.path()).isEmpty());
    // This removes the link itself and leaves `other` alone. The replacement folder is found
    // through the path of the picture, as its name is not known beforehand.
    QFile::remove(folder);
    QDir(QFileInfo(third).absolutePath()).removeRecursively();
}

TEST(AttachmentMime, FilesAndPartURLs)
{
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    const QString pdf = writeFile(dir, QStringLiteral("paper.pdf"), "%PDF-1.4\n%%EOF\n");
    const QString noDot = writeFile(dir, QStringLiteral("README"), "plain words\n");
    Attachment file = Attachment::withFullFilePath(pdf);
    EXPECT_EQ(file.mimeType(), QStringLiteral("application/pdf"));
    EXPECT_EQ(file.fileName(), QStringLiteral("paper.pdf"));
    EXPECT_EQ(file.fileSize(), 15u);
    // Without a dot the whole name, in lower case, serves as the extension. With several dots only
    // the last part counts, and a file that does not exist reports size 0.
    EXPECT_EQ(Attachment::withFullFilePath(noDot).extension(), QStringLiteral("readme"));
    EXPECT_EQ(Attachment::withFullFilePath(dir.filePath(QStringLiteral("gone.tar.gz"))).extension(), QStringLiteral("gz"));
    EXPECT_EQ(Attachment::withFullFilePath(dir.filePath(QStringLiteral("gone.tar.gz"))).fileSize(), 0u);

    // Names are percent-decoded, so "a%20b.jpg" gives "a b.jpg" and its type. With neither `name`
    // nor `type` in the URL, the name is empty and the type is the default.
    const struct {
        const char *url;
        const char *name;
        const char *type;
    } cases[] = {
        // "type" wins unless it is octet-stream (any case); then the name decides.
        {"x-tbv-message://3/?message=7&part=2&type=image/png&name=x.pdf", "x.pdf", "image/png"},
        {"x-tbv-message://3/?message=7&part=2&type=APPLICATION/Octet-Stream&name=x.pdf", "x.pdf", "application/pdf"},
        {"x-tbv-message://3/?message=7&part=2&name=a%20b.jpg", "a b.jpg", "image/jpeg"},
        // "name" is read by its own key, never inside "filename".
        {"x-tbv-message://3/?message=7&filename=evil.exe&part=2&name=good.txt", "good.txt", "text/plain"},
        {"x-tbv-message://3/?message=7&filename=evil.exe", "", "application/octet-stream"},
        {"x-tbv-message://3/?message=7&part=2&name=blob.zzzunknown", "blob.zzzunknown", "application/octet-stream"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        Attachment a = Attachment::withURL(QString::fromUtf8(c.url));
        EXPECT_EQ(a.fileName(), QString::fromUtf8(c.name));
        EXPECT_EQ(a.mimeType(), QString::fromUtf8(c.type));
    }
}

TEST(AttachmentMime, BundledTableAfterTheDatabase)
{
    // Names the desktop database may not know fall back to the bundled table, then its default.
    EXPECT_EQ(Attachment::findMimeType(QString(), QStringLiteral("x.jiff")), QStringLiteral("image/gif"));
    // A name without a dot gets the default type. The next line pins that default to a literal, so
    // this comparison cannot pass on a wrong shared value.
    EXPECT_EQ(Attachment::findMimeType(QString(), QStringLiteral("noextension")), Attachment::defaultMimeType());
    EXPECT_EQ(Attachment::defaultMimeType(), QStringLiteral("application/octet-stream"));
}

TEST(ComposePrint, ContentForPrinting)
{
    PrintFields fields;
    fields.from = QStringLiteral("Grace <grace@example.org>");
    fields.to = QStringLiteral("ada@example.org, bob@example.org");
    fields.subject = QStringLiteral("Figures");
    fields.source = QStringLiteral("<html><body><div id=\"x-tbv-signature\">G</div><object src=\"/a\"></object></body></html>");
    // A fixed moment in the middle of December, so a conversion to any local time zone keeps the
    // year. Only the year is checked below, which leaves the date format free.
    fields.date = QDateTime(QDate(2026, 12, 15), QTime(10, 0), QTimeZone::utc());
    const QVariantMap content = contentForPrinting(fields);
    EXPECT_EQ(content.value(QStringLiteral("FROM")).toString(), fields.from);
    EXPECT_EQ(content.value(QStringLiteral("TO")).toString(), fields.to);
    EXPECT_EQ(content.value(QStringLiteral("SOURCE")).toString(), fields.source);
    EXPECT_TRUE(content.value(QStringLiteral("DATE")).toString().contains(QStringLiteral("2026")));
    EXPECT_TRUE(content.contains(QStringLiteral("DRAFT")));
    // Fields left unset get no key at all, rather than a blank value.
    for (const char *absent : {"FULLNAME", "CC", "BCC", "REPLY-TO"})
        EXPECT_FALSE(content.contains(QLatin1String(absent))) << absent;
    // With nothing filled in, only the date and the draft entry remain. QVariantMap keeps its keys
    // sorted, so the expected list must be in alphabetical order.
    const QVariantMap empty = contentForPrinting({});
    EXPECT_EQ(empty.keys(), QStringList({QStringLiteral("DATE"), QStringLiteral("DRAFT")}));

    EXPECT_EQ(accountDomain(QStringLiteral("grace@example.org")), QStringLiteral("example.org"));
    // The split is at the first "@", so the rest may contain another one. Without any "@" the
    // domain is empty.
    EXPECT_EQ(accountDomain(QStringLiteral("a@b@c")), QStringLiteral("b@c"));
    EXPECT_EQ(accountDomain(QStringLiteral("nobody")), QString());
}
