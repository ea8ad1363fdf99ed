/*
 * Keeps one parsed fork in memory, applies edits to that copy and writes the whole fork back
 * through ForkLocator. Edits set mDirty and a successful write clears it, so an unchanged file is
 * not rewritten. Once closed, the object refuses edits; the destructor closes one still open, but
 * a failure there goes unreported.
 */
#include "importers/macfiles/ResourceFile.h"

#include <climits>

namespace tbv::macfiles {

std::unique_ptr<ResourceFile> ResourceFile::open(const std::string &file, Permission permission)
{
    std::unique_ptr<ResourceFile> rf(new ResourceFile);
    auto fork = ForkLocator::readFork(file, &rf->mSource);
    if (!fork)
        return nullptr;
    auto map = ResourceMap::parse(*fork);
    if (!map)
        return nullptr;
    rf->mPath = file;
    rf->mPermission = permission;
    rf->mMap = std::move(*map);
    return rf;
}

bool ResourceFile::createEmpty(const std::string &file)
{
    // An empty fork also parses, so it is tested apart and replaced by a written map.
    if (auto fork = ForkLocator::readFork(file))
        if (!fork->empty() && ResourceMap::parse(*fork))
            return true;
    return ForkLocator::writeFork(file, ResourceMap().serialize());
}

ResourceFile::~ResourceFile() { close(); }

int16_t ResourceFile::uniqueId(FourCC type) const
{
    // An int counter can pass 32767 and end the loop, where an int16_t could not; 0 then means no
    // id was free.
    for (int id = 128; id <= SHRT_MAX; ++id)
        if (!mMap.find(type, int16_t(id)))
            return int16_t(id);
    return 0;
}

bool ResourceFile::add(FourCC type, int16_t id, const std::optional<std::string> &name, std::vector<uint8_t> data)
{
    // The fork stores a name's length in one byte, hence the limit of 255.
    if (!writable() || mClosed || mMap.find(type, id) || (name && name->size() > 255))
        return false;
    mMap.resources().push_back(Resource{type, id, name, 0, std::move(data)});
    mDirty = true;
    return true;
}

bool ResourceFile::change(FourCC type, int16_t id, std::vector<uint8_t> data)
{
    Resource *r = writable() && !mClosed ? mMap.find(type, id) : nullptr;
    if (!r)
        return false;
    r->data = std::move(data);
    mDirty = true;
    return true;
}

bool ResourceFile::remove(FourCC type, int16_t id)
{
    if (!writable() || mClosed || !mMap.remove(type, id))
        return false;
    mDirty = true;
    return true;
}

bool ResourceFile::write()
{
    if (!mDirty)
        return true;
    if (!writable() || !ForkLocator::writeFork(mPath, mMap.serialize()))
        return false;
    mDirty = false;
    return true;
}

bool ResourceFile::close()
{
    if (mClosed)
        return true;
    const bool ok = write();
    // Set even after a failed write, so the destructor does not try again.
    mClosed = true;
    return ok;
}

} // namespace tbv::macfiles
