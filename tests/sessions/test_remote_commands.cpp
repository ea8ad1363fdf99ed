// The text of the commands between installations: colours, escaping, parameter reading, the mac
// and the sync key. Shared between installations, so these forms must not drift.
#include "sessions/RemoteImapCommandManager.h"

#include <gtest/gtest.h>

using tbv::TagColor;
using tbv::sessions::RemoteImapCommandManager;
using R = RemoteImapCommandManager;

namespace {

TEST(RemoteCommandText, ColoursTravelAsOneNumber)
{
    // Each component becomes one byte, in the order red, green, blue, alpha: 1.0, 0.5, 0.0, 1.0
    // give 255, 127, 0, 255, which is 0xFF7F00FF or 4286513407. Half of 255 is cut to 127, not
    // rounded up to 128.
    EXPECT_EQ(R::colorStringWithColor(TagColor{1.0, 0.5, 0.0, 1.0}), "4286513407");
    EXPECT_EQ(R::colorStringWithColor(std::nullopt), "4294967295") << "no colour is white";
    const TagColor back = R::colorWithString("4286513407");
    // Green comes back as 127/255 rather than 0.5, so the trip through text keeps a colour to the
    // nearest lower byte.
    EXPECT_EQ(back, (TagColor{1.0, 127 / 255.0, 0.0, 1.0}));
    EXPECT_EQ(R::colorWithString(QString()), TagColor{});
}

TEST(RemoteCommandText, ValuesWithQuotesPercentsAndControlsRoundTrip)
{
    struct Case {
        QString value, written;
    } cases[] = {
        {"Plain name", "Plain name"},
        {"Say \"hi\"", "Say %22hi%22"},
        {"x name:\"y", "x name:%22y"},
        {"100%", "100%25"},
        {"two\nlines", "two%0Alines"},
        {QStringLiteral("Grüße"), QStringLiteral("Grüße")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(R::escapedValue(c.value), c.written);
        // A single arg() call fills both places of %1 at once. A chained second call could take
        // the "%22" or "%25" of an escaped value for a place marker of its own.
        const QString subject = QStringLiteral("command:\"AddTag\" clientID:\"5\" name:\"%1\" comment:\"%1\"").arg(R::escapedValue(c.value));
        EXPECT_EQ(R::paramValueForKey("name", subject), c.value) << qPrintable(c.value);
        EXPECT_EQ(R::paramValueForKey("Comment", subject), c.value);
    }
    // "name" is found as a key, never inside newName or a value.
    const QString rename = QStringLiteral("command:\"RenameTag\" clientID:\"5\" newName:\"b\" name:\"a\"");
    // Keys are matched without regard to case, so a bare search for the key text would stop at
    // newName, which comes first here, and return "b".
    EXPECT_EQ(R::paramValueForKey("name", rename), QString("a"));
    EXPECT_EQ(R::paramValueForKey("newname", rename), QString("b"));
    EXPECT_FALSE(R::paramValueForKey("time", rename).has_value());
    EXPECT_FALSE(R::paramValueForKey("name", "command:\"X\" name:\"unterminated").has_value());
}

TEST(RemoteCommandText, OnlyTheRightKeyMakesAValidMac)
{
    const QByteArray key = R::deriveSyncKey("secret", "User", "Mail.Example.org");
    EXPECT_EQ(key.size(), 32);
    EXPECT_EQ(key, R::deriveSyncKey("secret", "user", "mail.example.org")) << "user and server are salted lower-cased";
    EXPECT_NE(key, R::deriveSyncKey("secret", "other", "mail.example.org"));
    EXPECT_NE(key, R::deriveSyncKey("Secret", "user", "mail.example.org"));

    const QString text = "command:\"AddTag\" clientID:\"42\" name:\"Work\"";
    // The mac is appended as the last parameter, and verifiedSubject hands back the text without
    // it, so parameters are read from exactly what was signed.
    const QString subject = R::signedSubject(text, key);
    EXPECT_TRUE(subject.startsWith(text + " mac:\""));
    EXPECT_EQ(R::verifiedSubject(subject, key), text);
    EXPECT_EQ(R::verifiedSubject(subject + "  ", key), text) << "trailing blanks of a stored subject";
    QString tampered = subject;
    tampered.replace("Work", "Play");
    EXPECT_FALSE(R::verifiedSubject(tampered, key).has_value());
    EXPECT_FALSE(R::verifiedSubject(subject, R::deriveSyncKey("other", "user", "mail.example.org")).has_value());
    EXPECT_FALSE(R::verifiedSubject(text, key).has_value()) << "no mac";
    EXPECT_FALSE(R::verifiedSubject(text + " mac:\"00\"", key).has_value());
    // An empty key verifies nothing, not even a subject with a well-formed mac.
    EXPECT_FALSE(R::verifiedSubject(subject, QByteArray()).has_value());
}

} // namespace
