/*
 * Hands out rising 16-bit references for open resource files and answers lookups across them.
 * References are not reused, so a higher one means a later opening, and walking the map backwards
 * gives the search order. Lookups start at the current file, which open, use and close set, and
 * skip files opened after it.
 */
#include "importers/macfiles/ResourceChain.h"

namespace tbv::macfiles {

int16_t ResourceChain::open(const std::string &path, ResourceFile::Permission permission)
{
    auto rf = ResourceFile::open(path, permission);
    // INT16_MAX itself is not handed out, so 32766 is the last reference and the increment below
    // cannot overflow.
    if (!rf || mNext == INT16_MAX)
        return -1;
    const int16_t ref = mNext++;
    mFiles[ref] = std::move(rf);
    mCurrent = ref;
    return ref;
}

bool ResourceChain::close(int16_t ref)
{
    auto it = mFiles.find(ref);
    if (it == mFiles.end())
        return false;
    const bool ok = it->second->close();
    mFiles.erase(it);
    // The newest file still open takes over: with 1, 2 and 3 open and 2 current, closing 2 selects
    // 3.
    if (mCurrent == ref)
        mCurrent = mFiles.empty() ? -1 : mFiles.rbegin()->first;
    return ok;
}

ResourceFile *ResourceChain::file(int16_t ref)
{
    auto it = mFiles.find(ref);
    return it == mFiles.end() ? nullptr : it->second.get();
}

void ResourceChain::use(int16_t ref)
{
    if (mFiles.count(ref))
        mCurrent = ref;
}

std::vector<const ResourceFile *> ResourceChain::searchOrder() const
{
    std::vector<const ResourceFile *> order;
    for (auto it = mFiles.rbegin(); it != mFiles.rend(); ++it)
        if (it->first <= mCurrent)
            order.push_back(it->second.get());
    return order;
}

const Resource *ResourceChain::get1(FourCC type, int16_t id) const
{
    auto it = mFiles.find(mCurrent);
    return it == mFiles.end() ? nullptr : it->second->get(type, id);
}

const Resource *ResourceChain::get1Named(FourCC type, const std::string &name) const
{
    auto it = mFiles.find(mCurrent);
    return it == mFiles.end() ? nullptr : it->second->getNamed(type, name);
}

const Resource *ResourceChain::get(FourCC type, int16_t id) const
{
    for (const ResourceFile *f : searchOrder())
        if (const Resource *r = f->get(type, id))
            return r;
    return nullptr;
}

const Resource *ResourceChain::getNamed(FourCC type, const std::string &name) const
{
    for (const ResourceFile *f : searchOrder())
        if (const Resource *r = f->getNamed(type, name))
            return r;
    return nullptr;
}

const Resource *ResourceChain::getIndexed(FourCC type, int index) const
{
    for (const ResourceFile *f : searchOrder()) {
        const int n = f->count(type);
        // With 3 matches in this file and index 5, the next file is asked for its number 2.
        if (index <= n)
            return f->getIndexed(type, index);
        index -= n;
    }
    return nullptr;
}

} // namespace tbv::macfiles
