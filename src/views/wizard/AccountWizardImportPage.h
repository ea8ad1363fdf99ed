#pragma once
// The account wizard's import page: the mail programs found on this computer, their users and
// accounts in an outline, a tick per account to import, the settings of the account row last
// selected, and the import itself on a worker thread with its status shown live. The tree is read
// once and kept (ticks included) while the wizard lives. Main thread, except the worker, which
// reaches the page only through queued calls. Quitting the application cancels a running import and
// waits for it at most 2 s.
#include "importers/framework/ImportTree.h"

#include <QObject>
#include <QPixmap>

#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QListWidget;

namespace tbv::importers {
class MailImportController;
class ImportReport;
}

namespace tbv::views {

class AccountWizard;

// Carries an import worker's status lines and result to the page, queued; it lives as long as the
// run, so a worker that outlives the page emits into nothing.
class ImportRunRelay : public QObject
{
    Q_OBJECT
signals:
    void status(const QString &text);
    void finished(int result);
};

class AccountWizardImportPage : public QObject
{
    Q_OBJECT
public:
    // Row heights of the outline: programs (and the spacer after each) and the rows below them.
    static constexpr int kClientRowHeight = 40;
    static constexpr int kRowHeight = 17;

    explicit AccountWizardImportPage(AccountWizard *wizard);
    ~AccountWizardImportPage() override;

    QWidget *page() const { return m_page; }
    QTreeWidget *outline() const { return m_accountsView; }
    QPushButton *importButton() const { return m_importTabImportButton; }
    QPushButton *backButton() const { return m_importTabBackButton; }
    QPushButton *cancelButton() const { return m_importTabCancelButton; }
    QLabel *statusText() const { return m_importTabErrorTextField; }

    bool accountsToImport();
    // Reads the programs' accounts (first time only) and fills the outline.
    void open();
    void resetErrors();
    // Ticks or unticks an account (installed ones never), keeping its user's and program's flags.
    void setImportFlag(int client, int user, int account, bool flag);
    const QList<importers::ImportClientInfo> &clients() const { return m_clients; }
    // The program's icon as shown: at most 40 points high, scaled once per program.
    QPixmap clientIcon(int client);
    int iconScalings() const { return m_iconScalings; }

    void importSelectedAccounts();
    bool importRunning() const { return bool(m_run); }
    // Cancels a running import and waits for it at most `ms` (quit).
    void cancelImport(int ms);

private:
    void reloadOutline();
    void selectionChanged();
    void importDone(int result);
    void setControlsEnabled(bool enabled);
    importers::MailImportController *controller();

    struct Run;
    AccountWizard *m_wizard;
    QWidget *m_page = nullptr;
    QTreeWidget *m_accountsView = nullptr;
    QPushButton *m_importTabImportButton = nullptr, *m_importTabBackButton = nullptr, *m_importTabCancelButton = nullptr;
    QLabel *m_importTabErrorTextField = nullptr;
    QProgressBar *m_importTabProgressIndicator = nullptr;
    QStackedWidget *m_accountInfoBox = nullptr;
    QWidget *m_accountSummaryView = nullptr;
    QLabel *m_fullNameField = nullptr, *m_emailAddressField = nullptr, *m_accountTypeField = nullptr,
           *m_incomingUserNameField = nullptr, *m_incomingServerAddressField = nullptr,
           *m_outgoingUserNameField = nullptr, *m_outgoingServerAddressField = nullptr;
    QListWidget *m_localFoldersTableView = nullptr;

    std::shared_ptr<importers::MailImportController> m_importer;
    bool m_fetched = false;
    QList<importers::ImportClientInfo> m_clients;
    QHash<int, QPixmap> m_scaledIcons;
    int m_iconScalings = 0;
    std::shared_ptr<Run> m_run;
    bool m_updatingOutline = false;
};

} // namespace tbv::views
