#pragma once
// A scripted IMAP server on 127.0.0.1 for what the real one never says: an empty folder listing, one
// without INBOX, folder names such as "../../x", no NAMESPACE with another separator than "/", a
// personal namespace with folders marked for a role (their names sent as literals), or appends
// answered without their uid (no UIDPLUS). Like the strictest servers it refuses an appended message
// with a bare newline or carriage return. Plain text, one client at a time, bounded.
#include "support/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tbv::sessions::testing {

class FakeImapServer {
public:
    FakeImapServer()
    {
        m_listen = tbv::test::listenOnLoopback(&m_port);
        m_thread = std::thread([this] { run(); });
    }
    ~FakeImapServer()
    {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_thread.join();
    }
    int port() const { return m_port; }
    // The folder names the next listings report (LIST and LSUB alike).
    void setFolders(std::vector<std::string> folders)
    {
        std::lock_guard g(m_lock);
        m_folders = std::move(folders);
    }
    // The separator its listings name (LIST "" "" answers only that).
    void setSeparator(char separator) { m_separator = separator; }
    // Announces NAMESPACE and answers it with this personal namespace ("INBOX.") and the separator.
    void setPersonalNamespace(std::string prefix)
    {
        std::lock_guard g(m_lock);
        m_namespace = std::move(prefix);
    }
    // What LIST "" "*" answers, verbatim ("* LIST (\\Sent) \".\" {16}\r\nINBOX.Sent Items\r\n"), in place
    // of the folders (LSUB still answers those).
    void setListing(std::string lines)
    {
        std::lock_guard g(m_lock);
        m_listing = std::move(lines);
    }

    // The capabilities it announces (after "IMAP4rev1"), such as "UIDPLUS MOVE".
    void setCapabilities(std::string capabilities)
    {
        std::lock_guard g(m_lock);
        m_capabilities = std::move(capabilities);
    }
    // The messages appended so far; the first got uid 1.
    std::vector<std::string> appended()
    {
        std::lock_guard g(m_lock);
        return m_appended;
    }
    // Every command line received so far, without tags.
    std::vector<std::string> commands()
    {
        std::lock_guard g(m_lock);
        return m_commands;
    }

private:
    std::string capabilityText()
    {
        std::lock_guard g(m_lock);
        const std::string extra = m_capabilities + (m_namespace.empty() ? "" : " NAMESPACE");
        return extra.empty() ? std::string("IMAP4rev1") : "IMAP4rev1 " + extra;
    }
    void run()
    {
        while (!m_stop) {
            const int client = ::accept(m_listen, nullptr, nullptr);
            if (client < 0)
                return;
            timeval tv{5, 0};
            setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            serve(client);
            ::close(client);
        }
    }
    static void send(int fd, const std::string &s) { (void)!::write(fd, s.data(), s.size()); }
    // Reads until buffer holds at least n bytes.
    static bool fill(int fd, std::string &buffer, size_t n)
    {
        char chunk[1024];
        while (buffer.size() < n) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got <= 0)
                return false;
            buffer.append(chunk, size_t(got));
        }
        return true;
    }
    // APPEND "box" [flags] {n}: the literal is asked for, kept, and answered with its uid only
    // under UIDPLUS.
    bool append(int fd, const std::string &tag, const std::string &line, std::string &buffer)
    {
        const size_t open = line.rfind('{');
        const size_t size = open == std::string::npos ? 0 : std::stoul(line.substr(open + 1));
        if (line.compare(line.size() - 2, 2, "+}") != 0)
            send(fd, "+ go\r\n");
        if (!fill(fd, buffer, size + 2))
            return false;
        const std::string message = buffer.substr(0, size);
        buffer.erase(0, size + 2);
        for (size_t i = 0; i < message.size(); ++i) {
            const bool bareLF = message[i] == '\n' && (i == 0 || message[i - 1] != '\r');
            const bool bareCR = message[i] == '\r' && (i + 1 == message.size() || message[i + 1] != '\n');
            if (bareLF || bareCR) {
                send(fd, tag + " NO Message contains bare newlines\r\n");
                return true;
            }
        }
        std::string reply = tag + " OK";
        {
            std::lock_guard g(m_lock);
            m_appended.push_back(message);
            if (m_capabilities.find("UIDPLUS") != std::string::npos)
                reply += " [APPENDUID 7 " + std::to_string(m_appended.size()) + "]";
        }
        send(fd, reply + " done\r\n");
        return true;
    }
    // UID SEARCH HEADER Message-ID <id>: the uids of the appended messages that hold the text.
    std::string searchReply(const std::string &line)
    {
        const size_t at = line.find('<');
        const std::string id = at == std::string::npos ? std::string() : line.substr(at, line.find('>', at) - at + 1);
        std::string hits;
        std::lock_guard g(m_lock);
        for (size_t i = 0; i < m_appended.size(); ++i)
            if (!id.empty() && m_appended[i].find(id) != std::string::npos)
                hits += " " + std::to_string(i + 1);
        return "* SEARCH" + hits + "\r\n";
    }
    void serve(int fd)
    {
        send(fd, "* OK [CAPABILITY " + capabilityText() + "] fake ready\r\n");
        std::string buffer;
        for (;;) {
            size_t eol;
            while ((eol = buffer.find("\r\n")) == std::string::npos)
                if (!fill(fd, buffer, buffer.size() + 1))
                    return;
            const std::string line = buffer.substr(0, eol);
            buffer.erase(0, eol + 2);
            const std::string tag = line.substr(0, line.find(' '));
            std::string verb = line.substr(std::min(line.size(), tag.size() + 1));
            {
                std::lock_guard g(m_lock);
                m_commands.push_back(verb);
            }
            verb = verb.substr(0, verb.find(' '));
            for (auto &c : verb)
                c = char(toupper(c));
            if (verb == "CAPABILITY") {
                send(fd, "* CAPABILITY " + capabilityText() + "\r\n" + tag + " OK done\r\n");
            } else if (verb == "SELECT" || verb == "EXAMINE") {
                send(fd, "* 0 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 1] ok\r\n"
                         "* FLAGS (\\Seen \\Deleted)\r\n* OK [PERMANENTFLAGS (\\Seen \\Deleted)] ok\r\n"
                         + tag + " OK [READ-WRITE] done\r\n");
            } else if (verb == "NAMESPACE") {
                std::string prefix;
                {
                    std::lock_guard g(m_lock);
                    prefix = m_namespace;
                }
                send(fd, "* NAMESPACE ((\"" + prefix + "\" \"" + std::string(1, m_separator) + "\")) NIL NIL\r\n" + tag
                             + " OK done\r\n");
            } else if (verb == "LIST" || verb == "LSUB") {
                std::vector<std::string> folders;
                std::string listing;
                {
                    std::lock_guard g(m_lock);
                    folders = m_folders;
                    listing = m_listing;
                }
                const std::string separator = "\"" + std::string(1, m_separator) + "\"";
                std::string reply;
                if (line.size() >= 6 && line.compare(line.size() - 6, 6, " \"\" \"\"") == 0)
                    reply = "* " + verb + " (\\Noselect) " + separator + " \"\"\r\n";
                else if (verb == "LIST" && !listing.empty())
                    reply = listing;
                else
                    for (const std::string &f : folders)
                        reply += "* " + verb + " () " + separator + " \"" + f + "\"\r\n";
                send(fd, reply + tag + " OK done\r\n");
            } else if (verb == "APPEND") {
                if (!append(fd, tag, line, buffer))
                    return;
            } else if (verb == "UID" && line.find(" SEARCH ") != std::string::npos) {
                send(fd, searchReply(line) + tag + " OK done\r\n");
            } else if (verb == "LOGOUT") {
                send(fd, "* BYE bye\r\n" + tag + " OK done\r\n");
                return;
            } else {
                send(fd, tag + " OK done\r\n");
            }
        }
    }

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::string> m_folders;
    std::string m_capabilities;
    std::string m_namespace; // empty: no NAMESPACE
    std::string m_listing;
    std::vector<std::string> m_commands;
    std::vector<std::string> m_appended;
    std::atomic<char> m_separator{'/'};
    std::thread m_thread;
};

} // namespace tbv::sessions::testing
