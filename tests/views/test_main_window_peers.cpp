// The main window's list and message pane on the test dovecot: 30 messages in three folders
// stored by the server, synchronised by the account's session into messages.db, listed newest
// first; a click shows the message's text fetched through the session; a later delivery appears.
#include "ListTestSupport.h"
#include "PaneTestSupport.h"
#include "support/PeerImapAccount.h"

#include "cclient-ext/TlsTrust.h"
#include "content/MessageCacheManager.h"
#include "database/AccountDirectory.h"
#include "sessions/AccountSession.h"
#include "sessions/CommandQueue.h"
#include "sessions/DatabaseSessionStore.h"
#include "views/list/SummaryTableView.h"
#include "views/list/ThreadPaneManager.h"
#include "views/main/ThreePaneManager.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace tbv;
using namespace tbv::views;
using namespace tbv::sessions;
using namespace std::chrono_literals;
namespace peers = tbv::peers;

namespace {

QByteArray message(const QString &folder, int n)
{
    return QStringLiteral("From: Writer %1 <w%1@example.org>\r\nTo: tbvtest@localhost\r\nSubject: %2 message %1\r\n"
                          "Message-ID: <%2-%1@example.org>\r\nDate: Mon, 14 Dec 2026 08:%3:00 +0000\r\n\r\n"
                          "Body of %2 message %1.\r\n")
        .arg(n)
        .arg(folder)
        .arg(n, 2, 10, QLatin1Char('0'))
        .toUtf8();
}

struct PeerDirectory : AccountDirectory {
    explicit PeerDirectory(AccountSummary summary) : summary(std::move(summary)) {}
    QList<AccountSummary> accounts() override { return {summary}; }
    AccountSummary summary;
};

class MainWindowPeersTest : public listtest::ListStoreTest {
protected:
    void SetUp() override
    {
        ListStoreTest::SetUp();
        ASSERT_NE(peers::ports().imaps, 0) << "test servers not running";
        tbv::tls::setPinStoreFolder(m_dir.path().toStdString());
        MessageCacheManager::setCacheRootPath(m_dir.path() + QStringLiteral("/cache"));
        const peers::RunResult reset = peers::resetMailboxes(QString::fromLatin1(peers::kUser));
        ASSERT_TRUE(reset.ok) << reset.error.toStdString();
        // The message view finds the peer's account by its id in the account list.
        m_previousDirectory = AccountDirectory::shared();
        AccountSummary summary;
        summary.objectID = 43;
        summary.accountType = kAccountTypeIMAP;
        summary.url = m_account->urlString();
        AccountDirectory::setShared(std::make_shared<PeerDirectory>(summary));
    }
    void TearDown() override
    {
        AccountDirectory::setShared(m_previousDirectory);
        m_session.reset();
        ListStoreTest::TearDown();
    }
    void customizeRoot(app::RootOptions &options) override
    {
        options.lastLayer = app::Layer::Content;
        options.extraCAFile = peers::caFile();
        options.overrides.sessionAccounts = [account = m_account](const QString &url) -> std::shared_ptr<SessionAccount> {
            return url == account->urlString() ? account : nullptr;
        };
    }
    void sync(const QString &mailbox)
    {
        auto command = m_session->updateMessages(mailbox, true);
        ASSERT_TRUE(command);
        ASSERT_TRUE(waitForCommand(command.get(), 60s));
        ASSERT_EQ(command->error(), 0) << mailbox.toStdString();
    }

    QTemporaryDir m_dir;
    std::shared_ptr<PeerImapAccount> m_account = std::make_shared<PeerImapAccount>(43);
    AccountSession::Ptr m_session;
    std::shared_ptr<AccountDirectory> m_previousDirectory;
};

TEST_F(MainWindowPeersTest, ThirtyMessagesNewestFirstClickShowsTextLaterDeliveryAppears)
{
    const QStringList folders = {"INBOX", "Work", "Lists"};
    for (const QString &folder : folders)
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(peers::deliver(peers::kUser, message(folder, i), folder).ok);
    m_session = AccountSession::sessionForURL(m_account->urlString() + QStringLiteral("INBOX"));
    ASSERT_TRUE(m_session);
    ASSERT_TRUE(waitForCommand(m_session->updateMailboxes().get(), 30s));
    for (const QString &folder : folders)
        sync(folder);

    DatabaseSessionStore store;
    ASSERT_TRUE(store.open());
    listtest::g_folders.clear();
    QStringList urls;
    for (const QString &folder : folders) {
        const QString url = m_account->urlString() + folder;
        const auto row = store.mailboxForURL(url);
        ASSERT_TRUE(row) << url.toStdString();
        ShownFolder f;
        f.url = url;
        f.name = folder;
        f.tbvPath = QStringLiteral("tbvtest/") + folder;
        f.mailboxes = {{row->id, 43, folder, QStringLiteral("tbvtest")}};
        listtest::g_folders.insert(url, f);
        urls << url;
    }
    setFolderPaneFactory(&listtest::makeListPane);
    ThreePaneManager::setDefaultFolderResolver(&listtest::resolveListFolders);

    ThreePaneManager manager;
    manager.threePaneView()->resize(1000, 700);
    manager.threePaneView()->show();
    MessageListModel *model = manager.threadPaneManager()->model();
    manager.folderPaneManager()->selectMailboxURLs(urls);
    ASSERT_TRUE(waitForOrder(*model));
    ASSERT_EQ(model->rowCount(), 30);
    for (int row = 1; row < 30; ++row)
        EXPECT_GE(model->valuesForUid(model->uidAt(row - 1)).dateReceived, model->valuesForUid(model->uidAt(row)).dateReceived);

    // A click on a row shows that message, fetched through the session, in the message view.
    SummaryTableView *list = manager.threadPaneView();
    const int row = 4;
    const QString subject = model->valuesForUid(model->uidAt(row)).subject;
    list->scrollTo(model->index(row, 0));
    const QRect rect = list->visualRect(model->index(row, MessageListModel::columnOf("subject")));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    ASSERT_EQ(manager.threadPaneManager()->selectedUids(), QList<qint64>{model->uidAt(row)});
    const QString body = QStringLiteral("Body of ") + subject + QLatin1Char('.');
    EXPECT_TRUE(test::pumpUntil([&] { return listtest::paneText(manager.messagePane()).contains(body); }, 30s))
        << listtest::paneText(manager.messagePane()).toStdString();

    // A later delivery shows at the top once the Inbox is synchronised.
    ASSERT_TRUE(peers::deliver(peers::kUser, message("INBOX", 99)).ok);
    sync(QStringLiteral("INBOX"));
    ASSERT_TRUE(test::pumpUntil([&] { return model->rowCount() == 31 && !model->orderPending(); }, 10s));
    EXPECT_EQ(model->valuesForUid(model->uidAt(0)).subject, QStringLiteral("INBOX message 99"));
    // The selection stayed on the same message.
    EXPECT_EQ(manager.threadPaneManager()->selectedUids().value(0), model->uidAt(row + 1));
}

} // namespace
