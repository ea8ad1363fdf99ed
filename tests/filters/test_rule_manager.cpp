/*
 * Checks the rule store against a real property list in a temporary folder. Typically a test
 * writes a rule file, builds a TBVRuleManager on the folder, and compares the store's memory, its
 * read report and the file on disk. By the time the constructor returns, the file has been read or
 * a first one written, so whatever a test prepares has to be in place before the store is built.
 * The log sink, the clock, the last id given and the shared store belong to the whole process, so
 * the tests that set them also put them back.
 */
#include "filters/TBVRuleManager.h"

#include "core/ApplicationServices.h"
#include "core/Log.h"
#include "platform/PropertyList.h"

#include "support/FileBytes.h"
#include "support/SmallDisk.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <atomic>
#include <thread>

using namespace tbv;

namespace {

QVariantMap readRoot(const QString &path)
{
    // A file that does not parse, or whose root is no dictionary, gives an empty map, so a caller
    // sees missing keys and failed comparisons instead of a crash.
    return plist::fromXml(readFileBytes(path)).value_or(QVariant()).toMap();
}

// GoogleTest builds a new fixture object for each test, so every test starts with an empty folder
// of its own and no rule file.
class RuleManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running without a folder.
        ASSERT_TRUE(dir.isValid());
        path = QDir(dir.path()).filePath(TBVRuleManager::kFileName);
    }
    // The default count of 7 differs from the 1 of a newly created file, so a test can tell a
    // count taken from the file from a fresh start.
    void writeFile(const QVariantList &rules, qint64 version = 1, qint64 modifyCount = 7)
    {
        // ASSERT_TRUE returns from this helper only: the failure is recorded, but the calling test
        // goes on.
        ASSERT_TRUE(writeFileBytes(path, plist::toXml(QVariantMap{{"version", version},
                                                                  {"modifyCount", modifyCount},
                                                                  {"modifyDate", "2026-12-01 10:00:00 +0100"},
                                                                  {"rules", rules}})));
    }
    QTemporaryDir dir;
    QString path;
};

// Builds a complete, active, incoming rule. All of them share id 100 unless `extra` gives another,
// so tests that look rules up by id must pass their own.
QVariantMap rule(const QString &name, const QVariant &predicate, const QVariantMap &extra = {})
{
    QVariantMap r{{"id", 100}, {"name", name}, {"active", true}, {"trigger", "incoming"}, {"predicate", predicate},
                  {"actions", QVariantList{QVariantMap{{"action", "markAsSeen"}}}}};
    // Inserting the map replaces keys that are already there, so `extra` can override a default
    // but cannot take a key away.
    r.insert(extra);
    return r;
}

} // namespace

TEST_F(RuleManagerTest, FirstStartWritesTheDefaultJunkMailRule)
{
    // The date text, in the form used by writeFile, holds whole seconds. A start at 10:00:00.700
    // could be written as 10:00:00 and seem earlier than the test, so the limit is moved back by
    // one second.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    TBVRuleManager store(dir.path());
    const QVariantMap root = readRoot(path);
    EXPECT_EQ(root.value("version").toInt(), 1);
    EXPECT_EQ(root.value("modifyCount").toInt(), 1);
    EXPECT_EQ(store.modifyCount(), 1);
    EXPECT_GE(TBVRuleManager::dateFromText(root.value("modifyDate").toString()), before);
    const QVariantList rules = root.value("rules").toList();
    ASSERT_EQ(rules.size(), 1);
    const QVariantMap junk = rules.first().toMap();
    EXPECT_EQ(junk.value("name").toString(), "Junk Mail Filter");
    EXPECT_GT(junk.value("id").toLongLong(), 0);
    EXPECT_TRUE(junk.value("active").toBool());
    EXPECT_FALSE(junk.value("canDelete").toBool());
    EXPECT_TRUE(junk.value("defaultJunkMailRule").toBool());
    EXPECT_FALSE(junk.value("continueProcessing").toBool());
    EXPECT_EQ(junk.value("trigger").toString(), "incoming");
    EXPECT_EQ(junk.value("predicate").toString(), "isJunk == 1");
    EXPECT_EQ(junk.value("actions").toList(), (QVariantList{QVariantMap{{"action", "moveJunkOut"}}}));
    // The store must hold the default rule exactly as it reads back from the file, not just an
    // equivalent one.
    EXPECT_EQ(store.rules(), rules);
    EXPECT_FALSE(store.ruleCanDeleteAtIndex(0));
}

TEST_F(RuleManagerTest, EmptyRulesAreReplacedByTheDefault)
{
    writeFile({}, 1, 7);
    TBVRuleManager store(dir.path());
    const QVariantMap root = readRoot(path);
    // The file said 7, so putting the default in place of the empty list is counted as one save: 7
    // + 1 = 8.
    EXPECT_EQ(root.value("modifyCount").toInt(), 8);
    ASSERT_EQ(root.value("rules").toList().size(), 1);
    EXPECT_TRUE(root.value("rules").toList().first().toMap().value("defaultJunkMailRule").toBool());
}

TEST_F(RuleManagerTest, OtherVersionIsReadAndLogged)
{
    QStringList lines;
    // The sink has to be set before the store is built, because the version message is logged
    // while the constructor reads the file.
    Log::resetForTesting();
    Log::setLogOn(true);
    Log::setSinkForTesting([&](const QString &line) { lines << line; });
    writeFile({rule("A", "subject == \"x\"")}, 2);
    TBVRuleManager store(dir.path());
    // The sink refers to the local `lines`, so it must be taken out before the test ends, or a
    // later log line would write to a dead list.
    Log::setSinkForTesting({});
    Log::resetForTesting();
    EXPECT_EQ(store.count(), 1);
    EXPECT_EQ(store.ruleNameAtIndex(0), "A");
    EXPECT_EQ(store.modifyCount(), 7);
    // The file says 10:00 at +0100, which is 09:00 in UTC. The offset must be applied, not
    // dropped.
    EXPECT_EQ(store.modifyDate(), QDateTime(QDate(2026, 12, 1), QTime(9, 0), QTimeZone::utc()));
    EXPECT_TRUE(lines.join('\n').contains("rules format error: 2 instead of 1"));
}

// A file that cannot be read as a rule file stays byte for byte: no rules, no default, no save.
TEST_F(RuleManagerTest, UnreadableFileIsKeptByteForByte)
{
    // The cases fail at different depths: no XML at all, XML cut off in the middle, a root that is
    // an array, `rules` that is a text, and an entry in `rules` that is no dictionary.
    const QByteArray cases[] = {
        "garbage \x01\x02",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>rules</key><array>",
        plist::toXml(QVariantList{1, 2}),
        plist::toXml(QVariantMap{{"version", 1}, {"rules", "none"}}),
        plist::toXml(QVariantMap{{"version", 1}, {"rules", QVariantList{"not a rule"}}}),
    };
    for (const QByteArray &bytes : cases) {
        ASSERT_TRUE(writeFileBytes(path, bytes));
        TBVRuleManager store(dir.path());
        EXPECT_EQ(store.count(), 0);
        EXPECT_EQ(store.lastReadReport().state, TBVRuleManager::FileState::Unreadable);
        EXPECT_FALSE(store.lastReadReport().error.isEmpty());
        // With a rule added there is something to save, so the refusal below comes from the
        // unreadable file and not from an unchanged list.
        store.addNewRule(TBVRuleManager::newRuleTemplate(), "New Filter");
        QString error;
        EXPECT_FALSE(store.saveToDisk(&error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(readFileBytes(path), bytes);
    }
}

// A rule whose condition does not parse is kept, reported and written back as it was; parsable
// conditions are stored in canonical form; actions stay plain dictionaries.
TEST_F(RuleManagerTest, UnparsablePredicatesAreKeptAndReported)
{
    // This predicate is binary data instead of a text. It has to come back as the same ten bytes,
    // so it is read below with toByteArray.
    const QByteArray archive("bplist00\x01\x02", 10);
    // The body holds markup and an entity, which the XML writer must escape and the reader
    // restore, so any change to the action on the way shows up in the comparison.
    const QVariantMap reply{{"action", "reply"}, {"body", "<p>Thanks &amp; bye</p>"}, {"color", "#FF336699"}};
    writeFile({rule("Broken", "subject CONTAINS"), rule("Archived", archive),
               rule("Good", "subject contains[dc] 'x'", {{"actions", QVariantList{reply}}})});
    TBVRuleManager store(dir.path());
    ASSERT_EQ(store.count(), 3);
    // Problems come in the order of the rules in the file, and the good third rule adds none.
    const QStringList problems = store.lastReadReport().problems;
    ASSERT_EQ(problems.size(), 2);
    EXPECT_TRUE(problems.at(0).contains("Broken"));
    EXPECT_TRUE(problems.at(1).contains("Archived"));
    ASSERT_TRUE(store.saveToDisk());
    const QVariantList saved = readRoot(path).value("rules").toList();
    EXPECT_EQ(saved.at(0).toMap().value("predicate").toString(), "subject CONTAINS");
    EXPECT_EQ(saved.at(1).toMap().value("predicate").toByteArray(), archive);
    // The canonical form has the operator in capitals, the options in the order cd and double
    // quotes: contains[dc] 'x' becomes CONTAINS[cd] "x".
    EXPECT_EQ(saved.at(2).toMap().value("predicate").toString(), "subject CONTAINS[cd] \"x\"");
    EXPECT_EQ(saved.at(2).toMap().value("actions").toList(), QVariantList{reply});
}

// A stored condition that looks for an empty text holds for every message: it is kept as written,
// reported, and never runs; other empty or blank values mean what they say.
TEST_F(RuleManagerTest, ConditionsThatLookForNothingAreKeptReportedAndNeverRun)
{
    // An empty search text is found at any depth used here: alone, in one arm of an AND, and below
    // NOT, OR and ANY. Equality and LIKE compare with the whole value, so an empty text there is a
    // real condition, as is a single blank to search for.
    const struct {
        const char *predicate;
        bool runs;
    } cases[] = {
        {"sender CONTAINS[cd] \"\"", false},
        {"subject BEGINSWITH \"\" AND isJunk == 0", false},
        {"NOT (isSeen == 1 OR ANY recipientsArray ENDSWITH[c] \"\")", false},
        {"subject CONTAINS \" \"", true},
        {"subject == \"\"", true},
        {"subject LIKE \"\"", true},
        {"TRUEPREDICATE", true},
        {"subject CONTAINS", false}, // does not parse
    };
    QVariantList rules;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.predicate);
        // The two functions must agree: a condition has a problem text exactly when there is no
        // runnable form of it.
        EXPECT_EQ(TBVRuleManager::conditionProblem(QString::fromUtf8(c.predicate)).isEmpty(), c.runs);
        EXPECT_EQ(TBVRuleManager::runnableCondition(QString::fromUtf8(c.predicate)).has_value(), c.runs);
        // The condition doubles as the rule's name, so a problem line shows which case it belongs
        // to.
        rules << rule(c.predicate, c.predicate);
    }
    writeFile(rules);
    const QByteArray bytes = readFileBytes(path);
    TBVRuleManager store(dir.path());
    ASSERT_EQ(store.count(), int(std::size(cases)));
    const QStringList problems = store.lastReadReport().problems;
    // Three conditions search for an empty text and one does not parse, which makes four problems,
    // although all eight rules are kept.
    ASSERT_EQ(problems.size(), 4) << problems.join(u'\n').toStdString();
    EXPECT_TRUE(problems.at(0).contains(QStringLiteral("rule \"sender CONTAINS[cd] \"\"\"")) && problems.at(0).contains("no value"))
        << problems.at(0).toStdString();
    EXPECT_EQ(readFileBytes(path), bytes) << "reading changes nothing";
}

TEST_F(RuleManagerTest, EachSaveCountsOnceInMemoryAndFile)
{
    TBVRuleManager store(dir.path());
    const qint32 id = store.addNewRule(TBVRuleManager::newRuleTemplate(), "New Filter");
    // Creating the first file already counted as 1, so the first save here gives 2. Adding the
    // rule did not count by itself; only saving does.
    for (int expected = 2; expected <= 4; ++expected) {
        ASSERT_TRUE(store.saveToDisk());
        EXPECT_EQ(store.modifyCount(), expected);
        EXPECT_EQ(readRoot(path).value("modifyCount").toInt(), expected);
    }
    TBVRuleManager other(dir.path());
    EXPECT_EQ(other.modifyCount(), 4);
    EXPECT_EQ(other.ruleNameForID(id), "New Filter");
    // The template's condition searches for an empty text, so a new rule does not run until a
    // value is filled in.
    EXPECT_EQ(other.ruleDictionaryForID(id)->value("predicate").toString(), "sender CONTAINS[cd] \"\"");
    EXPECT_TRUE(other.ruleCanDeleteForID(id));
    EXPECT_FALSE(other.ruleDictionaryForID(id + 1000).has_value());
    other.setRuleNameForID("nobody", id + 1000); // changes nothing
    EXPECT_EQ(other.rules(), store.rules());
}

// Rules saved on a full disk (a small tmpfs over the rules folder, in a private mount namespace):
// the save fails with the file and the disk's reason, the last good file stays byte for byte with
// nothing beside it, and once there is room again the same rules are saved.
TEST_F(RuleManagerTest, ASaveOnAFullDiskFailsWithTheReasonAndKeepsTheLastFile)
{
    // The body returns the number of the first check that failed, or 0. The message at the end
    // explains these numbers, so the two must be changed together.
    const int code = tbvtest::runOnSmallDisk(dir.path(), "64k", [&] {
        TBVRuleManager store(dir.path());
        // The constructor wrote this file while there was still room, so it is the last good file
        // that the failed save must leave alone.
        const QByteArray before = readFileBytes(path);
        if (before.isEmpty())
            return 10;
        const QString filler = tbvtest::fillDisk(dir.path());
        // The name is 12 characters repeated 400 times, 4800 in all, so the new file needs clearly
        // more room than the old one.
        const qint32 id = store.addNewRule(TBVRuleManager::newRuleTemplate(), QString(QStringLiteral("a long name ")).repeated(400));
        QString error;
        if (store.saveToDisk(&error))
            return 11; // reported as saved on a full disk
        if (!error.contains(QLatin1String("No space left on device")) || !error.contains(path))
            return 12;
        if (readFileBytes(path) != before)
            return 13;
        // The two files are the rule file and the filler. Hidden files are listed too, so a
        // temporary file left by the failed save would raise the count.
        if (QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size() != 2)
            return 14;
        QFile::remove(filler);
        // The same store saves again, so the failed attempt must not have dropped the added rule.
        // A second store then finds it on disk.
        if (!store.saveToDisk() || !TBVRuleManager(dir.path()).ruleDictionaryForID(id))
            return 15;
        return 0;
    });
    if (code == tbvtest::kNoSmallDisk)
        GTEST_SKIP() << "no tmpfs could be mounted";
    EXPECT_EQ(code, 0) << "10: no first file, 11: a full disk reported as saved, 12: no file or reason named, "
                          "13: the last file changed, 14: a file left beside it, 15: not saved once there was room";
}

TEST_F(RuleManagerTest, IdsStrictlyIncrease)
{
    qint64 now = 1'800'000'000;
    // The last id given is shared by the process, so a higher one left by an earlier test could
    // shift the numbers below.
    TBVRuleManager::resetLastIDForTesting();
    TBVRuleManager::setClockForTesting([&] { return now; });
    const qint32 a = TBVRuleManager::nextUniqueID();
    const qint32 b = TBVRuleManager::nextUniqueID();
    now -= 3600; // the clock goes back
    // The clock now reads 1799996400, below the last id, so the id is the last one plus one:
    // 1800000002.
    const qint32 c = TBVRuleManager::nextUniqueID();
    now += 7200;
    const qint32 d = TBVRuleManager::nextUniqueID();
    // A rule added to a list that holds a higher id (another process in the same second) goes above it.
    TBVRuleManager store(dir.path());
    // The clock still stands at d, so time alone would not lead past d + 5. The highest id in the
    // list decides, and the new rule gets d + 6.
    store.setRules({QVariantMap{{"id", qint64(d) + 5}, {"name", "other run"}}});
    const qint32 e = store.addNewRule({}, "this run");
    // The clock refers to the local `now`, so it must be removed before the test returns.
    TBVRuleManager::setClockForTesting({});
    EXPECT_EQ(e, d + 6);
    EXPECT_EQ(a, 1'800'000'000);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, b + 1);
    EXPECT_EQ(d, 1'800'003'600);
}

TEST_F(RuleManagerTest, DeletableAndActiveRules)
{
    writeFile({rule("plain", "a == 1", {{"id", 1}}),
               rule("undeletable", "a == 1", {{"id", 2}, {"canDelete", false}}),
               rule("junk", "a == 1", {{"id", 3}, {"canDelete", true}, {"defaultJunkMailRule", true}}),
               rule("inactive", "a == 1", {{"id", 4}, {"active", false}}),
               rule("no trigger", "a == 1", {{"id", 5}}),
               rule("other trigger", "a == 1", {{"id", 6}, {"trigger", "outgoing"}}),
               rule("no active key", "a == 1", {{"id", 7}})});
    // "no trigger" and "no active key" lose their keys.
    QVariantMap root = readRoot(path);
    QVariantList rules = root.value("rules").toList();
    // The maps and lists are copies, so the changed rule has to be put back into the list, and the
    // list into the root, before writing.
    QVariantMap r5 = rules[4].toMap();
    r5.remove("trigger");
    rules[4] = r5;
    QVariantMap r7 = rules[6].toMap();
    r7.remove("active");
    rules[6] = r7;
    root.insert("rules", rules);
    ASSERT_TRUE(writeFileBytes(path, plist::toXml(root)));

    TBVRuleManager store(dir.path());
    // A rule without `canDelete` can be deleted. The default junk rule cannot, even where its
    // `canDelete` says true.
    EXPECT_TRUE(store.ruleCanDeleteForID(1));
    EXPECT_FALSE(store.ruleCanDeleteForID(2));
    EXPECT_FALSE(store.ruleCanDeleteForID(3));
    QStringList names;
    for (const QVariant &r : store.readActiveRulesFromDisk(TBVRuleManager::kIncoming))
        names << r.toMap().value("name").toString();
    // A missing trigger counts as incoming, but a missing `active` key counts as inactive.
    EXPECT_EQ(names, (QStringList{"plain", "undeletable", "junk", "no trigger"}));
    // Without a trigger only the active state decides: seven rules less "inactive" and "no active
    // key" leave five, the outgoing one included.
    EXPECT_EQ(store.readActiveRulesFromDisk().size(), 5);
}

// Saves against reads from other threads: every read sees a whole file and a count in step with it.
TEST_F(RuleManagerTest, SavesAgainstReads)
{
    TBVRuleManager writer(dir.path());
    writer.addNewRule(TBVRuleManager::newRuleTemplate(), "second");
    // This save comes before the readers start, so from their first read on the file holds two
    // rules.
    ASSERT_TRUE(writer.saveToDisk());
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            TBVRuleManager reader(dir.path());
            int last = 0;
            while (!done.load()) {
                TBVRuleManager::ReadReport report;
                const QVariantList rules = reader.readRulesFromDisk(&report);
                const int count = reader.modifyCount();
                // The count may stay the same between two reads but must not fall, since that
                // would mean an older file or a count out of step with it.
                if (report.state != TBVRuleManager::FileState::Read || rules.size() != 2 || count < last)
                    ++bad;
                last = count;
            }
        });
    for (int i = 0; i < 200; ++i) {
        // Index 0 is the default junk rule, so index 1 is the added one.
        writer.setRuleNameAtIndex(QStringLiteral("second %1").arg(i), 1);
        ASSERT_TRUE(writer.saveToDisk());
    }
    done = true;
    for (auto &t : readers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    // One for the first file, one for the save before the threads and 200 from the loop make 202.
    EXPECT_EQ(readRoot(path).value("modifyCount").toInt(), 202);
}

TEST_F(RuleManagerTest, SharedStoreOutlivesItsRelease)
{
    FolderApplicationServices services(dir.path());
    // The services supply the folder of the shared store, so they must be set before it is first
    // asked for.
    ApplicationServices::setInstance(&services);
    auto held = TBVRuleManager::ruleManager();
    EXPECT_EQ(TBVRuleManager::ruleManager(), held);
    TBVRuleManager::releaseRuleManager();
    EXPECT_EQ(held->count(), 1); // still usable
    auto fresh = TBVRuleManager::ruleManager();
    // `held` still keeps the old store alive here, so the new one cannot get the same address and
    // the comparison is reliable.
    EXPECT_NE(fresh, held);
    TBVRuleManager::releaseRuleManager();
    // The services object is local, so the pointer to it is cleared before it goes away, after the
    // shared store has been released.
    ApplicationServices::setInstance(nullptr);
}
