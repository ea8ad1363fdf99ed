/*
 * Shows the mail accounts of other programs in an outline with ticks, displays the details of the
 * selected one and imports the ticked ones on a detached worker thread. open() reads the tree into
 * m_clients and reloadOutline() draws it; each row stores its index path, through which ticks and
 * selections find their entry again. An import works on a copy of the tree held in a shared Run.
 * Its status and result come back as queued signals, and importDone() takes the copy back,
 * installs the accounts and redraws. m_run is set from the start of an import until importDone()
 * and bars a second one.
 */
#include "views/wizard/AccountWizardImportPage.h"

#include "views/wizard/AccountWizard.h"

#include "core/AccountTypes.h"
#include "core/Log.h"
#include "importers/framework/ImportReport.h"
#include "importers/framework/MailImportController.h"
#include "platform/Localized.h"

#include <QApplication>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QListWidget>

#include <algorithm>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tbv::views {

using namespace importers;

namespace {

// Where a row of the outline points in the tree: program, user, account (-1 where none).
constexpr int kPathRole = Qt::UserRole + 1;

// The third program's row is {2, -1, -1}, its first user {2, 0, -1} and that user's second account
// {2, 0, 1}. An account of 0 or more therefore marks an account row.
struct RowPath {
    int client = -1, user = -1, account = -1;
};

// A null item and rows without a stored path, such as the spacers, yield an empty list and so a
// path of three -1 values, which callers treat as "no account".
RowPath pathOf(const QTreeWidgetItem *item)
{
    const QList<QVariant> p = item ? item->data(0, kPathRole).toList() : QList<QVariant>();
    if (p.size() != 3)
        return {};
    return {p.at(0).toInt(), p.at(1).toInt(), p.at(2).toInt()};
}

QPixmap genericProgramIcon()
{
    return QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(128, 128);
}

} // namespace

// One import on its worker: the controller and a copy of the tree stay alive with it, so a run that
// outlives the page (quit after the 2 s wait) touches nothing the page owned.
struct AccountWizardImportPage::Run {
    // The last reference may be dropped on the worker thread. deleteLater() leaves the deletion to
    // the thread the relay was created on, since a QObject must not be deleted from another thread
    // while events for it may be pending.
    std::shared_ptr<ImportRunRelay> relay{new ImportRunRelay, [](ImportRunRelay *r) { r->deleteLater(); }};
    std::shared_ptr<MailImportController> controller;
    // Belongs to the worker while the import runs. The page reads it again only in importDone(),
    // after the import call has returned.
    QList<ImportClientInfo> clients;
    std::unique_ptr<ImportReport> report;
    // Guards the finished flag and the result, which the worker writes while the main thread may
    // be waiting in cancelImport().
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int result = kImportNothing;
};

AccountWizardImportPage::AccountWizardImportPage(AccountWizard *wizard) : QObject(wizard), m_wizard(wizard)
{
    // Created without a parent, while the widgets below are parented into it and are deleted along
    // with it.
    m_page = new QWidget;
    m_page->setObjectName(QStringLiteral("import"));
    auto *layout = new QVBoxLayout(m_page);
    layout->setContentsMargins(28, 24, 28, 20);
    auto *heading = new QLabel(L("accountWizardImportTitle", "Import Accounts"), m_page);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);
    auto *columns = new QHBoxLayout;
    m_accountsView = new QTreeWidget(m_page);
    m_accountsView->setObjectName(QStringLiteral("m_accountsView"));
    m_accountsView->setHeaderHidden(true);
    m_accountsView->setRootIsDecorated(false);
    m_accountsView->setItemsExpandable(false);
    m_accountsView->setIndentation(40);
    // Programs never fold: no disclosure triangles.
    m_accountsView->setStyleSheet(QStringLiteral("QTreeView::branch { image: none; border-image: none; }"));
    m_accountsView->setIconSize(QSize(kClientRowHeight, kClientRowHeight));
    m_accountsView->setAccessibleName(L("accountWizardImportOutline", "Accounts to import"));
    columns->addWidget(m_accountsView, 3);

    m_accountInfoBox = new QStackedWidget(m_page);
    m_accountInfoBox->setObjectName(QStringLiteral("m_accountInfoBox"));
    // Must be added first: selectionChanged() goes back to this blank page by index 0.
    m_accountInfoBox->addWidget(new QWidget(m_accountInfoBox)); // nothing selected
    m_accountSummaryView = new QWidget(m_accountInfoBox);
    m_accountSummaryView->setObjectName(QStringLiteral("m_accountSummaryView"));
    auto *form = new QFormLayout(m_accountSummaryView);
    auto field = [&](const char *name, const QString &title) {
        auto *label = new QLabel(m_accountSummaryView);
        label->setObjectName(QString::fromLatin1(name));
        // The values come from other programs' accounts. Plain text keeps anything that looks like
        // markup from being rendered.
        label->setTextFormat(Qt::PlainText);
        form->addRow(title, label);
        return label;
    };
    m_fullNameField = field("m_fullNameField", L("accountWizardImportFullName", "Full Name:"));
    m_emailAddressField = field("m_emailAddressField", L("accountWizardImportEmail", "E-mail:"));
    m_accountTypeField = field("m_accountTypeField", L("accountWizardImportType", "Type:"));
    m_incomingUserNameField = field("m_incomingUserNameField", L("accountWizardImportInUser", "Incoming User:"));
    m_incomingServerAddressField = field("m_incomingServerAddressField", L("accountWizardImportInServer", "Incoming Server:"));
    m_outgoingUserNameField = field("m_outgoingUserNameField", L("accountWizardImportOutUser", "Outgoing User:"));
    m_outgoingServerAddressField = field("m_outgoingServerAddressField", L("accountWizardImportOutServer", "Outgoing Server:"));
    m_accountInfoBox->addWidget(m_accountSummaryView);
    m_localFoldersTableView = new QListWidget(m_accountInfoBox);
    m_localFoldersTableView->setObjectName(QStringLiteral("m_localFoldersTableView"));
    m_localFoldersTableView->setSelectionMode(QAbstractItemView::NoSelection);
    m_localFoldersTableView->setFrameShape(QFrame::NoFrame);
    m_localFoldersTableView->viewport()->setAutoFillBackground(false);
    m_accountInfoBox->addWidget(m_localFoldersTableView);
    columns->addWidget(m_accountInfoBox, 2);
    layout->addLayout(columns, 1);

    m_importTabErrorTextField = new QLabel(m_page);
    m_importTabErrorTextField->setObjectName(QStringLiteral("m_importTabErrorTextField"));
    m_importTabErrorTextField->setTextFormat(Qt::PlainText);
    m_importTabErrorTextField->setWordWrap(true);
    layout->addWidget(m_importTabErrorTextField);
    auto *buttons = new QHBoxLayout;
    auto button = [&](const char *name, const QString &title) {
        auto *b = new QPushButton(title, m_page);
        b->setObjectName(QString::fromLatin1(name));
        // Keeps Return from pressing one of these buttons when the page is shown in a dialog.
        b->setAutoDefault(false);
        return b;
    };
    m_importTabBackButton = button("m_importTabBackButton", L("localizedBackString", "Go Back"));
    m_importTabProgressIndicator = new QProgressBar(m_page);
    m_importTabProgressIndicator->setObjectName(QStringLiteral("m_importTabProgressIndicator"));
    // An empty range makes the bar a busy indicator, as no total is known.
    m_importTabProgressIndicator->setRange(0, 0);
    m_importTabProgressIndicator->setMaximumWidth(100);
    m_importTabProgressIndicator->hide();
    m_importTabCancelButton = button("m_importTabCancelButton", L("localizedCancelString", "Cancel"));
    m_importTabImportButton = button("m_importTabImportButton", L("accountWizardImportButton", "Import"));
    buttons->addWidget(m_importTabBackButton);
    buttons->addStretch(1);
    buttons->addWidget(m_importTabProgressIndicator);
    buttons->addWidget(m_importTabCancelButton);
    buttons->addWidget(m_importTabImportButton);
    layout->addLayout(buttons);

    connect(m_accountsView, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item) {
        // itemChanged also fires for each text, icon or check state set while the outline is being
        // filled. Without this guard, drawing a row would be taken for a tick by the user.
        if (m_updatingOutline)
            return;
        const RowPath p = pathOf(item);
        if (p.account >= 0)
            setImportFlag(p.client, p.user, p.account, item->checkState(0) == Qt::Checked);
    });
    connect(m_accountsView, &QTreeWidget::itemSelectionChanged, this, &AccountWizardImportPage::selectionChanged);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { cancelImport(2000); });
}

AccountWizardImportPage::~AccountWizardImportPage()
{
    // Covers a wizard that is destroyed while the application goes on. It returns at once if no
    // import is pending.
    cancelImport(2000);
}

// Creates the controller on first use and keeps it for later calls. The result is null while no
// import environment is provided, so callers check it.
MailImportController *AccountWizardImportPage::controller()
{
    if (!m_importer) {
        const auto &environment = AccountWizard::services().importEnvironment;
        if (!environment)
            return nullptr;
        m_importer = std::make_shared<MailImportController>(environment());
    }
    return m_importer.get();
}

bool AccountWizardImportPage::accountsToImport()
{
    MailImportController *c = controller();
    return c && c->accountsToImport();
}

void AccountWizardImportPage::open()
{
    if (!m_fetched) {
        // Set before the read, so a failed one is not repeated: it leaves an empty list, and later
        // calls only redraw. Redrawing from m_clients is also what keeps the ticks when the page
        // is opened again.
        m_fetched = true;
        if (MailImportController *c = controller())
            m_clients = c->getAllClientUserAccounts().value_or(QList<ImportClientInfo>());
    }
    reloadOutline();
}

void AccountWizardImportPage::resetErrors()
{
    m_importTabErrorTextField->clear();
}

// Tries the icon name in the desktop theme, then as an image file, then falls back to the generic
// drive icon. The cache is keyed by the program's index in m_clients, so it is right only as long
// as the order of the programs does not change.
QPixmap AccountWizardImportPage::clientIcon(int client)
{
    if (m_scaledIcons.contains(client))
        return m_scaledIcons.value(client);
    const QString name = m_clients.value(client).clientIcon;
    QPixmap icon = name.isEmpty() ? QPixmap() : QIcon::fromTheme(name).pixmap(128, 128);
    if (icon.isNull() && !name.isEmpty())
        icon = QPixmap(name);
    if (icon.isNull())
        icon = genericProgramIcon();
    // Taller than the row: scaled to it, once per program.
    if (icon.height() > kClientRowHeight) {
        // A 128 by 128 icon becomes 40 by 40, the width following the height. One of 32 is kept as
        // it is and not counted as a scaling.
        icon = icon.scaledToHeight(kClientRowHeight, Qt::SmoothTransformation);
        ++m_iconScalings;
    }
    m_scaledIcons.insert(client, icon);
    return icon;
}

void AccountWizardImportPage::reloadOutline()
{
    // Held until the outline is complete, so that the itemChanged handler ignores everything done
    // in between.
    m_updatingOutline = true;
    m_accountsView->clear();
    for (int c = 0; c < m_clients.size(); ++c) {
        const ImportClientInfo &client = m_clients.at(c);
        auto *clientItem = new QTreeWidgetItem(m_accountsView, {QLatin1Char(' ') + client.clientName});
        clientItem->setData(0, kPathRole, QVariantList{c, -1, -1});
        clientItem->setIcon(0, QIcon(clientIcon(c)));
        QFont bold = m_accountsView->font();
        bold.setBold(true);
        bold.setPointSizeF(bold.pointSizeF() * 1.5);
        clientItem->setFont(0, bold);
        clientItem->setSizeHint(0, QSize(0, kClientRowHeight));
        // A program without mail on this computer is shown dimmed: it has nothing to tick.
        const bool found = !client.clientUsers.isEmpty();
        // Programs and users are never given ItemIsSelectable, so only account rows can bring up
        // details.
        clientItem->setFlags(found ? Qt::ItemIsEnabled : Qt::NoItemFlags);
        if (!found)
            clientItem->setText(0, QLatin1Char(' ') + L("importClientNotFound", "%1 (no mail found)").arg(client.clientName));
        for (int u = 0; u < client.clientUsers.size(); ++u) {
            const ImportUserInfo &user = client.clientUsers.at(u);
            auto *userItem = new QTreeWidgetItem(clientItem, {user.userName});
            userItem->setData(0, kPathRole, QVariantList{c, u, -1});
            userItem->setSizeHint(0, QSize(0, kRowHeight));
            userItem->setFlags(Qt::ItemIsEnabled);
            for (int a = 0; a < user.userAccounts.size(); ++a) {
                const ImportAccountInfo &account = user.userAccounts.at(a);
                auto *accountItem = new QTreeWidgetItem(userItem, {account.accountName});
                accountItem->setData(0, kPathRole, QVariantList{c, u, a});
                accountItem->setSizeHint(0, QSize(0, kRowHeight));
                // Installed before: shown ticked, and cannot be ticked off or on.
                Qt::ItemFlags flags = Qt::ItemIsUserCheckable | Qt::ItemIsSelectable;
                // A row without ItemIsEnabled cannot be selected by the user either, so clicking
                // an installed account does not show its settings.
                if (!account.accountInstalled)
                    flags |= Qt::ItemIsEnabled;
                accountItem->setFlags(flags);
                accountItem->setCheckState(0, account.accountInstalled || account.importFlag ? Qt::Checked : Qt::Unchecked);
            }
        }
        // A spacer after each program.
        auto *spacer = new QTreeWidgetItem(m_accountsView);
        spacer->setFlags(Qt::NoItemFlags);
        spacer->setSizeHint(0, QSize(0, kClientRowHeight));
    }
    // Also true for an empty list, so the notice appears when no program is known or the read
    // failed, as well as when every program lacks users.
    if (std::none_of(m_clients.cbegin(), m_clients.cend(),
                     [](const ImportClientInfo &client) { return !client.clientUsers.isEmpty(); })) {
        auto *none = new QTreeWidgetItem(m_accountsView,
                                         {L("importNothingFound", "No mail of another program was found on this computer.")});
        none->setFlags(Qt::NoItemFlags);
        none->setSizeHint(0, QSize(0, kClientRowHeight));
    }
    m_accountsView->expandAll();
    m_updatingOutline = false;
}

// The checks run from left to right, so each index is known to be valid before it is used to reach
// the next level. A path outside the tree is ignored.
void AccountWizardImportPage::setImportFlag(int c, int u, int a, bool flag)
{
    if (c < 0 || c >= m_clients.size() || u < 0 || u >= m_clients[c].clientUsers.size() || a < 0
        || a >= m_clients[c].clientUsers[u].userAccounts.size())
        return;
    ImportClientInfo &client = m_clients[c];
    setEntryFlag(client, client.clientUsers[u], client.clientUsers[u].userAccounts[a], flag);
}

void AccountWizardImportPage::selectionChanged()
{
    const QList<QTreeWidgetItem *> selected = m_accountsView->selectedItems();
    const RowPath p = pathOf(selected.isEmpty() ? nullptr : selected.first());
    if (p.account < 0) {
        m_accountInfoBox->setCurrentIndex(0);
        return;
    }
    // Used without a range check. That holds because reloadOutline() follows each replacement of
    // m_clients, so the stored paths match the current tree.
    const ImportAccountInfo &entry = m_clients.at(p.client).clientUsers.at(p.user).userAccounts.at(p.account);
    if (!entry.mailAccount) {
        m_accountInfoBox->setCurrentIndex(0);
        return;
    }
    const MailAccount &account = *entry.mailAccount;
    if (account.accountType() == kAccountTypeLocal) {
        // A folder list that is present is used even if it is empty; only a missing one makes the
        // code read the message directory. There ".index", "Inbox" and "Sent" give Inbox and Sent.
        // Hidden entries are requested, yet names with a leading dot are dropped, so what is
        // hidden by a file attribute still shows.
        QStringList folders = entry.accountFolders.value_or(QStringList());
        if (!entry.accountFolders)
            for (const QString &name : QDir(entry.messageDirPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
                if (!name.startsWith(QLatin1Char('.')))
                    folders << name;
        m_localFoldersTableView->clear();
        const QIcon folderIcon = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
        for (const QString &name : folders)
            new QListWidgetItem(folderIcon, QLatin1Char(' ') + name, m_localFoldersTableView);
        m_accountInfoBox->setCurrentWidget(m_localFoldersTableView);
        return;
    }
    m_fullNameField->setText(account.fullName());
    m_emailAddressField->setText(account.emailAddress());
    m_accountTypeField->setText(account.accountTypeString());
    m_incomingUserNameField->setText(account.username());
    m_incomingServerAddressField->setText(account.serverAddress());
    // Without an outgoing server the two fields are cleared, or they would keep the values of the
    // account selected before.
    m_outgoingUserNameField->setText(entry.smtpServer ? entry.smtpServer->username() : QString());
    m_outgoingServerAddressField->setText(entry.smtpServer ? entry.smtpServer->serverAddress() : QString());
    m_accountInfoBox->setCurrentWidget(m_accountSummaryView);
}

void AccountWizardImportPage::setControlsEnabled(bool enabled)
{
    for (QWidget *w : std::initializer_list<QWidget *>{m_accountsView, m_importTabCancelButton, m_importTabBackButton,
                                                        m_importTabImportButton})
        w->setEnabled(enabled);
}

void AccountWizardImportPage::importSelectedAccounts()
{
    if (m_run)
        return;
    // The run's copy replaces m_clients at the end, so ticks made in the meantime would be lost.
    // Locking the outline prevents them.
    setControlsEnabled(false);
    auto run = std::make_shared<Run>();
    // May be null if the controller was never created. The worker then skips the import and
    // reports kImportNothing.
    run->controller = m_importer;
    // The list is implicitly shared and detaches on the first write, so a change to one copy does
    // not show up in the other.
    run->clients = m_clients;
    // Status lines come from the worker, queued in their order.
    connect(run->relay.get(), &ImportRunRelay::status, m_importTabErrorTextField, &QLabel::setText, Qt::QueuedConnection);
    // Queued because the signal is emitted on the worker, while importDone() touches widgets. Both
    // signals are posted from one thread to the main thread, so the status lines arrive before the
    // result and cannot overwrite the final message. Once the page is destroyed the connection is
    // gone and nothing is delivered.
    connect(run->relay.get(), &ImportRunRelay::finished, this, &AccountWizardImportPage::importDone, Qt::QueuedConnection);
    // A plain pointer is enough: the report belongs to the same Run and is destroyed before the
    // relay. Capturing the Run itself would make it own a reference to itself and never be freed.
    ImportRunRelay *relay = run->relay.get();
    run->report = std::make_unique<ImportReport>([relay](const QString &text) { emit relay->status(text); });
    m_run = run;
    m_importTabProgressIndicator->show();
    // The thread holds its own reference to the Run and is detached, so nobody has to join it.
    // Waiting for its end goes through the condition variable instead.
    std::thread([run] {
        int result = kImportNothing;
        if (run->controller)
            result = run->controller->import(run->clients, run->report.get());
        {
            // The flag changes under the lock, so a waiter cannot miss it between testing the flag
            // and going to sleep.
            std::lock_guard lock(run->mutex);
            run->result = result;
            run->finished = true;
        }
        // The waiter needs this wake-up besides the signal below: while the main thread is blocked
        // in cancelImport() it delivers no queued signals.
        run->done.notify_all();
        emit run->relay->finished(result);
    }).detach();
}

void AccountWizardImportPage::cancelImport(int ms)
{
    // The local reference keeps the Run alive during the wait. m_run itself is not cleared here;
    // that is left to importDone(), if its queued call still gets through.
    const std::shared_ptr<Run> run = m_run;
    if (!run)
        return;
    // Has to precede the wait, or the import would simply go on and use up the time.
    run->report->cancel();
    std::unique_lock lock(run->mutex);
    // The flag is tested before sleeping, so a run that has already ended returns at once. The
    // lock is released during the wait, which lets the worker set the flag. After a timeout the
    // worker continues on its own Run.
    if (!run->done.wait_for(lock, std::chrono::milliseconds(ms), [&] { return run->finished; }))
        TBVLog("Import: still running %d ms after it was cancelled; left to end on its own", ms);
}

void AccountWizardImportPage::importDone(int result)
{
    // Clears m_run first, so importRunning() is false during the rest and a repeated call finds
    // nothing to do.
    const std::shared_ptr<Run> run = std::exchange(m_run, nullptr);
    if (!run)
        return;
    m_importTabProgressIndicator->hide();
    setControlsEnabled(true);
    // The accounts whose mail came over are installed here, on the main thread, with their servers.
    m_clients = run->clients;
    // Installs only after a completed import. For any other result, such as a cancelled one, the
    // tree is taken back but no accounts or servers are added.
    if (result == kImportDone && run->controller)
        run->controller->addAllMailAccountsAndSmtpServersForClients(m_clients, run->report.get());
    switch (result) {
    case kImportNothing:
        m_importTabErrorTextField->setText(L("noAccountsSelectedErrorText", "No accounts have been selected!"));
        break;
    case kImportAlreadyInstalled:
        m_importTabErrorTextField->setText(L("accountsAlreadyImportedErrorText", "The selected accounts have already been imported!"));
        break;
    case kImportCancelled:
        m_importTabErrorTextField->setText(L("importCancelledErrorText", "Import cancelled!"));
        break;
    // Completed imports, and any result without a case of its own, go on to the final page. The
    // three cases above stay here and show their message.
    default:
        m_wizard->selectPage(QStringLiteral("finishImport"));
        break;
    }
    // Redraws after every outcome, because m_clients was replaced and the rows have to reflect the
    // tree that came back.
    reloadOutline();
}

} // namespace tbv::views
