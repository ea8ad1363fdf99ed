// The IMAP session's "fetchmessage" and "fetchsection" through the real message cache, over the
// worker's own stream to the test dovecot, with messages.db as the session's store: the session is
// the one the composition root's factory makes.
#include "support/Peers.h"
#include "support/StoreFixture.h"

#include "content/MessageCache.h"
#include "content/MessageCacheManager.h"
#include "cclient-ext/TlsTrust.h"
#include "sessions/CommandQueue.h"
#include "sessions/DatabaseSessionStore.h"
#include "sessions/IMAPSession.h"
#include "core/ErrorCodes.h"
#include "core/SessionCommands.h"

#include "support/PeerImapAccount.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace tbv;

using namespace tbv::sessions;
using namespace std::chrono_literals;
namespace peers = tbv::peers;

namespace {

const QByteArray kMessage =
    "From: Alice <alice@example.org>\r\nTo: tbvtest@localhost\r\nSubject: Quarterly figures\r\n"
    "Message-ID: <figures@example.org>\r\nDate: Mon, 14 Dec 2026 08:00:00 +0000\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe figures are attached & final.\r\n"
    "--b1\r\nContent-Type: text/csv; name=\"q4.csv\"\r\nContent-Disposition: attachment; filename=\"q4.csv\"\r\n\r\n"
    "region,total\r\nnorth,42\r\n"
    "--b1--\r\n";

class SessionMessageFetchTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        ASSERT_NE(peers::ports().imaps, 0) << "test servers not running";
        tbv::tls::setPinStoreFolder(m_dir.path().toStdString());
        MessageCacheManager::setCacheRootPath(m_dir.path() + QStringLiteral("/cache"));
        {
        const peers::RunResult reset = peers::resetMailboxes(QString::fromLatin1(peers::kUser));
        ASSERT_TRUE(reset.ok) << reset.error.toStdString();
    }
    }
    void TearDown() override
    {
        m_session.reset();
        StoreTest::TearDown(); // the root stops the session
    }
    // The whole stack over the suite's databases, with the peer's account for the sessions.
    void customizeRoot(app::RootOptions &options) override
    {
        options.lastLayer = app::Layer::Content;
        options.extraCAFile = peers::caFile();
        options.overrides.sessionAccounts = [account = m_account](const QString &url) -> std::shared_ptr<SessionAccount> {
            return url == account->urlString() ? account : nullptr;
        };
    }
    TaskCommandRef run(const QString &name, const QVariantMap &parameters)
    {
        auto command = TaskCommand::createWithCommand(name, parameters);
        m_session->pushCommand(command, kPriorityDefault, false);
        EXPECT_TRUE(waitForCommand(command.get(), 60s)) << name.toStdString();
        return command;
    }

    QTemporaryDir m_dir;
    std::shared_ptr<PeerImapAccount> m_account = std::make_shared<PeerImapAccount>(41);
    AccountSession::Ptr m_session;
};

TEST_F(SessionMessageFetchTest, FetchMessageAndSectionComeFromTheServerThroughTheCache)
{
    ASSERT_TRUE(peers::deliver(peers::kUser, kMessage).ok);
    const auto account = m_account;
    m_session = AccountSession::sessionForURL(account->urlString() + QStringLiteral("INBOX"));
    ASSERT_TRUE(m_session) << "the factory makes the account's session";
    EXPECT_EQ(AccountSession::sessionForURL(account->urlString()), m_session) << "and files it";
    ASSERT_TRUE(waitForCommand(m_session->updateMailboxes().get(), 30s));
    auto sync = m_session->updateMessages(QStringLiteral("INBOX"), true);
    ASSERT_TRUE(waitForCommand(sync.get(), 60s));
    ASSERT_EQ(sync->error(), 0);

    DatabaseSessionStore store;
    ASSERT_TRUE(store.open());
    const auto inbox = store.mailboxForURL(account->urlString() + QStringLiteral("INBOX"));
    ASSERT_TRUE(inbox);
    const auto rows = store.messagesForMailbox(inbox->id, false);
    ASSERT_EQ(rows.size(), 1);

    auto message = run(QStringLiteral("fetchmessage"), {{"msguid", rows[0].id}, {"repType", 2}});
    ASSERT_EQ(message->error(), 0);
    const QString html = message->response().value(QStringLiteral("bodyText")).toString();
    EXPECT_TRUE(html.contains(QStringLiteral("The figures are attached &amp; final."))) << html.toStdString();
    const QVariantMap headers = message->response().value(QStringLiteral("headers")).toMap();
    EXPECT_EQ(headers.value(QStringLiteral("SUBJECT")).toString(), QStringLiteral("Quarterly figures"));
    EXPECT_FALSE(headers.value(QStringLiteral("attachments")).toList().isEmpty());

    auto section = run(QStringLiteral("fetchsection"), {{"msguid", rows[0].id}, {"section", "2"}});
    ASSERT_EQ(section->error(), 0);
    EXPECT_EQ(section->response().value(QStringLiteral("data")).toByteArray(),
              QByteArray("region,total\nnorth,42"));
}

// Bulk fetches queued together run as groups: every one answered with its text, and each file in
// place and whole once answered, none left at a temporary name; a fetch the user asks for meanwhile
// is answered before the group's last.
TEST_F(SessionMessageFetchTest, BulkFetchesAreAnsweredWithTheirFilesWholeAndTheUsersFetchFirst)
{
    constexpr int kCount = 24;
    const auto text = [](int i) {
        return QStringLiteral("From: Writer %1 <w%1@example.org>\r\nTo: tbvtest@localhost\r\nSubject: Bulk %1\r\n"
                              "Message-ID: <bulk-%1@example.org>\r\n\r\nLine one of %1.\r\nLine two.\r\n")
            .arg(i)
            .toUtf8();
    };
    for (int i = 0; i < kCount; ++i)
        ASSERT_TRUE(peers::deliver(peers::kUser, text(i)).ok);
    const auto account = m_account;
    m_session = AccountSession::sessionForURL(account->urlString() + QStringLiteral("INBOX"));
    ASSERT_TRUE(m_session);
    ASSERT_TRUE(waitForCommand(m_session->updateMailboxes().get(), 30s));
    auto sync = m_session->updateMessages(QStringLiteral("INBOX"), true);
    ASSERT_TRUE(waitForCommand(sync.get(), 60s));
    DatabaseSessionStore store;
    ASSERT_TRUE(store.open());
    const QString inboxURL = account->urlString() + QStringLiteral("INBOX");
    const auto rows = store.messagesForMailbox(store.mailboxForURL(inboxURL)->id, false);
    ASSERT_EQ(rows.size(), kCount);

    std::vector<TaskCommandRef> bulk;
    for (const auto &row : rows) {
        bulk.push_back(TaskCommand::createWithCommand(
            QStringLiteral("fetchmessage"), {{"msguid", row.id}, {"repType", 1}, {"fetchInGroup", true}}));
        m_session->pushCommand(bulk.back(), kPriorityDisplayFetch, false);
    }
    auto opened = TaskCommand::createWithCommand(QStringLiteral("fetchmessage"), {{"msguid", rows.last().id}, {"repType", 2}});
    m_session->pushCommand(opened, kPriorityDisplayFetch, true);
    ASSERT_TRUE(waitForCommand(opened.get(), 60s));
    EXPECT_EQ(opened->error(), 0);
    EXPECT_FALSE(bulk.back()->completed()) << "the opened message waited for the bulk fetches";
    for (const TaskCommandRef &command : bulk)
        ASSERT_TRUE(waitForCommand(command.get(), 60s));

    const QString folder = MessageCacheManager::defaultMessageCache()->cacheFolderPathForMailbox(inboxURL);
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(bulk[i]->error(), 0) << i;
        const QString body = bulk[i]->response().value(QStringLiteral("bodyText")).toString();
        const int n = body.section(QStringLiteral("Line one of "), 1).section(u'.', 0, 0).toInt();
        EXPECT_TRUE(body.contains(QStringLiteral("Line one of %1.").arg(n))) << body.toStdString();
        QFile file(MessageCache::cacheFileForMessage(rows[i].id, QString(), inboxURL));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << i;
        EXPECT_EQ(file.readAll(), text(n).replace("\r\n", "\n")) << i;
    }
    EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty());
}

} // namespace
