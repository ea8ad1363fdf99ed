#include "tools/support/ToolAccount.h"

#include "cclient-ext/TlsTrust.h"
#include "core/Log.h"
#include "database/MailboxKeys.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "models/Controllers.h"
#include "models/ServerKeys.h"
#include "models/PasswordStore.h"
#include "platform/UrlString.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>

namespace tbvtool {

std::optional<int> serverURLPort(const QString &urlText, QString *error)
{
    const tbv::UrlString url(urlText);
    const QString host = url.host();
    // A port the URL reader refused stays in the host ("host:99999").
    const bool portInHost = host.startsWith(u'[') ? !host.endsWith(u']') : host.contains(u':');
    if (url.port() == 0 || portInHost) {
        *error = QStringLiteral("the port of %1 is not one from 1 to 65535").arg(urlText);
        return std::nullopt;
    }
    return url.port();
}

std::shared_ptr<ToolAccount> toolAccountFromURL(const QString &urlText, QString *error)
{
    const tbv::UrlString url(urlText);
    auto account = std::make_shared<ToolAccount>();
    account->given = urlText;
    account->user = tbv::UrlString::percentDecoded(url.user());
    account->host = url.host();
    account->port = url.port() > 0 ? url.port() : 0;
    if (url.scheme() == QLatin1String("imaps"))
        account->security = tbv::kSecuritySSL;
    else if (url.scheme() == QLatin1String("imap"))
        account->security = tbv::kSecurityStartTLS;
    else {
        *error = QStringLiteral("the URL must be imap:// or imaps://");
        return nullptr;
    }
    if (account->user.isEmpty() || account->host.isEmpty()) {
        *error = QStringLiteral("the URL needs a user and a host");
        return nullptr;
    }
    if (!serverURLPort(urlText, error))
        return nullptr;
    return account;
}

bool checkCAFile(const QString &caFile, QString *error)
{
    if (caFile.isEmpty())
        return true;
    if (const std::string why = tbv::tls::setExtraCAFile(QFile::encodeName(caFile).toStdString()); !why.empty()) {
        *error = QStringLiteral("--ca %1: %2").arg(caFile, QString::fromStdString(why));
        return false;
    }
    return true;
}

tbv::app::RootOptions rootOptions(const std::shared_ptr<ToolAccount> &account, const QString &dataFolder,
                                  const QString &caFile)
{
    tbv::app::RootOptions options;
    options.startStoredAccounts = false; // a login only where the command needs one
    options.dataFolder = dataFolder;
    options.extraCAFile = caFile;
    options.overrides.sessionAccounts = [account](const QString &url) -> std::shared_ptr<tbv::sessions::SessionAccount> {
        return url == account->urlString() ? account : nullptr;
    };
    return options;
}

QString noPasswordText(const QString &user, const QString &host, const tbv::PasswordStore::ReadResult &read)
{
    const QString why = read.status == tbv::PasswordStore::Status::NotFound || read.error.trimmed().isEmpty()
                            ? QStringLiteral("the keychain holds none")
                            : QStringLiteral("the keychain cannot be read: %1").arg(read.error.trimmed());
    return QStringLiteral("no password for %1 at %2 (%3): set TBV_PASSWORD or store one in the keychain").arg(user, host, why);
}

int accountIDFor(const QString &accountKey)
{
    using namespace tbv;
    // Ids from 1000 on: an early run gave every account 1, whose rows keep it. The stored records are
    // read as they are: loading the accounts would save the local-folders account into the user's
    // settings, which a run that then fails to connect must not leave behind.
    int id = 0, next = 1000;
    for (const QVariant &record : modelDefaults().array(QStringLiteral("MailAccounts")))
        next = std::max(next, record.toMap().value(QStringLiteral("objectDictionary")).toMap().value(QStringLiteral("objectID")).toInt() + 1);
    if (const auto loaded = MailAccountsController::loadedController())
        for (const MailAccountPtr &a : loaded->accounts())
            next = std::max(next, a->accountID() + 1);
    if (SQLDatabase *db = openDB(MessagesDB)) {
        const QList<SQLMailbox::StoredRow> rows = SQLMailbox::getAllStoredRows(db);
        const auto idUnder = [&rows](const QString &key) {
            for (const SQLMailbox::StoredRow &row : rows)
                if (row.url.startsWith(key))
                    return int(row.account);
            return 0;
        };
        for (const SQLMailbox::StoredRow &row : rows)
            next = std::max<qint64>(next, row.account + 1);
        id = idUnder(accountKey);
        // Rows an earlier run stored under the key without the port are this server's, unless a
        // stored account still has that key: they move to the key with the port.
        const QString portless = portlessServerKey(accountKey);
        if (id == 0 && portless != accountKey && idUnder(portless) != 0
            && !MailAccountsController::sharedController()->accountMatchingURL(portless)) {
            id = idUnder(portless);
            if (moveAccountMailboxesToKey(id, portless, accountKey, db) < 0)
                TBVLog("the mailboxes of %s could not be moved to %s", qPrintable(portless), qPrintable(accountKey));
        }
        closeDB(db, false);
    }
    return id != 0 ? id : next;
}

bool startWithPassword(tbv::app::CompositionRoot &root, ToolAccount &account, QString *error)
{
    if (!root.start()) {
        *error = root.error();
        return false;
    }
    account.id = accountIDFor(account.urlString());
    account.pass = qEnvironmentVariable("TBV_PASSWORD");
    if (!account.pass.isEmpty())
        return true;
    const auto read = tbv::PasswordStore::shared()->readPassword(account.host, account.user);
    if (read.status != tbv::PasswordStore::Status::Ok) {
        *error = noPasswordText(account.user, account.host, read);
        return false;
    }
    account.pass = read.password;
    return true;
}

tbv::MailAccountPtr listAccountRecord(const ToolAccount &account)
{
    const auto controller = tbv::MailAccountsController::sharedController();
    if (!controller)
        return nullptr;
    // signatureID 0: no signature is made for it in the user's settings.
    auto record = tbv::MailAccount::mailAccountWithDictionary(
        {{QStringLiteral("name"), account.name()}, {QStringLiteral("accountType"), account.accountType()},
         {QStringLiteral("serverAddress"), account.host}, {QStringLiteral("username"), account.user},
         {QStringLiteral("serverPort"), account.port}, {QStringLiteral("secureConnectionType"), account.security},
         {QStringLiteral("objectID"), account.objectID()}, {QStringLiteral("emailAddress"), account.emailAddress()},
         {QStringLiteral("signatureID"), 0}});
    if (!record)
        return nullptr;
    return std::static_pointer_cast<tbv::MailAccount>(controller->addObjectWithoutStartUp(record, false));
}

bool waitFor(const tbv::sessions::TaskCommandRef &command)
{
    // Completions reach this (main) thread as events: keep them flowing while the command runs, in
    // slices that end as soon as the command completes (a sync of an unchanged folder takes a few
    // tens of milliseconds; a fixed nap added half its length to each wait).
    using namespace std::chrono_literals;
    while (!command->completed()) {
        QCoreApplication::processEvents();
        command->waitForCompletionFor(5ms);
    }
    QCoreApplication::processEvents();
    return command->error() == 0;
}

} // namespace tbvtool
