// Our network drivers under the mail library, against scripted servers on 127.0.0.1: waits that
// poll the abort hook, the greeting time-out, pending data, and no password on a connection without
// encryption.
#include <gtest/gtest.h>

#include "support/ScriptedServer.h"
#include "support/TestCallbacks.h"

#include "cclient-ext/CClientExt.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

NETSTREAM *openRaw(unsigned short port)
{
    tbv_cclient_once();
    char name[128];
    snprintf(name, sizeof name, "{127.0.0.1:%u/imap/notls}", port);
    NETMBX mb;
    EXPECT_TRUE(mail_valid_net_parse(name, &mb));
    return net_open(&mb, NIL, port, static_cast<NETDRIVER *>(mail_parameters(NIL, GET_SSLDRIVER, NIL)),
                    const_cast<char *>("*imaps"), port);
}

} // namespace

TEST(NetworkDriver, ReadWaitingFiveSecondsSurvivesAnAbortHookAnsweringNo)
{
    ScriptedServer server([](ScriptedServer::Connection &c) {
        if (c.pause(5000))
            c.send("* OK late\r\n");
        std::string line;
        c.readLine(line);
    });
    TestCallbacks callbacks;
    callbacks.abortWhen = [] { return false; };
    NETSTREAM *stream = openRaw(server.port());
    ASSERT_NE(stream, nullptr);
    const auto start = Clock::now();
    char *line = net_getline(stream);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "* OK late");
    EXPECT_GE(secondsSince(start), 4.5);
    EXPECT_GE(callbacks.abortPolls.load(), 4u); // asked about once a second
    fs_give(reinterpret_cast<void **>(&line));
    net_close(stream);
}

TEST(NetworkDriver, AbortEndsABlockedReadWithinAboutASecond)
{
    ScriptedServer server([](ScriptedServer::Connection &c) { c.pause(20000); });
    TestCallbacks callbacks;
    std::atomic<bool> stop{false};
    callbacks.abortWhen = [&] { return stop.load(); };
    NETSTREAM *stream = openRaw(server.port());
    ASSERT_NE(stream, nullptr);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    const auto start = Clock::now();
    char *line = net_getline(stream);
    stopper.join();
    EXPECT_EQ(line, nullptr);
    EXPECT_LT(secondsSince(start), 1.6);
    EXPECT_FALSE(tbv_net_is_alive(stream)); // the connection is closed
    net_close(stream);
}

TEST(NetworkDriver, PendingDataIsCountedAndStillRead)
{
    ScriptedServer server([](ScriptedServer::Connection &c) {
        c.send("* OK hello\r\n");
        std::string line;
        if (c.readLine(line))
            c.send("* 3 EXISTS\r\n");
        c.readLine(line);
    });
    TestCallbacks callbacks;
    NETSTREAM *stream = openRaw(server.port());
    ASSERT_NE(stream, nullptr);
    char *greeting = net_getline(stream); // an IMAP connection's first line must greet
    ASSERT_NE(greeting, nullptr);
    fs_give(reinterpret_cast<void **>(&greeting));
    const auto start = Clock::now();
    EXPECT_EQ(tbv_net_hasdata(stream), 0);
    EXPECT_LT(secondsSince(start), 0.5); // it never waits
    ASSERT_TRUE(net_soutr(stream, const_cast<char *>("go\r\n")));
    long pending = 0;
    for (int i = 0; i < 100 && !(pending = tbv_net_hasdata(stream)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(pending, 12);
    char *line = net_getline(stream);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "* 3 EXISTS");
    fs_give(reinterpret_cast<void **>(&line));
    net_close(stream);
}

namespace {

// An IMAP server without STARTTLS that takes any LOGIN.
void plainImapServer(ScriptedServer::Connection &c)
{
    c.send("* OK [CAPABILITY IMAP4rev1] scripted\r\n");
    std::string line;
    while (c.readLine(line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) // not IMAP (a TLS hello, say)
            return;
        const std::string tag = line.substr(0, space);
        std::string command = line.substr(space + 1);
        command = command.substr(0, command.find(' '));
        for (char &ch : command)
            ch = static_cast<char>(toupper(ch));
        if (command == "CAPABILITY")
            c.send("* CAPABILITY IMAP4rev1\r\n" + tag + " OK done\r\n");
        else if (command == "LOGIN")
            c.send(tag + " OK [CAPABILITY IMAP4rev1] logged in\r\n");
        else if (command == "SELECT" || command == "EXAMINE")
            c.send("* 0 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 1] x\r\n" + tag + " OK [READ-WRITE] done\r\n");
        else if (command == "LOGOUT") {
            c.send("* BYE bye\r\n" + tag + " OK done\r\n");
            return;
        } else
            c.send(tag + " OK done\r\n");
    }
}

} // namespace

TEST(NetworkDriver, NoPasswordOverAConnectionWithoutEncryptionUnlessTheAccountSaysSo)
{
    struct Case {
        const char *flags;
        bool passwordSent;
    } cases[] = {{"", false}, {"/tryssl", false}, {"/notls", true}};
    for (const auto &c : cases) {
        ScriptedServer server(plainImapServer);
        TestCallbacks callbacks;
        callbacks.user = "tester";
        callbacks.password = "s3cret-word";
        char name[128];
        snprintf(name, sizeof name, "{127.0.0.1:%u/imap%s/user=tester}INBOX", server.port(), c.flags);
        MAILSTREAM *stream = mail_open(NIL, name, OP_SILENT);
        bool sent = false;
        for (const auto &line : server.lines())
            sent = sent || line.find("s3cret-word") != std::string::npos;
        EXPECT_EQ(sent, c.passwordSent) << c.flags;
        EXPECT_EQ(stream != nullptr, c.passwordSent) << c.flags;
        if (!c.passwordSent) {
            EXPECT_TRUE(callbacks.logged("without encryption")) << c.flags;
        }
        if (stream)
            mail_close(stream);
    }
}

TEST(NetworkDriver, HostNameLookupsOfTwoThreadsRunOneAfterTheOther)
{
    tbv_cclient_once();
    const auto notify = reinterpret_cast<blocknotify_t>(mail_parameters(NIL, GET_BLOCKNOTIFY, NIL));
    ASSERT_NE(notify, nullptr);
    std::atomic<int> inside{0}, most{0};
    auto lookup = [&] {
        notify(BLOCK_DNSLOOKUP, nullptr);
        most = std::max(most.load(), ++inside);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        --inside;
        notify(BLOCK_NONE, nullptr);
        notify(BLOCK_NONE, nullptr); // a second end (after a read, say) releases nothing
    };
    std::thread a(lookup), b(lookup);
    a.join();
    b.join();
    EXPECT_EQ(most.load(), 1);
}

TEST(NetworkDriver, AServerThatNeverGreetsFailsAfterTheOpenTimeOutNamingTheCause)
{
    // What an imap:// account meets on a TLS port: the server waits for a handshake that never comes.
    ScriptedServer server([](ScriptedServer::Connection &c) { c.pause(30000); });
    TestCallbacks callbacks;
    tbv_cclient_once();
    const long saved = reinterpret_cast<long>(mail_parameters(NIL, GET_OPENTIMEOUT, NIL));
    mail_parameters(NIL, SET_OPENTIMEOUT, reinterpret_cast<void *>(2L));
    char name[128];
    snprintf(name, sizeof name, "{127.0.0.1:%u/imap/notls}INBOX", server.port());
    const auto start = Clock::now();
    MAILSTREAM *stream = mail_open(NIL, name, OP_SILENT);
    const double waited = secondsSince(start);
    mail_parameters(NIL, SET_OPENTIMEOUT, reinterpret_cast<void *>(saved));
    EXPECT_EQ(stream, nullptr);
    EXPECT_GE(waited, 1.5);
    EXPECT_LT(waited, 10.0); // the read time-out would be 300 s
    const std::string error = callbacks.lastError();
    EXPECT_NE(error.find("No greeting from 127.0.0.1 port "), std::string::npos) << error;
    EXPECT_NE(error.find("within 2 seconds"), std::string::npos) << error;
    if (stream)
        mail_close(stream);
}

// An IMAP server's first line must greet: anything else before the greeting (here a line and then a
// reply carrying a literal, and the connection ends) would have the library log text it has freed.
// A greeting in any case, with or without text, is let through.
TEST(NetworkDriver, AnImapConnectionWhoseFirstLineIsNoGreetingIsRefused)
{
    struct Case {
        const char *first;
        bool greets;
    };
    for (const Case &t : {Case{"x", false}, Case{"* LIST () \"/\" {5}", false}, Case{"* OKAY", false},
                          Case{"+ OK", false}, Case{"* ok ready", true}, Case{"* BYE", true}}) {
        SCOPED_TRACE(t.first);
        const std::string script = std::string(t.first) + "\r\n* LIST () \"/\" {5}\r\n";
        ScriptedServer server([&](ScriptedServer::Connection &c) { c.send(script); });
        TestCallbacks callbacks;
        tbv_cclient_once();
        char name[128];
        snprintf(name, sizeof name, "{127.0.0.1:%u/imap/notls}INBOX", server.port());
        MAILSTREAM *stream = mail_open(NIL, name, OP_SILENT);
        EXPECT_EQ(stream, nullptr);
        const std::string error = callbacks.lastError();
        EXPECT_EQ(error.find("did not greet as an IMAP server does") != std::string::npos, !t.greets) << error;
        if (stream)
            mail_close(stream);
    }
}

// A message's reply whose envelope holds a literal is read ahead to its end before the library sees
// its first line, and the library then reads it byte for byte as the server sent it (here in pieces);
// one whose envelope stops inside an address list ends the connection with the reason.
TEST(NetworkDriver, AMessageReplyIsCheckedWholeAndReadAsSent)
{
    const std::string pieces[] = {"* OK hi\r\n* 1 FETCH (UID 7 ENVELOPE (NIL {3}\r\nS", std::string("u\0", 2),
                                  " ((\"Ann\" NIL {3}\r\n",
                                  "ann \"example.org\")) NIL NIL NIL NIL NIL NIL NIL))\r\n* 2 EXISTS\r\n"};
    ScriptedServer server([&](ScriptedServer::Connection &c) {
        for (const std::string &piece : pieces) {
            c.send(piece);
            c.pause(100);
        }
        c.pause(2000);
    });
    TestCallbacks callbacks;
    NETSTREAM *stream = openRaw(server.port());
    ASSERT_NE(stream, nullptr);
    // as the library reads it: lines, and each literal by its length
    std::vector<std::string> read;
    auto line = [&] {
        char *text = net_getline(stream);
        read.emplace_back(text ? text : "(none)");
        if (text)
            fs_give(reinterpret_cast<void **>(&text));
    };
    auto bytes = [&](unsigned long n) {
        std::string text(n, '?');
        read.push_back(net_getbuffer(stream, n, text.data()) ? text : "(none)");
    };
    line();
    line();
    EXPECT_GT(tbv_net_hasdata(stream), 0); // what was read ahead counts as waiting
    bytes(3);
    line();
    bytes(3);
    line();
    line();
    EXPECT_EQ(read, (std::vector<std::string>{"* OK hi", "* 1 FETCH (UID 7 ENVELOPE (NIL {3}", std::string("Su\0", 3),
                                              " ((\"Ann\" NIL {3}", "ann",
                                              " \"example.org\")) NIL NIL NIL NIL NIL NIL NIL))", "* 2 EXISTS"}));
    net_close(stream);

    ScriptedServer bad([](ScriptedServer::Connection &c) {
        c.send("* OK hi\r\n* 1 FETCH (ENVELOPE (NIL NIL ((\"a\" NIL \"b\" \"c\")\r\n* 2 EXISTS\r\n");
        c.pause(2000);
    });
    stream = openRaw(bad.port());
    ASSERT_NE(stream, nullptr);
    char *greeting = net_getline(stream);
    ASSERT_NE(greeting, nullptr);
    fs_give(reinterpret_cast<void **>(&greeting));
    EXPECT_EQ(net_getline(stream), nullptr);
    const std::string error = callbacks.lastError();
    EXPECT_NE(error.find("cannot be read safely (an address list does not end"), std::string::npos) << error;
    EXPECT_EQ(net_getline(stream), nullptr); // the connection has ended
    net_close(stream);
}

// The library greets an SMTP server with the local end's name: a bare address is no valid EHLO
// argument, an address literal is. A refused connection names host and port in words.
TEST(NetworkDriver, TheLocalEndIsAnAddressLiteralAndAFailedConnectionNamesItsPort)
{
    ScriptedServer server([](ScriptedServer::Connection &c) { c.pause(2000); });
    NETSTREAM *stream = openRaw(server.port());
    ASSERT_NE(stream, nullptr);
    EXPECT_STREQ(net_localhost(stream), "[127.0.0.1]");
    net_close(stream);

    TestCallbacks callbacks;
    unsigned short closed = 0;
    {
        ScriptedServer gone([](ScriptedServer::Connection &) {});
        closed = gone.port();
    }
    char name[128];
    snprintf(name, sizeof name, "{127.0.0.1:%u/imap/notls}INBOX", closed);
    MAILSTREAM *refused = mail_open(NIL, name, OP_SILENT);
    EXPECT_EQ(refused, nullptr);
    const std::string expected = "Connection failed to 127.0.0.1 port " + std::to_string(closed) + ": Connection refused";
    EXPECT_NE(callbacks.lastError().find(expected), std::string::npos) << callbacks.lastError();
    if (refused)
        mail_close(refused);
}

TEST(NetworkDriver, APortAbove65535IsRefusedNotWrapped)
{
    TestCallbacks callbacks;
    tbv_cclient_once();
    MAILSTREAM *stream = mail_open(NIL, const_cast<char *>("{127.0.0.1:99999/imap/notls}INBOX"), OP_SILENT);
    EXPECT_EQ(stream, nullptr);
    EXPECT_NE(callbacks.lastError().find("Invalid port number 99999"), std::string::npos) << callbacks.lastError();
}
