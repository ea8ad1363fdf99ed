// Every property-list reader must turn any bytes into a value or a refusal, never a crash; a value
// that was read must write back and read again.
#include "platform/PropertyList.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    for (auto read : {&tbv::plist::fromXml, &tbv::plist::fromBinary, &tbv::plist::fromOldStyle}) {
        const auto value = read(bytes, nullptr);
        if (!value)
            continue;
        const QByteArray xml = tbv::plist::toXml(*value);
        if (!xml.isEmpty() && !tbv::plist::fromXml(xml))
            std::abort();
        (void)tbv::plist::toBinary(*value);
        (void)tbv::plist::toOldStyle(*value);
    }
    return 0;
}
