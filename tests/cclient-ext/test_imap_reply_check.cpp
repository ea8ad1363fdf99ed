// The check of a server's replies that runs before the mail library reads them: replies as servers
// send them pass, with what was read ahead laid out as the library reads it; replies that stop inside
// an envelope, address list, body structure, flag list, namespace or listed separator are refused, and
// so are annotation replies that the library would read in an endless loop.
#include "cclient-ext/ImapReplyCheck.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

// What a server sent after the line being checked.
class TextAhead final : public tbv::ImapLookAhead {
public:
    explicit TextAhead(std::string rest = std::string()) : m_rest(std::move(rest)) {}
    bool bytes(unsigned long long n, std::string &into) override
    {
        if (n > m_rest.size() - m_at)
            return false;
        into = m_rest.substr(m_at, n);
        m_at += n;
        return true;
    }
    bool line(std::string &into) override
    {
        const size_t lf = m_rest.find('\n', m_at);
        if (lf == std::string::npos)
            return false;
        into = m_rest.substr(m_at, lf - m_at);
        if (!into.empty() && into.back() == '\r')
            into.pop_back();
        m_at = lf + 1;
        return true;
    }
    size_t used() const { return m_at; }

private:
    std::string m_rest;
    size_t m_at = 0;
};

tbv::ImapReplyCheck check(const std::string &line, TextAhead &ahead, bool continues = false)
{
    return tbv::checkImapReply(line, continues, ahead, 1u << 20);
}

// The reads as text: "12" a literal's bytes, "L" a line.
std::string reads(const tbv::ImapReplyCheck &c)
{
    std::string text;
    for (const tbv::ImapRead &r : c.reads)
        text += (text.empty() ? "" : " ") + (r.line ? std::string("L") : std::to_string(r.bytes));
    return text;
}

const char kEnvelope[] = "(\"Tue, 1 Dec 2026 10:00:00 +0100\" \"=?UTF-8?B?SMOpbGxv?=\" ((\"Ann\" NIL \"ann\" "
                         "\"example.org\")) NIL NIL ((\"Bob\" NIL \"bob\" \"example.org\")(NIL NIL \"grp\" NIL)"
                         "(NIL NIL \"x\" \"y\")(NIL NIL NIL NIL)) NIL NIL \"<a@b>\" \"<m1@example.org>\")";

TEST(ImapReplyCheck, RepliesAsServersSendThemPassWhole)
{
    const std::string envelope = kEnvelope;
    for (const std::string &line : {
             std::string("* 1 FETCH (UID 4 FLAGS (\\Seen $Label2) MODSEQ (40))"),
             std::string("* 2 fetch (FLAGS () UID 5)"),
             std::string("* 3 FETCH (ENVELOPE ") + envelope + " INTERNALDATE \"01-Dec-2026 10:00:00 +0100\" RFC822.SIZE 500)",
             // multipart with parameters, disposition, language, location and extensions
             std::string("* 4 FETCH (BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"QUOTED-PRINTABLE\" 12 1 "
             "NIL NIL NIL NIL)(\"APPLICATION\" \"PDF\" (\"NAME\" \"a.pdf\") NIL NIL \"BASE64\" 100 NIL (\"ATTACHMENT\" "
             "(\"FILENAME*\" \"utf-8''r%C3%A9sum%C3%A9.pdf\")) (\"EN\" \"FR\") \"loc\" 5 (\"x\" (1 NIL))) \"MIXED\" "
             "(\"BOUNDARY\" \"b\") NIL NIL NIL))"),
             // a message within a message: envelope, body and line count, then extension data
             std::string("* 5 FETCH (BODY (\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 300 ") + envelope
                 + " (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 3 1) 10 NIL (\"inline\" NIL) "
                   "\"de\" NIL))",
             std::string("* 6 FETCH (BODYSTRUCTURE (\"message\" \"rfc822\" NIL NIL NIL \"7BIT\" 9 (NIL NIL NIL NIL "
                         "NIL NIL NIL NIL NIL NIL) (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 0 0) 1))"),
             std::string("* 7 FETCH (X-GM-LABELS (\\Inbox \"a b\") UID 7)"),
             std::string("* 8 FETCH ()"),
             std::string("* NAMESPACE ((\"INBOX.\" \".\")) NIL ((\"#shared.\" \".\")(\"#public/\" \"/\" "
                         "\"X-PARAM\" (\"a\" \"b\"))(\"\" NIL))"),
             std::string("* NAMESPACE ((\"\" \"\\\\\")) NIL NIL"),
             std::string("* LIST (\\HasNoChildren) \".\" INBOX.Sent"), std::string("* LSUB () NIL \"a b\""),
             std::string("* LIST () \"\\\\\" {5}"), std::string("* LIST (\\Noselect) \"/\" \"\""),
             std::string("* ANNOTATION \"INBOX\" \"/comment\" (\"value.shared\" \"hi\" \"size.shared\" NIL) "
                         "\"/vendor/x\" (\"value.priv\" \"\")"),
             std::string("* ANNOTATION INBOX.Sent \"/comment\" (\"value.shared\" \"x\")"),
             std::string("* annotation \"\" (\"/comment\" \"/vendor/x\")"), // entries named alone
             // left to the other checks
             std::string("* 3 EXISTS"), std::string("a1 OK done"), std::string("* LIST x"),
         }) {
        SCOPED_TRACE(line);
        TextAhead ahead;
        const tbv::ImapReplyCheck c = check(line, ahead);
        EXPECT_EQ(c.refusal, "");
        EXPECT_FALSE(c.continues);
        EXPECT_EQ(reads(c), "");
    }
}

// A literal within an envelope or structure is read ahead with the lines after it, to the reply's
// end or to an item's own literal value, which is left for the library to read as it comes.
TEST(ImapReplyCheck, LiteralsWithinStructuresAreReadAheadAndItemValuesAreNot)
{
    struct Case {
        const char *line;
        std::string rest;  // what the server sent after the line
        const char *reads; // as the library is to read them
        size_t used;       // bytes of `rest` looked at
        const char *next;  // the line that goes on with the reply after an item's literal, or null
    };
    for (const Case &t : {
             Case{"* 3 FETCH (UID 9 ENVELOPE (NIL {5}",
                  "H\xC3\xA9\"s (({3}\r\nAnn NIL \"ann\" \"example.org\")) NIL NIL NIL NIL NIL NIL NIL) "
                  "BODY[TEXT] {4}\r\nbody)\r\n",
                  "5 L 3 L 4", 88, ")"}, // up to the text's literal, not into it
             // the fetch of whole messages: the text first, its envelope and structure on the line after it
             Case{"* 4 FETCH (UID 5 BODY[] {12}", "", "12", 0,
                  " ENVELOPE (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL "
                  "\"7BIT\" 12 1))"},
             Case{"* 5 FETCH (BODY[HEADER.FIELDS (Newsgroups \"Followup-To\")]<0> {2}", "", "2", 0, ")"},
             // the literal is the last of a body part's language list
             Case{"* 6 FETCH (BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 2 1 NIL NIL (\"en\" {2}", "de)))\r\n",
                  "2 L", 7, nullptr},
             Case{"* ANNOTATION \"INBOX\" \"/comment\" (\"value.shared\" {2}", "hi \"size.shared\" \"2\")\r\n", "2 L",
                  23, nullptr},
         }) {
        SCOPED_TRACE(t.line);
        TextAhead ahead(t.rest);
        const tbv::ImapReplyCheck c = check(t.line, ahead);
        EXPECT_EQ(c.refusal, "");
        EXPECT_EQ(reads(c), t.reads);
        EXPECT_EQ(ahead.used(), t.used);
        EXPECT_EQ(c.continues, t.next != nullptr);
        if (t.next) {
            const tbv::ImapReplyCheck rest = check(t.next, ahead, true);
            EXPECT_EQ(rest.refusal, "");
            EXPECT_FALSE(rest.continues);
            EXPECT_EQ(ahead.used(), t.used); // nothing further is read ahead
        }
    }
}

// A body structure nested too deeply for the library, as any sender can make one: the reply is
// rewritten with one plain part in its place, to be read whole (what was looked at ahead included).
TEST(ImapReplyCheck, AStructureNestedTooDeeplyIsCutToOnePlainPart)
{
    const std::string standIn = "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 0 0)";
    // `depth` multiparts around a text part whose description is `description`.
    auto nested = [](int depth, const std::string &description) {
        std::string s(size_t(depth), '(');
        s += "(\"TEXT\" \"PLAIN\" NIL NIL " + description + " \"7BIT\" 1 1)";
        for (int i = 0; i < depth; ++i)
            s += " \"MIXED\")";
        return s;
    };
    const std::string deep = nested(300, "NIL");
    struct Case {
        std::string line, rest;
        std::string wantLine, wantAfter;
        const char *reads;
        size_t used; // npos: all of rest
    };
    const std::string literalDeep = nested(300, "{3}");
    const size_t cutAt = literalDeep.find("{3}") + 3;
    const std::string envelopeRest = "Hello NIL NIL NIL NIL NIL NIL NIL NIL) BODYSTRUCTURE " + deep + ")\r\n";
    for (const Case &t : {
             Case{"* 5 FETCH (UID 9 BODYSTRUCTURE " + deep + " FLAGS (\\Seen))", "",
                  "* 5 FETCH (UID 9 BODYSTRUCTURE " + standIn + " FLAGS (\\Seen))", "", "", 0},
             Case{"* 5 FETCH (UID 9 BODYSTRUCTURE " + nested(10000, "NIL") + ")", "",
                  "* 5 FETCH (UID 9 BODYSTRUCTURE " + standIn + ")", "", "", 0},
             // a literal inside the part cut away is taken with it
             Case{"* 5 FETCH (UID 9 BODYSTRUCTURE " + literalDeep.substr(0, cutAt), "abc" + literalDeep.substr(cutAt) + ")\r\n",
                  "* 5 FETCH (UID 9 BODYSTRUCTURE " + standIn + ")", "", "", std::string::npos},
             // one before it stays as it came
             Case{"* 5 FETCH (UID 9 ENVELOPE (NIL {5}", envelopeRest, "* 5 FETCH (UID 9 ENVELOPE (NIL {5}",
                  "Hello NIL NIL NIL NIL NIL NIL NIL NIL) BODYSTRUCTURE " + standIn + ")\r\n", "5 L", std::string::npos},
         }) {
        SCOPED_TRACE(t.line.substr(0, 60));
        TextAhead ahead(t.rest);
        const tbv::ImapReplyCheck c = check(t.line, ahead);
        EXPECT_EQ(c.refusal, "");
        EXPECT_TRUE(c.structureCut);
        EXPECT_EQ(c.line, t.wantLine);
        EXPECT_EQ(c.after, t.wantAfter);
        EXPECT_EQ(reads(c), t.reads);
        EXPECT_EQ(ahead.used(), t.used == std::string::npos ? t.rest.size() : t.used);
    }
    // within the bound nothing is cut; a deep structure that stops early is still refused
    TextAhead none;
    const tbv::ImapReplyCheck shallow = check("* 1 FETCH (BODYSTRUCTURE " + nested(60, "NIL") + ")", none);
    EXPECT_EQ(shallow.refusal, "");
    EXPECT_FALSE(shallow.structureCut);
    EXPECT_NE(check("* 1 FETCH (BODYSTRUCTURE " + deep.substr(0, deep.size() - 5), none).refusal, "");
    EXPECT_NE(check("* 1 FETCH (BODYSTRUCTURE " + nested(300, "\"a") + ")", none).refusal, "");
}

TEST(ImapReplyCheck, RepliesThatStopEarlyOrAreMalformedAreRefused)
{
    struct Case {
        const char *line;
        std::string rest;
    };
    for (const Case &t : {
             // the envelope of a message part ends inside it (found by fuzzing: the library read on past the line)
             Case{"* 3 FETCH (BODYSTRUCTURE (\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 10 (NIL NIL NIL}", ""},
             Case{"* 3 FETCH (ENVELOPE ({3}", "a\0b \"s\" NIL NIL NIL NIL NIL NIL NIL NIL) BODYSTRUCTURE (\"MESSAGE\" "
                                              "\"RFC822\" NIL NIL NIL \"7BIT\" 10 (NIL NIL NIL}\r\n)\r\n"s},
             Case{"* 1 FETCH (ENVELOPE (NIL NIL ((\"a\" NIL \"b\" \"c\")", ""},
             Case{"* 1 FETCH (ENVELOPE (NIL NIL N", ""},
             Case{"* 1 FETCH (ENVELOPE (NIL NIL (NIL) NIL NIL NIL NIL NIL NIL NIL))", ""},
             Case{"* 1 FETCH (ENVELOPE (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) junk", ""},
             Case{"* 1 FETCH (ENVELOPE (\"a\\", ""},
             Case{"* 1 FETCH (ENVELOPE ({3}", "ab"}, // the connection ends inside the literal
             Case{"* 1 FETCH (ENVELOPE ({3}", "abc"}, // or after it
             Case{"* 1 FETCH (FLAGS (\\Seen", ""},
             Case{"* 1 FETCH (UID", ""},
             Case{"* 1 FETCH", ""},
             Case{"* 1 FETCH (UID 4", ""},
             Case{"* 1 FETCH (BODYSTRUCTURE (\"TEXT\" \"PLAIN\" () NIL NIL \"7BIT\" 1 1))", ""},
             Case{"* 1 FETCH (BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 1))", ""}, // no line count
             Case{"* 1 FETCH (BODYSTRUCTURE (\"MESSAGE\" NIL NIL NIL NIL \"7BIT\" 1 NIL (\"TEXT\" \"PLAIN\" NIL NIL NIL "
                  "\"7BIT\" 0 0) 0))",
                  ""}, // a message part's envelope is NIL
             Case{"* 1 FETCH (BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 1 1) \"MIXED\" NIL (\"a\"", ""},
             Case{"* 1 FETCH (X-FOO FLAGS)", ""}, // the library would read FLAGS as an item
             Case{"* 1 FETCH (X-FOO {3}", "abc)\r\n"},
             Case{"* 1 FETCH (BODY[HEADER.FIELDS ()] NIL)", ""},
             Case{"* 1 FETCH (BODY[1] {99999999}", ""},
             Case{"* 1  FETCH (UID 4)", ""},
             // a namespace or folder listing that stops inside its separator or list
             Case{"* NAMESPACE ((\"INBOX.\" \".\")) N", ""},
             Case{"* NAMESPACE ((\"\"", ""},
             Case{"* NAMESPACE ((\"\" \"", ""},
             Case{"* NAMESPACE ((\"\" \"/\") NIL NIL", ""},
             Case{"* NAMESPACE (({2}", "ab \"/\")"},
             Case{"* LIST () \"/\"", ""},
             Case{"* LIST () NIL", ""},
             Case{"* LIST () \"", ""},
             Case{"* LSUB () \"\\", ""},
             Case{"* 3 ", ""},
             // annotation replies the library reads for ever
             Case{"* ANNOTATION x )", ""},
             Case{"*  ANNOTATION  x )", ""},
             Case{"* ANNOTATION", ""},
             Case{"* ANNOTATION \"INBOX\" ()", ""},
             Case{"* ANNOTATION \"INBOX\" (\"/a\") )", ""},
             Case{"* ANNOTATION \"INBOX\" \"/c\" ()", ""},
             Case{"* ANNOTATION \"INBOX\" \"/c\" (\"a\" \"b\"", ""},
             Case{"* ANNOTATION \"INBOX\" \"/c\" (\"a\" \"b\") )", ""},
             Case{"* ANNOTATION \"INBOX\" \"/c\" (\"a\" (\"b\"))", ""},
             Case{"* ANNOTATION \"INBOX\" \"/c\" (\"a\" {2}", "hi\r\n"},
             Case{"* 3", ""},
         }) {
        SCOPED_TRACE(t.line);
        TextAhead ahead(t.rest);
        const tbv::ImapReplyCheck c = check(t.line, ahead);
        EXPECT_NE(c.refusal, "");
        EXPECT_TRUE(c.reads.empty());
        EXPECT_FALSE(c.continues);
    }
    // a line that goes on with a reply must go on as its list of items does
    TextAhead none;
    EXPECT_NE(check(" FLAGS (\\Seen", none, true).refusal, "");
    EXPECT_NE(check("", none, true).refusal, "");
}

} // namespace
