// Our additions to the mail library, for bridge files. The library is used as Debian ships it; what
// the application needs beyond it is carried here: network drivers with abort polling, time-outs,
// an address-lookup limit, write progress and pending-data checks; a POP3 driver with a UIDL list,
// a TOP threshold and the cached message number; IMAP IDLE and texts fetched in bulk; SMTP sending
// of a prepared text.
#pragma once

#include "cclient-ext/CClient.h"

// Parameter codes beside the library's own, reached through tbv_mail_parameters.
#define GET_POPTOPMINIMUMSIZE (long)570
#define SET_POPTOPMINIMUMSIZE (long)571
#define GET_MAXADDRESSLOOKUP (long)572
#define SET_MAXADDRESSLOOKUP (long)573
#define GET_MAILWRITEPROGRESS (long)574
#define SET_MAILWRITEPROGRESS (long)576
#define GET_IMAPIDLE (long)577     // with an IMAP stream: 1 when the server announced IDLE
#define GET_IMAPLASTREPLY (long)578 // with an IMAP stream: the text of the last reply we read
#define GET_MAILABORT (long)579
#define SET_MAILABORT (long)580

// The special use a listed mailbox is marked with (RFC 6154: \Sent, \Drafts, \Trash, \Junk), in the
// attributes mm_list and mm_lsub receive beside the library's own LATT_ bits. The library reads
// past these attributes; our driver notes them from the line it let through.
#define LATT_TBV_SENT (long)0x10000
#define LATT_TBV_DRAFTS (long)0x20000
#define LATT_TBV_TRASH (long)0x40000
#define LATT_TBV_JUNK (long)0x80000
#define LATT_TBV_SPECIALUSE (LATT_TBV_SENT | LATT_TBV_DRAFTS | LATT_TBV_TRASH | LATT_TBV_JUNK)

typedef void (*mailwriteprogress_t)(unsigned long bytes);
typedef long (*mailabort_t)(void);

// mail_parameters with the codes above; every other code goes to the library unchanged.
void *tbv_mail_parameters(MAILSTREAM *stream, long function, void *value);

// Runs the once-per-process set-up of the library (thread-safe, idempotent).
void tbv_cclient_once();
extern "C" void once_routine(void);

// IDLE: with stop 0 sends IDLE and returns once the server accepted it; with stop non-zero ends it
// and reads the server's completion, so that the next command starts cleanly.
void mail_idle(MAILSTREAM *stream, long stop);
void imap_idle(MAILSTREAM *stream, long stop);

// CONDSTORE: whether the IMAP stream's server announced it, and ENABLE CONDSTORE on the stream's
// connection (true when the server accepted it). Once enabled, every SELECT reports the mailbox's
// HIGHESTMODSEQ (through mm_notify, as a response code the library does not know).
bool imap_has_condstore(MAILSTREAM *stream);
bool imap_enable_condstore(MAILSTREAM *stream);

// Whether the IMAP stream's server lists capability (upper case) in its answer to CAPABILITY: for
// extensions the library does not record. One round trip each call.
bool imap_has_capability(MAILSTREAM *stream, const char *capability);

// UID MOVE of uidSet (an IMAP sequence set of UIDs) to mailbox (the name on the server), for servers
// that offer MOVE: 1 when the server answered OK (its COPYUID code reaches the copy-UID hook), 0 when
// it did not, -1 without sending anything when the name cannot go as a quoted string.
int imap_uid_move(MAILSTREAM *stream, const char *uidSet, const char *mailbox);

// One UID FETCH of the whole texts (with envelopes and structures) of the messages of uidSet (an
// IMAP sequence set of UIDs) into the library's cache, where mail_fetch_message and
// mail_fetch_structure then find them without asking the server. True when the server answered OK;
// a message it did not send is fetched alone when asked for. The texts stay until mail_gc(GC_TEXTS).
bool imap_fetch_texts(MAILSTREAM *stream, const char *uidSet);

// Bytes that can be read from the stream's connection without waiting (0 when none or closed). On a
// TLS connection it never takes bytes from under the TLS layer.
long tbv_net_hasdata(NETSTREAM *stream);
long tbv_stream_hasdata(MAILSTREAM *stream); // the IMAP or POP3 stream's connection
bool tbv_net_is_encrypted(NETSTREAM *stream);
bool tbv_net_is_alive(NETSTREAM *stream);
bool tbv_stream_is_encrypted(MAILSTREAM *stream);
// Whether a body structure the connection's server sent for message msgno of the mailbox selected
// now was nested too deeply and so cut to one plain part (see ImapReplyCheck.h).
bool tbv_net_structure_cut(NETSTREAM *stream, unsigned long msgno);
bool tbv_stream_structure_cut(MAILSTREAM *stream, unsigned long msgno);

// POP3 (our driver, linked under the name "pop3").
extern DRIVER tbv_pop3driver;
char **pop3_uids(MAILSTREAM *stream);
void pop3_free_uids(MAILSTREAM *stream, char **uids);
unsigned long pop3_cachedMsgno(MAILSTREAM *stream);
// The messages (by number) the caller reads next, in its order: with a server that offers
// PIPELINING their RETR commands go out ahead of their turn. headers: only those whose header is
// read with the whole message. An empty list ends it.
void pop3_read_ahead(MAILSTREAM *stream, const unsigned long *numbers, size_t count, int headers);

// SMTP: sends a prepared RFC 822 text (CRLF line ends). T on success, NIL on failure.
long smtp_mail_rfc822(SENDSTREAM *stream, char *type, char *text, ADDRESS *from, ADDRESS *to);
// SMTP: sends the message to every address of env's To, Cc and Bcc, from its return path (else its
// From), written by tbv_rfc822_output. T only when the server accepted each step: a refused MAIL,
// RCPT, DATA or end of data is NIL with the server's reply on the stream (the library's smtp_mail
// goes on after a refused MAIL FROM).
long tbv_smtp_mail(SENDSTREAM *stream, char *type, ENVELOPE *env, BODY *body);

// The writer of outgoing messages (installed as the library's RFC 822 output): encodes names and
// subject as RFC 2047 words, writes the header (with a User-Agent line when sending) and the body.
long tbv_rfc822_output(RFC822BUFFER *buf, ENVELOPE *env, BODY *body, long ok8bit);
void tbv_encode_envelope(ENVELOPE *env);
// 1: the calling thread's next writes are a message being sent; 0: a copy being saved; 2: a draft
// being saved, which keeps its Bcc line (the user's own copy, read back when the draft is opened);
// -1: decide by the output function (the library's SMTP writer means sending).
void tbv_rfc822_set_sending(int sending);

// The stream's connection (IMAP or our POP3 driver), or nullptr; whether it is still up.
NETSTREAM *tbv_stream_netstream(MAILSTREAM *stream);
bool tbv_stream_is_alive(MAILSTREAM *stream);
