// Conversions between the mail library's texts and ours, through the Qt-side interface.
#include "cclient-ext/CClientConversions.h"
#include "cclient-ext/Conversions.h"

#include <QDateTime>
#include <gtest/gtest.h>

using namespace tbvNSStringCClientAdditions;
using namespace tbvNSDictionaryCClientAdditions;

// Every pair is checked in both directions, so the UTF-7 side must be exactly the form our encoder
// writes. Example: U+00E4 is the 16 bits 00 E4, which split into the six-bit groups 0, 14 and 16
// (padded with zeros), giving "AOQ" between "&" and "-".
TEST(MailboxNames, ModifiedUtf7BothWays)
{
    struct Case {
        const char *utf8;
        const char *utf7;
    } cases[] = {
        {"INBOX", "INBOX"},
        {"\xC3\xA4", "&AOQ-"},
        {"a&b", "a&-b"},
        {"Entw\xC3\xBC rfe/\xE6\x97\xA5\xE6\x9C\xAC", "Entw&APw- rfe/&ZeVnLA-"},
        {"\xF0\x9F\x98\x80 smile", "&2D3eAA- smile"}, // a surrogate pair
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tbv::utf8ToImapUtf7(c.utf8), c.utf7) << c.utf8;
        EXPECT_EQ(tbv::imapUtf7ToUtf8(c.utf7), c.utf8) << c.utf7;
    }
    // C3 A4 comes out of a run holding U+00E4.
    EXPECT_EQ(tbv::imapUtf7ToUtf8("&AOQ-"), "\xC3\xA4");
}

TEST(MailboxNames, UrlEscapingAndUnescaping)
{
    // With the second argument true, the UTF-8 side is URL-escaped: "&", space and "?" become %26,
    // %20 and %3F, while "/" and non-ASCII bytes stay as they are.
    EXPECT_EQ(tbv::imapUtf7ToUtf8("a&-b", true), "a%26b");
    EXPECT_EQ(tbv::imapUtf7ToUtf8("Sent Items/&AOQ-?x", true), "Sent%20Items/\xC3\xA4%3Fx");
    // Escapes are undone before encoding: %C3%A4 first becomes the two bytes of U+00E4, then
    // "&AOQ-".
    EXPECT_EQ(tbv::utf8ToImapUtf7("Sent%20Items/%C3%A4", true), "Sent Items/&AOQ-");
    EXPECT_EQ(tbv::utf8ToImapUtf7("100%", true), "100%"); // a cut escape stays as it is
    // The documented buffer sizes hold the worst cases.
    std::string wide(10, '\x01');
    // Five output characters for each input byte, plus the terminator. A lone control byte needs
    // that many: "&", three base64 characters for its 16 bits, and "-".
    std::vector<char> out(wide.size() * 5 + 1);
    // The function returns the end of what it wrote, so the difference from the start of the
    // buffer is the length.
    EXPECT_LE(tbv::UTF8IMAP4UTF7(out.data(), wide.c_str(), false) - out.data(), static_cast<long>(wide.size() * 5));
}

TEST(MessageIdKey, StableAndAngleBracketAware)
{
    // "Z", then the forward and the reverse CRC of the identifier without its "<".
    EXPECT_EQ(stringWithMessageID("<ab>"), "Zdf0193744335b69c");
    const QString key = stringWithMessageID("<abc@example.com>");
    EXPECT_TRUE(key.startsWith('Z'));
    EXPECT_EQ(key, stringWithMessageID("<abc@example.com>"));
    // Without its ">" the identifier is a different text for the CRCs, so the key differs. An
    // empty or null identifier gives an empty key, without even the "Z".
    EXPECT_NE(key, stringWithMessageID("abc@example.com"));
    // The leading "<" is left out, the closing ">" is part of the key.
    EXPECT_EQ(key, stringWithMessageID("abc@example.com>"));
    EXPECT_EQ(stringWithMessageID(""), "");
    EXPECT_EQ(stringWithMessageID(nullptr), "");
}

TEST(EncodedWords, CharsetChoiceAndFormat)
{
    // Pure ASCII is left unencoded. Otherwise the text decides the charset: Western letters get
    // iso-8859-1, Polish ones iso-8859-2, Japanese iso-2022-jp, and the mix of euro sign and Greek
    // falls to utf-8. Inside a word a space is written as "_".
    EXPECT_EQ(quotedPrintableString("plain ascii"), "plain ascii");
    EXPECT_EQ(quotedPrintableString(QString::fromUtf8("J\xC3\xB6rg M\xC3\xBCller")),
              "=?iso-8859-1?Q?J=f6rg_M=fcller?=");
    // The literal is split before "d" because d is a hex digit and would otherwise be read as part
    // of the \xB3 escape.
    EXPECT_EQ(quotedPrintableString(QString::fromUtf8("\xC5\x81\xC3\xB3" "d\xC5\xBA")), "=?iso-8859-2?Q?=a3=f3d=bc?=");
    EXPECT_TRUE(quotedPrintableString(QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC")).startsWith("=?iso-2022-jp?Q?"));
    EXPECT_TRUE(quotedPrintableString(QString::fromUtf8("\xE2\x82\xAC \xCE\xB1")).startsWith("=?utf-8?Q?"));
}

TEST(EncodedWords, LongTextIsFoldedIntoWordsOfAtMost75)
{
    QString text;
    for (int i = 0; i < 40; ++i)
        text += QString::fromUtf8("\xE2\x82\xAC\xC3\xA4"); // needs UTF-8
    // The text has 200 UTF-8 bytes, or 600 characters once each is written as =XX. A word of 75
    // has 63 left after its 12 characters of framing, room for 21 bytes, so at least ten words are
    // needed.
    const QString encoded = quotedPrintableString(text);
    const QStringList words = encoded.split("\r\n ");
    ASSERT_GT(words.size(), 2);
    for (const QString &word : words) {
        EXPECT_TRUE(word.startsWith("=?utf-8?Q?") && word.endsWith("?=")) << word.toStdString();
        EXPECT_LE(word.size(), 75);
    }
    // Every word decodes on its own: no character is cut between two words.
    QString decoded;
    // Each word is decoded separately and the results joined; decoding the whole text at once
    // could hide a character split across two words.
    for (const QString &word : words)
        decoded += stringWithMime2String(word.toUtf8().constData());
    EXPECT_EQ(decoded, text);
}

TEST(EncodedWords, AddressListEncodesOnlyNonAsciiWords)
{
    EXPECT_EQ(quotedPrintableEmailAddressesString("Bob <bob@example.com>"), "Bob <bob@example.com>");
    // Unlike quotedPrintableString, which turns a whole text into one encoded word, this works
    // word by word, so "Bauer" and the address in angle brackets stay readable to an address
    // parser.
    EXPECT_EQ(quotedPrintableEmailAddressesString(QString::fromUtf8("J\xC3\xB6rg Bauer <jb@example.com>")),
              "=?iso-8859-1?Q?J=f6rg?= Bauer <jb@example.com>");
}

TEST(Decoding, EncodedWordsInSeveralCharsets)
{
    // The charset name and the encoding letter are accepted in either case. Byte 80 is the euro
    // sign in windows-1252 but a control character in iso-8859-1, so that row shows the named
    // charset is really used.
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"=?ISO-8859-1?Q?J=F6rg?=", "J\xC3\xB6rg"},
        {"=?utf-8?B?w6TDtsO8?=", "\xC3\xA4\xC3\xB6\xC3\xBC"},
        {"=?iso-8859-2?q?=A3=F3d=BC?=", "\xC5\x81\xC3\xB3\x64\xC5\xBA"},
        {"=?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"=?windows-1252?Q?=80?= and more", "\xE2\x82\xAC and more"},
        {"no words here", "no words here"},
        {"=?bogus-charset?Q?x?=", "x"}, // the library keeps the text of an unknown charset
    };
    for (const auto &c : cases)
        EXPECT_EQ(stringWithMime2String(c.in), QString::fromUtf8(c.out)) << c.in;
    // Checked with isNull() because Qt treats a null and an empty QString as equal in comparisons.
    EXPECT_TRUE(stringWithMime2String(nullptr).isNull());
    EXPECT_EQ(stringWithMime2String(""), "");
}

TEST(AddressLists, QuotedCommasStayInTheName)
{
    EXPECT_EQ(emailAddressList(""), nullptr);
    mail_address *list = emailAddressList("\"Doe, Jane\" <jane@example.com>, bob@example.org");
    ASSERT_NE(list, nullptr);
    // Writing puts the quotes back round the name; without them its comma would separate two
    // addresses. The caller owns the list and frees it.
    EXPECT_EQ(tbv::writeAddressList(list), "\"Doe, Jane\" <jane@example.com>, bob@example.org");
    tbv::freeAddressList(list);
}

TEST(HeaderValues, Serialisation)
{
    const QVariantMap entry{{"ADDRESS", "a@example.com"}, {"COMMENT", "Ann <x>"}};
    EXPECT_EQ(serializeHeaderValue(entry, ", ", false), "Ann <x> <a@example.com>");
    EXPECT_EQ(serializeHeaderValue(entry, ", ", true), "Ann &lt;x&gt; &lt;a@example.com&gt;");
    EXPECT_EQ(serializeHeaderValue(QString("text"), ", ", false), "text");
    // The number 5 is neither an address entry nor a text, so it is left out together with its
    // separator. On its own, such a value gives a null string.
    EXPECT_EQ(serializeHeaderValue(QVariantList{entry, QString("raw"), 5}, "; ", false),
              "Ann <x> <a@example.com>; raw");
    EXPECT_TRUE(serializeHeaderValue(42, ", ", false).isNull());
}

namespace {

// A parsed header block, freed at the end of the test.
struct Parsed {
    // Owns the envelope. An instance must not be copied, as both copies would free the same
    // envelope.
    explicit Parsed(const std::string &header) : envelope(tbv::parseHeader(header)) {}
    ~Parsed() { tbv::freeEnvelope(envelope); }
    mail_envelope *envelope;
};

// Both keys are set even for empty text, because a map lacking COMMENT would not equal one that
// holds it as "".
QVariantMap entry(const char *address, const char *comment)
{
    return QVariantMap{{"ADDRESS", QString::fromUtf8(address)}, {"COMMENT", QString::fromUtf8(comment)}};
}

} // namespace

TEST(HeaderDictionary, CollectsEveryHeader)
{
    Parsed p("Received: from a by b; Mon, 14 Dec 2026 08:00:00 +0000\r\n"
             "Received: from c by d; Mon, 14 Dec 2026 07:00:00 +0000\r\n"
             "From: =?iso-8859-1?Q?J=F6rg?= <jorg@example.com>\r\n"
             "To: one@example.com\r\n"
             "Cc: a@example.com, \"B, b\" <b@example.com>, c@example.com\r\n"
             "Bcc: x@example.com\r\n"
             "Bcc: y@example.com, z@example.com\r\n"
             "Reply-To: Team: ;\r\n"
             "Subject: =?utf-8?B?w6TDtsO8?=\r\n"
             "X-Empty: \r\n"
             "\r\n");
    const QVariantMap dict = headerDictionaryWithEnvelope(p.envelope);
    EXPECT_EQ(dict.value("RECEIVED").toList(),
              (QVariantList{"from a by b; Mon, 14 Dec 2026 08:00:00 +0000", "from c by d; Mon, 14 Dec 2026 07:00:00 +0000"}));
    // A header with one address is a plain map, one with several is a list. The empty group under
    // REPLY-TO below is a list despite its single entry: toList() on a map would come back empty.
    EXPECT_EQ(dict.value("FROM").toMap(), entry("jorg@example.com", "J\xC3\xB6rg"));
    EXPECT_EQ(dict.value("TO").toMap(), entry("one@example.com", ""));
    EXPECT_EQ(dict.value("CC").toList(),
              (QVariantList{entry("a@example.com", ""), entry("b@example.com", "B, b"), entry("c@example.com", "")}));
    // A second line of a header extends one flat list.
    EXPECT_EQ(dict.value("BCC").toList(),
              (QVariantList{entry("x@example.com", ""), entry("y@example.com", ""), entry("z@example.com", "")}));
    // An empty group: one entry with the group's name; its end marker is skipped.
    EXPECT_EQ(dict.value("REPLY-TO").toList(), (QVariantList{entry("", "Team")}));
    EXPECT_EQ(dict.value("SUBJECT").toString(), QString::fromUtf8("\xC3\xA4\xC3\xB6\xC3\xBC"));
    // A header with nothing but blanks as its value gets no key at all, rather than an empty text.
    EXPECT_FALSE(dict.contains("X-EMPTY"));
}

TEST(HeaderDictionary, TwoHundredThousandDistinctLinesKeepTheFirstValuesInOrder)
{
    std::string header = "Subject: many\r\n";
    for (int i = 0; i < 200000; ++i)
        header += "X-Line-" + std::to_string(i) + ": v" + std::to_string(i) + "\r\n";
    // Put last on purpose: the dictionary is full by then, so RECEIVED must be missing below.
    header += "Received: from a by b; Mon, 14 Dec 2026 08:00:00 +0000\r\n\r\n";
    Parsed p(header);
    // The dictionary belongs to the envelope. The same pointer is used again after
    // setEnvelopeHeader and shows its changes, so p has to outlive it.
    const tbv::HeaderDictionary *dict = tbv::headerDictionary(p.envelope);
    ASSERT_NE(dict, nullptr);
    ASSERT_EQ(dict->entries.size(), tbv::HeaderDictionary::kMaxItems);
    EXPECT_EQ(dict->entries.front().first, "SUBJECT");
    // Subject takes one place and numbering starts at 0, hence the 2. With a limit of 10, the
    // entries would be Subject and X-Line-0 to X-Line-8.
    const std::string lastKept = "X-LINE-" + std::to_string(tbv::HeaderDictionary::kMaxItems - 2);
    EXPECT_EQ(dict->entries.back().first, lastKept);
    ASSERT_NE(dict->find(lastKept), nullptr);
    EXPECT_EQ(dict->find(lastKept)->items.front().text, "v" + std::to_string(tbv::HeaderDictionary::kMaxItems - 2));
    EXPECT_EQ(dict->find("X-LINE-199999"), nullptr);
    EXPECT_EQ(dict->find("RECEIVED"), nullptr);
    EXPECT_EQ(tbv::envelopeFields(p.envelope)->subject, "many"); // the library's own fields are whole

    // A header line set by the writer of sent messages replaces its value even in a full dictionary.
    tbv::setEnvelopeHeader(p.envelope, "X-Mail-Template", "t");
    tbv::setEnvelopeHeader(p.envelope, "X-Mail-Template", "u");
    ASSERT_NE(dict->find("X-Mail-Template"), nullptr);
    EXPECT_EQ(dict->find("X-Mail-Template")->items.size(), 1u);
    EXPECT_EQ(dict->find("X-Mail-Template")->items.front().text, "u");
}

TEST(EnvelopeHeaders, FieldsAndDates)
{
    Parsed p("Message-ID: <m1@example.com>\r\n"
             "In-Reply-To: <m0@example.com>\r\n"
             "From: \"Doe, Jane\" <jane@example.com>\r\n"
             "To: a@example.com, b@example.com\r\n"
             "Subject: Re: =?iso-8859-1?Q?Gr=FC=DFe?=\r\n"
             "Date: Mon, 14 Dec 2026 09:30:00 +0100\r\n"
             "Received: from x by y; Mon, 14 Dec 2026 08:31:00 +0000\r\n"
             "\r\n");
    const auto h = headersWithEnvelope(p.envelope);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->messageID, stringWithMessageID("<m1@example.com>"));
    EXPECT_EQ(h->inReplyTo, stringWithMessageID("<m0@example.com>"));
    EXPECT_EQ(h->sender, "\"Doe, Jane\" <jane@example.com>");
    EXPECT_EQ(h->to, "a@example.com, b@example.com");
    // The literal is split before "e", which would otherwise extend the \x9F escape. In the
    // sorting form below, the u umlaut becomes U plus the combining mark CC 88, while the sharp s
    // keeps its bytes.
    EXPECT_EQ(h->subject, QString::fromUtf8("Re: Gr\xC3\xBC\xC3\x9F" "e"));
    // The library's base subject: prefix gone, case and composition canonical.
    EXPECT_EQ(tbv::envelopeFields(p.envelope)->subjectForSorting, "GRU\xCC\x88\xC3\x9F" "E");
    EXPECT_EQ(h->cc, "");
    // 09:30 at +0100 is 08:30 UTC. The received date comes from the part of the Received line
    // after its semicolon.
    EXPECT_EQ(h->dateSent, QDateTime::fromString("2026-12-14T08:30:00Z", Qt::ISODate));
    EXPECT_EQ(h->dateReceived, QDateTime::fromString("2026-12-14T08:31:00Z", Qt::ISODate));
    // Nothing of the server's: no number, size or flags.
    EXPECT_EQ(h->remoteID, 0u);
    EXPECT_EQ(h->size, 0u);
    EXPECT_EQ(h->flags, 0u);
}

TEST(EnvelopeHeaders, MissingValues)
{
    EXPECT_FALSE(headersWithEnvelope(nullptr));
    // Neither line holds a usable date. The headers are still returned, with empty texts and
    // invalid dates; only a null envelope gives no result.
    Parsed p("Received: from x by y without a date\r\nDate: not a date\r\n\r\n");
    const auto h = headersWithEnvelope(p.envelope);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->subject, "");
    EXPECT_EQ(tbv::envelopeFields(p.envelope)->subjectForSorting, "");
    EXPECT_FALSE(h->dateSent.isValid());
    EXPECT_FALSE(h->dateReceived.isValid());
    // A Delivery-Date wins over Received.
    Parsed q("Delivery-Date: Tue, 15 Dec 2026 10:00:00 +0000\r\nReceived: by z; Mon, 14 Dec 2026 08:31:00 +0000\r\n\r\n");
    EXPECT_EQ(headersWithEnvelope(q.envelope)->dateReceived, QDateTime::fromString("2026-12-15T10:00:00Z", Qt::ISODate));
}
