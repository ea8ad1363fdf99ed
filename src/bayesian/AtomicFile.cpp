/*
 * Replaces a file in one step and reads one back whole. New bytes go to a uniquely named sibling
 * file, which is flushed, shown to the test hook if one is set, and only then renamed over the
 * target; an error at any of these steps removes the sibling. Results are errno values, with 0 for
 * success.
 */
#include "bayesian/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tbv {

namespace {
std::function<bool(const std::string &)> &hook()
{
    static std::function<bool(const std::string &)> h;
    return h;
}

int writeAll(int fd, std::string_view bytes)
{
    // One write may take fewer bytes than asked: of 10 bytes, 4 may go first, and the next call
    // then starts at offset 4 with 6 left.
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += size_t(n);
    }
    return 0;
}
} // namespace

void setAtomicWriteHookForTesting(std::function<bool(const std::string &)> h) { hook() = std::move(h); }

int writeFileAtomically(const std::string &path, std::string_view bytes)
{
    if (path.empty())
        return ENOENT;
    std::vector<char> templ(path.begin(), path.end());
    const std::string suffix = ".tmp-XXXXXX";
    templ.insert(templ.end(), suffix.begin(), suffix.end());
    templ.push_back('\0');
    const int fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    const std::string tempPath(templ.data());
    // mkostemp creates the file for its owner alone, so the permission bits of an existing target
    // are copied to it.
    struct stat old;
    if (::stat(path.c_str(), &old) == 0)
        ::fchmod(fd, old.st_mode & 07777);
    int error = writeAll(fd, bytes);
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && hook() && !hook()(tempPath))
        error = EIO;
    if (!error && ::rename(tempPath.c_str(), path.c_str()) != 0)
        error = errno;
    if (error) {
        ::unlink(tempPath.c_str());
        return error;
    }
    // Make the rename itself durable.
    std::vector<char> dir(path.begin(), path.end());
    // dirname may modify its argument, hence the copy. The new file is already in place here, so a
    // failed folder flush is not reported.
    dir.push_back('\0');
    const int dirFd = ::open(::dirname(dir.data()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return 0;
}

int readWholeFile(const std::string &path, std::string &bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    bytes.clear();
    // The size only saves reallocations; the loop below reads until read returns 0.
    if (S_ISREG(st.st_mode))
        bytes.reserve(size_t(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int e = errno;
            ::close(fd);
            return e;
        }
        if (n == 0)
            break;
        bytes.append(buffer, size_t(n));
    }
    ::close(fd);
    return 0;
}

} // namespace tbv
