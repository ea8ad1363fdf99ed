/*
 * Classifies and learns messages by pairs of nearby tokens instead of single words. Token hashes
 * pass through a ring, forEachFeature turns the ring into pair features, and these are counted in
 * one fixed-size hash table per corpus. Classification starts with equal probabilities and updates
 * them feature by feature from the tables. The tables are loaded from files when corpora are set
 * up or added, and changed ones are written back on request, on eviction and in the destructor.
 * m_records and m_descriptions run in parallel, so an index must mean the same corpus in both.
 */
#include "bayesian/OsbBayesFilter.h"

#include "bayesian/AtomicFile.h"
#include "bayesian/BayesianDB.h"
#include "bayesian/Tokenizer.h"
#include "core/Log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <strings.h>

namespace tbv {

namespace {
constexpr uint32_t kRingStart = 0xDEADBEEF;
constexpr double kMinimumProbability = 2.2250738585072014e-305;
constexpr uint32_t kTableSize = CorpusRecord::kTableSize;
constexpr size_t kRecordBytes = 16;
constexpr size_t kHeaderBytes = 8;

// An entry whose count fell to 0 but which still has its hashes is in use, because lookups must be
// able to step over it.
bool used(const HashTableEntry &e) { return e.hash1 || e.hash2 || e.count; }
} // namespace

const uint32_t OsbBayesFilter::kCoefficients[20] = {1,   7,   3,   13,  5,   29,  11,  51,   23,  101,
                                                    47,  203, 97,  407, 197, 817, 397, 1637, 797, 3277};
// Distances 8 and 9 (phrase lengths above 8) carry no weight, like distance 7.
const uint32_t OsbBayesFilter::kFeatureWt[10] = {1, 24, 14, 7, 4, 2, 1, 0, 0, 0};

// The parentheses zero the table; a hash2 of 0 marks a free slot.
CorpusRecord::CorpusRecord(int64_t number) : corpusNumber(number), table(new HashTableEntry[kTableSize]()) {}

// --- CorpusFileInfo --------------------------------------------------------------------------------

CorpusFileInfo::CorpusFileInfo(const char *path, const char *name) { build(path, name); }

CorpusFileInfo::CorpusFileInfo(const char *path, int64_t corpusNumber, const char *name)
    : m_corpusNumber(corpusNumber)
{
    build(path, name);
}

// A path "/mail" and the name "junk" give "/mail/junk.dat". Without a name the full path stays
// unset, and the corpus can be neither read nor written.
void CorpusFileInfo::build(const char *path, const char *name)
{
    if (path && *path) {
        m_path = path;
        if (m_path->back() != '/')
            *m_path += '/';
    }
    if (name)
        m_name = name;
    if (name && *name)
        m_fullPath = (m_path ? *m_path : std::string()) + name + ".dat";
}

// --- construction ----------------------------------------------------------------------------------

OsbBayesFilter::OsbBayesFilter() { SetPhraseLength(2); }

// The version is set before the corpora load, because reading rejects files of another version.
OsbBayesFilter::OsbBayesFilter(int count, const CorpusFileInfo *corpora, uint32_t version, uint32_t phraseLength)
    : m_fileVersion(version)
{
    SetPhraseLength(phraseLength);
    InitWithCorpuses(count, corpora);
}

OsbBayesFilter::OsbBayesFilter(int count, const char *const *names, const int64_t *corpusNumbers,
                               uint32_t version, uint32_t phraseLength)
    : m_fileVersion(version)
{
    SetPhraseLength(phraseLength);
    std::vector<CorpusFileInfo> infos;
    for (int i = 0; i < count; ++i)
        infos.emplace_back("./", corpusNumbers ? corpusNumbers[i] : 0, names ? names[i] : nullptr);
    InitWithCorpuses(count, infos.data());
}

// The result is lost here, so a caller that must know whether saving worked calls
// WriteAllHashTablesToFiles beforehand.
OsbBayesFilter::~OsbBayesFilter() { WriteAllHashTablesToFiles(); }

int OsbBayesFilter::InitWithCorpuses(int, const char *const *) { return -1; }

// The present tables are dropped without being written, so changes worth keeping must be saved
// first.
int OsbBayesFilter::InitWithCorpuses(int count, const CorpusFileInfo *corpora)
{
    m_descriptions.clear();
    m_records.clear();
    for (int i = 0; i < count && corpora; ++i) {
        m_descriptions.push_back(std::make_unique<CorpusFileInfo>(corpora[i]));
        m_records.push_back(std::make_unique<CorpusRecord>(corpora[i].corpusNumber()));
    }
    if (int(m_records.size()) != m_numberOfCorpuses)
        SetNumberOfCorpuses(int(m_records.size()));
    // A failed read is not an error here: a corpus without a file starts with an empty table.
    for (int i = 0; i < int(m_records.size()); ++i)
        ReadHashTableFromFile(i);
    return 0;
}

// Keeps the corpora in order of use, with the latest at index 0. One that is already loaded,
// matched by full path or by number, moves to the front with its table intact. Indexes obtained
// before the call may therefore mean other corpora afterwards.
int OsbBayesFilter::AddCorpus(const CorpusFileInfo &info, int maxCorpora)
{
    for (size_t i = 0; i < m_records.size(); ++i) {
        const char *full = m_descriptions[i]->fullPath();
        const bool samePath = full && info.fullPath() && strcasecmp(full, info.fullPath()) == 0;
        if (samePath || m_records[i]->corpusNumber == info.corpusNumber()) {
            if (i > 0) {
                auto record = std::move(m_records[i]);
                auto description = std::move(m_descriptions[i]);
                m_records.erase(m_records.begin() + long(i));
                m_descriptions.erase(m_descriptions.begin() + long(i));
                m_records.insert(m_records.begin(), std::move(record));
                m_descriptions.insert(m_descriptions.begin(), std::move(description));
            }
            return 0;
        }
    }
    // Makes room by saving and dropping the corpora at the end, those added or reused longest ago.
    // A limit of 0 or less means no limit.
    while (maxCorpora > 0 && int(m_records.size()) >= maxCorpora) {
        WriteHashTableToFile(int(m_records.size()) - 1);
        m_records.pop_back();
        m_descriptions.pop_back();
    }
    m_descriptions.insert(m_descriptions.begin(), std::make_unique<CorpusFileInfo>(info));
    m_records.insert(m_records.begin(), std::make_unique<CorpusRecord>(info.corpusNumber()));
    SetNumberOfCorpuses(int(m_records.size()));
    ReadHashTableFromFile(0);
    TBVLog("OsbBayesFilter::AddCorpus() - create corpus at path: %s", info.path() ? info.path() : "");
    return 0;
}

// Drops the table without writing it, and corpora behind the index move down by one.
int OsbBayesFilter::RemoveCorpus(int index)
{
    if (index < 0 || index >= CorpusCount())
        return -1;
    const char *path = m_descriptions[size_t(index)]->path();
    TBVLog("OsbBayesFilter::RemoveCorpus() - remove corpus at path: %s", path ? path : "");
    m_descriptions.erase(m_descriptions.begin() + index);
    m_records.erase(m_records.begin() + index);
    SetNumberOfCorpuses(int(m_records.size()));
    return 0;
}

const CorpusFileInfo *OsbBayesFilter::GetCorpusInfo(int index) const
{
    return index >= 0 && index < CorpusCount() ? m_descriptions[size_t(index)].get() : nullptr;
}

const CorpusRecord *OsbBayesFilter::GetCorpusRecord(int index) const
{
    return index >= 0 && index < CorpusCount() ? m_records[size_t(index)].get() : nullptr;
}

int64_t OsbBayesFilter::GetCorpusNumber(int index) const
{
    return index >= 0 && index < CorpusCount() ? m_records[size_t(index)]->corpusNumber : 0;
}

int OsbBayesFilter::GetCorpusID(int64_t corpusNumber) const
{
    for (size_t i = 0; i < m_records.size(); ++i)
        if (m_records[i]->corpusNumber == corpusNumber)
            return int(i);
    return -1;
}

const char *OsbBayesFilter::GetCorpusFileName(int index) const
{
    return index >= 0 && index < CorpusCount() ? m_descriptions[size_t(index)]->corpusFileName() : nullptr;
}

void OsbBayesFilter::SetPhraseLength(uint32_t length)
{
    // The upper limit follows from the lookup tables: at length 10 the largest distance is 9,
    // which reads the last entry of kFeatureWt and entry 18 of the 20 coefficients.
    m_phraseLength = length < 2 ? 2 : length > 10 ? 10 : length;
    m_ring.assign(m_phraseLength, kRingStart);
    m_ringPosition = 0;
}

// --- stubs without an OSB meaning --------------------------------------------------------------------

int OsbBayesFilter::RelearnMessage(const char *, Tokenizer *, int, int)
{
    TBVLog("OsbBayesFilter::RelearnMessage(const char* text, Tokenizer* tokenizer, int oldCorpusID, int newCorpusID) is not implemented.");
    return -1;
}

int OsbBayesFilter::ClassifyMessage(const char *, Tokenizer *)
{
    TBVLog("OsbBayesFilter::ClassifyMessage(const char* text, Tokenizer* tokenizer) is not implemented.");
    return -1;
}

const char *OsbBayesFilter::GetCorpusName(int)
{
    TBVLog("OsbBayesFilter::GetCorpusName(int corpusID) is not implmented.");
    return nullptr;
}

int OsbBayesFilter::GetCorpusID(const char *)
{
    TBVLog("OsbBayesFilter::GetCorpusID(const char* corpusName) is not implmented.");
    return -1;
}

// --- features --------------------------------------------------------------------------------------

uint32_t OsbBayesFilter::TokenHash(const char *token)
{
    // Wraps modulo 2^32; "ab" gives 97 * 5 + 98 = 583. Bytes above 127 are explicitly taken as
    // negative, so the hash does not depend on whether char is signed. Changing this would orphan
    // the features in existing files.
    uint32_t h = 0;
    for (const char *p = token; *p; ++p)
        h = h * 5 + uint32_t(int32_t(static_cast<signed char>(*p)));
    return h;
}

// Must run before each message, or pairs would form with tokens of the previous one. Learning
// comes through here too and sets the probabilities back to 1 / n, so results of a classification
// have to be fetched before the next learning call.
void OsbBayesFilter::ResetForNewDocument(Tokenizer *tokenizer)
{
    if (tokenizer)
        tokenizer->Rewind();
    std::fill(m_ring.begin(), m_ring.end(), kRingStart);
    m_ringPosition = 0;
    const float n = float(m_records.size());
    float total = 0;
    for (const auto &r : m_records)
        total += float(r->featureTotal);
    for (auto &r : m_records) {
        r->probability = 1.0f / n;
        // Evens out corpora of different size: totals of 100 and 300 have a mean of 200 and get
        // the weights 2 and about 0.67. An empty corpus gets 0, which avoids a division by zero.
        r->weight = r->featureTotal ? (total / n) / float(r->featureTotal) : 0.0f;
    }
}

// Stores the new hash over the oldest one and pairs what is now the oldest with each later entry.
// At phrase length 3, after the tokens x, y and z, the pairs are (x, y) with weight 24 and (x, z)
// with weight 14. Early in a message the oldest entries are still the start value, which takes
// part like a token.
template <typename Fn> void OsbBayesFilter::forEachFeature(uint32_t tokenHash, Fn fn)
{
    const uint32_t L = m_phraseLength;
    m_ring[m_ringPosition] = tokenHash;
    m_ringPosition = (m_ringPosition + 1) % L;
    const uint32_t b = m_ring[m_ringPosition];
    for (uint32_t i = 1; i < L; ++i) {
        const uint32_t c = m_ring[(m_ringPosition + i) % L];
        Feature f;
        f.hash1 = b * kCoefficients[0] + c * kCoefficients[2 * i];
        f.hash2 = b * kCoefficients[1] + c * kCoefficients[2 * i - 1];
        // A real feature must never carry the 0 that marks a free slot.
        if (f.hash2 == 0)
            f.hash2 = kRingStart;
        f.home = f.hash1 % kTableSize;
        fn(f, kFeatureWt[i]);
    }
}

// Called when the whole probe window is taken by other features. Finds the first slot with the
// lowest count and clears the counts of all entries in the window that share it. With counts 5, 2,
// 7, 2 it returns the second slot, sets both 2s to 0 and lowers the total by 4. Hashes stay, so
// lookups can still pass over the cleared entries.
uint32_t OsbBayesFilter::makeRoom(CorpusRecord &record, uint32_t home)
{
    HashTableEntry *table = record.table.get();
    uint32_t lowestSlot = home;
    for (uint32_t k = 0; k < kMaxProbe; ++k) {
        const uint32_t slot = (home + k) % kTableSize;
        if (table[slot].count < table[lowestSlot].count)
            lowestSlot = slot;
    }
    const uint32_t lowest = table[lowestSlot].count;
    // Adding the table size first keeps the distance right when the window wraps past the end of
    // the table.
    const uint32_t from = (lowestSlot + kTableSize - home) % kTableSize;
    for (uint32_t k = from; k < kMaxProbe; ++k) {
        HashTableEntry &e = table[(home + k) % kTableSize];
        if (e.count == lowest) {
            record.featureTotal = record.featureTotal > e.count ? record.featureTotal - e.count : 0;
            e.count = 0;
        }
    }
    return lowestSlot;
}

void OsbBayesFilter::learnFeature(CorpusRecord &record, const Feature &f)
{
    HashTableEntry *table = record.table.get();
    // One past the last slot stands for "nothing found".
    uint32_t chosen = kTableSize;
    for (uint32_t k = 0; k < kMaxProbe; ++k) {
        const uint32_t slot = (f.home + k) % kTableSize;
        const HashTableEntry &e = table[slot];
        // The search may end at the first free slot because learning and unlearning never free
        // one, so a stored feature cannot lie behind a gap.
        if (e.hash2 == 0 || (e.hash1 == f.hash1 && e.hash2 == f.hash2)) {
            chosen = slot;
            break;
        }
    }
    if (chosen == kTableSize)
        chosen = makeRoom(record, f.home);
    HashTableEntry &e = table[chosen];
    if (e.hash1 == f.hash1 && e.hash2 == f.hash2) {
        if (e.count != UINT32_MAX)
            ++e.count;
    } else {
        // Reached for a free slot or one that makeRoom has cleared; its old count has already left
        // the total.
        e = {f.hash1, f.hash2, 1};
    }
    if (record.featureTotal != UINT32_MAX)
        ++record.featureTotal;
}

// Lowers the count but leaves the entry in place, as freeing the slot would hide features stored
// behind it. The total drops only together with a count, which keeps it equal to the sum of the
// counts. An unknown feature changes nothing.
void OsbBayesFilter::unlearnFeature(CorpusRecord &record, const Feature &f)
{
    HashTableEntry *table = record.table.get();
    for (uint32_t k = 0; k < kMaxProbe; ++k) {
        HashTableEntry &e = table[(f.home + k) % kTableSize];
        if (e.hash1 == f.hash1 && e.hash2 == f.hash2) {
            if (e.count != 0) {
                --e.count;
                if (record.featureTotal != 0)
                    --record.featureTotal;
            }
            return;
        }
    }
}

int OsbBayesFilter::RelearnMessage(Tokenizer *tokenizer, int from, int to)
{
    const int n = CorpusCount();
    // At least one side must name a corpus; a negative number on the other side skips that half.
    if (!tokenizer || (from < 0 && to < 0) || from >= n || to >= n)
        return -1;
    ResetForNewDocument(tokenizer);
    CorpusRecord *unlearn = from >= 0 ? m_records[size_t(from)].get() : nullptr;
    CorpusRecord *learn = to >= 0 ? m_records[size_t(to)].get() : nullptr;
    while (const char *token = tokenizer->getNextToken()) {
        forEachFeature(TokenHash(token), [&](const Feature &f, uint32_t) {
            if (unlearn)
                unlearnFeature(*unlearn, f);
            if (learn)
                learnFeature(*learn, f);
        });
    }
    // Without this mark WriteHashTableToFile would skip the corpus.
    if (unlearn)
        unlearn->changed = true;
    if (learn)
        learn->changed = true;
    return 0;
}

// Applies one Bayes update per feature, with the probabilities so far as the prior. They live in
// the corpus records, from where GetProbabilities copies them.
int OsbBayesFilter::ClassifyMessage(Tokenizer *tokenizer)
{
    const size_t n = m_records.size();
    if (!tokenizer || n == 0)
        return -1;
    ResetForNewDocument(tokenizer);
    int result = -1;
    bool anyToken = false;
    while (const char *token = tokenizer->getNextToken()) {
        anyToken = true;
        forEachFeature(TokenHash(token), [&](const Feature &f, uint32_t weight) {
            double sum = 0;
            for (auto &r : m_records) {
                const HashTableEntry *table = r->table.get();
                r->featureHit = 0;
                for (uint32_t k = 0; k < kMaxProbe; ++k) {
                    const HashTableEntry &e = table[(f.home + k) % kTableSize];
                    // Features are stored no further than the first free slot, so the rest of the
                    // window cannot hold a match.
                    if (e.hash2 == 0)
                        break;
                    if (e.hash1 == f.hash1 && e.hash2 == f.hash2) {
                        r->featureHit = float(uint32_t(e.count * weight)) * r->weight;
                        break;
                    }
                }
                sum += r->featureHit;
            }
            double norm = 0;
            for (auto &r : m_records) {
                const double hit = r->featureHit;
                // The factor 16 keeps a single feature weak: the value stays between 0.4375 and
                // 0.5625. Hits of 24 and 0 give 24 / (25 * 16) = 0.06, so 0.56 and 0.44. A feature
                // unknown to all corpora gives 0.5 throughout and changes nothing.
                r->localProbability = float((hit - (sum - hit)) / ((sum + 1) * 16) + 0.5);
                norm += double(r->probability) * r->localProbability;
            }
            if (norm > 0)
                for (auto &r : m_records)
                    r->probability = float(double(r->probability) * r->localProbability / norm);
            double total = 0;
            for (auto &r : m_records) {
                if (r->probability < kMinimumProbability)
                    r->probability = 0;
                total += r->probability;
            }
            // Scaled back to a sum of 1 before the next feature multiplies in. A probability that
            // has reached 0 stays there for the rest of the message.
            if (total > 0)
                for (auto &r : m_records) {
                    r->probability = float(r->probability / total);
                    if (r->probability < kMinimumProbability)
                        r->probability = 0;
                }
        });
        result = 0;
        for (size_t c = 1; c < n; ++c)
            if (m_records[c]->probability > m_records[size_t(result)]->probability)
                result = int(c);
    }
    // The winner must beat the equal share it started with, so two corpora at 0.5 each give -1. A
    // lone corpus stays at 1, which is its equal share, and is never returned either.
    if (!anyToken || result < 0 || m_records[size_t(result)]->probability <= 1.0f / float(n))
        return -1;
    return result;
}

float *OsbBayesFilter::GetProbabilities()
{
    // The array must match the records before it is indexed.
    if (int(m_records.size()) != m_numberOfCorpuses)
        SetNumberOfCorpuses(int(m_records.size()));
    for (size_t i = 0; i < m_records.size(); ++i)
        m_probabilities[i] = m_records[i]->probability;
    return Filter::GetProbabilities();
}

// --- files -----------------------------------------------------------------------------------------

int OsbBayesFilter::WriteHashTableToFile(int index)
{
    if (index < 0 || index >= CorpusCount())
        return -1;
    CorpusRecord &r = *m_records[size_t(index)];
    // Nothing to save counts as success, even for a corpus without a path.
    if (!r.changed)
        return 0;
    const char *path = m_descriptions[size_t(index)]->fullPath();
    if (!path)
        return -1;
    // The layout is an 8-byte header with version and total, then 16 bytes per used slot: three
    // used slots make 56 bytes.
    std::string out;
    out.reserve(kHeaderBytes + size_t(r.featureTotal < kTableSize ? r.featureTotal : kTableSize) * kRecordBytes);
    BayesianDB::writeULong(out, m_fileVersion);
    BayesianDB::writeULong(out, r.featureTotal);
    for (uint32_t slot = 0; slot < kTableSize; ++slot) {
        const HashTableEntry &e = r.table[slot];
        if (!used(e))
            continue;
        // The slot number is stored so that reading puts entries back where probing expects them.
        BayesianDB::writeULong(out, slot);
        BayesianDB::writeULong(out, e.hash1);
        BayesianDB::writeULong(out, e.hash2);
        BayesianDB::writeULong(out, e.count);
    }
    if (writeFileAtomically(path, out) != 0)
        return -1; // still changed: the next write tries again
    r.changed = false;
    return 0;
}

int OsbBayesFilter::WriteAllHashTablesToFiles()
{
    int result = 0;
    // Carries on after a failure, so one unwritable corpus does not keep the others from being
    // saved.
    for (int i = 0; i < CorpusCount(); ++i)
        if (WriteHashTableToFile(i) != 0)
            result = -1;
    return result;
}

int OsbBayesFilter::ReadHashTableFromFile(int index)
{
    if (index < 0 || index >= CorpusCount())
        return -1;
    CorpusRecord &r = *m_records[size_t(index)];
    const char *path = m_descriptions[size_t(index)]->fullPath();
    std::string bytes;
    if (!path || readWholeFile(path, bytes) != 0)
        return -1;
    std::unique_ptr<HashTableEntry[]> table;
    // Parsing fills a separate table, which replaces the current one only on success. The total
    // goes straight into the record, even on some failures.
    const int result = ParseCorpusData(bytes, m_fileVersion, table, r.featureTotal);
    if (result == 0)
        r.table = std::move(table);
    else // a file of another version or a damaged one leaves the table empty
        std::fill_n(r.table.get(), kTableSize, HashTableEntry{0, 0, 0});
    return result;
}

int OsbBayesFilter::ParseCorpusData(std::string_view in, uint32_t fileVersion, std::unique_ptr<HashTableEntry[]> &table,
                                    uint32_t &featureTotal)
{
    uint32_t version = 0, total = 0;
    // Too short for a header: both outputs stay untouched.
    if (!BayesianDB::readULong(in, &version) || !BayesianDB::readULong(in, &total))
        return -1;
    // A file of another version keeps its total (its table stays empty).
    featureTotal = total;
    if (version != fileVersion)
        return -1;
    // Whole records only, and no more than the table has slots.
    if (in.size() % kRecordBytes != 0 || in.size() / kRecordBytes > kTableSize) {
        featureTotal = 0;
        return -1;
    }
    table.reset(new HashTableEntry[kTableSize]());
    // The header's total is the sum of the counts the writer wrote (learning, unlearning and making
    // room change both alike), so a file cut at a record boundary shows as counts missing from it.
    uint64_t counted = 0;
    // A total at UINT32_MAX stopped growing there, so it cannot be compared with the sum.
    bool saturated = total == UINT32_MAX;
    while (!in.empty()) {
        uint32_t slot = 0;
        HashTableEntry e;
        // These reads cannot run short, because the size was checked to be whole records.
        BayesianDB::readULong(in, &slot);
        BayesianDB::readULong(in, &e.hash1);
        BayesianDB::readULong(in, &e.hash2);
        BayesianDB::readULong(in, &e.count);
        // One slot number outside the table rejects the whole file instead of writing past the
        // end.
        if (slot >= kTableSize) {
            featureTotal = 0;
            table.reset();
            return -1;
        }
        table[slot] = e;
        counted += e.count;
        saturated = saturated || e.count == UINT32_MAX; // a count that stopped growing while the total went on
    }
    // A header total of 10 with remaining counts of 4 and 3 is rejected, since 7 < 10. A sum above
    // the total is accepted.
    if (!saturated && counted < total) {
        featureTotal = 0;
        table.reset();
        return -1;
    }
    return 0;
}

} // namespace tbv
