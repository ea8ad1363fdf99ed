#pragma once
// File helpers the plug-ins share (header only, Qt only): names from messages made safe, files never
// overwritten, written to a temporary file and renamed, without an execute bit.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryFile>

#include <cerrno>
#include <unistd.h>

namespace tbv::web {

// A base name from a message: no "/", "\", NUL or control characters, no leading dots; empty
// becomes "attachment".
inline QString sanitizedFileName(const QString &name)
{
    QString out;
    for (QChar c : name) {
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Format
            || (c.unicode() >= 0x80 && c.unicode() < 0xa0))
            out += u'_';
        else
            out += c;
    }
    while (out.startsWith(u'.'))
        out.remove(0, 1);
    out = out.trimmed();
    // Long names stay within what file systems take (255 bytes).
    while (out.toUtf8().size() > 200)
        out.chop(1);
    return out.isEmpty() ? QStringLiteral("attachment") : out;
}

// A path in folder for name that names no existing file: "name", "name 2.ext", "name 3.ext", ...
inline QString uniquePath(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    QString candidate = dir.filePath(name);
    if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink())
        return candidate;
    const QFileInfo info(name);
    const QString base = info.completeBaseName().isEmpty() ? name : info.completeBaseName();
    const QString suffix = info.completeBaseName().isEmpty() || info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    for (int n = 2;; ++n) {
        candidate = dir.filePath(QStringLiteral("%1 %2%3").arg(base).arg(n).arg(suffix));
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink())
            return candidate;
    }
}

// Writes bytes as a new file named like `name` in folder: a temporary file, then a hard link to the
// first free name (a link never replaces an existing file), readable by all, writable by the owner,
// never executable. The path written, or an empty string on any failure (nothing left behind).
inline QString saveNewFile(const QString &folder, const QString &name, const QByteArray &data)
{
    QTemporaryFile temp(QDir(folder).filePath(QStringLiteral(".tbv-save-XXXXXX")));
    if (!temp.open() || temp.write(data) != data.size() || !temp.flush() || ::fsync(temp.handle()) != 0)
        return QString();
    temp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = uniquePath(folder, name);
        if (::link(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(path).constData()) == 0)
            return path;
        if (errno != EEXIST)
            return QString();
    }
    return QString();
}

} // namespace tbv::web
