#pragma once
// The small records inside the earlier product's preference groups: accounts with their personas and
// mailboxes, pager and fax gateways, signatures, business cards, encoding profiles, mailer mappings
// and categories. Each is stored as a "reco" Data item under fixed four-character keys.
//
// Stored passwords ("ppwd", "smap") are kept in memory in their scrambled, stored form: nothing here
// turns them back into plain text, so an importer never holds a usable password.
#include "importers/kerrowpost/Data.h"
#include "importers/kerrowpost/KrFields.h"
#include "importers/kerrowpost/PascalString.h"

#include <cstdint>
#include <string>
#include <vector>

// Byte-for-byte equality of two texts, lengths included.
bool KrSameText(const pascal_string<255> &a, const pascal_string<255> &b);

// The key that scrambles stored passwords: a setting of the application (KerrowpostPasswordKey)
// whose default is built in; the importer sets it from the setting before it reads any record.
const pascal_string<255> &KrPasswordTwist();
void KrSetPasswordTwist(const pascal_string<255> &key);

struct SPersonaInfo {
    uint32_t peid = 0;
    pascal_string<255> firs, last, emai;
    uint32_t sigh = 0, psid = 0, vcrh = 0, pvci = 0;

    Data Externalize() const;
    void Internalize(Data record);
    bool operator==(const SPersonaInfo &o) const;
};

struct SMailBoxInfo {
    pascal_string<255> bxid, bxna;
    pascal_string<255> path; // copied with the record, never stored or compared
    bool bsub = false, bxch = false, bxsc = true;

    Data Externalize() const;
    void Internalize(Data record);
    bool operator==(const SMailBoxInfo &o) const;
};

struct SAccountInfo {
    uint32_t acci = 0;
    bool kr2s = false, kr3s = false, inCA = true;
    pascal_string<255> accn;
    SPersonaInfo mper;
    std::vector<SPersonaInfo> alia;
    pascal_string<255> shos;
    uint16_t sprt = 25;
    std::string sman;
    std::string smapScrambled; // stored form
    unsigned char smus = 1;
    pascal_string<255> paid, phos;
    uint16_t pprt = 110;
    pascal_string<255> ppwdScrambled; // stored form
    bool secp = true, lmos = false, cmpe = true;
    uint16_t cmin = 15;
    bool ExIM = false;
    uint16_t ExIT = 30;
    bool ExRM = true, ExSM = false;
    uint16_t ExSD = 30;
    std::vector<SMailBoxInfo> smbx;

    Data Externalize() const;
    void Internalize(Data record);
    bool operator==(const SAccountInfo &o) const;

    // Scrambles (or unscrambles: the operation is its own inverse) a text in place.
    static void ScramblePassword(pascal_string<255> &password);
    // Stores a plain password given by the program (only for writing preference files).
    void SetPopPassword(const pascal_string<255> &plain);
    void SetSmtpPassword(const std::string &plain);
};

struct SPagerFaxAddressInfo {
    bool adde = false, sndi = true;
    pascal_string<255> pstr, astr;

    Data Externalize() const;
    void Internalize(Data record);
    bool operator==(const SPagerFaxAddressInfo &o) const;
};

struct SSignatureInfo {
    uint32_t sigi = 0;
    pascal_string<255> sgna;
    std::string sig;
    bool irli = false;

    Data Externalize() const;
    void Internalize(Data record);
    bool operator==(const SSignatureInfo &o) const;
};

struct SVCardInfo {
    uint32_t vcid = 0;
    pascal_string<255> vcna;
    Data vcda;

    Data Externalize() const;
    void Internalize(Data record);
    bool operator==(const SVCardInfo &o) const;
};

struct SEncodingInfo {
    int32_t enid = 0;
    pascal_string<255> enna;
    int32_t foen = 0, tefo = 0;
    pascal_string<255> tecs;
    int32_t teen = 2;
    bool wra_ = false;
    int16_t twp_ = 0;
    int32_t fifo = 1, fien = 1;
    bool fiex = true;

    Data Externalize() const;
    void Internalize(Data record);
    bool operator==(const SEncodingInfo &o) const;
};

struct SXMailerMapInfo {
    int32_t matt = 0;
    pascal_string<255> xmgp;
    int32_t meid = 0;

    Data Externalize() const;
    void Internalize(Data record);
    bool operator==(const SXMailerMapInfo &o) const;
};

struct SCategoryInfo {
    pascal_string<255> cinf;
    int32_t caid = 0;

    Data Externalize() const;
    void Internalize(Data record);
    bool operator==(const SCategoryInfo &o) const;
};
