// The bridge between the mail library's global callbacks and the object working on each thread.
// Plain C++: the library's types are only named, so Qt code can implement CClientCallbacks.
#pragma once

#include <string>
#include <vector>

struct mail_stream; // also a function name of the library: always say "struct mail_stream"
struct mbx_status;

namespace tbv {

// What the library asks a login for. `encrypted` tells whether the connection is protected.
struct LoginRequest {
    std::string host;
    std::string user;    // the user name of the mailbox name, may be empty
    std::string service; // "imap", "pop3", "smtp"
    long trial = 0;      // the library's count; it starts again at 0 for each login method
    bool encrypted = false;
    bool plainAllowed = false; // the account asked for no encryption ("/notls")
    // Passwords already handed out on this connection: above 0, the server refused the last one
    // (whatever method the library tries next). `refusal` is the server's own text for it.
    int attempt = 0;
    std::string refusal;
    // What to tell the user about the refusal: the server's words, else a plain sentence.
    std::string refusalText() const { return refusal.empty() ? std::string("the password was refused") : refusal; }
};

// One thread's receiver of everything the library reports. Every method has a default that does
// nothing, so a receiver implements what it uses.
class CClientCallbacks {
public:
    virtual ~CClientCallbacks() = default;
    // Fill in user and password; leave the password empty to abort the login. After a refusal this
    // is asked before anything more goes to the server: an empty password then ends the login with
    // no further attempt (only LOGOUT or QUIT), reported as "Login refused by HOST: <the server's
    // text>" (the error logged last); another password is the next attempt.
    virtual void ccLogin(const LoginRequest &request, std::string &user, std::string &password) {}
    virtual void ccLog(const char *text, long errorFlag) {}
    virtual void ccDebugLog(const char *text) {}
    virtual void ccFlags(struct mail_stream *stream, unsigned long msgno) {}
    virtual void ccStatus(struct mail_stream *stream, const char *mailbox, mbx_status *status) {}
    virtual void ccSearched(struct mail_stream *stream, unsigned long msgno) {}
    virtual void ccExists(struct mail_stream *stream, unsigned long count) {}
    virtual void ccExpunged(struct mail_stream *stream, unsigned long msgno) {}
    virtual void ccList(struct mail_stream *stream, int delimiter, const char *name, long attributes) {}
    virtual void ccListSub(struct mail_stream *stream, int delimiter, const char *name, long attributes) {}
    virtual void ccNotify(struct mail_stream *stream, const char *text, long errorFlag) {}
    virtual void ccCritical(struct mail_stream *stream) {}
    virtual void ccNoCritical(struct mail_stream *stream) {}
    virtual long ccDiskError(struct mail_stream *stream, long errorCode, long serious) { return 0; }
    virtual void ccFatal(const char *text) {}
    virtual void ccReadProgress(unsigned long bytes) {}
    virtual void ccWriteProgress(unsigned long bytes) {}
    // Polled during every network wait; true aborts the library call (the stream is closed).
    virtual bool ccAbort() { return false; }
    // The message number of a uid; a negative answer lets the library look it up.
    virtual long ccMsgNo(struct mail_stream *stream, unsigned long long uid) { return -1; }
    // APPENDUID and COPYUID response codes.
    virtual void ccAppendUid(const char *mailbox, unsigned long validity, unsigned long uid) {}
    virtual void ccCopyUid(struct mail_stream *stream, const char *mailbox, unsigned long validity,
                           const std::vector<unsigned long> &sourceUids,
                           const std::vector<unsigned long> &destinationUids) {}
};

// From ccLogin: no password for this login, because the server refused the same password before
// (`refusal`: its answer); the login then ends reported as that refusal.
void declineLoginRefusedBefore(const std::string &refusal);

// Runs the library's one-time set-up (safe from any thread, any number of times).
void cclientInitialize();
// Binds the calling thread to its receiver (nullptr unbinds).
void cclient_callback_set_session(CClientCallbacks *callbacks);
CClientCallbacks *cclient_callback_session();
// The message number of a uid through the thread's receiver, else the library's lookup.
unsigned long tbv_msgno(struct mail_stream *stream, unsigned long long uid);

// A line of the bridge's own log (the application's debug log).
void cclientLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
void cclientWriteLog(const char *line); // cclientlog.cpp: the Qt side

// The application's name and versions; the User-Agent line of sent messages names the name and
// the short version.
void setUserAgentInfo(const std::string &name, const std::string &shortVersion,
                      const std::string &version);

} // namespace tbv
