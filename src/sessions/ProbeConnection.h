#pragma once
// A small blocking line connection of its own for the connection test and the news check: one
// address (the first the host resolves to), a time-out that binds this connection alone, TLS from
// the start or after a STARTTLS-style upgrade with the application's trust rules (a certificate
// that fails validation counts only when the user pinned it). Plain C++ over sockets and OpenSSL;
// nothing here touches the mail library's process-wide settings.
#include <cstddef>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace tbv::sessions {

class ProbeConnection {
public:
    explicit ProbeConnection(int timeoutSeconds = 20);
    ~ProbeConnection();
    ProbeConnection(const ProbeConnection &) = delete;
    ProbeConnection &operator=(const ProbeConnection &) = delete;

    // Connects to the first address of host; false on failure (error() says why).
    bool connect(const std::string &host, int port);
    // Takes a socket that is already connected (to host), made non-blocking; it is closed with
    // this connection.
    void adopt(int fd, const std::string &host);
    // TLS handshake on the open connection; true when it completed. trusted() then tells whether
    // the certificate validated for host or is pinned for it.
    bool startTls();
    bool encrypted() const { return m_ssl != nullptr; }
    bool trusted() const { return m_trusted; }

    bool writeLine(const std::string &line); // adds CR LF
    bool write(const std::string &data);
    // One line without its CR LF; false at the end of the stream, on a time-out or a line longer
    // than 64 KiB.
    bool readLine(std::string &line);
    // Everything up to the end of the stream; false when it passes `cap` bytes or times out.
    bool readAll(std::string &out, size_t cap);
    void close();
    const std::string &error() const { return m_error; }

private:
    bool waitFor(bool forWrite);
    long readSome(char *buffer, size_t size);

    int m_timeout;
    int m_fd = -1;
    SSL_CTX *m_ctx = nullptr;
    SSL *m_ssl = nullptr;
    bool m_trusted = false;
    bool m_timedOut = false;
    std::string m_host;
    std::string m_buffer;
    std::string m_error;
};

} // namespace tbv::sessions
