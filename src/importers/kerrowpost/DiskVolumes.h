#pragma once
// The volume table of the Disk layer: each volume is a host folder under a classic name. One volume
// may hold the standard folders (application support, documents, preferences, the bundle's
// resources) at colon paths inside it; the temporary-items folder is a private 0700 folder of its own.
#include "importers/kerrowpost/Disk.h"

#include <map>
#include <mutex>

namespace Disk {

struct StandardFolders {
    std::string volume;               // the volume that holds them; empty for none
    std::string userAppSupport = "Library:Application Support";
    std::string localAppSupport = "Library:Application Support";
    std::string documents = "Documents";
    std::string preferences = "Library:Preferences";
    std::string bundleResources = "Applications:Kerrowpost Pro:Contents:Resources";
};

class VolumeTable {
public:
    static VolumeTable &instance();
    ~VolumeTable();

    // Registers (or replaces) a volume; returns its reference (negative), or 0 when the host folder
    // is not a folder.
    short mount(const std::string &name, const std::string &hostRoot, bool readOnly);
    void unmount(short ref);
    void unmountAll();

    void setStandardFolders(const StandardFolders &folders);
    StandardFolders standardFolders() const;
    // The private temporary folder's volume, made on first use (0 when it cannot be made).
    short temporaryVolume();

    // Internal services of the layer.
    short refByName(const std::string &name) const;
    std::string name(short ref) const;
    std::string root(short ref) const;
    bool readOnly(short ref) const;
    void remember(short ref, FolderID id, const std::string &relative);
    std::optional<std::string> relativePath(short ref, FolderID id) const;

private:
    struct Entry {
        std::string name;
        std::string root;
        bool readOnly = false;
        std::map<std::pair<uint64_t, uint64_t>, std::string> folders; // id -> path below the root
    };
    mutable std::mutex mLock;
    std::map<short, Entry> mVolumes;
    short mNext = -1;
    StandardFolders mStandard;
    short mTemporary = 0;
    std::string mTemporaryRoot;
};

// Host services shared by the layer's units.
namespace host {
std::string toHostName(const std::string &classicName);
std::string toClassicName(const std::string &hostName);
// A classic name that can name a host entry: not empty, not "." or "..", no NUL.
bool validName(const std::string &classicName);
std::optional<FolderID> folderIdOf(const std::string &hostPath);
std::optional<std::string> folderHostPath(short ref, FolderID id);
// The host path of a resolved folder's entry, for a classic name.
std::string join(const std::string &hostDir, const std::string &classicName);
// Whether `hostPath` (resolved) lies in the volume's root.
bool insideVolume(short ref, const std::string &hostPath);
// The target of a symbolic link or alias file, when it lies in the same volume.
std::optional<std::string> aliasTarget(short ref, const std::string &hostPath);
bool isAliasFile(const std::string &hostPath);
uint16_t finderFlags(const std::string &hostPath);
} // namespace host

Permissions hostPermissions(const std::string &hostPath);
bool setHostPermissions(short ref, const std::string &hostPath, const Permissions &p);
MacTime hostMacTime(const std::string &hostPath);
void setHostMacTime(short ref, const std::string &hostPath, const MacTime &t);
// Removes a host entry and everything below it, never following a link.
bool destroyHostEntry(const std::string &hostPath);
// rename(2) that reports EEXIST instead of replacing; 0 or an errno value.
int renameHostEntry(const std::string &from, const std::string &to);
std::string relativeHostPath(short ref, const std::string &hostPath);

} // namespace Disk
