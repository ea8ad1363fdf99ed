#pragma once
// The shell of the running application: the single-instance socket, the delegate and its windows,
// notifications and the unread badge, and the quit sequence (menu, Ctrl+Q, SIGTERM, SIGINT, logout,
// last window closed). It starts over services that are already running and stops them, through
// Options::stopServices, after its own parts at quit. Main thread only.
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QSystemTrayIcon;

namespace tbv {
class UserDefaults;
}

namespace tbv::shell {

class AppDelegate;
class DesktopNotifier;
class DockIconManager;
class MailCommands;
class MessageRenderer;
class SingleInstance;
struct Selection;
struct SelectionSummary;
struct TemplateEntry;
struct MessagePaneAccess;
struct SelectedMessage;

class ShellApplication : public QObject {
    Q_OBJECT
public:
    struct Options {
        QStringList arguments;      // URLs and files (no options)
        QString extraCAFile;        // --ca
        QString dataFolder;         // empty: the XDG data folder
        QString instanceFolder;     // empty: the runtime folder's (parseCommandLine gives --data its own)
        UserDefaults *defaults = nullptr; // null: the standard defaults
        bool showSplash = true;
        bool singleInstance = true;
        QString addAccountURL;      // --add-account URL
        QString security;           // --security none|starttls|tls (with --add-account)
        QString smtpURL;            // --smtp URL (with --add-account)
        bool passwordStdin = false; // --password-stdin (with --add-account)
        std::optional<QString> senderName, senderAddress; // --name, --address (with --add-account)
        bool showHelp = false;      // --help, -h: print usage() and exit
        bool showVersion = false;   // --version: print the version and exit
        // Printing and saving render through it; without one they stay disabled.
        std::shared_ptr<MessageRenderer> renderer;
        // The services below the shell, stopped at quit once the windows and the shell are gone.
        std::function<void()> stopServices;
        // The windows' answers to the delegate: the selection its menus act on (and its counts, for
        // validating them), and what its autosave writes besides the open windows. Unset: none.
        std::function<Selection(const AppDelegate &)> selection;
        std::function<SelectionSummary(const AppDelegate &)> selectionSummary;
        std::function<void(UserDefaults &)> autosave;
        // The front message pane's selection to quote and the source it shows (for the delegate).
        std::function<MessagePaneAccess(const AppDelegate &)> paneAccess;
        // The templates of the reply-with-template menus (from the template store) and the template
        // editor of the Window menu. Unset: no templates, no editor.
        std::function<QList<TemplateEntry>()> templates;
        std::function<void()> openTemplateEditor;
        // The quick-reply window for one message and the redirect window for several. Unset:
        // neither command.
        std::function<void(const SelectedMessage &)> quickReply;
        std::function<void(const QList<SelectedMessage> &)> redirect;
        // The rule editor of the Window menu. Unset: the item stays disabled.
        std::function<void()> openRuleEditor;
        // The address collector over the front list's messages, and the address lists window.
        // Unset: the items stay disabled.
        std::function<void()> openAddressCollector;
        std::function<void()> openAddressLists;
    };

    // Splits the command line into options and arguments; false (with the message) on a bad one.
    static bool parseCommandLine(const QStringList &commandLine, Options *options, QString *message);
    // What --help prints: every option parseCommandLine takes.
    static QString usage();

    explicit ShellApplication(Options options);
    ~ShellApplication() override;

    enum class Start { Running, HandedOver, Failed };
    // Hands the arguments to a running instance (HandedOver), or becomes the running one.
    Start claimInstance();
    // Over running services: the delegate, the menus' sources, the badge and the tray icon.
    void start();
    // The windows: restored (or a new viewer), then the launch's arguments.
    void openWindows();

    // The quit sequence; runs once (also from the application's aboutToQuit).
    void terminate();
    // Terminates while the windows are still open (so they are saved as the user left them), then
    // leaves the event loop.
    void quit();
    // SIGTERM, SIGINT and SIGHUP quit through quit() from the event loop.
    void installSignalHandlers();

    AppDelegate *delegate() const { return m_delegate.get(); }
    DockIconManager *dock() const { return m_dock.get(); }
    DesktopNotifier *notifier() const { return m_notifier.get(); }
    SingleInstance *instance() const { return m_instance.get(); }
    bool terminated() const { return m_terminated; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showApplicationIcon();
    void reportFirstPaint();

    Options m_options;
    UserDefaults *m_defaults;
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<MailCommands> m_commands;
    std::unique_ptr<DesktopNotifier> m_notifier;
    std::unique_ptr<DockIconManager> m_dock;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    bool m_terminated = false;
    bool m_iconShown = false;
    double m_windowsOpenedMs = 0; // start-up clock
};

} // namespace tbv::shell
