// What a quick reply sends: its addressing from the answered message's headers, the quote taken
// out of the prepared reply, the body in the order of "CursorPlacement", and templates expanded in
// the answer's rich text with their values as plain text, in one pass.
#include "compose/ComposeTestSupport.h"
#include "compose/QuickReplyBody.h"
#include "compose/TemplateTokens.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextBlock>

#include <gtest/gtest.h>

using namespace tbv::compose;
using tbvtest::str;

namespace {

// Tests the pure functions behind a quick reply, with no window and no server. The helpers build a
// header map in the shape the addressing code reads, a single address as a map and several as a
// list of maps, and the tests change that map to reach the fallbacks. The other tests feed strings
// to the quote, body and document builders, and expand template tokens inside a QTextDocument so
// that both its text and its character formats can be checked.
QVariantMap address(const char *box, const char *name = "")
{
    return {{str("ADDRESS"), str(box)}, {str("COMMENT"), str(name)}};
}

QVariantMap message(bool withReplyTo)
{
    QVariantMap headers{{str("FROM"), address("ann@example.org", "Ann")},
                        {str("TO"), QVariantList{address("me@here.org", "Me"), address("bob@example.org")}},
                        {str("CC"), QVariantList{address("list@example.org"), address("ANN@example.org")}},
                        {str("SUBJECT"), str("Plans")},
                        {str("MESSAGE-ID"), str(" <m1@example.org>\r\n")}};
    if (withReplyTo)
        headers.insert(str("REPLY-TO"), address("list@example.org", "List"));
    return headers;
}

} // namespace

TEST(QuickReplyAddressing, ToFollowsReplyToAndReplyAllCopiesTheRestOnce)
{
    struct Case {
        bool replyTo, replyAll;
        const char *to, *cc;
    } cases[] = {
        {false, false, "Ann <ann@example.org>", ""},
        // The own address stays; the sender is not copied again in another case.
        {false, true, "Ann <ann@example.org>", "Me <me@here.org>, bob@example.org, list@example.org"},
        {true, false, "List <list@example.org>", ""},
        {true, true, "List <list@example.org>", "Me <me@here.org>, bob@example.org, ANN@example.org"},
    };
    for (const Case &c : cases) {
        const QuickReplyAddressing a = quickReplyAddressing(message(c.replyTo), str("stored"), c.replyAll);
        EXPECT_EQ(a.toAddrs, str(c.to)) << c.replyTo << c.replyAll;
        EXPECT_EQ(a.ccAddrs, str(c.cc)) << c.replyTo << c.replyAll;
        EXPECT_EQ(a.messageID, str("<m1@example.org>"));
    }
    // With neither Reply-To nor From, the Sender header gives the recipient.
    QVariantMap sentByList = message(false);
    sentByList.remove(str("FROM"));
    sentByList.insert(str("SENDER"), address("owner@example.org"));
    EXPECT_EQ(quickReplyAddressing(sentByList, str("stored"), false).toAddrs, str("owner@example.org"));
}

TEST(QuickReplyAddressing, OnlyTheExactPrefixKeepsTheSubject)
{
    // The comparison minds case and the blank after the colon, so "re: Plans" and "RE:Plans" both
    // get a second prefix.
    const std::pair<const char *, const char *> cases[] = {
        {"Plans", "Re: Plans"}, {"Re: Plans", "Re: Plans"}, {"re: Plans", "Re: re: Plans"}, {"RE:Plans", "Re: RE:Plans"}};
    for (const auto &[subject, expected] : cases) {
        QVariantMap headers = message(false);
        headers.insert(str("SUBJECT"), str(subject));
        EXPECT_EQ(quickReplyAddressing(headers, QString(), false).subject, str(expected));
    }
    QVariantMap withoutSubject = message(false);
    withoutSubject.remove(str("SUBJECT"));
    EXPECT_EQ(quickReplyAddressing(withoutSubject, str("From the list"), false).subject, str("Re: From the list"));
}

TEST(QuickReplyBody, TheQuoteLosesTheDocumentAroundIt)
{
    const QString prepared = str("<HTML><BODY style=\"x\"><DIV><BR><DIV><DIV>Ann wrote:</DIV><BLOCKQUOTE type=\"cite\">"
                                 "hi <b>body</b></BLOCKQUOTE></DIV><BR></DIV></BODY></HTML>");
    // The outer DIV and the line breaks at both of its ends go with the document, while the inner
    // DIV stays whole around the attribution and the quotation.
    EXPECT_EQ(quickReplyQuote(prepared),
              str("<DIV><DIV>Ann wrote:</DIV><BLOCKQUOTE type=\"cite\">hi <b>body</b></BLOCKQUOTE></DIV>"));
    EXPECT_EQ(quickReplyQuote(str("<html><body>text</body></html>")), str("text"));
}

TEST(QuickReplyBody, CursorPlacementOrdersAnswerSignatureAndQuote)
{
    // 100 puts the signature before the quote, 101 and 102 after it, and an unknown value such as
    // 7 acts like 100. An empty part brings no separator of its own, so no line breaks trail
    // behind.
    struct Case {
        int placement;
        const char *quote;
        const char *body;
    } cases[] = {
        {100, "Q", "A<br><br>S<br><br>Q"},
        {101, "Q", "A<br><br>Q<br><br>S"},
        {102, "Q", "A<br><br>Q<br><br>S"},
        {100, "", "A<br><br>S"},
        {101, "", "A<br><br>S"},
        {7, "Q", "A<br><br>S<br><br>Q"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(quickReplyBody(str("A"), str("S"), str(c.quote), c.placement), str(c.body)) << c.placement;
    EXPECT_EQ(quickReplyBody(str("A"), QString(), QString(), 100), str("A"));
    EXPECT_TRUE(quickReplyDocument(str("A")).startsWith(str("<HTML><BODY style='word-wrap: break-word;")));
    EXPECT_TRUE(quickReplyDocument(str("A")).endsWith(str("A</BODY></HTML>")));
}

TEST(QuickReplyTemplates, TokenValuesGoInAsPlainTextInThePlaceOfTheirToken)
{
    TokenValues values;
    values.hasMessage = true;
    values.subject = str("<object data=\"x\">{{SENDER_EMAIL}}</object>");
    values.senderName = str("<img src=\"http://127.0.0.1:1/x\">");
    values.senderEmail = str("ann@example.org");
    values.clipboard = str("line one\nline two");
    SnippetTokenRuntimeManager tokens(values);

    QTextDocument document;
    document.setHtml(str("<p>Dear <b>{{SENDER_FULL_NAME}}</b>, about {{SUBJECT}} {{FOO}} {{CLIPBOARD}}.</p>"));
    // Name, subject and clipboard make three; the unknown FOO is not counted.
    EXPECT_EQ(expandTokensInDocument(&document, tokens), 3);
    EXPECT_EQ(document.toPlainText(),
              str("Dear <img src=\"http://127.0.0.1:1/x\">, about <object data=\"x\">{{SENDER_EMAIL}}</object> {{FOO}} "
                  "line one\nline two."))
        << "the subject's token text is not read again, an unknown token stays";
    // The markup stays text: the document holds no picture and no object, and the name keeps the bold.
    bool boldName = false;
    // A fragment is a run of text in one format, so the bold name stands in its own fragment and a
    // picture would show as one with an image format.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            EXPECT_FALSE(it.fragment().charFormat().isImageFormat());
            if (it.fragment().text().contains(str("<img")))
                boldName = it.fragment().charFormat().fontWeight() == QFont::Bold;
        }
    EXPECT_TRUE(boldName);

    QTextDocument none;
    none.setHtml(str("<p>No tokens here</p>"));
    EXPECT_EQ(expandTokensInDocument(&none, tokens), 0);
    EXPECT_EQ(none.toPlainText(), str("No tokens here"));
}
