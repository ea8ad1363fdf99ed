/*
 * Fills the pane that edits mail accounts and outgoing servers, and keeps outline and settings
 * views in step with the model. didBecomeCurrent() reads the containers through fill(), builds the
 * rows and starts observing model changes; didStopBeingCurrent() cancels, saves and empties the
 * outline. A selected row leads through selectionDidChange() to the load function of the matching
 * view, which ends in applySecureConnectionType(). The loading code and controlAction() share
 * m_loading: while it is set, changes to controls and selection are not taken for user edits.
 */
#include "views/prefs/AccountPreferences.h"

#include "core/AccountSetupRules.h"
#include "core/AccountWizardOpener.h"
#include "core/Log.h"
#include "core/ModelNotifications.h"
#include "mailmanager/AccountAccess.h"
#include "models/Controllers.h"
#include "models/IgnoredSettings.h"
#include "models/MailAccount.h"
#include "models/ModelManager.h"
#include "models/SignatureStore.h"
#include "platform/Localized.h"
#include "platform/UserDefaults.h"
#include "shell/Alerts.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tbv::views {

namespace {

// Item role holding a row's NodePtr. The group headings have no value under it, so reading it
// there gives a null node.
constexpr int kNodeRole = Qt::UserRole + 1;
// The junk action meaning "leave junk where it is". It has no entry in the junk location pop-up,
// whose entries are 100 and 101; the unchecked box stands for it.
constexpr int kNoJunkMove = 102;
constexpr int kAddSignatureTag = -1;
constexpr quint32 kUnlistedMailboxMask = 0x70000000; // Sync, Deferred, Templates

// Selects the entry whose item data equals the value. A value without an entry falls back to the
// first one, which changes what is shown but not the record: the pop-ups report through activated,
// which setCurrentIndex() does not emit.
void selectData(QComboBox *popup, const QVariant &data)
{
    const int i = popup->findData(data);
    popup->setCurrentIndex(i >= 0 ? i : 0);
}

// Mailboxes of a container, depth first, into a special-folder pop-up.
void addMailboxes(QComboBox *popup, TBVObject *container, int depth, const MailAccountPtr &owner)
{
    for (const NodePtr &child : container->childContainers()) {
        TBVMailbox *mailbox = asMailbox(child.get());
        if (!mailbox)
            continue;
        // An unlisted mailbox still gets a disabled row, but its children are skipped. A
        // container-only mailbox is disabled too, yet its children are followed, since they may be
        // valid choices.
        const bool unlisted = mailbox->hidden() || (mailbox->specialMailboxFlag() & kUnlistedMailboxMask);
        // The URL is the item data because it is what gets stored as the special folder and looked
        // up again. At depth 1 the name is indented by two spaces, at depth 2 by four.
        popup->addItem(QString(depth * 2, u' ') + mailbox->displayName(), mailbox->URL());
        if (unlisted || mailbox->containerOnly()) {
            auto *model = qobject_cast<QStandardItemModel *>(popup->model());
            if (model)
                model->item(popup->count() - 1)->setEnabled(false);
        }
        if (!unlisted)
            addMailboxes(popup, child.get(), depth + 1, owner);
    }
}

} // namespace

TBVAccountPreferences::TBVAccountPreferences(QWidget *parent)
    : PreferencePane(parent), m_outline(new QTreeWidget(this)), m_settingsBox(new QStackedWidget(this)),
      m_emptyView(new QWidget(this)), m_add(new QPushButton(QStringLiteral("+"), this)),
      m_import(new QPushButton(L("importAccountsButton", "Import..."), this)),
      m_remove(new QPushButton(QStringLiteral("\u2212"), this))
{
    m_outline->setObjectName(QStringLiteral("accountsOutline"));
    m_outline->setAccessibleName(L("accountsOutlineName", "Accounts"));
    m_outline->setHeaderHidden(true);
    m_outline->setRootIsDecorated(false);
    m_outline->setItemsExpandable(false);
    m_outline->setStyleSheet(QStringLiteral("QTreeWidget { background: rgb(228, 228, 228); }"));
    m_outline->setFixedWidth(200);
    m_outline->setIconSize(QSize(kAccountIconSide, kAccountIconSide));
    m_add->setObjectName(QStringLiteral("addAccountButton"));
    m_add->setAccessibleName(L("addAccountTip", "Add an account"));
    m_import->setObjectName(QStringLiteral("importAccountsButton"));
    m_remove->setObjectName(QStringLiteral("removeAccountButton"));
    m_remove->setAccessibleName(L("removeAccountTip", "Remove the selected account"));
    connect(m_add, &QPushButton::clicked, this, &TBVAccountPreferences::createNewAccount);
    connect(m_import, &QPushButton::clicked, this, &TBVAccountPreferences::startImportSession);
    connect(m_remove, &QPushButton::clicked, this, &TBVAccountPreferences::removeSelectedObject);
    connect(m_outline, &QTreeWidget::itemSelectionChanged, this, &TBVAccountPreferences::selectionDidChange);

    // The views are kept as members, not locals: shownView() hands out their addresses, and a
    // running discovery holds one of them in m_discoverView.
    m_imap = buildAccountView(false);
    m_pop = buildAccountView(true);
    m_smtp = buildSMTPView();
    // Added first, so the stack starts on the empty page until a record is selected.
    m_settingsBox->addWidget(m_emptyView);
    for (const AccountSettingsView *v : {&m_imap, &m_pop, &m_smtp}) {
        m_settingsBox->addWidget(v->view);
        connectView(*v);
    }

    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {m_add, m_remove})
        b->setFixedWidth(32);
    buttons->addWidget(m_add);
    buttons->addWidget(m_remove);
    buttons->addWidget(m_import);
    buttons->addStretch(1);
    auto *left = new QVBoxLayout;
    left->addWidget(m_outline, 1);
    left->addLayout(buttons);
    auto *panes = new QHBoxLayout;
    panes->addLayout(left);
    panes->addWidget(m_settingsBox, 1);
    // Under both: what the stored records held that could not be used, so that a setting never
    // vanishes without a word.
    m_ignoredSettings = new QLabel(this);
    m_ignoredSettings->setObjectName(QStringLiteral("ignoredSettingsNote"));
    m_ignoredSettings->setWordWrap(true);
    m_ignoredSettings->setTextFormat(Qt::PlainText);
    m_ignoredSettings->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_ignoredSettings->hide();
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(panes, 1);
    layout->addWidget(m_ignoredSettings);

    // The default discovery is a real connection test; setDiscoverer() can put another one in its
    // place.
    m_discoverer = [](const std::shared_ptr<ModelRecord> &record, std::function<void(TaskCommand *)> done) {
        return AccountAccess::testConnection(record, std::move(done));
    };
}

// The child widgets still exist here, as QWidget's destructor deletes them later, so ending a
// discovery can still reset its controls.
TBVAccountPreferences::~TBVAccountPreferences()
{
    cancelDiscoveryOfSecureConnectionType();
}

// A server record takes the outgoing table; anything else, a null record included, takes the
// incoming one, with IMAP assumed when there is no mail account.
int TBVAccountPreferences::defaultPort(const std::shared_ptr<ModelRecord> &record, int secureConnectionType)
{
    if (asServer(record))
        return defaultOutgoingPort(secureConnectionType);
    const MailAccountPtr account = asAccount(record);
    return defaultIncomingPort(account ? account->accountType() : kAccountTypeIMAP, secureConnectionType);
}

// ---------------------------------------------------------------- filling and the outline

void TBVAccountPreferences::fill()
{
    m_prefAccounts = ModelManager::defaultManager().prefAccounts();
    reloadOutline();
    const bool wizard = hasAccountWizardOpener();
    m_add->setEnabled(wizard);
    m_import->setEnabled(wizard);
    const QStringList ignored = ignoredSettings();
    m_ignoredSettings->setText(ignored.join(u'\n'));
    m_ignoredSettings->setVisible(!ignored.isEmpty());
}

// Rebuilds the rows and then selects the same record again. The record is remembered rather than
// the item, because clear() deletes the items. m_loading silences the selection signals in
// between; if the record is gone, selectionDidChange() is called by hand to show the empty page.
void TBVAccountPreferences::reloadOutline()
{
    const std::shared_ptr<ModelRecord> keep = selectedRecord();
    m_loading = true;
    m_outline->clear();
    int row = 0;
    for (const NodePtr &container : m_prefAccounts) {
        auto *group = new QTreeWidgetItem(m_outline, {container->displayName()});
        // The two groups are headings: never selected, never collapsed.
        group->setFlags(Qt::ItemIsEnabled);
        QFont bold = group->font(0);
        bold.setBold(true);
        group->setFont(0, bold);
        // The first heading is 18 high and later ones 24, which sets the groups apart. With two
        // accounts in the first group, row is 0 for its heading and 1 + 2 = 3 for the next.
        group->setSizeHint(0, QSize(0, row == 0 ? 18 : 24));
        for (const NodePtr &node : container->childContainers()) {
            auto *item = new QTreeWidgetItem(group, {node->displayName()});
            item->setData(0, kNodeRole, QVariant::fromValue(node));
            showAccountIcon(item, true);
            // The taller of icon and font, plus 4: a font size of 12 gives 16 + 4 = 20, a size of
            // 20 gives 24.
            item->setSizeHint(0, QSize(0, std::max(kAccountIconSide, int(defaults().doubleValue(QStringLiteral("MailboxFontSize")))) + 4));
        }
        row += 1 + group->childCount();
    }
    m_outline->expandAll();
    m_loading = false;
    if (!keep || !selectRecord(keep))
        selectionDidChange();
}

// A mail account shows its picture: the one known, else the default while its site is asked once
// (the outline takes the picture when it arrives). Outgoing servers have none.
void TBVAccountPreferences::showAccountIcon(QTreeWidgetItem *item, bool fetch)
{
    // The callback is passed by name, so renaming accountIconsArrived() means changing the string
    // below as well.
    const NodePtr node = item->data(0, kNodeRole).value<NodePtr>();
    const MailAccountPtr account = node ? node->mailAccount() : nullptr;
    if (!account)
        return;
    QImage icon = account->icon();
    if (icon.isNull() && fetch)
        icon = account->fetchIconAndCallBack("accountIconsArrived", this, true);
    if (icon.isNull())
        return;
    const QPixmap picture = QPixmap::fromImage(
        icon.scaled(kAccountIconSide, kAccountIconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    item->setIcon(0, QIcon(picture));
}

// Goes over the existing rows instead of rebuilding them, which keeps the selection and any text
// being edited. Passing false keeps this callback from starting another fetch for an account that
// still has no picture.
void TBVAccountPreferences::accountIconsArrived()
{
    for (int i = 0; i < m_outline->topLevelItemCount(); ++i)
        for (int j = 0; j < m_outline->topLevelItem(i)->childCount(); ++j)
            showAccountIcon(m_outline->topLevelItem(i)->child(j), false);
}

void TBVAccountPreferences::didBecomeCurrent()
{
    fill();
    // The first account is shown.
    for (int i = 0; i < m_outline->topLevelItemCount(); ++i) {
        // A group may be empty, so the first row is looked for in the first group that has
        // children.
        if (m_outline->topLevelItem(i)->childCount() > 0) {
            m_outline->setCurrentItem(m_outline->topLevelItem(i)->child(0));
            break;
        }
    }
    for (const MailAccountPtr &account : MailAccountsController::sharedController()->accounts())
        account->reEnableAccountIconFetcher();
    // Dropped before they are registered again, so that a repeated call does not leave two
    // observers for the same change.
    m_observers.clear();
    for (const char *name : {kModelManagerDidAddTBVAccount, kModelManagerDidRemoveTBVAccount, kModelManagerDidAddTBVSMTPAccount,
                             kModelManagerDidRemoveTBVSMTPAccount})
        m_observers.emplace_back(QLatin1String(name), nullptr, [this](const Notification &) { fill(); });
    // A new signature needs no new outline. With both arguments null, the pop-up of the selected
    // account's view is rebuilt.
    m_observers.emplace_back(QLatin1String(kSignatureManagerDidAddNewSignature), nullptr,
                             [this](const Notification &) { updateSignaturesPopUpButton(nullptr, nullptr); });
}

// The discovery is stopped first, while its controls and record are still in place. The rows hold
// nodes just as m_prefAccounts does, so both are emptied; m_loading keeps the clearing from being
// handled as a change of selection.
void TBVAccountPreferences::didStopBeingCurrent()
{
    cancelDiscoveryOfSecureConnectionType();
    TBVLog("Accounts pane: saving the accounts");
    saveLists();
    m_observers.clear();
    m_prefAccounts.clear();
    m_loading = true;
    m_outline->clear();
    m_loading = false;
}

void TBVAccountPreferences::saveLists()
{
    MailAccountsController::sharedController()->save();
    SMTPServersController::sharedController()->save();
}

// Null when nothing is selected.
NodePtr TBVAccountPreferences::selectedNode() const
{
    const QList<QTreeWidgetItem *> selected = m_outline->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first()->data(0, kNodeRole).value<NodePtr>();
}

std::shared_ptr<ModelRecord> TBVAccountPreferences::selectedRecord() const
{
    const NodePtr node = selectedNode();
    return node ? node->account() : nullptr;
}

// Records are matched by identity, not by name or address, so two accounts with equal settings
// stay distinct.
bool TBVAccountPreferences::selectRecord(const std::shared_ptr<ModelRecord> &record)
{
    for (int i = 0; i < m_outline->topLevelItemCount(); ++i) {
        QTreeWidgetItem *group = m_outline->topLevelItem(i);
        for (int j = 0; j < group->childCount(); ++j) {
            const NodePtr node = group->child(j)->data(0, kNodeRole).value<NodePtr>();
            if (node && node->account() == record) {
                m_outline->setCurrentItem(group->child(j));
                // Called explicitly because setCurrentItem() gives no selection signal when the
                // row was already selected, and the view must be loaded in that case too.
                selectionDidChange();
                return true;
            }
        }
    }
    return false;
}

// Null while the empty page is shown. The result points to a member and stays usable as long as
// the pane lives.
const AccountSettingsView *TBVAccountPreferences::shownView() const
{
    QWidget *current = m_settingsBox->currentWidget();
    for (const AccountSettingsView *v : {&m_imap, &m_pop, &m_smtp})
        if (v->view == current)
            return v;
    return nullptr;
}

void TBVAccountPreferences::selectionDidChange()
{
    if (m_loading)
        return;
    // A running discovery belongs to the record selected before, so it must end before another
    // view is loaded.
    cancelDiscoveryOfSecureConnectionType();
    const NodePtr node = selectedNode();
    const std::shared_ptr<ModelRecord> record = node ? node->account() : nullptr;
    // The local folders account cannot be removed. It also matches none of the branches below and
    // gets the empty page.
    m_remove->setEnabled(record && !(asAccount(record) && asAccount(record)->accountType() == kAccountTypeLocal));
    if (const MailAccountPtr account = asAccount(record); account && account->accountType() == kAccountTypeIMAP)
        loadAccountSettings(m_imap, account, node);
    else if (account && account->accountType() == kAccountTypePOP)
        loadAccountSettings(m_pop, account, node);
    else if (const SMTPServerPtr server = asServer(record))
        loadSMTPSettings(server);
    else
        m_settingsBox->setCurrentWidget(m_emptyView);
}

// ---------------------------------------------------------------- loading a view

void TBVAccountPreferences::loadAccountSettings(AccountSettingsView &v, const MailAccountPtr &account, const NodePtr &node)
{
    // Set until the controls are filled, so that controlAction() does not write half-loaded values
    // back. setText() also clears a line edit's modified flag, so merely leaving a field
    // afterwards stores nothing.
    m_loading = true;
    m_settingsBox->setCurrentWidget(v.view);
    v.tab->setCurrentIndex(0);
    v.description->setText(account->name());
    v.userName->setText(account->username());
    v.password->setText(account->password());
    v.serverAddress->setText(account->serverAddress());
    v.fullName->setText(account->fullName());
    v.emailAddress->setText(account->emailAddress());
    v.type->setText(account->accountTypeString());
    loadConnectionControls(v, account->serverPort(), account->secureConnectionType());
    // The record counts seconds, the pop-up minutes: 300 selects the entry for 5, and 0 selects
    // "Manually". editAccount() multiplies by 60 on the way back.
    selectData(v.checkInterval, account->updateInboxInterval() / 60);
    v.smtpServers->clear();
    for (const SMTPServerPtr &server : SMTPServersController::sharedController()->servers())
        v.smtpServers->addItem(server->name(), server->objectID().value_or(0));
    const SMTPServerPtr server = account->smtpServer();
    // An account without an outgoing server gets index -1, which leaves the pop-up blank instead
    // of suggesting the first server.
    v.smtpServers->setCurrentIndex(server ? v.smtpServers->findText(server->name()) : -1);
    // With 102 the box is unchecked and the location disabled, its selection left as it was; 100
    // or 101 checks the box and selects that entry.
    const int junk = account->junkMailAction();
    v.moveJunk->setChecked(junk != kNoJunkMove);
    v.junkLocation->setEnabled(junk != kNoJunkMove);
    if (junk != kNoJunkMove)
        selectData(v.junkLocation, junk);
    updateSignaturesPopUpButton(v.signatures, account);
    loadSpecialFolderButton(v.drafts, QStringLiteral("Drafts"), node);
    loadSpecialFolderButton(v.sent, QStringLiteral("Sent"), node);
    loadSpecialFolderButton(v.junk, QStringLiteral("Junk"), node);
    loadSpecialFolderButton(v.trash, QStringLiteral("Trash"), node);
    // The controls from here on exist in the POP view; in the IMAP view these pointers are null.
    if (v.leaveOnServer) {
        v.leaveOnServer->setChecked(account->leaveMessagesOnServer());
        v.deleteWhenMoved->setChecked(account->deleteFromServerWhenMoved());
        v.deleteOld->setChecked(account->deleteOldMessages());
        selectData(v.maximumAge, account->maximumMailAgeInDays());
        updatePOPEnabling(account);
    }
    m_loading = false;
    // The port rule applies at once: a stored 0 becomes the default port.
    applySecureConnectionType(v, account);
}

// Besides showing the values, this undoes what a discovery does to the controls: the disabled port
// and buttons, the "Cancel" title and the visible progress bar.
void TBVAccountPreferences::loadConnectionControls(const AccountSettingsView &v, int port, int secureConnectionType)
{
    v.port->setText(QString::number(port));
    v.port->setEnabled(true);
    if (QAbstractButton *cell = v.secureConnectionType->button(secureConnectionType))
        cell->setChecked(true);
    for (QAbstractButton *cell : v.secureConnectionType->buttons())
        cell->setEnabled(true);
    v.discover->setText(L("localizedDiscoverString", "Discover"));
    v.discover->setEnabled(true);
    v.discoverProgress->hide();
}

void TBVAccountPreferences::loadSMTPSettings(const SMTPServerPtr &server)
{
    m_loading = true;
    AccountSettingsView &v = m_smtp;
    m_settingsBox->setCurrentWidget(v.view);
    v.tab->setCurrentIndex(0);
    v.userName->setText(server->username());
    v.password->setText(server->password());
    v.serverAddress->setText(server->serverAddress());
    loadConnectionControls(v, server->serverPort(), server->secureConnectionType());
    v.useAuthentication->setChecked(server->useAuthentication());
    // Without authentication the login fields are disabled but still filled, so turning it on
    // brings the stored login back into use.
    v.userName->setEnabled(server->useAuthentication());
    v.password->setEnabled(server->useAuthentication());
    m_loading = false;
    applySecureConnectionType(v, server);
}

void TBVAccountPreferences::loadSpecialFolderButton(QComboBox *popup, const QString &folder, const NodePtr &node)
{
    popup->clear();
    const MailAccountPtr account = node ? node->mailAccount() : nullptr;
    if (!account)
        return;
    // The first entry is the default location: account URL, name space and folder. With the name
    // space "INBOX." and the folder "Drafts" the URL ends in "INBOX.Drafts".
    const QString base = account->urlString();
    popup->addItem(L("specialFolderOnServerFormatString", "\"%1\" on %2 (default)").arg(folder, account->name()),
                   base + account->userNameSpace() + folder);
    const MailAccountPtr local = MailAccountsController::sharedController()->localFoldersAccount();
    if (local)
        popup->addItem(L("specialFolderInLocalFoldersFormatString", "\"%1\" in Local Folders").arg(folder),
                       local->urlString() + folder);
    auto *model = qobject_cast<QStandardItemModel *>(popup->model());
    ModelManager &manager = ModelManager::defaultManager();
    // Local folders come first, then the account's own mailboxes, each group under a separator and
    // a bold heading. The heading is disabled because it carries no URL that could be stored.
    for (const NodePtr &container : NodeList{manager.localFoldersRoot(), node}) {
        if (!container)
            continue;
        popup->insertSeparator(popup->count());
        popup->addItem(container->displayName());
        if (model) {
            QStandardItem *heading = model->item(popup->count() - 1);
            heading->setEnabled(false);
            QFont bold = heading->font();
            bold.setBold(true);
            heading->setFont(bold);
        }
        addMailboxes(popup, container.get(), 1, account);
    }
    const QString chosen = account->mailboxForSpecialFolder(folder);
    // No stored choice means the default in row 0. findData() returns the first match, so a
    // mailbox that is also the default is shown by its top entry, not by its row in the tree; a
    // URL that is no longer listed falls back to row 0 as well.
    const int i = popup->findData(chosen.isEmpty() ? popup->itemData(0) : QVariant(chosen));
    popup->setCurrentIndex(i >= 0 ? i : 0);
}

// Null arguments stand for the selected record and for the pop-up of its account type; a record
// that is not a mail account, or a type without a view, changes nothing.
void TBVAccountPreferences::updateSignaturesPopUpButton(QComboBox *popup, const std::shared_ptr<ModelRecord> &given)
{
    const std::shared_ptr<ModelRecord> record = given ? given : selectedRecord();
    const MailAccountPtr account = asAccount(record);
    if (!account)
        return;
    if (!popup)
        popup = account->accountType() == kAccountTypeIMAP ? m_imap.signatures
                : account->accountType() == kAccountTypePOP ? m_pop.signatures
                                                             : nullptr;
    if (!popup)
        return;
    // The former value is put back at the end, not false: loadAccountSettings() calls this in the
    // middle of its own loading.
    const bool loading = m_loading;
    m_loading = true;
    popup->clear();
    // The item data is the signature ID, with 0 for none and -1 for the entry that adds one. An
    // account without a signature ID reads as 0 and so shows "None".
    popup->addItem(L("localizedNoneString", "None"), 0);
    popup->insertSeparator(popup->count());
    if (const std::shared_ptr<SignatureStore> store = SignatureStore::signatureManager())
        for (const QVariant &entry : store->signatures()) {
            const QVariantMap signature = entry.toMap();
            popup->addItem(signature.value(QStringLiteral("name")).toString(), signature.value(QStringLiteral("id")).toInt());
        }
    popup->insertSeparator(popup->count());
    popup->addItem(L("localizedAddASignatureString", "Add a signature..."), kAddSignatureTag);
    selectData(popup, account->signatureID().value_or(0));
    m_loading = loading;
}

} // namespace tbv::views
