/*
 * Maps classic volumes and folder ids to host paths, and classic names and aliases to host names.
 * VolumeTable is one shared table behind a mutex, and its public methods take the lock themselves,
 * so none may be called while it is held. A folder becomes known through remember(), after which
 * host::folderHostPath() turns its id back into a path and checks that the same folder is still
 * there. Alias and link targets are resolved fully and accepted only inside the volume's root.
 */
#include "importers/kerrowpost/DiskVolumes.h"

#include "importers/macfiles/ForkLocator.h"
#include "importers/macfiles/MacRoman.h"
#include "importers/macfiles/ResourceFile.h"

#include <QDir>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace Disk {

VolumeTable &VolumeTable::instance()
{
    static VolumeTable table;
    return table;
}

// Only the folder made by temporaryVolume() is deleted; the host folders of other volumes are left
// alone.
VolumeTable::~VolumeTable()
{
    // The private temporary folder lives as long as the process.
    if (!mTemporaryRoot.empty())
        destroyHostEntry(mTemporaryRoot);
}

// The root is stored with its links resolved, because insideVolume() compares it as text with
// resolved paths. A volume of the same name is replaced under a new reference: mNext counts down
// from -1, so if "Mail" was -1 and is mounted again it may become -2, and -1 no longer finds
// anything.
short VolumeTable::mount(const std::string &name, const std::string &hostRoot, bool readOnly)
{
    char resolved[PATH_MAX];
    struct stat st;
    if (name.empty() || !::realpath(hostRoot.c_str(), resolved) || ::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    std::lock_guard<std::mutex> lock(mLock);
    for (auto it = mVolumes.begin(); it != mVolumes.end(); ++it)
        if (it->second.name == name) {
            mVolumes.erase(it);
            break;
        }
    const short ref = mNext--;
    mVolumes[ref] = Entry{name, resolved, readOnly, {}};
    return ref;
}

void VolumeTable::unmount(short ref)
{
    std::lock_guard<std::mutex> lock(mLock);
    mVolumes.erase(ref);
}

// mNext is not reset, so references from before are not handed out again to the volumes mounted
// next.
void VolumeTable::unmountAll()
{
    std::lock_guard<std::mutex> lock(mLock);
    mVolumes.clear();
    mTemporary = 0;
}

void VolumeTable::setStandardFolders(const StandardFolders &folders)
{
    std::lock_guard<std::mutex> lock(mLock);
    mStandard = folders;
}

StandardFolders VolumeTable::standardFolders() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mStandard;
}

short VolumeTable::temporaryVolume()
{
    {
        std::lock_guard<std::mutex> lock(mLock);
        // The volume may have been removed by unmount() in the meantime, so the remembered
        // reference is checked against the table. The lock ends with this block because mount()
        // below takes the same mutex, which is not recursive.
        if (mTemporary && mVolumes.count(mTemporary))
            return mTemporary;
    }
    // mkdtemp() replaces the X characters in place, so afterwards this string is the real path
    // that is mounted and later deleted.
    std::string pattern = QDir::tempPath().toStdString() + "/tbv-kerrowpost-XXXXXX";
    if (!::mkdtemp(pattern.data())) // mkdtemp makes it 0700
        return 0;
    const short ref = mount("Temporary Items", pattern, false);
    std::lock_guard<std::mutex> lock(mLock);
    mTemporary = ref;
    mTemporaryRoot = pattern;
    return ref;
}

short VolumeTable::refByName(const std::string &name) const
{
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto &[ref, e] : mVolumes)
        if (e.name == name)
            return ref;
    return 0;
}

std::string VolumeTable::name(short ref) const
{
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mVolumes.find(ref);
    return it == mVolumes.end() ? std::string() : it->second.name;
}

std::string VolumeTable::root(short ref) const
{
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mVolumes.find(ref);
    return it == mVolumes.end() ? std::string() : it->second.root;
}

// An unknown reference counts as read-only, so that a stale one does not permit writing.
bool VolumeTable::readOnly(short ref) const
{
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mVolumes.find(ref);
    return it == mVolumes.end() || it->second.readOnly;
}

void VolumeTable::remember(short ref, FolderID id, const std::string &relative)
{
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mVolumes.find(ref);
    if (it != mVolumes.end())
        it->second.folders[{id.dev, id.ino}] = relative;
}

// An empty string means the root itself and needs no entry; nullopt means that the volume or the
// folder is not known.
std::optional<std::string> VolumeTable::relativePath(short ref, FolderID id) const
{
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mVolumes.find(ref);
    if (it == mVolumes.end())
        return std::nullopt;
    if (id.isTop())
        return std::string();
    auto f = it->second.folders.find({id.dev, id.ino});
    if (f == it->second.folders.end())
        return std::nullopt;
    return f->second;
}

namespace host {

// The two systems swap separators: a classic name may hold "/" but not ":", so "Q1/Q2" is stored
// on the host as "Q1:Q2".
std::string toHostName(const std::string &classicName)
{
    QString name = tbv::macfiles::fromMacRoman(classicName);
    name.replace(QLatin1Char('/'), QLatin1Char(':'));
    return name.toStdString();
}

std::string toClassicName(const std::string &hostName)
{
    QString name = QString::fromStdString(hostName);
    name.replace(QLatin1Char(':'), QLatin1Char('/'));
    return tbv::macfiles::toMacRoman(name);
}

// A "/" need not be refused, since toHostName() turns it into ":" before the name enters a path.
bool validName(const std::string &n) { return !n.empty() && n != "." && n != ".." && n.find('\0') == std::string::npos; }

// Uses lstat(), so a link to a folder gets no id.
std::optional<FolderID> folderIdOf(const std::string &hostPath)
{
    struct stat st;
    if (::lstat(hostPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return FolderID{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

std::optional<std::string> folderHostPath(short ref, FolderID id)
{
    auto rel = VolumeTable::instance().relativePath(ref, id);
    if (!rel)
        return std::nullopt;
    const std::string path = VolumeTable::instance().root(ref) + (rel->empty() ? "" : "/" + *rel);
    if (!id.isTop()) {
        // The folder must still be the one that was resolved.
        auto now = folderIdOf(path);
        if (!now || !(*now == id))
            return std::nullopt;
    }
    return path;
}

std::string join(const std::string &hostDir, const std::string &classicName)
{
    return hostDir + "/" + toHostName(classicName);
}

bool insideVolume(short ref, const std::string &hostPath)
{
    const std::string root = VolumeTable::instance().root(ref);
    // The added "/" keeps "/data/Mail2" out of a volume at "/data/Mail". The test for an empty
    // root matters for unknown references, which would otherwise accept any absolute path.
    return !root.empty() && (hostPath == root || hostPath.rfind(root + "/", 0) == 0);
}

bool isAliasFile(const std::string &hostPath)
{
    struct stat st;
    if (::lstat(hostPath.c_str(), &st) != 0)
        return false;
    return S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && (finderFlags(hostPath) & 0x8000));
}

uint16_t finderFlags(const std::string &hostPath)
{
    auto info = tbv::macfiles::ForkLocator::readFinderInfo(hostPath);
    // Bytes 8 and 9 hold the flags, high byte first: 0x80 and 0x00 give 0x8000, the bit tested for
    // alias files.
    return info ? uint16_t(((*info)[8] << 8) | (*info)[9]) : 0;
}

namespace {
// The target path an alias record names: its full classic path (tag 2) with the volume name
// replaced by this volume, else its path below the volume (tag 18).
std::optional<std::string> aliasRecordTarget(short ref, const std::vector<uint8_t> &rec)
{
    if (rec.size() < 150)
        return std::nullopt;
    size_t at = 150;
    std::optional<std::string> full, posix;
    while (at + 4 <= rec.size()) {
        const int tag = int16_t((rec[at] << 8) | rec[at + 1]);
        const size_t len = size_t((rec[at + 2] << 8) | rec[at + 3]);
        if (tag == -1 || at + 4 + len > rec.size())
            break;
        const std::string value(rec.begin() + ptrdiff_t(at) + 4, rec.begin() + ptrdiff_t(at + 4 + len));
        if (tag == 2)
            full = value;
        else if (tag == 18)
            posix = value;
        // Values are padded to an even length: one of 5 bytes takes 4 + 5 + 1 = 10 bytes with its
        // tag and length.
        at += 4 + len + (len & 1);
    }
    const std::string root = VolumeTable::instance().root(ref);
    if (full) {
        const size_t colon = full->find(':');
        if (colon != std::string::npos) {
            std::string rest = full->substr(colon + 1), hostRest;
            size_t start = 0;
            // For "Disk:Mail:Inbox" this builds "/Mail/Inbox" below the root. An empty component,
            // as after a trailing colon, makes the whole record unusable instead of trying tag 18.
            while (start <= rest.size() && !rest.empty()) {
                const size_t next = rest.find(':', start);
                const std::string comp = rest.substr(start, next == std::string::npos ? std::string::npos : next - start);
                if (!validName(comp))
                    return std::nullopt;
                hostRest += "/" + toHostName(comp);
                if (next == std::string::npos)
                    break;
                start = next + 1;
            }
            return root + hostRest;
        }
    }
    if (posix && !posix->empty() && posix->find("..") == std::string::npos)
        return root + (posix->front() == '/' ? "" : "/") + *posix;
    return std::nullopt;
}
} // namespace

std::optional<std::string> aliasTarget(short ref, const std::string &hostPath)
{
    struct stat st;
    if (::lstat(hostPath.c_str(), &st) != 0)
        return std::nullopt;
    std::string candidate;
    if (S_ISLNK(st.st_mode)) {
        candidate = hostPath;
    } else if (S_ISREG(st.st_mode) && (finderFlags(hostPath) & 0x8000)) {
        auto rf = tbv::macfiles::ResourceFile::open(hostPath, tbv::macfiles::ResourceFile::Read);
        const auto *alis = rf ? rf->get(tbv::macfiles::fourCC("alis"), 0) : nullptr;
        auto target = alis ? aliasRecordTarget(ref, alis->data) : std::nullopt;
        if (!target)
            return std::nullopt;
        candidate = *target;
    } else {
        return std::nullopt;
    }
    char resolved[PATH_MAX];
    // realpath() also requires the target to exist. The check comes after it, so links along the
    // way cannot lead out of the volume unnoticed.
    if (!::realpath(candidate.c_str(), resolved) || !insideVolume(ref, resolved))
        return std::nullopt;
    return std::string(resolved);
}

} // namespace host

} // namespace Disk
