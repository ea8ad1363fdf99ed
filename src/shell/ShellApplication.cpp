/*
 * Carries the application from its command line to its orderly end. The calls build on each other:
 * parseCommandLine fills the options, claimInstance hands the arguments to a running instance or
 * listens for later ones, start() builds and connects the parts, and openWindows shows them. The
 * ways to quit meet in terminate(), which does its work once and takes the parts down in a fixed
 * order. Signals reach it through a socket pair, so that the quit runs from the event loop and not
 * inside the handler.
 */
#include "platform/ThreadChecks.h"
#include "shell/ShellApplication.h"
#include "shell/QuitSignal.h"

#include "core/ApplicationServices.h"
#include "core/Log.h"
#include "platform/MainThread.h"
#include "platform/StartupTimes.h"
#include "platform/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "shell/DesktopNotifier.h"
#include "shell/DockIconManager.h"
#include "shell/MailCommands.h"
#include "shell/SingleInstance.h"
#include "shell/TagsMenuModel.h"
#include "shell/WindowController.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace tbv::shell {

namespace {

// The handler writes to [0] and the notifier reads from [1]. A value of -1 means that no handlers
// are installed yet.
int s_signalFds[2] = {-1, -1};
volatile sig_atomic_t s_quitSignalled = 0;

// Saving and closing windows is not allowed inside a signal handler, so this only sets a flag and
// sends one byte to wake the event loop. The flag comes first, so quitSignalled() already answers
// true while the loop is still busy.
void onSignal(int)
{
    s_quitSignalled = 1;
    const char c = 1;
    [[maybe_unused]] auto n = ::write(s_signalFds[0], &c, 1);
}

} // namespace

// Stops at the first error with false and a message; options read before it stay set. Index 0 is
// the program's name and is skipped.
bool ShellApplication::parseCommandLine(const QStringList &commandLine, Options *options, QString *message)
{
    for (int i = 1; i < commandLine.size(); ++i) {
        const QString &a = commandLine[i];
        if (a == QLatin1String("--ca") || a == QLatin1String("--data")) {
            // The next word is taken as the value whatever it looks like; only the end of the line
            // counts as a missing one.
            if (i + 1 >= commandLine.size()) {
                *message = QStringLiteral("%1 needs a path").arg(a);
                return false;
            }
            (a == QLatin1String("--ca") ? options->extraCAFile : options->dataFolder) = commandLine[++i];
        } else if (a == QLatin1String("--add-account") || a == QLatin1String("--security") || a == QLatin1String("--smtp")
                   || a == QLatin1String("--name") || a == QLatin1String("--address")) {
            if (i + 1 >= commandLine.size()) {
                *message = QStringLiteral("%1 needs a value").arg(a);
                return false;
            }
            const QString &value = commandLine[++i];
            // Name and address are later tested for being given, not for being empty, so --name ""
            // counts as an answer.
            if (a == QLatin1String("--name"))
                options->senderName = value;
            else if (a == QLatin1String("--address"))
                options->senderAddress = value;
            else
                (a == QLatin1String("--security") ? options->security
                 : a == QLatin1String("--smtp")   ? options->smtpURL
                                                  : options->addAccountURL) = value;
        } else if (a == QLatin1String("--password-stdin")) {
            options->passwordStdin = true;
        } else if (a == QLatin1String("--no-splash")) {
            options->showSplash = false;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            // Only noted here: reading goes on, and an unknown option after it still fails.
            options->showHelp = true;
        } else if (a == QLatin1String("--version")) {
            options->showVersion = true;
        } else if (a.startsWith(QLatin1String("--"))) {
            *message = QStringLiteral("unknown option %1 (see --help)").arg(a);
            return false;
        } else {
            // Whatever does not start with "--" lands here, mailto: links as well as words with a
            // single dash other than -h.
            options->arguments << a;
        }
    }
    // Checked after the loop so that the order does not matter: --smtp may stand before
    // --add-account.
    if (options->addAccountURL.isEmpty()
        && (options->passwordStdin || !options->security.isEmpty() || !options->smtpURL.isEmpty() || options->senderName
            || options->senderAddress)) {
        *message = QStringLiteral("--security, --smtp, --name, --address and --password-stdin go with --add-account");
        return false;
    }
    // Each data folder is run by an instance of its own: a launch on another folder opens its own
    // window there instead of handing over to one that holds another store.
    if (options->instanceFolder.isEmpty() && !options->dataFolder.isEmpty())
        options->instanceFolder = SingleInstance::folderForData(options->dataFolder);
    if (!options->extraCAFile.isEmpty() && !QFileInfo(options->extraCAFile).isFile()) {
        *message = QStringLiteral("--ca: no such file: %1").arg(options->extraCAFile);
        return false;
    }
    return true;
}

QString ShellApplication::usage()
{
    return QStringLiteral(
        "usage: tamblevor-mail [OPTION...] [mailto:URL...]\n"
        "  Starts the mail application, or hands the mailto: links to the one already running.\n"
        "\n"
        "  --data DIR          the data folder (messages.db, caches, and its own settings in\n"
        "                      DIR/defaults.plist), run by an instance of its own; default: the\n"
        "                      XDG data folder and settings\n"
        "  --ca FILE           a certificate authority trusted beside the system's (PEM)\n"
        "  --no-splash         no splash panel while loading\n"
        "  --add-account URL   adds the IMAP account imap[s]://USER@HOST[:PORT]/ and starts, or has the\n"
        "                      running instance add it (needs a display too)\n"
        "  --security none|starttls|tls\n"
        "                      with --add-account: the connection's security (imaps: tls)\n"
        "  --smtp URL          with --add-account: the outgoing server smtp[s]://USER@HOST[:PORT]/ the account\n"
        "                      sends through, with the same password (default ports 587 and 465)\n"
        "  --name NAME, --address ADDRESS\n"
        "                      with --add-account: who the account sends as; from a terminal, what is not\n"
        "                      given is asked for (the address shown for editing), else the address is\n"
        "                      USER@HOST (or USER when it is an address) and the name empty\n"
        "  --password-stdin    with --add-account: reads the password from the first line of standard input\n"
        "  --help, -h          prints this and exits\n"
        "  --version           prints the version and exits\n"
        "\n"
        "Needs a display (DISPLAY or WAYLAND_DISPLAY, or QT_QPA_PLATFORM=offscreen) and a Secret Service\n"
        "keyring on the session bus for passwords. TBVLogOn=YES writes the debug log to standard error.\n");
}

// m_defaults reads m_options, as the parameter has been moved from; m_options must therefore be
// declared before it in the class.
ShellApplication::ShellApplication(Options options)
    : m_options(std::move(options)), m_defaults(m_options.defaults ? m_options.defaults : &UserDefaults::standard())
{
}

// Covers an application that ends without quit(); after an earlier terminate() this returns at
// once.
ShellApplication::~ShellApplication()
{
    terminate();
}

void ShellApplication::quit()
{
    terminate();
    // exit, not quit: quit would first close (and forget) the windows that were just saved.
    QCoreApplication::exit(0);
}

bool quitSignalled()
{
    return s_quitSignalled != 0;
}

void ShellApplication::installSignalHandlers()
{
    // A second call would replace the descriptors the handler and notifier are using.
    if (s_signalFds[0] >= 0)
        return;
    // Without the pair no handler is installed, and the signals keep the effect they had.
    // SOCK_CLOEXEC keeps both ends out of programs started from here.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_signalFds) != 0)
        return;
    auto *notifier = new QSocketNotifier(s_signalFds[1], QSocketNotifier::Read, this);
    QObject::connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
        char c;
        // One byte is enough: the notifier is switched off before quit(), so further signals do
        // not start another one.
        [[maybe_unused]] auto n = ::read(s_signalFds[1], &c, 1);
        notifier->setEnabled(false);
        quit();
    });
    // Installed last, once both the pair and its notifier exist, so the handler has a descriptor
    // to write to from the first signal on.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls that a signal interrupts are resumed where possible, instead of failing with
    // EINTR in code that does not expect it.
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

// HandedOver means that a running instance took the arguments and this process has nothing to
// start. With singleInstance off m_instance stays null, which start() and terminate() allow for.
ShellApplication::Start ShellApplication::claimInstance()
{
    if (!m_options.singleInstance)
        return Start::Running;
    m_instance = std::make_unique<SingleInstance>(m_options.instanceFolder);
    // Asking comes before listening: only when nobody takes the arguments does this process become
    // the one that later launches reach.
    if (m_instance->sendToRunning(m_options.arguments))
        return Start::HandedOver;
    if (!m_instance->listen()) {
        // Without the socket the application still runs; later launches start their own.
        TBVLog("Single instance: %s", qPrintable(m_instance->error()));
    }
    return Start::Running;
}

// Builds and connects the parts but opens no window; openWindows() does that and returns at once
// if this has not run. claimInstance() belongs before it, because the arguments of later launches
// are connected only if m_instance exists.
void ShellApplication::start()
{
    assertMainThread("start-up makes windows and the instance socket");
    AppDelegate::Options delegateOptions;
    delegateOptions.showSplash = m_options.showSplash;
    m_delegate = std::make_unique<AppDelegate>(*m_defaults, delegateOptions);
    m_notifier = std::make_unique<DesktopNotifier>();
    m_delegate->setNotifier(m_notifier.get());
    m_delegate->setRenderer(m_options.renderer);

    // The menus reach the accounts, their folders and the templates; deletions go to the sessions.
    m_commands = std::make_unique<MailCommands>();
    m_delegate->setAccounts(&MailCommands::accounts);
    m_delegate->setMailboxTree(&MailCommands::mailboxTree);
    m_delegate->setTemplates(m_options.templates);
    m_delegate->setTemplateEditorOpener(m_options.openTemplateEditor);
    m_delegate->setMessageWindowOpeners({m_options.quickReply, m_options.redirect});
    m_delegate->setRuleEditorOpener(m_options.openRuleEditor);
    m_delegate->setAddressWindowOpeners(m_options.openAddressCollector, m_options.openAddressLists);
    // The tags menu shows the tags manager's tags, ticked for the selected messages, and acts through it.
    m_delegate->setTagSource(&TagsMenuModel::entries);
    m_delegate->setTagAssignments(TagsMenuModel::assignments());
    // The hooks in the options expect the delegate as an argument, while its setters take
    // functions without one, so the pointer is bound here. Hooks that are not set are passed over.
    AppDelegate *delegate = m_delegate.get();
    if (const auto selection = m_options.selection)
        m_delegate->setSelectionSource([delegate, selection] { return selection(*delegate); });
    if (const auto summary = m_options.selectionSummary)
        m_delegate->setSelectionSummarySource([delegate, summary] { return summary(*delegate); });
    if (m_options.autosave)
        m_delegate->setAutosaveHook(m_options.autosave);
    if (m_options.paneAccess)
        m_delegate->setMessagePaneAccess(m_options.paneAccess(*delegate));

    // The path is worked out once and copied into the counting function, which so needs neither
    // this object nor the services when it runs.
    const QString database = QDir(ApplicationServices::instance().applicationSupportFolder()).filePath(QStringLiteral("messages.db"));
    m_dock = std::make_unique<DockIconManager>(*m_defaults, [database] {
        return DockIconManager::countUnreadInboxMessages(database);
    });
    m_delegate->setDockIconManager(m_dock.get());
    m_dock->updateDockIcon();

    if (m_instance)
        connect(m_instance.get(), &SingleInstance::argumentsReceived, m_delegate.get(),
                [this](const QStringList &arguments) { m_delegate->handleArguments(arguments); });
    // Queued, so that quit() closes the windows only after the delegate's code that emitted the
    // signal has returned.
    connect(m_delegate.get(), &AppDelegate::quitRequested, this, &ShellApplication::quit, Qt::QueuedConnection);
    // Closing the last window quits unless the tray icon is shown.
    qApp->setQuitOnLastWindowClosed(false);
    // m_tray is null until showApplicationIcon() finds a system tray; until then, and on desktops
    // without one, closing the last window quits. The quit is queued because the signal comes from
    // the midst of the delegate's own work.
    connect(m_delegate.get(), &AppDelegate::windowControllersChanged, this, [this] {
        if (m_delegate && !m_delegate->terminated() && m_delegate->windowControllers().isEmpty() &&
            !(m_tray && m_tray->isVisible()))
            QMetaObject::invokeMethod(this, &ShellApplication::quit, Qt::QueuedConnection);
    });
    // Catches an end of the event loop that did not come through quit(); after quit() the second
    // call does nothing.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &ShellApplication::terminate);
    // The session is about to end but may still be kept by the user, so the windows are saved and
    // left open.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) {
        if (m_delegate)
            m_delegate->saveOpenWindows();
    });
}

// The application's icon: the windows', the tray's (with the tray icon itself) and the one under
// the unread badge. Looking it up reads the icon theme's index, which the first window does not need.
void ShellApplication::showApplicationIcon()
{
    // The call comes from a timer and may arrive after a quit, when m_dock is already gone; hence
    // the test of m_terminated.
    if (!m_delegate || m_terminated || m_iconShown)
        return;
    m_iconShown = true;
    const QIcon appIcon = QIcon::fromTheme(QStringLiteral("tamblevor-mail"), QIcon::fromTheme(QStringLiteral("mail-client")));
    QApplication::setWindowIcon(appIcon);
    m_dock->setAppIcon(appIcon);
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = std::make_unique<QSystemTrayIcon>(appIcon);
        m_tray->setToolTip(QStringLiteral("Tamblevor Mail"));
        m_dock->setTrayIcon(m_tray.get());
        m_notifier->setTrayIcon(m_tray.get());
        QObject::connect(m_tray.get(), &QSystemTrayIcon::activated, m_delegate.get(),
                         [this] { m_delegate->applicationShouldOpenUntitledFile(); });
        m_tray->show();
        // Repeated because the update in start() ran before there was an icon or a tray to draw
        // on.
        m_dock->updateDockIcon();
    }
}

// The order matters: the delegate starts, is told that launching has finished, and only then gets
// the command line's arguments, when the windows are there.
void ShellApplication::openWindows()
{
    if (!m_delegate)
        return;
    {
        // Times the block it stands in, so the braces keep the later steps out of the "windows"
        // figure.
        StartupTimes::Scope step(QStringLiteral("windows"));
        m_delegate->start();
    }
    m_delegate->applicationDidFinishLaunching();
    // The starting point for "until painted" in reportFirstPaint().
    m_windowsOpenedMs = StartupTimes::elapsedMs();
    // The application's icon once the first window is painted (at once when none opened).
    if (!m_delegate->windowControllers().isEmpty())
        m_delegate->windowControllers().first()->window()->installEventFilter(this);
    else
        showApplicationIcon();
    if (!m_options.arguments.isEmpty())
        m_delegate->handleArguments(m_options.arguments);
}

// Watches the first window for its first paint event only. The event is passed on, so the window
// paints as usual.
bool ShellApplication::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint) {
        // Removed at once, or each repaint would schedule the icon and the report again.
        watched->removeEventFilter(this);
        // The start-up benchmark measures up to the first painted window, then quits.
        if (qEnvironmentVariableIsSet("TBV_QUIT_AFTER_FIRST_PAINT"))
            reportFirstPaint();
        // A filter sees the event before the window does; the zero timer lets the painting finish
        // before the icon theme is read.
        QTimer::singleShot(0, this, &ShellApplication::showApplicationIcon);
    }
    return QObject::eventFilter(watched, event);
}

// The clocks are read here, as the paint event arrives, and printed later from the event loop, so
// the printing is not part of the measured time.
void ShellApplication::reportFirstPaint()
{
    StartupTimes::record(QStringLiteral("until painted"), m_windowsOpenedMs);
    const double total = StartupTimes::elapsedMs();
    const qint64 paintedAtNs = StartupTimes::monotonicNs();
    QTimer::singleShot(0, this, [this, total, paintedAtNs] {
        // Each step as "startup-step MS NAME", then the whole from main(), then the monotonic
        // clock at main(), at the paint and now ("startup-clock MAIN PAINT REPORT", nanoseconds).
        for (const StartupTimes::Step &step : StartupTimes::steps())
            std::printf("startup-step %.2f %s\n", step.ms, qPrintable(step.name));
        std::printf("startup-step %.2f main to first paint\n", total);
        std::printf("startup-clock %lld %lld %lld\n", (long long)StartupTimes::beganAtNs(), (long long)paintedAtNs,
                    (long long)StartupTimes::monotonicNs());
        std::fputs("first-paint\n", stdout);
        // Output to a pipe is buffered; flushing lets the reader have the lines before the work of
        // quitting begins.
        std::fflush(stdout);
        quit();
    });
}

// Reached from quit(), from aboutToQuit and from the destructor, often more than once in one run;
// the first call does the work.
void ShellApplication::terminate()
{
    assertMainThread("quitting saves and closes the windows");
    if (m_terminated)
        return;
    // Set before any work, so a call that comes back here while the windows close returns at once.
    m_terminated = true;
    // The switch first: every wait on the main thread gives up from here on.
    beginShutdown();
    QElapsedTimer timer;
    timer.start();
    // Null when start() never ran, as after handing the arguments to another instance.
    if (m_delegate)
        m_delegate->applicationWillTerminate();
    TBVLog("Windows saved and closed after %lld ms", timer.elapsed());
    // The dock manager was given a plain pointer to the tray icon, so it has to go before the icon
    // does.
    m_dock.reset();
    m_tray.reset();
    m_commands.reset();
    // The services below: mail manager, then the accounts' sessions (aborted, joined), then the
    // rest, in reverse order of their start.
    if (m_options.stopServices)
        m_options.stopServices();
    // Released after the services have stopped, so that this process keeps its claim as the
    // running instance while they finish.
    m_instance.reset();
    TBVLog("Quit took %lld ms", timer.elapsed());
}

} // namespace tbv::shell
