// Copying and moving files and folders of the Disk layer.
#include "importers/kerrowpost/DiskVolumes.h"

#include "importers/macfiles/ForkLocator.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace Disk {

using tbv::macfiles::ForkLocator;

namespace {

constexpr size_t kChunk = 8192;

// Copies one fork in chunks and reports whether the whole of it arrived. It is called once per
// fork by File::CopyToPos, which removes the half-made copy when either call returns false.
bool copyFork(const File &from, const File &to, ForkType fork)
{
    Reader in(from, fork);
    if (!in.IsOpen())
        return true; // nothing to carry
    if (fork == kResourceFork && !ForkLocator::readFork(from.HostPath()))
        return true; // the source has no fork: the copy gets none either
    // Resize(0) empties the fork first, because a longer earlier content would otherwise leave its
    // tail behind the new bytes.
    Writer out(to, fork);
    if (!out.IsOpen() || out.Resize(0) != 0)
        return false;
    char buffer[kChunk];
    // Given full reads, a fork of 20000 bytes passes as 8192, 8192 and 3616 bytes, and the next
    // read of 0 ends the loop. A short write fails the copy at once.
    for (;;) {
        const size_t n = in.Read(buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (out.Write(buffer, n) != n)
            return false;
    }
}

// Uses lstat so that the link itself is examined and not its target; an empty or missing path
// counts as no link.
bool isLink(const std::string &path)
{
    struct stat st;
    return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// "Vol:A:B" gives "B"; a path without a colon is returned whole.
std::string leafName(const std::string &colonPath)
{
    const size_t colon = colonPath.rfind(':');
    return colon == std::string::npos ? colonPath : colonPath.substr(colon + 1);
}

// The counterpart of leafName: "Vol:A:B" gives "Vol:A", and a path without a colon gives an empty
// string.
std::string parentPath(const std::string &colonPath)
{
    const size_t colon = colonPath.rfind(':');
    return colon == std::string::npos ? std::string() : colonPath.substr(0, colon);
}

} // namespace

File File::CopyToPos(const Object &target, int flags) const
{
    File copy(target.GetPath());
    // With the keep flag an existing target is returned as it stands, before the source is even
    // looked at.
    if (copy.Exists() && (flags & kKeep))
        return copy;
    FSSpec spec;
    const std::string source = HostPath();
    if (MakeFSSpec(*this, spec) != 0 || source.empty()) {
        if (flags & kThrow)
            throw exception(GetPath());
        return File();
    }
    const auto info = ForkLocator::readFinderInfo(source);
    if (!copy.Create(flags))
        return File();
    // From here on the target exists, so failures are collected in ok, exceptions included, and
    // the cleanup below runs before anything is reported.
    bool ok = true;
    try {
        if (isLink(source)) {
            // An alias is copied as the link it is, never through it.
            char target[PATH_MAX];
            // readlink writes no terminating NUL, so the returned length alone bounds the target
            // string.
            const ssize_t n = ::readlink(source.c_str(), target, sizeof target - 1);
            const std::string dest = copy.HostPath();
            // symlink fails on a path that exists, so the file just created has to be unlinked
            // first; the && chain keeps that order.
            ok = n > 0 && ::unlink(dest.c_str()) == 0 && ::symlink(std::string(target, size_t(n)).c_str(), dest.c_str()) == 0;
        } else {
            ok = copyFork(*this, copy, kDataFork) && copyFork(*this, copy, kResourceFork);
        }
    } catch (...) {
        ok = false;
    }
    // The Finder information goes on only after both forks or the link are in place; a source
    // without any leaves this step out.
    if (ok && info)
        ok = ForkLocator::writeFinderInfo(copy.HostPath(), *info);
    if (ok)
        return copy;
    copy.Destroy();
    if (flags & kThrow)
        throw exception(GetPath());
    return File();
}

File File::CopyToDir(const Directory &folder, int flags) const
{
    return CopyToPos(Object(folder.GetFile(mName).GetPath()), flags);
}

// Copies the entries one by one into an existing folder. A failed entry does not stop the others,
// but it makes the result false. The iterate flags are those of Iterate: 3 takes files and
// folders, 7 adds invisible files.
bool Directory::CopyEntries(const Directory &to, int flags, int iterateFlags) const
{
    Directory source = *this;
    source.SetFollowAliases(false); // aliases are copied as themselves
    bool ok = true;
    // Iterate has listed the entries before the first one is copied. Past the end *it is an empty
    // Object, which converts to null and ends the loop.
    for (Iterator it = source.Iterate(iterateFlags); *it; ++it) {
        Object entry = *it;
        if (!entry.CopyToDir(to, flags))
            ok = false;
    }
    return ok;
}

Directory Directory::CopyToPos(const Object &target, int flags) const
{
    Directory copy(target.GetPath());
    // Has to be asked before Create, after which the folder exists in either case. Only when
    // nothing stood at the target path is an incomplete copy removed again.
    const bool existed = copy.Exists();
    if (!copy.Create(flags))
        return Directory();
    // 3 leaves invisible files out of a plain copy, while MoveToDir passes 7 because it deletes
    // the source afterwards.
    if (CopyEntries(copy, flags, 3))
        return copy;
    // An entry could not be copied: the copy is incomplete and is not reported as made.
    if (!existed)
        copy.Destroy();
    if (flags & kThrow)
        throw exception(GetPath());
    return Directory();
}

Directory Directory::CopyToDir(const Directory &folder, int flags) const
{
    return CopyToPos(Object(folder.GetFile(Name()).GetPath()), flags);
}

// An Object holds just a path, so its kind is looked up at each call and the work goes to File or
// Directory. A path that is neither gives an empty Object, as does a failed copy.
Object Object::CopyToPos(const Object &target, int flags) const
{
    if (IsFile()) {
        File f = File(mPath).CopyToPos(target, flags);
        return f ? Object(f.GetPath()) : Object();
    }
    if (IsDir()) {
        Directory d = Directory(mPath).CopyToPos(target, flags);
        return d ? Object(d.GetPath()) : Object();
    }
    return Object();
}

Object Object::CopyToDir(const Directory &folder, int flags) const
{
    if (IsFile()) {
        File f = File(mPath).CopyToDir(folder, flags);
        return f ? Object(f.GetPath()) : Object();
    }
    if (IsDir()) {
        Directory d = Directory(mPath).CopyToDir(folder, flags);
        return d ? Object(d.GetPath()) : Object();
    }
    return Object();
}

// Within one volume the file is renamed on the host; between volumes it is copied and the source
// then removed. On success this object refers to the file at its new place.
bool File::MoveToDir(const Directory &folder, int flags)
{
    if (folder.VRefNum() != mParent.VRefNum() || folder.VRefNum() == 0) {
        File copy = CopyToDir(folder, flags);
        if (!copy)
            return false;
        // The source goes only once the copy is known to be complete.
        Destroy();
        *this = copy;
        return true;
    }
    FSSpec spec;
    const std::string dest = folder.HostPath();
    if (dest.empty() || MakeFSSpec(*this, spec) != 0 || folder.IsReadOnly()) {
        if (flags & kThrow)
            throw exception(GetPath());
        return false;
    }
    // Renames the file and then whichever of its AppleDouble and sidecar companions exist, since
    // these hold data that belongs to it. The source path is computed anew at each call, so a
    // Rename between two attempts is picked up; for the same reason mParent may change only after
    // a successful call.
    auto moveTo = [&](const std::string &name) {
        const std::string from = HostPath();
        const std::string to = host::join(dest, name);
        int err = renameHostEntry(from, to);
        if (err == 0) {
            for (const auto &[a, b] : {std::pair{ForkLocator::appleDoublePath(from), ForkLocator::appleDoublePath(to)},
                                       std::pair{ForkLocator::sidecarPath(from), ForkLocator::sidecarPath(to)}}) {
                struct stat st;
                if (::lstat(a.c_str(), &st) == 0)
                    ::rename(a.c_str(), b.c_str());
            }
        }
        return err;
    };
    int err = moveTo(mName);
    if (err == 0) {
        mParent = folder;
        return true;
    }
    // renameHostEntry never overwrites, so a clash arrives here as EEXIST and the flags decide.
    // Keep is tested first, then unique, then replace.
    if (err == EEXIST) {
        if (flags & kKeep) {
            // Keeping means that the file in the destination stays: the moved file is deleted and
            // this object now refers to the existing one.
            Destroy();
            *this = folder.GetFile(mName);
            return true;
        }
        if (flags & kUnique) {
            const std::string original = mName;
            // The file gets its new name in the old folder first and is then moved under it. Each
            // attempt starts from the original name, so random digits do not pile up.
            for (int attempt = 0; attempt < 256; ++attempt) {
                if (!Rename(randomize_name(original), kUnique))
                    break;
                if (moveTo(mName) == 0) {
                    mParent = folder;
                    return true;
                }
            }
        } else if (flags & kReplace) {
            File existing = folder.GetFile(mName);
            if (existing.Exists()) {
                const std::string name = mName;
                // The existing file is only set aside under a random name until the new one is in
                // place. If the move fails, it gets its name back.
                if (existing.Rename(randomize_name(""), kUnique)) {
                    if (moveTo(name) == 0) {
                        existing.Destroy();
                        mParent = folder;
                        return true;
                    }
                    existing.Rename(name, 0);
                }
            }
        }
    }
    if (flags & kThrow)
        throw exception(GetPath());
    return false;
}

bool Directory::MoveToDir(const Directory &folder, int flags)
{
    Resolve();
    if (folder.VRefNum() != mVRefNum || mVRefNum == 0) {
        Directory copy = folder.GetDir(Name());
        const bool existed = copy.Exists();
        if (!copy.Create(flags))
            return false;
        // 7 includes invisible files, which would otherwise be lost when the source folder is
        // destroyed below.
        if (!CopyEntries(copy, flags, 7)) {
            // Entries that were not copied stay at the source, which is therefore kept.
            if (!existed)
                copy.Destroy();
            return false;
        }
        Destroy();
        *this = copy;
        return true;
    }
    const std::string from = HostPath(), dest = folder.HostPath();
    // A volume's top level has no parent to be moved out of, so it is refused like an unresolved
    // folder.
    if (from.empty() || dest.empty() || mDirID.isTop() || folder.IsReadOnly()) {
        if (flags & kThrow)
            throw exception(GetPath());
        return false;
    }
    const std::string name = Name();
    const std::string to = host::join(dest, name);
    int err = renameHostEntry(from, to);
    if (err == 0) {
        // Device and inode survive a rename, so mDirID stays valid and only the path stored for it
        // in the volume table has to change.
        VolumeTable::instance().remember(mVRefNum, mDirID, relativeHostPath(mVRefNum, to));
        return true;
    }
    if (err == EEXIST) {
        // Keep merges: the entries move one by one into the existing folder, and the source folder
        // is destroyed only if each of them went.
        if (flags & kKeep) {
            Directory existing = folder.GetDir(name);
            if (existing.Exists()) {
                Directory source = *this;
                // With aliases followed, the iterator would name their targets, and those would be
                // moved instead of the links.
                source.SetFollowAliases(false);
                bool ok = true;
                for (Iterator it = source.Iterate(7); *it; ++it) {
                    Object entry = *it;
                    // The move stands before && so that it is still tried after an earlier entry
                    // has failed.
                    ok = entry.MoveToDir(existing, flags) && ok;
                }
                if (ok)
                    Destroy();
                *this = existing;
                return true;
            }
        } else if (flags & kUnique) {
            for (int attempt = 0; attempt < 256; ++attempt) {
                if (!Rename(randomize_name(name), kUnique))
                    break;
                const std::string renamed = HostPath();
                if (renamed.empty())
                    break;
                const std::string target = host::join(dest, Name());
                if (renameHostEntry(renamed, target) == 0) {
                    VolumeTable::instance().remember(mVRefNum, mDirID, relativeHostPath(mVRefNum, target));
                    return true;
                }
            }
        } else if (flags & kReplace) {
            Directory existing = folder.GetDir(name);
            if (existing.Exists()) {
                // The old folder is set aside within the same destination, so a plain rename can
                // put it back if the new one cannot take its place.
                const std::string aside = host::join(dest, randomize_name(""));
                if (renameHostEntry(to, aside) == 0) {
                    if (renameHostEntry(from, to) == 0) {
                        destroyHostEntry(aside);
                        VolumeTable::instance().remember(mVRefNum, mDirID, relativeHostPath(mVRefNum, to));
                        return true;
                    }
                    renameHostEntry(aside, to);
                }
            }
        }
    }
    if (flags & kThrow)
        throw exception(GetPath());
    return false;
}

bool File::MoveToPos(const Object &target, int flags)
{
    const std::string path = target.GetPath();
    if (path == GetPath())
        return true;
    const Directory home = mParent;
    const std::string name = mName;
    // Moves under the present name first and renames afterwards: "Vol:A:x" to "Vol:B:y" passes
    // through "Vol:B:x". The unique flag avoids a clash on the way; the caller's flags count only
    // for the final name.
    bool ok = MoveToDir(Directory(parentPath(path)), kUnique);
    if (ok) {
        // The throw flag is masked so that a refused rename returns here and the move can be
        // undone; the exception is raised at the end.
        ok = Rename(leafName(path), flags & ~kThrow);
        if (!ok) {
            MoveToDir(home, kUnique);
            Rename(name, kUnique);
        }
    }
    if (!ok && (flags & kThrow))
        throw exception(path);
    return ok;
}

bool Directory::MoveToPos(const Object &target, int flags)
{
    const std::string path = target.GetPath();
    if (path == GetPath())
        return true;
    // Parent and name are taken before the move, because afterwards the folder id leads to the new
    // place.
    const Directory home = Parent();
    const std::string name = Name();
    bool ok = MoveToDir(Directory(parentPath(path)), kUnique);
    if (ok) {
        ok = Rename(leafName(path), flags & ~kThrow);
        if (!ok) {
            MoveToDir(home, kUnique);
            Rename(name, kUnique);
        }
    }
    if (!ok && (flags & kThrow))
        throw exception(path);
    return ok;
}

bool Object::MoveToDir(const Directory &folder, int flags)
{
    if (IsFile()) {
        File f(mPath);
        const bool ok = f.MoveToDir(folder, flags);
        // The path is taken back on failure too, since attempts at a unique name may have renamed
        // the file.
        mPath = f.GetPath();
        return ok;
    }
    if (IsDir()) {
        Directory d(mPath);
        const bool ok = d.MoveToDir(folder, flags);
        mPath = d.GetPath();
        return ok;
    }
    return false;
}

bool Object::MoveToPos(const Object &target, int flags)
{
    if (IsFile()) {
        File f(mPath);
        const bool ok = f.MoveToPos(target, flags);
        mPath = f.GetPath();
        return ok;
    }
    if (IsDir()) {
        Directory d(mPath);
        const bool ok = d.MoveToPos(target, flags);
        mPath = d.GetPath();
        return ok;
    }
    return false;
}

} // namespace Disk
