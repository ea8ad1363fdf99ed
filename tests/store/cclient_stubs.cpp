// The application callbacks the mail library needs at link time, for test programs of the store
// that use only its address parser (no mailbox is ever opened here).
#include <c-client.h>

extern "C" {
void mm_searched(MAILSTREAM *, unsigned long) {}
void mm_exists(MAILSTREAM *, unsigned long) {}
void mm_expunged(MAILSTREAM *, unsigned long) {}
void mm_flags(MAILSTREAM *, unsigned long) {}
void mm_notify(MAILSTREAM *, char *, long) {}
void mm_list(MAILSTREAM *, int, char *, long) {}
void mm_lsub(MAILSTREAM *, int, char *, long) {}
void mm_status(MAILSTREAM *, char *, MAILSTATUS *) {}
void mm_log(char *, long) {}
void mm_dlog(char *) {}
void mm_login(NETMBX *, char *, char *, long) {}
void mm_critical(MAILSTREAM *) {}
void mm_nocritical(MAILSTREAM *) {}
long mm_diskerror(MAILSTREAM *, long, long) { return 1; }
void mm_fatal(char *) {}
NETSTREAM *__wrap_net_open(NETMBX *, NETDRIVER *, unsigned long, NETDRIVER *, char *, unsigned long) { return nullptr; }
}
