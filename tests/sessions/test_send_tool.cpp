// tbvtool send and save against the test servers: exit 0 sent, 3 sent but not copied, 2 not sent,
// and bad input refused before anything goes out.
#include "support/Peers.h"
#include "support/ToolRun.h"

#include "core/AccountTypes.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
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

// The body of the part whose headers name fileName, undone from Base64 where it was so sent; its
// Content-Type line in type. Parts end where the CR LF before the next boundary line starts.
QByteArray attachedBytes(const QByteArray &message, const QByteArray &fileName, QByteArray &type)
{
    const QRegularExpressionMatch boundary =
        QRegularExpression(QStringLiteral("boundary=\"?([^\"\r\n;]+)"), QRegularExpression::CaseInsensitiveOption)
            .match(QString::fromLatin1(message));
    if (!boundary.hasMatch())
        return {};
    const QByteArray delimiter = "\r\n--" + boundary.captured(1).toLatin1();
    qsizetype at = message.indexOf(delimiter);
    while (at >= 0) {
        const qsizetype start = message.indexOf("\r\n", at + delimiter.size()) + 2;
        const qsizetype end = message.indexOf(delimiter, start);
        if (start < 2 || end < 0)
            return {};
        const QByteArray part = message.mid(start, end - start);
        const qsizetype blank = part.indexOf("\r\n\r\n");
        const QByteArray headers = part.left(blank);
        if (blank >= 0 && headers.contains(fileName)) {
            const qsizetype typeAt = headers.indexOf("Content-Type:");
            type = headers.mid(typeAt, headers.indexOf('\r', typeAt) - typeAt);
            const QByteArray body = part.mid(blank + 4);
            return headers.contains("BASE64") ? QByteArray::fromBase64(body) : body;
        }
        at = end;
    }
    return {};
}

TEST_F(SendTool, MessageFilesAreAttachedAndArriveUnchanged)
{
    const struct {
        const char *name;
        QByteArray bytes;
        const char *type;
    } cases[] = {
        {"note.eml",
         "From: a@example.com\r\nTo: b@example.com\r\nSubject: kept\r\n\r\nfirst line\r\n"
             + QByteArray(300, 'x') + "\r\nd\xc3\xa9j\xc3\xa0 vu\r\n",
         "MESSAGE/RFC822"},
        // A message file with a NUL cannot travel as a message: it goes as plain data, unchanged.
        {"broken.eml", QByteArray("From: a@example.com\r\nSubject: nul\r\n\r\nbe\0fore\r\n", 46),
         "APPLICATION/OCTET-STREAM"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        peers::clearSink();
        QFile f(data.filePath(QString::fromLatin1(c.name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        QStringList args = message();
        args.last() = f.fileName();
        const ToolRun r = runTool("send", common(data.path()) + args);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        const auto sink = peers::waitForSinkMessages(1);
        ASSERT_EQ(sink.size(), 1);
        QByteArray type;
        EXPECT_EQ(attachedBytes(sink[0].data, c.name, type), c.bytes) << sink[0].data.constData();
        EXPECT_TRUE(type.contains(c.type)) << type.constData();
    }
}

TEST_F(SendTool, ExitCodesSayWhatHappened)
{
    // The server refuses the recipient: not sent.
    QStringList refused = message();
    refused[3] = "reject@example.org";
    refused.erase(refused.begin() + 4, refused.begin() + 6); // no Bcc
    ToolRun r = runTool("send", common(data.path()) + refused);
    EXPECT_EQ(r.status, 2);
    // The server's words reach the user; the internal code is for the log only.
    EXPECT_TRUE(r.err.contains("550 5.1.1")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("-9993")) << r.err.toStdString();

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
    EXPECT_TRUE(r.err.contains("no recipients")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("-9997")) << r.err.toStdString();
    EXPECT_TRUE(peers::sinkMessages().isEmpty());
}

// The server refuses the sender and then takes the recipients and the data: still not sent, with
// the server's words, and nothing reaches it.
TEST_F(SendTool, ARefusedSenderIsNotSentThoughTheServerTakesTheRest)
{
    QStringList args = message();
    args[1] = "refused@localhost";
    const ToolRun r = runTool("send", common(data.path()) + args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains("not sent") && r.err.contains("550 5.7.1 Sender refused")) << r.err.toStdString();
    EXPECT_TRUE(peers::sinkMessages().isEmpty());
}

// A line break in an address would make another header line or another recipient: the field is
// refused with the reason, and nothing goes out.
TEST_F(SendTool, AnAddressWithALineBreakIsRefused)
{
    const struct {
        const char *option;
        const char *value;
        const char *field;
    } cases[] = {
        {"--to", "a@example.org\r\nBcc: evil5@example.net", "To"},
        {"--bcc", "b@example.org\nTo: evil6@example.net", "Bcc"},
        {"--from", "tbvtest@localhost\r\nBcc: evil3@example.net", "From"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        QStringList args = message();
        args[args.indexOf(QLatin1String(c.option)) + 1] = QString::fromLatin1(c.value);
        const ToolRun r = runTool("send", common(data.path()) + args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.contains(QStringLiteral("The %1 address holds a control character").arg(QLatin1String(c.field))))
            << r.err.toStdString();
    }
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
    // An HTML body alone: its plain-text part carries the same words.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("(?i)text/plain[^\\n]*\\n(.+\\n)*\\r?\\ndraft\\r?\\n"))
                    .match(QString::fromUtf8(drafts))
                    .hasMatch())
        << drafts.constData();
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

namespace {

// Every file below dir whose text holds needle.
QStringList filesHolding(const QString &dir, const QByteArray &needle)
{
    QStringList found;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle))
            found << f.fileName();
    }
    return found;
}

} // namespace

TEST_F(SendTool, SentCopiesGoToLocalFoldersAndToAPopAccountsMailbox)
{
    {
        // A POP account stored in the data folder; the local-folders account is always there.
        tbv::UserDefaults defaults(data.filePath("defaults.plist"));
        const QVariantMap record{{"name", "Stored POP"}, {"accountType", int(tbv::kAccountTypePOP)},
                                 {"serverAddress", "localhost"}, {"username", peers::kUser},
                                 {"emailAddress", "tbvtest@localhost"}, {"serverPort", peers::ports().pop3},
                                 {"secureConnectionType", int(tbv::kSecurityStartTLS)}, {"objectID", 5}};
        defaults.setObject("MailAccounts", QVariantList{QVariantMap{{"objectClass", "MailAccount"}, {"objectDictionary", record}}});
        ASSERT_TRUE(defaults.synchronize());
    }
    struct Case {
        QString mailbox;
        const char *subject;
    };
    // The POP account's key names its port, as the test server's is not a standard one.
    const Case cases[] = {{QStringLiteral("local://Local%20Folders/Sent"), "Into local Sent"},
                          {QStringLiteral("pop://tbvtest@localhost:%1/Sent").arg(peers::ports().pop3), "Into POP Sent"}};
    for (const Case &test : cases) {
        SCOPED_TRACE(test.mailbox.toStdString());
        peers::clearSink();
        QStringList m = message();
        m[m.indexOf("Report")] = test.subject;
        const ToolRun r = runTool("send", common(data.path()) + QStringList{"--sent", test.mailbox} + m);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(peers::waitForSinkMessages(1).size(), 1);
        // The copy is a message file of its own, without the Bcc.
        const QStringList copies = filesHolding(data.path(), QByteArray("Subject: ") + test.subject);
        ASSERT_EQ(copies.size(), 1) << copies.join(u' ').toStdString();
        EXPECT_TRUE(copies[0].contains("/Sent/")) << copies[0].toStdString();
        QFile copy(copies[0]);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_FALSE(copy.readAll().contains("hidden@"));
    }
    // The local copy is a row of the local Sent mailbox.
    const ToolRun scan = runTool("local", {"scan", "--data", data.path()});
    EXPECT_TRUE(scan.out.contains("Sent\t1\n")) << scan.out.toStdString();
    EXPECT_TRUE(peers::doveadm({"search", "-u", peers::kUser, "mailbox", "Sent", "all"}).output.trimmed().isEmpty());
}

TEST_F(SendTool, RedirectOfALocalMessageReadsItsFileWhateverItsName)
{
    ASSERT_EQ(runTool("local", {"mkdir", "--data", data.path(), "Drop"}).status, 0);
    QString drop;
    QDirIterator it(data.path(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (const QString d = it.next(); d.endsWith("/Drop"))
            drop = d;
    ASSERT_FALSE(drop.isEmpty());
    // A hand-dropped file keeps its name; an .emlx file has its byte count first and a property list after.
    const QByteArray plain = "From: a@example.com\r\nSubject: Hand named\r\nMessage-ID: <h1@example.com>\r\n\r\nhand body\r\n";
    const QByteArray inner = "From: b@example.com\r\nSubject: From emlx\r\nMessage-ID: <x1@example.com>\r\n\r\nemlx body\r\n";
    const QByteArray emlx = QByteArray::number(inner.size()) + "\n" + inner
                            + "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict/></plist>\n";
    for (const auto &[name, bytes] : {std::pair{"hand named.eml", plain}, std::pair{"old.emlx", emlx}}) {
        QFile f(drop + '/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const ToolRun scan = runTool("local", {"scan", "--data", data.path()});
    ASSERT_TRUE(scan.out.contains("Drop\t2\n")) << scan.out.toStdString();
    for (const char *uid : {"1", "2"}) {
        const ToolRun r = runTool("redirect", common(data.path()) + QStringList{"--uid", uid, "--to", "next@example.org"});
        EXPECT_EQ(r.status, 0) << uid << ": " << r.err.toStdString();
    }
    const auto sink = peers::waitForSinkMessages(2);
    ASSERT_EQ(sink.size(), 2);
    QByteArray both = sink[0].data + sink[1].data;
    EXPECT_EQ(both.count("Resent-To: next@example.org\r\n"), 2);
    EXPECT_EQ(both.count("\r\n\r\nhand body\r\n"), 1) << both.constData();
    EXPECT_EQ(both.count("\r\n\r\nemlx body\r\n"), 1) << both.constData();
    EXPECT_FALSE(both.contains("plist"));
    EXPECT_FALSE(both.contains(QByteArray::number(inner.size()) + "\r\n"));
}

// What the tool says of a server it cannot use is what the window says: smtp:// without a port is
// submission on 587 (as the application's --smtp takes it), and a certificate the system does not
// trust is named with its reason and fingerprint, not as a connection that failed.
TEST_F(SendTool, TheDefaultPortAndARefusedCertificateAreTheApplications)
{
    const struct {
        QStringList arguments;
        const char *said;
    } cases[] = {
        {{"--smtp", QStringLiteral("smtp://%1@127.0.0.1/").arg(peers::kUser), "--data", data.path(), "--ca", peers::caFile()},
         "port 587"},
        {{"--smtp", smtpURL(), "--data", data.path()}, "The certificate of localhost could not be verified (reason: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.said);
        const ToolRun r = runTool("send", c.arguments + message());
        EXPECT_EQ(r.status, 2) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.said))) << r.err.toStdString();
    }
    EXPECT_TRUE(peers::sinkMessages().isEmpty());
}

// The URL's port is the port: a server stored for the same user and host with another port does not
// stand in for it, and a server made from a URL is not stored. Sent mail names the product and its
// version only; a redirect without --sender still says who resent it.
TEST_F(SendTool, TheURLsPortIsUsedAndWhatIsSentTellsNoMoreThanItShould)
{
    {
        tbv::UserDefaults defaults(data.filePath("defaults.plist"));
        const QVariantMap server{{"username", peers::kUser}, {"serverAddress", "localhost"}, {"objectID", 7},
                                 {"serverPort", peers::ports().smtp}, {"secureConnectionType", int(tbv::kSecurityStartTLS)},
                                 {"useAuthentication", true}};
        defaults.setObject("SMTPServers", QVariantList{QVariantMap{{"objectClass", "SMTPServer"}, {"objectDictionary", server}}});
        ASSERT_TRUE(defaults.synchronize());
    }
    auto storedServers = [this] { return tbv::UserDefaults(data.filePath("defaults.plist")).object("SMTPServers").toList(); };
    const QVariantList before = storedServers();
    ASSERT_EQ(before.size(), 1);
    const QStringList rest{"--data", data.path(), "--ca", peers::caFile()};

    // Port 1 is refused by nobody's server but the one on port 1: not sent.
    ToolRun r = runTool("send", QStringList{"--smtp", QStringLiteral("smtp://%1@localhost:1/").arg(peers::kUser)} + rest + message());
    EXPECT_EQ(r.status, 2) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("not sent: ")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("port 1")) << r.err.toStdString();
    EXPECT_TRUE(peers::sinkMessages().isEmpty());
    EXPECT_EQ(storedServers(), before) << "a server made from a URL is not stored";

    // Without a port the stored server's port serves.
    r = runTool("send", QStringList{"--smtp", QStringLiteral("smtp://%1@localhost/").arg(peers::kUser)} + rest + message());
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    auto sink = peers::waitForSinkMessages(1);
    ASSERT_EQ(sink.size(), 1);
    const QByteArray header = sink[0].data.left(sink[0].data.indexOf("\r\n\r\n") + 2);
    const qsizetype agent = header.indexOf("\r\nUser-Agent: ");
    ASSERT_GE(agent, 0) << header.constData();
    const QByteArray agentLine = header.mid(agent + 2, header.indexOf("\r\n", agent + 2) - agent - 2);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^User-Agent: Tamblevor Mail [0-9][0-9.]*$")).match(QString::fromLatin1(agentLine)).hasMatch())
        << agentLine.constData();

    // A message of the local folders, whose account keeps no address, redirected without --sender.
    ASSERT_EQ(runTool("local", {"mkdir", "--data", data.path(), "Drop"}).status, 0);
    QFile drop(data.filePath("m.eml"));
    ASSERT_TRUE(drop.open(QIODevice::WriteOnly));
    drop.write("From: a@example.com\r\nSubject: Pass on\r\nMessage-ID: <po@example.com>\r\n\r\nbody\r\n");
    drop.close();
    const ToolRun imported = runTool("local", {"import", "--data", data.path(), "--folder", "Drop", drop.fileName()});
    ASSERT_EQ(imported.status, 0) << imported.err.toStdString();
    const QString uid = imported.out.trimmed().section(u'\t', 1);
    peers::clearSink();
    r = runTool("redirect", common(data.path()) + QStringList{"--uid", uid, "--to", "next@example.org"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    sink = peers::waitForSinkMessages(1);
    ASSERT_EQ(sink.size(), 1);
    EXPECT_TRUE(sink[0].data.contains(QByteArray("\r\nResent-From: ") + peers::kUser + "@localhost\r\n")) << sink[0].data.constData();
}
