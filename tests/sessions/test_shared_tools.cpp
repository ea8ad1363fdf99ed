// tbvtool move, copy, defer and testconnection without the mail servers: wrong command lines, and
// moves between local folders, hostile folder names included (run confined: they reach code that
// renames and deletes).
#include "support/ConfinedRun.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

// Both tests go through this one call, so each command line runs with the same two trailing
// arguments and is judged by the status, out and err that come back.
ToolRun tool(const QStringList &args) { return runTbvtool(args, QString(), 60000); }

} // namespace

TEST(SharedTools, WrongCommandLinesAreRefusedBeforeAnythingIsOpened)
{
    // Each row breaks a rule and names a fragment of the complaint, not the whole text. The other
    // arguments are filled in far enough for that complaint to be the one reached: "--seconds 0"
    // with message 1 fails on the value, while "--seconds 60" without a message fails on the
    // missing id.
    const struct {
        QStringList args;
        const char *says;
    } cases[] = {
        {{"move", "--data", "/nonexistent/x", "--messages", "1"}, "--to URL is required"},
        {{"copy", "--data", "d", "--to", "local://Local%20Folders/A", "--messages", "1", "--folders", "local://Local%20Folders/B"},
         "either --messages"},
        {{"move", "--data", "d", "--to", "local://Local%20Folders/A", "--messages", "x1"}, "not a message row id"},
        {{"move", "--data", "d", "--to", "local://Local%20Folders/A", "--messages"}, "needs at least one value"},
        {{"move", "--bogus"}, "unknown option --bogus"},
        {{"defer", "--data", "d", "1"}, "--seconds N or --until DATE is required"},
        {{"defer", "--data", "d", "--seconds", "0", "1"}, "is not a deferral"},
        {{"defer", "--data", "d", "--seconds", "60", "--until", "2027-01-01T08:00", "1"}, "--until goes with"},
        {{"defer", "--data", "d", "--until", "tomorrow", "1"}, "ISO 8601"},
        {{"defer", "--data", "d", "--seconds", "60"}, "at least one message"},
        {{"testconnection", "--data", "d", "--user", "u"}, "--imap, --pop or --smtp"},
        {{"testconnection", "--data", "d", "--imap", "localhost:99999"}, "is not a port"},
        {{"testconnection", "--data", "d", "--imap", "a", "--pop", "b"}, "name one of"},
    };
    for (const auto &c : cases) {
        const ToolRun r = tool(c.args);
        // Status 2 stands for a command line that was refused as written; the test below expects 1
        // for one that was understood but could not be carried out.
        EXPECT_EQ(r.status, 2) << c.args.join(' ').toStdString() << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << c.args.join(' ').toStdString() << "\n" << r.err.toStdString();
    }
    // Most rows name the relative folder "d", so a data folder opened before the arguments were
    // checked could show up here. A "d" left in the working directory by something else fails this
    // as well.
    EXPECT_FALSE(QDir(QStringLiteral("d")).exists()) << "nothing was created for a wrong command line";
}

TEST(SharedTools, LocalMovesStayInsideTheLocalFolders)
{
    TBV_CONFINED();
    const QDir root(tbvtest::confinedRoot());
    const QString data = root.filePath(QStringLiteral("data"));
    ASSERT_TRUE(root.mkpath(QStringLiteral("outside")));
    // This file is the witness for the hostile moves. The local folders live in
    // data/LOCAL_Local%20Folders, so "../outside" from there means data/outside, and
    // "../../outside" means this folder beside data.
    QFile keep(root.filePath(QStringLiteral("outside/keep.eml")));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("From: a@example.com\r\nSubject: keep\r\n\r\nkeep\r\n");
    keep.close();
    QFile input(root.filePath(QStringLiteral("in.eml")));
    ASSERT_TRUE(input.open(QIODevice::WriteOnly));
    input.write("From: a@example.com\r\nSubject: moving\r\n\r\nbody\r\n");
    input.close();
    const ToolRun imported = tool({"local", "import", "--data", data, "--folder", "From", input.fileName()});
    ASSERT_EQ(imported.status, 0) << imported.err.toStdString();
    // Trimming first drops the final newline, without which the last split piece would be empty.
    // From "in.eml\t17" the section after the tab gives "17".
    const QString id = imported.out.trimmed().split(u'\n').last().section(u'\t', 1).trimmed(); // "FILE\tID"

    const QString local = QStringLiteral("local://Local%20Folders/");
    // The climbing name appears as source and as destination, for whole folders and for a single
    // message. "%2E%2E" decodes to "..", so a check made only on the encoded text would let that
    // row through.
    for (const QStringList &hostile : QList<QStringList>{
             {"move", "--data", data, "--to", local + "To", "--folders", local + ".."},
             {"move", "--data", data, "--to", local + "To", "--folders", local + "../outside"},
             {"move", "--data", data, "--to", local + "../outside", "--folders", local + "From"},
             {"move", "--data", data, "--to", local + "%2E%2E/outside", "--messages", id},
             {"move", "--data", data, "--to", local + "../../outside", "--messages", id}}) {
        const ToolRun r = tool(hostile);
        // These command lines are well formed, so the refusal has to come from carrying them out:
        // 1, not 2.
        EXPECT_EQ(r.status, 1) << hostile.join(' ').toStdString() << "\n" << r.out.toStdString() << r.err.toStdString();
    }
    EXPECT_TRUE(QFile::exists(keep.fileName()));
    // The existence check shows that nothing was taken out of the folder, the count that nothing
    // was put in.
    EXPECT_EQ(QDir(root.filePath(QStringLiteral("outside"))).entryList(QDir::Files).size(), 1);
    const QString localRoot = data + QStringLiteral("/LOCAL_Local%20Folders");
    EXPECT_EQ(QDir(localRoot + QStringLiteral("/From")).entryList(QDir::Files).size(), 1) << "the message stayed";

    // A sound move between local folders, then of the folder into another one.
    ToolRun r = tool({"move", "--data", data, "--to", local + "To", "--messages", id, "999999"});
    // One bad id does not hold back the good one: the message moves and 999999 fails, yet the
    // status is 1 because part of the work was not done.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.contains(QLatin1String("done 1 failed 1"))) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("no message 999999"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("message 999999 was not moved: "))) << r.err.toStdString();
    EXPECT_EQ(QDir(localRoot + QStringLiteral("/To")).entryList(QDir::Files).size(), 1);
    // An empty list would also come from a missing folder; that From is still there shows when it
    // is moved as a whole below.
    EXPECT_TRUE(QDir(localRoot + QStringLiteral("/From")).entryList(QDir::Files).isEmpty());
    // A destination out of reach: the message counts as failed, and the reason is the connection's.
    r = tool({"move", "--data", data, "--to", "imaps://nobody@127.0.0.1:1/Target", "--messages", id});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, QStringLiteral("done 0 failed 1\n"));
    // The id from the import is used again after the local move. The reason given is the
    // connection and not "no message", so the id still names the message in its new folder.
    EXPECT_TRUE(r.err.contains(QLatin1String("could not be reached: ")) && r.err.contains(QLatin1String("port 1")))
        << r.err.toStdString();
    EXPECT_EQ(QDir(localRoot + QStringLiteral("/To")).entryList(QDir::Files).size(), 1);
    r = tool({"move", "--data", data, "--to", local + "To", "--folders", local + "From"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // A moved folder becomes a child of the destination and its contents are not merged into it:
    // From ends up as To/From.
    EXPECT_TRUE(QDir(localRoot + QStringLiteral("/To/From")).exists());
    EXPECT_FALSE(QDir(localRoot + QStringLiteral("/From")).exists());
}
