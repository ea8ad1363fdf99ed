// The helpers of peers.h against the running servers.
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QSet>
#include <QTcpSocket>

using namespace tbv::peers;

namespace {

// Sends LINE (when not empty) and returns the server's whole reply, continuation lines included.
QByteArray smtp(QTcpSocket &socket, const QByteArray &line)
{
    // An empty line sends nothing and just reads, which is how the greeting after connecting is
    // fetched.
    if (!line.isEmpty())
        socket.write(line + "\r\n");
    QByteArray reply;
    for (;;) {
        // The 5 seconds apply to each wait, not the whole reply. On a timeout the partial reply is
        // returned with a marker, so the caller's check fails and shows how far the server got.
        while (!socket.canReadLine())
            if (!socket.waitForReadyRead(5000))
                return reply + "<timeout>";
        const QByteArray next = socket.readLine();
        reply += next;
        // In SMTP a dash after the three-digit code means more lines follow: "250-STARTTLS"
        // continues, "250 OK" ends the reply. A line too short to have a fourth character ends it
        // as well.
        if (next.size() < 4 || next[3] != '-')
            return reply;
    }
}

QByteArray count(const QString &user, const QString &mailbox)
{
    // The search prints one line per message, so callers count newlines to get the number of
    // messages.
    return doveadm({"search", "-u", user, "mailbox", mailbox, "all"}).output;
}

} // namespace

TEST(Peers, PortsAndFilesAreThere)
{
    const Ports p = ports();
    const QSet<quint16> all{p.imap, p.imaps, p.pop3, p.pop3s, p.smtp, p.smtps, imapPort(kNamespace),
                            imapsPort(kNamespace)};
    // A set drops duplicates, so a size of 8 proves that no two services share a port.
    EXPECT_EQ(all.size(), 8);
    EXPECT_FALSE(all.contains(0));
    EXPECT_EQ(imapsPort(kFlat), p.imaps);
    for (const QString &file : {caFile(), otherCaFile(), certFile(kCertNewKey), dovecotConf(), dovecotConf(kNamespace)})
        EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
}

TEST(Peers, DeliverIntoNewMailboxAndReset)
{
    // Starts from an empty account, because the exact counts below would include mail left by an
    // earlier test.
    ASSERT_TRUE(resetMailboxes(kUser2).ok);
    const RunResult delivered = deliver(kUser2, "Subject: one\n\nbody\n", "Work");
    ASSERT_TRUE(delivered.ok) << delivered.error.toStdString();
    ASSERT_TRUE(deliver(kUser2, "Subject: two\n\nbody\n").ok);
    // Nested folders, as the folder tests leave them: the parent's delete takes the children.
    ASSERT_TRUE(deliver(kUser2, "Subject: three\n\nbody\n", "Work.Sub.Deep").ok);
    // Still 1 after the delivery to Work.Sub.Deep: the search covers the named mailbox and not
    // those below it.
    EXPECT_EQ(count(kUser2, "Work").count('\n'), 1);
    EXPECT_EQ(count(kUser2, "INBOX").count('\n'), 1);

    const RunResult reset = resetMailboxes(kUser2);
    ASSERT_TRUE(reset.ok) << reset.error.toStdString();
    EXPECT_EQ(doveadm({"mailbox", "list", "-u", kUser2}).output, "INBOX\n");
    EXPECT_TRUE(count(kUser2, "INBOX").isEmpty());
    EXPECT_TRUE(kick(kUser2).ok);
}

// Each layout spells nested folders its own way and is left with only what it keeps.
TEST(Peers, BothLayoutsNestFoldersAndReset)
{
    for (const Layout &layout : {kFlat, kNamespace}) {
        SCOPED_TRACE(layout.name);
        const QString deep = serverName(layout, {"Work", "Sub"});
        // A layout with an empty prefix puts folders at the top level, the other below INBOX. The
        // server name joins levels with dots, the folder path with slashes.
        EXPECT_EQ(deep, *layout.prefix ? "INBOX.Work.Sub" : "Work.Sub");
        EXPECT_EQ(folderPath(layout, {"Work", "Sub"}), *layout.prefix ? "INBOX/Work/Sub" : "Work/Sub");
        ASSERT_TRUE(deliver(layout, kUser2, "Subject: deep\n\nbody\n", deep).ok);
        const QByteArray listed = doveadm(layout, {"mailbox", "list", "-u", kUser2}).output;
        // The newline ties the match to the end of a line, so a deeper folder such as
        // Work.Sub.Deep would not pass for Work.Sub.
        EXPECT_TRUE(listed.contains(deep.toUtf8() + '\n')) << listed.toStdString();
        ASSERT_TRUE(resetMailboxes(layout, kUser2).ok);
        const QByteArray left = doveadm(layout, {"mailbox", "list", "-u", kUser2}).output;
        const QStringList leftNames = QString::fromUtf8(left).split(u'\n', Qt::SkipEmptyParts);
        const QSet<QString> kept = *layout.prefix ? QSet<QString>{"INBOX", "INBOX.Drafts", "INBOX.Sent"}
                                                  : QSet<QString>{"INBOX"};
        // Compared as sets, since the order of the listing does not matter.
        EXPECT_EQ(QSet<QString>(leftNames.begin(), leftNames.end()), kept);
    }
}

TEST(Peers, SinkRecordsPlainSmtpWithAuth)
{
    clearSink();
    QTcpSocket socket;
    socket.connectToHost(kAddress, ports().smtp);
    ASSERT_TRUE(socket.waitForConnected(5000));
    EXPECT_TRUE(smtp(socket, {}).startsWith("220"));
    EXPECT_TRUE(smtp(socket, "EHLO client.test").contains("250-STARTTLS"));
    // AUTH PLAIN takes an empty identity, the user and the password, separated by NUL bytes. The
    // explicit length 1 is needed because a bare "\0" would be read as an empty string.
    const QByteArray plain = QByteArray("\0", 1) + kUser + QByteArray("\0", 1) + kPassword;
    EXPECT_TRUE(smtp(socket, "AUTH PLAIN " + plain.toBase64()).startsWith("235"));
    EXPECT_TRUE(smtp(socket, "MAIL FROM:<a@client.test>").startsWith("250"));
    // A refused recipient does not end the transaction: the next one is accepted, and only that
    // one is recorded.
    EXPECT_TRUE(smtp(socket, "RCPT TO:<reject@server.test>").startsWith("550"));
    EXPECT_TRUE(smtp(socket, "RCPT TO:<b@server.test>").startsWith("250"));
    EXPECT_TRUE(smtp(socket, "DATA").startsWith("354"));
    // A line starting with a dot is sent with a second one, which the server removes. The lone dot
    // at the end gets its line break from smtp() and closes the message.
    EXPECT_TRUE(smtp(socket, "Subject: dots\r\n\r\n..one dot\r\n.").startsWith("250"));
    smtp(socket, "QUIT");

    const QList<SinkMessage> messages = waitForSinkMessages(1);
    ASSERT_EQ(messages.size(), 1);
    const SinkMessage &m = messages.first();
    EXPECT_EQ(m.data, "Subject: dots\r\n\r\n.one dot\r\n");
    EXPECT_EQ(m.mailFrom, "a@client.test");
    EXPECT_EQ(m.rcptTos, QStringList{"b@server.test"});
    EXPECT_EQ(m.authUser, kUser);
    EXPECT_FALSE(m.tls);
    // The size is that of the stored text, 15 + 2 + 10 = 27 bytes, without the doubled dot or the
    // closing one.
    EXPECT_EQ(m.size, m.data.size());
}
