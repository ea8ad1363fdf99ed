// The library's global callbacks, forwarded to the receiver bound to the calling thread, and the
// hooks for progress, abort, message numbers and the UIDPLUS response codes.
#include "cclient-ext/BridgeInternal.h"
#include "cclient-ext/CClientCallbacks.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <utility>

namespace tbv {
namespace {

thread_local CClientCallbacks *t_callbacks = nullptr;
// The special-use bits of the last LIST or LSUB line read on this thread, for its mm_list.
thread_local long t_listSpecialUse = 0;

// A listed attribute (\Sent, \drafts, ...) to its special-use bit; 0 for any other.
long specialUseBit(const char *word, size_t length)
{
    static const struct {
        const char *name;
        long bit;
    } kUses[] = {{"\\Sent", LATT_TBV_SENT}, {"\\Drafts", LATT_TBV_DRAFTS}, {"\\Trash", LATT_TBV_TRASH}, {"\\Junk", LATT_TBV_JUNK}};
    for (const auto &use : kUses)
        if (strlen(use.name) == length && !strncasecmp(word, use.name, length))
            return use.bit;
    return 0;
}

} // namespace

void bridge::noteImapLine(const std::string &line)
{
    if (line.size() < 8 || (strncasecmp(line.c_str(), "* LIST (", 8) && strncasecmp(line.c_str(), "* LSUB (", 8)))
        return;
    const size_t close = line.find(')', 8);
    if (close == std::string::npos)
        return;
    long uses = 0;
    for (size_t word = 8; word < close;) {
        size_t end = line.find(' ', word);
        if (end == std::string::npos || end > close)
            end = close;
        uses |= specialUseBit(line.c_str() + word, end - word);
        word = end + 1;
    }
    t_listSpecialUse = uses;
}

void cclient_callback_set_session(CClientCallbacks *callbacks)
{
    cclientInitialize();
    t_callbacks = callbacks;
}

CClientCallbacks *cclient_callback_session()
{
    return t_callbacks;
}

void declineLoginRefusedBefore(const std::string &refusal)
{
    bridge::noteRefusedBefore(refusal);
}

unsigned long tbv_msgno(struct mail_stream *stream, unsigned long long uid)
{
    if (t_callbacks) {
        const long msgno = t_callbacks->ccMsgNo(stream, uid);
        if (msgno >= 0)
            return static_cast<unsigned long>(msgno);
    }
    return stream ? mail_msgno(stream, static_cast<unsigned long>(uid)) : 0;
}

void cclientLog(const char *format, ...)
{
    char line[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    cclientWriteLog(line);
}

} // namespace tbv

using tbv::t_callbacks;

namespace tbv::bridge {
namespace {
// Whether the connection opened or secured last on this thread is encrypted: the library asks
// for the login right after, on the same thread.
thread_local bool t_lastConnectionEncrypted = false;

// The login on this thread's newest connection. The library retries a refused login up to three
// times per method and then tries the next method, each time from trial 0, and tells the server's
// refusal only inside its own log lines: counting here lets a receiver whose password cannot have
// changed stop after the first refusal, and report the server's words instead of "cancelled".
struct LoginState {
    int given = 0;               // passwords handed out
    bool awaitingAnswer = false; // a password went out; the next warning may be the refusal
    std::string refusal;         // the server's text for the last refused password
    std::string host;
    bool declined = false;       // the receiver gave no password after a refusal
    bool noPassword = false;     // ... and none before it either: nothing was ever tried
    bool abandoned = false;      // ... inside an exchange it has to cancel: the connection is given up
    bool inAuthenticator = false; // an authenticator is running: its command is out
    int fd = -1;                 // the connection's socket
    // The receiver's answer, asked right after a refusal, for the library's next login request.
    bool answered = false;
    std::string nextUser, nextPassword;
};
thread_local LoginState t_login;
thread_local bool t_connectionFailed = false;

// The server's text inside the library's log line about a refused login, or empty.
std::string refusalText(const char *text, long flag)
{
    static const char *const markers[] = {" authentication after ", " server: "};
    const std::string line = text ? text : "";
    if (line.rfind("Retrying ", 0) == 0 || line.rfind("Can not authenticate to ", 0) == 0) {
        for (const char *marker : markers)
            if (const size_t at = line.find(marker); at != std::string::npos)
                return line.substr(at + strlen(marker));
    }
    // The plain LOGIN command logs the server's answer as it is.
    return flag == WARN ? line : std::string();
}

bool isLoginCancellation(const char *text)
{
    const std::string line = text ? text : "";
    return line.find("Authentication cancelled") != std::string::npos || line == "Login aborted"
        || line == "Too many login failures";
}

// What mm_log passes on: the library's line, or in its place the refusal a declined login ends in.
// Returns the flag to log with.
long filterLog(std::string &line, long flag)
{
    if (t_login.awaitingAnswer) {
        if (std::string refusal = refusalText(line.c_str(), flag); !refusal.empty()) {
            t_login.refusal = std::move(refusal);
            t_login.awaitingAnswer = false;
        }
    }
    if (flag == ERROR && t_login.declined && isLoginCancellation(line.c_str())) {
        line = "Login refused by " + t_login.host + ": "
            + (t_login.refusal.empty() ? std::string("the password was refused") : t_login.refusal);
        t_login.declined = false;
    } else if (flag == ERROR && t_login.noPassword && isLoginCancellation(line.c_str())) {
        // The library says "cancelled" as if the user had aborted; the user never had a password to give.
        line = "No password was given for the login to " + t_login.host;
        t_login.noPassword = false;
    } else if (flag == ERROR && t_connectionFailed
               && (line.find("connection broken") != std::string::npos || line.rfind("SMTP greeting failure", 0) == 0)) {
        flag = WARN;
    }
    return flag;
}

void wipe(std::string &secret)
{
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

// What the receiver answers for a login on mb. A password that may not be sent (too long, or no
// encryption where the account asked for it) is withheld, with the reason logged.
enum class Answer { Password, None, Withheld };

Answer askReceiver(NETMBX *mb, long trial, std::string &user, std::string &password)
{
    LoginRequest request;
    request.host = mb->host;
    request.user = mb->user;
    request.service = mb->service;
    request.trial = trial;
    request.encrypted = mb->sslflag || lastConnectionEncrypted();
    request.plainAllowed = mb->notlsflag;
    request.attempt = t_login.given;
    request.refusal = request.attempt > 0 ? t_login.refusal : std::string();
    t_login.host = request.host;
    user = mb->user;
    if (t_callbacks)
        t_callbacks->ccLogin(request, user, password);
    if (user.size() >= MAILTMPLEN || password.size() >= MAILTMPLEN) {
        wipe(password);
        user.clear();
        mm_log(const_cast<char *>("User name or password too long; login refused"), ERROR);
        return Answer::Withheld;
    }
    if (!password.empty() && !request.encrypted && !request.plainAllowed) {
        wipe(password);
        char msg[MAILTMPLEN];
        snprintf(msg, sizeof msg,
                 "Refusing to send the password for %.80s over a connection without encryption", mb->host);
        mm_log(msg, ERROR);
        return Answer::Withheld;
    }
    return password.empty() ? Answer::None : Answer::Password;
}

void noteLoginAnswer(bool passwordGiven)
{
    t_login.declined = !passwordGiven && !t_login.refusal.empty();
    t_login.noPassword = !passwordGiven && t_login.given == 0;
    t_login.abandoned = t_login.declined && t_login.inAuthenticator;
    if (passwordGiven) {
        ++t_login.given;
        t_login.awaitingAnswer = true;
    }
}

long maxLoginTrials()
{
    const long trials = reinterpret_cast<long>(mail_parameters(NIL, GET_MAXLOGINTRIALS, NIL));
    return trials > 0 ? trials : MAXLOGINTRIALS;
}

} // namespace

int passwordsGiven()
{
    return t_login.given;
}

bool passwordAfterRefusal(NETMBX *mb, const std::string &refusal)
{
    if (!refusal.empty())
        t_login.refusal = refusal;
    t_login.awaitingAnswer = false;
    wipe(t_login.nextPassword);
    t_login.answered = false;
    if (t_login.given < maxLoginTrials()
        && askReceiver(mb, t_login.given, t_login.nextUser, t_login.nextPassword) == Answer::Password) {
        t_login.answered = true;
        return true;
    }
    wipe(t_login.nextPassword);
    // Nothing is pending on the wire: the connection ends with LOGOUT (or QUIT) and its answer.
    t_login.declined = true;
    return false;
}

void noteAuthenticatorRunning(bool running)
{
    t_login.inAuthenticator = running;
}

void noteConnection(bool encrypted, int fd)
{
    t_lastConnectionEncrypted = encrypted;
    t_connectionFailed = false;
    wipe(t_login.nextPassword);
    t_login = LoginState();
    t_login.fd = fd;
}

bool lastConnectionEncrypted()
{
    return t_lastConnectionEncrypted;
}

bool loginAbandoned(int fd)
{
    return t_login.abandoned && fd == t_login.fd;
}

void noteRefusedBefore(const std::string &refusal)
{
    t_login.refusal = refusal;
}

void noteConnectionFailure(const char *text)
{
    mm_log(const_cast<char *>(text), ERROR);
    t_connectionFailed = true;
}

} // namespace tbv::bridge

extern "C" {

void mm_searched(MAILSTREAM *stream, unsigned long number)
{
    if (t_callbacks)
        t_callbacks->ccSearched(stream, number);
}

void mm_exists(MAILSTREAM *stream, unsigned long number)
{
    if (t_callbacks)
        t_callbacks->ccExists(stream, number);
}

void mm_expunged(MAILSTREAM *stream, unsigned long number)
{
    if (t_callbacks)
        t_callbacks->ccExpunged(stream, number);
}

void mm_flags(MAILSTREAM *stream, unsigned long number)
{
    if (t_callbacks)
        t_callbacks->ccFlags(stream, number);
}

void mm_notify(MAILSTREAM *stream, char *string, long errflg)
{
    if (t_callbacks)
        t_callbacks->ccNotify(stream, string, errflg);
}

void mm_list(MAILSTREAM *stream, int delimiter, char *name, long attributes)
{
    attributes |= std::exchange(tbv::t_listSpecialUse, 0);
    if (t_callbacks)
        t_callbacks->ccList(stream, delimiter, name, attributes);
}

void mm_lsub(MAILSTREAM *stream, int delimiter, char *name, long attributes)
{
    attributes |= std::exchange(tbv::t_listSpecialUse, 0);
    if (t_callbacks)
        t_callbacks->ccListSub(stream, delimiter, name, attributes);
}

void mm_status(MAILSTREAM *stream, char *mailbox, MAILSTATUS *status)
{
    if (t_callbacks)
        t_callbacks->ccStatus(stream, mailbox, status);
}

void mm_log(char *string, long errflg)
{
    std::string line = string ? string : "";
    errflg = tbv::bridge::filterLog(line, errflg);
    tbv::cclientLog("%s%s", errflg == ERROR ? "ERROR " : errflg == WARN ? "WARN " : "", line.c_str());
    if (t_callbacks)
        t_callbacks->ccLog(line.c_str(), errflg);
}

void mm_dlog(char *string)
{
    if (t_callbacks)
        t_callbacks->ccDebugLog(string);
}

// A password goes out only over an encrypted connection, or where the account asked for none. An
// answer the receiver gave already (asked right after a refusal) is handed out without asking again.
void mm_login(NETMBX *mb, char *user, char *pwd, long trial)
{
    using namespace tbv::bridge;
    *pwd = '\0';
    std::string name, password;
    Answer answer = Answer::Password;
    if (t_login.answered) {
        t_login.answered = false;
        name = std::move(t_login.nextUser);
        password = std::move(t_login.nextPassword);
    } else {
        answer = askReceiver(mb, trial, name, password);
    }
    if (name.size() < MAILTMPLEN)
        strcpy(user, name.c_str());
    if (answer == Answer::Withheld)
        return;
    noteLoginAnswer(answer == Answer::Password);
    if (answer == Answer::Password)
        strcpy(pwd, password.c_str());
    wipe(password);
}

void mm_critical(MAILSTREAM *stream)
{
    if (t_callbacks)
        t_callbacks->ccCritical(stream);
}

void mm_nocritical(MAILSTREAM *stream)
{
    if (t_callbacks)
        t_callbacks->ccNoCritical(stream);
}

long mm_diskerror(MAILSTREAM *stream, long errcode, long serious)
{
    return t_callbacks ? t_callbacks->ccDiskError(stream, errcode, serious) : 0;
}

void mm_fatal(char *string)
{
    tbv::cclientLog("FATAL %s", string);
    if (t_callbacks)
        t_callbacks->ccFatal(string);
}

} // extern "C"

// --- Hooks ---------------------------------------------------------------------------------------

char *tbv_read_progress(GETS_DATA *, unsigned long octets)
{
    if (t_callbacks)
        t_callbacks->ccReadProgress(octets);
    return nullptr;
}

void tbv_write_progress(unsigned long bytes)
{
    if (t_callbacks)
        t_callbacks->ccWriteProgress(bytes);
}

long tbv_abort()
{
    return t_callbacks && t_callbacks->ccAbort() ? 1 : 0;
}

namespace {

std::vector<unsigned long> expand(SEARCHSET *set)
{
    std::vector<unsigned long> uids;
    constexpr size_t kLimit = 1000000; // a server cannot make us allocate without bound
    for (; set && uids.size() < kLimit; set = set->next) {
        const unsigned long first = set->first;
        const unsigned long last = set->last ? set->last : set->first;
        const unsigned long lo = std::min(first, last), hi = std::max(first, last);
        for (unsigned long uid = lo; uid <= hi && uids.size() < kLimit; ++uid) {
            uids.push_back(uid);
            if (uid == ~0UL)
                break;
        }
    }
    return uids;
}

} // namespace

void tbv_appenduid(char *mailbox, unsigned long uidvalidity, SEARCHSET *set)
{
    if (t_callbacks && set)
        t_callbacks->ccAppendUid(mailbox, uidvalidity, set->first);
}

void tbv_copyuid(MAILSTREAM *stream, char *mailbox, unsigned long uidvalidity, SEARCHSET *source,
                 SEARCHSET *destination)
{
    if (t_callbacks)
        t_callbacks->ccCopyUid(stream, mailbox, uidvalidity, expand(source), expand(destination));
}

void cclient_callback_once_init()
{
    mail_parameters(NIL, SET_READPROGRESS, reinterpret_cast<void *>(tbv_read_progress));
    tbv_mail_parameters(NIL, SET_MAILWRITEPROGRESS, reinterpret_cast<void *>(tbv_write_progress));
    tbv_mail_parameters(NIL, SET_MAILABORT, reinterpret_cast<void *>(tbv_abort));
    mail_parameters(NIL, SET_APPENDUID, reinterpret_cast<void *>(tbv_appenduid));
    mail_parameters(NIL, SET_COPYUID, reinterpret_cast<void *>(tbv_copyuid));
}
