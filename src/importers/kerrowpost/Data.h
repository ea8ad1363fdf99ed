#pragma once
// Data items: the earlier product's typed values. An item is a scalar (type code and payload bytes),
// a list of items, or a record of items under four-character keys, in one big-endian byte format:
//   byte 0    bit 7 record, bit 6 list, bits 0-5 checksum (sum of the type-code bytes mod 64)
//   bytes 1-3 scalar: payload size; list/record: member count (24 bits)
//   bytes 4-7 type code
//   scalar: payload; record: count keys (ascending as signed 32-bit) then the members; list: members.
// Handles share a reference-counted block and copy it on the first edit while it is shared. A DataRef
// taken from a list or record writes through to that container when assigned.
#include <cstdint>
#include <string>
#include <vector>

struct data_error {
    short code;
    std::string text;
    explicit data_error(short c) : code(c) {}
};
struct data_corrupt : data_error {
    data_corrupt() : data_error(-1702) {}
};
struct data_coercion_fail : data_error {
    data_coercion_fail() : data_error(-1700) {}
};

constexpr unsigned long krCode(const char (&s)[5])
{
    return (static_cast<unsigned long>(static_cast<unsigned char>(s[0])) << 24)
        | (static_cast<unsigned long>(static_cast<unsigned char>(s[1])) << 16)
        | (static_cast<unsigned long>(static_cast<unsigned char>(s[2])) << 8)
        | static_cast<unsigned long>(static_cast<unsigned char>(s[3]));
}

struct DataStorage {
    uint32_t refcount = 1;
    uint32_t stamp = 1;
    std::vector<unsigned char> buffer; // capacity is buffer.size()
    size_t finish = 0;                 // end of the used bytes
};

class DataRef;
class ConstDataRef;

class Data {
public:
    // Items nested deeper than this are refused when adopted.
    static constexpr int kMaxDepth = 64;

    Data() = default;
    Data(const Data &other);
    ~Data();
    Data &operator=(const Data &other)
    {
        assign(other);
        return *this;
    }

    unsigned long Type() const;
    unsigned long Size() const;
    unsigned long count() const;
    unsigned long member_hash(unsigned long i) const;
    unsigned long size() const;
    const char *data() const;
    bool empty() const { return mPointer < 0; }
    bool operator==(const Data &o) const;
    bool operator!=(const Data &o) const { return !(*this == o); }

    DataRef operator[](unsigned long n);
    ConstDataRef operator[](unsigned long n) const;
    DataRef member(unsigned long key);
    ConstDataRef member(unsigned long key) const;
    DataRef operator>>(unsigned long key);
    ConstDataRef operator>>(unsigned long key) const;

    void assign(const Data &other);
    // Adopts the byte image of one complete item, checking every header and extent.
    void assign(const char *bytes, unsigned long length);
    void insert(unsigned long pos, const Data &item);
    void append(const Data &item) { insert(count(), item); }
    void concat(const Data &other);
    void erase(unsigned long pos);
    void override(const Data &record);
    std::string toString() const;

    template <typename T> Data &operator<<=(const T &value);
    template <typename T> const Data &operator>>=(T &value) const;

protected:
    friend Data ExternalizeBinary(const void *, unsigned long, unsigned long);
    friend Data DataList(unsigned long);
    friend Data DataRec(unsigned long);

    static Data makeBlock(size_t capacity, const unsigned char *bytes, size_t length);
    const unsigned char *bytes() const;
    unsigned char *mutableBytes();
    void verify() const;
    bool isList() const;
    bool isRecord() const;
    const std::vector<size_t> &members() const; // absolute member starts, then the end
    size_t keyPosition(unsigned long key, bool &present) const;
    void release();
    void share(const Data &other);
    // Makes the block safe to change by `growth` bytes for this handle and its containers.
    void prepareEdit(long growth);
    void insertBytes(size_t at, const unsigned char *src, size_t n);
    void eraseBytes(size_t at, size_t n);
    void setCount(unsigned long n);
    void listInsert(unsigned long pos, const std::vector<unsigned char> &item);
    void listErase(unsigned long pos);
    void recordInsert(unsigned long key, const std::vector<unsigned char> &item);
    void recordErase(unsigned long key);
    void linkTo(Data *container, unsigned long slot);

    long mPointer = -1; // offset of the item's first header byte in the block; -1 for none
    DataStorage *mStorage = nullptr;
    Data *mContainer = nullptr;
    uint32_t mSlot = 0;
    mutable std::vector<size_t> mItemCache;
    mutable uint32_t mCacheStamp = 0;
};

class DataRef : public Data {
public:
    DataRef() = default;
    DataRef(const DataRef &other);
    DataRef &operator=(const DataRef &other)
    {
        assign(other);
        return *this;
    }
    DataRef &operator=(const Data &other)
    {
        assign(other);
        return *this;
    }
    template <typename T> DataRef &operator<<=(const T &value);
    template <typename T> const DataRef &operator>>=(T &value) const;

private:
    friend class Data;
};

class ConstDataRef : public Data {
public:
    ConstDataRef() = default;
    ConstDataRef(const DataRef &other) : Data(static_cast<const Data &>(other)) {}
    ConstDataRef(const Data &other) : Data(other) {}
    template <typename T> const ConstDataRef &operator>>=(T &value) const;
};

extern const Data DNULL;

Data DataList(unsigned long type);
Data DataRec(unsigned long type);
Data ExternalizeBinary(const void *bytes, unsigned long size, unsigned long type);
void InternalizeBinary(void *dst, unsigned long length, const Data &item);
Data operator+(const Data &a, const Data &b);
Data operator<<(unsigned long key, const Data &item);

#include "importers/kerrowpost/DataConvert.h"
