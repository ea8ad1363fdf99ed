// The message analyser's answer to "getAutoreplyCandidates": the notification that carries the
// answers the user wrote to the message and to messages like it.
#include "mailmanager/MessageAnalyser.h"
#include "support/EventLoop.h"
#include "support/PipelineFakes.h"
#include "support/StoreFixture.h"

#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

using namespace tbv;
using namespace tbv::test;
using namespace std::chrono_literals;

namespace {

// Sends reply-candidate requests through a real MailManager and checks the notifications that come
// back. The fixture sets up one account whose address decides which stored messages are the user's
// own. The test stores a question, its answers and a message without any, then queues requests
// directly at stage 3, where the analyser sits. It pumps the event loop until the notices have
// arrived and compares them in the order of the requests. A recording stage behind the analyser
// shows that nothing travels further.
class ReplyCandidatesTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // Touches only rows that are in the store at this point; messages the test creates later
        // keep their own queue value.
        db->DirectStatement("update messages set queue=40");
        accounts->list = {AccountSummary{1, 101, QStringLiteral("imap://me@mail.example.org/"), QStringLiteral("me@example.org"), QString()}};
        UserDefaults::standard().setObject(QStringLiteral("brain"), QVariantMap{{QStringLiteral("enable"), true}});
    }
    void TearDown() override
    {
        // The manager goes first, because its stages work on the store that the base class then
        // takes down.
        MailManager::uninstall();
        StoreTest::TearDown();
    }
};

TEST_F(ReplyCandidatesTest, TheNoticeNamesTheMessageAndTheUsersOwnAnswersUpToTheMaximumOrNone)
{
    auto box = newMailbox();
    // Ties the thread together: the question passes this text as its own id in the last argument,
    // the answers pass it one place earlier, as the message they reply to.
    const QString id = QStringLiteral("<question%1@example.org>").arg(box->uid());
    auto question = newMessage(box->uid(), QStringLiteral("ann@example.org"), QStringLiteral("Budget"), 0,
                               QStringLiteral("me@example.org"), QString(), id);
    QList<qint64> answers;
    for (int i = 0; i < 4; ++i)
        answers << newMessage(box->uid(), QStringLiteral("me@example.org"), QStringLiteral("Re: Budget"), 0,
                              QStringLiteral("ann@example.org"), id)->uid();
    newMessage(box->uid(), QStringLiteral("bob@example.org"), QStringLiteral("Re: Budget"), 0, QString(), id); // not the user's
    auto lonely = newMessage(box->uid(), QStringLiteral("carl@example.org"), QStringLiteral("Alone"));

    QList<Notification> notices;
    const auto observer = NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("AutoReplyToMessageNotification"), nullptr, [&](const Notification &n) { notices << n; });
    MailManager::Options options;
    options.sessions = std::make_shared<FakePipelineSessions>();
    // Fills all five slots first; 3 and 4 are then replaced by the stage under test and by the
    // recorder that is checked at the end.
    for (int i = 0; i < 5; ++i)
        options.stages[i] = std::make_shared<RecordingStage>();
    auto last = std::make_shared<RecordingStage>();
    options.stages[3] = std::make_shared<MessageAnalyser>();
    options.stages[4] = last;
    options.startDelayUnitMs = 0;
    auto manager = MailManager::install(options);
    const QString action = QStringLiteral("getAutoreplyCandidates");
    // The checks below go by index, so the order matters: no answers, then the default maximum,
    // then a maximum of 2.
    manager->addMessage(lonely->uid(), 3, {{MailQueueKey::action, action}});
    manager->addMessage(question->uid(), 3, {{MailQueueKey::action, action}});
    manager->addMessage(question->uid(), 3, {{MailQueueKey::action, action}, {MailQueueKey::maxCandidates, 2}});
    ASSERT_TRUE(pumpUntil([&] { return notices.size() == 3; }, 10s));
    // Three notices are already there; the extra half second gives a surplus fourth one time to
    // show up.
    tbv::test::pumpFor(500ms);
    EXPECT_EQ(notices.size(), 3) << "no further notice";
    NotificationCenter::defaultCenter().removeObserver(observer);

    ASSERT_EQ(notices.size(), 3);
    const qint64 asked[] = {lonely->uid(), question->uid(), question->uid()};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(notices[i].object, static_cast<const void *>(manager.get()));
        EXPECT_EQ(notices[i].userInfo.value(QStringLiteral("autoRepliedMessage")).toLongLong(), asked[i]);
    }
    auto uids = [](const Notification &n) {
        QList<qint64> out;
        for (const QVariant &v : n.userInfo.value(QStringLiteral("replyCandidateUIDs")).toList())
            out << v.toLongLong();
        return out;
    };
    // A message nobody answered gets an empty answer, so that the toolbox stops waiting.
    EXPECT_TRUE(notices[0].userInfo.contains(QStringLiteral("replyCandidateUIDs")));
    EXPECT_TRUE(uids(notices[0]).isEmpty());
    // Four answers of the user are stored, so getting the first three proves a limit as well as
    // the order, and Bob's reply is not among them.
    EXPECT_EQ(uids(notices[1]), answers.mid(0, 3)); // three without a maximum
    EXPECT_EQ(uids(notices[2]), answers.mid(0, 2));
    // The subjects come with the candidates, in their order, so the toolbox reads no row for them.
    EXPECT_EQ(notices[1].userInfo.value(QStringLiteral("replyCandidateSubjects")).toStringList(),
              QStringList(3, QStringLiteral("Budget"))); // as the store keeps it, without its prefix
    EXPECT_TRUE(notices[0].userInfo.value(QStringLiteral("replyCandidateSubjects")).toList().isEmpty());
    EXPECT_TRUE(last->snapshot().empty()) << "a request is not passed on";
}

} // namespace
