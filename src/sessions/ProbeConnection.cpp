/*
 * Runs one socket, plain or under TLS, on which every send, receive and handshake step is tried
 * first and waited for only when it would block. connect or adopt supplies the descriptor,
 * startTls may then put an SSL object on top, and write and readSome choose between the two by
 * whether that object exists. waitFor is the one place that blocks, so the time-out applies to
 * each wait and not to a whole exchange. Received bytes gather in m_buffer, from which readLine
 * and readAll serve their callers.
 */
#include "sessions/ProbeConnection.h"

#include "cclient-ext/TlsTrust.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tbv::sessions {

namespace {
// readLine gives up once this much is buffered without a line feed, so a peer that never ends its
// line cannot make the buffer grow without limit.
constexpr size_t kMaxLine = 64 * 1024;
}

ProbeConnection::ProbeConnection(int timeoutSeconds) : m_timeout(timeoutSeconds) {}

ProbeConnection::~ProbeConnection()
{
    close();
}

void ProbeConnection::close()
{
    // SSL_set_fd leaves the descriptor in the caller's hands, so freeing the SSL object does not
    // close the socket; that is done separately below.
    if (m_ssl) {
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
    if (m_ctx) {
        SSL_CTX_free(m_ctx);
        m_ctx = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // The state of the last connection goes, but m_error stays: connect calls this after a failure
    // and its caller still has to read the reason.
    m_buffer.clear();
    m_trusted = false;
    m_timedOut = false;
}

bool ProbeConnection::waitFor(bool forWrite)
{
    pollfd p{m_fd, short(forWrite ? POLLOUT : POLLIN), 0};
    for (;;) {
        // A wait broken by a signal starts again with the full time. A positive result can also
        // mean an error or a hang-up on the socket; the call that is then repeated reports it.
        const int r = ::poll(&p, 1, m_timeout * 1000);
        if (r > 0)
            return true;
        if (r == 0) {
            m_timedOut = true;
            m_error = "the server did not answer in time";
            return false;
        }
        if (errno != EINTR) {
            m_error = std::strerror(errno);
            return false;
        }
    }
}

bool ProbeConnection::connect(const std::string &host, int port)
{
    // Makes the object usable again, since a second connect would otherwise lose the first
    // descriptor.
    close();
    m_host = host;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (host.empty() || port <= 0 || port > 65535 || ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0
        || !found) {
        m_error = "the host name cannot be resolved";
        return false;
    }
    // Only the first address: a test of one server never walks through every address it has.
    m_fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (m_fd < 0) {
        m_error = std::strerror(errno);
        ::freeaddrinfo(found);
        return false;
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    int r = ::connect(m_fd, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    // On a non-blocking socket EINPROGRESS means the connection is still being made, which is no
    // failure.
    if (r != 0 && errno != EINPROGRESS) {
        m_error = std::strerror(errno);
        close();
        return false;
    }
    if (r != 0) {
        if (!waitFor(true)) {
            close();
            return false;
        }
        // Becoming writable tells only that the attempt has ended. SO_ERROR holds its outcome, 0
        // when the connection stands.
        int error = 0;
        socklen_t length = sizeof(error);
        ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            m_error = std::strerror(error);
            close();
            return false;
        }
    }
    return true;
}

void ProbeConnection::adopt(int fd, const std::string &host)
{
    close();
    m_host = host;
    m_fd = fd;
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
}

bool ProbeConnection::startTls()
{
    // Needs an open socket and refuses a second handshake on the same connection.
    if (m_fd < 0 || m_ssl)
        return false;
    m_ctx = tls::newClientContext();
    m_ssl = m_ctx ? SSL_new(m_ctx) : nullptr;
    if (!m_ssl) {
        m_error = "TLS is not available";
        return false;
    }
    tls::prepareForHost(m_ssl, m_host);
    SSL_set_fd(m_ssl, m_fd);
    for (;;) {
        // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier
        // call would be taken for a failure of this one.
        ERR_clear_error();
        const int r = SSL_connect(m_ssl);
        if (r == 1)
            break;
        const int e = SSL_get_error(m_ssl, r);
        // The handshake both reads and writes, so OpenSSL says which direction to wait for. Any
        // other result, or a wait that fails, ends it.
        if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || !waitFor(e == SSL_ERROR_WANT_WRITE)) {
            if (m_error.empty())
                m_error = "the TLS handshake failed";
            SSL_free(m_ssl);
            m_ssl = nullptr;
            return false;
        }
    }
    std::string reason;
    // A certificate that is not trusted leaves the handshake completed and the result true, with
    // the reason in error(); callers have to ask trusted() as well.
    m_trusted = tls::checkPeer(m_ssl, m_host, reason);
    if (!m_trusted)
        m_error = "certificate not trusted: " + reason;
    m_buffer.clear(); // nothing read before the handshake may be taken as protected
    return true;
}

bool ProbeConnection::write(const std::string &data)
{
    size_t done = 0;
    // Both kinds of sending may take just a part of the data, so done moves on by what was
    // accepted and the rest is offered again.
    while (done < data.size()) {
        if (m_ssl) {
            ERR_clear_error();
            const int r = SSL_write(m_ssl, data.data() + done, int(data.size() - done));
            if (r > 0) {
                done += size_t(r);
                continue;
            }
            const int e = SSL_get_error(m_ssl, r);
            if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || !waitFor(e == SSL_ERROR_WANT_WRITE))
                return false;
        } else {
            // MSG_NOSIGNAL turns a connection closed by the peer into an error result instead of a
            // SIGPIPE, which would end the process.
            const ssize_t r = ::send(m_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (r > 0) {
                done += size_t(r);
                continue;
            }
            if ((r < 0 && errno != EAGAIN && errno != EINTR) || !waitFor(true))
                return false;
        }
    }
    return true;
}

bool ProbeConnection::writeLine(const std::string &line)
{
    return m_fd >= 0 && write(line + "\r\n");
}

long ProbeConnection::readSome(char *buffer, size_t size)
{
    for (;;) {
        if (m_ssl) {
            ERR_clear_error();
            const int r = SSL_read(m_ssl, buffer, int(size));
            if (r > 0)
                return r;
            const int e = SSL_get_error(m_ssl, r);
            // A TLS read can need the socket to be writable first, so the direction again comes
            // from OpenSSL.
            if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || !waitFor(e == SSL_ERROR_WANT_WRITE))
                return -1;
        } else {
            const ssize_t r = ::recv(m_fd, buffer, size, 0);
            if (r > 0)
                return long(r);
            // 0 is the peer's orderly end of the stream; it is given back as -1 like an error, and
            // callers see no difference.
            if (r == 0)
                return -1;
            if ((errno != EAGAIN && errno != EINTR) || !waitFor(false))
                return -1;
        }
    }
}

bool ProbeConnection::readLine(std::string &line)
{
    if (m_fd < 0)
        return false;
    for (;;) {
        // Looks in the buffer before reading: one chunk may bring several lines, and those after
        // the first wait here for the next call.
        const size_t end = m_buffer.find('\n');
        if (end != std::string::npos) {
            line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        if (m_buffer.size() > kMaxLine)
            return false;
        char chunk[4096];
        const long n = readSome(chunk, sizeof chunk);
        if (n <= 0)
            return false;
        m_buffer.append(chunk, size_t(n));
    }
}

bool ProbeConnection::readAll(std::string &out, size_t cap)
{
    // Starts with what readLine had fetched beyond its last line, which would otherwise be missing
    // from the front of the answer.
    out = std::move(m_buffer);
    m_buffer.clear();
    if (m_fd < 0)
        return false;
    for (;;) {
        if (out.size() > cap)
            return false;
        char chunk[16384];
        const long n = readSome(chunk, sizeof chunk);
        if (n <= 0)
            return !m_timedOut; // the end of the stream ends the answer
        out.append(chunk, size_t(n));
    }
}

} // namespace tbv::sessions
