// The message analyser: the words it stores, and the clean-up of word records whose messages are
// gone, over a data folder whose name holds a double quote.
#include "mailmanager/MessageAnalyser.h"
#include "support/StoreFixture.h"

#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLToken.h"

using namespace tbv;

namespace {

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
    auto word = [](int i) {
        QByteArray w;
        for (int n = i; w.size() < 4 || n; n /= 26)
            w += char('a' + n % 26);
        return w;
    };
    for (int i = 0; i < 1000; ++i)
        many += word(i) + ' ';
    many += word(0) + ' ' + word(299) + ' ' + word(300);
    const auto capped = MessageAnalyser::collectWords(many);
    ASSERT_EQ(capped.size(), 300);
    EXPECT_EQ(capped.first(), qMakePair(QString::fromLatin1(word(0)), 2));
    EXPECT_EQ(capped.last(), qMakePair(QString::fromLatin1(word(299)), 2));
}

class OrphanTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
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
    ASSERT_TRUE(getDBFile(MessagesDB).contains(u'"'));
    auto box = SQLMailbox::createMailbox(tbv::UrlString(QStringLiteral("imap://u@h.example/Orphans")), 1, 0, db);
    tbv::Ref<SQLMessage> kept = SQLMessage::initMessage(QString(), QString(), 0, QStringLiteral("a@b.example"), QString(),
                                                        QStringLiteral("kept"), QDateTime::currentDateTimeUtc(),
                                                        QDateTime(), box->uid(), 0, 10, QString(), QString(), QString(),
                                                        QString(), db);
    ASSERT_TRUE(kept);
    SQLToken::addToken(QStringLiteral("kept"), 1, kept->uid(), tokens);
    // 120 messages that no longer exist, above the kept one.
    for (qint64 id = kept->uid() + 1000; id < kept->uid() + 1120; ++id)
        SQLToken::addToken(QStringLiteral("gone"), 1, id, tokens);

    MessageAnalyser analyser;
    int calls = 0;
    // New work arrives during the second batch: it stops at once and picks up there later.
    const int first = analyser.removeOrphans(tokens, {});
    EXPECT_EQ(first, 49); // the first 50 messages with records hold the kept one
    const int yielded = analyser.removeOrphans(tokens, [&] { return ++calls > 10; });
    EXPECT_EQ(yielded, 10);
    int total = first + yielded;
    for (int i = 0; i < 20 && !analyser.orphanPassComplete(); ++i)
        total += analyser.removeOrphans(tokens, {});
    EXPECT_TRUE(analyser.orphanPassComplete());
    EXPECT_EQ(total, 120);
    EXPECT_TRUE(SQLToken::hasTokenForMessage(kept->uid(), tokens));
    EXPECT_FALSE(SQLToken::hasTokenForMessage(kept->uid() + 1000, tokens));
    EXPECT_FALSE(SQLToken::hasTokenForMessage(kept->uid() + 1119, tokens));
}

} // namespace
