/*
 * Works on files through POSIX calls instead of QFile, because the code needs open flags, modes
 * and a no-replace rename that it passes to the system itself. The functions share no state and
 * can be used singly, though ensurePrivateFolder leaves the verdict on an existing folder to
 * isPrivateFolder, and replaceFileContents writes through writeAll. Failures are detected from
 * errno, which setError turns into "path: reason" text. Since later calls may overwrite errno, it
 * is read or saved before any cleanup such as close or unlink.
 */
#include "compose/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tbv::compose {

namespace {

// The code is a parameter so that errno is read at the call, before the string building here can
// change it. A null error pointer drops the text.
void setError(QString *error, const QString &what, int code)
{
    if (error)
        *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

bool writeAll(int fd, const QByteArray &bytes)
{
    // write may take fewer bytes than offered, so the offset moves by what was taken: with 10000
    // bytes and 4096 accepted, the next call starts at 4096 with 5904 left. An empty array makes
    // no call and gives true.
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too; going on after it could loop without end.
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

bool isPrivateFolder(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st {};
    // lstat looks at the name itself, so a link to a folder is not S_ISDIR and is refused below.
    if (::lstat(encoded.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // The mode is changed only after type and owner have passed. A folder at 0755 is tightened to
    // 0700 and accepted; if chmod fails, the answer is false.
    return (st.st_mode & 0777) == 0700 || ::chmod(encoded.constData(), 0700) == 0;
}

bool ensurePrivateFolder(const QString &path, QString *error)
{
    const QByteArray encoded = QFile::encodeName(path);
    // EEXIST is not yet a failure: the folder may be there from an earlier run, and
    // isPrivateFolder decides whether what holds the name will do.
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) {
        setError(error, path, errno);
        return false;
    }
    if (!isPrivateFolder(path)) {
        if (error)
            *error = path + QStringLiteral(": not a private folder of this user");
        return false;
    }
    return true;
}

QString createUniquePrivateFile(const QString &folder, const QString &nameTemplate, int suffixLength, QString *error)
{
    // mkstemps overwrites the X in this buffer, so it is a modifiable copy. For "pic-XXXXXX.png"
    // the suffixLength is 4, the length of ".png".
    QByteArray pattern = QFile::encodeName(QDir(folder).filePath(nameTemplate));
    // The six X stand right before the suffix; a longer path than the system takes is refused.
    if (pattern.size() >= PATH_MAX || suffixLength < 0 || suffixLength + 6 > nameTemplate.size()) {
        if (error)
            *error = folder + QStringLiteral(": path too long");
        return {};
    }
    // mkstemps opens with O_CREAT | O_EXCL (a link at the name counts as taken) and mode 0600.
    const int fd = ::mkstemps(pattern.data(), suffixLength);
    if (fd < 0) {
        setError(error, folder, errno);
        return {};
    }
    ::close(fd);
    // By now the buffer holds the name really created, no longer the template.
    return QFile::decodeName(pattern);
}

bool replaceFileContents(const QString &path, const QByteArray &bytes, QString *error)
{
    const QFileInfo info(path);
    // The temporary file lies in the same folder because rename cannot cross file systems.
    // "draft.eml" is written as ".draft.eml." plus six characters.
    QByteArray temporary = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()
                                             + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        setError(error, path, errno);
        return false;
    }
    // The flush comes before the rename; otherwise a crash could leave the name on a file whose
    // bytes never reached the disk.
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // Saved because close may change errno. The descriptor is closed whether or not the write
    // worked, and a failing close also counts as a failed write.
    const int writeErrno = errno;
    if (::close(fd) != 0 || !written) {
        setError(error, path, written ? errno : writeErrno);
        ::unlink(temporary.constData());
        return false;
    }
    // rename takes the name itself: a link there is replaced, its target never touched.
    if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        setError(error, path, errno);
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

ReadStatus readRegularFile(const QString &path, QByteArray *bytes, qint64 limit, QString *error)
{
    // O_NOFOLLOW makes a link at the name fail with ELOOP, reported below as NotRegular.
    // O_NONBLOCK keeps the open from hanging on a pipe nobody writes to, so that fstat can then
    // refuse it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        setError(error, path, code);
        if (code == ENOENT)
            return ReadStatus::Missing;
        return code == ELOOP ? ReadStatus::NotRegular : ReadStatus::Failed;
    }
    struct stat st {};
    // Checked on the open file, so nothing can swap the name between the check and the read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error)
            *error = path + QStringLiteral(": not a regular file");
        return ReadStatus::NotRegular;
    }
    // Refuses a big file before reading any of it. The loop counts again, since the file can grow
    // after this check.
    if (st.st_size > limit) {
        ::close(fd);
        if (error)
            *error = path + QStringLiteral(": too large");
        return ReadStatus::TooLarge;
    }
    // Gathered locally, so the caller's bytes stay untouched unless the result is Ok.
    QByteArray data;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            setError(error, path, errno);
            ::close(fd);
            return ReadStatus::Failed;
        }
        if (n == 0)
            break;
        // Tested before the append, so data never exceeds the limit; a file of exactly limit bytes
        // still passes.
        if (data.size() + n > limit) {
            ::close(fd);
            if (error)
                *error = path + QStringLiteral(": too large");
            return ReadStatus::TooLarge;
        }
        data.append(buffer, n);
    }
    ::close(fd);
    *bytes = data;
    return ReadStatus::Ok;
}

QString setFileAside(const QString &path, const QString &suffix, QString *error)
{
    const QByteArray from = QFile::encodeName(path);
    // For "a.eml" and suffix "bad" the names tried are "a.eml.bad", "a.eml.bad-2" and so on up to
    // "a.eml.bad-999".
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const QString target = path + u'.' + suffix + (attempt > 1 ? u'-' + QString::number(attempt) : QString());
        const QByteArray to = QFile::encodeName(target);
        // Neither way ever replaces an existing name (the link is for file systems without the
        // no-replace rename; its old name goes only once the new one is there).
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return target;
        if (errno == EINVAL && ::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            return target;
        }
        // errno here comes from link if that was tried, else from renameat2. Both report a taken
        // name as EEXIST, which moves on to the next number; another error would not go away with
        // a new name.
        if (errno != EEXIST) {
            setError(error, path, errno);
            return {};
        }
    }
    if (error)
        *error = path + QStringLiteral(": no free name to set it aside");
    return {};
}

} // namespace tbv::compose
