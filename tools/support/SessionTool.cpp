#include "tools/support/SessionTool.h"
#include "tools/support/ToolAccount.h"

#include "models/PasswordStore.h"

#include <QDir>
#include <QFileInfo>

namespace tbvtool {

std::unique_ptr<tbv::app::CompositionRoot> startRootOver(const DataPlace &place, const QString &caFile, QString *error,
                                                         tbv::UserDefaults *defaults)
{
    if (!caFile.isNull() && !QFileInfo(caFile).isFile()) {
        *error = QStringLiteral("--ca: cannot read %1").arg(caFile);
        return nullptr;
    }
    if (!QDir().mkpath(place.folder)) {
        *error = QStringLiteral("cannot create %1").arg(place.folder);
        return nullptr;
    }
    tbv::app::RootOptions options;
    options.startStoredAccounts = false; // a login only where the command needs one
    options.dataFolder = place.folder;
    options.extraCAFile = caFile;
    options.defaults = defaults;
    auto root = std::make_unique<tbv::app::CompositionRoot>(options);
    if (!root->start()) {
        *error = root->error();
        return nullptr;
    }
    return root;
}

QString accountPassword(const QString &host, const QString &user, QString &password)
{
    password = qEnvironmentVariable("TBV_PASSWORD");
    if (!password.isEmpty())
        return QString();
    const auto read = tbv::PasswordStore::shared()->readPassword(host, user);
    if (read.status != tbv::PasswordStore::Status::Ok)
        return noPasswordText(user, host, read);
    password = read.password;
    return QString();
}

} // namespace tbvtool
