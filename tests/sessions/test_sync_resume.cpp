// A first synchronisation killed (SIGKILL) part-way, through a relay that stops handing on the
// server's answers: each run keeps what it stored, the next one goes on from there, and one full
// run after the kills has fetched the headers about once in all.
#include "support/EventLoop.h"
#include "support/Peers.h"
#include "support/StallingRelay.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <unistd.h>

namespace peers = tbv::peers;
using namespace std::chrono_literals;

namespace {

constexpr int kMessages = 1500;

// Messages with a long header each (as mailing-list mail has), written straight into the maildir.
void fillInbox()
{
    const peers::RunResult home = peers::doveadm({"user", "-f", "home", peers::kUser});
    ASSERT_TRUE(home.ok) << home.error.toStdString();
    const QString maildir = QString::fromUtf8(home.output.trimmed()) + QStringLiteral("/Maildir");
    for (const char *sub : {"/new", "/cur", "/tmp"})
        QDir().mkpath(maildir + QLatin1String(sub));
    QString to;
    for (int r = 0; r < 12; ++r)
        to += QStringLiteral("%1Recipient Number %2 <recipient%2@lists.example.org>").arg(r ? ", " : "").arg(r);
    const QString stamp = QStringLiteral("%1.P%2").arg(QDateTime::currentMSecsSinceEpoch()).arg(getpid());
    for (int i = 1; i <= kMessages; ++i) {
        QFile f(QStringLiteral("%1/new/%2.M%3.tbvresume").arg(maildir, stamp).arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("From: Sender %1 <sender%1@example.com>\r\nTo: %2\r\n"
                               "Subject: A long discussion about the quarterly planning of project %1, its budget "
                               "and its schedule\r\nMessage-ID: <resume%1@example.com>\r\n"
                               "Date: Mon, 14 Dec 2026 08:00:00 +0000\r\n\r\nBody %1\r\n")
                    .arg(i).arg(to).toUtf8());
    }
    peers::run(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("65534:65534"), QFileInfo(maildir).absolutePath()});
}

QStringList syncArguments(const QString &data, int port)
{
    return {QStringLiteral("sync"), QStringLiteral("--imap"),
            QStringLiteral("imaps://%1@localhost:%2/").arg(peers::kUser).arg(port), QStringLiteral("--data"), data,
            QStringLiteral("--ca"), peers::caFile()};
}

QProcessEnvironment toolEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TBV_PASSWORD"), QString::fromLatin1(peers::kPassword));
    return env;
}

// The message rows of a data folder's messages.db (0 when it cannot be read).
int rowsIn(const QString &data)
{
    const peers::RunResult r = peers::run(QStringLiteral("sqlite3"), {data + QStringLiteral("/messages.db"),
                                                                     QStringLiteral("select count(*) from messages")});
    return r.ok ? r.output.trimmed().toInt() : 0;
}

// A fresh Inbox and one uninterrupted first sync of it: the bytes the server sends for it.
void fillAndSyncOnce(int64_t *baseline)
{
    ASSERT_NE(peers::ports().imaps, 0);
    ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
    fillInbox();
    QTemporaryDir plain;
    tbv::test::StallingRelay once(peers::ports().imaps);
    const ToolRun full = runTbvtool(syncArguments(plain.path(), once.port()), QString::fromLatin1(peers::kPassword), 300000);
    ASSERT_EQ(full.status, 0) << full.err.toStdString();
    ASSERT_TRUE(full.out.contains(QStringLiteral("INBOX\t%1\n").arg(kMessages))) << full.out.toStdString();
    *baseline = once.passed();
}

} // namespace

TEST(SyncResume, AKilledFirstSyncGoesOnFromWhatItStored)
{
    int64_t baseline = 0;
    ASSERT_NO_FATAL_FAILURE(fillAndSyncOnce(&baseline));
    const QString password = QString::fromLatin1(peers::kPassword);

    // The same sync killed five times: the relay stops after another sixth of those bytes, and the
    // kill comes once the run has stored rows beyond the last one's, with a batch in flight.
    QTemporaryDir data;
    tbv::test::StallingRelay relay(peers::ports().imaps);
    const QProcessEnvironment env = toolEnvironment();
    const auto storedRows = [&] { return rowsIn(data.path()); };
    int stored = 0;
    for (int kill = 0; kill < 5; ++kill) {
        SCOPED_TRACE(kill);
        relay.stallAfter(baseline / 6);
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(tbv::test::tbvtoolPath(), syncArguments(data.path(), relay.port()));
        ASSERT_TRUE(tool.waitForStarted());
        const bool progressed = tbv::test::pumpUntil([&] {
            return (relay.isStalled() && storedRows() > stored) || tool.state() == QProcess::NotRunning;
        });
        ASSERT_NE(tool.state(), QProcess::NotRunning) << tool.readAllStandardError().toStdString();
        ASSERT_TRUE(progressed) << "run " << kill << " stored nothing beyond the " << stored << " rows before it";
        tool.kill();
        tool.waitForFinished();
        stored = storedRows();
        relay.release();
    }
    const ToolRun last = runTbvtool(syncArguments(data.path(), relay.port()), password, 300000);
    ASSERT_EQ(last.status, 0) << last.err.toStdString();
    EXPECT_TRUE(last.out.contains(QStringLiteral("INBOX\t%1\n").arg(kMessages))) << last.out.toStdString();
    // Each restart lists the mailbox again and loses the batch it had in flight: a few per cent each.
    // Fetching from the first message again would cost a sixth of a full sync per kill.
    EXPECT_LE(double(relay.passed()), 1.2 * double(baseline))
        << "all runs fetched " << relay.passed() << " bytes, one full sync " << baseline;
}

// A first sync killed while the server still sends (no pause in which the run would commit while
// it waits): the rows it stored are on disk, and the next run fetches only what follows them.
TEST(SyncResume, AFirstSyncKilledWhileTheServerSendsKeepsWhatItStored)
{
    int64_t baseline = 0;
    ASSERT_NO_FATAL_FAILURE(fillAndSyncOnce(&baseline));
    QTemporaryDir data;
    tbv::test::StallingRelay relay(peers::ports().imaps);
    QProcess tool;
    tool.setProcessEnvironment(toolEnvironment());
    tool.start(tbv::test::tbvtoolPath(), syncArguments(data.path(), relay.port()));
    ASSERT_TRUE(tool.waitForStarted());
    // Killed once half of the headers have passed, at once (the relay is polled, nothing waits).
    while (relay.passed() < baseline / 2 && tool.state() != QProcess::NotRunning)
        usleep(200);
    ASSERT_NE(tool.state(), QProcess::NotRunning) << tool.readAllStandardError().toStdString();
    tool.kill();
    tool.waitForFinished();
    // Half of the bytes came: all but the last few dozen rows stored are kept.
    EXPECT_GE(rowsIn(data.path()), kMessages / 4) << "rows kept after the kill";

    const int64_t killed = relay.passed();
    const ToolRun last = runTbvtool(syncArguments(data.path(), relay.port()), QString::fromLatin1(peers::kPassword), 300000);
    ASSERT_EQ(last.status, 0) << last.err.toStdString();
    EXPECT_TRUE(last.out.contains(QStringLiteral("INBOX\t%1\n").arg(kMessages))) << last.out.toStdString();
    EXPECT_LE(double(relay.passed() - killed), 0.7 * double(baseline)) << "the second run fetched again what the first had stored";
}

// A sync into a data folder on a file system that fills up part-way (a small tmpfs in a private
// mount namespace): the failure names the full disk, and no database is left empty; once the disk
// has room the next sync goes on from what was stored and ends with every message.
TEST(SyncFullDisk, AFullDiskIsNamedAndNoDatabaseIsLeftEmpty)
{
    ASSERT_NE(peers::ports().imaps, 0);
    ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
    fillInbox();
    QTemporaryDir mount;
    const QString data = mount.path() + QStringLiteral("/data");
    // The tool runs inside the namespace; the sizes of the databases are printed there, after it.
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=1500k tmpfs \"$0\" || exit 99; mkdir \"$0/data\"; \"$@\"; rc=$?; "
        "for f in \"$0\"/data/*.db; do echo \"size $(stat -c %s \"$f\") $f\"; done; "
        "mount -o remount,size=64m \"$0\" && \"$@\" | sed 's/^/room /'; exit $rc");
    const ToolRun r = runShellOnSmallDisk(script, mount.path(),
                                          QStringList{tbv::test::tbvtoolPath()} + syncArguments(data, peers::ports().imaps),
                                          QString::fromLatin1(peers::kPassword));
    const QString &out = r.out, &err = r.err;
    if (r.status == tbvtest::kNoSmallDisk)
        GTEST_SKIP() << "no tmpfs could be mounted: " << err.toStdString();
    EXPECT_NE(r.status, 0) << out.toStdString();
    EXPECT_TRUE(err.contains(QLatin1String("no space left on the disk holding"))) << err.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("messages.db"))) << out.toStdString();
    EXPECT_FALSE(out.contains(QLatin1String("size 0 "))) << "a database was left empty: " << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("room INBOX\t%1\n").arg(kMessages))) << out.toStdString() << err.toStdString();
}

// The disk fills while the processing pipeline works (a small tmpfs with little room left after a
// plain sync): the run stops at once, names the full disk and keeps every row where it was; once
// there is room the next run takes them through. A first start on a disk too small for the
// databases says so and leaves no file behind.
TEST(SyncFullDisk, APipelineOnAFullDiskStopsAtOnceAndGoesOnWithRoom)
{
    ASSERT_NE(peers::ports().imaps, 0);
    ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
    for (int i = 1; i <= 30; ++i)
        ASSERT_TRUE(peers::deliver(QString::fromLatin1(peers::kUser),
                                   QStringLiteral("From: Anna <anna%1@work.example>\r\nSubject: meeting notes %1\r\n"
                                                  "Message-ID: <full%1@work.example>\r\n\r\n%2")
                                       .arg(i)
                                       .arg(QStringLiteral("The agenda of the project meeting, its budget and schedule.\r\n").repeated(600))
                                       .toUtf8())
                        .ok);
    QTemporaryDir mount, config;
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=3000k tmpfs \"$0\" || exit 99; T=\"$1\"; shift; "
        "mkdir \"$0/tiny\" && mount -t tmpfs -o size=60k tmpfs \"$0/tiny\" && mkdir \"$0/tiny/data\" || exit 99; "
        "\"$T\" local mkdir --data \"$0/tiny/data\" Box; echo \"tiny rc=$? left=$(ls -A \"$0/tiny/data\" | wc -l)\"; "
        "\"$T\" sync --data \"$0/data\" \"$@\" >/dev/null || exit 98; "
        "dd if=/dev/zero of=\"$0/filler\" bs=4k 2>/dev/null; truncate -s -200k \"$0/filler\"; "
        "\"$T\" sync --data \"$0/data\" \"$@\" --pipeline; echo \"full rc=$?\"; "
        "\"$T\" pipeline status --data \"$0/data\" | sed 's/^/full /'; rm \"$0/filler\"; "
        "\"$T\" sync --data \"$0/data\" \"$@\" --pipeline; echo \"room rc=$?\"; "
        "\"$T\" pipeline status --data \"$0/data\" | sed 's/^/room /'");
    const ToolRun r = runShellOnSmallDisk(
        script, mount.path(),
        {tbv::test::tbvtoolPath(), QStringLiteral("--imap"),
         QStringLiteral("imaps://%1@localhost:%2/").arg(peers::kUser).arg(peers::ports().imaps), QStringLiteral("--ca"),
         peers::caFile()},
        QString::fromLatin1(peers::kPassword), 600000, {{QStringLiteral("XDG_CONFIG_HOME"), config.path()}});
    const QString &out = r.out, &err = r.err;
    if (r.status == tbvtest::kNoSmallDisk)
        GTEST_SKIP() << "no tmpfs could be mounted: " << err.toStdString();
    ASSERT_NE(r.status, 98) << err.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("tiny rc=2 left=0"))) << out.toStdString();
    EXPECT_TRUE(err.contains(QRegularExpression(QStringLiteral("tbvtool local: cannot open the databases in \\S+ \\(\\d+\\): no space left on the disk holding"))))
        << err.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("full rc=1"))) << out.toStdString();
    EXPECT_TRUE(err.contains(QLatin1String("the processing pipeline stopped: no space left on the disk holding")))
        << err.toStdString();
    EXPECT_FALSE(err.contains(QLatin1String("did not pass the pipeline"))) << err.toStdString();
    // Every row is kept, none has passed, and the next run with room takes each to the end.
    EXPECT_FALSE(out.contains(QLatin1String("full 40\t"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("room rc=0"))) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("room 40\t30\n"))) << out.toStdString();
}
