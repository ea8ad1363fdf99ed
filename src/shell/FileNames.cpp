/*
 * Turns a message subject into a file name within a byte limit and numbers it until the folder has
 * no such entry; both steps cut the stem through one helper, so numbered names keep the limit too.
 */
#include "shell/FileNames.h"

#include <QDir>
#include <QFileInfo>

namespace tbv::shell {

namespace {
constexpr int kMaxNameBytes = 255;

// Cuts the stem so that stem + suffix fit, never inside a character.
QString fitted(const QString &stem, const QString &suffix)
{
    const int room = kMaxNameBytes - int(suffix.toUtf8().size());
    QString result;
    int bytes = 0;
    for (int i = 0; i < stem.size();) {
        const int length = stem.at(i).isHighSurrogate() && i + 1 < stem.size() ? 2 : 1;
        const int size = int(stem.mid(i, length).toUtf8().size());
        if (bytes + size > room)
            break;
        result += stem.mid(i, length);
        bytes += size;
        i += length;
    }
    return result + suffix;
}
} // namespace

QString fileNameFromSubject(const QString &subject, const QString &extension)
{
    QString name;
    for (QChar c : subject) {
        if (c.category() == QChar::Other_Control || c == QChar(0x7f))
            continue;
        name += c == u':' ? QChar(u'-') : c == u'/' ? QChar(u':') : c;
    }
    if (name.trimmed().isEmpty())
        name = QStringLiteral("?");
    return fitted(name, u'.' + extension);
}

QString uniqueFilePath(const QString &folder, const QString &subject, const QString &extension)
{
    const QString first = fileNameFromSubject(subject, extension);
    // The stem already fits with the plain suffix but is cut again for the longer one: "a.eml"
    // gives the stem "a" and then "a-1.eml".
    const QString stem = first.chopped(extension.size() + 1);
    QDir dir(folder);
    QString path = dir.filePath(first);
    // exists() follows links and is false for a link whose target is gone, so isSymLink() is asked
    // as well and such a name counts as taken.
    for (int n = 1; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = dir.filePath(fitted(stem, QStringLiteral("-%1.%2").arg(n).arg(extension)));
    return path;
}

} // namespace tbv::shell
