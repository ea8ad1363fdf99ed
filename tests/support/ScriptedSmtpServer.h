#pragma once
// A scripted SMTP server on 127.0.0.1 (plain text, AUTH CRAM-MD5 offered) that refuses one step of a
// send with a reply of the test's choosing, and otherwise takes everything: also what follows a
// refusal, as a lenient server does (a refused MAIL FROM, then RCPT and DATA accepted), so that a
// client that goes on anyway is seen to. Messages it took whole are counted.
#include "support/ScriptedServer.h"

#include <atomic>
#include <string>

namespace tbv::test {

class ScriptedSmtpServer {
public:
    enum class Step { None, Greeting, Ehlo, Auth, Mail, Rcpt, Data, EndOfData };

    // refusal: the whole reply line without its CRLF, such as "550 5.7.1 Sender refused".
    ScriptedSmtpServer(Step step, std::string refusal) : m_step(step), m_refusal(std::move(refusal)) {}

    unsigned short port() const { return m_server.port(); }
    int messagesTaken() const { return m_taken; }
    bool received(const std::string &prefix) { return m_server.received(prefix); }

private:
    std::string answer(Step step, const std::string &accepted) const
    {
        return (step == m_step ? m_refusal : accepted) + "\r\n";
    }

    void serve(ScriptedServer::Connection &c)
    {
        c.send(answer(Step::Greeting, "220 localhost ESMTP scripted"));
        if (m_step == Step::Greeting && m_refusal[0] != '2')
            return; // a server that refuses to serve closes the connection
        std::string line;
        while (c.readLine(line)) {
            std::string verb = line.substr(0, line.find(' '));
            for (char &ch : verb)
                ch = char(toupper(static_cast<unsigned char>(ch)));
            if (verb == "EHLO")
                c.send(m_step == Step::Ehlo ? m_refusal + "\r\n" : "250-localhost\r\n250-AUTH CRAM-MD5\r\n250 8BITMIME\r\n");
            else if (verb == "HELO")
                c.send(answer(Step::Ehlo, "250 localhost"));
            else if (verb == "AUTH") {
                // CRAM-MD5 (a password never goes in the clear); the answer to the challenge is refused.
                c.send("334 PDEyMzQ1QGxvY2FsaG9zdD4=\r\n");
                if (!c.readLine(line))
                    return;
                c.send(answer(Step::Auth, "235 ok"));
            } else if (verb == "MAIL")
                c.send(answer(Step::Mail, "250 ok"));
            else if (verb == "RCPT")
                c.send(answer(Step::Rcpt, "250 ok"));
            else if (verb == "DATA") {
                c.send(answer(Step::Data, "354 go ahead"));
                if (m_step == Step::Data)
                    continue;
                if (!readData(c))
                    return;
                c.send(answer(Step::EndOfData, "250 queued"));
                if (m_step != Step::EndOfData)
                    ++m_taken;
            } else if (verb == "QUIT") {
                c.send("221 bye\r\n");
                return;
            } else if (verb == "*") {
                c.send("501 cancelled\r\n"); // a login the client gave up
            } else {
                c.send("250 ok\r\n");
            }
        }
    }

    // The message text, up to its lone dot.
    static bool readData(ScriptedServer::Connection &c)
    {
        std::string line;
        while (c.readLine(line))
            if (line == ".")
                return true;
        return false;
    }

    Step m_step;
    std::string m_refusal;
    std::atomic<int> m_taken{0};
    ScriptedServer m_server{[this](ScriptedServer::Connection &c) { serve(c); }};
};

} // namespace tbv::test
