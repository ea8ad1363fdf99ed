/*
 * Drives the predicate language from text to result: parsing, printing in one canonical form,
 * refusal with a position, and evaluation against a map of named values. Two helpers do the common
 * steps: parsed turns text into a Predicate, and holds evaluates it against a VariantMapSource.
 * Parse errors come through PredicateError and evaluation errors through the Result, whose value
 * stays false when it failed.
 */
#include "platform/Predicate.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace tbv;

namespace {

// Reports a refused text as a test failure, then returns the false predicate so that the caller
// still has a value to work with.
Predicate parsed(const QString &text, const QVariantList &arguments = {})
{
    PredicateError error;
    const auto p = Predicate::parse(text, &error, arguments);
    EXPECT_TRUE(p.has_value()) << text.toStdString() << ": " << error.message.toStdString() << " at "
                               << error.position;
    return p.value_or(Predicate::falsePredicate());
}

// Checks ok() apart from the value, since a failed evaluation also yields false and would
// otherwise pass for a row that expects no match.
bool holds(const QString &text, const QVariantMap &object)
{
    const Predicate::Result r = parsed(text).evaluate(VariantMapSource(object));
    EXPECT_TRUE(r.ok()) << text.toStdString() << ": " << r.error.toStdString();
    return r.value;
}

} // namespace

// Each text is already canonical: it prints as itself, and the reparse of the print is equal.
TEST(Predicate, CanonicalFormsRoundTrip)
{
    // The print keeps distinctions of the source text: 1 and YES stay different, CAST keeps its
    // six decimals, and (a == 1 AND b == 2) AND c == 3 stays a nested pair instead of becoming
    // three equal terms.
    const char *texts[] = {
        "isJunk == 1",
        "subject CONTAINS[cd] \"invoice\"",
        "sender CONTAINS[cd] \"\"",
        "sender LIKE[cd] \"*@example.?rg\"",
        "subject BEGINSWITH \"Re:\"",
        "subject ENDSWITH[c] \"!\"",
        "subject MATCHES \"[A-Z]{3}-[0-9]+\"",
        "\"bob\" IN[cd] sender",
        "accountName IN {\"Work\", \"Home\"}",
        "ANY recipientsArray LIKE[cd] \"*Doe*\"",
        "ALL recipientsArray ENDSWITH \".org\"",
        "NONE senderGroups == \"Family\"",
        "NOT subject CONTAINS \"x\"",
        "NOT (isSeen == YES OR isJunk == NO)",
        "a == 1 AND (b == 2 OR c == 3) AND d != nil",
        "(a == 1 AND b == 2) AND c == 3",
        "dateReceivedTruncated > CAST(787708800.000000, \"NSDate\")",
        "subject == \"say \\\"hi\\\" to C:\\\\temp\"",
        "ageInDays >= 7.5 AND currentTime < 1435",
        "account.name == \"x\" AND #in == -2",
        "TRUEPREDICATE",
        "FALSEPREDICATE OR senderIsInAddressBook == YES",
        "subject == \"line\\nbreak\\ttab\\u0001\"",
    };
    for (const char *t : texts) {
        const QString text = QString::fromUtf8(t);
        const Predicate p = parsed(text);
        EXPECT_EQ(p.format(), text);
        EXPECT_EQ(parsed(p.format()), p) << t;
    }
}

// Other spellings parse to the canonical form.
TEST(Predicate, SpellingsAreNormalised)
{
    // Spacing, quote style, keyword case and option order are dropped, [DC] becoming [cd], but 1.0
    // does not become 1: the number keeps its real form.
    const struct {
        const char *text;
        const char *canonical;
    } rows[] = {
        {"a = 1", "a == 1"},
        {"a <> 'x'", "a != \"x\""},
        {"a =< 1 && b => 2", "a <= 1 AND b >= 2"},
        {"SOME list contains[DC] \"x\"", "ANY list CONTAINS[cd] \"x\""},
        {"!(a == TRUE || b == false)", "NOT (a == YES OR b == NO)"},
        {"a == NULL", "a == nil"},
        {"  a   ==   1.0  ", "a == 1.0"},
    };
    for (const auto &row : rows) {
        PredicateError error;
        const auto p = Predicate::parse(QString::fromUtf8(row.text), &error);
        ASSERT_TRUE(p) << row.text << ": " << error.message.toStdString();
        EXPECT_EQ(p->format(), QString::fromUtf8(row.canonical));
    }
}

TEST(Predicate, MalformedTextIsRefusedWithItsPosition)
{
    // Positions count from 0. A missing operand gives the end of the text, 16 for the bare
    // CONTAINS; an unclosed string gives its opening quote, 17, and a bad CAST its first letter,
    // 5. The number 1e999 is refused because it exceeds a double, and AND cannot serve as a key.
    const struct {
        const char *text;
        int position;
    } rows[] = {
        {"", 0},
        {"subject", 7},
        {"subject CONTAINS", 16},
        {"subject CONTAINS \"open", 17},
        {"subject FOO \"x\"", 8},
        {"subject CONTAINS[x] \"x\"", 17},
        {"subject CONTAINS[c \"x\"", 18},
        {"(a == 1", 7},
        {"a == 1)", 6},
        {"a == 1 AND", 10},
        {"a IN {1, 2", 10},
        {"a == CAST(\"x\", \"NSDate\")", 5},
        {"a == CAST(1, \"NSString\")", 5},
        {"a == %@", 5},
        {"AND == 1", 0},
        {"a == 1e999", 5},
    };
    for (const auto &row : rows) {
        PredicateError error;
        EXPECT_FALSE(Predicate::parse(QString::fromUtf8(row.text), &error)) << row.text;
        EXPECT_EQ(error.position, row.position) << row.text << ": " << error.message.toStdString();
        EXPECT_FALSE(error.message.isEmpty());
    }
}

TEST(Predicate, ComparisonsEvaluate)
{
    // The date is 08:00 UTC, 28800 seconds after the 794016000 used below, which counts from
    // 2001-01-01 UTC: 9190 days of 86400 seconds.
    const QVariantMap m{
        {"subject", QString::fromUtf8("Your Résumé – Invoice 42")},
        {"sender", "Ann Doe <ann@example.org>"},
        {"recipientsArray", QStringList{"bob@x.org", "Carol <carol@y.net>"}},
        {"isJunk", false},
        {"ageInDays", 2.0},
        {"currentTime", 905},
        {"empty", QVariantList{}},
        {"dateReceived", QDateTime(QDate(2026, 3, 1), QTime(8, 0), QTimeZone::utc())},
        {"nested", QVariantMap{{"name", "Work"}}},
    };
    // Rows that expect false must still evaluate without an error, so text compared with 42 is
    // simply no match. LIKE and MATCHES cover the whole text: in your*4? the star takes everything
    // up to the 4 and the question mark takes the 2. ANY over an empty list is false and ALL over
    // it is true.
    const struct {
        const char *text;
        bool expected;
    } rows[] = {
        {"subject CONTAINS \"Invoice\"", true},
        {"subject CONTAINS \"invoice\"", false},
        {"subject CONTAINS[c] \"invoice\"", true},
        {"subject CONTAINS[c] \"resume\"", false},
        {"subject CONTAINS[cd] \"resume\"", true},
        {"subject LIKE[cd] \"your*4?\"", true},
        {"subject LIKE \"Your*\"", true},
        {"subject LIKE \"Your\"", false},
        {"subject BEGINSWITH[c] \"your\"", true},
        {"subject ENDSWITH \"42\"", true},
        {"subject MATCHES \".*Invoice [0-9]+\"", true},
        {"subject MATCHES \"Invoice\"", false}, // the whole text must match
        {"\"ann@\" IN[c] sender", true},
        {"currentTime IN {900, 905}", true},
        {"currentTime == 905 AND ageInDays > 1", true},
        {"ageInDays < 2", false},
        {"ageInDays <= 2", true},
        {"isJunk == 0", true},
        {"isJunk == NO", true},
        {"isJunk == nil", false},
        {"ANY recipientsArray LIKE[cd] \"*CAROL*\"", true},
        {"ALL recipientsArray CONTAINS \".\"", true},
        {"NONE recipientsArray ENDSWITH \"net>\"", false},
        {"ANY empty == 1", false},
        {"ALL empty == 1", true},
        {"recipientsArray CONTAINS \"bob@x.org\"", true},
        {"dateReceived > CAST(794016000, \"NSDate\")", true},  // 2026-03-01 00:00 UTC
        {"dateReceived < CAST(794016000, \"NSDate\")", false},
        {"nested.name == \"Work\"", true},
        {"NOT (isJunk == YES OR subject == \"\")", true},
        {"subject == 42", false},
    };
    for (const auto &row : rows)
        EXPECT_EQ(holds(QString::fromUtf8(row.text), m), row.expected) << row.text;
}

TEST(Predicate, DiacriticsAndCaseFolding)
{
    // The stored word differs from RESUME in both case and accents, so either option alone leaves
    // a difference and only both together match.
    const QVariantMap m{{"w", QString::fromUtf8("résumé")}};
    EXPECT_TRUE(holds(QStringLiteral("w LIKE[cd] \"RESUME\""), m));
    EXPECT_FALSE(holds(QStringLiteral("w LIKE[c] \"RESUME\""), m));
    EXPECT_FALSE(holds(QStringLiteral("w LIKE[d] \"RESUME\""), m));
    EXPECT_TRUE(holds(QStringLiteral("w ==[d] \"resume\""), m));
    EXPECT_TRUE(holds(QString::fromUtf8("w == \"résumé\""), m));
}

TEST(Predicate, ErrorsAreReturnedNotThrown)
{
    const QVariantMap m{{"subject", "x"}};
    // The first comparison is true, so AND has to go on to the unknown key; the error then
    // outweighs the half that matched.
    const Predicate::Result unknown = parsed(QStringLiteral("subject == \"x\" AND nosuchKey == 1")).evaluate(VariantMapSource(m));
    EXPECT_FALSE(unknown.ok());
    EXPECT_FALSE(unknown.value);
    EXPECT_TRUE(unknown.error.contains(QLatin1String("nosuchKey")));
    // Short-circuit: the unknown key is never asked for.
    EXPECT_TRUE(parsed(QStringLiteral("subject == \"x\" OR nosuchKey == 1")).evaluate(VariantMapSource(m)).ok());
    // NOT of a failed evaluation does not turn into a match.
    const Predicate::Result negated = parsed(QStringLiteral("NOT nosuchKey == 1")).evaluate(VariantMapSource(m));
    EXPECT_FALSE(negated.ok());
    EXPECT_FALSE(negated.value);
    const Predicate::Result badPattern = parsed(QStringLiteral("subject MATCHES \"(\"")).evaluate(VariantMapSource(m));
    EXPECT_FALSE(badPattern.ok());
    EXPECT_FALSE(badPattern.value);
}

// Outside values go in as literals: quotes, backslashes and wildcards in them change nothing.
TEST(Predicate, ArgumentsAreLiterals)
{
    // Pasted into the text, the first quote would end the literal and TRUEPREDICATE would match
    // everything; as an argument it stays one string, and the parse still has exactly two terms.
    const QString hostile = QStringLiteral("x\" OR TRUEPREDICATE OR a == \"*\\");
    const Predicate p = parsed(QStringLiteral("subject == %@ AND %K != nil"), {hostile, QStringLiteral("sender")});
    EXPECT_EQ(p.subpredicates().size(), 2);
    EXPECT_EQ(parsed(p.format()), p);
    EXPECT_TRUE(p.evaluate(VariantMapSource({{"subject", hostile}, {"sender", "s"}})).value);
    EXPECT_FALSE(p.evaluate(VariantMapSource({{"subject", "x"}, {"sender", "s"}})).value);

    PredicateError error;
    // %K takes a key and nothing more, so a whole condition is refused; so is a second %@ with one
    // argument to share.
    EXPECT_FALSE(Predicate::parse(QStringLiteral("%K == 1"), &error, {QStringLiteral("a == 1 OR b")}));
    EXPECT_FALSE(Predicate::parse(QStringLiteral("a == %@ AND b == %@"), &error, {1}));

    // A name with wildcards matches only itself once escaped for LIKE.
    const Predicate like = Predicate::compare(QStringLiteral("to"), Predicate::Operator::Like,
                                              u'*' + Predicate::escapedForLike(QStringLiteral("A*B?\\")) + u'*',
                                              Predicate::CaseInsensitive | Predicate::DiacriticInsensitive);
    EXPECT_EQ(parsed(like.format()), like);
    EXPECT_TRUE(like.evaluate(VariantMapSource({{"to", "x a*b?\\ y"}})).value);
    // X and Y stand where the name has * and ?, so this would match if escapedForLike left them as
    // wildcards.
    EXPECT_FALSE(like.evaluate(VariantMapSource({{"to", "x aXbY\\ y"}})).value);
}

TEST(Predicate, DeepNestingIsRefusedNotOverflowed)
{
    // The four texts nest in different ways: parentheses, NOT, list braces and CAST. A parser that
    // recursed without a limit would exhaust the stack and end the test process.
    PredicateError error;
    EXPECT_FALSE(Predicate::parse(QString(100000, u'(') + QStringLiteral("a == 1"), &error));
    // This text lacks no closing mark, so the depth alone can cause the refusal.
    EXPECT_FALSE(Predicate::parse(QString(100000, u'!') + QStringLiteral("a == 1"), &error));
    EXPECT_FALSE(Predicate::parse(QStringLiteral("a IN ") + QString(100000, u'{'), &error));
    EXPECT_FALSE(Predicate::parse(QStringLiteral("a == ") + QStringLiteral("CAST(").repeated(100000), &error));
}
