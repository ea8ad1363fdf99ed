// The account wizard as a person goes through it, over the real account lists with a fake keychain
// and fake sessions: the pages and their checks, the provider table's prefill, the outgoing server
// and the account it adds (a duplicate adds nothing), the default ports, and Discover with its
// answers (TLS first, plain only after a warning, an unverified certificate, a cancel, a late answer).
#include "support/EventLoop.h"
#include "support/ModelFakes.h"
#include "support/NamedControls.h"

#include "core/AccountTypes.h"
#include "models/AutofillData.h"
#include "shell/Alerts.h"
#include "shell/CertificateTrust.h"
#include "views/wizard/AccountWizard.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include "support/TestPaths.h"

using namespace tbv;
using namespace tbv::views;

namespace {

// One call of the fake connection test. It keeps the wizard's callback, so a test decides when,
// and with what, the server answers; aborts counts how often the wizard called the cancel function
// it was given.
struct PendingTest {
    int protocol = -1;
    QString host, user, password;
    // The map carries the ports that answered. The flag is true when the run ended by a cancel, as
    // in the cancel test, and false for an ordinary answer.
    std::function<void(const QVariantMap &, bool)> done;
    int aborts = 0;
};

// Builds a start-up wizard whose ways out are all recorded here: alerts, connection tests and
// pinned certificates go to lambdas that write into the members. A test sets alertAnswer, drives
// the wizard with click and type, answers through pending->done, and then reads the pages and the
// lists.
class AccountWizardTest : public test::ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        AutofillData::resetSharedForTesting();
        // An alert is answered at once with alertAnswer and no dialog waits for a person, so a
        // test must set the answer before the click or the done call that raises the alert.
        shell::Alerts::setHandlerForTesting([this](const shell::AlertRequest &alert) {
            alerts << alert;
            return alertAnswer;
        });
        AccountWizard::Services services;
        services.testConnection = [this](int protocol, const QString &host, int, const QString &user,
                                         const QString &password, std::function<void(const QVariantMap &, bool)> done) {
            // Every run gets a record of its own. The earlier one lives on only if a test kept its
            // shared pointer, which is how a late answer is played.
            pending = std::make_shared<PendingTest>();
            *pending = {protocol, host, user, password, std::move(done), 0};
            // The wizard may hold the cancel function for long. A strong pointer in it would keep
            // the record and the callback inside it alive, so the lambda holds a weak one and does
            // nothing once the record is gone.
            std::weak_ptr<PendingTest> weak = pending;
            return std::function<void()>([weak] {
                if (auto p = weak.lock())
                    ++p->aborts;
            });
        };
        AccountWizard::setServices(services);
        shell::CertificateTrust::Services trust;
        // Whatever host is asked about, a rejected certificate is on file. Its reason and
        // fingerprint are the words the tests look for in the alert and in pins.
        trust.rejected = [](const QString &host) {
            return std::optional(shell::UntrustedCertificate{host, QStringLiteral("self-signed certificate"),
                                                             QStringLiteral("AB:CD:EF")});
        };
        // Recorded as "host=fingerprint", so one string shows that the right certificate was
        // pinned for the right host. True reports success.
        trust.pin = [this](const QString &host, const QString &fingerprint) {
            pins << host + QLatin1Char('=') + fingerprint;
            return true;
        };
        shell::CertificateTrust::setServices(trust);
        wizard = new AccountWizard([this] { ++callbacks; }, AccountWizard::StartupWizard);
        // The fixture owns the view through the unique pointer; wizard is a plain pointer used to
        // reach the fields and pages.
        view.reset(wizard->wizardView());
        view->resize(760, 560);
        view->show();
    }
    void TearDown() override
    {
        // The view goes first, while the fakes it may still use are in place. Then the fakes are
        // taken out, because their lambdas capture this fixture and would outlive it, and the base
        // class is torn down last.
        view.reset();
        AccountWizard::setServices({});
        shell::CertificateTrust::setServices({});
        shell::Alerts::setHandlerForTesting({});
        AutofillData::resetSharedForTesting();
        ModelTest::TearDown();
    }

    // Calls the wizard's handler directly with the control. No mouse event is sent, so neither the
    // current page nor the control's enabled state stands in the way.
    void click(QObject *control) { wizard->buttonClicked(control); }
    // QLineEdit::setText emits textChanged but not textEdited, which Qt keeps for the user's own
    // editing. The signal is sent by hand so that the wizard reacts as it does to typing.
    void type(QLineEdit *field, const QString &text)
    {
        field->setText(text);
        emit field->textEdited(text);
    }
    // Through the identity page to the incoming page.
    void toIncoming(const QString &email = QStringLiteral("Joe@Gmail.COM"))
    {
        click(wizard->m_welcomeAddTabNextButton);
        type(wizard->m_generalTabAccountNameField, QStringLiteral("Work"));
        type(wizard->m_generalTabFullNameField, QStringLiteral("Joe Writer"));
        type(wizard->m_generalTabEmailAddressField, email);
        click(wizard->m_generalTabContinueButton);
        // An ASSERT in a helper leaves the helper alone, not the test that called it; the test
        // goes on and its own checks fail after this one.
        ASSERT_EQ(wizard->currentPage(), QStringLiteral("incoming"));
    }
    QStringList storedPasswords() const { return keychain->items.values(); }

    AccountWizard *wizard = nullptr;
    std::unique_ptr<QWidget> view;
    int callbacks = 0;
    QList<shell::AlertRequest> alerts;
    // For the warnings raised here the default return declines and the alternate return accepts.
    // Declining is the starting value, so a test has to accept explicitly.
    int alertAnswer = shell::AlertDefaultReturn;
    std::shared_ptr<PendingTest> pending;
    QStringList pins;
};

} // namespace

// Continue runs the first check and keeps the page when a field fails. From then on each edit
// checks again, so the marks and the message change without another click.
TEST_F(AccountWizardTest, IdentityPageChecksItsFieldsWhileTheUserTypes)
{
    ASSERT_EQ(wizard->currentPage(), QStringLiteral("welcomeAdd"));
    click(wizard->m_welcomeAddTabNextButton);
    ASSERT_EQ(wizard->currentPage(), QStringLiteral("generalAccountInfo"));
    type(wizard->m_generalTabAccountNameField, QStringLiteral("   "));
    type(wizard->m_generalTabFullNameField, QStringLiteral("Joe"));
    type(wizard->m_generalTabEmailAddressField, QStringLiteral("joe@example"));
    click(wizard->m_generalTabContinueButton);
    EXPECT_EQ(wizard->currentPage(), QStringLiteral("generalAccountInfo"));
    EXPECT_EQ(wizard->m_generalTabErorTextField->text(), QStringLiteral("Please correct the above errors before continuing..."));
    // A field's mark is the pixmap of the label beside it; a null pixmap means the field passed.
    EXPECT_FALSE(wizard->m_generalTabAccountNameErrorImageView->pixmap().isNull()) << "spaces only is no name";
    EXPECT_TRUE(wizard->m_generalTabFullNameErrorImageView->pixmap().isNull());
    EXPECT_FALSE(wizard->m_generalTabEmailAddressErrorImageView->pixmap().isNull());
    // The marks follow the typing once a check failed.
    type(wizard->m_generalTabEmailAddressField, QStringLiteral("joe@example.org"));
    EXPECT_TRUE(wizard->m_generalTabEmailAddressErrorImageView->pixmap().isNull());
    type(wizard->m_generalTabAccountNameField, QStringLiteral("Work"));
    // The address was corrected before and the name is corrected now, so no field fails any more
    // and the message is emptied without pressing Continue.
    EXPECT_TRUE(wizard->m_generalTabErorTextField->text().isEmpty());
    click(wizard->m_generalTabContinueButton);
    EXPECT_EQ(wizard->currentPage(), QStringLiteral("incoming"));
    // Back leads where the wizard came from.
    click(wizard->m_incomingTabBackButton);
    EXPECT_EQ(wizard->currentPage(), QStringLiteral("generalAccountInfo"));
    click(wizard->m_generalTabBackButton);
    EXPECT_EQ(wizard->currentPage(), QStringLiteral("welcomeAdd"));
    expectNamedControls(view.get());
}

// The address picks the provider's entry; the account and its outgoing server are added with the
// password exactly as typed, and the start-up wizard's owner hears of the end.
TEST_F(AccountWizardTest, ProviderEntryFillsThePagesAndFinishAddsServerAndAccount)
{
    toIncoming();
    EXPECT_EQ(wizard->m_incomingTabUserNameField->text(), QStringLiteral("joe@gmail.com"));
    EXPECT_EQ(wizard->m_incomingTabServerAddressField->text(), QStringLiteral("imap.gmail.com"));
    EXPECT_EQ(wizard->m_incomingTabAccountTypeButton->currentData().toInt(), kAccountTypeIMAP);
    EXPECT_EQ(wizard->m_incomingSecureConnectionType->checkedId(), kSecuritySSL);
    // Two fields show a port: this one can be edited, and the one after it shows the default for
    // the chosen type and security.
    EXPECT_EQ(wizard->m_incomingServerPortField->text(), QStringLiteral("993"));
    EXPECT_EQ(wizard->m_incomingDefaultServerPortField->text(), QStringLiteral("993"));

    // The blanks at both ends are there to catch trimming at any station: the outgoing page, the
    // keychain and the account.
    type(wizard->m_incomingTabPasswordField, QStringLiteral(" pw with spaces "));
    click(wizard->m_incomingTabContinueButton);
    ASSERT_EQ(wizard->currentPage(), QStringLiteral("outgoing"));
    EXPECT_EQ(wizard->m_outgoingTabServerAddressField->text(), QStringLiteral("smtp.gmail.com"));
    // The outgoing page takes over the incoming password, since providers mostly use the same
    // login for both.
    EXPECT_EQ(wizard->m_outgoingTabPasswordField->text(), QStringLiteral(" pw with spaces "));
    EXPECT_EQ(wizard->m_outgoingSecureConnectionType->checkedId(), kSecuritySSL);
    EXPECT_EQ(wizard->m_outgoingServerPortField->text(), QStringLiteral("465"));
    EXPECT_TRUE(storedPasswords().isEmpty()) << "nothing stored before the last page";

    click(wizard->m_outgoingTabContinueButton);
    // When the page did not change, the reason stands in the outgoing page's error field, so it is
    // printed with the failure.
    ASSERT_EQ(wizard->currentPage(), QStringLiteral("finishAdd")) << wizard->m_outgoingTabErorTextField->text().toStdString();
    EXPECT_EQ(wizard->m_finishAddTabTitle->text(), QStringLiteral("Account Added"));
    const QList<MailAccountPtr> accounts = mailAccounts();
    ASSERT_EQ(accounts.size(), 1);
    const MailAccountPtr account = accounts.first();
    EXPECT_EQ(account->name(), QStringLiteral("Work"));
    EXPECT_EQ(account->emailAddress(), QStringLiteral("Joe@Gmail.COM")) << "kept as typed";
    EXPECT_EQ(account->serverPort(), 993);
    EXPECT_EQ(account->secureConnectionType(), kSecuritySSL);
    const QList<SMTPServerPtr> servers = SMTPServersController::sharedController()->servers();
    ASSERT_EQ(servers.size(), 1);
    // The account refers to its outgoing server by objectID and not by address, so the ID has to
    // be the one of the server that was really added.
    EXPECT_EQ(account->smtpServerID(), servers.first()->objectID());
    EXPECT_EQ(servers.first()->serverPort(), 465);
    // Two entries with the same password: one belongs to the account, the other to its outgoing
    // server.
    EXPECT_EQ(storedPasswords(), (QStringList{" pw with spaces ", " pw with spaces "}));
    // No password in the defaults.
    defaults->synchronize();
    // The raw file is searched and not single keys, so the password would be found wherever it had
    // been written. The synchronize before it brings pending values to disk first.
    QFile file(dir.filePath("defaults.plist"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("pw with spaces"));

    // Reaching the last page is not yet the end: the owner is told when Finish is pressed, and
    // once.
    EXPECT_EQ(callbacks, 0);
    click(wizard->m_finishAddTabFinishButton);
    EXPECT_EQ(callbacks, 1);
}

// Without a keychain the wizard says so, and how to get one, before anything is typed. Going on
// anyway, the account and its outgoing server work until quit with the password as typed, nothing
// is written to a keychain, and the last page says so. Check Again finds a keychain started since.
TEST_F(AccountWizardTest, WithoutAKeychainTheWizardSaysSoBeforeAnythingIsTyped)
{
    // The fixture's wizard was built while the keychain still worked, and the first page is
    // already chosen then. So the keychain is made unavailable first and a second wizard built
    // after it.
    keychain->unavailable = QStringLiteral("there is no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
    wizard = new AccountWizard([this] { ++callbacks; }, AccountWizard::StartupWizard);
    view.reset(wizard->wizardView());
    view->show();
    ASSERT_EQ(wizard->currentPage(), QStringLiteral("noKeychain"));
    // The keychain's reason is made into a sentence for the page: the first letter becomes a
    // capital and a full stop is added.
    EXPECT_EQ(wizard->m_noKeychainTabReasonField->text(),
              QStringLiteral("There is no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)."));
    EXPECT_FALSE(wizard->m_noKeychainTabCancelButton) << "the start-up wizard is not left";
    // The keychain is still unavailable, so checking again must keep the page and not let the user
    // through.
    click(wizard->m_noKeychainTabCheckAgainButton);
    EXPECT_EQ(wizard->currentPage(), QStringLiteral("noKeychain"));
    click(wizard->m_noKeychainTabContinueButton);
    ASSERT_EQ(wizard->currentPage(), QStringLiteral("welcomeAdd"));

    toIncoming();
    type(wizard->m_incomingTabPasswordField, QStringLiteral("pw"));
    click(wizard->m_incomingTabContinueButton);
    click(wizard->m_outgoingTabContinueButton);
    ASSERT_EQ(wizard->currentPage(), QStringLiteral("finishAdd")) << wizard->m_outgoingTabErorTextField->text().toStdString();
    EXPECT_TRUE(storedPasswords().isEmpty());
    ASSERT_EQ(mailAccounts().size(), 1);
    // With nothing in the keychain the password can come only from the account object itself,
    // which holds it until quit.
    EXPECT_EQ(mailAccounts().first()->password(), QStringLiteral("pw"));
    ASSERT_EQ(SMTPServersController::sharedController()->servers().size(), 1);
    EXPECT_EQ(SMTPServersController::sharedController()->servers().first()->password(), QStringLiteral("pw"));
    EXPECT_TRUE(wizard->m_finishAddTabPasswordNote->isVisible());

    QWidget parent;
    // The preferences wizard can delete itself when it is done, so it is held in a QPointer, which
    // turns null then and does not dangle.
    QPointer<AccountWizard> prefs = AccountWizard::startPrefsAccountWizard(&parent);
    ASSERT_EQ(prefs->currentPage(), QStringLiteral("noKeychain"));
    // The same wizard object must notice the change: Check Again asks the keychain anew and goes
    // on to the first page of the preferences wizard, not to that of the start-up wizard.
    keychain->unavailable.clear();
    prefs->buttonClicked(prefs->m_noKeychainTabCheckAgainButton);
    EXPECT_EQ(prefs->currentPage(), QStringLiteral("welcomeAddPref"));
    prefs->finished();
}

TEST_F(AccountWizardTest, ADuplicateAccountKeepsThePageAndAddsNothing)
{
    // This is the address and server the provider entry is about to fill in. The names differ,
    // "Old" here and "Work" on the page, so the name does not make an account a different one.
    MailAccountsController::sharedController()->addObject(imapAccount("Old", "joe@gmail.com", "imap.gmail.com"));
    toIncoming();
    click(wizard->m_incomingTabContinueButton);
    click(wizard->m_outgoingTabContinueButton);
    // The duplicate is noticed at the last Continue, where the adding is done. The page stays so
    // that the user can go back and change something.
    EXPECT_EQ(wizard->currentPage(), QStringLiteral("outgoing"));
    EXPECT_EQ(wizard->m_outgoingTabErorTextField->text(), QStringLiteral("Account exists! Cannot create duplicate account"));
    EXPECT_EQ(mailAccounts().size(), 1);
    // The outgoing server is added in the same step as the account, so a refused account must not
    // leave its server or a password behind.
    EXPECT_TRUE(SMTPServersController::sharedController()->servers().isEmpty());
    EXPECT_TRUE(storedPasswords().isEmpty());
}

TEST_F(AccountWizardTest, ServerPagesRefuseBadServersAndPorts)
{
    toIncoming(QStringLiteral("joe@nowhere.example"));
    EXPECT_TRUE(wizard->m_incomingTabServerAddressField->text().isEmpty()) << "no entry: nothing filled";
    type(wizard->m_incomingTabUserNameField, QStringLiteral("joe"));
    // An empty port is accepted and means the default; "0" is refused, although parsing an empty
    // field also gives 0. Names may start with a digit or have no dot.
    const std::tuple<const char *, const char *, bool> cases[] = {
        {"mail host", "143", false},     {"mail.example.org", "70000", false}, {"mail.example.org", "0", false},
        {"123mail.com", "143", true},    {"[::1]", "", true},                  {"localhost", "143", true},
    };
    for (const auto &[server, port, ok] : cases) {
        type(wizard->m_incomingTabServerAddressField, QString::fromLatin1(server));
        type(wizard->m_incomingServerPortField, QString::fromLatin1(port));
        // The check is called directly, so the page stays the same and each row can be tried on
        // the same fields.
        EXPECT_EQ(wizard->checkIncomingSettings(), ok) << server << ":" << port;
    }
    // The "pop." prefix is what the outgoing guess works on: it is exchanged for "mail.", which
    // gives the "mail.x.example" expected on the next page.
    type(wizard->m_incomingTabServerAddressField, QStringLiteral("pop.x.example"));
    type(wizard->m_incomingServerPortField, QStringLiteral("110"));
    // Index 1 is the POP entry, as the account type read back below confirms.
    wizard->m_incomingTabAccountTypeButton->setCurrentIndex(1);
    click(wizard->m_incomingTabContinueButton);
    ASSERT_EQ(wizard->currentPage(), QStringLiteral("outgoing"));
    EXPECT_EQ(wizard->m_outgoingTabServerAddressField->text(), QStringLiteral("mail.x.example"));
    EXPECT_EQ(wizard->temporaryAccount()->accountType(), kAccountTypePOP);
    // One above the highest port. The outgoing page has to refuse it by itself, since the incoming
    // page has already been passed.
    type(wizard->m_outgoingServerPortField, QStringLiteral("65536"));
    click(wizard->m_outgoingTabContinueButton);
    EXPECT_EQ(wizard->currentPage(), QStringLiteral("outgoing"));
    EXPECT_TRUE(mailAccounts().isEmpty());
}

// The port follows type and security unless the user chose it; "none" needs the user's consent.
TEST_F(AccountWizardTest, PortsFollowTheSettingsAndUnencryptedNeedsConsent)
{
    toIncoming(QStringLiteral("joe@nowhere.example"));
    // The group's button IDs are the security constants, so button() and checkedId() can be used
    // with them directly.
    QButtonGroup *security = wizard->m_incomingSecureConnectionType;
    security->button(kSecuritySSL)->click();
    EXPECT_EQ(wizard->m_incomingServerPortField->text(), QStringLiteral("993"));
    // Declined: the cell goes back, nothing changes.
    alertAnswer = shell::AlertDefaultReturn;
    security->button(kSecurityNone)->click();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.last().informativeText.contains(QStringLiteral("unencrypted")));
    // Qt has already checked the clicked button when its handler runs. After a refusal the wizard
    // must therefore check the former button again; otherwise the page would show "none" while SSL
    // is in force.
    EXPECT_EQ(security->checkedId(), kSecuritySSL);
    EXPECT_EQ(wizard->m_incomingServerPortField->text(), QStringLiteral("993"));
    alertAnswer = shell::AlertAlternateReturn;
    security->button(kSecurityNone)->click();
    EXPECT_EQ(security->checkedId(), kSecurityNone);
    // 993 is a default port and so follows the change: IMAP without security gives 143.
    EXPECT_EQ(wizard->m_incomingServerPortField->text(), QStringLiteral("143"));
    // A port the user typed stays; the default is shown beside it.
    wizard->m_incomingServerPortField->setText(QStringLiteral("1143"));
    // 1143 belongs to no type or security, so it counts as the user's. Only the default shown
    // beside it moves to 993.
    security->button(kSecuritySSL)->click();
    EXPECT_EQ(wizard->m_incomingServerPortField->text(), QStringLiteral("1143"));
    EXPECT_EQ(wizard->m_incomingDefaultServerPortField->text(), QStringLiteral("993"));
    // IMAP to POP moves a standard port.
    security->button(kSecurityStartTLS)->click();
    // 1143 would survive the change of type as well, so a default port is put back before the step
    // from IMAP to POP is tried.
    wizard->m_incomingServerPortField->setText(QStringLiteral("143"));
    wizard->m_incomingTabAccountTypeButton->setCurrentIndex(1);
    // Sends the type button through the wizard's handler too, as a choice by the user does; 143
    // then becomes 110, the POP port for StartTLS.
    click(wizard->m_incomingTabAccountTypeButton);
    EXPECT_EQ(wizard->m_incomingServerPortField->text(), QStringLiteral("110"));
    // Outgoing: 587 survives every change.
    wizard->m_outgoingServerPortField->setText(QStringLiteral("587"));
    // The outgoing defaults are 25 and 465. 587 is neither, so the field keeps it while the
    // default beside it becomes 465.
    wizard->m_outgoingSecureConnectionType->button(kSecuritySSL)->click();
    EXPECT_EQ(wizard->m_outgoingServerPortField->text(), QStringLiteral("587"));
    EXPECT_EQ(wizard->m_outgoingDefaultServerPortField->text(), QStringLiteral("465"));
}

TEST_F(AccountWizardTest, DiscoverChoosesTheSafestConnectionThatAnswered)
{
    toIncoming(QStringLiteral("joe@nowhere.example"));
    type(wizard->m_incomingTabServerAddressField, QStringLiteral("mail.nowhere.example"));
    type(wizard->m_incomingTabUserNameField, QStringLiteral("joe"));
    type(wizard->m_incomingTabPasswordField, QStringLiteral(" secret "));
    // One answer of the server test, the button pressed on a warning if one comes, and the state
    // of the page afterwards.
    struct Case {
        QVariantMap response;
        int answer;         // to a warning
        int security;       // checked afterwards
        const char *port;
        int alerts;
    };
    // The rows run on one wizard, so each starts from the state the row before left. The declined
    // warning in the third row keeps the SSL and 993 of the second, and the last row, where
    // nothing answered, keeps the none and 143 accepted in the fourth.
    const Case cases[] = {
        {{{"SSL", false}, {"TLS", 143}, {"unsecure", 143}}, 1, kSecurityStartTLS, "143", 0},
        {{{"SSL", 993}, {"TLS", 143}, {"unsecure", 143}}, 1, kSecuritySSL, "993", 0},
        {{{"SSL", false}, {"TLS", false}, {"unsecure", 143}}, shell::AlertDefaultReturn, kSecuritySSL, "993", 1},
        {{{"SSL", false}, {"TLS", false}, {"unsecure", 143}}, shell::AlertAlternateReturn, kSecurityNone, "143", 1},
        {{{"SSL", false}, {"TLS", false}, {"unsecure", false}, {"error", "mail.nowhere.example port 143: refused"}}, 1,
         kSecurityNone, "143", 1},
    };
    for (const Case &c : cases) {
        // Emptied for each row, so that the count compared at the end belongs to this run alone.
        alerts.clear();
        alertAnswer = c.answer;
        click(wizard->m_incomingDiscoverSecureConnectionTypeButton);
        ASSERT_TRUE(pending);
        // The incoming page asks with protocol 0; the outgoing page asks with 5, as the next test
        // shows.
        EXPECT_EQ(pending->protocol, 0);
        EXPECT_EQ(pending->host, QStringLiteral("mail.nowhere.example"));
        EXPECT_EQ(pending->password, QStringLiteral(" secret ")) << "as typed";
        EXPECT_FALSE(wizard->m_incomingTabContinueButton->isEnabled()) << "the page waits for the answer";
        // The same button starts and cancels a run, and its text is what tells the user which of
        // the two a click will do.
        EXPECT_EQ(wizard->m_incomingDiscoverSecureConnectionTypeButton->text(), QStringLiteral("Cancel"));
        // The answer is worked through inside this call, including a warning, which the fake
        // answers at once. The page is therefore usable again on the next line.
        pending->done(c.response, false);
        EXPECT_TRUE(wizard->m_incomingTabContinueButton->isEnabled());
        EXPECT_EQ(wizard->m_incomingDiscoverSecureConnectionTypeButton->text(), QStringLiteral("Discover"));
        EXPECT_EQ(wizard->m_incomingSecureConnectionType->checkedId(), c.security);
        EXPECT_EQ(wizard->m_incomingServerPortField->text(), QString::fromLatin1(c.port));
        EXPECT_EQ(alerts.size(), c.alerts);
    }
    // These alerts come from the last row. The server's own error text has to reach the user, not
    // just the general message.
    EXPECT_EQ(alerts.last().messageText, QStringLiteral("Unable to discover server settings!"));
    EXPECT_TRUE(alerts.last().informativeText.contains(QStringLiteral("refused")));
}

TEST_F(AccountWizardTest, DiscoverCanBeCancelledAndIgnoresLateAnswers)
{
    toIncoming(QStringLiteral("joe@nowhere.example"));
    type(wizard->m_incomingTabServerAddressField, QStringLiteral("mail.nowhere.example"));
    click(wizard->m_incomingDiscoverSecureConnectionTypeButton);
    // Kept because the next run replaces pending. Without this pointer the first record would be
    // gone, and neither its abort count nor its late answer could be tested.
    const std::shared_ptr<PendingTest> first = pending;
    // A click during a run cancels it. The wizard calls the abort function once and disables the
    // button until the test reports its end, so a second cancel or a new start cannot come
    // between.
    click(wizard->m_incomingDiscoverSecureConnectionTypeButton);
    EXPECT_EQ(first->aborts, 1);
    EXPECT_FALSE(wizard->m_incomingDiscoverSecureConnectionTypeButton->isEnabled());
    // The end of the cancelled run: an empty answer with the flag set. It must not be read as "no
    // server answered", which would raise an alert.
    first->done({}, true);
    EXPECT_TRUE(alerts.isEmpty()) << "a cancelled discovery raises no alert";
    EXPECT_TRUE(wizard->m_incomingDiscoverSecureConnectionTypeButton->isEnabled());
    EXPECT_FALSE(wizard->discoveryRunning());
    // An answer of the earlier run, arriving during a new one, changes nothing.
    click(wizard->m_outgoingDiscoverSecureConnectionTypeButton);
    EXPECT_EQ(pending->protocol, 5);
    // The old callback brings an SSL port that would be taken if it came from the current run. The
    // new run must go on, and the incoming page must keep its StartTLS.
    first->done({{"SSL", 993}}, false);
    EXPECT_TRUE(wizard->discoveryRunning());
    EXPECT_EQ(wizard->m_incomingSecureConnectionType->checkedId(), kSecurityStartTLS);
}

TEST_F(AccountWizardTest, AnUnverifiedCertificateIsShownAndPinnedOnlyWhenTrusted)
{
    toIncoming(QStringLiteral("joe@nowhere.example"));
    type(wizard->m_incomingTabServerAddressField, QStringLiteral("mail.nowhere.example"));
    // The answer names a usable SSL port and flags the certificate together, so SSL would be
    // chosen at once if the flag were overlooked.
    const QVariantMap response{{"SSL", 993}, {"TLS", false}, {"unsecure", false}, {"untrustedCertificate", true}};
    alertAnswer = shell::AlertDefaultReturn;
    click(wizard->m_incomingDiscoverSecureConnectionTypeButton);
    pending->done(response, false);
    ASSERT_EQ(alerts.size(), 1);
    // The user has to be able to judge the certificate, so the alert names the host, the reason it
    // was rejected and its fingerprint.
    EXPECT_TRUE(alerts.first().messageText.contains(QStringLiteral("mail.nowhere.example")));
    EXPECT_TRUE(alerts.first().informativeText.contains(QStringLiteral("self-signed certificate")));
    EXPECT_TRUE(alerts.first().informativeText.contains(QStringLiteral("AB:CD:EF")));
    // Declining must leave no trace: nothing is pinned and the page keeps the security it had
    // before.
    EXPECT_TRUE(pins.isEmpty());
    EXPECT_EQ(wizard->m_incomingSecureConnectionType->checkedId(), kSecurityStartTLS) << "not taken";
    alertAnswer = shell::AlertAlternateReturn;
    // The same answer once more, now accepted. The certificate is pinned under its host and the
    // SSL connection is taken.
    click(wizard->m_incomingDiscoverSecureConnectionTypeButton);
    pending->done(response, false);
    EXPECT_EQ(pins, QStringList{"mail.nowhere.example=AB:CD:EF"});
    EXPECT_EQ(wizard->m_incomingSecureConnectionType->checkedId(), kSecuritySSL);
}

// The last step asks the servers: a certificate that did not verify is asked about at once and, once
// trusted, the same login is tried again; only a login and an answer add the account.
TEST_F(AccountWizardTest, TheFinalCheckAsksAboutACertificateAndTriesAgainOnceTrusted)
{
    // One login the wizard asked for. The test answers it through done whenever it likes and can
    // look at the wizard in between.
    struct Check {
        int protocol;
        QString host;
        int security;
        std::function<void(const QVariantMap &)> done;
    };
    QList<Check> checks;
    // Starts from the fixture's services so that the fake connection test stays in place. The
    // wizard already exists, so it has to look the services up when it checks and not when it is
    // built.
    AccountWizard::Services services = AccountWizard::services();
    services.checkLogin = [&](int protocol, const QString &host, int, int security, const QString &, const QString &,
                              std::function<void(const QVariantMap &)> done) {
        // The call returns without an answer, which leaves the wizard waiting. The cancel function
        // does nothing because no check is cancelled here.
        checks << Check{protocol, host, security, std::move(done)};
        return std::function<void()>([] {});
    };
    AccountWizard::setServices(services);
    toIncoming(QStringLiteral("joe@nowhere.example"));
    type(wizard->m_incomingTabUserNameField, QStringLiteral("joe"));
    type(wizard->m_incomingTabServerAddressField, QStringLiteral("mail.nowhere.example"));
    click(wizard->m_incomingTabContinueButton);
    click(wizard->m_outgoingTabContinueButton);
    // One login at a time: the outgoing server is not asked before the incoming one has accepted.
    ASSERT_EQ(checks.size(), 1);
    EXPECT_EQ(checks[0].protocol, 0);
    EXPECT_TRUE(wizard->checkingServers());
    // Set before the answer, because the alert is raised and answered inside done.
    alertAnswer = shell::AlertAlternateReturn; // Trust
    // The whole chain runs in this call: the alert asks, the accepted certificate is pinned, and
    // the same login goes out again as the second check.
    checks[0].done({{"loggedIn", false}, {"untrustedCertificate", true}, {"error", "not verified"}});
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(pins, QStringList{"mail.nowhere.example=AB:CD:EF"});
    ASSERT_EQ(checks.size(), 2) << "the same login again";
    EXPECT_EQ(checks[1].host, QStringLiteral("mail.nowhere.example"));
    EXPECT_TRUE(mailAccounts().isEmpty()) << "nothing added before the servers answered";
    checks[1].done({{"loggedIn", true}});
    ASSERT_EQ(checks.size(), 3);
    EXPECT_EQ(checks[2].protocol, 5) << "then the outgoing server";
    // The incoming login had succeeded, yet no account may be added when the outgoing server
    // refuses. The page stays, shows the server's words and can be tried again.
    checks[2].done({{"loggedIn", false}, {"error", "mail.nowhere.example port 25: 554 no service"}});
    EXPECT_EQ(wizard->currentPage(), QStringLiteral("outgoing"));
    EXPECT_TRUE(wizard->m_outgoingTabErorTextField->text().contains(QStringLiteral("554 no service")));
    EXPECT_TRUE(mailAccounts().isEmpty());
    EXPECT_FALSE(wizard->checkingServers());
    // Its check box off: the outgoing server is not asked.
    wizard->m_outgoingTabCheckSettingsCheckbox->setChecked(false);
    // A new attempt starts from the beginning, so the incoming server is asked again as the fourth
    // check.
    click(wizard->m_outgoingTabContinueButton);
    ASSERT_EQ(checks.size(), 4);
    checks[3].done({{"loggedIn", true}});
    // No fifth check follows for the outgoing server; the incoming login alone is enough to add
    // the account.
    EXPECT_EQ(checks.size(), 4);
    EXPECT_EQ(wizard->currentPage(), QStringLiteral("finishAdd"));
    EXPECT_EQ(mailAccounts().size(), 1);
}

// The preferences wizard's outgoing-server-only path adds the server alone, then closes itself.
TEST_F(AccountWizardTest, PreferencesWizardAddsAnOutgoingServerOnly)
{
    QWidget parent;
    QPointer<AccountWizard> prefs = AccountWizard::startPrefsAccountWizard(&parent);
    ASSERT_TRUE(prefs);
    EXPECT_EQ(prefs->currentPage(), QStringLiteral("welcomeAddPref"));
    // The button with ID 101 is the outgoing-server-only choice: Continue then goes straight to
    // the outgoing page, without the identity and incoming pages.
    prefs->m_welcomeAddPrefIncomingOutgoingMatrix->button(101)->setChecked(true);
    prefs->buttonClicked(prefs->m_welcomeAddPrefTabContinueButton);
    ASSERT_EQ(prefs->currentPage(), QStringLiteral("outgoing"));
    // A plain setText without the edit signal is enough here, because Continue reads the fields
    // themselves.
    prefs->m_outgoingTabServerAddressField->setText(QStringLiteral("smtp.example.org"));
    prefs->m_outgoingTabUserNameField->setText(QStringLiteral("joe"));
    prefs->m_outgoingTabPasswordField->setText(QStringLiteral("pw "));
    prefs->buttonClicked(prefs->m_outgoingTabContinueButton);
    EXPECT_EQ(prefs->currentPage(), QStringLiteral("finishAdd"));
    // No mail to fetch: the last page says what was added.
    EXPECT_EQ(prefs->m_finishAddTabTitle->text(), QStringLiteral("Outgoing Server Added"));
    EXPECT_FALSE(prefs->m_finishAddTabText->text().contains(QStringLiteral("fetched")))
        << prefs->m_finishAddTabText->text().toStdString();
    EXPECT_EQ(SMTPServersController::sharedController()->servers().size(), 1);
    EXPECT_TRUE(mailAccounts().isEmpty());
    // One entry and not two, since there is no account beside the server; the blank at the end is
    // kept.
    EXPECT_EQ(storedPasswords(), QStringList{"pw "});
    prefs->buttonClicked(prefs->m_finishAddTabFinishButton);
    // The wizard is deleted by a deferred delete, which waits for the event loop. No loop runs in
    // a test, so the pending deletes are sent by hand before the pointer is looked at.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(prefs.isNull()) << "the preferences wizard goes with its sheet";

    // The import menu opens the import page also where no other program's data was found.
    QPointer<AccountWizard> import = AccountWizard::startPrefsAccountWizardForImport(&parent);
    EXPECT_EQ(import->currentPage(), QStringLiteral("import"));
    import->finished();
}

// Every page as a person sees it (looked at by eye; run once more at scale 2).
TEST_F(AccountWizardTest, Screenshots)
{
    // The scale goes into the file name, so a run at scale 2 does not overwrite the pictures of
    // the ordinary run: "wizard-incoming.png" beside "wizard-incoming-scale2.png".
    const QString scale = view->devicePixelRatioF() > 1.5 ? QStringLiteral("-scale2") : QString();
    QDir().mkpath(tbv::test::artifactPath());
    auto save = [&](QWidget *w, const QString &name) {
        w->grab().save(tbv::test::artifactPath(u"/wizard-%1%2.png").arg(name, scale));
    };
    // Goes through the pages once so that they hold real values, then fails the address check on
    // purpose so that the picture of the identity page shows its mark and message.
    toIncoming();
    click(wizard->m_incomingTabBackButton);
    type(wizard->m_generalTabEmailAddressField, QStringLiteral("not an address"));
    click(wizard->m_generalTabContinueButton);
    // The keychain works in this test, so the reason and the password note would not appear by
    // themselves; both are put there by hand for the pictures.
    wizard->m_noKeychainTabReasonField->setText(QStringLiteral("There is no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)."));
    wizard->m_finishAddTabPasswordNote->show();
    for (const char *page : {"noKeychain", "welcomeAdd", "welcomeImport", "generalAccountInfo", "incoming", "outgoing", "finishAdd",
                             "import", "finishImport"}) {
        // Jumps to the page without the checks that Continue makes, which also reaches pages that
        // do not follow each other in one run.
        wizard->selectPage(QString::fromLatin1(page));
        // Lets the layout and paint events of the new page run before it is grabbed.
        QCoreApplication::processEvents();
        save(view.get(), QString::fromLatin1(page));
    }
    QWidget parent;
    QPointer<AccountWizard> prefs = AccountWizard::startPrefsAccountWizard(&parent);
    QCoreApplication::processEvents();
    // The preferences wizard has a window of its own, so that is grabbed and not the fixture's
    // view.
    save(prefs->wizardWindow(), QStringLiteral("welcomeAddPref"));
    prefs->selectPage(QStringLiteral("welcomeImportPref"));
    save(prefs->wizardWindow(), QStringLiteral("welcomeImportPref"));
    prefs->finished();
}
