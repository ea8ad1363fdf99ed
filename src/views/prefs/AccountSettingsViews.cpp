// The Accounts pane's settings views (IMAP, POP, SMTP), what their controls write, discovery and
// removal.
#include "views/prefs/AccountPreferences.h"

#include "core/AccountSetupRules.h"
#include "core/AccountWizardOpener.h"
#include "core/Log.h"
#include "models/Controllers.h"
#include "models/ModelManager.h"
#include "platform/Localized.h"
#include "platform/ThreadChecks.h"
#include "shell/Alerts.h"
#include "shell/CertificateTrust.h"
#include "views/prefs/PreferenceHooks.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tbv::views {

namespace {

constexpr int kMaxPort = 65535;
// This and the next value must equal the constants of the same name in AccountPreferences.cpp:
// that file fills and reads the controls by them, this one stores and compares them.
constexpr int kNoJunkMove = 102;
constexpr int kAddSignatureTag = -1;

// Makes a labelled line edit as one form row. The accessible name is the label without the colon
// that the visible text gets, and the object name lets the control be found from outside.
QLineEdit *field(QWidget *parent, const QString &name, const QString &label, QFormLayout *form)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setAccessibleName(label);
    form->addRow(label + u':', edit);
    return edit;
}

// The pop-up counterpart of field(). The box starts empty; its entries come from the caller or
// from the load functions.
QComboBox *popup(QWidget *parent, const QString &name, const QString &label, QFormLayout *form)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(name);
    box->setAccessibleName(label);
    form->addRow(label + u':', box);
    return box;
}

// The port field, the security matrix, the default port and Discover, on one row each.
void addConnectionRows(QWidget *page, const QString &prefix, AccountSettingsView &v, QFormLayout *form)
{
    v.port = field(page, prefix + QStringLiteral("ServerPortField"), L("serverPortLabel", "Port"), form);
    // One character more than the longest port, so a number such as 655360 can still be typed; the
    // edit functions check the range and refuse it.
    v.port->setMaxLength(6);
    auto *matrix = new QWidget(page);
    auto *row = new QHBoxLayout(matrix);
    row->setContentsMargins(0, 0, 0, 0);
    // The button IDs are the security constants themselves, so checkedId() gives the value to
    // store and button(type) finds the button for a stored one. The group is exclusive by default,
    // which is what makes the three buttons one choice.
    v.secureConnectionType = new QButtonGroup(page);
    const QList<std::pair<int, QString>> cells = {{kSecurityNone, L("securityNone", "None")},
                                                  {kSecurityStartTLS, L("securityTLS", "STARTTLS")},
                                                  {kSecuritySSL, L("securitySSL", "SSL/TLS")}};
    for (const auto &[tag, title] : cells) {
        auto *cell = new QRadioButton(title, matrix);
        cell->setObjectName(prefix + QStringLiteral("SecureConnectionType%1").arg(tag));
        v.secureConnectionType->addButton(cell, tag);
        row->addWidget(cell);
    }
    row->addStretch(1);
    form->addRow(L("secureConnectionLabel", "Security:"), matrix);
    v.defaultPort = new QLabel(page);
    v.defaultPort->setObjectName(prefix + QStringLiteral("DefaultServerPortField"));
    form->addRow(L("defaultPortLabel", "Default port:"), v.defaultPort);
    auto *discover = new QWidget(page);
    auto *discoverRow = new QHBoxLayout(discover);
    discoverRow->setContentsMargins(0, 0, 0, 0);
    v.discover = new QPushButton(L("localizedDiscoverString", "Discover"), discover);
    v.discover->setObjectName(prefix + QStringLiteral("DiscoverSecureConnectionTypeButton"));
    v.discoverProgress = new QProgressBar(discover);
    v.discoverProgress->setObjectName(prefix + QStringLiteral("DiscoverProgressIndicator"));
    // A range of 0 to 0 makes the bar a busy indicator, as a discovery has no measurable progress.
    v.discoverProgress->setRange(0, 0);
    v.discoverProgress->setMaximumWidth(80);
    v.discoverProgress->hide();
    discoverRow->addWidget(v.discover);
    discoverRow->addWidget(v.discoverProgress);
    discoverRow->addStretch(1);
    form->addRow(QString(), discover);
}

} // namespace

// Builds the IMAP or the POP view from the same three tabs. The prefix goes into the object names,
// so the user name field is "m_popTabUserName" in one view and "m_imapTabUserName" in the other.
// The returned struct holds plain pointers; the widgets belong to their Qt parents and end with
// the pane. No signals are connected here, that is left to connectView().
AccountSettingsView TBVAccountPreferences::buildAccountView(bool pop)
{
    const QString p = pop ? QStringLiteral("m_pop") : QStringLiteral("m_imap");
    AccountSettingsView v;
    v.view = new QWidget(this);
    v.view->setObjectName(p + QStringLiteral("SettingsView"));
    v.tab = new QTabWidget(v.view);
    v.tab->setObjectName(p + QStringLiteral("Tab"));
    v.tab->setAccessibleName(pop ? L("popSettingsName", "POP account settings") : L("imapSettingsName", "IMAP account settings"));
    (new QVBoxLayout(v.view))->addWidget(v.tab);

    auto *info = new QWidget(v.tab);
    auto *form = new QFormLayout(info);
    v.description = field(info, p + QStringLiteral("TabDescription"), L("accountDescriptionLabel", "Description"), form);
    v.fullName = field(info, p + QStringLiteral("TabFullName"), L("fullNameLabel", "Full name"), form);
    v.emailAddress = field(info, p + QStringLiteral("TabEmailAddress"), L("emailAddressLabel", "E-mail address"), form);
    v.type = new QLabel(info);
    v.type->setObjectName(p + QStringLiteral("TabType"));
    form->addRow(L("accountTypeLabel", "Account type:"), v.type);
    v.serverAddress = field(info, p + QStringLiteral("TabServerAddress"), L("incomingServerLabel", "Incoming server"), form);
    v.userName = field(info, p + QStringLiteral("TabUserName"), L("userNameLabel", "User name"), form);
    v.password = field(info, p + QStringLiteral("TabPassword"), L("passwordLabel", "Password"), form);
    v.password->setEchoMode(QLineEdit::Password);
    v.smtpServers = popup(info, p + QStringLiteral("TabSMTPServers"), L("outgoingServerLabel", "Outgoing server"), form);
    v.signatures = popup(info, p + QStringLiteral("SignaturesButton"), L("signatureLabel", "Signature"), form);
    v.tab->addTab(info, L("accountInformationTab", "Account Information"));

    auto *advanced = new QWidget(v.tab);
    auto *advancedForm = new QFormLayout(advanced);
    addConnectionRows(advanced, p, v, advancedForm);
    v.checkInterval = popup(advanced, p + QStringLiteral("CheckForMessagesIntervalButton"),
                            L("checkIntervalLabel", "Check for new mail"), advancedForm);
    // The item data is in minutes while the record keeps seconds; loading divides by 60 and
    // editing multiplies. "Manually" is 0 and stays 0 both ways.
    for (int minutes : {1, 5, 10, 15, 30, 60})
        v.checkInterval->addItem(minutes == 1 ? L("everyMinute", "Every minute")
                                              : L("everyMinutesFormat", "Every %1 minutes").arg(minutes),
                                 minutes);
    v.checkInterval->addItem(L("checkManually", "Manually"), 0);
    v.moveJunk = new QCheckBox(L("moveJunkMessages", "Move junk messages to"), advanced);
    v.moveJunk->setObjectName(p + QStringLiteral("TabMoveJunkMessagesCheckbox"));
    v.junkLocation = new QComboBox(advanced);
    v.junkLocation->setObjectName(p + QStringLiteral("TabMoveJunkMessagesLocationButton"));
    v.junkLocation->setAccessibleName(L("junkLocationName", "Junk messages go to"));
    // 100 and 101 are stored as the junk action just as they are. The third action, 102, has no
    // entry because the unchecked box next to the pop-up expresses it.
    v.junkLocation->addItem(L("junkToJunkMailbox", "the Junk mailbox"), 100);
    v.junkLocation->addItem(L("junkToTrash", "the Trash"), 101);
    advancedForm->addRow(v.moveJunk, v.junkLocation);
    // In the IMAP view these four stay null. connectView() and loadAccountSettings() test for
    // that, so a control added here needs the same test there.
    if (pop) {
        v.leaveOnServer = new QCheckBox(L("leaveMessagesOnServer", "Leave messages on the server"), advanced);
        v.deleteWhenMoved = new QCheckBox(L("deleteFromServerWhenMoved", "Delete from the server when moved from the Inbox"), advanced);
        v.deleteOld = new QCheckBox(L("deleteOldMessages", "Delete from the server after"), advanced);
        v.maximumAge = new QComboBox(advanced);
        v.maximumAge->setAccessibleName(L("maximumAgeName", "Days on the server"));
        // The stored value is the item's number of days.
        for (int days : {1, 7, 14, 30, 60, 90})
            v.maximumAge->addItem(L("daysFormat", "%1 days").arg(days), days);
        v.leaveOnServer->setObjectName(QStringLiteral("m_popTabLeaveMessagesOnServer"));
        v.deleteWhenMoved->setObjectName(QStringLiteral("m_popTabDeleteFromServerWhenMoved"));
        v.deleteOld->setObjectName(QStringLiteral("m_popTabDeleteOldMessages"));
        v.maximumAge->setObjectName(QStringLiteral("m_popTabMaximumMailAgeInDays"));
        advancedForm->addRow(v.leaveOnServer);
        advancedForm->addRow(v.deleteWhenMoved);
        advancedForm->addRow(v.deleteOld, v.maximumAge);
    }
    v.tab->addTab(advanced, L("advancedTab", "Advanced"));

    auto *folders = new QWidget(v.tab);
    auto *foldersForm = new QFormLayout(folders);
    // The four folder pop-ups are left empty, since their entries depend on the account;
    // loadSpecialFolderButton() fills them whenever one is loaded.
    v.drafts = popup(folders, p + QStringLiteral("TabMapDraftsFolderButton"), L("draftsFolderLabel", "Drafts"), foldersForm);
    v.sent = popup(folders, p + QStringLiteral("TabMapSentFolderButton"), L("sentFolderLabel", "Sent"), foldersForm);
    v.junk = popup(folders, p + QStringLiteral("TabMapJunkFolderButton"), L("junkFolderLabel", "Junk"), foldersForm);
    v.trash = popup(folders, p + QStringLiteral("TabMapTrashFolderButton"), L("trashFolderLabel", "Trash"), foldersForm);
    v.tab->addTab(folders, L("mailboxesTab", "Mailboxes"));
    return v;
}

// The outgoing view has a single tab and leaves the account-only controls null. It shares
// addConnectionRows() with the incoming views, so loading, port rule and discovery treat the three
// alike.
AccountSettingsView TBVAccountPreferences::buildSMTPView()
{
    const QString p = QStringLiteral("m_smtp");
    AccountSettingsView v;
    v.view = new QWidget(this);
    v.view->setObjectName(QStringLiteral("m_smtpSettingsView"));
    v.tab = new QTabWidget(v.view);
    v.tab->setObjectName(QStringLiteral("m_smtpTab"));
    v.tab->setAccessibleName(L("smtpSettingsName", "Outgoing server settings"));
    (new QVBoxLayout(v.view))->addWidget(v.tab);
    auto *page = new QWidget(v.tab);
    auto *form = new QFormLayout(page);
    v.serverAddress = field(page, p + QStringLiteral("TabServerAddress"), L("outgoingServerLabel", "Outgoing server"), form);
    v.useAuthentication = new QCheckBox(L("useAuthentication", "Use authentication"), page);
    v.useAuthentication->setObjectName(QStringLiteral("m_useAuthenticationCheckBox"));
    form->addRow(v.useAuthentication);
    v.userName = field(page, p + QStringLiteral("TabUserName"), L("userNameLabel", "User name"), form);
    v.password = field(page, p + QStringLiteral("TabPassword"), L("passwordLabel", "Password"), form);
    v.password->setEchoMode(QLineEdit::Password);
    addConnectionRows(page, p, v, form);
    v.tab->addTab(page, L("serverSettingsTab", "Server Settings"));
    return v;
}

// Routes the controls of one view to controlAction() with the control as sender. The struct is
// passed by reference, so the lambdas capture the control pointers themselves. Controls a view
// lacks are skipped; the security buttons, the Discover button and the tab widget are not tested,
// because both build functions create them.
void TBVAccountPreferences::connectView(const AccountSettingsView &v)
{
    for (QLineEdit *edit : {v.description, v.userName, v.password, v.serverAddress, v.fullName, v.emailAddress, v.port})
        if (edit)
            connect(edit, &QLineEdit::editingFinished, this, [this, edit] {
                // editingFinished comes on Return and again when the focus leaves. The modified
                // flag is set by typing and cleared here before the edit is handled, so the second
                // signal, or a mere visit to the field, stores nothing.
                if (edit->isModified()) {
                    edit->setModified(false);
                    controlAction(edit);
                }
            });
    // activated reports a choice made by the user, not setCurrentIndex(), so filling a pop-up does
    // not reach the record.
    for (QComboBox *box : {v.smtpServers, v.checkInterval, v.junkLocation, v.signatures, v.maximumAge, v.drafts, v.sent,
                           v.junk, v.trash})
        if (box)
            connect(box, qOverload<int>(&QComboBox::activated), this, [this, box] { controlAction(box); });
    for (QCheckBox *box : {v.moveJunk, v.leaveOnServer, v.deleteWhenMoved, v.deleteOld, v.useAuthentication})
        if (box)
            sendsAction(box);
    for (QAbstractButton *cell : v.secureConnectionType->buttons())
        sendsAction(cell);
    connect(v.discover, &QPushButton::clicked, this, [this, button = v.discover] { discoverSecureConnectionType(button); });
    // Leaving the tab hides the progress and the "Cancel" button, so the discovery ends with it.
    // The call does nothing when none is running, as when loading a view sets the tab back to the
    // first.
    connect(v.tab, &QTabWidget::currentChanged, this, [this] { cancelDiscoveryOfSecureConnectionType(); });
}

// ---------------------------------------------------------------- editing

void TBVAccountPreferences::controlAction(QObject *sender)
{
    // Entry point for user edits. The selected record, not the sender, decides which view's
    // controls are compared and which list is saved; without a selected record nothing happens.
    if (m_loading)
        return;
    const std::shared_ptr<ModelRecord> record = selectedRecord();
    // A change of how the server is reached is the user's answer to a certificate question left
    // open: the host is tried again.
    const auto connectionEdit = [sender](const AccountSettingsView &v) {
        // id() gives -1 for a button outside the group, so a check box such as the junk one does
        // not count as a connection change.
        return sender == v.serverAddress || sender == v.port || sender == v.userName || sender == v.password
               || (qobject_cast<QAbstractButton *>(sender) && v.secureConnectionType->id(qobject_cast<QAbstractButton *>(sender)) >= 0);
    };
    if (const MailAccountPtr account = asAccount(record)) {
        const AccountSettingsView &v = account->accountType() == kAccountTypePOP ? m_pop : m_imap;
        editAccount(v, account, sender);
        MailAccountsController::sharedController()->save();
        // Asked for after the edit, so when the address field was changed this is the new host,
        // not the one left behind.
        if (connectionEdit(v))
            shell::CertificateTrust::userRetries(account->serverAddress());
    } else if (const SMTPServerPtr server = asServer(record)) {
        editSMTPServer(server, sender);
        SMTPServersController::sharedController()->save();
        if (connectionEdit(m_smtp))
            shell::CertificateTrust::userRetries(server->serverAddress());
    }
}

// Blocks until the user answers and returns true for the default button alone. An empty address is
// replaced by a general wording, so the sentence stays readable.
bool TBVAccountPreferences::confirmUnencrypted(const QString &server)
{
    shell::AlertRequest alert;
    alert.messageText = L("unencryptedConnectionTitle", "Connect without encryption?");
    alert.informativeText = L("unencryptedConnectionText",
                              "With no encryption, your password and your mail travel unencrypted between this "
                              "computer and %1, where others on the network can read them.")
                                .arg(server.isEmpty() ? L("theServer", "the server") : server);
    alert.defaultButton = L("useUnencrypted", "Connect Unencrypted");
    alert.alternateButton = L("cancelButtonText", "Cancel");
    return shell::Alerts::run(alert) == shell::AlertDefaultReturn;
}

void TBVAccountPreferences::applySecureConnectionType(const AccountSettingsView &v, const std::shared_ptr<ModelRecord> &record)
{
    // checkedId() is -1 when no button is checked; there is then nothing to apply.
    const int type = v.secureConnectionType->checkedId();
    if (type < 0)
        return;
    const MailAccountPtr account = asAccount(record);
    const SMTPServerPtr server = asServer(record);
    // For a record that is neither account nor server, stored equals type. The question below is
    // then skipped, and with it the use of a null server.
    const int stored = account ? account->secureConnectionType() : server ? server->secureConnectionType() : type;
    // No encryption is a choice the user confirms; declined, the stored kind stays.
    if (type == kSecurityNone && stored != kSecurityNone && !m_loading &&
        !confirmUnencrypted(account ? account->serverAddress() : server->serverAddress())) {
        // The user's click has already moved the selection, so the button of the stored kind has
        // to be checked again.
        if (QAbstractButton *cell = v.secureConnectionType->button(stored))
            cell->setChecked(true);
        return;
    }
    v.defaultPort->setText(QString::number(defaultPort(record, type)));
    // The set-up's port rule: a standard port follows the kind of security, a chosen one stays.
    const int current = v.port->text().trimmed().toInt();
    const int port = account ? refreshedIncomingPort(current, account->accountType(), type)
                             : refreshedOutgoingPort(current, type);
    // A field reading as 0 is rewritten even if the port did not change, so that an empty field
    // ends up showing a number.
    if (port != current || current == 0)
        v.port->setText(QString::number(port));
    if (account) {
        // The kind of security is stored on each pass, the port just when the rule changed it.
        account->setSecureConnectionType(type);
        if (port != current)
            account->setServerPort(port);
        // Saved here although controlAction() saves too: the load functions and
        // connectionDiscovered() call this method directly.
        MailAccountsController::sharedController()->save();
    } else if (server) {
        server->setSecureConnectionType(type);
        if (port != current)
            server->setServerPort(port);
        SMTPServersController::sharedController()->save();
    }
}

// Finds the edited control by comparing pointers and writes that one value. The caller saves the
// list afterwards, also when a branch returns early. Controls that the IMAP view lacks are null
// and match no real sender.
void TBVAccountPreferences::editAccount(const AccountSettingsView &v, const MailAccountPtr &account, QObject *sender)
{
    // Passwords are taken as typed: a space at either end may be part of one.
    const auto text = [sender] { return qobject_cast<QLineEdit *>(sender)->text().trimmed(); };
    if (sender == v.description) {
        account->setName(text());
        // Changes the text of the row in place; a rebuilt outline would load the view again under
        // the user's hands. The parent test leaves out the headings.
        if (QTreeWidgetItem *item = m_outline->currentItem(); item && item->parent())
            item->setText(0, account->name());
        ModelManager::defaultManager().accountDidChangeName(account);
    } else if (sender == v.userName || sender == v.serverAddress) {
        const QString key = sender == v.userName ? QStringLiteral("username") : QStringLiteral("serverAddress");
        // Server and user name are part of what the password is stored under, so they are not set
        // directly. A failed move is logged and not shown to the user.
        if (!changeLoginKeepingPassword(account, key, text()))
            TBVLog("The password of %s could not follow its new login", qPrintable(account->name()));
    } else if (sender == v.password) {
        account->setPassword(v.password->text());
    } else if (sender == v.fullName) {
        account->setFullName(text());
    } else if (sender == v.emailAddress) {
        account->setEmailAddress(text());
    } else if (sender == v.smtpServers) {
        account->setSmtpServerID(v.smtpServers->currentData().toInt());
    } else if (sender == v.port) {
        // Yields a port, or nothing for input to refuse. An empty field gives 0, "587" gives 587;
        // "70000" is above the limit, "-1" below it and "99x" not a number, and these three give
        // nothing. Parsing as 64 bits keeps large numbers from wrapping into the valid range.
        const std::optional<int> port = [&]() -> std::optional<int> {
            bool ok = false;
            const qint64 n = text().toLongLong(&ok);
            if (text().isEmpty())
                return 0;
            return ok && n >= 0 && n <= kMaxPort ? std::optional<int>(int(n)) : std::nullopt;
        }();
        if (!port) {
            shell::Alerts::beep();
            // Refused input is replaced by the stored port, so the field does not go on showing a
            // number that is not in use.
            v.port->setText(QString::number(account->serverPort()));
            return;
        }
        account->setServerPort(*port);
    } else if (auto *cell = qobject_cast<QAbstractButton *>(sender); cell && v.secureConnectionType->id(cell) >= 0) {
        applySecureConnectionType(v, account);
    } else if (sender == v.moveJunk) {
        // Checking the box stores whatever the location pop-up shows, 100 or 101; unchecking
        // stores 102 and leaves the pop-up's choice in place for the next time.
        v.junkLocation->setEnabled(v.moveJunk->isChecked());
        account->setJunkMailAction(v.moveJunk->isChecked() ? v.junkLocation->currentData().toInt() : kNoJunkMove);
    } else if (sender == v.junkLocation) {
        account->setJunkMailAction(v.junkLocation->currentData().toInt());
    } else if (sender == v.checkInterval) {
        account->setUpdateInboxInterval(v.checkInterval->currentData().toInt() * 60);
    } else if (sender == v.leaveOnServer) {
        account->setLeaveMessagesOnServer(v.leaveOnServer->isChecked());
        // After the setter, because updatePOPEnabling() reads this setting from the account and
        // not from the check box.
        updatePOPEnabling(account);
    } else if (sender == v.deleteWhenMoved) {
        account->setDeleteFromServerWhenMoved(v.deleteWhenMoved->isChecked());
    } else if (sender == v.deleteOld) {
        account->setDeleteOldMessages(v.deleteOld->isChecked());
        updatePOPEnabling(account);
    } else if (sender == v.maximumAge) {
        account->setMaximumMailAgeInDays(v.maximumAge->currentData().toInt());
    } else if (sender == v.drafts || sender == v.sent || sender == v.junk || sender == v.trash) {
        auto *box = static_cast<QComboBox *>(sender);
        // These names are keys, not texts for display: loadSpecialFolderButton() asks for the
        // stored choice under the same four, so they must not be localized. The value stored with
        // them is the mailbox URL in the item data.
        const QString folder = box == v.drafts ? QStringLiteral("Drafts") : box == v.sent ? QStringLiteral("Sent")
                               : box == v.junk ? QStringLiteral("Junk") : QStringLiteral("Trash");
        account->setSpecialFolder(folder, box->currentData().toString());
    } else if (sender == v.signatures) {
        const int tag = v.signatures->currentData().toInt();
        // "Add a signature..." is a command, not a value. The pop-up first goes back to the stored
        // signature, so a cancelled sheet leaves the right one showing; a signature that is added
        // comes in through the notification observed by the pane, which rebuilds the list.
        if (tag == kAddSignatureTag) {
            const int i = v.signatures->findData(account->signatureID().value_or(0));
            v.signatures->setCurrentIndex(i >= 0 ? i : 0);
            openAddSignatureSheet(window());
        } else {
            account->setSignatureID(tag);
        }
    }
}

// The two deletion options make sense while messages are left on the server, and the age needs
// "Delete from the server after" as well. With leaving on and deletion off, both boxes are enabled
// and the age is not. Just the enabling changes; the stored values are kept for when the options
// return.
void TBVAccountPreferences::updatePOPEnabling(const MailAccountPtr &account)
{
    const AccountSettingsView &v = m_pop;
    const bool leaves = account->accountType() == kAccountTypePOP && account->leaveMessagesOnServer();
    v.deleteWhenMoved->setEnabled(leaves);
    v.deleteOld->setEnabled(leaves);
    v.maximumAge->setEnabled(leaves && v.deleteOld->isChecked());
}

// The outgoing counterpart of editAccount(), with the same rules for logins, passwords and ports.
// The caller saves the server list.
void TBVAccountPreferences::editSMTPServer(const SMTPServerPtr &server, QObject *sender)
{
    const AccountSettingsView &v = m_smtp;
    if (sender == v.userName || sender == v.serverAddress) {
        const QString key = sender == v.userName ? QStringLiteral("username") : QStringLiteral("serverAddress");
        if (!changeLoginKeepingPassword(server, key, qobject_cast<QLineEdit *>(sender)->text().trimmed()))
            TBVLog("The password of %s could not follow its new login", qPrintable(server->name()));
    } else if (sender == v.password) {
        server->setPassword(v.password->text());
    } else if (sender == v.port) {
        bool ok = false;
        const QString text = v.port->text().trimmed();
        const qint64 n = text.isEmpty() ? 0 : text.toLongLong(&ok);
        // An empty field leaves ok false although 0 is a valid result, hence the extra test for
        // text. "" is stored as 0, while "abc", "-1" and "65536" are refused and the stored port
        // is shown again.
        if ((!ok && !text.isEmpty()) || n < 0 || n > kMaxPort) {
            shell::Alerts::beep();
            v.port->setText(QString::number(server->serverPort()));
            return;
        }
        server->setServerPort(int(n));
    } else if (auto *cell = qobject_cast<QAbstractButton *>(sender); cell && v.secureConnectionType->id(cell) >= 0) {
        applySecureConnectionType(v, server);
    } else if (sender == v.useAuthentication) {
        server->setUseAuthentication(v.useAuthentication->isChecked());
        // The login is disabled, not erased, so it is still there when authentication is turned on
        // again.
        v.userName->setEnabled(v.useAuthentication->isChecked());
        v.password->setEnabled(v.useAuthentication->isChecked());
    }
}

// ---------------------------------------------------------------- adding and removing

void TBVAccountPreferences::createNewAccount()
{
    // The wizard's new account rebuilds the outline through the observers, so no fill() is needed
    // here; a discovery on the current record is ended beforehand.
    cancelDiscoveryOfSecureConnectionType();
    openAccountWizard(window(), AccountWizardStart::NewAccount);
}

void TBVAccountPreferences::startImportSession()
{
    openAccountWizard(window(), AccountWizardStart::Import);
}

void TBVAccountPreferences::removeSelectedObject()
{
    // Held in a local for the whole method, so the question and the removal concern the same node
    // even if the outline is rebuilt while the alert is open.
    const NodePtr node = selectedNode();
    if (!node)
        return;
    shell::AlertRequest alert;
    alert.alternateButton = L("cancelButtonText", "Cancel");
    if (asServer(node->account())) {
        alert.messageText = L("removeSMTPServerTitle", "Remove Outgoing Account");
        alert.informativeText = L("removeSMTPServerMessage",
                                  "Are you sure you want to remove this SMTP server? Tamblevor Mail will not be able "
                                  "to use this server to send mail anymore. This operation cannot be undone.");
    } else {
        alert.messageText = L("removeMailAccountTitle", "Remove Mail Account");
        alert.informativeText = L("removeMailAccountMessage",
                                  "Are you sure you want to remove the mail account \"%1\"?\n\nThis will delete the "
                                  "account information and all the associated messages and mailboxes. This operation "
                                  "cannot be undone. Messages stored on the server will not be affected.")
                                    .arg(node->displayName());
    }
    if (shell::Alerts::run(alert) != shell::AlertDefaultReturn)
        return;
    ModelManager::defaultManager().deleteObjects({node});
    // Done directly rather than left to the observers, which are registered just while the pane is
    // current. The removed record is no longer found, so the empty page follows.
    fill();
}

// ---------------------------------------------------------------- discovery

void TBVAccountPreferences::discoverSecureConnectionType(QPushButton *button)
{
    // Starts a discovery for the selected record, or stops the running one when pressed again. The
    // controls are locked, the test runs elsewhere, and connectionDiscovered() takes the answer on
    // the main thread. m_discovering, m_discoverView, m_discoverButton and
    // m_accountBeingDiscovered are set together and reset together in endDiscoveryControls().
    const std::shared_ptr<ModelRecord> record = selectedRecord();
    if (!record)
        return;
    if (m_discovering) {
        // The same button, now "Cancel": the run stops and its answer is dropped.
        if (m_discoverButton)
            m_discoverButton->setEnabled(false);
        // m_discovering and the command stay set here. The answer of the aborted run is thus still
        // recognized by connectionDiscovered(), which frees the controls and then leaves because
        // of isAborting(). The disabled button prevents a second press until then.
        if (m_discoveryCommand)
            m_discoveryCommand->abort();
        return;
    }
    const AccountSettingsView *v = shownView();
    if (!v || v->discover != button)
        return;
    // A port still being typed has to reach the record before the test reads it. With the flag
    // cleared first, the focus loss caused by disabling the field does not store it a second time.
    v->port->setModified(false);
    controlAction(v->port);
    m_discovering = true;
    m_discoverView = v;
    m_discoverButton = button;
    v->port->setEnabled(false);
    for (QAbstractButton *cell : v->secureConnectionType->buttons())
        cell->setEnabled(false);
    button->setText(L("localizedCancelString", "Cancel"));
    v->discoverProgress->show();
    m_accountBeingDiscovered = record;
    // The pane may be gone when the answer comes. The guard is tested on the main thread, where
    // the pane is also destroyed.
    QPointer<TBVAccountPreferences> self(this);
    m_discoveryCommand = m_discoverer(record, [self](TaskCommand *command) {
        // Keeps the command alive until the queued call has run, even if the pane has let go of
        // its own reference by then.
        tbv::Ref<TaskCommand> keep(command);
        // Queued even when the answer comes at once: the call cannot run before this method has
        // returned, and by then m_discoveryCommand is set for the comparison.
        QMetaObject::invokeMethod(
            qApp, [self, keep] {
                if (self)
                    self->connectionDiscovered(keep.get());
            },
            Qt::QueuedConnection);
    });
    // The test could not start, so no answer will come to free the controls; they are reset here.
    if (!m_discoveryCommand) {
        cancelDiscoveryOfSecureConnectionType();
        shell::Alerts::beep();
    }
}

// Gives the controls back and forgets the run, whatever its outcome. It leaves m_discoveryCommand
// alone: both callers clear it before calling.
void TBVAccountPreferences::endDiscoveryControls()
{
    if (const AccountSettingsView *v = m_discoverView) {
        v->port->setEnabled(true);
        for (QAbstractButton *cell : v->secureConnectionType->buttons())
            cell->setEnabled(true);
        v->discoverProgress->hide();
    }
    if (m_discoverButton) {
        m_discoverButton->setText(L("localizedDiscoverString", "Discover"));
        m_discoverButton->setEnabled(true);
    }
    m_discovering = false;
    m_accountBeingDiscovered.reset();
    m_discoverButton = nullptr;
    m_discoverView = nullptr;
}

// Ends a run at once, without waiting for its answer as the "Cancel" button does. With the command
// dropped and m_discovering false, a late answer fails the first test in connectionDiscovered().
// Calling it with no run is harmless, so the places that change the selection, the tab or the pane
// do so without asking.
void TBVAccountPreferences::cancelDiscoveryOfSecureConnectionType()
{
    if (!m_discovering)
        return;
    if (m_discoveryCommand)
        m_discoveryCommand->abort();
    m_discoveryCommand = {};
    endDiscoveryControls();
}

void TBVAccountPreferences::connectionDiscovered(TaskCommand *command)
{
    assertMainThread("the discovery's answer is queued to the main thread; it fills the pane's fields");
    // Only the answer of the running discovery counts.
    if (!m_discovering || !command || command != m_discoveryCommand.get() || !m_discoverView)
        return;
    // Copied first, because endDiscoveryControls() resets both members. The view pointer itself
    // stays good, as it refers to a member of the pane.
    const std::shared_ptr<ModelRecord> record = m_accountBeingDiscovered;
    const AccountSettingsView *v = m_discoverView;
    m_discoveryCommand = {};
    endDiscoveryControls();
    // Tested after the controls are freed, so that an aborted run gives them back too. An answer
    // for a record that is no longer selected would fill the wrong view.
    if (command->isAborting() || record != selectedRecord())
        return;
    // The run started from a settings view's own button, so the record is a mail account or,
    // failing that, a server.
    const QString server = asAccount(record) ? asAccount(record)->serverAddress() : asServer(record)->serverAddress();
    // The set-up's reading of a server test: the safest connection that answered; a certificate
    // that did not verify goes through the certificate step, a plain-only answer needs consent.
    const DiscoveredConnection found = chooseDiscoveredConnection(command->response());
    // Declining the certificate leaves the record and the fields as they were.
    if (found.secureConnectionType && found.untrustedCertificate && !shell::CertificateTrust::askToTrust(server))
        return;
    // A type of 0 means that no encrypted connection was found. Once the user accepts a plain one,
    // type becomes kSecurityNone and must pass the second test for 0, so that constant has to stay
    // different from 0.
    int type = found.secureConnectionType;
    int port = found.port;
    if (!type && found.plainOnly) {
        if (!confirmUnencrypted(server))
            return;
        type = kSecurityNone;
        port = found.plainPort;
    }
    if (!type) {
        window()->raise();
        shell::alertNothingDiscovered(command->response().value(QStringLiteral("error")).toString());
        return;
    }
    // The host is tried again with what was found.
    shell::CertificateTrust::userRetries(server);
    // applySecureConnectionType() reads port and kind from the controls, not from the record, so
    // both must show the result before it is called; otherwise it would work from the old ones.
    v->port->setText(QString::number(port));
    if (const MailAccountPtr account = asAccount(record)) {
        account->setServerPort(port);
        account->setSecureConnectionType(type);
    } else if (const SMTPServerPtr s = asServer(record)) {
        s->setServerPort(port);
        s->setSecureConnectionType(type);
    }
    if (QAbstractButton *cell = v->secureConnectionType->button(type))
        cell->setChecked(true);
    // The choice was confirmed above; the port rule and the save follow.
    const bool loading = m_loading;
    // While this is set, applySecureConnectionType() does not ask about missing encryption again.
    // The earlier value is restored afterwards rather than assuming false.
    m_loading = true;
    applySecureConnectionType(*v, record);
    m_loading = loading;
}

} // namespace tbv::views
