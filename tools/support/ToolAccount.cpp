#include "ToolAccount.h"

#include "models/PasswordStore.h"
#include "platform/UrlString.h"

#include <QCoreApplication>
#include <QThread>

namespace tbvtool {

std::shared_ptr<ToolAccount> toolAccountFromURL(const QString &urlText, QString *error)
{
    const tbv::UrlString url(urlText);
    auto account = std::make_shared<ToolAccount>();
    account->user = tbv::UrlString::percentDecoded(url.user());
    account->host = url.host();
    account->port = url.port() > 0 ? url.port() : 0;
    if (url.scheme() == QLatin1String("imaps"))
        account->security = tbv::sessions::kSecuritySSL;
    else if (url.scheme() == QLatin1String("imap"))
        account->security = tbv::sessions::kSecurityStartTLS;
    else {
        *error = QStringLiteral("the URL must be imap:// or imaps://");
        return nullptr;
    }
    if (account->user.isEmpty() || account->host.isEmpty()) {
        *error = QStringLiteral("the URL needs a user and a host");
        return nullptr;
    }
    return account;
}

tbv::app::RootOptions rootOptions(const std::shared_ptr<ToolAccount> &account, const QString &dataFolder,
                                  const QString &caFile)
{
    tbv::app::RootOptions options;
    options.dataFolder = dataFolder;
    options.extraCAFile = caFile;
    options.overrides.sessionAccounts = [account](const QString &url) -> std::shared_ptr<tbv::sessions::SessionAccount> {
        return url == account->urlString() ? account : nullptr;
    };
    return options;
}

bool startWithPassword(tbv::app::CompositionRoot &root, ToolAccount &account, QString *error)
{
    if (!root.start()) {
        *error = root.error();
        return false;
    }
    account.pass = qEnvironmentVariable("TBV_PASSWORD");
    if (!account.pass.isEmpty())
        return true;
    const auto read = tbv::PasswordStore::shared()->readPassword(account.host, account.user);
    if (read.status != tbv::PasswordStore::Status::Ok) {
        *error = QStringLiteral("no password: set TBV_PASSWORD or store one in the keychain (%1)").arg(read.error);
        return false;
    }
    account.pass = read.password;
    return true;
}

bool waitFor(const tbv::sessions::TaskCommandRef &command)
{
    // Completions reach this (main) thread as events: keep them flowing while the command runs.
    while (!command->completed()) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    QCoreApplication::processEvents();
    return command->error() == 0;
}

} // namespace tbvtool
