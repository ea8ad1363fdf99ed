#include "BayesianDataStore.h"

#include <cstring>
#include <strings.h>

BayesianCorpus::BayesianCorpus(const char *name)
    : m_name(name ? name : ""), m_hasName(name != nullptr)
{
}

BayesianDataStore::BayesianDataStore() : m_tokenPool(8192), m_corpusPool(8192) {}

BayesianDataStore::~BayesianDataStore() = default;

int BayesianDataStore::AllocateCorpuses(int count, const char *const *names)
{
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
    auto it = m_table.find(text);
    return it == m_table.end() ? nullptr : it->second;
}

int BayesianDataStore::CountTokens() const { return int(m_table.size()); }

void BayesianDataStore::RemoveAllTokens()
{
    m_table.clear();
    m_order.clear();
    m_holes = 0;
    m_tokenPool.Reset();
    m_corpusPool.Reset();
}

BayesianToken **BayesianDataStore::GetTokensArray() const
{
    if (m_table.empty())
        return nullptr;
    auto **array = new BayesianToken *[m_table.size()];
    size_t n = 0;
    forEachToken([&](BayesianToken *t) { array[n++] = t; });
    return array;
}

BayesianToken *BayesianDataStore::insertToken(std::string_view text, uint32_t count)
{
    if (text.size() > 0xFFFF'FFF0u)
        return nullptr;
    const uint32_t len = uint32_t(text.size());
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
    m_table.emplace(std::string_view(name, len), token);
    return token;
}

void BayesianDataStore::unlinkToken(BayesianToken *token)
{
    m_table.erase(std::string_view(token->name, token->length));
    m_order[token->slot] = nullptr;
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
    m_tokenPool.swap(other.m_tokenPool);
    m_corpusPool.swap(other.m_corpusPool);
    m_corpora.swap(other.m_corpora);
    m_table.swap(other.m_table);
    m_order.swap(other.m_order);
    std::swap(m_holes, other.m_holes);
}
