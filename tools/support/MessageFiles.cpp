#include "MessageFiles.h"

#include <QDirIterator>
#include <QFileInfo>

namespace tbvtool {

QStringList messageFiles(const QStringList &paths)
{
    QStringList files;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.isDir()) {
            files << path;
            continue;
        }
        QStringList found;
        QDirIterator it(path, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (!file.mid(path.size()).contains(QLatin1String("/.")))
                found << file;
        }
        found.sort();
        files << found;
    }
    return files;
}

} // namespace tbvtool
