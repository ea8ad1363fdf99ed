#pragma once
// The junk-mail classifier: learns messages into corpora and rates a message against every corpus
// with a chi-square combination of its tokens' probabilities.
#include "bayesian/BayesianDB.h"
#include "bayesian/Filter.h"

#include <vector>

namespace tbv {

class BayesianFilter : public Filter {
public:
    BayesianFilter();
    BayesianFilter(int count, const char *const *names);
    ~BayesianFilter() override;

    int InitWithCorpuses(int count, const char *const *names) override;
    int LoadTrainingFile(const char *path);
    BayesianDB &GetDB() { return m_db; }

    using Filter::ClassifyMessage;
    using Filter::RelearnMessage;
    int RelearnMessage(const char *text, Tokenizer *tokenizer, int from, int to) override;
    int RelearnMessage(Tokenizer *tokenizer, int from, int to) override;
    int ClassifyMessage(const char *text, Tokenizer *tokenizer) override;
    // Fills the probabilities; the most probable corpus (the lowest on ties), or -1.
    int ClassifyMessage(Tokenizer *tokenizer) override;
    const char *GetCorpusName(int corpus) override;
    int GetCorpusID(const char *name) override;

private:
    std::vector<double> m_corpusMessageCounts;
    BayesianDB m_db;
};

} // namespace tbv
