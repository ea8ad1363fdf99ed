/*
 * Declares the in-memory form of the preferences, between the stored items and the code that uses
 * the settings. A group is filled by CreateDefaults or Internalize, and Externalize turns it back
 * into an item. Construction alone isn't enough: the initialisers give plain zeros, so
 * SSystemNetworkerPrefs starts with repi = 0 and gets its 15 from CreateDefaults. Most member
 * names double as stored keys, so renaming one changes the stored form.
 */
#pragma once
// The 21 preference groups of the earlier product's preferences model. Each group is a plain value
// stored as one "reco" Data item under four-character keys; integers go to and from the items in the
// machine's own byte order (unlike the account records' big-endian fields). Every group offers
// CreateDefaults(), Externalize(), Internalize(Data) and equality (all but SRuntimePrefs).
#include "importers/kerrowpost/KrInfoRecords.h"

#include <array>

// ---- networker file ----

struct SSystemNetworkerPrefs {
    bool wonl = false;
    int32_t ctyp = 0;
    pascal_string<255> cscr;
    bool diwd = false;
    int32_t coms = 0;
    bool krhe = false;
    int32_t krhk = 0;
    bool qshe = false;
    int32_t qshk = 0;
    int32_t nsnd = 0;
    pascal_string<255> ncus;
    int32_t psnd = 0;
    pascal_string<255> pcus;
    int32_t rsnd = 0;
    pascal_string<255> rcus;
    bool repn = false;
    int32_t repi = 0;
    bool flai = false;

    void CreateDefaults();
    Data Externalize() const;
    void Internalize(Data item);
    bool operator==(const SSystemNetworkerPrefs &o) const;
};

struct SAccountsNetworkerPrefs {
    pascal_string<255> mPasScrambled; // the group's password, kept in its stored (scrambled) form
    // Its scrambled password also serves as the group's password when an item has no mPas of its
    // own.
    SAccountInfo macc;
    std::vector<SAccountInfo> oacc;

    // Does nothing, so it can't be used to reset a group. Accounts already held stay, and a fresh
    // object is the way to start empty.
    void CreateDefaults() {}
    Data Externalize() const;
    void Internalize(Data item);
    bool operator==(const SAccountsNetworkerPrefs &o) const;
    // Takes readable text and keeps only the scrambled form in mPasScrambled.
    void SetPassword(const pascal_string<255> &plain);
};

struct SSendReceiveNetworkerPrefs {
    bool ddlm = false;
    int32_t dsli = 0;

    void CreateDefaults();
    Data Externalize() const;
    void Internalize(Data item);
    bool operator==(const SSendReceiveNetworkerPrefs &o) const;
};

struct SRuntimePrefs {
    using Block = std::array<unsigned char, 104>;
    bool cnOl = false, encm = false;
    // Kept as raw bytes and zeroed on construction. The defaults write up to byte 91, so Block
    // can't be made shorter than 92 bytes, and its size is part of what is stored.
    Block bprf{}, sprf{};
    std::string dQWe;
    int32_t dKrO = 0;
    bool clok = false;
    int32_t dict = 0, dial = 0;
    bool qslc = false;
    Data dQPi;
    std::string duve;
    bool oalc = false;
    // The 0 here stands for not set: CreateDefaults and Internalize both replace it with 3. The
    // same holds for ialh.
    int32_t oalh = 0;
    bool iale = false;
    int32_t ialh = 0;
    bool oalx = false, ialx = false, kr3D = false;

    void CreateDefaults();
    Data Externalize() const;
    void Internalize(Data item);
};

// ---- client file: mail handling ----

struct SSystemClientPrefs {
    pascal_string<255> hurl;
    bool etoq = false, sooq = false, lcid = false;
    int16_t lcit = 0;
    bool lcoq = false;

    void CreateDefaults();
    // Resets lcid, lcit and lcoq only. CreateDefaults uses it as one of its steps, and Internalize
    // uses it for items without lcid.
    void CreateLockDefaults();
    Data Externalize() const;
    void Internalize(Data item);
    bool operator==(const SSystemClientPrefs &o) const;
};

struct SSendReceiveClientPrefs {
    bool seni = false, bcts = false, bcto = false;
    pascal_string<255> oadd;
    bool acen = false, acoi = false;
    int32_t acsl = 0;
    bool dcvc = false;

    void CreateDefaults();
    Data Externalize() const;
    void Internalize(Data item);
    bool operator==(const SSendReceiveClientPrefs &o) const;
};

struct SPagerFaxClientPrefs {
    // The three entries share one type and the same defaults apart from astr, which is empty for
    // fax.
    SPagerFaxAddressInfo pagr, cell, fax;

    void CreateDefaults();
    Data Externalize() const;
    void Internalize(Data item);
    bool operator==(const SPagerFaxClientPrefs &o) const;
};

struct SSignatureClientPrefs {
    std::vector<SSignatureInfo> sigs;

    void CreateDefaults() { sigs.clear(); }
    Data Externalize() const;
    // To load into an object that is already in use, call CreateDefaults first, because an empty
    // item doesn't clear the list.
    void Internalize(Data item);
    bool operator==(const SSignatureClientPrefs &o) const;
};

struct SVCardClientPrefs {
    std::vector<SVCardInfo> vcrd;

    void CreateDefaults() { vcrd.clear(); }
    Data Externalize() const;
    // Needs the same care as the signatures: clear a used object with CreateDefaults before
    // loading.
    void Internalize(Data item);
    bool operator==(const SVCardClientPrefs &o) const;
};

struct SReadingClientPrefs {
    bool astq = false;
    int32_t qfst = 0;
    bool actq = false;
    int32_t qfco = 0;
    pascal_string<255> smfm;
    int16_t smfo = 0, smfs = 0;
    int32_t sfst = 0;
    bool apvm = false, mrmp = false;
    int32_t mpmt = 0;
    bool shmp = false, shmw = false;

    void CreateDefaults();
    Data Externalize() const;
    void Internalize(Data item);
    bool operator==(const SReadingClientPrefs &o) const;
};

struct SBehaviorClientPrefs {
    bool fqon = false;
    int32_t srtd = 0;
    bool cade = false, cafi = false, cafs = false, carp = false;
    int32_t dfha = 0, drha = 0;
    bool smwa = false, sfwa = false, scwa = false, smiw = false;

    void CreateDefaults();
    Data Externalize() const;
    void Internalize(Data item);
    bool operator==(const SBehaviorClientPrefs &o) const;
};

struct SCompositionClientPrefs {
    pascal_string<255> dfor;
    int16_t dfon = 0, dfsi = 0;
    int32_t dfst = 0;
    bool qoms = false;
    int32_t qipo = 0;
    bool qcwr = false, qcwf = false, qsre = false, qtis = false;

    void CreateDefaults();
    Data Externalize() const;
    void Internalize(Data item);
    bool operator==(const SCompositionClientPrefs &o) const;
};

struct SReturnReceiptsClientPrefs {
    bool rrcp = false;
    int32_t rrki = 0, rrha = 0;
    bool ExRR = false;
    // Internalize turns a stored 0 into 7, so 0 is seen only before the group is filled or when
    // code sets it directly.
    int16_t ExRD = 0;

    void CreateDefaults();
    Data Externalize() const;
    void Internalize(Data item);
    bool operator==(const SReturnReceiptsClientPrefs &o) const;
};

// ---- client file: display, encodings, printing, contacts, application ----

struct SDisplayClientPrefs {
    bool tten = false;
    int32_t ttde = 0;
    int16_t lvft = 0, lvsz = 0;
    bool lvna = false;
    int16_t mpft = 0, mpsz = 0;
    bool hbtx = false, hbed = false, hbsp = false;
    int32_t rlfs = 0, ulfs = 0, dlfs = 0, llfs = 0, rlfc = 0, ulfc = 0, dlfc = 0, llfc = 0;
    bool ebin = false, ebut = false;

    void CreateDefaults();
    Data Externalize() const;
    void Internalize(Data item);
    bool operator==(const SDisplayClientPrefs &o) const;
};

struct SMailerEncodingClientPrefs {
    // The order of fenc carries meaning, since GetEncoding uses its fifth record as the fallback.
    // Sorting the list or removing an early record would change which one that is.
    std::vector<SEncodingInfo> fenc, uenc;
    // Holds the enid of a record, not its position in a list. The default of -5 names the record
    // at fenc[4].
    int32_t denc = 0;

    void CreateDefaults();
    Data Externalize() const;
    void Internalize(Data item);
    bool operator==(const SMailerEncodingClientPrefs &o) const;
    // The record of an encoding id; a fixed default record when nothing matches.
    const SEncodingInfo &GetEncoding(int32_t id) const;
    // Builds a new vector on each call, so the caller may keep or change it. A position in it
    // isn't an id.
    std::vector<long> GetEncodingIdList() const;
};

struct SXMailerMappingsClientPrefs {
    // The default rows go from particular patterns to the catch-all, so add a new pattern before
    // the last row to keep that order.
    std::vector<SXMailerMapInfo> maps;

    void CreateDefaults();
    Data Externalize() const;
    void Internalize(Data item);
    bool operator==(const SXMailerMappingsClientPrefs &o) const;
};

struct SCategoriesClientPrefs {
    std::vector<SCategoryInfo> cate;
    // After CreateDefaults this is 17, the first id above the sixteen default categories. It is
    // stored along with the list, so code that adds a category has to move it on as well.
    int32_t next = 0;

    void CreateDefaults();
    Data Externalize() const;
    void Internalize(Data item);
    bool operator==(const SCategoriesClientPrefs &o) const;
};

struct SPrintingClientPrefs {
    bool spse = false;
    int32_t dpft = 0;
    bool ogft = false, ogfi = false, ogfs = false;
    int16_t gpfo = 0, gpsi = 0;
    // 0 counts as not set, and Internalize makes it 1.
    int32_t gpst = 0;
    bool lali = false;
    int16_t alli = 0;

    void CreateDefaults();
    Data Externalize() const;
    void Internalize(Data item);
    bool operator==(const SPrintingClientPrefs &o) const;
};

struct SContactPrintingClientPrefs {
    // A 0 in either member counts as not set when an item is read. For CopF it also turns on every
    // flag in Cop, whatever the item held.
    int16_t CopF = 0, CopZ = 0;
    int32_t CopS = 0;
    // The index is the digit in the stored key, so moving a flag to another place changes its
    // meaning in items already stored.
    std::array<bool, 6> Cop{};

    void CreateDefaults();
    Data Externalize() const;
    void Internalize(Data item);
    bool operator==(const SContactPrintingClientPrefs &o) const;
};

struct SContactMiscClientPrefs {
    bool udab = false;
    int32_t dabi = 0;

    void CreateDefaults();
    Data Externalize() const;
    void Internalize(Data item);
    bool operator==(const SContactMiscClientPrefs &o) const;
};

struct SAdvanceAppSettingsClientPrefs {
    bool udfm = false, eaoq = false;
    // The index is one lower than the number in the key: rg[0] is stored as rg01 and rg[9] as
    // rg10.
    std::array<std::string, 10> rg;

    void CreateDefaults();
    Data Externalize() const;
    void Internalize(Data item);
    bool operator==(const SAdvanceAppSettingsClientPrefs &o) const;
};

// Gives the same record as GetEncoding does for the id 0x7FFFFFFF, without needing a group object.
// The reference is to a shared record, so copy it before making changes.
extern const SEncodingInfo &spamReportEncoding();
