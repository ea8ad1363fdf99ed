// The record a compose window hands to its outgoing session, and what a failed send or save says.
#include "compose/ComposeSendRecord.h"

#include <gtest/gtest.h>

using namespace tbv::compose;

namespace {

// Checks, without a server or a window, the plain functions around sending: the map built from
// content, sender and thread, the tests and clean-up of single values, and the wording chosen for
// an error code. str() and sender() supply the common input, and tests that need another sender
// change a copy of it. The map's keys are spelled out here because the outgoing session reads the
// record by them.
QString str(const char *text)
{
    return QString::fromUtf8(text);
}

ComposeSender sender()
{
    return {str("Ann Lee"), str("ann@example.org"), 42, str("imaps://ann@host/Sent")};
}

TEST(SendRecord, CarriesTheFieldsTheThreadAndTheAttachmentsUnderTheSessionsKeys)
{
    ComposeContent content;
    content.toAddrs = str("a@b.org");
    content.ccAddrs = str("\"Lee, Bo\" <bo@b.org>");
    content.subject = str("Hi");
    content.html = str("<html><body>x</body></html>");
    content.text = str("x");
    content.attachments = QStringList{str("/home/ann/plan.pdf")};
    const QVariantMap send = sendMessageParameters(content, sender(), {str("<r@x> <m@x>"), str("<m@x>")});
    // The whole map is compared, so an extra key fails as surely as a missing one. Empty fields
    // stay in as empty strings, while saveAsTemplate is absent because no folder to save to was
    // given.
    const QVariantMap expected{{"senderDisplayName", str("Ann Lee")}, {"senderUserName", str("ann")},
                               {"senderDomain", str("example.org")}, {"toAddrs", str("a@b.org")},
                               {"ccAddrs", str("\"Lee, Bo\" <bo@b.org>")}, {"bccAddrs", QString()},
                               {"replyToAddrs", QString()}, {"subjectString", str("Hi")},
                               {"references", str("<r@x> <m@x>")}, {"inReplyTo", str("<m@x>")},
                               {"bodyHTMLString", content.html}, {"bodyTextString", str("x")},
                               {"mailTemplate", QString()}, {"attachments", content.attachments},
                               {"accountID", 42}, {"fccFolder", str("imaps://ann@host/Sent")}};
    EXPECT_EQ(send, expected);

    // A save says whether it goes to the templates; without an account nothing of the copy is said.
    EXPECT_EQ(sendMessageParameters(content, sender(), {}, str("Drafts")).value("saveAsTemplate"), false);
    EXPECT_EQ(sendMessageParameters(content, sender(), {}, str("Templates")).value("saveAsTemplate"), true);
    ComposeSender none = sender();
    // An account ID of 0 means no account, and it drops all three keys even though the copy folder
    // is still set and a save folder is passed.
    none.accountID = 0;
    const QVariantMap bare = sendMessageParameters(content, none, {}, str("Drafts"));
    EXPECT_FALSE(bare.contains("accountID") || bare.contains("fccFolder") || bare.contains("saveAsTemplate"));
    ComposeSender noCopy = sender();
    // With an account but no copy folder, the key is left out rather than carried with an empty
    // value.
    noCopy.copyFolder.clear();
    EXPECT_FALSE(sendMessageParameters(content, noCopy, {}).contains("fccFolder"));
}

TEST(SendRecord, SenderAddressesAndSpaces)
{
    // Something must stand on both sides of the @; a domain without a dot, as in a@b, is enough.
    for (const char *bad : {"", "ann", "@example.org", "ann@"})
        EXPECT_FALSE(isUsableSenderAddress(str(bad))) << bad;
    EXPECT_TRUE(isUsableSenderAddress(str("a@b")));
    // The flag chooses the form: true writes the entity for HTML, false an ordinary space for
    // plain text.
    EXPECT_EQ(cleanNonBreakingSpaces(str("a\u00a0b"), true), str("a&nbsp;b"));
    EXPECT_EQ(cleanNonBreakingSpaces(str("a\u00a0b"), false), str("a b"));
}

TEST(SendRecord, FailuresSayWhatHappened)
{
    // For -10000 the server's name comes first and its message, if there is one, follows after a
    // blank line. For the other codes tried with a message, that message replaces the built-in
    // sentence, which serves only when the message is empty.
    struct Case {
        int error;
        const char *message;
        bool saving;
        const char *text;
    } cases[] = {
        {-9995, "", false, "The operation has been aborted."},
        {-10000, "", false, "Unable to connect to smtp.example.org"},
        {-10000, "SMTP greeting failure: 554 5.3.2 No service", false,
         "Unable to connect to smtp.example.org\n\nSMTP greeting failure: 554 5.3.2 No service"},
        {-9993, "550 relay denied", false, "550 relay denied"},
        // In words: the internal code goes to the log only.
        {-9993, "", false, "The outgoing server refused the message."},
        {-9982, "", true, "The message could not be built."},
        {-9977, "", false, "The command failed."},
        {-9977, "The password was refused", false, "The password was refused"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sendFailureText(c.error, str(c.message), str("smtp.example.org"), c.saving), str(c.text)) << c.error;
    // These codes mean that the message itself went out and only its copy failed, unlike -10000,
    // where no connection was made. Error 0 gives false even with the flag set.
    EXPECT_TRUE(sentButNotCopied(-9994, false));
    EXPECT_TRUE(sentButNotCopied(-9980, true));
    EXPECT_FALSE(sentButNotCopied(-10000, false));
    EXPECT_FALSE(sentButNotCopied(0, true));
}

} // namespace
