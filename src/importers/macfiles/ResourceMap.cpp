/*
 * Turns a resource fork image into a list of resources and back, and looks resources up by a
 * linear walk over that list. Parsing checks each offset before reading through it, because the
 * byte readers check nothing themselves. Serializing lays out data, references and names afresh
 * from the list, so offsets of the parsed image are not kept. Lookups return pointers into the
 * list, which adding or removing resources can invalidate.
 */
#include "importers/macfiles/ResourceMap.h"

#include <algorithm>
#include <map>
#include <utility>

namespace tbv::macfiles {

namespace {

// Big-endian read with no bounds check: the caller must know that at + 3 lies inside b.
uint32_t be32(const std::vector<uint8_t> &b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}
uint32_t be24(const std::vector<uint8_t> &b, size_t at)
{
    return (uint32_t(b[at]) << 16) | (uint32_t(b[at + 1]) << 8) | b[at + 2];
}
uint16_t be16(const std::vector<uint8_t> &b, size_t at) { return uint16_t((b[at] << 8) | b[at + 1]); }

// Overwrites bytes in place and does not grow b, so the room must exist beforehand.
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}
void put16(std::vector<uint8_t> &b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

// Four 32-bit fields: data offset, map offset, data length, map length.
constexpr size_t kHeaderSize = 16;
constexpr size_t kMapFixed = 28; // header copy, next-map handle, file ref, attributes, two offsets

} // namespace

std::string fourCCText(FourCC code)
{
    std::string s(4, ' ');
    // The highest byte comes first, the order in which fourCC packs the letters.
    for (int i = 0; i < 4; ++i)
        s[i] = char(code >> (24 - 8 * i));
    return s;
}

std::optional<ResourceMap> ResourceMap::parse(const std::vector<uint8_t> &fork)
{
    ResourceMap map;
    if (fork.empty())
        return map;
    const size_t size = fork.size();
    if (size < kHeaderSize)
        return std::nullopt;
    // Held in 64 bits so that the sum of two 32-bit fields cannot wrap and slip past the checks
    // below.
    const uint64_t dataOff = be32(fork, 0), mapOff = be32(fork, 4), dataLen = be32(fork, 8), mapLen = be32(fork, 12);
    if (dataOff + dataLen > size || mapOff + mapLen > size || mapLen < kMapFixed)
        return std::nullopt;
    const size_t mapEnd = size_t(mapOff + mapLen);
    // The 16-byte header copy, the 4-byte handle and the 2-byte file reference put the attributes
    // at 22; the two list offsets follow at 24 and 26, both counted from the start of the map.
    map.attributes = be16(fork, size_t(mapOff) + 22);
    const size_t typeList = size_t(mapOff) + be16(fork, size_t(mapOff) + 24);
    const size_t nameList = size_t(mapOff) + be16(fork, size_t(mapOff) + 26);
    if (typeList + 2 > mapEnd)
        return std::nullopt;
    // The count is stored less one; an empty map stores 0xFFFF.
    const int typeCount = (be16(fork, typeList) + 1) & 0xFFFF;
    // Each type entry takes 8 bytes: the code, the reference count less one and the offset of its
    // reference list.
    if (typeList + 2 + size_t(typeCount) * 8 > mapEnd)
        return std::nullopt;
    // Resources own distinct runs of the data area, so their lengths never add up to more than it;
    // a map that points many references at one run is damaged (and would multiply the memory used).
    uint64_t total = 0;
    for (int t = 0; t < typeCount; ++t) {
        const size_t entry = typeList + 2 + size_t(t) * 8;
        const FourCC type = be32(fork, entry);
        // Unlike the type count this is not wrapped, so a listed type has at least one reference
        // and a stored 0xFFFF means 65536.
        const int refCount = be16(fork, entry + 4) + 1;
        // Reference lists are counted from the type list, not from the start of the map.
        const size_t refList = typeList + be16(fork, entry + 6);
        if (refList + size_t(refCount) * 12 > mapEnd)
            return std::nullopt;
        for (int r = 0; r < refCount; ++r) {
            // A reference takes 12 bytes: id at 0, name offset at 2, attributes at 4 and a 24-bit
            // data offset at 5. The last four are not read.
            const size_t ref = refList + size_t(r) * 12;
            Resource res;
            res.type = type;
            res.id = int16_t(be16(fork, ref));
            const uint16_t nameOff = be16(fork, ref + 2);
            res.attributes = fork[ref + 4];
            const uint64_t at = dataOff + be24(fork, ref + 5);
            // The length word must lie inside the data area before it can be read.
            if (at + 4 > dataOff + dataLen)
                return std::nullopt;
            const uint64_t len = be32(fork, size_t(at));
            // With a data area of 100 bytes, two references to one 60-byte resource add up to 64 +
            // 64 = 128 and the fork is refused. The test comes before the copy, so memory stays
            // bounded by the data area.
            total += 4 + len;
            if (at + 4 + len > dataOff + dataLen || total > dataLen)
                return std::nullopt;
            res.data.assign(fork.begin() + ptrdiff_t(at + 4), fork.begin() + ptrdiff_t(at + 4 + len));
            // 0xFFFF marks a resource without a name, which stays distinct from one whose name has
            // length zero.
            if (nameOff != 0xFFFF) {
                const size_t n = nameList + nameOff;
                // The first test guards the read of the length byte in the second.
                if (n + 1 > mapEnd || n + 1 + fork[n] > mapEnd)
                    return std::nullopt;
                res.name = std::string(reinterpret_cast<const char *>(fork.data()) + n + 1, fork[n]);
            }
            map.mResources.push_back(std::move(res));
        }
    }
    return map;
}

std::vector<uint8_t> ResourceMap::serialize() const
{
    // Types in order of first appearance, each with its references in map order.
    std::vector<FourCC> order = types();
    std::vector<uint8_t> data, names;
    // Keyed by address, which holds because the list does not change during this method.
    std::map<const Resource *, std::pair<uint32_t, int>> placed; // data offset, name offset
    for (FourCC type : order)
        for (const Resource &r : mResources) {
            if (r.type != type)
                continue;
            // Offsets count from the start of the data area: a first resource of 10 bytes sits at
            // 0 and takes 14 with its length word, so the next begins at 14.
            const uint32_t at = uint32_t(data.size());
            data.resize(data.size() + 4);
            put32(data, at, uint32_t(r.data.size()));
            data.insert(data.end(), r.data.begin(), r.data.end());
            int nameOff = -1;
            if (r.name) {
                // Counted from the start of the name list and taken before the length byte is
                // added.
                nameOff = int(names.size());
                const size_t len = std::min<size_t>(r.name->size(), 255);
                names.push_back(uint8_t(len));
                names.insert(names.end(), r.name->begin(), r.name->begin() + ptrdiff_t(len));
            }
            placed[&r] = {at, nameOff};
        }
    // With two types and three resources the type list takes 2 + 16 = 18 bytes and the references
    // 36, so the names begin at 28 + 18 + 36 = 82 in the map.
    const size_t typeListSize = 2 + order.size() * 8;
    const size_t refsSize = mResources.size() * 12;
    std::vector<uint8_t> map(kMapFixed + typeListSize + refsSize);
    put16(map, 22, attributes);
    put16(map, 24, uint16_t(kMapFixed));
    put16(map, 26, uint16_t(kMapFixed + typeListSize + refsSize));
    // For an empty map the subtraction wraps to 0xFFFF, which parse reads back as no types.
    put16(map, kMapFixed, uint16_t(order.size() - 1));
    size_t refAt = kMapFixed + typeListSize;
    for (size_t t = 0; t < order.size(); ++t) {
        const size_t entry = kMapFixed + 2 + t * 8;
        put32(map, entry, order[t]);
        put16(map, entry + 4, uint16_t(count(order[t]) - 1));
        // In the example of two types, the first reference list is at 46 in the map and is stored
        // as 46 - 28 = 18.
        put16(map, entry + 6, uint16_t(refAt - kMapFixed));
        for (const Resource &r : mResources) {
            if (r.type != order[t])
                continue;
            // The grouping is the same as in the first pass, so data and references follow one
            // order.
            const auto [at, nameOff] = placed[&r];
            put16(map, refAt, uint16_t(r.id));
            put16(map, refAt + 2, uint16_t(nameOff < 0 ? 0xFFFF : nameOff));
            map[refAt + 4] = r.attributes;
            map[refAt + 5] = uint8_t(at >> 16);
            map[refAt + 6] = uint8_t(at >> 8);
            map[refAt + 7] = uint8_t(at);
            refAt += 12;
        }
    }
    map.insert(map.end(), names.begin(), names.end());
    // The data area starts at 256 by custom; the bytes between header and data are reserved.
    const uint32_t dataOff = 256, mapOff = uint32_t(dataOff + data.size());
    std::vector<uint8_t> fork(dataOff);
    put32(fork, 0, dataOff);
    put32(fork, 4, mapOff);
    put32(fork, 8, uint32_t(data.size()));
    put32(fork, 12, uint32_t(map.size()));
    // The map opens with a copy of the header, so this must wait until the four header fields are
    // set and come before the map is appended.
    std::copy(fork.begin(), fork.begin() + 16, map.begin());
    fork.insert(fork.end(), data.begin(), data.end());
    fork.insert(fork.end(), map.begin(), map.end());
    return fork;
}

const Resource *ResourceMap::find(FourCC type, int16_t id) const
{
    for (const Resource &r : mResources)
        if (r.type == type && r.id == id)
            return &r;
    return nullptr;
}

Resource *ResourceMap::find(FourCC type, int16_t id)
{
    // as_const selects the const overload; without it this method would call itself. The cast is
    // sound because the object here is not const.
    return const_cast<Resource *>(std::as_const(*this).find(type, id));
}

const Resource *ResourceMap::findNamed(FourCC type, const std::string &name) const
{
    for (const Resource &r : mResources)
        if (r.type == type && r.name && *r.name == name)
            return &r;
    return nullptr;
}

Resource *ResourceMap::findNamed(FourCC type, const std::string &name)
{
    return const_cast<Resource *>(std::as_const(*this).findNamed(type, name));
}

const Resource *ResourceMap::findIndexed(FourCC type, int index) const
{
    int i = 0;
    // The counter rises only on a matching type, and its first value is 1, so an index of 0 or
    // less finds nothing.
    for (const Resource &r : mResources)
        if (r.type == type && ++i == index)
            return &r;
    return nullptr;
}

int ResourceMap::count(FourCC type) const
{
    return int(std::count_if(mResources.begin(), mResources.end(), [type](const Resource &r) { return r.type == type; }));
}

std::vector<FourCC> ResourceMap::types() const
{
    std::vector<FourCC> order;
    // The order of first appearance fixes the type order in serialize.
    for (const Resource &r : mResources)
        if (std::find(order.begin(), order.end(), r.type) == order.end())
            order.push_back(r.type);
    return order;
}

bool ResourceMap::remove(FourCC type, int16_t id)
{
    auto it = std::find_if(mResources.begin(), mResources.end(),
                           [&](const Resource &r) { return r.type == type && r.id == id; });
    if (it == mResources.end())
        return false;
    // Later resources move down one place, so pointers to them no longer hold.
    mResources.erase(it);
    return true;
}

std::optional<std::string> indString(const std::vector<uint8_t> &list, int n)
{
    if (list.size() < 2 || n < 1 || n > be16(list, 0))
        return std::nullopt;
    // Strings have no index, so the ones before n must be stepped over. For bytes 0 2, 2 a b, 1 c
    // and n = 2, the position goes from 2 to 5, where the length 1 gives "c".
    size_t at = 2;
    for (int i = 1; i < n; ++i) {
        if (at >= list.size())
            return std::nullopt;
        at += 1 + list[at];
    }
    if (at >= list.size() || at + 1 + list[at] > list.size())
        return std::nullopt;
    return std::string(reinterpret_cast<const char *>(list.data()) + at + 1, list[at]);
}

} // namespace tbv::macfiles
