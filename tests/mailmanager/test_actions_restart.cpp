// The action stage killed (SIGKILL) while its copies are being handed to the session: after the next
// start the rows go through the rules again and every action is done once, the deferrals done before
// the kill included.
#include "mailmanager/ActionPerformer.h"
#include "support/EventLoop.h"
#include "support/PipelineFakes.h"
#include "support/StoreFixture.h"

#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"

#include <QFile>

#include <csignal>

using namespace tbv;
using namespace tbv::test;
using namespace std::chrono_literals;

namespace {

const QString kCopies = QStringLiteral("imap://u@h.example/Copies");

// Writes every deferral and copy it is asked for into a log file shared by both runs; with
// killAtCopy the process dies as the first copy is asked for, before the session has made it.
class LoggingServices : public ActionServices {
public:
    LoggingServices(QString log, bool killAtCopy) : m_log(std::move(log)), m_kill(killAtCopy) {}
    bool copyMove(bool, const QString &, const QList<qint64> &rows, Done done) override
    {
        if (m_kill)
            std::raise(SIGKILL);
        for (qint64 row : rows)
            write(QStringLiteral("copy %1").arg(row));
        done({});
        return true;
    }
    bool deleteMessages(const QString &, const QVariantMap &, Done) override { return false; }
    bool deferMessages(const QList<qint64> &rows, qint64) override
    {
        for (qint64 row : rows)
            write(QStringLiteral("defer %1").arg(row));
        return true;
    }
    std::optional<QByteArray> rawMessage(qint64) override { return std::nullopt; }
    QVariantList attachments(qint64) override { return {}; }
    QString composeBody(qint64, int) override { return {}; }
    bool playSound(const QString &, std::function<void()>) override { return false; }
    void showInStatusLine(const QString &) override {}

private:
    void write(const QString &line)
    {
        QFile f(m_log);
        if (f.open(QIODevice::Append))
            f.write(line.toUtf8() + '\n');
        f.flush();
    }
    QString m_log;
    bool m_kill;
};

// What the rules give every message: a deferral and a copy.
class RulesStub : public PipelineStage {
public:
    const char *name() const override { return "RulesStub"; }
    QString taskLabel() const override { return QStringLiteral("rules"); }
    Outcome process(MailQueueItem &item, SQLMessage *, SQLMailbox *, StageContext &) override
    {
        item.insert(MailQueueKey::actionsToPerform,
                    QVariantList{QVariantMap{{"action", "deferMessage"}, {"deferredDate", 2}, {"deferredTime", 900}},
                                 QVariantMap{{"action", "copyTo"}, {"destination", kCopies}}});
        return Outcome::HandOver;
    }
};

MailManager::Options options(const QString &log, bool kill, std::function<double()> clock,
                             std::shared_ptr<RecordingStage> analyser = std::make_shared<RecordingStage>())
{
    MailManager::Options o;
    o.sessions = std::make_shared<FakePipelineSessions>();
    for (int i : {0, 4})
        o.stages[i] = std::make_shared<RecordingStage>();
    o.stages[3] = std::move(analyser);
    o.stages[1] = std::make_shared<RulesStub>();
    ActionPerformer::Options actions;
    actions.services = std::make_shared<LoggingServices>(log, kill);
    o.stages[2] = std::make_shared<ActionPerformer>(actions);
    o.startDelayUnitMs = 0;
    o.itemPauseMs = 0;
    if (clock)
        o.clock = std::move(clock);
    return o;
}

TEST(ActionRestart, EachActionOnceAfterAKill)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static QTemporaryDir home;
    if (!qEnvironmentVariableIsSet("TBV_ACTION_RESTART_DIR"))
        qputenv("TBV_ACTION_RESTART_DIR", home.path().toUtf8());
    const QString folder = qEnvironmentVariable("TBV_ACTION_RESTART_DIR");
    const QString log = folder + QStringLiteral("/actions.log");
    useDataFolder(folder);
    ASSERT_EQ(InitMailDBs(), 0);
    SQLDatabase *db = openDB(MessagesDB);
    constexpr int kRows = 12;

    EXPECT_EXIT(
        {
            auto box = SQLMailbox::createMailbox(tbv::UrlString(QStringLiteral("imap://u@h.example/INBOX")), 1, kMailboxInbox, db);
            auto manager = std::make_shared<MailManager>(options(log, true, {}));
            manager->start();
            for (int i = 0; i < kRows; ++i) {
                tbv::Ref<SQLMessage> m = SQLMessage::initMessage({.sender = QStringLiteral("a@b.example"),
                    .subject = QStringLiteral("r%1").arg(i), .dateSent = QDateTime::currentDateTimeUtc(), .size = 10},
                    box->uid(), QString(), QString(), db);
                m->updateQueue(14, db);
                m->saveToDB(db);
                manager->addMessage(m->uid(), 1, {{MailQueueKey::incoming, true}});
            }
            std::this_thread::sleep_for(10s); // the kill comes with the first batch of copies
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");

    QFile before(log);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray first = before.readAll();
    before.close();
    EXPECT_EQ(first.count("defer "), kRows) << first.constData();
    EXPECT_EQ(first.count("copy "), 0);
    EXPECT_EQ(SQLMessage::getMessagesCountMatchingQuery(QStringLiteral("messages.queue = 16"), {}, db), kRows);

    std::atomic<double> clock{0};
    auto analyser = std::make_shared<RecordingStage>();
    auto manager = std::make_shared<MailManager>(options(log, false, [&clock] { return clock.load(); }, analyser));
    manager->start();
    clock = 500; // past the recovery delays
    // Every row gets past the action stage (the stage after it sees each once).
    EXPECT_TRUE(pumpUntil([&] { return analyser->snapshot().size() >= size_t(kRows); }, 60s)) << analyser->snapshot().size();
    std::this_thread::sleep_for(1500ms); // nothing more comes
    manager->shutdown();
    QSet<qint64> seen;
    for (const auto &s : analyser->snapshot())
        seen.insert(s.uid);
    EXPECT_EQ(seen.size(), kRows);
    QFile after(log);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = after.readAll().split('\n');
    QMap<QByteArray, int> counts;
    for (const QByteArray &line : lines)
        if (!line.isEmpty())
            ++counts[line];
    EXPECT_EQ(counts.size(), 2 * kRows);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().constData();
}

} // namespace
