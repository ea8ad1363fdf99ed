// The model over a real messages.db: account removal, the folder tree, special folders and the
// smart folders' queries run by SQLite.
#include "support/ModelStoreFixture.h"

#include "core/MessagesChange.h"
#include "database/MailboxCounter.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "models/MessageDirectory.h"
#include "models/ModelManager.h"
#include "models/SQLDirectories.h"
#include "models/TBVMessage.h"
#include "support/EventLoop.h"

using namespace tbv;
using namespace tbv::test;

namespace {

// The production directory, counting the times a mailbox's whole list is read.
class CountingMessageDirectory : public MessageDirectory
{
public:
    std::shared_ptr<MessageDirectory> real = makeSQLMessageDirectory();
    int listings = 0;
    bool isAvailable() override { return real->isAvailable(); }
    QList<MessageRef> messagesForMailbox(qint64 mailboxUid) override
    {
        ++listings;
        return real->messagesForMailbox(mailboxUid);
    }
    std::optional<MessageRef> messageWithUID(qint64 uid) override { return real->messageWithUID(uid); }
    std::optional<QList<MessageRef>> messagesMatching(const QString &where, const QVariantList &values) override
    {
        return real->messagesMatching(where, values);
    }
    std::optional<int> countMatching(const QString &where, const QVariantList &values) override
    {
        return real->countMatching(where, values);
    }
};

class SqlModelTest : public ModelStoreTest
{
protected:
    std::shared_ptr<CountingMessageDirectory> messages = std::make_shared<CountingMessageDirectory>();
    MailAccountPtr work;
    qint64 accountId = 0;   // the database is shared by the suite: each test has its own account

    void SetUp() override
    {
        ModelStoreTest::SetUp();
        static int next = 500;
        accountId = ++next;
        work = addAccount("Work", "imap.example.org", kAccountTypeIMAP, int(accountId), QStringLiteral("me%1@example.org").arg(accountId));
    }
    // The real directories over the database, with fake keychain and sessions.
    void customizeRoot(app::RootOptions &options) override
    {
        ModelStoreTest::customizeRoot(options);
        options.overrides.messages = messages;
    }
    Ref<SQLMailbox> mailbox(const QString &path, quint32 flags = kMailboxSubscribed)
    {
        return SQLMailbox::createMailbox(UrlString(work->urlString() + path), accountId, flags, db);
    }
};

TEST_F(SqlModelTest, TreeAndSmartFoldersOverTheDatabase)
{
    ModelManager &mm = ModelManager::defaultManager();
    auto unread = std::static_pointer_cast<TBVSmartFolder>(mm.smartFolders()[0]);
    const int unreadBefore = unread->childItemsCount();   // other tests' rows share the database
    auto inbox = mailbox("INBOX", kMailboxInbox | kMailboxSubscribed);
    auto sync = mailbox(".TBVSync", kMailboxSync | kMailboxSubscribed);
    auto junk = mailbox("Junk", kMailboxJunk | kMailboxSubscribed);
    mailbox("Archive/2007");
    newMessage(inbox->uid(), "a@example.org", "unread");
    newMessage(inbox->uid(), "b@example.org", "read", 0x1);
    newMessage(sync->uid(), "c@example.org", "sync command");
    newMessage(junk->uid(), "d@example.org", "junk");

    NodePtr account = mm.tbvObjectForTBVPath("/Accounts/Work");
    ASSERT_TRUE(account);
    QStringList names;
    for (const NodePtr &n : account->childContainers())
        names.append(n->name());
    EXPECT_EQ(names, (QStringList{"INBOX", "Junk", ".TBVSync", "Archive"}));
    NodePtr inboxNode = mm.tbvObjectForTBVPath("/Accounts/Work/INBOX");
    EXPECT_EQ(inboxNode->childItemsCount(), 2);
    EXPECT_EQ(inboxNode->unreadChildItemsCount(), 1);
    EXPECT_EQ(mm.childItemsForObject(inboxNode.get()).size(), 2);

    // "Unread": unseen, not junk, in the Inbox or ordinary mailboxes; never the sync mailbox.
    EXPECT_EQ(unread->childItemsCount(), unreadBefore + 1);
    int mine = 0;
    for (const ItemPtr &item : unread->childItems())
        mine += item->message().mailboxUid == inbox->uid() || item->message().mailboxUid == sync->uid() ||
                item->message().mailboxUid == junk->uid();
    EXPECT_EQ(mine, 1);
    // "Recent" has a window of a week; the fixture messages are older.
    for (const ItemPtr &item : std::static_pointer_cast<TBVSmartFolder>(mm.smartFolders()[2])->childItems())
        EXPECT_NE(item->message().mailboxUid, inbox->uid());
    // An empty query is rejected by the database: no items.
    auto empty = TBVSmartFolder::smartFolderWithQueryData({}, true);
    EXPECT_EQ(empty->childItemsCount(), 0);
}

// Restoring the selected message at start-up finds it by its row: the mailbox's list is not read,
// yet the message is the tree's item of its mailbox. Once the list is at hand, its item is reused.
TEST_F(SqlModelTest, OneMessageIsFoundByItsRowWithoutReadingItsMailbox)
{
    ModelManager &mm = ModelManager::defaultManager();
    auto inbox = mailbox("INBOX", kMailboxInbox | kMailboxSubscribed);
    QList<qint64> uids;
    for (int i = 0; i < 50; ++i)
        uids << newMessage(inbox->uid(), QStringLiteral("w%1@example.org").arg(i), QStringLiteral("n%1").arg(i))->uid();
    NodePtr inboxNode = mm.tbvObjectForTBVPath("/Accounts/Work/INBOX");
    ASSERT_TRUE(inboxNode);

    const TBVMessagePtr selected = ModelManager::messageForRowID(uids[17]);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->uid(), uids[17]);
    EXPECT_EQ(selected->parent(), inboxNode.get());
    ASSERT_TRUE(selected->sqlMessage());
    EXPECT_EQ(selected->sqlMessage()->subject(), "n17");
    EXPECT_EQ(messages->listings, 0) << "the mailbox's list was read to find one message";
    EXPECT_FALSE(mm.cachedItems().contains(inboxNode->tbvPath()));

    const ItemList items = mm.childItemsForObject(inboxNode.get());
    ASSERT_EQ(items.size(), 50);
    const ItemPtr again = mm.tbvMessageForSQLMessageUID(uids[3]);
    EXPECT_TRUE(items.contains(again));
    EXPECT_EQ(messages->listings, 1);
    EXPECT_FALSE(ModelManager::messageForRowID(uids.last() + 1000));
}

TEST_F(SqlModelTest, RemovingAnAccountRemovesItsMailboxesAndMessages)
{
    auto inbox = mailbox("INBOX", kMailboxInbox | kMailboxSubscribed);
    const qint64 message = newMessage(inbox->uid(), "a@example.org", "hello")->uid();
    const qint64 uid = inbox->uid();
    inbox = nullptr;
    QStringList seen;
    auto c = MailAccountsController::sharedController();
    ScopedObserver obs(QString(), c.get(), [&](const Notification &n) { seen.append(n.name); });
    // The removed messages are the store's to announce, at the commit.
    QSet<qint64> removed;
    ScopedObserver store(kMessagesChangedNotification, nullptr, [&](const Notification &n) {
        if (n.userInfo.value(kMessagesChangedMailboxKey).toLongLong() == uid)
            removed += MessagesChange::fromUserInfo(n.userInfo).removed;
    });
    c->removeObject(work);
    EXPECT_EQ(seen.size(), 2);
    EXPECT_EQ(removed, QSet<qint64>{message});
    EXPECT_EQ(scalar("select count(*) from mailboxes where account_id = ?", {accountId}), 0);
    EXPECT_EQ(scalar("select count(*) from messages where mailbox_id = ?", {uid}), 0);
}

TEST_F(SqlModelTest, SpecialFolderFlagMovesInTheDatabase)
{
    auto sent = mailbox("Sent", kMailboxSent | kMailboxSubscribed);
    auto other = mailbox("Sent Messages");
    auto session = sessions->sessions.value(work->urlString());
    ASSERT_TRUE(session);
    work->setSpecialFolder("Sent", work->urlString() + "Sent Messages");
    session->completions.last()({});
    EXPECT_EQ(scalar("select flags & ? from mailboxes where ROWID = ?", {kMailboxSent, sent->uid()}), 0);
    EXPECT_EQ(scalar("select flags & ? from mailboxes where ROWID = ?", {kMailboxSent, other->uid()}),
              qint64(kMailboxSent));
}

} // namespace

// A folder whose record the tree loads while the background counter runs shows its counts once they
// are counted; a reload that finds them being counted again keeps the last ones meanwhile.
TEST_F(SqlModelTest, FolderCountsComeFromTheBackgroundCounter)
{
    auto inbox = mailbox("INBOX", kMailboxInbox | kMailboxSubscribed);
    const qint64 uid = inbox->uid();
    newMessage(uid, "a@example.org", "unread");
    newMessage(uid, "b@example.org", "read", kMessageSeen);
    inbox->removeFromCache();
    inbox = nullptr;
    MailboxCounter::start();
    const std::shared_ptr<void> stopCounter(nullptr, [](void *) { MailboxCounter::stop(); });

    NodePtr node = ModelManager::defaultManager().tbvObjectForTBVPath("/Accounts/Work/INBOX");
    ASSERT_TRUE(node);
    ASSERT_TRUE(pumpUntil([&] { return node->childItemsCount() == 2; }));
    EXPECT_EQ(node->unreadChildItemsCount(), 1);

    if (auto cached = SQLMailbox::getObjectWithUID(uid, nullptr))
        cached->removeFromCache();
    node->resetMessageCounts();
    EXPECT_EQ(node->childItemsCount(), 2);
    EXPECT_EQ(node->unreadChildItemsCount(), 1);
}
