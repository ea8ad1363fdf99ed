#pragma once
// Adapters that lend a text in the other representation (C string or length-prefixed string) for the
// length of one call. Their 256-byte buffers come from a shared pool and go back to it, last in first
// out; buffers are never freed.
#include <string>

unsigned char *aquire_pstring_buffer();
void release_pstring_buffer(unsigned char *buffer);

class incstring {
public:
    explicit incstring(const unsigned char *p);
    ~incstring() { release_pstring_buffer(mBuffer); }
    operator const char *() const { return reinterpret_cast<const char *>(mBuffer); }
    incstring(const incstring &) = delete;
    incstring &operator=(const incstring &) = delete;

private:
    unsigned char *mBuffer;
};

class iocstring {
public:
    explicit iocstring(unsigned char *p);
    ~iocstring();
    operator char *() const { return reinterpret_cast<char *>(mBuffer); }
    iocstring(const iocstring &) = delete;
    iocstring &operator=(const iocstring &) = delete;

private:
    unsigned char *mTarget;
    unsigned char *mBuffer;
};

class inpstring {
public:
    explicit inpstring(const char *s);
    explicit inpstring(const std::string &s);
    ~inpstring() { release_pstring_buffer(mBuffer); }
    operator const unsigned char *() const { return mBuffer; }
    inpstring(const inpstring &) = delete;
    inpstring &operator=(const inpstring &) = delete;

private:
    unsigned char *mBuffer;
};

class iopstring {
public:
    explicit iopstring(std::string &s);
    ~iopstring();
    operator unsigned char *() const { return mBuffer; }
    iopstring(const iopstring &) = delete;
    iopstring &operator=(const iopstring &) = delete;

private:
    std::string &mTarget;
    unsigned char *mBuffer;
};
