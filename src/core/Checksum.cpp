/*
 * Runs a table-driven CRC one byte at a time, starting from all ones and returning the register as
 * it stands. The data and string forms both hand their bytes to calculateCRCForBytes.
 */
#include "core/Checksum.h"

#include <array>

namespace tbv {

namespace {

constexpr std::array<uint32_t, 256> buildCRCTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // Eight steps, one for each bit, low bit first, so the loops below need a single lookup
        // per byte instead of eight shifts.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0u);
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = buildCRCTable();

} // namespace

uint32_t Checksum::calculateCRCForBytes(const void *bytes, size_t count)
{
    uint32_t c = 0xFFFFFFFFu;
    if (!bytes)
        return c;
    const auto *p = static_cast<const unsigned char *>(bytes);
    for (size_t i = 0; i < count; ++i)
        c = (c >> 8) ^ kTable[(c ^ p[i]) & 0xFF];
    return c;
}

uint32_t Checksum::calculateReverseCRCForBytes(const void *bytes, size_t count)
{
    uint32_t c = 0xFFFFFFFFu;
    if (!bytes)
        return c;
    const auto *p = static_cast<const unsigned char *>(bytes);
    // i runs from count down to 1 and reads p[i - 1], because an unsigned index could never drop
    // below zero to end the loop.
    for (size_t i = count; i > 0; --i)
        c = (c >> 8) ^ kTable[(c ^ p[i - 1]) & 0xFF];
    return c;
}

uint32_t Checksum::calculateCRCForData(const QByteArray &data)
{
    return calculateCRCForBytes(data.constData(), static_cast<size_t>(data.size()));
}

uint32_t Checksum::calculateCRCForString(const QString &s)
{
    // Up to the terminating zero, as the C string the value was once taken from.
    const QByteArray utf8 = s.toUtf8();
    return calculateCRCForBytes(utf8.constData(), qstrlen(utf8.constData()));
}

} // namespace tbv
