// Trust decisions for TLS connections of the mail library: every server certificate is validated
// (system store, host name, TLS 1.2 or newer); one that fails is accepted only when the user
// approved that exact certificate for that host, and the approvals (pins) are kept in the data
// folder. Plain C++ with OpenSSL; no Qt, no mail library.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace tbv::tls {

// The folder that holds the pin file "PinnedCertificates" (the application's data folder).
void setPinStoreFolder(const std::string &folder);
std::string pinStoreFolder();
// A PEM file of further trust anchors besides the system store (empty: none). Returns an empty
// string, or why the file cannot serve (missing, unreadable, no certificate in it); such a file is
// not taken and the setting stays as it was.
std::string setExtraCAFile(const std::string &path);
std::string extraCAFile();

// SHA-256 of the certificate, upper-case hexadecimal pairs separated by colons. Pinning also
// releases the host (below).
bool pinCertificate(const std::string &host, const std::string &fingerprint);
bool unpinCertificate(const std::string &host);
std::vector<std::string> pinnedFingerprints(const std::string &host);

// The certificate most recently refused for a host, so the user can be asked to approve it.
struct RejectedCertificate {
    std::string host;
    std::string fingerprint;
    std::string reason;
    std::string subject;
    std::string issuer;
};
std::optional<RejectedCertificate> lastRejectedCertificate(const std::string &host);
// Also forgets the hosts waiting for an answer.
void forgetRejectedCertificates();

// A host whose certificate a mail connection refused waits for the user's answer: no further
// connection to it is tried (asking again each second would only repeat the refusal) until the
// user trusts the certificate (pinCertificate) or asks for the host again (releaseHost).
// holdHost is true when the host was not waiting before; the observer hears of each such host, on
// the connecting thread. Server tests (the set-up's Discover) are not held: the user is there.
bool holdHost(const RejectedCertificate &rejected);
bool isHostHeld(const std::string &host);
void releaseHost(const std::string &host);
using HoldObserver = std::function<void(const RejectedCertificate &)>;
void setHoldObserver(HoldObserver observer);

// Used by the network driver. A client context (TLS 1.2 or newer, system store, the extra CA
// file's certificates as read when it was set);
// the caller frees it with SSL_CTX_free.
SSL_CTX *newClientContext();
// After the handshake: true when the peer's certificate is valid for host or pinned for it;
// otherwise records the rejection and sets reason.
bool checkPeer(SSL *ssl, const std::string &host, std::string &reason);
// Prepares ssl for host: SNI and the name or address the certificate must match.
void prepareForHost(SSL *ssl, const std::string &host);

} // namespace tbv::tls
