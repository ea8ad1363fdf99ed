// What the pipeline asks of an IMAP session over a large mailbox, counted on the test dovecot's side
// (its record of what the client sent): the texts of many messages come in a few requests, a fetch
// the user asks for meanwhile does not wait for them, and the marks of many messages go as one
// UID STORE per change, with the same flags reaching the server as one STORE a message did.
#include "support/PeerImapStoreTest.h"

#include "core/MailFlags.h"
#include "core/SessionCommands.h"
#include "mailmanager/PipelineSessions.h"
#include "sessions/CommandQueue.h"
#include "sessions/DatabaseSessionStore.h"

#include <QRegularExpression>

#include <atomic>
#include <future>

#include <gtest/gtest.h>

using namespace tbv;
using namespace tbv::sessions;
using namespace std::chrono_literals;
namespace peers = tbv::peers;

namespace {

class PipelineBatchesTest : public PeerImapStoreTest {
protected:
    PipelineBatchesTest() : PeerImapStoreTest(43) {}
    // `count` messages delivered, the conversations recorded from here on, and the Inbox
    // synchronised: its rows in delivery order (none on failure).
    QList<StoredMessage> deliverAndSynchronise(int count, const std::function<QByteArray(int)> &text)
    {
        for (int i = 0; i < count; ++i)
            if (!peers::deliver(m_user, text(i)).ok)
                return {};
        return test::recordConversations(m_user) ? synchronisedInbox() : QList<StoredMessage>();
    }
    // Keeps the session's worker busy (inside a completion it runs) until the returned promise is kept,
    // so that what is queued meanwhile waits together.
    std::shared_ptr<std::promise<void>> holdWorker()
    {
        auto release = std::make_shared<std::promise<void>>();
        auto held = std::make_shared<std::promise<void>>();
        auto command = m_session->newCommand(kCommandCapabilities, {}, [release, held](TaskCommand *) {
            held->set_value();
            release->get_future().wait_for(60s);
        });
        command->setCallbackOnCompletingThread(true);
        m_session->pushCommand(command, kPriorityCapabilities, false);
        held->get_future().wait_for(60s);
        return release;
    }
};

QByteArray smallMessage(int i)
{
    return QStringLiteral("From: Writer %1 <w%1@example.org>\r\nTo: tbvtest@localhost\r\nSubject: Scan %1\r\n"
                          "Message-ID: <scan-%1@example.org>\r\n\r\nLine one of %1.\r\n")
        .arg(i)
        .toUtf8();
}

// The pipeline's fetches of 150 messages come in a few requests for many texts each, and a fetch
// the user asks for once they are queued is answered before most of them.
TEST_F(PipelineBatchesTest, ScanFetchesComeInFewRequestsAndTheUsersFetchFirst)
{
    constexpr int kCount = 150;
    const QList<StoredMessage> rows = deliverAndSynchronise(kCount, smallMessage);
    ASSERT_EQ(rows.size(), kCount);

    AccountPipelineSessions pipeline;
    std::atomic<int> answered{0}, failed{0};
    std::promise<void> allAnswered;
    for (const StoredMessage &row : rows)
        ASSERT_TRUE(pipeline.pushFetch(inboxURL(), {{"msguid", row.id}, {"remoteuid", row.remoteID}, {"repType", 1}},
                                       [&](TaskCommand *c) {
                                           failed += c->error() != 0;
                                           if (++answered == kCount)
                                               allAnswered.set_value();
                                       }));
    auto opened = TaskCommand::createWithCommand(kCommandFetchMessage, {{"msguid", rows.last().id}, {"repType", 2}});
    m_session->pushCommand(opened, kPriorityInteractiveFetch, false);
    ASSERT_TRUE(waitForCommand(opened.get(), 60s));
    EXPECT_EQ(opened->error(), 0);
    EXPECT_LT(answered.load(), kCount / 2) << "the user's fetch waited for the scan's";
    ASSERT_EQ(allAnswered.get_future().wait_for(60s), std::future_status::ready) << answered.load() << " answered";
    EXPECT_EQ(failed.load(), 0);

    const QList<QByteArray> texts = test::sentCommandsContaining(m_user, "BODY.PEEK[]");
    QSet<quint32> asked;
    for (const QByteArray &line : texts)
        asked += test::uidsOfCommand(line);
    EXPECT_LE(texts.size(), 12) << texts.join('\n').toStdString();
    EXPECT_GE(asked.size(), kCount - 10) << "most texts came in the batches' requests";
}

// Marks of the scan queued together go as one UID STORE per change, and the server ends with the
// flags one STORE a message gave: $NotJunk/NonJunk on the first eight, $Junk/Junk on the rest.
TEST_F(PipelineBatchesTest, ScanMarksGoAsOneStorePerChange)
{
    constexpr int kCount = 12;
    const QList<StoredMessage> rows = deliverAndSynchronise(kCount, smallMessage);
    ASSERT_EQ(rows.size(), kCount);

    AccountPipelineSessions pipeline;
    auto release = holdWorker();
    for (int i = 0; i < kCount; ++i)
        pipeline.changeFlags(rows[i].id, inboxURL(), i < 8 ? kMessageNotJunk : kMessageJunk, true);
    release->set_value();
    // A command queued behind them is answered after them.
    ASSERT_TRUE(waitForCommand(m_session->updateMessages(QStringLiteral("INBOX"), false).get(), 60s));

    const QList<QByteArray> stores = test::sentCommandsContaining(m_user, " STORE ");
    ASSERT_EQ(stores.size(), 2) << stores.join('\n').toStdString();
    for (const QByteArray &line : stores)
        EXPECT_TRUE(line.contains("UID STORE")) << line.toStdString();
    const auto server = peers::doveadm({QStringLiteral("fetch"), QStringLiteral("-u"), m_user, QStringLiteral("uid flags"),
                                        QStringLiteral("mailbox"), QStringLiteral("INBOX"), QStringLiteral("all")});
    ASSERT_TRUE(server.ok);
    const QString text = QString::fromUtf8(server.output);
    for (int i = 0; i < kCount; ++i) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("uid: %1\\nflags: ([^\\n]*)").arg(rows[i].remoteID)).match(text);
        ASSERT_TRUE(m.hasMatch()) << text.toStdString();
        const QStringList flags = m.captured(1).split(u' ', Qt::SkipEmptyParts);
        if (i < 8)
            EXPECT_TRUE(flags.contains("$NotJunk") && flags.contains("NonJunk") && !flags.contains("$Junk")) << i << " " << m.captured(1).toStdString();
        else
            EXPECT_TRUE(flags.contains("$Junk") && flags.contains("Junk") && !flags.contains("$NotJunk")) << i << " " << m.captured(1).toStdString();
    }
}

} // namespace
