/*
 * Learns tokenised messages into per-corpus counts and rates new messages against those counts.
 * The text overloads run the tokenizer and then hand over to the tokenizer overloads, which do the
 * work. Learning adjusts message and token counts in m_db. Classification reads them back, stores
 * a score per token and corpus in the tokenizer, combines the scores into one probability per
 * corpus and leaves the result in m_probabilities. The database must hold at least two corpora and
 * some learned messages before a classification can succeed.
 */
#include "bayesian/BayesianFilter.h"

#include "core/Log.h"
#include "bayesian/IncompleteGamma.h"
#include "bayesian/Tokenizer.h"

#include <cmath>
#include <memory>

namespace tbv {

namespace {
constexpr double kLn2 = 0.6931471805599453;
constexpr double kRescaleBelow = 1e-200;
constexpr float kMinimumStrength = 0.1f;
} // namespace

BayesianFilter::BayesianFilter() = default;

BayesianFilter::BayesianFilter(int count, const char *const *names) { InitWithCorpuses(count, names); }

BayesianFilter::~BayesianFilter() = default;

int BayesianFilter::InitWithCorpuses(int count, const char *const *names)
{
    // A repeated count skips the reset, so the probabilities of the last classification stay in
    // place.
    if (count != m_numberOfCorpuses) {
        SetNumberOfCorpuses(count);
        m_corpusMessageCounts.assign(count >= 2 ? size_t(count) : 0, 0.0);
    }
    return m_db.InitWithCorpuses(count, names);
}

int BayesianFilter::LoadTrainingFile(const char *path)
{
    if (!path)
        return -1;
    const int result = m_db.InitFromFile(path);
    if (result != 0) {
        TBVLogPrintf(__FILE__, __LINE__, "Could not load training file %s.\n", path);
        return result;
    }
    TBVLogPrintf(__FILE__, __LINE__, "    m_tokenPool size: %d, used %d\n", int(m_db.m_tokenPool.AllocattedSize()),
                int(m_db.m_tokenPool.UsedSize()));
    TBVLogPrintf(__FILE__, __LINE__, "    m_corpusPool size: %d, used %d\n", int(m_db.m_corpusPool.AllocattedSize()),
                int(m_db.m_corpusPool.UsedSize()));
    // The file's corpora replace the ones the filter was made with.
    SetNumberOfCorpuses(m_db.CountCorpuses());
    return 0;
}

const char *BayesianFilter::GetCorpusName(int corpus) { return m_db.GetCorpusName(corpus); }

int BayesianFilter::GetCorpusID(const char *name) { return m_db.GetCorpusID(name); }

int BayesianFilter::RelearnMessage(const char *text, Tokenizer *tokenizer, int from, int to)
{
    if (!tokenizer)
        return -1;
    tokenizer->tokenize(text);
    return RelearnMessage(tokenizer, from, to);
}

int BayesianFilter::ClassifyMessage(const char *text, Tokenizer *tokenizer)
{
    if (!tokenizer)
        return -1;
    tokenizer->tokenize(text);
    return ClassifyMessage(tokenizer);
}

int BayesianFilter::RelearnMessage(Tokenizer *tokenizer, int from, int to)
{
    const int n = m_db.CountCorpuses();
    // A negative number on either side means "no corpus", so the upper bound is checked here and
    // the sign further down.
    if (!tokenizer || from >= n || to >= n)
        return -1;
    std::unique_ptr<BayesianToken *[]> tokens(tokenizer->GetTokensArray());
    // Checked before the first count changes, so a failure here leaves the database as it was.
    if (!tokens)
        return -1;
    // The message counts move by one per message, while the token counts below move by the token's
    // occurrences in it.
    if (from >= 0)
        m_db.DecrementCorpusCount(from, 1);
    if (to >= 0)
        m_db.IncrementCorpusCount(to, 1);
    const int count = tokenizer->CountTokens();
    for (int i = 0; i < count; ++i) {
        const std::string_view text(tokens[i]->name, tokens[i]->length);
        if (from >= 0)
            m_db.RemoveToken(from, text, tokens[i]->count, false);
        if (to >= 0)
            m_db.AddToken(to, text, tokens[i]->count);
    }
    return 0;
}

int BayesianFilter::ClassifyMessage(Tokenizer *tokenizer)
{
    const int n = m_db.CountCorpuses();
    if (!tokenizer || n <= 1)
        return -1;
    // GetDB() lets callers change the database directly, so the corpus count is brought into line
    // before m_probabilities is indexed.
    SetNumberOfCorpuses(n);
    m_corpusMessageCounts.resize(size_t(n));
    double total = 0;
    for (int c = 0; c < n; ++c) {
        m_corpusMessageCounts[size_t(c)] = m_db.corpus(c).messageCount;
        total += m_corpusMessageCounts[size_t(c)];
    }
    if (total == 0)
        return -1;
    // With two corpora and messages in just one, the answer is fixed without looking at tokens:
    // counts of 0 and 12 give corpus 1 the probability 1 and corpus 0 the probability 0.
    if (n == 2 && (m_corpusMessageCounts[0] == 0 || m_corpusMessageCounts[1] == 0)) {
        const int winner = m_corpusMessageCounts[0] == 0 ? 1 : 0;
        m_probabilities[size_t(winner)] = 1;
        m_probabilities[size_t(1 - winner)] = 0;
        return winner;
    }
    // The score arrays must exist before scores() is written to in the loop below.
    if (tokenizer->AllocateCorpuses(n, nullptr) < n)
        return -1;
    std::unique_ptr<BayesianToken *[]> tokens(tokenizer->GetTokensArray());
    if (!tokens)
        return -1;
    const int tokenCount = tokenizer->CountTokens();

    for (int i = 0; i < tokenCount; ++i) {
        BayesianToken *token = tokens[i];
        TokenCorpusScore *scores = tokenizer->scores(token);
        std::string_view text(token->name, token->length);
        const BayesianToken *known = m_db.FindToken(text);
        // "word!!!" unknown: try "word!!", then shorter while it still ends in "!!".
        if (!known && text.size() > 1 && text.ends_with("!!")) {
            // "hi!!!!" is looked up as "hi!!!", "hi!!" and at last "hi!", where the loop stops
            // because the text no longer ends in "!!".
            do {
                text.remove_suffix(1);
                known = m_db.FindToken(text);
            } while (!known && text.size() > 3 && text.ends_with("!!"));
        }
        if (!known) {
            // A negative strength makes the combining loop skip the token, so unknown words count
            // neither for nor against a corpus.
            for (int c = 0; c < n; ++c)
                scores[c] = {-1.0f, 0.5f};
            continue;
        }
        const uint32_t *d = m_db.counts(known);
        double sum = 0;
        for (int c = 0; c < n; ++c)
            sum += d[c];
        for (int c = 0; c < n; ++c) {
            const double m = m_corpusMessageCounts[size_t(c)];
            const double others = sum - d[c];
            // Both sides of the comparison are scaled by message counts, so a corpus with more
            // messages does not win by size alone. With 10 messages in each of two corpora and
            // token counts 8 and 2, corpus 0 gets 10 * 8 + 2 * 10 = 100 and q = 20 / 100 = 0.2.
            double denominator = (total - m) * d[c] + others * m;
            if (denominator == 0)
                denominator = total;
            const double q = others * m / denominator;
            // The constants pull rarely seen tokens towards 0.5, since 0.225 / 0.45 = 0.5. In the
            // example above f = 1 - (2 + 0.225) / 10.45, about 0.79, and the strength of 0.29
            // passes the minimum.
            const double f = 1 - (q * sum + 0.225) / (sum + 0.45);
            const float strength = float(std::fabs(f - 0.5));
            scores[c] = strength >= kMinimumStrength ? TokenCorpusScore{strength, float(f)}
                                                     : TokenCorpusScore{-1.0f, float(f)};
        }
    }

    std::vector<float> probabilities(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
        double p = 1, q = 1;
        int ep = 0, eq = 0, k = 0;
        for (int i = 0; i < tokenCount; ++i) {
            const TokenCorpusScore &s = tokenizer->scores(tokens[i])[c];
            if (s.strength < 0)
                continue;
            ++k;
            int e;
            p *= s.probability;
            // A long message would drive the product down to zero. The binary exponent is moved to
            // ep instead and comes back as ep * ln 2 in the logarithm below.
            if (p < kRescaleBelow) {
                p = std::frexp(p, &e);
                ep += e;
            }
            q *= 1.0 - s.probability;
            if (q < kRescaleBelow) {
                q = std::frexp(q, &e);
                eq += e;
            }
        }
        const double lnP = std::log(p) + ep * kLn2;
        const double lnQ = std::log(q) + eq * kLn2;
        float probability = m_noEvidenceProbability;
        if (k > 0 && -2 * lnQ >= 0 && -2 * lnP >= 0) {
            int errorA = 0, errorB = 0;
            // Evidence for the corpus makes q small and a large; evidence against it makes p small
            // and b large. A single token with probability 0.9 gives a = 0.9 and b = 0.1, hence
            // (0.9 - 0.1 + 1) / 2 = 0.9. Equal evidence on both sides gives 0.5.
            const double a = nsIncompleteGammaP(k, -lnQ, &errorA);
            const double b = nsIncompleteGammaP(k, -lnP, &errorB);
            if (errorA == 0 && errorB == 0)
                probability = float((a - b + 1) * 0.5);
        }
        probabilities[size_t(c)] = probability;
    }

    float sum = 0;
    for (float p : probabilities)
        sum += p;
    // The corpora were rated independently, so their values are scaled to add up to 1.
    if (sum > 0)
        for (float &p : probabilities)
            p /= sum;
    int winner = 0;
    for (int c = 0; c < n; ++c) {
        m_probabilities[size_t(c)] = probabilities[size_t(c)];
        if (probabilities[size_t(c)] > probabilities[size_t(winner)])
            winner = c;
    }
    return winner;
}

} // namespace tbv
