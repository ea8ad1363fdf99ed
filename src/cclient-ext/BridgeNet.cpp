// Our TCP and TLS network drivers for the mail library. Every wait polls the application's abort
// hook in one-second slices and honours the library's time-outs; writes report progress; TLS
// validates the server's certificate (see tlstrust.h) and never falls back to a plain connection
// silently.
#include "cclient-ext/BridgeInternal.h"
#include "cclient-ext/ImapCommandQuoter.h"
#include "cclient-ext/TlsTrust.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr unsigned long kPortMask = 0xffff;
constexpr unsigned long kWritePiece = 4092;

using tbv::bridge::TbvTcp;

struct TbvSsl {
    TbvTcp *tcp;
    SSL_CTX *ctx;
    SSL *ssl;
    bool greeted; // as TbvTcp::greeted, for the protected bytes
    long ictr;
    char *iptr;
    char ibuf[16384];
};

// Set when the last TLS start on this thread refused the server's certificate, so that a
// "try TLS first" open does not go on without encryption.
thread_local bool t_certificateRefused = false;

void *notifyBlock(int reason, void *data)
{
    auto notify = reinterpret_cast<blocknotify_t>(mail_parameters(NIL, GET_BLOCKNOTIFY, NIL));
    return notify ? notify(reason, data) : nullptr;
}

long timeoutFor(long code)
{
    return reinterpret_cast<long>(mail_parameters(NIL, code, NIL));
}

enum class Wait { Ready, Aborted, TimedOut, Failed };

// Waits until fd is readable (or writable). With an abort hook the wait runs in one-second slices
// and asks the hook after each; only the deadline (timeoutSeconds, 0 = none) ends it as a time-out,
// and the library's time-out handler may extend it.
Wait waitFor(int fd, bool forWrite, long timeoutSeconds)
{
    if (tbv::bridge::loginAbandoned(fd)) {
        errno = EINTR;
        return Wait::Aborted;
    }
    const mailabort_t abortHook = tbv::bridge::abortHook();
    const auto timeoutHandler = reinterpret_cast<tcptimeout_t>(mail_parameters(NIL, GET_TIMEOUT, NIL));
    // A monotonic clock in milliseconds: whole seconds of the wall clock ended a 2-second wait after
    // barely one when it started late in a second.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastExtension = start;
    const std::chrono::seconds span(timeoutSeconds > 0 ? timeoutSeconds : 0);
    std::optional<Clock::time_point> deadline;
    if (timeoutSeconds > 0)
        deadline = start + span;
    const auto wholeSeconds = [](Clock::duration d) {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    };
    for (;;) {
        int ms = -1;
        if (deadline)
            ms = static_cast<int>(std::max<long long>(
                0, std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count()));
        if (abortHook)
            ms = ms < 0 ? 1000 : std::min(ms, 1000);
        pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
        const int r = poll(&p, 1, ms);
        if (r > 0)
            return Wait::Ready;
        if (r < 0 && errno != EINTR)
            return Wait::Failed;
        if (abortHook && abortHook()) {
            errno = EINTR;
            return Wait::Aborted;
        }
        if (deadline && Clock::now() >= *deadline) {
            const Clock::time_point at = Clock::now();
            if (timeoutHandler && timeoutHandler(wholeSeconds(at - start), wholeSeconds(at - lastExtension))) {
                lastExtension = at;
                deadline = at + span;
                continue;
            }
            errno = ETIMEDOUT;
            return Wait::TimedOut;
        }
    }
}

bool askAbort()
{
    const mailabort_t abortHook = tbv::bridge::abortHook();
    return abortHook && abortHook();
}

// A server speaks first. Until it has, a read waits the open time-out rather than the much longer
// read time-out: a listener that never greets (or a TLS port reached without TLS, which waits for
// our handshake) then fails in the time it takes to give up on a connection.
long readTimeout(bool greeted)
{
    return timeoutFor(greeted ? GET_READTIMEOUT : GET_OPENTIMEOUT);
}

void reportNoGreeting(const TbvTcp *tcp, bool encrypted)
{
    char msg[MAILTMPLEN];
    snprintf(msg, sizeof msg, "No greeting from %.80s port %lu within %ld seconds: %s", tcp->host, tcp->port,
             timeoutFor(GET_OPENTIMEOUT),
             encrypted ? "not a mail server" : "not a mail server, or one that expects TLS from the start");
    tbv::bridge::noteConnectionFailure(msg);
}

void reportWrite(unsigned long bytes)
{
    if (tbv::bridge::writeProgressSuppressed())
        return;
    if (const mailwriteprogress_t progress = tbv::bridge::writeProgressHook())
        progress(bytes);
}

// --- TCP ------------------------------------------------------------------------------------------

void tcpAbort(TbvTcp *stream)
{
    if (stream->fd >= 0) {
        notifyBlock(BLOCK_TCPCLOSE, nullptr);
        ::close(stream->fd);
        stream->fd = -1;
        notifyBlock(BLOCK_NONE, nullptr);
    }
    stream->ictr = 0;
    if (stream->replies) { // nothing read ahead is handed out once the connection is ended
        stream->replies->held.clear();
        stream->replies->heldAt = 0;
    }
}

std::string numericAddress(const sockaddr *sa)
{
    char text[NI_MAXHOST];
    const socklen_t len = sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (getnameinfo(sa, len, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
        return "UNKNOWN";
    return text;
}

// The local end as an address literal ("[192.0.2.1]", "[IPv6:2001:db8::1]"): the library greets SMTP
// servers with it, and a bare address is not a valid EHLO argument.
std::string addressLiteral(const sockaddr *sa)
{
    const std::string address = numericAddress(sa);
    if (address == "UNKNOWN")
        return address;
    return sa->sa_family == AF_INET6 ? "[IPv6:" + address + "]" : "[" + address + "]";
}

// Connects to one address; returns the socket or -1 with errno set.
int connectTo(const addrinfo *ai)
{
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0)
        return -1;
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0)
        return fd;
    if (errno != EINPROGRESS) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    const Wait w = waitFor(fd, true, timeoutFor(GET_OPENTIMEOUT));
    int error = 0;
    socklen_t len = sizeof error;
    if (w == Wait::Ready) {
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
            error = errno;
    } else {
        error = errno ? errno : ETIMEDOUT;
    }
    if (error) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

void *tcpOpen(char *host, char *service, unsigned long portAndFlags)
{
    const bool silent = portAndFlags & NET_SILENT;
    unsigned long port = portAndFlags & kPortMask;
    if (!port && service) {
        if (servent *entry = getservbyname(service, "tcp"))
            port = ntohs(entry->s_port);
    }
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    char portText[16];
    snprintf(portText, sizeof portText, "%lu", port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo *list = nullptr;
    void *data = notifyBlock(BLOCK_DNSLOOKUP, nullptr);
    const int lookup = getaddrinfo(name.c_str(), portText, &hints, &list);
    notifyBlock(BLOCK_NONE, data);
    char msg[MAILTMPLEN];
    if (lookup != 0 || !list) {
        if (!silent) {
            snprintf(msg, sizeof msg, "No such host as %.80s", host);
            mm_log(msg, ERROR);
        }
        return nullptr;
    }
    const long limit = tbv::bridge::maxAddressLookup();
    int fd = -1;
    int error = 0;
    std::string address;
    long tries = 0;
    data = notifyBlock(BLOCK_TCPOPEN, nullptr);
    for (addrinfo *ai = list; ai && fd < 0; ai = ai->ai_next) {
        if (limit > 0 && tries >= limit)
            break;
        ++tries;
        fd = connectTo(ai);
        if (fd < 0) {
            error = errno;
            if (error == EINTR) // aborted by the application
                break;
        } else {
            address = numericAddress(ai->ai_addr);
        }
    }
    notifyBlock(BLOCK_NONE, data);
    freeaddrinfo(list);
    if (fd < 0) {
        if (!silent) {
            snprintf(msg, sizeof msg, "Connection failed to %.80s port %lu: %s", host, port, strerror(error));
            mm_log(msg, ERROR);
        }
        return nullptr;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto *stream = static_cast<TbvTcp *>(fs_get(sizeof(TbvTcp)));
    memset(stream, 0, sizeof(TbvTcp));
    stream->fd = fd;
    stream->host = cpystr(host);
    stream->remotehost = cpystr(host);
    stream->port = port;
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    stream->localhost = cpystr(getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len) == 0
                                   ? addressLiteral(reinterpret_cast<sockaddr *>(&local)).c_str()
                                   : "UNKNOWN");
    stream->iptr = stream->ibuf;
    (void)address;
    tbv::bridge::noteConnection(false, fd);
    return stream;
}

void *tcpAopen(NETMBX *, char *, char *)
{
    return nullptr; // no rsh/ssh pre-authenticated sessions
}

long tcpGetdata(TbvTcp *stream)
{
    if (stream->fd < 0)
        return NIL;
    void *data = notifyBlock(BLOCK_TCPREAD, nullptr);
    while (stream->ictr < 1) {
        const ssize_t n = recv(stream->fd, stream->ibuf, sizeof stream->ibuf, 0);
        if (n > 0) {
            stream->iptr = stream->ibuf;
            stream->ictr = n;
            stream->greeted = true;
            break;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            const Wait w = waitFor(stream->fd, false, readTimeout(stream->greeted));
            if (w == Wait::Ready)
                continue;
            if (w == Wait::TimedOut && !stream->greeted)
                reportNoGreeting(stream, false);
        }
        tcpAbort(stream);
        notifyBlock(BLOCK_NONE, data);
        return NIL;
    }
    notifyBlock(BLOCK_NONE, data);
    return LONGT;
}

thread_local std::string *t_lineCapture = nullptr;
thread_local bool t_captureAppends = false;

// What a server may announce on one connection. The library caps a message count beyond its table
// (MAXMESSAGES) and then asks for every message it lacks, a range at a time, without end when the
// server has none of them; it allocates a literal's announced length before reading it. Such a
// line ends the connection, with its reason, before the library acts on it.
constexpr unsigned long long kMaxAnnouncedMessages = MAXMESSAGES;
constexpr unsigned long long kMaxLiteralBytes = 256ull << 20;
constexpr size_t kMaxLineBytes = 64u << 20; // a line, literals apart; nothing real comes near it

// The decimal number at `at` (moved past it), saturated rather than wrapped.
unsigned long long numberAt(const char *&at)
{
    unsigned long long n = 0;
    for (; *at >= '0' && *at <= '9'; ++at)
        n = n > (~0ull - 9) / 10 ? ~0ull : n * 10 + unsigned(*at - '0');
    return n;
}

std::string tooManyMessages(unsigned long long n)
{
    return "The server announced " + std::to_string(n) + " messages in one mailbox, more than the "
           + std::to_string(kMaxAnnouncedMessages) + " a mailbox can hold here; the connection was closed.";
}

// Why an IMAP server's line announces more than is believed, or empty.
std::string overlargeImapLine(const std::string &line)
{
    const char *text = line.c_str();
    if (!strncmp(text, "* ", 2) && text[2] >= '0' && text[2] <= '9') { // "* 4000000000 EXISTS"
        const char *at = text + 2;
        const unsigned long long n = numberAt(at);
        if (n > kMaxAnnouncedMessages && (!strncasecmp(at, " EXISTS", 7) || !strncasecmp(at, " RECENT", 7)))
            return tooManyMessages(n);
    }
    if (!strncasecmp(text, "* STATUS ", 9)) { // "* STATUS name (MESSAGES n UNSEEN n ...)"
        const size_t open = line.rfind('(');
        for (const char *item : {"MESSAGES ", "RECENT ", "UNSEEN "}) {
            const char *found = open == std::string::npos ? nullptr : strcasestr(text + open, item);
            if (!found)
                continue;
            const char *at = found + strlen(item);
            if (const unsigned long long n = numberAt(at); n > kMaxAnnouncedMessages)
                return tooManyMessages(n);
        }
    }
    if (!line.empty() && line.back() == '}') { // a literal follows: "... {4000000000}"
        const size_t open = line.rfind('{');
        const char *at = open == std::string::npos ? nullptr : text + open + 1;
        if (at && *at >= '0' && *at <= '9') {
            const unsigned long long n = numberAt(at);
            if (*at == '}' && n > kMaxLiteralBytes)
                return "The server announced a reply of " + std::to_string(n) + " bytes, more than the "
                       + std::to_string(kMaxLiteralBytes >> 20) + " MB one reply may take here; the connection was closed.";
        }
    }
    return std::string();
}

bool isGreeting(const std::string &line)
{
    for (const char *key : {"* OK", "* PREAUTH", "* BYE"}) {
        const size_t n = strlen(key);
        if (!strncasecmp(line.c_str(), key, n) && (line.size() == n || line[n] == ' '))
            return true;
    }
    return false;
}

} // namespace

std::string tbv::bridge::refusedImapLine(TbvTcp &connection, std::string &line, tbv::ImapLookAhead &ahead,
                                         bool &rewritten, std::string &after)
{
    rewritten = false;
    ImapReplies &replies = *connection.replies;
    if (!replies.expected.empty()) {
        if (replies.expected.front().line) { // checked with the reply it belongs to
            replies.expected.pop_front();
            return std::string();
        }
        // A line where a literal was looked at: the library set that reply aside (a message it does
        // not hold), so what it reads now is a reply of its own.
        replies.expected.clear();
        replies.fetchContinues = false;
    }
    if (!replies.greetingRead) {
        if (!isGreeting(line))
            return "The server did not greet as an IMAP server does (its first line was not \"* OK\", \"* PREAUTH\" "
                   "or \"* BYE\"); the connection was closed.";
        replies.greetingRead = true;
    }
    if (std::string why = overlargeImapLine(line); !why.empty())
        return why;
    if (!replies.fetchContinues) {
        replies.fetchNumber = 0;
        if (!strncmp(line.c_str(), "* ", 2)) { // "* 12 FETCH (": the message a cut structure is of
            const char *at = line.c_str() + 2;
            const unsigned long long n = numberAt(at);
            if (!strncasecmp(at, " FETCH", 6))
                replies.fetchNumber = n;
        }
        // Message numbers name other messages once another mailbox is selected.
        if (!strncasecmp(line.c_str(), "* OK [UIDVALIDITY ", 18))
            replies.cutNumbers.clear();
    }
    tbv::ImapReplyCheck check = tbv::checkImapReply(line, replies.fetchContinues, ahead, kMaxLiteralBytes);
    if (!check.refusal.empty())
        return "The server sent a reply that cannot be read safely (" + check.refusal + "); the connection was closed.";
    replies.fetchContinues = check.continues;
    replies.expected.assign(check.reads.begin(), check.reads.end());
    if (check.structureCut) {
        if (replies.fetchNumber && replies.cutNumbers.size() < kMaxAnnouncedMessages)
            replies.cutNumbers.insert(replies.fetchNumber);
        line = std::move(check.line);
        after = std::move(check.after);
        rewritten = true;
    }
    return std::string();
}

void tbv::bridge::noteImapLiteralRead(TbvTcp &connection, unsigned long long bytes)
{
    ImapReplies &replies = *connection.replies;
    while (bytes && !replies.expected.empty()) {
        ImapRead &next = replies.expected.front();
        if (next.line) { // read otherwise than looked at: nothing ahead is vouched for any more
            replies.expected.clear();
            replies.fetchContinues = false;
            return;
        }
        const unsigned long long take = std::min(bytes, next.bytes);
        next.bytes -= take;
        bytes -= take;
        if (!next.bytes)
            replies.expected.pop_front();
    }
}

namespace {

TbvTcp *imapConnection(TbvTcp *stream) { return stream->replies ? stream : nullptr; }
TbvTcp *imapConnection(TbvSsl *stream) { return stream->tcp && stream->tcp->replies ? stream->tcp : nullptr; }

// Bytes read ahead on an IMAP connection and not yet taken.
size_t heldBytes(const TbvTcp *imap)
{
    return imap && imap->replies ? imap->replies->held.size() - imap->replies->heldAt : 0;
}

// Refills the input buffer: from what was read ahead first, then from the connection.
template <typename Stream, typename Fill>
bool refill(Stream *stream, Fill fill)
{
    TbvTcp *imap = imapConnection(stream);
    if (const size_t held = heldBytes(imap)) {
        tbv::bridge::ImapReplies &replies = *imap->replies;
        const size_t n = std::min(held, sizeof stream->ibuf);
        memcpy(stream->ibuf, replies.held.data() + replies.heldAt, n);
        replies.heldAt += n;
        if (replies.heldAt == replies.held.size()) {
            replies.held.clear();
            replies.heldAt = 0;
        }
        stream->iptr = stream->ibuf;
        stream->ictr = static_cast<long>(n);
        return true;
    }
    return fill(stream);
}

// What follows a line on the connection, taken as the reply check asks for it and put back in front
// of the unread input afterwards, for the library to read as usual.
template <typename Stream, typename Fill>
class StreamLookAhead final : public tbv::ImapLookAhead {
public:
    StreamLookAhead(Stream *stream, Fill fill) : m_stream(stream), m_fill(fill) {}

    bool bytes(unsigned long long n, std::string &into) override
    {
        into.clear();
        while (into.size() < n) {
            if (m_stream->ictr < 1 && !refill(m_stream, m_fill))
                return false;
            const long take = static_cast<long>(std::min<unsigned long long>(n - into.size(), m_stream->ictr));
            take_(into, take);
        }
        return true;
    }

    bool line(std::string &into) override
    {
        into.clear();
        for (;;) {
            if (m_stream->ictr < 1 && !refill(m_stream, m_fill))
                return false;
            const char *lf = static_cast<const char *>(memchr(m_stream->iptr, '\n', m_stream->ictr));
            take_(into, lf ? (lf - m_stream->iptr) + 1 : m_stream->ictr);
            if (lf)
                break;
            if (into.size() > kMaxLineBytes)
                return false;
        }
        into.pop_back();
        if (!into.empty() && into.back() == '\r')
            into.pop_back();
        return true;
    }

    // `replacement`: what the library is to read in place of what was taken.
    void giveBack(const std::string *replacement = nullptr)
    {
        if (replacement)
            m_taken = *replacement;
        if (m_taken.empty())
            return;
        tbv::bridge::ImapReplies &replies = *imapConnection(m_stream)->replies;
        m_taken.append(m_stream->iptr, m_stream->ictr);
        m_taken.append(replies.held, replies.heldAt);
        replies.held = std::move(m_taken);
        replies.heldAt = 0;
        m_stream->ictr = 0;
    }

private:
    Stream *m_stream;
    Fill m_fill;
    std::string m_taken;

    void take_(std::string &into, long n)
    {
        into.append(m_stream->iptr, n);
        m_taken.append(m_stream->iptr, n);
        m_stream->iptr += n;
        m_stream->ictr -= n;
    }
};

void sslAbort(TbvSsl *stream);
void abortStream(TbvTcp *stream) { tcpAbort(stream); }
void abortStream(TbvSsl *stream) { sslAbort(stream); }

// Ends the connection for a reason the library cannot see; the caller answers "connection ended".
template <typename Stream>
char *refuseLine(Stream *stream, const std::string &why)
{
    tbv::bridge::noteConnectionFailure(why.c_str());
    abortStream(stream);
    return nullptr;
}

// A line without its CRLF, in memory of the library's allocator; nullptr when the connection ends.
template <typename Stream, typename Fill>
char *readLine(Stream *stream, Fill fill)
{
    std::string line;
    for (;;) {
        if (stream->ictr < 1 && !refill(stream, fill))
            return nullptr;
        char *start = stream->iptr;
        char *lf = static_cast<char *>(memchr(start, '\n', stream->ictr));
        const long take = lf ? (lf - start) + 1 : stream->ictr;
        line.append(start, take);
        stream->iptr += take;
        stream->ictr -= take;
        if (lf)
            break;
        if (line.size() > kMaxLineBytes)
            return refuseLine(stream, "The server sent a line of more than " + std::to_string(kMaxLineBytes >> 20)
                                          + " MB without an end; the connection was closed.");
    }
    line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (TbvTcp *imap = imapConnection(stream)) {
        StreamLookAhead<Stream, Fill> ahead(stream, fill);
        bool rewritten = false;
        std::string after;
        const std::string why = tbv::bridge::refusedImapLine(*imap, line, ahead, rewritten, after);
        if (!why.empty())
            return refuseLine(stream, why);
        ahead.giveBack(rewritten ? &after : nullptr);
        tbv::bridge::noteImapLine(line);
    }
    if (t_lineCapture && t_captureAppends)
        t_lineCapture->append(line).push_back('\n');
    else if (t_lineCapture)
        *t_lineCapture = line;
    char *result = static_cast<char *>(fs_get(line.size() + 1));
    memcpy(result, line.data(), line.size());
    result[line.size()] = '\0';
    return result;
}

template <typename Stream, typename Fill>
long readBuffer(Stream *stream, unsigned long size, char *buffer, Fill fill)
{
    if (TbvTcp *imap = imapConnection(stream))
        tbv::bridge::noteImapLiteralRead(*imap, size);
    while (size > 0) {
        if (stream->ictr < 1 && !refill(stream, fill))
            return NIL;
        const unsigned long n = std::min<unsigned long>(size, stream->ictr);
        memcpy(buffer, stream->iptr, n);
        buffer += n;
        size -= n;
        stream->iptr += n;
        stream->ictr -= n;
    }
    *buffer = '\0';
    return LONGT;
}

char *tcpGetline(void *s)
{
    return readLine(static_cast<TbvTcp *>(s), tcpGetdata);
}

long tcpGetbuffer(void *s, unsigned long size, char *buffer)
{
    return readBuffer(static_cast<TbvTcp *>(s), size, buffer, tcpGetdata);
}

long tcpSout(void *s, char *string, unsigned long size)
{
    auto *stream = static_cast<TbvTcp *>(s);
    if (stream->fd < 0)
        return NIL;
    std::string quoted;
    if (stream->quoter) {
        quoted = stream->quoter->rewrite(string, size);
        string = quoted.data();
        size = quoted.size();
    }
    void *data = notifyBlock(BLOCK_TCPWRITE, nullptr);
    while (size > 0) {
        const ssize_t n = send(stream->fd, string, std::min(size, kWritePiece), MSG_NOSIGNAL);
        if (n < 0) {
            if ((errno == EAGAIN || errno == EINTR)
                && waitFor(stream->fd, true, timeoutFor(GET_WRITETIMEOUT)) == Wait::Ready)
                continue;
            tcpAbort(stream);
            notifyBlock(BLOCK_NONE, data);
            return NIL;
        }
        string += n;
        size -= n;
        reportWrite(n);
        if (askAbort()) {
            tcpAbort(stream);
            notifyBlock(BLOCK_NONE, data);
            return NIL;
        }
    }
    notifyBlock(BLOCK_NONE, data);
    return LONGT;
}

long tcpSoutr(void *s, char *string)
{
    const bool was = tbv::bridge::suppressWriteProgress(true);
    const long ok = tcpSout(s, string, strlen(string));
    tbv::bridge::suppressWriteProgress(was);
    return ok;
}

void tcpClose(void *s)
{
    auto *stream = static_cast<TbvTcp *>(s);
    tcpAbort(stream);
    delete stream->quoter;
    delete stream->replies;
    fs_give(reinterpret_cast<void **>(&stream->host));
    fs_give(reinterpret_cast<void **>(&stream->remotehost));
    fs_give(reinterpret_cast<void **>(&stream->localhost));
    fs_give(reinterpret_cast<void **>(&stream));
}

char *tcpHost(void *s) { return static_cast<TbvTcp *>(s)->host; }
char *tcpRemotehost(void *s) { return static_cast<TbvTcp *>(s)->remotehost; }
unsigned long tcpPort(void *s) { return static_cast<TbvTcp *>(s)->port; }
char *tcpLocalhost(void *s) { return static_cast<TbvTcp *>(s)->localhost; }

// Bytes waiting: the unread part of the input buffer, else one read that does not wait.
long tcpHasdata(TbvTcp *stream)
{
    if (stream->fd < 0)
        return 0;
    if (stream->ictr > 0)
        return stream->ictr;
    if (const size_t held = heldBytes(stream))
        return static_cast<long>(held);
    void *data = notifyBlock(BLOCK_TCPREAD, nullptr);
    pollfd p{stream->fd, POLLIN, 0};
    int r;
    do
        r = poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    if (r == 0) {
        notifyBlock(BLOCK_NONE, data);
        return 0;
    }
    ssize_t n = -1;
    if (r > 0) {
        do
            n = recv(stream->fd, stream->ibuf, sizeof stream->ibuf, 0);
        while (n < 0 && errno == EINTR);
    }
    if (n < 0 && errno == EAGAIN) {
        notifyBlock(BLOCK_NONE, data);
        return 0;
    }
    if (n <= 0) {
        tcpAbort(stream);
        notifyBlock(BLOCK_NONE, data);
        return 0;
    }
    stream->iptr = stream->ibuf;
    stream->ictr = n;
    stream->greeted = true;
    notifyBlock(BLOCK_NONE, data);
    return n;
}

// --- TLS ------------------------------------------------------------------------------------------

std::string sslErrorText()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (!code)
        return errno ? strerror(errno) : "connection closed";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Runs one TLS operation on the non-blocking socket until it completes or fails.
template <typename Op>
int sslRun(TbvSsl *stream, long timeoutCode, Op op, Wait *outcome = nullptr)
{
    for (;;) {
        ERR_clear_error();
        const int r = op();
        if (r > 0)
            return r;
        const int error = SSL_get_error(stream->ssl, r);
        bool forWrite;
        if (error == SSL_ERROR_WANT_READ)
            forWrite = false;
        else if (error == SSL_ERROR_WANT_WRITE)
            forWrite = true;
        else
            return r;
        const Wait w = waitFor(stream->tcp->fd, forWrite, timeoutFor(timeoutCode));
        if (w != Wait::Ready) {
            if (outcome)
                *outcome = w;
            return -1;
        }
    }
}

void sslAbort(TbvSsl *stream)
{
    if (stream->ssl) {
        SSL_free(stream->ssl);
        stream->ssl = nullptr;
    }
    if (stream->ctx) {
        SSL_CTX_free(stream->ctx);
        stream->ctx = nullptr;
    }
    if (stream->tcp)
        tcpAbort(stream->tcp);
    stream->ictr = 0;
}

void *sslStart(void *tcpStream, char *host, unsigned long flags)
{
    auto *tcp = static_cast<TbvTcp *>(tcpStream);
    const bool silent = flags & NET_SILENT;
    t_certificateRefused = false;
    char msg[MAILTMPLEN];
    auto fail = [&](const std::string &reason) -> void * {
        if (auto failure = reinterpret_cast<sslfailure_t>(mail_parameters(NIL, GET_SSLFAILURE, NIL)))
            failure(host, const_cast<char *>(reason.c_str()), flags);
        if (!silent || t_certificateRefused) {
            snprintf(msg, sizeof msg, "TLS/SSL failure for %.80s: %.300s", host, reason.c_str());
            mm_log(msg, ERROR);
        }
        tcpClose(tcp);
        return nullptr;
    };
    // Bytes that arrived before the handshake would be read as if they were protected.
    if (tcp->fd < 0)
        return fail("connection closed");
    if (tcp->ictr > 0 || heldBytes(tcp))
        return fail("the server sent data before the TLS handshake");
    auto *stream = static_cast<TbvSsl *>(fs_get(sizeof(TbvSsl)));
    memset(stream, 0, sizeof(TbvSsl));
    stream->tcp = tcp;
    stream->greeted = tcp->greeted; // after STARTTLS the server has long spoken
    stream->iptr = stream->ibuf;
    stream->ctx = tbv::tls::newClientContext();
    stream->ssl = stream->ctx ? SSL_new(stream->ctx) : nullptr;
    if (!stream->ssl || !SSL_set_fd(stream->ssl, tcp->fd)) {
        sslAbort(stream);
        fs_give(reinterpret_cast<void **>(&stream));
        return fail("cannot create a TLS session");
    }
    tbv::tls::prepareForHost(stream->ssl, host);
    void *data = notifyBlock(BLOCK_TCPOPEN, nullptr);
    Wait outcome = Wait::Failed;
    const int r = sslRun(stream, GET_OPENTIMEOUT, [&] { return SSL_connect(stream->ssl); }, &outcome);
    notifyBlock(BLOCK_NONE, data);
    std::string reason;
    if (r <= 0)
        reason = outcome == Wait::Aborted ? "aborted" : outcome == Wait::TimedOut ? "timed out" : sslErrorText();
    else if (std::string why; !tbv::tls::checkPeer(stream->ssl, host, why)) {
        t_certificateRefused = true;
        // The query hook is told, but the answer never overrides validation: only a pin does.
        const auto rejected = tbv::tls::lastRejectedCertificate(host);
        // Until the user answers, no connection to this host is tried again.
        if (rejected)
            tbv::tls::holdHost(*rejected);
        if (auto query = reinterpret_cast<sslcertificatequery_t>(mail_parameters(NIL, GET_SSLCERTIFICATEQUERY, NIL)))
            query(const_cast<char *>(why.c_str()), host,
                  const_cast<char *>(rejected ? rejected->fingerprint.c_str() : ""));
        // The fingerprint lets the user compare the certificate with the one the provider publishes.
        reason = "certificate refused (" + why + ")";
        if (rejected && !rejected->fingerprint.empty())
            reason += "; SHA-256 fingerprint " + rejected->fingerprint;
    }
    if (!reason.empty()) {
        stream->tcp = nullptr; // closed by fail()
        sslAbort(stream);
        fs_give(reinterpret_cast<void **>(&stream));
        return fail(reason);
    }
    tbv::bridge::noteConnection(true, tcp->fd);
    return stream;
}

long sslGetdata(TbvSsl *stream)
{
    if (!stream->ssl || stream->tcp->fd < 0)
        return NIL;
    void *data = notifyBlock(BLOCK_TCPREAD, nullptr);
    Wait outcome = Wait::Failed;
    const int n = sslRun(stream, stream->greeted ? GET_READTIMEOUT : GET_OPENTIMEOUT,
                         [&] { return SSL_read(stream->ssl, stream->ibuf, sizeof stream->ibuf); }, &outcome);
    notifyBlock(BLOCK_NONE, data);
    if (n <= 0) {
        if (outcome == Wait::TimedOut && !stream->greeted)
            reportNoGreeting(stream->tcp, true);
        sslAbort(stream);
        return NIL;
    }
    stream->iptr = stream->ibuf;
    stream->ictr = n;
    stream->greeted = true;
    return LONGT;
}

void *sslOpen(char *host, char *service, unsigned long portAndFlags)
{
    void *tcp = tcpOpen(host, service, portAndFlags);
    return tcp ? sslStart(tcp, host, portAndFlags & ~kPortMask) : nullptr;
}

char *sslGetline(void *s)
{
    return readLine(static_cast<TbvSsl *>(s), sslGetdata);
}

long sslGetbuffer(void *s, unsigned long size, char *buffer)
{
    return readBuffer(static_cast<TbvSsl *>(s), size, buffer, sslGetdata);
}

long sslSout(void *s, char *string, unsigned long size)
{
    auto *stream = static_cast<TbvSsl *>(s);
    if (!stream->ssl || stream->tcp->fd < 0)
        return NIL;
    std::string quoted;
    if (stream->tcp->quoter) {
        quoted = stream->tcp->quoter->rewrite(string, size);
        string = quoted.data();
        size = quoted.size();
    }
    void *data = notifyBlock(BLOCK_TCPWRITE, nullptr);
    while (size > 0) {
        const int piece = static_cast<int>(std::min(size, kWritePiece));
        const int n = sslRun(stream, GET_WRITETIMEOUT, [&] { return SSL_write(stream->ssl, string, piece); });
        if (n <= 0 || (reportWrite(n), askAbort())) {
            sslAbort(stream);
            notifyBlock(BLOCK_NONE, data);
            return NIL;
        }
        string += n;
        size -= n;
    }
    notifyBlock(BLOCK_NONE, data);
    return LONGT;
}

long sslSoutr(void *s, char *string)
{
    const bool was = tbv::bridge::suppressWriteProgress(true);
    const long ok = sslSout(s, string, strlen(string));
    tbv::bridge::suppressWriteProgress(was);
    return ok;
}

void sslClose(void *s)
{
    auto *stream = static_cast<TbvSsl *>(s);
    if (stream->ssl && stream->tcp && stream->tcp->fd >= 0)
        SSL_shutdown(stream->ssl); // one attempt; the socket does not block
    TbvTcp *tcp = stream->tcp;
    stream->tcp = nullptr;
    sslAbort(stream);
    if (tcp)
        tcpClose(tcp);
    fs_give(reinterpret_cast<void **>(&stream));
}

char *sslHost(void *s) { return static_cast<TbvSsl *>(s)->tcp->host; }
char *sslRemotehost(void *s) { return static_cast<TbvSsl *>(s)->tcp->remotehost; }
unsigned long sslPort(void *s) { return static_cast<TbvSsl *>(s)->tcp->port; }
char *sslLocalhost(void *s) { return static_cast<TbvSsl *>(s)->tcp->localhost; }

// Decrypted bytes we hold or the TLS layer holds; otherwise the count of raw bytes waiting on the
// socket, looked at without taking them (they belong to the TLS layer).
long sslHasdata(TbvSsl *stream)
{
    if (!stream->ssl || stream->tcp->fd < 0)
        return 0;
    if (stream->ictr > 0)
        return stream->ictr;
    if (const size_t held = heldBytes(imapConnection(stream)))
        return static_cast<long>(held);
    if (const int pending = SSL_pending(stream->ssl); pending > 0)
        return pending;
    char scratch[8192];
    ssize_t n;
    do
        n = recv(stream->tcp->fd, scratch, sizeof scratch, MSG_PEEK | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n > 0)
        return n;
    if (n == 0)
        sslAbort(stream);
    return 0;
}

} // namespace

NETDRIVER tbv_tcpdriver = {tcpOpen, tcpAopen, tcpGetline, tcpGetbuffer, tcpSoutr, tcpSout,
                           tcpClose, tcpHost, tcpRemotehost, tcpPort, tcpLocalhost};
NETDRIVER tbv_ssldriver = {sslOpen, tcpAopen, sslGetline, sslGetbuffer, sslSoutr, sslSout,
                           sslClose, sslHost, sslRemotehost, sslPort, sslLocalhost};

void tbv::bridge::captureLines(std::string *into)
{
    t_lineCapture = into;
    t_captureAppends = false;
}

void tbv::bridge::captureAllLines(std::string *into)
{
    t_lineCapture = into;
    t_captureAppends = true;
}

void *tbv_ssl_start(void *stream, char *host, unsigned long flags)
{
    return sslStart(stream, host, flags);
}

long tbv_net_hasdata(NETSTREAM *stream)
{
    if (!stream || !stream->stream)
        return 0;
    if (stream->dtb == &tbv_tcpdriver)
        return tcpHasdata(static_cast<TbvTcp *>(stream->stream));
    if (stream->dtb == &tbv_ssldriver)
        return sslHasdata(static_cast<TbvSsl *>(stream->stream));
    return 0;
}

bool tbv_net_is_encrypted(NETSTREAM *stream)
{
    return stream && stream->dtb == &tbv_ssldriver;
}

bool tbv_net_structure_cut(NETSTREAM *stream, unsigned long msgno)
{
    TbvTcp *tcp = nullptr;
    if (stream && stream->stream && stream->dtb == &tbv_tcpdriver)
        tcp = static_cast<TbvTcp *>(stream->stream);
    else if (stream && stream->stream && stream->dtb == &tbv_ssldriver)
        tcp = static_cast<TbvSsl *>(stream->stream)->tcp;
    return tcp && tcp->replies && tcp->replies->cutNumbers.count(msgno) > 0;
}

bool tbv_net_is_alive(NETSTREAM *stream)
{
    if (!stream || !stream->stream)
        return false;
    if (stream->dtb == &tbv_tcpdriver)
        return static_cast<TbvTcp *>(stream->stream)->fd >= 0;
    if (stream->dtb == &tbv_ssldriver) {
        auto *ssl = static_cast<TbvSsl *>(stream->stream);
        return ssl->ssl && ssl->tcp && ssl->tcp->fd >= 0;
    }
    return true;
}

namespace {

NETSTREAM *openWith(NETDRIVER *driver, NETMBX *mb, char *service, unsigned long port, unsigned long flags)
{
    if (service && *service == '*')
        ++service;
    if (mb->port) {
        service = nullptr;
        port = mb->port;
    }
    void *s = driver->open(mb->host, service, port | flags);
    if (!s)
        return nullptr;
    if (!strncmp(mb->service, "imap", 4)) {
        TbvTcp *tcp = driver == &tbv_ssldriver ? static_cast<TbvSsl *>(s)->tcp : static_cast<TbvTcp *>(s);
        tcp->quoter = new tbv::ImapCommandQuoter;
        tcp->replies = new tbv::bridge::ImapReplies;
    }
    auto *stream = static_cast<NETSTREAM *>(fs_get(sizeof(NETSTREAM)));
    stream->stream = s;
    stream->dtb = driver;
    return stream;
}

} // namespace

// Every library protocol opens its connection here (the link wraps net_open).
extern "C" NETSTREAM *__wrap_net_open(NETMBX *mb, NETDRIVER *dv, unsigned long port, NETDRIVER *ssld,
                                      char *ssls, unsigned long sslp)
{
    char msg[MAILTMPLEN];
    tbv::bridge::noteConnection(false); // what the last connection left behind no longer applies
    if (strlen(mb->host) >= NETMAXHOST) {
        snprintf(msg, sizeof msg, "Invalid host name: %.80s", mb->host);
        mm_log(msg, ERROR);
        return nullptr;
    }
    if (mb->port > kPortMask) { // the drivers keep 16 bits: 99999 would reach port 34463
        snprintf(msg, sizeof msg, "Invalid port number %lu for %.80s (ports go from 1 to 65535)", mb->port, mb->host);
        mm_log(msg, ERROR);
        return nullptr;
    }
    // A host whose certificate was refused waits for the user: the refusal is repeated without
    // connecting.
    if (tbv::tls::isHostHeld(mb->host)) {
        t_certificateRefused = true;
        const auto rejected = tbv::tls::lastRejectedCertificate(mb->host);
        std::string reason = "certificate refused (" + (rejected ? rejected->reason : std::string("not trusted")) + ")";
        if (rejected && !rejected->fingerprint.empty())
            reason += "; SHA-256 fingerprint " + rejected->fingerprint;
        snprintf(msg, sizeof msg, "TLS/SSL failure for %.80s: %.300s; waiting for your answer about the certificate",
                 mb->host, reason.c_str());
        mm_log(msg, ERROR);
        return nullptr;
    }
    // A certificate that fails validation is refused whatever the name's flags say.
    const unsigned long flags = 0;
    if (mb->sslflag || (dv && dv == ssld))
        return openWith(&tbv_ssldriver, mb, ssls, sslp, flags);
    if (mb->trysslflag || mail_parameters(NIL, GET_TRYSSLFIRST, NIL)) {
        t_certificateRefused = false;
        if (NETSTREAM *stream = openWith(&tbv_ssldriver, mb, ssls, sslp, flags | NET_SILENT | NET_TRYSSL)) {
            mb->sslflag = T;
            return stream;
        }
        if (t_certificateRefused)
            return nullptr;
        snprintf(msg, sizeof msg,
                 "No TLS/SSL connection to %.80s; going on without it (no password is sent unencrypted)",
                 mb->host);
        mm_log(msg, WARN);
    }
    return openWith(&tbv_tcpdriver, mb, mb->service, port, flags);
}
