#pragma once
// The token container shared by the training database and the tokenizers: a corpus list and a
// table from token text to an arena-carved token record.
#include "bayesian/MemoryArenaPool.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tbv {

// One class of the classifier ("Ham", "Spam", ...). A corpus created without a name has none.
class BayesianCorpus {
public:
    BayesianCorpus() = default;
    explicit BayesianCorpus(const char *name);
    virtual ~BayesianCorpus() = default;
    BayesianCorpus(const BayesianCorpus &) = default;
    BayesianCorpus &operator=(const BayesianCorpus &) = default;
    BayesianCorpus(BayesianCorpus &&) = default;
    BayesianCorpus &operator=(BayesianCorpus &&) = default;

    const char *name() const { return m_hasName ? m_name.c_str() : nullptr; }
    std::string_view nameView() const { return m_name; }
    uint32_t messageCount = 0;

private:
    std::string m_name;
    bool m_hasName = false;
};

// Carved from the token pool together with its text (NUL-terminated right behind the record).
struct BayesianToken {
    const char *name;
    uint32_t length;
    uint32_t count;      // total occurrences
    void *corpusData;    // per-corpus array; its layout belongs to the owning store
    uint32_t slot;       // position in the store's table order
};

class BayesianDataStore {
public:
    BayesianDataStore();
    virtual ~BayesianDataStore();
    BayesianDataStore(const BayesianDataStore &) = delete;
    BayesianDataStore &operator=(const BayesianDataStore &) = delete;

    virtual int AllocateCorpuses(int count, const char *const *names);
    virtual int AddCorpus(const char *name);
    virtual void RemoveCorpus(const char *name);
    virtual void RemoveCorpus(int index);
    virtual void RemoveAllCorpuses();
    virtual int CountCorpuses() const;
    virtual const char *GetCorpusName(int index) const;
    virtual int GetCorpusID(const char *name) const;
    virtual BayesianToken *FindToken(const char *text) const;
    virtual int CountTokens() const;
    virtual void RemoveAllTokens();
    virtual void DumpTokens() const = 0;
    // A new array of every token in table order (the caller deletes the array, never the records),
    // or null when the table is empty.
    virtual BayesianToken **GetTokensArray() const;

    BayesianToken *FindToken(std::string_view text) const;
    BayesianCorpus &corpus(int index) { return m_corpora[size_t(index)]; }
    const BayesianCorpus &corpus(int index) const { return m_corpora[size_t(index)]; }

    MemoryArenaPool m_tokenPool;
    MemoryArenaPool m_corpusPool;

protected:
    // Carves a record with a copy of `text` and enters it; the per-corpus array is left to the caller.
    BayesianToken *insertToken(std::string_view text, uint32_t count);
    void unlinkToken(BayesianToken *token);
    template <typename Fn> void forEachToken(Fn fn) const
    {
        for (BayesianToken *t : m_order)
            if (t)
                fn(t);
    }
    // Exchanges everything held with `other` (used to commit a fully read file at once).
    void swapContents(BayesianDataStore &other) noexcept;

    std::vector<BayesianCorpus> m_corpora;

private:
    // Open addressing with linear probing over a power-of-two array; each slot caches the hash.
    struct Slot {
        uint64_t hash;
        BayesianToken *token; // null: empty; kRemoved: a removed entry that probes pass over
    };
    static BayesianToken *const kRemoved;
    static uint64_t hashText(std::string_view text);
    size_t findSlot(std::string_view text, uint64_t hash) const;
    void rehash(size_t capacity);

    std::vector<Slot> m_table;
    size_t m_tableUsed = 0; // live and removed slots
    size_t m_tokenCount = 0;
    // Insertion order, with holes for unlinked tokens: files and listings come out stable.
    std::vector<BayesianToken *> m_order;
    size_t m_holes = 0;
};

} // namespace tbv
