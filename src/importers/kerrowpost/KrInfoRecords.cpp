/*
 * Ties the members of each small preference record to their four-character stored keys, compares
 * records, and scrambles passwords. A KR_FIELDS block is the single list of a record's keys; most
 * records are read through KR_READ_FIELDS, while SAccountInfo and SEncodingInfo read the same kind
 * of list in their own Internalize and then repair values that were absent or zero. The password
 * key is one value shared by the whole program, so it has to be in place before a password is set.
 * Reading and comparing leave passwords in the form they were stored in.
 */
#include "importers/kerrowpost/KrInfoRecords.h"

using krrec::bigEndian;
using krrec::has;
using krrec::ifAny;
using krrec::shortText;

namespace {

// Holds the key in a function-local static, built on the first call, so it is ready however early
// it is asked for. The reference is writable: KrSetPasswordTwist replaces the key through it.
pascal_string<255> &twist()
{
    static pascal_string<255> key("Quennick Kerrowpost");
    return key;
}

// XORs the text with the key, repeating the key as needed, so a second run with the same key
// restores the text. With the built-in key, 'a' (0x61) in first place meets 'Q' (0x51) and becomes
// 0x30.
void scramble(char *text, size_t length)
{
    const pascal_string<255> &key = twist();
    // An empty key leaves the text as it is; without this return the loop would read a key
    // character that does not exist.
    if (key.empty())
        return;
    size_t k = 0;
    for (size_t i = 0; i < length; ++i) {
        text[i] = char(text[i] ^ key.data()[k]);
        // The built-in key has 19 characters, so k runs from 0 to 18 and the twentieth text byte
        // meets the first key character again.
        k = k + 1 < size_t(key.size()) ? k + 1 : 0;
    }
}

} // namespace

// Sizes are compared first because std::equal walks the length of a and would otherwise run past a
// shorter b. Letter case counts.
bool KrSameText(const pascal_string<255> &a, const pascal_string<255> &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

const pascal_string<255> &KrPasswordTwist() { return twist(); }
// Affects later scrambling only: records already in memory keep bytes made with the previous key.
void KrSetPasswordTwist(const pascal_string<255> &key) { twist() = key; }

// ---- SPersonaInfo ----

KR_FIELDS(SPersonaInfo)
{
    // The quoted keys are the stored format, so changing one cuts the member off from existing
    // files. Unsigned numbers go through bigEndian; texts do not.
    visit("peid", bigEndian(self.peid));
    visit("firs", self.firs);
    visit("last", self.last);
    visit("emai", self.emai);
    visit("sigh", bigEndian(self.sigh));
    visit("psid", bigEndian(self.psid));
    visit("vcrh", bigEndian(self.vcrh));
    visit("pvci", bigEndian(self.pvci));
}
KR_READ_FIELDS(SPersonaInfo)

bool SPersonaInfo::operator==(const SPersonaInfo &o) const
{
    return peid == o.peid && KrSameText(firs, o.firs) && KrSameText(last, o.last) && KrSameText(emai, o.emai)
        && sigh == o.sigh && psid == o.psid && vcrh == o.vcrh && pvci == o.pvci;
}

// ---- SMailBoxInfo ----

KR_FIELDS(SMailBoxInfo)
{
    visit("bxid", self.bxid);
    visit("bxna", self.bxna);
    visit("bsub", self.bsub);
    visit("bxch", self.bxch);
    visit("bxsc", self.bxsc);
}
KR_READ_FIELDS(SMailBoxInfo)

bool SMailBoxInfo::operator==(const SMailBoxInfo &o) const
{
    return KrSameText(bxid, o.bxid) && KrSameText(bxna, o.bxna) && bsub == o.bsub && bxch == o.bxch && bxsc == o.bxsc;
}

// ---- SAccountInfo ----

void SAccountInfo::ScramblePassword(pascal_string<255> &password) { scramble(password.data(), size_t(password.size())); }

// Expects plain text. Passing a password that is already scrambled would turn it back into plain
// text, since the operation undoes itself.
void SAccountInfo::SetPopPassword(const pascal_string<255> &plain)
{
    ppwdScrambled = plain;
    ScramblePassword(ppwdScrambled);
}

void SAccountInfo::SetSmtpPassword(const std::string &plain)
{
    pascal_string<255> copy(plain); // a password beyond 255 characters is refused, as when stored
    ScramblePassword(copy);
    // The length is given explicitly because a scrambled byte can be zero: it is whenever a
    // password character equals the key character it meets.
    smapScrambled.assign(copy.data(), size_t(copy.size()));
}

KR_FIELDS(SAccountInfo)
{
    visit("acci", bigEndian(self.acci));
    visit("kr2s", self.kr2s);
    visit("kr3s", self.kr3s);
    visit("inCA", self.inCA);
    visit("accn", self.accn);
    visit("mper", self.mper);
    visit("alia", self.alia);
    visit("shos", self.shos);
    visit("sprt", bigEndian(self.sprt));
    visit("sman", self.sman);
    // Of the two std::string members only this one goes through shortText; sman is visited bare.
    // The bytes handed over are the scrambled ones.
    visit("smap", shortText(self.smapScrambled));
    visit("smus", self.smus);
    visit("paid", self.paid);
    visit("phos", self.phos);
    visit("pprt", bigEndian(self.pprt));
    visit("ppwd", self.ppwdScrambled);
    visit("secp", self.secp);
    visit("lmos", self.lmos);
    visit("cmpe", self.cmpe);
    visit("cmin", bigEndian(self.cmin));
    visit("ExIM", self.ExIM);
    visit("ExIT", bigEndian(self.ExIT));
    visit("ExRM", self.ExRM);
    visit("ExSM", self.ExSM);
    visit("ExSD", bigEndian(self.ExSD));
    visit("smbx", self.smbx);
}

void SAccountInfo::Internalize(Data r)
{
    krrec::readFields(r, KR_LIST(SAccountInfo));
    // Done after the read so that nothing in it can undo the default. A stored false survives;
    // only a missing key gives true, even if the object held false before.
    if (!has(r, krCode("inCA")))
        inCA = true;
    // A zero ExIT counts as unset and resets all three related members: a record with ExIM true,
    // ExIT 0 and ExRM false ends as false, 30 and true. These match the initial values in the
    // struct.
    if (ExIT == 0) {
        ExIM = false;
        ExIT = 30;
        ExRM = true;
    }
    // The same rule for the second pair: ExSM true with ExSD 0 becomes false with 30, while ExSD 7
    // leaves both alone.
    if (ExSD == 0) {
        ExSM = false;
        ExSD = 30;
    }
}

// Passwords are compared scrambled, so one plain password stored under two different keys can make
// two accounts unequal.
bool SAccountInfo::operator==(const SAccountInfo &o) const
{
    return acci == o.acci && kr2s == o.kr2s && kr3s == o.kr3s && inCA == o.inCA && KrSameText(accn, o.accn)
        && mper == o.mper && krrec::sameList(alia, o.alia) && KrSameText(shos, o.shos) && sprt == o.sprt && sman == o.sman
        && smapScrambled == o.smapScrambled && smus == o.smus && KrSameText(paid, o.paid) && KrSameText(phos, o.phos)
        && pprt == o.pprt && KrSameText(ppwdScrambled, o.ppwdScrambled) && secp == o.secp && lmos == o.lmos
        && cmpe == o.cmpe && cmin == o.cmin && ExIM == o.ExIM && ExIT == o.ExIT && ExRM == o.ExRM && ExSM == o.ExSM
        && ExSD == o.ExSD && krrec::sameList(smbx, o.smbx);
}

// ---- SPagerFaxAddressInfo ----

KR_FIELDS(SPagerFaxAddressInfo)
{
    visit("adde", self.adde);
    visit("sndi", self.sndi);
    visit("pstr", self.pstr);
    visit("astr", self.astr);
}
KR_READ_FIELDS(SPagerFaxAddressInfo)

bool SPagerFaxAddressInfo::operator==(const SPagerFaxAddressInfo &o) const
{
    return adde == o.adde && sndi == o.sndi && KrSameText(pstr, o.pstr) && KrSameText(astr, o.astr);
}

// ---- SSignatureInfo ----

KR_FIELDS(SSignatureInfo)
{
    visit("sigi", bigEndian(self.sigi));
    visit("sgna", self.sgna);
    // The trailing space belongs to the key, which must be four characters long.
    visit("sig ", self.sig);
    visit("irli", self.irli);
}
KR_READ_FIELDS(SSignatureInfo)

bool SSignatureInfo::operator==(const SSignatureInfo &o) const
{
    return sigi == o.sigi && KrSameText(sgna, o.sgna) && sig == o.sig && irli == o.irli;
}

// ---- SVCardInfo ----

KR_FIELDS(SVCardInfo)
{
    visit("vcid", bigEndian(self.vcid));
    visit("vcna", self.vcna);
    visit("vcda", ifAny(self.vcda));
}
KR_READ_FIELDS(SVCardInfo)

bool SVCardInfo::operator==(const SVCardInfo &o) const
{
    return vcid == o.vcid && KrSameText(vcna, o.vcna) && vcda == o.vcda;
}

// ---- SEncodingInfo ----

KR_FIELDS(SEncodingInfo)
{
    // The signed numbers of this record are visited without bigEndian, unlike the unsigned ids
    // above; the same holds for the mailer mappings and categories below.
    visit("enid", self.enid);
    visit("enna", self.enna);
    visit("foen", self.foen);
    visit("tefo", self.tefo);
    visit("tecs", self.tecs);
    visit("teen", self.teen);
    visit("wra_", self.wra_);
    visit("twp_", self.twp_);
    visit("fifo", self.fifo);
    visit("fien", self.fien);
    visit("fiex", self.fiex);
}

void SEncodingInfo::Internalize(Data r)
{
    krrec::readFields(r, KR_LIST(SEncodingInfo));
    // Needs enid, so it must follow the read. When the key is missing, enid -1 or -2 gives false
    // and another value, such as 0, gives true; a stored fiex is kept whatever enid is.
    if (!has(r, krCode("fiex")))
        fiex = !(enid == -1 || enid == -2);
}

bool SEncodingInfo::operator==(const SEncodingInfo &o) const
{
    return enid == o.enid && KrSameText(enna, o.enna) && foen == o.foen && tefo == o.tefo && KrSameText(tecs, o.tecs)
        && teen == o.teen && wra_ == o.wra_ && twp_ == o.twp_ && fifo == o.fifo && fien == o.fien && fiex == o.fiex;
}

// ---- SXMailerMapInfo ----

KR_FIELDS(SXMailerMapInfo)
{
    visit("matt", self.matt);
    visit("xmgp", self.xmgp);
    visit("meid", self.meid);
}
KR_READ_FIELDS(SXMailerMapInfo)

bool SXMailerMapInfo::operator==(const SXMailerMapInfo &o) const
{
    return matt == o.matt && KrSameText(xmgp, o.xmgp) && meid == o.meid;
}

// ---- SCategoryInfo ----

KR_FIELDS(SCategoryInfo)
{
    visit("cinf", self.cinf);
    visit("caid", self.caid);
}
KR_READ_FIELDS(SCategoryInfo)

bool SCategoryInfo::operator==(const SCategoryInfo &o) const { return KrSameText(cinf, o.cinf) && caid == o.caid; }
