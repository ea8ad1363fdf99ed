// Resource forks in the three carriers, read from bytes that make_fork_fixtures.py writes from the
// published layouts, and written back by our writer.
#include "importers/kerrowpost/ByteTable.h"
#include "importers/kerrowpost/RText.h"
#include "importers/kerrowpost/StringUtils.h"
#include "importers/macfiles/AppleDouble.h"
#include "importers/macfiles/MacRoman.h"
#include "importers/macfiles/ResourceChain.h"
#include "importers/macfiles/ResourceFile.h"
#include "support/ConfinedRun.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "support/TestPaths.h"

using namespace tbv::macfiles;

namespace {

// Writes the fixtures below `dir`; returns whether the folder took extended attributes.
bool writeFixtures(const QString &dir)
{
    // gtest's ASSERT_ macros need a void function, so a script that fails is recorded with EXPECT_
    // and the caller still gets an answer. The answer comes from the script's output: without
    // "xattr ok" the attribute fixtures are left out of the tests.
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {tbv::test::forkFixturesScript(), dir});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput().contains("xattr ok");
}

std::string path(const QString &dir, const char *rel) { return (dir + QLatin1Char('/') + QLatin1String(rel)).toStdString(); }

} // namespace

TEST(ResourceForks, ReadFromEveryCarrier)
{
    QTemporaryDir dir;
    const bool attributes = writeFixtures(dir.path());
    struct Case {
        const char *file;
        Carrier carrier;
        bool finderInfo;
    };
    std::vector<Case> cases = {{"double/note.txt", Carrier::AppleDouble, true},
                               {"zip/sub/mail.txt", Carrier::AppleDouble, true},
                               {"sidecar/prefs", Carrier::Sidecar, false}};
    if (attributes)
        cases.push_back({"attr/letter.txt", Carrier::Attribute, true});
    // The same checks run over each carrier, so the way a fork is stored must not change what is
    // read from it. The four resources are PREF 128 and 129, STR# 128 and RTXT 128.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        auto file = ResourceFile::open(path(dir.path(), c.file), ResourceFile::Read);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->source().carrier, c.carrier);
        EXPECT_EQ(file->resources().size(), 4u);
        const Resource *pref = file->getNamed(fourCC("PREF"), "Application Settings");
        ASSERT_TRUE(pref);
        EXPECT_EQ(pref->id, 128);
        // A resource without a name gives no value, which differs from an empty name.
        EXPECT_EQ(file->get(fourCC("PREF"), 129)->name, std::nullopt);
        // Indexes within a type start at 1, so index 2 is the second PREF.
        EXPECT_EQ(file->getIndexed(fourCC("PREF"), 2)->id, 129);
        const Resource *list = file->get(fourCC("STR#"), 128);
        ASSERT_TRUE(list);
        // String indexes start at 1 too. The list holds three strings, so index 4 gives no value
        // instead of an empty string.
        EXPECT_EQ(indString(list->data, 2), "two");
        EXPECT_EQ(indString(list->data, 4), std::nullopt);
        EXPECT_EQ(fromMacRoman(*indString(list->data, 3)), QString::fromUtf8("\xC3\x84\xC3\xA4")); // Ä ä
        auto info = ForkLocator::readFinderInfo(path(dir.path(), c.file));
        EXPECT_EQ(info.has_value(), c.finderInfo);
        if (info) {
            // Finder info begins with the four-byte file type, then the four-byte creator.
            EXPECT_EQ(std::string(info->begin(), info->begin() + 8), "TEXTttxt");
        }
    }
    EXPECT_EQ(fromMacRoman("\x8E\xD2"), QString::fromUtf8("\xC3\xA9\xE2\x80\x9C")); // é “

    // A damaged map must fail the whole open; no partly read file is handed out.
    for (const char *damaged : {"damaged/past-end", "damaged/bad-name", "damaged/bad-length", "damaged/shared-data"})
        EXPECT_FALSE(ResourceFile::open(path(dir.path(), damaged), ResourceFile::Read)) << damaged;
    EXPECT_FALSE(ResourceFile::open(path(dir.path(), "double/nothing"), ResourceFile::Read));

    // A chain searches from the current file back; each caller holds its own.
    ResourceChain chain;
    // Opening a file makes it the current one, so after both calls the search starts in
    // sidecar/prefs and goes on to note.txt.
    const int16_t first = chain.open(path(dir.path(), "double/note.txt"), ResourceFile::Read);
    const int16_t second = chain.open(path(dir.path(), "sidecar/prefs"), ResourceFile::Read);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, first);
    EXPECT_EQ(chain.current(), second);
    EXPECT_TRUE(chain.get(fourCC("STR#"), 128));
    // The index counts through the whole chain: PREF 1 and 2 come from sidecar/prefs, 3 and 4 from
    // note.txt. The fourth is therefore note.txt's second, number 129, and a fifth does not exist.
    EXPECT_EQ(chain.getIndexed(fourCC("PREF"), 4)->id, 129);
    EXPECT_FALSE(chain.getIndexed(fourCC("PREF"), 5));
    chain.use(first);
    EXPECT_FALSE(chain.get1(fourCC("XXXX"), 1));
    // Closing a file that is not the current one leaves the current one as it was.
    EXPECT_TRUE(chain.close(second));
    EXPECT_EQ(chain.current(), first);

    // Readers that take the caller's chain: string lists, texts and named tables.
    unsigned char s[256];
    // The buffer receives a Pascal string: its length in s[0], the text from s[1]. An index past
    // the list leaves length 0, so a stale "two" cannot show through.
    ResString(chain, 128, 2, s);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(s) + 1, s[0]), "two");
    EXPECT_EQ(ResString(chain, 128, 9, s)[0], 0);
    // Entry 2 of the "Module" texts is found through the chain. Entry 3 lies past that list, so
    // the text falls back to its default.
    rtext beta({"Module", 2, true, "default"}, &chain);
    EXPECT_STREQ(beta.c_str(), "Beta");
    EXPECT_EQ(beta.p_str()[0], 4);
    rtext beyond({"Module", 3, true, "default"}, &chain);
    EXPECT_STREQ(beyond.c_str(), "default");
    EXPECT_THROW(ByteTable(pascal_string<255>("a"), pascal_string<255>("b"), fourCC("TABL"), chain), byte_table_missing);
}

TEST(ResourceForks, AttributeCarrier)
{
    QTemporaryDir dir;
    if (!writeFixtures(dir.path()))
        GTEST_SKIP() << "the test folder refuses user extended attributes, so forks kept in them cannot be written here";
    auto file = ResourceFile::open(path(dir.path(), "attr/letter.txt"), ResourceFile::Read);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->source().carrier, Carrier::Attribute);
    EXPECT_EQ(ForkLocator::readFinderInfo(path(dir.path(), "attr/letter.txt"))->at(4), 't');
}

TEST(ResourceForks, WriterRoundTripsKeepOtherEntries)
{
    TBV_CONFINED();
    const QString dir = tbvtest::confinedRoot();
    const bool attributes = writeFixtures(dir);
    std::vector<const char *> files = {"double/note.txt", "zip/sub/mail.txt", "sidecar/prefs"};
    if (attributes)
        files.push_back("attr/letter.txt");
    for (const char *rel : files) {
        SCOPED_TRACE(rel);
        const std::string file = path(dir, rel);
        {
            // The inner block ends the writing object's life before the file is read again, so the
            // checks below see what reached the disk.
            auto rf = ResourceFile::open(file, ResourceFile::ReadWrite);
            ASSERT_TRUE(rf);
            // PREF 128 and 129 are taken, so uniqueId must give 130, the number looked up below by
            // name.
            EXPECT_TRUE(rf->add(fourCC("PREF"), rf->uniqueId(fourCC("PREF")), std::string("New"), {1, 2, 3}));
            EXPECT_TRUE(rf->remove(fourCC("STR#"), 128));
            // The new data replaces the old as a whole: one byte is left, whatever the length was.
            EXPECT_TRUE(rf->change(fourCC("PREF"), 129, {9}));
            EXPECT_TRUE(rf->close());
        }
        ForkSource source;
        auto fork = ForkLocator::readFork(file, &source);
        ASSERT_TRUE(fork);
        auto rf = ResourceFile::open(file, ResourceFile::Read);
        ASSERT_TRUE(rf);
        EXPECT_EQ(rf->getNamed(fourCC("PREF"), "New")->id, 130);
        EXPECT_FALSE(rf->get(fourCC("STR#"), 128));
        EXPECT_EQ(rf->get(fourCC("PREF"), 129)->data, std::vector<uint8_t>{9});
        // RTXT was not touched above, so finding it shows that the rewrite carries over unchanged
        // resources.
        EXPECT_TRUE(rf->get(fourCC("RTXT"), 128));
    }
    // The AppleDouble keeps the entry this layer does not use.
    auto ad = AppleDouble::parse(*ForkLocator::readFile(path(dir, "double/._note.txt")));
    ASSERT_TRUE(ad);
    ASSERT_TRUE(ad->entry(15));
    EXPECT_EQ(std::string(ad->entry(15)->begin(), ad->entry(15)->end()), "kept entry");
    // The Finder info (entry 9) must outlive the rewrite of the fork as well.
    EXPECT_TRUE(ad->entry(9));

    // A file without a fork gets an empty map in an AppleDouble beside it.
    const std::string plain = path(dir, "plain");
    // The file has data but no fork, so opening it fails until createEmpty has run. An empty map
    // then opens as a valid fork with no resources, which is not the same as having none.
    ASSERT_TRUE(ForkLocator::replaceFile(plain, {'x'}));
    EXPECT_FALSE(ResourceFile::open(plain, ResourceFile::Read));
    ASSERT_TRUE(ResourceFile::createEmpty(plain));
    auto empty = ResourceFile::open(plain, ResourceFile::Read);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->source().carrier, Carrier::AppleDouble);
    EXPECT_TRUE(empty->resources().empty());
    EXPECT_FALSE(empty->add(fourCC("PREF"), 128, std::nullopt, {})); // opened read-only
}
