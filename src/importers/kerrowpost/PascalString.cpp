/*
 * Copies text into length-prefixed buffers, cutting at the limit instead of failing.
 */
#include "importers/kerrowpost/PascalString.h"

void pstrcpy(unsigned char *dst, const char *src) { pstrncpy(dst, src, 255); }

void pstrncpy(unsigned char *dst, const char *src, int n)
{
    int len = 0;
    while (len < n && len < 255 && src[len])
        ++len;
    // The length is written after the move, so a C string can be converted within its own buffer.
    std::memmove(dst + 1, src, size_t(len));
    dst[0] = (unsigned char)len;
}

void pstrcpy(unsigned char *dst, const unsigned char *src) { std::memmove(dst, src, size_t(src[0]) + 1); }

void pstrncpy(unsigned char *dst, const unsigned char *src, int n)
{
    const int len = std::max(0, std::min<int>(src[0], n));
    std::memmove(dst + 1, src + 1, size_t(len));
    dst[0] = (unsigned char)len;
}
