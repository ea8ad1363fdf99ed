// tbvtool sync against the test dovecot: a fresh data folder gets messages.db with every folder and
// message, and the tool prints what it stored; a wrong password costs one attempt; bad arguments
// are refused before anything starts; tbvtool fetch then shows a stored message.
#include "support/EventLoop.h"
#include "support/Peers.h"
#include "support/StallingRelay.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

namespace peers = tbv::peers;

namespace {

// Puts the command in front of the arguments and leaves the time limit and the environment at
// runTbvtool's defaults. Without a third argument it runs sync; the fetch and messages tests name
// their command. Tests that need a limit or extra variables of their own call runTbvtool directly.
ToolRun runTool(const QStringList &arguments, const QString &password, const QString &command = QStringLiteral("sync"))
{
    return runTbvtool(QStringList{command} + arguments, password);
}

} // namespace

TEST(SyncTool, StoresEveryFolderAndPrintsTheCounts)
{
    // A zero port would go into the URL below, and the tool refuses port 0 as a bad argument, so
    // every later check would fail for a reason that has nothing to do with storing mail.
    ASSERT_NE(peers::ports().imaps, 0);
    // The counts below are exact, so mail left by another test in the same account must be gone
    // first.
    ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(peers::deliver(peers::kUser, QStringLiteral("From: a@example.com\r\nSubject: n%1\r\n"
                                                               "Message-ID: <t%1@example.com>\r\n\r\nbody\r\n").arg(i).toUtf8()).ok);
    // The only message outside INBOX: it shows that other folders are walked too, and it makes the
    // expected total 3 + 1 = 4.
    ASSERT_TRUE(peers::deliver(peers::kUser, "From: a@example.com\r\nSubject: w\r\n\r\nbody\r\n", QStringLiteral("Work")).ok);
    QTemporaryDir data;
    const QString url = QStringLiteral("imaps://%1@localhost:%2/").arg(peers::kUser).arg(peers::ports().imaps);
    const QStringList arguments{QStringLiteral("--imap"), url, QStringLiteral("--data"), data.path(),
                                QStringLiteral("--ca"), peers::caFile()};

    const ToolRun ok = runTool(arguments, QString::fromLatin1(peers::kPassword));
    ASSERT_EQ(ok.status, 0) << ok.err.toStdString();
    // The tab before and the line end after the number pin the whole count: 3 cannot be matched by
    // 30 or 13. The total line carries a further column, so its pattern ends in a tab instead.
    EXPECT_TRUE(ok.out.contains("INBOX\t3\n")) << ok.out.toStdString();
    EXPECT_TRUE(ok.out.contains("Work\t1\n")) << ok.out.toStdString();
    EXPECT_TRUE(ok.out.contains("total\t4\t")) << ok.out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(data.filePath(QStringLiteral("messages.db"))));

    // A second run finds everything stored already and adds nothing.
    const ToolRun again = runTool(arguments, QString::fromLatin1(peers::kPassword));
    // Storing the same four messages a second time would raise this total to 8.
    EXPECT_TRUE(again.out.contains("total\t4\t")) << again.out.toStdString();

    // Only a failure with some text is asked for here, in a folder that is already filled; the
    // exact wording and the number of attempts are checked in the test that follows.
    const ToolRun wrong = runTool(arguments, QStringLiteral("not the password"));
    EXPECT_NE(wrong.status, 0);
    EXPECT_FALSE(wrong.err.isEmpty());
    // A scheme the tool does not take is a bad argument and gives status 2, which the tests keep
    // apart from status 1, a run that started and failed.
    EXPECT_EQ(runTool({QStringLiteral("--imap"), QStringLiteral("pop://x@y/"), QStringLiteral("--data"), data.path()},
                      QStringLiteral("x")).status, 2);
}

TEST(SyncTool, AWrongPasswordIsTriedOnceAndReportedWithTheServersAnswer)
{
    ASSERT_NE(peers::ports().imaps, 0);
    QTemporaryDir data;
    // Taken before the run, so that the lines read afterwards are this run's own. Other tests log
    // in to the same server with a wrong password as well, and their lines would spoil counts that
    // must be exactly 1.
    const qint64 logStart = peers::dovecotLogSize();
    const QString url = QStringLiteral("imaps://%1@localhost:%2/").arg(peers::kUser).arg(peers::ports().imaps);
    const ToolRun r = runTool({QStringLiteral("--imap"), url, QStringLiteral("--data"), data.path(),
                               QStringLiteral("--ca"), peers::caFile()},
                              QStringLiteral("not the password"));
    EXPECT_NE(r.status, 0);
    // The bracketed code and the sentence after it are the server's own words, so the tool has to
    // pass its answer on and not only say that the login failed.
    EXPECT_TRUE(r.err.contains(QStringLiteral("Login refused by localhost: [AUTHENTICATIONFAILED] Authentication failed.")))
        << r.err.toStdString();
    // Dovecot logs each password it checked, and how each connection ended: one connection, one
    // AUTHENTICATE with one password, then LOGOUT.
    const QByteArray lines = peers::dovecotLogSince(logStart, "auth failed");
    // The closing line of the connection contains "auth failed" itself, so a count of 1 means that
    // this is the only such line. A second connection would add another one, and a second try on
    // the same connection would no longer read "1 attempts".
    EXPECT_EQ(lines.count("auth failed"), 1) << lines.constData();
    EXPECT_EQ(lines.count("Password mismatch"), 1) << lines.constData();
    EXPECT_EQ(lines.count("Aborted login by logging out (auth failed, 1 attempts"), 1) << lines.constData();
}

// A server that trickles its answers a byte a second keeps every read alive: the run's overall
// limit ends it, with the reason.
TEST(SyncTool, AServerThatTricklesEndsTheRunAtItsLimitWithTheReason)
{
    ASSERT_NE(peers::ports().imaps, 0);
    ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
    // The URL below names the relay's port, not the server's, so everything the tool receives
    // comes through the relay at its pace.
    tbv::test::StallingRelay relay(peers::ports().imaps);
    // Set before the tool starts, so that the very first bytes of the connection are slowed too.
    // In three seconds only a few of them arrive, which is why the error names the first step,
    // listing the folders.
    relay.trickle();
    QTemporaryDir data;
    const QString url = QStringLiteral("imaps://%1@localhost:%2/").arg(peers::kUser).arg(relay.port());
    // Three limits are stacked: the tool's own of 3 s, the test's bound of 30 s below, and 60 s
    // for the helper. A tool that ignored its own limit would therefore fail the checks and not
    // hold up the whole test program.
    const ToolRun r = runTbvtool({QStringLiteral("sync"), QStringLiteral("--imap"), url, QStringLiteral("--data"), data.path(),
                                  QStringLiteral("--ca"), peers::caFile(), QStringLiteral("--limit"), QStringLiteral("3")},
                                 QString::fromLatin1(peers::kPassword), 60000);
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    // Ten times the limit leaves room for a slow machine, yet still tells a run ended by its limit
    // from one that went on reading.
    EXPECT_LT(r.ms, 30000);
    EXPECT_TRUE(r.err.contains("the run's limit of 3 s (--limit), while listing the folders of")) << r.err.toStdString();
    // Zero is refused as a bad argument (status 2) and does not mean "no limit" or "end at once",
    // which would give another status.
    EXPECT_EQ(runTool({QStringLiteral("--imap"), url, QStringLiteral("--data"), data.path(), QStringLiteral("--limit"),
                       QStringLiteral("0")},
                      QStringLiteral("x")).status,
              2);
}

TEST(SyncTool, BadArgumentsAreRefusedNamingTheFileOrValue)
{
    QTemporaryDir dir;
    const QString garbage = dir.filePath(QStringLiteral("garbage.crt"));
    QFile f(garbage);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is no certificate\n");
    // QFile buffers what is written. The tool is another process and would find the file empty if
    // it were still open and unflushed here.
    f.close();
    // This path is only named, never created, so that the tool meets a file that is not there.
    const QString missing = dir.filePath(QStringLiteral("missing.crt"));
    // A path inside the temporary folder that nothing here creates. If it exists after the runs,
    // the tool made it, which is how the last check sees that a run got past its arguments.
    const QString data = dir.filePath(QStringLiteral("data"));
    // Each case pairs an argument list with words that must appear in the error. The first three
    // ports are above the range, below it and not a number, and share one message. The two
    // certificate cases have a valid URL, so the file is the only thing wrong, and their text
    // includes the path to show which file is meant.
    const struct {
        QStringList args;
        QString says;
    } cases[] = {
        {{"--imap", "imaps://u@127.0.0.1:99999/", "--data", data}, "is not one from 1 to 65535"},
        {{"--imap", "imaps://u@127.0.0.1:0/", "--data", data}, "is not one from 1 to 65535"},
        {{"--imap", "imaps://u@127.0.0.1:x/", "--data", data}, "is not one from 1 to 65535"},
        {{"--imap", "imaps://u@127.0.0.1/", "--data", data, "--ca", missing}, "--ca " + missing + ": No such file"},
        {{"--imap", "imaps://u@127.0.0.1/", "--data", data, "--ca", garbage}, "--ca " + garbage + ": no PEM certificate"},
        {{"--imap", "imaps://u@127.0.0.1/", "--data", data, "--port", "99"}, "unknown option --port"},
    };
    // The checks are EXPECT, not ASSERT, so one failing case does not hide the others; the
    // arguments or the error text in the output tell which case it was.
    for (const auto &c : cases) {
        const ToolRun r = runTool(c.args, QStringLiteral("x"));
        EXPECT_EQ(r.status, 2) << c.args.join(u' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(data)); // nothing was started
}

// The steps build on one another in a single data folder: a fetch before any sync, then one
// message, then a second one, then a number that does not exist. The numbers 1 and 2 given to
// --message hold only because the folder starts empty and a sync follows each delivery, so steps
// cannot be swapped.
TEST(FetchTool, PrintsAStoredMessageAsDisplayHtmlThroughItsAccountsSession)
{
    ASSERT_NE(peers::ports().imaps, 0);
    ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
    ASSERT_TRUE(peers::deliver(peers::kUser, "From: Ann <ann@example.com>\r\nSubject: plans\r\n"
                                             "Content-Type: text/plain\r\n\r\nLunch at <noon> & later\r\n").ok);
    QTemporaryDir data;
    const QString url = QStringLiteral("imaps://%1@localhost:%2/").arg(peers::kUser).arg(peers::ports().imaps);
    const QString password = QString::fromLatin1(peers::kPassword);
    // The same options serve both commands: sync fills the data folder for this account, and fetch
    // looks the message up in it and logs in to the same account.
    const QStringList account{QStringLiteral("--imap"), url, QStringLiteral("--data"), data.path(),
                              QStringLiteral("--ca"), peers::caFile()};

    // The message is already on the server, but the data folder is still empty. The tool must name
    // the command to run first and not go looking for the message itself.
    const ToolRun none = runTool(account + QStringList{QStringLiteral("--message"), QStringLiteral("1")}, password,
                                 QStringLiteral("fetch"));
    EXPECT_EQ(none.status, 2) << "nothing synchronised yet";
    EXPECT_TRUE(none.err.contains("tbvtool sync")) << none.err.toStdString();

    ASSERT_EQ(runTool(account, password).status, 0);
    const ToolRun shown = runTool(account + QStringList{QStringLiteral("--message"), QStringLiteral("1")}, password,
                                  QStringLiteral("fetch"));
    ASSERT_EQ(shown.status, 0) << shown.err.toStdString();
    // The body is plain text, but the output is HTML: the angle brackets and the ampersand must
    // come out escaped, or a browser would take <noon> for a tag and drop it from the sentence.
    EXPECT_TRUE(shown.out.contains("Lunch at &lt;noon&gt; &amp; later")) << shown.out.toStdString();

    // A picture's link is a whole message URL, not the bare query that only a page's own URL completes.
    ASSERT_TRUE(peers::deliver(peers::kUser, "From: a@example.com\r\nSubject: pic\r\nMIME-Version: 1.0\r\n"
                                             "Content-Type: multipart/mixed; boundary=XX\r\n\r\n--XX\r\n"
                                             "Content-Type: text/plain\r\n\r\nsee the picture\r\n--XX\r\n"
                                             "Content-Type: image/png; name=dot.png\r\nContent-Transfer-Encoding: base64\r\n"
                                             "Content-Disposition: attachment; filename=dot.png\r\n\r\n"
                                             "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\r\n"
                                             "--XX--\r\n").ok);
    // Fetch knows only messages a sync has stored, so the new one needs this run before it can be
    // asked for; it becomes number 2.
    ASSERT_EQ(runTool(account, password).status, 0);
    const ToolRun picture = runTool(account + QStringList{QStringLiteral("--message"), QStringLiteral("2")}, password,
                                    QStringLiteral("fetch"));
    ASSERT_EQ(picture.status, 0) << picture.err.toStdString();
    EXPECT_TRUE(picture.out.contains("src=\"x-tbv-message://")) << picture.out.toStdString();
    // A bare query would begin with an ampersand, which HTML escaping turns into &amp;, so this is
    // how such a link would look in the output.
    EXPECT_FALSE(picture.out.contains("src=\"&amp;")) << picture.out.toStdString();

    const ToolRun missing = runTool(account + QStringList{QStringLiteral("--message"), QStringLiteral("999")},
                                    password, QStringLiteral("fetch"));
    // Status 1, not 2: the arguments are well formed and the folder has been synchronised, only
    // the message is not there.
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.contains("no message 999")) << missing.err.toStdString();
}

// A message whose parts lie inside one another `depth` levels deep, as anyone may send one.
QByteArray nestedMessage(int depth, const QString &subject)
{
    // The header is left open, without its blank line, because the first Content-Type added below
    // still belongs to it. With depth 0 the result is an ordinary text message.
    QByteArray m = "From: a@example.com\r\nSubject: " + subject.toUtf8() + "\r\nMIME-Version: 1.0\r\n";
    // Each round writes the header of the current part, a blank line and the boundary that opens
    // the next part inside it. For depth 2 that gives type b0, --b0, type b1, --b1, and the text
    // part then follows as the content of b1.
    for (int i = 0; i < depth; ++i)
        m += "Content-Type: multipart/mixed; boundary=b" + QByteArray::number(i) + "\r\n\r\n--b" + QByteArray::number(i) + "\r\n";
    m += "Content-Type: text/plain\r\n\r\ninnermost words\r\n";
    // Closes from the inside out, for depth 2 first --b1-- and then --b0--, since a part has to
    // end before the one around it does.
    for (int i = depth - 1; i >= 0; --i)
        m += "--b" + QByteArray::number(i) + "--\r\n";
    return m;
}

// One message nested too deeply to be described costs its own structure, never the mailbox: the
// messages before and after it are stored, it is stored too and shown with a note, and new mail
// after it still arrives.
TEST(SyncTool, AMessageNestedTooDeeplyIsStoredCutAndTheMailboxGoesOn)
{
    ASSERT_NE(peers::ports().imaps, 0);
    ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
    // The order of the four deliveries fixes the numbers used below: 1 is "before", 2 is "deep", 3
    // is "deeper" and 4 is "after". Ordinary messages stand on both sides of the deep ones, so a
    // sync that stopped at the first of them would miss the last.
    ASSERT_TRUE(peers::deliver(peers::kUser, "From: a@example.com\r\nSubject: before\r\n\r\nfirst\r\n").ok);
    ASSERT_TRUE(peers::deliver(peers::kUser, nestedMessage(300, QStringLiteral("deep"))).ok);
    ASSERT_TRUE(peers::deliver(peers::kUser, nestedMessage(10000, QStringLiteral("deeper"))).ok);
    ASSERT_TRUE(peers::deliver(peers::kUser, "From: a@example.com\r\nSubject: after\r\n\r\nlast\r\n").ok);
    QTemporaryDir data;
    const QString url = QStringLiteral("imaps://%1@localhost:%2/").arg(peers::kUser).arg(peers::ports().imaps);
    const QString password = QString::fromLatin1(peers::kPassword);
    const QStringList account{QStringLiteral("--imap"), url, QStringLiteral("--data"), data.path(),
                              QStringLiteral("--ca"), peers::caFile()};

    const ToolRun first = runTool(account, password);
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    // All four count: a message whose structure was cut still has its row and is not left out.
    EXPECT_TRUE(first.out.contains("INBOX\t4\n")) << first.out.toStdString();
    // The closing quote straight after the subject keeps the two apart: the note for "deeper"
    // cannot satisfy the search for "deep".
    for (const char *cut : {"deep", "deeper"})
        EXPECT_TRUE(first.out.contains(QStringLiteral("note: The message \u201c%1\u201d (UID").arg(QLatin1String(cut))))
            << "the run names each message it stored cut: " << first.out.toStdString();

    const ToolRun shown = runTool(account + QStringList{QStringLiteral("--message"), QStringLiteral("2")}, password,
                                  QStringLiteral("fetch"));
    ASSERT_EQ(shown.status, 0) << shown.err.toStdString();
    EXPECT_TRUE(shown.out.contains("nested too deeply")) << shown.out.toStdString();
    // The counterpart to number 2: the message after the deep ones shows its text and carries no
    // note, so the cut stays with the message it belongs to.
    const ToolRun plain = runTool(account + QStringList{QStringLiteral("--message"), QStringLiteral("4")}, password,
                                  QStringLiteral("fetch"));
    ASSERT_EQ(plain.status, 0) << plain.err.toStdString();
    EXPECT_TRUE(plain.out.contains("last")) << plain.out.toStdString();
    EXPECT_FALSE(plain.out.contains("nested too deeply")) << plain.out.toStdString();

    ASSERT_TRUE(peers::deliver(peers::kUser, "From: a@example.com\r\nSubject: new\r\n\r\nnew mail\r\n").ok);
    // The second run starts from a folder that already holds cut messages. It has to get past them
    // to the new one, and INBOX goes from 4 to 5.
    const ToolRun again = runTool(account, password);
    ASSERT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.contains("INBOX\t5\n")) << again.out.toStdString();
}

// Summaries of messages whose text is cached read local data only: no login, and without a password
// the tool still ends at once (a login it started in the background once held the exit). A mark
// needs the server and reaches it.
TEST(MessagesTool, CachedSummariesNeedNoLoginAndTheToolEndsWithoutAPassword)
{
    ASSERT_NE(peers::ports().imaps, 0);
    ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
    for (int i = 1; i <= 2; ++i)
        ASSERT_TRUE(peers::deliver(peers::kUser, QStringLiteral("From: a@example.com\r\nSubject: s%1\r\n"
                                                               "Message-ID: <m%1@example.com>\r\n\r\nsummary text %1\r\n")
                                                     .arg(i).toUtf8()).ok);
    QTemporaryDir data;
    const QString url = QStringLiteral("imaps://%1@localhost:%2/").arg(peers::kUser).arg(peers::ports().imaps);
    const QString password = QString::fromLatin1(peers::kPassword);
    // Without the account's URL, because sync takes it after --imap while messages and move take
    // it after --account; each call adds its own form in front.
    const QStringList where{QStringLiteral("--data"), data.path(), QStringLiteral("--ca"), peers::caFile()};
    ASSERT_EQ(runTool(QStringList{QStringLiteral("--imap"), url} + where, password).status, 0);
    const QStringList summary = QStringList{QStringLiteral("summary"), QStringLiteral("1"), QStringLiteral("2"),
                                            QStringLiteral("--account"), url} + where;
    // Without the text and without a password: the fetch fails and the tool says so at once.
    const ToolRun unfetched = runTbvtool(QStringList{QStringLiteral("messages")} + summary, QString(), 60000);
    EXPECT_EQ(unfetched.status, 1) << unfetched.err.toStdString();
    EXPECT_LT(unfetched.ms, 30000);
    EXPECT_TRUE(unfetched.err.contains("no summary of message 1")) << unfetched.err.toStdString();
    EXPECT_TRUE(unfetched.err.contains("no password for")) << "the tool says why: " << unfetched.err.toStdString();
    // The same request with a password: it brings the texts into the data folder, and its output
    // is what the runs without a password have to repeat.
    const ToolRun fetched = runTool(summary, password, QStringLiteral("messages"));
    ASSERT_EQ(fetched.status, 0) << fetched.err.toStdString();
    EXPECT_TRUE(fetched.out.contains("1\t") && fetched.out.contains("summary text 2")) << fetched.out.toStdString();

    // Taken after the fetch above, whose own login would otherwise be counted below.
    const qint64 logStart = peers::dovecotLogSize();
    // A login started in the background may or may not hold up the exit depending on timing, so a
    // single good run would prove little. The output must also equal the fetched one each time,
    // which rules out an empty or partial answer with status 0.
    for (int run = 0; run < 3; ++run) {
        const ToolRun r = runTbvtool(QStringList{QStringLiteral("messages")} + summary, QString(), 60000);
        ASSERT_EQ(r.status, 0) << "run " << run << " did not end, or failed: " << r.err.toStdString();
        EXPECT_EQ(r.out, fetched.out);
    }
    const QByteArray lines = peers::dovecotLogSince(logStart, "Login");
    // The count respects case, so it looks for "Login" with a capital and would pass over a line
    // such as "Aborted login by logging out".
    EXPECT_EQ(lines.count("Login"), 0) << lines.constData();

    const ToolRun marked = runTool(QStringList{QStringLiteral("mark"), QStringLiteral("--read"), QStringLiteral("1"),
                                               QStringLiteral("--account"), url} + where,
                                   password, QStringLiteral("messages"));
    ASSERT_EQ(marked.status, 0) << marked.err.toStdString();
    EXPECT_EQ(marked.out, QStringLiteral("1\tread\t-\n"));
    // Asks the server itself, not the tool's database, whether the mark arrived. The message is
    // found by its Message-ID because the 1 given to the tool is a number in the local database,
    // not one the server knows. \Seen is the IMAP flag for a read message.
    const QByteArray flags = peers::doveadm({"fetch", "-u", peers::kUser, "flags", "mailbox", "INBOX", "header", "message-id",
                                             "<m1@example.com>"}).output;
    EXPECT_TRUE(flags.contains("\\Seen")) << flags.constData();

    // A move that needs a login it has no password for says why the mailbox was out of reach, not
    // that it is missing.
    const ToolRun moved = runTbvtool(QStringList{QStringLiteral("move"), QStringLiteral("--to"), url + QStringLiteral("Elsewhere"),
                                                 QStringLiteral("--messages"), QStringLiteral("1"), QStringLiteral("--account"), url}
                                         + where,
                                     QString(), 60000);
    // The result goes to the two streams: the counts to standard output, the reason to the error
    // stream. Nothing in this test creates Elsewhere, so an error that blamed a missing mailbox
    // would be easy to give and would hide the real cause, the missing password.
    EXPECT_EQ(moved.status, 1) << moved.out.toStdString();
    EXPECT_EQ(moved.out, QStringLiteral("done 0 failed 1\n"));
    EXPECT_TRUE(moved.err.contains(QStringLiteral("message 1 was not moved: The mailbox \u201CElsewhere\u201D of %1 could not be reached: ").arg(url))
                && moved.err.contains("No password was given for the login to localhost"))
        << moved.err.toStdString();
}

// From a server without UIDPLUS a move to another account takes its message away without expunging
// the message another client only marked deleted: both stay there, marked.
TEST(MoveTool, WithoutUidplusAMoveToAnotherAccountLeavesAnotherClientsDeletedMessage)
{
    // Two users at the same host and port: here the accounts differ by user name alone, and each
    // has its own password.
    const QString from = QString::fromLatin1(peers::kUserWithoutUidplus), to = QString::fromLatin1(peers::kUser);
    for (const QString &user : {from, to})
        ASSERT_TRUE(peers::resetMailboxes(user).ok);
    // The order matters: in the freshly reset Inbox "Mine" becomes UID 1 and "Theirs" UID 2, and
    // the next step marks UID 2 as the other client would.
    for (const char *subject : {"Mine", "Theirs"})
        ASSERT_TRUE(peers::deliver(from, QByteArray("From: a@example.com\r\nSubject: ") + subject + "\r\n\r\nbody\r\n").ok);
    ASSERT_TRUE(peers::doveadm({"flags", "add", "-u", from, "\\Deleted", "mailbox", "INBOX", "uid", "2"}).ok);
    QTemporaryDir data;
    auto urlOf = [](const QString &user) { return QStringLiteral("imaps://%1@localhost:%2/").arg(user).arg(peers::ports().imaps); };
    const QStringList where{QStringLiteral("--data"), data.path(), QStringLiteral("--ca"), peers::caFile()};
    // Only the source account is synchronised. The target is first reached by the move itself.
    const ToolRun synced = runTbvtool(QStringList{QStringLiteral("sync"), QStringLiteral("--imap"), urlOf(from)} + where,
                                      QString::fromLatin1(peers::kPasswordWithoutUidplus));
    ASSERT_EQ(synced.status, 0) << synced.err.toStdString();
    // Looks the row up by subject and does not assume a number, so the test does not depend on how
    // the sync stores the message already marked deleted. Subjects stand in a table of their own,
    // hence the join.
    const QString mine = QString::fromUtf8(
        peers::run("sqlite3", {data.filePath("messages.db"), "select m.ROWID from messages m join subjects s on s.ROWID = m.subject_id where s.subject = 'Mine'"}).output.trimmed());
    // An empty result would give the move no message to work on, and its failure would then say
    // nothing about expunging.
    ASSERT_FALSE(mine.isEmpty());

    // One password cannot serve both accounts, so none is given in the usual place and each
    // account gets its own through an environment variable.
    const ToolRun moved = runTbvtool(QStringList{QStringLiteral("move"), QStringLiteral("--to"), urlOf(to) + QStringLiteral("INBOX"),
                                                 QStringLiteral("--account"), urlOf(from), urlOf(to), QStringLiteral("--messages"), mine}
                                         + where,
                                     QString(), 120000,
                                     {{QStringLiteral("TBV_PASSWORD_TBVTEST4"), QString::fromLatin1(peers::kPasswordWithoutUidplus)},
                                      {QStringLiteral("TBV_PASSWORD_TBVTEST"), QString::fromLatin1(peers::kPassword)}});
    EXPECT_EQ(moved.status, 0) << moved.err.toStdString();
    EXPECT_EQ(moved.out, QStringLiteral("done 1 failed 0\n")) << moved.err.toStdString();
    EXPECT_TRUE(peers::doveadm({"fetch", "-u", to, "hdr.subject", "mailbox", "INBOX", "all"}).output.contains("Mine"));
    const QByteArray left = peers::doveadm({"fetch", "-u", from, "uid flags", "mailbox", "INBOX", "all"}).output;
    // Without UIDPLUS there is no way to expunge chosen UIDs; a plain EXPUNGE removes everything
    // marked deleted. Two marks left mean that "Mine" was only marked and "Theirs" was not swept
    // away with it; an expunge would leave none.
    EXPECT_EQ(left.count("\\Deleted"), 2) << left.constData();
}

// A move killed part way leaves every message in one mailbox: the next sync stores each once.
TEST(MoveTool, AMoveKilledPartWayLeavesEachMessageInOnePlace)
{
    constexpr int kCount = 2000; // four server moves of 500
    const QString user = QString::fromLatin1(peers::kUser);
    ASSERT_TRUE(peers::resetMailboxes(user).ok);
    const peers::RunResult filled = peers::fillInbox(user, kCount, [](int i) {
        return QStringLiteral("From: a@example.com\r\nSubject: m%1\r\nMessage-ID: <k%1@example.com>\r\n\r\nbody\r\n")
            .arg(i)
            .toUtf8();
    });
    ASSERT_TRUE(filled.ok) << filled.error.toStdString();
    // The target must exist before the move starts, and the count below needs a mailbox whose
    // status it can ask for.
    ASSERT_TRUE(peers::doveadm({"mailbox", "create", "-u", user, "Archive"}).ok);
    // Takes what follows the equals sign in doveadm's answer, so "messages=500" gives 500. If the
    // command fails and prints nothing, the result is 0, which the waits below treat as "not there
    // yet".
    auto serverCount = [&](const char *mailbox) {
        const QByteArray status = peers::doveadm({"mailbox", "status", "-u", user, "messages", mailbox}).output;
        return QString::fromLatin1(status).section(u'=', 1).trimmed().toInt();
    };
    QTemporaryDir data;
    const QString url = QStringLiteral("imaps://%1@localhost:%2/").arg(user).arg(peers::ports().imaps);
    const QStringList where{QStringLiteral("--data"), data.path(), QStringLiteral("--ca"), peers::caFile()};
    const QString password = QString::fromLatin1(peers::kPassword);
    const ToolRun first = runTbvtool(QStringList{QStringLiteral("sync"), QStringLiteral("--imap"), url} + where, password, 300000);
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    ASSERT_TRUE(first.out.contains(QStringLiteral("INBOX\t%1\n").arg(kCount))) << first.out.toStdString();

    // The numbers 1 to 2000 are the rows of the sync just done into an empty folder. The option
    // that follows in the common arguments ends the list.
    QStringList move{QStringLiteral("move"), QStringLiteral("--to"), url + QStringLiteral("Archive"),
                     QStringLiteral("--account"), url, QStringLiteral("--messages")};
    for (int id = 1; id <= kCount; ++id)
        move << QString::number(id);
    // Started by hand and not through runTbvtool, which returns only when the tool has ended; this
    // one must be killed while it works.
    QProcess mover;
    // Starts from the system environment because setProcessEnvironment replaces the whole of it:
    // with the password alone, PATH and the rest would be lost to the tool.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TBV_PASSWORD"), password);
    mover.setProcessEnvironment(env);
    mover.start(tbv::test::tbvtoolPath(), move + where);
    ASSERT_TRUE(mover.waitForStarted());
    // Killed once the server has moved something (or, on a quick machine, when it is done).
    EXPECT_TRUE(tbv::test::pumpUntil([&] {
        // The second condition ends the wait if the tool finishes or fails first; otherwise a
        // failed start of the move would run into the full time limit.
        return serverCount("Archive") > 0 || mover.state() == QProcess::NotRunning;
    }));
    // On Unix this is SIGKILL, so the tool cannot tidy up. Waiting for its end matters because the
    // next sync opens the same data folder.
    mover.kill();
    mover.waitForFinished();

    // The server finishes the move it was in the middle of (a copy, then the expunge at the
    // source) after the tool died: the two counts are compared once it has.
    EXPECT_TRUE(tbv::test::pumpUntil([&] { return serverCount("INBOX") + serverCount("Archive") == kCount; },
                                     std::chrono::seconds(60)))
        << "each message is in one place on the server: " << serverCount("INBOX") << " + " << serverCount("Archive");
    const ToolRun after = runTbvtool(QStringList{QStringLiteral("sync"), QStringLiteral("--imap"), url} + where, password, 300000);
    ASSERT_EQ(after.status, 0) << after.err.toStdString();
    // Reads the count the sync printed for one mailbox; (?m) lets ^ and $ match at each line, so
    // "Archive\t500" gives 500. A mailbox without a line gives -1, which can never equal a server
    // count, not even 0.
    auto stored = [&](const char *mailbox) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("(?m)^%1\t(\\d+)$").arg(QLatin1String(mailbox))).match(after.out);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    // Where the kill falls differs from run to run, so each mailbox is compared with the server
    // and not with a fixed number; only the total of 2000 is known beforehand.
    EXPECT_EQ(stored("INBOX"), serverCount("INBOX")) << after.out.toStdString();
    EXPECT_EQ(stored("Archive"), serverCount("Archive")) << after.out.toStdString();
    EXPECT_TRUE(after.out.contains(QStringLiteral("total\t%1\t").arg(kCount))) << after.out.toStdString();
}

// Two servers that differ only in port (the two test dovecots, same user, same host) are two
// accounts to the tools: the second server's folders are stored under a key that names its port,
// and a move of one of its messages to the first server takes it from the second server, not from
// the first one's Inbox, and leaves the stored rows of the second as they were.
TEST(MoveTool, ServersThatDifferOnlyInPortAreKeptApart)
{
    const QString user = QString::fromLatin1(peers::kUser);
    const peers::Layout layouts[] = {peers::kFlat, peers::kNamespace};
    QStringList urls;
    for (const peers::Layout &layout : layouts) {
        ASSERT_NE(peers::imapsPort(layout), 0);
        ASSERT_TRUE(peers::resetMailboxes(layout, user).ok);
        ASSERT_TRUE(peers::doveadm(layout, {"mailbox", "create", "-u", user, peers::serverName(layout, {"Archive"})}).ok);
        // The subject names the server it was delivered to, so a copy found later can be traced to
        // its source.
        ASSERT_TRUE(peers::deliver(layout, user, QStringLiteral("From: a@example.com\r\nSubject: on %1\r\n\r\nbody\r\n")
                                                      .arg(QLatin1String(layout.name)).toUtf8()).ok);
        urls << QStringLiteral("imaps://%1@localhost:%2/").arg(user).arg(peers::imapsPort(layout));
    }
    QTemporaryDir data;
    const QStringList where{QStringLiteral("--data"), data.path(), QStringLiteral("--ca"), peers::caFile()};
    const QString password = QString::fromLatin1(peers::kPassword);
    // Only the second server is synchronised, so the rows in the database at this point are its
    // own and the message to move can only be one of them.
    const ToolRun synced = runTool(QStringList{QStringLiteral("--imap"), urls[1]} + where, password);
    ASSERT_EQ(synced.status, 0) << synced.err.toStdString();
    // The sqlite3 tool prints a row per line with | between the columns, which the comparisons
    // below rely on. A failed query is reported with EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    const auto sql = [&](const QString &query) {
        const peers::RunResult r = peers::run(QStringLiteral("sqlite3"), {data.filePath(QStringLiteral("messages.db")), query});
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        return QString::fromUtf8(r.output).trimmed();
    };
    // The stored form of the address: the scheme is imap, not the imaps of the URL given to the
    // tool, and the port is part of it.
    const QString key = QStringLiteral("imap://%1@localhost:%2/").arg(user).arg(peers::imapsPort(peers::kNamespace));
    const QString rowsBefore = sql(QStringLiteral("select ROWID, url, account_id from mailboxes order by ROWID"));
    const QString row = sql(QStringLiteral("select m.ROWID from messages m join mailboxes b on m.mailbox_id = b.ROWID "
                                           "where b.url = '%1INBOX'").arg(key));
    ASSERT_FALSE(row.isEmpty()) << rowsBefore.toStdString();

    const ToolRun moved = runTbvtool(QStringList{QStringLiteral("move"), QStringLiteral("--to"), urls[0] + QStringLiteral("Archive"),
                                                 QStringLiteral("--account"), urls[0], QStringLiteral("--account"), urls[1],
                                                 QStringLiteral("--messages"), row} + where,
                                     password);
    EXPECT_EQ(moved.status, 0) << moved.err.toStdString();
    EXPECT_EQ(moved.out, QStringLiteral("done 1 failed 0\n")) << moved.err.toStdString();
    const auto count = [&](const peers::Layout &layout, const char *mailbox) {
        const QByteArray status = peers::doveadm(layout, {"mailbox", "status", "-u", user, "messages",
                                                          peers::serverName(layout, {QString::fromLatin1(mailbox)})}).output;
        return QString::fromLatin1(status).section(u'=', 1).trimmed().toInt();
    };
    // The three counts together tell which server gave up its message: 0, 1, 1 is right, while a
    // move that confused the two and took the first server's own message would leave 1, 0, 1.
    EXPECT_EQ(count(peers::kNamespace, "INBOX"), 0);
    EXPECT_EQ(count(peers::kFlat, "INBOX"), 1) << "the first server's own message stays";
    EXPECT_EQ(count(peers::kFlat, "Archive"), 1);
    EXPECT_TRUE(peers::doveadm(peers::kFlat, {"fetch", "-u", user, "hdr", "mailbox", "Archive", "all"})
                    .output.contains("Subject: on Namespace"));
    // The second server's rows keep their keys and account; none names a server without its port.
    const QString rowsAfter = sql(QStringLiteral("select ROWID, url, account_id from mailboxes order by ROWID"));
    // The separators on both sides make this match the whole url column and not a longer or
    // shorter address.
    EXPECT_TRUE(rowsBefore.contains(QStringLiteral("|%1INBOX|").arg(key))) << rowsBefore.toStdString();
    // Looks for each old row among the new ones and does not compare the two lists as a whole,
    // since the move may add mailbox rows for the first server.
    for (const QString &line : rowsBefore.split(u'\n'))
        EXPECT_TRUE(rowsAfter.split(u'\n').contains(line)) << line.toStdString() << " in\n" << rowsAfter.toStdString();
    // QString::arg fills only %1 and leaves the two percent signs, which LIKE reads like a single
    // one: any text after "localhost/". An address with a port has a colon there and does not
    // match.
    EXPECT_EQ(sql(QStringLiteral("select count(*) from mailboxes where url like 'imap://%1@localhost/%%'").arg(user)),
              QStringLiteral("0"))
        << rowsAfter.toStdString();
}

// Two servers synchronised in turn into one data folder keep their rows apart: each account has an
// id of its own, so a synchronisation of one never takes the other's rows for stale. A folder an
// earlier run filled under the id every account then had (1) keeps its rows and its id.
TEST(SyncTool, TwoServersSyncedInTurnIntoOneFolderKeepEachOthersRows)
{
    const QString user = QString::fromLatin1(peers::kUser);
    const peers::Layout layouts[] = {peers::kFlat, peers::kNamespace};
    // Two forms of each server's address: urls for the tool's command line, keys for the start of
    // the mailbox addresses in the database.
    QStringList urls, keys;
    for (const peers::Layout &layout : layouts) {
        ASSERT_NE(peers::imapsPort(layout), 0);
        ASSERT_TRUE(peers::resetMailboxes(layout, user).ok);
        ASSERT_TRUE(peers::deliver(layout, user, QStringLiteral("From: a@example.com\r\nSubject: on %1\r\n\r\nbody\r\n")
                                                      .arg(QLatin1String(layout.name)).toUtf8()).ok);
        urls << QStringLiteral("imaps://%1@localhost:%2/").arg(user).arg(peers::imapsPort(layout));
        keys << QStringLiteral("imap://%1@localhost:%2/").arg(user).arg(peers::imapsPort(layout));
    }
    QTemporaryDir data;
    const auto sql = [&](const QString &query) {
        const peers::RunResult r = peers::run(QStringLiteral("sqlite3"), {data.filePath(QStringLiteral("messages.db")), query});
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        return QString::fromUtf8(r.output).trimmed();
    };
    // The subjects stored under each server's key, and the ids its mailbox rows carry.
    const auto stored = [&](int server) {
        // Matches every mailbox whose address begins with the server's key. Each server holds one
        // message, so the right answer is one subject; a doubled or foreign row would add a line
        // to it.
        return sql(QStringLiteral("select s.subject from messages m join subjects s on s.ROWID = m.subject_id join mailboxes b "
                                  "on b.ROWID = m.mailbox_id where b.url like '%1%%' order by 1").arg(keys[server]));
    };
    const auto ids = [&](int server) {
        return sql(QStringLiteral("select distinct account_id from mailboxes where url like '%1%%'").arg(keys[server]));
    };
    const auto sync = [&](int server) {
        const ToolRun r = runTool({QStringLiteral("--imap"), urls[server], QStringLiteral("--data"), data.path(),
                                   QStringLiteral("--ca"), peers::caFile()},
                                  QString::fromLatin1(peers::kPassword));
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
    };
    // Taking turns gives each sync the chance to meet rows that the other server's sync has
    // written, and returning to the first server shows whether it still recognises its own.
    for (int server : {0, 1, 0, 1}) {
        sync(server);
        EXPECT_EQ(stored(0), QStringLiteral("on Flat")) << "after a sync of server " << server;
        if (server == 1 || !stored(1).isEmpty())
            EXPECT_EQ(stored(1), QStringLiteral("on Namespace")) << "after a sync of server " << server;
    }
    // Checked first, because an empty answer would differ from the second server's id and let the
    // next check pass without proving anything.
    ASSERT_FALSE(ids(0).isEmpty());
    EXPECT_NE(ids(0), ids(1));
    // The ids come one per line, so a line break would mean that the first server's mailboxes
    // carry more than one.
    EXPECT_FALSE(ids(0).contains(u'\n'));

    // The first server's rows as an earlier run left them, under id 1: they stay its own.
    sql(QStringLiteral("update mailboxes set account_id = 1 where url like '%1%%'").arg(keys[0]));
    // The second server goes first, so its sync runs while the first server's rows carry the old
    // id; the first server then has to find its own rows under that id.
    for (int server : {1, 0}) {
        sync(server);
        EXPECT_EQ(stored(0), QStringLiteral("on Flat"));
        EXPECT_EQ(stored(1), QStringLiteral("on Namespace"));
    }
    // Keeping the rows is not enough: the id must still be 1, not replaced by a new one in either
    // of the two runs.
    EXPECT_EQ(ids(0), QStringLiteral("1"));
}
