// A server that announces more than it has, or more than a session can hold: the sync ends with
// the reason, after a few round trips, and stores nothing it was not given. A server that answers
// OK to what it did not do (a mark kept as it was, a move whose originals stay): the user is told.
#include "support/EventLoop.h"
#include "support/HostileImapServer.h"

#include "core/ErrorCodes.h"
#include "core/MailFlags.h"
#include "core/SessionCommands.h"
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

namespace {

// The Inbox's messages, stored by a first sync of the session.
QList<MemoryMessage> syncedInbox(const HostileSession &on)
{
    auto folders = on.session->updateMailboxes();
    if (!waitForCommand(folders.get(), 60s) || folders->error() != 0)
        return {};
    auto sync = on.session->updateMessages(QStringLiteral("INBOX"), true);
    if (!waitForCommand(sync.get(), 60s) || sync->error() != 0)
        return {};
    return on.store->messagesIn(on.account->urlString() + QStringLiteral("INBOX"));
}

bool sent(HostileServer &imap, const std::string &text)
{
    for (const std::string &line : imap.server.lines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace

// A mailbox the server opened read-only, and one whose server answers a mark with OK and the flags
// as they were: the mark is refused with the reason, and the row goes back to what the server holds.
TEST(HostileImapServer, AMarkTheServerDidNotMakeIsRefusedWithTheReasonAndTheRowGoesBack)
{
    for (const bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only" : "flags kept");
        HostileServer imap;
        imap.readOnly = readOnly;
        const HostileSession on(imap);
        const QList<MemoryMessage> rows = syncedInbox(on);
        ASSERT_EQ(rows.size(), 3);
        ASSERT_FALSE(rows.first().flags & kMessageSeen);
        const TaskCommandRef mark = on.session->addMessageFlags(rows.first().id, kMessageSeen);
        ASSERT_TRUE(mark);
        ASSERT_TRUE(waitForCommand(mark.get(), 60s));
        EXPECT_EQ(mark->error(), kErrorFlags);
        EXPECT_TRUE(mark->errorMessage().contains(readOnly ? QLatin1String("read-only") : QLatin1String("kept the message's marks")))
            << mark->errorMessage().toStdString();
        EXPECT_TRUE(test::pumpUntil([&] { return !(on.store->message(rows.first().id, nullptr)->flags & kMessageSeen); }, 10s));
        EXPECT_EQ(sent(imap, "STORE"), !readOnly) << "a read-only mailbox is not asked";
        on.session->sessionWillTerminate(true);
    }
}

// A server without MOVE copies, and then refuses to expunge the originals: the move says the
// messages were copied and not moved, with the server's words, and the originals keep no deleted mark.
TEST(HostileImapServer, AMoveWhoseExpungeIsRefusedSaysCopiedNotMoved)
{
    HostileServer imap;
    imap.capabilities = "UIDPLUS";
    imap.expungeRefusal = "Expunge not permitted here";
    const HostileSession on(imap);
    ASSERT_EQ(syncedInbox(on).size(), 3);
    const TaskCommandRef move = on.session->folderCommand(
        kCommandMoveMessages, {{kKeyMailbox, QStringLiteral("INBOX")}, {kKeyDestMailbox, QStringLiteral("INBOX")},
                               {kKeyUIDs, QVariantList{2}}});
    ASSERT_TRUE(waitForCommand(move.get(), 60s));
    EXPECT_NE(move->error(), 0);
    EXPECT_TRUE(move->errorMessage().startsWith(QLatin1String("copied, not moved")) && move->errorMessage().contains(QLatin1String("Expunge not permitted here")))
        << move->errorMessage().toStdString();
    EXPECT_TRUE(move->response().value(kKeyRemoteIDs).toList().isEmpty()) << "nothing counts as moved";
    EXPECT_TRUE(sent(imap, "UID STORE 2 -Flags.silent (\\Deleted)")) << "the original keeps no deleted mark";
    on.session->sessionWillTerminate(true);
}
