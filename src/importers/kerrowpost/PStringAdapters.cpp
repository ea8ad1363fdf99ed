/*
 * Converts between C strings and length-prefixed strings in pooled 256-byte buffers. Each adapter
 * takes a buffer on construction and returns it on destruction; iocstring and iopstring first
 * write the text back to the caller's string, which must therefore outlive them. The mutex covers
 * the pool, not the buffers' contents.
 */
#include "importers/kerrowpost/PStringAdapters.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {
std::mutex poolLock;
std::vector<unsigned char *> &pool()
{
    static auto *buffers = new std::vector<unsigned char *>; // lives for the process
    return *buffers;
}
} // namespace

unsigned char *aquire_pstring_buffer()
{
    std::lock_guard<std::mutex> lock(poolLock);
    if (pool().empty())
        pool().push_back(new unsigned char[256]);
    unsigned char *b = pool().back();
    pool().pop_back();
    return b;
}

// Release a buffer once only, or two later adapters would share it.
void release_pstring_buffer(unsigned char *buffer)
{
    std::lock_guard<std::mutex> lock(poolLock);
    pool().push_back(buffer);
}

incstring::incstring(const unsigned char *p) : mBuffer(aquire_pstring_buffer())
{
    std::memcpy(mBuffer, p + 1, p[0]);
    mBuffer[p[0]] = 0; // at most 255 characters, so the terminator fits
}

iocstring::iocstring(unsigned char *p) : mTarget(p), mBuffer(aquire_pstring_buffer())
{
    std::memcpy(mBuffer, p + 1, p[0]);
    mBuffer[p[0]] = 0;
}

// Copies back up to the first NUL or 255 characters, so the target needs room for a text that
// grew.
iocstring::~iocstring()
{
    mTarget[0] = 0;
    for (int i = 0; i < 255 && mBuffer[i]; ++i)
        mTarget[++mTarget[0]] = mBuffer[i];
    release_pstring_buffer(mBuffer);
}

inpstring::inpstring(const char *s) : mBuffer(aquire_pstring_buffer())
{
    size_t n = 0;
    while (n < 255 && s[n])
        ++n;
    mBuffer[0] = (unsigned char)n;
    std::memcpy(mBuffer + 1, s, n);
}

inpstring::inpstring(const std::string &s) : mBuffer(aquire_pstring_buffer())
{
    const size_t n = std::min<size_t>(s.size(), 255);
    mBuffer[0] = (unsigned char)n;
    std::memcpy(mBuffer + 1, s.data(), n);
}

// Text past 255 characters is cut and, through the write-back, lost: 300 characters come back as
// 255 even when the call changes nothing.
iopstring::iopstring(std::string &s) : mTarget(s), mBuffer(aquire_pstring_buffer())
{
    const size_t n = std::min<size_t>(s.size(), 255);
    mBuffer[0] = (unsigned char)n;
    std::memcpy(mBuffer + 1, s.data(), n);
}

iopstring::~iopstring()
{
    mTarget.resize(mBuffer[0]);
    std::memcpy(mTarget.data(), mBuffer + 1, mBuffer[0]);
    release_pstring_buffer(mBuffer);
}
