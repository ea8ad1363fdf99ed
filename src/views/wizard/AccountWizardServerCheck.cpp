// The last step of adding an account: its incoming server must take the login and its outgoing
// server must answer (each where its page's check box is on) before anything is stored. A failure
// keeps everything the user typed and says which server failed and why, in the server's words.
#include "views/wizard/AccountWizard.h"

#include "core/AccountSetupRules.h"
#include "core/AccountTypes.h"
#include "core/SessionCommands.h"
#include "platform/Localized.h"
#include "platform/ThreadChecks.h"
#include "shell/CertificateTrust.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <utility>

namespace tbv::views {

void AccountWizard::checkServersThenAdd()
{
    const bool incoming = m_tempMailAccount && m_incomingTabCheckSettingsCheckbox->isChecked();
    const bool outgoing = m_outgoingTabCheckSettingsCheckbox->isChecked();
    if (!services().checkLogin || (!incoming && !outgoing)) {
        if (addOutgoingServerAndAccount())
            selectPage(QStringLiteral("finishAdd"));
        return;
    }
    setOutgoingTabEnabled(false);
    m_outgoingTabCancelButton->setEnabled(true); // a check that takes long can be left
    m_outgoingDiscoverSecureConnectionTypeButton->setEnabled(false);
    m_outgoingDiscoverProgressIndicator->show();
    m_incomingTabErorTextField->clear();
    runServerCheck(incoming);
}

void AccountWizard::runServerCheck(bool incoming)
{
    int protocol = 5, port = 0, security = 0;
    QString host, user, password;
    if (incoming) {
        const MailAccountPtr &account = m_tempMailAccount;
        protocol = account->accountType() == kAccountTypePOP ? 1 : 0;
        host = account->serverAddress();
        port = account->serverPort();
        security = account->secureConnectionType();
        user = account->username();
        password = m_tempPassword;
    } else {
        security = m_outgoingSecureConnectionType->checkedId();
        host = m_outgoingTabServerAddressField->text().trimmed();
        port = parsePort(m_outgoingServerPortField->text()).value_or(0);
        if (m_outgoingUseAuthenticationCheckBox->isChecked()) {
            user = m_outgoingTabUserNameField->text().trimmed();
            password = m_outgoingTabPasswordField->text();
        }
    }
    showPageError(m_outgoingTabErorTextField,
                  incoming ? L("checkingIncomingServerText", "Logging in to %1...").arg(host)
                           : L("checkingOutgoingServerText", "Asking the outgoing server %1...").arg(host));
    QPointer<AccountWizard> self(this);
    m_abortCheck = services().checkLogin(protocol, host, port, security, user, password,
                                         [self, incoming](const QVariantMap &response) {
                                             if (self && self->m_abortCheck)
                                                 self->serverCheckAnswered(incoming, response);
                                         });
    if (!m_abortCheck)
        m_abortCheck = [] {}; // a check that answered at once or cannot be aborted still runs
}

void AccountWizard::endServerCheck()
{
    m_abortCheck = nullptr;
    setOutgoingTabEnabled(true);
    m_outgoingDiscoverSecureConnectionTypeButton->setEnabled(true);
    m_outgoingDiscoverProgressIndicator->hide();
}

void AccountWizard::serverCheckAnswered(bool incoming, const QVariantMap &response)
{
    assertMainThread("the login check answers on the main thread; its answer moves the wizard's pages");
    if (m_finished)
        return;
    const QString host = incoming ? m_tempMailAccount->serverAddress() : m_outgoingTabServerAddressField->text().trimmed();
    // A certificate the user trusts now is asked for again at once.
    if (response.value(kKeyUntrustedCertificate).toBool() && shell::CertificateTrust::askToTrust(host)) {
        runServerCheck(incoming);
        return;
    }
    if (response.value(kKeyLoggedIn).toBool()) {
        if (incoming && m_outgoingTabCheckSettingsCheckbox->isChecked()) {
            runServerCheck(false);
            return;
        }
        endServerCheck();
        m_outgoingTabErorTextField->clear();
        if (addOutgoingServerAndAccount())
            selectPage(QStringLiteral("finishAdd"));
        return;
    }
    endServerCheck();
    const QString why = response.value(kKeyError).toString();
    if (incoming) {
        // The incoming page shows what failed there, with the fields as the user left them.
        m_outgoingTabErorTextField->clear();
        selectPage(QStringLiteral("incoming"));
        showPageError(m_incomingTabErorTextField,
                      L("incomingServerFailedText", "The incoming server did not accept the account: %1").arg(why));
    } else {
        showPageError(m_outgoingTabErorTextField,
                      L("outgoingServerFailedText", "The outgoing server did not answer as set up: %1").arg(why));
    }
}

} // namespace tbv::views
