// Mailbox arguments of outgoing IMAP commands become quoted strings; nothing else changes.
#include "cclient-ext/ImapCommandQuoter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tbv::ImapCommandQuoter;

TEST(ImapCommandQuoter, MailboxAtomsAreQuotedAndEverythingElseStays)
{
    const std::pair<const char *, const char *> cases[] = {
        {"00000003 SELECT INBOX.Tilde~\r\n", "00000003 SELECT \"INBOX.Tilde~\"\r\n"},
        {"00000004 EXAMINE INBOX.[Brackets]\r\n", "00000004 EXAMINE \"INBOX.[Brackets]\"\r\n"},
        {"00000005 SELECT \"INBOX.Curly{1}\"\r\n", "00000005 SELECT \"INBOX.Curly{1}\"\r\n"},
        {"00000006 RENAME a[b] \"c d\"\r\n", "00000006 RENAME \"a[b]\" \"c d\"\r\n"},
        {"00000007 RENAME \"a b\" c~d\r\n", "00000007 RENAME \"a b\" \"c~d\"\r\n"},
        {"00000008 UID COPY 4:7 x]y\r\n", "00000008 UID COPY 4:7 \"x]y\"\r\n"},
        {"00000009 STATUS a~b (MESSAGES)\r\n", "00000009 STATUS \"a~b\" (MESSAGES)\r\n"},
        {"0000000a APPEND a~b (\\Seen) {12}\r\n", "0000000a APPEND \"a~b\" (\\Seen) {12}\r\n"},
        {"0000000b LIST \"\" *\r\n", "0000000b LIST \"\" \"*\"\r\n"},
        {"0000000c CREATE {3}\r\n", "0000000c CREATE {3}\r\n"},
        {"0000000d LOGIN user pass~word\r\n", "0000000d LOGIN user pass~word\r\n"},
        {"0000000e UID FETCH 1:* (FLAGS)\r\n", "0000000e UID FETCH 1:* (FLAGS)\r\n"},
        {"DONE\r\n", "DONE\r\n"},
        {"0000000f SELECT INBOX", "0000000f SELECT INBOX"}, // not a whole line
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(ImapCommandQuoter::quoteMailboxes(in), out) << in;
}

TEST(ImapCommandQuoter, LiteralDataAndWhatFollowsItPassUnchanged)
{
    ImapCommandQuoter quoter;
    auto send = [&](const std::string &s) { return quoter.rewrite(s.data(), s.size()); };
    EXPECT_EQ(send("00000001 APPEND x~ {32}\r\n"), "00000001 APPEND \"x~\" {32}\r\n");
    // A message body that looks like a command is data.
    EXPECT_EQ(send("00000009 SELECT a~\r\n"), "00000009 SELECT a~\r\n");
    EXPECT_EQ(send("Subject: x\r\n"), "Subject: x\r\n");
    EXPECT_EQ(send("\r\n"), "\r\n"); // the end of the command after the literal
    EXPECT_EQ(send("00000002 SELECT a~\r\n"), "00000002 SELECT \"a~\"\r\n");
}

TEST(ImapCommandQuoter, AMailboxAfterALiteralArgumentIsQuotedToo)
{
    // A name with a quote goes as a literal; the name after it is still a mailbox argument, whether
    // it comes in the literal's own write or in the next one.
    struct Case {
        std::vector<std::string> writes;
        std::string sent;
    };
    const Case cases[] = {
        {{"00000001 RENAME {3}\r\n", "a\"b", " c~d\r\n"}, "00000001 RENAME {3}\r\na\"b \"c~d\"\r\n"},
        {{"00000002 RENAME {3}\r\n", "a\"b c~d\r\n"}, "00000002 RENAME {3}\r\na\"b \"c~d\"\r\n"},
        {{"00000003 RENAME {3}\r\n", "a\"b", " {3}\r\n", "c\"d", "\r\n"}, "00000003 RENAME {3}\r\na\"b {3}\r\nc\"d\r\n"},
        {{"00000004 LIST {3}\r\n", "a\"b", " x]%\r\n"}, "00000004 LIST {3}\r\na\"b \"x]%\"\r\n"},
        // APPEND's message is data, and no mailbox follows it.
        {{"00000005 APPEND {3}\r\n", "a\"b", " (\\Seen) {9}\r\n", "SELECT a~", "\r\n"},
         "00000005 APPEND {3}\r\na\"b (\\Seen) {9}\r\nSELECT a~\r\n"},
        {{"00000006 LOGIN {3}\r\n", "u\"s", " pass~word\r\n"}, "00000006 LOGIN {3}\r\nu\"s pass~word\r\n"},
    };
    for (const Case &test : cases) {
        ImapCommandQuoter quoter;
        std::string sent;
        for (const std::string &write : test.writes)
            sent += quoter.rewrite(write.data(), write.size());
        EXPECT_EQ(sent, test.sent) << test.writes.front();
        // The next command is a command again.
        EXPECT_EQ(quoter.rewrite("00000009 SELECT a~\r\n", 20), "00000009 SELECT \"a~\"\r\n");
    }
}
