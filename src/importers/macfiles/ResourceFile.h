#pragma once
// One file's resources, read from its fork carrier (see ForkLocator) and written back on close or
// write() when opened for writing. The caller owns the object: there is no process-wide current file.
#include "importers/macfiles/ForkLocator.h"
#include "importers/macfiles/ResourceMap.h"

#include <memory>

namespace tbv::macfiles {

class ResourceFile {
public:
    enum Permission { Read = 1, ReadWrite = 3 };

    // nullptr when the file has no fork or its fork is damaged.
    static std::unique_ptr<ResourceFile> open(const std::string &file, Permission permission);
    // Gives the file an empty resource map (keeps an existing readable one). False when it cannot.
    static bool createEmpty(const std::string &file);
    ~ResourceFile();

    const std::string &path() const { return mPath; }
    const ForkSource &source() const { return mSource; }
    bool writable() const { return mPermission == ReadWrite; }

    const Resource *get(FourCC type, int16_t id) const { return mMap.find(type, id); }
    const Resource *getNamed(FourCC type, const std::string &name) const { return mMap.findNamed(type, name); }
    const Resource *getIndexed(FourCC type, int index) const { return mMap.findIndexed(type, index); }
    int count(FourCC type) const { return mMap.count(type); }
    const std::vector<Resource> &resources() const { return mMap.resources(); }
    // The lowest id from 128 upward that no resource of the type uses.
    int16_t uniqueId(FourCC type) const;

    // Changes (only on a writable file; false otherwise). They reach the carrier on write() or close.
    bool add(FourCC type, int16_t id, const std::optional<std::string> &name, std::vector<uint8_t> data);
    bool change(FourCC type, int16_t id, std::vector<uint8_t> data);
    bool remove(FourCC type, int16_t id);
    bool write();
    bool close();

private:
    ResourceFile() = default;
    std::string mPath;
    ForkSource mSource;
    Permission mPermission = Read;
    ResourceMap mMap;
    bool mDirty = false;
    bool mClosed = false;
};

} // namespace tbv::macfiles
