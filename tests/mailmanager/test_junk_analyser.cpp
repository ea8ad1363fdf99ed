// The junk-mail analyser: its decision tables, the switch to active mode, and the worker over real
// cache files, messages.db and training.dat.
#include "mailmanager/JunkMailAnalyser.h"
#include "support/EventLoop.h"
#include "support/PipelineFixture.h"

#include "content/MessageCacheManager.h"
#include "database/SQLMailbox.h"
#include "database/SQLProperty.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>

using namespace tbv;
using namespace tbv::test;
using namespace std::chrono_literals;

namespace {

using K = JunkKind;
using C = JunkFilterCall;

// One case of decideJunk: what goes in, what must come back, and how far each counter moves. A
// rating of 1 or 0 also demands that the filter is asked, while -1 demands that the case is
// settled without it.
struct Row {
    K kind;
    quint64 previous;
    quint64 rowFlags;
    bool inbox;
    bool whitelisted;
    int rating; // 1 junk, 0 good, -1 must not be asked
    quint64 flags;
    C call;
    JunkStatistics delta; // start unused
};

TEST(JunkDecisions, Tables)
{
    const quint64 other = 0x1 | 0x4; // seen, flagged: kept through every change
    // The 0x40000 bit is read from the previous flags, not from the row. In row 0 it is there, so
    // falsePositives goes from 5 to 4, the bit is dropped and the filter is not asked. In row 1 it
    // is missing, so the filter is asked; it says good against the user's junk, so falseNegatives
    // goes from 5 to 6 and the bit is set. In row 2 filter and user agree, and nothing is counted.
    const std::vector<Row> rows = {
        // markAsJunk
        {K::MarkAsJunk, 0x100 | 0x40000, other | 0x100, true, false, -1, other | 0x80 | 0x20000, C::RelearnGoodToJunk, {0, 0, 0, -1, 0}},
        {K::MarkAsJunk, 0x100, other | 0x100, true, false, 0, other | 0x80 | 0x20000 | 0x40000, C::RelearnGoodToJunk, {0, 0, 0, 0, 1}},
        {K::MarkAsJunk, 0x100, other | 0x100, true, false, 1, other | 0x80 | 0x20000, C::RelearnGoodToJunk, {}},
        {K::MarkAsJunk, 0x80 | 0x40000, other | 0x80, true, false, -1, other | 0x80 | 0x20000 | 0x40000, C::None, {}},
        {K::MarkAsJunk, 0x80, other | 0x80, true, false, -1, other | 0x80 | 0x20000, C::None, {}},
        {K::MarkAsJunk, 0, other, false, true, -1, other | 0x80 | 0x20000, C::LearnJunk, {}},
        // markAsNotJunk
        {K::MarkAsNotJunk, 0x80 | 0x40000, other | 0x80, true, false, -1, other | 0x100 | 0x20000, C::RelearnJunkToGood, {0, 0, 0, 0, -1}},
        {K::MarkAsNotJunk, 0x80, other | 0x80, true, false, 1, other | 0x100 | 0x20000 | 0x40000, C::RelearnJunkToGood, {0, 0, 0, 1, 0}},
        {K::MarkAsNotJunk, 0x80, other | 0x80, true, false, 0, other | 0x100 | 0x20000, C::RelearnJunkToGood, {}},
        {K::MarkAsNotJunk, 0x100 | 0x40000, other, true, false, -1, other | 0x100 | 0x20000 | 0x40000, C::None, {}},
        {K::MarkAsNotJunk, 0, other | 0x20000, true, false, -1, other | 0x100 | 0x20000, C::LearnGood, {}},
        // relearn: flags stay
        {K::Relearn, 0, other | 0x80, true, false, -1, other | 0x80, C::LearnJunk, {}},
        {K::Relearn, 0, other | 0x100, true, false, -1, other | 0x100, C::LearnGood, {}},
        {K::Relearn, 0, other, true, false, -1, other, C::None, {}},
        // new mail and scanAndClassify
        {K::Ordinary, 0, other, false, false, -1, other, C::None, {}},
        {K::ScanAndClassify, 0, other, false, false, 1, other | 0x80, C::LearnJunk, {0, 1, 0, 0, 0}},
        {K::Ordinary, 0, other | 0x80, true, true, -1, other | 0x100, C::None, {0, 0, 1, 0, 0}},
        {K::Ordinary, 0, other | 0x100, true, false, 1, other | 0x80, C::LearnJunk, {0, 1, 0, 0, 0}},
        {K::Ordinary, 0, other | 0x40000, true, false, 0, other | 0x100, C::LearnGood, {0, 0, 1, 0, 0}},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &r = rows[i];
        // The counters begin at 5 so that a step down shows as 4; from 0 it would be hidden by the
        // lower bound tested after the loop.
        JunkStatistics stats{0, 5, 5, 5, 5};
        bool asked = false;
        // The filter is handed over as a callback, so a decision that needs no rating never runs
        // it. The flag records whether it ran, which the returned decision alone would not show.
        const JunkDecision d = decideJunk(r.kind, r.previous, r.rowFlags, r.inbox, r.whitelisted, [&] {
            asked = true;
            return r.rating == 1;
        }, stats);
        EXPECT_EQ(d.flags, r.flags) << "row " << i;
        EXPECT_EQ(d.call, r.call) << "row " << i;
        EXPECT_EQ(asked, r.rating >= 0) << "row " << i;
        // The fields are start, junk, good, falsePositives and falseNegatives, in that order.
        // Comparing the whole struct also catches a counter that moved when it should have stayed.
        const JunkStatistics expected{0, 5 + r.delta.junk, 5 + r.delta.good, 5 + r.delta.falsePositives,
                                      5 + r.delta.falseNegatives};
        EXPECT_EQ(stats, expected) << "row " << i;
    }
    // Counters never go below zero.
    JunkStatistics zero;
    // The same marks as row 0 of the table, which take one from falsePositives; here it is already
    // 0 and must stay there.
    decideJunk(K::MarkAsJunk, 0x100 | 0x40000, 0x100, true, false, [] { return false; }, zero);
    EXPECT_EQ(zero.falsePositives, 0);
}

TEST(JunkDecisions, ActiveModeSwitch)
{
    const qint64 start = 1'000'000;
    // Each refused case misses one condition, so a failure points at that condition. With 50 junk
    // and 50 good, 604801 seconds is one second past seven days and passes. 19 junk and 90 good
    // make 109 messages, yet 19 junk are too few.
    struct Case {
        int mode;
        qint64 elapsed, junk, good, fp, fn;
        bool switches;
    } cases[] = {
        {100, 604801, 50, 50, 0, 0, true},
        {100, 604800, 50, 50, 0, 0, false}, // exactly seven days
        {100, 604801, 50, 49, 0, 0, false}, // 99 messages
        {100, 604801, 20, 79, 0, 0, false}, // 20 junk, 79 good
        {100, 604801, 19, 90, 0, 0, false},
        {100, 604801, 50, 50, 2, 0, false}, // 2 % false positives
        {100, 604801, 50, 50, 1, 66, true},
        {100, 604801, 50, 50, 1, 67, false},
        {101, 604801, 50, 50, 0, 0, false},
    };
    // Only the distance from start counts: the case's elapsed seconds are added to it to make the
    // current time. The values are printed because the cases have no names.
    for (const Case &c : cases)
        EXPECT_EQ(junkTrainingDone(c.mode, {start, c.junk, c.good, c.fp, c.fn}, start + c.elapsed), c.switches)
            << c.elapsed << " " << c.junk << " " << c.good << " " << c.fp << " " << c.fn;
    JunkStatistics parsed;
    EXPECT_TRUE(parsed.parse(QStringLiteral("1700000000,3,4,1,2")));
    EXPECT_EQ(parsed, (JunkStatistics{1700000000, 3, 4, 1, 2}));
    // Four fields are one too few. The refused text must leave the earlier values alone, which the
    // text() check after it relies on.
    EXPECT_FALSE(parsed.parse(QStringLiteral("1,2,3,4")));
    EXPECT_EQ(parsed.text(), QStringLiteral("1700000000,3,4,1,2"));
}

// The number goes into the sender, subject and body, since one arg() call replaces every %1. The
// messages differ, but they share the words the filter learns from, so an unseen number such as 50
// can still be rated.
QByteArray spamText(int i)
{
    return QStringLiteral("From: Winner Desk <prizes%1@lottery-win.example>\r\nTo: you@example.org\r\n"
                          "Subject: You won the casino lottery %1\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: text/plain; charset=us-ascii\r\n\r\n"
                          "Claim your casino jackpot now! Cheap pills, free money, winner prize bonus. "
                          "Click the link to claim million dollars offer %1 unsubscribe viagra.\r\n")
        .arg(i)
        .toUtf8();
}

// The counterpart to spamText, with a mostly different vocabulary; too many shared words would
// blur the ratings that the tests expect after ten messages of each kind.
QByteArray hamText(int i)
{
    return QStringLiteral("From: Anna Colleague <anna@work.example>\r\nTo: you@example.org\r\n"
                          "Subject: Project meeting notes %1\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: text/plain; charset=us-ascii\r\n\r\n"
                          "Hello, attached are the agenda and minutes of our quarterly project meeting. "
                          "Please review the schedule, the budget report and the design document %1 before Tuesday.\r\n")
        .arg(i)
        .toUtf8();
}

class JunkAnalyserTest : public PipelineStoreTest {
protected:
    // All of this has to happen before start(): counts or statistics left by an earlier test would
    // change the ratings and the exact totals checked later. The base class goes first because it
    // provides db.
    void SetUp() override
    {
        PipelineStoreTest::SetUp();
        QFile::remove(JunkMailAnalyser::trainingFilePath());
        SQLProperty::deletePropertyForKey(QStringLiteral("JunkFilterStatistics"), db);
        UserDefaults::standard().setObject(QStringLiteral("spamfilter"),
                                           QVariantMap{{QStringLiteral("enable"), true}, {QStringLiteral("mode"), 100}});
    }
    // Only stage 0 is the real analyser. The recorder in stages[1] shows what left it, so tests
    // wait on the size of that snapshot.
    std::shared_ptr<MailManager> start() { return startPipeline({{0, std::make_shared<JunkMailAnalyser>()}}); }

    // The text is filed under the message's uid and its mailbox's URL. A failed ASSERT returns
    // from this helper only, and the calling test runs on.
    void cache(const SQLMessage &m, const SQLMailbox &box, const QByteArray &text)
    {
        ASSERT_TRUE(cacheMessageText(m.uid(), box.url().toString(), text));
    }

    // The row starts at queue value 10, the first stage's own. With cached set to false no text is
    // stored, so the analyser has to fetch it.
    tbv::Ref<SQLMessage> message(const SQLMailbox &box, const QByteArray &text, bool cached = true)
    {
        tbv::Ref<SQLMessage> m = rowInQueue(box.uid(), 10, QStringLiteral("m"), 0, QStringLiteral("x@example.org"));
        if (cached)
            cache(*m, box, text);
        return m;
    }

    // Reads the column in the store, not the cached record that flags() returns, so a change shows
    // here only once it has been saved.
    qint64 savedFlags(qint64 uid) { return scalar("select flags from messages where ROWID=?", {uid}); }

    // Trains ten of each through the user's marks, as the model queues them.
    void train(MailManager &manager, const SQLMailbox &box)
    {
        // With previous flags of 0 a mark is learnt without asking the filter and without touching
        // the statistics, as in the decision table. Tests can therefore count rated mail from zero
        // after training.
        for (int i = 0; i < 10; ++i) {
            manager.addMessage(message(box, spamText(i))->uid(), 0,
                               {{MailQueueKey::action, QStringLiteral("markAsJunk")}, {MailQueueKey::previousFlags, 0}});
            manager.addMessage(message(box, hamText(i))->uid(), 0,
                               {{MailQueueKey::action, QStringLiteral("markAsNotJunk")}, {MailQueueKey::previousFlags, 0}});
        }
        // Mail rated before all 20 marks have passed would meet a half-trained filter. Callers
        // also count on from 20 when they wait for their own items.
        ASSERT_TRUE(pumpUntil([&] { return stages[1]->snapshot().size() == 20; }, 10s));
    }

};

TEST_F(JunkAnalyserTest, TrainedFilterMarksInboxMailInStoreAndOnServer)
{
    auto folder = newMailbox();
    auto inbox = newMailbox(1, kMailboxInbox);
    auto manager = start();
    train(*manager, *folder);
    auto spam = message(*inbox, spamText(50));
    auto ham = message(*inbox, hamText(50));
    // Not in the cache: the text is fetched first, then the item comes back.
    auto uncached = message(*inbox, spamText(51), false);
    // Plays the server: the text must be in the cache before the fetch completes, or the returning
    // item would still find nothing to rate. It is set before the items are queued because the
    // worker may fetch at once.
    sessions->onFetch = [&](const QVariantMap &p) {
        EXPECT_EQ(p.value(QStringLiteral("repType")).toInt(), 1);
        cache(*uncached, *inbox, spamText(51));
    };
    sessions->completeFetchesWith = 0;
    for (qint64 uid : {spam->uid(), ham->uid(), uncached->uid()})
        manager->addMessage(uid, 0, {{MailQueueKey::incoming, true}});
    ASSERT_TRUE(pumpUntil([&] { return stages[1]->snapshot().size() == 23; }, 10s));
    ASSERT_TRUE(pumpUntil([&] { return savedFlags(uncached->uid()) & 0x80; }, 5s));
    EXPECT_EQ(sessions->fetches, 1);
    // The mask covers both verdicts, 0x80 and 0x100, and the 0x20000 and 0x40000 bits that user
    // marks can set. A result of exactly 0x80 means the filter's verdict stands alone.
    EXPECT_EQ(savedFlags(spam->uid()) & 0x60180, 0x80);
    EXPECT_EQ(savedFlags(ham->uid()) & 0x60180, 0x100);

    // Changes are grouped by message in the order they were sent, so comparing whole vectors also
    // rules out a needless removal of the opposite mark. A message without changes compares as an
    // empty vector.
    std::map<qint64, std::vector<std::pair<qint64, bool>>> server;
    {
        std::lock_guard lock(sessions->mutex);
        for (const auto &c : sessions->flagChanges)
            server[c.message].push_back({c.flags, c.add});
    }
    // Only the marks that change go to the server (neither was set before).
    EXPECT_EQ(server[spam->uid()], (std::vector<std::pair<qint64, bool>>{{0x80, true}}));
    EXPECT_EQ(server[ham->uid()], (std::vector<std::pair<qint64, bool>>{{0x100, true}}));

    // Training mode: junk goes on with the junk-mail rule skipped; user marks never carry it.
    for (const auto &s : stages[1]->snapshot()) {
        const bool skip = s.item.value(MailQueueKey::skipDefaultJunkMailRule).toBool();
        EXPECT_EQ(skip, s.uid == spam->uid() || s.uid == uncached->uid()) << s.uid;
        EXPECT_FALSE(s.item.contains(MailQueueKey::fetchError));
    }

    // The counts and statistics are saved when the queue runs dry.
    ASSERT_TRUE(pumpUntil([] { return QFile::exists(JunkMailAnalyser::trainingFilePath()); }, 5s));
    // Two junk are spam and uncached, one good is ham; the 20 training marks are not counted. The
    // property was deleted in SetUp, so it may be null until the first save.
    ASSERT_TRUE(pumpUntil([&] {
        tbv::Ref<SQLProperty> p = SQLProperty::getPropertyForKey(QStringLiteral("JunkFilterStatistics"), db);
        JunkStatistics s;
        return p && s.parse(p->value().toString()) && s.junk == 2 && s.good == 1;
    }, 5s));
}

TEST_F(JunkAnalyserTest, ScanAndClassifyOutsideTheInboxAndExpungedBeforeFetch)
{
    auto folder = newMailbox();
    auto manager = start();
    train(*manager, *folder);
    auto plain = message(*folder, spamText(60));
    auto scanned = message(*folder, spamText(61));
    manager->addMessage(plain->uid(), 0);
    manager->addMessage(scanned->uid(), 0, {{MailQueueKey::action, QStringLiteral("scanAndClassify")}});
    ASSERT_TRUE(pumpUntil([&] { return stages[1]->snapshot().size() == 22; }, 10s));
    // Items leave the stage in the order they were queued: places 0 to 19 are the training marks,
    // 20 is plain and 21 is scanned.
    const auto seen = stages[1]->snapshot();
    EXPECT_EQ(seen[20].uid, plain->uid());
    EXPECT_EQ(plain->flags() & 0x180, 0u); // new mail outside an Inbox is not rated
    // The requested scan is replaced by its result, so the next stage sees an ordinary junk mark
    // instead of scanAndClassify.
    EXPECT_EQ(seen[21].item.value(MailQueueKey::action).toString(), QStringLiteral("markAsJunk"));
    EXPECT_EQ(scanned->flags() & 0x180, 0x80u);

    // Gone from the server before its fetch: dropped, and the mailbox synchronised in full.
    auto gone = message(*folder, QByteArray(), false);
    // Set only now, as the earlier messages were cached and needed no fetch. The message below has
    // no text, so its fetch ends with this error.
    sessions->completeFetchesWith = -9989;
    manager->addMessage(gone->uid(), 0, {{MailQueueKey::action, QStringLiteral("scanAndClassify")}});
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard lock(sessions->mutex);
        return !sessions->updates.isEmpty();
    }));
    EXPECT_EQ(sessions->updates.front(), folder->url().toString() + QStringLiteral(" full"));
    // Nothing signals that an item was dropped, so an item wrongly passed on gets time to arrive
    // before the count is checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(stages[1]->snapshot().size(), 22u);
    // A dropped item does not advance its row, which stays at the first stage's value.
    EXPECT_EQ(gone->queue(), 10);
}

TEST_F(JunkAnalyserTest, UnreadableTrainingFileIsKeptAside)
{
    const QString path = JunkMailAnalyser::trainingFilePath();
    QDir dir = QFileInfo(path).dir();
    // SetUp removes only training.dat itself. Copies set aside by an earlier run would break the
    // check for exactly one below.
    for (const QString &old : dir.entryList({QStringLiteral("training.dat.unreadable-*")}))
        dir.remove(old);
    {
        // The inner scope closes the file, so its bytes are on disk before the analyser starts.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromHex("DECAFBAD000000"));
    }
    auto folder = newMailbox();
    auto manager = start();
    manager->addMessage(message(*folder, spamText(1))->uid(), 0,
                        {{MailQueueKey::action, QStringLiteral("markAsJunk")}});
    // Once the item has passed the stage, the bad file has been dealt with and the directory can
    // be listed.
    ASSERT_TRUE(pumpUntil([&] { return stages[1]->snapshot().size() == 1; }, 5s));
    const QStringList aside = dir.entryList({QStringLiteral("training.dat.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.filePath(aside.front()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray::fromHex("DECAFBAD000000"));
    // A new file is begun beside it.
    ASSERT_TRUE(pumpUntil([&] { return QFile::exists(path); }, 5s));
}

TEST_F(JunkAnalyserTest, DisabledFilterPassesItemsOnWithRowsAdvanced)
{
    // Replaces the enabled setting from SetUp and must come before start(). The mail goes to an
    // Inbox, where an enabled filter would rate it.
    UserDefaults::standard().setObject(QStringLiteral("spamfilter"), QVariantMap{{QStringLiteral("enable"), false}});
    auto inbox = newMailbox(1, kMailboxInbox);
    auto manager = start();
    auto m = message(*inbox, spamText(3));
    manager->addMessage(m->uid(), 0);
    ASSERT_TRUE(pumpUntil([&] { return stages[1]->snapshot().size() == 1; }, 5s));
    // 14 is the second stage's value: the row moves on even though the filter did nothing, so the
    // mail is not held up.
    EXPECT_EQ(stages[1]->snapshot().front().rowQueue, 14);
    EXPECT_EQ(m->flags() & 0x180, 0u);
}

} // namespace
