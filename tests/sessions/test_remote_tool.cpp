// Two installations of one IMAP account (two data folders with their own creation stamps) pass tag
// changes through the account's ".TBVSync" mailbox, written and read with tbvtool against the test
// dovecot; the sync key lives in a throw-away gnome-keyring.
#include "support/Peers.h"
#include "support/ToolRun.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace peers = tbv::peers;

namespace {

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
    QThread::msleep(1100); // another creation stamp for B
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
    QThread::msleep(1100);
    r = prc(a);
    ASSERT_EQ(r.status, 0) << qPrintable(r.err);
    EXPECT_EQ(count(r, "replayed"), 5) << qPrintable(r.out);
    EXPECT_EQ(count(r, "refused"), 2);
}

TEST_F(RemoteToolTest, AnAccountThatRefusesTheSyncFolderHasItsCommandsOff)
{
    ASSERT_TRUE(peers::resetMailboxes(peers::kUser).ok);
    const QString plain = QStringLiteral("imaps://%1@localhost:%2/").arg(peers::kUser).arg(peers::ports().imaps);
    const ToolRun r = runTbvtool({"tags", "add", "Lonely", "--data", a, "--account", plain, "--ca", peers::caFile()},
                                 QString::fromLatin1(peers::kPassword), 120000);
    EXPECT_EQ(r.status, 0) << "the tag is made here all the same";
    EXPECT_TRUE(r.err.contains("off for")) << qPrintable(r.err);
    const peers::RunResult list = peers::doveadm({"mailbox", "list", "-u", peers::kUser});
    EXPECT_EQ(QString::fromUtf8(list.output).trimmed(), "INBOX") << "no other name was made up";
}

} // namespace
