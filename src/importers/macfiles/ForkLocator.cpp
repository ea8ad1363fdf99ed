/*
 * Reads and writes a file's resource fork and Finder information, which may sit in an AppleDouble
 * companion, in an extended attribute or, for the fork, in a sidecar file. The readers try the
 * carriers in that order and tell through ForkSource where they found the data. The writers run
 * the reader first and write back to the same place, so that the next read meets the new data and
 * not an older copy. Whole files are replaced through a temporary file and a rename.
 */
#include "importers/macfiles/ForkLocator.h"

#include "importers/macfiles/AppleDouble.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tbv::macfiles {

namespace {

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".".
std::string dirOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string leafOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// AppleDouble candidates: beside the file, then in the __MACOSX tree of each enclosing folder.
std::vector<std::string> appleDoubleCandidates(const std::string &file)
{
    std::vector<std::string> out{ForkLocator::appleDoublePath(file)};
    const std::string leaf = leafOf(file);
    std::string dir = dirOf(file), rel;
    // For "/a/b/f" the list becomes "/a/b/._f", "/a/b/__MACOSX/._f", "/a/__MACOSX/b/._f" and
    // "/__MACOSX/a/b/._f"; rel gathers the folders passed on the way up. A relative path ends at
    // ".", and the depth limit bounds the climb.
    for (int depth = 0; depth < 64; ++depth) {
        out.push_back((dir == "/" ? std::string() : dir) + "/__MACOSX" + rel + "/._" + leaf);
        if (dir == "/" || dir == ".")
            break;
        rel = "/" + leafOf(dir) + rel;
        dir = dirOf(dir);
    }
    return out;
}

std::optional<AppleDouble> readAppleDouble(const std::string &path)
{
    auto bytes = ForkLocator::readFile(path);
    if (!bytes)
        return std::nullopt;
    return AppleDouble::parse(*bytes);
}

std::optional<std::vector<uint8_t>> readAttribute(const std::string &file, const char *name)
{
    // The call with size 0 only asks for the length. The attribute may shrink before the second
    // call, so the result is cut to the bytes that one delivered.
    const ssize_t size = ::getxattr(file.c_str(), name, nullptr, 0);
    if (size < 0)
        return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    const ssize_t got = ::getxattr(file.c_str(), name, bytes.data(), bytes.size());
    if (got < 0)
        return std::nullopt;
    bytes.resize(size_t(got));
    return bytes;
}

// Changes one entry of a parsed companion and rewrites the whole file, so its other entries are
// carried over.
bool writeAppleDoubleEntry(const std::string &path, uint32_t id, const std::vector<uint8_t> &bytes)
{
    AppleDouble ad;
    if (auto existing = ForkLocator::readFile(path)) {
        auto parsed = AppleDouble::parse(*existing);
        if (!parsed)
            return false; // never overwrite a companion we cannot read
        ad = std::move(*parsed);
    }
    ad.set(id, bytes);
    return ForkLocator::replaceFile(path, ad.serialize());
}

} // namespace

const char *carrierName(Carrier c)
{
    switch (c) {
    case Carrier::AppleDouble: return "appledouble";
    case Carrier::Attribute: return "xattr";
    case Carrier::Sidecar: return "rsrc";
    case Carrier::None: break;
    }
    return "none";
}

std::string ForkLocator::appleDoublePath(const std::string &file)
{
    const std::string dir = dirOf(file);
    return (dir == "/" ? std::string() : dir) + "/._" + leafOf(file);
}

bool ForkLocator::isCompanionName(const std::string &name)
{
    return name.rfind("._", 0) == 0 || name == "__MACOSX";
}

// Looks only beside the file, not in the __MACOSX trees; lstat() keeps symbolic links out of the
// list.
std::vector<std::string> ForkLocator::companions(const std::string &file)
{
    std::vector<std::string> out;
    struct stat st;
    for (const std::string &p : {appleDoublePath(file), sidecarPath(file)})
        if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            out.push_back(p);
    return out;
}

std::optional<std::vector<uint8_t>> ForkLocator::readFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    // The checks use the open descriptor, so they hold for the very file that is read; O_NOFOLLOW
    // has already refused a link as the last path part.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > kMaxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(size_t(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    ::close(fd);
    bytes.resize(done);
    return bytes;
}

bool ForkLocator::replaceFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    // The temporary file lies in the target's folder because rename() works only within one file
    // system, where it replaces the name in one step.
    std::string tmp = dirOf(path) + "/.tbv-XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return false;
    struct stat st;
    ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600);
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += size_t(n);
    }
    // Both calls stand before "&& ok" so that they run even after a failed write: the descriptor
    // has to be released in any case. Syncing ahead of the rename keeps a crash from leaving the
    // name on incomplete data.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(tmp.c_str());
    return false;
}

std::optional<std::vector<uint8_t>> ForkLocator::readFork(const std::string &file, ForkSource *source)
{
    // A companion without a fork entry does not end the search; if it holds only Finder
    // information, the later candidates, the attribute and the sidecar still get their turn.
    for (const std::string &candidate : appleDoubleCandidates(file))
        if (auto ad = readAppleDouble(candidate))
            if (const auto *fork = ad->entry(AppleDouble::kResourceFork)) {
                if (source)
                    *source = {Carrier::AppleDouble, candidate};
                return *fork;
            }
    if (auto bytes = readAttribute(file, kForkAttribute)) {
        if (source)
            *source = {Carrier::Attribute, file};
        return bytes;
    }
    if (auto bytes = readFile(sidecarPath(file))) {
        if (source)
            *source = {Carrier::Sidecar, sidecarPath(file)};
        return bytes;
    }
    if (source)
        *source = {};
    return std::nullopt;
}

std::optional<FinderInfo> ForkLocator::readFinderInfo(const std::string &file, ForkSource *source)
{
    // A short entry is padded with zeros, and anything beyond the array's size is dropped.
    auto take = [](const std::vector<uint8_t> &bytes) {
        FinderInfo info{};
        for (size_t i = 0; i < info.size() && i < bytes.size(); ++i)
            info[i] = bytes[i];
        return info;
    };
    for (const std::string &candidate : appleDoubleCandidates(file))
        if (auto ad = readAppleDouble(candidate))
            if (const auto *entry = ad->entry(AppleDouble::kFinderInfo)) {
                if (source)
                    *source = {Carrier::AppleDouble, candidate};
                return take(*entry);
            }
    if (auto bytes = readAttribute(file, kInfoAttribute)) {
        if (source)
            *source = {Carrier::Attribute, file};
        return take(*bytes);
    }
    if (source)
        *source = {};
    return std::nullopt;
}

bool ForkLocator::writeFork(const std::string &file, const std::vector<uint8_t> &fork)
{
    ForkSource source;
    // The fork's bytes are not needed here; the read is made for the carrier and path it leaves in
    // source.
    readFork(file, &source);
    switch (source.carrier) {
    case Carrier::AppleDouble:
        return writeAppleDoubleEntry(source.path, AppleDouble::kResourceFork, fork);
    case Carrier::Attribute:
        return ::setxattr(file.c_str(), kForkAttribute, fork.data(), fork.size(), 0) == 0;
    case Carrier::Sidecar:
        return replaceFile(source.path, fork);
    case Carrier::None:
        break;
    }
    // This is the first place readFork() looks. A companion already there with Finder information
    // alone gains the fork entry.
    return writeAppleDoubleEntry(appleDoublePath(file), AppleDouble::kResourceFork, fork);
}

bool ForkLocator::writeFinderInfo(const std::string &file, const FinderInfo &info)
{
    ForkSource source;
    readFinderInfo(file, &source);
    std::vector<uint8_t> bytes(info.begin(), info.end());
    switch (source.carrier) {
    case Carrier::AppleDouble: {
        // Keep whatever follows the 32 bytes in the entry (extended attributes of the archiver).
        auto ad = readAppleDouble(source.path);
        const auto *old = ad ? ad->entry(AppleDouble::kFinderInfo) : nullptr;
        // With an old entry of 50 bytes, the 32 new ones are followed by the old bytes 32 to 49.
        if (old && old->size() > bytes.size())
            bytes.insert(bytes.end(), old->begin() + ptrdiff_t(bytes.size()), old->end());
        return writeAppleDoubleEntry(source.path, AppleDouble::kFinderInfo, bytes);
    }
    case Carrier::Attribute:
        return ::setxattr(file.c_str(), kInfoAttribute, bytes.data(), bytes.size(), 0) == 0;
    default:
        break;
    }
    // A fork kept in attributes keeps its Finder information beside it.
    ForkSource forkSource;
    readFork(file, &forkSource);
    if (forkSource.carrier == Carrier::Attribute)
        return ::setxattr(file.c_str(), kInfoAttribute, bytes.data(), bytes.size(), 0) == 0;
    // A companion created here has no fork entry, so readFork() passes over it and still finds a
    // fork kept in a sidecar.
    return writeAppleDoubleEntry(appleDoublePath(file), AppleDouble::kFinderInfo, bytes);
}

} // namespace tbv::macfiles
