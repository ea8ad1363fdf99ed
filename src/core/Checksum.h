#pragma once
// The 32-bit CRC that recognises messages again (validity checksums) and turns message identifiers
// into numbers. It is the reflected CRC-32 (polynomial 0xEDB88320, start 0xFFFFFFFF) WITHOUT the final
// inversion: "123456789" gives 0x340BC6D9. Stored checksums depend on this form.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace tbv {

class Checksum {
public:
    Checksum() = delete;

    // A null pointer gives 0xFFFFFFFF.
    static uint32_t calculateCRCForBytes(const void *bytes, size_t count);
    // The same over the bytes from the last to the first.
    static uint32_t calculateReverseCRCForBytes(const void *bytes, size_t count);
    static uint32_t calculateCRCForData(const QByteArray &data);
    // Over the UTF-8 bytes.
    static uint32_t calculateCRCForString(const QString &s);
};

} // namespace tbv
