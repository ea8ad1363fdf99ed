// Fuzz target: any bytes as everything a POP3 server says to our driver, from the greeting through
// CAPA, the login (SASL or USER/PASS), STAT, LIST, UIDL, TOP and RETR, to DELE and QUIT.
#include "ReplayedServer.h"

#include "cclient-ext/CClientExt.h"

#include <algorithm>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ReplayedServer server(data, size);
    // A small threshold: headers of messages listed above 64 bytes come with TOP.
    tbv_mail_parameters(NIL, SET_POPTOPMINIMUMSIZE, reinterpret_cast<void *>(64UL));
    MAILSTREAM *stream = mail_open(NIL, const_cast<char *>("{replay.example/pop3/notls/user=u}INBOX"), OP_SILENT);
    if (!stream)
        return 0;
    pop3_free_uids(stream, pop3_uids(stream));
    const unsigned long messages = std::min<unsigned long>(stream->nmsgs, 3);
    for (unsigned long msgno = 1; msgno <= messages; ++msgno) {
        unsigned long length = 0;
        mail_fetch_header(stream, msgno, nullptr, nullptr, &length, FT_PEEK);
        mail_fetch_text(stream, msgno, nullptr, &length, FT_PEEK);
        mail_fetch_structure(stream, msgno, nullptr, NIL);
    }
    if (messages) {
        mail_setflag(stream, const_cast<char *>("1"), const_cast<char *>("\\Deleted"));
        mail_expunge(stream);
    }
    mail_close(stream);
    return 0;
}
