// The folder tree built from account records and fixture mailbox rows: levels, slots, paths,
// virtual folders and aliases, the model manager's lookups, notifications and item cache, and the
// smart folders' SQL.
#include "support/ModelFakes.h"

#include "models/ModelManager.h"
#include "core/MailFlags.h"
#include "core/MessagesChange.h"
#include "core/ModelNotifications.h"
#include "models/SmartFolder.h"

#include <QCoreApplication>

using namespace tbv;
using namespace tbv::test;

namespace {

// Stands in for the message store. The two query methods record the SQL text and bound values but
// never evaluate them: every stored message counts as a match, so tests check the query itself and
// not its filtering.
class FakeMessageDirectory : public MessageDirectory
{
public:
    QList<MessageRef> messages;
    QString lastWhere;
    QVariantList lastValues;
    // The other methods ignore this flag. With it false and one message stored, countMatching
    // still returns 1, so a smart folder showing 0 must have asked isAvailable itself.
    bool available = true;
    bool isAvailable() override { return available; }
    QList<MessageRef> messagesForMailbox(qint64 mailbox) override
    {
        QList<MessageRef> out;
        for (const MessageRef &m : messages)
            if (m.mailboxUid == mailbox)
                out.append(m);
        return out;
    }
    std::optional<MessageRef> messageWithUID(qint64 uid) override
    {
        // Linear search: the first message with the uid wins, and an unknown uid gives nullopt
        // rather than a default message.
        for (const MessageRef &m : messages)
            if (m.uid == uid)
                return m;
        return std::nullopt;
    }
    std::optional<QList<MessageRef>> messagesMatching(const QString &where, const QVariantList &values) override
    {
        lastWhere = where;
        lastValues = values;
        return messages;
    }
    std::optional<int> countMatching(const QString &where, const QVariantList &values) override
    {
        lastWhere = where;
        lastValues = values;
        return int(messages.size());
    }
};

// Gives each test two IMAP accounts with a fixed set of mailbox rows. Many expectations count or
// index these rows, so adding, removing or reordering one in SetUp affects several tests.
class TreeTest : public ModelTest
{
protected:
    std::shared_ptr<FakeMessageDirectory> messages = std::make_shared<FakeMessageDirectory>();
    MailAccountPtr work, home;
    qint64 inboxUid = 0, sentUid = 0, archive2007Uid = 0, homeInboxUid = 0;

    void SetUp() override
    {
        ModelTest::SetUp();
        auto c = MailAccountsController::sharedController();
        // The last argument is the account ID. The mailbox rows below repeat it, 21 for Work and
        // 22 for Home, to say which account they belong to.
        work = c->addNewAccount(imapAccount("Work", "me", "example.org", 21));
        home = c->addNewAccount(imapAccount("Home", "me@home.example", "mail.home.example", 22));
        const QString w = work->urlString();
        inboxUid = mailboxes->add(w + "INBOX", 21, kMailboxInbox | kMailboxSubscribed).uid;
        // Archive has no row of its own, only 2007 and 2008 below it, so the tree has to supply
        // the middle level itself.
        archive2007Uid = mailboxes->add(w + "Archive/2007", 21).uid;
        mailboxes->add(w + "Archive/2008", 21);
        mailboxes->add(w + "zebra", 21);
        mailboxes->add(w + "Templates", 21, kMailboxTemplates | kMailboxSubscribed);
        sentUid = mailboxes->add(w + "Sent%20Items", 21, kMailboxSent | kMailboxSubscribed).uid;
        mailboxes->add(w + "Drafts", 21, kMailboxDrafts | kMailboxSubscribed);
        // Shares its name with the account, so /Accounts/Work/Work is this mailbox and
        // /Accounts/Work is the account.
        mailboxes->add(w + "Work", 21);
        mailboxes->add(w + "Work/Old", 21);
        // The encoded slash belongs to the name. This is one mailbox shown as "A/B", not a folder
        // A with a child B.
        mailboxes->add(w + "A%2FB", 21);
        homeInboxUid = mailboxes->add(home->urlString() + "INBOX", 22, kMailboxInbox | kMailboxSubscribed).uid;
        // Relies on the order of the adds above: the first row is Work's INBOX and the last is
        // Home's. Together they give the unified Inbox its 3 + 4 = 7 unread.
        mailboxes->rows[0].totalUnreadMessagesCount = 3;
        mailboxes->rows.last().totalUnreadMessagesCount = 4;
    }
    void TearDown() override
    {
        // The manager is shared, so it is released before the base fixture goes down; otherwise
        // the next test could meet a tree built from this test's rows.
        ModelManager::releaseDefaultManager();
        ModelTest::TearDown();
    }
    // Puts the fake in place of the real message directory, so the lists a test assigns to
    // messages are what the tree reads.
    void customizeRoot(app::RootOptions &options) override { options.overrides.messages = messages; }
    ModelManager &mm() { return ModelManager::defaultManager(); }
    // A non-null result does not prove that the whole path matched: a path running past a
    // childless node returns that node. Components are written percent-encoded, as in
    // "Sent%20Items".
    NodePtr at(const QString &path) { return mm().tbvObjectForTBVPath(path); }
    static QStringList names(const NodeList &nodes)
    {
        QStringList out;
        for (const NodePtr &n : nodes)
            out.append(n->name());
        return out;
    }
};

TEST_F(TreeTest, TopLevelContainers)
{
    NodeList top = mm().cachedContainers();
    EXPECT_EQ(names(top), (QStringList{"Mailboxes", "Smart Mailboxes", "Local Folders", "Accounts"}));
    EXPECT_EQ(names(mm().tbvAccounts()), (QStringList{"Work", "Home"}));
    // All five folders are listed even though no fixture row is flagged as Trash or Junk.
    EXPECT_EQ(names(mm().virtualFolders()), (QStringList{"Inbox", "Sent", "Drafts", "Trash", "Junk"}));
    EXPECT_EQ(names(mm().smartFolders()),
              (QStringList{"Unread", "Deferred", "Recent", "Recently Viewed", "Recently Changed"}));
    EXPECT_EQ(top[2]->kind(), TBVObject::Kind::LocalAccount);
    EXPECT_EQ(top[2]->imageName(), "LocalAccountLarge.png");
    NodeList prefs = mm().prefAccounts();
    EXPECT_EQ(names(prefs[0]->childContainers()), (QStringList{"Work", "Home"}));
}

TEST_F(TreeTest, AccountChildrenLevelsAndSlots)
{
    NodePtr account = at("/Accounts/Work");
    ASSERT_TRUE(account);
    // Inbox, Sent, Drafts first, then the others in case-insensitive URL order.
    EXPECT_EQ(names(account->childContainers()),
              (QStringList{"INBOX", "Sent Items", "Drafts", "A/B", "Archive", "Templates", "Work", "zebra"}));
    // Ten rows give eight children: Archive/2007 and Archive/2008 fold into one Archive node, and
    // Work/Old sits below Work.
    EXPECT_EQ(account->childContainersCount(), 8);

    auto archive = std::static_pointer_cast<TBVMailbox>(at("/Accounts/Work/Archive"));
    ASSERT_TRUE(archive);
    // Only this flag tells the made-up level from a real mailbox, because the node still has a row
    // and a uid, borrowed from Archive/2007.
    EXPECT_TRUE(archive->containerOnly());
    EXPECT_EQ(archive->path(), "Archive");
    EXPECT_EQ(archive->sqlMailbox()->uid, archive2007Uid);   // carried by the first row below it
    EXPECT_TRUE(archive->childItems().isEmpty());
    EXPECT_EQ(archive->unreadChildItemsCount(), 0);
    EXPECT_EQ(archive->smallImageName(), "mbox-folder-gray-small.png");
    EXPECT_EQ(names(archive->childContainers()), (QStringList{"2007", "2008"}));
    auto y2007 = std::static_pointer_cast<TBVMailbox>(archive->childContainers()[0]);
    EXPECT_FALSE(y2007->containerOnly());
    // Depth counts the mailbox levels above the node: Archive/2007 has one, Archive.
    EXPECT_EQ(y2007->depthFromParentAccount(), 1);
    EXPECT_EQ(y2007->tbvPath(), "/Accounts/Work/Archive/2007");

    NodePtr old = at("/Accounts/Work/Work/Old");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->name(), "Old");
    // Having children does not make a node container-only. Work has its own row as well as the
    // child Old.
    EXPECT_FALSE(std::static_pointer_cast<TBVMailbox>(at("/Accounts/Work/Work"))->containerOnly());

    EXPECT_EQ(at("/Accounts/Work/Sent%20Items")->imageName(), "mbox-sent-small.png");
    // The path keeps the encoded form. With a plain slash it would read as two levels, and the
    // lookup could not find the node again.
    EXPECT_EQ(at("/Accounts/Work/A%2FB")->tbvPath(), "/Accounts/Work/A%2FB");
}

TEST_F(TreeTest, PathLookups)
{
    EXPECT_EQ(at("/Accounts"), mm().tbvAccountsRoot());
    EXPECT_EQ(at("/Nowhere/Work"), nullptr);
    // A path longer than the tree ends at the deepest node without children.
    EXPECT_EQ(at("/Accounts/Work/zebra/deeper/still"), at("/Accounts/Work/zebra"));
    // An alias is named after its mailbox but its path after its account.
    NodePtr alias = mm().virtualFolders()[0]->childContainers()[0];
    // For an alias, tbvPath does not lead back to the node: the lookup below finds nothing. Do not
    // use it as a key for finding aliases.
    EXPECT_EQ(alias->tbvPath(), "/Mailboxes/Inbox/Work");
    EXPECT_EQ(at("/Mailboxes/Inbox/Work"), nullptr);
}

TEST_F(TreeTest, VirtualFoldersAndAliases)
{
    auto inbox = std::static_pointer_cast<TBVVirtualFolder>(mm().virtualFolders()[0]);
    NodeList aliases = inbox->childContainers();
    ASSERT_EQ(aliases.size(), 2);   // one per mail account with an Inbox, never the local account
    NodePtr alias = aliases[0];
    EXPECT_TRUE(alias->isAlias());
    // An alias also answers to the Mailbox kind, so code that must tell it from the account's own
    // node has to ask isAlias.
    EXPECT_TRUE(alias->isKindOf(TBVObject::Kind::Mailbox));
    EXPECT_EQ(alias->name(), "INBOX");
    EXPECT_EQ(alias->displayName(), "Work");
    EXPECT_FALSE(alias->editable());
    EXPECT_EQ(alias->URL(), work->urlString() + "INBOX");
    // The sum over both aliases, 3 from Work and 4 from Home.
    EXPECT_EQ(inbox->unreadChildItemsCount(), 7);
    EXPECT_EQ(inbox->URL(), "virtual://Inbox/");
    // Home has no Sent mailbox.
    EXPECT_EQ(names(mm().virtualFolders()[1]->childContainers()), QStringList{"Sent Items"});

    // Containers showing the Inbox row: the alias, the unified Inbox, then the mailbox node.
    NodeList shown = mm().tbvContainersForSQLMailbox(inboxUid);
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[0], alias);
    EXPECT_EQ(shown[1], inbox);
    EXPECT_EQ(shown[2], at("/Accounts/Work/INBOX"));
}

TEST_F(TreeTest, AssignedSpecialFolderWinsOverTheFlag)
{
    // The row deliberately lacks the Trash flag, so only the assignment below can make this
    // mailbox the account's Trash.
    mailboxes->add(work->urlString() + "Papierkorb", 21, kMailboxSubscribed);
    MailAccountsController::sharedController();
    work->setSpecialFolderAssignments({{"Trash", work->urlString() + "Papierkorb"}});
    auto account = std::static_pointer_cast<TBVAccount>(at("/Accounts/Work"));
    account->syncChildContainers(true);   // a full sync asks the server; the stored rows stay
    // The qualified name bypasses the virtual call and runs the base class version, which picks up
    // the new row without going through the server.
    account->TBVAccount::syncChildContainers(false);
    auto trash = account->childMailboxMatchingSpecialMailboxFlag(kMailboxTrash);
    ASSERT_TRUE(trash);
    EXPECT_EQ(trash->name(), "Papierkorb");
    // Drafts has no assignment, so the flag on its row still decides.
    EXPECT_EQ(account->childMailboxMatchingSpecialMailboxFlag(kMailboxDrafts)->name(), "Drafts");
}

TEST_F(TreeTest, AccountNotificationsUpdateTheTree)
{
    // Builds the tree before the account is added, so that the notifications have to update an
    // existing tree rather than a later first build finding everything.
    mm().cachedContainers();
    auto c = MailAccountsController::sharedController();
    QStringList posted;
    // The empty name matches whatever the manager posts; the check further down then counts one
    // name in the list.
    ScopedObserver obs(QString(), &mm(), [&](const Notification &n) { posted.append(n.name); });
    auto extra = c->addNewAccount(imapAccount("Extra", "x", "x.example", 23));
    // The row goes straight into the fake store, which leaves the tree to learn of it from the
    // notification posted next.
    mailboxes->add(extra->urlString() + "INBOX", 23, kMailboxInbox | kMailboxSubscribed);
    // The sessions name the account by its URL.
    NotificationCenter::defaultCenter().post(kAccountSessionDidModifySQLMailboxesForAccount, nullptr,
                                             {{"MailAccount", extra->urlString()}});
    EXPECT_EQ(names(mm().tbvAccounts()), (QStringList{"Work", "Home", "Extra"}));
    EXPECT_EQ(mm().virtualFolders()[0]->childContainers().size(), 3);

    NodePtr node = at("/Accounts/Extra");
    // Drops what adding the account posted, so the count below covers only the deletion.
    posted.clear();
    // Deleting the account's node reaches beyond the tree: its alias leaves the unified Inbox, and
    // the controller no longer knows account 23.
    mm().deleteObjects({node});
    EXPECT_EQ(posted.count(kModelManagerDidRemoveTBVAccount), 1);
    EXPECT_EQ(names(mm().tbvAccounts()), (QStringList{"Work", "Home"}));
    EXPECT_EQ(mm().virtualFolders()[0]->childContainers().size(), 2);
    EXPECT_FALSE(c->accountWithID(23));
}

TEST_F(TreeTest, OutgoingServersFollowTheirController)
{
    auto servers = SMTPServersController::sharedController();
    servers->addNewSMTPServer("me", std::nullopt, "smtp.example.org", 587, std::nullopt, true);
    EXPECT_EQ(names(mm().smtpAccounts()), QStringList{"smtp.example.org:me"});
    int added = 0;
    // Registered after the first server was added, so the expected count of 1 belongs to the
    // second server alone.
    ScopedObserver obs(kModelManagerDidAddTBVSMTPAccount, &mm(), [&](const Notification &) { ++added; });
    auto second = servers->addNewSMTPServer("you", std::nullopt, "smtp.example.org", 587, std::nullopt, true);
    EXPECT_EQ(added, 1);
    EXPECT_EQ(mm().smtpAccounts().size(), 2);
    // The URL carries the user but not the port 587, so two servers on one host differ here by
    // user.
    EXPECT_EQ(mm().smtpAccounts()[1]->URL(), "smtp://you@smtp.example.org/");
    servers->removeObject(second);
    EXPECT_EQ(mm().smtpAccounts().size(), 1);
}

TEST_F(TreeTest, MailboxCommandsReachTheAccount)
{
    // Sessions are found by account URL. The fake keeps each command as text, which is how the
    // test sees what would go to the server.
    auto session = sessions->sessions.value(work->urlString());
    auto archive2007 = std::static_pointer_cast<TBVMailbox>(at("/Accounts/Work/Archive/2007"));
    archive2007->setName("2007");   // unchanged: nothing happens
    archive2007->setName("");
    archive2007->setName("Old Year");
    // Only the last path component changes, and it is encoded: "Old Year" becomes Old%20Year,
    // since a bare space separates the command's arguments.
    EXPECT_EQ(session->commands.last(), "renamefolder Archive/2007 Archive/Old%20Year");
    EXPECT_EQ(archive2007->name(), "Old Year");

    auto account = at("/Accounts/Work");
    // The suffix " ispath" marks the name as a path, so x/y stays two levels. Without it, as in
    // the next call, the slash is part of the name and becomes %2F.
    account->addChildContainerNamed("x/y ispath");
    EXPECT_EQ(session->commands.last(), "createfolder x/y");
    account->addChildContainerNamed("x/y");
    EXPECT_EQ(session->commands.last(), "createfolder x%2Fy");
    at("/Accounts/Work/Work")->addChildContainerNamed("New");
    // The new name is put below the path of the mailbox that received the call.
    EXPECT_EQ(session->commands.last(), "createfolder Work/New");
}

TEST_F(TreeTest, RemovingItemsDeletesInTheTrashAndMovesElsewhere)
{
    auto trashUid = mailboxes->add(work->urlString() + "Trash", 21, kMailboxTrash | kMailboxSubscribed).uid;
    messages->messages = {{101, inboxUid, 5001}, {102, trashUid, 5002}};
    auto session = sessions->sessions.value(work->urlString());
    mm().tbvAccountsRoot();
    // Rereads the stored rows so that the Trash added above gets its node; without a Trash mailbox
    // there would be no destination for the move.
    std::static_pointer_cast<TBVAccount>(at("/Accounts/Work"))->syncChildContainers(false);

    auto inbox = at("/Accounts/Work/INBOX");
    ItemList inboxItems = mm().childItemsForObject(inbox.get());
    ASSERT_EQ(inboxItems.size(), 1);
    // The same item objects whether read directly or through the unified Inbox.
    EXPECT_EQ(mm().childItemsForObject(mm().virtualFolders()[0].get()).value(0), inboxItems[0]);
    // Outside the Trash, deleting is a move: message 101 goes to the account's Trash URL and no
    // delete command is needed.
    mm().deleteObjects({inboxItems[0]});
    ASSERT_EQ(sessions->moves.size(), 1);
    EXPECT_EQ(sessions->moves[0].value("destinationURL").toString(), work->urlString() + "Trash");
    EXPECT_EQ(sessions->moves[0].value("messages").toList(), QVariantList{101});
    // The item leaves the cached list at once. value() gives an empty entry for a missing key, so
    // this holds whether the list was emptied or the whole entry dropped.
    EXPECT_TRUE(mm().cachedItems().value(inbox->tbvPath()).items.isEmpty());

    auto trash = at("/Accounts/Work/Trash");
    ItemList trashItems = mm().childItemsForObject(trash.get());
    mm().deleteObjects({trashItems[0]});
    EXPECT_EQ(session->commands.last(), "deletemessages Trash");
    // The second argument asks for outright deletion, so the same inbox item now gives a delete
    // command. The number of moves stays at 1.
    mm().deleteObjects({inboxItems[0]}, true);
    EXPECT_EQ(session->commands.last(), "deletemessages INBOX");
    EXPECT_EQ(sessions->moves.size(), 1);
}

TEST_F(TreeTest, HiddenAndBrainlessFolders)
{
    auto &row = mailboxes->add(work->urlString() + "Hidden", 21, kMailboxHidden);
    qint64 uid = row.uid;
    mm().tbvAccountsRoot();
    std::static_pointer_cast<TBVAccount>(at("/Accounts/Work"))->syncChildContainers(false);
    auto hidden = at("/Accounts/Work/Hidden");
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(hidden->hidden());
    EXPECT_TRUE(hidden->brainlessByNature());
    auto session = sessions->sessions.value(work->urlString());
    // Showing the folder does two things: it clears the flag in the stored row and subscribes to
    // the mailbox on the server.
    hidden->setHidden(false);
    // Read back from the store by uid, so the check covers the saved row and not just the node's
    // own state.
    EXPECT_EQ(mailboxes->mailboxWithUID(uid)->flags & kMailboxHidden, 0u);
    EXPECT_EQ(session->commands.last(), "subscribe Hidden");

    auto zebra = at("/Accounts/Work/zebra");
    EXPECT_FALSE(zebra->brainless());
    zebra->setBrainless(true);
    EXPECT_TRUE(zebra->brainless());
    // The setting is kept twice, as the node's path in the defaults and as a flag on its row, and
    // both must stay in step.
    EXPECT_EQ(defaults->array("BrainlessFolders"), QVariantList{"/Accounts/Work/zebra"});
    EXPECT_TRUE(zebra->sqlMailbox()->flags & kMailboxBrainless);
    // The root of the virtual folders is no mailbox, so its hidden state is remembered by its path
    // in the defaults.
    mm().virtualFoldersRoot()->setHidden(true);
    EXPECT_TRUE(mm().virtualFoldersRoot()->hidden());
    EXPECT_EQ(defaults->array("HiddenFolders"), QVariantList{"/Mailboxes"});
}

TEST_F(TreeTest, MessageNotificationsResetCountsAndCaches)
{
    messages->messages = {{101, inboxUid, 1}};
    auto inbox = at("/Accounts/Work/INBOX");
    // Reading the items fills the cache entry, keyed by the node's path, that the notification
    // must later clear.
    mm().childItemsForObject(inbox.get());
    ASSERT_TRUE(mm().cachedItems().contains(inbox->tbvPath()));
    // Changed directly in the store, so the node can show 9 only if the notification makes it read
    // the row again.
    mailboxes->rows[0].totalUnreadMessagesCount = 9;
    int reposts = 0;
    ScopedObserver obs(QString(), &mm(), [&](const Notification &) { ++reposts; });
    // The store's own notice: the windows observe it as well, so nothing is posted again.
    const auto announce = [&](MessagesChange change) {
        // The change is passed by value, so filling in the mailbox leaves the caller's object
        // alone.
        change.mailbox = inboxUid;
        NotificationCenter::defaultCenter().post(kMessagesChangedNotification, nullptr, change.toUserInfo());
    };
    MessagesChange flagged;
    flagged.changed = {101};
    flagged.flags = {{101, kMessageSeen}};
    announce(flagged);
    EXPECT_EQ(reposts, 0);
    EXPECT_FALSE(mm().cachedItems().contains(inbox->tbvPath()));
    EXPECT_EQ(inbox->unreadChildItemsCount(), 9);
    // The unified Inbox must drop its sum too: 9 from Work plus the unchanged 4 from Home.
    EXPECT_EQ(mm().virtualFolders()[0]->unreadChildItemsCount(), 13);

    // Rows removed (an account's mailboxes going) clear the same caches.
    mm().childItemsForObject(inbox.get());
    mailboxes->rows[0].totalUnreadMessagesCount = 4;
    MessagesChange removed;
    removed.removed = {101};
    announce(removed);
    EXPECT_EQ(reposts, 0);
    EXPECT_FALSE(mm().cachedItems().contains(inbox->tbvPath()));
    EXPECT_EQ(inbox->unreadChildItemsCount(), 4);
}

TEST_F(TreeTest, IdleCacheEntriesExpire)
{
    messages->messages = {{101, inboxUid, 1}};
    mm().childItemsForObject(at("/Accounts/Work/INBOX").get());
    const QString key = "/Accounts/Work/INBOX";
    mm().cleanupItemCache(1000);   // the container is still in the tree: never idle
    EXPECT_FALSE(mm().cachedItemTimeouts().contains(key));
    std::static_pointer_cast<TBVAccount>(at("/Accounts/Work"))->syncChildContainers(true);
    std::static_pointer_cast<TBVAccount>(at("/Accounts/Work"))->TBVAccount::syncChildContainers(true);
    mm().cleanupItemCache(1000);
    // The first cleanup that finds the entry idle only notes the time, 1000, and removes nothing.
    // The cleanups take the time as an argument, so the test need not wait.
    EXPECT_EQ(mm().cachedItemTimeouts().value(key), 1000u);
    mm().cleanupItemCache(1059);
    EXPECT_TRUE(mm().cachedItems().contains(key));
    // The limit is 60 seconds and includes its end: at 1059 the entry has been idle for 59 and
    // stays, at 1060 it goes.
    mm().cleanupItemCache(1060);
    EXPECT_FALSE(mm().cachedItems().contains(key));
}

// ---------------------------------------------------------------- smart folders

TEST_F(TreeTest, SystemSmartFolderQueries)
{
    auto unread = std::static_pointer_cast<TBVSmartFolder>(mm().smartFolders()[0]);
    EXPECT_EQ(unread->query(), "(messages.flags & ? = ?) and (mailboxes.flags & ? = ?) and (messages.flags & ? = ?) "
                               "and ( (mailboxes.flags & ? = ?) )");
    // Four pairs of mask and expected value, in the order of the placeholders. The last pair
    // belongs to the mailbox clause, which also ends the queries of the other folders checked
    // here.
    EXPECT_EQ(unread->queryAttributes(),
              (QVariantList{1, 0, 0x7F000000, 0, 128, 0, 0x40000000, 0}));
    auto deferred = std::static_pointer_cast<TBVSmartFolder>(mm().smartFolders()[1]);
    EXPECT_EQ(deferred->query(), "(messages.deferment_time != ?) and ( (mailboxes.flags & ? = ?) )");
    EXPECT_EQ(deferred->queryAttributes(), (QVariantList{0, 0x40000000, 0}));

    // The "Recent" cutoff is a week before each query, not before the folders were built.
    auto recent = std::static_pointer_cast<TBVSmartFolder>(mm().smartFolders()[2]);
    EXPECT_EQ(recent->query(), "(messages.date_received > ?) and (mailboxes.flags & ? = ?) and "
                               "(messages.flags & ? = ?) and ( (mailboxes.flags & ? = ?) )");
    // The cutoff is bound as the first value, so the query text stays the same while the time
    // moves. 604800 is 7 * 24 * 3600 seconds, and the tolerance of 2 allows for the clock ticking
    // between the two readings.
    const qint64 cutoff = recent->queryAttributes().value(0).toLongLong();
    EXPECT_NEAR(double(cutoff), double(QDateTime::currentSecsSinceEpoch() - 604800), 2.0);
    EXPECT_EQ(recent->queryAttributes().value(1).toLongLong(), qint64(kMailboxJunk));

    messages->messages = {{101, inboxUid, 1}};
    EXPECT_EQ(unread->childItemsCount(), 1);
    EXPECT_EQ(messages->lastWhere, unread->query());
    ItemList items = unread->childItems();
    ASSERT_EQ(items.size(), 1);
    // A pointer comparison: the smart folder and the mailbox hand out one shared item per message,
    // not two copies.
    EXPECT_EQ(items[0], mm().childItemsForObject(at("/Accounts/Work/INBOX").get()).value(0));
    messages->available = false;
    EXPECT_EQ(unread->childItemsCount(), 0);
    EXPECT_TRUE(unread->childItems().isEmpty());
}

// One row of the table below: a column, up to two values, an operator, and what they should
// produce. An empty QVariant stands for a missing value, and op is a plain int so that an unknown
// operator such as 999 can be tried.
struct ConditionCase {
    const char *column;
    QVariant a2, a3;
    int op;
    const char *fragment;   // nullptr: no fragment and no values
    QVariantList values;
};

TEST(SmartFolderCondition, FragmentsAndBoundValues)
{
    const QDateTime tenSeconds = QDateTime::fromSecsSinceEpoch(10, Qt::UTC);
    // A mask comparison needs both values and is refused when the second is missing. The subject
    // with a quote in it shows that values are bound, never pasted into the text. Dates are bound
    // as whole seconds, here 10.
    const ConditionCase cases[] = {
        {"messages.flags", 1, 0, SmartMaskEquals, "(messages.flags & ? = ?)", {1, 0}},
        {"messages.flags", 1, {}, SmartMaskEquals, nullptr, {}},
        {"messages.date_received", tenSeconds, {}, SmartGreater, "(messages.date_received > ?)", {qint64(10)}},
        {"messages.subject", "x' or 1=1 --", {}, SmartEquals, "(messages.subject = ?)", {"x' or 1=1 --"}},
        {"messages.flags", 2, 2, SmartOrNotEquals, "(messages.flags | ? != ?)", {2, 2}},
        {"messages.flags", 2, {}, 999, nullptr, {}},
        {"", 2, {}, SmartEquals, nullptr, {}},
        // Column names are pasted into the text: anything but a plain name is refused.
        {"messages.flags) or (1", 2, {}, SmartEquals, nullptr, {}},
    };
    for (const ConditionCase &c : cases) {
        TBVSmartFolderCondition cond(QString::fromUtf8(c.column), c.a2, c.a3, c.op);
        SCOPED_TRACE(c.column);
        EXPECT_EQ(cond.sqlCondition(), c.fragment ? QString::fromUtf8(c.fragment) : QString());
        // A refused condition must give no values either, or each later value in the query would
        // move to the wrong placeholder.
        EXPECT_EQ(cond.attributes(), c.values);
    }
}

TEST(SmartFolderQuery, OrJoinedConditionsAreGroupedAndEmptyQueriesStayAligned)
{
    auto f = TBVSmartFolder::smartFolderWithQueryData(
        {TBVSmartFolderCondition::condition("messages.flags", 1, SmartEquals),
         TBVSmartFolderCondition("messages.flags", 4, {}, SmartMaskEquals),   // invalid: left out with its values
         TBVSmartFolderCondition::condition("messages.flags", 8, SmartEquals)},
        false);
    // The outer parentheses matter because SQL binds "and" tighter than "or"; without them the
    // mailbox clause would limit only the last condition.
    EXPECT_EQ(f->query(), "((messages.flags = ?) or (messages.flags = ?)) and ( (mailboxes.flags & ? = ?) )");
    // The value 4 of the invalid condition is gone along with its text, which leaves 1 and 8 for
    // the two placeholders and then the mailbox pair.
    EXPECT_EQ(f->queryAttributes(), (QVariantList{1, 8, 0x40000000, 0}));
    auto empty = TBVSmartFolder::smartFolderWithQueryData({}, true);
    EXPECT_EQ(empty->query(), " and ( (mailboxes.flags & ? = ?) )");
    // With no conditions, the two remaining values still match the two placeholders of the mailbox
    // clause.
    EXPECT_EQ(empty->queryAttributes(), (QVariantList{0x40000000, 0}));
}

} // namespace
