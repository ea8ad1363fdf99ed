// How replies, forwards and re-edited messages are addressed from the original's headers, and the
// threading headers of what is sent.
#include "compose/ComposeTestSupport.h"
#include "compose/ReplyHeaderRules.h"

#include <gtest/gtest.h>

using namespace tbv::compose;
using tbvtest::str;

namespace {

QVariantMap address(const char *box, const char *name = "")
{
    return {{str("ADDRESS"), str(box)}, {str("COMMENT"), str(name)}};
}

QVariantList addresses(std::initializer_list<QVariantMap> list)
{
    QVariantList out;
    for (const QVariantMap &a : list)
        out << a;
    return out;
}

// A message from Ann to Bob and the account's own address, Cc Carl and Bob again in capitals.
QVariantMap conversation()
{
    // FROM is a single address map while TO and CC are lists, so both shapes pass through the
    // rules. REFERENCES is folded with a line break and a space, as a long mail header is, which
    // lets the threading test see that it gets unfolded.
    return {{str("FROM"), address("ann@example.org", "Ann Example")},
            {str("TO"), addresses({address("bob@example.org", "Bob"), address("me@here.org", "Me")})},
            {str("CC"), addresses({address("carl@example.org"), address("BOB@EXAMPLE.ORG", "Bob Again"),
                                   address("ann@example.org")})},
            {str("SUBJECT"), str("Plans")},
            {str("MESSAGE-ID"), str("<m3@example.org>")},
            {str("REFERENCES"), str("<m1@example.org>\r\n <m2@example.org>")}};
}

// The stored subject is the one fact that varies between cases. The 42 and the "Me Myself" sender
// come back as draftUid and fromTitle when a draft is opened again.
OriginalMessageFacts facts(const char *stored = "Plans")
{
    return {str(stored), {str("me@here.org")}, 42, str("Me Myself <me@here.org>")};
}

// Wraps the list so that it can be compared with an optional field. An empty list still gives a
// set optional, which is not equal to std::nullopt: "set to nobody" and "left alone" stay two
// different results.
std::optional<QStringList> some(const QStringList &list)
{
    return list;
}

// Takes the headers by value, so the caller's map is unchanged and calls can be nested. An invalid
// QVariant, which is what {} makes, removes the key instead of storing an empty value.
QVariantMap with(QVariantMap headers, const char *key, const QVariant &value)
{
    if (value.isValid())
        headers.insert(str(key), value);
    else
        headers.remove(str(key));
    return headers;
}

} // namespace

TEST(ReplyRules, RepliesAddressTheSenderOrItsReplyTo)
{
    const QVariantMap plain = conversation();
    const struct {
        const char *name;
        int type;
        QVariantMap headers;
        QStringList to;
        std::optional<QStringList> cc;
    } cases[] = {
        {"reply: the From address", 1, plain, {str("Ann Example <ann@example.org>")}, std::nullopt},
        {"reply with a Reply-To: that address", 1, with(plain, "REPLY-TO", address("list@example.org", "List")),
         {str("List <list@example.org>")}, std::nullopt},
        {"reply without From: the Sender", 3, with(with(plain, "FROM", {}), "SENDER", address("sec@example.org")),
         {str("sec@example.org")}, std::nullopt},
        {"reply without From or Sender: nobody", 1, with(plain, "FROM", {}), {}, std::nullopt},
        // Bob once (the second differs only in case), the own address and Ann (in From) not at all.
        {"reply to all", 2, plain, {str("Ann Example <ann@example.org>")},
         QStringList{str("Bob <bob@example.org>"), str("carl@example.org")}},
        {"reply to all with a Reply-To: it is left out of Cc too", 4,
         with(plain, "REPLY-TO", addresses({address("carl@example.org")})), {str("carl@example.org")},
         QStringList{str("Bob <bob@example.org>")}},
    };
    // The wanted To is wrapped by some(), so the case with neither From nor Sender expects a list
    // that is set but empty. Cc is compared as it stands: std::nullopt for a plain reply means the
    // field is not touched at all.
    for (const auto &c : cases) {
        const ReplyFields fields = replyFieldsForOriginal(c.type, c.headers, facts());
        EXPECT_EQ(fields.to, some(c.to)) << c.name;
        EXPECT_EQ(fields.cc, c.cc) << c.name;
        EXPECT_FALSE(fields.bcc || fields.replyTo || fields.draftUid || fields.fromTitle) << c.name;
    }

    // Every address of an account listing several is left out.
    OriginalMessageFacts several = facts();
    several.ownAddresses = {str("other@here.org, ME@here.org")};
    EXPECT_EQ(replyFieldsForOriginal(2, plain, several).cc,
              some({str("Bob <bob@example.org>"), str("carl@example.org")}));
}

TEST(ReplyRules, Subjects)
{
    const struct {
        const char *name;
        int type;
        std::optional<QString> header;
        const char *stored;
        const char *expected;
    } cases[] = {
        {"reply", 1, str("Plans"), "Plans", "Re: Plans"},
        {"reply keeps any case of Re:", 2, str("RE: Plans"), "Plans", "RE: Plans"},
        {"reply to a forward: the stored subject", 1, str("Fwd: Plans"), "Plans", "Re: Plans"},
        {"no header subject: the stored one decides", 1, std::nullopt, "re: stored", "re: stored"},
        {"shorter than the prefix", 3, str("R"), "R", "Re: R"},
        {"forward", 5, str("Plans"), "Plans", "Fwd: Plans"},
        {"forward keeps FW:", 6, str("FW: Plans"), "Plans", "FW: Plans"},
        {"forward keeps [Fwd:", 5, str("[fwd: Plans]"), "Plans]", "[fwd: Plans]"},
        {"forward of a reply", 5, str("Re: Plans"), "Plans", "Fwd: Plans"},
        {"edit as new: as it was", 7, str("Re: Plans"), "Plans", "Re: Plans"},
        {"draft without a subject header", 8, std::nullopt, "Draft", "Draft"},
    };
    for (const auto &c : cases) {
        // A case without a header subject removes SUBJECT altogether, so the subject can only come
        // from the stored one. "Fwd: Plans" stored as "Plans" shows the other use of it: a reply
        // builds "Re: Plans" from the stored text, not "Re: Fwd: Plans".
        const QVariantMap headers = with(conversation(), "SUBJECT", c.header ? QVariant(*c.header) : QVariant());
        EXPECT_EQ(replyFieldsForOriginal(c.type, headers, facts(c.stored)).subject, std::optional<QString>(str(c.expected)))
            << c.name;
    }
}

TEST(ReplyRules, ForwardsAndReEditsSetTheirOwnFields)
{
    // Bcc and Reply-To are added so that the unset fields of the forward mean something: the
    // original has values there, and a forward must not take them over.
    const QVariantMap headers = with(with(conversation(), "BCC", address("hidden@example.org")), "REPLY-TO",
                                     address("list@example.org"));
    const ReplyFields forward = replyFieldsForOriginal(5, headers, facts());
    EXPECT_FALSE(forward.to || forward.cc || forward.bcc || forward.replyTo || forward.draftUid || forward.fromTitle);

    const ReplyFields draft = replyFieldsForOriginal(8, headers, facts());
    // Opening a draft again copies the lists as they are. The account's own address stays in To,
    // and Bob and Ann stay in Cc, although a reply to all would drop them.
    EXPECT_EQ(draft.to, some({str("Bob <bob@example.org>"), str("Me <me@here.org>")}));
    EXPECT_EQ(draft.cc, some({str("carl@example.org"), str("Bob Again <BOB@EXAMPLE.ORG>"),
                                                    str("ann@example.org")}));
    EXPECT_EQ(draft.bcc, some({str("hidden@example.org")}));
    EXPECT_EQ(draft.replyTo, some({str("list@example.org")}));
    EXPECT_EQ(draft.draftUid, std::optional<qint64>(42)) << "the draft is replaced when sent or saved";
    EXPECT_EQ(draft.fromTitle, std::optional<QString>(str("Me Myself <me@here.org>")));

    const ReplyFields asNew = replyFieldsForOriginal(7, headers, facts());
    EXPECT_EQ(asNew.to, draft.to);
    // Zero here is a set value, unlike the unset draftUid of a forward. With 42 in the facts, type
    // 7 must give 0 so that the old draft is not tied to the new message.
    EXPECT_EQ(asNew.draftUid, std::optional<qint64>(0)) << "edit as new forgets the draft";
    EXPECT_FALSE(asNew.fromTitle);

    // Types outside 1 to 8 leave the fields unset, so an unknown type changes nothing in the
    // message.
    for (int type : {0, 9, 10, -1}) {
        const ReplyFields none = replyFieldsForOriginal(type, headers, facts());
        EXPECT_FALSE(none.to || none.cc || none.subject || none.draftUid) << type;
    }
}

TEST(ReplyRules, ThreadingHeaders)
{
    const QVariantMap headers = conversation();
    // The original's References come first and its own Message-ID last, with single spaces where
    // the header was folded.
    const QString all = str("<m1@example.org> <m2@example.org> <m3@example.org>");
    const struct {
        int type;
        QVariantMap headers;
        QString references, inReplyTo;
    } cases[] = {
        {1, headers, all, str("<m3@example.org>")},
        {2, headers, all, str("<m3@example.org>")},
        {3, headers, all, QString()},
        {4, headers, all, QString()},
        {5, headers, all, QString()},
        {6, headers, all, QString()},
        {7, headers, QString(), QString()},
        {8, headers, QString(), QString()},
        {0, headers, QString(), QString()},
        {1, with(headers, "REFERENCES", {}), str("<m3@example.org>"), str("<m3@example.org>")},
        {1, with(headers, "MESSAGE-ID", {}), QString(), QString()},
    };
    // Types 1 and 2 set both headers, 3 to 6 only References, and 7, 8 and 0 neither. Without a
    // Message-ID both stay empty even though the original has References, because there is no
    // parent to name.
    for (const auto &c : cases) {
        const ThreadingHeaders h = threadingHeaders(c.type, c.headers);
        EXPECT_EQ(h.references, c.references) << c.type;
        EXPECT_EQ(h.inReplyTo, c.inReplyTo) << c.type;
    }

    // A long thread keeps its first message and the latest ones within one mail line.
    QStringList thread;
    // Each id has 47 or 48 characters, so all 60 joined with spaces come to 2930, about three
    // times what fits.
    for (int i = 1; i <= 60; ++i)
        thread << str("<message-%1@a-rather-long-host-name.example.org>").arg(i);
    // The first 59 ids go in as References and the 60th as the Message-ID, so the id added last
    // has to survive the shortening too.
    const QString references =
        threadingHeaders(1, with(with(headers, "REFERENCES", thread.mid(0, 59).join(u' ')), "MESSAGE-ID", thread.last()))
            .references;
    // sizeof counts the closing zero byte, hence the minus one: the header name, colon and space
    // take 12 characters and leave 986 for the ids.
    EXPECT_LE(references.size() + int(sizeof "References: ") - 1, 998);
    // The lower bound catches shortening that drops more than it must. The first id and the 19
    // latest take 47 + 19 * 49 = 978 characters, and one more would pass 986.
    EXPECT_GT(references.size(), 900);
    const QStringList kept = references.split(u' ');
    EXPECT_EQ(kept.first(), thread.first());
    // Everything after the first kept id must be the unbroken end of the thread. With 20 ids kept,
    // mid(60 - 20 + 1) starts at index 41, which is message 42, and runs to message 60.
    EXPECT_EQ(kept.mid(1), thread.mid(thread.size() - kept.size() + 1)) << "the latest, in order";
}

TEST(ReplyRules, ReplyAsTemplateID)
{
    // Zero is the answer for "no template", so a missing, negative or malformed value must all end
    // there. "7x" in particular is not read as 7.
    EXPECT_EQ(replyAsTemplateID(str("x-tbv-message://1?composeType=3&message=5&replyAsTemplate=12")), 12);
    EXPECT_EQ(replyAsTemplateID(str("x-tbv-message://1?composeType=3&message=5&replyAsTemplate=0")), 0);
    EXPECT_EQ(replyAsTemplateID(str("x-tbv-message://1?composeType=3&replyAsTemplate=-4")), 0);
    EXPECT_EQ(replyAsTemplateID(str("x-tbv-message://1?composeType=3&replyAsTemplate=7x")), 0);
    EXPECT_EQ(replyAsTemplateID(str("x-tbv-message://1?composeType=1")), 0);
}
