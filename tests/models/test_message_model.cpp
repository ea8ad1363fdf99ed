// The message model object over a real messages.db: its URL and row values, the header fetch and
// its callbacks, the summary pool (at most four threads, newest request first, one fetch per
// request), the read marks, and the model manager's commands on messages.
#include "support/ChangedRows.h"
#include "support/EventLoop.h"
#include "support/ModelStoreFixture.h"

#include "core/SessionCommands.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "core/ContactsStore.h"
#include "core/MessageRecipient.h"
#include "database/ThreadStoreUse.h"
#include "models/MessageContentSource.h"
#include "models/ModelOperations.h"
#include "models/ModelManager.h"
#include "core/MailFlags.h"
#include "core/MessagesChange.h"
#include "core/ModelNotifications.h"
#include "models/TBVMessage.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QScopeGuard>

#include <condition_variable>

using namespace tbv;
using namespace tbv::test;

namespace {

// Summaries that wait at a gate, so a test can see how many threads ask at once and in which order.
struct GatedSource : MessageContentSource {
    // Held by summary() while it counts and records, and by the ten-summary test while it closes
    // the gate and hands out permits, so both see the counts in step.
    std::mutex lock;
    std::condition_variable changed;
    // While true, summaries pass straight through and leave `permits` as it is.
    bool open = true;
    int permits = 0; // while closed: summaries allowed to pass, one each
    // `running` covers a call from its arrival until it has passed the gate; `mostAtOnce` is the
    // highest value it reached.
    int running = 0, mostAtOnce = 0;
    // `entered` lists uids as they arrive at the gate, `order` as they leave it. The first
    // therefore tells which message a thread took next, even while that thread is still held.
    QList<qint64> order, entered;
    QSet<qint64> cached; // uids the cache "holds"; others are NotCached
    // While true, `cached` is not looked at and every uid gets `text`.
    bool everyUidCached = true;
    QString text = QStringLiteral("first line\nsecond line\n");

    // Runs on the thread that asks for the text. It counts itself in, waits until the gate is open
    // or a permit is there, counts itself out and then answers.
    Summary summary(qint64 uid, const QString &, const QString &) override
    {
        std::unique_lock l(lock);
        ++running;
        entered << uid;
        mostAtOnce = std::max(mostAtOnce, running);
        changed.notify_all();
        // Waiting gives up the lock, so further threads can arrive and be counted. After ten
        // seconds a call goes on even without a permit, which keeps a failed test from hanging.
        changed.wait_for(l, std::chrono::seconds(10), [this] { return open || permits > 0; });
        // notify_all wakes every waiting thread, but the lock is held again here, so one permit
        // lets one thread through. The check for permits keeps the count from going below zero
        // after a timeout.
        if (!open && permits > 0)
            --permits;
        // Falls under the same hold of the lock as the permit, so whoever sees the permit spent
        // also sees this thread gone.
        --running;
        changed.notify_all();
        order << uid;
        if (!everyUidCached && !cached.contains(uid))
            return {Status::NotCached, {}};
        return {Status::Ready, text};
    }
    // Builds the part's address from the message URL it is given, so a test can tell that the
    // model handed over its own URL.
    QVariantList attachments(qint64, const QString &, const QString &, const QString &messageURL) override
    {
        return {QVariantMap{{"url", messageURL + "&part=2"}}};
    }
};

// Gives each test a fresh account with two mailboxes, a gated content source and a fake session.
// The session records commands as strings and keeps their completions, which a test runs by hand
// to play the server's answer.
class MessageModelTest : public ModelStoreTest
{
protected:
    std::shared_ptr<GatedSource> source = std::make_shared<GatedSource>();
    QList<QPair<QString, QVariantMap>> sharedCommands;
    MailAccountPtr account;
    tbv::Ref<SQLMailbox> inbox, other;

    void SetUp() override
    {
        ModelStoreTest::SetUp();
        // Static, so it counts on from test to test in one process: the first account gets 3 and
        // "user3", the next 4 and "user4".
        static int next = 3;
        account = addAccount("Mail", "imap.example.org", kAccountTypeIMAP, next, QStringLiteral("user%1").arg(next));
        ++next;
        inbox = SQLMailbox::createMailbox(UrlString(account->urlString() + "INBOX"), account->accountID(), kMailboxSubscribed, db);
        other = SQLMailbox::createMailbox(UrlString(account->urlString() + "Other"), account->accountID(), kMailboxSubscribed, db);
        // What adding the account asked of its session is not these tests' business.
        session()->commands.clear();
        // Cleared together with the commands: tests take the first completion as the answer to
        // their own first command.
        session()->completions.clear();
    }
    void TearDown() override
    {
        // The gate opens before the base class tears down, so that a summary still held there can
        // go on instead of waiting out its ten seconds.
        source->open = true;
        source->changed.notify_all();
        ModelStoreTest::TearDown();
    }
    void customizeRoot(app::RootOptions &options) override
    {
        // The base class fills in its options first; the overrides below must come after it to
        // take effect.
        ModelStoreTest::customizeRoot(options);
        options.overrides.mailQueue = queue;
        options.overrides.messageContent = source;
        // Shared commands are only noted down, name and parameters; the integer argument is
        // dropped.
        options.overrides.sharedCommands = [this](const QString &c, const QVariantMap &p, int) { sharedCommands.append({c, p}); };
    }
    std::shared_ptr<FakeSession> session() { return sessions->sessions.value(account->urlString()); }
    // Saves a row and wraps it in a message object. Every message comes from Ann and has remote id
    // 7; a `box` of 0 means the inbox.
    TBVMessagePtr message(const QString &subject, quint32 flags = 0, qint64 box = 0)
    {
        auto row = newMessage(box ? box : inbox->uid(), "Ann <ann@example.org>", subject, flags, "bob@example.org");
        row->updateRemoteID(7, db);
        row->saveToDB(db);
        return TBVMessage::tbvMessageWithSQLMessage(row);
    }
};

TEST_F(MessageModelTest, UrlAndValuesComeFromTheRow)
{
    // Three flags are set at once, so each of the flag getters below has its own bit to find.
    const TBVMessagePtr m = message("Hello", kMessageSeen | kMessageAnswered | kMessageHasAttachment);
    EXPECT_EQ(m->url(), QStringLiteral("x-tbv-message://3?message=%1&remote=7").arg(m->uid()));
    EXPECT_EQ(m->accountName(), "Mail");
    EXPECT_EQ(m->subject(), "Hello");
    EXPECT_EQ(m->senderEmail(), "ann@example.org");
    EXPECT_EQ(m->sender(), "Ann");
    EXPECT_TRUE(m->isRead());
    EXPECT_TRUE(m->isAnswered());
    EXPECT_TRUE(m->hasAttachment());
    // Junk and not junk are two separate bits, and setting one must clear the other. Masking with
    // both and comparing with one checks the two halves together.
    m->setJunk(true);
    EXPECT_EQ(m->flags() & (kMessageJunk | kMessageNotJunk), quint64(kMessageJunk));
    m->setJunk(false);
    EXPECT_EQ(m->flags() & (kMessageJunk | kMessageNotJunk), quint64(kMessageNotJunk));
    // A copy stands for the same row but hangs under no parent.
    EXPECT_EQ(m->copy()->uid(), m->uid());
    EXPECT_EQ(m->copy()->parent(), nullptr);
    EXPECT_EQ(m->attachments().first().toMap().value("url").toString(), m->url() + "&part=2");
}

TEST_F(MessageModelTest, HeadersAreFetchedOnceAndEachCallbackRunsOnce)
{
    const TBVMessagePtr m = message("Headers");
    int first = 0, second = 0;
    // Only its address matters: receiver and name together identify a callback. "one" is added
    // twice below and still has to run once.
    const int receiver = 0;
    EXPECT_FALSE(m->extractOneHeader("Subject").has_value()) << "none while being fetched";
    m->addToHeadersNotifications(&receiver, "one", [&] { ++first; });
    m->addToHeadersNotifications(&receiver, "one", [&] { ++first; });
    m->addToHeadersNotifications(&receiver, "two", [&] { ++second; });
    m->extractHeaders();
    ASSERT_EQ(session()->commands, QStringList{QStringLiteral("fetchmessage %1").arg(kPriorityInteractiveFetch)})
        << "one fetch while one is under way";

    SessionCommandResult failed;
    failed.errorCode = -9998;
    // The completion runs on this thread, so its effects can be checked right after the call.
    // Taking it off the list leaves the next fetch's completion at the front.
    session()->completions.takeFirst()(failed);
    EXPECT_EQ(first + second, 0) << "a failed fetch keeps the callbacks";
    EXPECT_FALSE(m->fetchingHeaders());
    m->extractHeaders();
    ASSERT_EQ(session()->commands.size(), 2) << "and the next request fetches again";

    SessionCommandResult ok;
    // The name is stored in capitals and asked for as "subject" below, so the lookup has to ignore
    // case.
    ok.response = {{"headers", QVariantMap{{"SUBJECT", "Headers"}}}};
    session()->completions.takeFirst()(ok);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(m->extractOneHeader("subject"), QString("Headers"));
    // Once the headers are in, a missing one gives an empty string; no value at all means they are
    // not fetched yet. The difference keeps a missing header from causing another fetch.
    EXPECT_EQ(m->extractOneHeader("X-Missing"), QString(""));
    EXPECT_EQ(session()->commands.size(), 2);
}

TEST_F(MessageModelTest, TenSummariesRunOnAtMostFourThreadsNewestFirst)
{
    QList<TBVMessagePtr> list;
    for (int i = 0; i < 10; ++i)
        list << message(QStringLiteral("m%1").arg(i));
    // A set of objects, so a message announced twice counts once. `list` keeps the messages alive,
    // so no address is used again.
    QSet<const TBVObject *> ready;
    const auto observer = NotificationCenter::defaultCenter().addObserver(
        "TBVMessageContentReady", TBVMessage::notificationObject(),
        [&](const Notification &n) { ready.insert(n.userInfo.value("TBVMessage").value<NodePtr>().get()); });
    {
        // The gate has to be closed before the first content() call, or early summaries would slip
        // through uncounted.
        std::lock_guard l(source->lock);
        source->open = false;
    }
    for (const TBVMessagePtr &m : list)
        EXPECT_TRUE(m->content().isNull());
    {
        // Every thread that could start waits at the gate; then one summary passes at a time, so
        // each thread that goes on takes the newest message still queued.
        std::unique_lock l(source->lock);
        source->changed.wait_for(l, std::chrono::seconds(5), [&] { return source->running == 4; });
        EXPECT_EQ(source->running, 4);
        // Drops the four uids taken before the gate filled up; what is recorded from here on are
        // the six that had to queue.
        source->entered.clear();
        // Each round lets one summary out, and its thread takes the next from the queue. After
        // round 6 four are left, so `running` is back at 4; after round 7 it is 3, and after round
        // 10 it is 0.
        for (int done = 1; done <= 10; ++done) {
            source->permits = 1;
            source->changed.notify_all();
            // `running` alone would not do: it is still 4 before the permit is used, and the wait
            // would end at once.
            source->changed.wait_for(l, std::chrono::seconds(5), [&] {
                return source->permits == 0 && source->running == std::min(4, 10 - done);
            });
        }
        source->open = true;
    }
    EXPECT_TRUE(pumpUntil([&] { return ready.size() == 10; }, std::chrono::seconds(10)))
        << ready.size() << " ready, order " << source->order.size();
    EXPECT_TRUE(TBVMessage::waitForFetchThreads(5000));
    NotificationCenter::defaultCenter().removeObserver(observer);
    EXPECT_LE(source->mostAtOnce, 4);
    EXPECT_EQ(TBVMessage::numberOfRunningFetchThreads(), 0);
    // The six that were still queued were taken newest first.
    QList<qint64> queued = source->entered;
    ASSERT_EQ(queued.size(), 6);
    // Messages were made in list order, so a newer one has the higher uid and newest first means
    // falling uids.
    EXPECT_TRUE(std::is_sorted(queued.begin(), queued.end(), std::greater<qint64>())) << "last in, first out";
    // Each line break becomes a space, including the last one, hence the space at the end.
    EXPECT_EQ(list.last()->content(), "first line second line ");
}

TEST_F(MessageModelTest, AMissingTextIsFetchedOncePerRequest)
{
    source->everyUidCached = false;
    const TBVMessagePtr m = message("Not cached");
    m->content();
    // The fetch is asked for only after a thread has found the text missing, so the commands can
    // be checked once the threads are done.
    ASSERT_TRUE(TBVMessage::waitForFetchThreads(5000));
    ASSERT_EQ(session()->commands, QStringList{QStringLiteral("fetchmessage %1").arg(kPriorityInteractiveFetch)});
    session()->completions.takeFirst()(SessionCommandResult{}); // fetched, yet the cache still lacks it
    ASSERT_TRUE(TBVMessage::waitForFetchThreads(5000));
    EXPECT_EQ(session()->commands.size(), 1) << "no second fetch for the same request";
    EXPECT_TRUE(m->contentLoadIfNecessary(false).isNull());

    source->cached.insert(m->uid());
    // A new call is a new request: the cache is asked again and now holds the uid.
    m->content();
    ASSERT_TRUE(TBVMessage::waitForFetchThreads(5000));
    EXPECT_TRUE(pumpUntil([&] { return !m->contentLoadIfNecessary(false).isNull(); }));
}

TEST_F(MessageModelTest, ReadMarksGoThroughTheSessionOnlyWhenTheyChange)
{
    const TBVMessagePtr read = message("read", kMessageSeen);
    const TBVMessagePtr unread = message("unread");
    ModelManager &mm = ModelManager::defaultManager();
    TBVMessage::markMessages({read}, true, false);
    ASSERT_TRUE(TBVMessage::waitForMarkThreads(5000));
    EXPECT_TRUE(session()->commands.isEmpty()) << "already read: nothing sent";

    // One of the two is unread, so the command marks the selection as read, and only the unread
    // one needs a command.
    mm.markItemsAsReadUnread({read, unread});
    ASSERT_TRUE(TBVMessage::waitForMarkThreads(5000));
    EXPECT_EQ(session()->commands, QStringList{QStringLiteral("addflags %1 1").arg(unread->uid())});
    session()->commands.clear();
    // Everything selected is read now, so the same command turns it to unread.
    mm.markItemsAsReadUnread({read});
    ASSERT_TRUE(TBVMessage::waitForMarkThreads(5000));
    EXPECT_EQ(session()->commands, QStringList{QStringLiteral("remflags %1 1").arg(read->uid())});
    read->markAsAnswered(true);
    EXPECT_EQ(session()->commands.last(), QStringLiteral("addflags %1 8").arg(read->uid()));
}

TEST_F(MessageModelTest, ManagerCommandsQueueThePipelineAndTheSharedSession)
{
    ModelManager &mm = ModelManager::defaultManager();
    const TBVMessagePtr a = message("a"), b = message("b", kMessageJunk), c = message("c", 0, other->uid());
    queue->clear(); // what making the mailboxes queued
    QVariantList changed;
    const auto observer = NotificationCenter::defaultCenter().addObserver(
        kModelManagerDidChangeMessagesJunkStatus, nullptr, [&](const Notification &n) { changed = n.userInfo.value("TBVMessages").toList(); });
    // One of the three is junk, so the whole selection becomes not junk, including the two that
    // carried neither mark.
    mm.markItemsAsJunkNotJunk({a, b, c});
    NotificationCenter::defaultCenter().removeObserver(observer);
    EXPECT_EQ(changed.size(), 3);
    QStringList junk;
    // `previousFlags` has to hold the flags from before the change: the junk bit for `b`, 0 for
    // the others.
    for (const auto &item : queue->items())
        junk << QStringLiteral("%1 %2 %3 %4").arg(item.queue).arg(item.parameters.value("msguid").toLongLong())
                    .arg(item.parameters.value("action").toString()).arg(item.parameters.value("previousFlags").toULongLong());
    EXPECT_EQ(junk, (QStringList{QStringLiteral("0 %1 markAsNotJunk 0").arg(a->uid()),
                                 QStringLiteral("0 %1 markAsNotJunk %2").arg(b->uid()).arg(kMessageJunk),
                                 QStringLiteral("0 %1 markAsNotJunk 0").arg(c->uid())}));
    EXPECT_FALSE(b->junk());

    // Classification goes ahead of learning, each request at the head.
    queue->clear();
    // Each request goes to the head, so the later call ends up in front: `c` is classified before
    // `b`, and both before `a` is learned. Of the three autoreply requests, just the one for `b`
    // is expected to remain.
    mm.autofileLearnItems({a}, 5);
    mm.autofileClassifyItems({b, c}, 3, 0.5f);
    mm.autoreplyGetCandidates(a, 4);
    mm.autoreplyGetCandidates(b, 2);
    mm.autoreplyGetCandidates(c, 0);
    QStringList order;
    for (const auto &item : queue->items())
        order << QStringLiteral("%1 %2 %3").arg(item.queue).arg(item.parameters.value("action").toString()).arg(item.parameters.value("msguid").toLongLong());
    EXPECT_EQ(order, (QStringList{QStringLiteral("3 getAutoreplyCandidates %1").arg(b->uid()),
                                  QStringLiteral("4 classify %1").arg(c->uid()),
                                  QStringLiteral("4 classify %1").arg(b->uid()),
                                  QStringLiteral("4 learn %1").arg(a->uid())}));
    queue->clear();
    mm.autofileRelearnItems({a}, 6, 5);
    mm.autofileUnlearnItems({a}, 6);
    mm.autofileAddMailbox(9);
    mm.autofileRemoveMailbox(9);
    mm.autofileRemoveAccount(-1);
    mm.runJunkMailFilterOnItems({c});
    // These requests keep the order of the calls, which is what the indexes below rely on.
    ASSERT_EQ(queue->items().size(), 6);
    EXPECT_EQ(queue->items()[0].parameters.value("oldmailbox").toLongLong(), 5);
    // A request about a mailbox names no message, so its message uid reads as 0.
    EXPECT_EQ(queue->items()[2].parameters.value("msguid").toLongLong(), 0);
    EXPECT_EQ(queue->items()[4].parameters.value("account").toLongLong(), -1);
    EXPECT_EQ(queue->items()[5].parameters.value("action").toString(), "scanAndClassify");

    // Rows and message objects defer the same messages.
    EXPECT_FALSE(mm.deferItems(QList<TBVMessagePtr>{}, 60));
    EXPECT_TRUE(mm.deferItems({a, c}, -1));
    // The empty call above sends nothing, so the two calls with messages account for both recorded
    // commands.
    EXPECT_TRUE(mm.deferItems(QList<tbv::Ref<SQLMessage>>{a->sqlMessage(), c->sqlMessage()}, -1));
    ASSERT_EQ(sharedCommands.size(), 2);
    EXPECT_EQ(sharedCommands[0].first, "defermsgs");
    EXPECT_EQ(sharedCommands[0].second, sharedCommands[1].second);
    EXPECT_EQ(sharedCommands[0].second.value("TBVMessages").toList(), (QVariantList{a->uid(), c->uid()}));
    EXPECT_EQ(sharedCommands[0].second.value("Seconds").toInt(), -1);

    // Without a mail manager the pipeline requests are dropped and nothing changes.
    restartRoot([](app::RootOptions &options) { options.overrides.mailQueue = nullptr; });
    // `a` was left as not junk by the first call, so this one would turn it to junk. With the
    // request dropped, both marks stay as they were.
    mm.markItemsAsJunkNotJunk({a});
    EXPECT_FALSE(a->junk());
    EXPECT_TRUE(a->flags() & kMessageNotJunk);
}

TEST_F(MessageModelTest, TextColourOfTwoMailboxesIsOneCommitAnnouncedPerMailbox)
{
    ModelManager &mm = ModelManager::defaultManager();
    const TBVMessagePtr a = message("a"), c = message("c", 0, other->uid());
    QMap<qint64, QSet<qint64>> changed;
    // Counted apart from the map, which would merge two posts for the same mailbox into one entry.
    int posts = 0;
    const auto observer = NotificationCenter::defaultCenter().addObserver(
        kMessagesChangedNotification, nullptr, [&](const Notification &n) {
            const MessagesChange change = MessagesChange::fromUserInfo(n.userInfo);
            EXPECT_TRUE(change.added.isEmpty() && change.removed.isEmpty() && change.flags.isEmpty());
            changed[change.mailbox] += change.changed;
            ++posts;
        });
    mm.setTextColor("#ff0000", {a, c});
    // The observer can go at once, because here the command has finished and announced its changes
    // when it returns.
    NotificationCenter::defaultCenter().removeObserver(observer);
    EXPECT_EQ(posts, 2);
    EXPECT_EQ(changed, (QMap<qint64, QSet<qint64>>{{inbox->uid(), {a->uid()}}, {other->uid(), {c->uid()}}}));
    EXPECT_EQ(a->foregroundColor(), "#ff0000");
    EXPECT_EQ(c->foregroundColor(), "#ff0000");
    EXPECT_TRUE(a->backgroundColor().isEmpty());
}

} // namespace

namespace {

// The sender lists through the model manager: the sender's address rows are listed, and taken off.
TEST_F(MessageModelTest, WhiteAndBlackListingMarkTheSendersAddress)
{
    ModelManager &mm = ModelManager::defaultManager();
    const TBVMessagePtr a = message("from ann");
    // The inbox uid is part of the address, so Eve's address differs from one inbox to another.
    const QString eveAddress = QStringLiteral("eve%1@example.org").arg(inbox->uid());
    auto eveRow = newMessage(inbox->uid(), eveAddress, QStringLiteral("from eve"), 0, "bob@example.org");
    const TBVMessagePtr eve = TBVMessage::tbvMessageWithSQLMessage(eveRow);
    auto listed = [&](const TBVMessagePtr &m) {
        tbv::Ref<SQLMessage> row = m->sqlMessage();
        // Read again from the store, so the answer shows what was saved rather than what the
        // object remembered.
        row->refreshSenderWhiteBlacklistFlagsFromDb(db);
        return QStringLiteral("%1%2").arg(row->isSenderWhitelisted() ? "white" : "").arg(row->isSenderBlacklisted() ? "black" : "");
    };
    mm.whitelistSender({a}, true);
    mm.blacklistSender({eve}, true);
    EXPECT_EQ(listed(a), QStringLiteral("white"));
    EXPECT_EQ(listed(eve), QStringLiteral("black"));
    mm.whitelistSender({a}, false);
    mm.blacklistSender({eve}, false);
    // Qt treats a null and an empty string as equal, so this means on neither list.
    EXPECT_EQ(listed(a), QString());
    EXPECT_EQ(listed(eve), QString());
}

} // namespace

namespace {

// What the main thread asks of the store while `fn` runs.
struct StoreUse {
    quint64 opens = 0, statements = 0;
    static StoreUse now() { return {storeOpensOnThisThread(), statementsRunOnThisThread()}; }
    // `before` must be the earlier reading: the counts are unsigned and would wrap round
    // otherwise.
    StoreUse since(const StoreUse &before) const { return {opens - before.opens, statements - before.statements}; }
};

// With the operations thread running, the window commands on messages (colours, sender lists, Add
// Sender to Contacts, the menu's sender-list state) neither open the store nor run a statement on
// the main thread from the call until their result is in; the store then holds each change, and the
// recoloured rows were announced.
TEST_F(MessageModelTest, CommandsOnMessagesRunOffTheMainThreadAndReachTheStore)
{
    ModelManager &mm = ModelManager::defaultManager();
    const TBVMessagePtr a = message("a"), c = message("c", 0, other->uid());
    const QString eveAddress = QStringLiteral("eve%1@example.org").arg(inbox->uid());
    const TBVMessagePtr eve = TBVMessage::tbvMessageWithSQLMessage(
        newMessage(inbox->uid(), QStringLiteral("Eve <%1>").arg(eveAddress), QStringLiteral("from eve"), 0, "bob@example.org"));
    QStringList shown;
    restartRoot([&](app::RootOptions &options) {
        options.overrides.contactsShow = [&](const ContactRecord &record) {
            shown << record.formattedName;
            return ContactsShowResult{true, {}};
        };
    });
    // Stops the thread even when an ASSERT leaves the test early. On the normal path stop() is
    // thus called twice.
    auto stop = qScopeGuard([] { ModelOperations::stop(); });
    ChangedRows changed;

    ModelOperations::start();
    // Taken after the setup, whose own use of the store on this thread must not count.
    const StoreUse before = StoreUse::now();
    bool toggled = false, listsArrived = false;
    // Empty until the callback has run; an empty string in it then means success.
    std::optional<QString> contactsError;
    mm.setTextColor("#ff0000", {a, c});
    mm.setBackgroundColor("#00ff00", {c});
    mm.toggleSenderList({a}, true, [&] { toggled = true; });
    mm.blacklistSender({eve}, true);
    mm.addSenderToContacts(a, [&](const QString &error) { contactsError = error; });
    EXPECT_FALSE(ModelManager::senderLists(eve, [&] { listsArrived = true; })) << "not known before its read";
    // Waits for every kind of result, the recoloured row of `c` included, before the counts are
    // compared.
    EXPECT_TRUE(pumpUntil([&] { return toggled && contactsError && listsArrived && changed.rows.contains(c->uid()); }));
    const StoreUse used = StoreUse::now().since(before);
    EXPECT_EQ(used.opens, 0u);
    EXPECT_EQ(used.statements, 0u);
    EXPECT_EQ(*contactsError, QString());
    // The state arrived is kept: asked again, it answers at once.
    const auto eveLists = ModelManager::senderLists(eve);
    ASSERT_TRUE(eveLists);
    EXPECT_TRUE(eveLists->blacklisted && !eveLists->whitelisted);
    // Nobody asked for Ann's lists before; the toggle has to have filled them in.
    const auto annLists = ModelManager::senderLists(a);
    ASSERT_TRUE(annLists) << "known from the toggle's own answer";
    EXPECT_TRUE(annLists->whitelisted);
    EXPECT_EQ(StoreUse::now().since(before).statements, 0u);

    // Quitting runs what is still queued before the thread ends.
    mm.setBackgroundColor("#0000ff", {a});
    mm.toggleSenderList({a}, true, {});
    ModelOperations::stop();

    EXPECT_TRUE(changed.rows.contains(a->uid()));
    const auto stored = [&](const TBVMessagePtr &m) {
        // Fetches the row by uid, so the colours are those in the store and not those of the
        // message object.
        const tbv::Ref<SQLMessage> row = SQLMessage::getObjectWithUID(m->uid(), db);
        return QStringList{row->foregroundColor(db), row->backgroundColor(db)};
    };
    EXPECT_EQ(stored(a), (QStringList{"#ff0000", "#0000ff"}));
    EXPECT_EQ(stored(c), (QStringList{"#ff0000", "#00ff00"}));
    const auto addressFlags = [&](const QString &address) {
        auto stmt = db->Statement("select flags from addresses where address = ?");
        stmt->Bind(0, address);
        // With no such address the result is -1, which has all bits set, so a missing row fails
        // both checks below instead of passing as unlisted.
        return stmt->NextRow() ? stmt->ValueInt64(0) : -1;
    };
    EXPECT_EQ(addressFlags("ann@example.org") & (kAddressWhitelisted | kAddressBlacklisted), 0) << "toggled on, then off";
    EXPECT_EQ(addressFlags(eveAddress) & (kAddressWhitelisted | kAddressBlacklisted), kAddressBlacklisted);
    EXPECT_EQ(ContactsStore::shared()->peopleWithEmail("ann@example.org").size(), 1);
    // The record shown once is the one named after the senders' group, not Ann's own.
    EXPECT_EQ(shown, QStringList{QString::fromUtf8(ContactsStore::kSendersGroupName)});
}

} // namespace
