#pragma once
// A caller's chain of open resource files, searched from the current file back to the first one
// opened, with 16-bit references as the classic interface hands out. Each caller holds its own chain.
#include "importers/macfiles/ResourceFile.h"

#include <map>

namespace tbv::macfiles {

class ResourceChain {
public:
    // The reference of the opened file, or -1.
    int16_t open(const std::string &file, ResourceFile::Permission permission);
    bool close(int16_t ref);
    ResourceFile *file(int16_t ref);

    int16_t current() const { return mCurrent; }
    void use(int16_t ref);

    // Lookups: in the current file only (get1...), or along the chain from the current file back.
    const Resource *get1(FourCC type, int16_t id) const;
    const Resource *get1Named(FourCC type, const std::string &name) const;
    const Resource *get(FourCC type, int16_t id) const;
    const Resource *getNamed(FourCC type, const std::string &name) const;
    const Resource *getIndexed(FourCC type, int index) const;

private:
    std::vector<const ResourceFile *> searchOrder() const;
    std::map<int16_t, std::unique_ptr<ResourceFile>> mFiles; // by reference, in opening order
    int16_t mNext = 1;
    int16_t mCurrent = -1;
};

} // namespace tbv::macfiles
