// tbvtool junk and tbvtool osb on small folders of hand-made messages.
#include "support/BayesianTestUtil.h"
#include "support/ToolRun.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// Runs the command line tool on real files and judges it by exit status, output and what is left
// on disk. Each test builds a Mail folder with good, junk and unrated messages, trains from the
// first two and then classifies the third. Across the tests, status 0 means success, 1 a file that
// could not be used and 2 a wrong command line. Verdicts go to the normal output, one line per
// file, and reasons for refusing or skipping in training go to the error output.
ToolRun tbvtool(const QStringList &args)
{
    return runTbvtool(args);
}

// extraHeaders must bring its own final newline: the "\n" after it is the blank line that ends the
// headers, and without the newline the body would be read as more headers.
std::string message(const std::string &subject, const std::string &body, const std::string &extraHeaders = {})
{
    return "From: someone@example.com\nSubject: " + subject + "\n" + extraHeaders + "\n" + body + "\n";
}

// A fresh set of messages in a scratch folder of its own, so tests can damage or add files without
// affecting each other.
struct Mail {
    ScratchDir scratch;
    QString path(const char *name) const { return scratch.dir.filePath(QString::fromUtf8(name)); }
    void put(const char *folder, const std::string &name, const std::string &bytes)
    {
        // Creates parent folders too, which lets a test pass a nested name such as "try/deeper".
        QDir().mkpath(path(folder));
        writeBytes((path(folder) + QLatin1Char('/')).toStdString() + name, bytes);
    }
    Mail()
    {
        // Four copies of each text give the two sides equal weight and clear counts. The encoded
        // message below makes it five junk messages against four good ones.
        for (int i = 0; i < 4; ++i) {
            put("good", "g" + std::to_string(i), message("minutes of the project meeting",
                "the project meeting moved to thursday, agenda attached for review"));
            put("junk", "j" + std::to_string(i), message("cheap pills online",
                "buy cheap pills now, best prices guaranteed, order today"));
        }
        // Encoded bodies are decoded before tokenizing.
        put("junk", "j-base64", message("offer", "YnV5IGNoZWFwIHBpbGxzIG5vdw==",
            "Content-Transfer-Encoding: base64\n"));
        // The tests expect the results in this order, first the good message and then the junk
        // one. Both reuse words from the training texts in new combinations.
        put("try", "1-good", message("meeting agenda", "project meeting agenda for thursday"));
        put("try", "2-junk", message("cheap pills", "order cheap pills now"));
    }
};

} // namespace

TEST(BayesianTool, JunkTrainAndClassify)
{
    Mail mail;
    const QString file = mail.path("training.dat");
    ToolRun r = tbvtool({"junk", "train", "--good", mail.path("good"), "--junk", mail.path("junk"), "--file", file});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // The five junk messages include the encoded one.
    EXPECT_TRUE(r.out.contains("learned 4 good and 5 junk messages")) << r.out.toStdString();

    r = tbvtool({"junk", "classify", "--file", file, mail.path("try")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    // The verdict is the last column, after a tab.
    EXPECT_TRUE(lines[0].contains("1-good") && lines[0].endsWith("\tgood")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains("2-junk") && lines[1].endsWith("\tjunk")) << lines[1].toStdString();

    // A damaged training file is refused and left alone.
    writeBytes(file.toStdString(), "not a training file");
    // Training normally adds to an existing file. Starting afresh on a damaged one would replace
    // whatever could still be recovered from it, so the tool stops with status 1 and the bytes
    // stay as they were.
    r = tbvtool({"junk", "train", "--good", mail.path("good"), "--file", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("damaged")) << r.err.toStdString();
    EXPECT_EQ(readBytes(file.toStdString()), "not a training file");
    EXPECT_EQ(tbvtool({"junk", "classify", "--file", mail.path("missing.dat"), mail.path("try")}).status, 1);
    // An option without its value is a mistake in the command line and gives 2, while the missing
    // training file above gives 1.
    EXPECT_EQ(tbvtool({"junk", "classify", "--file"}).status, 2);
}

TEST(BayesianTool, OsbTrainAndClassify)
{
    Mail mail;
    const QString store = mail.path("corpora");
    // Each corpus is given as name=folder. The name becomes a folder inside the store, which the
    // tool creates itself.
    ToolRun r = tbvtool({"osb", "train", "--dir", store, "--corpus", "work=" + mail.path("good"), "--corpus",
                     "pills=" + mail.path("junk")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("OsbBayesFilter")) << "debug lines stay in the debug log: " << r.out.toStdString();
    EXPECT_TRUE(QFile::exists(store + "/work/autofileCorpus.dat"));
    EXPECT_TRUE(QFile::exists(store + "/pills/autofileCorpus.dat"));

    r = tbvtool({"osb", "classify", "--dir", store, mail.path("try")});
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(lines[0].endsWith("\twork")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith("\tpills")) << lines[1].toStdString();

    // A corpus name stays inside the store.
    r = tbvtool({"osb", "train", "--dir", store, "--corpus", "../outside=" + mail.path("good")});
    // Joined to the store, the name would lead to a folder beside it. It is rejected as a wrong
    // command line, and nothing is created there.
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(QDir(mail.path("outside")).exists());
}

TEST(BayesianTool, FilesThatAreNoMessageAreSkippedWithTheirReasonAndTrainingStillSucceeds)
{
    Mail mail;
    mail.put("good", "empty", "");
    // The length is given because the data contains a zero byte, where a plain literal would end:
    // 4 bytes and the 7 of "garbage" make 11.
    mail.put("good", "random.bin", std::string("\x01\x02\xff\x00garbage", 11));
    const QString file = mail.path("training.dat");
    ToolRun r = tbvtool({"junk", "train", "--good", mail.path("good"), "--junk", mail.path("junk"), "--file", file});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // The same counts as without the two extra files: they are neither learned nor allowed to stop
    // the rest.
    EXPECT_TRUE(r.out.contains("learned 4 good and 5 junk messages")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("2 skipped")) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("skipped " + mail.path("good/empty") + ": empty")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("skipped " + mail.path("good/random.bin") + ": not a message")) << r.err.toStdString();

    r = tbvtool({"osb", "train", "--dir", mail.path("corpora"), "--corpus", "work=" + mail.path("good")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("skipped " + mail.path("good/empty") + ": empty")) << r.err.toStdString();

    // Rating: each file that is no message says why; the others are still rated.
    mail.put("try", "random.bin", std::string("\x01\x02\xff\x00garbage", 11));
    for (const QStringList &command : {QStringList{"junk", "classify", "--file", file},
                                       QStringList{"osb", "classify", "--dir", mail.path("corpora")}}) {
        // Three ways to be unrated next to two proper messages: a file in the folder that is no
        // message, a path that does not exist and one that is no regular file.
        r = tbvtool(command + QStringList{mail.path("try"), mail.path("missing.eml"), "/dev/null"});
        const std::string what = command.first().toStdString();
        // Unlike training, rating reports 1 when a file could not be rated, even though the others
        // were.
        EXPECT_EQ(r.status, 1) << what;
        // An unrated file keeps its line in the output, with "-" in the middle column and the
        // reason in the last, so no requested file silently drops out.
        EXPECT_TRUE(r.out.contains(mail.path("try/random.bin") + "\t-\tunrated: not a message")) << what << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(mail.path("missing.eml") + "\t-\tunrated: no such file")) << what << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("/dev/null\t-\tunrated: not a regular file")) << what << r.out.toStdString();
        // Only the presence of the line is checked, not its verdict: the osb store was trained
        // with a single corpus here.
        EXPECT_TRUE(r.out.contains("1-good\t")) << what << r.out.toStdString();
    }
}

TEST(BayesianTool, ClassifyTakesAFoldersOwnFilesNotItsSubFolders)
{
    Mail mail;
    mail.put("try/deeper", "3-deep", message("cheap pills", "order cheap pills now"));
    const QString file = mail.path("training.dat");
    ASSERT_EQ(tbvtool({"junk", "train", "--good", mail.path("good"), "--junk", mail.path("junk"), "--file", file}).status, 0);
    const ToolRun r = tbvtool({"junk", "classify", "--file", file, mail.path("try")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // Only the two messages directly in the folder; the one in "deeper" would have made three.
    EXPECT_EQ(r.out.split('\n', Qt::SkipEmptyParts).size(), 2) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("3-deep")) << r.out.toStdString();
}

TEST(BayesianTool, OsbRefusesADamagedCorpusFileAndLeavesItAlone)
{
    Mail mail;
    const QString store = mail.path("corpora");
    ASSERT_EQ(tbvtool({"osb", "train", "--dir", store, "--corpus", "work=" + mail.path("good"), "--corpus",
                       "pills=" + mail.path("junk")}).status, 0);
    const std::string corpus = (store + "/work/autofileCorpus.dat").toStdString();
    const std::string whole = readBytes(corpus);
    // 8 bytes of header and one record of 16 make 24, so the file holds more than one record, and
    // cutting off 5 bytes damages the last one while others stay whole.
    ASSERT_GT(whole.size(), 24u);
    // Cut inside a record, text shorter than a header, and the version alone without a total.
    const std::string damaged[] = {whole.substr(0, whole.size() - 5), "garbage", whole.substr(0, 4)};
    for (const std::string &bytes : damaged) {
        writeBytes(corpus, bytes);
        ToolRun r = tbvtool({"osb", "classify", "--dir", store, mail.path("try")});
        EXPECT_EQ(r.status, 1) << bytes.size();
        EXPECT_TRUE(r.err.contains(QString::fromStdString(corpus) + ": not a corpus file of this version, or damaged"))
            << r.err.toStdString();
        // No ratings from the undamaged corpus either: a verdict that ignored one corpus would
        // look like a full one.
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        // Only "pills" is to be trained, but the damaged "work" in the same store still stops the
        // run.
        r = tbvtool({"osb", "train", "--dir", store, "--corpus", "pills=" + mail.path("junk")});
        EXPECT_EQ(r.status, 1) << bytes.size();
        EXPECT_EQ(readBytes(corpus), bytes); // not replaced by an empty table
    }
}
