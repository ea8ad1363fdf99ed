// tbvtool sync against the test dovecot: a fresh data folder gets messages.db with every folder and
// message, and the tool prints what it stored; tbvtool fetch then shows a stored message.
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace peers = tbv::peers;

namespace {

struct ToolRun {
    int exitCode = -1;
    QByteArray out, err;
};

ToolRun runTool(const QStringList &arguments, const QString &password, const QString &command = QStringLiteral("sync"))
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!password.isNull())
        env.insert(QStringLiteral("TBV_PASSWORD"), password);
    else
        env.remove(QStringLiteral("TBV_PASSWORD"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TBV_TBVTOOL), QStringList{command} + arguments);
    ToolRun r;
    if (!p.waitForFinished(60000))
        return r;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace

TEST(SyncTool, StoresEveryFolderAndPrintsTheCounts)
{
    ASSERT_NE(peers::ports().imaps, 0);
    ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(peers::deliver(peers::kUser, QStringLiteral("From: a@example.com\r\nSubject: n%1\r\n"
                                                               "Message-ID: <t%1@example.com>\r\n\r\nbody\r\n").arg(i).toUtf8()).ok);
    ASSERT_TRUE(peers::deliver(peers::kUser, "From: a@example.com\r\nSubject: w\r\n\r\nbody\r\n", QStringLiteral("Work")).ok);
    QTemporaryDir data;
    const QString url = QStringLiteral("imaps://%1@localhost:%2/").arg(peers::kUser).arg(peers::ports().imaps);
    const QStringList arguments{QStringLiteral("--imap"), url, QStringLiteral("--data"), data.path(),
                                QStringLiteral("--ca"), peers::caFile()};

    const ToolRun ok = runTool(arguments, QString::fromLatin1(peers::kPassword));
    ASSERT_EQ(ok.exitCode, 0) << ok.err.constData();
    EXPECT_TRUE(ok.out.contains("INBOX\t3\n")) << ok.out.constData();
    EXPECT_TRUE(ok.out.contains("Work\t1\n")) << ok.out.constData();
    EXPECT_TRUE(ok.out.contains("total\t4\t")) << ok.out.constData();
    EXPECT_TRUE(QFileInfo::exists(data.filePath(QStringLiteral("messages.db"))));

    // A second run finds everything stored already and adds nothing.
    const ToolRun again = runTool(arguments, QString::fromLatin1(peers::kPassword));
    EXPECT_TRUE(again.out.contains("total\t4\t")) << again.out.constData();

    const ToolRun wrong = runTool(arguments, QStringLiteral("not the password"));
    EXPECT_NE(wrong.exitCode, 0);
    EXPECT_FALSE(wrong.err.isEmpty());
    EXPECT_EQ(runTool({QStringLiteral("--imap"), QStringLiteral("pop://x@y/"), QStringLiteral("--data"), data.path()},
                      QStringLiteral("x")).exitCode, 2);
}

TEST(FetchTool, PrintsAStoredMessageAsDisplayHtmlThroughItsAccountsSession)
{
    ASSERT_NE(peers::ports().imaps, 0);
    ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
    ASSERT_TRUE(peers::deliver(peers::kUser, "From: Ann <ann@example.com>\r\nSubject: plans\r\n"
                                             "Content-Type: text/plain\r\n\r\nLunch at <noon> & later\r\n").ok);
    QTemporaryDir data;
    const QString url = QStringLiteral("imaps://%1@localhost:%2/").arg(peers::kUser).arg(peers::ports().imaps);
    const QString password = QString::fromLatin1(peers::kPassword);
    const QStringList account{QStringLiteral("--imap"), url, QStringLiteral("--data"), data.path(),
                              QStringLiteral("--ca"), peers::caFile()};

    const ToolRun none = runTool(account + QStringList{QStringLiteral("--message"), QStringLiteral("1")}, password,
                                 QStringLiteral("fetch"));
    EXPECT_EQ(none.exitCode, 2) << "nothing synchronised yet";
    EXPECT_TRUE(none.err.contains("tbvtool sync")) << none.err.constData();

    ASSERT_EQ(runTool(account, password).exitCode, 0);
    const ToolRun shown = runTool(account + QStringList{QStringLiteral("--message"), QStringLiteral("1")}, password,
                                  QStringLiteral("fetch"));
    ASSERT_EQ(shown.exitCode, 0) << shown.err.constData();
    EXPECT_TRUE(shown.out.contains("Lunch at &lt;noon&gt; &amp; later")) << shown.out.constData();

    const ToolRun missing = runTool(account + QStringList{QStringLiteral("--message"), QStringLiteral("999")},
                                    password, QStringLiteral("fetch"));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains("no message 999")) << missing.err.constData();
}
