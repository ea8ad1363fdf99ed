#pragma once
// Base of the classifiers: the number of corpora, the probabilities of the last classification and
// a best-match list; learning by corpus name is turned into learning by corpus number here.
// Every operation reports failure as a negative number and never throws.
#include <cstdint>
#include <vector>

namespace tbv {

class Tokenizer;

class Filter {
public:
    explicit Filter(int count = 0);
    virtual ~Filter();
    Filter(const Filter &) = delete;
    Filter &operator=(const Filter &) = delete;

    virtual int InitWithCorpuses(int count, const char *const *names) = 0;
    virtual int LearnMessage(const char *text, Tokenizer *tokenizer, int corpus);
    virtual int LearnMessage(const char *text, Tokenizer *tokenizer, const char *corpusName);
    virtual int LearnMessage(Tokenizer *tokenizer, int corpus);
    virtual int LearnMessage(Tokenizer *tokenizer, const char *corpusName);
    virtual int UnlearnMessage(const char *text, Tokenizer *tokenizer, int corpus);
    virtual int UnlearnMessage(const char *text, Tokenizer *tokenizer, const char *corpusName);
    virtual int UnlearnMessage(Tokenizer *tokenizer, int corpus);
    virtual int UnlearnMessage(Tokenizer *tokenizer, const char *corpusName);
    virtual int RelearnMessage(const char *text, Tokenizer *tokenizer, int from, int to) = 0;
    virtual int RelearnMessage(const char *text, Tokenizer *tokenizer, const char *fromName, const char *toName);
    virtual int RelearnMessage(Tokenizer *tokenizer, int from, int to) = 0;
    virtual int RelearnMessage(Tokenizer *tokenizer, const char *fromName, const char *toName);
    virtual int ClassifyMessage(const char *text, Tokenizer *tokenizer) = 0;
    virtual int ClassifyMessage(Tokenizer *tokenizer) = 0;
    virtual const char *GetCorpusName(int corpus) = 0;
    virtual int GetCorpusID(const char *name) = 0;
    virtual void SetNumberOfCorpuses(int count);
    virtual float *GetProbabilities();
    // Up to `count` corpus positions by descending probability, those above the threshold (1/n when
    // the threshold is outside [1/n, 1]), the rest -1; null when `count` is 0.
    virtual const int32_t *GetBestMatches(uint32_t count, float threshold);

    int NumberOfCorpuses() const { return m_numberOfCorpuses; }
    float NoEvidenceProbability() const { return m_noEvidenceProbability; }

protected:
    int m_numberOfCorpuses = 0;
    std::vector<float> m_probabilities;
    float m_noEvidenceProbability = 0.5f;
    std::vector<int32_t> m_bestMatches;
};

} // namespace tbv
