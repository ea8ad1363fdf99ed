// What the pipeline asks of an IMAP session over a large mailbox, counted on the test dovecot's side
// (its record of what the client sent): the texts of many messages come in a few requests, a fetch
// the user asks for meanwhile does not wait for them, and the marks of many messages go as one
// UID STORE per change, with the same flags reaching the server as one STORE a message did.
#include "support/ImapConversations.h"
#include "support/PeerImapAccount.h"
#include "support/Peers.h"
#include "support/StoreFixture.h"

#include "cclient-ext/TlsTrust.h"
#include "content/MessageCacheManager.h"
#include "core/MailFlags.h"
#include "core/SessionCommands.h"
#include "mailmanager/PipelineSessions.h"
#include "sessions/CommandQueue.h"
#include "sessions/DatabaseSessionStore.h"

#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <atomic>
#include <future>

#include <gtest/gtest.h>

using namespace tbv;
using namespace tbv::sessions;
using namespace std::chrono_literals;
namespace peers = tbv::peers;

namespace {

class PipelineBatchesTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        ASSERT_NE(peers::ports().imaps, 0) << "test servers not running";
        tbv::tls::setPinStoreFolder(m_dir.path().toStdString());
        MessageCacheManager::setCacheRootPath(m_dir.path() + QStringLiteral("/cache"));
        const peers::RunResult reset = peers::resetMailboxes(m_user);
        ASSERT_TRUE(reset.ok) << reset.error.toStdString();
    }
    void TearDown() override
    {
        QDir(test::conversationFolder(m_user)).removeRecursively();
        m_session.reset();
        StoreTest::TearDown(); // the root stops the session
    }
    void customizeRoot(app::RootOptions &options) override
    {
        useUpToContentWith(options, m_account);
    }
    // `count` messages delivered, the conversations recorded from here on, and the Inbox
    // synchronised: its rows in delivery order (none on failure).
    QList<StoredMessage> deliverAndSynchronise(int count, const std::function<QByteArray(int)> &text)
    {
        for (int i = 0; i < count; ++i)
            if (!peers::deliver(m_user, text(i)).ok)
                return {};
        if (!test::recordConversations(m_user))
            return {};
        m_session = AccountSession::sessionForURL(inboxURL());
        if (!m_session || !waitForCommand(m_session->updateMailboxes().get(), 30s) ||
            !waitForCommand(m_session->updateMessages(QStringLiteral("INBOX"), true).get(), 60s))
            return {};
        DatabaseSessionStore store;
        const auto inbox = store.open() ? store.mailboxForURL(inboxURL()) : std::nullopt;
        QList<StoredMessage> rows = inbox ? store.messagesForMailbox(inbox->id, false) : QList<StoredMessage>();
        std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.remoteID < b.remoteID; });
        return rows;
    }
    // The lines the client sent that contain `what`, once the server has written them out (at the
    // connection's end).
    QList<QByteArray> sentLines(const QByteArray &what)
    {
        EXPECT_TRUE(peers::kick(m_user).ok);
        QList<QByteArray> lines;
        for (int wait = 0; wait < 50 && lines.isEmpty(); ++wait) {
            QThread::msleep(100);
            for (const QByteArray &line : test::sentCommands(m_user))
                if (line.contains(what))
                    lines << line;
        }
        return lines;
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
    QString inboxURL() const { return m_account->urlString() + QStringLiteral("INBOX"); }

    const QString m_user = QString::fromLatin1(peers::kUser);
    QTemporaryDir m_dir;
    std::shared_ptr<PeerImapAccount> m_account = std::make_shared<PeerImapAccount>(43);
    AccountSession::Ptr m_session;
};

QByteArray smallMessage(int i)
{
    return QStringLiteral("From: Writer %1 <w%1@example.org>\r\nTo: tbvtest@localhost\r\nSubject: Scan %1\r\n"
                          "Message-ID: <scan-%1@example.org>\r\n\r\nLine one of %1.\r\n")
        .arg(i)
        .toUtf8();
}

// The uids of a "UID FETCH <set> ..." or "UID STORE <set> ..." line.
QSet<quint32> uidsOf(const QByteArray &line)
{
    QSet<quint32> uids;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("UID (?:FETCH|STORE) ([0-9:,]+) ")).match(QString::fromLatin1(line));
    for (const QString &range : m.captured(1).split(u',', Qt::SkipEmptyParts))
        for (quint32 u = range.section(u':', 0, 0).toUInt(); u <= range.section(u':', -1).toUInt(); ++u)
            uids.insert(u);
    return uids;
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
    for (const StoredMessage &row : rows)
        ASSERT_TRUE(pipeline.pushFetch(inboxURL(), {{"msguid", row.id}, {"remoteuid", row.remoteID}, {"repType", 1}},
                                       [&](TaskCommand *c) {
                                           failed += c->error() != 0;
                                           ++answered;
                                       }));
    auto opened = TaskCommand::createWithCommand(kCommandFetchMessage, {{"msguid", rows.last().id}, {"repType", 2}});
    m_session->pushCommand(opened, kPriorityInteractiveFetch, false);
    ASSERT_TRUE(waitForCommand(opened.get(), 60s));
    EXPECT_EQ(opened->error(), 0);
    EXPECT_LT(answered.load(), kCount / 2) << "the user's fetch waited for the scan's";
    for (int wait = 0; wait < 600 && answered < kCount; ++wait)
        QThread::msleep(100);
    ASSERT_EQ(answered.load(), kCount);
    EXPECT_EQ(failed.load(), 0);

    const QList<QByteArray> texts = sentLines("BODY.PEEK[]");
    QSet<quint32> asked;
    for (const QByteArray &line : texts)
        asked += uidsOf(line);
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

    const QList<QByteArray> stores = sentLines(" STORE ");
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
