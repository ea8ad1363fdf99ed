// The mail library's headers, for bridge files only (files that include no Qt header and are
// compiled with the flags of tbv_cclient_sources). Also declares the library functions that it
// exports without declaring them, and our own additions that take the library's types.
#pragma once

// Standard headers first: the library's macros (T, NIL, ...) would break them.
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <c-client.h>
extern "C" {
#define namespace cclient_namespace // a field name of the IMAP capability record
#include <imap4r1.h>
#undef namespace
}

// The library's defines collide with the standard library: keep the ones the bridge uses only.
#undef min
#undef max

extern "C" {
// The IMAP driver's parsed reply (the layout it has had since IMAP4rev1 support).
typedef struct imap_parsed_reply {
    unsigned char *line;
    unsigned char *tag;
    unsigned char *key;
    unsigned char *text;
} IMAPPARSEDREPLY;

struct imap_argument;
IMAPPARSEDREPLY *imap_send(MAILSTREAM *stream, char *cmd, struct imap_argument *args[]);
long imap_soutr(MAILSTREAM *stream, char *string); // appends CRLF
IMAPPARSEDREPLY *imap_reply(MAILSTREAM *stream, char *tag);

long smtp_send(SENDSTREAM *stream, char *command, char *args);
long smtp_rcpt(SENDSTREAM *stream, ADDRESS *adr, long *error);
long smtp_soutr(void *stream, char *s); // writes into its text: pass a copy
long smtp_reply(SENDSTREAM *stream);
long smtp_auth(SENDSTREAM *stream, NETMBX *mb, char *tmp);
void *smtp_challenge(void *stream, unsigned long *len); // the authenticators' reader of "334" replies
long smtp_fake(SENDSTREAM *stream, char *text); // also closes the connection

// The library's own network open; with -Wl,--wrap=net_open every caller reaches ours instead.
NETSTREAM *__real_net_open(NETMBX *mb, NETDRIVER *dv, unsigned long port, NETDRIVER *ssld,
                           char *ssls, unsigned long sslp);
NETSTREAM *__wrap_net_open(NETMBX *mb, NETDRIVER *dv, unsigned long port, NETDRIVER *ssld,
                           char *ssls, unsigned long sslp);
}
