// tbvtool rules as a person runs it: adding, listing, testing a message, removing, and a rule file
// that cannot be read.
#include "support/ToolRun.h"

#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// Follows two rules through a whole life in one data folder, where each command works on what the
// earlier ones saved. The first rule stops further processing and the second matches any message,
// so the output shows which rule was reached.
TEST(RulesTool, AddListTestRemove)
{
    QTemporaryDir dir;
    const QString data = dir.path();
    ToolRun r = runTbvtool({"rules", "add", "--data", data, "--name", "Invoices", "--when",
                            "subject contains[dc] 'invoice' AND NOT sender CONTAINS \"@spam.example\"",
                            "--action", "moveTo:destination=imap://me@mail.example.org/Invoices",
                            "--action", "backgroundColor:color=#ffff8000", "--stop"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // On success `add` prints the id of the new rule, which `list` shows in its first column and
    // `remove` takes as its argument.
    const QString id = r.out.trimmed();
    r = runTbvtool({"rules", "add", "--data", data, "--name", "Seen", "--when", "TRUEPREDICATE", "--action", "markAsSeen"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();

    r = runTbvtool({"rules", "list", "--data", data});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    // The first `add` also created the default junk rule. Each rule takes one line plus one for
    // each action: 2 for junk, 3 for Invoices and 2 for Seen.
    ASSERT_EQ(lines.size(), 7) << r.out.toStdString();
    EXPECT_TRUE(lines[0].contains("\tactive\tJunk Mail Filter\tisJunk == 1\tstop"));
    EXPECT_EQ(lines[1], "    process message as Junk Mail");
    EXPECT_EQ(lines[2], id + "\tactive\tInvoices\tsubject CONTAINS[cd] \"invoice\" AND NOT sender CONTAINS "
                             "\"@spam.example\"\tstop");
    EXPECT_EQ(lines[3], "    move message to \"imap://me@mail.example.org/Invoices\"");
    // The colour is written as alpha, red, green, blue: in #ffff8000 green is 80, or 128 of 255,
    // shown as 0.50. The alpha part is not listed.
    EXPECT_EQ(lines[4], "    set message background color to [1.00, 0.50, 0.00]");

    const QString mail = QDir(data).filePath("m.eml");
    ASSERT_TRUE(writeFileBytes(mail, "From: Ann <ann@example.org>\r\nTo: me@example.org\r\nSubject: Your INVOICE\r\n\r\nPay\r\n"));
    const QByteArray before = readFileBytes(QDir(data).filePath("Mail Filters.plist"));
    r = runTbvtool({"rules", "test", mail, "--data", data});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // INVOICE matches "invoice" because of the option c, and the sender is not at the excluded
    // domain. Seen would match as well, but Invoices was added with --stop, so it does not appear.
    EXPECT_EQ(r.out, "rule Invoices\n"
                     "    move message to \"imap://me@mail.example.org/Invoices\"\n"
                     "    set message background color to [1.00, 0.50, 0.00]\n");
    // This sender makes the NOT part fail, so Invoices neither matches nor stops, and the rule
    // after it is reached.
    ASSERT_TRUE(writeFileBytes(mail, "From: Ann <ann@spam.example>\r\nSubject: invoice\r\n\r\n"));
    r = runTbvtool({"rules", "test", mail, "--data", data});
    EXPECT_EQ(r.out, "rule Seen\n    mark message as read\n");
    EXPECT_EQ(readFileBytes(QDir(data).filePath("Mail Filters.plist")), before); // testing changes nothing

    EXPECT_EQ(runTbvtool({"rules", "remove", id, "--data", data}).status, 0);
    r = runTbvtool({"rules", "list", "--data", data});
    EXPECT_FALSE(r.out.contains("Invoices"));
    // With Invoices gone, the listing still starts with the junk rule, and the text before the
    // first tab is its id.
    const QString junkId = r.out.section('\t', 0, 0);
    r = runTbvtool({"rules", "remove", junkId, "--data", data});
    // A refused removal exits with 1, while arguments that make no valid rule exit with 2, as the
    // next test shows.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("cannot be removed"));
}

TEST(RulesTool, BadInputIsRefused)
{
    QTemporaryDir dir;
    const QString data = dir.path();
    ToolRun r = runTbvtool({"rules", "add", "--data", data, "--name", "x", "--when", "subject CONTAINS", "--action", "markAsSeen"});
    EXPECT_EQ(r.status, 2);
    // "subject CONTAINS" is 7 + 1 + 8 = 16 characters long, so position 16, counted from zero, is
    // the end of the text, where the value is missing.
    EXPECT_TRUE(r.err.contains("does not parse at 16")) << r.err.toStdString();
    r = runTbvtool({"rules", "add", "--data", data, "--name", "x", "--when", "TRUEPREDICATE", "--action", "launchRocket"});
    EXPECT_EQ(r.status, 2);
    // The action itself is fine here; the value "red" is what gets refused.
    r = runTbvtool({"rules", "add", "--data", data, "--name", "x", "--when", "TRUEPREDICATE", "--action",
                    "textColor:color=red"});
    EXPECT_EQ(r.status, 2);

    // A rule file that cannot be read: every command reports it, exits 1 and leaves it byte for byte.
    const QString file = QDir(data).filePath("Mail Filters.plist");
    const QByteArray corrupt = "<?xml version=\"1.0\"?><plist><dict><key>rules</key><array><dict>";
    ASSERT_TRUE(writeFileBytes(file, corrupt));
    // The id given to `remove` does not matter, since the file fails to read before any rule could
    // be looked up.
    for (const QStringList &args : {QStringList{"rules", "list", "--data", data},
                                    QStringList{"rules", "add", "--data", data, "--name", "x", "--when", "TRUEPREDICATE",
                                                "--action", "markAsSeen"},
                                    QStringList{"rules", "remove", "1", "--data", data}}) {
        r = runTbvtool(args);
        EXPECT_EQ(r.status, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("cannot be read")) << r.err.toStdString();
        EXPECT_EQ(readFileBytes(file), corrupt);
    }
}

// A rule saved by an earlier version before its value was typed ("From contains nothing", Delete):
// listed with the reason it never runs, matched by no message, left in the file as it is; add
// refuses such a condition.
TEST(RulesTool, ARuleThatLooksForNothingIsReportedAndNeverRuns)
{
    QTemporaryDir dir;
    const QString data = dir.path();
    // `add` refuses a condition that searches for an empty text, so a valid rule is added first
    // and its bytes are then changed in the file.
    ToolRun r = runTbvtool({"rules", "add", "--data", data, "--name", "Old mail", "--when", "subject CONTAINS \"old\"",
                            "--action", "markAsSeen"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QString file = QDir(data).filePath("Mail Filters.plist");
    QByteArray bytes = readFileBytes(file);
    // The quotes may stand in the XML as entities or as plain characters, so both spellings are
    // replaced; the one that is not there changes nothing. The check below makes sure that one of
    // them took effect.
    bytes.replace("subject CONTAINS &quot;old&quot;", "sender CONTAINS[cd] &quot;&quot;");
    bytes.replace("subject CONTAINS \"old\"", "sender CONTAINS[cd] \"\"");
    bytes.replace("markAsSeen", "deleteMessage");
    ASSERT_TRUE(bytes.contains("sender CONTAINS[cd]")) << bytes.constData();
    ASSERT_TRUE(writeFileBytes(file, bytes));

    r = runTbvtool({"rules", "list", "--data", data});
    // A rule that cannot run is no failure of the listing: the rule goes to the normal output, the
    // reason to the error output, and the status stays 0.
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Old mail")) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("\"Old mail\"") && r.err.contains("never matches") && r.err.contains("no value"))
        << r.err.toStdString();
    const QString mail = QDir(data).filePath("m.eml");
    ASSERT_TRUE(writeFileBytes(mail, "From: Ann <ann@example.org>\r\nSubject: Hello\r\n\r\nHi\r\n"));
    r = runTbvtool({"rules", "test", mail, "--data", data});
    // Run as written, the empty search would match this message and report a deletion. The junk
    // rule does not match either, so the output is this single line.
    EXPECT_EQ(r.out, "no rule matches\n") << r.err.toStdString();
    EXPECT_EQ(readFileBytes(file), bytes);

    r = runTbvtool({"rules", "add", "--data", data, "--name", "x", "--when", "sender CONTAINS[cd] \"\"", "--action", "markAsSeen"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains("no value")) << r.err.toStdString();
    // The condition is checked before anything is saved, so a refused `add` leaves even the count
    // in the file as it was.
    EXPECT_EQ(readFileBytes(file), bytes);
}

// A message stored in the data folder, its text read from the cache for a condition on `content`.
TEST(RulesTool, TestsAStoredMessage)
{
    QTemporaryDir dir;
    const QString data = dir.path();
    const QString mail = QDir(data).filePath("m.eml");
    ASSERT_TRUE(writeFileBytes(mail, "From: Ann <ann@example.org>\r\nTo: me@example.org\r\nSubject: Your invoice\r\n"
                                     "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n\r\nPlease pay the invoice.\r\n"));
    ToolRun r = runTbvtool({"local", "import", "--data", data, "--folder", "Archive", mail});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // `import` prints fields separated by tabs, and the second one is the uid that `rules test`
    // takes.
    const QString uid = r.out.trimmed().section('\t', 1, 1);
    // The message says "Please pay", so the content part needs the option c. The subject part has
    // no option and matches because "invoice" is in small letters there.
    ASSERT_EQ(runTbvtool({"rules", "add", "--data", data, "--name", "Pay", "--when",
                          "content CONTAINS[c] \"please pay\" AND subject CONTAINS \"invoice\"", "--action",
                          "moveTo:destination=Invoices"}).status, 0);
    // With --uid no mail file is given; the message is looked up in the data folder.
    r = runTbvtool({"rules", "test", "--uid", uid, "--data", data});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "rule Pay\n    move message to \"Invoices\"\n");
    r = runTbvtool({"rules", "test", "--uid", "999", "--data", data});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("no message 999"));
}
