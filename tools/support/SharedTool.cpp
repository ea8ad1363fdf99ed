#include "tools/support/SharedTool.h"
#include "tools/tbvtool.h"

#include "core/AccountTypes.h"
#include "core/Log.h"
#include "database/SQLDatabase.h"
#include "database/MailboxKeys.h"
#include "database/SQLMailbox.h"
#include "models/Controllers.h"
#include "models/PasswordStore.h"
#include "models/ServerKeys.h"
#include "platform/MainThread.h"
#include "platform/UrlString.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <mutex>

using namespace tbv;

namespace tbvtool {

namespace {

// Per-user passwords from the environment first, so that two accounts can be used at once.
class ToolPasswords : public PasswordStore {
public:
    ReadResult readPassword(const QString &service, const QString &account) override
    {
        QString name = account.toUpper();
        for (QChar &c : name)
            if (!(c.isLetterOrNumber() && c.unicode() < 128))
                c = u'_';
        if (const QString p = qEnvironmentVariable(qPrintable(QStringLiteral("TBV_PASSWORD_") + name)); !p.isEmpty())
            return {Status::Ok, p, {}};
        if (const QString p = qEnvironmentVariable("TBV_PASSWORD"); !p.isEmpty())
            return {Status::Ok, p, {}};
        return keychain()->readPassword(service, account);
    }
    QString writePassword(const QString &, const QString &, const QString &) override
    {
        return QStringLiteral("the tools do not store passwords");
    }
    QString deletePassword(const QString &, const QString &) override { return {}; }

private:
    PasswordStore *keychain()
    {
        std::lock_guard lock(m_lock);
        if (!m_keychain)
            m_keychain = std::make_unique<KeychainPasswordStore>();
        return m_keychain.get();
    }
    std::mutex m_lock;
    std::unique_ptr<KeychainPasswordStore> m_keychain;
};

} // namespace

QString imapAccountKey(const UrlString &url)
{
    return serverKey(QStringLiteral("imap"), url.user(), url.host(), url.port());
}

namespace {

MailAccountPtr makeIMAPAccount(const UrlString &url, std::optional<int> id)
{
    const bool ssl = url.scheme() == QLatin1String("imaps");
    if (url.host().isEmpty() || url.user().isEmpty())
        throw SharedToolFailure{QStringLiteral("%1 needs a user and a host").arg(url.toString())};
    MailAccount::Settings settings;
    settings.name = UrlString::percentDecoded(url.user()) + u'@' + url.host();
    settings.username = UrlString::percentDecoded(url.user());
    settings.serverAddress = url.host();
    settings.accountType = kAccountTypeIMAP;
    settings.serverPort = url.port() > 0 ? url.port() : (ssl ? 993 : 143);
    settings.secureConnectionType = ssl ? kSecuritySSL : kSecurityStartTLS;
    settings.objectID = id ? *id : accountIDFor(imapAccountKey(url));
    MailAccountPtr account = MailAccount::accountWithSettings(settings, false);
    if (!account || !MailAccountsController::sharedController()->addObject(account, false))
        throw SharedToolFailure{QStringLiteral("cannot make an account for %1").arg(url.toString())};
    // What the tool says of the account names it as the command line does, scheme and port included.
    account->setName(account->serverURLText());
    return account;
}

} // namespace

SharedToolEnvironment::SharedToolEnvironment(const DataPlace &place, const QString &caFile, bool mayCreate)
{
    if (const QString problem = dataFolderProblem(place.folder, mayCreate); !problem.isEmpty())
        throw SharedToolFailure{problem};
    m_defaults = std::make_unique<UserDefaults>(place.defaultsFile);
    app::RootOptions options;
    options.startStoredAccounts = false; // a login only where the command needs one
    options.dataFolder = place.folder;
    options.defaults = m_defaults.get();
    options.extraCAFile = caFile;
    options.overrides.passwords = std::make_shared<ToolPasswords>();
    m_root = std::make_unique<app::CompositionRoot>(options);
    if (!m_root->start())
        throw SharedToolFailure{QStringLiteral("cannot open the data folder %1: %2").arg(place.folder, m_root->error())};
    // The local folders are always there.
    auto controller = MailAccountsController::sharedController();
    if (!controller->accountMatchingURL(QStringLiteral("local://Local%20Folders/"))) {
        MailAccount::Settings settings;
        settings.name = QStringLiteral("Local Folders");
        settings.serverAddress = QStringLiteral("Local Folders");
        settings.accountType = kAccountTypeLocal;
        settings.objectID = -1;
        if (MailAccountPtr local = MailAccount::accountWithSettings(settings, false))
            controller->addObject(local, false);
    }
}

SharedToolEnvironment::~SharedToolEnvironment()
{
    // Workers waiting for the main thread give up: it runs no more events (see ModelEnvironment).
    tbv::beginShutdown();
    m_root->stop();
    releaseSharedControllers();
}

QString SharedToolEnvironment::mailboxURL(const QString &text)
{
    auto controller = MailAccountsController::sharedController();
    if (controller->accountMatchingURL(text))
        return text;
    const UrlString url(text);
    if (url.scheme() != QLatin1String("imap") && url.scheme() != QLatin1String("imaps"))
        throw SharedToolFailure{
            QStringLiteral("no account holds %1 (name an IMAP mailbox as imap:// or imaps://user@host:port/PATH, "
                           "a local one as local://Local%20Folders/PATH)")
                .arg(text)};
    const QString accountURL = imapAccountKey(url);
    if (!controller->accountMatchingURL(accountURL))
        makeIMAPAccount(url, std::nullopt);
    QString path = url.path();
    while (path.startsWith(u'/'))
        path.remove(0, 1);
    return accountURL + path;
}

bool SharedToolEnvironment::ensureAccountForMailbox(qint64 mailboxRow, const QStringList &urls)
{
    SQLDatabase *db = openDB(MessagesDB);
    tbv::Ref<SQLMailbox> row = db ? SQLMailbox::getObjectWithUID(mailboxRow, db) : nullptr;
    closeDB(db, false);
    if (!row)
        return false;
    auto controller = MailAccountsController::sharedController();
    if (controller->accountMatchingURL(row->url().toString()))
        return true;
    for (const QString &text : urls) {
        const UrlString url(text);
        if (url.scheme() != QLatin1String("imap") && url.scheme() != QLatin1String("imaps"))
            continue;
        if (row->url().toString().startsWith(imapAccountKey(url))) {
            makeIMAPAccount(url, int(row->account()));
            return true;
        }
    }
    return false;
}

void waitForCommand(const tbv::sessions::TaskCommandRef &command)
{
    // Completions and password prompts reach this (main) thread as events.
    while (!command->completed()) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    QCoreApplication::processEvents();
}

} // namespace tbvtool
