// Certificate validation with pins over IMAPS, STARTTLS, POP3S and SMTPS.
#include <gtest/gtest.h>

#include "support/PeerTest.h"

#include "cclient-ext/CClientExt.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// The smtp member selects how connects() opens the service: with a send stream or with a mailbox
// stream.
struct Service {
    const char *name;
    unsigned peer::Info::*port;
    const char *flags;
    bool smtp;
};

const Service kServices[] = {
    {"IMAPS", &peer::Info::imaps, "/imap/ssl", false},
    {"IMAP STARTTLS", &peer::Info::imap, "/imap/tls", false},
    {"POP3S", &peer::Info::pop3s, "/pop3/ssl", false},
    {"SMTPS", &peer::Info::smtps, "/ssl", true},
};

} // namespace

class TlsPeers : public PeerTest {
protected:
    // Tells only whether a session could be opened, and closes it at once. A failure of any kind
    // gives false, so a refusal means something only next to a success under the same settings.
    bool connects(const Service &service)
    {
        if (service.smtp) {
            std::string host = p.host + ":" + std::to_string(p.*service.port) + service.flags + "/user=\""
                + p.user + "\"";
            char *hosts[] = {host.data(), nullptr};
            SENDSTREAM *stream = smtp_open_full(NIL, hosts, const_cast<char *>("smtp"), 0, NIL);
            if (stream)
                smtp_close(stream);
            return stream != nullptr;
        }
        const std::string name = spec(p.*service.port, service.flags);
        MAILSTREAM *stream = mail_open(NIL, const_cast<char *>(name.c_str()), OP_SILENT);
        if (stream)
            mail_close(stream);
        return stream != nullptr;
    }

    // Uses EXPECT, so one failing service does not hide the results of the others; step tells
    // which stage of the test it was.
    void expectAll(bool accepted, const char *step)
    {
        for (const Service &service : kServices)
            EXPECT_EQ(connects(service), accepted) << step << ": " << service.name;
    }
};

TEST_F(TlsPeers, RefusedUnlessValidOrPinnedAndRefusedAgainWhenTheKeyChanges)
{
    // The baseline: the four services connect at first, so later refusals can be put down to the
    // changed certificate.
    expectAll(true, "the test CA's certificate");
    {
        // The block bounds this certificate's lifetime: it is destroyed before the next one is
        // made.
        peer::Certificate otherCa("otherca-localhost");
        ASSERT_TRUE(otherCa.ok());
        expectAll(false, "another CA");
        // The refused connections above leave this record for the host, so it can be read only
        // after them.
        const auto rejected = tbv::tls::lastRejectedCertificate(p.host);
        ASSERT_TRUE(rejected);
        EXPECT_FALSE(rejected->fingerprint.empty());
        // The user approves exactly this certificate for this host.
        ASSERT_TRUE(tbv::tls::pinCertificate(p.host, rejected->fingerprint));
        // The pin belongs to the host and names no port, so a single one opens the four services.
        expectAll(true, "pinned");
    }
    {
        // The earlier pin names another fingerprint and does not help this certificate.
        peer::Certificate wrongHost("wronghost");
        ASSERT_TRUE(wrongHost.ok());
        expectAll(false, "another host name");
    }
    {
        // The server's key changes to one that is not valid here (its CA is not trusted now).
        tbv::tls::setExtraCAFile("");
        peer::Certificate newKey("newkey");
        ASSERT_TRUE(newKey.ok());
        expectAll(false, "the key changed");
    }
}

// The system's authorities (the bundle file the default paths name) are still trusted, though the
// bundle is read only when a chain needs an authority the connection does not hold yet.
TEST_F(TlsPeers, TheSystemBundleIsReadWhenAChainNeedsIt)
{
    // A null value removes the variable, which is not the same as setting it to an empty one.
    const auto setEnv = [](const char *name, const char *value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    const char *file = std::getenv("SSL_CERT_FILE");
    const char *dir = std::getenv("SSL_CERT_DIR");
    // Copied because setenv may invalidate what getenv returned; afterwards file and dir serve
    // only to tell whether the variable was set.
    const std::string savedFile = file ? file : "", savedDir = dir ? dir : "";
    const std::string emptyDir = pinFolder + "/no-authorities";
    const std::string emptyFile = pinFolder + "/no-authorities.pem";
    std::filesystem::create_directories(emptyDir);
    { std::ofstream(emptyFile).flush(); }
    tbv::tls::setExtraCAFile("");
    // With an empty folder here, the machine's own authorities cannot influence either result.
    setEnv("SSL_CERT_DIR", emptyDir.c_str());

    setEnv("SSL_CERT_FILE", p.caFile.c_str());
    EXPECT_TRUE(connects(kServices[0])) << "the test CA as the system's bundle";
    // Same process and same service, but the answer must follow the variable's new value and not a
    // bundle read for the connection before.
    setEnv("SSL_CERT_FILE", emptyFile.c_str());
    EXPECT_FALSE(connects(kServices[0])) << "a bundle without the test CA";

    // The checks above are EXPECT and not ASSERT, so a failure still reaches this restoring of the
    // environment.
    setEnv("SSL_CERT_FILE", file ? savedFile.c_str() : nullptr);
    setEnv("SSL_CERT_DIR", dir ? savedDir.c_str() : nullptr);
}
