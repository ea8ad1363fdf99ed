// The main window's list and message pane on the test dovecot: 30 messages in three folders
// stored by the server, synchronised by the account's session into messages.db, listed newest
// first; a click shows the message's text fetched through the session; a later delivery appears.
#include "MainWindowPeerSupport.h"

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
using namespace peerwindow;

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
    EXPECT_TRUE(test::pumpUntil([&] { return listtest::paneText(manager).contains(body); }, 30s))
        << listtest::paneText(manager).toStdString();

    // A later delivery shows at the top once the Inbox is synchronised.
    ASSERT_TRUE(peers::deliver(peers::kUser, message("INBOX", 99)).ok);
    sync(QStringLiteral("INBOX"));
    ASSERT_TRUE(test::pumpUntil([&] { return model->rowCount() == 31 && !model->orderPending(); }, 10s));
    EXPECT_EQ(model->valuesForUid(model->uidAt(0)).subject, QStringLiteral("INBOX message 99"));
    // The selection stayed on the same message.
    EXPECT_EQ(manager.threadPaneManager()->selectedUids().value(0), model->uidAt(row + 1));
}

} // namespace
