// tbvtool without --data works on what the application set up: a private home whose account the
// application itself added (--add-account with --smtp, password into a private keyring, see
// tests/models/run-with-keyring), then the tool names those places, lists the account, synchronises
// it, sends through its outgoing server, writes a new message from it and answers one, all without
// --data or TBV_PASSWORD; then synchronises again while the application runs on the same store.
#include "support/Peers.h"
#include "support/ToolRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include "support/TestPaths.h"

using namespace tbv;

namespace {

class ToolOwnFolder : public ::testing::Test
{
protected:
    QTemporaryDir home;
    QMap<QString, QString> env;

    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString dir = home.filePath(QString::fromLatin1(var));
            QDir().mkpath(dir);
            QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            env.insert(QString::fromLatin1(var), dir);
        }
        env.insert("QT_QPA_PLATFORM", "offscreen");
    }
    QString dataFolder() const { return home.filePath("XDG_DATA_HOME/Tamblevor Mail"); }
    QString defaultsFile() const { return home.filePath("XDG_CONFIG_HOME/tamblevor-mail/defaults.plist"); }

    // The application adds the account as a user would, then quits.
    void addAccountWithTheApplication()
    {
        QProcess app;
        QProcessEnvironment processEnv = QProcessEnvironment::systemEnvironment();
        for (auto it = env.cbegin(); it != env.cend(); ++it)
            processEnv.insert(it.key(), it.value());
        app.setProcessEnvironment(processEnv);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(tbv::test::appPath(),
                  {"--no-splash", "--ca", peers::caFile(), "--add-account",
                   QStringLiteral("imaps://%1@localhost:%2").arg(peers::kUser).arg(peers::ports().imaps), "--smtp",
                   QStringLiteral("smtp://%1@localhost:%2").arg(peers::kUser).arg(peers::ports().smtp), "--password-stdin"});
        ASSERT_TRUE(app.waitForStarted(10000));
        app.write(QByteArray(peers::kPassword) + "\n");
        app.closeWriteChannel();
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (!out.contains("added") && t.elapsed() < 60000 && app.state() == QProcess::Running) {
            app.waitForReadyRead(200);
            out += app.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("added")) << out.toStdString();
        ::kill(pid_t(app.processId()), SIGTERM);
        ASSERT_TRUE(app.waitForFinished(30000));
        ASSERT_TRUE(QFile::exists(defaultsFile()));
    }
    ToolRun tool(const QStringList &args, int waitMs = 180000) { return runTbvtool(args, QString(), waitMs, env); }
};

TEST_F(ToolOwnFolder, WorksOnTheApplicationsAccountsWithoutData)
{
    ASSERT_TRUE(peers::resetMailboxes(peers::kUser).ok);
    ASSERT_TRUE(peers::deliver(peers::kUser, "From: Ann <ann@example.org>\r\nTo: tbvtest@localhost\r\n"
                                             "Message-ID: <own-folder@example.org>\r\nSubject: from the server\r\n\r\nbody\r\n")
                    .ok);
    peers::clearSink();
    addAccountWithTheApplication();

    // Both places are named, as the application uses them.
    ToolRun r = tool({"info"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Application support folder: " + dataFolder() + "\n")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("User defaults file: " + defaultsFile() + "\n")) << r.out.toStdString();

    // The servers as the user gave them to the application.
    r = tool({"accounts"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QRegularExpressionMatch listed =
        QRegularExpression(QStringLiteral("\\n  (\\d+)  IMAP  .*  imaps://tbvtest@localhost:%1/  SSL\\n").arg(peers::ports().imaps))
            .match(r.out);
    ASSERT_TRUE(listed.hasMatch()) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("  smtp://tbvtest@localhost:%1/  STARTTLS, authenticated\n").arg(peers::ports().smtp)))
        << r.out.toStdString();

    // The stored account, its password from the keychain, into the application's store.
    r = tool({"sync", "--account", listed.captured(1), "--ca", peers::caFile()});
    ASSERT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QRegularExpression(QStringLiteral("(^|\\n)INBOX\\t1\\n")))) << r.out.toStdString();
    const peers::RunResult row = peers::run(
        "sqlite3", {dataFolder() + "/messages.db", "select messages.ROWID from messages join subjects on "
                                                   "subjects.ROWID = messages.subject_id where subject = 'from the server'"});
    const QString messageID = QString::fromUtf8(row.output).trimmed();
    ASSERT_FALSE(messageID.isEmpty()) << row.error.toStdString();

    // The stored outgoing server and its keychain password.
    r = tool({"send", "--smtp", QStringLiteral("smtp://%1@localhost:%2").arg(peers::kUser).arg(peers::ports().smtp), "--ca",
              peers::caFile(), "--from", "tbvtest@localhost", "--to", "bob@example.org", "--subject", "by send", "--text", "hi"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // A new message in the window, no account chosen: written from the account that can send.
    r = tool({"compose", "--new", "--to", "carl@example.org", "--subject", "by compose", "--text", "hello", "--send", "--ca",
              peers::caFile()});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, QString()) << "the window's and the engine's set-up notes stay out of standard error";
    // An answer to the synchronised message through its account.
    r = tool({"quick-reply", "--message", messageID, "--text", "thanks", "--ca", peers::caFile()});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();

    const QList<peers::SinkMessage> sent = peers::waitForSinkMessages(3);
    ASSERT_EQ(sent.size(), 3);
    QStringList subjects;
    for (const peers::SinkMessage &m : sent) {
        EXPECT_EQ(m.authUser, QString::fromLatin1(peers::kUser));
        EXPECT_EQ(m.mailFrom, "tbvtest@localhost") << m.data.toStdString();
        subjects << QString::fromUtf8(m.data).section(QStringLiteral("\r\nSubject: "), 1).section(QStringLiteral("\r\n"), 0, 0);
    }
    subjects.sort();
    EXPECT_EQ(subjects, (QStringList{"Re: from the server", "by compose", "by send"}));

    // The same store while the application runs on it: a new message arrives through the tool's
    // synchronisation and is there once.
    QProcess app;
    QProcessEnvironment processEnv = QProcessEnvironment::systemEnvironment();
    for (auto it = env.cbegin(); it != env.cend(); ++it)
        processEnv.insert(it.key(), it.value());
    app.setProcessEnvironment(processEnv);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(tbv::test::appPath(), {"--no-splash", "--ca", peers::caFile()});
    ASSERT_TRUE(app.waitForStarted(10000));
    ASSERT_TRUE(peers::deliver(peers::kUser, "From: Ann <ann@example.org>\r\nMessage-ID: <own-folder-2@example.org>\r\n"
                                             "Subject: while it runs\r\n\r\nbody\r\n")
                    .ok);
    r = tool({"sync", "--account", listed.captured(1), "--ca", peers::caFile()});
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(app.state(), QProcess::Running);
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(60000));
    const peers::RunResult rows = peers::run(
        "sqlite3", {dataFolder() + "/messages.db", "select count(*) from messages join subjects on "
                                                   "subjects.ROWID = messages.subject_id where subject = 'while it runs'"});
    EXPECT_EQ(QString::fromUtf8(rows.output).trimmed(), "1") << rows.error.toStdString();
}

} // namespace
