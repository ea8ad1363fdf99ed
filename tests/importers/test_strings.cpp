// Length-prefixed strings, the string helpers, byte tables, adapters and resource texts.
#include "importers/kerrowpost/ByteTable.h"
#include "importers/kerrowpost/Data.h"
#include "importers/kerrowpost/PStringAdapters.h"
#include "importers/kerrowpost/RText.h"
#include "importers/kerrowpost/StringUtils.h"

#include <QTemporaryDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using P255 = pascal_string<255>;

TEST(PascalString, FullStringViewAndBounds)
{
    P255 full(std::string(255, 'x'));
    // The buffer has a length byte and 255 characters, with no room for a terminator. c_str() on a
    // full string therefore puts the zero over the last character: 254 can be read, while size()
    // still says 255.
    EXPECT_EQ(std::strlen(full.c_str()), 254u);
    EXPECT_EQ(std::string(full).size(), 254u);
    EXPECT_EQ(full[254], 0);
    EXPECT_EQ(full.size(), 255);
    // A failed append leaves the string as it was.
    EXPECT_THROW(full += 'y', pascal_length_error);
    EXPECT_EQ(full.size(), 255);
    P255 almost(std::string(254, 'x'));
    almost += 'y';
    EXPECT_EQ(almost.size(), 255);

    const P255 c("abc");
    P255 m("abc");
    // Reading a const string at its length gives 0, as a terminator would. The non-const form
    // throws there, since it would hand out a character outside the string.
    EXPECT_EQ(c[3], 0);
    EXPECT_THROW(m[3], pascal_out_of_range);
    EXPECT_THROW(m.at(3), pascal_out_of_range);

    using P13 = pascal_string<13>;
    // Fourteen characters are one too many for a capacity of 13, whether they come from a C
    // string, a std::string or a wider pascal_string. Nothing is cut silently.
    EXPECT_THROW(P13("abcdefghijklmn"), pascal_length_error);
    EXPECT_THROW(P13(std::string(14, 'a')), pascal_length_error);
    EXPECT_THROW(P13(pascal_string<31>(std::string(14, 'a'))), pascal_length_error);
    EXPECT_EQ(P13("abcdefghijklm").size(), 13);
    EXPECT_THROW(P13(short(-2), 'a'), pascal_length_error);
    // The size is the length byte plus the capacity, without padding or terminator.
    static_assert(sizeof(P13) == 14 && sizeof(pascal_string<31>) == 32 && sizeof(pascal_string<63>) == 64);
}

TEST(PascalString, EditsAndSearches)
{
    P255 s("abcdef");
    // A count of -1 means up to the end.
    s.erase(3, -1);
    EXPECT_EQ(std::string(s), "abc");
    P255 t("abcdef");
    // A position equal to the length is allowed and erases nothing; one beyond it throws.
    EXPECT_THROW(t.erase(7, 1), pascal_out_of_range);
    t.erase(6, 1);
    EXPECT_EQ(std::string(t), "abcdef");
    EXPECT_EQ(std::string(t.substr(2, 100)), "cdef");
    char dst[8] = "zzzzzzz";
    // The position comes before the count here, the reverse of std::string::copy. Three characters
    // from position 2 are written without a terminator, so the z's after them stay.
    EXPECT_EQ(t.copy(dst, 2, 3), 3);
    EXPECT_EQ(std::string(dst), "cdezzzz");

    EXPECT_EQ(t.find("cd", 0), 2);
    // A start of -1 finds nothing when searching forward, but means the end when searching
    // backward.
    EXPECT_EQ(t.find("cd", -1), -1);
    EXPECT_EQ(t.rfind('c', -1), 2);
    EXPECT_EQ(t.find("cdx", 2, 0), 2);
    EXPECT_EQ(t.find_first_of("fd", 0), 3);
    EXPECT_EQ(t.find_last_not_of("ef", -1), 3);

    P255 nul("ab\0cd", 5);
    // Searches and comparisons stop at an embedded zero, so "cd" is out of their reach, while
    // size() counts all five bytes.
    EXPECT_EQ(nul.find('c', 0), -1);
    EXPECT_EQ(nul.compare("ab"), 0);
    EXPECT_EQ(nul.size(), 5);

    P255 longer(std::string(255, 'x'));
    // The replaced part is taken out first: 255 - 2 = 253. Adding three would make 256, so the
    // insertion throws and the string stays at 253.
    EXPECT_THROW(longer.replace(1, 2, P255("tuv")), pascal_length_error);
    EXPECT_EQ(longer.size(), 253);

    EXPECT_LT(P255("abc").compare("abd"), 0);
    EXPECT_GT(P255("abc").compare("ab"), 0);
    // Bytes compare as unsigned: 0xE9 is above 'z' (0x7A), though a signed char would make it
    // negative.
    EXPECT_GT(P255("\xE9").compare("z"), 0);

    unsigned char buf[256];
    std::memset(buf, 0xEE, sizeof buf);
    // The literal is split because a hex escape would otherwise take in the letters a to f as more
    // digits.
    const unsigned char src[] = "\x06" "abcdef";
    pstrncpy(buf, src, 3);
    EXPECT_EQ(buf[0], 3);
    EXPECT_EQ(std::memcmp(buf + 1, "abc", 3), 0);
    // The limit of 3 cuts the six characters and sets the length byte to match; the byte after
    // them is not written.
    EXPECT_EQ(buf[4], 0xEE);

    P255 ins("ace");
    ins.insert(1, "b").insert(3, short(1), 'd');
    EXPECT_EQ(std::string(ins), "abcde");
    EXPECT_THROW(ins.insert(6, "x"), pascal_out_of_range);
    P255 a250(std::string(250, 'a'));
    EXPECT_EQ((a250 + "12345").size(), 255);
    EXPECT_THROW(a250 + "123456", pascal_length_error);
}

TEST(StringUtils, ComparisonsNumbersAndReplacement)
{
    EXPECT_TRUE(StringEqual(std::string("Inbox"), std::string("INBOX")));
    EXPECT_FALSE(StringEqual(std::string("Inbox"), std::string("Inbox ")));
    EXPECT_EQ(StringCompare(P255("abc"), P255("ABD")), -1);
    EXPECT_EQ(StringCompare(P255("b"), P255("ab")), 1);
    EXPECT_EQ(StringCompare(P255("ab"), P255("AB")), 0);
    EXPECT_EQ(StringCompare(P255("x\xE9y"), P255("xzy")), 1);
    EXPECT_THROW(StringEqual(std::string(256, 'a'), std::string("a")), pascal_length_error);

    // The second argument picks the form: 0 is decimal, 1 the low byte as two hex digits, 3 eight
    // hex digits. 4096 is 0x1000, so form 1 gives "00".
    EXPECT_EQ(std::string(IntToPStr(-12, 0)), "-12");
    EXPECT_EQ(std::string(IntToPStr(0x1A2B, 1)), "2B");
    EXPECT_EQ(IntToStr(-1, 3), "FFFFFFFF");
    EXPECT_EQ(IntToStr(4096, 1), "00");
    EXPECT_EQ(IntToStr(255, 3), "000000FF");
    // The prefix decides the base, as with strtol and base 0: "010" is octal 8 and "0x1F" is 31.
    // Leading blanks are skipped and reading stops at the first character that does not fit.
    const struct {
        const char *text;
        long value;
    } numbers[] = {{" 42abc", 42}, {"-7", -7}, {"010", 8}, {"0x1F", 31}};
    for (const auto &n : numbers)
        EXPECT_EQ(StrToInt(std::string(n.text)), n.value) << n.text;
    // A lone sign counts as an integer, an empty text does not.
    const struct {
        const char *text;
        bool integer;
    } ints[] = {{"", false}, {"+", true}, {"-12", true}, {"12a", false}, {"1 2", false}};
    for (const auto &i : ints)
        EXPECT_EQ(IsInteger(std::string(i.text)), i.integer) << i.text;
    EXPECT_EQ(TypeToStr(0x54455854), "TEXT");

    P255 r("aXbXc");
    StringReplace(r, P255("X"), P255("YY"));
    EXPECT_EQ(std::string(r), "aYYbYYc");
    std::string last = "abX";
    StringReplace(last, "X", "Z"); // the last position is examined too
    EXPECT_EQ(last, "abZ");
    // An empty pattern is refused with a plain const char *, which a handler for std::exception
    // does not catch.
    EXPECT_THROW(StringReplace(r, P255(), P255("x")), const char *);

    // Case conversion in Mac OS Roman, in both forms.
    std::string roman = "\x80" "Bc"; // Ä B c
    MakeLowercase(roman);
    EXPECT_EQ(roman, "\x8A" "bc");
    MakeUppercase(roman);
    EXPECT_EQ(roman, "\x80" "BC");
    P255 accented("\x8E");
    StripDiacritical(accented);
    EXPECT_EQ(std::string(accented), "e");

    long at = -1;
    const auto *hello = reinterpret_cast<const unsigned char *>("hello");
    const auto *lo = reinterpret_cast<const unsigned char *>("LO");
    // The flag asks for matching case: without it "LO" is found at offset 3, counted from 0. A
    // start equal to the length leaves nothing to search.
    EXPECT_TRUE(Find(lo, 2, hello, 5, 0, false, &at));
    EXPECT_EQ(at, 3);
    EXPECT_FALSE(Find(lo, 2, hello, 5, 0, true, &at));
    EXPECT_FALSE(Find(lo, 2, hello, 5, 5, false, &at));

    unsigned char dst[256];
    dst[0] = 250;
    std::memset(dst + 1, 'a', 250);
    const unsigned char ten[] = "\x0A" "0123456789";
    // 250 + 10 would be 260, so the result is cut at 255, the most a length byte can hold.
    ConcatPString(ten, dst, 10);
    EXPECT_EQ(dst[0], 255);

    // Script numbers go up by one for every 512 font numbers from 16384: (16896 - 16384) / 512 + 1
    // = 2. Lower numbers give 0.
    EXPECT_EQ(FontIDToScript(16383), 0);
    EXPECT_EQ(FontIDToScript(16384), 1);
    EXPECT_EQ(FontIDToScript(16896), 2);
    for (short s : {1, 2, 3, 25})
        EXPECT_TRUE(IsDoubleByteScript(s));
    for (short s : {0, 4, 24, 26, -1})
        EXPECT_FALSE(IsDoubleByteScript(s));
}

TEST(StringUtils, ByteTablesAndAdapters)
{
    std::string s = "a (b), c";
    ConvertString(s, ByteTable(6));
    EXPECT_EQ(s, "a_b_c");
    EXPECT_EQ(ByteTable(1) * ByteTable(), ByteTable(1));
    const ByteTable A(3), B(1);
    const ByteTable AB = A * B;
    // In a product the right table is applied first; checking all 256 bytes fixes that order.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(AB[(unsigned char)i], A[B[(unsigned char)i]]);

    const unsigned char *first;
    const unsigned char *second;
    {
        inpstring a("one");
        inpstring b(std::string("two"));
        // The addresses are kept only to be compared after the block. Objects are destroyed in
        // reverse order, so a's buffer is released last and is the one handed out next.
        first = a;
        second = b;
        EXPECT_NE(first, second);
        EXPECT_EQ(first[0], 3);
    }
    inpstring again("three");
    EXPECT_EQ(static_cast<const unsigned char *>(again), first); // the buffer released last

    std::string text = "borrowed";
    {
        iopstring p(text);
        unsigned char *buffer = p;
        // The callee shortens the string through its length byte; the std::string takes the change
        // when the adapter is destroyed.
        buffer[0] = 3;
    }
    EXPECT_EQ(text, "bor");
}

TEST(ResourceTexts, DefaultsPlaceholdersAndEncoding)
{
    rtext sort({"Module", 3, false, "Sort Order"});
    EXPECT_STREQ(sort.c_str(), "Sort Order");
    EXPECT_EQ(sort.p_str()[0], 10);
    rtext between({"Module", 4, false, "From {1} to {2}"});
    EXPECT_EQ(between.str2("a", "b"), "From a to b");
    rtext twice({"Module", 5, false, "{1} and {1}"});
    // One argument fills the first place that matches, so the second {1} stays.
    EXPECT_EQ(twice.str1("x"), "x and {1}");
    EXPECT_EQ(twice.str(7), "7 and {1}");
    EXPECT_EQ(rtext::encode("a\tb\"", true), "PATH:a\\tb\\\"");
    rtext dir({"Module", 6, false, "Directory"});
    unsigned char out[256];
    dir.pcopy(out, 3);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(std::memcmp(out + 1, "Dir", 3), 0);
    EXPECT_STREQ(rtext_Quote_x1.c_str(), "\xD2{1}\xD3");

    // The layout is a two-byte count, high byte first, then for each text its length, its
    // characters and a zero. Entry 2 starts at offset 9: 2 for the count, 1 + 5 + 1 for "Alpha".
    // With a count of 2, entry 3 gives no value.
    const std::vector<uint8_t> data = {0, 2, 5, 'A', 'l', 'p', 'h', 'a', 0, 9, 'P', 'A', 'T', 'H', ':', 'B', 'e', 't', 'a', 0};
    EXPECT_EQ(rtext::entry(data, 2, true), "Beta");
    EXPECT_EQ(rtext::entry(data, 2, false), "PATH:Beta");
    EXPECT_EQ(rtext::entry(data, 3, false), std::nullopt);
    EXPECT_EQ(rtext::entry({0, 3, 1, 'a'}, 1, false), std::nullopt); // runs past the data

    QTemporaryDir dirOut;
    const QString file = dirOut.filePath(QStringLiteral("texts.r"));
    ASSERT_TRUE(rtext::compile(QFile::encodeName(file).constData()));
    QFile r(file);
    ASSERT_TRUE(r.open(QIODevice::ReadOnly));
    const QString description = QString::fromLatin1(r.readAll());
    // Resources are numbered from 128 in the order of their names; which other modules' texts are
    // registered depends on what the program links, so only the order is checked.
    const auto numberOf = [&](const char *resource) {
        const QRegularExpression line(QStringLiteral("resource 'RTXT' \\((\\d+), \"%1\", locked, preload\\) \\{")
                                          .arg(QRegularExpression::escape(QLatin1String(resource))));
        const auto match = line.match(description);
        // -1 stands for a missing resource, which the check against 128 below turns into a
        // failure.
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    EXPECT_TRUE(description.contains(QLatin1String("resource 'RTXT' (128, \"")));
    const int ownTexts = numberOf("Mail Importers/Kerrowpost Importer/KRPrefs/Data/rtext");
    EXPECT_GE(ownTexts, 128);
    // "Mail..." sorts before "Module", so its number must be the lower one.
    EXPECT_GT(numberOf("Module"), ownTexts);
    EXPECT_TRUE(description.contains("/* [1] <duplicate> */") || description.contains("<unassigned>"));
}
