#pragma once
// AppleDouble companion files ("._name"): a header (magic 0x00051607, version 0x00020000, 16 filler
// bytes, an entry count) and entries (id, offset, length). Entry 2 is the resource fork, entry 9 the
// Finder information. Entries this layer does not use are kept as they are when the file is rewritten.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace tbv::macfiles {

class AppleDouble {
public:
    static constexpr uint32_t kResourceFork = 2;
    static constexpr uint32_t kFinderInfo = 9;

    // nullopt for anything that is not a well-formed AppleDouble (or AppleSingle) image.
    static std::optional<AppleDouble> parse(const std::vector<uint8_t> &bytes);
    std::vector<uint8_t> serialize() const;

    bool has(uint32_t id) const { return mEntries.count(id) != 0; }
    const std::vector<uint8_t> *entry(uint32_t id) const;
    void set(uint32_t id, std::vector<uint8_t> bytes) { mEntries[id] = std::move(bytes); }

private:
    uint32_t mMagic = 0x00051607;
    std::vector<uint8_t> mFiller = std::vector<uint8_t>(16, 0);
    std::map<uint32_t, std::vector<uint8_t>> mEntries; // written in ascending id order
    std::vector<uint32_t> mOrder;                       // the order the entries were stored in
};

} // namespace tbv::macfiles
