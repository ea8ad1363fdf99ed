/*
 * Makes, recognises, lists and removes the autosave files of compose windows in one private
 * folder. The constructor records the folder only after ensuring it, and an empty m_directory
 * makes the file operations do nothing. Creating, removing and listing files share one lock, and a
 * single name test decides which files count for both listing and removing. Reopening first
 * gathers the paths under the lock, then releases it and passes them to the opener one by one.
 */
#include "compose/AutosaveComposeManager.h"

#include "compose/PrivateFiles.h"
#include "core/Log.h"
#include "platform/SharedSlot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tbv::compose {

namespace {

SharedSlot<AutosaveComposeManager> &slot()
{
    // Made on first use, so it does not depend on the order in which other static objects are set
    // up.
    static SharedSlot<AutosaveComposeManager> s;
    return s;
}

bool isRegularFile(const QString &path)
{
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link is not a regular file here, whatever it
    // points to; a missing path gives false.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

AutosaveComposeManager::AutosaveComposeManager(const QString &applicationSupportFolder)
{
    // An empty argument leaves autosaving off, without a log line.
    if (applicationSupportFolder.isEmpty())
        return;
    const QString folder = QDir(applicationSupportFolder).filePath(QLatin1String(kFolderName));
    QString error;
    if (ensurePrivateFolder(folder, &error))
        m_directory = folder;
    else
        TBVLogString(QStringLiteral("Compose windows are not autosaved: %1").arg(error));
}

std::shared_ptr<AutosaveComposeManager> AutosaveComposeManager::shared()
{
    return slot().get();
}

void AutosaveComposeManager::setShared(std::shared_ptr<AutosaveComposeManager> manager)
{
    slot().set(std::move(manager));
}

QString AutosaveComposeManager::createNewAutosaveComposeFile()
{
    std::lock_guard lock(m_lock);
    if (m_directory.isEmpty())
        return {};
    QString error;
    const QString path = createUniquePrivateFile(m_directory, QLatin1String(kFileNameTemplate), 4, &error);
    // The caller gets an empty path both here and when autosaving is off; only this case is
    // logged.
    if (path.isEmpty())
        TBVLogString(QStringLiteral("No autosave file: %1").arg(error));
    return path;
}

bool AutosaveComposeManager::isAutosaveComposeFileName(const QString &fileName)
{
    // Only the part after the last dot is the extension; a name without a dot fails.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot >= 0 && fileName.mid(dot + 1).compare(QLatin1String(kFileExtension), Qt::CaseInsensitive) == 0
           && fileName.startsWith(QLatin1String(kFileNamePrefix), Qt::CaseInsensitive);
}

// Compares folders as text after tidying "." and "..", without resolving links; a file in a
// subfolder does not count. Takes no lock, as removeAutosaveComposeFile calls it with the lock
// held.
bool AutosaveComposeManager::holdsFile(const QString &path) const
{
    if (m_directory.isEmpty() || path.isEmpty())
        return false;
    const QFileInfo info(path);
    return QDir::cleanPath(info.absolutePath()) == QDir::cleanPath(m_directory)
           && isAutosaveComposeFileName(info.fileName());
}

// A file that is already gone counts as removed, so a second call for the same path also gives
// true.
bool AutosaveComposeManager::removeAutosaveComposeFile(const QString &path)
{
    std::lock_guard lock(m_lock);
    if (!holdsFile(path))
        return false;
    // unlink removes a link itself, never its target.
    return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
}

int AutosaveComposeManager::processAutosaveComposeFiles(const Opener &opener)
{
    QStringList paths;
    {
        std::lock_guard lock(m_lock);
        // The folder is checked again, since it may have changed after the constructor ran.
        if (m_directory.isEmpty() || !opener || !isPrivateFolder(m_directory))
            return 0;
        const QDir folder(m_directory);
        // Lists entries of all kinds in name order, which is also the opening order, and leaves
        // the choice to the two tests below.
        const QStringList names = folder.entryList(QDir::Files | QDir::Dirs | QDir::System | QDir::Hidden
                                                       | QDir::NoDotAndDotDot,
                                                   QDir::Name);
        for (const QString &name : names) {
            const QString path = m_directory + u'/' + name;
            if (isAutosaveComposeFileName(name) && isRegularFile(path))
                paths << path;
        }
    }
    // Outside the lock: the opener makes windows, which may ask for files of their own.
    for (const QString &path : paths)
        opener({{QLatin1String(kAutosaveDataFileKey), path}});
    // Counts the files handed over, whatever the opener did with them; none is deleted here.
    return int(paths.size());
}

} // namespace tbv::compose
