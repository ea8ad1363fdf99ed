#include "tools/support/SessionTool.h"

#include "models/PasswordStore.h"

#include <QDir>
#include <QFileInfo>

namespace tbvtool {

std::unique_ptr<tbv::app::CompositionRoot> startRootOver(const QString &dir, const QString &caFile, QString *error)
{
    if (dir.isEmpty()) {
        *error = QStringLiteral("--data DIR is required");
        return nullptr;
    }
    if (!caFile.isNull() && !QFileInfo(caFile).isFile()) {
        *error = QStringLiteral("--ca: cannot read %1").arg(caFile);
        return nullptr;
    }
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot create %1").arg(dir);
        return nullptr;
    }
    tbv::app::RootOptions options;
    options.dataFolder = QDir(dir).absolutePath();
    options.extraCAFile = caFile;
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
        return QStringLiteral("no password: set TBV_PASSWORD or store one in the keychain (%1)").arg(read.error);
    password = read.password;
    return QString();
}

} // namespace tbvtool
