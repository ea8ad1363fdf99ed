/*
 * Turns integers, text strings and Pascal strings into scalar items and back, and adds Pascal
 * string concatenation and packed flag access. The templates in DataConvert.h choose a stored
 * width and type code, then call in here; both writing paths end in ExternalizeBinary, which
 * builds the item. Readers go the other way: they look at the kind bits in the first header byte,
 * pick a conversion by type code and size, and take the payload from byte 8 on. An item that fits
 * no conversion raises data_coercion_fail, while an empty one reads as zero or as an empty string.
 */
#include "importers/kerrowpost/Data.h"

#include <cstring>

Data ExternalizeInteger(const void *value, unsigned long width, unsigned long type)
{
    // The upper limit keeps the final memcpy inside the 8-byte payload buffer.
    if (width < 1 || width > 8)
        throw "ERROR";
    unsigned char payload[8];
    unsigned long n = width;
    int64_t v = 0; // the value, for the widths that change size
    if (width == 2) {
        int16_t s;
        std::memcpy(&s, value, 2);
        v = s;
    } else if (width == 4) {
        int32_t l;
        std::memcpy(&l, value, 4);
        v = l;
    }
    // This and the next two cases change the payload size to suit the type code. They use v, so
    // each demands a width of 2 or 4, the widths for which v was loaded.
    if (type == krCode("bool") && (width == 2 || width == 4)) {
        payload[0] = v != 0;
        n = 1;
    } else if (type == krCode("shor") && width == 4) {
        // Keeps the low 16 bits only: 70000 is stored as 4464.
        const int16_t s = int16_t(v);
        std::memcpy(payload, &s, 2);
        n = 2;
    } else if ((type == krCode("long") || type == krCode("magn")) && width == 2) {
        // Widening goes through a signed value, so 0xFFFE (-2) becomes 0xFFFFFFFE and is still -2.
        const int32_t l = int32_t(v);
        std::memcpy(payload, &l, 4);
        n = 4;
    } else {
        std::memcpy(payload, value, width);
    }
    return ExternalizeBinary(payload, n, type);
}

void InternalizeInteger(void *dst, unsigned long width, const Data &item)
{
    if (width < 1 || width > 8)
        throw "ERROR";
    if (item.empty()) {
        std::memset(dst, 0, width);
        return;
    }
    const char *image = item.data();
    // Either of the top two bits marks a list or record, whose bytes after the header are keys or
    // members and not a number.
    if ((image[0] & 0xC0) || item.Size() > 8)
        throw data_coercion_fail();
    const unsigned long type = item.Type(), size = item.Size();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(image) + 8;
    // For these two types the type code itself is the value, so the payload is not read and may
    // have any size.
    if (width == 1 && (type == krCode("true") || type == krCode("fals"))) {
        *static_cast<unsigned char *>(dst) = type == krCode("true");
        return;
    }
    // A stored truth byte may hold any value: copied as it stands into a bool, it would be neither
    // true nor false.
    if (width == 1 && type == krCode("bool") && size == 1) {
        *static_cast<unsigned char *>(dst) = p[0] != 0;
        return;
    }
    // The narrowing drops the upper 16 bits without an error: a stored 70000 reads as 4464.
    if (width == 2 && (type == krCode("long") || type == krCode("magn")) && size == 4) {
        int32_t l;
        std::memcpy(&l, p, 4);
        const int16_t s = int16_t(l);
        std::memcpy(dst, &s, 2);
        return;
    }
    // The truth byte is widened as a plain number, so a stored 7 arrives as 7 and is not reduced
    // to 1.
    if ((width == 2 || width == 4) && type == krCode("bool") && size == 1) {
        if (width == 2) {
            const uint16_t s = p[0];
            std::memcpy(dst, &s, 2);
        } else {
            const uint32_t l = p[0];
            std::memcpy(dst, &l, 4);
        }
        return;
    }
    // Sign-extends, so a stored -2 stays -2 in the wider destination.
    if (width == 4 && type == krCode("shor") && size == 2) {
        int16_t s;
        std::memcpy(&s, p, 2);
        const int32_t l = s;
        std::memcpy(dst, &l, 4);
        return;
    }
    // From here only the size counts, not the type code: a four-byte "TEXT" can be read as a
    // 32-bit integer, but a two-byte "TEXT" cannot.
    if (size != width)
        throw data_coercion_fail();
    std::memcpy(dst, p, width);
}

// The length is passed explicitly, so zero bytes inside the string are kept and no terminator is
// stored.
Data __externalize(const std::string &value, __custom_data_tag)
{
    return ExternalizeBinary(value.data(), value.size(), krCode("TEXT"));
}

Data __externalize(const pascal_string<255> &value, __custom_data_tag)
{
    return ExternalizeBinary(value.data(), (unsigned long)value.size(), krCode("TEXT"));
}

// Accepts a "TEXT" scalar directly. For an "STXT" record it calls itself on the "ktxt" member, so
// that member passes through the same checks and may be either form.
void __internalize(std::string &value, const Data &item, __custom_data_tag)
{
    if (item.empty()) {
        value.clear();
        return;
    }
    const unsigned long type = item.Type();
    const char kind = char(item.data()[0] & 0xC0);
    if (type == krCode("TEXT") && kind == 0)
        value.assign(item.data() + 8, item.Size());
    else if (type == krCode("STXT") && (kind & 0x80))
        __internalize(value, Data(item.member(krCode("ktxt"))), __custom_data_tag());
    else
        throw data_coercion_fail();
}

void __internalize(pascal_string<255> &value, const Data &item, __custom_data_tag)
{
    const unsigned long type = item.Type();
    if (item.empty()) {
        value = pascal_string<255>();
        return;
    }
    if ((item.data()[0] & 0xC0) != 0)
        throw data_coercion_fail();
    const char *p = item.data() + 8;
    if (type == krCode("STR ")) {
        const unsigned long n = item.Size();
        // An "STR " payload is a length byte followed by at most 255 characters, hence the limit
        // of 256.
        if (n > 256)
            throw data_coercion_fail();
        if (n == 0)
            return;
        // The stored length byte must fit the stored characters.
        if ((unsigned char)p[0] > n - 1)
            throw data_coercion_fail();
        value = reinterpret_cast<const unsigned char *>(p);
    } else if (type == krCode("TEXT")) {
        value = pascal_string<255>(std::string(p, item.Size()));
    } else {
        throw data_coercion_fail();
    }
}

// Works on a copy of the left operand, so neither argument changes; the overloads below do the
// same.
pascal_string<255> operator+(const pascal_string<255> &a, const char *b)
{
    pascal_string<255> out(a);
    return out += b;
}

pascal_string<255> operator+(const pascal_string<255> &a, const pascal_string<255> &b)
{
    pascal_string<255> out(a);
    return out += b;
}

pascal_string<255> operator+(const char *a, const pascal_string<255> &b)
{
    pascal_string<255> out(a);
    return out += b;
}

// The index picks byte index / 8 and bit index mod 8: index 10 is byte 1, mask 4. The range test
// comes before the array is touched, so an index of N or more reads as 0 and is ignored on
// writing. The caller's array must hold N / 8 bytes.
#define KR_PACKED_ARRAY_IMPL(N)                                                                           \
    unsigned char TestPackedArray##N(const unsigned char *bits, unsigned short index)                      \
    {                                                                                                     \
        return index < N ? (bits[index >> 3] >> (index & 7)) & 1 : 0;                                     \
    }                                                                                                     \
    void SetPackedArray##N(unsigned char *bits, unsigned short index, bool value)                          \
    {                                                                                                     \
        if (index >= N)                                                                                   \
            return;                                                                                       \
        if (value)                                                                                        \
            bits[index >> 3] |= (unsigned char)(1u << (index & 7));                                       \
        else                                                                                              \
            bits[index >> 3] &= (unsigned char)~(1u << (index & 7));                                      \
    }
// These sizes must match the KR_PACKED_ARRAY list in DataConvert.h, whose extern "C" declarations
// give the functions their C linkage.
KR_PACKED_ARRAY_IMPL(8)
KR_PACKED_ARRAY_IMPL(16)
KR_PACKED_ARRAY_IMPL(32)
KR_PACKED_ARRAY_IMPL(64)
KR_PACKED_ARRAY_IMPL(128)
