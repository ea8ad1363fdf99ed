#pragma once
// The desktop application, built in its order and taken down in reverse: the composition root (every
// service, with the shell's answers to the lower layers' hooks and the windows' factories as rows of
// its table), then the shell (delegate, menus, badge, notices), then the windows. At quit the shell
// saves and closes the windows, goes, and stops the root. main() runs one; the tests of the whole
// application in one process run the same, with fakes in the overrides. Main thread only.
#include "app/CompositionRoot.h"
#include "models/TBVMessage.h"
#include "shell/ShellApplication.h"

#include <memory>

class QThread;

namespace tbv::shell {
class AppDelegate;
}

namespace tbv::app {

class DesktopApplication {
public:
    struct Options {
        // The command line's options (its stopServices is the root's).
        shell::ShellApplication::Options shell;
        // Tests: fakes for the root's services; an empty field keeps the application's own.
        Overrides overrides;
    };
    using Start = shell::ShellApplication::Start;

    explicit DesktopApplication(Options options);
    ~DesktopApplication(); // terminates
    DesktopApplication(const DesktopApplication &) = delete;
    DesktopApplication &operator=(const DesktopApplication &) = delete;

    // Hands the arguments to a running instance (HandedOver); else starts the root, the shell and
    // the windows (Running). A root that cannot start is reported in an alert and by error(); the
    // windows still open, so that the user learns why there is no mail.
    Start start();
    QString error() const { return m_error; }
    // The quit sequence (once): windows saved and closed, the shell, then the root.
    void terminate();

    CompositionRoot *root() const { return m_root.get(); }
    shell::ShellApplication &shell() const { return *m_shell; }
    shell::AppDelegate *delegate() const;

private:
    RootOptions rootOptions(const Options &options);
    void addWindowRows();
    void addCertificateTrustRows();
    void addAccountWizardRows();
    void processAutosaveComposeFiles();
    void loadPictureFormats();
    void quickReply(const TBVMessagePtr &message);
    void redirect(const QList<TBVMessagePtr> &messages);

    UserDefaults *m_defaults;
    // The root before the shell: the shell goes first, and stops the root on its way.
    std::unique_ptr<CompositionRoot> m_root;
    std::unique_ptr<shell::ShellApplication> m_shell;
    QString m_error;
    quint64 m_viewerCommandsWait = 0;
    std::unique_ptr<QThread> m_pictureFormats; // joined at terminate
};

} // namespace tbv::app
