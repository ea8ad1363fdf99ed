#include "core/FileManagerAdditions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tbv {

namespace {
bool makeOne(const QString &path, std::optional<QFileDevice::Permissions> permissions)
{
    if (!QDir().mkdir(path))
        return false;
    return !permissions || QFile::setPermissions(path, *permissions);
}
} // namespace

bool createDirectoryAtPath(const QString &path, std::optional<QFileDevice::Permissions> permissions,
                           bool recursively)
{
    if (path.isEmpty())
        return false;
    if (!recursively)
        return makeOne(path, permissions);
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString prefix = path.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral(".");
    for (const QString &part : parts) {
        prefix += QLatin1Char('/') + part;
        const QFileInfo info(prefix);
        if (info.exists() || info.isSymLink()) {
            if (!info.isDir())
                return false;
            continue;
        }
        if (!makeOne(prefix, permissions))
            return false;
    }
    return true;
}

QString resolvePath(const QString &path)
{
    QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString target = info.canonicalFilePath();
    return target.isEmpty() ? path : target;
}

} // namespace tbv
