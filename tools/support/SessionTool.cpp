#include "SessionTool.h"

#include "cclient-ext/TlsTrust.h"
#include "content/MessageCacheManager.h"
#include "content/MessageCacheServices.h"
#include "database/InitMailDBs.h"
#include "models/PasswordStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

namespace tbvtool {

QString openDataFolder(const QString &dir, std::unique_ptr<DataFolder> &holder)
{
    if (dir.isEmpty())
        return QStringLiteral("--data DIR is required");
    if (!QDir().mkpath(dir))
        return QStringLiteral("cannot create %1").arg(dir);
    holder = std::make_unique<DataFolder>(QDir(dir).absolutePath());
    tbv::ApplicationServices::setInstance(holder.get());
    tbv::tls::setPinStoreFolder(holder->applicationSupportFolder().toStdString());
    tbv::MessageCacheManager::setCacheRootPath(holder->applicationSupportFolder());
    tbv::MessageCacheServices::install();
    if (const int rc = tbv::InitMailDBs(); rc != 0)
        return QStringLiteral("cannot open the databases in %1 (%2)").arg(dir).arg(rc);
    return QString();
}

bool waitFor(const tbv::sessions::TaskCommandRef &command)
{
    while (!command->completed()) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    QCoreApplication::processEvents();
    return command->error() == 0;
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
