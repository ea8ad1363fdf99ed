// Mailbox arguments of outgoing IMAP commands become quoted strings; nothing else changes.
#include "cclient-ext/ImapCommandQuoter.h"

#include <gtest/gtest.h>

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
