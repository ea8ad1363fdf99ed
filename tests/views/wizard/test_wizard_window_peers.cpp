// The whole application's first start on the test dovecot, as a new user meets it: the start-up
// wizard stands in the main window, its pages add the account and its outgoing server, the Inbox
// fills, and the next start shows neither the wizard nor a password prompt.
#include "support/DesktopWindows.h"
#include "support/EventLoop.h"
#include "support/ModelFakes.h"
#include "support/Peers.h"
#include "support/ShellTestOptions.h"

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
#include <QDir>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace tbv;
using namespace std::chrono_literals;

namespace {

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
    return QStringLiteral("From: Writer %1 <w%1@example.org>\r\nTo: tbvtest@localhost\r\nSubject: Welcome %1\r\n"
                          "Message-ID: <welcome-%1@example.org>\r\nDate: Mon, 14 Dec 2026 08:%2:00 +0000\r\n\r\nBody %1.\r\n")
        .arg(n)
        .arg(n % 60, 2, 10, QLatin1Char('0'))
        .toUtf8();
}

class WizardWindowPeers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(peers::ports().imaps, 0) << "the test servers are not running";
        resetShutdownForTesting();
        shell::Alerts::setHandlerForTesting([this](const shell::AlertRequest &alert) {
            alerts << alert;
            return int(shell::AlertDefaultReturn);
        });
        ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(peers::deliver(QString::fromLatin1(peers::kUser), message(i)).ok);
    }
    void TearDown() override
    {
        stopApp();
        for (const MailAccountPtr &a : MailAccountsController::sharedController()->accounts())
            MailAccountsController::sharedController()->removeObject(a, false);
        shell::Alerts::setHandlerForTesting({});
        resetShutdownForTesting();
    }
    void startApp()
    {
        app::DesktopApplication::Options options = test::shellTestOptions(defaults);
        options.shell.extraCAFile = peers::caFile();
        options.overrides.passwords = keychain;
        options.overrides.passwordPrompt = [this] { return std::make_unique<CountingPrompt>(prompts); };
        app = std::make_unique<app::DesktopApplication>(options);
        ASSERT_EQ(app->start(), shell::ShellApplication::Start::Running) << app->error().toStdString();
        ASSERT_TRUE(test::pumpUntil([this] { return manager() != nullptr; }, 10s)) << "no main window";
        window()->resize(1100, 760);
        window()->show();
    }
    void stopApp()
    {
        if (app)
            app->terminate();
        app.reset();
        resetShutdownForTesting();
    }
    shell::ViewerWindowManager *viewer() const { return test::mainViewer(app.get()); }
    QWidget *window() const { return viewer()->window(); }
    views::ThreePaneManager *manager() const { return test::activeThreePane(app.get()); }
    template <class T> T *control(const char *name) const
    {
        return manager()->accountWizard()->findChild<T *>(QString::fromLatin1(name));
    }
    void click(const char *name)
    {
        auto *button = control<QPushButton>(name);
        ASSERT_TRUE(button) << name;
        button->click();
    }
    void type(const char *name, const QString &text)
    {
        auto *field = control<QLineEdit>(name);
        ASSERT_TRUE(field) << name;
        field->setText(text);
        emit field->textEdited(text);
    }
    QString page() const
    {
        auto *wizard = manager()->accountWizard()->findChild<views::AccountWizard *>();
        return wizard ? wizard->currentPage() : QString();
    }

    QTemporaryDir home;
    UserDefaults defaults{home.filePath(QStringLiteral("defaults.plist"))};
    std::shared_ptr<test::FakePasswordStore> keychain = std::make_shared<test::FakePasswordStore>();
    std::unique_ptr<app::DesktopApplication> app;
    QList<shell::AlertRequest> alerts;
    int prompts = 0;
};

} // namespace

TEST_F(WizardWindowPeers, FirstStartWizardToAFilledInboxAndARestartWithoutIt)
{
    startApp();
    ASSERT_TRUE(manager()->accountWizard()) << "no account: the wizard stands in the main window";
    ASSERT_TRUE(control<QPushButton>("m_welcomeAddTabNextButton")) << "the start-up wizard, not the hint";
    click("m_welcomeAddTabNextButton");
    type("m_generalTabAccountNameField", QStringLiteral("Test"));
    type("m_generalTabFullNameField", QStringLiteral("Test User"));
    type("m_generalTabEmailAddressField", QStringLiteral("tbvtest@example.org"));
    click("m_generalTabContinueButton");
    ASSERT_EQ(page(), QStringLiteral("incoming"));
    type("m_incomingTabUserNameField", QString::fromLatin1(peers::kUser));
    type("m_incomingTabPasswordField", QString::fromLatin1(peers::kPassword));
    type("m_incomingTabServerAddressField", QString::fromLatin1(peers::kAddress));
    control<QButtonGroup>("m_incomingSecureConnectionType")->button(kSecuritySSL)->click();
    type("m_incomingServerPortField", QString::number(peers::ports().imaps));
    click("m_incomingTabContinueButton");
    ASSERT_EQ(page(), QStringLiteral("outgoing"));
    control<QButtonGroup>("m_outgoingSecureConnectionType")->button(kSecuritySSL)->click();
    type("m_outgoingServerPortField", QString::number(peers::ports().smtps));
    click("m_outgoingTabContinueButton");
    ASSERT_EQ(page(), QStringLiteral("finishAdd"));
    click("m_finishAddTabFinishButton");
    ASSERT_TRUE(test::pumpUntil([&] { return manager()->accountWizard() == nullptr; }, 5s)) << "the wizard went";

    const QString inbox = QStringLiteral("imap://tbvtest@127.0.0.1/INBOX");
    ASSERT_TRUE(test::pumpUntil([&] { return manager()->folderPaneManager()->selectedMailboxURLs() == QStringList{inbox}; }, 60s))
        << manager()->folderPaneManager()->selectedMailboxURLs().join(' ').toStdString();
    EXPECT_TRUE(test::pumpUntil([&] { return manager()->threadPaneManager()->model()->rowCount() == 5; }, 60s));
    EXPECT_EQ(prompts, 0);
    ASSERT_FALSE(keychain->items.isEmpty());
    for (const QString &stored : keychain->items.values())
        EXPECT_EQ(stored, QStringLiteral("tbvpass"));
    for (const shell::AlertRequest &alert : alerts)
        ADD_FAILURE() << alert.messageText.toStdString() << ": " << alert.informativeText.toStdString();

    // The next start: the account is there, its password too.
    stopApp();
    startApp();
    EXPECT_EQ(manager()->accountWizard(), nullptr);
    EXPECT_TRUE(test::pumpUntil([&] { return manager()->threadPaneManager()->model()->rowCount() == 5; }, 60s));
    EXPECT_EQ(prompts, 0);
}
