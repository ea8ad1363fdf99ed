#pragma once
// A store test whose sessions reach the test dovecot's account: pins and cached texts in the test's
// own folder, the user's mailboxes emptied before and the conversations it recorded removed after.
#include "support/ImapConversations.h"
#include "support/PeerImapAccount.h"
#include "support/Peers.h"
#include "support/StoreFixture.h"

#include "cclient-ext/TlsTrust.h"
#include "content/MessageCacheManager.h"
#include "sessions/CommandQueue.h"
#include "sessions/DatabaseSessionStore.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

class PeerImapStoreTest : public StoreTest {
protected:
    explicit PeerImapStoreTest(int accountID) : m_account(std::make_shared<PeerImapAccount>(accountID)) {}
    void SetUp() override
    {
        StoreTest::SetUp();
        ASSERT_NE(tbv::peers::ports().imaps, 0) << "test servers not running";
        tbv::tls::setPinStoreFolder(m_dir.path().toStdString());
        tbv::MessageCacheManager::setCacheRootPath(m_dir.path() + QStringLiteral("/cache"));
        const tbv::peers::RunResult reset = tbv::peers::resetMailboxes(m_user);
        ASSERT_TRUE(reset.ok) << reset.error.toStdString();
    }
    void TearDown() override
    {
        QDir(tbv::test::conversationFolder(m_user)).removeRecursively();
        m_session.reset();
        StoreTest::TearDown(); // the root stops the session
    }
    void customizeRoot(tbv::app::RootOptions &options) override { useUpToContentWith(options, m_account); }

    QString inboxURL() const { return m_account->urlString() + QStringLiteral("INBOX"); }
    // The account's session with its folders listed and its Inbox synchronised: the Inbox's rows in
    // the order of their uids (none on failure).
    QList<tbv::sessions::StoredMessage> synchronisedInbox()
    {
        using namespace std::chrono_literals;
        m_session = tbv::sessions::AccountSession::sessionForURL(inboxURL());
        if (!m_session || !tbv::sessions::waitForCommand(m_session->updateMailboxes().get(), 30s) ||
            !tbv::sessions::waitForCommand(m_session->updateMessages(QStringLiteral("INBOX"), true).get(), 60s))
            return {};
        tbv::sessions::DatabaseSessionStore store;
        const auto inbox = store.open() ? store.mailboxForURL(inboxURL()) : std::nullopt;
        QList<tbv::sessions::StoredMessage> rows = inbox ? store.messagesForMailbox(inbox->id, false)
                                                         : QList<tbv::sessions::StoredMessage>();
        std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.remoteID < b.remoteID; });
        return rows;
    }

    const QString m_user = QString::fromLatin1(tbv::peers::kUser);
    QTemporaryDir m_dir;
    std::shared_ptr<PeerImapAccount> m_account;
    tbv::sessions::AccountSession::Ptr m_session;
};
