#pragma once
// The auto-filer's classifier: one corpus per mailbox, each a fixed-size open-addressing table of
// orthogonal sparse bigram features kept in the mailbox's folder as autofileCorpus.dat. A message
// is classified by updating per-corpus probabilities feature by feature.
#include "bayesian/Filter.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tbv {

struct HashTableEntry {
    uint32_t hash1;
    uint32_t hash2; // 0: free
    uint32_t count;
};

struct CorpusRecord {
    static constexpr uint32_t kTableSize = 250007;

    explicit CorpusRecord(int64_t number);
    int64_t corpusNumber;
    uint32_t featureTotal = 0;
    float weight = 0;
    float featureHit = 0;
    float probability = 0;
    float localProbability = 0;
    bool changed = false;
    std::unique_ptr<HashTableEntry[]> table;
};

// Where a corpus lives: `path` always ends in "/", the file is path + name + ".dat".
class CorpusFileInfo {
public:
    CorpusFileInfo() = default;
    CorpusFileInfo(const char *path, const char *name);
    CorpusFileInfo(const char *path, int64_t corpusNumber, const char *name);
    virtual ~CorpusFileInfo() = default;
    CorpusFileInfo(const CorpusFileInfo &) = default;
    CorpusFileInfo &operator=(const CorpusFileInfo &) = default;

    const char *path() const { return m_path ? m_path->c_str() : nullptr; }
    const char *corpusFileName() const { return m_name ? m_name->c_str() : nullptr; }
    const char *fullPath() const { return m_fullPath ? m_fullPath->c_str() : nullptr; }
    int64_t corpusNumber() const { return m_corpusNumber; }

private:
    void build(const char *path, const char *name);
    std::optional<std::string> m_path;
    std::optional<std::string> m_name;
    std::optional<std::string> m_fullPath;
    int64_t m_corpusNumber = 0;
};

class OsbBayesFilter : public Filter {
public:
    static constexpr uint32_t kMaxProbe = 256;
    static const uint32_t kCoefficients[20];
    static const uint32_t kFeatureWt[10];

    OsbBayesFilter();
    OsbBayesFilter(int count, const CorpusFileInfo *corpora, uint32_t version, uint32_t phraseLength);
    OsbBayesFilter(int count, const char *const *names, const int64_t *corpusNumbers, uint32_t version,
                   uint32_t phraseLength);
    // Writes every changed table.
    ~OsbBayesFilter() override;

    int InitWithCorpuses(int count, const char *const *names) override;
    int InitWithCorpuses(int count, const CorpusFileInfo *corpora);
    // Moves a known corpus (same file, ignoring case, or same number) to the front, or loads a new
    // one there, dropping the least recently used corpora (written first) beyond `maxCorpora`.
    int AddCorpus(const CorpusFileInfo &info, int maxCorpora);
    int RemoveCorpus(int index);
    int CorpusCount() const { return int(m_records.size()); }
    const CorpusFileInfo *GetCorpusInfo(int index) const;
    int64_t GetCorpusNumber(int index) const;
    int GetCorpusID(int64_t corpusNumber) const;
    const char *GetCorpusFileName(int index) const;
    uint32_t GetPhraseLength() const { return m_phraseLength; }
    void SetPhraseLength(uint32_t length);
    uint32_t GetFileVersion() const { return m_fileVersion; }
    const CorpusRecord *GetCorpusRecord(int index) const;

    using Filter::ClassifyMessage;
    using Filter::RelearnMessage;
    int RelearnMessage(const char *text, Tokenizer *tokenizer, int from, int to) override;
    // Each pass starts the tokenizer over, so a tokenizer used for one pass serves the next in full.
    int RelearnMessage(Tokenizer *tokenizer, int from, int to) override;
    int ClassifyMessage(const char *text, Tokenizer *tokenizer) override;
    // The position of the winning corpus, or -1 (no token, or no corpus above 1/n).
    int ClassifyMessage(Tokenizer *tokenizer) override;
    const char *GetCorpusName(int corpus) override;
    int GetCorpusID(const char *name) override;
    float *GetProbabilities() override;

    // 0 on success (also when nothing changed), -1 on failure; a failed write keeps the table
    // marked changed.
    int WriteHashTableToFile(int index);
    int WriteAllHashTablesToFiles();
    // 0 when the file was read in full; -1 when it is missing, of another version, truncated or
    // corrupt (the table is then empty).
    int ReadHashTableFromFile(int index);
    // The parsing behind it: 0 with a full table in `table`; -1 otherwise (`total` is the file's
    // feature total when the header could be read, 0 for a corrupt file). A file whose counts add up
    // to less than its total lost records (cut short) and counts as corrupt.
    static int ParseCorpusData(std::string_view bytes, uint32_t version, std::unique_ptr<HashTableEntry[]> &table,
                               uint32_t &total);

    static uint32_t TokenHash(const char *token);

private:
    struct Feature {
        uint32_t hash1, hash2, home;
    };
    void ResetForNewDocument(Tokenizer *tokenizer);
    template <typename Fn> void forEachFeature(uint32_t tokenHash, Fn fn);
    uint32_t makeRoom(CorpusRecord &record, uint32_t home);
    void learnFeature(CorpusRecord &record, const Feature &f);
    void unlearnFeature(CorpusRecord &record, const Feature &f);

    std::vector<std::unique_ptr<CorpusRecord>> m_records;
    uint32_t m_fileVersion = 0;
    uint32_t m_phraseLength = 2;
    std::vector<uint32_t> m_ring;
    uint32_t m_ringPosition = 0;
    std::vector<std::unique_ptr<CorpusFileInfo>> m_descriptions;
};

} // namespace tbv
