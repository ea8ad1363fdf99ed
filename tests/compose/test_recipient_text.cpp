// Recipient text without the widget: splitting pasted text, address strings as tokens, the
// completion entries, and the header text written from tokens.
#include "compose/ComposeTestSupport.h"

#include "compose/RecipientCompletion.h"
#include "compose/RecipientHeader.h"
#include "compose/RecipientTokenRecord.h"

#include <gtest/gtest.h>

using namespace tbv;
using namespace tbv::compose;
using tbvtest::ContactsFixture;
using tbvtest::str;
using tbvtest::TablePreviousRecipients;

namespace {

// Feeds text as it might be pasted to splitAddressText and compares the pieces in order. Commas,
// tabs, CR and LF separate addresses, and pieces left blank after trimming are dropped, so " , ,,
// " gives an empty list.
TEST(RecipientText, PasteSplitsAtCommasOutsideQuotesCommentsAndBrackets)
{
    struct Case {
        const char *text;
        QStringList pieces;
    };
    // Each row holds a separator that must not split: a comma in a quoted name, one in a comment
    // within angle brackets, and one between escaped quotes, where \" must not close the quoted
    // name early.
    const Case cases[] = {
        {"a@x.org, b@x.org", {"a@x.org", "b@x.org"}},
        {"\"Doe, John\" <jd@x.org>, ann@x.org", {"\"Doe, John\" <jd@x.org>", "ann@x.org"}},
        {"Ann <ann@x.org (home, old)>,bob@x.org", {"Ann <ann@x.org (home, old)>", "bob@x.org"}},
        {"\"say \\\"hi, there\\\"\" <q@x.org>", {"\"say \\\"hi, there\\\"\" <q@x.org>"}},
        {"a@x.org\r\nb@x.org\nc@x.org\td@x.org", {"a@x.org", "b@x.org", "c@x.org", "d@x.org"}},
        // A stray quote holds commas together on its own line only.
        {"\"Open <o@x.org>, p@x.org\nq@x.org", {"\"Open <o@x.org>, p@x.org", "q@x.org"}},
        {" , ,, ", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(splitAddressText(str(c.text)), c.pieces) << c.text;
    // The answer concerns the state at the end of the text: an unclosed quote or angle bracket
    // gives true, while a quote and bracket that were both opened and closed give false.
    EXPECT_TRUE(isInsideQuoteOrBrackets(str("\"Doe")));
    EXPECT_TRUE(isInsideQuoteOrBrackets(str("Ann <ann@x")));
    EXPECT_FALSE(isInsideQuoteOrBrackets(str("\"Doe, John\" <jd@x.org>")));
}

TEST(RecipientText, AddressStringsBecomeKnownOrUnknownTokens)
{
    struct Case {
        const char *text;
        // The addresses already known for the name; the parsed address is looked up among them to
        // decide between known and unknown.
        QStringList alternates;
        const char *token;
        const char *full;
        const char *email;
        bool unknown;
    };
    const QStringList ann{QStringLiteral("ann@x.org"), QStringLiteral("ann@home.org")};
    const Case cases[] = {
        {"Ann Lee <ann@home.org>", ann, "Ann Lee", "Ann Lee <ann@home.org>", "ann@home.org", false},
        {"Ann Lee <other@x.org>", ann, "Ann Lee <other@x.org>", "Ann Lee <other@x.org>", "other@x.org", true},
        {"\"Lee, Ann\" <ann@x.org>", ann, "Lee, Ann", "\"Lee, Ann\" <ann@x.org>", "ann@x.org", false},
        {"<bare@x.org>", {}, "bare@x.org", "bare@x.org", "bare@x.org", true},
        {"  plain  ", {}, "plain", "plain", "plain", true},
    };
    for (const Case &c : cases) {
        const auto parsed = parseAddressString(str(c.text));
        // ASSERT rather than EXPECT, because the next line dereferences the result; an unparsed
        // row ends the test here.
        ASSERT_TRUE(parsed) << c.text;
        const QVariantMap record = recordForAddressString(*parsed, parsed->name.isEmpty() ? QStringList() : c.alternates);
        EXPECT_EQ(record.value(kRecordToken).toString(), str(c.token)) << c.text;
        EXPECT_EQ(record.value(kRecordFullAddress).toString(), str(c.full)) << c.text;
        EXPECT_EQ(record.value(kRecordEmail).toString(), str(c.email)) << c.text;
        EXPECT_EQ(record.value(kRecordUnknown).toBool(), c.unknown) << c.text;
        // Only known recipients have a menu, so this must be the exact opposite of the unknown
        // flag.
        EXPECT_EQ(hasMenuForObject(record), !c.unknown) << c.text;
    }
    EXPECT_FALSE(parseAddressString(QStringLiteral("   ")));
    // Quotes and backslashes in the name are each escaped with a backslash and the whole name is
    // quoted: A "B" \C becomes "A \"B\" \\C".
    EXPECT_EQ(nameWithAddress(str("A \"B\" \\C"), str("a@x.org")), str("\"A \\\"B\\\" \\\\C\" <a@x.org>"));
}

// Builds a fresh set of people and groups for each test, including the awkward ones: a group that
// contains itself, a member without an address, and two groups whose names differ only in case.
class RecipientHeaderTest : public ::testing::Test {
protected:
    ContactsFixture contacts;
    QString friends, family, team;

    void SetUp() override
    {
        const QString ann = contacts.person(str("Ann"), str("Lee"), {str("ann@x.org"), str("ann@home.org")});
        const QString bob = contacts.person(str("Bob"), QString(), {str("bob@x.org")});
        const QString nomail = contacts.person(str("No"), str("Mail"), {});
        const QString carol = contacts.person(str("Carol"), str("Ng, Jr."), {str("carol@x.org")});
        family = contacts.group(str("Family"), {carol});
        // Friends holds Family twice, itself, and people: each group is expanded once.
        friends = contacts.group(str("Friends"), {});
        // A group can list itself only once its uid exists, so Friends is created empty, read
        // back, given its members and staged again.
        ContactRecord f;
        contacts.store->record(friends, &f);
        f.memberUids = {ann, family, nomail, friends, bob, family};
        contacts.store->stage(f);
        contacts.group(str("Twin"), {bob});
        contacts.group(str("twin"), {ann});
        contacts.group(str("Empty"), {nomail});
    }

    // The host is the sender's domain, appended to bare names such as "bob"; passing an empty
    // string turns that off.
    RecipientHeader header(const QVariantList &objects, const char *host = "me.org")
    {
        return recipientHeader(objects, str(host), contacts.store.get());
    }
};

TEST_F(RecipientHeaderTest, TokensBecomeOneAddressList)
{
    const QVariantMap groupToken = completionRecord(str("Friends"), str("Friends"), str("Friends"), str("Friends"), true, true);
    struct Case {
        const char *name;
        // Tokens come either as plain strings or as record maps; a value of another type, such as
        // the number 42, adds nothing to either result.
        QVariantList objects;
        const char *text;
        QStringList notAddresses;
    };
    const Case cases[] = {
        {"group then two addresses",
         {groupToken, str("x@y.org"), str("Zed <z@y.org>")},
         "\"Carol Ng, Jr.\" <carol@x.org>, Ann Lee <ann@x.org>, Bob <bob@x.org>, x@y.org, Zed <z@y.org>",
         {}},
        {"a group named by text, any case", {str("friends")}, "\"Carol Ng, Jr.\" <carol@x.org>, Ann Lee <ann@x.org>, Bob <bob@x.org>", {}},
        {"bare name takes the sender's domain", {str("bob")}, "bob@me.org", {}},
        {"quoted comma stays one recipient", {recordForAddressString({str("Lee, Ann"), str("ann@x.org")}, {str("ann@x.org")})},
         "\"Lee, Ann\" <ann@x.org>", {}},
        {"two groups of one name expand neither", {str("twin")}, "twin@me.org", {}},
        {"a string of several addresses keeps them all", {str("a@b.org, \"C, D\" <c@d.org>")}, "a@b.org, \"C, D\" <c@d.org>", {}},
        {"text that is no address is named", {str("x@y.org"), str("John Smith"), str("a@"), str("<@>")}, "x@y.org",
         {str("John Smith"), str("a@"), str("<@>")}},
        {"a group of no one is not sent to its name", {completionRecord(str("Empty"), str("Empty"), str("Empty"), str("Empty"), true, true)},
         "", {str("Empty")}},
        {"empty tokens and other objects are passed over", {str(""), QVariant(42), QVariantMap()}, "", {}},
    };
    for (const Case &c : cases) {
        const RecipientHeader h = header(c.objects);
        EXPECT_EQ(h.text, str(c.text)) << c.name;
        EXPECT_EQ(h.notAddresses, c.notAddresses) << c.name;
    }
    // Without a sender's domain a bare name is no address.
    EXPECT_EQ(header({str("bob")}, "").notAddresses, QStringList{str("bob")});
}

TEST_F(RecipientHeaderTest, LongNamesAndLineBreaksCannotBreakTheHeader)
{
    // The name is long enough to tempt a line fold or a cut, and its tail has a comma, quotes and
    // a backslash, so it must also be quoted and escaped.
    const QString longName = QString(5000, u'n') + str(", \"quoted\" \\ name");
    // The middle token carries a CR LF that, if written out, would end the header field and begin
    // a Bcc field.
    const RecipientHeader h = header({QVariantMap{{kRecordFullAddress, nameWithAddress(longName, str("long@x.org"))}},
                                      str("ok@x.org\r\nBcc: evil@x.org"), str("ok2@x.org")});
    EXPECT_TRUE(h.text.startsWith(str("\"") + QString(5000, u'n'))) << h.text.left(40).toStdString();
    EXPECT_TRUE(h.text.endsWith(str("\\\\ name\" <long@x.org>, ok2@x.org")));
    EXPECT_FALSE(h.text.contains(u'\r') || h.text.contains(u'\n'));
    EXPECT_EQ(h.withControlCharacters, QStringList{str("ok@x.org\r\nBcc: evil@x.org")}) << "the token with a line break in it is not sent";
    // The list keeps the token with its real line break, but the message shows it as the visible
    // characters \r\n.
    EXPECT_TRUE(recipientHeaderRefusal(h).endsWith(str("line break: ok@x.org\\r\\nBcc: evil@x.org"))) << recipientHeaderRefusal(h).toStdString();
}

class CompletionTest : public ::testing::Test {
protected:
    ContactsFixture contacts;
    std::shared_ptr<TablePreviousRecipients> previous = std::make_shared<TablePreviousRecipients>();
    // Must stay declared after contacts and previous, since members are initialised in declaration
    // order and this one copies both pointers. Sharing previous lets a test add rows after
    // construction.
    RecipientCompletion completion{{contacts.store, previous}};

    void SetUp() override
    {
        contacts.person(str("John"), str("Smith"), {str("john@work.org"), str("js@home.org")});
        contacts.person(str("Jo"), QString(), {str("jo@x.org")});
        contacts.person(QString(), str("Johnson"), {str("kj@x.org")});
        contacts.person(str("Mary"), str("Quinn"), {str("mary@x.org"), str("jomary@x.org")});
        contacts.person(str("Nobody"), str("Jay"), {});
        contacts.group(str("Jogging Club"), {});
    }
};

TEST_F(CompletionTest, EntriesForOneAndTwoWordsInTheirOrder)
{
    // Of these six rows three survive: two repeat addresses the contacts offer, and the last has
    // no address.
    previous->rows[str("jo")] = {{str("john@work.org"), str("John Smith")}, // offered by the contacts already
                                 {str("jo@x.org"), QString()},               // a bare address offered already
                                 {str("pat@x.org"), str("Pat Jonas")},
                                 {str("jolly@x.org"), str("Ann")},
                                 {str("other@x.org"), QString()},
                                 {str(""), str("No Address")}};
    const CompletionEntries one = completion.completionsNow(str("  jo "));
    EXPECT_EQ(one.editingStrings(), (QStringList{
                                        str("John Smith <john@work.org>"),
                                        str("John Smith <js@home.org>"),
                                        str("Jo <jo@x.org>"),
                                        str("Johnson <kj@x.org>"),
                                        str("jomary@x.org (Mary Quinn <jomary@x.org>)"),
                                        str("Jogging Club"),
                                        str("Jonas Pat <pat@x.org>"),
                                        str("jolly@x.org (Ann <jolly@x.org>)"),
                                        str("jo (other@x.org)"),
                                    }));
    // Records run parallel to the editing strings, so indexes 5 and 6 are Jogging Club and Jonas
    // Pat above.
    const QVariantMap group = one.records().at(5).toMap();
    EXPECT_TRUE(group.value(kRecordGroup).toBool() && group.value(kRecordAbook).toBool());
    const QVariantMap previousEntry = one.records().at(6).toMap();
    // Only the editing string swaps the names; the address and the token keep the usual order.
    EXPECT_EQ(previousEntry.value(kRecordFullAddress).toString(), str("Pat Jonas <pat@x.org>"));
    EXPECT_EQ(previousEntry.value(kRecordToken).toString(), str("Pat Jonas"));
    EXPECT_FALSE(previousEntry.contains(kRecordAbook));

    // Two words match given and family name in either order. "Smith John" does not begin with "smi
    // jo", so the typed text leads and the match follows in parentheses, names in the typed order.
    EXPECT_EQ(completion.completionsNow(str("smi jo")).editingStrings(),
              (QStringList{str("smi jo (Smith John <john@work.org>)"), str("smi jo (Smith John <js@home.org>)")}));
    EXPECT_EQ(completion.completionsNow(str("jo sm")).records().first().toMap().value(kRecordToken).toString(), str("John Smith"));
    EXPECT_TRUE(completion.completionsNow(str("john smith jr")).records().isEmpty());
    EXPECT_TRUE(completion.completionsNow(str("   ")).records().isEmpty());
    EXPECT_EQ(completion.alternateAddressesForToken(str("John Smith")), (QStringList{str("john@work.org"), str("js@home.org")}));
}

TEST_F(CompletionTest, MissingSourcesOfferWhatIsLeft)
{
    RecipientCompletion noDatabase{{contacts.store, nullptr}};
    // Here the name itself matches, so both of Mary's addresses are offered, unlike for "jo".
    EXPECT_EQ(noDatabase.completionsNow(str("mary")).emails(), (QStringList{str("mary@x.org"), str("jomary@x.org")}));
    RecipientCompletion nothing{{}};
    EXPECT_TRUE(nothing.completionsNow(str("mary")).records().isEmpty());
}

} // namespace
