// The fork locator and the resource map reader on arbitrary companion bytes.
#include "importers/macfiles/AppleDouble.h"
#include "importers/macfiles/ResourceFile.h"

#include <QDir>
#include <cstdio>
#include <string>
#include <unistd.h>

using namespace tbv::macfiles;

// Looks up every resource by name, reads its data as a string list whatever its type, and then
// checks that the map survives being written and parsed again.
static void exercise(const ResourceMap &map)
{
    for (const Resource &r : map.resources()) {
        // A resource without a name is looked up by the empty string.
        map.findNamed(r.type, r.name.value_or(std::string()));
        for (int n = 0; n < 4; ++n)
            indString(r.data, n);
    }
    // Only the number of resources is compared, not their contents or order.
    auto again = ResourceMap::parse(map.serialize());
    if (!again || again->resources().size() != map.resources().size())
        __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    if (auto map = ResourceMap::parse(bytes))
        exercise(*map);
    // The same bytes are also tried as an AppleDouble container, whose fork entry may hold a
    // resource map of its own.
    if (auto ad = AppleDouble::parse(bytes)) {
        ad->serialize();
        if (const auto *fork = ad->entry(AppleDouble::kResourceFork))
            if (auto map = ResourceMap::parse(*fork))
                exercise(*map);
    }
    // Through the locator: the bytes as an AppleDouble companion and as a sidecar.
    static const std::string dir = [] {
        std::string d = QDir::tempPath().toStdString() + "/tbv-fuzz-fork-XXXXXX";
        return ::mkdtemp(d.data()) ? d : std::string();
    }();
    if (dir.empty())
        return 0;
    const std::string file = dir + "/f";
    // The file itself stays empty, so resource data can come only from the carrier beside it.
    ForkLocator::replaceFile(file, {});
    // One carrier exists at a time: each is removed before the next is written, or the locator
    // could find the earlier one.
    for (const std::string &carrier : {ForkLocator::appleDoublePath(file), ForkLocator::sidecarPath(file)}) {
        ForkLocator::replaceFile(carrier, bytes);
        if (auto rf = ResourceFile::open(file, ResourceFile::Read))
            rf->count(fourCC("PREF"));
        ForkLocator::readFinderInfo(file);
        ::unlink(carrier.c_str());
    }
    return 0;
}
