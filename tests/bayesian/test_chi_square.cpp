// The chi-square classifier and its incomplete gamma function, against values computed
// independently (closed forms and 60-digit series in Python's decimal module).
#include "bayesian/BayesianFilter.h"
#include "bayesian/IncompleteGamma.h"
#include "bayesian/Tokenizer.h"
#include "support/BayesianTestUtil.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace tbv;

// Checks the incomplete gamma function against tabulated values, then the two-corpus classifier
// that works on message tokens. Trained writes counts straight into a filter's database, and
// message() builds a tokenizer that already holds its tokens, so these tests involve no text
// parsing. ClassifyMessage leaves the per-token scores in the tokenizer and the overall
// probabilities in the filter, so both are read after it. The last test goes through real text and
// a file: one filter learns and writes when destroyed, a second one loads the result.
TEST(IncompleteGamma, MatchesIndependentValues)
{
    struct Case {
        double a, x, p;
    };
    // P(a, x): closed form for whole a, series with exact Gamma for half-integers.
    const Case cases[] = {
        {1.0, 1.0, 0.63212055882855767},     {0.5, 0.3, 0.56142197391900017},
        {0.5, 2.0, 0.95449973610364158},     {2.5, 1.0, 0.15085496391539036},
        {2.5, 6.0, 0.96521221949375813},     {3.0, 2.5, 0.45618688411667047},
        {7.5, 7.5, 0.5485827887742748},      {10.0, 3.0, 0.0011024881301154798},
        {10.0, 20.0, 0.99500458769169242},   {19.0, 19.0, 0.53051574307690386},
        {20.0, 18.0, 0.34908387201929825},   {25.0, 10.0, 4.6949381426799705e-05},
        {25.0, 30.0, 0.84275797276160835},   {100.0, 90.0, 0.15822098918643016},
        {100.0, 120.0, 0.97213626010947929}, {300.0, 280.0, 0.12260728267114314},
    };
    for (const Case &c : cases) {
        // Starts at a value the function does not return here, so the check for 0 proves that a
        // successful call sets it.
        int error = 99;
        const double p = nsIncompleteGammaP(c.a, c.x, &error);
        EXPECT_EQ(error, 0) << c.a << ", " << c.x;
        // The bound is absolute plus relative: near p = 0.995 it is about 1e-10, while for the
        // smallest entry, 4.69e-05, the absolute 1e-12 dominates.
        EXPECT_NEAR(p, c.p, 1e-12 + 1e-10 * c.p) << c.a << ", " << c.x;
    }
    int ignored = 0;
    EXPECT_NEAR(nsIncompleteGammaP(1, 1, &ignored), 1 - std::exp(-1.0), 1e-15);

    int error = 0;
    // Outside the domain the result is a fixed limit and error is -1: 1.0 for a zero or negative
    // a, 0.0 for a negative x.
    EXPECT_EQ(nsIncompleteGammaP(0, 2, &error), 1.0);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(nsIncompleteGammaP(-3, 2, &error), 1.0);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(nsIncompleteGammaP(2, -1, &error), 0.0);
    EXPECT_EQ(error, -1);
    // x = 0 belongs to the domain. It gives the same 0.0 as a negative x, so only error, reset
    // here from -1 to 0, tells the two apart.
    EXPECT_EQ(nsIncompleteGammaP(2, 0, &error), 0.0);
    EXPECT_EQ(error, 0);
}

namespace {

// The order fixes the corpus indexes used below: Ham is 0, Spam is 1.
const char *kHamSpam[] = {"Ham", "Spam"};

struct Trained {
    BayesianFilter filter{2, kHamSpam};
    // Refers into filter, so it has to be declared after it: members are initialized in
    // declaration order.
    BayesianDB &db = filter.GetDB();
    Trained(uint32_t ham, uint32_t spam)
    {
        db.IncrementCorpusCount(0, ham);
        db.IncrementCorpusCount(1, spam);
    }
    void token(const char *text, uint32_t ham, uint32_t spam)
    {
        db.AddToken(0, text, ham);
        db.AddToken(1, text, spam);
    }
};

std::unique_ptr<Tokenizer> message(std::initializer_list<const char *> tokens)
{
    auto t = std::make_unique<SpamTokenizer>();
    for (const char *token : tokens)
        t->AddToken(token, 1);
    return t;
}

} // namespace

TEST(BayesianFilter, CombinesTokensAsComputedIndependently)
{
    // With 10 good and 20 junk messages, "neutral" occurs in 5/10 and 10/20 of them. The two rates
    // are equal, which is what makes it exactly 0.5.
    Trained t(10, 20);
    t.token("cheap", 1, 12);
    t.token("offer", 2, 9);
    t.token("meeting", 8, 1);
    t.token("neutral", 5, 10); // exactly 0.5 for both corpora: takes no part
    t.token("winner", 0, 15);
    t.token("free!!", 1, 14);
    auto tokenizer = message({"cheap", "offer", "meeting", "neutral", "winner", "free!!!", "zzzunknown"});
    EXPECT_EQ(t.filter.ClassifyMessage(tokenizer.get()), 1);
    const float *p = t.filter.GetProbabilities();
    EXPECT_NEAR(p[0], 0.135293875, 2e-6);
    EXPECT_NEAR(p[1], 0.864706125, 2e-6);

    const auto score = [&](const char *text, int corpus) {
        return tokenizer->scores(tokenizer->FindToken(text))[corpus];
    };
    // A strength of -1 marks a token that is left out of the combination, whether it is neutral or
    // unknown.
    EXPECT_EQ(score("neutral", 0).strength, -1.0f);
    EXPECT_EQ(score("zzzunknown", 1).strength, -1.0f);
    EXPECT_FLOAT_EQ(score("zzzunknown", 1).probability, 0.5f);
    // The expected number can be redone by hand: the rates 8/10 and 1/20 give 0.8 / 0.85 =
    // 0.941176, and with 9 occurrences (0.45 * 0.5 + 9 * 0.941176) / 9.45 = 0.920168. For "free!!"
    // the rates 0.1 and 0.7 give 0.875, and 15 occurrences give 13.35 / 15.45 = 0.864078.
    EXPECT_NEAR(score("meeting", 0).probability, 0.9201680672268907, 1e-6);
    // "free!!!" is rated as the known "free!!".
    EXPECT_NEAR(score("free!!!", 1).probability, 0.8640776699029126, 1e-6);
}

TEST(BayesianFilter, ExclamationMarksAreShortenedOnlyWhileTwoRemain)
{
    Trained t(10, 10);
    t.token("ab", 0, 9); // "ab!!!" tries "ab!!" and "ab!" only
    t.token("cd!", 0, 9);
    t.token("word!!", 0, 9);
    auto tokenizer = message({"ab!!!", "cd!!!", "word!!!!"});
    t.filter.ClassifyMessage(tokenizer.get());
    EXPECT_EQ(tokenizer->scores(tokenizer->FindToken("ab!!!"))[1].strength, -1.0f);
    // "cd!!!" reaches "cd!" after two steps, and "word!!!!" reaches "word!!" after two as well, so
    // both are rated by a known token.
    EXPECT_GT(tokenizer->scores(tokenizer->FindToken("cd!!!"))[1].strength, 0.1f);
    EXPECT_GT(tokenizer->scores(tokenizer->FindToken("word!!!!"))[1].strength, 0.1f);
}

TEST(BayesianFilter, EdgeCases)
{
    {
        Trained t(4, 0); // no junk learned yet: good without looking at the tokens
        auto tokenizer = message({"anything"});
        EXPECT_EQ(t.filter.ClassifyMessage(tokenizer.get()), 0);
        EXPECT_EQ(t.filter.GetProbabilities()[0], 1.0f);
        EXPECT_EQ(t.filter.GetProbabilities()[1], 0.0f);
    }
    {
        Trained t(4, 4); // nothing known: every corpus 1/n, corpus 0 wins the tie
        t.token("known", 3, 3);
        auto tokenizer = message({"unknown", "words"});
        EXPECT_EQ(t.filter.ClassifyMessage(tokenizer.get()), 0);
        EXPECT_FLOAT_EQ(t.filter.GetProbabilities()[0], 0.5f);
        EXPECT_FLOAT_EQ(t.filter.GetProbabilities()[1], 0.5f);
    }
    {
        Trained t(0, 0);
        auto tokenizer = message({"x"});
        // With no messages in either corpus there is no verdict at all, unlike the first block,
        // where good messages alone already decide for corpus 0.
        EXPECT_EQ(t.filter.ClassifyMessage(tokenizer.get()), -1);
        BayesianFilter single(1, kHamSpam);
        EXPECT_EQ(single.ClassifyMessage(tokenizer.get()), -1);
    }
}

TEST(BayesianFilter, LearnsUnlearnsAndRelearns)
{
    // Declared before the filters, so it is destroyed after them and still exists when they write.
    ScratchDir scratch;
    const std::string path = scratch.file("training.dat");
    {
        BayesianFilter filter(2, kHamSpam);
        // The load fails because there is no file yet, but the filter keeps the path: its
        // destructor writes there.
        EXPECT_EQ(filter.LoadTrainingFile(path.c_str()), ENOENT);
        SpamTokenizer spam, ham, empty;
        std::string spamText = "\n\nbuy cheap pills now buy";
        std::string hamText = "\n\nmeeting notes attached";
        // The text overload fills the tokenizer as it learns. The tokens stay in it, which lets
        // the later calls move the same message without its text.
        EXPECT_EQ(filter.LearnMessage(spamText.data(), &spam, "spam"), 0);
        EXPECT_EQ(filter.LearnMessage(hamText.data(), &ham, 0), 0);
        EXPECT_EQ(filter.LearnMessage(&ham, "nonexistent"), -1);
        EXPECT_EQ(filter.LearnMessage(&empty, 1), -1); // no tokens
        EXPECT_EQ(filter.LearnMessage(&spam, 2), -1);

        BayesianDB &db = filter.GetDB();
        EXPECT_EQ(db.corpus(1).messageCount, 1u);
        EXPECT_EQ(db.tokenCount(db.FindToken("buy"), 1), 2u);
        // A mistake corrected: the message moves from junk to good.
        EXPECT_EQ(filter.RelearnMessage(&spam, "Spam", "Ham"), 0);
        // One message was here and one arrived, while corpus 1 drops from 1 to 0. The two
        // occurrences of "buy" move along.
        EXPECT_EQ(db.corpus(0).messageCount, 2u);
        EXPECT_EQ(db.corpus(1).messageCount, 0u);
        EXPECT_EQ(db.tokenCount(db.FindToken("buy"), 0), 2u);
        EXPECT_EQ(filter.UnlearnMessage(&spam, 0), 0);
        // Once its counts are zero in both corpora, the token itself is removed from the database.
        EXPECT_EQ(db.FindToken("buy"), nullptr);
        EXPECT_EQ(filter.LearnMessage(&spam, 1), 0);
    } // destruction writes the learned state
    BayesianFilter reloaded(2, kHamSpam);
    ASSERT_EQ(reloaded.LoadTrainingFile(path.c_str()), 0);
    EXPECT_EQ(reloaded.GetDB().corpus(1).messageCount, 1u);
    EXPECT_EQ(reloaded.GetDB().tokenCount(reloaded.GetDB().FindToken("cheap"), 1), 1u);
    SpamTokenizer probe;
    std::string text = "\n\ncheap pills";
    EXPECT_EQ(reloaded.ClassifyMessage(text.data(), &probe), 1);
}
