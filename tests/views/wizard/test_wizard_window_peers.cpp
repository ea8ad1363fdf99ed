// The whole application's first start on the test dovecot, as a new user meets it: the start-up
// wizard stands in the main window, its pages add the account and its outgoing server, the Inbox
// fills, and the next start shows neither the wizard nor a password prompt.
#include "support/DesktopWindows.h"
#include "support/EventLoop.h"
#include "support/LoopbackListener.h"
#include "support/HangWatch.h"
#include "support/ModelFakes.h"
#include "support/Peers.h"
#include "support/ShellTestOptions.h"

#include "models/AutofillData.h"
#include "models/Controllers.h"
#include "shell/Alerts.h"
#include "shell/AppDelegate.h"
#include "shell/ViewerWindowManager.h"
#include "views/list/MessageListModel.h"
#include "views/list/ThreadPaneManager.h"
#include "views/main/FolderPane.h"
#include "views/main/ThreePaneManager.h"
#include "views/main/ThreePaneTabView.h"
#include "views/wizard/AccountWizard.h"

#include <QButtonGroup>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <algorithm>

#include <gtest/gtest.h>
#include "support/TestPaths.h"

using namespace tbv;
using namespace std::chrono_literals;

namespace {

// Stands where the application would ask a person for a password. It counts the question and gives
// an empty answer. The count lives in the fixture, so it adds up over several prompt objects and
// over a restart.
class CountingPrompt : public PasswordPrompt {
public:
    explicit CountingPrompt(int &count) : m_count(count) {}
    Answer askUserToEnterPassword(const Request &) override
    {
        ++m_count;
        return {};
    }

private:
    int &m_count;
};

QByteArray message(int n)
{
    // The first arg() fills every %1 and leaves %2, which the second fills with the minute as two
    // digits: message(3) is "Welcome 3", dated 08:03. The differing Message-IDs and dates keep the
    // five mails apart.
    return QStringLiteral("From: Writer %1 <w%1@example.org>\r\nTo: tbvtest@localhost\r\nSubject: Welcome %1\r\n"
                          "Message-ID: <welcome-%1@example.org>\r\nDate: Mon, 14 Dec 2026 08:%2:00 +0000\r\n\r\nBody %1.\r\n")
        .arg(n)
        .arg(n % 60, 2, 10, QLatin1Char('0'))
        .toUtf8();
}

// Runs the real application against the test servers. The fixture owns what must outlast an
// application object (defaults, password store, recorded alerts and prompt count), so stopApp()
// followed by startApp() acts as a restart by the same user.
class WizardWindowPeers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first, so without the servers a test ends here with a clear message and not in a
        // later timeout.
        ASSERT_NE(peers::ports().imaps, 0) << "the test servers are not running";
        resetShutdownForTesting();
        // Alerts are recorded and answered at once, since a dialog waiting for a person would stop
        // the test. Without an answer function the default button is taken.
        shell::Alerts::setHandlerForTesting([this](const shell::AlertRequest &alert) {
            alerts << alert;
            return answer ? answer(alert) : int(shell::AlertDefaultReturn);
        });
        // The mailboxes live on the server and outlast a test, so they are emptied before five
        // messages go in. Several tests wait for exactly 5 rows.
        ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(peers::deliver(QString::fromLatin1(peers::kUser), message(i)).ok);
    }
    void TearDown() override
    {
        // The application stops before its accounts are removed. The controller is shared by the
        // whole process, so accounts left in it would show up in the next test, where a first
        // start has to find none.
        stopApp();
        for (const MailAccountPtr &a : MailAccountsController::sharedController()->accounts())
            MailAccountsController::sharedController()->removeObject(a, false);
        shell::Alerts::setHandlerForTesting({});
        resetShutdownForTesting();
    }
    void startApp()
    {
        app::DesktopApplication::Options options = test::shellTestOptions(defaults);
        // The servers' certificates are checked against this authority as well; without it the TLS
        // logins would meet an unknown issuer.
        options.shell.extraCAFile = peers::caFile();
        // The same store goes into each start, so a password saved in the first run is there in
        // the second.
        options.overrides.passwords = keychain;
        options.overrides.passwordPrompt = [this] { return std::make_unique<CountingPrompt>(prompts); };
        // Watches until the end of this function, so the wait for the main window below is covered
        // too.
        const test::HangWatch watch("the application's start", 180s);
        app = std::make_unique<app::DesktopApplication>(options);
        ASSERT_EQ(app->start(), shell::ShellApplication::Start::Running) << app->error().toStdString();
        // start() can return before the window exists; the event loop has to run for it to appear.
        // The helpers below go through manager() and rely on this wait.
        ASSERT_TRUE(test::pumpUntil([this] { return manager() != nullptr; }, 10s)) << "no main window";
        window()->resize(1100, 760);
        window()->show();
    }
    // May be called twice, as when a test stops the application and TearDown() follows: with no
    // application left, only the shutdown state is reset. That state is not part of the
    // application object, so it has to be cleared for the next start in this process.
    void stopApp()
    {
        const test::HangWatch watch("the application's quit", 180s);
        if (app)
            app->terminate();
        app.reset();
        resetShutdownForTesting();
    }
    shell::ViewerWindowManager *viewer() const { return test::mainViewer(app.get()); }
    QWidget *window() const { return viewer()->window(); }
    views::ThreePaneManager *manager() const { return test::activeThreePane(app.get()); }
    // Finds a control by object name inside the wizard standing in the main window, so it may be
    // called only while that wizard is there. The result is null if the name or the type does not
    // match.
    template <class T> T *control(const char *name) const
    {
        return manager()->accountWizard()->findChild<T *>(QString::fromLatin1(name));
    }
    void click(const char *name)
    {
        auto *button = control<QPushButton>(name);
        ASSERT_TRUE(button) << name;
        // Qt ignores click() on a disabled button, so a step that was wrongly locked shows up in
        // the next check of page().
        button->click();
    }
    void type(const char *name, const QString &text)
    {
        auto *field = control<QLineEdit>(name);
        ASSERT_TRUE(field) << name;
        field->setText(text);
        // setText() does not emit textEdited, which Qt keeps for a user's typing. It is sent by
        // hand so that whatever the page ties to typing happens here too.
        emit field->textEdited(text);
    }
    // The pages filled as a person fills them for the test dovecot (the incoming server as given),
    // up to the outgoing page's Continue.
    void fillAndContinue(const QString &password, const QString &server = QString::fromLatin1(peers::kAddress),
                         int port = peers::ports().imaps)
    {
        // Expects the wizard on its welcomeAdd page. A test that calls this twice has to go back
        // there first.
        click("m_welcomeAddTabNextButton");
        type("m_generalTabAccountNameField", QStringLiteral("Test"));
        type("m_generalTabFullNameField", QStringLiteral("Test User"));
        type("m_generalTabEmailAddressField", QStringLiteral("tbvtest@example.org"));
        click("m_generalTabContinueButton");
        ASSERT_EQ(page(), QStringLiteral("incoming"));
        type("m_incomingTabUserNameField", QString::fromLatin1(peers::kUser));
        type("m_incomingTabPasswordField", password);
        type("m_incomingTabServerAddressField", server);
        // Security is chosen before the port is typed, so if the choice fills in a port, the typed
        // one still stands.
        control<QButtonGroup>("m_incomingSecureConnectionType")->button(kSecuritySSL)->click();
        type("m_incomingServerPortField", QString::number(port));
        click("m_incomingTabContinueButton");
        ASSERT_EQ(page(), QStringLiteral("outgoing"));
        control<QButtonGroup>("m_outgoingSecureConnectionType")->button(kSecuritySSL)->click();
        type("m_outgoingTabServerAddressField", QString::fromLatin1(peers::kAddress));
        type("m_outgoingServerPortField", QString::number(peers::ports().smtps));
        click("m_outgoingTabContinueButton");
    }
    // The servers' answers arrive: the wizard leaves the outgoing page or shows why it stays.
    bool checked() const
    {
        // A wizard that has gone counts as finished, as does one that stopped checking. True says
        // nothing about success: the caller reads page() to learn how it ended.
        return test::pumpUntil([&] { return !wizardObject() || !wizardObject()->checkingServers(); }, 90s);
    }
    // Looked up anew at each call, because the wizard can be destroyed while the event loop is
    // pumped; a kept pointer would then dangle.
    views::AccountWizard *wizardObject() const
    {
        return manager()->accountWizard() ? manager()->accountWizard()->findChild<views::AccountWizard *>() : nullptr;
    }
    // Up to Done.
    void addThroughWizard(const QString &password)
    {
        fillAndContinue(password);
        ASSERT_TRUE(checked());
        // Both pages' error texts go into the failure message, since either server can be the
        // reason for not getting here.
        ASSERT_EQ(page(), QStringLiteral("finishAdd")) << control<QLabel>("m_incomingTabErorTextField")->text().toStdString()
                                                       << control<QLabel>("m_outgoingTabErorTextField")->text().toStdString();
        click("m_finishAddTabFinishButton");
    }
    void saveArtifact(const QString &name) const
    {
        // Lets pending layout and painting finish, so the image shows the current page.
        QCoreApplication::processEvents();
        QDir().mkpath(tbv::test::artifactPath());
        window()->grab().save(tbv::test::artifactPath(u"/%1.png").arg(name));
    }
    // Reads the subjects through the list model in row order. A row can exist before its data is
    // loaded and then gives an empty string, so callers wait for the right count and for no empty
    // entry.
    QStringList subjects() const
    {
        views::MessageListModel *list = manager()->threadPaneManager()->model();
        QStringList out;
        for (int r = 0; r < list->rowCount(); ++r)
            out << list->index(r, views::MessageListModel::columnOf(QStringLiteral("subject"))).data().toString();
        return out;
    }
    // An empty string means that the main window's page holds no start-up wizard object.
    QString page() const
    {
        auto *wizard = manager()->accountWizard()->findChild<views::AccountWizard *>();
        return wizard ? wizard->currentPage() : QString();
    }

    // Declared before defaults, whose path is taken from it. Both stay for the whole test, so a
    // second start reads what the first one wrote.
    QTemporaryDir home;
    UserDefaults defaults{home.filePath(QStringLiteral("defaults.plist"))};
    std::shared_ptr<test::FakePasswordStore> keychain = std::make_shared<test::FakePasswordStore>();
    std::unique_ptr<app::DesktopApplication> app;
    QList<shell::AlertRequest> alerts;
    // Chooses the button for an alert; left empty, the default button is taken. It can be changed
    // while the application runs, since the handler looks at it for each alert.
    std::function<int(const shell::AlertRequest &)> answer;
    int prompts = 0;
};

// Nothing is added until the incoming server took the login: a wrong password or a server that is
// down keeps the pages as typed and says which server failed, in its own words; corrected, the
// account is added. "localhost" is a server name like any other.
TEST_F(WizardWindowPeers, TheWizardAddsAnAccountOnlyAfterTheServerTookTheLogin)
{
    startApp();
    // A loopback port on which nothing listens, so the connection is refused at once and does not
    // have to time out.
    const quint16 down = quint16(test::closedLoopbackPort());
    ASSERT_NE(down, 0);
    auto accounts = MailAccountsController::sharedController();
    auto servers = SMTPServersController::sharedController();
    // Later checks compare with these counts, so they hold whatever the controllers contain at the
    // start.
    const qsizetype accountsBefore = accounts->accounts().size(), serversBefore = servers->servers().size();
    struct Case {
        const char *what;
        QString password, server;
        int port;
        QStringList words; // one of them in the page's error text
    };
    // The first case reaches the real server and fails at the login; the second has the right
    // password but no server behind the port. Both have to end on the incoming page, each with its
    // own reason.
    const Case cases[] = {
        {"wrong password", QStringLiteral("not the password"), QString::fromLatin1(peers::kAddress), peers::ports().imaps,
         {QStringLiteral("AUTHENTICATIONFAILED"), QStringLiteral("Authentication failed")}},
        {"server down", QString::fromLatin1(peers::kPassword), QString::fromLatin1(peers::kAddress), down,
         {QStringLiteral("refused")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fillAndContinue(c.password, c.server, c.port);
        ASSERT_TRUE(checked());
        // fillAndContinue() ended with Continue on the outgoing page, so the wizard has gone back
        // by itself to the page of the server that failed.
        ASSERT_EQ(page(), QStringLiteral("incoming"));
        const QString error = control<QLabel>("m_incomingTabErorTextField")->text();
        EXPECT_TRUE(error.contains(QStringLiteral("incoming server"))) << error.toStdString();
        // One of the words is enough, in upper or lower case, because the server may give its
        // reason as a response code or as a sentence.
        EXPECT_TRUE(std::any_of(c.words.begin(), c.words.end(), [&](const QString &w) { return error.contains(w, Qt::CaseInsensitive); }))
            << error.toStdString();
        EXPECT_EQ(control<QLineEdit>("m_incomingTabPasswordField")->text(), c.password) << "what was typed stays";
        EXPECT_EQ(control<QLineEdit>("m_incomingServerPortField")->text(), QString::number(c.port));
        EXPECT_EQ(accounts->accounts().size(), accountsBefore) << "nothing added";
        EXPECT_EQ(servers->servers().size(), serversBefore) << "nothing added";
        // Two steps back to welcomeAdd, where the next fillAndContinue() begins.
        click("m_incomingTabBackButton");
        click("m_generalTabBackButton");
        ASSERT_EQ(page(), QStringLiteral("welcomeAdd"));
    }
    // "localhost", the name the test certificate is made for, on the server's own (non-standard) port.
    fillAndContinue(QString::fromLatin1(peers::kPassword), QStringLiteral("localhost"), peers::ports().imaps);
    ASSERT_TRUE(checked());
    EXPECT_EQ(page(), QStringLiteral("finishAdd")) << control<QLabel>("m_incomingTabErorTextField")->text().toStdString();
    // The account is there as soon as finishAdd is reached; Done is not pressed in this test.
    ASSERT_EQ(accounts->accounts().size(), accountsBefore + 1);
    EXPECT_EQ(accounts->accounts().last()->serverAddress(), QStringLiteral("localhost"));
    EXPECT_EQ(prompts, 0);
}

// The outgoing server must answer too; a preferences wizard set up for an outgoing server alone
// checks that server.
TEST_F(WizardWindowPeers, AnOutgoingServerThatDoesNotAnswerIsNotAdded)
{
    startApp();
    const quint16 down = quint16(test::closedLoopbackPort());
    ASSERT_NE(down, 0);
    auto *wizard = views::AccountWizard::startPrefsAccountWizard(window());
    QPointer<views::AccountWizard> alive(wizard);
    // This choice skips the incoming page, as the check of the current page below shows, so no
    // account takes part.
    wizard->m_welcomeAddPrefIncomingOutgoingMatrix->button(101)->click();
    wizard->buttonClicked(wizard->m_welcomeAddPrefTabContinueButton);
    ASSERT_EQ(wizard->currentPage(), QStringLiteral("outgoing"));
    wizard->m_outgoingSecureConnectionType->button(kSecuritySSL)->click();
    wizard->m_outgoingTabServerAddressField->setText(QString::fromLatin1(peers::kAddress));
    wizard->m_outgoingServerPortField->setText(QString::number(down));
    wizard->buttonClicked(wizard->m_outgoingTabContinueButton);
    ASSERT_TRUE(test::pumpUntil([&] { return !wizard->checkingServers(); }, 90s));
    EXPECT_EQ(wizard->currentPage(), QStringLiteral("outgoing"));
    EXPECT_TRUE(wizard->m_outgoingTabErorTextField->text().contains(QStringLiteral("refused"), Qt::CaseInsensitive))
        << wizard->m_outgoingTabErorTextField->text().toStdString();
    EXPECT_TRUE(SMTPServersController::sharedController()->servers().isEmpty());

    // Only the port is corrected. Address and security are still those typed before the failure,
    // so the second check also shows that the page kept them.
    wizard->m_outgoingServerPortField->setText(QString::number(peers::ports().smtps));
    wizard->buttonClicked(wizard->m_outgoingTabContinueButton);
    ASSERT_TRUE(test::pumpUntil([&] { return !wizard->checkingServers(); }, 90s));
    EXPECT_EQ(wizard->currentPage(), QStringLiteral("finishAdd")) << wizard->m_outgoingTabErorTextField->text().toStdString();
    EXPECT_EQ(SMTPServersController::sharedController()->servers().size(), 1);
    wizard->buttonClicked(wizard->m_finishAddTabFinishButton);
}

// Another program's mail through the import page of the start-up wizard: imported once, and the
// same ticks a second time are "already imported".
TEST_F(WizardWindowPeers, ThunderbirdMailImportedThenAlreadyImported)
{
    const QString fixtures = home.filePath(QStringLiteral("fixtures"));
    QProcess make;
    // The script builds the other program's mail folders fresh in this test's own directory, so
    // the import does not depend on what the machine holds.
    make.start(QStringLiteral("/usr/bin/python3"), {tbv::test::importFixturesScript(), fixtures});
    ASSERT_TRUE(make.waitForFinished(60000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
    const QByteArray oldHome = qgetenv("HOME");
    // Set before startApp(), because the search for other programs' mail decides the wizard's
    // first page. The guard puts the old value back even when an ASSERT leaves the test early.
    qputenv("HOME", (fixtures + QStringLiteral("/thunderbird")).toUtf8());
    auto restoreHome = qScopeGuard([&] { qputenv("HOME", oldHome); });
    startApp();
    ASSERT_EQ(page(), QStringLiteral("welcomeImport")) << "mail of another program was found";
    click("m_welcomeImportTabImportButton");
    ASSERT_EQ(page(), QStringLiteral("import"));
    auto *outline = control<QTreeWidget>("m_accountsView");
    QTreeWidgetItem *localFolders = nullptr;
    // Looks for the row together with its parent: "Local Folders" has to stand under the user
    // "default", as the name alone could appear under another user.
    for (QTreeWidgetItemIterator it(outline); *it; ++it)
        if ((*it)->text(0) == QLatin1String("Local Folders") && (*it)->parent()
            && (*it)->parent()->text(0) == QLatin1String("default"))
            localFolders = *it;
    ASSERT_TRUE(localFolders) << "Thunderbird/default/Local Folders";
    localFolders->setCheckState(0, Qt::Checked);
    click("m_importTabImportButton");
    // The import works in the background, and the change of page is the sign that it succeeded. If
    // it does not come, the page's error text goes into the failure message.
    ASSERT_TRUE(test::pumpUntil([&] { return page() == QLatin1String("finishImport"); }, 60s))
        << control<QLabel>("m_importTabErrorTextField")->text().toStdString();
    // Leads back to the import page with the same account still ticked, so the second import is
    // asked for exactly what the first one brought in.
    click("m_finishImportTabImportButton");
    ASSERT_EQ(page(), QStringLiteral("import"));
    click("m_importTabImportButton");
    EXPECT_TRUE(test::pumpUntil([&] {
        return control<QLabel>("m_importTabErrorTextField")->text()
               == QLatin1String("The selected accounts have already been imported!");
    }, 60s)) << control<QLabel>("m_importTabErrorTextField")->text().toStdString();
    EXPECT_EQ(page(), QStringLiteral("import"));
}

// In the private network of run-in-netns, where the servers listen on their standard ports.
class WizardNetworkPeers : public WizardWindowPeers {
protected:
    void SetUp() override
    {
        // Skipping leaves SetUp() before the base part, so no server is touched. Googletest still
        // calls TearDown(), which copes because stopApp() accepts that no application was started.
        if (qgetenv("TBV_IN_NETNS") != "1")
            GTEST_SKIP() << "runs in its own network namespace (tests/views/wizard/run-in-netns)";
        WizardWindowPeers::SetUp();
    }
    views::AccountWizard *wizard() const { return manager()->accountWizard()->findChild<views::AccountWizard *>(); }
    // The check right after the click relies on discovery starting within it. Otherwise the wait
    // below could end at once, before anything was tried.
    void discover(const char *button)
    {
        click(button);
        ASSERT_TRUE(wizard()->discoveryRunning());
        ASSERT_TRUE(test::pumpUntil([&] { return !wizard()->discoveryRunning(); }, 90s)) << "no answer from the server test";
    }
};

} // namespace

TEST_F(WizardWindowPeers, FirstStartWizardToAFilledInboxAndARestartWithoutIt)
{
    startApp();
    ASSERT_TRUE(manager()->accountWizard()) << "no account: the wizard stands in the main window";
    ASSERT_TRUE(control<QPushButton>("m_welcomeAddTabNextButton")) << "the start-up wizard, not the hint";
    saveArtifact(QStringLiteral("wizard-in-window"));
    addThroughWizard(QString::fromLatin1(peers::kPassword));
    ASSERT_TRUE(test::pumpUntil([&] { return manager()->accountWizard() == nullptr; }, 5s)) << "the wizard went";

    ASSERT_FALSE(MailAccountsController::sharedController()->accounts().isEmpty());
    // Built from the account found by its user name, because the folder pane names a mailbox by
    // its full URL: the account's URL followed by INBOX.
    QString inbox;
    for (const MailAccountPtr &a : MailAccountsController::sharedController()->accounts())
        if (a->username() == QLatin1String(peers::kUser))
            inbox = a->urlString() + QStringLiteral("INBOX");
    EXPECT_TRUE(inbox.startsWith(QStringLiteral("imap://tbvtest@127.0.0.1"))) << inbox.toStdString();
    // The new account's Inbox has to become the one selected mailbox without a click from the
    // test; the message list is checked after that.
    ASSERT_TRUE(test::pumpUntil([&] { return manager()->folderPaneManager()->selectedMailboxURLs() == QStringList{inbox}; }, 60s))
        << manager()->folderPaneManager()->selectedMailboxURLs().join(' ').toStdString();
    // Rows the person can read, not blank ones.
    EXPECT_TRUE(test::pumpUntil([&] { return subjects().size() == 5 && !subjects().contains(QString()); }, 60s))
        << subjects().join('|').toStdString();
    saveArtifact(QStringLiteral("wizard-done-inbox"));
    EXPECT_EQ(prompts, 0);
    ASSERT_FALSE(keychain->items.isEmpty());
    // However many items were stored, for the incoming or the outgoing server, each has to hold
    // the password typed once on the incoming page.
    for (const QString &stored : keychain->items.values())
        EXPECT_EQ(stored, QStringLiteral("tbvpass"));
    // An alert would not stop the run, as the handler answers it. Each one recorded is therefore
    // reported here as a failure with its text.
    for (const shell::AlertRequest &alert : alerts)
        ADD_FAILURE() << alert.messageText.toStdString() << ": " << alert.informativeText.toStdString();

    // The next start: the account is there, its password too.
    stopApp();
    startApp();
    EXPECT_EQ(manager()->accountWizard(), nullptr);
    EXPECT_TRUE(test::pumpUntil([&] { return manager()->threadPaneManager()->model()->rowCount() == 5; }, 60s));
    // The count is not reset between the two starts, so 0 covers both of them.
    EXPECT_EQ(prompts, 0);
}

// A new user's first start in an empty home and without a keyring: the wizard says so before its
// first page, offers no import, and the account set up anyway fills its Inbox with no prompt and no
// keychain item; after a restart its password is asked for.
TEST_F(WizardWindowPeers, FirstStartInAnEmptyHomeWithoutAKeyring)
{
    const QString emptyHome = home.filePath(QStringLiteral("empty-home"));
    ASSERT_TRUE(QDir().mkpath(emptyHome));
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", emptyHome.toUtf8());
    auto restoreHome = qScopeGuard([&] { qputenv("HOME", oldHome); });
    // Set before startApp(), so the store is already out of reach when the wizard picks its first
    // page.
    keychain->unavailable = QStringLiteral("there is no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
    startApp();
    ASSERT_EQ(page(), QStringLiteral("noKeychain"));
    saveArtifact(QStringLiteral("wizard-no-keychain"));
    click("m_noKeychainTabContinueButton");
    EXPECT_EQ(page(), QStringLiteral("welcomeAdd")) << "no other program's mail in this home";

    fillAndContinue(QString::fromLatin1(peers::kPassword));
    ASSERT_TRUE(checked());
    ASSERT_EQ(page(), QStringLiteral("finishAdd")) << control<QLabel>("m_incomingTabErorTextField")->text().toStdString()
                                                   << control<QLabel>("m_outgoingTabErorTextField")->text().toStdString();
    // Tells the user on the last page about the password, which could not be stored.
    EXPECT_TRUE(control<QLabel>("m_finishAddTabPasswordNote")->isVisible());
    saveArtifact(QStringLiteral("wizard-no-keychain-added"));
    click("m_finishAddTabFinishButton");
    EXPECT_TRUE(test::pumpUntil([&] { return subjects().size() == 5 && !subjects().contains(QString()); }, 60s))
        << subjects().join('|').toStdString();
    EXPECT_EQ(prompts, 0);
    // The Inbox filled without a stored password, so the running application has to be using the
    // one typed into the wizard.
    EXPECT_TRUE(keychain->items.isEmpty());
    for (const shell::AlertRequest &alert : alerts)
        ADD_FAILURE() << alert.messageText.toStdString() << ": " << alert.informativeText.toStdString();

    stopApp();
    startApp();
    EXPECT_EQ(manager()->accountWizard(), nullptr);
    // The count was still 0 before the restart, so a prompt seen here belongs to the second start:
    // the typed password went with the first application object.
    EXPECT_TRUE(test::pumpUntil([&] { return prompts > 0; }, 60s)) << "the password is asked for after a restart";
}

// The provider list from an https server fills the pages; Discover picks TLS from the start where
// it is offered, STARTTLS after the user trusted an unverified certificate, and on a server without
// TLS only warns (nothing reaches its login); the account then works.
TEST_F(WizardNetworkPeers, ProviderListAndDiscoveryOnRealServers)
{
    // Has to be in the defaults before the start, since the table asks for its list once per
    // process. The address comes from the environment that sets up the private network.
    defaults.setObject(QString::fromLatin1(AutofillData::kProviderListURLKey), QString::fromUtf8(qgetenv("TBV_PROVIDER_LIST_URL")));
    startApp();
    // The pages take their values from the table, so the list has to be in place before the
    // address is typed.
    ASSERT_TRUE(test::pumpUntil([] { return AutofillData::autofillData()->downloaded(); }, 30s)) << "the provider list";
        click("m_welcomeAddTabNextButton");
    type("m_generalTabAccountNameField", QStringLiteral("Test"));
    type("m_generalTabFullNameField", QStringLiteral("Test User"));
    // Upper and lower case are mixed on purpose: the entry has to be found although the keys of a
    // downloaded list are kept in lower case.
    type("m_generalTabEmailAddressField", QStringLiteral("tbvtest@Wizard.TEST"));
    click("m_generalTabContinueButton");
    ASSERT_EQ(page(), QStringLiteral("incoming"));
    EXPECT_EQ(control<QLineEdit>("m_incomingTabUserNameField")->text(), QStringLiteral("tbvtest"))
        << AutofillData::autofillData()->autofillDictionary().keys().join(' ').toStdString();
    EXPECT_EQ(control<QLineEdit>("m_incomingTabServerAddressField")->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(control<QLineEdit>("m_incomingServerPortField")->text(), QStringLiteral("993"));
    type("m_incomingTabPasswordField", QString::fromLatin1(peers::kPassword));
    auto *security = control<QButtonGroup>("m_incomingSecureConnectionType");
    auto *port = control<QLineEdit>("m_incomingServerPortField");

    // Begins from the other setting, so that SSL and port 993 afterwards are the result of the
    // discovery and not what the list had filled in.
    security->button(kSecurityStartTLS)->click();
    discover("m_incomingDiscoverSecureConnectionTypeButton");
    EXPECT_EQ(security->checkedId(), kSecuritySSL);
    EXPECT_EQ(port->text(), QStringLiteral("993"));
    // Takes the recorded alerts and leaves the list empty, so the check for exactly one alert in
    // the next step counts new ones only.
    for (const shell::AlertRequest &alert : std::exchange(alerts, {}))
        ADD_FAILURE() << alert.messageText.toStdString() << ": " << alert.informativeText.toStdString();

    // Only STARTTLS, with a certificate made for another name: shown, trusted, pinned.
    answer = [](const shell::AlertRequest &a) {
        return a.alternateButton == QLatin1String("Trust") ? int(shell::AlertAlternateReturn) : int(shell::AlertDefaultReturn);
    };
    type("m_incomingTabServerAddressField", QStringLiteral("127.0.0.3"));
    discover("m_incomingDiscoverSecureConnectionTypeButton");
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().messageText.contains(QStringLiteral("127.0.0.3")));
    // The pattern asks for 31 pairs of hex digits with a colon and one more without, 32 bytes in
    // all, which is the length of a SHA-256 fingerprint. The user can thus compare the certificate
    // before trusting it.
    EXPECT_TRUE(alerts.first().informativeText.contains(QRegularExpression(QStringLiteral("([0-9A-F]{2}:){31}[0-9A-F]{2}"))))
        << alerts.first().informativeText.toStdString();
    EXPECT_EQ(security->checkedId(), kSecurityStartTLS);
    EXPECT_EQ(port->text(), QStringLiteral("143"));

    // No TLS at all: a warning that names the server; kept encrypted, and no login reached it.
    alerts.clear();
    // Back to the default button, so no later certificate is trusted by the answer set above.
    answer = {};
    type("m_incomingTabServerAddressField", QStringLiteral("127.0.0.2"));
    discover("m_incomingDiscoverSecureConnectionTypeButton");
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().informativeText.contains(QStringLiteral("127.0.0.2")));
    EXPECT_TRUE(alerts.first().informativeText.contains(QStringLiteral("unencrypted")));
    // Still the value from the step before: finding no TLS must not switch the account to an
    // unencrypted connection.
    EXPECT_EQ(security->checkedId(), kSecurityStartTLS);
    QFile log(QString::fromUtf8(qgetenv("TBV_PLAIN_DOVECOT_LOG")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    // Dovecot writes such a line for a login that succeeded. Together with the check for the
    // password below, it shows that the test of this server stopped before sending the user's
    // credentials.
    EXPECT_FALSE(logged.contains("Login: user=")) << logged.toStdString();
    EXPECT_FALSE(logged.contains("tbvpass"));

    // Back to the real server; the outgoing side discovers its own.
    alerts.clear();
    type("m_incomingTabServerAddressField", QStringLiteral("127.0.0.1"));
    // The discoveries before left STARTTLS and port 143, which belong to another server, so
    // security and port are set back along with the address.
    security->button(kSecuritySSL)->click();
    type("m_incomingServerPortField", QStringLiteral("993"));
    click("m_incomingTabContinueButton");
    ASSERT_EQ(page(), QStringLiteral("outgoing"));
    // Again starts from the setting that is not expected, so SSL on port 465 has to come from the
    // discovery.
    control<QButtonGroup>("m_outgoingSecureConnectionType")->button(kSecurityStartTLS)->click();
    discover("m_outgoingDiscoverSecureConnectionTypeButton");
    EXPECT_EQ(control<QButtonGroup>("m_outgoingSecureConnectionType")->checkedId(), kSecuritySSL);
    EXPECT_EQ(control<QLineEdit>("m_outgoingServerPortField")->text(), QStringLiteral("465"));
    click("m_outgoingTabContinueButton");
    ASSERT_TRUE(checked());
    ASSERT_EQ(page(), QStringLiteral("finishAdd")) << control<QLabel>("m_outgoingTabErorTextField")->text().toStdString();
    click("m_finishAddTabFinishButton");
    EXPECT_TRUE(test::pumpUntil([&] { return manager()->threadPaneManager()->model()->rowCount() == 5; }, 60s));
    // The list was cleared before the return to the real server, so it holds just what came up
    // since then, and nothing should have.
    for (const shell::AlertRequest &alert : alerts)
        ADD_FAILURE() << alert.messageText.toStdString() << ": " << alert.informativeText.toStdString();
    EXPECT_EQ(prompts, 0);
}
