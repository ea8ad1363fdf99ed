// Condition rows: what a choice of filter, comparison and value makes, read back from the stored
// text, and what the conditions match. Values go in as literals, so quotes, backslashes, wildcards
// and injected predicate text mean themselves.
#include "views/rules/ConditionCodec.h"
#include "views/rules/RuleFilterView.h"

#include "core/DateAdditions.h"

#include "RuleEditorTestSupport.h"

#include <QDateEdit>
#include <QLineEdit>
#include <QTimeEdit>
#include <QtTest/QTest>

using namespace tbv;
using namespace tbv::views;

namespace {

// Loaded once and shared by the codec tests. The static object lives until the program ends, so a
// codec may go on using it.
const FilterDefinitions &definitions()
{
    static const FilterDefinitions defs = FilterDefinitions::load();
    return defs;
}

// Gives the position in the predicates list, which is what ConditionChoice::filter holds. An
// unknown name records a failure without stopping the test and gives -1, so the caller goes on
// with a choice that has no filter.
int filterNamed(const QString &description)
{
    const auto &p = definitions().predicates;
    for (int i = 0; i < p.size(); ++i)
        if (p.at(i).description == description)
            return i;
    ADD_FAILURE() << "no filter " << description.toStdString();
    return -1;
}

// Operator positions count within the filter's group, so the same number can mean another
// comparison under another filter. A filter of -1 is harmless here: QList::value() then gives a
// default definition, and the lookup ends in the failure below.
int operatorNamed(int filter, const QString &description)
{
    const auto ops = definitions().operators.value(definitions().predicates.value(filter).groupName);
    for (int i = 0; i < ops.size(); ++i)
        if (ops.at(i).description == description)
            return i;
    ADD_FAILURE() << "no operator " << description.toStdString();
    return -1;
}

// One row of the round-trip table. A null op stands for position 0, an invalid value is not
// compared after reading back, and a null stored text leaves the exact wording unchecked.
struct RoundTrip {
    const char *filter;
    const char *op;
    QVariant value;
    const char *stored; // the text in the rule file
};

} // namespace

// Walks through the installed definitions and asks the codec for the first choice of each filter.
// Building must succeed exactly when the filter's group is not one whose value has to come from
// the row.
TEST(RuleConditionCodec, TheDefinitionsAreInstalledAndEveryGroupedFilterStartsFromItsDefault)
{
    ASSERT_TRUE(definitions().error.isEmpty()) << definitions().error.toStdString();
    ConditionCodec codec(definitions());
    int grouped = 0;
    for (int i = 0; i < definitions().predicates.size(); ++i) {
        const FilterDefinition &d = definitions().predicates.at(i);
        // A separator is an entry of the list but no condition, so it is passed over while i still
        // counts it. Filter positions therefore include separators.
        if (d.isSeparator())
            continue;
        // The bool adds 1 for a filter that is not fixed. The total is checked at the end, so a
        // nearly empty definitions list cannot pass merely because the loop had little to do.
        grouped += !d.isFixed();
        // Every filter's first choice makes a condition over a key the rules know, except where the
        // value is typed or picked: a text, account, group or tag comes from the row, never empty.
        QString why;
        const bool built = bool(codec.build(codec.initialChoice(i), &why));
        const bool fromRow = QStringList{"standard-text", "large-text", "account", "has-group", "has-not-group", "tag-popup"}
                                 .contains(d.groupName);
        // Works in both directions: a group in the list that builds without a value fails, and so
        // does a group outside it that has no usable default.
        EXPECT_EQ(built, !fromRow) << d.description.toStdString() << ": " << why.toStdString();
        EXPECT_EQ(codec.initialChoice(i).filter, i) << d.description.toStdString();
    }
    EXPECT_GE(grouped, 10);
}

// Takes a choice through build, format, parse and read, and expects the same filter, operator and
// value at the end. The stored text is compared as well, since two matching mistakes in writing
// and reading would otherwise cancel out.
TEST(RuleConditionCodec, ChoicesRoundTripThroughTheStoredText)
{
    ConditionCodec codec(definitions());
    const QDate day(2026, 3, 9);
    // Collection "contains" escapes twice. The typed a*b first becomes the pattern a\*b, framed by
    // a star at both ends, and writing that as a quoted string doubles the backslash. A typed
    // backslash therefore ends up as four. "matches pattern" leaves the stars as typed. Times are
    // hour times 100 plus minute, and the same key serves two filters: 905 reads back as "Current
    // Time", 900 as "Hour of Day".
    const RoundTrip cases[] = {
        {"Subject", "contains", QStringLiteral("invoice"), R"(subject CONTAINS[cd] "invoice")"},
        {"Subject", "does not contain", QStringLiteral("a \"quoted\" word"),
         R"(NOT subject CONTAINS[cd] "a \"quoted\" word")"},
        {"From", "is", QStringLiteral("back\\slash\\"), R"(sender ==[cd] "back\\slash\\")"},
        {"To", "begins with", QStringLiteral("*?  two spaces"), R"(to BEGINSWITH[cd] "*?  two spaces")"},
        {"Any Recipient Address", "contains", QStringLiteral("a*b?c\\d \"e\""),
         R"(ANY recipientsArray LIKE[cd] "*a\\*b\\?c\\\\d \"e\"*")"},
        {"Any Recipient Address", "does not contain", QStringLiteral("x"), R"(NOT ANY recipientsArray LIKE[cd] "*x*")"},
        {"Any Address", "matches pattern", QStringLiteral("*@shop.example"), R"(ANY allAddressesArray LIKE[cd] "*@shop.example")"},
        {"Message Content", "contains", QStringLiteral("line one\nline two"), "content CONTAINS[cd] \"line one\\nline two\""},
        {"Current Time", "is after", qint64(905), "currentTime >= 905"},
        {"Hour of Day", "is after", qint64(900), "currentTime >= 900"},
        {"Hour of Day", "is before", qint64(1700), "currentTime < 1700"},
        {"Tag", "is", QStringLiteral("Urgent \"now\" \\"), R"(ANY tagsArray == "Urgent \"now\" \\")"},
        {"Tag", "is not", QStringLiteral("Paid"), R"(NOT ANY tagsArray == "Paid")"},
        {"Day of Month", "is", qint64(31), "dayOfMonth == 31"},
        {"Age in Days", "is more than", qint64(30), "ageInDays > 30"},
        {"Account", "is not", QStringLiteral("Work"), R"(accountName != "Work")"},
        {"Sender Is Member of Group", "is", QStringLiteral("Team \\"), R"(ANY senderGroups == "Team \\")"},
        {"Sender Is Not Member of Group", "is", QStringLiteral("Family"), R"(NONE senderGroupsNot == "Family")"},
        {"Date Received", "is before", day, nullptr},
        {"Message Is Junk", nullptr, QVariant(), "isJunk == 1"},
    };
    for (const RoundTrip &c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " " + (c.op ? c.op : ""));
        const int filter = filterNamed(QString::fromUtf8(c.filter));
        const ConditionChoice choice{filter, c.op ? operatorNamed(filter, QString::fromUtf8(c.op)) : 0, c.value};
        const auto built = codec.build(choice);
        // Leaves the whole test at the first case that does not build, so later cases are not
        // tried; the trace above names the case.
        ASSERT_TRUE(built);
        if (c.stored)
            EXPECT_EQ(built->format().toStdString(), c.stored);
        // Parses the formatted text again instead of reading the built predicate directly, so a
        // quoting mistake shows up as it would after saving and loading.
        const auto parsed = Predicate::parse(built->format());
        ASSERT_TRUE(parsed);
        const ConditionChoice back = codec.read(*parsed);
        EXPECT_EQ(back.filter, choice.filter);
        EXPECT_EQ(back.op, choice.op);
        // "Message Is Junk" has no value to compare, as its condition is complete without one.
        if (c.value.isValid())
            EXPECT_EQ(back.value, c.value) << back.value.toString().toStdString();
    }
}

// Reads predicates written in forms that the codec's own build does not produce in the table
// above, and checks which filter and comparison the row would show.
TEST(RuleConditionCodec, StoredFormsOfOtherProgramsReadAsTheirFilter)
{
    ConditionCodec codec(definitions());
    // "value IN[cd] key" is a contains; a date is midnight of its day.
    const auto in = Predicate::parse(QStringLiteral("\"bill\" IN[cd] subject"));
    ASSERT_TRUE(in);
    ConditionChoice c = codec.read(*in);
    EXPECT_EQ(c.filter, filterNamed(QStringLiteral("Subject")));
    EXPECT_EQ(c.op, operatorNamed(c.filter, QStringLiteral("contains")));
    EXPECT_EQ(c.value.toString(), QStringLiteral("bill"));

    // A pattern with real wildcards is not shown as a plain "contains".
    const auto like = Predicate::parse(QStringLiteral("ANY recipientsArray LIKE[cd] \"*a*b*\""));
    // The outer stars alone would look like a "contains" for a*b, but the inner star is not
    // escaped. Shown as "contains", it would be escaped on the next build and the rule would match
    // less than before, so the full pattern is kept as the value.
    ASSERT_TRUE(like);
    c = codec.read(*like);
    EXPECT_EQ(c.op, operatorNamed(c.filter, QStringLiteral("matches pattern")));
    EXPECT_EQ(c.value.toString(), QStringLiteral("*a*b*"));

    // Conditions no filter describes are left to be kept as written.
    for (const char *text : {"subject MATCHES \"^x\"", "sqlMailbox.url == \"imap://a/b\"", "1 == 1"})
        EXPECT_EQ(codec.read(*Predicate::parse(QString::fromUtf8(text))).filter, -1) << text;
}

// Evaluates built conditions against sample messages, which shows what a value matches and not
// just how it is spelled.
TEST(RuleConditionCodec, NamesAndTextsMatchOnlyThemselves)
{
    ConditionCodec codec(definitions());
    // Put between quotes without escaping, this would close the string after a and add 1 == 1, so
    // the condition would hold for any account. Escaped, it is one long name.
    const QString injection = QStringLiteral("a\" OR 1 == 1 OR account == \"b");
    const int account = filterNamed(QStringLiteral("Account"));
    const auto byAccount = Predicate::parse(codec.build({account, 0, injection})->format());
    ASSERT_TRUE(byAccount);
    EXPECT_TRUE(byAccount->evaluate(VariantMapSource({{"accountName", injection}})).value);
    // This account would match if the 1 == 1 inside the value had been read as a condition.
    EXPECT_FALSE(byAccount->evaluate(VariantMapSource({{"accountName", "Work"}})).value);
    EXPECT_FALSE(byAccount->evaluate(VariantMapSource({{"accountName", "b"}})).value);

    // A tag is a name like any other; "is not" holds for a message without tags.
    const int tag = filterNamed(QStringLiteral("Tag"));
    const auto byTag = Predicate::parse(codec.build({tag, 0, injection})->format());
    const auto notTag = Predicate::parse(codec.build({tag, operatorNamed(tag, QStringLiteral("is not")), QStringLiteral("Paid")})->format());
    ASSERT_TRUE(byTag && notTag);
    EXPECT_TRUE(byTag->evaluate(VariantMapSource({{"tagsArray", QStringList{"x", injection}}})).value);
    EXPECT_FALSE(byTag->evaluate(VariantMapSource({{"tagsArray", QStringList{"a", "b"}}})).value);
    // ANY over an empty list is false, so its negation is true.
    EXPECT_TRUE(notTag->evaluate(VariantMapSource({{"tagsArray", QStringList{}}})).value);
    // One matching tag is enough to fail "is not", even beside others that differ.
    EXPECT_FALSE(notTag->evaluate(VariantMapSource({{"tagsArray", QStringList{"Urgent", "Paid"}}})).value);

    const int group = filterNamed(QStringLiteral("Sender Is Member of Group"));
    // The name ends in a backslash, which would escape the closing quote if it were not doubled.
    // The last check below makes sure the backslash is not dropped either, as "Team" must not
    // match.
    const auto byGroup = Predicate::parse(codec.build({group, 0, QStringLiteral("Team\\")})->format());
    ASSERT_TRUE(byGroup);
    EXPECT_TRUE(byGroup->evaluate(VariantMapSource({{"senderGroups", QStringList{"Family", "Team\\"}}})).value);
    EXPECT_FALSE(byGroup->evaluate(VariantMapSource({{"senderGroups", QStringList{"Team"}}})).value);

    // A collection "contains" takes wildcards literally.
    const int address = filterNamed(QStringLiteral("Any Recipient Address"));
    const auto contains = Predicate::parse(codec.build({address, 0, QStringLiteral("a*b")})->format());
    ASSERT_TRUE(contains);
    EXPECT_TRUE(contains->evaluate(VariantMapSource({{"recipientsArray", QStringList{"x", "ta*b@x.org"}}})).value);
    // With a live star, a*b would find "ab" in the first address and "aXXb" in the second. Taken
    // literally it finds neither.
    EXPECT_FALSE(contains->evaluate(VariantMapSource({{"recipientsArray", QStringList{"tab@x.org", "aXXb@x.org"}}})).value);
}

// Checks that build refuses unusable values and says why. The reason is matched by a fragment, so
// the wording around it may change.
TEST(RuleConditionCodec, ValuesThatAreNoConditionAreRefusedWithTheReason)
{
    ConditionCodec codec(definitions());
    QString why;
    // The value is text where a number is needed, and the reason must quote it so that the user
    // can see which entry is meant.
    EXPECT_FALSE(codec.build({filterNamed(QStringLiteral("Age in Days")), 0, QStringLiteral("ten")}, &why));
    EXPECT_TRUE(why.contains(QLatin1String("ten"))) << why.toStdString();
    EXPECT_FALSE(codec.build({filterNamed(QStringLiteral("Tag")), 0, QString()}, &why));
    EXPECT_TRUE(why.contains(QLatin1String("tag"))) << why.toStdString();
    // No value is no condition, not one that every message meets.
    for (const char *filter : {"From", "Subject", "Any Recipient Address", "Message Content", "Account",
                               "Sender Is Member of Group", "Age in Days"})
        for (const QString &value : {QString(), QStringLiteral(" ")}) {
            // Cleared for each pass, or the reason left by the previous refusal could satisfy the
            // check. The values tried are an empty string and a single space, so blank text counts
            // as no value.
            why.clear();
            EXPECT_FALSE(codec.build({filterNamed(QString::fromUtf8(filter)), 0, value}, &why)) << filter;
            EXPECT_TRUE(why.contains(QLatin1String("no value"))) << filter << ": " << why.toStdString();
        }
    // A stored condition on nothing still reads as its filter, so the row can say what it lacks.
    for (const char *text : {R"(sender CONTAINS[cd] "")", R"(ANY recipientsArray LIKE[cd] "**")"}) {
        // The pattern "**" is the two stars that "contains" puts around its text, with nothing
        // between them. Reading accepts it and gives a real filter, while building from that same
        // choice is refused.
        const ConditionChoice c = codec.read(*Predicate::parse(QString::fromUtf8(text)));
        EXPECT_GE(c.filter, 0) << text;
        EXPECT_FALSE(codec.build(c)) << text;
    }
    // The -1 that read gives for an undescribed condition must not be used as a position when it
    // comes back to build.
    EXPECT_FALSE(codec.build({-1, 0, {}}, &why));

    FilterDefinitions broken;
    // The filter names a group for which no operators are defined. Build has to refuse this even
    // though the value itself is usable.
    broken.predicates << FilterDefinition{QStringLiteral("Odd"), {}, QStringLiteral("subject"), QStringLiteral("nogroup"), {}, {}};
    ConditionCodec brokenCodec(broken);
    EXPECT_FALSE(brokenCodec.build({0, 0, QStringLiteral("x")}, &why));
}

using RuleConditionRows = tbvtest::RuleEditorTest;

// Loads stored conditions into a row one after another, checks the control that appears, and reads
// the content back. Reading back matters as much as the display, because opening a rule must not
// alter it.
TEST_F(RuleConditionRows, ControlsFollowTheGroupAndShowStoredValues)
{
    const FilterDefinitions defs = FilterDefinitions::load();
    RuleFilterView view(defs, sources);
    view.resize(600, 10);
    auto row = [&](const QString &text) {
        // Replaces the whole content of the view, so the slice and its controls are fetched again
        // after each call and pointers from an earlier row are not used. The text must parse, as
        // the result is used unchecked.
        view.setSlicesContent({QVariant::fromValue(*Predicate::parse(text))});
        return static_cast<RuleFilterSliceView *>(view.sliceAtIndex(0));
    };
    RuleFilterSliceView *r = row(QStringLiteral("currentTime >= 905"));
    auto *time = qobject_cast<QTimeEdit *>(r->valueControl());
    ASSERT_TRUE(time);
    // 905 splits into hour 9 and minute 5. In the other direction 08:05 gives 8 * 100 + 5 = 805,
    // stored as a number without a leading zero.
    EXPECT_EQ(time->text(), QStringLiteral("09:05"));
    time->setTime(QTime(8, 5));
    EXPECT_EQ(view.slicesContent().value(0).value<Predicate>().format(), QStringLiteral("currentTime >= 805"));

    r = row(QStringLiteral("dayOfMonth == 31"));
    auto *day = qobject_cast<QComboBox *>(r->valueControl());
    ASSERT_TRUE(day);
    // Day 31 is shown by name, while the stored number stays 31 in the round-trip table.
    EXPECT_EQ(day->currentText(), QStringLiteral("Last Day"));

    // Whole hours show in the hour pop-up, other times in the picker; the pop-up gives its entry's time.
    r = row(QStringLiteral("currentTime < 1700"));
    auto *hour = qobject_cast<QComboBox *>(r->valueControl());
    ASSERT_TRUE(hour);
    EXPECT_EQ(r->filterPopup()->currentText(), QStringLiteral("Hour of Day"));
    // The entry's data holds the stored form of the time, so 6 o'clock is looked up below as 600
    // and not as 6.
    EXPECT_EQ(hour->currentData().toInt(), 1700);
    EXPECT_EQ(hour->count(), 24);
    hour->setCurrentIndex(hour->findData(600));
    EXPECT_EQ(view.slicesContent().value(0).value<Predicate>().format(), QStringLiteral("currentTime < 600"));

    // The tag pop-up offers the tags; a tag since removed is still shown, and kept.
    r = row(QStringLiteral("NOT ANY tagsArray == \"Gone\""));
    auto *tags = qobject_cast<QComboBox *>(r->valueControl());
    ASSERT_TRUE(tags);
    EXPECT_EQ(r->operatorPopup()->currentText(), QStringLiteral("is not"));
    EXPECT_EQ(tags->currentText(), QStringLiteral("Gone"));
    // "Urgent" is first in the fake tag list but sits at position 1 here, because one more entry
    // stands before the offered tags.
    EXPECT_EQ(tags->findText(QStringLiteral("Urgent")), 1);
    EXPECT_EQ(view.slicesContent().value(0).value<Predicate>().format(), QStringLiteral("NOT ANY tagsArray == \"Gone\""));
    tags->setCurrentIndex(1);
    // QComboBox sends activated for a user's choice, not for setCurrentIndex(), so the test has to
    // send it by hand.
    emit tags->activated(1); // as a choice made with the mouse reports it
    EXPECT_EQ(view.slicesContent().value(0).value<Predicate>().format(), QStringLiteral("NOT ANY tagsArray == \"Urgent\""));

    // One comparison only: no operator pop-up.
    r = row(QStringLiteral("ANY senderGroups == \"Team\""));
    // The pointer is null in this case, so code that uses operatorPopup() has to check it first.
    EXPECT_EQ(r->operatorPopup(), nullptr);
    EXPECT_EQ(qobject_cast<QComboBox *>(r->valueControl())->currentText(), QStringLiteral("Team"));

    // A group no longer in the address book is still shown, and kept.
    r = row(QStringLiteral("ANY senderGroups == \"Old \\\\ friends\""));
    EXPECT_EQ(qobject_cast<QComboBox *>(r->valueControl())->currentText(), QStringLiteral("Old \\ friends"));
    EXPECT_EQ(view.slicesContent().value(0).value<Predicate>().format(), QStringLiteral("ANY senderGroups == \"Old \\\\ friends\""));

    // The negated twin is selected, not the plain comparison.
    r = row(QStringLiteral("NOT subject CONTAINS[cd] \"x\""));
    // The positive comparison describes the part after NOT equally well. Picking it would turn the
    // rule into its opposite on the next save.
    EXPECT_EQ(r->operatorPopup()->currentText(), QStringLiteral("does not contain"));

    // A condition no filter describes is shown as written and kept until another filter is chosen.
    r = row(QStringLiteral("subject MATCHES \"^Re: .*\""));
    EXPECT_EQ(r->filterPopup()->currentText(), QStringLiteral("Other condition"));
    EXPECT_EQ(view.slicesContent().value(0).value<Predicate>().format(), QStringLiteral("subject MATCHES \"^Re: .*\""));
}

// Covers both outcomes of the filter pop-up handler: picking the filter already shown must leave
// the typed text alone, and picking another must replace the control and its value.
TEST_F(RuleConditionRows, ChoosingTheShownFilterKeepsTheTextAndAnotherStartsAfresh)
{
    const FilterDefinitions defs = FilterDefinitions::load();
    RuleFilterView view(defs, sources);
    view.resize(600, 10);
    view.setSlicesContent({QVariant::fromValue(*Predicate::parse(QStringLiteral("subject CONTAINS[cd] \"invoice\"")))});
    auto *r = static_cast<RuleFilterSliceView *>(view.sliceAtIndex(0));
    auto *field = qobject_cast<QLineEdit *>(r->valueControl());
    ASSERT_TRUE(field);
    QTest::keyClicks(field, QStringLiteral(" 2026"));
    r->handleFilterPopupClick(); // the same filter again
    // The control is asked for again instead of reusing field, so the check holds whether or not
    // the handler rebuilt the row.
    EXPECT_EQ(qobject_cast<QLineEdit *>(r->valueControl())->text(), QStringLiteral("invoice 2026"));
    r->filterPopup()->setCurrentIndex(r->filterPopup()->findText(QStringLiteral("Date Received")));
    // Setting the index from code does not count as a user's choice, so the handler is called
    // directly, and after the index has changed.
    r->handleFilterPopupClick();
    auto *date = qobject_cast<QDateEdit *>(r->valueControl());
    ASSERT_TRUE(date);
    EXPECT_EQ(date->date(), currentDate().date());
    const Predicate p = view.slicesContent().value(0).value<Predicate>();
    // Just the start is compared, since the rest of the text depends on the day the test runs. It
    // also shows that a new date condition starts with equality.
    EXPECT_TRUE(p.format().startsWith(QLatin1String("dateReceivedTruncated == CAST("))) << p.format().toStdString();
}

// Switches a row to "Tag" twice, once with tags on offer and once without, and checks that a
// missing tag is reported instead of becoming a condition.
TEST_F(RuleConditionRows, ATagConditionStartsAtTheFirstTagAndWithoutTagsMakesNone)
{
    const FilterDefinitions defs = FilterDefinitions::load();
    // A row that showed a subject condition, switched to "Tag" as the user does.
    auto tagRow = [&](RuleFilterView &view) {
        view.resize(600, 10);
        view.setSlicesContent({QVariant::fromValue(*Predicate::parse(QStringLiteral("subject CONTAINS[cd] \"x\"")))});
        auto *r = static_cast<RuleFilterSliceView *>(view.sliceAtIndex(0));
        r->filterPopup()->setCurrentIndex(r->filterPopup()->findText(QStringLiteral("Tag")));
        r->handleFilterPopupClick();
        return r;
    };
    RuleFilterView view(defs, sources);
    tagRow(view);
    // Nothing was picked in the tag pop-up, yet the condition already names "Urgent", the first
    // fake tag. What the pop-up shows and what the row stores agree from the start.
    EXPECT_EQ(view.slicesContent().value(0).value<Predicate>().format(), QStringLiteral("ANY tagsArray == \"Urgent\""));

    // Changed before the second view is built, so that view starts with no tags to offer.
    sources.tagNames = [] { return QStringList(); };
    RuleFilterView bare(defs, sources);
    // The placeholder is text for the user and must not be taken for a tag name; the checks below
    // expect the row to count as invalid.
    EXPECT_EQ(qobject_cast<QComboBox *>(tagRow(bare)->valueControl())->currentText(), QStringLiteral("(No tags)"));
    QString why;
    // Gives the position of the row, here 0 as it is the sole one, and fills in the reason.
    EXPECT_EQ(bare.firstInvalidRow(&why), 0);
    EXPECT_TRUE(why.contains(QLatin1String("no tag"))) << why.toStdString();
}
