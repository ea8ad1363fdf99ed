// Printing a batch as PDF files through the print panel, RTF saving (one, merged, batch) and the file
// names made from subjects.
#include "shell/FileNames.h"
#include "shell/MessagePrinter.h"
#include "shell/RtfWriter.h"
#include "support/EventLoop.h"

#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tbv::shell;

namespace {

// Renders a message as its subject in a heading and one line of text, answering later as the web
// renderer does.
class SubjectRenderer : public MessageRenderer {
public:
    // The answer comes from the event loop, never from inside this call, so the tests must pump
    // until their Result is done. The subject "(empty)" yields no HTML at all, standing for a
    // message without content; an empty subject still yields a body.
    void render(const SelectedMessage &m, Purpose, Done done) override
    {
        const QString html = m.subject == QLatin1String("(empty)")
                                 ? QString()
                                 : QStringLiteral("<h1>%1</h1><p>Text of <b>%1</b> \u00e9\u4e2d</p>").arg(m.subject.toHtmlEscaped());
        QTimer::singleShot(0, [done, html] { done(html); });
    }
};

// Only the subject is set, since it is all that SubjectRenderer reads.
SelectedMessage message(const QString &subject)
{
    SelectedMessage m;
    m.subject = subject;
    return m;
}

// done is separate from ok so that a wait can end on failure as well as on success.
struct Result {
    bool done = false, ok = false;
    QString error;
};

// The callback holds a reference, so the Result must outlive the job; the tests declare it before
// starting one and wait for done before leaving.
MessagePrinter::Finished into(Result &r)
{
    return [&r](bool ok, const QString &error) {
        r.done = true;
        r.ok = ok;
        r.error = error;
    };
}

// The "-" sends the text to standard output instead of a file. If the tool cannot run, the result
// is empty and the callers' contains() checks fail.
QString pdfText(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

TEST(FileNames, FromSubjects)
{
    // A colon becomes a hyphen and a slash becomes a colon, so "a:b/c" gives "a-b:c"; doing the
    // slash first would turn both into hyphens. Control characters are dropped, and a blank
    // subject becomes "?". The last case keeps 251 letters, which with ".rtf" makes 255.
    struct Case {
        QString subject, name;
    } cases[] = {
        {"a:b/c", "a-b:c.rtf"},
        {"", "?.rtf"},
        {"   ", "?.rtf"},
        {"../../x", "..:..:x.rtf"},
        {"tab\there\x01", "tabhere.rtf"},
        {QString(300, u'a'), QString(251, u'a') + ".rtf"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fileNameFromSubject(c.subject, "rtf"), c.name) << c.subject.toStdString();
    // The limit is in bytes, not characters: 300 of these letters take 600 bytes in UTF-8. A cut
    // through the middle of a two-byte letter would show up as a replacement character.
    const QString wide = fileNameFromSubject(QString(300, QChar(0x00e9)), "rtf");
    EXPECT_LE(wide.toUtf8().size(), 255);
    EXPECT_FALSE(wide.contains(QChar(QChar::ReplacementCharacter)));

    QTemporaryDir dir;
    QFile taken(dir.filePath("?.rtf"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    // "?.rtf" already exists from the lines above, so the number goes between the stem and the
    // extension.
    EXPECT_EQ(uniqueFilePath(dir.path(), "", "rtf"), dir.filePath("?-1.rtf"));
    const QString longPath = uniqueFilePath(dir.path(), QString(300, u'b'), "rtf");
    EXPECT_EQ(QFileInfo(longPath).dir().path(), dir.path());
}

TEST(Printing, ABatchOfThreeBecomesThreePdfFilesInTheFolderChosenFirst)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("out");
    QDir().mkpath(folder);
    MessagePrinter printer(std::make_shared<SubjectRenderer>());
    int panels = 0;
    // Sets a file name for the first message only. The later ones take the folder from it and
    // their names from their subjects.
    printer.setPrintPanel([&](QPrinter &p) {
        ++panels;
        p.setOutputFormat(QPrinter::PdfFormat);
        p.setOutputFileName(folder + "/first.pdf");
        return true;
    });
    Result result;
    printer.printMessages({message("Quarterly report"), message("a:b/c"), message("../../x")}, into(result));
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return result.done; }, std::chrono::seconds(20)));
    EXPECT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(panels, 1) << "the first panel decides for the batch";
    EXPECT_FALSE(printer.hasRememberedJob()) << "cleared after the batch";
    // Hidden is needed because "..:..:x.pdf" starts with a dot and would otherwise be left out of
    // the list.
    QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    EXPECT_EQ(files, (QStringList{"..:..:x.pdf", "a-b:c.pdf", "first.pdf"}));
    // Only files are listed, so the "out" folder itself does not appear. A slash kept from
    // "../../x" would have led out of the chosen folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList()) << "nothing outside the folder";
    EXPECT_TRUE(pdfText(folder + "/first.pdf").contains("Quarterly report"));
    EXPECT_TRUE(pdfText(folder + "/a-b:c.pdf").contains("a:b/c"));
    EXPECT_TRUE(pdfText(folder + "/..:..:x.pdf").contains("../../x"));
}

TEST(Printing, ACancelledPanelEndsTheBatch)
{
    MessagePrinter printer(std::make_shared<SubjectRenderer>());
    int panels = 0;
    // The comma counts the call and then returns false, the answer of a cancelled panel. A count
    // of 1 afterwards shows that the second message did not ask again.
    printer.setPrintPanel([&](QPrinter &) { return ++panels, false; });
    Result result;
    printer.printMessages({message("one"), message("two")}, into(result));
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return result.done; }));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(panels, 1);
    EXPECT_FALSE(printer.hasRememberedJob());
}

// A message shown as source goes out as shown: its markup as text, line for line, not rendered; the
// print keeps the panel's choice for the prints that follow.
TEST(Printing, ASourceShownPrintsAndSavesAsShown)
{
    QTemporaryDir dir;
    const QString source = QStringLiteral("From: Alice <alice@example.org>\nSubject: <b>bold</b> & more\n\n<p>Hello</p>\n");
    MessagePrinter printer(std::make_shared<SubjectRenderer>());
    printer.setPrintPanel([&](QPrinter &p) {
        p.setOutputFormat(QPrinter::PdfFormat);
        p.setOutputFileName(dir.filePath("source.pdf"));
        return true;
    });
    // Unlike the batch calls, this one gives its result directly and the PDF is read straight
    // after it, with no pumping in between.
    ASSERT_TRUE(printer.printDisplayedSource(source, QStringLiteral("bold")));
    const QString printed = pdfText(dir.filePath("source.pdf"));
    EXPECT_TRUE(printed.contains(QStringLiteral("From: Alice <alice@example.org>"))) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("Subject: <b>bold</b> & more"))) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("<p>Hello</p>"))) << printed.toStdString();
    EXPECT_TRUE(printer.hasRememberedJob());

    QString error;
    ASSERT_TRUE(MessagePrinter::saveDisplayedSource(source, dir.filePath("source.rtf"), &error)) << error.toStdString();
    QFile rtf(dir.filePath("source.rtf"));
    ASSERT_TRUE(rtf.open(QIODevice::ReadOnly));
    const QByteArray saved = rtf.readAll();
    // Angle brackets have no meaning in RTF, so the source's tags can be searched for unchanged in
    // the saved bytes.
    EXPECT_TRUE(saved.contains("<b>bold</b>")) << saved.constData();
    EXPECT_TRUE(saved.contains("From: Alice <alice@example.org>")) << saved.constData();
}

TEST(Saving, MergedRtfHasOneSeparatorBetweenTwoTexts)
{
    QTemporaryDir dir;
    MessagePrinter printer(std::make_shared<SubjectRenderer>());
    Result result;
    const QString path = dir.filePath("merged.rtf");
    // The middle message renders to nothing and must add neither text nor a separator: three
    // messages, two texts, one line of 80 equals signs.
    printer.saveMergedMessages({message("First {one}"), message("(empty)"), message("Second \\ two")}, path, into(result));
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return result.done; }));
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray rtf = file.readAll();
    EXPECT_TRUE(rtf.startsWith("{\\rtf1"));
    EXPECT_EQ(rtf.count(QByteArray(80, '=')), 1);
    EXPECT_EQ(rtf.count(QByteArray(81, '=')), 0);
    // Braces and backslashes are RTF syntax, so those in a subject must be escaped with a
    // backslash or they would open groups or start control words.
    EXPECT_TRUE(rtf.contains("First \\{one\\}"));
    EXPECT_TRUE(rtf.contains("Second \\\\ two"));
    // RTF writes other characters as decimal code units: U+00E9 is 233 and U+4E2D is 20013. The
    // "?" is what a reader without Unicode support shows instead.
    EXPECT_TRUE(rtf.contains("\\u233?")) << "e acute";
    EXPECT_TRUE(rtf.contains("\\u20013?"));
    EXPECT_TRUE(rtf.contains("{\\b")) << "bold kept";
    EXPECT_LT(rtf.indexOf("First"), rtf.indexOf(QByteArray(80, '=')));
    EXPECT_GT(rtf.indexOf("Second"), rtf.indexOf(QByteArray(80, '=')));
    // Balanced groups.
    int depth = 0;
    for (int i = 0; i < rtf.size(); ++i) {
        // The character after a backslash is skipped, so an escaped brace such as the one in
        // "\{one\}" does not count as a group.
        if (rtf[i] == '\\') {
            ++i;
            continue;
        }
        depth += rtf[i] == '{' ? 1 : rtf[i] == '}' ? -1 : 0;
        // Checked at every step, because a group closed before it was opened could still sum to 0
        // at the end.
        ASSERT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);
    EXPECT_TRUE(mergedRtfFromHtml({QString(), "<p> </p>"}).isEmpty());
}

TEST(Saving, BatchIntoAFolderNamesFilesBySubjectAndReportsAFailedWrite)
{
    QTemporaryDir dir;
    MessagePrinter printer(std::make_shared<SubjectRenderer>());
    Result result;
    printer.saveMessagesIntoFolder({message("Same"), message("(empty)"), message("Same"), message("")}, dir.path(),
                                   into(result));
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return result.done; }));
    EXPECT_TRUE(result.ok);
    // Four messages leave three files: "(empty)" is skipped without failing the batch, the second
    // "Same" gets "-1" instead of overwriting the first, and the blank subject becomes "?".
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), (QStringList{"?.rtf", "Same-1.rtf", "Same.rtf"}));

    // The rule action "save": a folder that is not one gives an error, not silence.
    QFile notAFolder(dir.filePath("plain"));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    QString error;
    EXPECT_FALSE(MessagePrinter::saveHtmlIntoFolder("<p>x</p>", "s", notAFolder.fileName(), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(MessagePrinter::saveHtmlIntoFolder("<p>x</p>", "s", dir.path(), &error));
    // A fresh Result is needed, as the first one already has done set and would end the wait at
    // once.
    Result failed;
    printer.saveMessagesIntoFolder({message("x")}, notAFolder.fileName(), into(failed));
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return failed.done; }));
    EXPECT_FALSE(failed.ok);
}

} // namespace
