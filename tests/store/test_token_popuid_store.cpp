/*
 * Tests the token store and the POP uid store against real database files. Words are added and
 * removed through SQLToken, while their totals are read back with plain SQL from the tokens table,
 * which shows what the database made of the change. The POP uid test registers two files of its
 * own and checks that objects, status and message links stay with the file they belong to.
 */
#include "support/StoreFixture.h"

#include "database/SQLPopUID.h"
#include "database/SQLToken.h"

using namespace tbv;

class TokenStoreTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        tokens = openDB(TokensDB);
        ASSERT_NE(tokens, nullptr);
    }
    // The column is put into the SQL text because SQLite binds values, not names; the word itself
    // is bound. -1 means that the token has no row.
    qint64 tokenValue(const char *column, const QString &token)
    {
        auto stmt = tokens->Statement(QByteArray("select ") + column + " from tokens where token = ?");
        stmt->Bind(0, token);
        qint64 v = -1;
        if (stmt->NextRow()) {
            v = stmt->ValueInt64(0);
            stmt->Reset();
        }
        return v;
    }
    SQLDatabase *tokens = nullptr;
};

TEST_F(TokenStoreTest, TriggersKeepTotalsAndDropUnusedTokens)
{
    const QString t = QStringLiteral("quarterly");
    SQLToken::addToken(t, 3, 1001, tokens);
    // A message's words together: the known one counted on, the new one made.
    EXPECT_EQ(SQLToken::addTokens({{t, 5}, {QStringLiteral("figures"), 2}}, 1002, tokens), 0);
    // `count` goes up by one for a message with the word, `occurrence` by its uses there: 3 from
    // 1001 and 5 from 1002 give 2 and 8. Removing 1001 leaves 1 and 5, and removing 1002 drops the
    // row.
    EXPECT_EQ(tokenValue("count", t), 2);
    EXPECT_EQ(tokenValue("occurrence", t), 8);
    EXPECT_EQ(tokenValue("occurrence", QStringLiteral("figures")), 2);
    EXPECT_TRUE(SQLToken::hasTokenForMessage(1001, tokens));
    SQLToken::removeSourcesForMessage(1001, tokens);
    EXPECT_EQ(tokenValue("count", t), 1);
    EXPECT_EQ(tokenValue("occurrence", t), 5);
    // An empty list is a success with nothing to do and gives 0; a null database is an error and
    // gives -1.
    EXPECT_EQ(SQLToken::removeSourcesForMessages({}, tokens), 0);
    EXPECT_EQ(SQLToken::removeSourcesForMessages({1002}, nullptr), -1);
    SQLToken::removeSourcesForMessages({1002, 1003}, tokens);
    EXPECT_EQ(tokenValue("count", t), -1);
}

TEST_F(TokenStoreTest, SimilarMessagesShareDistinctiveTokens)
{
    for (const char *w : {"alpha", "beta", "gamma"}) {
        SQLToken::addToken(QString::fromLatin1(w), 1, 2001, tokens);
        SQLToken::addToken(QString::fromLatin1(w), 1, 2002, tokens);
    }
    SQLToken::addToken(QStringLiteral("lonely"), 1, 2003, tokens);
    const QList<qint64> similar = SQLToken::messagesSimilarToMessage(2001, 10, tokens);
    ASSERT_EQ(similar.size(), 2);
    EXPECT_TRUE(similar.contains(2002));
    EXPECT_TRUE(SQLToken::messagesSimilarToMessage(2003, 10, tokens).isEmpty());
    EXPECT_EQ(SQLToken::percentMessagesWithTokenID(1, 0, tokens), 0.0f);
}

TEST_F(TokenStoreTest, PopUIDsPerFileStatusAndDownloadDate)
{
    QTemporaryDir dir;
    const int first = registerDBFile(dir.filePath(QStringLiteral("a-popuids.db")));
    const int second = registerDBFile(dir.filePath(QStringLiteral("b-popuids.db")));
    SQLDatabase *a = openDB(first);
    SQLDatabase *b = openDB(second);
    SQLPopUID::createDBTable(a);
    SQLPopUID::createDBTable(b);
    auto pa = SQLPopUID::createPopUIDWithPopUID(QStringLiteral("uid-a"), 1, a);
    auto pb = SQLPopUID::createPopUIDWithPopUID(QStringLiteral("uid-b"), 1, b);
    ASSERT_TRUE(pa && pb);
    EXPECT_EQ(pa->uid(), pb->uid());
    // The two files number their rows independently, so both objects have the same uid; a lookup
    // by uid alone could hand out the other file's object.
    EXPECT_NE(SQLPopUID::getObjectWithUID(pa->uid(), a).get(), SQLPopUID::getObjectWithUID(pb->uid(), b).get());
    EXPECT_EQ(pa->saveToDB(a), 0); // nothing to write
    pa->setStatus(1);
    EXPECT_FALSE(pa->downloadDate().isValid());
    pa->setMessageUID(77);
    pa->setStatus(2);
    const QDateTime stamped = pa->downloadDate();
    EXPECT_TRUE(stamped.isValid());
    // Status 1 set no date and status 2 did; a later status must leave that date as it is.
    pa->setStatus(4);
    EXPECT_EQ(pa->downloadDate(), stamped);
    ASSERT_EQ(pa->saveToDB(a), pa->uid());
    EXPECT_EQ(SQLPopUID::getObjectWithDBUID(77, a).get(), pa.get());
    EXPECT_EQ(SQLPopUID::getUIDForMessageUID(78, a), 0);
    EXPECT_EQ(SQLPopUID::popUIDsArray(a, 4), QList<qint64>{pa->uid()});
    EXPECT_EQ(SQLPopUID::popUIDsArray(a, kPopUIDAnyStatus).size(), 1);
    const auto all = SQLPopUID::popUIDsDictionary(b);
    ASSERT_TRUE(all.contains(QStringLiteral("uid-b")));
    // pb turns invalid through the dictionary because both refer to the same object, not to
    // copies. It can still be removed from the database afterwards.
    SQLPopUID::invalidatePopUIDs(all);
    EXPECT_FALSE(pb->valid());
    ASSERT_TRUE(pb->removeFromDB(b));
    EXPECT_TRUE(SQLPopUID::popUIDsArray(b, kPopUIDAnyStatus).isEmpty());
}
