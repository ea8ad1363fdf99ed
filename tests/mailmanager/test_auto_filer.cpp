// The auto-filer over real cache folders: what it learns, how counts follow a move, and the limit
// of 50 corpora per filter.
#include "mailmanager/AutoFilingAnalyser.h"
#include "support/EventLoop.h"
#include "support/PipelineFixture.h"

#include "platform/UserDefaults.h"

#include <QFile>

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
    std::shared_ptr<MailManager> start() { return startPipeline({{4, std::make_shared<AutoFilingAnalyser>()}}); }

    qint64 filed(const SQLMailbox &box, int n)
    {
        tbv::Ref<SQLMessage> m = rowInQueue(box.uid(), 30, QStringLiteral("m%1").arg(n), 0, QStringLiteral("x@example.org"));
        cacheMessageText(m->uid(), box.url().toString(),
                         QStringLiteral("From: x@example.org\r\nSubject: invoice %1\r\n\r\n"
                                        "Quarterly invoice payment reminder number %1 for accounting department\r\n")
                             .arg(n)
                             .toUtf8());
        return m->uid();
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
