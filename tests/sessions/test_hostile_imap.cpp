// A server that announces more than it has, or more than a session can hold: the sync ends with
// the reason, after a few round trips, and stores nothing it was not given.
#include "support/EventLoop.h"
#include "support/MemoryStore.h"
#include "support/ScriptedServer.h"

#include "core/AccountTypes.h"
#include "sessions/CommandQueue.h"
#include "sessions/IMAPSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

using namespace tbv;
using namespace tbv::sessions;
using namespace tbv::sessions::testing;
using namespace std::chrono_literals;

namespace {

struct ScriptedAccount : SessionAccount {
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
        c.send("* OK [CAPABILITY IMAP4rev1] ready\r\n");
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
                c.send("* CAPABILITY IMAP4rev1\r\n" + tag + " OK done\r\n");
            } else if (verb == "SELECT" || verb == "EXAMINE") {
                c.send("* FLAGS (\\Seen)\r\n* " + exists + " EXISTS\r\n* 0 RECENT\r\n" + selectExtra
                       + "* OK [UIDVALIDITY 7] ok\r\n" + tag + " OK [READ-WRITE] done\r\n");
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

struct Case {
    const char *name;
    std::string exists;
    unsigned long has;
    std::string selectExtra, subject, size;
    const char *error; // expected in the sync's error; nullptr: the sync succeeds
};

} // namespace

TEST(HostileImapServer, AnnouncementsBeyondWhatArrivesOrFitsEndTheSyncWithTheReason)
{
    const Case cases[] = {
        {"four billion messages", "4000000000", 3, "", "\"Hello\"", "120", "announced 4000000000 messages"},
        {"a count the listing never backs", "999999", 3, "", "\"Hello\"", "120", "announced 999999 messages in the mailbox but listed 3"},
        {"a status count", "3", 3, "* STATUS INBOX (MESSAGES 4000000000 UNSEEN 2)\r\n", "\"Hello\"", "120",
         "announced 4000000000 messages"},
        {"a literal of four gigabytes", "3", 3, "", "{4000000000}\r\nHello", "120", "reply of 4000000000 bytes"},
        {"a size beyond 32 bits", "3", 3, "", "\"Hello\"", "99999999999", nullptr},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        HostileServer imap;
        imap.exists = test.exists;
        imap.has = test.has;
        imap.selectExtra = test.selectExtra;
        imap.subject = test.subject;
        imap.size = test.size;
        auto account = std::make_shared<ScriptedAccount>();
        account->port = imap.server.port();
        auto store = std::make_shared<MemoryStore>();
        IMAPSession::Services services;
        services.store = [store] { return std::static_pointer_cast<SessionStore>(store); };
        auto session = std::make_shared<IMAPSession>(account, services, false);
        auto folders = session->updateMailboxes();
        ASSERT_TRUE(waitForCommand(folders.get(), 60s));
        ASSERT_EQ(folders->error(), 0) << folders->errorMessage().toStdString();
        auto sync = session->updateMessages(QStringLiteral("INBOX"), true);
        ASSERT_TRUE(waitForCommand(sync.get(), 120s));
        const auto rows = store->messagesIn(account->urlString() + QStringLiteral("INBOX"));
        if (test.error) {
            EXPECT_NE(sync->error(), 0);
            EXPECT_TRUE(sync->errorMessage().contains(QLatin1String(test.error))) << sync->error() << " " << sync->errorMessage().toStdString();
            EXPECT_LE(imap.fetches.load(), 10) << "the client kept asking for what the server does not have";
        } else {
            EXPECT_EQ(sync->error(), 0) << sync->errorMessage().toStdString();
            ASSERT_EQ(rows.size(), 3);
            for (const MemoryMessage &m : rows)
                EXPECT_EQ(m.headers.size, 0xFFFFFFFFu);
        }
        session->sessionWillTerminate(true);
    }
}
