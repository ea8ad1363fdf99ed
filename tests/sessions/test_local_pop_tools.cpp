// tbvtool sync --pop against the test dovecot, and tbvtool local on a fresh data folder.
#include "support/Peers.h"
#include "support/SmallDisk.h"
#include "support/TestPaths.h"
#include "support/ToolRun.h"

#include "core/AccountTypes.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace peers = tbv::peers;

namespace {

// Passes the test user's password on each run; the wrong-password check below has to call
// runTbvtool itself, because this wrapper leaves no way to change it.
ToolRun tbvtool(const QStringList &arguments)
{
    return runTbvtool(arguments, QString::fromLatin1(peers::kPassword), 120000);
}

} // namespace

// The runs share one data folder and one server mailbox, so their order matters: the second and
// third are judged against what the earlier ones stored locally and left on the server.
TEST(PopSyncTool, FetchesOnceAndDeletesOnTheServerWhenAsked)
{
    // Port 0 stands for servers that are not up. The check is fatal because every URL below is
    // built from this port.
    ASSERT_NE(peers::ports().pop3, 0) << "test servers not running";
    // The counts below are exact, so mail left over from another test would break them.
    ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(peers::deliver(peers::kUser, QStringLiteral("From: a@example.com\r\nSubject: pop %1\r\n"
                                                               "Message-ID: <p%1@example.com>\r\n\r\nbody\r\n").arg(i).toUtf8()).ok);
    QTemporaryDir data;
    const QString url = QStringLiteral("pop3://%1@localhost:%2/").arg(peers::kUser).arg(peers::ports().pop3);
    const QStringList base{QStringLiteral("sync"), QStringLiteral("--pop"), url, QStringLiteral("--data"), data.path(),
                           QStringLiteral("--ca"), peers::caFile()};

    const ToolRun first = tbvtool(base);
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    EXPECT_TRUE(first.out.contains("new\t3\n")) << first.out.toStdString();
    // The colon before the subject and the newline after it pin the listing format as well as the
    // subject itself.
    EXPECT_TRUE(first.out.contains(": pop 1\n")) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains("inbox\t3\n")) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains("deleted on server\t0\n")) << first.out.toStdString();

    // The first run deleted nothing, so the same three messages are still on offer. Zero new and
    // an inbox of 3, not 6, show that they are recognised as already fetched.
    const ToolRun again = tbvtool(base);
    ASSERT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.contains("new\t0\n")) << again.out.toStdString();
    EXPECT_TRUE(again.out.contains("inbox\t3\n")) << again.out.toStdString();

    // The messages to delete were fetched by an earlier run, so deletion must cover known messages
    // and not just new ones. The local inbox keeps its 3 after the server copies go.
    const ToolRun remove = tbvtool(base + QStringList{QStringLiteral("--leave"), QStringLiteral("no")});
    ASSERT_EQ(remove.status, 0) << remove.err.toStdString();
    EXPECT_TRUE(remove.out.contains("deleted on server\t3\n")) << remove.out.toStdString();
    EXPECT_TRUE(remove.out.contains("inbox\t3\n")) << remove.out.toStdString();

    // Bad input: a clear error and exit 2, nothing fetched.
    for (const QStringList &bad : {QStringList{QStringLiteral("--leave"), QStringLiteral("maybe")},
                                   QStringList{QStringLiteral("--delete-after"), QStringLiteral("-1")},
                                   QStringList{QStringLiteral("--bogus")}}) {
        // Each bad option is appended to arguments that worked above, so a refusal can only come
        // from what was added.
        const ToolRun r = tbvtool(base + bad);
        EXPECT_EQ(r.status, 2) << bad.join(u' ').toStdString();
        EXPECT_FALSE(r.err.isEmpty());
    }
    // A port the URL cannot have is refused as sync --imap refuses it, not replaced by the default.
    for (const char *port : {"0", "99999"}) {
        QStringList badPort = base;
        // Index 2 is the URL's place in base, after "sync" and "--pop"; reordering base means
        // changing this index too.
        badPort[2] = QStringLiteral("pop3://%1@localhost:%2/").arg(peers::kUser).arg(port);
        const ToolRun r = tbvtool(badPort);
        EXPECT_EQ(r.status, 2) << port;
        EXPECT_TRUE(r.err.contains(QLatin1String("is not one from 1 to 65535"))) << r.err.toStdString();
    }
    // A refused login exits as for IMAP, with the reason, prints no counts as if it had worked, and is
    // one AUTH on the wire, then QUIT.
    const qint64 logStart = peers::dovecotLogSize();
    // Reuses the good arguments, so the password is the only thing that differs from a run that
    // succeeds.
    const ToolRun wrongPassword = runTbvtool(base, QStringLiteral("wrong"), 120000);
    EXPECT_EQ(wrongPassword.status, 2) << wrongPassword.out.toStdString();
    EXPECT_FALSE(wrongPassword.out.contains(QLatin1String("new\t"))) << wrongPassword.out.toStdString();
    EXPECT_TRUE(wrongPassword.err.contains(QLatin1String("cannot get new mail from"))) << wrongPassword.err.toStdString();
    // Reads only what was logged after logStart, which was taken before the run, so failed logins
    // from earlier tests do not add to the counts.
    const QByteArray lines = peers::dovecotLogSince(logStart, "auth failed");
    // The two counts guard different things: this one requires a single session that ended after
    // one attempt, the next a single password check, so a silent retry would raise one of them.
    EXPECT_EQ(lines.count("Aborted login by logging out (auth failed, 1 attempts"), 1) << lines.constData();
    EXPECT_EQ(lines.count("Password mismatch"), 1) << lines.constData();
}

namespace {

// How many messages the test user's Inbox holds on the server.
int serverInboxCount()
{
    // The search prints one line per message. Skipping empty parts makes an empty mailbox count as
    // 0 instead of 1, and -1 keeps a failed command from passing for an empty mailbox.
    const peers::RunResult r = peers::doveadm({"search", "-u", peers::kUser, "mailbox", "INBOX", "all"});
    return r.ok ? int(QString::fromUtf8(r.output).split(u'\n', Qt::SkipEmptyParts).size()) : -1;
}

// Message files below the data folder.
int messageFiles(const QString &folder)
{
    int count = 0;
    // The count goes up before it.next() steps on, so each match is counted once although its path
    // is never read. A folder without matches gives 0.
    for (QDirIterator it(folder, {QStringLiteral("*.eml")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++count;
    return count;
}

// tbvtool sync --pop ... --leave no into DATA, in a private mount namespace where `prepare` runs
// first ($0: DATA).
ToolRun confinedPopSync(const QString &prepare, const QString &data)
{
    const QString url = QStringLiteral("pop3://%1@localhost:%2/").arg(peers::kUser).arg(peers::ports().pop3);
    // If prepare fails, the shell exits with 99 and the tool never runs outside the intended
    // setup. Otherwise exec replaces the shell, so the status returned is the tool's own. In "$@"
    // are the arguments listed after data, which itself is $0.
    return runShellOnSmallDisk(prepare + QStringLiteral(" || exit 99; exec \"$@\""), data,
                               {tbv::test::tbvtoolPath(), QStringLiteral("sync"), QStringLiteral("--pop"), url,
                                QStringLiteral("--data"), data, QStringLiteral("--ca"), peers::caFile(),
                                QStringLiteral("--leave"), QStringLiteral("no")},
                               QString::fromLatin1(peers::kPassword));
}

} // namespace

// A fetch needs no writable temporary folder: with /tmp read-only every message is stored whole,
// and only then deleted from the server.
// Two POP accounts fetched in turn into one data folder (the server's two ports: two accounts to the
// client) keep an id each, so the rows of one are never taken for the other's.
TEST(PopSyncTool, TwoAccountsFetchedInTurnIntoOneFolderKeepIdsOfTheirOwn)
{
    ASSERT_NE(peers::ports().pop3s, 0) << "test servers not running";
    ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
    // One message is enough: both accounts read the same mailbox, so each run should report an
    // inbox of exactly 1.
    ASSERT_TRUE(peers::deliver(peers::kUser, QByteArray("From: a@example.com\r\nSubject: twice\r\n\r\nbody\r\n")).ok);
    QTemporaryDir data;
    // The two URLs differ only in scheme and port; user and host are the same, so those alone
    // cannot tell the accounts apart.
    const QStringList urls{QStringLiteral("pop3://%1@localhost:%2/").arg(peers::kUser).arg(peers::ports().pop3),
                           QStringLiteral("pop3s://%1@localhost:%2/").arg(peers::kUser).arg(peers::ports().pop3s)};
    // Reads the ids straight from the database, since the tool's output does not have to show
    // them. Trimming drops the final newline, which would otherwise add an empty entry to the
    // split list.
    const auto ids = [&] {
        const peers::RunResult r = peers::run(QStringLiteral("sqlite3"), {data.filePath(QStringLiteral("messages.db")),
                                              QStringLiteral("select distinct account_id from mailboxes where url like 'pop%' order by 1")});
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        return QString::fromUtf8(r.output).trimmed().split(u'\n');
    };
    // The doubled list runs pop3, pop3s, pop3, pop3s. The second round checks that coming back to
    // an account after the other one was used finds its earlier rows and stores nothing twice.
    for (const QString &url : urls + urls) {
        const ToolRun run = tbvtool({QStringLiteral("sync"), QStringLiteral("--pop"), url, QStringLiteral("--data"), data.path(),
                                     QStringLiteral("--ca"), peers::caFile()});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains("inbox\t1\n")) << url.toStdString() << "\n" << run.out.toStdString();
    }
    // After four runs, one id would mean the accounts were merged, and more than two that a
    // repeated run had been given a fresh id.
    EXPECT_EQ(ids().size(), 2) << ids().join(u' ').toStdString();
}

TEST(PopSyncTool, AReadOnlyTemporaryFolderStoresEveryMessage)
{
    ASSERT_NE(peers::ports().pop3, 0) << "test servers not running";
    ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(peers::deliver(peers::kUser, QStringLiteral("From: a@example.com\r\nSubject: tmp %1\r\n\r\nbody %1\r\n")
                                                     .arg(i).toUtf8()).ok);
    QTemporaryDir data(QDir::currentPath() + QStringLiteral("/pop-tmp-XXXXXX")); // not below /tmp
    // The mount covers /tmp inside the private namespace only. A data folder below /tmp would be
    // hidden by it, which is why data is created in the current directory.
    const ToolRun r = confinedPopSync(QStringLiteral("mount -t tmpfs -o ro,size=16k tmpfs /tmp"), data.path());
    // Must come before the status check, so that a machine that cannot set up the namespace skips
    // the test instead of failing it.
    if (r.status == tbvtest::kNoSmallDisk)
        GTEST_SKIP() << "no private mount namespace: " << r.err.toStdString();
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("new\t3\n")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("deleted on server\t3\n")) << r.out.toStdString();
    // Counted from outside the namespace, which works because only /tmp was mounted over and the
    // data folder stayed on the ordinary disk.
    EXPECT_EQ(messageFiles(data.path()), 3);
    // A failed query returns -1, so it cannot be mistaken for the emptied mailbox expected here.
    EXPECT_EQ(serverInboxCount(), 0);
}

// A message file that cannot be written (a full disk) ends the fetch with the reason and a non-zero
// exit; the message stays on the server.
TEST(PopSyncTool, AMessageThatCannotBeWrittenEndsTheFetchAndStaysOnTheServer)
{
    ASSERT_NE(peers::ports().pop3, 0) << "test servers not running";
    ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
    // Each run of 76 x becomes 74 x plus CRLF, also 76 bytes, so the body stays at 4 MiB while its
    // lines stay short: 55188 full lines and 16 bytes left over.
    const QByteArray big = QByteArray("From: a@example.com\r\nSubject: too big\r\n\r\n")
                           + QByteArray(4 * 1024 * 1024, 'x').replace(QByteArray(76, 'x'), QByteArray(74, 'x') + "\r\n");
    ASSERT_TRUE(peers::deliver(peers::kUser, big).ok);
    QTemporaryDir data(QDir::currentPath() + QStringLiteral("/pop-full-XXXXXX"));
    // The 2 MB file system is mounted over the data folder, named by $0, so a 4 MiB message cannot
    // fit. The mount is private to that run, so the checks below use the tool's output and the
    // server, not the folder.
    const ToolRun r = confinedPopSync(QStringLiteral("mount -t tmpfs -o size=2m tmpfs \"$0\""), data.path());
    if (r.status == tbvtest::kNoSmallDisk)
        GTEST_SKIP() << "no tmpfs could be mounted: " << r.err.toStdString();
    EXPECT_EQ(r.status, 2) << r.out.toStdString();
    // Either wording will do; what matters is that the error gives storing the message as the
    // reason.
    EXPECT_TRUE(r.err.contains(QLatin1String("could not be written to the disk")) || r.err.contains(QLatin1String("could not be stored")))
        << r.err.toStdString();
    // Printing the counts would make a fetch that broke off look like one that had finished.
    EXPECT_FALSE(r.out.contains("new\t")) << r.out.toStdString();
    EXPECT_EQ(serverInboxCount(), 1) << "not deleted from the server";
}

TEST(PopSyncTool, AnAccountStoredInTheDataFolderFetchesWithItsOwnSettings)
{
    ASSERT_NE(peers::ports().pop3, 0) << "test servers not running";
    ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(peers::deliver(peers::kUser, QStringLiteral("From: a@example.com\r\nSubject: stored %1\r\n"
                                                               "Message-ID: <s%1@example.com>\r\n\r\nbody\r\n").arg(i).toUtf8()).ok);
    QTemporaryDir data;
    {
        // The record as the account lists keep it; this one deletes each message once stored.
        tbv::UserDefaults defaults(data.filePath(QStringLiteral("defaults.plist")));
        // This record supplies what the other tests pass on the command line: the port, and
        // through leaveMessagesOnServer the choice to delete. Host and user match the URL used
        // below.
        const QVariantMap record{{"name", "Stored POP"}, {"accountType", int(tbv::kAccountTypePOP)},
                                 {"serverAddress", "localhost"}, {"username", peers::kUser},
                                 {"emailAddress", "tbvtest@localhost"}, {"serverPort", peers::ports().pop3},
                                 {"secureConnectionType", int(tbv::kSecurityStartTLS)}, {"objectID", 5},
                                 {"leaveMessagesOnServer", false}};
        defaults.setObject(QStringLiteral("MailAccounts"),
                           QVariantList{QVariantMap{{"objectClass", "MailAccount"}, {"objectDictionary", record}}});
        // The tool is a separate process that reads this file, so the record has to be on disk
        // before the first run starts.
        ASSERT_TRUE(defaults.synchronize());
    }
    // The URL carries no port, so the run depends on the serverPort held in the record.
    const QString url = QStringLiteral("pop://%1@localhost/").arg(peers::kUser);
    const QStringList base{QStringLiteral("sync"), QStringLiteral("--pop"), url, QStringLiteral("--data"), data.path(),
                           QStringLiteral("--ca"), peers::caFile()};
    // No --leave is given, so the two deletions expected below can only come from the stored
    // setting.
    const ToolRun first = tbvtool(base);
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    EXPECT_TRUE(first.out.contains("new\t2\n")) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains(": stored 1\n")) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains("inbox\t2\n")) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains("deleted on server\t2\n")) << first.out.toStdString();
    const QByteArray left = peers::doveadm({"search", "-u", peers::kUser, "mailbox", "INBOX", "all"}).output;
    EXPECT_TRUE(left.trimmed().isEmpty()) << left.constData();

    // The record's settings are its own; an account not stored is named, nothing fetched.
    for (const QStringList &bad : {QStringList{QStringLiteral("--leave"), QStringLiteral("yes")},
                                   QStringList{QStringLiteral("--pop"), QStringLiteral("pop://nobody@localhost/")}}) {
        // Both cases add to arguments that just worked. The second gives --pop again, this time
        // with a user that has no record.
        const ToolRun r = tbvtool(base + bad);
        EXPECT_EQ(r.status, 2) << bad.join(u' ').toStdString();
        EXPECT_FALSE(r.err.isEmpty());
    }
}

TEST(PopSyncTool, MessagesThatShareAUidlAreNamedInTheOutput)
{
    // A scripted server whose first two messages share one UIDL, reached as a stored account on a
    // plain connection (it speaks no TLS).
    QTemporaryDir state;
    QProcess server;
    server.start(QStringLiteral("/usr/bin/python3"),
                 {tbv::test::sourcePath(u"/tests/sessions/pop3_scripted.py"), QStringLiteral("dupuidl"), state.path()});
    // The script's first output is the port it listens on, so waiting for it also ensures the
    // server is up before the tool connects.
    ASSERT_TRUE(server.waitForReadyRead(10000));
    const int port = server.readLine().trimmed().toInt();
    // toInt gives 0 for text that is not a number, so this also catches a script that printed an
    // error instead of a port.
    ASSERT_GT(port, 0);
    QTemporaryDir data;
    {
        tbv::UserDefaults defaults(data.filePath(QStringLiteral("defaults.plist")));
        const QVariantMap record{{"name", "Scripted POP"}, {"accountType", int(tbv::kAccountTypePOP)},
                                 {"serverAddress", "127.0.0.1"}, {"username", "someone"},
                                 {"emailAddress", "someone@localhost"}, {"serverPort", port},
                                 {"secureConnectionType", int(tbv::kSecurityNone)}, {"objectID", 5}};
        defaults.setObject(QStringLiteral("MailAccounts"),
                           QVariantList{QVariantMap{{"objectClass", "MailAccount"}, {"objectDictionary", record}}});
        ASSERT_TRUE(defaults.synchronize());
    }
    // No --ca is passed, as the record asks for an unencrypted connection. The URL leaves out the
    // port the script chose, which is known only through the record.
    const ToolRun run = tbvtool({QStringLiteral("sync"), QStringLiteral("--pop"), QStringLiteral("pop://someone@127.0.0.1/"),
                                 QStringLiteral("--data"), data.path()});
    // The tool has finished and its output is held in run, so the server can be stopped before the
    // checks, any of which may end the test early.
    server.kill();
    server.waitForFinished();
    // A shared identifier is something to report, not a failure: the run still exits with 0 and
    // counts one new message.
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("left on server: Messages 1 and 2 on the POP server 127.0.0.1 share one "
                                                "identifier (UIDL \u201cuid-a\u201d)")))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("new\t1\n")) << run.out.toStdString();
}

TEST(LocalTool, FoldersAndImportsStayInsideTheLocalFolders)
{
    QTemporaryDir data;
    const QString dir = data.path();
    QFile m(dir + QStringLiteral("/m.eml"));
    ASSERT_TRUE(m.open(QIODevice::WriteOnly));
    m.write("From: a@example.com\r\nSubject: Imported\r\nMessage-ID: <i@example.com>\r\n\r\nbody\r\n");
    // Closing flushes the text to disk; the import below reads the file from another process.
    m.close();
    // The subcommand has to come first in args, with --data after it, so each call joins its list
    // in that order.
    auto local = [&](const QStringList &args) { return tbvtool(QStringList{QStringLiteral("local")} + args); };
    const QStringList d{QStringLiteral("--data"), dir};

    EXPECT_EQ(local(QStringList{QStringLiteral("mkdir")} + d + QStringList{QStringLiteral("Projects")}).status, 0);
    // Only Projects exists at this point, so the import also has to create Sub beneath it.
    const ToolRun imported = local(QStringList{QStringLiteral("import")} + d
                                   + QStringList{QStringLiteral("--folder"), QStringLiteral("Projects/Sub"), m.fileName()});
    ASSERT_EQ(imported.status, 0) << imported.err.toStdString();
    EXPECT_TRUE(imported.out.startsWith(m.fileName() + u'\t')) << imported.out.toStdString();
    // Renaming the parent must carry the subfolder and its message along, which the scan below
    // confirms.
    EXPECT_EQ(local(QStringList{QStringLiteral("rename")} + d + QStringList{QStringLiteral("Projects"), QStringLiteral("Work")}).status, 0);
    const ToolRun scan = local(QStringList{QStringLiteral("scan")} + d);
    // The exact match also rules out stray entries: Projects is gone, and m.eml, lying loose in
    // the data folder itself, is not counted.
    EXPECT_EQ(scan.out, QStringLiteral("Work\t0\nWork/Sub\t1\n"));

    for (const QStringList &refused : {QStringList{QStringLiteral("rmdir"), QString()},
                                       QStringList{QStringLiteral("rmdir"), QStringLiteral("/")},
                                       QStringList{QStringLiteral("rmdir"), QStringLiteral("../..")},
                                       QStringList{QStringLiteral("rename"), QStringLiteral("/"), QStringLiteral("X")},
                                       QStringList{QStringLiteral("import"), QStringLiteral("--folder"), QStringLiteral("A"),
                                                   dir + QStringLiteral("/missing.eml")},
                                       QStringList{QStringLiteral("frobnicate")}}) {
        // Puts --data between the subcommand and its operands, so the third case runs as rmdir
        // --data DIR ../.. and is refused for its path, not for a missing option.
        const ToolRun r = local(QStringList{refused.first()} + d + refused.mid(1));
        EXPECT_EQ(r.status, 2) << refused.join(u' ').toStdString();
        EXPECT_FALSE(r.err.isEmpty());
    }
    // Matching the earlier scan shows that the refusals had no side effects; the failed import,
    // for one, left no folder A behind.
    EXPECT_EQ(local(QStringList{QStringLiteral("scan")} + d).out, scan.out) << "nothing changed";
    // Help has to work without a data folder, so --data is left out here.
    EXPECT_EQ(local({QStringLiteral("--help")}).status, 0);
}
