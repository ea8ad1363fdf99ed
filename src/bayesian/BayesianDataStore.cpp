/*
 * Stores token records in arena pools and finds them by text through a hash table, beside a plain
 * list of corpora. Each live token is referenced twice, from its table slot and from the
 * insertion-order list, and insertion and removal keep both in step. Removal leaves a marker in
 * the table and a hole in the list; rebuilding the table and compacting the list clear these away
 * later. Record memory is given back only when the pools are reset.
 */
#include "bayesian/BayesianDataStore.h"

#include <cstring>
#include <strings.h>

namespace tbv {

BayesianCorpus::BayesianCorpus(const char *name)
    : m_name(name ? name : ""), m_hasName(name != nullptr)
{
}

// A marker that differs from null and is never dereferenced; code that walks the slots must test
// for it before reading a token.
BayesianToken *const BayesianDataStore::kRemoved = reinterpret_cast<BayesianToken *>(alignof(BayesianToken));

BayesianDataStore::BayesianDataStore() : m_tokenPool(8192), m_corpusPool(8192) {}

uint64_t BayesianDataStore::hashText(std::string_view text)
{
    const char *p = text.data();
    size_t n = text.size();
    // The length is mixed in because the tail is padded with zeros: without it, texts differing
    // only in trailing zero bytes could hash alike.
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    while (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
        p += 8;
        n -= 8;
    }
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 29;
    return h;
}

// The slot holding `text`, or the empty slot where the probe ended.
size_t BayesianDataStore::findSlot(std::string_view text, uint64_t hash) const
{
    // Needs a non-empty table whose size is a power of two, so that the mask replaces a division:
    // 64 slots give mask 63. The loop ends because insertToken keeps at least a quarter of the
    // slots empty.
    const size_t mask = m_table.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot &s = m_table[i];
        if (!s.token)
            return i;
        // The cached hash rules out most other entries before any text is compared.
        if (s.hash == hash && s.token != kRemoved && s.token->length == text.size() &&
            std::memcmp(s.token->name, text.data(), text.size()) == 0)
            return i;
    }
}

// The capacity must be a power of two above the live token count. Cached hashes place the entries
// again without reading their text, and removed markers are left behind, so used slots equal live
// tokens afterwards.
void BayesianDataStore::rehash(size_t capacity)
{
    std::vector<Slot> old;
    old.swap(m_table);
    m_table.assign(capacity, Slot{0, nullptr});
    const size_t mask = capacity - 1;
    for (const Slot &s : old) {
        if (!s.token || s.token == kRemoved)
            continue;
        size_t i = s.hash & mask;
        while (m_table[i].token)
            i = (i + 1) & mask;
        m_table[i] = s;
    }
    m_tableUsed = m_tokenCount;
}

BayesianDataStore::~BayesianDataStore() = default;

int BayesianDataStore::AllocateCorpuses(int count, const char *const *names)
{
    // The old list is dropped even when the count is zero or negative, which is then returned as
    // it came.
    m_corpora.clear();
    if (count <= 0)
        return count;
    m_corpora.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        m_corpora.emplace_back(names ? names[i] : nullptr);
    return count;
}

int BayesianDataStore::AddCorpus(const char *name)
{
    m_corpora.emplace_back(name);
    return int(m_corpora.size()) - 1;
}

void BayesianDataStore::RemoveCorpus(const char *name)
{
    if (!name)
        return;
    for (auto it = m_corpora.begin(); it != m_corpora.end(); ++it) {
        if (it->name() && std::strcmp(it->name(), name) == 0) {
            m_corpora.erase(it);
            return;
        }
    }
}

void BayesianDataStore::RemoveCorpus(int index)
{
    if (index >= 0 && size_t(index) < m_corpora.size())
        m_corpora.erase(m_corpora.begin() + index);
}

void BayesianDataStore::RemoveAllCorpuses() { m_corpora.clear(); }

int BayesianDataStore::CountCorpuses() const { return int(m_corpora.size()); }

const char *BayesianDataStore::GetCorpusName(int index) const
{
    return m_corpora[size_t(index)].name();
}

int BayesianDataStore::GetCorpusID(const char *name) const
{
    if (!name)
        return -1;
    // Case is ignored here, so "HAM" finds "ham", while RemoveCorpus needs an exact match. Of
    // several matches the first wins.
    for (size_t i = 0; i < m_corpora.size(); ++i)
        if (m_corpora[i].name() && strcasecmp(m_corpora[i].name(), name) == 0)
            return int(i);
    return -1;
}

BayesianToken *BayesianDataStore::FindToken(const char *text) const
{
    return text ? FindToken(std::string_view(text)) : nullptr;
}

BayesianToken *BayesianDataStore::FindToken(std::string_view text) const
{
    // Also covers a table that was never allocated, which findSlot cannot probe.
    if (m_tokenCount == 0)
        return nullptr;
    return m_table[findSlot(text, hashText(text))].token;
}

int BayesianDataStore::CountTokens() const { return int(m_tokenCount); }

void BayesianDataStore::RemoveAllTokens()
{
    // The table keeps its size for refilling. Slots and order list are emptied along with the
    // pools, because their pointers lead into pool memory; token pointers held by callers end here
    // too.
    std::fill(m_table.begin(), m_table.end(), Slot{0, nullptr});
    m_tableUsed = 0;
    m_tokenCount = 0;
    m_order.clear();
    m_holes = 0;
    m_tokenPool.Reset();
    m_corpusPool.Reset();
}

BayesianToken **BayesianDataStore::GetTokensArray() const
{
    if (m_tokenCount == 0)
        return nullptr;
    auto **array = new BayesianToken *[m_tokenCount];
    size_t n = 0;
    forEachToken([&](BayesianToken *t) { array[n++] = t; });
    return array;
}

BayesianToken *BayesianDataStore::insertToken(std::string_view text, uint32_t count)
{
    if (text.size() > 0xFFFF'FFF0u)
        return nullptr;
    const uint32_t len = uint32_t(text.size());
    // One block holds the record, the text and its NUL, so a 4-byte text takes 5 bytes beyond the
    // record.
    auto *mem = static_cast<char *>(m_tokenPool.Allocate(uint32_t(sizeof(BayesianToken)) + len + 1));
    if (!mem)
        return nullptr;
    auto *token = reinterpret_cast<BayesianToken *>(mem);
    char *name = mem + sizeof(BayesianToken);
    std::memcpy(name, text.data(), len);
    name[len] = '\0';
    token->name = name;
    token->length = len;
    token->count = count;
    token->corpusData = nullptr;
    token->slot = uint32_t(m_order.size());
    m_order.push_back(token);
    // Grows past three-quarters full, removed slots included. With 64 slots and 48 used, the next
    // insert doubles the table if at least 24 tokens are live; otherwise it rebuilds at 64 just to
    // drop markers. This comes before findSlot, since a rebuild moves the slots.
    if ((m_tableUsed + 1) * 4 > m_table.size() * 3)
        rehash(m_table.empty() ? 64 : (m_tokenCount + 1) * 4 > m_table.size() * 3 / 2 ? m_table.size() * 2 : m_table.size());
    const uint64_t hash = hashText(text);
    const size_t i = findSlot(text, hash);
    m_table[i] = Slot{hash, token};
    ++m_tableUsed;
    ++m_tokenCount;
    return token;
}

void BayesianDataStore::unlinkToken(BayesianToken *token)
{
    const std::string_view text(token->name, token->length);
    // The slot gets a marker, not null, because an empty slot would cut off entries further along
    // the same probe run. It still counts in m_tableUsed.
    m_table[findSlot(text, hashText(text))].token = kRemoved;
    --m_tokenCount;
    m_order[token->slot] = nullptr;
    // With 100 entries, the 65th hole triggers compaction to 35. Entries move and their slot
    // numbers change, so tokens must not be unlinked from inside a forEachToken callback.
    if (++m_holes > 64 && m_holes > m_order.size() / 2) {
        size_t n = 0;
        for (BayesianToken *t : m_order) {
            if (t) {
                t->slot = uint32_t(n);
                m_order[n++] = t;
            }
        }
        m_order.resize(n);
        m_holes = 0;
    }
}

void BayesianDataStore::swapContents(BayesianDataStore &other) noexcept
{
    // The pools move together with the table and list that point into them, so token pointers stay
    // valid but now belong to the other store.
    m_tokenPool.swap(other.m_tokenPool);
    m_corpusPool.swap(other.m_corpusPool);
    m_corpora.swap(other.m_corpora);
    m_table.swap(other.m_table);
    std::swap(m_tableUsed, other.m_tableUsed);
    std::swap(m_tokenCount, other.m_tokenCount);
    m_order.swap(other.m_order);
    std::swap(m_holes, other.m_holes);
}

} // namespace tbv
