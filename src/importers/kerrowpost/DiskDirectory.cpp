// Folders of the Disk layer: resolution of colon paths, queries, creation, renaming and removal.
#include "importers/kerrowpost/DiskVolumes.h"

#include "importers/macfiles/ForkLocator.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Disk {

using host::folderHostPath;

namespace {

// Splits at the first colon: "A:B:C" returns "A" and leaves "B:C" in rest. rest is written before
// path is read again, so the two must not be the same string.
std::string firstComponent(const std::string &path, std::string *rest)
{
    const size_t colon = path.find(':');
    if (colon == std::string::npos) {
        *rest = std::string();
        return path;
    }
    *rest = path.substr(colon + 1);
    return path.substr(0, colon);
}

// Strips the volume root and the slash after it: with root "/r/v", "/r/v/A/B" gives "A/B" and the
// root itself gives an empty string. Only lengths are compared, so the caller must pass a path
// under that root.
std::string relativeTo(short ref, const std::string &hostPath)
{
    const std::string root = VolumeTable::instance().root(ref);
    return hostPath.size() > root.size() ? hostPath.substr(root.size() + 1) : std::string();
}

// Every component of a relative colon path names an entry ("::", "." and ".." never do).
bool validPath(const std::string &path)
{
    if (path.empty())
        return true;
    size_t start = 0;
    // The text between two colons is checked piece by piece; "A::B" fails at its empty middle
    // piece and "A:" at its empty last one.
    for (;;) {
        const size_t colon = path.find(':', start);
        if (!host::validName(path.substr(start, colon == std::string::npos ? std::string::npos : colon - start)))
            return false;
        if (colon == std::string::npos)
            return true;
        start = colon + 1;
    }
}

// Volume 0, meaning no volume was found, is refused in the same way as a read-only one.
bool changesRefused(short ref) { return ref == 0 || VolumeTable::instance().readOnly(ref); }

// Returns 0 or an errno value, with EEXIST for a taken name. The callers build their clash
// handling on that, so it must never overwrite.
int renameNoReplace(const std::string &from, const std::string &to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL and ENOSYS mean that the file system or kernel lacks the flag; other errors are
    // final. The fallback looks with lstat, so that a dangling link also counts as a taken name.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0)
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Removes a host entry and everything in it without following any link.
bool removeTree(int parentFd, const char *name)
{
    // An entry that is already gone counts as removed. Links are not folders here, so they are
    // unlinked themselves.
    struct stat st;
    if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parentFd, name, 0) == 0;
    // O_NOFOLLOW makes the open fail if the folder was exchanged for a link after the check above.
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // On success the stream owns fd and closedir closes it, so fd is closed by hand only when
    // fdopendir fails.
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    std::vector<std::string> names;
    // The names are collected before anything is deleted, because removing entries during readdir
    // can upset the listing.
    while (dirent *e = ::readdir(dir))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    // Works relative to fd and so has to finish before closedir. The call stands before && so that
    // the remaining entries are still removed after a failure.
    for (const std::string &n : names)
        ok = removeTree(fd, n.c_str()) && ok;
    ::closedir(dir);
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 && ok;
}

} // namespace

// ---- Mac dates ----

uint32_t UnixToMacTime(time_t t)
{
    struct tm local;
    if (!::localtime_r(&t, &local))
        return 0;
    // 2082844800 is the number of seconds from 1904 to 1970, and tm_gmtoff turns UTC into local
    // time. Unix time 0 in a zone one hour ahead gives 2082848400. The 32-bit result wraps in
    // February 2040.
    return uint32_t(int64_t(t) + local.tm_gmtoff + 2082844800LL);
}

time_t MacToUnixTime(uint32_t mac)
{
    // The Mac date counts local calendar seconds; the zone rules of that date turn them into time.
    const time_t fields = time_t(int64_t(mac) - 2082844800LL);
    // gmtime_r merely splits the local seconds into calendar fields. It also sets tm_isdst to 0,
    // so the -1 that lets mktime decide on summer time has to come after it. In a zone one hour
    // ahead, 2082848400 becomes 01:00 on 1 January 1970 and then 0.
    struct tm tm;
    ::gmtime_r(&fields, &tm);
    tm.tm_isdst = -1;
    return ::mktime(&tm);
}

// ---- references ----

Directory FSSpecToDir(short vRefNum, FolderID dirID, const std::string &name)
{
    // Only fills in the fields: one colon is dropped at each end, so ":A:B:" is kept as "A:B". The
    // host is consulted later, by whichever method calls Resolve.
    Directory d;
    d.mVRefNum = vRefNum;
    d.mDirID = dirID;
    std::string n = name;
    if (!n.empty() && n.front() == ':')
        n.erase(0, 1);
    if (!n.empty() && n.back() == ':')
        n.pop_back();
    d.mSubPath = n;
    return d;
}

File FSSpecToFile(short vRefNum, FolderID dirID, const std::string &name)
{
    return FSSpecToDir(vRefNum, dirID, "").GetFile(name);
}

File FSSpecToFile(const FSSpec &spec) { return FSSpecToFile(spec.vRefNum, spec.parID, spec.name); }

int MakeFSSpec(const Directory &dir, FSSpec &spec)
{
    // Describes the folder by its own id in parID with an empty name. spec is written only on
    // success; a remaining sub-path means that part of the path does not exist.
    dir.Resolve();
    if (dir.SubPath().size() + 1 > 255)
        throw bad_path(dir.GetPath());
    if (!dir.SubPath().empty() || !folderHostPath(dir.VRefNum(), dir.DirID()))
        return -120; // the folder is missing
    spec = FSSpec{dir.VRefNum(), dir.DirID(), std::string()};
    return 0;
}

// ---- Volume ----

std::string Volume::Name() const { return VolumeTable::instance().name(mRef); }
Directory Volume::RootDir() const { return Directory(Name()); }

uint32_t Volume::Size() const
{
    struct statvfs vfs;
    const std::string root = VolumeTable::instance().root(mRef);
    if (root.empty() || ::statvfs(root.c_str(), &vfs) != 0)
        return 0;
    // The classic count is 16 bits of allocation blocks; the result is a 32-bit value.
    const uint64_t blocks = std::min<uint64_t>(vfs.f_blocks, 0xFFFF);
    // With 4096-byte blocks the cap gives at most 65535 * 4096 = 268431360 bytes, however large
    // the volume is.
    return uint32_t(blocks * vfs.f_frsize);
}

// ---- Iterator ----

Object Iterator::operator*() const
{
    // The empty Object converts to null, which is what ends loops of the form "for (...; *it;
    // ++it)".
    if (mIndex >= mEntries.size())
        return Object();
    // The path is built from the stored folder id at the time of the call, not when the folder was
    // listed.
    return Object(FSSpecToFile(mEntries[mIndex]).GetPath());
}

Iterator &Iterator::operator++()
{
    if (mIndex < mEntries.size())
        ++mIndex;
    return *this;
}

Iterator Iterator::operator++(int)
{
    Iterator old = *this;
    ++*this;
    return old;
}

// ---- Directory ----

Directory::Directory(const std::string &path)
{
    // One trailing colon is dropped, so "Vol:" and "Vol" name the same top level. No volume is set
    // yet, so Resolve takes the first component as the volume name.
    mSubPath = path;
    if (!mSubPath.empty() && mSubPath.back() == ':')
        mSubPath.pop_back();
    Resolve();
}

// Keeps the rule that the volume and folder id name the part of the path found so far and mSubPath
// the rest. For "Vol:A:B" with B missing, it ends at the id of A with "B" left over. Later calls
// try the rest again and so find folders created in the meantime; the fields are mutable for this
// reason.
void Directory::Resolve() const
{
    VolumeTable &table = VolumeTable::instance();
    while (!mSubPath.empty()) {
        std::string rest;
        const std::string comp = firstComponent(mSubPath, &rest);
        // While no volume is set, the component must be a volume name; an unknown one leaves the
        // whole path unresolved.
        if (mVRefNum == 0 && mDirID.isTop()) {
            const short ref = table.refByName(comp);
            if (!ref)
                return;
            mVRefNum = ref;
            mDirID = FolderID();
            mSubPath = rest;
            continue;
        }
        // "::", "." and ".." never leave the folder; a NUL names nothing.
        if (!host::validName(comp))
            return;
        auto dir = folderHostPath(mVRefNum, mDirID);
        if (!dir)
            return;
        const std::string candidate = host::join(*dir, comp);
        // A real folder is taken first, and an alias is tried only if there is none and this
        // object follows aliases.
        std::optional<std::string> target;
        if (host::folderIdOf(candidate))
            target = candidate;
        else if (mFollowAliases)
            target = host::aliasTarget(mVRefNum, candidate);
        auto id = target ? host::folderIdOf(*target) : std::nullopt;
        if (!id)
            return;
        // The table has to know where the id lies before the id is used, since GetPath asks it for
        // the path. For an alias the target's place is recorded, so the path shown is the
        // target's.
        table.remember(mVRefNum, *id, relativeTo(mVRefNum, *target));
        mDirID = *id;
        mSubPath = rest;
    }
}

// Empty as soon as any component is unresolved, so callers use it as a test for an existing folder
// as well.
std::string Directory::HostPath() const
{
    Resolve();
    if (!mSubPath.empty())
        return std::string();
    return folderHostPath(mVRefNum, mDirID).value_or(std::string());
}

bool Directory::IsReadOnly() const
{
    Resolve();
    return changesRefused(mVRefNum);
}

// Tells whether the object names anything at all, not whether that exists; a path to a missing
// folder is non-null too. Use Exists for the latter.
Directory::operator void *() const
{
    return (mVRefNum == 0 && mDirID.isTop() && mSubPath.empty()) ? nullptr : const_cast<Directory *>(this);
}

std::string Directory::GetPath() const
{
    if (!*this)
        return std::string();
    Resolve();
    std::string path;
    if (mVRefNum != 0) {
        path = VolumeTable::instance().name(mVRefNum);
        if (auto rel = VolumeTable::instance().relativePath(mVRefNum, mDirID)) {
            // The stored path is split at its slashes and each host name turned into its classic
            // form. With "A/B" stored and "C" unresolved, the result is "Vol:A:B:C"; the top level
            // has an empty stored path and adds nothing.
            size_t start = 0;
            while (!rel->empty() && start <= rel->size()) {
                const size_t slash = rel->find('/', start);
                path += ":" + host::toClassicName(rel->substr(start, slash == std::string::npos ? std::string::npos : slash - start));
                if (slash == std::string::npos)
                    break;
                start = slash + 1;
            }
        }
    }
    if (!mSubPath.empty())
        path += (path.empty() ? "" : ":") + mSubPath;
    return path;
}

std::string Directory::Name() const
{
    Resolve();
    if (!mSubPath.empty()) {
        const size_t colon = mSubPath.rfind(':');
        return colon == std::string::npos ? mSubPath : mSubPath.substr(colon + 1);
    }
    if (mVRefNum == 0)
        return std::string();
    if (mDirID.isTop())
        return VolumeTable::instance().name(mVRefNum);
    const std::string path = GetPath();
    // Without a colon rfind gives npos, and npos + 1 is 0, so the whole path is returned.
    return path.substr(path.rfind(':') + 1);
}

Directory Directory::Parent() const
{
    if (!*this)
        return Directory();
    Resolve();
    // Copying the object carries its alias setting and type filters over to the parent, unlike
    // GetDir, which starts with the defaults.
    Directory p = *this;
    if (!mSubPath.empty()) {
        const size_t colon = mSubPath.rfind(':');
        // Dropping the only unresolved component leaves an empty rest, so the parent is then the
        // resolved folder itself.
        p.mSubPath = colon == std::string::npos ? std::string() : mSubPath.substr(0, colon);
        return p;
    }
    if (mDirID.isTop())
        return Directory(); // a volume has no parent
    auto host = folderHostPath(mVRefNum, mDirID);
    if (!host)
        return Directory();
    const std::string parentHost = host->substr(0, host->rfind('/'));
    // The top level is represented by the zero id and not by the inode of the root folder, which
    // isTop relies on.
    if (parentHost == VolumeTable::instance().root(mVRefNum)) {
        p.mDirID = FolderID();
        return p;
    }
    auto id = host::folderIdOf(parentHost);
    if (!id)
        return Directory();
    VolumeTable::instance().remember(mVRefNum, *id, relativeTo(mVRefNum, parentHost));
    p.mDirID = *id;
    return p;
}

bool Directory::Exists() const
{
    if (!*this)
        return false;
    Resolve();
    return mSubPath.empty() && mVRefNum != 0 && folderHostPath(mVRefNum, mDirID).has_value();
}

Directory Directory::GetDir(const std::string &name) const
{
    Directory d;
    d.mVRefNum = mVRefNum;
    d.mDirID = mDirID;
    d.mSubPath = mSubPath;
    // Joins with exactly one colon: "X" with "A" or ":A" gives "X:A", and "A:" loses its last
    // colon. An empty name gives the folder itself.
    if (!name.empty()) {
        if (!d.mSubPath.empty() && name.front() != ':')
            d.mSubPath += ":";
        d.mSubPath += name;
        if (!d.mSubPath.empty() && d.mSubPath.back() == ':')
            d.mSubPath.pop_back();
    }
    if (!d.mSubPath.empty() && d.mSubPath.front() == ':')
        d.mSubPath.erase(0, 1);
    d.Resolve();
    return d;
}

File Directory::GetFile(const std::string &name) const { return File(*this, name); }

// Lists the folder once and returns the matching entries as a fixed list. Flag 1 takes files, 2
// folders, and 4 adds invisible files; a folder is taken with 2 alone, even if invisible. An alias
// counts as a file, whatever it leads to. An unresolved or unreadable folder gives an empty list.
Iterator Directory::Iterate(int flags) const
{
    Iterator it;
    Resolve();
    if (!mSubPath.empty())
        return it;
    auto dirPath = folderHostPath(mVRefNum, mDirID);
    if (!dirPath)
        return it;
    DIR *dir = ::opendir(dirPath->c_str());
    if (!dir)
        return it;
    std::vector<std::string> names;
    while (dirent *e = ::readdir(dir))
        names.push_back(e->d_name);
    ::closedir(dir);
    // readdir has no defined order; sorting by host name makes the listing repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string &hostName : names) {
        if (hostName == "." || hostName == ".." || tbv::macfiles::ForkLocator::isCompanionName(hostName)
            || hostName.rfind(".tbv-", 0) == 0)
            continue;
        const std::string path = *dirPath + "/" + hostName;
        // A sidecar fork travels with its file and is no entry of its own.
        if (hostName.size() > 5 && hostName.compare(hostName.size() - 5, 5, ".rsrc") == 0
            && ::access((*dirPath + "/" + hostName.substr(0, hostName.size() - 5)).c_str(), F_OK) == 0)
            continue;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        const bool folder = S_ISDIR(st.st_mode);
        const uint16_t fflags = host::finderFlags(path);
        // An alias is a symbolic link or a file with Finder flag 0x8000; 0x4000 marks an entry as
        // invisible.
        const bool alias = !folder && (S_ISLNK(st.st_mode) || (fflags & 0x8000));
        const bool invisible = (fflags & 0x4000) || hostName.front() == '.';
        FSSpec spec{mVRefNum, mDirID, host::toClassicName(hostName)};
        bool targetIsFolder = folder;
        // When aliases are followed, the entry returned is the target, with the target's own
        // parent folder and name. An alias without a usable target is left out of the list.
        if (alias && mFollowAliases) {
            auto target = host::aliasTarget(mVRefNum, path);
            if (!target)
                continue;
            const std::string parent = target->substr(0, target->rfind('/'));
            FolderID parentId;
            // A target directly under the volume root keeps the zero id of the top level; any
            // other parent has to be made known to the table first.
            if (parent != VolumeTable::instance().root(mVRefNum)) {
                auto id = host::folderIdOf(parent);
                if (!id)
                    continue;
                VolumeTable::instance().remember(mVRefNum, *id, relativeTo(mVRefNum, parent));
                parentId = *id;
            }
            spec = FSSpec{mVRefNum, parentId, host::toClassicName(target->substr(target->rfind('/') + 1))};
            targetIsFolder = host::folderIdOf(*target).has_value();
        }
        (void)targetIsFolder;
        // The folder bit and Finder flags are the alias file's own.
        if (folder ? !(flags & 2) : (!(flags & 1) || (invisible && !(flags & 4))))
            continue;
        FileType type;
        if (!folder) {
            if (auto info = tbv::macfiles::ForkLocator::readFinderInfo(path)) {
                // The first four bytes are the type and the next four the creator, highest byte
                // first: "TEXT" becomes 0x54455854.
                type.mType = (uint32_t((*info)[0]) << 24) | ((*info)[1] << 16) | ((*info)[2] << 8) | (*info)[3];
                type.mCreator = (uint32_t((*info)[4]) << 24) | ((*info)[5] << 16) | ((*info)[6] << 8) | (*info)[7];
            }
        }
        const std::string classic = host::toClassicName(hostName);
        const size_t dot = classic.rfind('.');
        // The extension keeps its dot, so "a.txt" splits into "a" and ".txt". For a followed
        // alias, it is the alias's own name that is split.
        type.mBase = dot == std::string::npos ? classic : classic.substr(0, dot);
        type.mExtension = dot == std::string::npos ? std::string() : classic.substr(dot);
        // The comparison returns 0, 1 or 2, and both 1 and 2 count as a match. An empty include
        // list admits everything; the exclude list is applied afterwards and so has the last word.
        if (!mIncludeTypes.empty()
            && std::none_of(mIncludeTypes.begin(), mIncludeTypes.end(), [&](const FileType &t) { return (t == type) != 0; }))
            continue;
        if (std::any_of(mExcludeTypes.begin(), mExcludeTypes.end(), [&](const FileType &t) { return (t == type) != 0; }))
            continue;
        it.mEntries.push_back(spec);
    }
    return it;
}

Permissions hostPermissions(const std::string &path)
{
    Permissions p;
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return p;
    // Within each byte read is 2, write is 4 and execute is 1, unlike the host's order. Mode 0750
    // gives 7 for the owner and 3 for the group; with full access for the caller the result is
    // 0x07000307.
    auto byte = [&](mode_t r, mode_t w, mode_t x) {
        return uint32_t(((st.st_mode & r) ? 0x02 : 0) | ((st.st_mode & w) ? 0x04 : 0) | ((st.st_mode & x) ? 0x01 : 0));
    };
    // The caller's own rights are asked of the system, since they can differ from the mode bits,
    // for example on a read-only mount.
    const uint32_t mine = uint32_t((::access(path.c_str(), R_OK) == 0 ? 0x02 : 0) | (::access(path.c_str(), W_OK) == 0 ? 0x04 : 0)
                                   | (::access(path.c_str(), X_OK) == 0 ? 0x01 : 0));
    p.ownerID = st.st_uid;
    p.groupID = st.st_gid;
    p.accessRights = byte(S_IRUSR, S_IWUSR, S_IXUSR) | (byte(S_IRGRP, S_IWGRP, S_IXGRP) << 8)
        | (byte(S_IROTH, S_IWOTH, S_IXOTH) << 16) | (mine << 24);
    return p;
}

Permissions Directory::GetPermissions() const { return hostPermissions(HostPath()); }

namespace {
// The reverse of the byte layout in hostPermissions: 0x0307 becomes 0750. The highest byte, the
// current user's rights, is ignored.
mode_t modeOf(uint32_t access)
{
    auto bits = [](uint32_t b, mode_t r, mode_t w, mode_t x) {
        return mode_t(((b & 0x02) ? r : 0) | ((b & 0x04) ? w : 0) | ((b & 0x01) ? x : 0));
    };
    return bits(access & 0xFF, S_IRUSR, S_IWUSR, S_IXUSR) | bits((access >> 8) & 0xFF, S_IRGRP, S_IWGRP, S_IXGRP)
        | bits((access >> 16) & 0xFF, S_IROTH, S_IWOTH, S_IXOTH);
}
} // namespace

bool setHostPermissions(short ref, const std::string &path, const Permissions &p)
{
    if (path.empty() || changesRefused(ref))
        return false;
    struct stat st;
    // Links are refused because chmod would follow them and change the target.
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
        return false;
    // The owner is touched only if it differs, since changing it generally needs privileges. If
    // that fails, the mode is left as it was.
    if ((st.st_uid != p.ownerID || st.st_gid != p.groupID) && ::lchown(path.c_str(), p.ownerID, p.groupID) != 0)
        return false;
    return ::chmod(path.c_str(), modeOf(p.accessRights)) == 0;
}

bool Directory::SetPermissions(const Permissions &p) const { return setHostPermissions(mVRefNum, HostPath(), p); }

MacTime hostMacTime(const std::string &path)
{
    MacTime t;
    struct statx sx;
    if (path.empty() || ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MTIME | STATX_BTIME, &sx) != 0)
        return t;
    t.modification = UnixToMacTime(time_t(sx.stx_mtime.tv_sec));
    // Not every file system records a creation time; the mask tells whether it was supplied, and
    // the modification date stands in otherwise.
    t.creation = (sx.stx_mask & STATX_BTIME) ? UnixToMacTime(time_t(sx.stx_btime.tv_sec)) : t.modification;
    return t;
}

void setHostMacTime(short ref, const std::string &path, const MacTime &t)
{
    // The host keeps no settable creation date; the modification date is written.
    if (path.empty() || changesRefused(ref))
        return;
    // UTIME_OMIT leaves the access time alone, and only whole seconds are written.
    struct timespec times[2] = {{0, UTIME_OMIT}, {MacToUnixTime(t.modification), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

MacTime Directory::GetMacTime() const { return hostMacTime(HostPath()); }
void Directory::SetMacTime(const MacTime &t) const { setHostMacTime(mVRefNum, HostPath(), t); }
// For a missing folder the Mac date is 0, which converts to the start of 1904, a negative time,
// and not to 0.
time_t Directory::TimeCreated() const { return MacToUnixTime(GetMacTime().creation); }
time_t Directory::TimeModified() const { return MacToUnixTime(GetMacTime().modification); }

std::string randomize_name(const std::string &name)
{
    static std::mt19937 generator{std::random_device{}()};
    std::string base = name, extension;
    const size_t dot = name.rfind('.');
    // A dot among the last five characters starts an extension worth keeping: in "report.txt" it
    // stands at 6, which is more than 10 - 6. The size test rejects names under six characters,
    // for which the unsigned subtraction would wrap.
    if (dot != std::string::npos && dot > name.size() - 6 && name.size() >= 6) {
        extension = name.substr(dot);
        base = name.substr(0, dot);
    }
    // At most ten characters of the base are kept, followed by "0" and random digits up to 31 in
    // all. "report.txt" becomes "report0", 20 digits and ".txt"; an empty name becomes 31 digits.
    base = base.substr(0, 10) + "0";
    std::uniform_int_distribution<int> digit(0, 9);
    while (base.size() < 31 - extension.size())
        base += char('0' + digit(generator));
    return base + extension;
}

bool Directory::Create(int flags)
{
    Resolve();
    if (mVRefNum == 0 || changesRefused(mVRefNum)) {
        if (flags & kThrow)
            throw exception(GetPath());
        return false;
    }
    // A malformed name throws whether or not the throw flag is set, and does so before anything is
    // created.
    if (!validPath(mSubPath))
        throw bad_path(GetPath());
    // Several missing levels are handed to CreateDir, which starts from the deepest folder that
    // exists and undoes its own work on failure.
    if (mSubPath.find(':') != std::string::npos) {
        Directory base = FSSpecToDir(mVRefNum, mDirID, "");
        Directory made = base.CreateDir(mSubPath, flags);
        if (!made.Exists())
            return false;
        *this = made;
        return true;
    }
    std::string name = Name();
    if (!host::validName(name))
        throw bad_path(GetPath());
    // The flags are tried in the order keep, unique, replace, throw. Replacing relies on Destroy
    // turning this object back into an unresolved path, from which Parent is then found.
    if (Exists()) {
        if (flags & kKeep)
            return true;
        if (flags & kUnique)
            name = randomize_name(name);
        else if (flags & kReplace)
            Destroy();
        else if (flags & kThrow)
            throw name_clash(GetPath());
        else
            return false;
    }
    Directory parent = Parent();
    const std::string parentHost = parent.HostPath();
    for (int attempt = 0; attempt < 256; ++attempt) {
        // Folder names have at most 63 bytes, the same limit as in Rename.
        if (name.size() >= 64)
            throw bad_path(GetPath());
        if (parentHost.empty()) {
            if (flags & kThrow)
                throw exception(GetPath());
            return false;
        }
        const std::string path = host::join(parentHost, name);
        if (::mkdir(path.c_str(), 0700) == 0) {
            ::chmod(path.c_str(), 0700); // whatever the umask: the layer's folders are private
            auto id = host::folderIdOf(path);
            if (!id)
                return false;
            VolumeTable::instance().remember(mVRefNum, *id, relativeTo(mVRefNum, path));
            mDirID = *id;
            mSubPath.clear();
            return true;
        }
        // Reached when the name belongs to something that is not a folder, or was taken since the
        // check above. Only the unique flag gets past this, by trying another name.
        if (errno == EEXIST) {
            if (flags & kUnique) {
                name = randomize_name(name);
                continue;
            }
            if (flags & kThrow)
                throw name_clash(GetPath());
            return false;
        }
        if (flags & kThrow)
            throw exception(GetPath());
        return false;
    }
    throw exception(GetPath());
}

Directory Directory::CreateDir(const std::string &path, int flags)
{
    Resolve();
    // The missing part of this folder's own path is put in front and created along with the new
    // one. Resolve afterwards lets this object find its own, now existing, folder.
    if (!mSubPath.empty()) {
        Directory base = FSSpecToDir(mVRefNum, mDirID, "");
        Directory result = base.CreateDir(mSubPath + ":" + path, flags);
        if (result.Exists())
            Resolve();
        return result;
    }
    // The complete path is checked before the first folder is made, so a bad later component
    // leaves nothing behind.
    if (!validPath(path))
        throw bad_path(GetPath() + ":" + path);
    std::string rest;
    const std::string comp = firstComponent(path, &rest);
    // Creates one level and calls itself for the rest. The flags apply at each level, so a path
    // whose first folders exist needs the keep flag to reuse them.
    Directory level = GetDir(comp);
    // Remembers whether this call makes the level, so that a failure deeper down removes new
    // folders but no earlier ones.
    const bool existed = level.Exists();
    if (!level.Create(flags))
        return Directory();
    if (rest.empty())
        return level;
    try {
        Directory deeper = level.CreateDir(rest, flags);
        if (deeper.Exists())
            return deeper;
    } catch (...) {
        if (!existed)
            level.Destroy();
        throw;
    }
    if (!existed)
        level.Destroy();
    return Directory();
}

File Directory::CreateFile(const std::string &name, int flags)
{
    File f = GetFile(name);
    return f.Create(flags) ? f : File();
}

bool Directory::Rename(const std::string &name, int flags)
{
    const std::string current = Name();
    if (name == current)
        return true;
    Resolve();
    const std::string path = HostPath();
    // Only an existing folder below the top level can be renamed; a volume's name is not changed
    // here.
    if (path.empty() || mDirID.isTop() || changesRefused(mVRefNum)) {
        if (flags & kThrow)
            throw exception(GetPath());
        return false;
    }
    const std::string parentHost = path.substr(0, path.rfind('/'));
    std::string wanted = name;
    // Only the unique flag goes round again; every other outcome returns, throws or leaves the
    // loop.
    for (int attempt = 0; attempt < 256; ++attempt) {
        if (wanted.size() > 63)
            throw bad_path(GetPath());
        if (!host::validName(wanted))
            throw bad_path(GetPath());
        const std::string to = host::join(parentHost, wanted);
        const int err = renameNoReplace(path, to);
        if (err == 0) {
            VolumeTable::instance().remember(mVRefNum, mDirID, relativeTo(mVRefNum, to));
            return true;
        }
        if (err != EEXIST)
            break;
        // The flags settle clashes between folders only; a file or another entry of that name
        // makes the rename fail.
        if (!host::folderIdOf(to))
            break;
        // Keeping favours the folder that already has the name: this one is destroyed with its
        // contents, and the object then refers to the other.
        if (flags & kKeep) {
            const std::string parentPath = Parent().GetPath();
            Destroy();
            *this = Directory(parentPath + ":" + wanted);
            return true;
        }
        if (flags & kUnique) {
            // Starts from the requested name each time and not from the last attempt.
            wanted = randomize_name(name);
            continue;
        }
        if (flags & kReplace) {
            // The other folder is first renamed to a random name and removed only when this one
            // has taken its place; otherwise it gets its name back.
            const std::string aside = host::join(parentHost, randomize_name(""));
            if (renameNoReplace(to, aside) != 0)
                break;
            if (renameNoReplace(path, to) == 0) {
                removeTree(AT_FDCWD, aside.c_str());
                VolumeTable::instance().remember(mVRefNum, mDirID, relativeTo(mVRefNum, to));
                return true;
            }
            renameNoReplace(aside, to);
        }
        break;
    }
    if (flags & kThrow)
        throw exception(GetPath());
    return false;
}

bool Directory::Destroy()
{
    if (!Exists() || mDirID.isTop() || changesRefused(mVRefNum))
        return false;
    // The path has to be read while the folder still exists, as its id leads nowhere afterwards.
    // The object is then rebuilt from it, so it still names the removed folder and Create can make
    // it anew.
    const std::string former = GetPath();
    const std::string path = HostPath();
    removeTree(AT_FDCWD, path.c_str());
    *this = Directory(former);
    return false;
}

// This and the next two functions give the copying and moving code access to the helpers in the
// unnamed namespace above.
bool destroyHostEntry(const std::string &path) { return removeTree(AT_FDCWD, path.c_str()); }
int renameHostEntry(const std::string &from, const std::string &to) { return renameNoReplace(from, to); }
std::string relativeHostPath(short ref, const std::string &hostPath) { return relativeTo(ref, hostPath); }

// ---- standard folders ----

Directory FindFolder(FolderDomain domain, FolderKind kind, bool create)
{
    // The temporary folder depends on neither the domain nor the create argument.
    if (kind == kTemporaryFolder)
        return GetTemporaryFolder();
    const StandardFolders folders = VolumeTable::instance().standardFolders();
    if (folders.volume.empty() || !VolumeTable::instance().refByName(folders.volume))
        return Directory();
    // The domain matters only for application support; documents and preferences have one folder
    // each.
    const std::string rel = kind == kDocumentsFolder ? folders.documents
        : kind == kPreferencesFolder                 ? folders.preferences
        : domain == kLocalDomain                     ? folders.localAppSupport
                                                     : folders.userAppSupport;
    Directory root(folders.volume);
    Directory d = root.GetDir(rel);
    if (d.Exists())
        return d;
    if (create && !d.IsReadOnly()) {
        // The keep flag lets the levels that already exist be reused, so that only the missing
        // ones are created.
        Directory made = root.CreateDir(rel, kKeep);
        if (made.Exists())
            return made;
    }
    return Directory();
}

Directory GetTemporaryFolder()
{
    // The temporary folder is the top level of a volume of its own; without such a volume the
    // result is an empty Directory.
    const short ref = VolumeTable::instance().temporaryVolume();
    return ref ? Directory(VolumeTable::instance().name(ref)) : Directory();
}

} // namespace Disk
