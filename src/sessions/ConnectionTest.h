#pragma once
// The connection test (the account set-up's Test and Discover): for one server it tries TLS from the
// start, a plain connection and STARTTLS on it, reads each greeting and capability list, and logs
// in only over TLS that validated or was pinned. Plain C++ plus the answer's QVariantMap.
#include <QVariantMap>

#include <functional>
#include <string>

namespace tbv::sessions {

class ProbeConnection;

// Reaches host:port on c (the network's own connect when empty); false when nothing answered.
using ProbeConnector = std::function<bool(ProbeConnection &c, const std::string &host, int port)>;

// The answer of the test for a protocol of 0 (IMAP), 1 (POP3) or 5 (SMTP): "SSL", "unsecure" and
// "TLS" (the port that answered, or false), "validAuthentication" (not for SMTP),
// "untrustedCertificate" when a certificate neither validated nor was pinned, "error" when nothing
// was reached.
QVariantMap runConnectionTest(int protocol, const std::string &host, int port, const std::string &user,
                           const std::string &password, const ProbeConnector &connect = {});

} // namespace tbv::sessions
