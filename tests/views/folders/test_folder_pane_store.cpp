// The folder pane over a real messages.db while the windows' background threads run: the mailboxes
// table and every count come from them, so that the pane's thread reads nothing of the store.
#include "support/EventLoop.h"
#include "support/ModelStoreFixture.h"

#include "core/ModelNotifications.h"
#include "core/SessionCommands.h"
#include "core/WindowNotifications.h"
#include "database/MailboxCounter.h"
#include "database/SQLMailbox.h"
#include "database/ThreadStoreUse.h"
#include "database/Transaction.h"
#include "models/MailboxMirror.h"
#include "models/MessageDirectory.h"
#include "models/ModelOperations.h"
#include "models/ModelManager.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "views/folders/FolderPaneController.h"
#include "views/folders/FolderPaneView.h"
#include "views/folders/FolderTreeModel.h"

#include <QMimeData>
#include <QTest>

#include <thread>

using namespace tbv;
using namespace tbv::test;

namespace {

class FolderPaneStoreTest : public ModelStoreTest
{
protected:
    MailAccountPtr work;
    qint64 accountId = 0;

    void SetUp() override
    {
        ModelStoreTest::SetUp();
        static int next = 700;
        accountId = ++next;
        work = addAccount("Work", "imap.example.org", kAccountTypeIMAP, int(accountId), QStringLiteral("me%1@example.org").arg(accountId));
    }
    void TearDown() override
    {
        MailboxMirror::stop();
        MailboxCounter::stop();
        ModelStoreTest::TearDown();
    }
    Ref<SQLMailbox> mailbox(const QString &path, quint32 flags = kMailboxSubscribed)
    {
        return SQLMailbox::createMailbox(UrlString(work->urlString() + path), accountId, flags, db);
    }
    static QStringList rows(FolderTreeModel *model, const QModelIndex &parent)
    {
        QStringList out;
        for (int r = 0; r < model->rowCount(parent); ++r)
            out << model->index(r, 0, parent).data().toString();
        return out;
    }
    // Runs the store work on a thread of its own, as the sessions and the list's worker do.
    static void onWorker(const std::function<void(SQLDatabase *)> &work)
    {
        std::thread worker([&work] {
            SQLDatabase *db = openDB(MessagesDB);
            work(db);
            closeDB(db, false);
        });
        worker.join();
    }
};

// Badges, the unified Inbox and a smart folder's count follow a message marked read; a folder
// hidden disappears at once; a mailbox a session stores appears: none of it reads the store on the
// pane's thread, and the flag written meanwhile is in the store once the threads stop.
TEST_F(FolderPaneStoreTest, ThePaneReadsAndWritesNoStoreOnItsThread)
{
    auto inbox = mailbox("INBOX", kMailboxInbox | kMailboxSubscribed);
    auto archive = mailbox("Archive");
    QList<qint64> unreadUids;
    for (int i = 0; i < 3; ++i)
        unreadUids << newMessage(inbox->uid(), "a@example.org", QStringLiteral("unread %1").arg(i))->uid();
    newMessage(inbox->uid(), "b@example.org", "read", kMessageSeen);
    ModelManager &mm = ModelManager::defaultManager();
    auto unread = std::static_pointer_cast<TBVSmartFolder>(mm.smartFolders()[0]);
    const int unreadBefore = *MessageDirectory::shared()->countMatching(unread->query(), unread->queryAttributes());

    MailboxCounter::start();
    MailboxMirror::start();
    const quint64 opens = storeOpensOnThisThread(), statements = statementsRunOnThisThread();
    FolderPaneController pane;
    pane.view()->resize(300, 600);
    pane.view()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.view(), kWindowWaitMs));
    FolderTreeModel *model = pane.model();
    const auto at = [&](const QString &path) { return model->indexForNode(mm.tbvObjectForTBVPath(path).get()); };
    const auto badge = [&](const QString &path) { return at(path).data(FolderTreeModel::UnreadCountRole).toInt(); };
    const QModelIndex unifiedInbox = model->index(0, 0, model->index(0, 0));
    ASSERT_TRUE(pumpUntil([&] { return badge("/Accounts/Work/INBOX") == 3; }));
    EXPECT_EQ(rows(model, at("/Accounts/Work")), (QStringList{"INBOX", "Archive"}));
    EXPECT_TRUE(pumpUntil([&] { return unread->childItemsCount() == unreadBefore; }));

    onWorker([&](SQLDatabase *db) {
        Transaction transaction(db);
        const Ref<SQLMessage> m = SQLMessage::getObjectWithUID(unreadUids[1], db);
        m->updateFlags(m->flags() | kMessageSeen, db);
        m->saveToDB(db);
        EXPECT_TRUE(transaction.commit());
    });
    EXPECT_TRUE(pumpUntil([&] { return badge("/Accounts/Work/INBOX") == 2; }));
    EXPECT_TRUE(pumpUntil([&] { return unifiedInbox.data(FolderTreeModel::UnreadCountRole).toInt() == 2; }));
    EXPECT_TRUE(pumpUntil([&] { return unread->childItemsCount() == unreadBefore - 1; }));
    EXPECT_EQ(at("/Accounts/Work/INBOX").data(Qt::ToolTipRole).toString(), "total: 4\nunread: 2");

    // The user hides a folder: gone at once.
    asMailbox(mm.tbvObjectForTBVPath("/Accounts/Work/Archive").get())->setHidden(true);
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kFolderPaneConfigViewDidChangeHiddenFolders));
    EXPECT_EQ(rows(model, at("/Accounts/Work")), QStringList{"INBOX"});

    // A session stores a new mailbox and says so.
    onWorker([&](SQLDatabase *db) { SQLMailbox::createMailbox(UrlString(work->urlString() + "Projects"), accountId, kMailboxSubscribed, db); });
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kAccountSessionDidModifySQLMailboxesForAccount), nullptr,
                                             {{kKeyAccount, work->urlString()}});
    EXPECT_TRUE(pumpUntil([&] { return rows(model, at("/Accounts/Work")) == QStringList{"INBOX", "Projects"}; }));
    EXPECT_EQ(storeOpensOnThisThread(), opens);
    EXPECT_EQ(statementsRunOnThisThread(), statements);

    // The write the user made is not lost when the threads stop.
    MailboxMirror::stop();
    MailboxCounter::stop();
    EXPECT_EQ(scalar("select flags & ? from mailboxes where ROWID = ?", {kMailboxHidden, archive->uid()}), qint64(kMailboxHidden));
}

// Removing an account takes its folders off the pane at once; its rows and messages leave the store
// on the counter's thread, before it stops.
TEST_F(FolderPaneStoreTest, RemovingAnAccountEmptiesThePaneAtOnceAndTheStoreBeforeTheThreadsStop)
{
    auto inbox = mailbox("INBOX", kMailboxInbox | kMailboxSubscribed);
    newMessage(inbox->uid(), "a@example.org", "hello");
    ModelManager &mm = ModelManager::defaultManager();
    MailboxCounter::start();
    MailboxMirror::start();
    ASSERT_TRUE(mm.tbvObjectForTBVPath("/Accounts/Work/INBOX"));
    const quint64 statements = statementsRunOnThisThread();
    MailAccountsController::sharedController()->removeObject(work);
    EXPECT_TRUE(MailboxDirectory::shared()->mailboxesForAccount(accountId).isEmpty());
    EXPECT_FALSE(mm.tbvAccountForAccount(work));
    EXPECT_EQ(statementsRunOnThisThread(), statements);

    MailboxMirror::stop();
    MailboxCounter::stop();
    EXPECT_EQ(scalar("select count(*) from mailboxes where account_id = ?", {accountId}), 0);
    EXPECT_EQ(scalar("select count(*) from messages where mailbox_id = ?", {inbox->uid()}), 0);
}

// Messages dragged from a list onto a folder: they are looked up off the pane's thread, and the
// move goes to the sessions once they are found, without the uid that has no message.
TEST_F(FolderPaneStoreTest, MessagesDroppedOnAFolderAreMovedWithoutReadingTheStoreOnThePanesThread)
{
    auto inbox = mailbox("INBOX", kMailboxInbox | kMailboxSubscribed);
    mailbox("Archive");
    const qint64 first = newMessage(inbox->uid(), "a@example.org", "one")->uid();
    const qint64 second = newMessage(inbox->uid(), "b@example.org", "two")->uid();
    ModelManager &mm = ModelManager::defaultManager();
    MailboxCounter::start();
    MailboxMirror::start();
    ModelOperations::start();
    struct StopOperations {
        ~StopOperations() { ModelOperations::stop(); }
    } stopOperations;

    FolderPaneController pane;
    FolderTreeModel *model = pane.model();
    const QModelIndex archive = model->indexForNode(mm.tbvObjectForTBVPath("/Accounts/Work/Archive").get());
    ASSERT_TRUE(archive.isValid());
    QMimeData drag;
    drag.setData(FolderTreeModel::kItemType, plist::toOldStyle(QVariantList{QVariantMap{
                     {"mailboxes", QVariantList{QVariantMap{{"messages", QVariantList{first, second, second + 1000}}}}}}}));
    const quint64 opens = storeOpensOnThisThread(), statements = statementsRunOnThisThread();
    EXPECT_TRUE(model->dropMimeData(&drag, Qt::MoveAction, -1, 0, archive));
    ASSERT_TRUE(pumpUntil([&] { return !sessions->moves.isEmpty(); }));
    EXPECT_EQ(storeOpensOnThisThread(), opens);
    EXPECT_EQ(statementsRunOnThisThread(), statements);
    ASSERT_EQ(sessions->moves.size(), 1);
    EXPECT_EQ(sessions->moves[0].value("messages").toList(), (QVariantList{first, second}));
    EXPECT_EQ(sessions->moves[0].value("destinationURL").toString(), work->urlString() + "Archive");
    EXPECT_FALSE(sessions->moves[0].value("isCopy").toBool());
}

} // namespace
