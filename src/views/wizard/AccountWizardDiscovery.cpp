// The server pages' security settings: default ports, Discover, and the confirmation an
// unencrypted connection needs (an unverified certificate goes through the shell's certificate step).
#include "views/wizard/AccountWizard.h"

#include "core/AccountSetupRules.h"
#include "core/AccountTypes.h"
#include "platform/Localized.h"
#include "platform/ThreadChecks.h"
#include "shell/Alerts.h"
#include "shell/CertificateTrust.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

namespace tbv::views {

// Runs the encryption choice and the Discover test on the wizard's incoming and outgoing server
// pages. A change of security type, whether clicked or discovered, ends in one of the two refresh
// methods, which rewrite the port and default-port fields. Discovery locks the page, passes the
// entered values to the testConnection service and keeps the abort function it returns; the answer
// arrives in connectionDiscovered(), which unlocks the page and applies what was found.
// m_discoveryIdentifier is nonzero while a test is pending and ties each answer to its press. The
// two m_last...Security fields hold the last accepted choice, so a refused switch to no encryption
// can be undone.
void AccountWizard::refreshIncomingSecuritySettings()
{
    const int type = m_incomingTabAccountTypeButton->currentData().toInt();
    const int security = m_incomingSecureConnectionType->checkedId();
    // An empty field or text that is no number reads as 0, and that is what the port rule then
    // gets as the current port.
    const int current = m_incomingServerPortField->text().trimmed().toInt();
    m_incomingServerPortField->setText(QString::number(refreshedIncomingPort(current, type, security)));
    m_incomingDefaultServerPortField->setText(QString::number(defaultIncomingPort(type, security)));
}

// Works like the incoming refresh, but the port depends on the security type alone, as no account
// type is involved here.
void AccountWizard::refreshOutgoingSecuritySettings()
{
    const int security = m_outgoingSecureConnectionType->checkedId();
    const int current = m_outgoingServerPortField->text().trimmed().toInt();
    m_outgoingServerPortField->setText(QString::number(refreshedOutgoingPort(current, security)));
    m_outgoingDefaultServerPortField->setText(QString::number(defaultOutgoingPort(security)));
}

// True only when the alternate button was chosen. Any other outcome of the alert counts as keeping
// encryption, which is also the default button.
bool AccountWizard::confirmUnencrypted(const QString &server)
{
    shell::AlertRequest alert;
    alert.messageText = L("unencryptedConnectionMessageText", "Use an unencrypted connection?");
    alert.informativeText =
        L("unencryptedConnectionInformativeText",
          "With this setting your password and your mail travel unencrypted to and from %1, where others on the "
          "network can read them.")
            .arg(server.isEmpty() ? L("unencryptedConnectionThisServer", "this server") : server);
    alert.defaultButton = L("unencryptedConnectionKeepButton", "Keep Encryption");
    alert.alternateButton = L("unencryptedConnectionUseButton", "Use Unencrypted");
    return shell::Alerts::run(alert) == shell::AlertAlternateReturn;
}

// A cell of a secure-connection matrix clicked by hand: "none" only after the user agreed.
void AccountWizard::securityCellClicked(QButtonGroup *group, int id, bool incoming)
{
    // A reference, so that the assignment further down updates the remembered choice of the page
    // that was clicked.
    int &last = incoming ? m_lastIncomingSecurity : m_lastOutgoingSecurity;
    // Asks only on the step from an encrypted type to none. A click on "none" when it is already
    // the accepted choice goes straight through to the refresh.
    if (id == kSecurityNone && last != kSecurityNone) {
        const QString server = (incoming ? m_incomingTabServerAddressField : m_outgoingTabServerAddressField)->text().trimmed();
        if (!confirmUnencrypted(server)) {
            // The click has already moved the check mark, so it is put back on the last accepted
            // cell. The remembered choice and the ports are still untouched at this point, and
            // setChecked() emits no click signal of its own.
            if (QAbstractButton *previous = group->button(last))
                previous->setChecked(true);
            return;
        }
    }
    last = id;
    if (incoming)
        refreshIncomingSecuritySettings();
    else
        refreshOutgoingSecuritySettings();
}

// The Discover button is left out of the list on purpose of its second role: it must stay
// clickable during a test, because pressing it again cancels.
void AccountWizard::setIncomingTabEnabled(bool enabled)
{
    for (QWidget *w : std::initializer_list<QWidget *>{m_incomingTabAccountTypeButton, m_incomingTabUserNameField,
                                                        m_incomingTabPasswordField, m_incomingTabServerAddressField,
                                                        m_incomingTabBackButton, m_incomingTabContinueButton,
                                                        m_incomingTabCancelButton, m_incomingServerPortField})
        w->setEnabled(enabled);
    // A button group is not a widget and cannot be disabled as a whole, so its cells are switched
    // one by one.
    for (QAbstractButton *cell : m_incomingSecureConnectionType->buttons())
        cell->setEnabled(enabled);
}

void AccountWizard::setOutgoingTabEnabled(bool enabled)
{
    // User name and password follow the authentication box as well: unlocking the page while the
    // box is off leaves both fields disabled.
    const bool credentials = m_outgoingUseAuthenticationCheckBox->isChecked();
    m_outgoingTabUserNameField->setEnabled(enabled && credentials);
    m_outgoingTabPasswordField->setEnabled(enabled && credentials);
    for (QWidget *w : std::initializer_list<QWidget *>{m_outgoingTabServerAddressField, m_outgoingTabBackButton,
                                                        m_outgoingTabContinueButton, m_outgoingTabCancelButton,
                                                        m_outgoingServerPortField, m_outgoingUseAuthenticationCheckBox})
        w->setEnabled(enabled);
    for (QAbstractButton *cell : m_outgoingSecureConnectionType->buttons())
        cell->setEnabled(enabled);
}

void AccountWizard::discoverSecureConnectionType(QAbstractButton *sender)
{
    // Nothing is reset in this branch. The identifier stays set until the aborted answer reaches
    // connectionDiscovered(), which restores the page.
    if (m_discoveryIdentifier) {
        // A second press cancels the running test; its answer comes back marked aborted.
        if (sender == m_incomingDiscoverSecureConnectionTypeButton || sender == m_outgoingDiscoverSecureConnectionTypeButton)
            sender->setEnabled(false);
        if (m_abortDiscovery)
            m_abortDiscovery();
        return;
    }
    // Checked before any state changes: without a test service the page stays unlocked and no
    // identifier is left behind.
    const auto &test = services().testConnection;
    if (!test)
        return;
    // Unique within the run even for two presses in the same second.
    static qint64 s_lastIdentifier = 0;
    // Two presses within second 1000 get 1000 and then max(1000, 1001) = 1001, so a late answer to
    // the first cannot pass for the second.
    const qint64 identifier = std::max(QDateTime::currentSecsSinceEpoch(), s_lastIdentifier + 1);
    s_lastIdentifier = identifier;
    m_discoveryIdentifier = identifier;
    const bool incoming = sender == m_incomingDiscoverSecureConnectionTypeButton;
    if (incoming)
        setIncomingTabEnabled(false);
    else
        setOutgoingTabEnabled(false);
    sender->setText(L("localizedCancelString", "Cancel"));
    (incoming ? m_incomingDiscoverProgressIndicator : m_outgoingDiscoverProgressIndicator)->show();
    const QString server = (incoming ? m_incomingTabServerAddressField : m_outgoingTabServerAddressField)->text().trimmed();
    // Unlike the server address, user name and password are passed as typed, including any spaces
    // around them.
    const QString user = (incoming ? m_incomingTabUserNameField : m_outgoingTabUserNameField)->text();
    const QString password = (incoming ? m_incomingTabPasswordField : m_outgoingTabPasswordField)->text();
    const int protocol = incoming ? (m_incomingTabAccountTypeButton->currentData().toInt() == kAccountTypePOP ? 1 : 0) : 5;
    // The port the user typed is tried first.
    const int port = parsePort((incoming ? m_incomingServerPortField : m_outgoingServerPortField)->text()).value_or(0);
    // Both pointers turn null when their object is destroyed, so an answer that comes after the
    // wizard has gone is dropped.
    QPointer<AccountWizard> self(this);
    QPointer<QAbstractButton> button(sender);
    m_abortDiscovery = test(protocol, server, port, user, password,
                            [self, identifier, button](const QVariantMap &response, bool aborted) {
                                if (self)
                                    self->connectionDiscovered(identifier, button, response, aborted);
                            });
}

void AccountWizard::connectionDiscovered(qint64 identifier, QAbstractButton *sender, const QVariantMap &response, bool aborted)
{
    assertMainThread("the server test answers on the main thread; its answer fills the wizard's fields");
    if (identifier != m_discoveryIdentifier || !sender)
        return; // an earlier discovery's answer
    m_abortDiscovery = nullptr;
    // Cleared before the dialogs below can open. From here on a repeated answer to the same test
    // no longer matches, and a new press starts a test instead of cancelling one.
    m_discoveryIdentifier = 0;
    const bool incoming = sender == m_incomingDiscoverSecureConnectionTypeButton;
    if (incoming)
        setIncomingTabEnabled(true);
    else
        setOutgoingTabEnabled(true);
    sender->setText(L("localizedDiscoverString", "Discover"));
    // Undoes the disabling done by a cancelling press. The whole restore comes before the check
    // for an aborted test, so cancelling gives the page back too.
    sender->setEnabled(true);
    (incoming ? m_incomingDiscoverProgressIndicator : m_outgoingDiscoverProgressIndicator)->hide();
    if (aborted)
        return;

    const QString server = (incoming ? m_incomingTabServerAddressField : m_outgoingTabServerAddressField)->text().trimmed();
    const DiscoveredConnection found = chooseDiscoveredConnection(response);
    // The certificate question arises only if an encrypted type was found. Declining it leaves the
    // security type and port as they were.
    if (found.secureConnectionType && found.untrustedCertificate && !shell::CertificateTrust::askToTrust(server))
        return;
    QButtonGroup *matrix = incoming ? m_incomingSecureConnectionType : m_outgoingSecureConnectionType;
    // Zero means that no encrypted type was found. The code below relies on kSecurityNone being
    // nonzero, or an accepted plain connection would end in the "nothing discovered" alert.
    int chosen = found.secureConnectionType;
    int port = found.port;
    if (!chosen && found.plainOnly && confirmUnencrypted(server)) {
        chosen = kSecurityNone;
        port = found.plainPort;
    } else if (!chosen && found.plainOnly) {
        return; // the user kept encryption: the page stays as it was
    }
    if (chosen) {
        // Setting the check from code bypasses securityCellClicked(), so the remembered choice is
        // updated here by hand. For "none" the user has already agreed above.
        matrix->button(chosen)->setChecked(true);
        (incoming ? m_lastIncomingSecurity : m_lastOutgoingSecurity) = chosen;
        // The refresh has to run before the port is written, because it puts its own value in the
        // port field. A server found on port 2993 therefore ends up with 2993 there, while the
        // default-port field shows the usual one.
        if (incoming)
            refreshIncomingSecuritySettings();
        else
            refreshOutgoingSecuritySettings();
        (incoming ? m_incomingServerPortField : m_outgoingServerPortField)->setText(QString::number(port));
        return;
    }
    // Reached when neither an encrypted nor a plain connection was found. A response without an
    // "error" entry passes an empty text.
    shell::alertNothingDiscovered(response.value(QStringLiteral("error")).toString());
}

} // namespace tbv::views
