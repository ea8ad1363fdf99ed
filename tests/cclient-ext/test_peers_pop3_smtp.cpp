// POP3 through our driver and SMTP through smtp_mail_rfc822 against the test servers.
#include <gtest/gtest.h>

#include "support/PeerTest.h"

#include "cclient-ext/CClientExt.h"
#include "cclient-ext/Conversions.h"

using Pop3Peers = PeerTest;

class SmtpPeers : public PeerTest {
protected:
    // Builds a name such as host:465/ssl/user="name". The port travels inside that string, which
    // is why the port argument stays 0, and the host list ends with a null pointer.
    SENDSTREAM *openSmtp(unsigned port, const std::string &flags)
    {
        std::string host = p.host + ":" + std::to_string(port) + flags + "/user=\"" + p.user + "\"";
        char *hosts[] = {host.data(), nullptr};
        return smtp_open_full(NIL, hosts, const_cast<char *>("smtp"), 0, NIL);
    }
};

TEST_F(Pop3Peers, UidsHeadersAndTextOverEveryConnectionKind)
{
    // The first row has no encryption flag and still expects encryption: the driver must take up
    // STLS unasked. Plain text needs the explicit /notls.
    struct Mode {
        const char *name;
        unsigned peer::Info::*port;
        const char *flags;
        bool encrypted;
    } modes[] = {
        {"STLS", &peer::Info::pop3, "/pop3", true},
        {"POP3S", &peer::Info::pop3s, "/pop3/ssl", true},
        {"plain by choice", &peer::Info::pop3, "/pop3/notls", false},
    };
    // 40,002 bytes, so that this message is large enough for its header to be requested with TOP.
    const std::string big = std::string(40000, 'b') + "\r\n";
    for (const Mode &mode : modes) {
        SCOPED_TRACE(mode.name);
        // Both messages are delivered anew in each pass, since the checks count on exactly two,
        // with the small one first.
        ASSERT_TRUE(peer::reset(p.user));
        ASSERT_TRUE(peer::deliver(p.user, testMessage("Small", "small body\r\n")));
        ASSERT_TRUE(peer::deliver(p.user, testMessage("Large", big)));
        const std::string inbox = spec(p.*mode.port, mode.flags);
        MAILSTREAM *stream = mail_open(NIL, const_cast<char *>(inbox.c_str()), NIL);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(tbv_stream_is_encrypted(stream), mode.encrypted);
        ASSERT_EQ(stream->nmsgs, 2u);
        char **uids = pop3_uids(stream);
        ASSERT_NE(uids, nullptr);
        ASSERT_NE(uids[0], nullptr);
        ASSERT_NE(uids[1], nullptr);
        // An entry is the message number, a space and the UID; rfind with position 0 tests for
        // that prefix.
        EXPECT_EQ(std::string(uids[0]).rfind("1 ", 0), 0u);
        EXPECT_NE(std::string(uids[0]), std::string(uids[1]));
        // Freeing the list takes the stream, so it has to happen before mail_close.
        pop3_free_uids(stream, uids);
        // The large message's header comes with TOP: the whole text is not fetched.
        ENVELOPE *large = mail_fetch_structure(stream, 2, nullptr, NIL);
        ASSERT_NE(large, nullptr);
        EXPECT_STREQ(large->subject, "Large");
        // 0 means that no whole message is cached, which shows that reading the header did not
        // retrieve message 2.
        EXPECT_EQ(pop3_cachedMsgno(stream), 0u);
        unsigned long length = 0;
        const char *text = mail_fetch_text(stream, 1, nullptr, &length, FT_PEEK);
        EXPECT_EQ(std::string(text, length), "small body\r\n");
        // Reading the text of message 1 did retrieve it whole, so its number is now the cached
        // one.
        EXPECT_EQ(pop3_cachedMsgno(stream), 1u);
        mail_close(stream);
    }
}

TEST_F(SmtpPeers, PreparedTextWithLeadingDotsArrivesUnchanged)
{
    struct Mode {
        const char *name;
        unsigned peer::Info::*port;
        const char *flags;
    } modes[] = {{"STARTTLS", &peer::Info::smtp, "/tls"}, {"SMTPS", &peer::Info::smtps, "/ssl"}};
    // Three body lines start with a dot. Each gets one more on the wire, so the lone dot travels
    // as two and cannot end the data; the receiver takes the extra one off again.
    const std::string text = "From: tbvtest@localhost\r\nTo: rcpt@example.com\r\nSubject: dots\r\n\r\n"
                             ".leading dot\r\n..two dots\r\n.\r\nlast line\r\n";
    for (const Mode &mode : modes) {
        SCOPED_TRACE(mode.name);
        // Emptied in each pass, so the one message awaited below cannot be that of the previous
        // mode.
        peer::clearSink();
        SENDSTREAM *stream = openSmtp(p.*mode.port, mode.flags);
        ASSERT_NE(stream, nullptr);
        mail_address *from = tbv::parseAddressList("tbvtest@localhost");
        mail_address *to = tbv::parseAddressList("rcpt@example.com");
        callbacks.written = 0;
        // The call wants writable text, so it gets a copy and the original stays available for
        // comparison.
        std::string copy = text;
        EXPECT_TRUE(smtp_mail_rfc822(stream, const_cast<char *>("MAIL"), copy.data(), from, to)) << stream->reply;
        EXPECT_EQ(callbacks.written.load(), text.size()); // the added dots are not counted
        const auto sink = peer::waitForSink(1);
        ASSERT_EQ(sink.size(), 1u);
        EXPECT_EQ(sink[0].data, text);
        EXPECT_EQ(sink[0].mailFrom, "tbvtest@localhost");
        tbv::freeAddressList(from);
        tbv::freeAddressList(to);
        smtp_close(stream);
    }
}

TEST_F(SmtpPeers, ABareLineEndGoesOutAsCrlfSoNoDotLineEndsTheDataEarly)
{
    peer::clearSink();
    SENDSTREAM *stream = openSmtp(p.smtps, "/ssl");
    ASSERT_NE(stream, nullptr);
    mail_address *from = tbv::parseAddressList("tbvtest@localhost");
    mail_address *to = tbv::parseAddressList("rcpt@example.com");
    // Holds a bare CR after "one" and bare LFs after "two" and after the dot. A receiver that
    // accepts those as line ends would see a lone dot, finish the message there and take RSET for
    // a command.
    const std::string text = "From: tbvtest@localhost\r\nTo: rcpt@example.com\r\nSubject: bare\r\n\r\n"
                             "one\r.\r\nRSET\r\ntwo\n.\nthree\r\n";
    std::string copy = text;
    EXPECT_TRUE(smtp_mail_rfc822(stream, const_cast<char *>("MAIL"), copy.data(), from, to)) << stream->reply;
    const auto sink = peer::waitForSink(1);
    ASSERT_EQ(sink.size(), 1u);
    // The bare CR and the two bare LFs have each become CRLF, while existing CRLF pairs are not
    // doubled. The dots now stand on lines of their own and arrive as text, with RSET between them
    // still part of the body.
    EXPECT_EQ(sink[0].data, "From: tbvtest@localhost\r\nTo: rcpt@example.com\r\nSubject: bare\r\n\r\n"
                            "one\r\n.\r\nRSET\r\ntwo\r\n.\r\nthree\r\n");
    tbv::freeAddressList(from);
    tbv::freeAddressList(to);
    smtp_close(stream);
}

TEST_F(SmtpPeers, NoRecipientsIsRefusedBeforeAnythingIsSent)
{
    SENDSTREAM *stream = openSmtp(p.smtps, "/ssl");
    ASSERT_NE(stream, nullptr);
    std::string text = "Subject: x\r\n\r\nbody\r\n";
    // Sender and recipients are both null. The refusal is reported twice, by the false result and
    // by the code 554 left in the stream, which still has to be closed.
    EXPECT_FALSE(smtp_mail_rfc822(stream, const_cast<char *>("MAIL"), text.data(), nullptr, nullptr));
    EXPECT_EQ(stream->replycode, 554);
    smtp_close(stream);
}

TEST_F(SmtpPeers, AbortBeforeTheFinalDotSendsNothing)
{
    peer::clearSink();
    SENDSTREAM *stream = openSmtp(p.smtps, "/ssl");
    ASSERT_NE(stream, nullptr);
    mail_address *to = tbv::parseAddressList("rcpt@example.com");
    std::string text = "Subject: stopped\r\n\r\nbody\r\n";
    const unsigned long size = text.size();
    callbacks.written = 0;
    // The text is 26 bytes long: the hook says no up to 25 written bytes and yes from 26. The
    // abort therefore falls after the whole text but before the dot that would make the server
    // accept it.
    callbacks.abortWhen = [&] { return callbacks.written >= size; };
    EXPECT_FALSE(smtp_mail_rfc822(stream, const_cast<char *>("MAIL"), text.data(), to, to));
    callbacks.abortWhen = nullptr;
    // That nothing arrived can be judged only after a wait, so this call is expected to run to its
    // limit.
    EXPECT_TRUE(peer::waitForSink(1, 1500).empty());
    tbv::freeAddressList(to);
    smtp_close(stream);
}

TEST_F(SmtpPeers, LibrarySendCarriesUserAgentAndEncodedWords)
{
    peer::clearSink();
    SENDSTREAM *stream = openSmtp(p.smtps, "/ssl");
    ASSERT_NE(stream, nullptr);
    ENVELOPE *env = mail_newenvelope();
    BODY *body = mail_newbody();
    env->from = tbv::parseAddressList("tbvtest@localhost");
    // Parsed a second time instead of sharing the from list, because mail_free_envelope frees both
    // and a shared list would be freed twice.
    env->return_path = tbv::parseAddressList("tbvtest@localhost");
    env->bcc = tbv::parseAddressList("hidden@example.com");
    // The subject is UTF-8 and must be heap memory, since the envelope frees it. The literal is
    // split before the "e" because that letter would otherwise be read as part of the hex escape.
    env->subject = cpystr(const_cast<char *>("Gr\xC3\xBC\xC3\x9F" "e"));
    body->type = TYPETEXT;
    body->contents.text.data = reinterpret_cast<unsigned char *>(cpystr(const_cast<char *>("Hi\r\n")));
    // Counts H, i, CR and LF, without the terminating zero.
    body->contents.text.size = 4;
    EXPECT_TRUE(smtp_mail(stream, const_cast<char *>("MAIL"), env, body)) << stream->reply;
    const auto sink = peer::waitForSink(1);
    ASSERT_EQ(sink.size(), 1u);
    const std::string &data = sink[0].data;
    EXPECT_NE(data.find("\r\nUser-Agent: "), std::string::npos) << data;
    // The two-byte UTF-8 characters C3 BC and C3 9F leave as the single Latin-1 bytes fc and df.
    EXPECT_NE(data.find("Subject: =?iso-8859-1?Q?Gr=fc=dfe?=\r\n"), std::string::npos) << data;
    EXPECT_NE(data.find("To: undisclosed recipients: ;\r\n"), std::string::npos);
    EXPECT_EQ(data.find("hidden@"), std::string::npos);
    // The only recipient is a blind one: the address must reach the server as a recipient but
    // appear nowhere in the message, whose To line carries a placeholder.
    EXPECT_EQ(sink[0].rcptTos, std::vector<std::string>{"hidden@example.com"});
    mail_free_envelope(&env);
    mail_free_body(&body);
    smtp_close(stream);
}
