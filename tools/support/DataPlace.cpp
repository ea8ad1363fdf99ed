// Where a tbvtool command keeps mail and account records (see DataPlace in tools/tbvtool.h): beside
// the command registry, so that every program that starts the stack over a data folder links without it.
#include "tools/tbvtool.h"

#include "core/ApplicationServices.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace tbvtool {

namespace {

// The data folders this run found missing, each with its parents that were missing too.
QStringList &newFolders()
{
    static QStringList folders;
    return folders;
}

} // namespace

DataPlace dataPlace(const QString &dataOption)
{
    DataPlace place;
    place.own = dataOption.isEmpty();
    place.folder = QDir(place.own ? tbv::DefaultApplicationServices::applicationSupportFolderPath() : dataOption).absolutePath();
    place.defaultsFile = place.own ? tbv::UserDefaults::standardFilePath()
                                   : QDir(place.folder).filePath(QStringLiteral("defaults.plist"));
    QString missing = QDir::cleanPath(place.folder);
    QStringList made;
    while (!missing.isEmpty() && !QFileInfo::exists(missing) && !made.contains(missing)) {
        made << missing;
        const QString parent = QFileInfo(missing).path();
        if (parent == missing)
            break;
        missing = parent;
    }
    // The folder itself first, then its parents upwards.
    for (const QString &folder : made)
        if (!newFolders().contains(folder))
            newFolders() << folder;
    return place;
}

void removeNewDataFolders()
{
    QStringList &folders = newFolders();
    // Only the data folder's own content goes: a parent made on the way is removed only when empty,
    // since other programs may have put something beside it in the meantime.
    QSet<QString> parents;
    for (const QString &folder : folders)
        parents.insert(QFileInfo(folder).path());
    for (const QString &folder : folders) {
        if (parents.contains(folder))
            QDir().rmdir(folder);
        else
            QDir(folder).removeRecursively();
    }
    folders.clear();
}

QString dataFolderProblem(const QString &dir, bool mayCreate)
{
    const QFileInfo info(dir);
    if (info.exists() && !info.isDir())
        return QStringLiteral("%1 is not a folder").arg(dir);
    if (!info.exists() && !mayCreate)
        return QStringLiteral("there is no data folder %1").arg(dir);
    if (!QDir().mkpath(dir))
        return QStringLiteral("cannot create %1").arg(dir);
    return {};
}

bool readStoredDefaults(const DataPlace &place, QVariantMap *values, QString *error)
{
    values->clear();
    if (!place.own) {
        if (const QString problem = dataFolderProblem(place.folder, false); !problem.isEmpty()) {
            *error = problem;
            return false;
        }
    }
    QFile file(place.defaultsFile);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: cannot be read (%2)").arg(place.defaultsFile, file.errorString());
        return false;
    }
    QString why;
    const std::optional<QVariant> root = tbv::plist::parse(file.readAll(), nullptr, &why);
    if (!root || root->typeId() != QMetaType::QVariantMap) {
        *error = QStringLiteral("%1: %2").arg(place.defaultsFile, root ? QStringLiteral("the top level is not a dictionary") : why);
        return false;
    }
    *values = root->toMap();
    return true;
}

} // namespace tbvtool
