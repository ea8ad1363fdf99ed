#include "importers/kerrowpost/KrPrefGroups.h"

#include "importers/kerrowpost/RText.h"
#include "importers/kerrowpost/StringUtils.h"

#include <cstring>

using krrec::get;
using krrec::getEnum;
using krrec::has;
using krrec::put;
using krrec::putEnum;

// Members whose key is the field's own name: P/G a value, PE/GE a 32-bit enumeration.
#define P(f) put(r, krCode(#f), f)
#define G(f) get(r, krCode(#f), f)
#define PE(f) putEnum(r, krCode(#f), f)
#define GE(f) f = getEnum(r, krCode(#f))

namespace {

const char kTexts[] = "Mail Importers/Kerrowpost Importer/KRPrefs/Data/KrNewPrefsData";
const char kHelpUrl[] = "https://www.quennick.example/kerrowpost/help/";
// The paging gateway's domain that new pager and cell entries append to the number.
const char kGatewaySuffix[] = "@pager.quennick.example";

template <typename T> bool sameList(const std::vector<T> &a, const std::vector<T> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

Data rec() { return DataRec(krCode("reco")); }

void putBlock(Data &r, unsigned long key, const SRuntimePrefs::Block &b)
{
    r.member(key) = ExternalizeBinary(b.data(), b.size(), krCode("????"));
}

void getBlock(const Data &r, unsigned long key, SRuntimePrefs::Block &b)
{
    b.fill(0);
    const Data m(r.member(key));
    if (!m.empty() && m.Size() == b.size() && !m.count())
        std::memcpy(b.data(), m.data() + 8, b.size());
}

void set16(SRuntimePrefs::Block &b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

void fillBlock(SRuntimePrefs::Block &b, const unsigned char bytes4[4], const uint16_t seven[7])
{
    b.fill(0);
    const uint16_t rect[4] = {50, 50, 550, 750};
    for (int i = 0; i < 4; ++i)
        set16(b, size_t(i) * 2, rect[i]);
    std::memcpy(b.data() + 8, bytes4, 4);
    for (int i = 0; i < 7; ++i)
        set16(b, 78 + size_t(i) * 2, seven[i]);
}

SEncodingInfo encoding(int32_t id, const rtext &name, int32_t foen, int32_t tefo, int32_t fifo, int32_t fien, bool fiex)
{
    SEncodingInfo e;
    e.enid = id;
    e.enna = name.c_str();
    e.foen = foen;
    e.tefo = tefo;
    e.tecs = "iso-8859-1";
    e.teen = 2;
    e.wra_ = false;
    e.twp_ = 0;
    e.fifo = fifo;
    e.fien = fien;
    e.fiex = fiex;
    return e;
}

} // namespace

const rtext rtext_HelpUrl({kTexts, 1, true, kHelpUrl});
const rtext rtext_EncKerrowpost({kTexts, 2, false, "Kerrowpost"});
const rtext rtext_EncMac({kTexts, 3, false, "MacOS"});
const rtext rtext_EncWin({kTexts, 4, false, "Windows"});
const rtext rtext_EncUnix({kTexts, 5, false, "Unix"});
const rtext rtext_EncCompatible({kTexts, 6, false, "Compatible"});
const rtext rtext_StandardMessageForm({kTexts, 7, true, "* Plain Memo"});
const rtext rtext_StandardPrintingForm({kTexts, 8, true, "* Plain Memo"});
const rtext rtext_Dummy({kTexts, 9, true, "-"});
const rtext rtext_Business({kTexts, 10, true, "Business"});
const rtext rtext_Personal({kTexts, 11, true, "Personal"});
const rtext rtext_Friends({kTexts, 12, true, "Friends"});
const rtext rtext_Family({kTexts, 13, true, "Family"});
const rtext rtext_Customers({kTexts, 14, true, "Customers"});
const rtext rtext_Suppliers({kTexts, 15, true, "Suppliers"});
const rtext rtext_Work({kTexts, 16, true, "Work"});
const rtext rtext_Travel({kTexts, 17, true, "Travel"});
const rtext rtext_OldDefaultHelpUrl({kTexts, 18, true, kHelpUrl});

// ---- SSystemNetworkerPrefs ----

void SSystemNetworkerPrefs::CreateDefaults()
{
    wonl = true;
    ctyp = 0;
    cscr = "";
    diwd = false;
    coms = 0;
    krhe = true;
    krhk = 0x11000c11;
    qshe = true;
    qshk = 0x11000113;
    nsnd = psnd = rsnd = 0;
    ncus = pcus = rcus = "";
    repn = true;
    repi = 15;
    flai = true;
}

Data SSystemNetworkerPrefs::Externalize() const
{
    Data r = rec();
    P(wonl); PE(ctyp); P(cscr); P(diwd); PE(coms); P(krhe); P(krhk); P(qshe); P(qshk);
    PE(nsnd); P(ncus); PE(psnd); P(pcus); PE(rsnd); P(rcus); P(repn); P(repi); P(flai);
    return r;
}

void SSystemNetworkerPrefs::Internalize(Data r)
{
    if (r.empty() || !has(r, krCode("rsnd"))) {
        CreateDefaults();
        return;
    }
    G(wonl); GE(ctyp); G(cscr); G(diwd); GE(coms); G(krhe); G(krhk); G(qshe); G(qshk);
    GE(nsnd); G(ncus); GE(psnd); G(pcus); GE(rsnd); G(rcus); G(repn); G(repi); G(flai);
}

bool SSystemNetworkerPrefs::operator==(const SSystemNetworkerPrefs &o) const
{
    return wonl == o.wonl && ctyp == o.ctyp && KrSameText(cscr, o.cscr) && diwd == o.diwd && coms == o.coms
        && krhe == o.krhe && krhk == o.krhk && qshe == o.qshe && qshk == o.qshk && nsnd == o.nsnd
        && KrSameText(ncus, o.ncus) && psnd == o.psnd && KrSameText(pcus, o.pcus) && rsnd == o.rsnd
        && KrSameText(rcus, o.rcus) && repn == o.repn && repi == o.repi && flai == o.flai;
}

// ---- SAccountsNetworkerPrefs ----

void SAccountsNetworkerPrefs::SetPassword(const pascal_string<255> &plain)
{
    mPasScrambled = plain;
    SAccountInfo::ScramblePassword(mPasScrambled);
}

Data SAccountsNetworkerPrefs::Externalize() const
{
    Data r = rec();
    put(r, krCode("mPas"), mPasScrambled);
    P(macc);
    P(oacc);
    return r;
}

void SAccountsNetworkerPrefs::Internalize(Data r)
{
    if (r.empty())
        return;
    G(macc);
    G(oacc);
    if (has(r, krCode("mPas")))
        get(r, krCode("mPas"), mPasScrambled);
    else
        mPasScrambled = macc.ppwdScrambled; // both are scrambled from the key's first character
}

bool SAccountsNetworkerPrefs::operator==(const SAccountsNetworkerPrefs &o) const
{
    return KrSameText(mPasScrambled, o.mPasScrambled) && macc == o.macc && sameList(oacc, o.oacc);
}

// ---- SSendReceiveNetworkerPrefs ----

void SSendReceiveNetworkerPrefs::CreateDefaults()
{
    ddlm = false;
    dsli = 1024;
}

Data SSendReceiveNetworkerPrefs::Externalize() const
{
    Data r = rec();
    P(ddlm); P(dsli);
    return r;
}

void SSendReceiveNetworkerPrefs::Internalize(Data r)
{
    if (r.empty()) {
        CreateDefaults();
        return;
    }
    G(ddlm); G(dsli);
}

bool SSendReceiveNetworkerPrefs::operator==(const SSendReceiveNetworkerPrefs &o) const
{
    return ddlm == o.ddlm && dsli == o.dsli;
}

// ---- SRuntimePrefs ----

void SRuntimePrefs::CreateDefaults()
{
    cnOl = encm = false;
    const unsigned char b4[4] = {0, 0, 1, 3}, s4[4] = {0, 1, 0, 3};
    const uint16_t b7[7] = {125, 125, 100, 210, 25, 200, 1}, s7[7] = {125, 125, 100, 210, 125, 25, 0};
    fillBlock(bprf, b4, b7);
    fillBlock(sprf, s4, s7);
    clok = false;
    dict = dial = 0;
    qslc = false;
    oalc = false;
    oalh = 3;
    iale = false;
    ialh = 3;
    oalx = ialx = kr3D = false;
}

Data SRuntimePrefs::Externalize() const
{
    Data r = rec();
    P(cnOl); P(encm);
    putBlock(r, krCode("bprf"), bprf);
    putBlock(r, krCode("sprf"), sprf);
    P(dQWe); P(dKrO); P(clok); P(dict); P(dial); P(qslc);
    if (!dQPi.empty())
        r.member(krCode("dQPi")) = dQPi;
    P(duve); P(oalc); P(oalh); P(iale); P(ialh); P(oalx); P(ialx); P(kr3D);
    return r;
}

void SRuntimePrefs::Internalize(Data r)
{
    if (r.empty()) {
        CreateDefaults();
        return;
    }
    G(cnOl); G(encm);
    getBlock(r, krCode("bprf"), bprf);
    getBlock(r, krCode("sprf"), sprf);
    G(dQWe); G(dKrO); G(clok); G(dict); G(dial); G(qslc);
    dQPi = Data(r.member(krCode("dQPi")));
    G(duve); G(oalc); G(oalh); G(iale); G(ialh); G(oalx); G(ialx); G(kr3D);
    if (oalh == 0)
        oalh = 3;
    if (ialh == 0)
        ialh = 3;
}

// ---- SSystemClientPrefs ----

void SSystemClientPrefs::CreateLockDefaults()
{
    lcid = false;
    lcit = 15;
    lcoq = false;
}

void SSystemClientPrefs::CreateDefaults()
{
    hurl = rtext_HelpUrl.c_str();
    etoq = false;
    sooq = true;
    CreateLockDefaults();
}

Data SSystemClientPrefs::Externalize() const
{
    Data r = rec();
    P(hurl); P(etoq); P(sooq); P(lcid); P(lcit); P(lcoq);
    return r;
}

void SSystemClientPrefs::Internalize(Data r)
{
    if (r.empty()) {
        CreateDefaults();
        return;
    }
    G(hurl);
    if (StringEqual(hurl, pascal_string<255>(rtext_OldDefaultHelpUrl.c_str())))
        hurl = rtext_HelpUrl.c_str();
    G(etoq); G(sooq);
    if (!has(r, krCode("lcid"))) {
        CreateLockDefaults();
        return;
    }
    G(lcid); G(lcit); G(lcoq);
}

bool SSystemClientPrefs::operator==(const SSystemClientPrefs &o) const
{
    return KrSameText(hurl, o.hurl) && etoq == o.etoq && sooq == o.sooq && lcid == o.lcid && lcit == o.lcit
        && lcoq == o.lcoq;
}

// ---- SSendReceiveClientPrefs ----

void SSendReceiveClientPrefs::CreateDefaults()
{
    seni = true;
    bcts = bcto = false;
    oadd = "";
    acen = false;
    acoi = true;
    acsl = 100;
    dcvc = false;
}

Data SSendReceiveClientPrefs::Externalize() const
{
    Data r = rec();
    P(seni); P(bcts); P(bcto); P(oadd); P(acen); P(acoi); P(acsl); P(dcvc);
    return r;
}

void SSendReceiveClientPrefs::Internalize(Data r)
{
    if (r.empty()) {
        CreateDefaults();
        return;
    }
    G(seni); G(bcts); G(bcto); G(oadd); G(acen); G(acoi); G(acsl); G(dcvc);
}

bool SSendReceiveClientPrefs::operator==(const SSendReceiveClientPrefs &o) const
{
    return seni == o.seni && bcts == o.bcts && bcto == o.bcto && KrSameText(oadd, o.oadd) && acen == o.acen
        && acoi == o.acoi && acsl == o.acsl && dcvc == o.dcvc;
}

// ---- SPagerFaxClientPrefs ----

void SPagerFaxClientPrefs::CreateDefaults()
{
    for (SPagerFaxAddressInfo *e : {&pagr, &cell, &fax}) {
        e->adde = false;
        e->sndi = true;
        e->pstr = "";
        e->astr = e == &fax ? "" : kGatewaySuffix;
    }
}

Data SPagerFaxClientPrefs::Externalize() const
{
    Data r = rec();
    P(pagr); P(cell);
    put(r, krCode("fax "), fax);
    return r;
}

void SPagerFaxClientPrefs::Internalize(Data r)
{
    if (r.empty()) {
        CreateDefaults();
        return;
    }
    G(pagr); G(cell);
    get(r, krCode("fax "), fax);
}

bool SPagerFaxClientPrefs::operator==(const SPagerFaxClientPrefs &o) const
{
    return pagr == o.pagr && cell == o.cell && fax == o.fax;
}

// ---- SSignatureClientPrefs, SVCardClientPrefs ----

Data SSignatureClientPrefs::Externalize() const
{
    Data r = rec();
    P(sigs);
    return r;
}

void SSignatureClientPrefs::Internalize(Data r)
{
    if (!r.empty())
        G(sigs);
}

bool SSignatureClientPrefs::operator==(const SSignatureClientPrefs &o) const { return sameList(sigs, o.sigs); }

Data SVCardClientPrefs::Externalize() const
{
    Data r = rec();
    P(vcrd);
    return r;
}

void SVCardClientPrefs::Internalize(Data r)
{
    if (!r.empty())
        G(vcrd);
}

bool SVCardClientPrefs::operator==(const SVCardClientPrefs &o) const { return sameList(vcrd, o.vcrd); }

// ---- SReadingClientPrefs ----

void SReadingClientPrefs::CreateDefaults()
{
    astq = true;
    qfst = 3;
    actq = true;
    qfco = 16;
    smfm = rtext_StandardMessageForm.c_str();
    smfo = 4;
    smfs = 9;
    sfst = 1;
    apvm = false;
    mrmp = true;
    mpmt = 3;
    shmp = shmw = true;
}

Data SReadingClientPrefs::Externalize() const
{
    Data r = rec();
    P(astq); PE(qfst); P(actq); PE(qfco); P(smfm); P(smfo); P(smfs); PE(sfst); P(apvm); P(mrmp); P(mpmt);
    P(shmp); P(shmw);
    return r;
}

void SReadingClientPrefs::Internalize(Data r)
{
    if (r.empty()) {
        CreateDefaults();
        return;
    }
    G(astq); GE(qfst); G(actq); GE(qfco); G(smfm); G(smfo); G(smfs); GE(sfst); G(apvm); G(mrmp); G(mpmt);
    G(shmp); G(shmw);
}

bool SReadingClientPrefs::operator==(const SReadingClientPrefs &o) const
{
    return astq == o.astq && qfst == o.qfst && actq == o.actq && qfco == o.qfco && KrSameText(smfm, o.smfm)
        && smfo == o.smfo && smfs == o.smfs && sfst == o.sfst && apvm == o.apvm && mrmp == o.mrmp && mpmt == o.mpmt
        && shmp == o.shmp && shmw == o.shmw;
}

// ---- SBehaviorClientPrefs ----

void SBehaviorClientPrefs::CreateDefaults()
{
    fqon = false;
    srtd = 0;
    cade = cafi = cafs = carp = true;
    dfha = drha = 3;
    smwa = sfwa = scwa = smiw = true;
}

Data SBehaviorClientPrefs::Externalize() const
{
    Data r = rec();
    P(fqon); PE(srtd); P(cade); P(cafi); P(cafs); P(carp); PE(dfha); PE(drha); P(smwa); P(sfwa); P(scwa); P(smiw);
    return r;
}

void SBehaviorClientPrefs::Internalize(Data r)
{
    if (r.empty()) {
        CreateDefaults();
        return;
    }
    G(fqon); GE(srtd); G(cade); G(cafi); G(cafs); G(carp); GE(dfha); GE(drha); G(smwa); G(sfwa); G(scwa); G(smiw);
}

bool SBehaviorClientPrefs::operator==(const SBehaviorClientPrefs &o) const
{
    return fqon == o.fqon && srtd == o.srtd && cade == o.cade && cafi == o.cafi && cafs == o.cafs && carp == o.carp
        && dfha == o.dfha && drha == o.drha && smwa == o.smwa && sfwa == o.sfwa && scwa == o.scwa && smiw == o.smiw;
}

// ---- SCompositionClientPrefs ----

void SCompositionClientPrefs::CreateDefaults()
{
    dfor = rtext_StandardMessageForm.c_str();
    dfon = 4;
    dfsi = 9;
    dfst = 1;
    qoms = true;
    qipo = 0;
    qcwr = true;
    qcwf = false;
    qsre = qtis = true;
}

Data SCompositionClientPrefs::Externalize() const
{
    Data r = rec();
    P(dfor); P(dfon); P(dfsi); PE(dfst); P(qoms); PE(qipo); P(qcwr); P(qcwf); P(qsre); P(qtis);
    return r;
}

void SCompositionClientPrefs::Internalize(Data r)
{
    if (r.empty()) {
        CreateDefaults();
        return;
    }
    G(dfor); G(dfon); G(dfsi); GE(dfst); G(qoms); GE(qipo); G(qcwr); G(qcwf); G(qsre); G(qtis);
}

bool SCompositionClientPrefs::operator==(const SCompositionClientPrefs &o) const
{
    return KrSameText(dfor, o.dfor) && dfon == o.dfon && dfsi == o.dfsi && dfst == o.dfst && qoms == o.qoms
        && qipo == o.qipo && qcwr == o.qcwr && qcwf == o.qcwf && qsre == o.qsre && qtis == o.qtis;
}

// ---- SReturnReceiptsClientPrefs ----

void SReturnReceiptsClientPrefs::CreateDefaults()
{
    rrcp = false;
    rrki = 2;
    rrha = 1;
    ExRR = false;
    ExRD = 7;
}

Data SReturnReceiptsClientPrefs::Externalize() const
{
    Data r = rec();
    P(rrcp); PE(rrki); PE(rrha); P(ExRR); P(ExRD);
    return r;
}

void SReturnReceiptsClientPrefs::Internalize(Data r)
{
    if (r.empty()) {
        CreateDefaults();
        return;
    }
    G(rrcp); GE(rrki); GE(rrha); G(ExRR); G(ExRD);
    if (ExRD == 0)
        ExRD = 7;
}

bool SReturnReceiptsClientPrefs::operator==(const SReturnReceiptsClientPrefs &o) const
{
    return rrcp == o.rrcp && rrki == o.rrki && rrha == o.rrha && ExRR == o.ExRR && ExRD == o.ExRD;
}

// ---- SDisplayClientPrefs ----

void SDisplayClientPrefs::CreateDefaults()
{
    tten = true;
    ttde = 2;
    lvft = 0;
    lvsz = 12; // the menu layout of the platform the files come from
    lvna = false;
    mpft = 4;
    mpsz = 10;
    hbtx = hbed = hbsp = false;
    rlfs = 1;
    ulfs = 2;
    dlfs = 7;
    llfs = 1;
    rlfc = ulfc = dlfc = llfc = 3;
    ebin = ebut = false;
}

Data SDisplayClientPrefs::Externalize() const
{
    Data r = rec();
    P(tten); PE(ttde); P(lvft); P(lvsz); P(lvna); P(mpft); P(mpsz); P(hbtx); P(hbed); P(hbsp);
    PE(rlfs); PE(ulfs); PE(dlfs); PE(llfs); PE(rlfc); PE(ulfc); PE(dlfc); PE(llfc); P(ebin); P(ebut);
    return r;
}

void SDisplayClientPrefs::Internalize(Data r)
{
    if (r.empty() || !has(r, krCode("lvft"))) {
        CreateDefaults();
        return;
    }
    G(tten); GE(ttde); G(lvft); G(lvsz); G(lvna); G(mpft); G(mpsz); G(hbtx); G(hbed); G(hbsp);
    GE(rlfs); GE(ulfs); GE(dlfs); GE(llfs); GE(rlfc); GE(ulfc); GE(dlfc); GE(llfc); G(ebin); G(ebut);
}

bool SDisplayClientPrefs::operator==(const SDisplayClientPrefs &o) const
{
    return tten == o.tten && ttde == o.ttde && lvft == o.lvft && lvsz == o.lvsz && lvna == o.lvna && mpft == o.mpft
        && mpsz == o.mpsz && hbtx == o.hbtx && hbed == o.hbed && hbsp == o.hbsp && rlfs == o.rlfs && ulfs == o.ulfs
        && dlfs == o.dlfs && llfs == o.llfs && rlfc == o.rlfc && ulfc == o.ulfc && dlfc == o.dlfc && llfc == o.llfc
        && ebin == o.ebin && ebut == o.ebut;
}

// ---- SMailerEncodingClientPrefs ----

const SEncodingInfo &spamReportEncoding()
{
    static SEncodingInfo e;
    e = encoding(0x7FFFFFFF, rtext_EncCompatible, 0, 0, 1, 1, true);
    e.tecs = "";
    return e;
}

void SMailerEncodingClientPrefs::CreateDefaults()
{
    fenc.clear();
    uenc.clear();
    fenc.push_back(encoding(-1, rtext_EncKerrowpost, 1, 0, 2, 0, false));
    fenc.push_back(encoding(-3, rtext_EncWin, 0, 1, 4, 1, true));
    fenc.push_back(encoding(-2, rtext_EncMac, 0, 1, 2, 0, false));
    fenc.push_back(encoding(-4, rtext_EncUnix, 0, 0, 1, 3, true));
    fenc.push_back(encoding(-5, rtext_EncCompatible, 0, 0, 1, 1, true));
    denc = -5;
}

Data SMailerEncodingClientPrefs::Externalize() const
{
    Data r = rec();
    P(fenc); P(uenc); P(denc);
    return r;
}

void SMailerEncodingClientPrefs::Internalize(Data r)
{
    if (r.empty()) {
        CreateDefaults();
        return;
    }
    G(fenc); G(uenc); G(denc);
}

bool SMailerEncodingClientPrefs::operator==(const SMailerEncodingClientPrefs &o) const
{
    return fenc.size() == o.fenc.size() && uenc.size() == o.uenc.size() && denc == o.denc && sameList(fenc, o.fenc)
        && sameList(uenc, o.uenc);
}

const SEncodingInfo &SMailerEncodingClientPrefs::GetEncoding(int32_t id) const
{
    if (id == 0x7FFFFFFF)
        return spamReportEncoding();
    for (const auto &e : fenc)
        if (e.enid == id)
            return e;
    for (const auto &e : uenc)
        if (e.enid == id)
            return e;
    if (fenc.size() > 4)
        return fenc[4];
    if (!uenc.empty())
        return uenc.front();
    // Nothing stored matches: the compatible profile, as a fixed record.
    static SEncodingInfo fallback;
    fallback = encoding(-5, rtext_EncCompatible, 0, 0, 1, 1, true);
    return fallback;
}

std::vector<long> SMailerEncodingClientPrefs::GetEncodingIdList() const
{
    std::vector<long> ids;
    for (const auto &e : fenc)
        ids.push_back(e.enid);
    for (const auto &e : uenc)
        ids.push_back(e.enid);
    return ids;
}

// ---- SXMailerMappingsClientPrefs ----

void SXMailerMappingsClientPrefs::CreateDefaults()
{
    maps.clear();
    const std::pair<const char *, int32_t> rows[] = {{"kerrowpost*", -1}, {"*mac*", -2},   {"*win*", -3},
                                                     {"*sunos*", -4},     {"*solaris*", -4}, {"*unix*", -4},
                                                     {"*linux*", -4},     {"*bsd*", -4},   {"*", 1}};
    for (const auto &[pattern, id] : rows) {
        SXMailerMapInfo m;
        m.matt = 0;
        m.xmgp = pattern;
        m.meid = id;
        maps.push_back(m);
    }
}

Data SXMailerMappingsClientPrefs::Externalize() const
{
    Data r = rec();
    P(maps);
    return r;
}

void SXMailerMappingsClientPrefs::Internalize(Data r)
{
    if (r.empty()) {
        CreateDefaults();
        return;
    }
    G(maps);
}

bool SXMailerMappingsClientPrefs::operator==(const SXMailerMappingsClientPrefs &o) const { return sameList(maps, o.maps); }

// ---- SCategoriesClientPrefs ----

void SCategoriesClientPrefs::CreateDefaults()
{
    cate.clear();
    const rtext *names[] = {&rtext_Business,  &rtext_Personal,  &rtext_Friends, &rtext_Family,
                            &rtext_Customers, &rtext_Suppliers, &rtext_Work,    &rtext_Travel};
    for (int32_t id = 1; id <= 16; ++id) {
        SCategoryInfo c;
        c.cinf = id <= 8 ? names[id - 1]->c_str() : "";
        c.caid = id;
        cate.push_back(c);
    }
    next = 17;
}

Data SCategoriesClientPrefs::Externalize() const
{
    Data r = rec();
    P(cate); P(next);
    return r;
}

void SCategoriesClientPrefs::Internalize(Data r)
{
    if (r.empty()) {
        CreateDefaults();
        return;
    }
    G(cate); G(next);
}

bool SCategoriesClientPrefs::operator==(const SCategoriesClientPrefs &o) const
{
    return sameList(cate, o.cate) && next == o.next;
}

// ---- SPrintingClientPrefs ----

void SPrintingClientPrefs::CreateDefaults()
{
    spse = true;
    dpft = 1;
    ogft = ogfi = ogfs = false;
    gpfo = 3;
    gpsi = 10;
    gpst = 1;
    lali = true;
    alli = 5;
}

Data SPrintingClientPrefs::Externalize() const
{
    Data r = rec();
    P(spse); PE(dpft); P(ogft); P(ogfi); P(ogfs); P(gpfo); P(gpsi); PE(gpst); P(lali); P(alli);
    return r;
}

void SPrintingClientPrefs::Internalize(Data r)
{
    if (r.empty()) {
        CreateDefaults();
        return;
    }
    G(spse); GE(dpft); G(ogft); G(ogfi); G(ogfs); G(gpfo); G(gpsi); GE(gpst); G(lali); G(alli);
    if (gpst == 0)
        gpst = 1;
}

bool SPrintingClientPrefs::operator==(const SPrintingClientPrefs &o) const
{
    return spse == o.spse && dpft == o.dpft && ogft == o.ogft && ogfi == o.ogfi && ogfs == o.ogfs && gpfo == o.gpfo
        && gpsi == o.gpsi && gpst == o.gpst && lali == o.lali && alli == o.alli;
}

// ---- SContactPrintingClientPrefs ----

namespace {
unsigned long copKey(int i) { return krCode("Cop0") + unsigned(i); }
} // namespace

void SContactPrintingClientPrefs::CreateDefaults()
{
    CopF = 21;
    CopZ = 10;
    CopS = 1;
    Cop.fill(false);
}

Data SContactPrintingClientPrefs::Externalize() const
{
    Data r = rec();
    P(CopF); P(CopZ); PE(CopS);
    for (int i = 0; i < 6; ++i)
        put(r, copKey(i), Cop[size_t(i)]);
    return r;
}

void SContactPrintingClientPrefs::Internalize(Data r)
{
    if (r.empty()) {
        CreateDefaults();
        return;
    }
    G(CopF); G(CopZ); GE(CopS);
    for (int i = 0; i < 6; ++i)
        get(r, copKey(i), Cop[size_t(i)]);
    if (CopF == 0) {
        CopF = 21;
        Cop.fill(true);
    }
    if (CopZ == 0)
        CopZ = 10;
}

bool SContactPrintingClientPrefs::operator==(const SContactPrintingClientPrefs &o) const
{
    return CopF == o.CopF && CopZ == o.CopZ && CopS == o.CopS && Cop == o.Cop;
}

// ---- SContactMiscClientPrefs ----

void SContactMiscClientPrefs::CreateDefaults()
{
    udab = false;
    dabi = 0;
}

Data SContactMiscClientPrefs::Externalize() const
{
    Data r = rec();
    P(udab); P(dabi);
    return r;
}

void SContactMiscClientPrefs::Internalize(Data r)
{
    if (r.empty()) {
        CreateDefaults();
        return;
    }
    G(udab); G(dabi);
}

bool SContactMiscClientPrefs::operator==(const SContactMiscClientPrefs &o) const
{
    return udab == o.udab && dabi == o.dabi;
}

// ---- SAdvanceAppSettingsClientPrefs ----

namespace {
unsigned long rgKey(int i)
{
    const char key[5] = {'r', 'g', char('0' + (i + 1) / 10), char('0' + (i + 1) % 10), 0};
    return krCode(key);
}
} // namespace

void SAdvanceAppSettingsClientPrefs::CreateDefaults()
{
    udfm = eaoq = false;
    for (auto &s : rg)
        s.clear();
}

Data SAdvanceAppSettingsClientPrefs::Externalize() const
{
    Data r = rec();
    P(udfm); P(eaoq);
    for (int i = 0; i < 10; ++i)
        put(r, rgKey(i), rg[size_t(i)]);
    return r;
}

void SAdvanceAppSettingsClientPrefs::Internalize(Data r)
{
    if (r.empty()) {
        CreateDefaults();
        return;
    }
    G(udfm); G(eaoq);
    for (int i = 0; i < 10; ++i)
        get(r, rgKey(i), rg[size_t(i)]);
}

bool SAdvanceAppSettingsClientPrefs::operator==(const SAdvanceAppSettingsClientPrefs &o) const
{
    return udfm == o.udfm && eaoq == o.eaoq && rg == o.rg;
}
