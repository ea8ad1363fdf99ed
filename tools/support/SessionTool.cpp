#include "SessionTool.h"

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

QString optionValue(const QStringList &args, const QString &name)
{
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
}

QString unknownOption(const QStringList &args, const QStringList &withValue, const QStringList &flags, bool positional)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (withValue.contains(a)) {
            if (i + 1 >= args.size())
                return QStringLiteral("%1 needs a value").arg(a);
            ++i;
        } else if (flags.contains(a)) {
            continue;
        } else if (a.startsWith(u'-') || !positional) {
            return QStringLiteral("unknown option %1").arg(a);
        }
    }
    return QString();
}

} // namespace tbvtool
