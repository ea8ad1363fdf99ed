// New-mail notices of a background check wait for the junk stage: a notice goes out once every one
// of its rows has left the junk stage's queue value (or after 600 s), without the rows rated junk.
#include "support/EventLoop.h"

#include "app/CompositionRoot.h"
#include "core/AccountTypes.h"
#include "core/MailFlags.h"
#include "database/MailQueueService.h"
#include "database/SQLDatabase.h"
#include "database/SQLMessage.h"
#include "sessions/DatabaseSessionStore.h"
#include "sessions/IMAPSession.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace tbv;
using namespace tbv::sessions;

namespace {

struct NoticeAccount : SessionAccount {
    QString urlString() const override { return QStringLiteral("imap://notice@localhost/"); }
    int accountType() const override { return kAccountTypeIMAP; }
    int objectID() const override { return 1; }
    QString username() const override { return QStringLiteral("notice"); }
    QString serverAddress() const override { return QStringLiteral("localhost"); }
    int serverPort() const override { return 1; }
    int secureConnectionType() const override { return kSecuritySSL; }
    QString password() const override { return {}; }
};

class NewMailNotices : public ::testing::Test {
protected:
    // One data folder for the suite: the database files are registered once per process.
    static void SetUpTestSuite() { dir = new QTemporaryDir; }
    static void TearDownTestSuite() { delete dir; }

    void SetUp() override
    {
        ASSERT_TRUE(dir->isValid());
        app::RootOptions options;
        options.dataFolder = dir->path();
        options.lastLayer = app::Layer::Sessions;
        options.overrides.newMessageNotices = [this](const QVariantMap &params) { notices << params; };
        root = std::make_unique<app::CompositionRoot>(options);
        ASSERT_TRUE(root->start()) << root->error().toStdString();
        ASSERT_TRUE(store.open());
        const auto existing = store.mailboxForURL(QStringLiteral("imap://notice@localhost/INBOX"));
        mailbox = existing ? existing->id : store.createMailbox(QStringLiteral("imap://notice@localhost/INBOX"), 1, 0);
        ASSERT_GT(mailbox, 0);
        session = std::make_shared<IMAPSession>(std::make_shared<NoticeAccount>(), root->sessionServices(), false);
    }
    void TearDown() override
    {
        session.reset();
        root.reset();
    }

    AccountSession::NewMessage arrive(const QString &subject)
    {
        // Queued for the junk stage (worker 0), as a session stores new mail.
        const qint64 row = store.addMessage(mailbox, {.subject = subject}, 0, 0, QString());
        EXPECT_GT(row, 0);
        return {row, QStringLiteral("sender@example.org"), subject, 0};
    }

    // What the junk stage does to a row: its verdict in the flags, the next stage's queue value.
    void rate(qint64 row, bool junk)
    {
        SQLDatabase *db = openDB(MessagesDB);
        tbv::Ref<SQLMessage> m = SQLMessage::getObjectWithUID(row, db);
        ASSERT_TRUE(m.get());
        ASSERT_GE(m->updateFlags(m->flags() | (junk ? kMessageJunk : kMessageNotJunk), db), 0);
        ASSERT_GE(m->updateQueue(MailQueueService::queueID(1), db), 0);
        ASSERT_GT(m->saveToDB(db), 0);
    }

    // The notices posted after one release at `now` (they arrive on the main thread); when none is
    // expected, the loop runs a short while so that a wrong one would show.
    QList<QVariantMap> releaseAt(qint64 now, bool expected = false)
    {
        notices.clear();
        session->releaseDelayedNotices(now);
        if (expected)
            test::pumpUntil([this] { return !notices.isEmpty(); });
        else
            test::pumpFor(std::chrono::milliseconds(300));
        return notices;
    }

    static inline QTemporaryDir *dir = nullptr;
    std::unique_ptr<app::CompositionRoot> root;
    DatabaseSessionStore store;
    qint64 mailbox = 0;
    std::shared_ptr<IMAPSession> session;
    QList<QVariantMap> notices;
};

TEST_F(NewMailNotices, WaitForTheJunkStageAndLeaveOutJunk)
{
    const qint64 start = QDateTime::currentSecsSinceEpoch();
    const auto spam = arrive(QStringLiteral("cheap pills"));
    const auto letter = arrive(QStringLiteral("minutes of the meeting"));
    session->notifyOfNewMessages({spam, letter}, false);

    EXPECT_TRUE(releaseAt(start + 5).isEmpty()) << "neither row has been rated";
    rate(letter.uid, false);
    EXPECT_TRUE(releaseAt(start + 10).isEmpty()) << "one row still waits for the junk stage";
    rate(spam.uid, true);
    const QList<QVariantMap> posted = releaseAt(start + 15, true);
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(posted.first().value(QStringLiteral("clickContext")).toLongLong(), letter.uid) << "junk is left out";
    EXPECT_TRUE(releaseAt(start + 20).isEmpty()) << "a notice goes out once";
}

TEST_F(NewMailNotices, GoOutAfter600SecondsWithoutTheJunkStage)
{
    const auto first = arrive(QStringLiteral("first")), second = arrive(QStringLiteral("second"));
    session->notifyOfNewMessages({first, second}, false);
    // The notice was filed at this second or the one before.
    const qint64 filed = QDateTime::currentSecsSinceEpoch();
    EXPECT_TRUE(releaseAt(filed + 599).isEmpty());
    const QList<QVariantMap> posted = releaseAt(filed + 601, true);
    ASSERT_EQ(posted.size(), 1);
    EXPECT_FALSE(posted.first().contains(QStringLiteral("clickContext"))) << "one notice for both messages";
}

TEST_F(NewMailNotices, UserActionAndVanishedRows)
{
    const qint64 start = QDateTime::currentSecsSinceEpoch();
    // A user's own check announces at once, rated or not.
    session->notifyOfNewMessages({arrive(QStringLiteral("asked for"))}, true);
    EXPECT_TRUE(test::pumpUntil([this] { return notices.size() == 1; }));
    // A row deleted before its rating is not announced.
    const auto gone = arrive(QStringLiteral("deleted at once"));
    session->notifyOfNewMessages({gone}, false);
    ASSERT_TRUE(store.removeMessage(gone.uid));
    EXPECT_TRUE(releaseAt(start + 5).isEmpty());
}

} // namespace
