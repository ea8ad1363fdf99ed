#include "cclient-ext/TlsTrust.h"

#include <cstdlib>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace tbv::tls {
namespace {

std::mutex g_mutex;
std::string g_pinFolder;
std::string g_extraCAFile;
// The extra authorities as read when they were set: each connection's context takes them from
// here instead of reading and parsing the file again.
std::vector<X509 *> g_extraCAs;
std::map<std::string, RejectedCertificate> g_rejected;
std::set<std::string> g_held;
HoldObserver g_holdObserver;

const char *kPinFile = "PinnedCertificates";

std::string lowerHost(std::string host)
{
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return host;
}

std::string pinPath()
{
    return g_pinFolder.empty() ? std::string() : g_pinFolder + "/" + kPinFile;
}

// One line a pin: the host, a blank, the fingerprint.
std::vector<std::pair<std::string, std::string>> readPins()
{
    std::vector<std::pair<std::string, std::string>> pins;
    const std::string path = pinPath();
    if (path.empty())
        return pins;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string host, fingerprint;
        if (fields >> host >> fingerprint)
            pins.emplace_back(host, fingerprint);
    }
    return pins;
}

bool writePins(const std::vector<std::pair<std::string, std::string>> &pins)
{
    const std::string path = pinPath();
    if (path.empty())
        return false;
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        for (const auto &[host, fingerprint] : pins)
            out << host << ' ' << fingerprint << '\n';
        out.flush();
        if (!out)
            return false;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::string fingerprintOf(X509 *cert)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!X509_digest(cert, EVP_sha256(), md, &len))
        return {};
    std::string text;
    char hex[4];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", md[i]);
        text += hex;
    }
    return text;
}

std::string nameText(X509_NAME *name)
{
    if (!name)
        return {};
    char *text = X509_NAME_oneline(name, nullptr, 0);
    std::string result = text ? text : "";
    OPENSSL_free(text);
    return result;
}

bool isAddress(const std::string &host)
{
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}


// The system's bundle file of authorities, read into a connection's store only when its chain asks
// for an authority the store does not hold: a server of the extra CA never causes the read, which
// costs tens of milliseconds per connection (and so per tbvtool run).
int bundleBySubject(X509_LOOKUP *lookup, X509_LOOKUP_TYPE type, const X509_NAME *name, X509_OBJECT *result)
{
    if (type != X509_LU_X509 || X509_LOOKUP_get_method_data(lookup))
        return 0; // read already: what it holds is in the store, found before any look-up
    static char loaded[] = "loaded";
    X509_LOOKUP_set_method_data(lookup, loaded);
    const char *file = std::getenv(X509_get_default_cert_file_env());
    if (X509_load_cert_crl_file(lookup, file ? file : X509_get_default_cert_file(), X509_FILETYPE_PEM) <= 0) {
        ERR_clear_error(); // no bundle: the hashed folder still answers
        return 0;
    }
    X509_STORE *store = X509_LOOKUP_get_store(lookup);
    if (!X509_STORE_lock(store))
        return 0;
    X509_OBJECT *found = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), type, name);
    X509 *cert = found ? X509_OBJECT_get0_X509(found) : nullptr;
    const int ok = cert && X509_OBJECT_set1_X509(result, cert);
    // The caller takes its own reference to what a look-up answers and never frees the answer
    // itself (the library's own look-ups lend the store's): the one set1 took is given back, the
    // store still holding the certificate.
    if (ok)
        X509_free(cert);
    X509_STORE_unlock(store);
    return ok;
}

X509_LOOKUP_METHOD *lazyBundleMethod()
{
    static X509_LOOKUP_METHOD *method = [] {
        X509_LOOKUP_METHOD *m = X509_LOOKUP_meth_new("system bundle, read on first need");
        if (m)
            X509_LOOKUP_meth_set_get_by_subject(m, bundleBySubject);
        return m;
    }();
    return method;
}

} // namespace

void setPinStoreFolder(const std::string &folder)
{
    std::lock_guard lock(g_mutex);
    g_pinFolder = folder;
}

std::string pinStoreFolder()
{
    std::lock_guard lock(g_mutex);
    return g_pinFolder;
}

std::string setExtraCAFile(const std::string &path)
{
    std::vector<X509 *> certificates;
    if (!path.empty()) {
        BIO *bio = BIO_new_file(path.c_str(), "r");
        if (!bio)
            return errno ? std::string(strerror(errno)) : std::string("cannot be opened");
        while (X509 *cert = PEM_read_bio_X509_AUX(bio, nullptr, nullptr, nullptr))
            certificates.push_back(cert);
        BIO_free(bio);
        ERR_clear_error(); // the end of the file reads as an error
        if (certificates.empty())
            return "no PEM certificate in it";
    }
    std::lock_guard lock(g_mutex);
    g_extraCAFile = path;
    g_held.clear(); // other authorities: a refused host may validate now
    std::swap(g_extraCAs, certificates);
    for (X509 *cert : certificates)
        X509_free(cert);
    return {};
}

std::string extraCAFile()
{
    std::lock_guard lock(g_mutex);
    return g_extraCAFile;
}

bool pinCertificate(const std::string &host, const std::string &fingerprint)
{
    if (host.empty() || fingerprint.empty() || host.find_first_of(" \t\r\n") != std::string::npos
        || fingerprint.find_first_of(" \t\r\n") != std::string::npos)
        return false;
    std::lock_guard lock(g_mutex);
    auto pins = readPins();
    const std::string key = lowerHost(host);
    for (const auto &pin : pins)
        if (pin.first == key && pin.second == fingerprint) {
            g_held.erase(key);
            return true;
        }
    pins.emplace_back(key, fingerprint);
    if (!writePins(pins))
        return false;
    g_held.erase(key);
    return true;
}

bool unpinCertificate(const std::string &host)
{
    std::lock_guard lock(g_mutex);
    auto pins = readPins();
    const std::string key = lowerHost(host);
    std::erase_if(pins, [&](const auto &pin) { return pin.first == key; });
    return writePins(pins);
}

std::vector<std::string> pinnedFingerprints(const std::string &host)
{
    std::lock_guard lock(g_mutex);
    std::vector<std::string> result;
    const std::string key = lowerHost(host);
    for (const auto &pin : readPins())
        if (pin.first == key)
            result.push_back(pin.second);
    return result;
}

std::optional<RejectedCertificate> lastRejectedCertificate(const std::string &host)
{
    std::lock_guard lock(g_mutex);
    auto it = g_rejected.find(lowerHost(host));
    if (it == g_rejected.end())
        return std::nullopt;
    return it->second;
}

void forgetRejectedCertificates()
{
    std::lock_guard lock(g_mutex);
    g_rejected.clear();
    g_held.clear();
}

bool holdHost(const RejectedCertificate &rejected)
{
    HoldObserver observer;
    {
        std::lock_guard lock(g_mutex);
        const std::string key = lowerHost(rejected.host);
        g_rejected[key] = rejected;
        if (!g_held.insert(key).second)
            return false;
        observer = g_holdObserver;
    }
    if (observer)
        observer(rejected);
    return true;
}

bool isHostHeld(const std::string &host)
{
    std::lock_guard lock(g_mutex);
    return g_held.count(lowerHost(host)) != 0;
}

void releaseHost(const std::string &host)
{
    std::lock_guard lock(g_mutex);
    g_held.erase(lowerHost(host));
}

void setHoldObserver(HoldObserver observer)
{
    std::lock_guard lock(g_mutex);
    g_holdObserver = std::move(observer);
}

SSL_CTX *newClientContext()
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx)
        return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // The verdict is taken after the handshake (checkPeer), so that a pinned certificate can be
    // accepted; the chain is still verified and its result kept.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    // The system's authorities as the default paths name them (SSL_CERT_FILE and SSL_CERT_DIR
    // honoured): the bundle file read on first need, the hashed folder one file per authority.
    X509_LOOKUP_METHOD *bundle = lazyBundleMethod();
    if (!bundle || !X509_STORE_add_lookup(SSL_CTX_get_cert_store(ctx), bundle))
        SSL_CTX_set_default_verify_file(ctx);
    SSL_CTX_set_default_verify_dir(ctx);
    {
        std::lock_guard lock(g_mutex);
        for (X509 *cert : g_extraCAs)
            X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), cert); // the store takes its own reference
    }
    return ctx;
}

void prepareForHost(SSL *ssl, const std::string &host)
{
    X509_VERIFY_PARAM *param = SSL_get0_param(ssl);
    if (isAddress(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    }
}

bool checkPeer(SSL *ssl, const std::string &host, std::string &reason)
{
    X509 *cert = SSL_get1_peer_certificate(ssl);
    if (!cert) {
        reason = "the server presented no certificate";
        return false;
    }
    const long verdict = SSL_get_verify_result(ssl);
    const std::string fingerprint = fingerprintOf(cert);
    bool accepted = verdict == X509_V_OK;
    if (!accepted) {
        reason = X509_verify_cert_error_string(verdict);
        for (const auto &pinned : pinnedFingerprints(host))
            if (!fingerprint.empty() && pinned == fingerprint)
                accepted = true;
    }
    if (!accepted) {
        RejectedCertificate rejected{lowerHost(host), fingerprint, reason,
                                     nameText(X509_get_subject_name(cert)),
                                     nameText(X509_get_issuer_name(cert))};
        std::lock_guard lock(g_mutex);
        g_rejected[rejected.host] = rejected;
    }
    X509_free(cert);
    return accepted;
}

} // namespace tbv::tls
