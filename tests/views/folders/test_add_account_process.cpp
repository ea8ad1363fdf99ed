// tamblevor-mail --add-account as a user runs it, with the test dovecot and a private keyring (see
// tests/models/run-with-keyring): refusals exit 2 with nothing stored; a real add with the password
// on standard input and the test CA lists the server's folders; a later launch's request goes to the
// running instance, which refuses a duplicate and adds a new account.
#include "core/AccountTypes.h"
#include "platform/PropertyList.h"
#include "support/Peers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include "support/TestPaths.h"

using namespace tbv;

namespace {

struct Outcome {
    int exitCode = -1;
    QString out, err;
};

class AddAccountProcess : public ::testing::Test
{
protected:
    QTemporaryDir home;
    QProcessEnvironment env;
    QProcess first;

    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        env = QProcessEnvironment::systemEnvironment();
        for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString dir = home.filePath(QString::fromLatin1(var));
            QDir().mkpath(dir);
            QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            env.insert(QString::fromLatin1(var), dir);
        }
        env.insert("QT_QPA_PLATFORM", "offscreen");
    }
    void TearDown() override
    {
        if (first.state() != QProcess::NotRunning) {
            first.kill();
            first.waitForFinished(5000);
        }
    }
    QString dataFolder() const { return home.filePath("data"); }
    // With --data the application keeps its settings in the data folder.
    QString defaultsFile() const { return home.filePath("data/defaults.plist"); }
    QStringList common() const { return {"--no-splash", "--data", dataFolder(), "--ca", peers::caFile()}; }

    Outcome run(const QStringList &arguments, const QByteArray &input = {})
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(tbv::test::appPath(), common() + arguments);
        EXPECT_TRUE(p.waitForStarted(10000));
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }
    QVariantList storedList(const char *key) const
    {
        QFile file(defaultsFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const auto plist = plist::parse(file.readAll());
        return plist ? plist->toMap().value(QString::fromLatin1(key)).toList() : QVariantList();
    }
    QVariantList storedAccounts() const
    {
        QVariantList imap;
        for (const QVariant &entry : storedList("MailAccounts")) {
            const QVariantMap a = entry.toMap().value("objectDictionary").toMap();
            if (a.value("accountType").toInt() == kAccountTypeIMAP)
                imap << a;
        }
        return imap;
    }
    QStringList mailboxURLs() const
    {
        const peers::RunResult r = peers::run("sqlite3", {QDir(dataFolder()).filePath("messages.db"),
                                                          "select url from mailboxes order by url"});
        return QString::fromUtf8(r.output).split('\n', Qt::SkipEmptyParts);
    }

    // Runs the application on a terminal of its own (a pseudo-terminal) and answers its questions
    // as a person does: each answer once its question is on the screen. Returns all it wrote.
    QByteArray runOnTerminal(const QStringList &arguments, const QList<std::pair<QByteArray, QByteArray>> &dialogue,
                             const QByteArray &until)
    {
        std::vector<QByteArray> argStore{QFile::encodeName(tbv::test::appPath())};
        for (const QString &a : common() + arguments)
            argStore.push_back(a.toUtf8());
        std::vector<QByteArray> envStore;
        for (const QString &e : env.toStringList())
            envStore.push_back(e.toUtf8());
        std::vector<char *> argv, envp;
        for (QByteArray &a : argStore)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (QByteArray &e : envStore)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int master = -1;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        EXPECT_GT(pid, 0);
        QByteArray screen;
        qsizetype step = 0, answered = 0;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000 && !screen.contains(until)) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 200) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                screen.append(buffer, n);
            }
            // A question waits (the screen ends in ": ") and it is the expected one.
            if (step < dialogue.size() && screen.indexOf(dialogue[step].first, answered) >= 0 && screen.endsWith(": ")) {
                const QByteArray line = dialogue[step++].second + "\n";
                answered = screen.size();
                EXPECT_EQ(::write(master, line.constData(), size_t(line.size())), line.size());
            }
        }
        ::kill(pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 1200 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
            char buffer[4096];
            while (::read(master, buffer, sizeof buffer) > 0) { } // keeps the terminal drained
            QThread::msleep(100);
        }
        ::close(master);
        EXPECT_EQ(step, dialogue.size()) << screen.toStdString();
        return screen;
    }
};

TEST_F(AddAccountProcess, RefusalsExitTwoAndStoreNothing)
{
    const QString imaps = QString::number(peers::ports().imaps);
    struct Case {
        QStringList arguments;
        const char *why;
    };
    const QList<Case> cases{
        {{"--add-account", "imaps://tbvtest@"}, "no host"},
        {{"--add-account", "imaps://tbvtest@localhost:0"}, "1 to 65535"},
        {{"--add-account", "imaps://tbvtest@localhost:70000"}, "1 to 65535"},
        {{"--add-account", "imaps://tbvtest:tbvpass@localhost:" + imaps}, "password"},
        {{"--add-account", "gopher://tbvtest@localhost:" + imaps}, "unsupported"},
        {{"--add-account", "imaps://tbvtest@localhost:" + imaps, "--security", "none"}, "does not go with"},
        {{"--add-account", "imaps://tbvtest@localhost:" + imaps, "--password-stdin"}, "no password"},
        {{"--security", "none"}, "go with --add-account"},
        {{"--smtp", "smtp://tbvtest@localhost"}, "go with --add-account"},
        {{"--name", "Ann"}, "go with --add-account"},
        {{"--add-account", "imaps://tbvtest@localhost:" + imaps, "--address", "ann"}, "--address"},
        {{"--add-account", "imaps://tbvtest@localhost:" + imaps, "--smtp", "smtp://tbvtest@localhost:0"}, "--smtp: "},
        {{"--add-account", "imaps://tbvtest@localhost:" + imaps, "--smtp", "pop3://tbvtest@localhost"}, "--smtp: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Outcome o = run(c.arguments);
        EXPECT_EQ(o.exitCode, 2) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains(c.why)) << o.err.toStdString();
    }
    EXPECT_TRUE(storedAccounts().isEmpty());
    EXPECT_FALSE(peers::run("secret-tool", {"lookup", "user", "tbvtest", "server", "localhost"}).ok);
}

TEST_F(AddAccountProcess, AddsWithThePasswordAndForwardsLaterRequests)
{
    using namespace tbv::peers;
    ASSERT_TRUE(resetMailboxes(kUser).ok);
    for (const char *box : {"INBOX", "Work", "Lists"})
        ASSERT_TRUE(deliver(kUser, QByteArray("From: a@example.org\r\nSubject: in ") + box + "\r\n\r\nbody\r\n", box).ok);

    const QString url = QStringLiteral("imaps://tbvtest@localhost:%1").arg(ports().imaps);
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(tbv::test::appPath(), common() + QStringList{"--add-account", url, "--password-stdin"});
    ASSERT_TRUE(first.waitForStarted(10000));
    first.write("tbvpass\n");
    first.closeWriteChannel();
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (!out.contains("added") && t.elapsed() < 30000 && first.state() == QProcess::Running) {
        first.waitForReadyRead(200);
        out += first.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("added")) << out.toStdString() << first.readAllStandardError().toStdString();
    // Not from a terminal and without --name: nothing asked, and it says where the sender is changed.
    EXPECT_TRUE(out.contains("it sends as tbvtest@localhost without a name (change both in Edit > Preferences... > Accounts"))
        << out.toStdString();

    // The server's folders arrive in the running instance's store.
    t.restart();
    QStringList urls;
    while (t.elapsed() < 30000) {
        urls = mailboxURLs();
        if (urls.filter("/Work").size() && urls.filter("/Lists").size())
            break;
        QThread::msleep(200);
    }
    EXPECT_EQ(urls.filter("tbvtest@localhost").size(), 3) << urls.join(' ').toStdString();

    // Later launches are answered by the running instance.
    const Outcome duplicate = run({"--add-account", url, "--password-stdin"}, "other\n");
    EXPECT_EQ(duplicate.exitCode, 2);
    EXPECT_TRUE(duplicate.err.contains("already exists")) << duplicate.err.toStdString();
    const Outcome second = run({"--add-account", QStringLiteral("imaps://tbvtest2@localhost:%1").arg(ports().imaps),
                                "--smtp", QStringLiteral("smtp://tbvtest2@localhost:%1").arg(ports().smtp),
                                "--password-stdin"},
                               "tbvpass2\n");
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    // What was asked for, scheme and port as given.
    EXPECT_TRUE(second.out.contains(QStringLiteral("added imaps://tbvtest2@localhost:%1/ (TLS from the start), "
                                                   "sending through smtp://tbvtest2@localhost:%2/ (STARTTLS)")
                                        .arg(ports().imaps)
                                        .arg(ports().smtp)))
        << second.out.toStdString();

    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(120000));
    QStringList users;
    for (const QVariant &a : storedAccounts())
        users << a.toMap().value("username").toString();
    EXPECT_EQ(users, (QStringList{"tbvtest", "tbvtest2"}));
    // The second account sends through the outgoing server it was given, listed once.
    const QVariantList servers = storedList("SMTPServers");
    ASSERT_EQ(servers.size(), 1);
    const QVariantMap server = servers[0].toMap().value("objectDictionary").toMap();
    EXPECT_EQ(server.value("serverAddress").toString(), "localhost");
    EXPECT_EQ(server.value("serverPort").toInt(), ports().smtp);
    EXPECT_EQ(server.value("username").toString(), "tbvtest2");
    const QVariantMap account2 = storedAccounts().value(1).toMap();
    EXPECT_EQ(account2.value("smtpServerID"), server.value("objectID"));
    EXPECT_FALSE(storedAccounts().value(0).toMap().contains("smtpServerID"));
    // The keychain holds both passwords; the duplicate's did not replace the stored one.
    auto stored = [](const char *user) {
        // The keychain library keeps the secret base64-encoded.
        return QByteArray::fromBase64(peers::run("secret-tool", {"lookup", "user", user, "server", "localhost"}).output);
    };
    EXPECT_EQ(stored("tbvtest"), "tbvpass");
    EXPECT_EQ(stored("tbvtest2"), "tbvpass2");
    // No password in the user defaults.
    QFile defaults(defaultsFile());
    ASSERT_TRUE(defaults.open(QIODevice::ReadOnly));
    EXPECT_FALSE(defaults.readAll().contains("tbvpass"));
}

// From a terminal the user's name and address are asked for (tbvtest@localhost is no address to
// offer) and an answer that is no address asked again; the account sends as what was typed.
TEST_F(AddAccountProcess, FromATerminalTheNameAndAddressAreAskedFor)
{
    const QByteArray screen = runOnTerminal({"--add-account", QStringLiteral("imaps://tbvtest@localhost:%1").arg(peers::ports().imaps)},
                                            {{"as your recipients see it", "Ann Example"},
                                             {"Your e-mail address: ", "tbvtest"},
                                             {"not an e-mail address", "ann@example.org"}},
                                            "sends as \"Ann Example\" <ann@example.org>");
    EXPECT_TRUE(screen.contains("sends as \"Ann Example\" <ann@example.org>")) << screen.toStdString();
    const QVariantList accounts = storedAccounts();
    ASSERT_EQ(accounts.size(), 1) << screen.toStdString();
    EXPECT_EQ(accounts[0].toMap().value("fullName").toString(), QStringLiteral("Ann Example"));
    EXPECT_EQ(accounts[0].toMap().value("emailAddress").toString(), QStringLiteral("ann@example.org"));
}

} // namespace
