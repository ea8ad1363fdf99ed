#pragma once
// Conversions between program values and Data items. Each value type falls into one category:
// integers (with characters and bool), texts (std::string, pascal_string<255>), record classes (with
// Externalize() and Internalize(Data)) and vectors of any of these (stored as a "list").
// Included at the end of Data.h.
#include "importers/kerrowpost/PascalString.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

struct __integer_data_tag {};
struct __custom_data_tag {};
struct __object_data_tag {};
struct __vector_data_tag {};

template <typename T, typename = void> struct data_category {
    using type = __object_data_tag;
};
template <typename T> struct data_category<T, std::enable_if_t<std::is_integral_v<T>>> {
    using type = __integer_data_tag;
};
template <> struct data_category<std::string> {
    using type = __custom_data_tag;
};
template <> struct data_category<pascal_string<255>> {
    using type = __custom_data_tag;
};
template <typename T> struct data_category<std::vector<T>> {
    using type = __vector_data_tag;
};

// Integer payloads are the value's bytes as they lie in memory; a width outside 1..8 throws "ERROR".
Data ExternalizeInteger(const void *value, unsigned long width, unsigned long type);
void InternalizeInteger(void *dst, unsigned long width, const Data &item);

// How each integer type is stored: its classic width (long is 32 bits there) and type code.
template <typename T> struct integer_layout;
#define KR_INTEGER_LAYOUT(T, S, CODE)                                                                     \
    template <> struct integer_layout<T> {                                                                \
        using stored = S;                                                                                 \
        static constexpr unsigned long code = krCode(CODE);                                               \
    };
KR_INTEGER_LAYOUT(long, int32_t, "long")
KR_INTEGER_LAYOUT(int, int32_t, "long")
KR_INTEGER_LAYOUT(unsigned int, uint32_t, "long")
KR_INTEGER_LAYOUT(unsigned long, uint32_t, "magn")
KR_INTEGER_LAYOUT(short, int16_t, "shor")
KR_INTEGER_LAYOUT(unsigned short, uint16_t, "shor")
KR_INTEGER_LAYOUT(char, char, "TEXT")
KR_INTEGER_LAYOUT(signed char, signed char, "TEXT")
KR_INTEGER_LAYOUT(unsigned char, unsigned char, "TEXT")
KR_INTEGER_LAYOUT(bool, bool, "bool")
#undef KR_INTEGER_LAYOUT

template <typename T> Data __externalize(const T &value, __integer_data_tag)
{
    using S = typename integer_layout<T>::stored;
    const S stored = static_cast<S>(value);
    return ExternalizeInteger(&stored, sizeof(S), integer_layout<T>::code);
}
template <typename T> void __internalize(T &value, const Data &item, __integer_data_tag)
{
    using S = typename integer_layout<T>::stored;
    if constexpr (std::is_same_v<S, bool>) {
        // Any one-byte item (a "TEXT" one too) may be read as a truth: its byte is taken as a number,
        // never as a bool, which may only hold 0 or 1.
        unsigned char byte = 0;
        InternalizeInteger(&byte, 1, item);
        value = static_cast<T>(byte != 0);
    } else {
        S stored{};
        InternalizeInteger(&stored, sizeof(S), item);
        value = static_cast<T>(stored);
    }
}

Data __externalize(const std::string &value, __custom_data_tag);
Data __externalize(const pascal_string<255> &value, __custom_data_tag);
void __internalize(std::string &value, const Data &item, __custom_data_tag);
void __internalize(pascal_string<255> &value, const Data &item, __custom_data_tag);

template <typename T> Data __externalize(const T &value, __object_data_tag) { return value.Externalize(); }
template <typename T> void __internalize(T &value, const Data &item, __object_data_tag)
{
    value.Internalize(Data(item));
}

template <typename T> Data untype(const T &value);

template <typename T> Data __externalize(const std::vector<T> &value, __vector_data_tag)
{
    Data list = DataList(krCode("list"));
    for (const T &element : value)
        list.append(untype(element));
    return list;
}
template <typename T> void __internalize(std::vector<T> &value, const Data &item, __vector_data_tag)
{
    value.clear();
    T scratch{};
    for (unsigned long i = 0; i < item.count(); ++i) {
        __internalize(scratch, Data(item[i]), typename data_category<T>::type());
        value.push_back(scratch);
    }
}

template <typename T> Data untype(const T &value) { return __externalize(value, typename data_category<T>::type()); }

template <typename T> Data &Data::operator<<=(const T &value)
{
    assign(untype(value));
    return *this;
}
template <typename T> const Data &Data::operator>>=(T &value) const
{
    __internalize(value, *this, typename data_category<T>::type());
    return *this;
}
template <typename T> DataRef &DataRef::operator<<=(const T &value)
{
    assign(untype(value));
    return *this;
}
template <typename T> const DataRef &DataRef::operator>>=(T &value) const
{
    __internalize(value, *this, typename data_category<T>::type());
    return *this;
}
template <typename T> const ConstDataRef &ConstDataRef::operator>>=(T &value) const
{
    __internalize(value, *this, typename data_category<T>::type());
    return *this;
}

// Reads an item as an integer of T's classic width.
template <typename T> class internalize_cast {
public:
    explicit internalize_cast(const Data &item) : mItem(item) {}
    operator T() const
    {
        T value{};
        __internalize(value, mItem, __integer_data_tag());
        return value;
    }

private:
    Data mItem;
};

// A "TEXT" scalar of the given bytes.
template <unsigned long Code> class externalize_cast;
template <> class externalize_cast<krCode("TEXT")> {
public:
    externalize_cast(const void *bytes, unsigned long length) : mItem(ExternalizeBinary(bytes, length, krCode("TEXT"))) {}
    operator Data() const { return mItem; }

private:
    Data mItem;
};

pascal_string<255> operator+(const pascal_string<255> &a, const char *b);
pascal_string<255> operator+(const pascal_string<255> &a, const pascal_string<255> &b);
pascal_string<255> operator+(const char *a, const pascal_string<255> &b);

// Packed flag arrays: flag i in byte i / 8, bit i mod 8 (least significant first).
#define KR_PACKED_ARRAY(N)                                                                                \
    extern "C" unsigned char TestPackedArray##N(const unsigned char *bits, unsigned short index);          \
    extern "C" void SetPackedArray##N(unsigned char *bits, unsigned short index, bool value);
KR_PACKED_ARRAY(8)
KR_PACKED_ARRAY(16)
KR_PACKED_ARRAY(32)
KR_PACKED_ARRAY(64)
KR_PACKED_ARRAY(128)
#undef KR_PACKED_ARRAY
