#pragma once
// The account wizard: adds a mail account and its outgoing server from a few fields (identity,
// incoming server, outgoing server), fills the server pages from the provider table, finds a
// server's secure connection with Discover, and leads to the import of accounts from other mail
// programs. It runs embedded in the main window at first start (the start-up wizard: its view
// replaces the three panes, and the callback removes it when the user is done) or as a sheet over a
// window (the preferences wizard, which deletes itself when done). Main thread only.
//
// Pages are the items of one stacked view, addressed by identifiers ("noKeychain", "welcomeAdd",
// "generalAccountInfo", "incoming", "outgoing", "finishAdd", "import", ...). Without a keychain the
// wizard says so before anything is typed ("noKeychain"): what was set up then works until quit. Every control of the pages sends
// buttonClicked(sender), which decides what happens and which page comes next.
#include "importers/framework/MailImporter.h"
#include "models/MailAccount.h"

#include <QDialog>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QWidget;

namespace tbv::views {

class AccountWizardImportPage;

class AccountWizard : public QObject
{
    Q_OBJECT
public:
    enum WizardType { StartupWizard = 0, PrefsWizard = 1 };

    // What the wizard needs of the layers below the windows; the composition root gives them.
    struct Services {
        // Tests which connections a server accepts ("testconnection"; protocol 0 IMAP, 1 POP3, 5
        // SMTP). done(response, aborted) comes on the main thread. Returns the abort of the test.
        std::function<std::function<void()>(int protocol, const QString &host, int port, const QString &user,
                                            const QString &password,
                                            std::function<void(const QVariantMap &response, bool aborted)> done)>
            testConnection;
        // Logs in once as set up (protocol as above, that port and security 100/101/102; SMTP logs in
        // only when a user is given). done(response) comes on the main thread with "loggedIn", or
        // "error" in the server's words and "untrustedCertificate". Returns the abort of the check.
        // Unset: the wizard adds what was typed without asking the servers.
        std::function<std::function<void()>(int protocol, const QString &host, int port, int security,
                                            const QString &user, const QString &password,
                                            std::function<void(const QVariantMap &response)> done)>
            checkLogin;
        // What the import page's importers are made with (the user's home, the generic importer's
        // open panel); unset: the import page finds no program.
        std::function<importers::ImportEnvironment()> importEnvironment;
    };
    static void setServices(Services services);
    static const Services &services();

    // callback: sent once when the wizard finishes (the start-up wizard's owner removes it then).
    AccountWizard(std::function<void()> callback, WizardType type, QWidget *sheetParent = nullptr);
    ~AccountWizard() override;

    // Preferences wizards over parent's window; they delete themselves when done.
    static AccountWizard *startPrefsAccountWizard(QWidget *parent);
    static AccountWizard *startPrefsAccountWizardForImport(QWidget *parent);

    QWidget *wizardView() const { return m_wizardView; }
    QDialog *wizardWindow() const { return m_wizardWindow; }
    WizardType wizardType() const { return m_wizardType; }
    void startPrefsSheet();
    void startPrefsSheetForImport();

    void buttonClicked(QObject *sender);
    void finished();
    bool isFinished() const { return m_finished; }

    // The identifier of the page shown.
    QString currentPage() const;
    void selectPage(const QString &identifier);

    // Field checks (they mark the failing fields and set the page's error text).
    bool checkGeneralSettings();
    bool checkIncomingSettings();
    bool checkOutgoingSettings();
    void resetAddFields();
    void resetAddErrors();
    void resetImportErrors();
    void controlTextDidChange(QLineEdit *field);

    // Security settings of the server pages.
    void discoverSecureConnectionType(QAbstractButton *sender);
    void refreshIncomingSecuritySettings();
    void refreshOutgoingSecuritySettings();
    void setIncomingTabEnabled(bool enabled);
    void setOutgoingTabEnabled(bool enabled);
    bool discoveryRunning() const { return m_discoveryIdentifier != 0; }

    // True while the servers are asked whether the set-up works (after the outgoing page's Continue).
    bool checkingServers() const { return bool(m_abortCheck); }

    // The account built when the incoming page was confirmed (null before, and after it was added).
    MailAccountPtr temporaryAccount() const { return m_tempMailAccount; }

    // Set while the wizard itself adds an account, so that the main window does not take the
    // announcement for an account added elsewhere.
    bool isAddingAccount() const { return m_addingAccount; }

private:
    friend class AccountWizardImportPage;
    void buildPages();
    QWidget *buildNoKeychainPage();
    QWidget *buildWelcomePage(const QString &identifier);
    QWidget *buildGeneralPage();
    QWidget *buildIncomingPage();
    QWidget *buildOutgoingPage();
    QWidget *buildFinishAddPage();
    QWidget *buildFinishImportPage();
    QWidget *newPage(const QString &identifier, const QString &title, const QString &explanation);
    QPushButton *newButton(QWidget *page, const QString &name, const QString &title);
    QLineEdit *newField(QWidget *page, const QString &name, bool password = false);
    QLabel *newErrorMark(QWidget *page, const QString &name);
    void connectControls();

    void goTo(const QString &identifier, QPushButton *backButton, const QString &back);
    void fillFromProviderTable();
    void buildTemporaryAccount();
    bool addOutgoingServerAndAccount();
    // The last page's title and text for what was added: a mail account, or an outgoing server alone.
    void showFinishAddFor(bool mailAccount);
    // The account is added only after its incoming server took the login and the outgoing server
    // answered (each where its page's check box is on); otherwise the page says which failed and why.
    void checkServersThenAdd();
    void runServerCheck(bool incoming);
    void serverCheckAnswered(bool incoming, const QVariantMap &response);
    void endServerCheck();
    void showPageError(QLabel *errorText, const QString &text);
    void setMark(QLabel *mark, bool failed);
    // Asks before an unencrypted connection is chosen; true when the user agreed.
    bool confirmUnencrypted(const QString &server);
    void securityCellClicked(QButtonGroup *group, int id, bool incoming);
    void connectionDiscovered(qint64 identifier, QAbstractButton *sender, const QVariantMap &response, bool aborted);
    void welcomeImport(QPushButton *sender, const QString &back);
    // Asks whether passwords can be kept; false (and the page says why) when no keychain answers.
    bool checkKeychain();
    // Where the passwords of what was set up go: the keychain, or memory until quit without one.
    bool keepPassword(const MailAccountPtr &account, const SMTPServerPtr &server, const QString &password);

    std::function<void()> m_callback;
    WizardType m_wizardType;
    bool m_finished = false;
    bool m_addingAccount = false;
    bool m_checkGeneralSettings = false, m_checkIncomingSettings = false, m_checkOutgoingSettings = false;
    MailAccountPtr m_tempMailAccount;
    QString m_tempPassword;
    qint64 m_discoveryIdentifier = 0;
    std::function<void()> m_abortDiscovery;
    std::function<void()> m_abortCheck;
    int m_lastIncomingSecurity = 0, m_lastOutgoingSecurity = 0;
    QString m_welcomePage;        // the first page after the keychain's
    QString m_keychainProblem;    // why no keychain answers; empty while one does

    QPointer<QWidget> m_wizardView;
    QStackedWidget *m_wizardTabView = nullptr;
    QPointer<QDialog> m_wizardWindow;
    QHash<QString, QWidget *> m_pages;

public:
    // Outlets (named as the layout names them; tests find them by these names).
    QLabel *m_noKeychainTabReasonField = nullptr;
    QPushButton *m_noKeychainTabCheckAgainButton = nullptr, *m_noKeychainTabContinueButton = nullptr,
                *m_noKeychainTabCancelButton = nullptr;
    QPushButton *m_welcomeAddTabNextButton = nullptr;
    QPushButton *m_welcomeImportTabAddButton = nullptr, *m_welcomeImportTabImportButton = nullptr;
    QProgressBar *m_welcomeImportTabProgressIndicator = nullptr;
    QButtonGroup *m_welcomeAddPrefIncomingOutgoingMatrix = nullptr;
    QPushButton *m_welcomeAddPrefTabContinueButton = nullptr, *m_welcomeAddPrefTabCancelButton = nullptr;
    QButtonGroup *m_welcomeImportPrefIncomingOutgoingImportMatrix = nullptr;
    QPushButton *m_welcomeImportPrefTabContinueButton = nullptr, *m_welcomeImportPrefTabCancelButton = nullptr;

    QLineEdit *m_generalTabAccountNameField = nullptr, *m_generalTabFullNameField = nullptr,
              *m_generalTabEmailAddressField = nullptr;
    QLabel *m_generalTabAccountNameErrorImageView = nullptr, *m_generalTabFullNameErrorImageView = nullptr,
           *m_generalTabEmailAddressErrorImageView = nullptr;
    QPushButton *m_generalTabBackButton = nullptr, *m_generalTabContinueButton = nullptr, *m_generalTabCancelButton = nullptr;
    QLabel *m_generalTabErorTextField = nullptr;

    QComboBox *m_incomingTabAccountTypeButton = nullptr;
    QLineEdit *m_incomingTabUserNameField = nullptr, *m_incomingTabPasswordField = nullptr,
              *m_incomingTabServerAddressField = nullptr, *m_incomingServerPortField = nullptr;
    QLabel *m_incomingDefaultServerPortField = nullptr;
    QButtonGroup *m_incomingSecureConnectionType = nullptr;
    QPushButton *m_incomingDiscoverSecureConnectionTypeButton = nullptr;
    QProgressBar *m_incomingDiscoverProgressIndicator = nullptr;
    QCheckBox *m_incomingTabCheckSettingsCheckbox = nullptr;
    QLabel *m_incomingTabUserNameErrorImageView = nullptr, *m_incomingTabPasswordErrorImageView = nullptr,
           *m_incomingTabServerAddressErrorImageView = nullptr, *m_incomingTabPortErrorImageView = nullptr;
    QPushButton *m_incomingTabBackButton = nullptr, *m_incomingTabContinueButton = nullptr, *m_incomingTabCancelButton = nullptr;
    QLabel *m_incomingTabErorTextField = nullptr;

    QLineEdit *m_outgoingTabUserNameField = nullptr, *m_outgoingTabPasswordField = nullptr,
              *m_outgoingTabServerAddressField = nullptr, *m_outgoingServerPortField = nullptr;
    QLabel *m_outgoingDefaultServerPortField = nullptr;
    QButtonGroup *m_outgoingSecureConnectionType = nullptr;
    QPushButton *m_outgoingDiscoverSecureConnectionTypeButton = nullptr;
    QProgressBar *m_outgoingDiscoverProgressIndicator = nullptr;
    QCheckBox *m_outgoingUseAuthenticationCheckBox = nullptr, *m_outgoingTabCheckSettingsCheckbox = nullptr;
    QLabel *m_outgoingTabUserNameErrorImageView = nullptr, *m_outgoingTabPasswordErrorImageView = nullptr,
           *m_outgoingTabServerAddressErrorImageView = nullptr, *m_outgoingTabPortErrorImageView = nullptr;
    QPushButton *m_outgoingTabBackButton = nullptr, *m_outgoingTabContinueButton = nullptr, *m_outgoingTabCancelButton = nullptr;
    QLabel *m_outgoingTabErorTextField = nullptr;

    QPushButton *m_finishAddTabAddButton = nullptr, *m_finishAddTabFinishButton = nullptr;
    QLabel *m_finishAddTabPasswordNote = nullptr;
    QLabel *m_finishAddTabTitle = nullptr;
    QLabel *m_finishAddTabText = nullptr;
    QPushButton *m_finishImportTabAddButton = nullptr, *m_finishImportTabImportButton = nullptr,
                *m_finishImportTabFinishButton = nullptr;

    AccountWizardImportPage *m_importPage = nullptr;
};

} // namespace tbv::views
