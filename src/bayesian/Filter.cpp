/*
 * Maps the learn and unlearn calls onto the RelearnMessage overloads that a derived class
 * supplies, with -1 standing for "no corpus" on one side. Names are resolved through GetCorpusID
 * first. It also keeps the probability array sized to the corpus count and ranks its entries into
 * a list of best matches.
 */
#include "bayesian/Filter.h"

#include <algorithm>

namespace tbv {

Filter::Filter(int count) { SetNumberOfCorpuses(count); }

Filter::~Filter() = default;

void Filter::SetNumberOfCorpuses(int count)
{
    // An unchanged count returns early and keeps the last probabilities; a changed one sets them
    // to 0.
    if (count == m_numberOfCorpuses && (count <= 0 || !m_probabilities.empty()))
        return;
    m_probabilities.clear();
    if (count <= 0) {
        m_numberOfCorpuses = 0;
        m_noEvidenceProbability = 0.5f;
        return;
    }
    m_numberOfCorpuses = count;
    m_probabilities.assign(size_t(count), 0.0f);
    // Without evidence the corpora share equally, for example 0.25 each with four of them.
    m_noEvidenceProbability = 1.0f / float(count);
}

float *Filter::GetProbabilities() { return m_probabilities.empty() ? nullptr : m_probabilities.data(); }

// A name that names no corpus fails instead of learning nothing and reporting success.
int Filter::LearnMessage(const char *text, Tokenizer *tokenizer, int corpus)
{
    return RelearnMessage(text, tokenizer, -1, corpus);
}

int Filter::LearnMessage(const char *text, Tokenizer *tokenizer, const char *corpusName)
{
    const int id = GetCorpusID(corpusName);
    return id < 0 ? -1 : RelearnMessage(text, tokenizer, -1, id);
}

int Filter::LearnMessage(Tokenizer *tokenizer, int corpus) { return RelearnMessage(tokenizer, -1, corpus); }

int Filter::LearnMessage(Tokenizer *tokenizer, const char *corpusName)
{
    const int id = GetCorpusID(corpusName);
    return id < 0 ? -1 : RelearnMessage(tokenizer, -1, id);
}

int Filter::UnlearnMessage(const char *text, Tokenizer *tokenizer, int corpus)
{
    return RelearnMessage(text, tokenizer, corpus, -1);
}

int Filter::UnlearnMessage(const char *text, Tokenizer *tokenizer, const char *corpusName)
{
    const int id = GetCorpusID(corpusName);
    return id < 0 ? -1 : RelearnMessage(text, tokenizer, id, -1);
}

int Filter::UnlearnMessage(Tokenizer *tokenizer, int corpus) { return RelearnMessage(tokenizer, corpus, -1); }

int Filter::UnlearnMessage(Tokenizer *tokenizer, const char *corpusName)
{
    const int id = GetCorpusID(corpusName);
    return id < 0 ? -1 : RelearnMessage(tokenizer, id, -1);
}

int Filter::RelearnMessage(const char *text, Tokenizer *tokenizer, const char *fromName, const char *toName)
{
    const int to = GetCorpusID(toName);
    const int from = GetCorpusID(fromName);
    // Both names must resolve, because a -1 passed on would turn the move into a plain learn or
    // unlearn.
    if (to < 0 || from < 0)
        return -1;
    return RelearnMessage(text, tokenizer, from, to);
}

int Filter::RelearnMessage(Tokenizer *tokenizer, const char *fromName, const char *toName)
{
    const int to = GetCorpusID(toName);
    const int from = GetCorpusID(fromName);
    if (to < 0 || from < 0)
        return -1;
    return RelearnMessage(tokenizer, from, to);
}

const int32_t *Filter::GetBestMatches(uint32_t count, float threshold)
{
    if (count == 0)
        return nullptr;
    // Called before the corpus count is read, since an override may change that count, as the one
    // in OsbBayesFilter can.
    const float *probabilities = GetProbabilities();
    const int n = m_numberOfCorpuses;
    const float floor = n > 0 ? 1.0f / float(n) : 0.5f;
    const float effective = (threshold >= floor && threshold <= 1.0f) ? threshold : floor;
    if (m_bestMatches.size() < count)
        m_bestMatches.resize(count);
    std::fill(m_bestMatches.begin(), m_bestMatches.end(), -1);
    const size_t places = std::min<size_t>(count, size_t(std::max(n, 0)));
    for (int c = 0; c < n && probabilities; ++c) {
        const float p = probabilities[c];
        for (size_t i = 0; i < places; ++i) {
            if (m_bestMatches[i] == -1) {
                if (p > effective)
                    m_bestMatches[i] = c;
                break;
            }
            // The list stays sorted by insertion. With two places and probabilities 0.35, 0.4 and
            // 0.25, corpus 0 enters first, corpus 1 pushes it to second place, and corpus 2 finds
            // no place. The threshold needs no test here, because p beats an entry that already
            // passed it.
            if (p > probabilities[m_bestMatches[i]]) {
                for (size_t j = places - 1; j > i; --j)
                    m_bestMatches[j] = m_bestMatches[j - 1];
                m_bestMatches[i] = c;
                break;
            }
        }
    }
    // Points into a member that the next call overwrites.
    return m_bestMatches.data();
}

} // namespace tbv
