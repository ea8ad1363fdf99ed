// tamblevor-mail: the desktop application. It builds the composition root, then the shell, then the
// windows (DesktopApplication), and takes them down in reverse at quit.
#include "app/DesktopApplication.h"
#include "app/WebComponents.h"
#include "core/Log.h"
#include "platform/StartupTimes.h"
#include "platform/UserDefaults.h"
#include "shell/AddAccount.h"
#include "shell/ShellApplication.h"
#include "shell/SingleInstance.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include <pwd.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Before the web engine starts. Its sandbox cannot run as root (the engine crashes), so as root it
// runs without one; its own reports and Qt's go to the debug log, so normal use writes nothing on
// standard error. Variables the user set are kept.
void prepareWebEngine()
{
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        TBVLog("Running as root: the web engine runs without its sandbox");
    }
    // The engine's own log level joins flags the user set (say --disable-gpu) unless they chose one.
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!tbv::Log::isOn() && !flags.contains("--log-level"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags.trimmed() + " --log-level=3").trimmed());
    tbv::Log::captureQtMessages();
    // The OpenGL contexts the engine shares are made with the web module, after the first paint.
}

// One line of standard input without its line end; nullopt at its end. On a terminal the question
// goes to standard error first, and a secret is read without echo.
std::optional<QString> readLine(const QString &question, bool secret = false)
{
    const bool terminal = ::isatty(STDIN_FILENO);
    if (terminal && !question.isEmpty()) {
        std::fputs(question.toUtf8().constData(), stderr);
        std::fflush(stderr);
    }
    termios saved {};
    const bool quiet = terminal && secret && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    std::string line;
    const bool got = bool(std::getline(std::cin, line));
    if (quiet) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);
    }
    if (!got)
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromUtf8(line.c_str());
}

// The user's name from the account database (its first comma-separated field), for the question.
QString loginFullName()
{
    const passwd *entry = ::getpwuid(::getuid());
    if (!entry || !entry->pw_gecos)
        return {};
    return QString::fromUtf8(entry->pw_gecos).section(QLatin1Char(','), 0, 0).trimmed();
}

// --add-account: refusals exit 2 with nothing stored; a running instance, which owns the user
// defaults, adds the account itself (nothing when none runs: this process will).
std::optional<int> prepareAddAccount(int argc, char *argv[], const tbv::shell::ShellApplication::Options &options,
                                     std::optional<tbv::shell::AddAccountRequest> *request)
{
    QString why;
    *request = tbv::shell::parseAddAccount(options.addAccountURL, options.security, &why, options.smtpURL);
    if (!*request) {
        std::fprintf(stderr, "tamblevor-mail: %s\n", qPrintable(why));
        return 2;
    }
    // Who it sends as: on a terminal, what the options left out is asked for.
    tbv::shell::AskLine ask;
    if (::isatty(STDIN_FILENO))
        ask = [](const QString &question) { return readLine(question); };
    if (!tbv::shell::settleSender(**request, options.senderName, options.senderAddress, loginFullName(), ask, &why)) {
        std::fprintf(stderr, "tamblevor-mail: %s\n", qPrintable(why));
        return 2;
    }
    if (options.passwordStdin) {
        (*request)->password = readLine(QStringLiteral("Password (not shown): "), true).value_or(QString());
        if ((*request)->password.isEmpty()) {
            std::fprintf(stderr, "tamblevor-mail: --password-stdin: no password on standard input\n");
            return 2;
        }
    }
    QCoreApplication probeApp(argc, argv);
    tbv::shell::SingleInstance probe(options.instanceFolder);
    const auto answer = probe.request(tbv::shell::encodeAddAccount(**request));
    if (!answer)
        return std::nullopt;
    const auto result = tbv::shell::decodeResult(*answer);
    std::fprintf(result.exitCode ? stderr : stdout, "tamblevor-mail: %s\n", qPrintable(result.message));
    if (result.exitCode == 0 && !options.extraCAFile.isEmpty())
        std::fprintf(stderr, "tamblevor-mail: the running instance keeps its own --ca\n");
    return result.exitCode;
}

} // namespace

int main(int argc, char *argv[])
{
    tbv::StartupTimes::begin();
    QStringList commandLine;
    for (int i = 0; i < argc; ++i)
        commandLine << QString::fromLocal8Bit(argv[i]);
    tbv::shell::ShellApplication::Options options;
    QString message;
    if (!tbv::shell::ShellApplication::parseCommandLine(commandLine, &options, &message)) {
        std::fprintf(stderr, "tamblevor-mail: %s\n", qPrintable(message));
        return 2;
    }
    if (options.showHelp) {
        std::fputs(qPrintable(tbv::shell::ShellApplication::usage()), stdout);
        return 0;
    }
    if (options.showVersion) {
        std::printf("tamblevor-mail %s\n", TBV_VERSION);
        return 0;
    }
    // A data folder of its own keeps its settings and account records beside it, where tbvtool --data
    // keeps them: one configuration per folder, and the user's own settings stay untouched.
    if (!options.dataFolder.isEmpty())
        tbv::UserDefaults::setStandardFilePath(QDir(options.dataFolder).absoluteFilePath(QStringLiteral("defaults.plist")));
    std::optional<tbv::shell::AddAccountRequest> addRequest;
    if (!options.addAccountURL.isEmpty())
        if (const auto exitCode = prepareAddAccount(argc, argv, options, &addRequest))
            return *exitCode;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "tamblevor-mail: there is no display to open a window on (DISPLAY and WAYLAND_DISPLAY "
                             "are unset). Start it in a desktop session, or under Xvfb: xvfb-run -a make run\n");
        return 1;
    }

    // Before the application object; the web module, loaded after the first paint, registers the
    // engine's URL schemes before the engine starts.
    const double qtStart = tbv::StartupTimes::elapsedMs();
    prepareWebEngine();
    QApplication app(argc, argv);
    tbv::StartupTimes::record(QStringLiteral("application object"), qtStart);
    QApplication::setApplicationName(QStringLiteral("Tamblevor Mail"));
    QApplication::setApplicationVersion(QStringLiteral(TBV_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Tamblevor"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tamblevor-mail"));

    options.renderer = std::make_shared<tbv::app::WebComponentsRenderer>();
    tbv::app::DesktopApplication desktop({std::move(options), {}});
    // A signal during start-up is served once the event loop runs, with the windows open.
    desktop.shell().installSignalHandlers();
    switch (desktop.start()) {
    case tbv::app::DesktopApplication::Start::HandedOver:
        return 0;
    case tbv::app::DesktopApplication::Start::Failed:
        std::fprintf(stderr, "tamblevor-mail: %s\n", qPrintable(desktop.error()));
        return 1;
    case tbv::app::DesktopApplication::Start::Running:
        break;
    }
    // Accounts sent by later launches are added here, where the user defaults are owned.
    if (auto *instance = desktop.shell().instance())
        instance->setRequestHandler([](const QStringList &arguments) -> std::optional<QByteArray> {
            const auto request = tbv::shell::decodeAddAccount(arguments);
            if (!request)
                return std::nullopt;
            return tbv::shell::encodeResult(tbv::shell::addAccount(*request));
        });
    if (addRequest) {
        const auto result = tbv::shell::addAccount(*addRequest);
        std::fprintf(result.exitCode ? stderr : stdout, "tamblevor-mail: %s\n", qPrintable(result.message));
        std::fflush(stdout);
        if (result.exitCode != 0) {
            desktop.terminate();
            return result.exitCode;
        }
    }
    const int rc = QApplication::exec();
    desktop.terminate();
    return rc;
}
