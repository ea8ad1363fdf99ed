#pragma once
// The classic resource-fork layout: a header, the resource data area and the resource map (type list,
// reference lists, name list). Parsing checks every offset and length against the bytes present; a
// damaged fork yields no resources rather than a partial or wrong set.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tbv::macfiles {

using FourCC = uint32_t;

constexpr FourCC fourCC(const char (&s)[5])
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8)
        | uint32_t(uint8_t(s[3]));
}
std::string fourCCText(FourCC code);

struct Resource {
    FourCC type = 0;
    int16_t id = 0;
    std::optional<std::string> name; // bytes of the length-prefixed name, without the length byte
    uint8_t attributes = 0;
    std::vector<uint8_t> data;
};

class ResourceMap {
public:
    // Parses a fork image. Returns nullopt when the image is damaged anywhere. An empty image is an
    // empty map (a file whose fork holds nothing).
    static std::optional<ResourceMap> parse(const std::vector<uint8_t> &fork);
    // The fork image of this map (data area, then map, as the classic layout prescribes).
    std::vector<uint8_t> serialize() const;

    std::vector<Resource> &resources() { return mResources; }
    const std::vector<Resource> &resources() const { return mResources; }
    uint16_t attributes = 0; // map attributes

    const Resource *find(FourCC type, int16_t id) const;
    const Resource *findNamed(FourCC type, const std::string &name) const;
    // 1-based index among the resources of one type, in map order.
    const Resource *findIndexed(FourCC type, int index) const;
    int count(FourCC type) const;
    std::vector<FourCC> types() const;
    Resource *find(FourCC type, int16_t id);
    Resource *findNamed(FourCC type, const std::string &name);
    bool remove(FourCC type, int16_t id);

private:
    std::vector<Resource> mResources;
};

// The n-th string (from 1) of a "STR#" resource: a 16-bit count, then length-prefixed strings.
// nullopt when n is out of range or the list runs past its bytes.
std::optional<std::string> indString(const std::vector<uint8_t> &strList, int n);

} // namespace tbv::macfiles
