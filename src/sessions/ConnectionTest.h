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
// was reached. A port other than the protocol's two standard ones is tried first (SSL, then plain
// and STARTTLS on it); the standard ports follow only when it answered neither way. Port 0: the
// standard ports.
QVariantMap runConnectionTest(int protocol, const std::string &host, int port, const std::string &user,
                           const std::string &password, const ProbeConnector &connect = {});

// The set-up's last check before an account is added: one connection as set up (security 100 none,
// 101 STARTTLS, 102 SSL; port 0: the protocol's default for it), and a login with user and password
// (SMTP: only when a user is given; its greeting and EHLO otherwise). The answer: "loggedIn" true,
// or "error" saying what failed in the server's own words ("untrustedCertificate" when the
// certificate neither validated nor was pinned: then no password was sent).
QVariantMap runLoginCheck(int protocol, const std::string &host, int port, int security, const std::string &user,
                          const std::string &password, const ProbeConnector &connect = {});

} // namespace tbv::sessions
