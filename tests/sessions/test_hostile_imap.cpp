// A server that announces more than it has, or more than a session can hold: the sync ends with
// the reason, after a few round trips, and stores nothing it was not given.
#include "support/EventLoop.h"
#include "support/HostileImapServer.h"

#include "sessions/CommandQueue.h"

#include <gtest/gtest.h>

#include <string>

using namespace tbv;
using namespace tbv::sessions;
using namespace tbv::sessions::testing;
using namespace std::chrono_literals;

namespace {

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
        const HostileSession on(imap);
        const auto &account = on.account;
        const auto &store = on.store;
        const auto &session = on.session;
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
