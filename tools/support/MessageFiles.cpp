#include "tools/support/MessageFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tbvtool {

QStringList messageFiles(const QStringList &paths, bool recursive)
{
    QStringList files;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.isDir()) {
            files << path;
            continue;
        }
        QStringList found;
        QDirIterator it(path, QDir::Files | QDir::NoDotAndDotDot,
                        recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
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

namespace {

// A header line starts with a field name (printable characters other than space and colon)
// followed by a colon; an mbox file starts with its "From " separator line.
bool startsWithHeader(const QByteArray &data)
{
    if (data.startsWith("From "))
        return true;
    qsizetype i = 0;
    while (i < data.size() && data[i] > ' ' && data[i] < 127 && data[i] != ':')
        ++i;
    return i > 0 && i < data.size() && data[i] == ':';
}

} // namespace

QString messageFileProblem(const QString &path, QByteArray *contents)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return errno == ENOENT ? QStringLiteral("no such file")
                               : QStringLiteral("cannot read it (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("not a regular file");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read it (%1)").arg(file.errorString());
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("cannot read it (%1)").arg(file.errorString());
    if (data.isEmpty())
        return QStringLiteral("empty");
    if (!startsWithHeader(data))
        return QStringLiteral("not a message (it does not start with a header line)");
    qsizetype headerEnd = data.size();
    for (const char *blankLine : {"\n\n", "\r\n\r\n"})
        if (const qsizetype at = data.indexOf(blankLine); at >= 0)
            headerEnd = std::min(headerEnd, at);
    if (data.left(headerEnd).contains('\0'))
        return QStringLiteral("not a message (its header holds NUL bytes)");
    if (contents)
        *contents = data;
    return {};
}

} // namespace tbvtool
