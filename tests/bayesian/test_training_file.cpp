// training.dat: the multi-corpus layout written and read, the dual-corpus layout read, atomic
// replacement, and refusal of truncated or corrupt files.
#include "bayesian/AtomicFile.h"
#include "bayesian/BayesianDB.h"
#include "support/BayesianTestUtil.h"

#include <QDir>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tbv;

namespace {

// The position in this array is the corpus index that the tests pass on: 0 for Ham, 1 for Spam.
// Swapping the two names would break the fixture comparisons.
const char *kHamSpam[] = {"Ham", "Spam"};

// Copies one count per corpus, in index order. An unknown token gives an empty vector, which
// differs from the {0, 0} of a token that is present but was never counted.
std::vector<uint32_t> countsOf(const BayesianDB &db, const char *text)
{
    const BayesianToken *t = db.FindToken(text);
    if (!t)
        return {};
    return std::vector<uint32_t>(db.counts(t), db.counts(t) + db.CountCorpuses());
}

// 300 characters of repeating alphabet, so that the token exceeds the 255 characters by which it
// is found again after reading.
std::string longToken()
{
    std::string s;
    for (int i = 0; i < 300; ++i)
        s += char('a' + i % 26);
    return s;
}

// The database of training-tokens.dat, built by hand.
void fillTokens(BayesianDB &db)
{
    // Needs a database without corpora: a second InitWithCorpuses returns -1, and that result is
    // not checked here. The calls below make four distinct tokens, with "offer" ending at {1, 4}.
    db.InitWithCorpuses(2, kHamSpam);
    db.IncrementCorpusCount(0, 3);
    db.IncrementCorpusCount(1, 5);
    db.AddToken(0, "cheap", 2);
    db.AddToken(0, "offer", 1);
    db.AddToken(1, "offer", 4);
    db.AddToken(0, "Subject:*meeting", 70000); // beyond 16 bits
    db.AddToken(1, "Subject:*meeting", 1);
    db.AddToken(1, longToken(), 1);
}

} // namespace

TEST(TrainingFile, WritesTheDocumentedBytes)
{
    ScratchDir scratch;
    {
        BayesianDB db;
        ASSERT_EQ(db.InitWithCorpuses(2, kHamSpam), 0);
        EXPECT_EQ(db.InitWithCorpuses(2, kHamSpam), -1); // already has corpora
        db.IncrementCorpusCount(0, 3);
        db.IncrementCorpusCount(1, 5);
        ASSERT_EQ(db.WriteToFile(scratch.file("a.dat").c_str()), 0);
        // Writing to an explicit path does not make it the remembered one, so a null path still
        // has no target.
        EXPECT_EQ(db.WriteToFile(nullptr), -1); // no remembered path
    }
    const std::string bytes = readBytes(scratch.file("a.dat"));
    // 10 bytes come before the first corpus (corpus count at offset 4, token count at 6), then 2 +
    // 3 + 4 for Ham and 2 + 4 + 4 for Spam: length, name, message count.
    EXPECT_EQ(bytes.size(), 29u);
    EXPECT_EQ(bytes, readBytes(fixture("training-ham3-spam5.dat")));

    BayesianDB db;
    fillTokens(db);
    ASSERT_EQ(db.WriteToFile(scratch.file("b.dat").c_str()), 0);
    EXPECT_EQ(readBytes(scratch.file("b.dat")), readBytes(fixture("training-tokens.dat")));
}

TEST(TrainingFile, ReadsTheMultiCorpusLayoutBack)
{
    ScratchDir scratch;
    const std::string path = scratch.file("training.dat");
    writeBytes(path, readBytes(fixture("training-tokens.dat")));
    {
        BayesianDB db;
        ASSERT_EQ(db.InitFromFile(path.c_str()), 0);
        ASSERT_EQ(db.CountCorpuses(), 2);
        EXPECT_STREQ(db.GetCorpusName(1), "Spam");
        EXPECT_EQ(db.corpus(0).messageCount, 3u);
        EXPECT_EQ(db.corpus(1).messageCount, 5u);
        EXPECT_EQ(countsOf(db, "cheap"), (std::vector<uint32_t>{2, 0}));
        // The token's own count is the sum over the corpora, here 2 + 0.
        EXPECT_EQ(db.FindToken("cheap")->count, 2u);
        EXPECT_EQ(countsOf(db, "Subject:*meeting"), (std::vector<uint32_t>{70000, 1}));
        EXPECT_EQ(countsOf(db, longToken().substr(0, 255).c_str()), (std::vector<uint32_t>{0, 1}));
        EXPECT_EQ(db.CountTokens(), 4);
        // Unchanged since reading: destruction leaves the file alone.
        writeBytes(path, "sentinel");
    }
    // Read after the inner block, once the destructor has run. A write from there would have
    // replaced the sentinel.
    EXPECT_EQ(readBytes(path), "sentinel");
}

TEST(TrainingFile, ReadsTheDualCorpusLayout)
{
    ScratchDir scratch;
    const std::string path = scratch.file("training.dat");
    writeBytes(path, readBytes(fixture("training-dual.dat")));
    BayesianDB db;
    ASSERT_EQ(db.InitFromFile(path.c_str()), 0);
    EXPECT_STREQ(db.GetCorpusName(0), "ham");
    // This layout yields the name "ham" in lower case, yet "Ham" finds it: the lookup by name
    // ignores case.
    EXPECT_EQ(db.GetCorpusID("Ham"), 0);
    EXPECT_EQ(db.GetCorpusID("Spam"), 1);
    EXPECT_EQ(db.corpus(1).messageCount, 5u);
    EXPECT_EQ(countsOf(db, "hello"), (std::vector<uint32_t>{4, 1}));
    EXPECT_EQ(countsOf(db, "zero"), (std::vector<uint32_t>{0, 0}));
    // The null path stands for the one InitFromFile remembered. Writing converts the file, as the
    // result is compared with the multi-corpus fixture.
    ASSERT_EQ(db.WriteToFile(nullptr), 0);
    EXPECT_EQ(readBytes(path), readBytes(fixture("training-dual-as-multi.dat")));
}

TEST(TrainingFile, CountsRemoveAndSaturate)
{
    BayesianDB db;
    db.InitWithCorpuses(2, kHamSpam);
    // Valid corpus indexes run from 0 to CountCorpuses() - 1, so with two corpora both 2 and -1
    // are refused and no token is made.
    EXPECT_EQ(db.AddToken(2, "x", 1), nullptr);
    EXPECT_EQ(db.AddToken(-1, "x", 1), nullptr);
    db.AddToken(0, "win", 5);
    db.AddToken(1, "win", 2);
    db.RemoveToken(0, "win", 1, false);
    EXPECT_EQ(countsOf(db, "win"), (std::vector<uint32_t>{4, 2}));
    EXPECT_EQ(db.FindToken("win")->count, 6u);
    // Removing 9 where only 2 are counted takes off 2: the corpus stops at 0 and the total goes
    // from 6 to 4. The next removal brings the total to 0, which drops the token itself.
    db.RemoveToken(1, "win", 9, false);
    EXPECT_EQ(countsOf(db, "win"), (std::vector<uint32_t>{4, 0}));
    EXPECT_EQ(db.FindToken("win")->count, 4u);
    db.RemoveToken(0, "win", 4, false);
    EXPECT_EQ(db.FindToken("win"), nullptr);

    db.AddToken(0, "big", UINT32_MAX - 1);
    // Plain 32-bit addition would wrap round to 3. Both the corpus count and the total stay at the
    // maximum instead.
    db.AddToken(0, "big", 5);
    EXPECT_EQ(countsOf(db, "big"), (std::vector<uint32_t>{UINT32_MAX, 0}));
    EXPECT_EQ(db.FindToken("big")->count, UINT32_MAX);

    db.IncrementCorpusCount(1, 2);
    EXPECT_EQ(db.DecrementCorpusCount(1, 5), 0u);
    EXPECT_EQ(db.DecrementCorpusCount(1, 1), 0u);
}

TEST(TrainingFile, OpenFailuresAndUnknownFormats)
{
    ScratchDir scratch;
    BayesianDB db;
    EXPECT_EQ(db.InitFromFile(nullptr), -1);
    EXPECT_EQ(db.InitFromFile(""), -1);
    db.InitWithCorpuses(2, kHamSpam);
    db.AddToken(0, "kept", 1);

    const std::string missing = scratch.file("training.dat");
    // Results tell the cases apart: -1 for no path, a positive errno when the file cannot be
    // opened, -3 for content that is refused.
    EXPECT_EQ(db.InitFromFile(missing.c_str()), ENOENT);
    EXPECT_EQ(db.CountTokens(), 1);
    // The remembered path lets the first write create the file.
    ASSERT_EQ(db.WriteToFile(nullptr), 0);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(missing)));

    writeBytes(missing, "GIF89a, not training data");
    EXPECT_EQ(db.InitFromFile(missing.c_str()), -3);
    // A refused file leaves what was in memory.
    EXPECT_EQ(db.CountCorpuses(), 2);
    EXPECT_EQ(db.CountTokens(), 1);
}

TEST(TrainingFile, TruncatedAndOverlongFilesAreRefused)
{
    ScratchDir scratch;
    const std::string path = scratch.file("training.dat");
    for (const char *name : {"training-tokens.dat", "training-dual.dat"}) {
        const std::string good = readBytes(fixture(name));
        // Tries each proper prefix, from the empty file to one byte short. The full length is left
        // out because it reads correctly.
        for (size_t cut = 0; cut < good.size(); ++cut) {
            writeBytes(path, good.substr(0, cut));
            BayesianDB db;
            db.InitWithCorpuses(2, kHamSpam);
            EXPECT_EQ(db.InitFromFile(path.c_str()), -3) << name << " cut at " << cut;
            EXPECT_EQ(db.CountTokens(), 0);
            // The dual layout would bring in "ham", so the capital letter shows that the names in
            // memory were not replaced either.
            EXPECT_STREQ(db.GetCorpusName(0), "Ham");
        }
    }

    // Overwrites in place without changing the length, so the other fields keep their offsets and
    // only the patched number is wrong.
    auto patched = [](std::string bytes, size_t at, const std::string &with) {
        return bytes.replace(at, with.size(), with);
    };
    const std::string multi = readBytes(fixture("training-tokens.dat"));
    const std::string dual = readBytes(fixture("training-dual.dat"));
    const std::pair<const char *, std::string> overlong[] = {
        {"token count beyond the end", patched(multi, 6, std::string("\xFF\xFF\xFF\xFF", 4))},
        {"corpus name beyond the end", patched(multi, 10, std::string("\xFF\xF0", 2))},
        {"corpus count beyond the end", patched(multi, 4, std::string("\xFF\xFF", 2))},
        {"dual entry count beyond the end", patched(dual, 12, std::string("\x7F\xFF\xFF\xFF", 4))},
        {"dual text length beyond the end", patched(dual, 20, std::string("\xFF\xFF\xFF\xF0", 4))},
    };
    for (const auto &[what, bytes] : overlong) {
        writeBytes(path, bytes);
        BayesianDB db;
        EXPECT_EQ(db.InitFromFile(path.c_str()), -3) << what;
        EXPECT_EQ(db.CountTokens(), 0) << what;
    }
}

TEST(TrainingFile, AFailedOrKilledWriteLeavesTheOldFile)
{
    ScratchDir scratch;
    const std::string path = scratch.file("training.dat");
    const std::string old = readBytes(fixture("training-ham3-spam5.dat"));
    writeBytes(path, old);

    BayesianDB db;
    fillTokens(db);

    // A failure between writing and renaming: the error is returned, nothing is left behind.
    setAtomicWriteHookForTesting([](const std::string &) { return false; });
    EXPECT_EQ(db.WriteToFile(path.c_str()), -1);
    // The hook outlives this write, so it has to be cleared before any write that is meant to
    // succeed.
    setAtomicWriteHookForTesting({});
    EXPECT_EQ(readBytes(path), old);
    // Only training.dat may remain; a leftover temporary file would make this 2.
    EXPECT_EQ(QDir(scratch.dir.path()).entryList(QDir::Files).size(), 1);

    // A process killed at that point.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit skips destructors, so the child cannot remove the scratch folder the parent still
        // uses. Status 9 proves the hook was reached; 0 would mean that the write returned.
        setAtomicWriteHookForTesting([](const std::string &) -> bool { _exit(9); });
        db.WriteToFile(path.c_str());
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 9);
    EXPECT_EQ(readBytes(path), old);

    // The next write replaces the file in full.
    ASSERT_EQ(db.WriteToFile(path.c_str()), 0);
    EXPECT_EQ(readBytes(path), readBytes(fixture("training-tokens.dat")));

    // A folder that cannot be written to: -1, memory unchanged.
    EXPECT_EQ(db.WriteToFile("/nonexistent-folder/training.dat"), -1);
    EXPECT_EQ(db.CountTokens(), 4);
}
