#include "tools/support/ModelEnvironment.h"
#include "tools/support/SharedTool.h"
#include "tools/tbvtool.h"
#include "core/SessionCommands.h"
#include "sessions/RemoteImapCommandManager.h"
#include "sessions/SharedSession.h"

#include "core/AccountTypes.h"
#include "models/Controllers.h"
#include "models/PasswordStore.h"
#include "platform/MainThread.h"
#include "platform/UrlString.h"
#include "platform/NotificationCenter.h"
#include "platform/SettingsWriteFailure.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include <algorithm>

using namespace tbv;

namespace tbvtool {

namespace {

// The password of TBV_PASSWORD for the accounts' own entries; any other entry in the keychain.
class OverlayPasswordStore : public PasswordStore {
public:
    explicit OverlayPasswordStore(QString password) : m_password(std::move(password)) {}
    ReadResult readPassword(const QString &service, const QString &account) override
    {
        if (!service.contains(u':'))
            return {Status::Ok, m_password, {}};
        return m_keychain.readPassword(service, account);
    }
    QString writePassword(const QString &service, const QString &account, const QString &password) override
    {
        return service.contains(u':') ? m_keychain.writePassword(service, account, password) : QString();
    }
    QString deletePassword(const QString &service, const QString &account) override
    {
        return service.contains(u':') ? m_keychain.deletePassword(service, account) : QString();
    }

private:
    QString m_password;
    KeychainPasswordStore m_keychain;
};

} // namespace

ModelEnvironment::ModelEnvironment() = default;

ModelEnvironment::~ModelEnvironment()
{
    // A worker still waiting for the main thread (a password prompt) gives up: the main thread
    // runs no more events, and the stop below waits for the workers.
    tbv::beginShutdown();
    if (m_root)
        m_root->stop();
    releaseSharedControllers();
}

bool ModelEnvironment::start(const DataPlace &place, const QString &caFile, QString *error, bool mayCreate,
                             const std::function<void(app::CompositionRoot &root)> &moreRows)
{
    if (const QString problem = dataFolderProblem(place.folder, mayCreate); !problem.isEmpty()) {
        *error = problem;
        return false;
    }
    m_defaults = std::make_unique<UserDefaults>(place.defaultsFile);
    app::RootOptions options;
    options.startStoredAccounts = false; // a login only where the command needs one
    options.dataFolder = place.folder;
    options.defaults = m_defaults.get();
    options.extraCAFile = caFile;
    if (const QString password = qEnvironmentVariable("TBV_PASSWORD"); !password.isEmpty())
        options.overrides.passwords = std::make_shared<OverlayPasswordStore>(password);
    m_root = std::make_unique<app::CompositionRoot>(options);
    if (moreRows)
        moreRows(*m_root);
    if (!m_root->start()) {
        *error = QStringLiteral("cannot open the data folder %1: %2").arg(place.folder, m_root->error());
        return false;
    }
    return true;
}

bool ModelEnvironment::settingsWritten(QString *why)
{
    if (!m_defaults)
        return true;
    std::shared_ptr<QString> reason = std::make_shared<QString>();
    const ScopedObserver failure(QString::fromLatin1(kUserDefaultsWriteFailedNotification), m_defaults.get(),
                                 [reason](const Notification &n) {
                                     *reason = n.userInfo.value(QStringLiteral("reason")).toString();
                                 });
    if (m_defaults->synchronize())
        return true;
    *why = QStringLiteral("the settings were not saved: %1").arg(*reason);
    return false;
}

MailAccountPtr ModelEnvironment::imapAccount(const QString &text, QString *error, bool startUp)
{
    auto controller = MailAccountsController::sharedController();
    MailAccountPtr account = controller->accountMatchingURL(text);
    if (!account) {
        const UrlString url(text);
        int security = 0;
        if (url.scheme() == QLatin1String("imaps"))
            security = kSecuritySSL;
        else if (url.scheme() == QLatin1String("imap"))
            security = kSecurityStartTLS;
        if (security == 0 || url.host().isEmpty() || url.user().isEmpty()) {
            *error = QStringLiteral("%1 is no stored account and no imap:// or imaps:// URL with a user and a host").arg(text);
            return nullptr;
        }
        MailAccount::Settings settings;
        settings.name = text;
        settings.username = UrlString::percentDecoded(url.user());
        settings.serverAddress = url.host();
        settings.emailAddress = settings.username.contains(u'@') ? settings.username : settings.username + u'@' + url.host();
        settings.accountType = kAccountTypeIMAP;
        settings.serverPort = url.port() > 0 ? url.port() : (security == kSecuritySSL ? 993 : 143);
        settings.secureConnectionType = security;
        settings.objectID = accountIDFor(imapAccountKey(url));
        account = MailAccount::accountWithSettings(settings, false);
        if (!account || !(startUp ? controller->addObject(account, false) : controller->addObjectWithoutStartUp(account, false))) {
            *error = QStringLiteral("cannot make an account for %1").arg(text);
            return nullptr;
        }
    }
    if (account->accountType() != kAccountTypeIMAP) {
        *error = QStringLiteral("%1 is not an IMAP account").arg(text);
        return nullptr;
    }
    if (AccountSessionProvider::shared() && !account->session())
        account->setSession(AccountSessionProvider::shared()->addSessionForAccount(*account));
    if (!account->session()) {
        *error = QStringLiteral("no session for %1").arg(text);
        return nullptr;
    }
    return account;
}

bool pumpEventsUntil(const std::function<bool()> &done, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return done();
}

bool waitForQueuedWork(int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    if (const auto shared = tbv::sessions::SharedSession::runningSharedSession()) {
        // One worker: what was queued before this marker has run when it completes.
        const tbv::sessions::TaskCommandRef marker = shared->newCommand(QStringLiteral("flush"), {}, [](TaskCommand *) {});
        shared->pushCommand(marker, tbv::kPriorityDefault, false);
        if (!pumpEventsUntil([&] { return marker->completed(); }, int(deadline.remainingTime())))
            return false;
    }
    return tbv::sessions::RemoteImapCommandManager::waitForPendingWrites(int(std::max<qint64>(0, deadline.remainingTime())));
}

} // namespace tbvtool
