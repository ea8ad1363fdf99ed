// IMAP through our drivers against the test dovecot: plain, STARTTLS and IMAPS; IDLE; abort.
#include <gtest/gtest.h>

#include "support/PeerTest.h"

#include "cclient-ext/CClientExt.h"
#include "cclient-ext/Conversions.h"

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The text is taken by value because the library's string reader works straight from the caller's
// buffer: this copy gives it writable memory that stays alive until mail_append returns.
long appendText(MAILSTREAM *stream, const std::string &mailbox, std::string text)
{
    STRING message;
    INIT(&message, mail_string, text.data(), text.size());
    return mail_append(stream, const_cast<char *>(mailbox.c_str()), &message);
}

// The port is a pointer to a member of peer::Info, so the table can be constant while the number
// itself is read from the running peer with p.*mode.port.
struct Mode {
    const char *name;
    unsigned peer::Info::*port;
    const char *flags;
    bool encrypted;
};

// STARTTLS and plain share one port; the flags alone decide whether the connection gets encrypted.
const Mode kModes[] = {
    {"STARTTLS", &peer::Info::imap, "/imap/tls", true},
    {"IMAPS", &peer::Info::imaps, "/imap/ssl", true},
    {"plain by choice", &peer::Info::imap, "/imap/notls", false},
};

} // namespace

using ImapPeers = PeerTest;

TEST_F(ImapPeers, ListAppendSelectFetchOverEveryConnectionKind)
{
    for (const Mode &mode : kModes) {
        SCOPED_TRACE(mode.name);
        // Starting afresh keeps the count of exactly one message true in each pass; left-overs
        // from the pass before would make it two.
        ASSERT_TRUE(peer::reset(p.user));
        const std::string inbox = spec(p.*mode.port, mode.flags);
        MAILSTREAM *stream = mail_open(NIL, const_cast<char *>(inbox.c_str()), NIL);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(tbv_stream_is_encrypted(stream), mode.encrypted);

        // The callbacks object serves all three passes, so an entry from an earlier listing would
        // satisfy the check below.
        callbacks.listed.clear();
        const std::string reference = spec(p.*mode.port, mode.flags, "");
        mail_list(stream, const_cast<char *>(reference.c_str()), const_cast<char *>("*"));
        ASSERT_FALSE(callbacks.listed.empty());
        EXPECT_NE(callbacks.listed.front().find("INBOX"), std::string::npos);

        // Zeroed so that a value above 0 must come from this append; it is then compared with the
        // UID the mailbox reports.
        callbacks.appendUid = 0;
        ASSERT_TRUE(appendText(stream, inbox, testMessage("Appended", "line one\r\nline two\r\n")));
        EXPECT_GT(callbacks.appendUid, 0u);
        EXPECT_GT(callbacks.appendValidity, 0u);

        // The ping gives the library the chance to take in the new message before nmsgs is read.
        ASSERT_TRUE(mail_ping(stream));
        ASSERT_EQ(stream->nmsgs, 1u);
        EXPECT_EQ(mail_uid(stream, 1), callbacks.appendUid);
        ENVELOPE *envelope = mail_fetch_structure(stream, 1, nullptr, NIL);
        ASSERT_NE(envelope, nullptr);
        EXPECT_STREQ(envelope->subject, "Appended");
        EXPECT_EQ(tbv::envelopeFields(envelope)->messageID, tbv::messageIdKey("<Appended@example.com>"));
        unsigned long length = 0;
        const char *text = mail_fetch_text(stream, 1, nullptr, &length, FT_PEEK);
        EXPECT_EQ(std::string(text, length), "line one\r\nline two\r\n");
        mail_close(stream);
    }
}

TEST_F(ImapPeers, IdleSeesADeliveredMessageAndEndsCleanly)
{
    const std::string inbox = spec(p.imap, "/imap/tls");
    MAILSTREAM *stream = mail_open(NIL, const_cast<char *>(inbox.c_str()), NIL);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->nmsgs, 0u);
    EXPECT_TRUE(tbv_mail_parameters(stream, GET_IMAPIDLE, stream));
    mail_idle(stream, 0);
    // Zero here is the baseline: bytes that show up later then point to the delivery.
    EXPECT_EQ(tbv_stream_hasdata(stream), 0);
    ASSERT_TRUE(peer::deliver(p.user, testMessage("Idle")));
    long pending = 0;
    const auto start = Clock::now();
    // Polls every 50 ms for at most 10 s; on a time-out pending stays 0 and the check after the
    // loop fails.
    while (!(pending = tbv_stream_hasdata(stream)) && Clock::now() - start < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(pending, 0);
    // Ending IDLE reads what was waiting, so the callback has its count of 1 before the ping.
    mail_idle(stream, 1);
    EXPECT_EQ(callbacks.exists, 1u);
    EXPECT_TRUE(mail_ping(stream));
    EXPECT_EQ(stream->nmsgs, 1u);
    EXPECT_FALSE(callbacks.logged("Unexpected tagged"));
    EXPECT_TRUE(tbv_stream_is_alive(stream));
    mail_close(stream);
}

TEST_F(ImapPeers, AbortCutsALargeAppendAndLeavesTheStreamDead)
{
    const std::string inbox = spec(p.imaps, "/imap/ssl");
    MAILSTREAM *stream = mail_open(NIL, const_cast<char *>(inbox.c_str()), NIL);
    ASSERT_NE(stream, nullptr);
    std::string body;
    const std::string line(76, 'x');
    // Each line is 78 bytes with its CRLF, so the loop stops after 53,774 lines at 4,194,372
    // bytes, far beyond the point of the abort.
    while (body.size() < 4u * 1024 * 1024)
        body += line + "\r\n";
    // The zero time point means that the hook has not yet answered yes.
    Clock::time_point abortedAt{};
    callbacks.written = 0;
    callbacks.abortWhen = [&] {
        if (callbacks.written < 1024 * 1024)
            return false;
        // The hook may be asked again after its first yes; keeping the first time makes the 1.5 s
        // limit cover the whole way out.
        if (abortedAt == Clock::time_point{})
            abortedAt = Clock::now();
        return true;
    };
    EXPECT_FALSE(appendText(stream, inbox, testMessage("Big", body)));
    ASSERT_NE(abortedAt, Clock::time_point{});
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - abortedAt).count(), 1.5);
    // The abort starts at 1 MiB, so a count below 2 MiB shows that more than half of the message
    // was never written.
    EXPECT_LT(callbacks.written.load(), 2u * 1024 * 1024);
    EXPECT_FALSE(tbv_stream_is_alive(stream));
    // The hook refers to a local variable of this test, so it is removed before that variable goes
    // away.
    callbacks.abortWhen = nullptr;
    mail_close(stream);
}
