// Fuzz target: any bytes as everything an SMTP server says while we send one message: the greeting,
// EHLO, the login our sending asks for (SASL challenges), MAIL, RCPT, DATA and the final reply.
#include "ReplayedServer.h"

#include "cclient-ext/CClientExt.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ReplayedServer server(data, size);
    char host[] = "replay.example/notls/user=u";
    char *hosts[] = {host, nullptr};
    SENDSTREAM *stream = smtp_open_full(NIL, hosts, const_cast<char *>("smtp"), 0, SOP_8BITMIME);
    if (!stream)
        return 0;
    ADDRESS *from = nullptr, *to = nullptr;
    char fromText[] = "me@example.org", toText[] = "ann@example.org, bob@example.org";
    rfc822_parse_adrlist(&from, fromText, const_cast<char *>("example.org"));
    rfc822_parse_adrlist(&to, toText, const_cast<char *>("example.org"));
    char text[] = "Subject: hi\r\n\r\nhello\r\n.dot\r\n";
    smtp_mail_rfc822(stream, const_cast<char *>("MAIL"), text, from, to);
    mail_free_address(&from);
    mail_free_address(&to);
    smtp_close(stream);
    return 0;
}
