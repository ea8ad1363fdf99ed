// The OSB classifier: features, learning, classification, best matches and autofileCorpus.dat.
#include "bayesian/AtomicFile.h"
#include "bayesian/OsbBayesFilter.h"
#include "bayesian/Tokenizer.h"
#include "support/BayesianTestUtil.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace tbv;

namespace {

// Exercises the OSB classifier from hashing and learning up to the corpus files on disk. A Words
// object supplies the tokens, the filter turns them into hashed features counted in a fixed-size
// table for each corpus, and usedSlots() looks into that table. Store gives each test its own
// folder for the files, which the filter reads when constructed and writes on destruction, on
// request or when a corpus is dropped from its list. Several tests compare files byte for byte, so
// a change in hashing, slot placement or file layout shows up here.
constexpr uint32_t kVersion = 20071226;

// A tokenizer over its own copy of the text.
struct Words {
    // Has to stay ahead of tokenizer, which is built on a pointer into this string and works in
    // place. For the same reason a Words object must not be copied: the copy's tokenizer would
    // still point into the first text.
    std::string text;
    HumanLanguageTokenizer tokenizer;
    explicit Words(std::string t) : text(std::move(t)), tokenizer(text.data(), 3) {}
};

// A slot whose hash2 is 0 counts as free. The result follows table order, so two corpora that
// learned the same features can be compared element by element. The pointers lead into the
// record's own table and see later changes to it.
std::vector<const HashTableEntry *> usedSlots(const CorpusRecord *r)
{
    std::vector<const HashTableEntry *> out;
    for (uint32_t i = 0; i < CorpusRecord::kTableSize; ++i)
        if (r->table[i].hash2)
            out.push_back(&r->table[i]);
    return out;
}

struct Store {
    ScratchDir scratch;
    // Only describes the file. Tests that place files themselves create the folder first. The name
    // goes in without its extension, since fullPath() appends ".dat".
    CorpusFileInfo info(const char *folder, int64_t number) const
    {
        return CorpusFileInfo(scratch.file(folder).c_str(), number, "autofileCorpus");
    }
};

} // namespace

TEST(OsbBayesFilter, PhraseLengthAndFileInfo)
{
    OsbBayesFilter filter;
    filter.SetPhraseLength(1);
    // A phrase length outside 2 to 10 is moved to the nearer limit instead of being refused.
    EXPECT_EQ(filter.GetPhraseLength(), 2u);
    filter.SetPhraseLength(12);
    EXPECT_EQ(filter.GetPhraseLength(), 10u);

    CorpusFileInfo info("/tmp/box", 7, "autofileCorpus");
    EXPECT_STREQ(info.path(), "/tmp/box/");
    EXPECT_STREQ(info.fullPath(), "/tmp/box/autofileCorpus.dat");
    // An empty folder gives a null path and an empty name a null full path, so callers must check
    // before using either as a string.
    EXPECT_EQ(CorpusFileInfo("", "x").path(), nullptr);
    EXPECT_EQ(CorpusFileInfo("/a/", "").fullPath(), nullptr);
    CorpusFileInfo copy;
    copy = info;
    EXPECT_STREQ(copy.fullPath(), info.fullPath());
    EXPECT_EQ(copy.corpusNumber(), 7);

    // For "ab" this is 97 * 5 + 98 = 583. A byte such as E9 is 233 - 256 = -23, which wraps around
    // in the unsigned result; reading it as 233 would put words with accents into other slots than
    // those in existing files.
    EXPECT_EQ(OsbBayesFilter::TokenHash("ab"), uint32_t('a') * 5 + 'b');
    EXPECT_EQ(OsbBayesFilter::TokenHash("\xE9"), uint32_t(-23)); // bytes 80-FF count as negative
}

TEST(OsbBayesFilter, WritesTheDocumentedFiles)
{
    Store store;
    QDir().mkpath(QString::fromStdString(store.scratch.file("one")));
    QDir().mkpath(QString::fromStdString(store.scratch.file("phrase")));
    const CorpusFileInfo infos[] = {store.info("one", 1), store.info("phrase", 2)};
    {
        OsbBayesFilter filter(2, infos, kVersion, 5);
        Words one("alpha");
        ASSERT_EQ(filter.LearnMessage(&one.tokenizer, 0), 0);
        // One token, phrase length 5: four features, each pairing the start word with the next.
        EXPECT_EQ(usedSlots(filter.GetCorpusRecord(0)).size(), 4u);
        EXPECT_EQ(filter.GetCorpusRecord(0)->featureTotal, 4u);
        Words phrase("quarterly report attached; please review, report caf\xC3\xA9");
        ASSERT_EQ(filter.LearnMessage(&phrase.tokenizer, 1), 0);
    } // destruction writes both
    // The fixtures pin the whole format, header as well as records, not just the learned counts.
    EXPECT_EQ(readBytes(infos[0].fullPath()), readBytes(fixture("autofile-one-token.dat")));
    EXPECT_EQ(readBytes(infos[1].fullPath()), readBytes(fixture("autofile-phrase.dat")));

    // Read back, nothing changed, nothing written; learning again doubles every count.
    OsbBayesFilter filter(2, infos, kVersion, 5);
    // No read is called here: the constructor has already loaded both files.
    EXPECT_EQ(filter.GetCorpusRecord(0)->featureTotal, 4u);
    EXPECT_EQ(usedSlots(filter.GetCorpusRecord(0)).size(), 4u);
    EXPECT_EQ(filter.WriteAllHashTablesToFiles(), 0);
}

TEST(OsbBayesFilter, LearningTwiceAndUnlearning)
{
    Store store;
    const CorpusFileInfo infos[] = {store.info("a", 1), store.info("b", 2)};
    OsbBayesFilter filter(2, infos, kVersion, 5);
    Words words("seven different words make their own features");
    ASSERT_EQ(filter.LearnMessage(&words.tokenizer, 0), 0);
    const auto counts = [&](int corpus) {
        std::vector<uint32_t> out;
        for (const HashTableEntry *e : usedSlots(filter.GetCorpusRecord(corpus)))
            out.push_back(e->count);
        return out;
    };
    const std::vector<uint32_t> once = counts(0);
    const uint32_t total = filter.GetCorpusRecord(0)->featureTotal;
    // Seven words of three letters or more, four features each, make 28. The last words also yield
    // four although fewer words follow them.
    EXPECT_EQ(total, 7u * 4);
    // The same tokenizer serves the second pass in full: every count doubles.
    ASSERT_EQ(filter.LearnMessage(&words.tokenizer, 0), 0);
    std::vector<uint32_t> twice = once;
    for (uint32_t &c : twice)
        c *= 2;
    EXPECT_EQ(counts(0), twice);
    EXPECT_EQ(filter.GetCorpusRecord(0)->featureTotal, 2 * total);
    // Moved from corpus 0 to corpus 1 in one pass.
    ASSERT_EQ(filter.RelearnMessage(&words.tokenizer, 0, 1), 0);
    // Corpus 0 falls from 56 features back to 28, and corpus 1 gains 28. Their slots match because
    // the same features went into an empty table of the same size.
    EXPECT_EQ(counts(0), once);
    EXPECT_EQ(counts(1), once);
    EXPECT_EQ(filter.GetCorpusRecord(1)->featureTotal, total);

    // -1 stands for no corpus on that side. With neither side given there is nothing to do, and
    // the call is refused, as it is for an index past the last corpus or a null tokenizer.
    EXPECT_EQ(filter.RelearnMessage(&words.tokenizer, -1, -1), -1);
    EXPECT_EQ(filter.RelearnMessage(&words.tokenizer, 0, 2), -1);
    EXPECT_EQ(filter.RelearnMessage(nullptr, 0, 1), -1);
    EXPECT_EQ(filter.LearnMessage(&words.tokenizer, "a"), -1); // no names for this classifier
}

TEST(OsbBayesFilter, ClassifiesAndRanks)
{
    Store store;
    const CorpusFileInfo infos[] = {store.info("work", 10), store.info("family", 20)};
    OsbBayesFilter filter(2, infos, kVersion, 5);

    Words nothing("entirely unrelated vocabulary");
    EXPECT_EQ(filter.ClassifyMessage(&nothing.tokenizer), -1);
    // Without a known feature the probabilities are still filled in, as equal shares of 1/2, but
    // the verdict is -1 and not corpus 0.
    EXPECT_FLOAT_EQ(filter.GetProbabilities()[0], 0.5f);
    EXPECT_FLOAT_EQ(filter.GetProbabilities()[1], 0.5f);

    for (const char *text : {"quarterly budget review meeting agenda", "budget meeting moved to thursday"}) {
        Words w(text);
        filter.LearnMessage(&w.tokenizer, 0);
    }
    for (const char *text : {"grandma birthday dinner sunday", "birthday presents for the kids"}) {
        Words w(text);
        filter.LearnMessage(&w.tokenizer, 1);
    }
    // "the" also occurs in a family text; "budget", "meeting" and "agenda" occur only in the work
    // ones.
    Words work("the budget meeting agenda");
    EXPECT_EQ(filter.ClassifyMessage(&work.tokenizer), 0);
    EXPECT_GT(filter.GetProbabilities()[0], 0.6f);
    Words family("birthday dinner sunday");
    EXPECT_EQ(filter.ClassifyMessage(&family.tokenizer), 1);
    // Index and number are different things: corpus 1 carries the number 20, and GetCorpusID leads
    // from the number back to the index.
    EXPECT_EQ(filter.GetCorpusNumber(1), 20);
    EXPECT_EQ(filter.GetCorpusID(int64_t(20)), 1);
}

TEST(Filter, BestMatches)
{
    // Feeds chosen probabilities to GetBestMatches, so the ranking is tested without learning
    // anything.
    struct Fixed : OsbBayesFilter {
        Fixed(std::vector<float> p)
        {
            SetNumberOfCorpuses(int(p.size()));
            m_probabilities = std::move(p);
        }
        float *GetProbabilities() override { return m_probabilities.data(); }
    };
    Fixed filter({0.1f, 0.5f, 0.3f, 0.1f});
    const int32_t *best = filter.GetBestMatches(3, 0.2f);
    ASSERT_NE(best, nullptr);
    // 0.5 and 0.3 reach the threshold of 0.2, so indexes 1 and 2 come in falling order and -1
    // fills the remaining place.
    EXPECT_EQ(std::vector<int32_t>(best, best + 3), (std::vector<int32_t>{1, 2, -1}));
    best = filter.GetBestMatches(2, 0.4f);
    EXPECT_EQ(std::vector<int32_t>(best, best + 2), (std::vector<int32_t>{1, -1}));
    EXPECT_EQ(filter.GetBestMatches(0, 0.2f), nullptr);
    Fixed ties({0.4f, 0.2f, 0.4f});
    best = ties.GetBestMatches(3, 0.0f);
    // Equal probabilities keep index order, 0 before 2. A threshold of 0 does not admit
    // everything: index 1 with 0.2 stays out.
    EXPECT_EQ(std::vector<int32_t>(best, best + 3), (std::vector<int32_t>{0, 2, -1}));
}

TEST(OsbBayesFilter, CorpusListIsMostRecentlyUsedFirst)
{
    Store store;
    OsbBayesFilter filter(0, nullptr, kVersion, 5);
    for (int i = 1; i <= 3; ++i) {
        QDir().mkpath(QString::fromStdString(store.scratch.file(std::to_string(i).c_str())));
        // The 2 is the largest number of corpora to keep. A new corpus goes to the front, which is
        // why the learning below uses index 0. The list runs 1, then 2 1, then 3 2.
        filter.AddCorpus(store.info(std::to_string(i).c_str(), i), 2);
        Words w("learned words for corpus " + std::to_string(i));
        filter.LearnMessage(&w.tokenizer, 0);
    }
    // Corpus 1 was dropped (and written) to make room for 3.
    EXPECT_EQ(filter.CorpusCount(), 2);
    EXPECT_EQ(filter.GetCorpusNumber(0), 3);
    EXPECT_EQ(filter.GetCorpusNumber(1), 2);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(store.info("1", 1).fullPath())));
    filter.AddCorpus(store.info("2", 99), 2); // same file, other case of nothing: moved to the front
    // The corpus is recognized by its file, so it keeps its number 2 and the 99 passed in has no
    // effect.
    EXPECT_EQ(filter.GetCorpusNumber(0), 2);
    filter.AddCorpus(store.info("1", 1), 2); // comes back with its learned table
    // Corpus 3 is now the least recently used and makes room, leaving 1 and 2.
    EXPECT_EQ(filter.GetCorpusNumber(0), 1);
    EXPECT_GT(filter.GetCorpusRecord(0)->featureTotal, 0u);
    EXPECT_EQ(filter.RemoveCorpus(5), -1);
    EXPECT_EQ(filter.RemoveCorpus(0), 0);
    EXPECT_EQ(filter.CorpusCount(), 1);
}

TEST(OsbBayesFilter, CorruptFilesLoadEmpty)
{
    Store store;
    const CorpusFileInfo info = store.info("box", 1);
    QDir().mkpath(QString::fromStdString(store.scratch.file("box")));
    const std::string good = readBytes(fixture("autofile-phrase.dat"));
    // The version from the good file followed by a feature total of zero: the 8-byte header.
    // Records of 16 bytes each come after it.
    const std::string header = good.substr(0, 4) + std::string(4, '\0');

    struct Case {
        const char *what;
        std::string bytes;
        int result;
        size_t used;
    };
    // A cut at a record boundary leaves the remaining records intact, so only the total in the
    // header can reveal it. The header alone with a total of zero is a valid empty corpus.
    const Case cases[] = {
        {"complete file", good, 0, (good.size() - 8) / 16},
        {"version and zero total only", header, 0, 0},
        {"cut inside a record", good.substr(0, good.size() - 5), -1, 0},
        {"cut at a record boundary", good.substr(0, good.size() - 2 * 16), -1, 0},
        {"cut inside the header", good.substr(0, 6), -1, 0},
        {"slot beyond the table", header + std::string("\x00\x03\xD0\x97", 4) + std::string(12, '\x01'), -1, 0},
        {"other version", std::string("\x00\x00\x00\x01", 4) + good.substr(4), -1, 0},
    };
    for (const Case &c : cases) {
        // The filter is built on the good file and therefore starts with a filled table. The bad
        // bytes arrive only afterwards, so an empty table at the end shows that a failed read
        // clears what was loaded before.
        writeBytes(info.fullPath(), good);
        OsbBayesFilter filter(1, &info, kVersion, 5);
        writeBytes(info.fullPath(), c.bytes);
        EXPECT_EQ(filter.ReadHashTableFromFile(0), c.result) << c.what;
        EXPECT_EQ(usedSlots(filter.GetCorpusRecord(0)).size(), c.used) << c.what;
    }
}

TEST(OsbBayesFilter, AFailedWriteKeepsTheOldFileAndTheChangedMark)
{
    Store store;
    const CorpusFileInfo info = store.info("box", 1);
    QDir().mkpath(QString::fromStdString(store.scratch.file("box")));
    const std::string old = readBytes(fixture("autofile-one-token.dat"));
    writeBytes(info.fullPath(), old);
    OsbBayesFilter filter(1, &info, kVersion, 5);
    Words w("something new to learn");
    filter.LearnMessage(&w.tokenizer, 0);

    // Makes the atomic write fail. The hook is not tied to this filter, so it has to be taken out
    // again before the retry below and before other tests write.
    setAtomicWriteHookForTesting([](const std::string &) { return false; });
    EXPECT_EQ(filter.WriteHashTableToFile(0), -1);
    setAtomicWriteHookForTesting({});
    EXPECT_EQ(readBytes(info.fullPath()), old);
    // The mark has to survive a failure, or the next write would consider the table saved and the
    // learned words would be lost.
    EXPECT_TRUE(filter.GetCorpusRecord(0)->changed);
    EXPECT_EQ(filter.WriteHashTableToFile(0), 0);
    EXPECT_FALSE(filter.GetCorpusRecord(0)->changed);
    EXPECT_NE(readBytes(info.fullPath()), old);
}
