// Two installations of one IMAP account (two data folders with their own creation stamps) pass tag
// changes through the account's ".TBVSync" mailbox, written and read with tbvtool against the test
// dovecot; the sync key lives in a throw-away gnome-keyring.
#include "support/Peers.h"
#include "support/ToolRun.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

namespace peers = tbv::peers;

namespace {

// Installations are told apart by creation stamps in whole seconds: the next one is made once the
// clock has moved on to another second (a fixed pause waited a whole second and more every time).
void waitForAnotherSecond()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    while (QDateTime::currentSecsSinceEpoch() == now)
        QThread::msleep(5);
}

const char *const kUser = "tbvtest3";
const char *const kPassword = "tbvpass3";

class RemoteToolTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString a, b, url;

    void SetUp() override
    {
        ASSERT_NE(peers::ports().imaps, 0);
        ASSERT_TRUE(peers::resetMailboxes(kUser).ok);
        ASSERT_TRUE(peers::deliver(kUser, "From: ann@example.org\r\nSubject: Plans\r\nMessage-ID: <plans@example.org>\r\n\r\nbody\r\n").ok);
        a = dir.filePath("A");
        b = dir.filePath("B");
        url = QStringLiteral("imaps://%1@localhost:%2/").arg(kUser).arg(peers::ports().imaps);
    }
    ToolRun tool(const QStringList &args, const QString &password = QString::fromLatin1(kPassword))
    {
        return runTbvtool(args + QStringList{"--ca", peers::caFile()}, password, 120000);
    }
    ToolRun prc(const QString &data) { return tool({"prc", "--account", url, "--data", data}); }
    static int count(const ToolRun &r, const char *what)
    {
        const auto m = QRegularExpression(QStringLiteral("%1\\t(\\d+)").arg(QLatin1String(what))).match(r.out);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
    // Where an installation keeps its messages outside the sync folder: "MAILBOX" or "MAILBOX
    // deferred" per row, in row order.
    static QStringList places(const QString &data)
    {
        const peers::RunResult r = peers::run("sqlite3", {data + "/messages.db",
                                                          "select b.url, m.deferment_time > 0 from messages m join mailboxes b "
                                                          "on b.ROWID = m.mailbox_id where b.url not like '%TBVSync%' order by m.ROWID"});
        QStringList out;
        for (const QString &line : QString::fromUtf8(r.output).split(u'\n', Qt::SkipEmptyParts))
            out << line.section(u'|', 0, 0).section(u'/', -1) + (line.endsWith(u"|1") ? " deferred" : "");
        return out;
    }
    static int onServer(const char *mailbox)
    {
        const peers::RunResult r = peers::doveadm({"search", "-u", kUser, "mailbox", mailbox, "all"});
        return r.ok ? int(r.output.count('\n')) : -1;
    }
    // The row id of the one Inbox message in a data folder (its first message).
    static QString firstMessage(const QString &data)
    {
        const peers::RunResult r = peers::run("sqlite3", {data + "/messages.db", "select min(ROWID) from messages"});
        return QString::fromUtf8(r.output).trimmed();
    }
};

TEST_F(RemoteToolTest, TagChangesReachTheOtherInstallationOnlyAndForgeriesAreRefused)
{
    ToolRun r = prc(a);
    ASSERT_EQ(r.status, 0) << qPrintable(r.err);
    EXPECT_TRUE(r.out.contains("no sync folder yet")) << qPrintable(r.out);
    waitForAnotherSecond(); // another creation stamp for B
    r = prc(b);
    ASSERT_EQ(r.status, 0) << qPrintable(r.err);

    // A writes: four tags (one with a quote, one with a key-like text, one beyond ASCII) and an
    // assignment.
    const QString quoted = "Say \"hi\"", keyLike = "x name:\"y", accented = QStringLiteral("Grüße aus Köln");
    for (const QStringList &add : {QStringList{"Urgent", "--color", "4286513407", "--comment", "100% sure"},
                                   QStringList{quoted}, QStringList{keyLike}, QStringList{accented}}) {
        r = tool(QStringList{"tags", "add"} + add + QStringList{"--data", a, "--account", url});
        ASSERT_EQ(r.status, 0) << qPrintable(r.err);
    }
    r = tool({"tags", "assign", "Urgent", firstMessage(a), "--data", a, "--account", url});
    ASSERT_EQ(r.status, 0) << qPrintable(r.err);
    const peers::RunResult stored = peers::doveadm({"search", "-u", kUser, "mailbox", ".TBVSync", "all"});
    EXPECT_EQ(stored.output.count('\n'), 5) << stored.output.constData();

    // B replays all five; A skips its own.
    r = prc(b);
    ASSERT_EQ(r.status, 0) << qPrintable(r.err);
    EXPECT_EQ(count(r, "replayed"), 5) << qPrintable(r.out);
    r = tool({"tags", "list", "--data", b});
    EXPECT_TRUE(r.out.contains("Urgent\t4286513407\t-\t-\t100% sure")) << qPrintable(r.out);
    EXPECT_TRUE(r.out.contains("\t" + quoted + "\t")) << qPrintable(r.out);
    EXPECT_TRUE(r.out.contains("\t" + keyLike + "\t")) << qPrintable(r.out);
    EXPECT_TRUE(r.out.contains("\t" + accented + "\t")) << qPrintable(r.out);
    const peers::RunResult tagged = peers::run("sqlite3", {b + "/messages.db", "select count(*) from messageProperties where key='tag'"});
    EXPECT_EQ(QString::fromUtf8(tagged.output).trimmed(), "1") << "the message with the same checksum got the tag";
    r = prc(a);
    EXPECT_EQ(count(r, "replayed"), 0);
    EXPECT_EQ(count(r, "skipped"), 5);
    r = prc(b);
    EXPECT_EQ(count(r, "replayed"), 0) << "nothing twice";

    // A forged command (no mac) and a tampered one (a changed name under a real mac) are refused.
    const peers::RunResult fetched = peers::doveadm({"fetch", "-u", kUser, "hdr.subject", "mailbox", ".TBVSync", "uid", "1"});
    QString subject = QString::fromUtf8(fetched.output).section("hdr.subject: ", 1).trimmed();
    ASSERT_TRUE(subject.contains("mac:\"")) << qPrintable(subject);
    subject.replace("Urgent", "Evil");
    ASSERT_TRUE(peers::deliver(kUser, ("From: x@example.org\r\nSubject: " + subject + "\r\n\r\nx\r\n").toUtf8(), ".TBVSync").ok);
    ASSERT_TRUE(peers::deliver(kUser, "From: x@example.org\r\nSubject: command:\"AddTag\" clientID:\"1\" name:\"Forged\"\r\n\r\nx\r\n", ".TBVSync").ok);
    r = prc(b);
    EXPECT_EQ(count(r, "refused"), 2) << qPrintable(r.out);
    r = tool({"tags", "list", "--data", b});
    EXPECT_FALSE(r.out.contains("Evil") || r.out.contains("Forged")) << qPrintable(r.out);

    // A rebuilt database has a new creation stamp: its own old commands are news to it.
    for (const char *f : {"messages.db", "tokens.db"})
        QFile::remove(a + "/" + f);
    QDir(a).removeRecursively();
    waitForAnotherSecond();
    r = prc(a);
    ASSERT_EQ(r.status, 0) << qPrintable(r.err);
    EXPECT_EQ(count(r, "replayed"), 5) << qPrintable(r.out);
    EXPECT_EQ(count(r, "refused"), 2);
}

// Where "." separates levels a name cannot begin with it: both installations name the mailbox
// without the dot, inside the personal namespace, and find each other there.
TEST_F(RemoteToolTest, OnServersWithDotsBetweenLevelsTheInstallationsShareOneMailboxNamedFromTheLayout)
{
    const std::pair<peers::Layout, const char *> cases[] = {{peers::kNamespace, "INBOX.TBVSync"},
                                                            {peers::kFlat, "TBVSync"}};
    for (const auto &[layout, expected] : cases) {
        SCOPED_TRACE(layout.name);
        ASSERT_TRUE(peers::resetMailboxes(layout, peers::kUser).ok);
        ASSERT_TRUE(peers::deliver(layout, peers::kUser, "From: ann@example.org\r\nSubject: Plans\r\n\r\nbody\r\n").ok);
        const QString account = QStringLiteral("imaps://%1@localhost:%2/").arg(peers::kUser).arg(peers::imapsPort(layout));
        const QString password = QString::fromLatin1(peers::kPassword);
        const QString first = dir.filePath(QStringLiteral("%1-A").arg(layout.name)),
                      second = dir.filePath(QStringLiteral("%1-B").arg(layout.name));
        auto run = [&](const QStringList &args) { return tool(args + QStringList{"--account", account}, password); };
        ASSERT_EQ(run({"prc", "--data", first}).status, 0);
        waitForAnotherSecond(); // another creation stamp for the second
        ASSERT_EQ(run({"prc", "--data", second}).status, 0);

        ToolRun r = run({"tags", "add", "Shared", "--data", first});
        ASSERT_EQ(r.status, 0) << qPrintable(r.err);
        EXPECT_FALSE(r.err.contains("off for")) << qPrintable(r.err);
        r = run({"tags", "assign", "Shared", firstMessage(first), "--data", first});
        ASSERT_EQ(r.status, 0) << qPrintable(r.err);
        const peers::RunResult stored = peers::doveadm(layout, {"search", "-u", peers::kUser, "mailbox", expected, "all"});
        EXPECT_EQ(stored.output.count('\n'), 2) << stored.output.constData() << qPrintable(stored.error);

        r = run({"prc", "--data", second});
        ASSERT_EQ(r.status, 0) << qPrintable(r.err);
        EXPECT_EQ(count(r, "replayed"), 2) << qPrintable(r.out);
        const peers::RunResult tagged = peers::run("sqlite3", {second + "/messages.db", "select count(*) from messageProperties where key='tag'"});
        EXPECT_EQ(QString::fromUtf8(tagged.output).trimmed(), "1") << "the tag reached the other installation's message";
        const peers::RunResult hidden = peers::run("sqlite3", {second + "/messages.db",
                                                              "select count(*) from mailboxes where flags & 0x40000020 = 0x40000020"});
        EXPECT_EQ(QString::fromUtf8(hidden.output).trimmed(), "1") << "the mailbox is the hidden sync folder there too";
    }
}

TEST_F(RemoteToolTest, AnAccountThatRefusesTheSyncFolderHasItsCommandsOff)
{
    ASSERT_TRUE(peers::resetMailboxes(peers::kUser).ok);
    // A file where the server would keep the folder: it refuses to make it.
    const peers::RunResult home = peers::doveadm({"user", "-f", "home", peers::kUser});
    ASSERT_TRUE(home.ok) << qPrintable(home.error);
    const QString blocker = QString::fromUtf8(home.output.trimmed()) + "/Maildir/.TBVSync";
    ASSERT_TRUE(QFileInfo(QFileInfo(blocker).path()).isDir()) << "the reset made the user's mail folder";
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const std::unique_ptr<QFile, void (*)(QFile *)> removed(&file, [](QFile *f) { f->remove(); });
    const QString plain = QStringLiteral("imaps://%1@localhost:%2/").arg(peers::kUser).arg(peers::ports().imaps);
    const ToolRun r = runTbvtool({"tags", "add", "Lonely", "--data", a, "--account", plain, "--ca", peers::caFile()},
                                 QString::fromLatin1(peers::kPassword), 120000);
    EXPECT_EQ(r.status, 0) << "the tag is made here all the same";
    EXPECT_TRUE(r.err.contains("off for") && r.err.contains("(the server refused TBVSync)")) << qPrintable(r.err);
    const peers::RunResult list = peers::doveadm({"mailbox", "list", "-u", peers::kUser});
    EXPECT_EQ(QString::fromUtf8(list.output).trimmed(), "INBOX") << "no other name was made up";
}

TEST_F(RemoteToolTest, ADeferralReachesTheOtherInstallationAndBothBringItBackOnce)
{
    ASSERT_EQ(prc(a).status, 0);
    waitForAnotherSecond(); // another creation stamp for B
    ASSERT_EQ(prc(b).status, 0);
    ASSERT_EQ(places(b), QStringList{"INBOX"});

    QElapsedTimer deferred;
    deferred.start();
    ToolRun r = tool({"defer", "--seconds", "6", firstMessage(a), "--data", a, "--account", url});
    ASSERT_EQ(r.status, 0) << qPrintable(r.err);
    EXPECT_EQ(onServer("Deferred"), 1);
    EXPECT_EQ(onServer("INBOX"), 0);
    EXPECT_EQ(places(a), QStringList{"Deferred deferred"});
    EXPECT_EQ(onServer(".TBVSync"), 1) << "the Defer notice";

    // B finds the message in the Deferred mailbox and takes over its date.
    r = prc(b);
    ASSERT_EQ(r.status, 0) << qPrintable(r.err);
    EXPECT_EQ(count(r, "replayed"), 1) << qPrintable(r.out);
    EXPECT_EQ(places(b), QStringList{"Deferred deferred"});

    // Both installations check their deferrals once it is due: A brings the message back first; B
    // finds it gone from the Deferred mailbox and takes it from the Inbox rather than copying
    // nothing or keeping a row the server no longer has.
    QThread::msleep(std::max<qint64>(0, 7000 - deferred.elapsed()));
    r = tool({"prc", "--expire", "--account", url, "--data", a});
    ASSERT_EQ(r.status, 0) << qPrintable(r.err);
    EXPECT_EQ(onServer("INBOX"), 1);
    EXPECT_EQ(onServer("Deferred"), 0);
    EXPECT_EQ(places(a), QStringList{"INBOX"});
    r = tool({"prc", "--expire", "--account", url, "--data", b});
    ASSERT_EQ(r.status, 0) << qPrintable(r.err);
    EXPECT_EQ(onServer("INBOX"), 1) << "one message, not a copy per installation";
    EXPECT_EQ(onServer("Deferred"), 0);
    EXPECT_EQ(places(b), QStringList{"INBOX"});
    // A's next reading changes nothing: the message stays where it is, once.
    r = prc(a);
    ASSERT_EQ(r.status, 0) << qPrintable(r.err);
    EXPECT_EQ(places(a), QStringList{"INBOX"});
    EXPECT_EQ(onServer("INBOX"), 1);
}

TEST_F(RemoteToolTest, CommandMessagesOlderThanTwoWeeksGoToTheTrashOnceADay)
{
    ASSERT_EQ(prc(a).status, 0);
    // Three command messages left by others: two written 15 and 16 days ago, one yesterday.
    auto command = [](int daysAgo, const char *name) {
        const QByteArray date = QDateTime::currentDateTimeUtc().addDays(-daysAgo).toString(Qt::RFC2822Date).toLatin1();
        return "From: x@example.org\r\nDate: " + date + "\r\nSubject: command:\"AddTag\" clientID:\"7\" name:\"" + name
            + "\"\r\n\r\nx\r\n";
    };
    for (const auto &[days, name] : {std::pair{16, "old1"}, std::pair{15, "old2"}, std::pair{1, "young"}})
        ASSERT_TRUE(peers::deliver(kUser, command(days, name), ".TBVSync").ok);
    ToolRun r = prc(a);
    ASSERT_EQ(r.status, 0) << qPrintable(r.err);
    EXPECT_EQ(count(r, "refused"), 3) << "no mac";

    // The first command written clears out the old ones.
    r = tool({"tags", "add", "Fresh", "--data", a, "--account", url});
    ASSERT_EQ(r.status, 0) << qPrintable(r.err);
    EXPECT_EQ(onServer(".TBVSync"), 2) << "the young one and the new one";
    EXPECT_EQ(onServer("Trash"), 2);
    const peers::RunResult trash = peers::doveadm({"fetch", "-u", kUser, "hdr.subject", "mailbox", "Trash", "all"});
    EXPECT_TRUE(trash.output.contains("old1") && trash.output.contains("old2")) << trash.output.constData();

    // Within the same day another write leaves an old message alone.
    ASSERT_TRUE(peers::deliver(kUser, command(20, "old3"), ".TBVSync").ok);
    ASSERT_EQ(prc(a).status, 0);
    r = tool({"tags", "add", "Second", "--data", a, "--account", url});
    ASSERT_EQ(r.status, 0) << qPrintable(r.err);
    EXPECT_EQ(onServer(".TBVSync"), 4);
    EXPECT_EQ(onServer("Trash"), 2);
}

} // namespace
