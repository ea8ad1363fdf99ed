#pragma once
// A 256-entry byte translation table: entry i is what byte i becomes; in ConvertString an entry of 0
// drops the byte.
#include "importers/kerrowpost/PascalString.h"

#include <array>
#include <stdexcept>
#include <string>

namespace tbv::macfiles {
class ResourceChain;
}

using ByteTableFilter = int; // 0..6, see ByteTable(ByteTableFilter)

// A named table resource that is missing or not 256 bytes long.
struct byte_table_missing : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ByteTable {
public:
    ByteTable(); // identity
    explicit ByteTable(ByteTableFilter filter);
    // The resource of the type named from + ">" + to, found along the caller's chain.
    ByteTable(const pascal_string<255> &from, const pascal_string<255> &to, unsigned long type,
              const tbv::macfiles::ResourceChain &chain);

    unsigned char operator[](unsigned char i) const { return mTable[i]; }
    // Composition: b applies first.
    ByteTable operator*(const ByteTable &b) const;
    bool operator==(const ByteTable &o) const { return mTable == o.mTable; }

private:
    std::array<unsigned char, 256> mTable;
};

void ConvertString(pascal_string<255> &s, const ByteTable &t);
void ConvertString(std::string &s, const ByteTable &t);
