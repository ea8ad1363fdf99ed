// The running application with an account whose server cannot be reached, or whose certificate is
// refused: every check fails, the user sees one alert naming the host and the reason (for a refused
// certificate the question whether to trust it, with its fingerprint), and the windows stay usable.
#include "core/ErrorCodes.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/PasswordPrompt.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"
#include "shell/Alerts.h"
#include "shell/MailCommands.h"
#include "shell/ShellApplication.h"
#include "support/EventLoop.h"
#include "support/LoopbackListener.h"
#include "support/PeerSessionHelpers.h"
#include "support/ShellTestOptions.h"
#include "support/StallingRelay.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tbv;
using namespace tbv::shell;
using namespace std::chrono_literals;
namespace peers = tbv::peers;

namespace {

QString fingerprintOf(const QString &certificate)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-noout"),
                                              QStringLiteral("-fingerprint"), QStringLiteral("-sha256"),
                                              QStringLiteral("-in"), certificate});
    if (!openssl.waitForFinished(120000))
        return {};
    const QString out = QString::fromLatin1(openssl.readAllStandardOutput()).trimmed();
    return out.mid(out.indexOf(QLatin1Char('=')) + 1);
}

class WrongPasswords : public test::PeerPasswords {
public:
    ReadResult readPassword(const QString &, const QString &) override { return {Status::Ok, QStringLiteral("wrong"), {}}; }
};

class CancelledPrompt : public PasswordPrompt {
public:
    CancelledPrompt(int &count, QStringList &refusals) : m_count(count), m_refusals(refusals) {}
    Answer askUserToEnterPassword(const Request &request) override
    {
        ++m_count;
        m_refusals << request.refusal;
        return {};
    }

private:
    int &m_count;
    QStringList &m_refusals;
};

class ConnectionAlertsPeers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(peers::ports().imaps, 0) << "the test servers are not running";
        resetShutdownForTesting();
        Alerts::setHandlerForTesting([this](const AlertRequest &alert) {
            alerts << alert;
            return answer;
        });
        app::DesktopApplication::Options options = test::shellTestOptions(defaults);
        // Without the test CA the servers' certificate is refused.
        if (trustTestCA())
            options.shell.extraCAFile = peers::caFile();
        options.overrides.passwords = passwords();
        // The password prompt is cancelled: the user has no better password to give.
        options.overrides.passwordPrompt = [this] { return std::make_unique<CancelledPrompt>(prompts, refusals); };
        shell = std::make_unique<app::DesktopApplication>(options);
        ASSERT_EQ(shell->start(), ShellApplication::Start::Running) << shell->error().toStdString();
    }
    void TearDown() override
    {
        if (account)
            MailAccountsController::sharedController()->removeObject(account, false);
        account.reset();
        if (shell)
            shell->terminate();
        shell.reset();
        Alerts::setHandlerForTesting({});
        resetShutdownForTesting();
    }
    void addAccount(quint16 port, int security)
    {
        account = MailAccount::mailAccountWithDictionary(
            {{"name", "Unlucky"}, {"accountType", 101}, {"serverAddress", "127.0.0.1"}, {"username", peers::kUser},
             {"serverPort", port}, {"secureConnectionType", security}, {"objectID", 61}});
        ASSERT_TRUE(account);
        MailAccountsController::sharedController()->addObject(account, false);
        ASSERT_TRUE(account->session());
    }
    virtual std::shared_ptr<PasswordStore> passwords() { return std::make_shared<test::PeerPasswords>(); }
    virtual bool trustTestCA() const { return false; }
    // Three checks of the account, each failing in every command.
    void checkThreeTimes()
    {
        for (int i = 0; i < 3; ++i) {
            account->synchronizeMailMailboxesWithServer();
            account->synchronizeInboxWithServer();
            EXPECT_FALSE(test::waitForSession([&](SessionCompletion done) { account->session()->updateMailboxes(done); }));
        }
        test::pumpFor(1s); // late reports
    }

    QTemporaryDir home;
    UserDefaults defaults{home.filePath(QStringLiteral("defaults.plist"))};
    std::unique_ptr<app::DesktopApplication> shell;
    MailAccountPtr account;
    QList<AlertRequest> alerts;
    int answer = AlertDefaultReturn;
    int prompts = 0;
    QStringList refusals; // what each prompt was told of the server's refusal
};

class WrongPasswordAlertsPeers : public ConnectionAlertsPeers {
protected:
    std::shared_ptr<PasswordStore> passwords() override { return std::make_shared<WrongPasswords>(); }
    bool trustTestCA() const override { return true; }
};

TEST_F(ConnectionAlertsPeers, AnUnreachableServerGivesOneAlertAndTheWindowStaysUsable)
{
    const quint16 port = quint16(test::closedLoopbackPort());
    ASSERT_NE(port, 0);
    addAccount(port, kSecurityNone);
    checkThreeTimes();

    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.first().messageText, QStringLiteral("Unlucky"));
    const QString text = alerts.first().informativeText;
    EXPECT_TRUE(text.contains(QStringLiteral("127.0.0.1"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("refused"), Qt::CaseInsensitive)) << text.toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "nothing blocks the windows";

    // A refusal of one request is not a lost connection: it is shown every time.
    account->reportErrorToUser({QStringLiteral("createfolder"), kErrorCreateFolder, QStringLiteral("exists"), {}, {}, {}});
    account->reportErrorToUser({QStringLiteral("createfolder"), kErrorCreateFolder, QStringLiteral("exists"), {}, {}, {}});
    test::pumpUntil([&] { return alerts.size() >= 3; }, 5s);
    EXPECT_EQ(alerts.size(), 3);
}

// A refused certificate is asked about once (host, reason, fingerprint, Trust and Cancel); while the
// question is open or was cancelled nothing connects to the host again; the user's Get Mail asks
// again, and Trust pins it and the account checks its mail at once.
TEST_F(ConnectionAlertsPeers, ARefusedCertificateIsAskedAboutOnceAndTrustResumesTheAccount)
{
    const QString fingerprint = fingerprintOf(peers::certsDir() + QStringLiteral("/localhost.crt"));
    ASSERT_FALSE(fingerprint.isEmpty());
    test::StallingRelay relay(peers::ports().imaps); // counts the connections the server gets
    addAccount(quint16(relay.port()), kSecuritySSL);
    checkThreeTimes();

    ASSERT_EQ(alerts.size(), 1) << "one question for the host";
    const AlertRequest question = alerts.first();
    EXPECT_TRUE(question.messageText.contains(QStringLiteral("127.0.0.1"))) << question.messageText.toStdString();
    EXPECT_TRUE(question.informativeText.contains(fingerprint)) << question.informativeText.toStdString();
    EXPECT_TRUE(question.informativeText.contains(QStringLiteral("Reason: "))) << question.informativeText.toStdString();
    EXPECT_EQ(question.alternateButton, QStringLiteral("Trust"));
    EXPECT_EQ(question.defaultButton, QStringLiteral("Cancel"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Cancelled: the checks fail at once without reaching the server, and nobody asks again.
    const int connections = relay.accepted();
    EXPECT_GE(connections, 1);
    checkThreeTimes();
    EXPECT_EQ(relay.accepted(), connections) << "no connection while the host waits for the user";
    EXPECT_EQ(alerts.size(), 1);

    // Get Mail is the user asking again: one more question, and Trust lets the account sync.
    answer = AlertAlternateReturn;
    MailCommands::getNewMail(account->accountID());
    ASSERT_TRUE(test::pumpUntil([&] { return alerts.size() == 2; }, 60s));
    EXPECT_GT(relay.accepted(), connections);
    EXPECT_TRUE(test::waitForSession([&](SessionCompletion done) { account->session()->updateMailboxes(done); }))
        << "the pinned certificate is accepted";
    test::pumpFor(1s);
    EXPECT_EQ(alerts.size(), 2) << "no further question and no failure alert";
}

} // namespace

namespace {

TEST_F(WrongPasswordAlertsPeers, AWrongPasswordAsksForAnotherAndThenGivesOneAlert)
{
    addAccount(peers::ports().imap, kSecurityStartTLS);
    checkThreeTimes();

    EXPECT_GE(prompts, 1) << "the user is asked for the password";
    // The prompt says why it asks: the server refused the stored password, in the server's words.
    ASSERT_FALSE(refusals.isEmpty());
    EXPECT_TRUE(refusals.first().contains(QStringLiteral("AUTHENTICATIONFAILED"), Qt::CaseInsensitive) ||
                refusals.first().contains(QStringLiteral("refused"), Qt::CaseInsensitive))
        << refusals.join(u'|').toStdString();
    ASSERT_EQ(alerts.size(), 1);
    const QString text = alerts.first().informativeText;
    EXPECT_TRUE(text.contains(QStringLiteral("127.0.0.1"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Login refused"), Qt::CaseInsensitive)) << text.toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
