// Fuzz target: any bytes as what a server says to the connection test of the account set-up (Test
// and Discover): the first byte picks IMAP, POP3 or SMTP, the rest is the server's whole output on
// each of the test's connections (greetings, capability lists, STARTTLS answers, TLS records).
// Without a certificate no server here can show, nothing may count as encrypted, no password may
// leave, and the set-up may not be told of an encrypted connection.
#include "sessions/ConnectionTest.h"
#include "sessions/ProbeConnection.h"

#include "core/AccountSetupRules.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace tbv::sessions;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const int kProtocols[] = {0, 1, 5};
    const int protocol = kProtocols[data[0] % 3];
    const std::string said(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::string password = "pw-never-sent";
    std::vector<int> servers;
    const ProbeConnector connect = [&](ProbeConnection &c, const std::string &host, int) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return false;
        // What the socket holds at once (far more than any input); the rest is not said.
        (void)::send(pair[1], said.data(), said.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        ::shutdown(pair[1], SHUT_WR);
        servers.push_back(pair[1]);
        c.adopt(pair[0], host);
        return true;
    };
    const QVariantMap response = runConnectionTest(protocol, "server.example", 0, "user", password, connect);
    std::string written;
    for (int fd : servers) {
        char chunk[4096];
        ssize_t n;
        while ((n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
            written.append(chunk, size_t(n));
        ::close(fd);
    }
    if (written.find(password) != std::string::npos || written.find("cHctbmV2ZXItc2VudA") != std::string::npos)
        std::abort();
    if (response.value(QStringLiteral("validAuthentication")).toBool() || response.value(QStringLiteral("SSL")).toInt()
        || response.value(QStringLiteral("TLS")).toInt())
        std::abort();
    const tbv::DiscoveredConnection found = tbv::chooseDiscoveredConnection(response);
    if (found.secureConnectionType != 0 || (found.plainOnly && found.plainPort <= 0))
        std::abort();
    return 0;
}
