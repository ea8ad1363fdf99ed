#include "importers/kerrowpost/KrInfoRecords.h"

#include <arpa/inet.h>

using krrec::get;
using krrec::has;
using krrec::put;

namespace {

pascal_string<255> &twist()
{
    static pascal_string<255> key("Quennick Kerrowpost");
    return key;
}

uint32_t be32(uint32_t v) { return htonl(v); }
uint16_t be16(uint16_t v) { return htons(v); }

template <typename T> bool sameList(const std::vector<T> &a, const std::vector<T> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

void scramble(char *text, size_t length)
{
    const pascal_string<255> &key = twist();
    if (key.empty())
        return;
    size_t k = 0;
    for (size_t i = 0; i < length; ++i) {
        text[i] = char(text[i] ^ key.data()[k]);
        k = k + 1 < size_t(key.size()) ? k + 1 : 0;
    }
}

// A big-endian 32/16-bit member, whatever the machine.
void putBE(Data &r, unsigned long key, uint32_t v) { put(r, key, (unsigned int)be32(v)); }
void putBE(Data &r, unsigned long key, uint16_t v) { put(r, key, (unsigned short)be16(v)); }
void getBE(const Data &r, unsigned long key, uint32_t &v)
{
    unsigned int raw = 0;
    get(r, key, raw);
    v = ntohl(raw);
}
void getBE(const Data &r, unsigned long key, uint16_t &v)
{
    unsigned short raw = 0;
    get(r, key, raw);
    v = ntohs(raw);
}

} // namespace

bool KrSameText(const pascal_string<255> &a, const pascal_string<255> &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

const pascal_string<255> &KrPasswordTwist() { return twist(); }
void KrSetPasswordTwist(const pascal_string<255> &key) { twist() = key; }

// ---- SPersonaInfo ----

Data SPersonaInfo::Externalize() const
{
    Data r = DataRec(krCode("reco"));
    putBE(r, krCode("peid"), peid);
    put(r, krCode("firs"), firs);
    put(r, krCode("last"), last);
    put(r, krCode("emai"), emai);
    putBE(r, krCode("sigh"), sigh);
    putBE(r, krCode("psid"), psid);
    putBE(r, krCode("vcrh"), vcrh);
    putBE(r, krCode("pvci"), pvci);
    return r;
}

void SPersonaInfo::Internalize(Data r)
{
    getBE(r, krCode("peid"), peid);
    get(r, krCode("firs"), firs);
    get(r, krCode("last"), last);
    get(r, krCode("emai"), emai);
    getBE(r, krCode("sigh"), sigh);
    getBE(r, krCode("psid"), psid);
    getBE(r, krCode("vcrh"), vcrh);
    getBE(r, krCode("pvci"), pvci);
}

bool SPersonaInfo::operator==(const SPersonaInfo &o) const
{
    return peid == o.peid && KrSameText(firs, o.firs) && KrSameText(last, o.last) && KrSameText(emai, o.emai)
        && sigh == o.sigh && psid == o.psid && vcrh == o.vcrh && pvci == o.pvci;
}

// ---- SMailBoxInfo ----

Data SMailBoxInfo::Externalize() const
{
    Data r = DataRec(krCode("reco"));
    put(r, krCode("bxid"), bxid);
    put(r, krCode("bxna"), bxna);
    put(r, krCode("bsub"), bsub);
    put(r, krCode("bxch"), bxch);
    put(r, krCode("bxsc"), bxsc);
    return r;
}

void SMailBoxInfo::Internalize(Data r)
{
    get(r, krCode("bxid"), bxid);
    get(r, krCode("bxna"), bxna);
    get(r, krCode("bsub"), bsub);
    get(r, krCode("bxch"), bxch);
    get(r, krCode("bxsc"), bxsc);
}

bool SMailBoxInfo::operator==(const SMailBoxInfo &o) const
{
    return KrSameText(bxid, o.bxid) && KrSameText(bxna, o.bxna) && bsub == o.bsub && bxch == o.bxch && bxsc == o.bxsc;
}

// ---- SAccountInfo ----

void SAccountInfo::ScramblePassword(pascal_string<255> &password) { scramble(password.data(), size_t(password.size())); }

void SAccountInfo::SetPopPassword(const pascal_string<255> &plain)
{
    ppwdScrambled = plain;
    ScramblePassword(ppwdScrambled);
}

void SAccountInfo::SetSmtpPassword(const std::string &plain)
{
    pascal_string<255> copy(plain); // a password beyond 255 characters is refused, as when stored
    ScramblePassword(copy);
    smapScrambled.assign(copy.data(), size_t(copy.size()));
}

Data SAccountInfo::Externalize() const
{
    Data r = DataRec(krCode("reco"));
    putBE(r, krCode("acci"), acci);
    put(r, krCode("kr2s"), kr2s);
    put(r, krCode("kr3s"), kr3s);
    put(r, krCode("inCA"), inCA);
    put(r, krCode("accn"), accn);
    put(r, krCode("mper"), mper);
    put(r, krCode("alia"), alia);
    put(r, krCode("shos"), shos);
    putBE(r, krCode("sprt"), sprt);
    put(r, krCode("sman"), sman);
    put(r, krCode("smap"), smapScrambled);
    put(r, krCode("smus"), smus);
    put(r, krCode("paid"), paid);
    put(r, krCode("phos"), phos);
    putBE(r, krCode("pprt"), pprt);
    put(r, krCode("ppwd"), ppwdScrambled);
    put(r, krCode("secp"), secp);
    put(r, krCode("lmos"), lmos);
    put(r, krCode("cmpe"), cmpe);
    putBE(r, krCode("cmin"), cmin);
    put(r, krCode("ExIM"), ExIM);
    putBE(r, krCode("ExIT"), ExIT);
    put(r, krCode("ExRM"), ExRM);
    put(r, krCode("ExSM"), ExSM);
    putBE(r, krCode("ExSD"), ExSD);
    put(r, krCode("smbx"), smbx);
    return r;
}

void SAccountInfo::Internalize(Data r)
{
    getBE(r, krCode("acci"), acci);
    get(r, krCode("kr2s"), kr2s);
    get(r, krCode("kr3s"), kr3s);
    get(r, krCode("inCA"), inCA);
    get(r, krCode("accn"), accn);
    get(r, krCode("mper"), mper);
    get(r, krCode("alia"), alia);
    get(r, krCode("shos"), shos);
    getBE(r, krCode("sprt"), sprt);
    get(r, krCode("sman"), sman);
    {
        pascal_string<255> stored; // the stored form is bounded like the field it came from
        get(r, krCode("smap"), stored);
        smapScrambled.assign(stored.data(), size_t(stored.size()));
    }
    get(r, krCode("smus"), smus);
    get(r, krCode("paid"), paid);
    get(r, krCode("phos"), phos);
    getBE(r, krCode("pprt"), pprt);
    get(r, krCode("ppwd"), ppwdScrambled);
    get(r, krCode("secp"), secp);
    get(r, krCode("lmos"), lmos);
    get(r, krCode("cmpe"), cmpe);
    getBE(r, krCode("cmin"), cmin);
    get(r, krCode("ExIM"), ExIM);
    getBE(r, krCode("ExIT"), ExIT);
    get(r, krCode("ExRM"), ExRM);
    get(r, krCode("ExSM"), ExSM);
    getBE(r, krCode("ExSD"), ExSD);
    get(r, krCode("smbx"), smbx);
    if (!has(r, krCode("inCA")))
        inCA = true;
    if (ExIT == 0) {
        ExIM = false;
        ExIT = 30;
        ExRM = true;
    }
    if (ExSD == 0) {
        ExSM = false;
        ExSD = 30;
    }
}

bool SAccountInfo::operator==(const SAccountInfo &o) const
{
    return acci == o.acci && kr2s == o.kr2s && kr3s == o.kr3s && inCA == o.inCA && KrSameText(accn, o.accn)
        && mper == o.mper && sameList(alia, o.alia) && KrSameText(shos, o.shos) && sprt == o.sprt && sman == o.sman
        && smapScrambled == o.smapScrambled && smus == o.smus && KrSameText(paid, o.paid) && KrSameText(phos, o.phos)
        && pprt == o.pprt && KrSameText(ppwdScrambled, o.ppwdScrambled) && secp == o.secp && lmos == o.lmos
        && cmpe == o.cmpe && cmin == o.cmin && ExIM == o.ExIM && ExIT == o.ExIT && ExRM == o.ExRM && ExSM == o.ExSM
        && ExSD == o.ExSD && sameList(smbx, o.smbx);
}

// ---- SPagerFaxAddressInfo ----

Data SPagerFaxAddressInfo::Externalize() const
{
    Data r = DataRec(krCode("reco"));
    put(r, krCode("adde"), adde);
    put(r, krCode("sndi"), sndi);
    put(r, krCode("pstr"), pstr);
    put(r, krCode("astr"), astr);
    return r;
}

void SPagerFaxAddressInfo::Internalize(Data r)
{
    get(r, krCode("adde"), adde);
    get(r, krCode("sndi"), sndi);
    get(r, krCode("pstr"), pstr);
    get(r, krCode("astr"), astr);
}

bool SPagerFaxAddressInfo::operator==(const SPagerFaxAddressInfo &o) const
{
    return adde == o.adde && sndi == o.sndi && KrSameText(pstr, o.pstr) && KrSameText(astr, o.astr);
}

// ---- SSignatureInfo ----

Data SSignatureInfo::Externalize() const
{
    Data r = DataRec(krCode("reco"));
    putBE(r, krCode("sigi"), sigi);
    put(r, krCode("sgna"), sgna);
    put(r, krCode("sig "), sig);
    put(r, krCode("irli"), irli);
    return r;
}

void SSignatureInfo::Internalize(Data r)
{
    getBE(r, krCode("sigi"), sigi);
    get(r, krCode("sgna"), sgna);
    get(r, krCode("sig "), sig);
    get(r, krCode("irli"), irli);
}

bool SSignatureInfo::operator==(const SSignatureInfo &o) const
{
    return sigi == o.sigi && KrSameText(sgna, o.sgna) && sig == o.sig && irli == o.irli;
}

// ---- SVCardInfo ----

Data SVCardInfo::Externalize() const
{
    Data r = DataRec(krCode("reco"));
    putBE(r, krCode("vcid"), vcid);
    put(r, krCode("vcna"), vcna);
    if (!vcda.empty())
        r.member(krCode("vcda")) = vcda;
    return r;
}

void SVCardInfo::Internalize(Data r)
{
    getBE(r, krCode("vcid"), vcid);
    get(r, krCode("vcna"), vcna);
    vcda = Data(r.member(krCode("vcda")));
}

bool SVCardInfo::operator==(const SVCardInfo &o) const
{
    return vcid == o.vcid && KrSameText(vcna, o.vcna) && vcda == o.vcda;
}

// ---- SEncodingInfo ----

Data SEncodingInfo::Externalize() const
{
    Data r = DataRec(krCode("reco"));
    put(r, krCode("enid"), enid);
    put(r, krCode("enna"), enna);
    put(r, krCode("foen"), foen);
    put(r, krCode("tefo"), tefo);
    put(r, krCode("tecs"), tecs);
    put(r, krCode("teen"), teen);
    put(r, krCode("wra_"), wra_);
    put(r, krCode("twp_"), twp_);
    put(r, krCode("fifo"), fifo);
    put(r, krCode("fien"), fien);
    put(r, krCode("fiex"), fiex);
    return r;
}

void SEncodingInfo::Internalize(Data r)
{
    get(r, krCode("enid"), enid);
    get(r, krCode("enna"), enna);
    get(r, krCode("foen"), foen);
    get(r, krCode("tefo"), tefo);
    get(r, krCode("tecs"), tecs);
    get(r, krCode("teen"), teen);
    get(r, krCode("wra_"), wra_);
    get(r, krCode("twp_"), twp_);
    get(r, krCode("fifo"), fifo);
    get(r, krCode("fien"), fien);
    if (has(r, krCode("fiex")))
        get(r, krCode("fiex"), fiex);
    else
        fiex = !(enid == -1 || enid == -2);
}

bool SEncodingInfo::operator==(const SEncodingInfo &o) const
{
    return enid == o.enid && KrSameText(enna, o.enna) && foen == o.foen && tefo == o.tefo && KrSameText(tecs, o.tecs)
        && teen == o.teen && wra_ == o.wra_ && twp_ == o.twp_ && fifo == o.fifo && fien == o.fien && fiex == o.fiex;
}

// ---- SXMailerMapInfo ----

Data SXMailerMapInfo::Externalize() const
{
    Data r = DataRec(krCode("reco"));
    put(r, krCode("matt"), matt);
    put(r, krCode("xmgp"), xmgp);
    put(r, krCode("meid"), meid);
    return r;
}

void SXMailerMapInfo::Internalize(Data r)
{
    get(r, krCode("matt"), matt);
    get(r, krCode("xmgp"), xmgp);
    get(r, krCode("meid"), meid);
}

bool SXMailerMapInfo::operator==(const SXMailerMapInfo &o) const
{
    return matt == o.matt && KrSameText(xmgp, o.xmgp) && meid == o.meid;
}

// ---- SCategoryInfo ----

Data SCategoryInfo::Externalize() const
{
    Data r = DataRec(krCode("reco"));
    put(r, krCode("cinf"), cinf);
    put(r, krCode("caid"), caid);
    return r;
}

void SCategoryInfo::Internalize(Data r)
{
    get(r, krCode("cinf"), cinf);
    get(r, krCode("caid"), caid);
}

bool SCategoryInfo::operator==(const SCategoryInfo &o) const { return KrSameText(cinf, o.cinf) && caid == o.caid; }
