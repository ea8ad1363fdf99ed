// The tamblevor-mail executable as a user starts it: one instance, a second launch that hands over
// and exits, quitting on signals with the windows saved, and the same windows after a restart.
// Each wait is generous, so that a busy machine fails no test on time alone: how fast the program
// starts and quits is bench_app's to measure.
#include "platform/PropertyList.h"
#include "support/ToolRun.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>
#include "support/TestPaths.h"

namespace {

// Long enough for a loaded machine; a program that hangs still fails.
constexpr int kPatienceMs = 180000;

class AppProcess : public ::testing::Test {
protected:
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
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    }
    void TearDown() override
    {
        if (first.state() != QProcess::NotRunning) {
            first.kill();
            first.waitForFinished(kPatienceMs);
        }
    }

    QString socketPath() const { return home.filePath(QStringLiteral("XDG_RUNTIME_DIR/tamblevor-mail/instance")); }
    QString defaultsPath() const { return home.filePath(QStringLiteral("XDG_CONFIG_HOME/tamblevor-mail/defaults.plist")); }

    // The sockets of the running instances: the default one's, and one per other --data folder.
    QStringList instanceSockets() const
    {
        QStringList sockets;
        const QDir runtime(home.filePath(QStringLiteral("XDG_RUNTIME_DIR")));
        for (const QString &folder : runtime.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (QFile::exists(runtime.filePath(folder + QStringLiteral("/instance"))))
                sockets << runtime.filePath(folder + QStringLiteral("/instance"));
        return sockets;
    }

    // Starts the application and waits for its socket (in its data folder's instance folder).
    void startInstance(QProcess &process, const QStringList &arguments)
    {
        const QStringList before = instanceSockets();
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(tbv::test::appPath(), QStringList{QStringLiteral("--no-splash")} + arguments);
        ASSERT_TRUE(process.waitForStarted(kPatienceMs));
        QElapsedTimer t;
        t.start();
        while (instanceSockets().size() <= before.size() && t.elapsed() < kPatienceMs && process.state() == QProcess::Running)
            QThread::msleep(50);
        ASSERT_GT(instanceSockets().size(), before.size());
        QThread::msleep(300); // the windows open right after the socket
    }
    void startFirst(const QStringList &arguments = {}) { startInstance(first, arguments); }

    // Sends the signal and waits for the exit: true when the program quit of itself, normally.
    bool stopWith(int signal)
    {
        ::kill(pid_t(first.processId()), signal);
        return first.waitForFinished(kPatienceMs) && first.exitStatus() == QProcess::NormalExit
            && first.exitCode() == 0;
    }

    QVariantMap openWindows() const
    {
        QFile file(defaultsPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const auto plist = tbv::plist::parse(file.readAll());
        return plist ? plist->toMap().value(QStringLiteral("openWindows")).toMap() : QVariantMap();
    }

    QTemporaryDir home;
    QProcessEnvironment env;
    QProcess first;
};

TEST_F(AppProcess, ASecondLaunchHandsOverAndExitsAtOnce)
{
    startFirst();
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(tbv::test::appPath(), {QStringLiteral("MAILTO:a@b?subject=hi")});
    ASSERT_TRUE(second.waitForFinished(kPatienceMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running) << "the first one keeps running";
    EXPECT_TRUE(stopWith(SIGTERM));
}

TEST_F(AppProcess, SignalsQuitAndTheSameWindowsComeBack)
{
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        startFirst();
        EXPECT_TRUE(stopWith(signal));
        const QVariantMap saved = openWindows();
        ASSERT_EQ(saved.size(), 1);
        const QVariantMap window = saved.value(QStringLiteral("window0")).toMap();
        EXPECT_EQ(window.value(QStringLiteral("class")).toString(), "ViewerWindowManager");
        EXPECT_EQ(window.value(QStringLiteral("windowNibName")).toString(), "ViewerWindow");
        EXPECT_FALSE(QFile::exists(socketPath())) << "the socket goes with the instance";
    }
}

// With --data DIR the application keeps its settings where tbvtool --data DIR does: an account the
// tool added is the window's, and what the window saves goes to DIR, not to the user's own settings.
TEST_F(AppProcess, WithDataTheApplicationAndTheToolShareOneConfiguration)
{
    const QString data = home.filePath(QStringLiteral("data"));
    QProcess fixtures;
    fixtures.start(QStringLiteral("/usr/bin/python3"), {tbv::test::importFixturesScript(), home.filePath(QStringLiteral("fx"))});
    ASSERT_TRUE(fixtures.waitForFinished(60000));
    ASSERT_EQ(fixtures.exitCode(), 0) << fixtures.readAllStandardError().toStdString();
    QMap<QString, QString> toolEnv;
    for (const QString &key : env.keys())
        toolEnv.insert(key, env.value(key));
    const ToolRun imported = runTbvtool({QStringLiteral("import"), QStringLiteral("run"), QStringLiteral("--home"),
                                         home.filePath(QStringLiteral("fx/eudora")), QStringLiteral("--data"), data,
                                         QStringLiteral("Eudora 6.2/Default/Second")},
                                        QString(), kPatienceMs, toolEnv);
    ASSERT_EQ(imported.status, 0) << imported.out.toStdString() << imported.err.toStdString();
    ASSERT_TRUE(imported.out.contains(QStringLiteral("accounts added:\n  Second"))) << imported.out.toStdString();

    startFirst({QStringLiteral("--data"), data});
    // The running window refuses the tool's account a second time: it has it.
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(tbv::test::appPath(), {QStringLiteral("--data"), data, QStringLiteral("--add-account"),
                                        QStringLiteral("imap://second@imap.eudora.example/"), QStringLiteral("--name"),
                                        QStringLiteral("Second"), QStringLiteral("--address"),
                                        QStringLiteral("second@eudora.example")});
    ASSERT_TRUE(second.waitForFinished(kPatienceMs));
    EXPECT_EQ(second.exitCode(), 2) << second.readAllStandardOutput().toStdString();
    EXPECT_TRUE(second.readAllStandardError().contains("already exists"));
    EXPECT_TRUE(stopWith(SIGTERM));

    // The windows it saved at quit are in DIR's settings, beside the account; the user's are untouched.
    QFile file(data + QStringLiteral("/defaults.plist"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QVariantMap stored = tbv::plist::parse(file.readAll()).value_or(QVariant()).toMap();
    EXPECT_EQ(stored.value(QStringLiteral("openWindows")).toMap().size(), 1);
    QStringList urls;
    for (const QVariant &record : stored.value(QStringLiteral("MailAccounts")).toList())
        urls << record.toMap().value(QStringLiteral("objectDictionary")).toMap().value(QStringLiteral("serverAddress")).toString();
    EXPECT_TRUE(urls.contains(QStringLiteral("imap.eudora.example"))) << urls.join(u' ').toStdString();
    EXPECT_FALSE(QFile::exists(defaultsPath()));
}

// A launch on another --data folder runs on that folder with a window of its own beside the first;
// the first folder named otherwise still hands over to the instance that holds it.
TEST_F(AppProcess, ALaunchWithAnotherDataFolderRunsOnItsOwn)
{
    const QString one = home.filePath(QStringLiteral("one")), two = home.filePath(QStringLiteral("two"));
    startFirst({QStringLiteral("--data"), one});
    QProcess second;
    startInstance(second, {QStringLiteral("--data"), two});
    EXPECT_EQ(second.state(), QProcess::Running) << "it runs, not hands over";
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(instanceSockets().size(), 2);
    EXPECT_TRUE(QFile::exists(two + QStringLiteral("/messages.db"))) << "its own store";

    QProcess again;
    again.setProcessEnvironment(env);
    again.start(tbv::test::appPath(), {QStringLiteral("--data"), one + QStringLiteral("/../one/")});
    ASSERT_TRUE(again.waitForFinished(kPatienceMs));
    EXPECT_EQ(again.exitCode(), 0);

    ::kill(pid_t(second.processId()), SIGTERM);
    EXPECT_TRUE(second.waitForFinished(kPatienceMs) && second.exitCode() == 0);
    EXPECT_TRUE(stopWith(SIGTERM));
    // Each saved its windows in its own folder's settings.
    for (const QString &folder : {one, two}) {
        QFile file(folder + QStringLiteral("/defaults.plist"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << folder.toStdString();
        const QVariantMap stored = tbv::plist::parse(file.readAll()).value_or(QVariant()).toMap();
        EXPECT_GE(stored.value(QStringLiteral("openWindows")).toMap().size(), 1) << folder.toStdString();
    }
    EXPECT_TRUE(instanceSockets().isEmpty());
}

TEST_F(AppProcess, TheDesktopEntryHandsMailtoLinksToTheRunningInstance)
{
    // A wrong build folder is named, not passed over in silence.
    QProcess wrong;
    wrong.setProcessEnvironment(env);
    wrong.start(tbv::test::sourcePath(u"/scripts/install-desktop-entry"), {home.filePath(QStringLiteral("no-build"))});
    ASSERT_TRUE(wrong.waitForFinished(120000));
    EXPECT_EQ(wrong.exitCode(), 1);
    EXPECT_TRUE(wrong.readAllStandardError().contains("no build folder")) << "the reason on standard error";

    QProcess install;
    install.setProcessEnvironment(env);
    install.start(tbv::test::sourcePath(u"/scripts/install-desktop-entry"), {tbv::test::buildPath()});
    ASSERT_TRUE(install.waitForFinished(kPatienceMs));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
    QFile entry(home.filePath(QStringLiteral("XDG_DATA_HOME/applications/tamblevor-mail.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.contains("MimeType=x-scheme-handler/mailto;"));
    const QString exec = text.section(QStringLiteral("\nExec="), 1).section(u'\n', 0, 0);
    // A path of plain characters stands unquoted: xdg-open without a desktop takes quote marks literally.
    EXPECT_EQ(exec, QStringLiteral("%1 %u").arg(tbv::test::appPath()));
    if (!QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty()) {
        QProcess query;
        query.setProcessEnvironment(env);
        query.start(QStringLiteral("xdg-mime"), {"query", "default", "x-scheme-handler/mailto"});
        ASSERT_TRUE(query.waitForFinished(kPatienceMs));
        EXPECT_EQ(query.readAllStandardOutput().trimmed(), "tamblevor-mail.desktop");
    }

    // A link opened without a desktop session: xdg-open reads the entry itself and runs its Exec line
    // with %u replaced (where xdg-open is missing, that line is run here).
    startFirst();
    QProcess link;
    QProcessEnvironment bare = env;
    for (const char *var : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
        bare.remove(QString::fromLatin1(var));
    // xdg-open asks the desktop entries only when a display is named (the application draws offscreen).
    if (!bare.contains(QStringLiteral("DISPLAY")) && !bare.contains(QStringLiteral("WAYLAND_DISPLAY")))
        bare.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
    link.setProcessEnvironment(bare);
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!xdgOpen.isEmpty())
        link.start(xdgOpen, {QStringLiteral("mailto:a@b?subject=hi")});
    else
        link.start(exec.section(u' ', 0, 0), {QStringLiteral("mailto:a@b?subject=hi")});
    ASSERT_TRUE(link.waitForFinished(kPatienceMs));
    EXPECT_EQ(link.exitCode(), 0);
    EXPECT_TRUE(stopWith(SIGTERM));
}

TEST_F(AppProcess, WithoutADisplayItSaysSo)
{
    QProcess app;
    QProcessEnvironment bare = env;
    for (const char *var : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        bare.remove(QString::fromLatin1(var));
    app.setProcessEnvironment(bare);
    app.start(tbv::test::appPath(), {});
    ASSERT_TRUE(app.waitForFinished(kPatienceMs));
    EXPECT_NE(app.exitCode(), 0);
    EXPECT_TRUE(app.readAllStandardError().contains("xvfb-run -a"));
}

// The command line's own answers: --help names every option the parser takes, --version the
// version; neither starts anything. An unknown option is refused with a pointer to --help.
TEST_F(AppProcess, HelpAndVersionAnswerWithoutStarting)
{
    const QStringList options = {"--data DIR", "--ca FILE", "--no-splash", "--add-account URL", "--security",
                                 "--smtp URL", "--name NAME", "--address ADDRESS", "--password-stdin", "--help", "--version"};
    struct Case {
        QStringList arguments;
        int exitCode;
        QString out; // a pattern
        QString err;
    };
    for (const Case &c : {Case{{"--help"}, 0, "^usage: tamblevor-mail ", ""},
                          Case{{"-h", "--no-splash"}, 0, "^usage: tamblevor-mail ", ""},
                          Case{{"--version"}, 0, "^tamblevor-mail \\d+\\.\\d+\\S*\n$", ""},
                          Case{{"--versoin"}, 2, "^$", "tamblevor-mail: unknown option --versoin (see --help)\n"}}) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(tbv::test::appPath(), c.arguments);
        ASSERT_TRUE(app.waitForFinished(120000));
        EXPECT_EQ(app.exitCode(), c.exitCode);
        const QString out = QString::fromUtf8(app.readAllStandardOutput());
        EXPECT_TRUE(QRegularExpression(c.out).match(out).hasMatch()) << out.toStdString();
        EXPECT_EQ(QString::fromUtf8(app.readAllStandardError()), c.err);
        if (c.arguments.first() == QLatin1String("--help")) {
            for (const QString &option : options)
                EXPECT_TRUE(out.contains(option)) << option.toStdString();
        }
        EXPECT_FALSE(QFile::exists(socketPath())) << "nothing started";
    }
}

// The web engine's helper processes of a running application.
int engineProcessesOf(qint64 pid)
{
    int count = 0;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString dir = it.next();
        QFile stat(dir + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces, the parent follows the last ')'.
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (line.contains("(QtWebEngineProc") && rest.size() > 1 && rest.at(1).toLongLong() == pid)
            ++count;
    }
    return count;
}
// The web engine's libraries take longer to load than the rest of the program: the program does not
// link them (its web module does, loaded after the first paint), and it still shows messages with
// the engine (the test below sees the engine start). Nor does it link the form builder's library,
// which only layout files need, nor the importers' libraries, a module of their own loaded on the
// first import: loading them cost every start its time.
TEST_F(AppProcess, TheProgramItselfDoesNotLinkTheWebEngineTheFormBuilderNorTheImporters)
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {tbv::test::appPath()});
    ASSERT_TRUE(ldd.waitForFinished(kPatienceMs));
    const QString libraries = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    ASSERT_TRUE(libraries.contains(QLatin1String("libQt6Widgets"))) << libraries.toStdString();
    for (const char *engine : {"libQt6WebEngine", "libQt6Quick", "libQt6Qml", "libQt6Designer"})
        EXPECT_FALSE(libraries.contains(QLatin1String(engine))) << engine;
    for (const char *importer : {"genericimporter", "krclient", "kerrowpost", "applemail", "thunderbird", "eudora", "macfiles"})
        EXPECT_FALSE(libraries.contains(QStringLiteral("libtbv_%1.so").arg(QLatin1String(importer)))) << importer;
}

// As root (a container, CI) the engine cannot run its sandbox: the application starts anyway, shows
// its window with the engine running, quits on SIGTERM with exit 0 and the windows saved, and writes
// nothing on standard error over all of it (Qt's and the engine's reports go to the debug log).
TEST_F(AppProcess, RunsAsRootAndWritesNothingOnStandardError)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root only";
    for (const char *var : {"QTWEBENGINE_DISABLE_SANDBOX", "QTWEBENGINE_CHROMIUM_FLAGS", "TBVLogOn", "QT_LOGGING_RULES"})
        env.remove(QString::fromLatin1(var));
    first.setProcessEnvironment(env);
    first.start(tbv::test::appPath(), {QStringLiteral("--no-splash")});
    ASSERT_TRUE(first.waitForStarted(5000));
    QElapsedTimer t;
    t.start();
    while (first.state() == QProcess::Running && engineProcessesOf(first.processId()) == 0 && t.elapsed() < 60000)
        QThread::msleep(100);
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
    ASSERT_GT(engineProcessesOf(first.processId()), 0) << "the engine started";
    // The engine's start-up (where it refused to run as root) is over once its first page is made.
    QThread::msleep(2000);
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(120000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(first.readAllStandardError().toStdString(), "");
    EXPECT_EQ(openWindows().size(), 1);
}

} // namespace
