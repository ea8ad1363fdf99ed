#pragma once
// The earlier product's file layer over the host's files. A volume is a chosen host folder registered
// in the volume table under a classic name; paths are colon-separated with the volume name first
// ("Vol:A:B"); a "/" inside a classic name is ":" on disk, and names are Mac OS Roman. Folder ids are
// the (device, inode) of existing folders. Aliases are symbolic links (or alias files) and are only
// followed to targets inside their volume. Type, creator and the Finder flags come from the Finder
// information (see macfiles/ForkLocator); a name starting with "." is invisible too.
//
// Changing operations take the flag set: 1 throw on failure, 2 unique name on a clash, 4 replace on a
// clash, 8 keep the existing object. A volume mounted read-only refuses every change.
#include <cstdint>
#include <ctime>
#include <exception>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Disk {

class exception : public std::exception {
public:
    explicit exception(std::string path) : mPath(std::move(path)) {}
    const char *what() const noexcept override { return mPath.c_str(); }

private:
    std::string mPath;
};
class bad_path : public exception {
public:
    using exception::exception;
};
class name_clash : public exception {
public:
    using exception::exception;
};

enum Flags { kThrow = 1, kUnique = 2, kReplace = 4, kKeep = 8 };
enum ForkType { kDataFork = 0, kResourceFork = 1 };

// A folder's identity: the device and inode of the host folder; zero for a volume's top level.
struct FolderID {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool operator==(const FolderID &o) const { return dev == o.dev && ino == o.ino; }
    bool isTop() const { return dev == 0 && ino == 0; }
};

// A platform file reference: volume, parent folder and name (classic bytes).
struct FSSpec {
    short vRefNum = 0;
    FolderID parID;
    std::string name;
};

struct Permissions {
    uint32_t ownerID = 0;
    uint32_t groupID = 0;
    uint32_t accessRights = 0; // owner byte, group byte, everyone byte; high byte: the current user's
};

struct MacTime {
    uint32_t creation = 0;
    uint32_t modification = 0;
};

// Seconds since 1 January 1904 in local time, converted with the zone rules of that date.
uint32_t UnixToMacTime(time_t t);
time_t MacToUnixTime(uint32_t mac);

class FileType {
public:
    FileType() = default;
    FileType(uint32_t type, uint32_t creator) : mType(type), mCreator(creator) {}
    explicit FileType(const std::string &s);
    // 1 all fields equal; 0 a field differs that is set on both sides; 2 compatible through unset fields.
    int operator==(const FileType &o) const;
    void Resolve();

    uint32_t mType = 0;
    uint32_t mCreator = 0;
    std::string mBase;
    std::string mExtension;
    std::string mMime;
};

class Directory;
class File;
class Object;

class Volume {
public:
    Volume() = default;
    explicit Volume(short ref) : mRef(ref) {}
    std::string Name() const;
    std::string GetPath() const { return Name(); }
    Directory RootDir() const;
    uint32_t Size() const;
    uint32_t MaxSize() const { return Size(); }
    void Flush() {}
    short Ref() const { return mRef; }

private:
    short mRef = 0;
};

class Iterator {
public:
    Object operator*() const;
    Iterator &operator++();
    Iterator operator++(int);
    size_t size() const { return mEntries.size(); }

private:
    friend class Directory;
    std::vector<FSSpec> mEntries;
    uint32_t mIndex = 0;
};

class Directory {
public:
    Directory() : mFollowAliases(true) {}
    explicit Directory(const std::string &path);
    Directory(const char *path) : Directory(std::string(path)) {}

    std::string GetPath() const;
    std::string Name() const;
    Directory Parent() const;
    bool Exists() const;
    Volume RootVol() const { return Volume(mVRefNum); }
    Directory GetDir(const std::string &name) const;
    File GetFile(const std::string &name) const;
    Iterator Iterate(int flags) const;
    Permissions GetPermissions() const;
    bool SetPermissions(const Permissions &p) const;
    MacTime GetMacTime() const;
    void SetMacTime(const MacTime &t) const;
    time_t TimeCreated() const;
    time_t TimeModified() const;
    void Flush() {}
    operator void *() const;
    bool operator!() const { return !static_cast<void *>(*this); }
    bool operator==(const Directory &) const { return false; }

    bool Create(int flags);
    Directory CreateDir(const std::string &path, int flags);
    File CreateFile(const std::string &name, int flags);
    bool Rename(const std::string &name, int flags);
    bool Destroy();

    Directory CopyToPos(const Object &target, int flags) const;
    Directory CopyToDir(const Directory &folder, int flags) const;
    bool MoveToDir(const Directory &folder, int flags);
    bool MoveToPos(const Object &target, int flags);

    // Accessors of the layer (tests, the folder lookup).
    short VRefNum() const { return mVRefNum; }
    FolderID DirID() const { return mDirID; }
    const std::string &SubPath() const { return mSubPath; }
    void SetFollowAliases(bool follow) { mFollowAliases = follow; }
    // The host folder once resolved; empty otherwise.
    std::string HostPath() const;
    bool IsReadOnly() const;
    // Turns as much of the unresolved path as exists into the folder id.
    void Resolve() const;

    bool mFollowAliases = true;
    std::vector<FileType> mIncludeTypes;
    std::vector<FileType> mExcludeTypes;

private:
    friend Directory FSSpecToDir(short, FolderID, const std::string &);
    friend class File;
    bool CopyEntries(const Directory &to, int flags, int iterateFlags) const;

    mutable short mVRefNum = 0;
    mutable FolderID mDirID;
    mutable std::string mSubPath;
};

class File {
public:
    File() = default;
    explicit File(const std::string &path);
    File(const char *path) : File(std::string(path)) {}
    File(const Directory &parent, const std::string &name) : mParent(parent), mName(name) {}

    std::string GetPath() const;
    const std::string &Name() const { return mName; }
    const Directory &Parent() const { return mParent; }
    bool Exists() const;
    bool Destroy();
    bool Create(int flags);
    bool Rename(const std::string &name, int flags);
    Permissions GetPermissions() const;
    bool SetPermissions(const Permissions &p) const;
    MacTime GetMacTime() const;
    void SetMacTime(const MacTime &t) const;
    time_t TimeCreated() const;
    time_t TimeModified() const;
    void Flush() {}
    operator void *() const { return mName.empty() ? nullptr : const_cast<File *>(this); }
    bool operator!() const { return mName.empty(); }
    bool operator==(const File &) const { return false; }

    uint64_t Size() const;
    FileType GetFileType() const;
    void SetFileType(const FileType &type, int flags);

    File CopyToPos(const Object &target, int flags) const;
    File CopyToDir(const Directory &folder, int flags) const;
    bool MoveToDir(const Directory &folder, int flags);
    bool MoveToPos(const Object &target, int flags);

    // The host file, when its folder is resolved (empty otherwise).
    std::string HostPath() const;

private:
    friend class Directory;
    Directory mParent;
    std::string mName;
};

class Object {
public:
    Object() = default;
    explicit Object(const std::string &path) : mPath(path) {}
    explicit Object(const char *path) : mPath(path) {}
    explicit Object(const File &f) : mPath(f.GetPath()) {}
    explicit Object(const Directory &d) : mPath(d.GetPath()) {}

    bool IsFile() const;
    bool IsDir() const;
    bool Exists() const { return IsFile() || IsDir(); }
    std::string GetPath() const;
    std::string Name() const;
    Directory Parent() const;
    Volume RootVol() const;
    Directory GetDir() const { return Directory(mPath); }
    File GetFile() const { return File(mPath); }
    bool Destroy();
    bool Rename(const std::string &name, int flags);
    Permissions GetPermissions() const;
    bool SetPermissions(const Permissions &p) const;
    MacTime GetMacTime() const;
    void SetMacTime(const MacTime &t) const;
    time_t TimeCreated() const;
    time_t TimeModified() const;
    Object CopyToPos(const Object &target, int flags) const;
    Object CopyToDir(const Directory &folder, int flags) const;
    bool MoveToDir(const Directory &folder, int flags);
    bool MoveToPos(const Object &target, int flags);
    operator void *() const { return mPath.empty() ? nullptr : const_cast<Object *>(this); }
    bool operator==(const Object &o) const { return mPath == o.mPath; }

private:
    std::string mPath;
};

Directory FSSpecToDir(short vRefNum, FolderID dirID, const std::string &name);
File FSSpecToFile(short vRefNum, FolderID dirID, const std::string &name);
File FSSpecToFile(const FSSpec &spec);
int MakeFSSpec(const File &file, FSSpec &spec);
int MakeFSSpec(const Directory &dir, FSSpec &spec);

// Standard folders: domains and kinds of the classic FindFolder.
enum FolderDomain { kUserDomain = 0, kLocalDomain = 1 };
enum FolderKind { kApplicationSupportFolder, kDocumentsFolder, kPreferencesFolder, kTemporaryFolder };
Directory FindFolder(FolderDomain domain, FolderKind kind, bool create);
Directory GetTemporaryFolder();

// A generated unique variant of a name (31 characters).
std::string randomize_name(const std::string &name);

// Byte streams over a file's data fork or resource fork.
class BaseFile {
public:
    virtual ~BaseFile();
    bool Open(const File &file, ForkType fork);
    void Close();
    bool IsOpen() const { return mOpen; }
    uint64_t Size() const;
    uint64_t TellPos() const;
    uint64_t SeekPos(uint64_t pos);
    uint64_t SeekEnd();

protected:
    BaseFile(bool read, bool write) : mRead(read), mWrite(write) {}
    size_t ReadBytes(void *buffer, size_t count);
    size_t WriteBytes(const void *buffer, size_t count);
    uint64_t ResizeFork(uint64_t length);

    bool mRead;
    bool mWrite;
    bool mOpen = false;
    int mFd = -1;                      // the data fork
    bool mResource = false;            // the resource fork, kept in memory while open
    std::string mHostPath;
    std::vector<uint8_t> mFork;
    uint64_t mPos = 0;
    bool mDirty = false;
};

class Reader : public virtual BaseFile {
public:
    Reader() : BaseFile(true, false) {}
    Reader(const File &file, ForkType fork) : BaseFile(true, false) { Open(file, fork); }
    size_t Read(void *buffer, size_t count) { return ReadBytes(buffer, count); }
};

class Writer : public virtual BaseFile {
public:
    Writer() : BaseFile(false, true) {}
    Writer(const File &file, ForkType fork) : BaseFile(false, true) { Open(file, fork); }
    size_t Write(const void *buffer, size_t count) { return WriteBytes(buffer, count); }
    uint64_t Resize(uint64_t length) { return ResizeFork(length); }
};

class ReaderWriter : public Reader, public Writer {
public:
    ReaderWriter() : BaseFile(true, true) {}
    ReaderWriter(const File &file, ForkType fork) : BaseFile(true, true) { Open(file, fork); }
};

// The data fork through C standard I/O (null when it cannot be opened; writing modes fail on a
// read-only volume).
FILE *fopen(const File &file, const char *mode);

} // namespace Disk
