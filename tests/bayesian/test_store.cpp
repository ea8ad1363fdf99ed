// The arena and the token store shared by the training database and the tokenizers.
#include "bayesian/BayesianDB.h"
#include "bayesian/MemoryArenaPool.h"

#include <gtest/gtest.h>
#include <memory>

using namespace tbv;

// Tests the memory pool and the token store built on it. The pool hands out pieces of shared
// blocks; the store keeps corpora by index and tokens by exact name, with the token memory in such
// a pool. Emptying the store therefore resets the pool instead of freeing token by token.
TEST(MemoryArenaPool, BlocksAreSharedAndOversizedRequestsGetTheirOwn)
{
    MemoryArenaPool pool(8192);
    EXPECT_EQ(pool.Allocate(0), nullptr);

    char *a = static_cast<char *>(pool.Allocate(4000));
    char *b = static_cast<char *>(pool.Allocate(4000));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b, a + 4000);
    EXPECT_EQ(pool.BlockCount(), 1u);
    // Two pieces of 4000 leave 192 bytes of the 8192, too few for a third, so a second block is
    // opened.
    pool.Allocate(4000);
    EXPECT_EQ(pool.BlockCount(), 2u);
    EXPECT_EQ(pool.AllocattedSize(), 2u * 8192);

    MemoryArenaPool big(8192);
    ASSERT_NE(big.Allocate(9000), nullptr);
    EXPECT_EQ(big.AllocattedSize(), 9000u);
    EXPECT_EQ(big.UsedSize(), 9000u);

    const char text[] = "duplicate me";
    auto *copy = static_cast<char *>(pool.Duplicate(text, sizeof text));
    EXPECT_STREQ(copy, text);
}

TEST(BayesianDataStore, CorporaTokensAndReset)
{
    BayesianDB db;
    EXPECT_EQ(db.GetTokensArray(), nullptr);
    // Corpora appended one by one keep their names as the list grows.
    const char *names[] = {"Ham", "Spam", "Lists", "Work", "Family", "Travel", "News", "Bills", "Misc"};
    for (const char *name : names)
        db.AddCorpus(name);
    for (int i = 0; i < 9; ++i)
        EXPECT_STREQ(db.GetCorpusName(i), names[i]);

    // The lookup ignores case, removal by name does not.
    EXPECT_EQ(db.GetCorpusID("spam"), 1);
    EXPECT_EQ(db.GetCorpusID("nothing"), -1);
    db.RemoveCorpus("spam");
    EXPECT_EQ(db.CountCorpuses(), 9);
    db.RemoveCorpus("Spam");
    EXPECT_EQ(db.CountCorpuses(), 8);
    // Later corpora move down by one, so indexes held from before a removal no longer fit.
    EXPECT_STREQ(db.GetCorpusName(1), "Lists");
    db.RemoveCorpus(42);
    db.RemoveCorpus(-1);
    EXPECT_EQ(db.CountCorpuses(), 8);

    for (int i = 0; i < 2000; ++i)
        db.AddToken(i % 2, "token" + std::to_string(i), 1);
    EXPECT_EQ(db.CountTokens(), 2000);
    EXPECT_NE(db.FindToken("token1999"), nullptr);
    EXPECT_EQ(db.FindToken("Token1999"), nullptr);
    // The caller owns the array and frees it, but the tokens it points to stay with the store.
    // They come in the order they were added.
    std::unique_ptr<BayesianToken *[]> tokens(db.GetTokensArray());
    ASSERT_TRUE(tokens);
    EXPECT_STREQ(tokens[0]->name, "token0");
    EXPECT_STREQ(tokens[1999]->name, "token1999");

    const size_t allocated = db.m_tokenPool.AllocattedSize();
    db.RemoveAllTokens();
    EXPECT_EQ(db.CountTokens(), 0);
    EXPECT_EQ(db.m_tokenPool.UsedSize(), 0u);
    // The blocks are kept for reuse: used size falls to 0, allocated size does not change.
    EXPECT_EQ(db.m_tokenPool.AllocattedSize(), allocated);
    EXPECT_EQ(db.FindToken("token5"), nullptr);
}
