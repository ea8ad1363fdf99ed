// Common set-up of the tests against the test servers: trust in the test CA, a pin store of
// their own, empty mailboxes.
#pragma once

#include "support/PeerFixture.h"
#include "support/TestCallbacks.h"

#include "cclient-ext/TlsTrust.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

class PeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string missing = peer::notRunning();
        ASSERT_TRUE(missing.empty()) << missing;
        char folder[] = "/tmp/tbv-pins-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        pinFolder = folder;
        tbv::tls::setPinStoreFolder(pinFolder);
        tbv::tls::setExtraCAFile(p.caFile);
        tbv::tls::forgetRejectedCertificates();
        ASSERT_TRUE(peer::reset(p.user));
        callbacks.user = p.user;
        callbacks.password = p.password;
    }
    void TearDown() override
    {
        tbv::tls::setExtraCAFile("");
        tbv::tls::setPinStoreFolder("");
        if (!pinFolder.empty())
            std::filesystem::remove_all(pinFolder);
    }
    // A mailbox name of the library for the test user.
    std::string spec(unsigned port, const std::string &flags, const std::string &mailbox = "INBOX") const
    {
        return "{" + p.host + ":" + std::to_string(port) + flags + "/user=\"" + p.user + "\"}" + mailbox;
    }

    peer::Info p = peer::info();
    std::string pinFolder;
    TestCallbacks callbacks;
};

inline std::string testMessage(const std::string &subject, const std::string &body = "Hello\r\n")
{
    return "From: Sender <sender@example.com>\r\nTo: tbvtest@localhost\r\nSubject: " + subject
        + "\r\nMessage-ID: <" + subject + "@example.com>\r\nDate: Mon, 14 Dec 2026 09:00:00 +0000\r\n\r\n" + body;
}
