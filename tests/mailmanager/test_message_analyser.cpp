// The message analyser: the words it stores, and the clean-up of word records whose messages are
// gone, over a data folder whose name holds a double quote.
#include "mailmanager/MessageAnalyser.h"
#include "support/EventLoop.h"
#include "support/PipelineFakes.h"
#include "support/StoreFixture.h"

#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLToken.h"

using namespace tbv;

namespace {

// Counting ignores case and accents: "Budget", "BUDGET" and "budget," with its comma all fall
// under "budget", and "Müller" and "Muller" share "muller". Words of two letters are dropped. The
// second half feeds 1000 distinct words to reach the cap of 300 entries.
TEST(MessageAnalyserWords, CountsFoldsAccentsAndKeepsTheFirst300)
{
    const auto words = MessageAnalyser::collectWords(
        QStringLiteral("Budget budget BUDGET budget budget, Müller met Muller at ok go. ").toUtf8());
    QMap<QString, int> counts;
    for (const auto &[w, n] : words)
        counts[w] = n;
    EXPECT_EQ(counts.value(QStringLiteral("budget")), 5);
    EXPECT_EQ(counts.value(QStringLiteral("muller")), 2);
    EXPECT_EQ(counts.value(QStringLiteral("met")), 1);
    EXPECT_FALSE(counts.contains(QStringLiteral("ok")));
    EXPECT_FALSE(counts.contains(QStringLiteral("at")));

    QByteArray many;
    // Writes i in base 26, lowest digit first, padded with "a" to four letters: 0 gives "aaaa", 27
    // gives "bbaa", 299 gives "nlaa". Each i below 1000 gets its own word, long enough not to be
    // dropped as too short.
    auto word = [](int i) {
        QByteArray w;
        for (int n = i; w.size() < 4 || n; n /= 26)
            w += char('a' + n % 26);
        return w;
    };
    for (int i = 0; i < 1000; ++i)
        many += word(i) + ' ';
    // Repeats the first, the 300th and the 301st word. The first two must reach a count of 2, so
    // known words are still counted once the list is full, while word(300) must not get in.
    many += word(0) + ' ' + word(299) + ' ' + word(300);
    const auto capped = MessageAnalyser::collectWords(many);
    // Stops here on a wrong size, since first() and last() need a list that isn't empty.
    ASSERT_EQ(capped.size(), 300);
    EXPECT_EQ(capped.first(), qMakePair(QString::fromLatin1(word(0)), 2));
    EXPECT_EQ(capped.last(), qMakePair(QString::fromLatin1(word(299)), 2));
}

class OrphanTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static, so the folder outlives this function and is still there when the tests open
        // their databases.
        static QTemporaryDir home;
        const QString folder = home.path() + QStringLiteral("/data \"quoted\"");
        QDir().mkpath(folder);
        useDataFolder(folder);
        ASSERT_EQ(InitMailDBs(), 0);
    }
};

TEST_F(OrphanTest, RemovesRecordsOfGoneMessagesInBatchesAndYields)
{
    SQLDatabase *db = openDB(MessagesDB);
    SQLDatabase *tokens = openDB(TokensDB);
    ASSERT_TRUE(db && tokens);
    // Proves that the quote really is part of the database path; without it the test would pass
    // without trying that case.
    ASSERT_TRUE(getDBFile(MessagesDB).contains(u'"'));
    auto box = SQLMailbox::createMailbox(tbv::UrlString(QStringLiteral("imap://u@h.example/Orphans")), 1, 0, db);
    tbv::Ref<SQLMessage> kept = SQLMessage::initMessage({.sender = QStringLiteral("a@b.example"),
        .subject = QStringLiteral("kept"), .dateSent = QDateTime::currentDateTimeUtc(), .size = 10},
        box->uid(), QString(), QString(), db);
    ASSERT_TRUE(kept);
    SQLToken::addToken(QStringLiteral("kept"), 1, kept->uid(), tokens);
    // 120 messages that no longer exist, above the kept one.
    for (qint64 id = kept->uid() + 1000; id < kept->uid() + 1120; ++id)
        SQLToken::addToken(QStringLiteral("gone"), 1, id, tokens);

    // One analyser serves all the calls, because it keeps the position of the pass between them.
    MessageAnalyser analyser;
    int calls = 0;
    // New work arrives during the second batch: it stops at once and picks up there later.
    const int first = analyser.removeOrphans(tokens, {});
    EXPECT_EQ(first, 50); // a batch of gone messages; the kept one is never looked at
    // The callback answers false ten times and true on the eleventh call, so ten records go before
    // the batch stops: it is asked before each removal.
    const int yielded = analyser.removeOrphans(tokens, [&] { return ++calls > 10; });
    EXPECT_EQ(yielded, 10);
    int total = first + yielded;
    // 60 of the 120 records are left here. The limit of 20 rounds turns a pass that never
    // completes into a failure instead of a hang.
    for (int i = 0; i < 20 && !analyser.orphanPassComplete(); ++i)
        total += analyser.removeOrphans(tokens, {});
    EXPECT_TRUE(analyser.orphanPassComplete());
    EXPECT_EQ(total, 120);
    EXPECT_TRUE(SQLToken::hasTokenForMessage(kept->uid(), tokens));
    EXPECT_FALSE(SQLToken::hasTokenForMessage(kept->uid() + 1000, tokens));
    EXPECT_FALSE(SQLToken::hasTokenForMessage(kept->uid() + 1119, tokens));
}

TEST_F(OrphanTest, WorkerStoresWordsOnceSkipsJunkAndPassesOn)
{
    using namespace std::chrono_literals;
    SQLDatabase *db = openDB(MessagesDB);
    SQLDatabase *tokens = openDB(TokensDB);
    auto box = SQLMailbox::createMailbox(tbv::UrlString(QStringLiteral("imap://u@h.example/Words")), 1, 0, db);
    // Saves the row with queue value 20, then caches its text under the new uid, so the row has to
    // exist first. The body holds "budget" five times and "Müller" once, which the counts below
    // rely on.
    auto make = [&](const QString &subject, quint32 flags) {
        tbv::Ref<SQLMessage> m = SQLMessage::initMessage({.sender = QStringLiteral("a@b.example"), .subject = subject,
            .dateSent = QDateTime::currentDateTimeUtc(), .size = 10, .flags = quint64(flags)},
            box->uid(), QString(), QString(), db);
        m->updateQueue(20, db);
        m->saveToDB(db);
        tbv::test::cacheMessageText(m->uid(), box->url().toString(),
                                    ("From: a@b.example\r\nSubject: " + subject.toUtf8()
                                     + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBudget budget budget budget budget for Müller\r\n"));
        return m;
    };
    auto plain = make(QStringLiteral("plan"), 0);
    auto junk = make(QStringLiteral("offer"), 0x80);
    MailManager::Options options;
    options.sessions = std::make_shared<tbv::test::FakePipelineSessions>();
    auto last = std::make_shared<tbv::test::RecordingStage>();
    // Recorders fill all five slots first; then the real analyser takes slot 3 and the recorder
    // the test reads takes slot 4.
    for (int i = 0; i < 5; ++i)
        options.stages[i] = std::make_shared<tbv::test::RecordingStage>();
    options.stages[3] = std::make_shared<MessageAnalyser>();
    options.stages[4] = last;
    options.startDelayUnitMs = 0;
    auto manager = std::make_shared<MailManager>(options);
    manager->start();
    manager->addMessage(plain->uid(), 3);
    manager->addMessage(junk->uid(), 3);
    manager->addMessage(plain->uid(), 3, {{MailQueueKey::action, QStringLiteral("getAutoreplyCandidates")}});
    manager->addMessage(plain->uid(), 3); // a second scan stores nothing more
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return last->snapshot().size() == 3; }, 10s));
    // The workers are shut down before the test reads the tables they write to.
    manager->shutdown();
    // Gives the stored count of a word in one message, -1 when there is no such row and -2 when
    // the statement can't be prepared, so neither case passes for a real count.
    auto count = [&](const char *word, qint64 message) {
        auto stmt = tokens->Statement("select s.token_count from sources s join tokens t on t.ROWID = s.token_id "
                                      "where t.token = ? and s.message_id = ?");
        if (!stmt)
            return qint64(-2);
        stmt->Bind(0, word);
        stmt->Bind(1, (long long)message);
        return stmt->NextRow() ? stmt->ValueInt64(0) : qint64(-1);
    };
    // Still 5 although the message was queued three times: a repeated scan neither adds to the
    // count nor replaces it with another.
    EXPECT_EQ(count("budget", plain->uid()), 5);
    EXPECT_EQ(count("muller", plain->uid()), 1);
    EXPECT_FALSE(SQLToken::hasTokenForMessage(junk->uid(), tokens));
    // Both went on to the auto-filer (which handed them to the end).
    EXPECT_EQ(plain->queue(), 40);
    // The row was saved with 20, so 40 shows that junk moves on through the queue even though none
    // of its words are stored.
    EXPECT_EQ(junk->queue(), 40);
}

} // namespace
