/*
 * Checks the preference lookup, which returns a stored value if there is one, else the built-in
 * default, else an invalid value plus a log line. The tests work on the standard defaults store
 * and therefore empty it before and after. Writes are checked through separate readers of the same
 * file, which shows that they reached the disk and not just memory.
 */
#include "core/Log.h"
#include "core/TBVPrefs.h"
#include "platform/UserDefaults.h"

#include <QColor>
#include <QFontDatabase>
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace tbv;

namespace {

// Empties the standard store around a test. A stored value wins over a default, so a leftover
// entry from another test would change the results of the default checks.
struct CleanDefaults {
    CleanDefaults() { clear(); }
    ~CleanDefaults() { clear(); }
    static void clear()
    {
        for (const QString &k : UserDefaults::standard().persistentDomain().keys())
            UserDefaults::standard().remove(k);
        // Synchronizing carries the removals to the file as well, which other readers open by
        // path.
        UserDefaults::standard().synchronize();
    }
};

} // namespace

TEST(TBVPrefs, DefaultsTable)
{
    CleanDefaults clean;
    // The expected families are asked from the running desktop, as they differ between machines.
    const QString prop = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    const QString mono = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    // Named fonts of the original desktop are not installed here: the desktop's own fonts stand in.
    ASSERT_FALSE(QFontDatabase::hasFamily(QStringLiteral("Lucida Grande")));
    EXPECT_EQ(TBVPrefs::proportionalFontName(), prop);
    EXPECT_EQ(TBVPrefs::monospaceFontName(), mono);

    struct Row { const char *key; QVariant value; };
    const std::vector<Row> table = {
        {"ShowHeadersInModernStyle", true},
        {"FixedWidthForPlainTextEnabled", true},
        {"SmoothScrollingInMessagePane", true},
        {"UseSelectionForReplyButton", true},
        {"SummaryContentNumberOfLines", qint64(3)},
        {"SummaryContentNumberOfLinesAsLastSetByUser", qint64(3)},
        {"UseAppleSummaryServices", false},
        {"SmallFontSizeForSummaryContent", true},
        {"QuickReplyCopyAllRecipients", false},
        {"QuickReplyQuoteOriginalText", true},
        {"RedirectCopyToSentFolder", false},
        {"KerrowpostPasswordKey", QStringLiteral("Quennick Kerrowpost")},
        {"ColorQuotedTextEnabled", true},
        {"folderPaneBgColor", QColor(Qt::white)},
        {"MailboxFont", prop},
        {"MailboxFontSize", 11.0},
        {"MessageListFont", prop},
        {"MessageListFontSize", 12.0},
        {"MessageFont", prop},
        {"MessageFontSize", 13.0},
        {"PlainTextFont", mono},
        {"PlainTextFontSize", 11.0},
        {"CursorPlacement", qint64(100)},
        {"useSummaryLayoutStyle", false},
        {"useSmallMailboxIcons", false},
        {"useGraphsForMessageSizes", false},
        {"taggingBailOutDelay", qint64(3)},
    };
    // Comparing the sizes catches a default that was added without a row here, which the loop over
    // the rows could not notice.
    EXPECT_EQ(TBVPrefs::defaultValues().size(), int(table.size()));
    for (const Row &r : table) {
        const QVariant got = TBVPrefs::objectForKey(QString::fromLatin1(r.key));
        // The type is checked on its own because QVariant's comparison converts between numeric
        // types: an int 3 would equal the qint64 3.
        EXPECT_EQ(got.typeId(), r.value.typeId()) << r.key;
        EXPECT_EQ(got, r.value) << r.key;
    }
    EXPECT_EQ(TBVPrefs::colorForKey(QStringLiteral("folderPaneBgColor")), QColor(Qt::white));
    // The stored number 100 is converted to text when it is asked for as a string.
    EXPECT_EQ(TBVPrefs::stringForKey(QStringLiteral("CursorPlacement")), QStringLiteral("100"));
    EXPECT_TRUE(TBVPrefs::boolForKey(QStringLiteral("ColorQuotedTextEnabled")));
    EXPECT_EQ(TBVPrefs::integerForKey(QStringLiteral("taggingBailOutDelay")), 3);
}

TEST(TBVPrefs, StoredValueWinsAndIsWrittenAtOnce)
{
    CleanDefaults clean;
    EXPECT_DOUBLE_EQ(TBVPrefs::floatForKey(QStringLiteral("MessageFontSize")), 13.0);
    TBVPrefs::setFloat(14.0, QStringLiteral("MessageFontSize"));
    EXPECT_DOUBLE_EQ(TBVPrefs::floatForKey(QStringLiteral("MessageFontSize")), 14.0);
    TBVPrefs::setColor(QColor(10, 20, 30), QStringLiteral("folderPaneBgColor"));
    TBVPrefs::setBool(false, QStringLiteral("ColorQuotedTextEnabled"));

    // Already on disk: a second reader of the file sees the values.
    UserDefaults onDisk(UserDefaults::standardFilePath());
    EXPECT_DOUBLE_EQ(onDisk.doubleValue(QStringLiteral("MessageFontSize")), 14.0);
    EXPECT_EQ(TBVPrefs::colorForKey(QStringLiteral("folderPaneBgColor")), QColor(10, 20, 30));
    // A stored false has to count as a value; treating it as absent would bring back the default,
    // which is true.
    EXPECT_FALSE(TBVPrefs::boolForKey(QStringLiteral("ColorQuotedTextEnabled")));

    // Resetting drops the stored 14.0 and returns the default now in force.
    EXPECT_EQ(TBVPrefs::resetObjectForKey(QStringLiteral("MessageFontSize")), QVariant(13.0));
    // A new reader is opened because onDisk read the file before the reset.
    EXPECT_DOUBLE_EQ(UserDefaults(UserDefaults::standardFilePath()).doubleValue(QStringLiteral("MessageFontSize")), 13.0);
}

TEST(TBVPrefs, UnknownKeyIsNilAndLogged)
{
    CleanDefaults clean;
    QStringList lines;
    Log::resetForTesting();
    Log::setLogOn(true);
    // The sink refers to the local list, so it is removed again before the test ends.
    Log::setSinkForTesting([&](const QString &l) { lines << l; });
    const QVariant v = TBVPrefs::objectForKey(QStringLiteral("NoSuchPref"));
    Log::setSinkForTesting({});
    Log::resetForTesting();
    EXPECT_FALSE(v.isValid());
    // This second lookup of the unknown key runs after the sink is gone, so the count of one line
    // below belongs to objectForKey alone. The missing value converts to 0.
    EXPECT_EQ(TBVPrefs::integerForKey(QStringLiteral("NoSuchPref")), 0);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("***Pref without default value: NoSuchPref\n")));
}
