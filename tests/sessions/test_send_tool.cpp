// tbvtool send and save against the test servers: exit 0 sent, 3 sent but not copied, 2 not sent,
// and bad input refused before anything goes out.
#include "support/Peers.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace peers = tbv::peers;

namespace {

ToolRun runTool(const QString &command, const QStringList &arguments)
{
    return runTbvtool(QStringList{command} + arguments, QString::fromLatin1(peers::kPassword), 120000);
}

class SendTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(peers::ports().smtp, 0);
        ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
        peers::clearSink();
        attachment = data.filePath("report.txt");
        QFile f(attachment);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("figures\n");
    }
    QString smtpURL() const { return QStringLiteral("smtp://%1@localhost:%2/").arg(peers::kUser).arg(peers::ports().smtp); }
    QString mailboxURL(const QString &name, quint16 port = 0) const
    {
        return QStringLiteral("imaps://%1@localhost:%2/%3").arg(peers::kUser).arg(port ? port : peers::ports().imaps).arg(name);
    }
    QStringList common(const QString &dataDir) const
    {
        return {"--smtp", smtpURL(), "--data", dataDir, "--ca", peers::caFile()};
    }
    QStringList message() const
    {
        return {"--from", "Test <tbvtest@localhost>", "--to", "friend@example.org", "--bcc", "hidden@example.net",
                "--subject", "Report", "--text", "See the report.", "--attach", attachment};
    }

    QTemporaryDir data;
    QString attachment;
};

} // namespace

TEST_F(SendTool, SendsWithAttachmentAndCopies)
{
    const ToolRun r = runTool("send", common(data.path()) + QStringList{"--sent", mailboxURL("Sent")} + message());
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const auto sink = peers::waitForSinkMessages(1);
    ASSERT_EQ(sink.size(), 1);
    EXPECT_TRUE(sink[0].data.contains("filename=report.txt") || sink[0].data.contains("filename=\"report.txt\""))
        << sink[0].data.constData();
    EXPECT_TRUE(sink[0].rcptTos.contains("hidden@example.net"));
    EXPECT_FALSE(sink[0].data.contains("hidden@"));
    const QByteArray sent =
        peers::doveadm({"fetch", "-u", peers::kUser, "flags text", "mailbox", "Sent", "all"}).output;
    EXPECT_TRUE(sent.contains("Subject: Report")) << sent.constData();
    EXPECT_TRUE(sent.contains("\\Seen"));
}

TEST_F(SendTool, ExitCodesSayWhatHappened)
{
    // The server refuses the recipient: not sent.
    QStringList refused = message();
    refused[3] = "reject@example.org";
    refused.erase(refused.begin() + 4, refused.begin() + 6); // no Bcc
    ToolRun r = runTool("send", common(data.path()) + refused);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains("-9993")) << r.err.toStdString();

    // Sent, but the copy's server does not answer.
    r = runTool("send", common(data.path()) + QStringList{"--sent", mailboxURL("Sent", 1)} + message());
    EXPECT_EQ(r.status, 3) << r.err.toStdString();
    EXPECT_EQ(peers::waitForSinkMessages(1).size(), 1);

    // Bad input: nothing goes out.
    peers::clearSink();
    QStringList unreadable = message();
    unreadable.last() = data.filePath("missing.txt");
    EXPECT_EQ(runTool("send", common(data.path()) + unreadable).status, 2);
    QFile json(data.filePath("m.json"));
    ASSERT_TRUE(json.open(QIODevice::WriteOnly));
    json.write("{\"toAddrs\": \"a@example.org\"}");
    json.close();
    r = runTool("send", common(data.path()) + QStringList{"--json", json.fileName()});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains("bodyHTMLString")) << r.err.toStdString();
    EXPECT_EQ(runTool("send", common(data.path()) + QStringList{"--bogus", "x"}).status, 2);
    r = runTool("send", common(data.path()) + QStringList{"--from", "tbvtest@localhost", "--text", "x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains("-9997")) << r.err.toStdString();
    EXPECT_TRUE(peers::sinkMessages().isEmpty());
}

TEST_F(SendTool, SaveAppendsFromJson)
{
    QFile json(data.filePath("m.json"));
    ASSERT_TRUE(json.open(QIODevice::WriteOnly));
    json.write(QStringLiteral("{\"senderUserName\": \"tbvtest\", \"senderDomain\": \"localhost\", "
                              "\"toAddrs\": \"a@example.org\", \"subjectString\": \"Draft one\", "
                              "\"bodyHTMLString\": \"<b>draft</b>\", \"attachments\": [\"%1\"]}")
                   .arg(attachment)
                   .toUtf8());
    json.close();
    const ToolRun r = runTool("save", {"--data", data.path(), "--ca", peers::caFile(), "--mailbox",
                                       mailboxURL("Drafts"), "--json", json.fileName()});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QByteArray drafts =
        peers::doveadm({"fetch", "-u", peers::kUser, "text", "mailbox", "Drafts", "all"}).output;
    EXPECT_TRUE(drafts.contains("Subject: Draft one")) << drafts.constData();
    EXPECT_TRUE(drafts.contains("report.txt"));
    EXPECT_TRUE(peers::sinkMessages().isEmpty());
}

TEST_F(SendTool, RedirectFetchesTheStoredMessageAndCopiesIt)
{
    ASSERT_TRUE(peers::deliver(peers::kUser, "From: a@example.com\nSubject: Forward me\nMessage-ID: <r1@example.com>\n\n"
                                             "line one\nline two\n").ok);
    const QString account = QStringLiteral("imaps://%1@localhost:%2/").arg(peers::kUser).arg(peers::ports().imaps);
    const ToolRun sync = runTbvtool({"sync", "--imap", account, "--data", data.path(), "--ca", peers::caFile()},
                                    QString::fromLatin1(peers::kPassword), 60000);
    ASSERT_EQ(sync.status, 0) << sync.err.toStdString();

    const QStringList redirect = common(data.path()) + QStringList{"--uid", "1", "--to", "next@example.org", "--account",
                                                                   account, "--copy-to-sent"};
    const ToolRun r = runTool("redirect", redirect);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const auto sink = peers::waitForSinkMessages(1);
    ASSERT_EQ(sink.size(), 1);
    EXPECT_EQ(sink[0].rcptTos, QStringList{"next@example.org"});
    const qsizetype blank = sink[0].data.indexOf("\r\n\r\n");
    EXPECT_GT(sink[0].data.indexOf("Resent-To: next@example.org"), 0);
    EXPECT_LT(sink[0].data.indexOf("Resent-To: next@example.org"), blank);
    EXPECT_TRUE(sink[0].data.contains("Subject: Forward me"));
    const QByteArray sent = peers::doveadm({"fetch", "-u", peers::kUser, "text", "mailbox", "Sent", "all"}).output;
    EXPECT_TRUE(sent.contains("Resent-To: next@example.org")) << sent.constData();
    EXPECT_EQ(runTool("redirect", common(data.path()) + QStringList{"--uid", "999", "--to", "x@example.org"}).status, 2);
}
