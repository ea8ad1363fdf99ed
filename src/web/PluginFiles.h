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

// The extension of a file name ("pdf" of "report.pdf"), or empty: 1 to 16 letters, digits, "-" or
// "+" after the last dot, with a name before it. What a replaced "/" leaves ("_.._x") is none.
inline QString fileNameExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0 || name.size() - dot - 1 < 1 || name.size() - dot - 1 > 16)
        return QString();
    const QString extension = name.mid(dot + 1);
    for (QChar c : extension)
        if (!c.isLetterOrNumber() && c != u'-' && c != u'+')
            return QString();
    return extension;
}

// A base name from a message: no "/", "\", NUL or control characters, no leading dots; empty
// becomes "attachment". A name longer than 200 bytes is cut before its extension, which stays.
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
    // Dots and blanks in any order: " .profile" must not become a hidden file either.
    while (!out.isEmpty() && (out.front() == u'.' || out.front().isSpace()))
        out.remove(0, 1);
    out = out.trimmed();
    // Long names stay within what file systems take (255 bytes, with room for " 2" and the like).
    if (out.toUtf8().size() > 200) {
        const QString extension = fileNameExtension(out);
        QString base = extension.isEmpty() ? out : out.left(out.size() - extension.size() - 1);
        const qsizetype room = 200 - (extension.isEmpty() ? 0 : extension.toUtf8().size() + 1);
        while (base.toUtf8().size() > room)
            base.chop(base.size() >= 2 && base.back().isLowSurrogate() ? 2 : 1);
        out = extension.isEmpty() ? base.trimmed() : base.trimmed() + u'.' + extension;
    }
    return out.isEmpty() ? QStringLiteral("attachment") : out;
}

// A path in folder for name that names no existing file: "name", "name 2.ext", "name 3.ext", ...
inline QString uniquePath(const QString &folder, const QString &name)
{
    // Joined as text: QDir::filePath takes a name that starts with ":" for a path of its own (Qt's
    // resources), and the file would land in the working folder.
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    QString candidate = prefix + name;
    if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink())
        return candidate;
    // The number goes before the extension: "report 2.pdf"; a name without one gets it at the end.
    const QString extension = fileNameExtension(name);
    const QString base = extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
    const QString suffix = extension.isEmpty() ? QString() : u'.' + extension;
    for (int n = 2;; ++n) {
        candidate = prefix + QStringLiteral("%1 %2%3").arg(base).arg(n).arg(suffix);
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
