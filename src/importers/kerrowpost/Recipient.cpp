/*
 * Converts a contact group's addressee to and from a tagged record, and to and from the one-line
 * form "phrase <address>". Externalize and Internalize must use the same member codes and integer
 * widths, or stored records no longer read back.
 */
#include "importers/kerrowpost/Recipient.h"

namespace KRDB {

Data Recipient::Externalize() const
{
    Data rec = DataRec(krCode("reco"));
    rec.member(krCode("itid")) <<= long(itemID);
    rec.member(krCode("atyp")) <<= short(addressType);
    rec.member(krCode("phrs")) <<= phrase;
    rec.member(krCode("addr")) <<= address;
    rec.member(krCode("enco")) <<= long(encoding);
    rec.member(krCode("watt")) <<= watt;
    rec.member(krCode("wnot")) <<= wnot;
    return rec;
}

void Recipient::Internalize(Data record)
{
    const Data &r = record;
    long id = -1;
    // A record without an ID keeps -1, the same value a new Recipient has.
    if (!r.member(krCode("itid")).empty())
        r.member(krCode("itid")) >>= id;
    itemID = int32_t(id);
    short type = 0;
    r.member(krCode("atyp")) >>= type;
    addressType = type;
    r.member(krCode("phrs")) >>= phrase;
    r.member(krCode("addr")) >>= address;
    long enc = 0;
    r.member(krCode("enco")) >>= enc;
    encoding = int32_t(enc);
    r.member(krCode("watt")) >>= watt;
    r.member(krCode("wnot")) >>= wnot;
}

std::string Recipient::GetPhrasedAddress() const
{
    return phrase.empty() ? address : phrase + " <" + address + ">";
}

void Recipient::SetPhrasedAddress(const std::string &text)
{
    const size_t lt = text.find('<');
    const size_t gt = text.rfind('>');
    // Without a '<', or with the last '>' before it, the whole text is the address.
    if (lt == std::string::npos || lt >= gt) {
        phrase.clear();
        address = text;
        return;
    }
    phrase = text.substr(0, lt);
    while (!phrase.empty() && phrase.back() == ' ')
        phrase.pop_back();
    // A missing '>' is accepted: "Ann <a" gives phrase "Ann" and address "a".
    address = gt == std::string::npos ? text.substr(lt + 1) : text.substr(lt + 1, gt - lt - 1);
}

// Phrase and address take no part, so recipients differing only there count as equivalent in
// sorting.
bool Recipient::operator<(const Recipient &o) const
{
    if (encoding != o.encoding)
        return encoding < o.encoding;
    if (watt != o.watt)
        return (signed char)watt < (signed char)o.watt;
    return !wnot && o.wnot;
}

} // namespace KRDB
