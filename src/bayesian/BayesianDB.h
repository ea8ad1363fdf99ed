#pragma once
// What the junk-mail classifier has learned: message counts per corpus and token counts per corpus,
// and their file training.dat (big-endian; written in the multi-corpus layout, read in that layout
// and in the dual-corpus layout).
#include "bayesian/BayesianDataStore.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tbv {

class BayesianDB : public BayesianDataStore {
public:
    static constexpr uint32_t kMagicCookieMultiCorpus = 0xDECAFBAD;
    static constexpr uint32_t kMagicCookieDualCorpus = 0xFEEDFACE;

    BayesianDB() = default;
    // Writes the database to the remembered path first when it changed since it was read or written.
    ~BayesianDB() override;

    int InitWithCorpuses(int count, const char *const *names);
    void DumpTokens() const override;

    // Counts saturate at 4294967295 instead of wrapping.
    BayesianToken *AddToken(int corpus, const char *text, uint32_t count);
    BayesianToken *AddToken(int corpus, std::string_view text, uint32_t count);
    void RemoveToken(int corpus, const char *text, uint32_t count, bool removeAll);
    void RemoveToken(int corpus, std::string_view text, uint32_t count, bool removeAll);
    void IncrementCorpusCount(int corpus, uint32_t n);
    uint32_t DecrementCorpusCount(int corpus, uint32_t n);

    // 0 on success; -1 for a null or empty path; the system error number when the file cannot be
    // opened; -3 when it is in no known layout, truncated or corrupt. A file that is refused leaves
    // the database as it was.
    int InitFromFile(const char *path);
    // The same for the bytes of a training file (no path is remembered); 0 or -3.
    int InitFromData(std::string_view bytes);
    // Replaces the file at `path` (the remembered path when null) atomically. 0 or -1.
    int WriteToFile(const char *path);
    // The multi-corpus layout of the database.
    std::string Serialize() const;

    const uint32_t *counts(const BayesianToken *token) const
    {
        return static_cast<const uint32_t *>(token->corpusData);
    }
    uint32_t tokenCount(const BayesianToken *token, int corpus) const { return counts(token)[corpus]; }
    const char *path() const { return m_path ? m_path->c_str() : nullptr; }

    // Big-endian helpers; each returns the number of items transferred (1 on success).
    static size_t writeULong(std::string &out, uint32_t value);
    static size_t writeUShort(std::string &out, uint16_t value);
    static size_t readULong(std::string_view &in, uint32_t *value);
    static size_t readUShort(std::string_view &in, uint16_t *value);

private:
    int readDualCorpus(std::string_view in);
    int readMultiCorpus(std::string_view in);
    uint32_t *mutableCounts(BayesianToken *token) { return static_cast<uint32_t *>(token->corpusData); }

    std::optional<std::string> m_path;
    bool m_dirty = false;
};

} // namespace tbv
