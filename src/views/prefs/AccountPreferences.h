#pragma once
// The Accounts pane: incoming accounts and outgoing servers in an outline, the selected one's
// settings on the right (an IMAP, a POP or an SMTP view, each with tabs). Every control writes its
// value into the record at once and the record's list is saved. The pane also adds and imports
// accounts through the account wizard (when one is registered), removes an account or server after
// a confirmation, and asks the servers which port and kind of security work ("Discover").
//
// Passwords are written as typed (never trimmed), when editing of the field ends, to the keychain
// only; a changed server or user name keeps the password (its keychain item moves). A port outside 0
// to 65535 is not stored. Choosing no encryption, by hand or because discovery found only that,
// needs the user's confirmation.
//
// Threads: main thread only; a discovery runs on the shared session and its answer comes back
// queued to the main thread, where a stale answer (another account, a cancelled run) is ignored.
#include "core/Task.h"
#include "models/TBVObject.h"
#include "platform/NotificationCenter.h"
#include "shell/PreferencesWindow.h"

#include <QPointer>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace tbv::views {

inline MailAccountPtr asAccount(const std::shared_ptr<ModelRecord> &record)
{
    return std::dynamic_pointer_cast<MailAccount>(record);
}

inline SMTPServerPtr asServer(const std::shared_ptr<ModelRecord> &record)
{
    return std::dynamic_pointer_cast<SMTPServer>(record);
}

// The controls of one settings view. Views without a control leave it null.
struct AccountSettingsView {
    QWidget *view = nullptr;
    QTabWidget *tab = nullptr;
    QLineEdit *description = nullptr, *userName = nullptr, *password = nullptr, *serverAddress = nullptr,
              *fullName = nullptr, *emailAddress = nullptr, *port = nullptr;
    QLabel *type = nullptr, *defaultPort = nullptr;
    QComboBox *smtpServers = nullptr, *checkInterval = nullptr, *junkLocation = nullptr, *signatures = nullptr,
              *maximumAge = nullptr;
    QButtonGroup *secureConnectionType = nullptr;
    QPushButton *discover = nullptr;
    QProgressBar *discoverProgress = nullptr;
    QCheckBox *moveJunk = nullptr, *leaveOnServer = nullptr, *deleteWhenMoved = nullptr, *deleteOld = nullptr,
              *useAuthentication = nullptr;
    QComboBox *drafts = nullptr, *sent = nullptr, *junk = nullptr, *trash = nullptr;
};

class TBVAccountPreferences : public shell::PreferencePane {
    Q_OBJECT
public:
    // What a discovery runs: the record's connection test, answering `done` on any thread; none when
    // it could not start.
    using Discoverer = std::function<tbv::Ref<TaskCommand>(const std::shared_ptr<ModelRecord> &record,
                                                           std::function<void(TaskCommand *)> done)>;

    explicit TBVAccountPreferences(QWidget *parent = nullptr);
    ~TBVAccountPreferences() override;

    void fill() override;
    void didBecomeCurrent() override;
    void didStopBeingCurrent() override;
    void controlAction(QObject *sender) override;
    int preferredWidth() const override { return 760; }

    // Selects the account or server row of the record; false when it is not listed.
    bool selectRecord(const std::shared_ptr<ModelRecord> &record);
    std::shared_ptr<ModelRecord> selectedRecord() const;
    NodePtr selectedNode() const;

    void createNewAccount();
    void startImportSession();
    void removeSelectedObject();
    void discoverSecureConnectionType(QPushButton *button);
    // The end of a discovery (main thread); stale answers are ignored.
    void connectionDiscovered(TaskCommand *command);
    void cancelDiscoveryOfSecureConnectionType();
    bool discovering() const { return m_discovering; }
    void setDiscoverer(Discoverer discoverer) { m_discoverer = std::move(discoverer); }

    // Rebuilds the signature pop-up of the record's view (none: the selected record's).
    void updateSignaturesPopUpButton(QComboBox *popup, const std::shared_ptr<ModelRecord> &record);

    QTreeWidget *accountsOutline() const { return m_outline; }
    const AccountSettingsView &imapView() const { return m_imap; }
    const AccountSettingsView &popView() const { return m_pop; }
    const AccountSettingsView &smtpView() const { return m_smtp; }
    // The view showing the selected record, or none.
    const AccountSettingsView *shownView() const;
    QPushButton *addButton() const { return m_add; }
    QPushButton *importButton() const { return m_import; }
    QPushButton *removeButton() const { return m_remove; }
    // Stored account settings that were ignored (wrong type, impossible port), each with its reason.
    QLabel *ignoredSettingsNote() const { return m_ignoredSettings; }

    // The default port of a record kind ("MailAccount" IMAP/POP type, or "SMTPServer") and security.
    static int defaultPort(const std::shared_ptr<ModelRecord> &record, int secureConnectionType);

    // The account picture's size in the outline.
    static constexpr int kAccountIconSide = 16;

private:
    // The pictures that arrived since the outline was filled (the fetcher's callback).
    Q_INVOKABLE void accountIconsArrived();
    void showAccountIcon(QTreeWidgetItem *item, bool fetch);
    AccountSettingsView buildAccountView(bool pop);
    AccountSettingsView buildSMTPView();
    void connectView(const AccountSettingsView &v);
    void reloadOutline();
    void selectionDidChange();
    void loadAccountSettings(AccountSettingsView &v, const MailAccountPtr &account, const NodePtr &node);
    void loadSMTPSettings(const SMTPServerPtr &server);
    void loadConnectionControls(const AccountSettingsView &v, int port, int secureConnectionType);
    void loadSpecialFolderButton(QComboBox *popup, const QString &folder, const NodePtr &node);
    void applySecureConnectionType(const AccountSettingsView &v, const std::shared_ptr<ModelRecord> &record);
    bool confirmUnencrypted(const QString &server);
    void editAccount(const AccountSettingsView &v, const MailAccountPtr &account, QObject *sender);
    void editSMTPServer(const SMTPServerPtr &server, QObject *sender);
    void updatePOPEnabling(const MailAccountPtr &account);
    void endDiscoveryControls();
    void saveLists();

    QTreeWidget *m_outline;
    QStackedWidget *m_settingsBox;
    QWidget *m_emptyView;
    AccountSettingsView m_imap, m_pop, m_smtp;
    QPushButton *m_add, *m_import, *m_remove;
    QLabel *m_ignoredSettings = nullptr;
    NodeList m_prefAccounts;
    std::vector<ScopedObserver> m_observers;
    bool m_loading = false;

    // Discovery.
    bool m_discovering = false;
    std::shared_ptr<ModelRecord> m_accountBeingDiscovered;
    tbv::Ref<TaskCommand> m_discoveryCommand;
    QPointer<QPushButton> m_discoverButton;
    const AccountSettingsView *m_discoverView = nullptr;
    Discoverer m_discoverer;
};

} // namespace tbv::views
