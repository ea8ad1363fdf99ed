/*
 * Keeps the classifier's counts in memory and moves them to and from the training file. Adding and
 * removing tokens or messages marks the database dirty, and the destructor uses that mark to
 * decide on a last write. Loading parses into a separate database and swaps it in at the end;
 * saving serializes everything and replaces the file. Corpora must be in place before the first
 * token, because a token's count array is sized when the token is created.
 */
#include "bayesian/BayesianDB.h"

#include "bayesian/AtomicFile.h"
#include "core/Log.h"

#include <cstdio>
#include <cstring>

namespace tbv {

namespace {
// The room left is compared before adding, since the sum itself would wrap: with b = 10, any a
// above 4294967285 gives 4294967295.
uint32_t saturatingAdd(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }
} // namespace

BayesianDB::~BayesianDB()
{
    // A database without a remembered path is dropped unwritten. The result is ignored here, so a
    // caller that must know of a failed write calls WriteToFile itself first.
    if (m_path && m_dirty)
        WriteToFile(nullptr);
}

int BayesianDB::InitWithCorpuses(int count, const char *const *names)
{
    // Existing tokens have arrays sized for the old corpus list, so a store that holds corpora or
    // tokens is refused and left unchanged.
    if (CountCorpuses() > 0 || CountTokens() > 0)
        return -1;
    AllocateCorpuses(count, names);
    return 0;
}

void BayesianDB::DumpTokens() const
{
    forEachToken([this](BayesianToken *t) {
        std::printf("%-40s %10u", t->name, t->count);
        for (int c = 0; c < CountCorpuses(); ++c)
            std::printf(" %10u", counts(t)[c]);
        std::printf("\n");
    });
}

BayesianToken *BayesianDB::AddToken(int corpus, const char *text, uint32_t count)
{
    return text ? AddToken(corpus, std::string_view(text), count) : nullptr;
}

BayesianToken *BayesianDB::AddToken(int corpus, std::string_view text, uint32_t count)
{
    if (corpus < 0 || corpus >= CountCorpuses())
        return nullptr;
    BayesianToken *t = FindToken(text);
    if (!t) {
        // The record starts at 0 because the shared code below adds the count, for new and known
        // tokens alike. Adding 3 to corpus 1 of two gives a total of 3 and the array {0, 3}.
        t = insertToken(text, 0);
        if (!t)
            return nullptr;
        const uint32_t bytes = uint32_t(CountCorpuses()) * uint32_t(sizeof(uint32_t));
        t->corpusData = m_corpusPool.Allocate(bytes);
        if (!t->corpusData) {
            // insertToken has already entered the record, so it is taken out again; otherwise
            // later lookups would find a token without a count array.
            unlinkToken(t);
            return nullptr;
        }
        std::memset(t->corpusData, 0, bytes);
    }
    t->count = saturatingAdd(t->count, count);
    mutableCounts(t)[corpus] = saturatingAdd(mutableCounts(t)[corpus], count);
    m_dirty = true;
    return t;
}

void BayesianDB::RemoveToken(int corpus, const char *text, uint32_t count, bool removeAll)
{
    if (text)
        RemoveToken(corpus, std::string_view(text), count, removeAll);
}

void BayesianDB::RemoveToken(int corpus, std::string_view text, uint32_t count, bool removeAll)
{
    if (corpus < 0 || corpus >= CountCorpuses())
        return;
    BayesianToken *t = FindToken(text);
    if (!t)
        return;
    uint32_t &c = mutableCounts(t)[corpus];
    // No more is taken than this corpus holds, and the total drops by the same amount: asked for 5
    // with 2 in the corpus and 7 in total, n is 2, leaving 0 and 5.
    const uint32_t n = count < c ? count : c;
    c -= n;
    t->count = t->count > n ? t->count - n : 0;
    // With removeAll the whole token goes, including what other corpora counted for it.
    if (removeAll || t->count == 0)
        unlinkToken(t);
    m_dirty = true;
}

void BayesianDB::IncrementCorpusCount(int corpus, uint32_t n)
{
    if (corpus < 0 || corpus >= CountCorpuses())
        return;
    this->corpus(corpus).messageCount = saturatingAdd(this->corpus(corpus).messageCount, n);
    m_dirty = true;
}

uint32_t BayesianDB::DecrementCorpusCount(int corpus, uint32_t n)
{
    if (corpus < 0 || corpus >= CountCorpuses())
        return 0;
    // Returns the count after the change. At 0 nothing changes, so the database is not marked
    // dirty.
    uint32_t &count = this->corpus(corpus).messageCount;
    if (count != 0) {
        count = count > n ? count - n : 0;
        m_dirty = true;
    }
    return count;
}

// --- big-endian helpers ----------------------------------------------------------------------------

size_t BayesianDB::writeULong(std::string &out, uint32_t v)
{
    // The shifts fix the byte order whatever the machine uses: 0xDECAFBAD goes out as DE CA FB AD.
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
    return 1;
}

size_t BayesianDB::writeUShort(std::string &out, uint16_t v)
{
    const char b[2] = {char(v >> 8), char(v)};
    out.append(b, 2);
    return 1;
}

size_t BayesianDB::readULong(std::string_view &in, uint32_t *value)
{
    // On short input neither the view nor the value is touched. On success the view moves past the
    // bytes read, so successive calls walk through the file.
    if (in.size() < 4)
        return 0;
    const auto *p = reinterpret_cast<const uint8_t *>(in.data());
    *value = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    in.remove_prefix(4);
    return 1;
}

size_t BayesianDB::readUShort(std::string_view &in, uint16_t *value)
{
    if (in.size() < 2)
        return 0;
    const auto *p = reinterpret_cast<const uint8_t *>(in.data());
    *value = uint16_t(p[0] << 8 | p[1]);
    in.remove_prefix(2);
    return 1;
}

// --- reading ---------------------------------------------------------------------------------------

int BayesianDB::InitFromFile(const char *path)
{
    if (!path || !*path)
        return -1;
    // Remembered before the read, so that after a missing file WriteToFile(nullptr) still has a
    // path to create it at.
    m_path = path;
    std::string bytes;
    if (const int error = readWholeFile(path, bytes)) {
        TBVLogPrintf(__FILE__, __LINE__, "Error: %d - %s\n", error, std::strerror(error));
        return error;
    }
    return InitFromData(bytes);
}

int BayesianDB::InitFromData(std::string_view in)
{
    uint32_t magic = 0;
    if (!readULong(in, &magic))
        return -3;

    // Read into a fresh store and take it over only when the whole file was good.
    BayesianDB fresh;
    int result;
    if (magic == kMagicCookieDualCorpus)
        result = fresh.readDualCorpus(in);
    else if (magic == kMagicCookieMultiCorpus)
        result = fresh.readMultiCorpus(in);
    else {
        TBVLogPrintf(__FILE__, __LINE__, "Error: invalid training data file format\n");
        return -3;
    }
    if (result != 0)
        return result;
    // Only the store's contents are exchanged; the remembered path stays. The old contents leave
    // with the temporary database, which has no path and so writes nothing when destroyed.
    swapContents(fresh);
    m_dirty = false;
    TBVLogPrintf(__FILE__, __LINE__, "Successfully read the training data file, %d tokens loaded\n", CountTokens());
    return 0;
}

// After the two message counts come two lists, ham and then spam, each an entry count followed by
// entries of count, length and text. Bytes after the second list are ignored.
int BayesianDB::readDualCorpus(std::string_view in)
{
    uint32_t good = 0, junk = 0;
    if (!readULong(in, &good) || !readULong(in, &junk))
        return -3;
    const char *names[] = {"ham", "spam"};
    AllocateCorpuses(2, names);
    corpus(0).messageCount = good;
    corpus(1).messageCount = junk;
    for (int c = 0; c < 2; ++c) {
        uint32_t entries = 0;
        if (!readULong(in, &entries))
            return -3;
        // Each entry takes at least 8 bytes: a count beyond what is left is a corrupt file.
        if (uint64_t(entries) * 8 > in.size())
            return -3;
        for (uint32_t i = 0; i < entries; ++i) {
            uint32_t count = 0, length = 0;
            if (!readULong(in, &count) || !readULong(in, &length) || length > in.size())
                return -3;
            // A text found in both lists ends up in one record: 2 in ham and 5 in spam give a
            // total of 7 and the array {2, 5}.
            if (!AddToken(c, in.substr(0, length), count))
                return -3;
            in.remove_prefix(length);
        }
    }
    return 0;
}

// The layout is the corpus and token counts, then name length, name and message count per corpus,
// then per token one count for each corpus, a length byte and the text.
int BayesianDB::readMultiCorpus(std::string_view in)
{
    uint16_t corpora = 0;
    uint32_t tokens = 0;
    if (!readUShort(in, &corpora) || !readULong(in, &tokens))
        return -3;
    for (uint16_t c = 0; c < corpora; ++c) {
        uint16_t length = 0;
        uint32_t messages = 0;
        if (!readUShort(in, &length) || length > in.size())
            return -3;
        const std::string name(in.substr(0, length));
        in.remove_prefix(length);
        if (!readULong(in, &messages))
            return -3;
        // The corpora are all added before the first AddToken, which sizes its arrays by their
        // number. This runs on an empty database, so the new index equals c.
        AddCorpus(name.c_str());
        corpus(c).messageCount = messages;
    }
    // Each token entry takes at least 4 bytes per corpus and its length byte.
    if (uint64_t(tokens) * (uint64_t(corpora) * 4 + 1) > in.size())
        return -3;
    // Checked before the loop, so a corrupt token count fails early: with 2 corpora, 1000 tokens
    // need at least 9000 bytes.
    std::vector<uint32_t> counts(corpora);
    for (uint32_t t = 0; t < tokens; ++t) {
        for (uint16_t c = 0; c < corpora; ++c)
            if (!readULong(in, &counts[c]))
                return -3;
        if (in.empty())
            return -3;
        const uint8_t length = uint8_t(in[0]);
        in.remove_prefix(1);
        if (length > in.size())
            return -3;
        const std::string_view text = in.substr(0, length);
        in.remove_prefix(length);
        // The total is not in the file; AddToken rebuilds it from the counts. A token whose counts
        // are all 0 is not entered.
        for (uint16_t c = 0; c < corpora; ++c)
            if (counts[c] != 0 && !AddToken(c, text, counts[c]))
                return -3;
    }
    return 0;
}

// --- writing ---------------------------------------------------------------------------------------

std::string BayesianDB::Serialize() const
{
    // The limits here and below match the width of the fields: 16 bits for the corpus count and
    // name lengths, 8 bits for token lengths. Larger values are cut so that the stored length
    // agrees with the bytes that follow.
    const int corpora = CountCorpuses() > 0xFFFF ? 0xFFFF : CountCorpuses();
    std::string out;
    // 10 bytes are the fixed header (4 + 2 + 4); 16 per token is an allowance for the length byte
    // and text, and the string grows if it falls short.
    out.reserve(10 + size_t(CountTokens()) * (size_t(corpora) * 4 + 16));
    writeULong(out, kMagicCookieMultiCorpus);
    writeUShort(out, uint16_t(corpora));
    writeULong(out, uint32_t(CountTokens()));
    for (int c = 0; c < corpora; ++c) {
        const std::string_view name = corpus(c).nameView();
        const size_t length = name.size() > 0xFFFF ? 0xFFFF : name.size();
        writeUShort(out, uint16_t(length));
        out.append(name.substr(0, length));
        writeULong(out, corpus(c).messageCount);
    }
    forEachToken([&](BayesianToken *t) {
        for (int c = 0; c < corpora; ++c)
            writeULong(out, counts(t)[c]);
        const size_t length = t->length > 255 ? 255 : t->length;
        out.push_back(char(uint8_t(length)));
        out.append(t->name, length);
    });
    return out;
}

int BayesianDB::WriteToFile(const char *path)
{
    if (!path)
        path = this->path();
    if (!path || !*path)
        return -1;
    const std::string out = Serialize();
    if (const int error = writeFileAtomically(path, out)) {
        TBVLogPrintf(__FILE__, __LINE__, "Error: %d - %s\n", error, std::strerror(error));
        return -1;
    }
    // Writing a copy to another path leaves the database dirty, so the remembered file still gets
    // its update. The paths are compared as text.
    if (this->path() && std::strcmp(path, this->path()) == 0)
        m_dirty = false;
    return 0;
}

} // namespace tbv
