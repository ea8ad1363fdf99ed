/*
 * Makes file names out of message text and writes data under them, with no state kept between
 * calls. writeNew relies on a base and extension without a slash, the form safeName gives to
 * message text. It asks fileName for one candidate per attempt and lets the exclusive create
 * decide whether that name is free.
 */
#include "mailmanager/SavedFile.h"

#include "core/Log.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tbv {

namespace {

constexpr int kMaxNameBytes = 255;
constexpr int kMaxAttempts = 10000;

// The longest prefix of `text` whose UTF-8 form fits in `bytes`.
QByteArray utf8Prefix(const QString &text, int bytes)
{
    // A surrogate pair is taken as one piece, since half of it has no UTF-8 form. With 4 bytes
    // allowed, "aé€" gives "aé": 1 + 2 bytes fit, and the 3 of "€" would make 6.
    QByteArray out;
    for (qsizetype i = 0; i < text.size();) {
        const int length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray piece = text.mid(i, length).toUtf8();
        if (out.size() + piece.size() > bytes)
            break;
        out += piece;
        i += length;
    }
    return out;
}

} // namespace

QString SavedFile::safeName(const QString &text, const QString &fallback)
{
    QString name = text;
    name.remove(QChar(0));
    name.replace(u'/', u'\\');
    name.replace(u':', u'-');
    // Trimming comes after the replacements, so a ":" that has just become "-" goes too: ":a" ends
    // as "a", and "../x" as "\x".
    qsizetype start = 0;
    while (start < name.size() && (name.at(start) == u'.' || name.at(start) == u'-'))
        ++start;
    name = name.mid(start);
    return name.isEmpty() ? fallback : name;
}

void SavedFile::splitExtension(const QString &name, QString *base, QString *extension)
{
    // Only the last dot counts: "a.tar.gz" splits into "a.tar" and ".gz", while ".eml" stays whole
    // as the base.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0) {
        *base = name;
        extension->clear();
    } else {
        *base = name.left(dot);
        *extension = name.mid(dot);
    }
}

QByteArray SavedFile::fileName(const QString &base, const QString &extension, int number)
{
    // The suffix is sized first so that a long base gives way, not the number that makes the name
    // unique. With number 12 and an extension cut to 127 bytes, the suffix takes 130 and leaves
    // 125 for the base.
    const QByteArray suffix = (number > 0 ? QStringLiteral("-%1").arg(number) : QString()).toUtf8()
                              + utf8Prefix(extension, kMaxNameBytes / 2);
    return utf8Prefix(base, kMaxNameBytes - int(suffix.size())) + suffix;
}

QString SavedFile::writeNew(const QString &folder, const QString &base, const QString &extension,
                            const QByteArray &data)
{
    // Files are created and removed relative to this descriptor, so all attempts stay in the same
    // folder even if its path is changed meanwhile.
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        TBVLog("Save: cannot open the folder %s: %s", qPrintable(folder), std::strerror(errno));
        return {};
    }
    QString written;
    // Only a taken name moves on to the next number; any other error ends the loop with an empty
    // result.
    for (int n = 0; n < kMaxAttempts && written.isEmpty(); ++n) {
        const QByteArray name = fileName(base, extension, n);
        // O_EXCL with O_CREAT fails on any existing entry, a symbolic link included; the name is one
        // component, so the file lands in this folder.
        const int fd = ::openat(dir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            TBVLog("Save: cannot create %s: %s", name.constData(), std::strerror(errno));
            break;
        }
        qsizetype done = 0;
        while (done < data.size()) {
            const ssize_t w = ::write(fd, data.constData() + done, size_t(data.size() - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            done += w;
        }
        // close runs here only when all bytes were written, and its own failure counts as a failed
        // save. The branch below closes the descriptor in the other case, so it is closed exactly
        // once.
        const bool ok = done == data.size() && ::close(fd) == 0;
        if (!ok) {
            if (done != data.size())
                ::close(fd);
            ::unlinkat(dir, name.constData(), 0); // a failed save leaves no trace
            TBVLog("Save: writing %s failed", name.constData());
            break;
        }
        written = folder + u'/' + QFile::decodeName(name);
    }
    ::close(dir);
    return written;
}

} // namespace tbv
