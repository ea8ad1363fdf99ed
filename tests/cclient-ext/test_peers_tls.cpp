// Certificate validation with pins over IMAPS, STARTTLS, POP3S and SMTPS.
#include <gtest/gtest.h>

#include "support/PeerTest.h"

#include "cclient-ext/CClientExt.h"

namespace {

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

    void expectAll(bool accepted, const char *step)
    {
        for (const Service &service : kServices)
            EXPECT_EQ(connects(service), accepted) << step << ": " << service.name;
    }
};

TEST_F(TlsPeers, RefusedUnlessValidOrPinnedAndRefusedAgainWhenTheKeyChanges)
{
    expectAll(true, "the test CA's certificate");
    {
        peer::Certificate otherCa("otherca-localhost");
        ASSERT_TRUE(otherCa.ok());
        expectAll(false, "another CA");
        const auto rejected = tbv::tls::lastRejectedCertificate(p.host);
        ASSERT_TRUE(rejected);
        EXPECT_FALSE(rejected->fingerprint.empty());
        // The user approves exactly this certificate for this host.
        ASSERT_TRUE(tbv::tls::pinCertificate(p.host, rejected->fingerprint));
        expectAll(true, "pinned");
    }
    {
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
