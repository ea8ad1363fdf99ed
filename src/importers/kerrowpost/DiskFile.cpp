// Files of the Disk layer: references, creation, renaming, removal, types, sizes and streams.
#include "importers/kerrowpost/DiskVolumes.h"

#include "importers/macfiles/ForkLocator.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Disk {

using tbv::macfiles::FinderInfo;
using tbv::macfiles::ForkLocator;

namespace {

bool refused(const Directory &d) { return d.IsReadOnly(); }

// Uses lstat, so a symbolic link counts as an entry in its own right, even when its target is
// gone. Folders, devices and sockets do not count. An empty path gives false, which lets callers
// pass HostPath() straight in.
bool isFileEntry(const std::string &path)
{
    struct stat st;
    return !path.empty() && ::lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
}

// Renames a file with its companions (AppleDouble, sidecar); 0 or an errno value.
int renameWithCompanions(const std::string &from, const std::string &to)
{
    // The main file moves first: if that fails, nothing else has been touched and the set stays
    // together. The returned value speaks for the main file alone; the results of the companion
    // renames below are not passed on.
    const int err = renameHostEntry(from, to);
    if (err != 0)
        return err;
    struct stat st;
    if (::lstat(ForkLocator::appleDoublePath(from).c_str(), &st) == 0)
        ::rename(ForkLocator::appleDoublePath(from).c_str(), ForkLocator::appleDoublePath(to).c_str());
    if (::lstat(ForkLocator::sidecarPath(from).c_str(), &st) == 0)
        ::rename(ForkLocator::sidecarPath(from).c_str(), ForkLocator::sidecarPath(to).c_str());
    return 0;
}

// The companions go before the file itself, and only the removal of the file decides the result.
bool unlinkWithCompanions(const std::string &path)
{
    for (const std::string &c : ForkLocator::companions(path))
        ::unlink(c.c_str());
    return ::unlink(path.c_str()) == 0;
}

// Reads four bytes from position at, most significant first: 01 02 03 04 gives 0x01020304. The
// casts widen each byte before the shift, so the top byte never lands in the sign bit of an int.
// The caller must keep at + 3 inside the array.
uint32_t be32(const FinderInfo &i, size_t at)
{
    return (uint32_t(i[at]) << 24) | (uint32_t(i[at + 1]) << 16) | (uint32_t(i[at + 2]) << 8) | i[at + 3];
}

} // namespace

// Splits at the last colon: "Vol:Docs:Note" becomes the name "Note" in the folder "Vol:Docs".
// Without a colon the whole text is the name and the parent stays default-constructed.
File::File(const std::string &path)
{
    const size_t colon = path.rfind(':');
    if (colon == std::string::npos) {
        mName = path;
        return;
    }
    mName = path.substr(colon + 1);
    mParent = Directory(path.substr(0, colon));
}

// The colon is added only between two non-empty halves, so a bare name comes back without a
// leading colon.
std::string File::GetPath() const
{
    const std::string folder = mParent.GetPath();
    return folder + (!folder.empty() && !mName.empty() ? ":" : "") + mName;
}

// An empty result means that no host path exists, either because the name is invalid or because
// the folder has none. Callers must test for it, or go through isFileEntry, which does.
std::string File::HostPath() const
{
    if (!host::validName(mName))
        return std::string();
    const std::string dir = mParent.HostPath();
    return dir.empty() ? std::string() : host::join(dir, mName);
}

// Returns 0 if the file exists, -43 if only its folder does, and -120 if the folder does not
// resolve. spec is filled in for 0 and -43, so a file yet to be created can be described too; on
// -120 it is left untouched. Unusable names throw bad_path instead of giving a code.
int MakeFSSpec(const File &file, FSSpec &spec)
{
    const Directory &parent = file.Parent();
    // The length limit applies to the path below the volume, colons included: folder "Docs" and
    // name "Note" give ":Docs:Note", 10 of the 255 bytes allowed.
    const std::string relative = parent.SubPath().empty() ? file.Name() : ":" + parent.SubPath() + ":" + file.Name();
    if (relative.size() > 255 || (!file.Name().empty() && !host::validName(file.Name())))
        throw bad_path(parent.GetPath());
    FSSpec dir;
    if (MakeFSSpec(parent, dir) != 0)
        return -120;
    spec = FSSpec{parent.VRefNum(), parent.DirID(), file.Name()};
    return isFileEntry(file.HostPath()) ? 0 : -43;
}

bool File::Exists() const
{
    FSSpec spec;
    return MakeFSSpec(*this, spec) == 0;
}

bool File::Destroy()
{
    if (!Exists() || refused(mParent))
        return false;
    return unlinkWithCompanions(HostPath());
}

// On a name clash the flags are tested in the order kKeep, kUnique, kReplace, kThrow, and the
// first one set decides. An invalid name throws bad_path whatever the flags. mName changes only on
// success, so a failed call leaves the object as it was.
bool File::Create(int flags)
{
    // A missing folder is created first. Its existence is then checked afresh, so the outcome
    // rests on what is on disk and not on the result of Create.
    if (!mParent.Exists()) {
        if (!refused(mParent) && mParent)
            mParent.Create(kKeep);
        if (!mParent.Exists()) {
            if (flags & kThrow)
                throw exception(GetPath());
            return false;
        }
    }
    if (refused(mParent)) {
        if (flags & kThrow)
            throw exception(GetPath());
        return false;
    }
    const std::string dir = mParent.HostPath();
    const std::string asked = mName;
    std::string name = mName;
    for (int attempt = 0; attempt < 256; ++attempt) {
        // Names of up to 63 bytes pass. The test sits inside the loop because randomized names
        // must meet it as well.
        if (name.size() >= 64 || !host::validName(name))
            throw bad_path(GetPath());
        const std::string path = host::join(dir, name);
        // O_EXCL joins the existence check and the creation into one step, so an entry that
        // appears in between is reported as EEXIST and not overwritten. A link under that name
        // also counts as existing.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600); // whatever the umask: the layer's files are private
            ::close(fd);
            mName = name;
            return true;
        }
        if (errno != EEXIST)
            return false; // a refused creation is reported as false, also with flag 1
        // The entry already there is adopted as it stands; its content and mode are not changed.
        if (flags & kKeep) {
            mName = name;
            return true;
        }
        if (flags & kUnique) {
            // Each new name is derived from the one asked for, not from the last attempt, so
            // alterations do not pile up over up to 256 rounds.
            name = randomize_name(asked);
            continue;
        }
        if (flags & kReplace) {
            if (!isFileEntry(path))
                break;
            // The old file is moved aside within the same folder and deleted only once the new one
            // exists. If creation fails, it is moved back. Each break here ends in the name_clash
            // below, even without kThrow.
            const std::string aside = host::join(dir, randomize_name(""));
            if (renameWithCompanions(path, aside) != 0)
                break;
            const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (made >= 0) {
                ::fchmod(made, 0600);
                ::close(made);
                unlinkWithCompanions(aside);
                mName = name;
                return true;
            }
            renameWithCompanions(aside, path);
            break;
        }
        if (flags & kThrow)
            throw name_clash(GetPath());
        return false;
    }
    throw name_clash(GetPath());
}

// The same name succeeds at once, before the file is even looked up. Otherwise failures give
// false, or an exception with kThrow, while an invalid new name throws bad_path regardless of the
// flags.
bool File::Rename(const std::string &name, int flags)
{
    if (name == mName)
        return true;
    FSSpec spec;
    if (MakeFSSpec(*this, spec) != 0 || refused(mParent)) {
        if (flags & kThrow)
            throw exception(GetPath());
        return false;
    }
    const std::string dir = mParent.HostPath();
    const std::string from = HostPath();
    std::string wanted = name;
    for (int attempt = 0; attempt < 256; ++attempt) {
        if (wanted.size() > 63 || !host::validName(wanted))
            throw bad_path(GetPath());
        const std::string to = host::join(dir, wanted);
        const int err = renameWithCompanions(from, to);
        if (err == 0) {
            mName = wanted;
            return true;
        }
        // Only a taken name is worth handling further; any other error ends the attempt.
        if (err != EEXIST)
            break;
        // Here kKeep spares the entry that already holds the wanted name: this file and its
        // companions are deleted, and the object refers to the other entry from then on.
        if (flags & kKeep) {
            unlinkWithCompanions(from);
            mName = wanted;
            return true;
        }
        if (flags & kUnique) {
            wanted = randomize_name(name);
            continue;
        }
        // The target steps aside, this file takes its place, and only then is the old target
        // deleted. If the middle step fails, the target gets its name back.
        if ((flags & kReplace) && isFileEntry(to)) {
            const std::string aside = host::join(dir, randomize_name(""));
            if (renameWithCompanions(to, aside) == 0) {
                if (renameWithCompanions(from, to) == 0) {
                    unlinkWithCompanions(aside);
                    mName = wanted;
                    return true;
                }
                renameWithCompanions(aside, to);
            }
        }
        break;
    }
    if (flags & kThrow)
        throw exception(GetPath());
    return false;
}

Permissions File::GetPermissions() const
{
    return isFileEntry(HostPath()) ? hostPermissions(HostPath()) : Permissions();
}

bool File::SetPermissions(const Permissions &p) const
{
    return isFileEntry(HostPath()) && setHostPermissions(mParent.VRefNum(), HostPath(), p);
}

MacTime File::GetMacTime() const
{
    if (mName.size() >= 256)
        throw bad_path(GetPath());
    return isFileEntry(HostPath()) ? hostMacTime(HostPath()) : MacTime();
}

void File::SetMacTime(const MacTime &t) const
{
    if (mName.size() >= 256)
        throw bad_path(GetPath());
    if (isFileEntry(HostPath()))
        setHostMacTime(mParent.VRefNum(), HostPath(), t);
}

time_t File::TimeCreated() const { return MacToUnixTime(GetMacTime().creation); }
time_t File::TimeModified() const { return MacToUnixTime(GetMacTime().modification); }

// Both forks count: 1000 bytes of data and 200 of resources give 1200.
uint64_t File::Size() const
{
    uint64_t total = 0;
    for (ForkType fork : {kDataFork, kResourceFork}) {
        Reader r(*this, fork);
        total += r.Size();
    }
    return total;
}

// The extension keeps its dot, and only the last dot splits: "a.tar.gz" gives "a.tar" and ".gz". A
// name whose only dot comes first, such as ".profile", is all base. Type and creator come from
// bytes 0 to 3 and 4 to 7 of the Finder info and keep their defaults if there is none.
FileType File::GetFileType() const
{
    FileType t;
    const size_t dot = mName.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        t.mBase = mName;
    } else {
        t.mBase = mName.substr(0, dot);
        t.mExtension = mName.substr(dot);
    }
    const std::string path = HostPath();
    if (isFileEntry(path))
        if (auto info = ForkLocator::readFinderInfo(path)) {
            t.mType = be32(*info, 0);
            t.mCreator = be32(*info, 4);
        }
    return t;
}

// Does two separate jobs: kUnique renames the file to fit the given base and extension, and type
// and creator are stored if both are non-zero. With either code zero, the stored pair stays as it
// is.
void File::SetFileType(const FileType &type, int flags)
{
    FileType given = type;
    given.Resolve();
    if (flags & kUnique) {
        FileType own = GetFileType();
        own.Resolve();
        std::string base = given.mBase, extension = given.mExtension;
        // Whatever is not given is taken from the current name: "Note.txt" with only ".doc" given
        // becomes "Note.doc". The old extension is cut off only if it equals the resolved one;
        // otherwise it counts as part of the base.
        if (base.empty()) {
            base = mName;
            const size_t dot = mName.rfind('.');
            if (dot != std::string::npos && mName.substr(dot) == own.mExtension)
                base = mName.substr(0, dot);
        }
        if (extension.empty())
            extension = own.mExtension;
        try {
            // Without flags a taken name just returns false; the file then keeps its name and the
            // codes are still written.
            Rename(base + extension, 0);
        } catch (const exception &) {
        }
    }
    if (given.mType && given.mCreator) {
        // Fetched after the rename, so that the codes go to the file under its present name.
        const std::string path = HostPath();
        if (!isFileEntry(path) || refused(mParent))
            return;
        // The existing info is read first because only its first eight bytes are replaced; the
        // rest must survive. The shifts mirror be32, with the highest byte first.
        FinderInfo info = ForkLocator::readFinderInfo(path).value_or(FinderInfo{});
        for (int i = 0; i < 4; ++i) {
            info[size_t(i)] = uint8_t(given.mType >> (24 - 8 * i));
            info[size_t(4 + i)] = uint8_t(given.mCreator >> (24 - 8 * i));
        }
        ForkLocator::writeFinderInfo(path, info);
    }
}

// ---- streams ----

BaseFile::~BaseFile() { Close(); }

// Closing first lets one object be reused, and stores pending changes of the previous resource
// fork. Only regular files open; links, which Exists accepts, are turned down here.
bool BaseFile::Open(const File &file, ForkType fork)
{
    Close();
    FSSpec spec;
    if (MakeFSSpec(file, spec) != 0)
        return false;
    const std::string path = file.HostPath();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (mWrite && file.Parent().IsReadOnly())
        return false;
    mHostPath = path;
    mPos = 0;
    mDirty = false;
    // A resource fork is held entirely in mFork, with mPos as its position, while a data fork uses
    // the descriptor and its own offset. A file without a resource fork opens as an empty one.
    if (fork == kResourceFork) {
        mResource = true;
        mFork = ForkLocator::readFork(path).value_or(std::vector<uint8_t>());
        mOpen = true;
        return true;
    }
    mResource = false;
    const int mode = mRead && mWrite ? O_RDWR : (mWrite ? O_WRONLY : O_RDONLY);
    mFd = ::open(path.c_str(), mode | O_CLOEXEC | O_NOFOLLOW);
    mOpen = mFd >= 0;
    return mOpen;
}

// Changes to a resource fork reach the disk only here, and only if mDirty was set. A second call
// does nothing, which is why the destructor and Open can call it freely.
void BaseFile::Close()
{
    if (!mOpen)
        return;
    if (mResource && mDirty)
        ForkLocator::writeFork(mHostPath, mFork);
    if (mFd >= 0)
        ::close(mFd);
    mFd = -1;
    mOpen = false;
    mFork.clear();
}

uint64_t BaseFile::Size() const
{
    if (!mOpen)
        return 0;
    if (mResource)
        return mFork.size();
    struct stat st;
    return ::fstat(mFd, &st) == 0 ? uint64_t(st.st_size) : 0;
}

uint64_t BaseFile::TellPos() const
{
    if (!mOpen)
        return 0;
    if (mResource)
        return mPos;
    const off_t at = ::lseek(mFd, 0, SEEK_CUR);
    return at < 0 ? 0 : uint64_t(at);
}

// Returns the position actually in force. In a resource fork a target past the end is ignored:
// with 10 bytes and position 4, seeking to 12 returns 4, while 10 itself is allowed.
uint64_t BaseFile::SeekPos(uint64_t pos)
{
    if (!mOpen)
        return 0;
    if (mResource) {
        if (pos <= mFork.size())
            mPos = pos;
        return mPos;
    }
    const off_t at = ::lseek(mFd, off_t(pos), SEEK_SET);
    return at < 0 ? TellPos() : uint64_t(at);
}

uint64_t BaseFile::SeekEnd() { return mOpen ? SeekPos(Size()) : 0; }

size_t BaseFile::ReadBytes(void *buffer, size_t count)
{
    if (!mOpen || !mRead)
        return 0;
    if (mResource) {
        // Limits the read to what is left: 32 bytes asked at position 90 of 100 give 10. The inner
        // min keeps the unsigned subtraction from wrapping.
        const size_t n = size_t(std::min<uint64_t>(count, mFork.size() - std::min<uint64_t>(mPos, mFork.size())));
        std::copy_n(mFork.begin() + ptrdiff_t(mPos), n, static_cast<uint8_t *>(buffer));
        mPos += n;
        return n;
    }
    // read may deliver less than asked, so it is repeated until the count is met or the end is
    // reached. After an error the bytes read so far are still reported.
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(mFd, static_cast<char *>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return done;
}

// Returns either count or 0, never a partial number. For a data fork, 0 can follow a partial
// write, in which case the earlier bytes are in the file and the offset has moved.
size_t BaseFile::WriteBytes(const void *buffer, size_t count)
{
    if (!mOpen || !mWrite)
        return 0;
    if (mResource) {
        if (mPos + count > ForkLocator::kMaxBytes)
            return 0;
        // Grows the fork only as far as needed: 4 bytes written at position 8 of 10 make it 12
        // long. Overwriting in the middle keeps the length.
        if (mFork.size() < mPos + count)
            mFork.resize(size_t(mPos + count));
        std::copy_n(static_cast<const uint8_t *>(buffer), count, mFork.begin() + ptrdiff_t(mPos));
        mPos += count;
        mDirty = true;
        return count;
    }
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(mFd, static_cast<const char *>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        done += size_t(n);
    }
    return count;
}

// Returns the length in force afterwards, so a caller detects failure by comparing it with the one
// asked for. A resource fork that grows is filled with zero bytes.
uint64_t BaseFile::ResizeFork(uint64_t length)
{
    if (!mOpen || !mWrite)
        return 0;
    if (mResource) {
        if (length > ForkLocator::kMaxBytes)
            return mFork.size();
        mFork.resize(size_t(length));
        mPos = std::min<uint64_t>(mPos, length);
        mDirty = true;
        return length;
    }
    if (::ftruncate(mFd, off_t(length)) != 0)
        return Size();
    // ftruncate leaves the offset alone. Cutting to 50 bytes with the offset at 80 would make the
    // next write leave a gap, so the offset is pulled back to 50.
    if (TellPos() > length)
        ::lseek(mFd, off_t(length), SEEK_SET);
    return length;
}

FILE *fopen(const File &file, const char *mode)
{
    const std::string path = file.HostPath();
    if (path.empty())
        return nullptr;
    // "r+" counts as writing because of its plus sign; "r" and "rb" do not.
    const bool writing = std::string(mode).find_first_of("wa+") != std::string::npos;
    if (writing && file.Parent().IsReadOnly())
        return nullptr;
    struct stat st;
    // A missing entry passes this test, so that a writing mode can create the file.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return nullptr; // never through a link
    return ::fopen(path.c_str(), mode);
}

// ---- Object ----

bool Object::IsFile() const { return !mPath.empty() && File(mPath).Exists(); }
bool Object::IsDir() const { return !mPath.empty() && Directory(mPath).Exists(); }
// Whatever is not an existing file is treated as a folder path, including a path where nothing
// exists. The kind is looked up on disk at each call, so it can change between two calls.
std::string Object::GetPath() const { return IsFile() ? File(mPath).GetPath() : Directory(mPath).GetPath(); }
std::string Object::Name() const { return IsFile() ? File(mPath).Name() : Directory(mPath).Name(); }
Directory Object::Parent() const { return IsFile() ? File(mPath).Parent() : Directory(mPath).Parent(); }
Volume Object::RootVol() const { return IsFile() ? File(mPath).Parent().RootVol() : Directory(mPath).RootVol(); }

bool Object::Destroy()
{
    if (IsFile())
        return File(mPath).Destroy();
    if (IsDir())
        return Directory(mPath).Destroy();
    return false;
}

bool Object::Rename(const std::string &name, int flags)
{
    if (IsFile()) {
        File f(mPath);
        const bool ok = f.Rename(name, flags);
        // Taken from the renamed object, since kUnique may have picked another name than the one
        // asked for. After a failure it yields the old path again.
        mPath = f.GetPath();
        return ok;
    }
    if (IsDir()) {
        Directory d(mPath);
        const bool ok = d.Rename(name, flags);
        mPath = d.GetPath();
        return ok;
    }
    return false;
}

Permissions Object::GetPermissions() const
{
    return IsFile() ? File(mPath).GetPermissions() : (IsDir() ? Directory(mPath).GetPermissions() : Permissions());
}

bool Object::SetPermissions(const Permissions &p) const
{
    return IsFile() ? File(mPath).SetPermissions(p) : (IsDir() && Directory(mPath).SetPermissions(p));
}

MacTime Object::GetMacTime() const
{
    return IsFile() ? File(mPath).GetMacTime() : (IsDir() ? Directory(mPath).GetMacTime() : MacTime());
}

void Object::SetMacTime(const MacTime &t) const
{
    if (IsFile())
        File(mPath).SetMacTime(t);
    else if (IsDir())
        Directory(mPath).SetMacTime(t);
}

// Gives 0 when the path is neither a file nor a folder.
time_t Object::TimeCreated() const { return IsFile() ? File(mPath).TimeCreated() : (IsDir() ? Directory(mPath).TimeCreated() : 0); }
time_t Object::TimeModified() const { return IsFile() ? File(mPath).TimeModified() : (IsDir() ? Directory(mPath).TimeModified() : 0); }

} // namespace Disk
