// Fuzz target for the header and address parsing paths: the library's header parser with our
// parse-line hook, envelope fields, address lists, encoded words and mailbox names.
#include "cclient-ext/Conversions.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    mail_envelope *envelope = tbv::parseHeader(text);
    tbv::envelopeFields(envelope);
    tbv::freeEnvelope(envelope);
    mail_address *list = tbv::parseAddressList(text.c_str()); // as the C string a header value is
    tbv::writeAddressList(list);
    tbv::freeAddressList(list);
    tbv::decodeMime2(text.c_str());
    tbv::messageIdKey(text.c_str());
    tbv::utf8ToImapUtf7(tbv::imapUtf7ToUtf8(text.c_str(), true), true);
    tbv::encodedWords(text.c_str());
    return 0;
}
