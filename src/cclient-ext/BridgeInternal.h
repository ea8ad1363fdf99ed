// Shared between the bridge files; not for users of the library.
#pragma once

#include "cclient-ext/CClientExt.h"
#include "cclient-ext/ImapReplyCheck.h"

#include <deque>
#include <set>
#include <string>

extern NETDRIVER tbv_tcpdriver;
extern NETDRIVER tbv_ssldriver;
void *tbv_ssl_start(void *stream, char *host, unsigned long flags);
void cclient_callback_once_init();

namespace tbv {
class ImapCommandQuoter;
}

namespace tbv::bridge {

// What our driver knows of an IMAP connection's replies from one line to the next.
struct ImapReplies {
    bool greetingRead = false; // the first line, the greeting, has been let through
    bool fetchContinues = false; // the last line ended at a message's literal value; the next goes on with its items
    std::deque<ImapRead> expected; // what was looked at ahead with a line, as the library is to read it
    std::string held; // bytes looked at ahead that the library has yet to take (our own driver)
    size_t heldAt = 0;
    // The message the last FETCH reply was about, and the messages of the mailbox selected now
    // whose body structure was cut (see ImapReplyCheck.h), by number.
    unsigned long long fetchNumber = 0;
    std::set<unsigned long long> cutNumbers;
};

// One connection of our TCP driver (the stream of a NETSTREAM whose driver is tbv_tcpdriver). Known
// here so that a driver put in its place (the fuzz targets' replayed server) hands out the same.
struct TbvTcp {
    char *host;
    unsigned long port;
    char *localhost;
    char *remotehost;
    int fd;
    bool greeted; // bytes have arrived: reads wait the read time-out, not the greeting's
    tbv::ImapCommandQuoter *quoter; // IMAP connections: mailbox names go quoted
    ImapReplies *replies; // IMAP connections: what is known of the server's replies
    long ictr;
    char *iptr;
    char ibuf[8192];
};

// Why the server's next line on an IMAP connection is not believed, or empty when it is; `ahead`
// gives what follows it on the connection, for a reply that goes on past the line. The first line
// must be a greeting (OK, PREAUTH or BYE): the library reads anything else as a reply to a command,
// and a literal in it before the greeting leaves it logging text it has freed. A message's reply
// must be whole and well formed (see ImapReplyCheck.h). A reply the check rewrote comes back in
// `line` and `after` (what the library reads after the line, in place of what was looked at), with
// `rewritten` set.
std::string refusedImapLine(TbvTcp &connection, std::string &line, tbv::ImapLookAhead &ahead, bool &rewritten,
                            std::string &after);
// A server line let through on an IMAP connection: an untagged LIST or LSUB reply leaves its
// special-use attributes (LATT_TBV_...) for the library's mm_list or mm_lsub call that follows it
// on this thread (the name may come as a literal after the line).
void noteImapLine(const std::string &line);
// The library took `bytes` bytes of a literal from an IMAP connection.
void noteImapLiteralRead(TbvTcp &connection, unsigned long long bytes);

mailabort_t abortHook();
mailwriteprogress_t writeProgressHook();
long maxAddressLookup();
unsigned long popTopMinimumSize();
// Writes that report their own progress (SMTP message data) keep the drivers from counting them.
bool suppressWriteProgress(bool suppress); // returns the previous state
bool writeProgressSuppressed();

// Whether the last connection this thread opened or secured is encrypted (asked at login). A new
// connection also starts a new count of login attempts (see LoginRequest).
void noteConnection(bool encrypted, int fd = -1); // fd: the connection's socket
bool lastConnectionEncrypted();
// The driver gave up on the connection for a reason the library cannot know (no greeting in time):
// logged now as an error, and the library's own follow-up errors on this connection ("connection
// broken") become warnings, so that the receiver's last error names the cause. Every new connection
// (noteConnection, also called as one is begun) ends that.
void noteConnectionFailure(const char *text);
// A receiver declines a login because the server refused the same password on an earlier connection.
void noteRefusedBefore(const std::string &refusal);
// The receiver declined a login after a refusal while an authenticator's exchange was open: the
// connection has nothing left to do, so the drivers end their waits on it at once rather than wait
// for the server's answer to the library's cancellation (servers delay answers after a failed login).
bool loginAbandoned(int fd);
// Whether an authenticator is running on this thread (its command is out).
void noteAuthenticatorRunning(bool running);
// Passwords handed out on this thread's newest connection so far.
int passwordsGiven();
// The server refused the password handed out last (`refusal`: its words), and the library is about
// to start another attempt: asks the receiver now, before anything more goes on the wire. True when
// it gave another password, which the library's next login request then receives; false when the
// login is to end (the receiver gave none, or the attempts are used up): the library's cancellation
// is then reported as this refusal.
bool passwordAfterRefusal(NETMBX *mb, const std::string &refusal);
// Links the library's authenticators (CRAM-MD5, PLAIN, LOGIN), each made to end an IMAP or SMTP login
// at a refused password unless the receiver gives another (the library's own loops try again).
void linkAuthenticators();
// While set, every line the network drivers read on this thread is copied into it (the last one
// stays): how a caller learns the server's answer to a command the library sent and parsed.
void captureLines(std::string *into);
// The same, keeping every line, each followed by "\n".
void captureAllLines(std::string *into);

// Serialises the library's character-set conversion, which keeps global caches (the one
// process-wide lock of core/CharsetConversionLock.h, shared with the store's address bridge).
void lockCharsets();
void unlockCharsets();

} // namespace tbv::bridge
