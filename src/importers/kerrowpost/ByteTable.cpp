/*
 * Builds 256-entry byte maps from a filter number, a named resource or the composition of two
 * maps, and runs strings through them. The filters start from the identity table and edit it, so a
 * byte a filter does not touch keeps its value.
 */
#include "importers/kerrowpost/ByteTable.h"

#include "importers/kerrowpost/KrAssert.h"
#include "importers/kerrowpost/StringUtils.h"
#include "importers/macfiles/ResourceChain.h"

#include <cstring>

static const char kModule[] = "Mail Importers/Kerrowpost Importer/KRPrefs/Disk/ByteTable";

ByteTable::ByteTable()
{
    for (int i = 0; i < 256; ++i)
        mTable[size_t(i)] = (unsigned char)i;
}

ByteTable::ByteTable(ByteTableFilter filter) : ByteTable()
{
    switch (filter) {
    case 0:
        krtext::StripDiacritics(mTable.data(), 256);
        // Bytes still above 127 after the diacritics are stripped have no ASCII form here and are
        // dropped.
        for (int i = 128; i < 256; ++i)
            if (mTable[size_t(i)] >= 128)
                mTable[size_t(i)] = 0;
        break;
    case 1: mTable[0x20] = 0x5F; break;
    case 2:
        for (int i : {0x03, 0x09, 0x0D, 0x1B})
            mTable[size_t(i)] = 0;
        break;
    case 3: krtext::UppercaseText(mTable.data(), 256); break;
    case 4: krtext::LowercaseText(mTable.data(), 256); break;
    case 5: krtext::StripDiacritics(mTable.data(), 256); break;
    // The rightmost table applies first: filter 0, then 2, then 1. A space passes through 2 as
    // 0x20 and leaves 1 as 0x5F. Dropped bytes stay dropped, because entry 0 is 0 in both later
    // tables.
    case 6:
        *this = ByteTable(0);
        *this = ByteTable(1) * (ByteTable(2) * *this);
        for (char c : std::string("()<>[],;:\\"))
            mTable[(unsigned char)c] = 0;
        break;
    default: KR_ASSERT(kModule, false);
    }
}

ByteTable::ByteTable(const pascal_string<255> &from, const pascal_string<255> &to, unsigned long type,
                     const tbv::macfiles::ResourceChain &chain)
{
    const pascal_string<255> name = pascal_string<255>(from) += pascal_string<255>(">") += to;
    const auto *r = chain.getNamed(tbv::macfiles::FourCC(type), std::string(name.data(), size_t(name.size())));
    // The size check keeps the fixed 256-byte copy below within the resource.
    if (!r || r->data.size() != 256)
        throw byte_table_missing("GetHandleSize (rsrc) == 256");
    std::memcpy(mTable.data(), r->data.data(), 256);
}

ByteTable ByteTable::operator*(const ByteTable &b) const
{
    ByteTable out;
    for (int i = 0; i < 256; ++i)
        out.mTable[size_t(i)] = mTable[b.mTable[size_t(i)]];
    return out;
}

void ConvertString(std::string &s, const ByteTable &t)
{
    std::string out;
    // Zero bytes in the input vanish even with the identity table. Output never grows, so the
    // Pascal overload's result still fits.
    for (char c : s)
        if (unsigned char m = t[(unsigned char)c])
            out.push_back(char(m));
    s = out;
}

void ConvertString(pascal_string<255> &s, const ByteTable &t)
{
    std::string text(s.data(), size_t(s.size()));
    ConvertString(text, t);
    s = pascal_string<255>(text);
}
