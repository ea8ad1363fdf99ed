// A refused password is one attempt on the wire, by every way a login goes: IMAP LOGIN and
// AUTHENTICATE, POP3 AUTH and USER/PASS, SMTP AUTH. Scripted servers on 127.0.0.1 count the
// passwords they are given, accept only "right", and record every line; the client must end with
// LOGOUT or QUIT, report the server's words, and start no second attempt unless the receiver gave
// another password.
#include <gtest/gtest.h>

#include "support/ScriptedServer.h"
#include "support/TestCallbacks.h"

#include "cclient-ext/CClientExt.h"

#include <atomic>

namespace {

// Scripts the server side of IMAP, POP3 and SMTP logins and runs the mail library's client against
// it, to compare what went over the wire with what the receiver was told. A row of the case table
// chooses the server's script and the command expected at the start and end of the conversation.
// An attempt ties together one password counter, one server and one receiver, and opens a mailbox
// or sends a message through them. The script raises the counter while it answers; the tests read
// the counter, the recorded lines and the receiver's log only after the client has returned.
enum class Protocol { Imap, Pop3, Smtp };

std::string base64(const std::string &bytes)
{
    unsigned long length = 0;
    auto *encoded = reinterpret_cast<char *>(
        rfc822_binary(const_cast<char *>(bytes.data()), bytes.size(), &length));
    std::string text;
    // The encoder breaks its output into lines, while a SASL response has to be a single line, so
    // line ends and other characters up to the space are dropped.
    for (unsigned long i = 0; i < length; ++i)
        if (encoded[i] > ' ')
            text += encoded[i];
    // The encoder's buffer comes from the library's allocator and has to go back through it.
    fs_give(reinterpret_cast<void **>(&encoded));
    return text;
}

std::string upper(std::string text)
{
    // The cast to unsigned char matters for bytes from 0x80 up: as negative values they would be
    // outside what toupper accepts.
    for (char &c : text)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// The SASL exchange the three servers share, in each one's words: PLAIN takes one response, LOGIN a
// user name and then the password. Counts each password; only "right" is accepted.
struct Sasl {
    // A reference, because a Sasl lives only as long as one connection's script while the count
    // has to add up over all connections of a test.
    std::atomic<int> &passwords;
    std::string challenge;                  // what a challenge starts with ("+ ", "334 ")
    // POP3 and SMTP fix these when the object is made; IMAP fills them in at each AUTHENTICATE,
    // since they begin with that command's tag.
    std::string accepted, refused, cancelled; // the final replies, line ends included
    std::string mechanism;
    // `right` keeps the last verdict after the exchange is over, which is how the SMTP script
    // knows at MAIL whether a login went before.
    bool active = false, askedUser = false, right = false;

    // Starts an exchange and returns the first challenge. For PLAIN that is the bare prefix, such
    // as "+ " and a line end; LOGIN gets the first of its two prompts. From here on the scripts
    // hand each line to reply() until `active` is false.
    std::string begin(const std::string &name)
    {
        mechanism = upper(name);
        askedUser = mechanism == "LOGIN";
        active = true;
        return challenge + (askedUser ? "VXNlcm5hbWU6" : "") + "\r\n";
    }
    // The reply to the client's next line; `active` is false once the exchange is over.
    std::string reply(const std::string &line)
    {
        // The user name is neither checked nor counted, it only brings the second prompt. A "*"
        // falls through, so the client can cancel at either step.
        if (askedUser && line != "*") {
            askedUser = false;
            return challenge + "UGFzc3dvcmQ6\r\n";
        }
        // Cleared before the verdict is chosen, so that after a refusal the script reads the next
        // line as a command again.
        active = false;
        if (line == "*")
            return cancelled;
        ++passwords;
        // PLAIN sends an empty identity, the user and the password with a NUL before each of the
        // last two: 1 + 6 + 1 + 5 = 13 bytes. The length has to be given, as a string built up to
        // the first NUL would be empty.
        right = line == (mechanism == "PLAIN" ? base64(std::string("\0tester\0right", 13)) : base64("right"));
        return right ? accepted : refused;
    }
};

// The refusals as the user should read them. The scripts put the IMAP tag and NO, or -ERR, in
// front when sending; the SMTP text holds its reply code itself, because the code stays in the
// reported words.
const char *const kImapRefusal = "[AUTHENTICATIONFAILED] Authentication failed.";
const char *const kPopRefusal = "[AUTH] Authentication failed.";
const char *const kSmtpRefusal = "535 5.7.8 Authentication credentials invalid";

ScriptedServer::Script imapServer(std::string capabilities, std::atomic<int> &passwords)
{
    // The capabilities are copied into the script, but the counter is captured by reference and
    // must outlive the server that runs it.
    return [capabilities, &passwords](ScriptedServer::Connection &c) {
        c.send("* OK [CAPABILITY " + capabilities + "] scripted\r\n");
        Sasl sasl{passwords, "+ "};
        std::string line;
        while (c.readLine(line)) {
            // Must come before the tag is split off: a SASL response has no tag and no space, so
            // the test for a space below would end the script.
            if (sasl.active) {
                c.send(sasl.reply(line));
                continue;
            }
            const size_t space = line.find(' ');
            if (space == std::string::npos)
                return;
            const std::string tag = line.substr(0, space);
            const std::string rest = line.substr(space + 1);
            const std::string command = upper(rest.substr(0, rest.find(' ')));
            const std::string refused = tag + " NO " + kImapRefusal + "\r\n";
            if (command == "AUTHENTICATE") {
                sasl.accepted = tag + " OK logged in\r\n";
                sasl.refused = refused;
                sasl.cancelled = tag + " BAD Client canceled authentication\r\n";
                // "AUTHENTICATE " is 13 characters long; all that follows is taken as the
                // mechanism's name.
                c.send(sasl.begin(rest.substr(13)));
            } else if (command == "LOGIN") {
                ++passwords;
                // Looks for the password anywhere in the line, quoted or not, which works because
                // the user name "tester" does not contain it.
                c.send(rest.find("right") != std::string::npos ? tag + " OK logged in\r\n" : refused);
            } else if (command == "CAPABILITY") {
                c.send("* CAPABILITY " + capabilities + "\r\n" + tag + " OK done\r\n");
            } else if (command == "SELECT" || command == "EXAMINE") {
                // An empty mailbox, so that opening it leaves no messages to fetch.
                c.send("* 0 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 1] x\r\n" + tag + " OK [READ-WRITE] done\r\n");
            } else if (command == "LOGOUT") {
                c.send("* BYE bye\r\n" + tag + " OK done\r\n");
                return;
            } else {
                c.send(tag + " OK done\r\n");
            }
        }
    };
}

ScriptedServer::Script pop3Server(std::string capabilities, std::atomic<int> &passwords)
{
    return [capabilities, &passwords](ScriptedServer::Connection &c) {
        c.send("+OK scripted\r\n");
        const std::string refused = std::string("-ERR ") + kPopRefusal + "\r\n";
        // In the order of the members: counter, challenge prefix, then the accepted, refused and
        // cancelled replies.
        Sasl sasl{passwords, "+ ", "+OK logged in\r\n", refused, "-ERR cancelled\r\n"};
        std::string line;
        while (c.readLine(line)) {
            if (sasl.active) {
                c.send(sasl.reply(line));
                continue;
            }
            const std::string command = upper(line.substr(0, line.find(' ')));
            if (command == "CAPA") {
                // The capabilities bring their own line ends, and the lone dot closes the
                // multi-line reply.
                c.send("+OK\r\n" + capabilities + ".\r\n");
            } else if (command == "AUTH") {
                c.send(sasl.begin(line.substr(5)));
            } else if (command == "USER") {
                c.send("+OK\r\n");
            } else if (command == "PASS") {
                // Counted here and not at USER, which is accepted for any name, because only PASS
                // carries a password.
                ++passwords;
                c.send(line == "PASS right" ? "+OK logged in\r\n" : refused);
            } else if (command == "STAT") {
                c.send("+OK 0 0\r\n");
            } else if (command == "QUIT") {
                c.send("+OK bye\r\n");
                return;
            } else {
                c.send("-ERR unknown\r\n");
            }
        }
    };
}

// An SMTP server that wants a login before MAIL.
ScriptedServer::Script smtpServer(std::atomic<int> &passwords)
{
    return [&passwords](ScriptedServer::Connection &c) {
        c.send("220 scripted ESMTP\r\n");
        Sasl sasl{passwords, "334 ", "235 2.7.0 Authentication successful\r\n", std::string(kSmtpRefusal) + "\r\n",
                  "501 5.7.0 Authentication aborted\r\n"};
        std::string line;
        while (c.readLine(line)) {
            if (sasl.active) {
                c.send(sasl.reply(line));
                continue;
            }
            // "MAIL FROM:<a@b>" gives MAIL. The lines of the message after DATA come through here
            // too: "Subject: hi" gives SUBJECT, matches no branch and gets no answer, until the
            // lone "." is acknowledged.
            const std::string command = upper(line.substr(0, line.find_first_of(" :")));
            if (command == "EHLO")
                c.send("250-scripted\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n");
            else if (command == "AUTH")
                c.send(sasl.begin(line.substr(5)));
            else if (command == "MAIL")
                c.send(sasl.right ? "250 2.1.0 Ok\r\n" : "530 5.7.0 Authentication required\r\n");
            else if (command == "RCPT" || command == "RSET" || command == "NOOP" || command == ".")
                c.send("250 2.0.0 Ok\r\n");
            else if (command == "DATA")
                c.send("354 go on\r\n");
            else if (command == "QUIT") {
                c.send("221 2.0.0 Bye\r\n");
                return;
            }
        }
    };
}

// Opens the mailbox (or sends one message) against the server; true when that succeeded.
bool login(Protocol protocol, ScriptedServer &server)
{
    tbv_cclient_once();
    char name[160];
    if (protocol == Protocol::Smtp) {
        snprintf(name, sizeof name, "127.0.0.1:%u/notls/user=tester", server.port());
        // The library reads the host list up to the null pointer.
        char *hosts[] = {name, nullptr};
        SENDSTREAM *stream = smtp_open_full(NIL, hosts, const_cast<char *>("smtp"), 0, NIL);
        if (!stream)
            return false;
        // The addresses own their strings, so these are made with cpystr and released together
        // with the address.
        ADDRESS *from = mail_newaddr(), *to = mail_newaddr();
        from->mailbox = cpystr(const_cast<char *>("tester"));
        from->host = cpystr(const_cast<char *>("example.org"));
        to->mailbox = cpystr(const_cast<char *>("ann"));
        to->host = cpystr(const_cast<char *>("example.org"));
        char text[] = "Subject: hi\r\n\r\nhello\r\n";
        // The result is kept so that the addresses and the stream are released whether or not the
        // message was accepted.
        const bool sent = smtp_mail_rfc822(stream, const_cast<char *>("MAIL"), text, from, to);
        mail_free_address(&from);
        mail_free_address(&to);
        smtp_close(stream);
        return sent;
    }
    snprintf(name, sizeof name, "{127.0.0.1:%u/%s/notls/user=tester}INBOX", server.port(),
             protocol == Protocol::Imap ? "imap" : "pop3");
    MAILSTREAM *stream = mail_open(NIL, name, OP_SILENT);
    if (stream)
        mail_close(stream);
    return stream != nullptr;
}

struct Case {
    const char *name;
    Protocol protocol;
    // SMTP leaves this empty, as its script has a fixed EHLO reply.
    const char *capabilities; // IMAP: the CAPABILITY list; POP3: CAPA lines
    // Compared as a prefix in upper case, whereas `end` has to be the whole last line.
    const char *start;        // how an attempt begins on the wire
    const char *end;          // the command that ends the connection
    std::string refusal;      // the server's words as the user reads them
};

// The rows offering two methods show that a refusal by one is not followed by a try with the
// other. The last test takes row 1 by its index and expects AUTHENTICATE there, so keep that row
// in place.
const Case kCases[] = {
    {"IMAP AUTHENTICATE PLAIN only", Protocol::Imap, "IMAP4rev1 AUTH=PLAIN LOGINDISABLED", "AUTHENTICATE", "LOGOUT", kImapRefusal},
    {"IMAP AUTHENTICATE, two methods", Protocol::Imap, "IMAP4rev1 AUTH=PLAIN AUTH=LOGIN", "AUTHENTICATE", "LOGOUT", kImapRefusal},
    {"IMAP AUTHENTICATE LOGIN", Protocol::Imap, "IMAP4rev1 AUTH=LOGIN", "AUTHENTICATE", "LOGOUT", kImapRefusal},
    {"IMAP LOGIN", Protocol::Imap, "IMAP4rev1", "LOGIN", "LOGOUT", kImapRefusal},
    {"POP3 AUTH, two methods and USER", Protocol::Pop3, "SASL PLAIN LOGIN\r\nUSER\r\n", "AUTH", "QUIT", kPopRefusal},
    {"POP3 USER/PASS", Protocol::Pop3, "USER\r\n", "PASS", "QUIT", kPopRefusal},
    {"SMTP AUTH, two methods", Protocol::Smtp, "", "AUTH", "QUIT", kSmtpRefusal},
};

ScriptedServer::Script serverFor(const Case &c, std::atomic<int> &passwords)
{
    switch (c.protocol) {
    case Protocol::Imap: return imapServer(c.capabilities, passwords);
    case Protocol::Pop3: return pop3Server(c.capabilities, passwords);
    case Protocol::Smtp: return smtpServer(passwords);
    }
    return {};
}

// Lines the client sent that begin an attempt (after an IMAP tag), and "*" cancellations.
int count(const std::vector<std::string> &lines, const std::string &what, bool tagged)
{
    int n = 0;
    for (const std::string &line : lines) {
        // "A1 LOGIN x" becomes "LOGIN x". A line without a space stays whole, because npos + 1
        // wraps to 0.
        const std::string command = tagged ? line.substr(line.find(' ') + 1) : line;
        if (upper(command).rfind(what, 0) == 0)
            ++n;
    }
    return n;
}

// The case's server, and a receiver that gives "wrong" first.
struct Attempt {
    explicit Attempt(const Case &c) : protocol(c.protocol), server(serverFor(c, passwords))
    {
        callbacks.user = "tester";
        callbacks.password = "wrong";
    }
    // The :: is needed, as the member's own name hides the free function.
    bool login() { return ::login(protocol, server); }

    Protocol protocol;
    // Has to stay above `server`: members are built in this order and destroyed in reverse, so the
    // counter exists before the script refers to it and until the server is gone.
    std::atomic<int> passwords{0};
    ScriptedServer server;
    TestCallbacks callbacks;
};

} // namespace

TEST(LoginAttempts, ARefusedPasswordIsOneAttemptThenTheConnectionEndsWithTheServersWords)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Attempt a(c);
        a.callbacks.declineRetries = true; // a password that cannot have changed
        EXPECT_FALSE(a.login());
        const auto lines = a.server.lines();
        const bool tagged = c.protocol == Protocol::Imap;
        EXPECT_EQ(a.passwords.load(), 1);
        EXPECT_EQ(count(lines, c.start, tagged), 1);
        EXPECT_EQ(count(lines, "*", false), 0) << "nothing to cancel";
        // Stops here when nothing was recorded, because back() on an empty list is undefined.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(upper(tagged ? lines.back().substr(lines.back().find(' ') + 1) : lines.back()), c.end);
        EXPECT_EQ(a.callbacks.lastError(), "Login refused by 127.0.0.1: " + c.refusal);
        ASSERT_EQ(a.callbacks.logins.size(), 2u) << "asked once more, after the refusal";
        EXPECT_EQ(a.callbacks.logins[1].attempt, 1);
        EXPECT_EQ(a.callbacks.logins[1].refusal, c.refusal);
    }
}

TEST(LoginAttempts, NoPasswordAtAllSendsNoneAndSaysSoInsteadOfCancelled)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Attempt a(c);
        a.callbacks.password.clear(); // nothing stored, nobody to ask
        EXPECT_FALSE(a.login());
        EXPECT_EQ(a.passwords.load(), 0);
        // No refusal took place, so the message must not speak of one.
        EXPECT_EQ(a.callbacks.lastError(), "No password was given for the login to 127.0.0.1");
    }
}

TEST(LoginAttempts, AnotherPasswordAfterARefusalIsTheSecondAttemptAndLogsIn)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Attempt a(c);
        a.callbacks.retryPassword = "right"; // the user typed another one
        EXPECT_TRUE(a.login());
        EXPECT_EQ(a.passwords.load(), 2);
        // The second password goes out with a new login command, not as a further answer within
        // the refused exchange.
        EXPECT_EQ(count(a.server.lines(), c.start, c.protocol == Protocol::Imap), 2);
        EXPECT_EQ(a.callbacks.logins.size(), 2u) << "the user is asked once";
    }
}

TEST(LoginAttempts, APasswordRefusedEveryTimeStopsAfterTheConfiguredNumberOfAttempts)
{
    Attempt a(kCases[1]); // the receiver gives "wrong" each time it is asked
    EXPECT_FALSE(a.login());
    // This server offers two methods, so the equal counts also show that the limit holds for the
    // login as a whole and not for each method.
    EXPECT_EQ(a.passwords.load(), MAXLOGINTRIALS);
    EXPECT_EQ(count(a.server.lines(), "AUTHENTICATE", true), MAXLOGINTRIALS);
    EXPECT_EQ(count(a.server.lines(), "*", false), 0);
    EXPECT_EQ(a.callbacks.lastError(), std::string("Login refused by 127.0.0.1: ") + kImapRefusal);
}
