// The "STR#" and "RTXT" readers on arbitrary resource data.
#include "importers/kerrowpost/RText.h"
#include "importers/macfiles/ResourceMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    // Starts below zero so that negative and zero indexes are covered too.
    for (int n = -1; n < 40; ++n) {
        // A string with a one-byte length cannot be longer than 255.
        if (auto s = tbv::macfiles::indString(bytes, n))
            if (s->size() > 255)
                __builtin_trap();
        rtext::entry(bytes, n, n % 2 == 0);
    }
    // The largest unsigned 16-bit index.
    rtext::entry(bytes, 65535, false);
    return 0;
}
