// The tags manager over a real messages.db and a private defaults file: the stored list and its
// upkeep, unique names, categories, assignment, and the commands other installations are sent.
#include "support/ChangedRows.h"
#include "support/EventLoop.h"
#include "support/ModelStoreFixture.h"

#include "core/NotificationNames.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/ThreadStoreUse.h"
#include "database/Transaction.h"
#include "models/ModelOperations.h"
#include "models/TagsManager.h"
#include "platform/UserDefaults.h"

#include <QScopeGuard>

using namespace tbv;
using namespace tbv::test;

namespace {

// Exercises the tag list against a real database and defaults file: numbering, unique names,
// category links, repair on load and assignment to messages. The fixture gives each test two IMAP
// accounts with a POP account between them, and puts a recorder in the place of the command sender
// so that commands can be compared as short strings. Both store() and reload() lead to a fresh
// manager, which reads TagsData when it is next asked for. Most tests run on the calling thread;
// one starts the operations thread and has to stop it before its local variables go.
struct RecordingSender : RemoteCommandSender {
    QList<TagCommandRecord> sent;
    void sendTagCommand(const TagCommandRecord &record) override { sent << record; }
    // Gives one line per command, for example "RenameTag A Play>Games #0". The number is the
    // message's uid and stays 0 for commands about the tag itself; a dash stands for a missing
    // account.
    QStringList summary() const
    {
        QStringList out;
        for (const TagCommandRecord &r : sent)
            out << QStringLiteral("%1 %2 %3>%4 #%5").arg(r.command, r.account ? r.account->name() : QStringLiteral("-"), r.name, r.newName).arg(r.messageUid);
        return out;
    }
};

class TagsTest : public ModelStoreTest
{
protected:
    // The fixture keeps its own reference, so the recorded commands outlive a restart of the root.
    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
    MailAccountPtr imapA, imapB, pop;

    void SetUp() override
    {
        ModelStoreTest::SetUp();
        // The counter runs on from test to test, so no two accounts share an id or a user name.
        // The first test gets 701 for A, 702 for P and 703 for B.
        static int next = 700;
        auto add = [](const char *name, int type) {
            ++next;
            return addAccount(QString::fromLatin1(name), "mail.example.org", type, next, QStringLiteral("u%1").arg(next));
        };
        imapA = add("A", kAccountTypeIMAP);
        pop = add("P", kAccountTypePOP);
        imapB = add("B", kAccountTypeIMAP);
    }
    void customizeRoot(app::RootOptions &options) override
    {
        // The base fixture's options come first; only the sender is replaced on top of them.
        ModelStoreTest::customizeRoot(options);
        options.overrides.remoteCommands = sender;
    }
    // Stops the root (the manager saves) and starts it again over the same defaults file.
    void reload()
    {
        restartRoot();
        // Lets the test's own defaults object see what the stopped root has written.
        defaults->reload();
    }
    QStringList names()
    {
        QStringList out;
        for (const TagPtr &t : TagsManager::defaultManager().tags())
            out << QStringLiteral("%1:%2").arg(t->ID()).arg(t->name());
        return out;
    }
    // The manager is released before the list is written, so the next defaultManager() loads this
    // list and does not go on with the one in memory. The next id may be given too low on purpose,
    // to test the repair.
    void store(const QVariantList &tags, qint64 next)
    {
        TagsManager::releaseDefaultManager();
        defaults->setObject("TagsData", QVariantMap{{"nextTagID", next}, {"tags", tags}});
    }
    // An id of 0 means that the entry has none, and category 0 that the tag is in no category.
    static QVariantMap tag(qint64 id, const QString &name, qint64 category = 0, bool isCategory = false)
    {
        return {{"tagID", id}, {"tagName", name}, {"tagCategory", category}, {"tagIsCategory", isCategory}};
    }
};

// With nothing stored, the manager makes four tags and counts as changed, so stopping the root
// writes them. The second manager reads them back unchanged and numbers on from 4, giving 5.
TEST_F(TagsTest, DefaultsAreSavedAndTheNextTagGetsFive)
{
    TagsManager &m = TagsManager::defaultManager();
    EXPECT_EQ(names(), (QStringList{"1:Work", "2:Play", "3:Family", "4:Friends"}));
    EXPECT_TRUE(m.isDirty()) << "defaults count as changed";
    EXPECT_EQ(m.getTagWithID(2)->comment(), "Play related messages");
    EXPECT_EQ(*m.getTagWithID(3)->color(), (TagColor{1, 0, 1, 1}));
    reload();
    EXPECT_TRUE(defaults->contains("TagsData"));
    TagsManager &again = TagsManager::defaultManager();
    EXPECT_FALSE(again.isDirty());
    EXPECT_EQ(*again.getTagWithID(4)->color(), (TagColor{0.5, 0.5, 0, 1})) << "colours survive the defaults file";
    EXPECT_EQ(again.addTagWithName("Travel", std::nullopt, QString())->ID(), 5);
    EXPECT_TRUE(sender->sent.isEmpty()) << "tags made without commands send none";
}

TEST_F(TagsTest, DuplicateNamesGetNumbersAndCommandsGoToEveryIMAPAccount)
{
    TagsManager &m = TagsManager::defaultManager();
    // Names are compared without regard to case but keep their own capitals. "work" clashes with
    // Work and becomes work-1; "WORK" then finds that number taken and becomes WORK-2. The last
    // argument decides whether commands go out, so only the first of the two is announced.
    m.addTag(Tag::tagWithName("work", std::nullopt, QString(), 0, false), true);
    m.addTag(Tag::tagWithName("WORK", std::nullopt, QString(), 0, false), false);
    EXPECT_EQ(names().mid(4), (QStringList{"5:work-1", "6:WORK-2"}));
    EXPECT_EQ(sender->summary(), (QStringList{"AddTag A work-1> #0", "AddTag B work-1> #0"})) << "IMAP accounts only, in list order";
    EXPECT_FALSE(m.isTagUnique(Tag::tagWithName("Work-1", std::nullopt, QString(), 0, false)));
    // An empty name and a null tag count as not unique, just like a real clash.
    EXPECT_FALSE(m.isTagUnique(Tag::tagWithName("", std::nullopt, QString(), 0, false)));
    EXPECT_FALSE(m.isTagUnique(nullptr));

    sender->sent.clear();
    // The search ignores case, yet the command carries the stored spelling, Play.
    m.getTagWithName("play")->setName("Games", true);
    m.removeTagWithName("family", true);
    EXPECT_EQ(sender->summary(), (QStringList{"RenameTag A Play>Games #0", "RenameTag B Play>Games #0",
                                              "RemoveTag A Family> #0", "RemoveTag B Family> #0"}));
}

TEST_F(TagsTest, StoredDuplicatesAndBrokenEntriesAreRepairedOnLoad)
{
    // The nameless entry is dropped. The stored next id, 2, lies below the highest id in use, 9,
    // so NoID gets 10 and the next is 11. Of the two equal names the earlier entry is renamed and
    // the later one keeps its own.
    store({tag(3, "Home"), tag(7, "home"), tag(0, ""), tag(9, "Loose", 3), tag(0, "NoID")}, 2);
    TagsManager &m = TagsManager::defaultManager();
    EXPECT_EQ(names(), (QStringList{"3:Home-1", "7:home", "9:Loose", "10:NoID"}));
    // Only the rename is announced; the new id and the cleared category send nothing.
    EXPECT_EQ(sender->summary(), (QStringList{"UpdateTag A Home>Home-1 #0", "UpdateTag B Home>Home-1 #0"}));
    EXPECT_EQ(m.getTagWithID(9)->category(), 0) << "a category that is no category tag is cleared";
    EXPECT_EQ(m.getNextTagID(), 11);
    // Being marked as changed is what gets the repaired list saved.
    EXPECT_TRUE(m.isDirty());
}

TEST_F(TagsTest, CategoriesRefuseCyclesAndStoredCyclesAreBroken)
{
    // Builds a chain, Leaf in Mid in Top, with Plain outside it as a tag that cannot hold others.
    store({tag(1, "Top", 0, true), tag(2, "Mid", 1, true), tag(3, "Leaf", 2), tag(4, "Plain")}, 5);
    TagsManager &m = TagsManager::defaultManager();
    const TagPtr top = m.getTagWithID(1), mid = m.getTagWithID(2), leaf = m.getTagWithID(3);
    top->setCategory(2); // its own descendant
    EXPECT_EQ(top->category(), 0);
    top->setCategory(1); // itself
    EXPECT_EQ(top->category(), 0);
    leaf->setCategory(4); // not a category
    // A refused change leaves the former category in place; it does not reset it to 0.
    EXPECT_EQ(leaf->category(), 2);
    leaf->setCategory(1);
    EXPECT_EQ(leaf->category(), 1);
    // Mid and Leaf are now both directly in Top, which leaves Top and Plain as the two tags
    // outside a category.
    EXPECT_EQ(top->getAllTagsInCategory().size(), 2);
    EXPECT_TRUE(leaf->getAllTagsInCategory().isEmpty()) << "not a category";
    EXPECT_EQ(m.getAllTagsNotInACategory().size(), 2);
    Q_UNUSED(mid);

    // A loop written by an older or foreign installation: the link that closes it goes.
    store({tag(1, "A", 2, true), tag(2, "B", 1, true)}, 3);
    TagsManager &loaded = TagsManager::defaultManager();
    // A's link to B is kept, so B's link back to A is the one set to 0.
    EXPECT_EQ(loaded.getTagWithID(1)->category(), 2);
    EXPECT_EQ(loaded.getTagWithID(2)->category(), 0);
}

TEST_F(TagsTest, RemovingTheHighestIDGivesItAgainAndAnEmptyListStaysUsable)
{
    TagsManager &m = TagsManager::defaultManager();
    m.removeTagWithID(4, false);
    m.saveToPrefs();
    // With 4 gone the highest id left is 3, so 4 is handed out again.
    EXPECT_EQ(m.getNextTagID(), 4);
    m.removeTags(m.tags(), false);
    reload();
    TagsManager &again = TagsManager::defaultManager();
    // An empty stored list differs from no stored list: only the latter brings the four default
    // tags. Numbering then starts again at 1.
    EXPECT_TRUE(again.tags().isEmpty()) << "an empty stored list is not replaced by the defaults";
    EXPECT_EQ(again.addTagWithName("Fresh", std::nullopt, QString())->ID(), 1);
}

TEST_F(TagsTest, AssignmentUsesTheDatabaseAndTellsTheMessagesIMAPAccount)
{
    TagsManager &m = TagsManager::defaultManager();
    const TagPtr work = m.getTagWithID(1);
    auto imapBox = SQLMailbox::createMailbox(UrlString(imapA->urlString() + "INBOX"), imapA->accountID(), 0, db);
    auto popBox = SQLMailbox::createMailbox(UrlString(pop->urlString() + "INBOX"), pop->accountID(), 0, db);
    auto a = newMessage(imapBox->uid(), "x@example.org", "one");
    auto b = newMessage(popBox->uid(), "y@example.org", "two");
    ASSERT_TRUE(a && b);

    // Neither id can name a message, and the tag below them was never added to the list. All three
    // calls ask for commands, so an empty record shows that they were turned away.
    work->assignToMessage(0, true);
    work->assignToMessage(-5, true);
    Tag::tagWithName("Unsaved", std::nullopt, QString(), 0, false)->assignToMessage(a->uid(), true);
    EXPECT_TRUE(sender->sent.isEmpty());

    work->assignToMessage(a->uid(), true);
    work->assignToMessage(b->uid(), true);
    // The tag is stored on the message, but false keeps it out of the commands.
    m.getTagWithID(2)->assignToMessage(a->uid(), false);
    EXPECT_TRUE(work->isTagAssignedToMessage(a->uid()));
    EXPECT_TRUE(work->isTagAssignedToMessage(b->uid()));
    EXPECT_FALSE(work->isTagAssignedToMessage(0));
    EXPECT_EQ(sender->summary(), QStringList{QStringLiteral("AssignTag A Work> #%1").arg(a->uid())}) << "IMAP only";
    QStringList onA;
    for (const TagPtr &t : m.getAllTagsAssignedToMessage(a->uid()))
        onA << t->name();
    EXPECT_EQ(onA, (QStringList{"Work", "Play"}));

    // Removing a tag takes it off every message first.
    m.removeTagWithID(1, false);
    // The message objects may still hold the tags they read earlier; clearing them makes the
    // checks below see the database.
    a->clearPropertiesCache();
    b->clearPropertiesCache();
    EXPECT_EQ(a->tags(db), QList<qint64>{2});
    EXPECT_TRUE(b->tags(db).isEmpty());
    m.getTagWithID(2)->unassignFromMessage(a->uid(), true);
    EXPECT_TRUE(m.getAllTagsAssignedToMessage(a->uid()).isEmpty());
    EXPECT_EQ(sender->sent.last().command, "UnassignTag");
}

// The tags menu's toggle over many messages: on all unless every one carries it, then off all; only
// the messages that changed are announced to their IMAP accounts, and each message counts once.
TEST_F(TagsTest, ATagGoesOnOrOffManyMessagesAndOnlyTheChangedAreTold)
{
    TagsManager &m = TagsManager::defaultManager();
    const TagPtr work = m.getTagWithID(1);
    auto boxA = SQLMailbox::createMailbox(UrlString(imapA->urlString() + "INBOX"), imapA->accountID(), 0, db);
    auto boxB = SQLMailbox::createMailbox(UrlString(imapB->urlString() + "INBOX"), imapB->accountID(), 0, db);
    auto popBox = SQLMailbox::createMailbox(UrlString(pop->urlString() + "INBOX"), pop->accountID(), 0, db);
    auto a = newMessage(boxA->uid(), "x@example.org", "one");
    auto b = newMessage(boxB->uid(), "y@example.org", "two");
    auto c = newMessage(popBox->uid(), "z@example.org", "three");
    ASSERT_TRUE(a && b && c);
    // Assigned without commands, so the recorder is still empty when the toggle begins.
    work->assignToMessage(a->uid(), false);
    a->addTag(424242, db); // a tag no longer in the list
    // Message b is listed twice and 999999 names no message, so five entries stand for three
    // messages. The count before the toggle is 1, and the unknown tag 424242 is left out of it.
    const QList<qint64> uids{a->uid(), b->uid(), c->uid(), b->uid(), 999999};
    EXPECT_EQ(m.assignedCounts(uids, db), (QHash<qint64, int>{{1, 1}}));

    // With no state given the call decides for itself: one of three messages has the tag, so it
    // goes on everywhere. Message a already had it and c belongs to the POP account, which leaves
    // b as the only one announced.
    ASSERT_TRUE(work->setAssignedToMessages(uids, std::nullopt, db));
    EXPECT_EQ(m.assignedCounts(uids, db), (QHash<qint64, int>{{1, 3}}));
    EXPECT_EQ(sender->summary(), QStringList{QStringLiteral("AssignTag B Work> #%1").arg(b->uid())});

    sender->sent.clear();
    // Now all three carry the tag, so it comes off. A tag with no messages left is absent from the
    // counts, not listed with 0.
    ASSERT_TRUE(work->setAssignedToMessages(uids, std::nullopt, db));
    EXPECT_TRUE(m.assignedCounts(uids, db).isEmpty());
    EXPECT_EQ(sender->summary(), (QStringList{QStringLiteral("UnassignTag A Work> #%1").arg(a->uid()),
                                              QStringLiteral("UnassignTag B Work> #%1").arg(b->uid())}));
}

// With the operations thread running, as in the application: the tags menu's counts and its toggle
// neither open the store nor run a statement on the main thread until their answers are in; the
// store holds the change and the list was told of it.
TEST_F(TagsTest, TheMenusCountsAndToggleRunOffTheMainThread)
{
    const TagPtr work = TagsManager::defaultManager().getTagWithID(1);
    auto box = SQLMailbox::createMailbox(UrlString(imapA->urlString() + "INBOX"), imapA->accountID(), 0, db);
    auto a = newMessage(box->uid(), "x@example.org", "one");
    auto b = newMessage(box->uid(), "y@example.org", "two");
    ASSERT_TRUE(a && b);
    // Storing this before the thread starts keeps the setup's statements out of the figures
    // compared below.
    work->assignToMessage(a->uid(), false);
    ChangedRows changed;
    ModelOperations::start();
    // Stops the thread even when an ASSERT leaves the test early, since the callbacks refer to
    // local variables. On the normal path it comes after the explicit stop() below, so stopping
    // twice must be harmless.
    auto stop = qScopeGuard([] { ModelOperations::stop(); });

    // The setup has already raised both counters on this thread, so only the differences are
    // compared.
    const quint64 opens = storeOpensOnThisThread(), statements = statementsRunOnThisThread();
    std::optional<QHash<qint64, int>> before, after;
    // The order of the two requests matters: the count is asked for first and must see one
    // message, while the toggle's answer sees two.
    TagsManager::readAssignedCounts({a->uid(), b->uid()}, [&](QHash<qint64, int> counts) { before = counts; });
    TagsManager::toggleAssignment(1, {a->uid(), b->uid()}, [&](QHash<qint64, int> counts) { after = counts; });
    EXPECT_FALSE(before) << "answered later, on the main thread";
    // The answers arrive through this thread's event loop, which has to be run for them. Waiting
    // for b's row as well makes sure the change notice has come in.
    ASSERT_TRUE(pumpUntil([&] { return before && after && changed.rows.contains(b->uid()); }));
    EXPECT_EQ(storeOpensOnThisThread() - opens, 0u);
    EXPECT_EQ(statementsRunOnThisThread() - statements, 0u);
    EXPECT_EQ(*before, (QHash<qint64, int>{{1, 1}}));
    EXPECT_EQ(*after, (QHash<qint64, int>{{1, 2}}));
    EXPECT_EQ(sender->summary(), QStringList{QStringLiteral("AssignTag A Work> #%1").arg(b->uid())});

    // Asked for right before quitting: written before the thread ends.
    TagsManager::toggleAssignment(1, {a->uid(), b->uid()}, {});
    // Returns only when the waiting toggle is written. Both messages carry the tag by then, so it
    // comes off both.
    ModelOperations::stop();
    EXPECT_FALSE(work->isTagAssignedToMessage(a->uid()));
    EXPECT_FALSE(work->isTagAssignedToMessage(b->uid()));
}

TEST_F(TagsTest, ATagOperationInsideATransactionIsRefused)
{
    // This style runs the test again in a new process up to the death check, so it does not depend
    // on threads that a plain fork would lose.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TagPtr work = TagsManager::defaultManager().getTagWithID(1);
    auto box = newMailbox();
    auto a = newMessage(box->uid(), "x@example.org", "one");
    ASSERT_TRUE(a);
    // The message is made before the transaction opens, so the assignment is the one operation
    // that can end the process. The text must match too, so that dying for another reason does not
    // pass.
    EXPECT_DEATH(
        {
            Transaction transaction(openDB(MessagesDB));
            work->assignToMessage(a->uid(), false);
        },
        "inside an open transaction");
}

} // namespace
