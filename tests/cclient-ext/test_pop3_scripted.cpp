// Our POP3 driver against a scripted server: the UIDL list with lines it must ignore or a list cut
// before its end, a STAT count the list does not bear out, the TOP threshold, and the cached message
// number.
#include <gtest/gtest.h>

#include "support/ScriptedServer.h"
#include "support/TestCallbacks.h"

#include "cclient-ext/CClientExt.h"

namespace {

// Chooses the answer to UIDL: a complete list with entries numbered 0 and 4 around the three real
// ones, or two entries and then the end of the script.
enum class Uidl { WithStrayLines, CutBeforeEnd };

// Three messages of 100, 40000 and 32768 bytes; STAT says `stat`.
ScriptedServer::Script pop3Server(Uidl uidl, std::string stat = "3 72868")
{
    return [uidl, stat](ScriptedServer::Connection &c) {
        c.send("+OK scripted\r\n");
        std::string line;
        while (c.readLine(line)) {
            // Without a space, find gives npos and substr takes the whole line, so commands such
            // as STAT work too.
            const std::string command = line.substr(0, line.find(' '));
            if (command == "CAPA")
                c.send("+OK\r\nTOP\r\nUIDL\r\nUSER\r\n.\r\n");
            else if (command == "USER" || command == "PASS")
                c.send("+OK\r\n");
            else if (command == "STAT")
                c.send("+OK " + stat + "\r\n");
            else if (command == "LIST")
                c.send("+OK\r\n1 100\r\n2 40000\r\n3 32768\r\n.\r\n");
            else if (command == "UIDL" && uidl == Uidl::WithStrayLines)
                c.send("+OK\r\n0 zero\r\n1 uid-a\r\n2 uid-b\r\n3 uid-c\r\n4 four\r\n.\r\n");
            else if (command == "UIDL") {
                // Message 3 and the closing dot are left out, and returning ends the script, so
                // the client waits for lines that will not come.
                c.send("+OK\r\n1 uid-a\r\n2 uid-b\r\n");
                return;
            } else if (command == "TOP")
                c.send("+OK\r\nSubject: top\r\n\r\n.\r\n");
            else if (command == "RETR")
                c.send("+OK\r\nSubject: whole " + line.substr(5) + "\r\n\r\n..dotted body\r\n.\r\n");
            else if (command == "QUIT") {
                c.send("+OK bye\r\n");
                return;
            } else
                c.send("-ERR unknown\r\n");
        }
    };
}

// The name and password are set first because the login happens inside mail_open. The /notls flag
// is what allows the password to go out on this unencrypted connection.
MAILSTREAM *openPop3(ScriptedServer &server, TestCallbacks &callbacks)
{
    tbv_cclient_once();
    callbacks.user = "tester";
    callbacks.password = "pw";
    char name[128];
    snprintf(name, sizeof name, "{127.0.0.1:%u/pop3/notls/user=tester}INBOX", server.port());
    return mail_open(NIL, name, OP_SILENT);
}

} // namespace

TEST(Pop3Driver, UidlListKeepsOnlyLinesOfExistingMessages)
{
    ScriptedServer server(pop3Server(Uidl::WithStrayLines));
    TestCallbacks callbacks;
    MAILSTREAM *stream = openPop3(server, callbacks);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->nmsgs, 3u);
    char **uids = pop3_uids(stream);
    ASSERT_NE(uids, nullptr);
    // The array index is the message number less one. The entries for 0 and 4 lie outside 1 to 3
    // and must not shift the others.
    EXPECT_STREQ(uids[0], "1 uid-a");
    EXPECT_STREQ(uids[1], "2 uid-b");
    EXPECT_STREQ(uids[2], "3 uid-c");
    pop3_free_uids(stream, uids);
    mail_idle(stream, 0); // not IMAP: nothing happens
    mail_close(stream);
    EXPECT_FALSE(server.received("IDLE"));
}

TEST(Pop3Driver, UidlListCutBeforeItsEndGivesNone)
{
    ScriptedServer server(pop3Server(Uidl::CutBeforeEnd));
    TestCallbacks callbacks;
    MAILSTREAM *stream = openPop3(server, callbacks);
    ASSERT_NE(stream, nullptr);
    // The two entries that did arrive are dropped as well: a caller gets a full list or null, not
    // a part it could mistake for the whole.
    EXPECT_EQ(pop3_uids(stream), nullptr);
    // The failed read also leaves the connection dead, yet the stream object still exists and has
    // to be closed.
    EXPECT_FALSE(tbv_stream_is_alive(stream));
    mail_close(stream);
}

TEST(Pop3Driver, TheMessageCountIsWhatTheServerListsAtMostTheStatCount)
{
    struct Case {
        const char *stat;
        // The smaller number wins: 1000 announced and 3 listed gives 3, while 2 announced and 3
        // listed gives 2.
        unsigned long messages;
    } cases[] = {{"1000 72868", 3}, {"2 40100", 2}, {"3 72868", 3}};
    const unsigned long sizes[] = {100, 40000, 32768};
    for (const auto &c : cases) {
        ScriptedServer server(pop3Server(Uidl::WithStrayLines, c.stat));
        TestCallbacks callbacks;
        MAILSTREAM *stream = openPop3(server, callbacks);
        ASSERT_NE(stream, nullptr) << c.stat;
        EXPECT_EQ(stream->nmsgs, c.messages) << c.stat;
        // Message numbers start at 1 and the array at 0. The sizes must be those from LIST even
        // where the count was cut down.
        for (unsigned long i = 1; i <= stream->nmsgs; ++i)
            EXPECT_EQ(mail_elt(stream, i)->rfc822_size, sizes[i - 1]) << c.stat;
        mail_close(stream);
    }
}

TEST(Pop3Driver, HeadersWithTopOnlyAboveTheThreshold)
{
    struct Case {
        unsigned long threshold;
        std::vector<std::string> expected;
    } cases[] = {
        {32768, {"RETR 1", "TOP 2 0", "RETR 3"}}, // 32,768 bytes is not above the threshold
        {0, {"RETR 1", "RETR 2", "RETR 3"}},      // 0: never TOP
    };
    for (const auto &c : cases) {
        tbv_cclient_once();
        // The number itself is passed in the pointer argument. With no stream given, the setting
        // holds for the streams opened afterwards.
        tbv_mail_parameters(NIL, SET_POPTOPMINIMUMSIZE, reinterpret_cast<void *>(c.threshold));
        ScriptedServer server(pop3Server(Uidl::WithStrayLines));
        TestCallbacks callbacks;
        MAILSTREAM *stream = openPop3(server, callbacks);
        ASSERT_NE(stream, nullptr);
        std::vector<std::string> fetches;
        for (unsigned long msgno = 1; msgno <= 3; ++msgno) {
            unsigned long length = 0;
            const char *header = mail_fetch_header(stream, msgno, NIL, NIL, &length, FT_PEEK);
            EXPECT_GT(length, 0u);
            EXPECT_NE(std::string(header).find("Subject: "), std::string::npos);
        }
        // The server's record of received lines shows which command fetched each header; the
        // filter drops login, STAT and the like.
        for (const auto &line : server.lines())
            if (line.rfind("TOP", 0) == 0 || line.rfind("RETR", 0) == 0)
                fetches.push_back(line);
        EXPECT_EQ(fetches, c.expected) << c.threshold;
        // Message 3 is fetched last and with RETR in both cases, so it is the one left in the
        // cache.
        EXPECT_EQ(pop3_cachedMsgno(stream), 3u);
        // The text of the cached message comes from the cache file, dot-unstuffed.
        unsigned long length = 0;
        const char *text = mail_fetch_text(stream, 3, NIL, &length, FT_PEEK);
        // The server sent the line with two dots at its start; the first was only there for the
        // transfer and is gone.
        EXPECT_EQ(std::string(text, length), ".dotted body\r\n");
        mail_close(stream);
    }
    // The last case left the setting at 0, which would carry over to tests that run later in this
    // process.
    tbv_mail_parameters(NIL, SET_POPTOPMINIMUMSIZE, reinterpret_cast<void *>(32768UL));
}

TEST(Pop3Driver, NoPasswordWithoutEncryptionUnlessTheAccountSaysSo)
{
    ScriptedServer server(pop3Server(Uidl::WithStrayLines)); // no STLS offered
    TestCallbacks callbacks;
    callbacks.user = "tester";
    callbacks.password = "pw-secret";
    // Built here and not with openPop3, because that helper adds /notls and would permit the very
    // thing this test rules out.
    char name[128];
    snprintf(name, sizeof name, "{127.0.0.1:%u/pop3/user=tester}INBOX", server.port());
    tbv_cclient_once();
    EXPECT_EQ(mail_open(NIL, name, OP_SILENT), nullptr);
    // A null stream alone could have other causes; the server's record shows that the password
    // command was not sent.
    EXPECT_FALSE(server.received("PASS"));
    EXPECT_TRUE(callbacks.logged("without encryption"));
}

TEST(Pop3Driver, SaslWhenTheServerOffersIt)
{
    // The capabilities name SASL PLAIN but not USER, and a USER command would be answered with an
    // error, so the login can succeed only through AUTH.
    ScriptedServer server([](ScriptedServer::Connection &c) {
        c.send("+OK scripted\r\n");
        std::string line;
        while (c.readLine(line)) {
            if (line == "CAPA")
                c.send("+OK\r\nSASL PLAIN\r\nUIDL\r\n.\r\n");
            else if (line == "AUTH PLAIN") {
                // An empty challenge: the client sent AUTH PLAIN without its credentials and must
                // now supply them on the next line, which readLine stores over the command. The 10
                // bytes of zero, tester, zero and pw make 16 Base64 characters.
                c.send("+ \r\n");
                if (c.readLine(line))
                    c.send(line == "AHRlc3RlcgBwdw==" ? "+OK welcome\r\n" : "-ERR wrong\r\n"); // "\0tester\0pw"
            } else if (line == "STAT")
                c.send("+OK 0 0\r\n");
            else if (line == "QUIT") {
                c.send("+OK\r\n");
                return;
            } else
                c.send("-ERR no\r\n");
        }
    });
    TestCallbacks callbacks;
    MAILSTREAM *stream = openPop3(server, callbacks);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(server.received("AUTH PLAIN"));
    EXPECT_FALSE(server.received("USER"));
    mail_close(stream);
}
