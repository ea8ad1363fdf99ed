#pragma once
// A relay in front of a test server that can stop handing the server's answers on: from then on
// the client's commands still reach the server, but nothing comes back (a connection that hangs in
// the middle of a fetch), or hand them on one byte a second (a server that trickles, so that no
// read waits long enough to time out). TLS passes through untouched. It counts the connections it
// accepted.
#include "support/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace tbv::test {

class StallingRelay {
public:
    explicit StallingRelay(int serverPort) : m_serverPort(serverPort)
    {
        m_listen = listenOnLoopback(&m_port, 8);
        m_thread = std::thread([this] { run(); });
    }
    ~StallingRelay()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
        for (const Pair &p : m_pairs) {
            ::close(p.client);
            ::close(p.server);
        }
    }
    int port() const { return m_port; }
    void stall() { m_budget = 0; }
    // Hands on this many more of the servers' bytes (over all connections), then stalls.
    void stallAfter(int64_t bytes) { m_budget = m_passed.load() + std::max<int64_t>(bytes, 0); }
    // Hands everything on again.
    void release()
    {
        m_trickle = false;
        m_budget = -1;
    }
    // From now on hands on one of the servers' bytes a second.
    void trickle() { m_trickle = true; }
    // The servers' bytes handed on so far (over all connections).
    int64_t passed() const { return m_passed; }
    bool isStalled() const { return stalled(); }
    // The client connections accepted so far.
    int accepted() const { return m_accepted; }

private:
    struct Pair {
        int client, server;
    };
    bool stalled() const { return m_budget >= 0 && m_passed >= m_budget; }
    bool trickleWaits() const
    {
        return m_trickle && std::chrono::steady_clock::now() - m_lastTrickle < std::chrono::seconds(1);
    }
    bool pass(int from, int to, bool fromServer)
    {
        char buffer[16384];
        size_t most = sizeof buffer;
        if (fromServer && m_budget >= 0)
            most = size_t(std::clamp<int64_t>(m_budget - m_passed, 0, int64_t(sizeof buffer)));
        if (fromServer && m_trickle) {
            if (trickleWaits())
                return true;
            most = 1;
            m_lastTrickle = std::chrono::steady_clock::now();
        }
        if (most == 0)
            return true;
        const ssize_t n = ::read(from, buffer, most);
        if (n <= 0)
            return false;
        if (fromServer)
            m_passed += n;
        return ::send(to, buffer, size_t(n), MSG_NOSIGNAL) == n;
    }
    int connectServer() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(m_serverPort));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    void run()
    {
        while (!m_stop) {
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
            const bool hold = stalled() || trickleWaits();
            for (const Pair &p : m_pairs) {
                fds.push_back({p.client, POLLIN, 0});
                // While stalled the server's bytes stay unread in the socket.
                fds.push_back({p.server, short(hold ? 0 : POLLIN), 0});
            }
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int client = ::accept(m_listen, nullptr, nullptr);
                if (client >= 0)
                    ++m_accepted;
                const int server = client >= 0 ? connectServer() : -1;
                if (server >= 0)
                    m_pairs.push_back({client, server});
                else if (client >= 0)
                    ::close(client);
                continue; // the pair list changed under fds
            }
            std::vector<Pair> kept;
            for (size_t i = 0; i < m_pairs.size(); ++i) {
                const Pair p = m_pairs[i];
                bool open = true;
                if (fds[1 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))
                    open = pass(p.client, p.server, false);
                if (open && (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)))
                    open = pass(p.server, p.client, true);
                if (open) {
                    kept.push_back(p);
                } else {
                    ::close(p.client);
                    ::close(p.server);
                }
            }
            m_pairs = kept;
        }
    }

    int m_serverPort;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    // Server bytes handed on so far, and where to stop (-1: never).
    std::atomic<int64_t> m_passed{0};
    std::atomic<int64_t> m_budget{-1};
    std::atomic<int> m_accepted{0};
    std::atomic<bool> m_trickle{false};
    std::chrono::steady_clock::time_point m_lastTrickle{}; // the relay's thread only
    std::vector<Pair> m_pairs;
    std::thread m_thread;
};

} // namespace tbv::test
