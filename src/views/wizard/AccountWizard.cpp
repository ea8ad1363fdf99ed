/*
 * Runs the pages that collect an identity, an incoming server and an outgoing server, and stores
 * the result as a mail account with its outgoing server. Clicks pass through buttonClicked, which
 * checks the page shown, prepares the next one and notes in that page's Back button where it
 * leads. Continue on the incoming page builds an account that lives in m_tempMailAccount, with its
 * password in m_tempPassword, and addOutgoingServerAndAccount stores both later; with no such
 * account it stores the outgoing server alone. m_keychainProblem, refreshed by checkKeychain,
 * decides whether passwords go to the keychain or stay in memory. finished() takes effect once: it
 * aborts running server tests, tells the owner and disposes of the sheet.
 */
#include "platform/ThreadChecks.h"
#include "views/wizard/AccountWizard.h"
#include "views/wizard/AccountWizardImportPage.h"

#include "core/AccountSetupRules.h"
#include "core/AccountTypes.h"
#include "models/AutofillData.h"
#include "models/Controllers.h"
#include "models/PasswordStore.h"
#include "platform/Localized.h"
#include "shell/Alerts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <utility>

namespace tbv::views {

namespace {

// The one set of services that all wizards share. It is built at first use, so setServices may run
// before any wizard exists.
AccountWizard::Services &servicesSlot()
{
    static AccountWizard::Services s;
    return s;
}

// Name of the dynamic property in which a Back button carries the identifier of the page it
// returns to.
const char *kRepresentedObject = "representedObject";

QString errorTextForPages()
{
    return L("accountWizardGeneralTabErrorText", "Please correct the above errors before continuing...");
}

// Gives -1 when no button of the group is checked. The ids serve directly as the choices compared
// in buttonClicked and as the security values stored in accounts and servers.
int checkedTag(QButtonGroup *group)
{
    return group->checkedId();
}

} // namespace

// Replaces the whole set at once. A reference obtained earlier from services() stays valid but
// shows the new contents.
void AccountWizard::setServices(Services services)
{
    servicesSlot() = std::move(services);
}

const AccountWizard::Services &AccountWizard::services()
{
    return servicesSlot();
}

// The order matters: buildPages makes the view and the controls that everything below uses,
// connectControls finds the controls by searching that view, and the resets write into them. The
// first page is chosen last, because checkKeychain also fills a label on one of the pages.
AccountWizard::AccountWizard(std::function<void()> callback, WizardType type, QWidget *sheetParent)
    : m_callback(std::move(callback)), m_wizardType(type)
{
    assertMainThread("widgets are made and used on the GUI thread");
    // The shared table starts its download (once per process) the first time a wizard opens.
    AutofillData::autofillData();
    buildPages();
    if (m_wizardType == PrefsWizard) {
        m_wizardWindow = new QDialog(sheetParent ? sheetParent->window() : nullptr);
        m_wizardWindow->setObjectName(QStringLiteral("PrefsAccountWizard"));
        m_wizardWindow->setWindowTitle(L("accountWizardWindowTitle", "Add Account"));
        // With a parent the sheet blocks just the window it belongs to; without one there is no
        // such window, so it blocks the whole application.
        m_wizardWindow->setWindowModality(sheetParent ? Qt::WindowModal : Qt::ApplicationModal);
        auto *layout = new QVBoxLayout(m_wizardWindow);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_wizardView);
        m_wizardWindow->resize(620, 470);
        // Closing the sheet by its window button is Cancel.
        connect(m_wizardWindow, &QDialog::rejected, this, [this] {
            if (!m_finished)
                finished();
        });
    }
    // The view owns the wizard: whoever removes the view removes the wizard with it.
    setParent(m_wizardView);
    connectControls();
    resetAddFields();
    resetAddErrors();
    resetImportErrors();
    // Whether the import page finds accounts picks the variant of the welcome page. The page is
    // only remembered in m_welcomePage here, since the keychain page may have to come first and
    // leads to it later.
    const bool importable = m_importPage->accountsToImport();
    if (m_wizardType == PrefsWizard)
        m_welcomePage = importable ? QStringLiteral("welcomeImportPref") : QStringLiteral("welcomeAddPref");
    else
        m_welcomePage = importable ? QStringLiteral("welcomeImport") : QStringLiteral("welcomeAdd");
    // Before anything is typed: where its password will go.
    selectPage(checkKeychain() ? m_welcomePage : QStringLiteral("noKeychain"));
}

// Asks anew on each call, so Check Again can clear an earlier problem. m_keychainProblem keeps the
// raw reason, which keepPassword and addOutgoingServerAndAccount test for being empty; the label
// gets a tidied copy.
bool AccountWizard::checkKeychain()
{
    m_keychainProblem = PasswordStore::shared()->unavailableReason();
    if (m_keychainProblem.isEmpty())
        return true;
    // The reason is not empty here, so its first character can be changed. For example "no
    // keychain answers" is shown as "No keychain answers."
    QString reason = m_keychainProblem;
    reason[0] = reason[0].toUpper();
    if (!reason.endsWith(QLatin1Char('.')))
        reason += QLatin1Char('.');
    m_noKeychainTabReasonField->setText(reason);
    return false;
}

AccountWizard::~AccountWizard()
{
    // Covers a view that is removed without finished() having run. Otherwise a test could still
    // answer to a wizard that is gone; after finished() both functions are empty and nothing is
    // called twice.
    if (m_abortDiscovery)
        m_abortDiscovery();
    if (m_abortCheck)
        m_abortCheck();
}

// The caller must not delete the result: the wizard is a child of its view, which goes with the
// dialog that finished() disposes of. The empty callback means nobody is told at the end.
AccountWizard *AccountWizard::startPrefsAccountWizard(QWidget *parent)
{
    auto *wizard = new AccountWizard({}, PrefsWizard, parent);
    wizard->startPrefsSheet();
    return wizard;
}

AccountWizard *AccountWizard::startPrefsAccountWizardForImport(QWidget *parent)
{
    auto *wizard = new AccountWizard({}, PrefsWizard, parent);
    wizard->startPrefsSheetForImport();
    return wizard;
}

void AccountWizard::startPrefsSheet()
{
    // A start-up wizard has no window of its own, so this does nothing for it; its owner shows the
    // view.
    if (m_wizardWindow)
        m_wizardWindow->show();
}

void AccountWizard::startPrefsSheetForImport()
{
    startPrefsSheet();
    // Asked for: the import page, also where no program's data was found (files chosen by hand can
    // still be imported). Without a keychain its page comes first and leads here.
    m_welcomePage = QStringLiteral("welcomeImportPref");
    // The import choice must be checked before the click below, because buttonClicked reads the
    // checked id to decide where to go. If the keychain page is showing, the choice stays checked
    // until the user reaches the welcome page.
    m_welcomeImportPrefIncomingOutgoingImportMatrix->button(102)->setChecked(true);
    if (currentPage() != QLatin1String("noKeychain"))
        buttonClicked(m_welcomeImportPrefTabContinueButton);
}

// Connects to signals that Qt sends for user actions and not for changes made by code. The methods
// that fill or clear fields therefore trigger no checks and no questions, and must update
// dependent values themselves.
void AccountWizard::connectControls()
{
    // Takes in every push button below the view, including ones added to a page later. A button
    // that buttonClicked does not know runs through its chain of comparisons without effect.
    for (QPushButton *button : m_wizardView->findChildren<QPushButton *>())
        connect(button, &QPushButton::clicked, this, [this, button] { buttonClicked(button); });
    connect(m_incomingTabAccountTypeButton, &QComboBox::activated, this, [this] { buttonClicked(m_incomingTabAccountTypeButton); });
    connect(m_incomingSecureConnectionType, &QButtonGroup::idClicked, this,
            [this](int id) { securityCellClicked(m_incomingSecureConnectionType, id, true); });
    connect(m_outgoingSecureConnectionType, &QButtonGroup::idClicked, this,
            [this](int id) { securityCellClicked(m_outgoingSecureConnectionType, id, false); });
    connect(m_outgoingUseAuthenticationCheckBox, &QCheckBox::clicked, this, [this] { buttonClicked(m_outgoingUseAuthenticationCheckBox); });
    // textEdited, unlike textChanged, stays silent on setText and clear, so resetAddFields and
    // fillFromProviderTable do not start a recheck for each field they write.
    for (QLineEdit *field : m_wizardView->findChildren<QLineEdit *>())
        connect(field, &QLineEdit::textEdited, this, [this, field] { controlTextDidChange(field); });
}

// Relies on each page's object name being its identifier; empty while the stack has no page.
QString AccountWizard::currentPage() const
{
    const QWidget *page = m_wizardTabView->currentWidget();
    return page ? page->objectName() : QString();
}

void AccountWizard::selectPage(const QString &identifier)
{
    // An unknown or empty identifier leaves the current page in place. That also covers a Back
    // button whose property was never set.
    QWidget *page = m_pages.value(identifier);
    if (!page)
        return;
    m_wizardTabView->setCurrentWidget(page);
    QWidget *first = nullptr;
    if (identifier == QLatin1String("generalAccountInfo"))
        first = m_generalTabAccountNameField;
    else if (identifier == QLatin1String("incoming"))
        first = m_incomingTabUserNameField;
    else if (identifier == QLatin1String("outgoing"))
        first = m_outgoingTabUserNameField;
    else if (identifier == QLatin1String("import"))
        first = m_importPage->outline();
    if (first)
        first->setFocus();
}

// Moves on, telling the destination's back button where it leads.
void AccountWizard::goTo(const QString &identifier, QPushButton *backButton, const QString &back)
{
    // The destination's button is given here, not the one on the page being left: the same page
    // can be reached from several places, so its way back is set on each arrival.
    if (backButton)
        backButton->setProperty(kRepresentedObject, back);
    selectPage(identifier);
}

// Central dispatch, by the identity of the sender. Branches that move forward check first, then
// prepare the next page, then show it; a failed check returns early and leaves the page with its
// marks.
void AccountWizard::buttonClicked(QObject *sender)
{
    // deleteLater leaves the wizard alive until the event loop runs again, so clicks arriving
    // after finished() have to be ignored.
    if (!sender || m_finished)
        return;
    if (sender == m_noKeychainTabContinueButton) {
        // Goes on with m_keychainProblem still set, which makes keepPassword hold the passwords in
        // memory.
        selectPage(m_welcomePage);
    } else if (sender == m_noKeychainTabCheckAgainButton) {
        // While the keychain still does not answer, the page stays and shows the fresh reason.
        if (checkKeychain())
            selectPage(m_welcomePage);
    } else if (sender == m_noKeychainTabCancelButton) {
        finished();
    } else if (sender == m_welcomeAddPrefTabContinueButton || sender == m_welcomeImportPrefTabContinueButton) {
        // Both preference welcome pages share this branch and the ids 100 (account with its
        // servers), 101 (straight to the outgoing page) and 102 (import). 102 counts only on the
        // page that offers import, and it leaves before resetAddFields. With no choice checked the
        // id is -1 and no page change follows.
        const bool importPage = sender == m_welcomeImportPrefTabContinueButton;
        const QString back = importPage ? QStringLiteral("welcomeImportPref") : QStringLiteral("welcomeAddPref");
        const int tag = checkedTag(importPage ? m_welcomeImportPrefIncomingOutgoingImportMatrix : m_welcomeAddPrefIncomingOutgoingMatrix);
        if (tag == 102 && importPage) {
            welcomeImport(m_welcomeImportPrefTabContinueButton, back);
            return;
        }
        resetAddFields();
        if (tag == 100)
            goTo(QStringLiteral("generalAccountInfo"), m_generalTabBackButton, back);
        else if (tag == 101)
            goTo(QStringLiteral("outgoing"), m_outgoingTabBackButton, back);
    } else if (sender == m_welcomeAddPrefTabCancelButton || sender == m_welcomeImportPrefTabCancelButton) {
        finished();
    } else if (sender == m_welcomeImportTabAddButton) {
        resetAddFields();
        goTo(QStringLiteral("generalAccountInfo"), m_generalTabBackButton, QStringLiteral("welcomeImport"));
    } else if (sender == m_welcomeImportTabImportButton) {
        welcomeImport(m_welcomeImportTabImportButton, QStringLiteral("welcomeImport"));
    } else if (sender == m_welcomeAddTabNextButton) {
        resetAddFields();
        goTo(QStringLiteral("generalAccountInfo"), m_generalTabBackButton, QStringLiteral("welcomeAdd"));
    } else if (sender == m_importPage->importButton()) {
        m_importPage->importSelectedAccounts();
    } else if (sender == m_importPage->backButton() || sender == m_generalTabBackButton || sender == m_incomingTabBackButton
               || sender == m_outgoingTabBackButton) {
        // The property was set by goTo or welcomeImport when the page was entered.
        selectPage(sender->property(kRepresentedObject).toString());
    } else if (sender == m_importPage->cancelButton() || sender == m_generalTabCancelButton || sender == m_incomingTabCancelButton
               || sender == m_outgoingTabCancelButton || sender == m_finishAddTabFinishButton
               || sender == m_finishImportTabFinishButton) {
        finished();
    } else if (sender == m_generalTabContinueButton) {
        // The table lookup needs an address that passed the check, so it comes second. It runs on
        // each Continue, and a domain the table knows fills the server pages again.
        if (!checkGeneralSettings())
            return;
        fillFromProviderTable();
        goTo(QStringLiteral("incoming"), m_incomingTabBackButton, QStringLiteral("generalAccountInfo"));
    } else if (sender == m_incomingTabAccountTypeButton) {
        refreshIncomingSecuritySettings();
    } else if (sender == m_incomingDiscoverSecureConnectionTypeButton || sender == m_outgoingDiscoverSecureConnectionTypeButton) {
        discoverSecureConnectionType(static_cast<QAbstractButton *>(sender));
    } else if (sender == m_incomingTabContinueButton) {
        if (!checkIncomingSettings())
            return;
        // Must come before the page change, since it also prefills the outgoing page. It builds a
        // new account on each Continue, so changes made after going Back are taken in.
        buildTemporaryAccount();
        goTo(QStringLiteral("outgoing"), m_outgoingTabBackButton, QStringLiteral("incoming"));
    } else if (sender == m_outgoingTabContinueButton) {
        // A second click while the servers are still being asked must not start another check.
        if (!checkOutgoingSettings() || checkingServers())
            return;
        checkServersThenAdd();
    } else if (sender == m_outgoingUseAuthenticationCheckBox) {
        // Switching authentication off only disables the two fields. Their text stays for
        // switching it on again, and addOutgoingServerAndAccount leaves it out meanwhile.
        const bool on = m_outgoingUseAuthenticationCheckBox->isChecked();
        m_outgoingTabUserNameField->setEnabled(on);
        m_outgoingTabPasswordField->setEnabled(on);
    } else if (sender == m_finishAddTabAddButton) {
        resetAddFields();
        goTo(QStringLiteral("generalAccountInfo"), m_generalTabBackButton, QStringLiteral("finishAdd"));
    } else if (sender == m_finishImportTabAddButton) {
        resetAddFields();
        goTo(QStringLiteral("generalAccountInfo"), m_generalTabBackButton, QStringLiteral("finishImport"));
    } else if (sender == m_finishImportTabImportButton) {
        // Returns to the import page without calling open() again, unlike welcomeImport.
        goTo(QStringLiteral("import"), m_importPage->backButton(), QStringLiteral("finishImport"));
    }
}

void AccountWizard::welcomeImport(QPushButton *sender, const QString &back)
{
    // The button is off while open() runs, so a click handled in the meantime cannot open the
    // import page a second time.
    sender->setEnabled(false);
    if (m_welcomeImportTabProgressIndicator)
        m_welcomeImportTabProgressIndicator->show();
    m_importPage->open();
    m_importPage->backButton()->setProperty(kRepresentedObject, back);
    sender->setEnabled(true);
    if (m_welcomeImportTabProgressIndicator)
        m_welcomeImportTabProgressIndicator->hide();
    selectPage(QStringLiteral("import"));
}

void AccountWizard::finished()
{
    if (m_finished)
        return;
    // Set before anything is called, so that a call coming back through an abort or the callback
    // returns at the check above.
    m_finished = true;
    // The member is emptied before the function runs. The destructor then finds nothing left to
    // abort, and checkingServers() is already false while its own abort runs.
    if (m_abortDiscovery)
        std::exchange(m_abortDiscovery, nullptr)();
    if (m_abortCheck)
        std::exchange(m_abortCheck, nullptr)();
    m_discoveryIdentifier = 0;
    if (m_callback)
        m_callback();
    if (m_wizardWindow) {
        // finished() is usually reached from a click on a button inside this window. Deleting it
        // directly would destroy the sender while its signal is still being delivered, hence
        // hiding now and deleting later.
        m_wizardWindow->hide();
        m_wizardWindow->deleteLater(); // takes the view and this wizard with it
    }
}

// ---------------------------------------------------------------- checks

bool AccountWizard::keepPassword(const MailAccountPtr &account, const SMTPServerPtr &server, const QString &password)
{
    // Exactly one of account and server is expected: with an account the server is ignored,
    // without one the server must not be null. The keychain can refuse, which gives false; keeping
    // in memory gives true and reveals the note on the last page.
    if (m_keychainProblem.isEmpty())
        return account ? account->setPassword(password) : server->setPassword(password);
    if (account)
        account->keepPasswordUntilQuit(password);
    else
        server->keepPasswordUntilQuit(password);
    m_finishAddTabPasswordNote->show();
    return true;
}

void AccountWizard::showPageError(QLabel *errorText, const QString &text)
{
    errorText->setText(text);
}

bool AccountWizard::checkGeneralSettings()
{
    // All three fields are tested before anything is decided, so every failing one is marked at
    // once. Text of spaces alone counts as empty.
    const bool name = !m_generalTabAccountNameField->text().trimmed().isEmpty();
    const bool fullName = !m_generalTabFullNameField->text().trimmed().isEmpty();
    const bool email = validateEmailAddress(m_generalTabEmailAddressField->text().trimmed());
    setMark(m_generalTabAccountNameErrorImageView, !name);
    setMark(m_generalTabFullNameErrorImageView, !fullName);
    setMark(m_generalTabEmailAddressErrorImageView, !email);
    // The member has the opposite sense of the return value: it is true while the page shows
    // errors, which makes controlTextDidChange check again as the user types.
    m_checkGeneralSettings = !(name && fullName && email);
    showPageError(m_generalTabErorTextField, m_checkGeneralSettings ? errorTextForPages() : QString());
    return !m_checkGeneralSettings;
}

bool AccountWizard::checkIncomingSettings()
{
    // The password is no condition here; an empty one passes and is later simply not stored.
    const bool user = !m_incomingTabUserNameField->text().trimmed().isEmpty();
    const bool server = validateServerAddress(m_incomingTabServerAddressField->text().trimmed());
    // A port outside 1 to 65535 is never stored (empty: the default).
    const bool port = parsePort(m_incomingServerPortField->text()).has_value();
    setMark(m_incomingTabUserNameErrorImageView, !user);
    setMark(m_incomingTabServerAddressErrorImageView, !server);
    setMark(m_incomingTabPortErrorImageView, !port);
    m_checkIncomingSettings = !(user && server && port);
    showPageError(m_incomingTabErorTextField, m_checkIncomingSettings ? errorTextForPages() : QString());
    return !m_checkIncomingSettings;
}

bool AccountWizard::checkOutgoingSettings()
{
    // Only the address and the port can hold this page back.
    const bool server = validateServerAddress(m_outgoingTabServerAddressField->text().trimmed());
    const bool port = parsePort(m_outgoingServerPortField->text()).has_value();
    setMark(m_outgoingTabServerAddressErrorImageView, !server);
    setMark(m_outgoingTabPortErrorImageView, !port);
    m_checkOutgoingSettings = !(server && port);
    showPageError(m_outgoingTabErorTextField, m_checkOutgoingSettings ? errorTextForPages() : QString());
    return !m_checkOutgoingSettings;
}

void AccountWizard::controlTextDidChange(QLineEdit *field)
{
    // A page is rechecked during typing only after its Continue failed, so nobody sees error marks
    // while filling it in for the first time. Once the recheck passes, the flag drops and typing
    // is quiet again.
    if (m_checkGeneralSettings
        && (field == m_generalTabEmailAddressField || field == m_generalTabFullNameField || field == m_generalTabAccountNameField))
        checkGeneralSettings();
    else if (m_checkIncomingSettings
             && (field == m_incomingTabUserNameField || field == m_incomingTabPasswordField
                 || field == m_incomingTabServerAddressField || field == m_incomingServerPortField))
        checkIncomingSettings();
    else if (m_checkOutgoingSettings
             && (field == m_outgoingTabUserNameField || field == m_outgoingTabPasswordField
                 || field == m_outgoingTabServerAddressField || field == m_outgoingServerPortField))
        checkOutgoingSettings();
}

void AccountWizard::resetAddFields()
{
    for (QLineEdit *field : {m_generalTabAccountNameField, m_generalTabFullNameField, m_generalTabEmailAddressField,
                             m_incomingTabUserNameField, m_incomingTabPasswordField, m_incomingTabServerAddressField,
                             m_outgoingTabUserNameField, m_outgoingTabPasswordField, m_outgoingTabServerAddressField})
        field->clear();
    m_incomingTabAccountTypeButton->setCurrentIndex(0);
    m_incomingTabCheckSettingsCheckbox->setChecked(true);
    m_outgoingTabCheckSettingsCheckbox->setChecked(true);
    resetAddErrors();
    resetImportErrors();
}

void AccountWizard::resetAddErrors()
{
    for (QLabel *mark : {m_generalTabAccountNameErrorImageView, m_generalTabFullNameErrorImageView,
                         m_generalTabEmailAddressErrorImageView, m_incomingTabUserNameErrorImageView,
                         m_incomingTabPasswordErrorImageView, m_incomingTabServerAddressErrorImageView,
                         m_incomingTabPortErrorImageView, m_outgoingTabUserNameErrorImageView,
                         m_outgoingTabPasswordErrorImageView, m_outgoingTabServerAddressErrorImageView,
                         m_outgoingTabPortErrorImageView})
        setMark(mark, false);
    for (QLabel *text : {m_generalTabErorTextField, m_incomingTabErorTextField, m_outgoingTabErorTextField})
        text->clear();
    // Must go together with the marks: a flag left true would bring the errors back at the next
    // keystroke in a cleared page.
    m_checkGeneralSettings = m_checkIncomingSettings = m_checkOutgoingSettings = false;
}

void AccountWizard::resetImportErrors()
{
    m_importPage->resetErrors();
}

// ---------------------------------------------------------------- provider table and records

void AccountWizard::fillFromProviderTable()
{
    // An address without a domain key, or a domain the table does not list, returns before any
    // field is written, so what the pages hold stays.
    const ProviderLookup lookup = providerLookupForAddress(m_generalTabEmailAddressField->text());
    if (lookup.domainKey.isEmpty())
        return;
    const QVariantMap entry = AutofillData::autofillData()->entryForDomain(lookup.domainKey);
    if (entry.isEmpty())
        return;
    // The value "userName" in an entry means that the server wants the part before the @. Any
    // other value, or none, gives the full address.
    auto userName = [&](const QVariantMap &side) {
        return side.value(QStringLiteral("userName")).toString() == QLatin1String("userName") ? lookup.localPart
                                                                                              : lookup.address;
    };
    // An entry that states no security means STARTTLS, as a new record does: never a plain login.
    auto security = [](const QVariantMap &side) {
        return side.contains(QStringLiteral("secureConnectionType")) ? side.value(QStringLiteral("secureConnectionType")).toInt()
                                                                     : int(kSecurityStartTLS);
    };
    const QVariantMap in = entry.value(QStringLiteral("incoming")).toMap();
    m_incomingTabUserNameField->setText(userName(in));
    m_incomingTabServerAddressField->setText(in.value(QStringLiteral("serverAddress")).toString());
    const int type = in.value(QStringLiteral("accountType")).toInt();
    // A type that the menu does not offer gives -1 and leaves the menu as it was.
    const int typeIndex = m_incomingTabAccountTypeButton->findData(type);
    if (typeIndex >= 0)
        m_incomingTabAccountTypeButton->setCurrentIndex(typeIndex);
    const int inSecurity = security(in);
    if (QAbstractButton *cell = m_incomingSecureConnectionType->button(inSecurity))
        cell->setChecked(true);
    // Checking a button from code does not send idClicked, so the last security choice has to be
    // recorded here by hand.
    m_lastIncomingSecurity = inSecurity;
    const int inDefault = defaultIncomingPort(type, inSecurity);
    // A port stated in the entry wins over the usual one. With a stated port of 2143 the field
    // shows 2143, while the label beside it still shows the default for this type and security.
    m_incomingServerPortField->setText(in.contains(QStringLiteral("port")) ? in.value(QStringLiteral("port")).toString()
                                                                           : QString::number(inDefault));
    m_incomingDefaultServerPortField->setText(QString::number(inDefault));

    // The outgoing side follows the same rules, except that it has no account type and its default
    // port depends on the security alone.
    const QVariantMap out = entry.value(QStringLiteral("outgoing")).toMap();
    m_outgoingTabUserNameField->setText(userName(out));
    m_outgoingTabServerAddressField->setText(out.value(QStringLiteral("serverAddress")).toString());
    const int outSecurity = security(out);
    if (QAbstractButton *cell = m_outgoingSecureConnectionType->button(outSecurity))
        cell->setChecked(true);
    m_lastOutgoingSecurity = outSecurity;
    const int outDefault = defaultOutgoingPort(outSecurity);
    m_outgoingServerPortField->setText(out.contains(QStringLiteral("port")) ? out.value(QStringLiteral("port")).toString()
                                                                            : QString::number(outDefault));
    m_outgoingDefaultServerPortField->setText(QString::number(outDefault));
}

void AccountWizard::buildTemporaryAccount()
{
    MailAccount::Settings s;
    s.name = m_generalTabAccountNameField->text().trimmed();
    s.username = m_incomingTabUserNameField->text().trimmed();
    s.serverAddress = m_incomingTabServerAddressField->text().trimmed();
    s.fullName = m_generalTabFullNameField->text().trimmed();
    s.emailAddress = m_generalTabEmailAddressField->text().trimmed();
    s.accountType = m_incomingTabAccountTypeButton->currentData().toInt();
    s.leaveMessagesOnServer = true;
    s.deleteFromServerWhenMoved = false;
    s.deleteOldMessages = false;
    s.maximumMailAgeInDays = 7;
    s.secureConnectionType = checkedTag(m_incomingSecureConnectionType);
    const int port = parsePort(m_incomingServerPortField->text()).value_or(0);
    // The type and the security must be set before this line, as the default port is derived from
    // both. A typed 2143 is kept; a port that is not above zero is replaced by the default.
    s.serverPort = port > 0 ? port : defaultIncomingPort(s.accountType, *s.secureConnectionType);
    m_tempMailAccount = MailAccount::accountWithSettings(s, false);
    // Kept until the account is added, then it goes to the keychain; taken as typed.
    m_tempPassword = m_incomingTabPasswordField->text();
    if (s.accountType == kAccountTypeIMAP)
        m_tempMailAccount->setUpdateInboxInterval(-300); // IDLE on the Inbox, and a look every five minutes

    // User name and server are filled in only where empty, so values from the provider table or
    // typed earlier survive. The password is different: each Continue on the incoming page copies
    // it over again.
    if (m_outgoingTabUserNameField->text().isEmpty())
        m_outgoingTabUserNameField->setText(s.username);
    m_outgoingTabPasswordField->setText(m_incomingTabPasswordField->text());
    if (m_outgoingTabServerAddressField->text().trimmed().isEmpty())
        m_outgoingTabServerAddressField->setText(guessOutgoingServer(s.serverAddress));
}

// Stores in an order that can be undone: duplicate test, outgoing server, passwords, and the
// account last. False leaves the outgoing page up with the reason on it.
bool AccountWizard::addOutgoingServerAndAccount()
{
    const bool useAuthentication = m_outgoingUseAuthenticationCheckBox->isChecked();
    const int security = checkedTag(m_outgoingSecureConnectionType);
    const int typedPort = parsePort(m_outgoingServerPortField->text()).value_or(0);
    const int port = typedPort > 0 ? typedPort : defaultOutgoingPort(security);
    const QString server = m_outgoingTabServerAddressField->text().trimmed();
    // Without authentication both values are empty, whatever the disabled fields still contain, so
    // no password is stored for the server.
    const QString user = useAuthentication ? m_outgoingTabUserNameField->text().trimmed() : QString();
    const QString password = useAuthentication ? m_outgoingTabPasswordField->text() : QString();
    auto smtp = SMTPServersController::sharedController();

    const MailAccountPtr account = m_tempMailAccount;
    auto accounts = MailAccountsController::sharedController();
    // Comes before the outgoing server is added, so a duplicate account leaves no new server
    // behind.
    if (account) {
        // A duplicate stores nothing: the page stays with the account list's own words.
        for (const MailAccountPtr &listed : accounts->accounts()) {
            if (!listed->isEqualToAccount(*account))
                continue;
            ControllerError error;
            accounts->addNewAccount(account, &error);
            showPageError(m_outgoingTabErorTextField, error.code ? error.localizedDescription + QLatin1Char(' ')
                                                                       + error.localizedFailureReason
                                                                 : L("duplicateAccountText", "Cannot create duplicate account"));
            return false;
        }
    }
    // The stored server of this user at this address is used as it is.
    SMTPServerError serverError;
    const SMTPServerPtr outgoing = smtp->addNewSMTPServer(user, std::nullopt, server, port, security, useAuthentication,
                                                          &serverError);
    // Code 0 means the server was added just now; otherwise an already stored one came back.
    // keychainFailed needs the difference, because it may remove only what this call added: other
    // accounts may use the stored server.
    const bool newServer = serverError.code == 0;
    auto keychainFailed = [&] {
        if (newServer)
            smtp->removeObject(outgoing);
        showPageError(m_outgoingTabErorTextField, L("passwordNotSavedText", "The password could not be saved in the keychain."));
        return false;
    };
    // Without a keychain the stored server of this user takes the password that just worked too.
    if ((newServer || !m_keychainProblem.isEmpty()) && !password.isEmpty() && !keepPassword(nullptr, outgoing, password))
        return keychainFailed();
    if (!account) {
        showFinishAddFor(false); // the outgoing server alone
        return true;
    }
    // A failure here leaves m_tempPassword filled, so another Continue tries again with it.
    if (!m_tempPassword.isEmpty() && !keepPassword(account, nullptr, m_tempPassword))
        return keychainFailed();
    // Cleared once it is kept. If adding the account fails below, a retry with the same account
    // does not store the password again.
    m_tempPassword.clear();
    // Account and server are linked in both directions before the server list is saved and the
    // account is announced, so whoever hears of the new account finds its outgoing server in
    // place.
    account->setSMTPServer(outgoing);
    if (const auto id = account->objectID())
        outgoing->addAccountID(*id);
    smtp->save();
    ControllerError error;
    // The flag and the view's property surround just this call, because the announcement is
    // expected during it. Both are taken back before the error is looked at, so the early return
    // cannot leave them set.
    m_addingAccount = true;
    m_wizardView->setProperty("addingAccount", true);
    accounts->addNewAccount(account, &error);
    m_wizardView->setProperty("addingAccount", false);
    m_addingAccount = false;
    if (error.code) {
        showPageError(m_outgoingTabErorTextField, error.localizedDescription + QLatin1Char(' ') + error.localizedFailureReason);
        return false;
    }
    // From here temporaryAccount() is null again. Without this the next use of the outgoing page
    // would meet the account just added and report a duplicate.
    m_tempMailAccount.reset();
    showFinishAddFor(true);
    return true;
}

} // namespace tbv::views
