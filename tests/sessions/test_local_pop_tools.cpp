// tbvtool sync --pop against the test dovecot, and tbvtool local on a fresh data folder.
#include "support/Peers.h"
#include "support/ToolRun.h"

#include "core/AccountTypes.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace peers = tbv::peers;

namespace {

ToolRun tbvtool(const QStringList &arguments)
{
    return runTbvtool(arguments, QString::fromLatin1(peers::kPassword), 120000);
}

} // namespace

TEST(PopSyncTool, FetchesOnceAndDeletesOnTheServerWhenAsked)
{
    ASSERT_NE(peers::ports().pop3, 0) << "test servers not running";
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
    EXPECT_TRUE(first.out.contains(": pop 1\n")) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains("inbox\t3\n")) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains("deleted on server\t0\n")) << first.out.toStdString();

    const ToolRun again = tbvtool(base);
    ASSERT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.contains("new\t0\n")) << again.out.toStdString();
    EXPECT_TRUE(again.out.contains("inbox\t3\n")) << again.out.toStdString();

    const ToolRun remove = tbvtool(base + QStringList{QStringLiteral("--leave"), QStringLiteral("no")});
    ASSERT_EQ(remove.status, 0) << remove.err.toStdString();
    EXPECT_TRUE(remove.out.contains("deleted on server\t3\n")) << remove.out.toStdString();
    EXPECT_TRUE(remove.out.contains("inbox\t3\n")) << remove.out.toStdString();

    // Bad input: a clear error and exit 2, nothing fetched.
    for (const QStringList &bad : {QStringList{QStringLiteral("--leave"), QStringLiteral("maybe")},
                                   QStringList{QStringLiteral("--delete-after"), QStringLiteral("-1")},
                                   QStringList{QStringLiteral("--bogus")}}) {
        const ToolRun r = tbvtool(base + bad);
        EXPECT_EQ(r.status, 2) << bad.join(u' ').toStdString();
        EXPECT_FALSE(r.err.isEmpty());
    }
    // A port the URL cannot have is refused as sync --imap refuses it, not replaced by the default.
    for (const char *port : {"0", "99999"}) {
        QStringList badPort = base;
        badPort[2] = QStringLiteral("pop3://%1@localhost:%2/").arg(peers::kUser).arg(port);
        const ToolRun r = tbvtool(badPort);
        EXPECT_EQ(r.status, 2) << port;
        EXPECT_TRUE(r.err.contains(QLatin1String("is not one from 1 to 65535"))) << r.err.toStdString();
    }
    // A refused login exits as for IMAP, with the reason, prints no counts as if it had worked, and is
    // one AUTH on the wire, then QUIT.
    const qint64 logStart = peers::dovecotLogSize();
    const ToolRun wrongPassword = runTbvtool(base, QStringLiteral("wrong"), 120000);
    EXPECT_EQ(wrongPassword.status, 2) << wrongPassword.out.toStdString();
    EXPECT_FALSE(wrongPassword.out.contains(QLatin1String("new\t"))) << wrongPassword.out.toStdString();
    EXPECT_TRUE(wrongPassword.err.contains(QLatin1String("cannot get new mail from"))) << wrongPassword.err.toStdString();
    const QByteArray lines = peers::dovecotLogSince(logStart, "auth failed");
    EXPECT_EQ(lines.count("Aborted login by logging out (auth failed, 1 attempts"), 1) << lines.constData();
    EXPECT_EQ(lines.count("Password mismatch"), 1) << lines.constData();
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
        const QVariantMap record{{"name", "Stored POP"}, {"accountType", int(tbv::kAccountTypePOP)},
                                 {"serverAddress", "localhost"}, {"username", peers::kUser},
                                 {"emailAddress", "tbvtest@localhost"}, {"serverPort", peers::ports().pop3},
                                 {"secureConnectionType", int(tbv::kSecurityStartTLS)}, {"objectID", 5},
                                 {"leaveMessagesOnServer", false}};
        defaults.setObject(QStringLiteral("MailAccounts"),
                           QVariantList{QVariantMap{{"objectClass", "MailAccount"}, {"objectDictionary", record}}});
        ASSERT_TRUE(defaults.synchronize());
    }
    const QString url = QStringLiteral("pop://%1@localhost/").arg(peers::kUser);
    const QStringList base{QStringLiteral("sync"), QStringLiteral("--pop"), url, QStringLiteral("--data"), data.path(),
                           QStringLiteral("--ca"), peers::caFile()};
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
        const ToolRun r = tbvtool(base + bad);
        EXPECT_EQ(r.status, 2) << bad.join(u' ').toStdString();
        EXPECT_FALSE(r.err.isEmpty());
    }
}

TEST(LocalTool, FoldersAndImportsStayInsideTheLocalFolders)
{
    QTemporaryDir data;
    const QString dir = data.path();
    QFile m(dir + QStringLiteral("/m.eml"));
    ASSERT_TRUE(m.open(QIODevice::WriteOnly));
    m.write("From: a@example.com\r\nSubject: Imported\r\nMessage-ID: <i@example.com>\r\n\r\nbody\r\n");
    m.close();
    auto local = [&](const QStringList &args) { return tbvtool(QStringList{QStringLiteral("local")} + args); };
    const QStringList d{QStringLiteral("--data"), dir};

    EXPECT_EQ(local(QStringList{QStringLiteral("mkdir")} + d + QStringList{QStringLiteral("Projects")}).status, 0);
    const ToolRun imported = local(QStringList{QStringLiteral("import")} + d
                                   + QStringList{QStringLiteral("--folder"), QStringLiteral("Projects/Sub"), m.fileName()});
    ASSERT_EQ(imported.status, 0) << imported.err.toStdString();
    EXPECT_TRUE(imported.out.startsWith(m.fileName() + u'\t')) << imported.out.toStdString();
    EXPECT_EQ(local(QStringList{QStringLiteral("rename")} + d + QStringList{QStringLiteral("Projects"), QStringLiteral("Work")}).status, 0);
    const ToolRun scan = local(QStringList{QStringLiteral("scan")} + d);
    EXPECT_EQ(scan.out, QStringLiteral("Work\t0\nWork/Sub\t1\n"));

    for (const QStringList &refused : {QStringList{QStringLiteral("rmdir"), QString()},
                                       QStringList{QStringLiteral("rmdir"), QStringLiteral("/")},
                                       QStringList{QStringLiteral("rmdir"), QStringLiteral("../..")},
                                       QStringList{QStringLiteral("rename"), QStringLiteral("/"), QStringLiteral("X")},
                                       QStringList{QStringLiteral("import"), QStringLiteral("--folder"), QStringLiteral("A"),
                                                   dir + QStringLiteral("/missing.eml")},
                                       QStringList{QStringLiteral("frobnicate")}}) {
        const ToolRun r = local(QStringList{refused.first()} + d + refused.mid(1));
        EXPECT_EQ(r.status, 2) << refused.join(u' ').toStdString();
        EXPECT_FALSE(r.err.isEmpty());
    }
    EXPECT_EQ(local(QStringList{QStringLiteral("scan")} + d).out, scan.out) << "nothing changed";
    EXPECT_EQ(local({QStringLiteral("--help")}).status, 0);
}
