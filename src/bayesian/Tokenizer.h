#pragma once
// Cutting message text into tokens. A tokenizer is itself a token store: it keeps every token it
// found with its number of occurrences, so that a classifier can walk them.
#include "bayesian/BayesianDataStore.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tbv {

// 256-entry byte tables indexed by the byte's unsigned value: non-zero marks a member.
using CharTable = std::array<uint8_t, 256>;
extern const CharTable kValidDelimChar;
extern const CharTable kValidRawDelimChar;
extern const CharTable kValidHumanLanguageDelimChar;
extern const CharTable kValidNumericDigit;
extern const CharTable kValidEmailAddrChar;
extern const CharTable kValidUrlChar;

// Per-corpus data of a tokenizer's token record, written by the chi-square classifier.
struct TokenCorpusScore {
    float strength;    // |p - 0.5|, or -1 when the token takes no part for that corpus
    float probability;
};

class Tokenizer : public BayesianDataStore {
public:
    static constexpr int kMaxTokenLength = 60;

    Tokenizer() = default;

    // Keeps existing corpora when there are enough; otherwise grows the list and gives every token a
    // fresh per-corpus score array. Returns the number of corpora, or 0 when memory ran out.
    int AllocateCorpuses(int count, const char *const *names) override;
    void DumpTokens() const override;

    // Counts every token of the text (which is only read).
    virtual void tokenize(const char *text);
    void tokenize(const char *text, size_t length);
    // In-place tokenizers: the next token, NUL-terminated in their own buffer, or null at the end.
    virtual char *getNextToken();
    // The next token of `text` from `*position` (advanced), its length in `*tokenLength`, or null
    // when the text is exhausted. The plain word rule here.
    virtual const char *getNextToken(const char *text, size_t length, size_t *position,
                                     size_t *tokenLength);
    // Starts the in-place token stream over, so that another learning pass sees every token again.
    virtual void Rewind() {}

    BayesianToken *AddToken(const char *text, uint32_t count);
    BayesianToken *AddToken(std::string_view text, uint32_t count);

    TokenCorpusScore *scores(BayesianToken *token) const
    {
        return static_cast<TokenCorpusScore *>(token->corpusData);
    }

protected:
    // The plain word rule over [start, runEnd): 3 to 60 bytes make a token; "&nbsp;" right after
    // the run is consumed with it (`*consumedEnd`).
    static const char *plainWord(const char *text, size_t length, size_t start, size_t runEnd,
                                 size_t *consumedEnd, size_t *tokenLength);
};

// Cuts a writable buffer in place: terminates each token with a NUL and restores the byte it replaced
// when asked for the next one.
class RawTokenizer : public Tokenizer {
public:
    RawTokenizer();
    RawTokenizer(char *buffer, int minimumLength);
    ~RawTokenizer() override;

    void tokenize(const char *text) override;
    char *getNextToken() override;
    const char *getNextToken(const char *text, size_t length, size_t *position,
                             size_t *tokenLength) override;
    void Rewind() override;

protected:
    char *m_buffer = nullptr;
    char *m_cursor = nullptr;
    char m_savedByte = 0;
    int m_minimumLength = 3;
    const uint8_t *m_delimiters = kValidRawDelimChar.data();
};

// Alphabetic words only (A-Z, a-z and bytes 7F-FF), for the message analyser and the auto-filer.
class HumanLanguageTokenizer : public RawTokenizer {
public:
    HumanLanguageTokenizer();
    HumanLanguageTokenizer(char *buffer, int minimumLength);
};

// The junk filter's tokenizer over the junk-analysis text (parts introduced by the part-delimiter
// line, header lines, then text): special token forms, header-prefixed words, skipped headers.
class SpamTokenizer : public Tokenizer {
public:
    static constexpr const char *kPartDelimiter = "---###--- TBV-PART-DELIMITER ---###---\n";
    static constexpr size_t kPartDelimiterLength = 39;

    // How header lines outside the included list (To, From, Subject, ...) are read: cut into plain
    // words like the body (the product's reading), or skipped as the excluded ones are (a second
    // reading the junk bench measures beside it).
    enum class UnlistedHeaders { CutIntoWords, Skip };
    explicit SpamTokenizer(UnlistedHeaders unlisted = UnlistedHeaders::CutIntoWords);

    const char *getNextToken(const char *text, size_t length, size_t *position,
                             size_t *tokenLength) override;
    using Tokenizer::getNextToken;

private:
    struct Match {
        size_t tokenLength = 0; // 0: no match
        size_t end = 0;         // where consumption ends (may pass the token)
    };
    struct Scan;

    bool m_inHeaders = true;
    char m_headerName[15] = {};
    bool m_inExcludedHeader = false;
    bool m_skipUnlisted = false;
    std::string m_output;
    int m_htmlDepth = 0;
};

} // namespace tbv
