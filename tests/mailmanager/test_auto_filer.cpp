// The auto-filer over real cache folders: what it learns, how counts follow a move, and the limit
// of 50 corpora per filter.
#include "mailmanager/AutoFilingAnalyser.h"
#include "support/EventLoop.h"
#include "support/PipelineFixture.h"

#include "database/SQLProperty.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace tbv;
using namespace tbv::test;
using namespace std::chrono_literals;

namespace {

// The feature total of a corpus file; -1 when there is none.
qint64 corpusTotal(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = f.readAll();
    std::unique_ptr<HashTableEntry[]> table;
    uint32_t total = 0;
    if (OsbBayesFilter::ParseCorpusData(std::string_view(bytes.constData(), size_t(bytes.size())),
                                        AutoFilingAnalyser::kFileVersion, table, total) != 0)
        return -2;
    return total;
}

class AutoFilerTest : public PipelineStoreTest {
protected:
    void SetUp() override
    {
        PipelineStoreTest::SetUp();
        accounts->list = {AccountSummary{1, 102, QStringLiteral("imap://user@mail.example.org/"), QString(), QString()}};
        UserDefaults::standard().setObject(QStringLiteral("autofiler"), QVariantMap{{QStringLiteral("enable"), true}});
    }
    std::shared_ptr<MailManager> start(std::function<double()> clock = {})
    {
        return startPipeline({{4, std::make_shared<AutoFilingAnalyser>()}},
                             [&](MailManager::Options &options) { options.clock = std::move(clock); });
    }

    qint64 filed(const SQLMailbox &box, int n) { return filedWith(box, n, QStringLiteral("x@example.org"), QStringLiteral("m%1").arg(n), 30); }
    // A message of the mailbox with invoice text (or a holiday's), at the given queue value.
    qint64 filedWith(const SQLMailbox &box, int n, const QString &from, const QString &subject, int queue, bool holiday = false)
    {
        tbv::Ref<SQLMessage> m = rowInQueue(box.uid(), queue, subject, 0, from);
        const QString text = holiday ? QStringLiteral("Summer holiday flights hotel booking beach island ferry tickets %1")
                                     : QStringLiteral("Quarterly invoice payment reminder number %1 for accounting department");
        cacheMessageText(m->uid(), box.url().toString(),
                         QStringLiteral("From: %1\r\nSubject: %2\r\n\r\n%3\r\n").arg(from, subject, text.arg(n)).toUtf8());
        return m->uid();
    }
    // The notices of the classifier while `run` goes on, until `count` came.
    QList<QVariantMap> classifiedNotices(int count, const std::function<void()> &run)
    {
        QList<QVariantMap> notices;
        const auto observer = NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("AutofilerClassifyMessageNotification"), nullptr, [&](const Notification &n) { notices << n.userInfo; });
        run();
        pumpUntil([&] { return notices.size() >= count; }, 10s);
        NotificationCenter::defaultCenter().removeObserver(observer);
        return notices;
    }

    qint64 totalOf(const SQLMailbox &box) { return corpusTotal(AutoFilingAnalyser::corpusFilePath(box.uid(), db)); }
    qint64 at40(qint64 uid) { return scalar("select queue from messages where ROWID=?", {uid}); }
};

TEST_F(AutoFilerTest, LearnsFiledMailAndMovesCountsButNotIntoTrashOrFromTheInbox)
{
    auto inbox = newMailbox(1, kMailboxInbox);
    auto a = newMailbox();
    auto b = newMailbox();
    auto trash = newMailbox();
    sessions->defaultMailboxes.insert(QStringLiteral("Trash"), trash->url().toString());
    auto manager = start();
    const qint64 newMail = filed(*inbox, 1);
    const qint64 kept = filed(*a, 2);
    manager->addMessage(newMail, 4);
    manager->addMessage(kept, 4);
    ASSERT_TRUE(pumpUntil([&] { return totalOf(*a) > 0; }, 5s));
    EXPECT_EQ(at40(newMail), 40);
    EXPECT_EQ(at40(kept), 40);
    EXPECT_EQ(totalOf(*inbox), -1);
    const qint64 learned = totalOf(*a);

    manager->addMessage(kept, 4, {{MailQueueKey::action, QStringLiteral("relearn")}, {MailQueueKey::oldmailbox, a->uid()},
                                  {MailQueueKey::mailbox, b->uid()}});
    ASSERT_TRUE(pumpUntil([&] { return totalOf(*b) == learned && totalOf(*a) == 0; }, 5s))
        << totalOf(*a) << " " << totalOf(*b);

    manager->addMessage(kept, 4, {{MailQueueKey::action, QStringLiteral("relearn")}, {MailQueueKey::oldmailbox, b->uid()},
                                  {MailQueueKey::mailbox, trash->uid()}});
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(totalOf(*b), learned);
    EXPECT_EQ(totalOf(*trash), -1);
}

// An auto-filer that never reaches an idle moment nor its clean-up, as one whose process is killed
// while its queue is still full.
class NeverIdleAutoFiler : public AutoFilingAnalyser {
public:
    void idle(StageContext &) override {}
    void cleanUp(StageContext &) override {}
};

TEST_F(AutoFilerTest, WhatIsLearntIsWrittenOnTheWayWhileTheQueueIsFull)
{
    auto box = newMailbox();
    auto manager = startPipeline({{4, std::make_shared<NeverIdleAutoFiler>()}});
    QList<qint64> rows;
    for (int i = 0; i < AutoFilingAnalyser::kLearnedPerSave + 10; ++i)
        rows << filed(*box, i);
    for (qint64 uid : rows)
        manager->addMessage(uid, 4);
    ASSERT_TRUE(pumpUntil([&] { return at40(rows.last()) == 40; }, 60s));
    EXPECT_GT(totalOf(*box), 0) << "nothing learnt was written before the queue ran dry";
}

// A corpus cut exactly after a record reads like a whole one but for its total: it is kept aside
// as written, never overwritten by the next table.
TEST_F(AutoFilerTest, ACorpusCutAtARecordBoundaryIsKeptAsideNotOverwritten)
{
    auto a = newMailbox();
    auto manager = start();
    manager->addMessage(filed(*a, 1), 4);
    ASSERT_TRUE(pumpUntil([&] { return totalOf(*a) > 0; }, 5s));
    const qint64 learned = totalOf(*a);
    MailManager::uninstall();
    manager.reset();

    const QString path = AutoFilingAnalyser::corpusFilePath(a->uid(), db);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    ASSERT_GT(bytes.size(), 8 + 16 * 3);
    bytes.chop(16 * ((bytes.size() - 8) / 16 * 2 / 5)); // two fifths of its records, whole ones
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    EXPECT_EQ(totalOf(*a), -2);

    manager = start();
    manager->addMessage(filed(*a, 2), 4);
    ASSERT_TRUE(pumpUntil([&] { return totalOf(*a) > 0; }, 5s));
    EXPECT_EQ(totalOf(*a), learned); // a new table of the one message, not the cut one's total plus it
    const QStringList aside = QDir(QFileInfo(path).path()).entryList({QStringLiteral("autofileCorpus.dat.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QFileInfo(path).dir().filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), bytes);
}

// "classify": the message's stored suggestions first, then the classifier's best matches (three at
// most and a threshold of 0.1 where the request gives none usable); the notice names the message,
// which goes on to the end of the pipeline.
TEST_F(AutoFilerTest, ClassifyNamesStoredSuggestionsThenTheBestMatchAndPassesTheMessageOn)
{
    auto inbox = newMailbox(1, kMailboxInbox);
    auto invoices = newMailbox();
    auto holidays = newMailbox();
    auto earlier = newMailbox();
    auto manager = start();
    for (int n = 0; n < 3; ++n) {
        manager->addMessage(filed(*invoices, n), 4);
        manager->addMessage(filedWith(*holidays, n, QStringLiteral("travel@example.org"), QStringLiteral("Trip"), 30, true), 4);
    }
    ASSERT_TRUE(pumpUntil([&] { return totalOf(*invoices) > 0 && totalOf(*holidays) > 0; }, 5s));
    const qint64 message = filedWith(*inbox, 9, QStringLiteral("new@example.org"), QStringLiteral("Question"), 40);
    tbv::Ref<SQLMessage> row = SQLMessage::getObjectWithUID(message, db);
    row->addAutoFilingSuggestion(earlier->uid(), db);
    row->updateQueue(30, db);
    row->saveToDB(db);
    const QList<QVariantMap> notices = classifiedNotices(1, [&] {
        manager->addMessage(message, 4, {{MailQueueKey::action, QStringLiteral("classify")}, {MailQueueKey::maxClassifications, 0},
                                         {MailQueueKey::classificationThreshold, 0}}, true);
    });
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].value(QStringLiteral("classifiedMessage")).toLongLong(), message);
    const QVariantList mailboxes = notices[0].value(QStringLiteral("mailboxes")).toList();
    ASSERT_GE(mailboxes.size(), 2) << "no best match: the maximum of 0 was taken as given";
    EXPECT_EQ(mailboxes[0].toLongLong(), earlier->uid());
    EXPECT_EQ(mailboxes[1].toLongLong(), invoices->uid());
    EXPECT_LE(mailboxes.size(), 4);
    ASSERT_TRUE(pumpUntil([&] { return at40(message) == 40; }, 5s));
}

// When the pipeline is idle the auto-filer classifies old mail again, one message after another from
// the stored position; a message that the classifier would file elsewhere is learned again where it
// lies (and stays where it is).
TEST_F(AutoFilerTest, IdleRecheckLearnsAgainAMessageTheClassifierWouldFileElsewhere)
{
    auto invoices = newMailbox();
    auto holidays = newMailbox();
    std::atomic<double> clock{1000};
    auto manager = start([&] { return clock.load(); });
    for (int n = 0; n < 3; ++n)
        manager->addMessage(filed(*invoices, n), 4);
    manager->addMessage(filedWith(*holidays, 0, QStringLiteral("travel@example.org"), QStringLiteral("Trip"), 30, true), 4);
    ASSERT_TRUE(pumpUntil([&] { return totalOf(*invoices) > 0 && totalOf(*holidays) > 0; }, 5s));
    const qint64 before = totalOf(*holidays);
    // Filed among the holidays, never learned there, and about invoices.
    const qint64 misfiled = filedWith(*holidays, 7, QStringLiteral("x@example.org"), QStringLiteral("m7"), 40);
    SQLProperty::setPropertyForKey(QStringLiteral("autofileNextID"), misfiled, db);
    clock = 1121; // more than 120 s after the start: the idle duties begin
    ASSERT_TRUE(pumpUntil([&] { return totalOf(*holidays) > before; }, 40s)) << "not learned again";
    EXPECT_EQ(at40(misfiled), 40);
}

TEST_F(AutoFilerTest, FiftyFirstMailboxDropsTheLeastRecentlyUsedCorpusAfterWritingIt)
{
    std::vector<tbv::Ref<SQLMailbox>> boxes;
    for (int i = 0; i < 51; ++i)
        boxes.push_back(newMailbox());
    auto manager = start();
    for (int i = 0; i < 51; ++i)
        manager->addMessage(filed(*boxes[i], i), 4);
    // The first corpus left the filter before the queue ran dry: only its own write can have made its file.
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto &box : boxes)
            if (totalOf(*box) <= 0)
                return false;
        return true;
    }, 15s));
}

} // namespace
