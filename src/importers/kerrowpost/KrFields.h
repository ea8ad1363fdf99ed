#pragma once
// The members of the earlier product's records, listed once for writing and reading. A record's
// member list is a function template over the record (const when writing) and a visitor, which the
// record's Externalize hands a writer and its Internalize a reader:
//
//   KR_FIELDS(SCategoryInfo)
//   {
//       visit("cinf", self.cinf);
//       visit("caid", self.caid);
//   }
//   KR_READ_FIELDS(SCategoryInfo)
//
// KR_FIELDS defines Externalize and opens the list; KR_READ_FIELDS defines Internalize from it (and
// KR_READ_FIELDS_OR_DEFAULTS for a class whose empty record means its defaults). A record whose reading
// repairs values or reads members it never writes defines Internalize itself, and reads its list,
// KR_LIST(SCategoryInfo), with readFields or readFieldsOrDefaults.
#include "importers/kerrowpost/Data.h"
#include "importers/kerrowpost/PascalString.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Member helpers shared by the records and the preference groups.
namespace krrec {
template <typename T> void put(Data &record, unsigned long key, const T &value) { record.member(key) <<= value; }
template <typename T> void get(const Data &record, unsigned long key, T &value) { record.member(key) >>= value; }
inline bool has(const Data &record, unsigned long key) { return !record.member(key).empty(); }
// A 32-bit enumeration member: any integer item.
inline int32_t getEnum(const Data &record, unsigned long key)
{
    return int32_t(long(internalize_cast<long>(Data(record.member(key)))));
}
inline void putEnum(Data &record, unsigned long key, int32_t value) { record.member(key) <<= long(value); }

// Element-wise equality of two lists of records.
template <typename T> bool sameList(const std::vector<T> &a, const std::vector<T> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const T &x, const T &y) { return x == y; });
}

// How a listed member is stored when it is not stored as its own type.
template <typename T> struct Enumeration { T &value; };  // a 32-bit enumeration, any integer when read
template <typename T> struct BigEndian { T &value; };    // a number in the earlier machine's byte order
template <typename T> struct Bytes { T &value; };        // a fixed block of bytes, typed "????"
template <typename T> struct IfAny { T &value; };        // a Data item, written only when not empty
template <typename T> struct ShortText { T &value; };    // a std::string read no longer than 255 bytes
template <typename T> Enumeration<T> enumeration(T &value) { return {value}; }
template <typename T> BigEndian<T> bigEndian(T &value) { return {value}; }
template <typename T> Bytes<T> bytes(T &value) { return {value}; }
template <typename T> IfAny<T> ifAny(T &value) { return {value}; }
template <typename T> ShortText<T> shortText(T &value) { return {value}; }

inline uint32_t toStored(uint32_t v) { return htonl(v); }
inline uint16_t toStored(uint16_t v) { return htons(v); }
inline uint32_t fromStored(uint32_t v) { return ntohl(v); }
inline uint16_t fromStored(uint16_t v) { return ntohs(v); }
// The integer type a big-endian member is stored as (the record classes' own integer layouts).
inline unsigned int storedInteger(uint32_t v) { return v; }
inline unsigned short storedInteger(uint16_t v) { return v; }

// Writes each listed member into a record.
class FieldWriter {
public:
    explicit FieldWriter(Data &record) : m_record(record) {}
    template <typename T> void operator()(unsigned long key, const T &value) { put(m_record, key, value); }
    template <typename T> void operator()(unsigned long key, Enumeration<T> e) { putEnum(m_record, key, int32_t(e.value)); }
    template <typename T> void operator()(unsigned long key, BigEndian<T> b)
    {
        put(m_record, key, storedInteger(toStored(b.value)));
    }
    template <typename T> void operator()(unsigned long key, Bytes<T> b)
    {
        m_record.member(key) = ExternalizeBinary(b.value.data(), b.value.size(), krCode("????"));
    }
    template <typename T> void operator()(unsigned long key, IfAny<T> d)
    {
        if (!d.value.empty())
            m_record.member(key) = d.value;
    }
    template <typename T> void operator()(unsigned long key, ShortText<T> t) { put(m_record, key, t.value); }
    template <typename T> void operator()(const char (&key)[5], T &&value) { (*this)(krCode(key), value); }

private:
    Data &m_record;
};

// Reads each listed member from a record.
class FieldReader {
public:
    explicit FieldReader(const Data &record) : m_record(record) {}
    template <typename T> void operator()(unsigned long key, T &value) { get(m_record, key, value); }
    template <typename T> void operator()(unsigned long key, Enumeration<T> e) { e.value = T(getEnum(m_record, key)); }
    template <typename T> void operator()(unsigned long key, BigEndian<T> b)
    {
        auto stored = storedInteger(T(0));
        get(m_record, key, stored);
        b.value = fromStored(T(stored));
    }
    template <typename T> void operator()(unsigned long key, Bytes<T> b)
    {
        b.value.fill(0);
        const Data m(m_record.member(key));
        if (!m.empty() && m.Size() == b.value.size() && !m.count())
            std::memcpy(b.value.data(), m.data() + 8, b.value.size());
    }
    template <typename T> void operator()(unsigned long key, IfAny<T> d) { d.value = Data(m_record.member(key)); }
    template <typename T> void operator()(unsigned long key, ShortText<T> t)
    {
        pascal_string<255> stored; // bounded like the field it came from
        get(m_record, key, stored);
        t.value.assign(stored.data(), size_t(stored.size()));
    }
    template <typename T> void operator()(const char (&key)[5], T &&value) { (*this)(krCode(key), value); }

private:
    const Data &m_record;
};

// A "reco" record of the members a list names.
template <typename List> Data writeFields(const List &list)
{
    Data record = DataRec(krCode("reco"));
    FieldWriter writer(record);
    list(writer);
    return record;
}

template <typename List> void readFields(const Data &record, const List &list)
{
    FieldReader reader(record);
    list(reader);
}

// Reads the members a list names, or gives an empty record's class its defaults; true when read.
template <typename Record, typename List> bool readFieldsOrDefaults(Record &self, const Data &record, const List &list)
{
    if (record.empty()) {
        self.CreateDefaults();
        return false;
    }
    readFields(record, list);
    return true;
}
} // namespace krrec

#define KR_FIELDS(Record)                                                                               \
    template <typename Self, typename Visit> static void Record##_fields(Self &self, Visit &visit);     \
    Data Record::Externalize() const                                                                    \
    {                                                                                                   \
        return krrec::writeFields(KR_LIST(Record));                                                     \
    }                                                                                                   \
    template <typename Self, typename Visit> static void Record##_fields(Self &self, Visit &visit)

// The list of Record's members, to hand readFields and readFieldsOrDefaults.
#define KR_LIST(Record) [this](auto &visit) { Record##_fields(*this, visit); }

#define KR_READ_FIELDS(Record)                                                                          \
    void Record::Internalize(Data record) { krrec::readFields(record, KR_LIST(Record)); }

// Internalize: the members, or the defaults when the record is empty.
#define KR_READ_FIELDS_OR_DEFAULTS(Record)                                                              \
    void Record::Internalize(Data record) { krrec::readFieldsOrDefaults(*this, record, KR_LIST(Record)); }
