// The junk filter's worker killed (SIGKILL) while its queue is still full: what it learnt up to its
// last save is in training.dat, whole, and the statistics stored with it.
#include "mailmanager/JunkMailAnalyser.h"
#include "support/PipelineFakes.h"
#include "support/StoreFixture.h"

#include "bayesian/BayesianFilter.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLProperty.h"
#include "database/Transaction.h"
#include "platform/UserDefaults.h"

#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <unistd.h>

using namespace tbv;
using namespace tbv::test;
using namespace std::chrono_literals;

namespace {

constexpr int kRows = 1200;
constexpr int kKillAt = 600;    // items past the junk stage when the process dies
constexpr int kSaveWindow = 250; // messages learnt between two saves at most

// The stage after the junk filter: the process dies when it has seen kKillAt items.
class KillingStage : public PipelineStage {
public:
    const char *name() const override { return "KillingStage"; }
    QString taskLabel() const override { return QStringLiteral("kill"); }
    Outcome process(MailQueueItem &, SQLMessage *, SQLMailbox *, StageContext &) override
    {
        if (++m_seen == kKillAt)
            std::raise(SIGKILL);
        return Outcome::Drop;
    }

private:
    std::atomic<int> m_seen{0};
};

TEST(JunkKill, TrainingSurvivesAKillWithTheQueueStillFull)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static QTemporaryDir home;
    if (!qEnvironmentVariableIsSet("TBV_JUNK_KILL_DIR"))
        qputenv("TBV_JUNK_KILL_DIR", home.path().toUtf8());
    const QString folder = qEnvironmentVariable("TBV_JUNK_KILL_DIR");
    useDataFolder(folder);
    ASSERT_EQ(InitMailDBs(), 0);
    SQLDatabase *db = openDB(MessagesDB);

    EXPECT_EXIT(
        {
            UserDefaults::standard().setObject(QStringLiteral("spamfilter"),
                                               QVariantMap{{QStringLiteral("enable"), true}, {QStringLiteral("mode"), 100}});
            auto inbox = SQLMailbox::createMailbox(tbv::UrlString(QStringLiteral("imap://u@h.example/INBOX")), 1,
                                                   kMailboxInbox, db);
            QList<qint64> rows;
            Transaction transaction(db); // one commit for all rows: a commit each takes a minute
            for (int i = 0; i < kRows; ++i) {
                tbv::Ref<SQLMessage> m = SQLMessage::initMessage(
                    {.sender = QStringLiteral("a@b.example"), .subject = QStringLiteral("notes %1").arg(i),
                     .dateSent = QDateTime::currentDateTimeUtc(), .size = 10},
                    inbox->uid(), QString(), QString(), db);
                m->updateQueue(10, db);
                m->saveToDB(db);
                cacheMessageText(m->uid(), inbox->url().toString(),
                                 QStringLiteral("From: a@b.example\r\nSubject: notes %1\r\n\r\nThe minutes of meeting %1 "
                                                "and the agenda for the project review.\r\n").arg(i).toUtf8());
                rows << m->uid();
            }
            if (!transaction.commit())
                std::_Exit(3);
            MailManager::Options o;
            o.sessions = std::make_shared<FakePipelineSessions>();
            o.stages[0] = std::make_shared<JunkMailAnalyser>();
            o.stages[1] = std::make_shared<KillingStage>();
            for (int i : {2, 3, 4})
                o.stages[i] = std::make_shared<RecordingStage>();
            o.startDelayUnitMs = 0;
            o.itemPauseMs = 0;
            o.queueLeftoversAtStart = false;
            auto manager = std::make_shared<MailManager>(o);
            manager->start();
            for (qint64 uid : rows)
                manager->addMessage(uid, 0, {{MailQueueKey::incoming, true}});
            for (;;)
                ::pause(); // parked until the killing stage's SIGKILL, however late it comes
        },
        ::testing::KilledBySignal(SIGKILL), "");

    const QString path = folder + QStringLiteral("/training.dat");
    ASSERT_TRUE(QFile::exists(path)) << "nothing learnt was saved";
    static const char *const names[] = {"Ham", "Spam"};
    BayesianFilter filter(2, names);
    EXPECT_EQ(filter.LoadTrainingFile(QFile::encodeName(path).constData()), 0) << "the file is not whole";
    tbv::Ref<SQLProperty> stored = SQLProperty::getPropertyForKey(QStringLiteral("JunkFilterStatistics"), db);
    JunkStatistics statistics;
    ASSERT_TRUE(stored && statistics.parse(stored->value().toString()));
    EXPECT_GE(statistics.good, kKillAt - kSaveWindow);
    EXPECT_LE(statistics.good, kRows);
    // The file's own count of learnt mail agrees with the statistics kept beside it (a kill between
    // the two writes parts them by one window at most).
    const qint64 learnt = filter.GetDB().corpus(0).messageCount;
    EXPECT_GE(learnt, kKillAt - kSaveWindow);
    EXPECT_LE(std::abs(learnt - statistics.good), kSaveWindow) << learnt << " learnt, statistics " << statistics.good;
}

} // namespace
