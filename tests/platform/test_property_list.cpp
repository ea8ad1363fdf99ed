/*
 * Checks that property-list values survive writing and reading in the XML, binary and old-style
 * forms, and that broken or too deeply nested input is refused. plist::parse is given the bytes
 * alone, works out the format itself and reports it, while fromOldStyle reads that one syntax. XML
 * and binary keep the types of sample(), whereas old-style text turns numbers and booleans into
 * strings, so it gets its own input.
 */
#include "support/QtPrinters.h"
#include "platform/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QPointF>
#include <QTimeZone>
#include <gtest/gtest.h>
#include "support/TestPaths.h"

using namespace tbv;

namespace {

// Holds awkward values among the plain ones: 1 << 40 needs more than 32 bits, the blob gives its
// length because it begins with a zero byte, and the list holds an empty list and an empty map.
QVariantMap sample()
{
    return {
        {QStringLiteral("text"), QStringLiteral("Grüße \"quoted\" <tag> & more")},
        {QStringLiteral("yes"), true},
        {QStringLiteral("no"), false},
        {QStringLiteral("count"), qint64(42)},
        {QStringLiteral("negative"), qint64(-5)},
        {QStringLiteral("big"), qint64(1) << 40},
        {QStringLiteral("real"), 2.5},
        {QStringLiteral("when"), QDateTime(QDate(2026, 12, 14), QTime(8, 30, 15), QTimeZone::utc())},
        {QStringLiteral("blob"), QByteArray("\x00\x0f\xab\xff", 4)},
        {QStringLiteral("list"), QVariantList{QStringLiteral("a"), qint64(1), QVariantList{}, QVariantMap{}}},
        {QStringLiteral("nested"), QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}},
        {QStringLiteral("empty"), QString()},
    };
}

} // namespace

TEST(PropertyList, XmlAndBinaryRoundTrip)
{
    const QVariantMap in = sample();
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "xml");
        const QByteArray bytes = binary ? plist::toBinary(in) : plist::toXml(in);
        ASSERT_FALSE(bytes.isEmpty());
        plist::Format f;
        const auto out = plist::parse(bytes, &f);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(f, binary ? plist::Format::Binary : plist::Format::Xml);
        const QVariantMap m = out->toMap();
        // The key lists are compared as well, because the loop below walks only the input's keys
        // and would not notice an added entry.
        EXPECT_EQ(m.keys(), in.keys());
        for (auto it = in.cbegin(); it != in.cend(); ++it)
            EXPECT_EQ(m.value(it.key()), it.value()) << qPrintable(it.key());
        // A NUL character cannot be written: it alone is left out, never the text after it.
        const QVariantMap nul{{QStringLiteral("k\0ey"), QStringLiteral("be\0fore after")}};
        // QStringLiteral takes its length from the literal, so the zero characters do reach the
        // writers, in both the key and the value.
        const auto back = plist::parse(binary ? plist::toBinary(nul) : plist::toXml(nul));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->toMap(), (QVariantMap{{QStringLiteral("key"), QStringLiteral("before after")}}));
    }
}

TEST(PropertyList, OldStyleRoundTripAndSyntax)
{
    // Strings, data and containers only, because a number here would come back as text and fail
    // the comparison. The // inside the quoted string must not start a comment.
    const QVariantMap in{
        {QStringLiteral("key"), QStringLiteral("value")},
        {QStringLiteral("needs quotes"), QStringLiteral("a \"b\"\n\tc\\ // not a comment")},
        {QStringLiteral("array"), QVariantList{QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("data"), QByteArray("\x0f\xab", 2)},
        {QStringLiteral("empty"), QString()},
        {QStringLiteral("nested"), QVariantMap{{QStringLiteral("x"), QVariantList{}}}},
        {QStringLiteral("unicode"), QStringLiteral("Grüße")},
    };
    const QByteArray text = plist::toOldStyle(in);
    plist::Format f;
    const auto out = plist::parse(text, &f);
    ASSERT_TRUE(out.has_value()) << text.constData();
    EXPECT_EQ(f, plist::Format::OldStyle);
    EXPECT_EQ(out->toMap(), in);

    // Hand-written text: comments, trailing comma, escapes, unquoted paths.
    const auto parsed = plist::fromOldStyle(
        "// defaults\n{ key = value; array = (a, b,); data = <0fab>; /* c */ path = /usr/lib:x;"
        " esc = \"\\101\\U00e9\\n\"; }");
    ASSERT_TRUE(parsed.has_value());
    const QVariantMap m = parsed->toMap();
    EXPECT_EQ(m.value(QStringLiteral("key")), QStringLiteral("value"));
    EXPECT_EQ(m.value(QStringLiteral("array")).toStringList(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(m.value(QStringLiteral("data")).toByteArray(), QByteArray("\x0f\xab", 2));
    EXPECT_EQ(m.value(QStringLiteral("path")), QStringLiteral("/usr/lib:x"));
    // Octal 101 is 65, the letter A, and U00e9 is é; the escaped n gives a line break.
    EXPECT_EQ(m.value(QStringLiteral("esc")), QStringLiteral("Aé\n"));

    // Numbers and booleans have no old-style type: they are written as text.
    EXPECT_EQ(plist::fromOldStyle(plist::toOldStyle(QVariantMap{{QStringLiteral("n"), 3}, {QStringLiteral("b"), true}}))
                  ->toMap(),
              (QVariantMap{{QStringLiteral("n"), QStringLiteral("3")}, {QStringLiteral("b"), QStringLiteral("YES")}}));
}

TEST(PropertyList, MalformedInputIsRejected)
{
    QString error;
    // Among the rules broken here are an even number of hex digits, in <0fa>, the comma between
    // elements, in ( a b ), and nothing after a complete value.
    for (const char *bad : {"{ key = value ", "{ key value; }", "( a b )", "<0fa>", "<zz>", "\"open",
                            "{ a = b; } trailing", "", "{ = x; }"}) {
        EXPECT_FALSE(plist::fromOldStyle(bad, &error).has_value()) << bad;
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_FALSE(plist::parse("<?xml version=\"1.0\"?><plist><dict><key>a</key>").has_value());
    EXPECT_FALSE(plist::parse(QByteArray("bplist00\x01\x02", 10)).has_value());
    // Nesting beyond the limit is refused before any recursive parser sees it.
    EXPECT_FALSE(plist::parse(QByteArray(10000, '(')).has_value());
    EXPECT_FALSE(plist::parse("<plist>" + QByteArray(100000, ' ').replace(' ', "<array>") + "</plist>").has_value());
    QFile deep(tbv::test::fixturePath(u"/plist/deep.bplist")), cyclic(tbv::test::fixturePath(u"/plist/cycle.bplist"));
    // Both files must open, because an unopened one would read as empty bytes and the checks below
    // would no longer test nesting.
    ASSERT_TRUE(deep.open(QIODevice::ReadOnly) && cyclic.open(QIODevice::ReadOnly));
    EXPECT_FALSE(plist::parse(deep.readAll(), nullptr, &error).has_value());
    EXPECT_FALSE(plist::parse(cyclic.readAll()).has_value());
    // Values without a property-list form are not written.
    EXPECT_TRUE(plist::toXml(QVariant()).isEmpty());
    // One value that cannot be written fails the whole map; it is not left out the way a zero
    // character is.
    EXPECT_TRUE(plist::toXml(QVariantMap{{QStringLiteral("k"), QVariant::fromValue(QPointF(1, 2))}}).isEmpty());
    EXPECT_FALSE(plist::isPropertyListValue(QVariantList{QVariant()}));
}
