#pragma once
// One addressee of an earlier-product contact group, stored as a "reco" of seven members.
#include "importers/kerrowpost/Data.h"

#include <string>

namespace KRDB {

class Recipient {
public:
    Recipient() = default;

    Data Externalize() const;
    void Internalize(Data record);
    std::string GetPhrasedAddress() const;
    void SetPhrasedAddress(const std::string &text);
    bool operator<(const Recipient &o) const;

    int32_t itemID = -1;
    int32_t addressType = 0;
    std::string phrase;
    std::string address;
    int32_t encoding = -6;
    char watt = 1;
    bool wnot = true;
};

} // namespace KRDB
