// Our POP3 driver, linked under the name "pop3" in place of the library's: it keeps the UIDL list,
// the size threshold for taking headers with TOP, the cached message number, and negotiates STLS
// with our TLS start. Message numbers sent to the server are the stream's uids (the numbers of
// the session), so they stay right after an expunge.
#include "cclient-ext/BridgeInternal.h"

extern "C" {
#include <flstring.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// RETR commands sent ahead of their turn to a server that offers PIPELINING: the messages the
// caller said it will read, in its order, a few at a time, so that no message waits for a round
// trip of its own. Every other command first reads the replies still on their way.
struct Pop3Ahead {
    std::vector<unsigned long> wanted;  // message numbers, in the order they will be read
    std::map<unsigned long, size_t> at; // message number -> its place in wanted
    size_t next = 0;                    // the first of wanted not yet asked for
    std::deque<unsigned long> sent;     // asked for, reply not yet read
    std::map<unsigned long, std::unique_ptr<std::string>> texts; // read: the text, null when refused
    unsigned long bytes = 0;            // the listed sizes of those sent and read, not yet taken
};

// At most this many messages, and about this many bytes, are on their way or held at once.
constexpr size_t kAheadCount = 32;
constexpr unsigned long kAheadBytes = 1024 * 1024;

struct Pop3Local {
    NETSTREAM *netstream; // first: see tbv_stream_netstream
    char *response;       // the last reply line
    const char *reply;    // its text after the status word
    unsigned long cached; // the uid whose whole text is in txt
    unsigned long hdrsize;
    // The whole text of the last message read (CRLF lines). Kept in memory: the library holds each
    // fetched text in memory anyway, and a fetch must not depend on a writable temporary folder.
    std::string *txt;
    bool top, uidl, user, stls, loser, sensitive, pipelining;
    unsigned long sasl; // the authenticators the server offers (bit i-1: the library's number i)
    Pop3Ahead *ahead;   // with pipelining, while the caller reads a list of messages
};

Pop3Local *local(MAILSTREAM *stream)
{
    return static_cast<Pop3Local *>(stream->local);
}

void dropAhead(Pop3Local *l)
{
    delete l->ahead;
    l->ahead = nullptr;
}

long fake(MAILSTREAM *stream, const char *text)
{
    Pop3Local *l = local(stream);
    // Replies on their way cannot be read any more.
    dropAhead(l);
    mm_notify(stream, const_cast<char *>(text), BYE);
    if (l->netstream)
        net_close(l->netstream);
    l->netstream = nullptr;
    if (l->response)
        fs_give(reinterpret_cast<void **>(&l->response));
    l->response = cpystr(const_cast<char *>(text));
    l->reply = l->response;
    return NIL;
}

long readReply(MAILSTREAM *stream)
{
    Pop3Local *l = local(stream);
    if (l->response)
        fs_give(reinterpret_cast<void **>(&l->response));
    if (!l->netstream || !(l->response = net_getline(l->netstream)))
        return fake(stream, "POP3 connection broken in response");
    if (stream->debug)
        mm_dlog(l->response);
    const char *space = strchr(l->response, ' ');
    l->reply = space ? space + 1 : "";
    return *l->response == '+' ? LONGT : NIL;
}

bool drainAhead(MAILSTREAM *stream);

long send(MAILSTREAM *stream, const char *command, const char *args = nullptr)
{
    Pop3Local *l = local(stream);
    if (!l->netstream)
        return fake(stream, "No-op dead stream");
    // A reply read now must be this command's.
    if (!drainAhead(stream))
        return NIL;
    std::string line = command;
    if (args) {
        line += ' ';
        line += args;
    }
    if (stream->debug && !l->sensitive)
        mm_dlog(line.data());
    line += "\r\n";
    if (!net_soutr(l->netstream, line.data()))
        return fake(stream, "POP3 connection broken in command");
    return readReply(stream);
}

long sendNumber(MAILSTREAM *stream, const char *command, unsigned long number, const char *more = nullptr)
{
    std::string args = std::to_string(number);
    if (more)
        args += std::string(" ") + more;
    return send(stream, command, args.c_str());
}

// The next line of a multi-line answer with its leading dot removed; nullptr at the final "." or
// when the connection ends (ended tells which).
char *nextLine(MAILSTREAM *stream, bool &ended)
{
    Pop3Local *l = local(stream);
    ended = false;
    char *s = l->netstream ? net_getline(l->netstream) : nullptr;
    if (!s) {
        fake(stream, "POP3 connection broken while reading data");
        return nullptr;
    }
    if (*s == '.') {
        if (!s[1]) {
            fs_give(reinterpret_cast<void **>(&s));
            ended = true;
            return nullptr;
        }
        memmove(s, s + 1, strlen(s)); // dot-stuffed line
    }
    return s;
}

// Reads CAPA; an old server without it is assumed to know TOP, UIDL and USER.
void capabilities(MAILSTREAM *stream)
{
    Pop3Local *l = local(stream);
    l->top = l->uidl = l->user = l->stls = l->pipelining = false;
    l->sasl = 0;
    if (!send(stream, "CAPA")) {
        l->top = l->uidl = l->user = true;
        return;
    }
    bool ended;
    while (char *s = nextLine(stream, ended)) {
        char *word = s;
        char *rest = strchr(s, ' ');
        if (rest)
            *rest = '\0';
        if (!compare_cstring(reinterpret_cast<unsigned char *>(word), (unsigned char *)"TOP"))
            l->top = true;
        else if (!compare_cstring(reinterpret_cast<unsigned char *>(word), (unsigned char *)"UIDL"))
            l->uidl = true;
        else if (!compare_cstring(reinterpret_cast<unsigned char *>(word), (unsigned char *)"USER"))
            l->user = true;
        else if (!compare_cstring(reinterpret_cast<unsigned char *>(word), (unsigned char *)"STLS"))
            l->stls = true;
        else if (!compare_cstring(reinterpret_cast<unsigned char *>(word), (unsigned char *)"PIPELINING"))
            l->pipelining = true;
        else if (!compare_cstring(reinterpret_cast<unsigned char *>(word), (unsigned char *)"SASL") && rest)
            for (char *mech = strtok(rest + 1, " "); mech; mech = strtok(nullptr, " "))
                if (const unsigned n = mail_lookup_auth_name(mech, NIL); n > 0 && n <= 8 * sizeof(long))
                    l->sasl |= 1UL << (n - 1);
        fs_give(reinterpret_cast<void **>(&s));
    }
}

void closeCache(Pop3Local *l)
{
    delete l->txt;
    l->txt = nullptr;
    l->cached = l->hdrsize = 0;
}

// The rest of a RETR reply whose status line was read: the whole text (CRLF lines); nullptr when
// the connection ended first.
std::unique_ptr<std::string> readText(MAILSTREAM *stream)
{
    auto txt = std::make_unique<std::string>();
    bool ended = false;
    while (char *s = nextLine(stream, ended)) {
        txt->append(s);
        txt->append("\r\n", 2);
        fs_give(reinterpret_cast<void **>(&s));
    }
    return ended ? std::move(txt) : nullptr;
}

unsigned long listedSize(MAILSTREAM *stream, unsigned long uid)
{
    const unsigned long msgno = mail_msgno(stream, uid);
    return msgno ? mail_elt(stream, msgno)->rfc822_size : 0;
}

// Reads the reply to the oldest RETR sent ahead; false when the connection ended.
bool readAheadReply(MAILSTREAM *stream)
{
    Pop3Local *l = local(stream);
    Pop3Ahead *a = l->ahead;
    const unsigned long uid = a->sent.front();
    a->sent.pop_front();
    std::unique_ptr<std::string> txt;
    if (readReply(stream)) {
        if (!(txt = readText(stream)))
            return false; // the connection ended: fake() dropped what was ahead
    } else if (!l->netstream) {
        return false;
    }
    l->ahead->texts[uid] = std::move(txt);
    return true;
}

bool drainAhead(MAILSTREAM *stream)
{
    Pop3Local *l = local(stream);
    while (l->ahead && !l->ahead->sent.empty())
        if (!readAheadReply(stream))
            return false;
    return true;
}

// Asks for the wanted messages from uid's place on, as far as the window allows.
void sendAhead(MAILSTREAM *stream, unsigned long uid)
{
    Pop3Local *l = local(stream);
    Pop3Ahead *a = l->ahead;
    const auto place = a->at.find(uid);
    if (place == a->at.end() || !l->netstream)
        return;
    a->next = std::max(a->next, place->second);
    std::string commands;
    while (a->next < a->wanted.size() && a->sent.size() + a->texts.size() < kAheadCount
           && (a->bytes < kAheadBytes || (a->sent.empty() && a->texts.empty()))) {
        const unsigned long n = a->wanted[a->next++];
        a->sent.push_back(n);
        a->bytes += listedSize(stream, n);
        commands += "RETR " + std::to_string(n) + "\r\n";
    }
    if (!commands.empty() && !net_soutr(l->netstream, commands.data()))
        fake(stream, "POP3 connection broken in command");
}

// The whole text of message uid when it was asked for ahead (refused: null, with *found true).
std::unique_ptr<std::string> takeAhead(MAILSTREAM *stream, unsigned long uid, bool *found)
{
    Pop3Local *l = local(stream);
    *found = false;
    if (!l->ahead)
        return nullptr;
    if (!l->ahead->texts.count(uid))
        sendAhead(stream, uid);
    for (;;) {
        Pop3Ahead *a = l->ahead;
        if (!a)
            return nullptr;
        if (const auto it = a->texts.find(uid); it != a->texts.end()) {
            std::unique_ptr<std::string> txt = std::move(it->second);
            a->texts.erase(it);
            const unsigned long size = listedSize(stream, uid);
            a->bytes -= std::min(a->bytes, size);
            *found = true;
            return txt;
        }
        if (std::find(a->sent.begin(), a->sent.end(), uid) == a->sent.end())
            return nullptr;
        if (!readAheadReply(stream))
            return nullptr;
    }
}

// The whole message's text; nullptr when it cannot be fetched.
const std::string *cache(MAILSTREAM *stream, MESSAGECACHE *elt)
{
    Pop3Local *l = local(stream);
    const unsigned long uid = elt->cclientPrivate.uid;
    if (l->txt && l->cached == uid)
        return l->txt;
    closeCache(l);
    bool found = false;
    std::unique_ptr<std::string> txt = takeAhead(stream, uid, &found);
    if (found && !txt)
        return nullptr; // refused
    if (!txt) {
        if (!l->netstream || !sendNumber(stream, "RETR", uid))
            return nullptr;
        if (!(txt = readText(stream)))
            return nullptr;
    }
    // The header ends with the first empty line, which it includes.
    const size_t size = txt->size();
    const size_t blank = txt->compare(0, 2, "\r\n") == 0 ? 0 : txt->find("\r\n\r\n");
    l->hdrsize = blank == 0 ? 2 : blank == std::string::npos ? size : blank + 4;
    l->txt = txt.release();
    l->cached = uid;
    elt->rfc822_size = size;
    return l->txt;
}

// Whether a message's header is read with the whole message (RETR) rather than alone (TOP).
bool headerComesWhole(Pop3Local *l, MESSAGECACHE *elt)
{
    const unsigned long threshold = tbv::bridge::popTopMinimumSize();
    return l->loser || !l->top || !elt->rfc822_size || !threshold || elt->rfc822_size <= threshold;
}

MESSAGECACHE *eltFor(MAILSTREAM *stream, unsigned long &msgno, long flags)
{
    if (flags & FT_UID)
        msgno = mail_msgno(stream, msgno);
    if (!msgno || msgno > stream->nmsgs)
        return nullptr;
    return mail_elt(stream, msgno);
}

void setHeader(MESSAGECACHE *elt, const std::string &text)
{
    if (elt->cclientPrivate.msg.header.text.data)
        fs_give(reinterpret_cast<void **>(&elt->cclientPrivate.msg.header.text.data));
    elt->cclientPrivate.msg.header.text.data = static_cast<unsigned char *>(fs_get(text.size() + 1));
    memcpy(elt->cclientPrivate.msg.header.text.data, text.data(), text.size());
    elt->cclientPrivate.msg.header.text.data[text.size()] = '\0';
    elt->cclientPrivate.msg.header.text.size = text.size();
}

// --- SASL through the library's authenticators ---------------------------------------------------

void *saslChallenge(void *s, unsigned long *len)
{
    auto *stream = static_cast<MAILSTREAM *>(s);
    Pop3Local *l = local(stream);
    if (!l->response || l->response[0] != '+' || l->response[1] != ' ')
        return nullptr;
    return rfc822_base64(reinterpret_cast<unsigned char *>(const_cast<char *>(l->reply)), strlen(l->reply), len);
}

long saslRespond(void *s, char *response, unsigned long size)
{
    auto *stream = static_cast<MAILSTREAM *>(s);
    Pop3Local *l = local(stream);
    if (!l->netstream)
        return NIL;
    std::string line;
    if (!response) {
        line = "*"; // cancel
    } else if (size) {
        unsigned long length = 0;
        auto *encoded = reinterpret_cast<char *>(rfc822_binary(response, size, &length));
        for (unsigned long i = 0; i < length; ++i)
            if (encoded[i] > ' ')
                line += encoded[i];
        fs_give(reinterpret_cast<void **>(&encoded));
    }
    line += "\r\n";
    const long ok = net_sout(l->netstream, line.data(), line.size());
    readReply(stream);
    return ok;
}

// Tries the offered mechanisms the library knows; true once the server accepted one. A refused
// password ends the login (aborted) unless the receiver gives another: never the same one twice.
bool saslLogin(MAILSTREAM *stream, NETMBX *mb, bool &aborted)
{
    Pop3Local *l = local(stream);
    const long trials = reinterpret_cast<long>(mail_parameters(NIL, GET_MAXLOGINTRIALS, NIL));
    for (unsigned long offered = l->sasl; offered && l->netstream;) {
        const long bit = find_rightmost_bit(&offered);
        AUTHENTICATOR *at = mail_lookup_auth(bit + 1);
        if (!at)
            continue;
        unsigned long trial = 0;
        do {
            char user[MAILTMPLEN] = "";
            if (send(stream, "AUTH", at->name)) {
                const int given = tbv::bridge::passwordsGiven();
                l->sensitive = !(at->flags & AU_SECURE);
                const long done = at->client(saslChallenge, saslRespond, const_cast<char *>("pop"), mb, stream,
                                             &trial, user);
                l->sensitive = false;
                if (done && l->response && *l->response == '+')
                    return true;
                if (!trial) { // the login was given up (no password)
                    aborted = true;
                    return false;
                }
                mm_log(const_cast<char *>(l->reply), WARN);
                if (tbv::bridge::passwordsGiven() > given && !tbv::bridge::passwordAfterRefusal(mb, l->reply)) {
                    aborted = true;
                    return false;
                }
            } else {
                break; // mechanism refused: try the next one
            }
        } while (trial && trial < (trials > 0 ? trials : 3) && l->netstream);
    }
    return false;
}

// The sizes of messages 1 to n from LIST, where n is the STAT count or, when fewer messages are
// listed, their number: a count alone would let a server have us allocate without bound. False when
// the list cannot be read.
bool listSizes(MAILSTREAM *stream, unsigned long statCount, std::vector<unsigned long> &sizes)
{
    sizes.clear();
    if (!statCount)
        return true;
    if (!send(stream, "LIST")) {
        mm_log(const_cast<char *>(local(stream)->reply), ERROR);
        return false;
    }
    std::vector<std::pair<unsigned long, unsigned long>> listed; // message number, size
    bool ended;
    while (char *s = nextLine(stream, ended)) {
        char *end = nullptr;
        const unsigned long n = strtoul(s, &end, 10);
        if (end != s && n >= 1 && n <= statCount)
            listed.emplace_back(n, strtoul(end, nullptr, 10));
        fs_give(reinterpret_cast<void **>(&s));
    }
    if (!ended)
        return false;
    sizes.assign(std::min<size_t>(statCount, listed.size()), 0);
    for (const auto &[n, size] : listed)
        if (n <= sizes.size())
            sizes[n - 1] = size;
    return true;
}

// --- Driver functions ----------------------------------------------------------------------------

DRIVER *pop3Valid(char *name)
{
    char mailbox[MAILTMPLEN];
    return mail_valid_net(name, &tbv_pop3driver, NIL, mailbox)
            && !compare_cstring(reinterpret_cast<unsigned char *>(mailbox), (unsigned char *)"INBOX")
        ? &tbv_pop3driver
        : nullptr;
}

void *pop3Parameters(long, void *)
{
    return nullptr;
}

void pop3Scan(MAILSTREAM *, char *, char *, char *) {}

void pop3List(MAILSTREAM *stream, char *ref, char *pat)
{
    // A POP3 server has one mailbox.
    char name[MAILTMPLEN];
    if (ref && *ref && strlen(ref) + 5 < sizeof name && pmatch((unsigned char *)"INBOX", reinterpret_cast<unsigned char *>(pat))) {
        snprintf(name, sizeof name, "%sINBOX", ref);
        if (pop3Valid(name))
            mm_list(stream, NIL, name, LATT_NOINFERIORS);
    }
}

long pop3Subscribe(MAILSTREAM *, char *) { return NIL; }

long pop3NotSupported(MAILSTREAM *, char *)
{
    mm_log(const_cast<char *>("This function is not supported by POP3"), ERROR);
    return NIL;
}

long pop3Rename(MAILSTREAM *stream, char *old, char *)
{
    return pop3NotSupported(stream, old);
}

long pop3Status(MAILSTREAM *, char *, long)
{
    return NIL;
}

void pop3Close(MAILSTREAM *stream, long options);
long pop3Expunge(MAILSTREAM *stream, char *sequence, long options);

MAILSTREAM pop3Prototype = {&tbv_pop3driver};

MAILSTREAM *pop3Open(MAILSTREAM *stream)
{
    if (!stream)
        return &pop3Prototype;
    if (stream->local)
        pop3Close(stream, 0);
    NETMBX mb;
    char msg[MAILTMPLEN];
    if (!mail_valid_net_parse(stream->mailbox, &mb) || mb.anoflag) {
        mm_log(const_cast<char *>("Invalid POP3 mailbox name or anonymous login"), ERROR);
        return nullptr;
    }
    stream->local = memset(fs_get(sizeof(Pop3Local)), 0, sizeof(Pop3Local));
    Pop3Local *l = local(stream);
    const auto sslPort = reinterpret_cast<long>(mail_parameters(NIL, GET_SSLPOPPORT, NIL));
    const auto plainPort = reinterpret_cast<long>(mail_parameters(NIL, GET_POP3PORT, NIL));
    l->netstream = __wrap_net_open(&mb, NIL, plainPort ? plainPort : 110,
                                   static_cast<NETDRIVER *>(mail_parameters(NIL, GET_SSLDRIVER, NIL)),
                                   const_cast<char *>("*pop3s"), sslPort ? sslPort : 995);
    bool ok = l->netstream && readReply(stream);
    if (l->netstream && !ok)
        mm_log(const_cast<char *>(l->reply), ERROR);
    if (ok) {
        capabilities(stream);
        auto start = reinterpret_cast<sslstart_t>(mail_parameters(NIL, GET_SSLSTART, NIL));
        if (!mb.sslflag && !mb.notlsflag && l->stls && start) {
            if (send(stream, "STLS")) {
                mb.tlsflag = T;
                l->netstream->dtb = static_cast<NETDRIVER *>(mail_parameters(NIL, GET_SSLDRIVER, NIL));
                if (!(l->netstream->stream = start(l->netstream->stream, mb.host, NET_TLSCLIENT))) {
                    fs_give(reinterpret_cast<void **>(&l->netstream));
                    ok = false;
                } else {
                    capabilities(stream);
                }
            } else if (mb.tlsflag) {
                ok = false;
            }
        }
        if (ok && mb.tlsflag && !tbv_net_is_encrypted(l->netstream)) {
            mm_log(const_cast<char *>("Unable to negotiate TLS with this server"), ERROR);
            ok = false;
        }
    }
    // SASL when the server offers a mechanism the library knows, else (or after it failed)
    // USER and PASS.
    bool loggedIn = false, aborted = false;
    if (ok && l->sasl)
        loggedIn = saslLogin(stream, &mb, aborted);
    if (ok && !loggedIn && !aborted && (l->user || !l->sasl)) {
        const long trials = reinterpret_cast<long>(mail_parameters(NIL, GET_MAXLOGINTRIALS, NIL));
        for (long trial = 0; !loggedIn && l->netstream && trial < (trials > 0 ? trials : 3);) {
            char user[MAILTMPLEN] = "", password[MAILTMPLEN] = "";
            strcpy(user, mb.user);
            mm_login(&mb, user, password, trial++);
            if (!*password) {
                aborted = true;
                break;
            }
            l->sensitive = true;
            loggedIn = send(stream, "USER", user) && send(stream, "PASS", password);
            l->sensitive = false;
            memset(password, 0, sizeof password);
            if (!loggedIn)
                mm_log(const_cast<char *>(l->reply), WARN);
        }
    }
    if (aborted)
        mm_log(const_cast<char *>("Login aborted"), ERROR);
    ok = ok && loggedIn;
    std::vector<unsigned long> sizes;
    if (ok && send(stream, "STAT") && listSizes(stream, strtoul(l->reply, nullptr, 10), sizes)) {
        const unsigned long count = sizes.size();
        mail_exists(stream, count);
        mail_recent(stream, count);
        for (unsigned long i = 1; i <= count; ++i) {
            MESSAGECACHE *elt = mail_elt(stream, i);
            elt->valid = elt->recent = T;
            elt->cclientPrivate.uid = i;
            elt->rfc822_size = sizes[i - 1];
        }
        stream->uid_last = count;
        stream->perm_deleted = T;
        snprintf(msg, sizeof msg, "{%.200s:%lu/pop3%s%s%s/user=\"%.80s\"}INBOX",
                 l->netstream ? net_host(l->netstream) : mb.host, l->netstream ? net_port(l->netstream) : mb.port,
                 mb.sslflag ? "/ssl" : "", mb.tlsflag ? "/tls" : "", mb.notlsflag ? "/notls" : "", mb.user);
        fs_give(reinterpret_cast<void **>(&stream->mailbox));
        stream->mailbox = cpystr(msg);
        if (!count && !stream->silent)
            mm_log(const_cast<char *>("Mailbox is empty"), NIL);
    } else {
        ok = false;
    }
    if (!ok || !l->netstream) {
        pop3Close(stream, 0);
        return nullptr;
    }
    return stream;
}

void pop3Close(MAILSTREAM *stream, long options)
{
    Pop3Local *l = local(stream);
    if (!l)
        return;
    if (l->netstream) {
        if (options & CL_EXPUNGE)
            pop3Expunge(stream, NIL, 0);
        stream->silent = T;
        send(stream, "QUIT");
        if (l->netstream)
            net_close(l->netstream);
        l->netstream = nullptr;
    }
    closeCache(l);
    dropAhead(l);
    if (l->response)
        fs_give(reinterpret_cast<void **>(&l->response));
    fs_give(reinterpret_cast<void **>(&stream->local));
    stream->dtb = nullptr;
}

char *pop3Header(MAILSTREAM *stream, unsigned long msgno, unsigned long *length, long flags)
{
    static char empty[] = "";
    if (length)
        *length = 0;
    MESSAGECACHE *elt = eltFor(stream, msgno, flags);
    Pop3Local *l = local(stream);
    if (!elt || !l)
        return empty;
    if (!elt->cclientPrivate.msg.header.text.data) {
        std::string header;
        if (!headerComesWhole(l, elt)) {
            if (sendNumber(stream, "TOP", elt->cclientPrivate.uid, "0")) {
                bool ended;
                while (char *s = nextLine(stream, ended)) {
                    header += s;
                    header += "\r\n";
                    fs_give(reinterpret_cast<void **>(&s));
                }
                if (!ended)
                    header.clear();
            }
        } else if (const std::string *txt = cache(stream, elt)) {
            header = txt->substr(0, l->hdrsize);
        }
        setHeader(elt, header);
    }
    if (length)
        *length = elt->cclientPrivate.msg.header.text.size;
    return reinterpret_cast<char *>(elt->cclientPrivate.msg.header.text.data);
}

long pop3Text(MAILSTREAM *stream, unsigned long msgno, STRING *bs, long flags)
{
    // The library reads bs even when this fails: it is always set, empty on failure.
    static char nothing[] = "";
    INIT(bs, mail_string, nothing, 0);
    MESSAGECACHE *elt = eltFor(stream, msgno, flags);
    if (!elt || !local(stream))
        return NIL;
    const std::string *txt = cache(stream, elt);
    if (!txt)
        return NIL;
    if (!(flags & FT_PEEK) && !elt->seen) {
        elt->seen = T;
        mm_flags(stream, msgno);
    }
    INIT(bs, mail_string, const_cast<char *>(txt->data()), txt->size());
    SETPOS(bs, local(stream)->hdrsize);
    return LONGT;
}

void pop3Fast(MAILSTREAM *stream, char *sequence, long flags)
{
    if (!local(stream) || !((flags & FT_UID) ? mail_uid_sequence(stream, reinterpret_cast<unsigned char *>(sequence))
                                             : mail_sequence(stream, reinterpret_cast<unsigned char *>(sequence))))
        return;
    for (unsigned long i = 1; i <= stream->nmsgs; ++i) {
        MESSAGECACHE *elt = mail_elt(stream, i);
        if (!elt->sequence || (elt->day && elt->rfc822_size))
            continue;
        unsigned long hs = 0;
        char *ht = pop3Header(stream, i, &hs, NIL);
        ENVELOPE *env = nullptr;
        rfc822_parse_msg(&env, NIL, ht, hs, NIL, const_cast<char *>(BADHOST), stream->dtb->flags);
        if (!elt->day && env && env->date)
            mail_parse_date(elt, env->date);
        if (!elt->day)
            elt->day = elt->month = 1;
        mail_free_envelope(&env);
    }
}

long pop3Ping(MAILSTREAM *stream)
{
    return local(stream) ? send(stream, "STAT") : NIL;
}

void pop3Check(MAILSTREAM *stream)
{
    if (pop3Ping(stream))
        mm_log(const_cast<char *>("Check completed"), NIL);
}

long pop3Expunge(MAILSTREAM *stream, char *sequence, long options)
{
    Pop3Local *l = local(stream);
    if (!l)
        return NIL;
    if (sequence && !((options & EX_UID) ? mail_uid_sequence(stream, reinterpret_cast<unsigned char *>(sequence))
                                         : mail_sequence(stream, reinterpret_cast<unsigned char *>(sequence))))
        return NIL;
    unsigned long n = 0;
    for (unsigned long i = 1; i <= stream->nmsgs;) {
        MESSAGECACHE *elt = mail_elt(stream, i);
        const unsigned long uid = elt->cclientPrivate.uid;
        if (elt->deleted && (!sequence || elt->sequence) && sendNumber(stream, "DELE", uid)) {
            if (l->cached == uid)
                closeCache(l);
            mail_expunged(stream, i);
            ++n;
        } else {
            ++i;
        }
    }
    if (!stream->silent) {
        char msg[64];
        snprintf(msg, sizeof msg, n ? "Expunged %lu messages" : "No messages deleted, so no update needed", n);
        mm_log(msg, NIL);
    }
    return LONGT;
}

long pop3Copy(MAILSTREAM *, char *, char *, long)
{
    mm_log(const_cast<char *>("Copying from POP3 is not supported"), ERROR);
    return NIL;
}

long pop3Append(MAILSTREAM *, char *, append_t, void *)
{
    mm_log(const_cast<char *>("Append not valid for POP3"), ERROR);
    return NIL;
}

} // namespace

DRIVER tbv_pop3driver = {
    const_cast<char *>("pop3"),
    DR_MAIL | DR_NOFAST | DR_CRLF | DR_NOSTICKY | DR_NOINTDATE | DR_NONEWMAIL,
    nullptr,
    pop3Valid,
    pop3Parameters,
    pop3Scan,
    pop3List,
    pop3List,
    pop3Subscribe,
    pop3Subscribe,
    pop3NotSupported,
    pop3NotSupported,
    pop3Rename,
    pop3Status,
    pop3Open,
    pop3Close,
    pop3Fast,
    nullptr, // flags
    nullptr, // overview
    nullptr, // structure
    pop3Header,
    pop3Text,
    nullptr, // msgdata
    nullptr, // uid
    nullptr, // msgno
    nullptr, // flag
    nullptr, // flagmsg
    nullptr, // search
    nullptr, // sort
    nullptr, // thread
    pop3Ping,
    pop3Check,
    pop3Expunge,
    pop3Copy,
    pop3Append,
    nullptr, // gc
};

char **pop3_uids(MAILSTREAM *stream)
{
    if (!stream || stream->dtb != &tbv_pop3driver || !local(stream))
        return nullptr;
    Pop3Local *l = local(stream);
    const unsigned long count = stream->nmsgs;
    auto **uids = static_cast<char **>(fs_get(sizeof(char *) * (count ? count : 1)));
    memset(uids, 0, sizeof(char *) * (count ? count : 1));
    if (l->loser || !l->uidl || !count || !send(stream, "UIDL"))
        return uids;
    for (;;) {
        char *s = l->netstream ? net_getline(l->netstream) : nullptr;
        if (!s) {
            fake(stream, "POP3 connection broken while reading UIDL");
            pop3_free_uids(stream, uids);
            return nullptr;
        }
        if (!strcmp(s, ".")) {
            fs_give(reinterpret_cast<void **>(&s));
            return uids;
        }
        char *end = nullptr;
        const unsigned long n = strtoul(s, &end, 10);
        if (end != s && n >= 1 && n <= count) {
            if (uids[n - 1])
                fs_give(reinterpret_cast<void **>(&uids[n - 1]));
            uids[n - 1] = s;
        } else {
            fs_give(reinterpret_cast<void **>(&s));
        }
    }
}

void pop3_free_uids(MAILSTREAM *stream, char **uids)
{
    if (!uids)
        return;
    const unsigned long count = stream ? stream->nmsgs : 0;
    for (unsigned long i = 0; i < count; ++i)
        if (uids[i])
            fs_give(reinterpret_cast<void **>(&uids[i]));
    fs_give(reinterpret_cast<void **>(&uids));
}

void pop3_read_ahead(MAILSTREAM *stream, const unsigned long *numbers, size_t count, int headers)
{
    if (!stream || stream->dtb != &tbv_pop3driver || !local(stream))
        return;
    Pop3Local *l = local(stream);
    if (!drainAhead(stream))
        return;
    dropAhead(l);
    if (!l->pipelining || !l->netstream || !count)
        return;
    auto *a = new Pop3Ahead;
    for (size_t i = 0; i < count; ++i) {
        const unsigned long msgno = mail_msgno(stream, numbers[i]);
        if (!msgno || a->at.count(numbers[i]) || (headers && !headerComesWhole(l, mail_elt(stream, msgno))))
            continue;
        a->at[numbers[i]] = a->wanted.size();
        a->wanted.push_back(numbers[i]);
    }
    l->ahead = a;
}

unsigned long pop3_cachedMsgno(MAILSTREAM *stream)
{
    return stream && stream->dtb == &tbv_pop3driver && local(stream) ? local(stream)->cached : 0;
}
