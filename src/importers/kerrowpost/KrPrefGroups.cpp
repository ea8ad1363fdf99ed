/*
 * Defines what the preference groups contain when nothing is stored, which members are stored
 * under which keys, and how two groups compare. A stored item reaches a group through Internalize,
 * which hands the group's KR_FIELDS list to the krrec readers and falls back to CreateDefaults or,
 * in a few groups, leaves the members alone when the item is empty. Several groups then correct
 * members after the read, so those steps have to stay behind it. A new member has to be added by
 * hand to the field list, to CreateDefaults and to operator==, because nothing ties the three
 * together.
 */
#include "importers/kerrowpost/KrPrefGroups.h"

#include "importers/kerrowpost/RText.h"
#include "importers/kerrowpost/StringUtils.h"

#include <cstring>

using krrec::bytes;
using krrec::enumeration;
using krrec::has;
using krrec::ifAny;

// Members whose key is the member's own name: F a value, FE a 32-bit enumeration.
#define F(f) visit(#f, self.f)
// The key comes from the spelling of the member, so renaming a member passed to F or FE also
// changes the key it is stored under. Choosing F or FE is part of the stored form too.
#define FE(f) visit(#f, enumeration(self.f))

namespace {

const char kTexts[] = "Mail Importers/Kerrowpost Importer/KRPrefs/Data/KrNewPrefsData";
const char kHelpUrl[] = "https://www.quennick.example/kerrowpost/help/";
// The paging gateway's domain that new pager and cell entries append to the number.
const char kGatewaySuffix[] = "@pager.quennick.example";

// Copies the value in the machine's own byte order, and memcpy avoids any alignment demand on the
// offset. There is no range check: at + 2 must stay within the block's 104 bytes. The highest
// offset used here is 78 + 6 * 2 = 90, which ends at byte 91.
void set16(SRuntimePrefs::Block &b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

// Lays out one block: four 16-bit values at bytes 0 to 7, bytes4 at 8 to 11, and seven 16-bit
// values at 78 to 91. Bytes 12 to 77 and 92 to 103 stay zero.
void fillBlock(SRuntimePrefs::Block &b, const unsigned char bytes4[4], const uint16_t seven[7])
{
    // Has to come first. It clears the gaps that the writes below don't touch, which could hold
    // bytes from an earlier read.
    b.fill(0);
    const uint16_t rect[4] = {50, 50, 550, 750};
    for (int i = 0; i < 4; ++i)
        set16(b, size_t(i) * 2, rect[i]);
    std::memcpy(b.data() + 8, bytes4, 4);
    for (int i = 0; i < 7; ++i)
        set16(b, 78 + size_t(i) * 2, seven[i]);
}

// Builds a record from the parts that differ between the built-in encodings and fills in the parts
// they share, such as tecs and teen. A caller that needs another value there changes it on the
// result, as spamReportEncoding does with tecs.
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
    // Every member is assigned, so no value from an earlier read survives when Internalize falls
    // back to this.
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

KR_FIELDS(SSystemNetworkerPrefs)
{
    F(wonl); FE(ctyp); F(cscr); F(diwd); FE(coms); F(krhe); F(krhk); F(qshe); F(qshk);
    FE(nsnd); F(ncus); FE(psnd); F(pcus); FE(rsnd); F(rcus); F(repn); F(repi); F(flai);
}

void SSystemNetworkerPrefs::Internalize(Data r)
{
    // The presence of rsnd decides whether the item is used at all. An item that holds only repi =
    // 30 is dropped as a whole, and repi becomes 15.
    if (r.empty() || !has(r, krCode("rsnd"))) {
        CreateDefaults();
        return;
    }
    krrec::readFields(r, KR_LIST(SSystemNetworkerPrefs));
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
    // Copies first and scrambles the copy, so the caller's text is unchanged and the member holds
    // the form that the field list stores. Pass readable text: the stored form would go through
    // ScramblePassword a second time.
    mPasScrambled = plain;
    SAccountInfo::ScramblePassword(mPasScrambled);
}

KR_FIELDS(SAccountsNetworkerPrefs)
{
    // The key is spelled out because the member's name is longer than the four characters of a
    // key.
    visit("mPas", self.mPasScrambled);
    F(macc);
    F(oacc);
}

void SAccountsNetworkerPrefs::Internalize(Data r)
{
    // An empty item leaves the group as it was, including accounts from an earlier read.
    // CreateDefaults is empty for this group, so calling it here would change nothing.
    if (r.empty())
        return;
    krrec::readFields(r, KR_LIST(SAccountsNetworkerPrefs));
    // Runs after the read because it depends on the macc that the read has just filled. The value
    // is copied as it stands, with no call to ScramblePassword.
    if (!has(r, krCode("mPas")))
        mPasScrambled = macc.ppwdScrambled; // both are scrambled from the key's first character
}

bool SAccountsNetworkerPrefs::operator==(const SAccountsNetworkerPrefs &o) const
{
    return KrSameText(mPasScrambled, o.mPasScrambled) && macc == o.macc && krrec::sameList(oacc, o.oacc);
}

// ---- SSendReceiveNetworkerPrefs ----

void SSendReceiveNetworkerPrefs::CreateDefaults()
{
    ddlm = false;
    dsli = 1024;
}

KR_FIELDS(SSendReceiveNetworkerPrefs)
{
    F(ddlm); F(dsli);
}

// This group needs no correction after the read, so the macro takes the place of a handwritten
// Internalize. A group that must repair a member afterwards writes its own, as SRuntimePrefs does.
KR_READ_FIELDS_OR_DEFAULTS(SSendReceiveNetworkerPrefs)

bool SSendReceiveNetworkerPrefs::operator==(const SSendReceiveNetworkerPrefs &o) const
{
    return ddlm == o.ddlm && dsli == o.dsli;
}

// ---- SRuntimePrefs ----

void SRuntimePrefs::CreateDefaults()
{
    // dQWe, dKrO, dQPi and duve have no default here and keep the value they already have.
    cnOl = encm = false;
    const unsigned char b4[4] = {0, 0, 1, 3}, s4[4] = {0, 1, 0, 3};
    // The two rows differ only in their last three entries. The final 1 of b7 lands in bytes 90
    // and 91 of bprf, where sprf gets 0.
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

KR_FIELDS(SRuntimePrefs)
{
    F(cnOl); F(encm);
    // Both blocks are passed as raw bytes, so the 16-bit values inside them keep the byte order in
    // which set16 wrote them.
    visit("bprf", bytes(self.bprf));
    visit("sprf", bytes(self.sprf));
    F(dQWe); F(dKrO); F(clok); F(dict); F(dial); F(qslc);
    visit("dQPi", ifAny(self.dQPi));
    F(duve); F(oalc); F(oalh); F(iale); F(ialh); F(oalx); F(ialx); F(kr3D);
}

void SRuntimePrefs::Internalize(Data r)
{
    // A false result ends the work here, since the corrections below are meant for values that
    // came from an item.
    if (!krrec::readFieldsOrDefaults(*this, r, KR_LIST(SRuntimePrefs)))
        return;
    // A stored 0 counts as not set and becomes 3, the same value as in CreateDefaults. A stored 5
    // stays 5.
    if (oalh == 0)
        oalh = 3;
    if (ialh == 0)
        ialh = 3;
}

// ---- SSystemClientPrefs ----

void SSystemClientPrefs::CreateLockDefaults()
{
    // Kept apart from CreateDefaults so that Internalize can reset these three members alone and
    // leave the rest of the item's values in place.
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

KR_FIELDS(SSystemClientPrefs)
{
    F(hurl); F(etoq); F(sooq); F(lcid); F(lcit); F(lcoq);
}

void SSystemClientPrefs::Internalize(Data r)
{
    if (!krrec::readFieldsOrDefaults(*this, r, KR_LIST(SSystemClientPrefs)))
        return;
    // Replaces only text that equals the old default. Any other stored address is kept.
    if (StringEqual(hurl, pascal_string<255>(rtext_OldDefaultHelpUrl.c_str())))
        hurl = rtext_HelpUrl.c_str();
    // Without lcid the three lock members are reset together, even if the item did hold lcit or
    // lcoq. It follows the read so that the defaults have the last word.
    if (!has(r, krCode("lcid")))
        CreateLockDefaults();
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

KR_FIELDS(SSendReceiveClientPrefs)
{
    F(seni); F(bcts); F(bcto); F(oadd); F(acen); F(acoi); F(acsl); F(dcvc);
}

KR_READ_FIELDS_OR_DEFAULTS(SSendReceiveClientPrefs)

bool SSendReceiveClientPrefs::operator==(const SSendReceiveClientPrefs &o) const
{
    return seni == o.seni && bcts == o.bcts && bcto == o.bcto && KrSameText(oadd, o.oadd) && acen == o.acen
        && acoi == o.acoi && acsl == o.acsl && dcvc == o.dcvc;
}

// ---- SPagerFaxClientPrefs ----

void SPagerFaxClientPrefs::CreateDefaults()
{
    // Looping over addresses changes the members themselves, where a list of plain values would
    // only change copies.
    for (SPagerFaxAddressInfo *e : {&pagr, &cell, &fax}) {
        e->adde = false;
        e->sndi = true;
        e->pstr = "";
        // Comparing addresses singles out the fax entry: pagr and cell start with the gateway
        // suffix, fax with no text.
        e->astr = e == &fax ? "" : kGatewaySuffix;
    }
}

KR_FIELDS(SPagerFaxClientPrefs)
{
    F(pagr); F(cell);
    // Keys are four characters long, so this one is padded with a space. F(fax) would produce a
    // key of three characters.
    visit("fax ", self.fax);
}

KR_READ_FIELDS_OR_DEFAULTS(SPagerFaxClientPrefs)

bool SPagerFaxClientPrefs::operator==(const SPagerFaxClientPrefs &o) const
{
    return pagr == o.pagr && cell == o.cell && fax == o.fax;
}

// ---- SSignatureClientPrefs, SVCardClientPrefs ----

KR_FIELDS(SSignatureClientPrefs)
{
    F(sigs);
}

void SSignatureClientPrefs::Internalize(Data r)
{
    // An empty item changes nothing here, so signatures that are already in sigs stay. This
    // differs from the groups that fall back to their defaults.
    if (!r.empty())
        krrec::readFields(r, KR_LIST(SSignatureClientPrefs));
}

bool SSignatureClientPrefs::operator==(const SSignatureClientPrefs &o) const { return krrec::sameList(sigs, o.sigs); }

KR_FIELDS(SVCardClientPrefs)
{
    F(vcrd);
}

void SVCardClientPrefs::Internalize(Data r)
{
    // The same rule as for the signatures: an empty item leaves vcrd untouched.
    if (!r.empty())
        krrec::readFields(r, KR_LIST(SVCardClientPrefs));
}

bool SVCardClientPrefs::operator==(const SVCardClientPrefs &o) const { return krrec::sameList(vcrd, o.vcrd); }

// ---- SReadingClientPrefs ----

void SReadingClientPrefs::CreateDefaults()
{
    astq = true;
    qfst = 3;
    actq = true;
    qfco = 16;
    // The name is copied in as text, so a later change to rtext_StandardMessageForm doesn't reach
    // values that are already stored.
    smfm = rtext_StandardMessageForm.c_str();
    smfo = 4;
    smfs = 9;
    sfst = 1;
    apvm = false;
    mrmp = true;
    mpmt = 3;
    shmp = shmw = true;
}

KR_FIELDS(SReadingClientPrefs)
{
    F(astq); FE(qfst); F(actq); FE(qfco); F(smfm); F(smfo); F(smfs); FE(sfst); F(apvm); F(mrmp); F(mpmt);
    F(shmp); F(shmw);
}

KR_READ_FIELDS_OR_DEFAULTS(SReadingClientPrefs)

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

KR_FIELDS(SBehaviorClientPrefs)
{
    F(fqon); FE(srtd); F(cade); F(cafi); F(cafs); F(carp); FE(dfha); FE(drha); F(smwa); F(sfwa); F(scwa); F(smiw);
}

KR_READ_FIELDS_OR_DEFAULTS(SBehaviorClientPrefs)

bool SBehaviorClientPrefs::operator==(const SBehaviorClientPrefs &o) const
{
    return fqon == o.fqon && srtd == o.srtd && cade == o.cade && cafi == o.cafi && cafs == o.cafs && carp == o.carp
        && dfha == o.dfha && drha == o.drha && smwa == o.smwa && sfwa == o.sfwa && scwa == o.scwa && smiw == o.smiw;
}

// ---- SCompositionClientPrefs ----

void SCompositionClientPrefs::CreateDefaults()
{
    // Starts from the same form text and the same 4, 9 and 1 that SReadingClientPrefs gives to
    // smfm, smfo, smfs and sfst. The two groups hold separate copies, so changing one default
    // leaves the other as it is.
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

KR_FIELDS(SCompositionClientPrefs)
{
    F(dfor); F(dfon); F(dfsi); FE(dfst); F(qoms); FE(qipo); F(qcwr); F(qcwf); F(qsre); F(qtis);
}

KR_READ_FIELDS_OR_DEFAULTS(SCompositionClientPrefs)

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

KR_FIELDS(SReturnReceiptsClientPrefs)
{
    F(rrcp); FE(rrki); FE(rrha); F(ExRR); F(ExRD);
}

void SReturnReceiptsClientPrefs::Internalize(Data r)
{
    if (!krrec::readFieldsOrDefaults(*this, r, KR_LIST(SReturnReceiptsClientPrefs)))
        return;
    // A stored 0 is taken as not set and becomes the default of 7, so 0 can't be kept as a
    // setting.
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

KR_FIELDS(SDisplayClientPrefs)
{
    F(tten); FE(ttde); F(lvft); F(lvsz); F(lvna); F(mpft); F(mpsz); F(hbtx); F(hbed); F(hbsp);
    FE(rlfs); FE(ulfs); FE(dlfs); FE(llfs); FE(rlfc); FE(ulfc); FE(dlfc); FE(llfc); F(ebin); F(ebut);
}

void SDisplayClientPrefs::Internalize(Data r)
{
    // Tests whether lvft is present, not what it holds: a stored 0 is valid and is also the
    // default. An item without the key is dropped as a whole.
    if (r.empty() || !has(r, krCode("lvft"))) {
        CreateDefaults();
        return;
    }
    krrec::readFields(r, KR_LIST(SDisplayClientPrefs));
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
    // One shared record serves every call and is rewritten each time, so the returned reference
    // stays valid but calls must not overlap between threads.
    static SEncodingInfo e;
    e = encoding(0x7FFFFFFF, rtext_EncCompatible, 0, 0, 1, 1, true);
    // Undoes the character set that encoding() fills in for each record.
    e.tecs = "";
    return e;
}

void SMailerEncodingClientPrefs::CreateDefaults()
{
    // Both lists are emptied first, because the additions below would otherwise follow the records
    // of an earlier read and repeat their ids.
    fenc.clear();
    uenc.clear();
    // The order matters: GetEncoding falls back to fenc[4], which is the fifth record added here,
    // the compatible one with id -5. Put a new record after it, or change that index too.
    fenc.push_back(encoding(-1, rtext_EncKerrowpost, 1, 0, 2, 0, false));
    fenc.push_back(encoding(-3, rtext_EncWin, 0, 1, 4, 1, true));
    fenc.push_back(encoding(-2, rtext_EncMac, 0, 1, 2, 0, false));
    fenc.push_back(encoding(-4, rtext_EncUnix, 0, 0, 1, 3, true));
    fenc.push_back(encoding(-5, rtext_EncCompatible, 0, 0, 1, 1, true));
    // This is an id, not a position. It names the record just placed at fenc[4].
    denc = -5;
}

KR_FIELDS(SMailerEncodingClientPrefs)
{
    F(fenc); F(uenc); F(denc);
}

KR_READ_FIELDS_OR_DEFAULTS(SMailerEncodingClientPrefs)

bool SMailerEncodingClientPrefs::operator==(const SMailerEncodingClientPrefs &o) const
{
    return fenc.size() == o.fenc.size() && uenc.size() == o.uenc.size() && denc == o.denc
        && krrec::sameList(fenc, o.fenc) && krrec::sameList(uenc, o.uenc);
}

// Looks for the id in fenc, then in uenc, and then works through a chain of fallbacks, so the
// caller gets a record for any id. The result may refer to an element of either list, so don't
// keep it across a change to them.
const SEncodingInfo &SMailerEncodingClientPrefs::GetEncoding(int32_t id) const
{
    // Tested before the lists, so a stored record with this id would not be returned.
    if (id == 0x7FFFFFFF)
        return spamReportEncoding();
    // fenc is searched first, so its record wins if the same id is also in uenc.
    for (const auto &e : fenc)
        if (e.enid == id)
            return e;
    for (const auto &e : uenc)
        if (e.enid == id)
            return e;
    // With the default lists an unknown id such as 42 ends here and gives the record with id -5.
    // If fenc holds four records or fewer, the first record of uenc is tried next. The size test
    // is what makes index 4 valid.
    if (fenc.size() > 4)
        return fenc[4];
    if (!uenc.empty())
        return uenc.front();
    // Nothing stored matches: the compatible profile, as a fixed record.
    static SEncodingInfo fallback;
    // Filled with the same values as the fifth default record, so a group with both lists empty
    // behaves like one with the defaults.
    fallback = encoding(-5, rtext_EncCompatible, 0, 0, 1, 1, true);
    return fallback;
}

std::vector<long> SMailerEncodingClientPrefs::GetEncodingIdList() const
{
    // Ids come out in list order, fenc before uenc, and repeats are kept. The defaults give -1,
    // -3, -2, -4, -5. The special id 0x7FFFFFFF that GetEncoding accepts isn't added.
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
    // The negative ids match the default records in SMailerEncodingClientPrefs, so the two sets
    // must change together. The 1 has no such record: GetEncoding(1) on the default lists falls
    // back to the one with id -5. The catch-all pattern stands last, which matters to a lookup
    // that takes the first match.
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

KR_FIELDS(SXMailerMappingsClientPrefs)
{
    F(maps);
}

KR_READ_FIELDS_OR_DEFAULTS(SXMailerMappingsClientPrefs)

bool SXMailerMappingsClientPrefs::operator==(const SXMailerMappingsClientPrefs &o) const
{
    return krrec::sameList(maps, o.maps);
}

// ---- SCategoriesClientPrefs ----

void SCategoriesClientPrefs::CreateDefaults()
{
    cate.clear();
    const rtext *names[] = {&rtext_Business,  &rtext_Personal,  &rtext_Friends, &rtext_Family,
                            &rtext_Customers, &rtext_Suppliers, &rtext_Work,    &rtext_Travel};
    // Makes sixteen categories with ids 1 to 16, of which the first eight have names. The test on
    // id also keeps the index inside names: id 8 reads names[7], Travel, and id 9 gets an empty
    // name without touching the array.
    for (int32_t id = 1; id <= 16; ++id) {
        SCategoryInfo c;
        c.cinf = id <= 8 ? names[id - 1]->c_str() : "";
        c.caid = id;
        cate.push_back(c);
    }
    // One above the highest id made by the loop, so it has to change with the loop's limit.
    next = 17;
}

KR_FIELDS(SCategoriesClientPrefs)
{
    F(cate); F(next);
}

KR_READ_FIELDS_OR_DEFAULTS(SCategoriesClientPrefs)

bool SCategoriesClientPrefs::operator==(const SCategoriesClientPrefs &o) const
{
    return krrec::sameList(cate, o.cate) && next == o.next;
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

KR_FIELDS(SPrintingClientPrefs)
{
    F(spse); FE(dpft); F(ogft); F(ogfi); F(ogfs); F(gpfo); F(gpsi); FE(gpst); F(lali); F(alli);
}

void SPrintingClientPrefs::Internalize(Data r)
{
    if (!krrec::readFieldsOrDefaults(*this, r, KR_LIST(SPrintingClientPrefs)))
        return;
    // A stored 0 is replaced by the default of 1.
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
// Adds the index to the code of the key, which relies on the last character being in the lowest
// byte: 3 turns Cop0 into Cop3. This works for single digits, so i must stay between 0 and 9.
unsigned long copKey(int i) { return krCode("Cop0") + unsigned(i); }
} // namespace

void SContactPrintingClientPrefs::CreateDefaults()
{
    CopF = 21;
    CopZ = 10;
    CopS = 1;
    Cop.fill(false);
}

KR_FIELDS(SContactPrintingClientPrefs)
{
    F(CopF); F(CopZ); FE(CopS);
    // Stores one item per flag, under Cop0 to Cop5. The limit has to match the size of the Cop
    // array.
    for (int i = 0; i < 6; ++i)
        visit(copKey(i), self.Cop[size_t(i)]);
}

void SContactPrintingClientPrefs::Internalize(Data r)
{
    if (!krrec::readFieldsOrDefaults(*this, r, KR_LIST(SContactPrintingClientPrefs)))
        return;
    // A CopF of 0 means that no choice was stored, so the flags that were read are overwritten as
    // well. They become true here, while CreateDefaults sets them to false.
    if (CopF == 0) {
        CopF = 21;
        Cop.fill(true);
    }
    // Checked separately from CopF, so an item with a valid CopF and a CopZ of 0 keeps its flags
    // and only gets the 10.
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

KR_FIELDS(SContactMiscClientPrefs)
{
    F(udab); F(dabi);
}

KR_READ_FIELDS_OR_DEFAULTS(SContactMiscClientPrefs)

bool SContactMiscClientPrefs::operator==(const SContactMiscClientPrefs &o) const
{
    return udab == o.udab && dabi == o.dabi;
}

// ---- SAdvanceAppSettingsClientPrefs ----

namespace {
unsigned long rgKey(int i)
{
    // Turns a position counted from 0 into a two-digit number counted from 1: 0 gives rg01, and 9
    // gives rg10 because (9 + 1) / 10 is 1 and the remainder is 0. The closing zero ends the text
    // for krCode.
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

KR_FIELDS(SAdvanceAppSettingsClientPrefs)
{
    F(udfm); F(eaoq);
    // Must cover exactly the ten entries of rg. A larger limit would index past the array, and a
    // smaller one would leave entries out of the stored item.
    for (int i = 0; i < 10; ++i)
        visit(rgKey(i), self.rg[size_t(i)]);
}

KR_READ_FIELDS_OR_DEFAULTS(SAdvanceAppSettingsClientPrefs)

bool SAdvanceAppSettingsClientPrefs::operator==(const SAdvanceAppSettingsClientPrefs &o) const
{
    return udfm == o.udfm && eaoq == o.eaoq && rg == o.rg;
}
