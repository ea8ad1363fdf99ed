// A tiny scripted TCP server on 127.0.0.1 for protocol cases the real servers cannot show (a cut
// list, a line for message 0, a server that waits). Plain C++: usable beside the mail library.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

class ScriptedServer {
public:
    // One accepted connection.
    class Connection {
    public:
        explicit Connection(int fd, ScriptedServer *server) : m_fd(fd), m_server(server) {}
        void send(const std::string &text) { ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL); }
        // A line without its CRLF; false when the client went away or the server stops.
        bool readLine(std::string &line)
        {
            line.clear();
            for (;;) {
                const size_t lf = m_buffer.find('\n');
                if (lf != std::string::npos) {
                    line = m_buffer.substr(0, lf);
                    m_buffer.erase(0, lf + 1);
                    if (!line.empty() && line.back() == '\r')
                        line.pop_back();
                    m_server->record(line);
                    return true;
                }
                pollfd p{m_fd, POLLIN, 0};
                if (poll(&p, 1, 100) == 0) {
                    if (m_server->m_stop)
                        return false;
                    continue;
                }
                char chunk[4096];
                const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    return false;
                m_buffer.append(chunk, n);
            }
        }
        // Waits up to ms for the client; false when the server stops meanwhile.
        bool pause(int ms)
        {
            for (int waited = 0; waited < ms; waited += 50) {
                if (m_server->m_stop)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return true;
        }
        int fd() const { return m_fd; }

    private:
        int m_fd;
        ScriptedServer *m_server;
        std::string m_buffer;
    };

    using Script = std::function<void(Connection &)>;

    // Serves every connection with the script, one after another.
    explicit ScriptedServer(Script script) : m_script(std::move(script))
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        listen(m_listen, 4);
        socklen_t len = sizeof addr;
        getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { run(); });
    }

    ~ScriptedServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }

    unsigned short port() const { return m_port; }

    // Every line the clients sent, in order.
    std::vector<std::string> lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    bool received(const std::string &prefix)
    {
        for (const auto &line : lines())
            if (line.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }

private:
    void record(const std::string &line)
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
    }

    void run()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            Connection connection(fd, this);
            m_script(connection);
            ::close(fd);
        }
    }

    Script m_script;
    int m_listen = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
