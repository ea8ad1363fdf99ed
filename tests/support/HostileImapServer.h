#pragma once
// A scripted IMAP server that announces more than it has, or more than a session can hold (a
// SELECT's EXISTS, a STATUS count, a literal's length, a message size), and a plain-text account on
// it. For the tests and the bench of what a session does with such a server.
#include "support/MemoryStore.h"
#include "support/ScriptedServer.h"

#include "core/AccountTypes.h"
#include "sessions/IMAPSession.h"
#include "sessions/SessionAccount.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <string>

namespace tbv::sessions::testing {

struct HostileAccount : SessionAccount {
    int port = 0;
    QString urlString() const override { return QStringLiteral("imap://u@localhost/"); }
    int accountType() const override { return kAccountTypeIMAP; }
    int objectID() const override { return 7; }
    QString username() const override { return QStringLiteral("u"); }
    QString serverAddress() const override { return QStringLiteral("127.0.0.1"); }
    int serverPort() const override { return port; }
    int secureConnectionType() const override { return kSecurityNone; }
    QString password() const override { return QStringLiteral("p"); }
    QString emailAddress() const override { return QStringLiteral("u@localhost"); }
    double updateInboxInterval() const override { return 300; }
};

// An Inbox whose SELECT announces `exists` messages (uid = number) of which the server describes
// only the first `has`; `selectExtra` goes with the SELECT's answer, `subject` and `size` into each
// message's description as they are written.
struct HostileServer {
    std::string exists = "3";
    unsigned long has = 3;
    std::string selectExtra, subject = "\"Hello\"", size = "120";
    // Beside IMAP4rev1 ("UIDPLUS"); a mailbox opened [READ-ONLY]; an EXPUNGE answered with this
    // tagged NO text (empty: OK). A STORE is answered OK with the flags unchanged, as a server
    // does that keeps what the user may not change.
    std::string capabilities;
    bool readOnly = false;
    std::string expungeRefusal;
    std::atomic<int> fetches{0};
    ScriptedServer server{[this](ScriptedServer::Connection &c) { serve(c); }};

    std::string describe(unsigned long n, const std::string &items)
    {
        const std::string number = std::to_string(n);
        std::string reply = "* " + number + " FETCH (UID " + number + " FLAGS ()";
        if (items.find("ENVELOPE") != std::string::npos || items.find("ALL") != std::string::npos)
            reply += " INTERNALDATE \"14-Dec-2026 08:00:00 +0000\" RFC822.SIZE " + size
                     + " ENVELOPE (\"Mon, 14 Dec 2026 08:00:00 +0000\" " + subject
                     + " ((\"S\" NIL \"s\" \"example.com\")) NIL NIL ((NIL NIL \"u\" \"localhost\")) NIL NIL NIL"
                       " \"<m" + number + "@example.com>\")";
        return reply + ")\r\n";
    }
    void serve(ScriptedServer::Connection &c)
    {
        const std::string capability = capabilities.empty() ? "IMAP4rev1" : "IMAP4rev1 " + capabilities;
        c.send("* OK [CAPABILITY " + capability + "] ready\r\n");
        std::string line;
        while (c.readLine(line)) {
            const std::string tag = line.substr(0, line.find(' '));
            std::string rest = line.substr(std::min(line.size(), tag.size() + 1));
            auto word = [&] {
                std::string w = rest.substr(0, rest.find(' '));
                rest = rest.substr(std::min(rest.size(), w.size() + 1));
                for (char &ch : w)
                    ch = char(toupper(static_cast<unsigned char>(ch)));
                return w;
            };
            std::string verb = word();
            if (verb == "UID")
                verb = word();
            if (verb == "CAPABILITY") {
                c.send("* CAPABILITY " + capability + "\r\n" + tag + " OK done\r\n");
            } else if (verb == "SELECT" || verb == "EXAMINE") {
                c.send("* FLAGS (\\Seen \\Deleted)\r\n* " + exists + " EXISTS\r\n* 0 RECENT\r\n" + selectExtra
                       + "* OK [UIDVALIDITY 7] ok\r\n" + tag + (readOnly ? " OK [READ-ONLY] done\r\n" : " OK [READ-WRITE] done\r\n"));
            } else if (verb == "STORE") {
                const std::string number = word();
                c.send("* " + number + " FETCH (UID " + number + " FLAGS ())\r\n" + tag + " OK done\r\n");
            } else if (verb == "COPY") {
                const std::string set = word();
                c.send(tag + " OK [COPYUID 9 " + set + " " + set + "] done\r\n");
            } else if (verb == "EXPUNGE" && !expungeRefusal.empty()) {
                c.send(tag + " NO " + expungeRefusal + "\r\n");
            } else if (verb == "LIST" || verb == "LSUB") {
                c.send("* " + verb + " () \"/\" \"INBOX\"\r\n" + tag + " OK done\r\n");
            } else if (verb == "FETCH") {
                ++fetches;
                word(); // the set: the server describes what it has, whatever was asked
                std::string reply;
                for (unsigned long n = 1; n <= has; ++n)
                    reply += describe(n, rest);
                c.send(reply + tag + " OK done\r\n");
            } else if (verb == "LOGOUT") {
                c.send("* BYE bye\r\n" + tag + " OK done\r\n");
                return;
            } else {
                c.send(tag + " OK done\r\n");
            }
        }
    }
};

// A session on the server's account, storing into a store of its own.
struct HostileSession {
    explicit HostileSession(HostileServer &imap)
    {
        account->port = imap.server.port();
        IMAPSession::Services services;
        services.store = [store = store] { return std::static_pointer_cast<SessionStore>(store); };
        session = std::make_shared<IMAPSession>(account, services, false);
    }
    std::shared_ptr<HostileAccount> account = std::make_shared<HostileAccount>();
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    std::shared_ptr<IMAPSession> session;
};

} // namespace tbv::sessions::testing
