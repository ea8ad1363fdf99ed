// The IMAP session's "fetchmessage" and "fetchsection" through the real message cache, over the
// worker's own stream to the test dovecot, with messages.db as the session's store: the session is
// the one the composition root's factory makes.
#include "support/PeerImapStoreTest.h"

#include "content/MessageCache.h"
#include "content/MessageCacheManager.h"
#include "sessions/CommandQueue.h"
#include "sessions/DatabaseSessionStore.h"
#include "sessions/IMAPSession.h"
#include "core/ErrorCodes.h"
#include "core/SessionCommands.h"


#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>


#include <gtest/gtest.h>

using namespace tbv;

using namespace tbv::sessions;
using namespace std::chrono_literals;
namespace peers = tbv::peers;

namespace {

// Section 1 is the text, with an ampersand to show HTML escaping, and section 2 is the CSV
// attachment. The line break before each boundary belongs to the boundary in MIME, so it is not
// part of the section before it.
const QByteArray kMessage =
    "From: Alice <alice@example.org>\r\nTo: tbvtest@localhost\r\nSubject: Quarterly figures\r\n"
    "Message-ID: <figures@example.org>\r\nDate: Mon, 14 Dec 2026 08:00:00 +0000\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe figures are attached & final.\r\n"
    "--b1\r\nContent-Type: text/csv; name=\"q4.csv\"\r\nContent-Disposition: attachment; filename=\"q4.csv\"\r\n\r\n"
    "region,total\r\nnorth,42\r\n"
    "--b1--\r\n";

using tbv::test::recordConversations;
using tbv::test::sentCommandsContaining;
using tbv::test::uidsOfCommand;

class SessionMessageFetchTest : public PeerImapStoreTest {
protected:
    SessionMessageFetchTest() : PeerImapStoreTest(41) {}
    // Pushes one command on m_session and waits for it, so m_session must be set first. A timeout
    // is recorded as a failure but the command is still returned, and callers check error()
    // themselves.
    TaskCommandRef run(const QString &name, const QVariantMap &parameters)
    {
        auto command = TaskCommand::createWithCommand(name, parameters);
        m_session->pushCommand(command, kPriorityDefault, false);
        EXPECT_TRUE(waitForCommand(command.get(), 60s)) << name.toStdString();
        return command;
    }

};

TEST_F(SessionMessageFetchTest, FetchMessageAndSectionComeFromTheServerThroughTheCache)
{
    ASSERT_TRUE(peers::deliver(peers::kUser, kMessage).ok);
    const auto account = m_account;
    m_session = AccountSession::sessionForURL(account->urlString() + QStringLiteral("INBOX"));
    ASSERT_TRUE(m_session) << "the factory makes the account's session";
    EXPECT_EQ(AccountSession::sessionForURL(account->urlString()), m_session) << "and files it";
    // The mailbox list is brought in before the messages of INBOX, and both must have finished
    // before the store is asked for the mailbox and its rows below.
    ASSERT_TRUE(waitForCommand(m_session->updateMailboxes().get(), 30s));
    auto sync = m_session->updateMessages(QStringLiteral("INBOX"), true);
    ASSERT_TRUE(waitForCommand(sync.get(), 60s));
    ASSERT_EQ(sync->error(), 0);

    // A store object of the test's own, opened to read what the session has written. The row's id
    // is what the fetch commands take as "msguid".
    DatabaseSessionStore store;
    ASSERT_TRUE(store.open());
    const auto inbox = store.mailboxForURL(account->urlString() + QStringLiteral("INBOX"));
    ASSERT_TRUE(inbox);
    const auto rows = store.messagesForMailbox(inbox->id, false);
    ASSERT_EQ(rows.size(), 1);

    // With this repType the text comes back as HTML, which is why the ampersand of the message is
    // expected as "&amp;".
    auto message = run(QStringLiteral("fetchmessage"), {{"msguid", rows[0].id}, {"repType", 2}});
    ASSERT_EQ(message->error(), 0);
    const QString html = message->response().value(QStringLiteral("bodyText")).toString();
    EXPECT_TRUE(html.contains(QStringLiteral("The figures are attached &amp; final."))) << html.toStdString();
    const QVariantMap headers = message->response().value(QStringLiteral("headers")).toMap();
    EXPECT_EQ(headers.value(QStringLiteral("SUBJECT")).toString(), QStringLiteral("Quarterly figures"));
    EXPECT_FALSE(headers.value(QStringLiteral("attachments")).toList().isEmpty());

    auto section = run(QStringLiteral("fetchsection"), {{"msguid", rows[0].id}, {"section", "2"}});
    ASSERT_EQ(section->error(), 0);
    // The data has its CRLF turned into LF, and it ends at "42" because the last line break
    // belongs to the closing boundary.
    EXPECT_EQ(section->response().value(QStringLiteral("data")).toByteArray(),
              QByteArray("region,total\nnorth,42"));
}

// Bulk fetches queued together run as groups: every one answered with its text, and each file in
// place and whole once answered, none left at a temporary name; a fetch the user asks for meanwhile
// is answered before the group's last.
TEST_F(SessionMessageFetchTest, BulkFetchesAreAnsweredWithTheirFilesWholeAndTheUsersFetchFirst)
{
    constexpr int kCount = 24;
    // The number goes into the sender, subject, Message-ID and body, so a fetched text can be
    // traced to the message it was made from.
    const auto text = [](int i) {
        return QStringLiteral("From: Writer %1 <w%1@example.org>\r\nTo: tbvtest@localhost\r\nSubject: Bulk %1\r\n"
                              "Message-ID: <bulk-%1@example.org>\r\n\r\nLine one of %1.\r\nLine two.\r\n")
            .arg(i)
            .toUtf8();
    };
    for (int i = 0; i < kCount; ++i)
        ASSERT_TRUE(peers::deliver(peers::kUser, text(i)).ok);
    const QList<StoredMessage> rows = synchronisedInbox();
    // Must stop the test on a mismatch, because the loops below index rows and bulk up to kCount.
    ASSERT_EQ(rows.size(), kCount);

    std::vector<TaskCommandRef> bulk;
    for (const auto &row : rows) {
        bulk.push_back(TaskCommand::createWithCommand(
            QStringLiteral("fetchmessage"), {{"msguid", row.id}, {"repType", 1}, {"fetchInGroup", true}}));
        m_session->pushCommand(bulk.back(), kPriorityDisplayFetch, false);
    }
    // Asks for the same message as the last bulk command, at the same priority and after all of
    // them. Apart from the representation and the missing "fetchInGroup", the last argument of
    // pushCommand() is what differs, so finishing early shows that the queue let it pass.
    auto opened = TaskCommand::createWithCommand(QStringLiteral("fetchmessage"), {{"msguid", rows.last().id}, {"repType", 2}});
    m_session->pushCommand(opened, kPriorityDisplayFetch, true);
    ASSERT_TRUE(waitForCommand(opened.get(), 60s));
    EXPECT_EQ(opened->error(), 0);
    // Has to be checked before the wait for the bulk commands below, after which it could no
    // longer hold.
    EXPECT_FALSE(bulk.back()->completed()) << "the opened message waited for the bulk fetches";
    for (const TaskCommandRef &command : bulk)
        ASSERT_TRUE(waitForCommand(command.get(), 60s));

    const QString folder = MessageCacheManager::defaultMessageCache()->cacheFolderPathForMailbox(inboxURL());
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(bulk[i]->error(), 0) << i;
        const QString body = bulk[i]->response().value(QStringLiteral("bodyText")).toString();
        // Reads the message's number from the answer, so the test does not depend on the order of
        // the rows: "Line one of 7." gives "7". Without the marker toInt() gives 0 and the next
        // check fails.
        const int n = body.section(QStringLiteral("Line one of "), 1).section(u'.', 0, 0).toInt();
        EXPECT_TRUE(body.contains(QStringLiteral("Line one of %1.").arg(n))) << body.toStdString();
        QFile file(MessageCache::cacheFileForMessage(rows[i].id, QString(), inboxURL()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << i;
        // The cache file holds the whole message with LF line ends, so the delivered CRLF text is
        // converted before comparing.
        EXPECT_EQ(file.readAll(), text(n).replace("\r\n", "\n")) << i;
    }
    // Checked after every command has completed, when a file still under a temporary name would be
    // one that was never put in place.
    EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty());
}

// A group's small messages have their texts in one request (the library then finds each in its
// cache): the conversation holds a few requests for whole texts, not one a message. A large message
// of the group is fetched part by part, one expunged meanwhile answers that it is not in the
// mailbox, and every other file is whole.
TEST_F(SessionMessageFetchTest, GroupedFetchesAskForTheirTextsInOneRequest)
{
    constexpr int kCount = 24;
    // Only the headers pass through arg(); the body is appended as bytes. Message 5 gets 600 lines
    // of 45 bytes, about 27,000 bytes, while the others stay at a single line.
    const auto text = [](int i) {
        QByteArray body = QByteArray("Line one of ") + QByteArray::number(i) + ".\r\n";
        if (i == 5) // a large one: fetched part by part
            body += QByteArray("A long line of the large message, repeated.\r\n").repeated(600);
        return QStringLiteral("From: Writer %1 <w%1@example.org>\r\nTo: tbvtest@localhost\r\nSubject: Group %1\r\n"
                              "Message-ID: <group-%1@example.org>\r\n\r\n")
                   .arg(i)
                   .toUtf8() +
               body;
    };
    const QString user = QString::fromLatin1(peers::kUser);
    for (int i = 0; i < kCount; ++i)
        ASSERT_TRUE(peers::deliver(user, text(i)).ok);
    // Switched on before the synchronisation and the fetches, so that their commands are in the
    // record read at the end.
    ASSERT_TRUE(recordConversations(user));
    const QList<StoredMessage> rows = synchronisedInbox();
    ASSERT_EQ(rows.size(), kCount);
    // Delivered in order: the nth message has the nth uid.
    const quint32 firstUid =
        std::min_element(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.remoteID < b.remoteID; })
            ->remoteID;
    // Turns a row back into the i given to text(). With a first uid of 1, the row with uid 6 is
    // message 5. This holds because the messages were delivered in order and none was removed
    // before the synchronisation.
    const auto numberOf = [&](const StoredMessage &row) { return int(row.remoteID - firstUid); };
    // The offset must stay the same as the index that text() makes large.
    const quint32 largeUid = firstUid + 5;
    const quint32 expungedUid = firstUid + 9;
    // Comes after the synchronisation, so the store's rows still include the message, and before
    // the fetches, so the server no longer has it when they ask.
    ASSERT_TRUE(peers::doveadm({QStringLiteral("expunge"), QStringLiteral("-u"), user, QStringLiteral("mailbox"),
                                QStringLiteral("INBOX"), QStringLiteral("uid"), QString::number(expungedUid)})
                    .ok);

    std::vector<TaskCommandRef> bulk;
    for (const auto &row : rows) {
        bulk.push_back(TaskCommand::createWithCommand(
            QStringLiteral("fetchmessage"), {{"msguid", row.id}, {"repType", 1}, {"fetchInGroup", true}}));
        m_session->pushCommand(bulk.back(), kPriorityDisplayFetch, false);
    }
    for (const TaskCommandRef &command : bulk)
        ASSERT_TRUE(waitForCommand(command.get(), 60s));

    const QString folder = MessageCacheManager::defaultMessageCache()->cacheFolderPathForMailbox(inboxURL());
    for (int i = 0; i < kCount; ++i) {
        if (rows[i].remoteID == expungedUid) {
            // The expunged message fails alone: its command carries the error and has no file to
            // compare, while the rest of the group must succeed.
            EXPECT_EQ(bulk[i]->error(), kErrorUnknownMessage);
            continue;
        }
        EXPECT_EQ(bulk[i]->error(), 0) << i;
        QFile file(MessageCache::cacheFileForMessage(rows[i].id, QString(), inboxURL()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << i;
        // Comparing each file with the text for its own uid also catches a group that files one
        // message's text under another's name.
        EXPECT_EQ(file.readAll(), text(numberOf(rows[i])).replace("\r\n", "\n")) << i;
    }
    EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty());

    // Whole texts ("BODY.PEEK[]"), as the group's requests and as a lone message's (the
    // synchronisation before asks for no whole text).
    const QList<QByteArray> texts = sentCommandsContaining(user, "BODY.PEEK[]");
    EXPECT_GE(texts.size(), 1);
    // One request for each message would give more than twenty lines here, so this small limit is
    // what shows the grouping.
    EXPECT_LE(texts.size(), 3) << texts.join('\n').toStdString();
    int asked = 0;
    for (const QByteArray &line : texts) {
        // Counts the uids named in each command, since one line can ask for many messages.
        asked += int(uidsOfCommand(line).size());
        EXPECT_FALSE(uidsOfCommand(line).contains(largeUid)) << "the large message is fetched part by part";
    }
    // Of 24 messages one is large and one expunged, which leaves 22 small ones. The limit of 21
    // allows one to be missing from these requests; the expunged uid counts too if a request names
    // it.
    EXPECT_GE(asked, kCount - 3) << "most texts came in the groups' requests";
}

} // namespace
