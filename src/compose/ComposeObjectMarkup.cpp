/*
 * Builds the OBJECT elements that stand for files and forwarded messages in a message being
 * written, and stores pasted pictures as files. objectMarkupForFile checks the path, takes the
 * size from the file status or from a folder walk, and picks the picture or the attachment form.
 * writePastedPicture builds no markup: it encodes the picture, creates the file in the private
 * folder and returns its path. The folder walk shares its running total with a C callback through
 * a thread-local pointer that is set only while the walk runs.
 */
#include "compose/ComposeObjectMarkup.h"

#include "compose/PrivateFiles.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSet>
#include <QTimeZone>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tbv::compose {

namespace {

QString escaped(const QString &text)
{
    // Everything but the unreserved characters and "/" is escaped, so neither the HTML parser
    // (quotes, "&", "<") nor a URL reader can read a different value back.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "/"));
}

struct FolderWalk {
    quint64 blocks = 0;
    QSet<QPair<dev_t, ino_t>> linked;
};
// nftw hands its callback no caller data, so the current walk is reached through this pointer.
// Being one per thread, it keeps walks on different threads apart; two walks nested on one thread
// would mix their totals.
thread_local FolderWalk *t_walk = nullptr;

int addEntry(const char *, const struct stat *st, int flag, struct FTW *)
{
    switch (flag) {
    // Under FTW_DEPTH a readable folder is reported after its contents as FTW_DP and not as FTW_D,
    // so this is the one place where a folder's own blocks are counted.
    case FTW_DP:
        t_walk->blocks += quint64(st->st_blocks);
        break;
    case FTW_F:
    case FTW_SL:
    case FTW_SLN:
        // An entry with a single name cannot turn up twice, so only entries with more names are
        // remembered by device and inode.
        if (st->st_nlink < 2)
            t_walk->blocks += quint64(st->st_blocks);
        else if (!t_walk->linked.contains({st->st_dev, st->st_ino})) {
            // A file with several names takes its blocks once.
            t_walk->linked.insert({st->st_dev, st->st_ino});
            t_walk->blocks += quint64(st->st_blocks);
        }
        break;
    default: // unreadable folders, entries without status
        break;
    }
    // Any other value would stop the walk, and computeFolderSize would then give 0.
    return 0;
}

} // namespace

bool isPictureExtension(const QString &extension)
{
    static const QSet<QString> kExtensions{QStringLiteral("gif"), QStringLiteral("jif"), QStringLiteral("jiff"),
                                           QStringLiteral("jpe"), QStringLiteral("jpeg"), QStringLiteral("jpg"),
                                           QStringLiteral("png"), QStringLiteral("tiff")};
    return kExtensions.contains(extension.toLower());
}

QSize realImageSize(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    return reader.size();
}

QString safeAttachmentName(const QString &name)
{
    // Both separators cut, whichever system the name came from: "docs/..\.profile" becomes
    // "..\.profile", then ".profile", and the dot loop below leaves "profile". A name that ends in
    // a separator comes out empty and takes the fallback.
    QString base = name.section(u'/', -1).section(u'\\', -1);
    QString clean;
    clean.reserve(base.size());
    for (QChar c : base)
        if (c != u'/' && c != u'\\' && c.category() != QChar::Other_Control)
            clean += c;
    // Leading dots go after the control characters, because a control character in front of a dot
    // would otherwise hide it from this test.
    while (clean.startsWith(u'.'))
        clean.remove(0, 1);
    return clean.isEmpty() ? QStringLiteral("attachment") : clean;
}

std::optional<QString> objectMarkupForFile(const QString &path, bool wasDragged, int preferredSize)
{
    const QFileInfo info(path); // follows a symbolic link
    // A link whose target is gone counts as not existing, and sockets, pipes and devices fail the
    // second test.
    if (!info.exists() || !(info.isFile() || info.isDir()))
        return std::nullopt;
    // The path is made absolute but links in it are not resolved: src names the link itself, while
    // the size of a linked file is that of its target.
    const QString absolute = info.absoluteFilePath();
    const QString name = escaped(safeAttachmentName(info.fileName()));
    const QString src = escaped(absolute);
    const quint64 size = info.isDir() ? computeFolderSize(absolute) : quint64(info.size());
    // Built by concatenation: escaped values hold "%" sequences that QString::arg would expand.
    const auto attr = [](const char *key, const QString &value) {
        return QLatin1Char(' ') + QLatin1String(key) + QLatin1String("=\"") + value + QLatin1Char('"');
    };
    const QString sizeText = QString::number(size);
    if (wasDragged && info.isFile() && isPictureExtension(info.suffix())) {
        const QSize pixels = realImageSize(absolute);
        // The limit is exclusive: 128 by 128 is not oversized, 129 by 50 is. An unreadable picture
        // has the size -1 by -1, so it is not oversized either and is written below as 0 by 0.
        const bool oversized = pixels.width() > 128 || pixels.height() > 128;
        return QLatin1String("<OBJECT") + attr("height", QString::number(std::max(0, pixels.height())))
               + attr("width", QString::number(std::max(0, pixels.width())))
               + attr("tbvPreferredSize", QString::number(preferredSize)) + attr("src", src) + attr("tbvOriginalPath", src)
               + attr("type", QStringLiteral("application/x-tbv-msg-image")) + attr("mode", QStringLiteral("compose"))
               + attr("tbvOversizedImage", oversized ? QStringLiteral("true") : QStringLiteral("false"))
               + attr("size", sizeText) + attr("name", name) + QLatin1String("></OBJECT>");
    }
    return QLatin1String("<OBJECT height=\"48\" width=\"180\"") + attr("src", src)
           + attr("type", QStringLiteral("application/x-tbv-msg-attachment")) + attr("mode", QStringLiteral("compose"))
           + attr("size", sizeText) + attr("name", name) + QLatin1String("></OBJECT>");
}

QString forwardedMessageMarkup(const QString &messageURL, const QString &subject, qint64 size)
{
    // The URL is the message scheme's own ASCII text: it stays as it is, so the sender reads it as
    // a message and not as a path. A subject is no path: its slashes ("Patch 1/2") become dashes
    // rather than cut it.
    QString title = subject.trimmed();
    title.replace(u'/', u'-').replace(u'\\', u'-');
    // The extension is added after the name is made safe, so it survives whatever the subject
    // holds: an empty subject gives "message.eml", and "..." gives "attachment.eml".
    const QString name = escaped(safeAttachmentName(title.isEmpty() ? QStringLiteral("message") : title) + QStringLiteral(".eml"));
    return QLatin1String("<OBJECT height=\"48\" width=\"180\" src=\"") + messageURL.toHtmlEscaped()
           + QLatin1String("\" type=\"application/x-tbv-fwd-as-attachment\" mode=\"compose\" size=\"")
           + QString::number(std::max<qint64>(0, size)) + QLatin1String("\" name=\"") + name + QLatin1String("\"></OBJECT>");
}

quint64 computeFolderSize(const QString &path)
{
    FolderWalk walk;
    t_walk = &walk;
    // FTW_PHYS reports links instead of following them, which also keeps the walk out of link
    // loops. 32 limits the folders nftw holds open at once, not the depth it reaches.
    const int result = ::nftw(QFile::encodeName(path).constData(), addEntry, 32, FTW_PHYS | FTW_DEPTH);
    t_walk = nullptr;
    if (result != 0)
        return 0;
    // Two 512-byte blocks make a kilobyte, and an odd block rounds up: 3 blocks give (3 + 1) / 2 *
    // 1024 = 2048 bytes.
    return (walk.blocks + 1) / 2 * 1024;
}

QString pastedPicturesFolder()
{
    const QString folder = QDir(QDir::tempPath()).filePath(QStringLiteral("TBV Pasted Images"));
    const QByteArray encoded = QFile::encodeName(folder);
    // A folder left by an earlier call is reused, but only once isPrivateFolder accepts it. Any
    // other failure goes on to mkdtemp, which writes the final name into pattern itself.
    if (::mkdir(encoded.constData(), 0700) == 0 || errno == EEXIST) {
        if (isPrivateFolder(folder))
            return folder;
    }
    // The name is taken by a file, a link or someone else's folder: a new private folder beside it.
    QByteArray pattern = encoded + "-XXXXXX";
    if (::mkdtemp(pattern.data()))
        return QFile::decodeName(pattern);
    return {};
}

QString writePastedPicture(const QImage &image, const QString &name)
{
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        return {};
    const QString folder = pastedPicturesFolder();
    if (folder.isEmpty())
        return {};
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(75);
    // JPEG has no alpha channel, so a picture with one is converted first.
    if (!writer.write(image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_RGB32) : image))
        return {};
    QString base = QFileInfo(name).completeBaseName();
    // Emptiness is tested first, since safeAttachmentName would turn an empty name into
    // "attachment".
    base = base.isEmpty() ? QStringLiteral("pasted-image") : safeAttachmentName(base);
    static const QDateTime kReference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    const double seconds = double(kReference.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
    const QString stem = base + u'-' + QString::asprintf("%f", seconds);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The time has millisecond steps, so two pictures of one name can share a stem. The first
        // try uses the stem alone, the next ones add "-1", "-2" and so on, up to "-99".
        const QString file = stem + (attempt ? u'-' + QString::number(attempt) : QString()) + QStringLiteral(".jpg");
        const QString path = QDir(folder).filePath(file);
        // A new file only: never over an existing one, never through a link.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return {};
        }
        const bool written = writeAll(fd, jpeg);
        // close stands first so that the descriptor is released even when writing failed; its own
        // result counts too, as a late write error can surface there.
        const bool ok = ::close(fd) == 0 && written;
        if (!ok) {
            ::unlink(QFile::encodeName(path).constData());
            return {};
        }
        return path;
    }
    return {};
}

qint64 estimatedEncodedSize(qint64 bytes)
{
    // Multiplying before dividing keeps the fraction: 6000 bytes give 8000 characters, plus 2 *
    // 100 for line ends, 8200 in all.
    const qint64 encoded = bytes * 8 / 6;
    return encoded + 2 * (encoded / 80);
}

QString messageSizeText(qint64 objectBytes)
{
    const double estimate = double(estimatedEncodedSize(objectBytes));
    // The unit follows the encoded size, not the raw one: 786432 bytes are estimated at 1074790
    // and already read "1.0 MB".
    if (estimate >= 1048576.0)
        return QString::asprintf("%1.1f MB", estimate / 1048576.0);
    return QString::asprintf("%1.0f KB", estimate / 1024.0);
}

} // namespace tbv::compose
