// A server whose whole output is fixed bytes, replayed in place of our TCP driver: fuzz targets run
// the POP3, SMTP and IMAP code on it without a socket. What the client writes is dropped. For bridge files.
#pragma once

#include "cclient-ext/BridgeInternal.h"
#include "cclient-ext/CClientCallbacks.h"
#include "cclient-ext/ImapCommandQuoter.h"

#include <cstring>
#include <fcntl.h>

namespace fuzz {

struct Replay {
    const char *data = nullptr;
    size_t size = 0;
    size_t at = 0;
    unsigned long port = 0; // as the connection reports it: the library reuses a connection only for its port
};

inline Replay g_replay;

// A connection as our TCP driver keeps one (the bridge reads its socket and sets its IMAP quoter),
// on a socket that is always readable and never written.
inline void *replayOpen(char *, char *, unsigned long)
{
    g_replay.at = 0;
    static const int idle = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    auto *tcp = new tbv::bridge::TbvTcp{};
    tcp->fd = idle;
    return tcp;
}

inline void *replayAopen(NETMBX *, char *, char *) { return nullptr; }

// The replayed bytes after those read so far, looked at without taking them.
class ReplayLookAhead final : public tbv::ImapLookAhead {
public:
    bool bytes(unsigned long long n, std::string &into) override
    {
        if (n > g_replay.size - m_at)
            return false;
        into.assign(g_replay.data + m_at, n);
        m_at += n;
        return true;
    }
    bool line(std::string &into) override
    {
        if (m_at >= g_replay.size)
            return false;
        const char *start = g_replay.data + m_at;
        const auto *lf = static_cast<const char *>(memchr(start, '\n', g_replay.size - m_at));
        size_t length = lf ? size_t(lf - start) : g_replay.size - m_at;
        m_at += length + (lf ? 1 : 0);
        if (length && start[length - 1] == '\r')
            --length;
        into.assign(start, length);
        return true;
    }
    size_t at() const { return m_at; }

private:
    size_t m_at = g_replay.at;
};

// A line without its line end (CR LF or LF); nullptr once the bytes are used up or, on an IMAP
// connection, when our driver's checks refuse it (which end the connection there too). Lines and
// literals the checks look at ahead stay in place for the library to read.
inline char *replayGetline(void *s)
{
    Replay &r = g_replay;
    if (r.at >= r.size)
        return nullptr;
    const char *start = r.data + r.at;
    const auto *lf = static_cast<const char *>(memchr(start, '\n', r.size - r.at));
    size_t length = lf ? size_t(lf - start) : r.size - r.at;
    r.at += length + (lf ? 1 : 0);
    if (length && start[length - 1] == '\r')
        --length;
    auto *tcp = static_cast<tbv::bridge::TbvTcp *>(s);
    ReplayLookAhead ahead;
    std::string text(start, length), after;
    bool rewritten = false;
    if (tcp->replies)
        if (std::string why = tbv::bridge::refusedImapLine(*tcp, text, ahead, rewritten, after); !why.empty()) {
            tbv::bridge::noteConnectionFailure(why.c_str());
            r.at = r.size;
            return nullptr;
        }
    if (rewritten) {
        // A cut structure: what was looked at is replaced. The replayed bytes cannot be, so a
        // replacement that goes on past the line ends the connection here.
        if (!after.empty()) {
            r.at = r.size;
            return nullptr;
        }
        r.at = ahead.at();
    }
    auto *line = static_cast<char *>(fs_get(text.size() + 1));
    memcpy(line, text.data(), text.size());
    line[text.size()] = '\0';
    return line;
}

inline long replayGetbuffer(void *s, unsigned long size, char *buffer)
{
    if (auto *tcp = static_cast<tbv::bridge::TbvTcp *>(s); tcp->replies)
        tbv::bridge::noteImapLiteralRead(*tcp, size);
    Replay &r = g_replay;
    if (size > r.size - r.at)
        return NIL;
    memcpy(buffer, r.data + r.at, size);
    buffer[size] = '\0';
    r.at += size;
    return LONGT;
}

inline long replaySoutr(void *, char *) { return LONGT; }
inline long replaySout(void *, char *, unsigned long) { return LONGT; }
inline void replayClose(void *s)
{
    auto *tcp = static_cast<tbv::bridge::TbvTcp *>(s);
    delete tcp->quoter;
    delete tcp->replies;
    delete tcp;
}
inline char *replayHost(void *) { return const_cast<char *>("replay.example"); }
inline unsigned long replayPort(void *) { return g_replay.port; }
inline char *replayLocalhost(void *) { return const_cast<char *>("127.0.0.1"); }

// Answers every login with user "u" and password "p", and no other password after a refusal.
class ReplayReceiver : public tbv::CClientCallbacks {
public:
    ReplayReceiver() { tbv::cclient_callback_set_session(this); }
    ~ReplayReceiver() override { tbv::cclient_callback_set_session(nullptr); }
    void ccLogin(const tbv::LoginRequest &request, std::string &user, std::string &password) override
    {
        user = "u";
        if (request.attempt == 0)
            password = "p";
    }
};

// Puts the replay in place of our TCP driver for its lifetime.
class ReplayedServer {
public:
    ReplayedServer(const uint8_t *data, size_t size, unsigned long port = 0)
    {
        tbv_cclient_once();
        g_replay = {reinterpret_cast<const char *>(data), size, 0, port};
        m_saved = tbv_tcpdriver;
        NETDRIVER &d = tbv_tcpdriver;
        d.open = replayOpen;
        d.aopen = replayAopen;
        d.getline = replayGetline;
        d.getbuffer = replayGetbuffer;
        d.soutr = replaySoutr;
        d.sout = replaySout;
        d.close = replayClose;
        d.host = d.remotehost = replayHost;
        d.port = replayPort;
        d.localhost = replayLocalhost;
    }
    ~ReplayedServer() { tbv_tcpdriver = m_saved; }

private:
    NETDRIVER m_saved;
    ReplayReceiver m_receiver;
};

} // namespace fuzz
