/*
 * Parses an AppleDouble or AppleSingle image into entries keyed by id and writes it back. parse()
 * copies the bytes of each entry and remembers the stored order, set() may then replace or add
 * entries, and serialize() works out the offsets afresh from the sizes. Unknown ids pass through
 * unchanged, since nothing here looks at their contents.
 */
#include "importers/macfiles/AppleDouble.h"

#include <algorithm>

namespace tbv::macfiles {

namespace {
// Big-endian read without a bounds check: the caller has to make sure that at + 3 lies inside b.
uint32_t be32(const std::vector<uint8_t> &b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}
void put32(std::vector<uint8_t> &b, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        b.push_back(uint8_t(v >> (8 * i)));
}
constexpr size_t kHeader = 26;
} // namespace

std::optional<AppleDouble> AppleDouble::parse(const std::vector<uint8_t> &bytes)
{
    if (bytes.size() < kHeader)
        return std::nullopt;
    AppleDouble ad;
    ad.mMagic = be32(bytes, 0);
    if ((ad.mMagic != 0x00051607 && ad.mMagic != 0x00051600) || be32(bytes, 4) != 0x00020000)
        return std::nullopt;
    ad.mFiller.assign(bytes.begin() + 8, bytes.begin() + 24);
    const size_t count = (size_t(bytes[24]) << 8) | bytes[25];
    // The whole entry table is checked here, so the table reads in the loop stay inside bytes;
    // three entries need 26 + 36 = 62 bytes.
    if (kHeader + count * 12 > bytes.size())
        return std::nullopt;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = kHeader + i * 12;
        const uint32_t id = be32(bytes, at);
        // Held in 64 bits so that off + len cannot wrap round and pass the size check by mistake.
        // An id that occurs twice also rejects the image.
        const uint64_t off = be32(bytes, at + 4), len = be32(bytes, at + 8);
        if (off + len > bytes.size() || ad.mEntries.count(id))
            return std::nullopt;
        ad.mEntries[id].assign(bytes.begin() + ptrdiff_t(off), bytes.begin() + ptrdiff_t(off + len));
        ad.mOrder.push_back(id);
    }
    return ad;
}

const std::vector<uint8_t> *AppleDouble::entry(uint32_t id) const
{
    auto it = mEntries.find(id);
    return it == mEntries.end() ? nullptr : &it->second;
}

std::vector<uint8_t> AppleDouble::serialize() const
{
    // Stored order first, new entries after; the resource fork goes last so that it can grow, as the
    // layout's writers customarily do.
    std::vector<uint32_t> order;
    for (uint32_t id : mOrder)
        if (mEntries.count(id) && id != kResourceFork)
            order.push_back(id);
    // Entries added by set() are not in mOrder and follow here in ascending id order. Stored ids
    // 2, 9 with a new 5 come out as 9, 5, 2.
    for (const auto &[id, bytes] : mEntries)
        if (std::find(order.begin(), order.end(), id) == order.end() && id != kResourceFork)
            order.push_back(id);
    if (mEntries.count(kResourceFork))
        order.push_back(kResourceFork);
    std::vector<uint8_t> out;
    put32(out, mMagic);
    put32(out, 0x00020000);
    out.insert(out.end(), mFiller.begin(), mFiller.end());
    out.push_back(uint8_t(order.size() >> 8));
    out.push_back(uint8_t(order.size()));
    uint32_t offset = uint32_t(kHeader + order.size() * 12);
    for (uint32_t id : order) {
        const uint32_t len = uint32_t(mEntries.at(id).size());
        put32(out, id);
        put32(out, offset);
        put32(out, len);
        offset += len;
    }
    for (uint32_t id : order) {
        const auto &bytes = mEntries.at(id);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

} // namespace tbv::macfiles
