// The attachment plug-in in a real message page: what it draws for each attachment, saving through
// its save panel (names made safe, never replacing a file, never executable), objects the host
// refuses, and tbvtool attachments and render as a person runs them.
#include "support/ConfinedRun.h"
#include "support/EventLoop.h"
#include "support/WebTestSupport.h"
#include "support/StoreFixture.h"
#include "support/ToolRun.h"

#include "web/MessagePage.h"
#include "web/MessageProtocol.h"
#include "web/PluginFiles.h"
#include "web/PluginHost.h"
#include "web/WebSchemes.h"

#include "content/MessageCacheManager.h"
#include "database/SQLMailbox.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QUrl>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "support/TestPaths.h"

using namespace tbv;
using namespace tbv::web;
using namespace std::chrono_literals;

namespace {

// The initializer runs during static initialization, so the plug-in path is in the environment
// before any test body here can cause plug-ins to be looked up.
const bool s_pluginPath = [] {
    qputenv("TBV_PLUGIN_PATH", tbv::test::pluginBuildPath().toLocal8Bit());
    return true;
}();

// A fixture that cannot be opened gives an empty array, so the failure shows in the assertions of
// the test that asked for it.
QByteArray fixture(const char *name)
{
    QFile file(tbv::test::fixturePath(u"/web/") + QLatin1String(name));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

TEST(AttachmentFiles, NamesAreMadeSafeAndFilesNeverReplacedOrExecutable)
{
    TBV_CONFINED();
    // Leading dots and spaces go, in any mixture, and separators and control characters each
    // become an underscore. So "../../etc/passwd" loses its first two dots and its three slashes
    // turn into "_", giving "_.._etc_passwd". When nothing remains, as with "...", the name is
    // "attachment".
    const struct {
        const char *given;
        const char *safe;
    } names[] = {{"report.pdf", "report.pdf"}, {"../../etc/passwd", "_.._etc_passwd"}, {"..\\win.ini", "_win.ini"},
                 {".hidden", "hidden"}, {"...", "attachment"}, {"", "attachment"}, {"a\nb\tc\x01", "a_b_c_"},
                 {"/", "_"}, {" .profile", "profile"}, {" . .. x", "x"}};
    for (const auto &n : names)
        EXPECT_EQ(sanitizedFileName(QString::fromUtf8(n.given)), QString::fromUtf8(n.safe)) << n.given;
    const QString root = tbvtest::confinedRoot();
    // Both saves ask for the same name, so the second has to find a free one; the different
    // contents show which file is which.
    const QString first = saveNewFile(root, sanitizedFileName(QStringLiteral("../../x.sh")), "one");
    const QString second = saveNewFile(root, sanitizedFileName(QStringLiteral("../../x.sh")), "two");
    EXPECT_EQ(QFileInfo(first).fileName(), "_.._x.sh");
    EXPECT_EQ(QFileInfo(second).fileName(), "_.._x 2.sh");
    EXPECT_EQ(QFileInfo(first).absolutePath(), QDir(root).absolutePath());
    QFile one(first);
    ASSERT_TRUE(one.open(QIODevice::ReadOnly));
    EXPECT_EQ(one.readAll(), "one") << "the first file is kept";
    EXPECT_FALSE(QFileInfo(second).permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther));
    // This count has to come before the later saves into the same folder. Hidden entries are
    // included so that a leftover temporary file with a leading dot would be counted too.
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary file is left";
    // A missing folder is not created; the empty path is how saveNewFile reports failure.
    EXPECT_TRUE(saveNewFile(root + QStringLiteral("/missing"), QStringLiteral("a"), "x").isEmpty());
    // A name that starts with ":" is a file in the folder like any other, not a path of its own.
    EXPECT_EQ(QFileInfo(saveNewFile(root, sanitizedFileName(QStringLiteral(": .x")), "c")).absoluteFilePath(),
              QDir(root).absolutePath() + QStringLiteral("/: .x"));

    // A long name is cut before its extension, also between multi-byte letters; the number of a
    // second file goes before the extension, and what a replaced "/" leaves is no extension.
    const QString longName = sanitizedFileName(QString(150, QChar(0x00e9)) + QStringLiteral(".pdf"));
    // The name starts as 150 two-byte letters plus ".pdf", 304 bytes in UTF-8. With a limit of 200
    // bytes, 196 remain for the stem, which is exactly 98 letters, so these three checks together
    // pin the cut to one result.
    EXPECT_TRUE(longName.endsWith(QLatin1String(".pdf"))) << longName.toStdString();
    EXPECT_LE(longName.toUtf8().size(), 200);
    EXPECT_TRUE(longName.startsWith(QString(98, QChar(0x00e9)))) << longName.toStdString();
    // Only the last extension counts, so "archive.tar.gz" is numbered before ".gz". The number is
    // added after the length cut: the long name's second file has 196 + 2 + 4 = 202 bytes, so the
    // 200-byte limit belongs to sanitizedFileName and not to the numbered result.
    const struct {
        QString name;
        QString second;
    } numbered[] = {{longName, longName.chopped(4) + QStringLiteral(" 2.pdf")},
                    {sanitizedFileName(QStringLiteral("../../x")), QStringLiteral("_.._x 2")},
                    {QStringLiteral("archive.tar.gz"), QStringLiteral("archive.tar 2.gz")}};
    for (const auto &n : numbered) {
        // The first save takes the plain name, which forces the second to be numbered; without it
        // there would be nothing to collide with.
        ASSERT_FALSE(saveNewFile(root, n.name, "a").isEmpty()) << n.name.toStdString();
        EXPECT_EQ(QFileInfo(saveNewFile(root, n.name, "b")).fileName(), n.second) << n.name.toStdString();
    }
}

// Puts a message in a temporary store and shows it in a real page, with the save panel and alerts
// replaced by handlers that record what they are given. stored() writes the source and returns the
// uid that show() turns into a message URL. The handlers are static on PluginHost and capture the
// fixture, so they last beyond one page and must be removed in TearDown.
class AttachmentPageTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        MessageCacheManager::setCacheRootPath(m_dir.path() + QStringLiteral("/cache"));
        PluginHost::setSavePanel([this](const QString &, const QString &name) {
            m_proposed << name;
            return QDir(m_saves.path()).filePath(name);
        });
        PluginHost::setAlertHandler([this](const QString &, const QString &text) { m_alerts << text; });
    }
    void TearDown() override
    {
        // Both handlers hold a pointer to this fixture, which is destroyed after the test; leaving
        // them set would let a later page call into a dead object.
        PluginHost::setSavePanel({});
        PluginHost::setAlertHandler({});
        StoreTest::TearDown();
    }
    // The source is cached under the mailbox URL and the row's uid, so both must belong to the
    // same message that is later shown. The -1 given to newMailbox matches the -1 that show() puts
    // in the message URL.
    qint64 stored(const QByteArray &source)
    {
        const tbv::Ref<SQLMailbox> mailbox = newMailbox(-1);
        const tbv::Ref<SQLMessage> row = newMessage(mailbox->uid(), QStringLiteral("a@example.org"), QStringLiteral("Files"));
        EXPECT_TRUE(test::writeCachedSource(mailbox->url().toString(), row->uid(), source));
        return row->uid();
    }
    // Returns true only when the page loaded successfully and its plug-ins became ready. The order
    // of the conditions matters: the signal's argument may be read only once the spy is known not
    // to be empty, and plug-ins are waited for only after a good load.
    bool show(MessagePage &page, qint64 uid)
    {
        // The spy is connected before loading starts so that an early loadFinished cannot be
        // missed.
        QSignalSpy finished(&page, &QWebEnginePage::loadFinished);
        page.showMessage(MessageProtocol::messageURL(-1, uid, 0));
        return test::pumpUntil([&] { return !finished.isEmpty(); }, 30000ms) && finished.first().first().toBool()
               && test::pumpUntil([&] { return page.pluginsReady(); }, 10000ms);
    }
    // Saved files get a folder of their own, apart from the message cache, so a listing of m_saves
    // shows nothing but what the panel's paths produced.
    QTemporaryDir m_dir, m_saves;
    QStringList m_proposed, m_alerts;
};

TEST_F(AttachmentPageTest, EachAttachmentIsDrawnAndSavedThroughThePanel)
{
    MessagePage page;
    ASSERT_TRUE(show(page, stored(fixture("attachments.eml"))));
    PluginHost *host = page.pluginHost();
    // An assertion rather than an expectation, because the lines below index the token list.
    ASSERT_EQ(host->tokens().size(), 2);
    const QVariantMap csv = host->view(host->tokens()[0])->presentation();
    EXPECT_TRUE(csv.value("title").toString().startsWith("q4.csv (")) << csv.value("title").toString().toStdString();
    EXPECT_TRUE(csv.value("toolTip").toString().startsWith("q4.csv\nMime-type:text/csv")) << csv.value("toolTip").toString().toStdString();
    EXPECT_FALSE(csv.value("image").value<QImage>().isNull());

    // Two rounds over two attachments make four saves, started without waiting in between. The
    // second round meets the names of the first, so each attachment ends up with a plain and a
    // numbered file.
    for (int round = 0; round < 2; ++round)
        for (const QString &token : host->tokens())
            host->perform(token, QStringLiteral("save"));
    // Saving finishes only when the attachment data has been loaded, so the folder and the alerts
    // can be checked only once no load is pending.
    ASSERT_TRUE(test::pumpUntil([&] { return host->pendingLoads() == 0; }, 30000ms));
    EXPECT_TRUE(m_alerts.isEmpty()) << m_alerts.join(u'\n').toStdString();
    EXPECT_EQ(m_proposed.first(), "q4.csv");
    // The panel is offered a name that is already safe; cleaning does not wait until the file is
    // written.
    EXPECT_EQ(m_proposed[1], "_.._.profile");
    QStringList saved = QDir(m_saves.path()).entryList(QDir::Files | QDir::Hidden);
    // Sorting makes the comparison independent of directory order. A space sorts before a dot,
    // which is why the numbered names come first. In "_.._.profile" the part after the last dot
    // counts as the extension, so the number goes before ".profile".
    saved.sort();
    EXPECT_EQ(saved, (QStringList{"_.._ 2.profile", "_.._.profile", "q4 2.csv", "q4.csv"}));
    QFile data(QDir(m_saves.path()).filePath("q4.csv"));
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    EXPECT_EQ(data.readAll(), "region,total\nnorth,42");
}

TEST_F(AttachmentPageTest, HostileObjectsAreRefused)
{
    MessagePage page;
    ASSERT_TRUE(show(page, stored(fixture("hostile.eml"))));
    EXPECT_TRUE(page.pluginHost()->tokens().isEmpty()) << "mode=compose src=/etc/passwd in a displayed message";
    const QVariantMap image{{"tbvoriginalpath", "/etc/passwd"}};
    // Calling createView directly skips the page's markup, so the refusal must come from the host
    // itself. An empty result means no view was made.
    EXPECT_TRUE(page.pluginHost()->createView("application/x-tbv-msg-image", image).isEmpty()) << "pictures only in compose pages";
}

// A host that keeps what a view writes back.
class RecordingHost : public MessagePluginHost {
public:
    // Holds the latest value for each name, since a later write replaces the earlier one; after a
    // turn the tests therefore read the new size.
    QVariantMap attributes;
    QStringList alerts;
    QTemporaryDir folder;
    // Answers before returning, with no data and status -1, so a view under this host sees every
    // load fail at once.
    void loadURL(const QString &, std::function<void(const QByteArray &, int)> done) override { done({}, -1); }
    QString chooseSaveFile(const QString &, const QString &name) override { return folder.filePath(name); }
    void showAlert(const QString &, const QString &text) override { alerts << text; }
    bool openFile(const QString &) override { return true; }
    QVariant defaultValue(const QString &) override { return {}; }
    void setDefaultValue(const QString &, const QVariant &) override {}
    QString localizedString(const char *, const char *text) override { return QString::fromUtf8(text); }
    QString stringForFileSize(qint64 size) override { return QString::number(size); }
    QString shortened(const QString &text, int) override { return text; }
    QString dragFolder() override { return folder.path(); }
    void setAttribute(const QString &name, const QString &value) override { attributes.insert(name, value); }
    // The host takes ownership of the drag data, so it has to be deleted here even though no drag
    // is started.
    void startDrag(QMimeData *data, const QImage &) override { delete data; }
    QString downloadsFolder() override { return folder.path(); }
};

// The file format follows the extension in name, in upper or lower case. Calling it again with the
// same name replaces the earlier picture, as the loop over sizes does with "photo.PNG".
QString pictureFile(const QTemporaryDir &dir, const char *name, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString path = dir.filePath(QString::fromLatin1(name));
    image.save(path);
    return path;
}

TEST(ImagePlugin, SizesTurnsAndWorkFiles)
{
    MessagePluginFactory *factory = PluginRegistry::factoryForMimeType(QStringLiteral("application/x-tbv-msg-image"));
    ASSERT_TRUE(factory);
    QTemporaryDir originals;
    // The picture is scaled to fit without being enlarged, keeping its proportions. At class 2,
    // 4000x3000 becomes 320x240, and one left turn swaps that to 240x320. At class 1, 300x200
    // becomes 128 wide and 200 * 128 / 300 = 85.3, so 85 high. Classes 7 and -1 give the same
    // result as class 1, while class 0 keeps the full size. Two turns or four bring back the
    // original width and height.
    const struct {
        int width, height, sizeClass;
        const char *turns; // "L" left, "R" right
        int shownWidth, shownHeight;
    } cases[] = {
        {4000, 3000, 2, "", 320, 240},  {4000, 3000, 2, "L", 240, 320}, {1000, 900, 2, "", 320, 288},
        {300, 200, 5, "", 300, 200},    {300, 200, 1, "", 128, 85},     {300, 200, 7, "", 128, 85},
        {300, 200, -1, "", 128, 85},    {300, 200, 0, "RR", 300, 200},  {200, 100, 0, "LLLL", 200, 100},
    };
    for (const auto &c : cases) {
        // A new host for each case keeps attributes written by the previous picture from
        // satisfying these checks.
        RecordingHost host;
        const QString original = pictureFile(originals, "photo.PNG", c.width, c.height);
        // The path travels percent-encoded in the attribute, and src comes back encoded the same
        // way, which is why it is decoded before use as a file name below.
        auto view = factory->createView({{"tbvoriginalpath", QUrl::toPercentEncoding(original)},
                                         {"tbvpreferredsize", QString::number(c.sizeClass)}, {"mode", "compose"}}, &host);
        // Called for its effect on the view; the returned description is not needed here.
        view->presentation();
        for (const char *t = c.turns; *t; ++t)
            view->perform(*t == 'L' ? QStringLiteral("turnLeft") : QStringLiteral("turnRight"));
        const QString what = QStringLiteral("%1x%2 class %3 %4").arg(c.width).arg(c.height).arg(c.sizeClass).arg(c.turns);
        EXPECT_EQ(host.attributes.value("width").toInt(), c.shownWidth) << what.toStdString();
        EXPECT_EQ(host.attributes.value("height").toInt(), c.shownHeight) << what.toStdString();
        const QString work = QUrl::fromPercentEncoding(host.attributes.value("src").toString().toUtf8());
        // The original is a PNG, so its work file is a JPEG even at class 0, and the extension
        // changes with the contents. The size attribute must describe this work file and not the
        // original.
        EXPECT_EQ(QFileInfo(work).fileName(), "photo.jpg") << what.toStdString();
        EXPECT_EQ(QFileInfo(work).size(), host.attributes.value("size").toLongLong());
        EXPECT_EQ(QImageReader(work).format(), "jpeg");
        EXPECT_TRUE(host.alerts.isEmpty());
    }
    // A JPEG at class 0, not turned, is sent as it is; turned once it is encoded again.
    RecordingHost host;
    const QString jpeg = pictureFile(originals, "photo.JPEG", 64, 48);
    auto view = factory->createView({{"tbvoriginalpath", QUrl::toPercentEncoding(jpeg)}}, &host);
    view->presentation();
    const QString work = QUrl::fromPercentEncoding(host.attributes.value("src").toString().toUtf8());
    EXPECT_EQ(QFileInfo(work).fileName(), "photo.JPEG");
    QFile a(jpeg), b(work);
    // Equal bytes show that the JPEG was copied and not decoded and encoded again, which would
    // lose quality.
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), b.readAll());
    view->perform(QStringLiteral("turnLeft"));
    // A quarter turn makes the 48-pixel height the new width. The path must stay the same, so the
    // turned picture is written over the earlier work file.
    EXPECT_EQ(host.attributes.value("width").toInt(), 48);
    EXPECT_EQ(QUrl::fromPercentEncoding(host.attributes.value("src").toString().toUtf8()), work) << "one work file per view";
}

TEST(ImagePlugin, ComposePageGetsTheAttributesWrittenBack)
{
    QTemporaryDir originals;
    const QString original = pictureFile(originals, "p.png", 1000, 500);
    MessagePage page;
    PageOptions compose;
    // Without this option the host refuses picture objects, and the token count below would be
    // zero.
    compose.compose = true;
    // The encoded path contains sequences such as "%2F", which QString::arg would take for a place
    // marker. One arg call is harmless, but a further one chained after it could replace part of
    // the path. The HTML parser lowers attribute names, so tbvOriginalPath reaches the plug-in as
    // tbvoriginalpath.
    const QString url = registerRenderedDocument(
        QStringLiteral("<html><body><object type=\"application/x-tbv-msg-image\" tbvOriginalPath=\"%1\" tbvPreferredSize=\"2\" "
                       "tbvOversizedImage=\"true\" name=\"p.png\"></object></body></html>")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(original))));
    QSignalSpy finished(&page, &QWebEnginePage::loadFinished);
    page.showMessage(url, compose);
    ASSERT_TRUE(test::pumpUntil([&] { return !finished.isEmpty(); }, 30000ms));
    ASSERT_TRUE(test::pumpUntil([&] { return page.pluginsReady(); }, 10000ms));
    ASSERT_EQ(page.pluginHost()->tokens().size(), 1);
    QString attributes;
    bool read = false;
    // Script results arrive later through a callback, so each read clears the flag and runs the
    // event loop until the callback sets it. On a timeout, attributes keeps its earlier value.
    auto readBack = [&] {
        read = false;
        // The four values are joined into one string so that a single comparison covers them.
        // Before anything is written back, the missing width and height join as empty text and
        // both tests give false, so the string cannot match too early.
        page.runIsolated(QStringLiteral("(function(){var o=document.getElementsByTagName('object')[0];"
                                        "return [o.getAttribute('width'),o.getAttribute('height'),o.getAttribute('size')>0,"
                                        "(o.getAttribute('src')||'').indexOf('TBV%20Work%20Images')>=0].join(' ');})()"),
                         [&](const QVariant &v) {
                             attributes = v.toString();
                             read = true;
                         });
        test::pumpUntil([&] { return read; }, 10000ms);
    };
    // The write-back reaches the page some time after the plug-ins are ready, so the page is read
    // repeatedly. The wait's own result is ignored because the expectation below repeats the
    // comparison and prints the actual text. At class 2, 1000x500 becomes 320x160.
    test::pumpUntil([&] {
        readBack();
        return attributes == QLatin1String("320 160 true true");
    }, 10000ms);
    EXPECT_EQ(attributes, "320 160 true true");
    page.pluginHost()->perform(page.pluginHost()->tokens().first(), QStringLiteral("turnLeft"));
    // The old "320 160" may still be read for a while after the turn, hence a second round of
    // polling for the swapped size.
    test::pumpUntil([&] {
        readBack();
        return attributes.startsWith(QLatin1String("160 320"));
    }, 10000ms);
    EXPECT_TRUE(attributes.startsWith("160 320")) << attributes.toStdString();
    forgetRenderedDocument(url);
}

TEST(WebTools, AttachmentsAndRenderAsAPersonRunsThem)
{
    QTemporaryDir saves, out;
    const ToolRun list = runTbvtool({"attachments", "--save", saves.path(), tbv::test::fixturePath(u"/web/attachments.eml")}, {}, 120000);
    ASSERT_EQ(list.status, 0) << list.err.toStdString();
    // Only what the plug-in draws: a temporary data folder's message id tells nothing.
    const QStringList lines = list.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << list.out.toStdString();
    // A tab separates the title from the tool tip, and the tool tip's line break is printed as " |
    // ", which keeps each attachment on one line.
    EXPECT_TRUE(lines[0].startsWith("q4.csv (") && lines[0].contains("\tq4.csv | Mime-type:text/csv")) << lines[0].toStdString();
    EXPECT_TRUE(QFileInfo::exists(QDir(saves.path()).filePath("q4.csv")));

    // Listing only reads: no downloads folder is made and the application's preferences are not
    // written, whatever the home holds.
    QTemporaryDir home;
    // With the home and both XDG folders pointed at an empty directory, anything the tool creates
    // in the usual places would appear there and can be checked for by name. The output must equal
    // the earlier run's, so saving does not alter the listing.
    const ToolRun listed = runTbvtool({"attachments", tbv::test::fixturePath(u"/web/attachments.eml")}, {}, 120000,
                                      {{"HOME", home.path()}, {"XDG_CONFIG_HOME", home.filePath(".config")},
                                       {"XDG_DATA_HOME", home.filePath(".local/share")}});
    ASSERT_EQ(listed.status, 0) << listed.err.toStdString();
    EXPECT_EQ(listed.out, list.out);
    for (const char *made : {"Downloads", "Desktop", ".config/tamblevor-mail", ".local/share/Tamblevor Mail"})
        EXPECT_FALSE(QFileInfo::exists(home.filePath(QLatin1String(made)))) << made;

    const QString pdf = out.filePath("m.pdf");
    const ToolRun render = runTbvtool({"render", "--format", "pdf", "--print", "--out", pdf, tbv::test::fixturePath(u"/web/attachments.eml")}, {}, 120000);
    ASSERT_EQ(render.status, 0) << render.err.toStdString();
    // Nothing but what went wrong goes to standard error: the engine's set-up stays out of it.
    EXPECT_TRUE(render.err.isEmpty() && list.err.isEmpty()) << render.err.toStdString() << list.err.toStdString();
    EXPECT_TRUE(render.out.isEmpty()) << render.out.toStdString();
    QProcess text;
    // The "-" sends the extracted text to standard output. pdftotext has to be installed:
    // waitForFinished returns false when the program could not be started, and the test stops
    // there.
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(120000));
    const QString printed = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(printed.contains("Two files.")) << printed.toStdString();
    EXPECT_TRUE(printed.contains("q4.csv")) << "the attachments row";

    const QString png = out.filePath("m.png");
    ASSERT_EQ(runTbvtool({"render", "--format", "png", "--out", png, tbv::test::fixturePath(u"/web/attachments.eml")}, {}, 120000).status, 0);
    EXPECT_FALSE(QImage(png).isNull());
    // Status 2 marks a wrong command line, such as an unknown format, and status 1 a run that
    // failed on its input, such as a file that cannot be found.
    const ToolRun wrong = runTbvtool({"render", "--format", "gif", "--out", png, "x.eml"});
    EXPECT_EQ(wrong.status, 2);
    const ToolRun missing = runTbvtool({"render", "--format", "pdf", "--out", png, "/nonexistent.eml"});
    EXPECT_EQ(missing.status, 1);
    // Bytes that are no message are neither stored nor shown, as emit refuses them.
    const QString noise = out.filePath("noise.eml");
    QFile noiseFile(noise);
    ASSERT_TRUE(noiseFile.open(QIODevice::WriteOnly));
    // The length is given because the data has a zero byte inside; measured as a C string it would
    // end there, after ten bytes.
    noiseFile.write(QByteArray("\x89\x02 binary \x00 bytes", 16));
    // Closing flushes the data, which the separate tool process could otherwise miss.
    noiseFile.close();
    // Both commands must refuse the same file with the same message, so the check on the input
    // cannot belong to rendering alone.
    for (const QStringList &command : {QStringList{"render", "--format", "pdf", "--out", png}, QStringList{"attachments"}}) {
        const ToolRun refused = runTbvtool(command + QStringList{noise}, {}, 120000);
        EXPECT_EQ(refused.status, 1) << command.first().toStdString();
        EXPECT_TRUE(refused.err.contains("not a message")) << refused.err.toStdString();
    }
}

} // namespace
