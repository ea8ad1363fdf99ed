// The string, data, file, URL and list helpers, with the cases their callers rely on.
#include "core/ArrayAdditions.h"
#include "core/DataAdditions.h"
#include "core/FileManagerAdditions.h"
#include "core/StringAdditions.h"
#include "core/URLAdditions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tbv;

TEST(StringAdditions, CharsetsAndLossyDecoding)
{
    EXPECT_EQ(stringEncodingForCharset("UTF-8"), "UTF-8");
    EXPECT_EQ(stringEncodingForCharset("utf-8"), "UTF-8");
    EXPECT_EQ(stringEncodingForCharset("Shift_JIS"), "Shift_JIS");
    // An unknown or empty charset falls back to Latin 1, in which every byte decodes, so a caller
    // always has an encoding to use. The reverse lookup below falls back the same way.
    EXPECT_EQ(stringEncodingForCharset("x-unregistered"), "ISO-8859-1");
    EXPECT_EQ(stringEncodingForCharset(""), "ISO-8859-1");
    EXPECT_EQ(mimeCharsetTagFromStringEncoding("UTF-8"), "utf-8");
    EXPECT_EQ(mimeCharsetTagFromStringEncoding("nonsense"), "iso-8859-1");

    EXPECT_TRUE(stringWithLossyUTF8String(nullptr).isNull());
    EXPECT_EQ(stringWithLossyUTF8String("caf\xc3\xa9"), QStringLiteral("caf\u00e9"));
    // Shows the order of the attempts. 0x82 cannot start a UTF-8 character, so UTF-8 fails and
    // Shift JIS is taken. Latin 1 accepts any bytes and so has to come last.
    EXPECT_EQ(stringWithLossyUTF8String("\x82\xa0"), QStringLiteral("\u3042")) << "Shift JIS";
    // 0xE9 opens a multibyte character in both UTF-8 and Shift JIS, but nothing follows it, so
    // both fail and Latin 1 is left.
    EXPECT_EQ(stringWithLossyUTF8String("caf\xe9"), QStringLiteral("caf\u00e9")) << "Latin 1";
}

TEST(StringAdditions, FileSizes)
{
    // Above the bytes, sizes show three significant digits, or four for 1000 to 1023, and are cut
    // rather than rounded: 1048575 bytes are 1023.999 KB and give "1023 KB". The unit changes at
    // each multiple of 1024.
    const std::pair<qint64, const char *> cases[] = {
        {0, "0 bytes"},          {1023, "1023 bytes"},    {1024, "1.00 KB"},      {1536, "1.50 KB"},
        {10240, "10.0 KB"},      {1048575, "1023 KB"},    {1090560, "1.04 MB"},   {52428800, "50.0 MB"},
        {5368709120LL, "5.00 GB"}, {214748364800LL, "200 GB"},
    };
    for (const auto &[size, text] : cases)
        EXPECT_EQ(stringForFileSize(size), QLatin1String(text)) << size;
}

TEST(StringAdditions, PercentEscapes)
{
    // A slash is kept by default, and a character outside ASCII gives one escape for each of its
    // bytes in the encoding: two in UTF-8 here, one in Latin 1 below.
    EXPECT_EQ(stringByAddingPercentEscapesUsingEncoding(QStringLiteral("a b/\u00e9"), "UTF-8"), "a%20b/%C3%A9");
    // The third argument lists characters to leave as they are, the fourth characters to escape as
    // well. Here the space stays and the slash becomes "%2F".
    EXPECT_EQ(stringByAddingPercentEscapesUsingEncoding("a b/c", "UTF-8", " ", "/"), "a b%2Fc");
    EXPECT_EQ(stringByAddingPercentEscapesUsingEncoding(QStringLiteral("\u00e9"), "ISO-8859-1"), "%E9");

    EXPECT_EQ(stringByReplacingPercentEscapesUsingEncoding("a%20b%C3%A9", "UTF-8", QString()),
              QStringLiteral("a b\u00e9"));
    // Escapes of the characters in the last argument are left in place, so an escaped slash is not
    // mistaken for a path separator.
    EXPECT_EQ(stringByReplacingPercentEscapesUsingEncoding("a%2Fb%20c", "UTF-8", "/"), "a%2Fb c");
    // The strict form gives no value, rather than a partly decoded string, for bytes invalid in
    // the encoding, for bad hex digits and for an escape cut short.
    EXPECT_FALSE(stringByReplacingPercentEscapesUsingEncoding("%E9", "UTF-8", QString()));
    EXPECT_FALSE(stringByReplacingPercentEscapesUsingEncoding("%zz", "UTF-8", QString()));
    EXPECT_FALSE(stringByReplacingPercentEscapesUsingEncoding("50%", "UTF-8", QString()));
    // With true, bytes that are not valid UTF-8 are tried in other encodings; with false the
    // result is as strict as above.
    EXPECT_EQ(stringByReplacingPercentEscapesWithFallbackEncodings("caf%E9", "UTF-8", true),
              QStringLiteral("caf\u00e9"));
    EXPECT_FALSE(stringByReplacingPercentEscapesWithFallbackEncodings("caf%E9", "UTF-8", false));
}

TEST(StringAdditions, SmallTextHelpers)
{
    const QString thirty = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123");
    // The dots count towards the length: 6 characters, 3 dots and 11 characters make 20, with the
    // longer piece kept at the end.
    EXPECT_EQ(accordianStringToNewLength(thirty, 20), "abcdef...tuvwxyz0123");
    // A limit as small as 11 leaves the text whole, so the result can be longer than the length
    // asked for.
    EXPECT_EQ(accordianStringToNewLength(thirty, 11), thirty);
    EXPECT_EQ(accordianStringToNewLength(thirty, 30), thirty);
    EXPECT_EQ(stringByRemovingCharactersInSet("a-b_c", "-_"), "abc");
    EXPECT_EQ(stringByRemovingCharacter("a.b.c", '.'), "abc");
    EXPECT_EQ(occurrencesOfCharacter("a.b.c", '.'), 2);
    // The last argument drops empty components, including those made by leading, trailing and
    // doubled separators.
    EXPECT_EQ(componentsSeparatedByString("/a//b/", "/", true), (QStringList{"a", "b"}));
    EXPECT_EQ(componentsSeparatedByString("a//b", "/", false), (QStringList{"a", "", "b"}));
    EXPECT_EQ(noDiacritic(QStringLiteral("R\u00e9sum\u00e9 na\u00efve")), "Resume naive");
    // Characters without a plain Latin base are kept, not dropped or replaced.
    EXPECT_EQ(noDiacritic(QStringLiteral("\u65e5\u672c")), QStringLiteral("\u65e5\u672c"));
    EXPECT_EQ(noDiacritic("why?"), "why?");

    EXPECT_EQ(firstPathComponent("/Account/INBOX/Sub"), "Account");
    EXPECT_EQ(secondPathComponent("/Account/INBOX/Sub"), "INBOX");
    // With a single component the second falls back to the first, so callers cannot take the
    // result as proof that there are two.
    EXPECT_EQ(secondPathComponent("/Account"), "Account");
    EXPECT_EQ(stringByDeletingFirstPathComponent("/Account/INBOX/Sub"), "INBOX/Sub");
    // A path with no components at all comes back unchanged.
    EXPECT_EQ(firstPathComponent("//"), "//");
    EXPECT_TRUE(hasPathPrefix("/INBOX", "/INBOX"));
    EXPECT_TRUE(hasPathPrefix("/INBOX/Sub", "/INBOX"));
    // A prefix has to end at a component boundary, so a mailbox whose name merely begins alike is
    // not taken for a child.
    EXPECT_FALSE(hasPathPrefix("/INBOXES", "/INBOX"));
    // Compared as numbers; as text "10" would sort before "9.5".
    EXPECT_EQ(numericCompare("10", "9.5"), 1);
    EXPECT_EQ(numericCompare("2", "2.0"), 0);

    // Tabs advance to the next multiple of four columns: after one character that takes three
    // spaces, and after four characters, as in the next case, a full four.
    EXPECT_EQ(detab("a\tb"), "a   b");
    EXPECT_EQ(detab("\tx\nabcd\ty"), "    x\nabcd    y");
    // A carriage return starts the column count again just as a newline does, so the tab gives
    // four spaces and not two.
    EXPECT_EQ(detab("ab\r\tc"), "ab\r    c");
    EXPECT_EQ(detab("plain"), "plain");
}

TEST(StringAdditions, ExtractionOfAddressesAndURLs)
{
    // No match gives an empty optional, not an empty list, so callers test the result before using
    // it.
    EXPECT_FALSE(extractEmailAddresses("no address here"));
    // The full stop that ends the sentence is not part of the address.
    EXPECT_EQ(extractEmailAddresses("Write to ann.lee@example.org or bob@mail.example.co.uk."),
              (QStringList{"ann.lee@example.org", "bob@mail.example.co.uk"}));
    EXPECT_EQ(extractHTTPURLs("see http://example.org/a/b.html and http://intranet"),
              (QStringList{"http://example.org/a/b.html", "http://intranet"}));
    EXPECT_EQ(extractFTPURLs("get ftp://ftp.example.org/pub/"), (QStringList{"ftp://ftp.example.org/pub/"}));
    EXPECT_EQ(extractRSSURLs("feed://news.example.org/rss"), (QStringList{"feed://news.example.org/rss"}));
    EXPECT_EQ(extractWebURLs("visit www.example.com/x, or (www.example.org)"),
              (QStringList{"www.example.com/x", "www.example.org"}));
    EXPECT_EQ(extractDotComURLs("try example.com/help or www.example.org"), (QStringList{"example.com/help"}));
    EXPECT_FALSE(extractDotComURLs("only www.example.com"));

    // A URL found by both the generic and the web extraction appears in both lists; the paired
    // replacement links it once and the shorter form is not matched inside the inserted link.
    const QString text = QStringLiteral("go to http://example.com now");
    const auto urls = extractURLs(text);
    ASSERT_TRUE(urls);
    EXPECT_EQ(*urls, (QStringList{"http://example.com", "example.com"}));
    QStringList links;
    for (const QString &u : *urls)
        links << QStringLiteral("<a href=\"%1\">%1</a>").arg(u);
    // The search for each string starts after the previous replacement. Once the first link is in,
    // only " now" is left, where "example.com" is not found, so its link is skipped.
    EXPECT_EQ(replaceStrings(text, *urls, links),
              "go to <a href=\"http://example.com\">http://example.com</a> now");
    EXPECT_EQ(*extractURLs("http://www.example.com and www.example.com"),
              (QStringList{"http://www.example.com", "www.example.com"}));
}

TEST(StringAdditions, PairedReplacement)
{
    // Each pair replaces at most one occurrence: "A" is not found and is passed over without
    // stopping the rest, and the second "B" stays.
    EXPECT_EQ(replaceStrings("x B y B", {"A", "B"}, {"1", "2"}), "x 2 y B");
    EXPECT_EQ(replaceStrings("ab", {"a", "b"}, {"b", "c"}), "bc") << "inserted text is never searched";
    // Lists of different lengths leave the text as it was.
    EXPECT_EQ(replaceStrings("abc", {"a"}, {}), "abc");
    EXPECT_EQ(replaceStrings("aBc", {"b"}, {"x"}, Qt::CaseInsensitive), "axc");
}

TEST(StringAdditions, FirstAndLastNames)
{
    // Expected values are first name, comma, last name. A comma in the input swaps the order
    // unless a suffix such as "PhD" follows it. Titles, suffixes and middle initials are dropped,
    // a full middle name joins the first name, and particles such as "van" or "de la" open the
    // last name. Four plain words are not split, and an empty name gives no comma.
    const std::pair<const char *, const char *> cases[] = {
        {"", ""},
        {"Cher", "Cher,"},
        {"John Smith", "John,Smith"},
        {"Smith, John", "John,Smith"},
        {"Smith,", "Smith,,"},
        {"John Smith, PhD", "John,Smith"},
        {"Dr. John Smith Jr", "John,Smith"},
        {"John F. Smith", "John,Smith"},
        {"John Paul Smith", "John Paul,Smith"},
        {"Ludwig van Beethoven", "Ludwig,van Beethoven"},
        {"Mary Ann de la Cruz", "Mary Ann,de la Cruz"},
        {"A B C D", "A B C D,"},
    };
    for (const auto &[name, expected] : cases)
        EXPECT_EQ(firstNameLastNameCSV(QString::fromUtf8(name)), QString::fromUtf8(expected)) << name;
    EXPECT_EQ(firstNameLastNameArray("John Smith"), (QStringList{"John", "Smith"}));
}

TEST(DataAdditions, Base64)
{
    EXPECT_EQ(base64Encoding("abc"), "YWJj");
    EXPECT_EQ(base64Encoding("ab"), "YWI=");
    EXPECT_EQ(base64Encoding("a"), "YQ==");
    EXPECT_EQ(base64EncodingWithLineLength("abcabcabc", 8), "YWJjYWJj\nYWJj");
    // A newline follows each full line, even the last, but not a partial one: "abcabc" encodes to
    // exactly 8 characters and ends with a newline, while the 12 characters above do not.
    EXPECT_EQ(base64EncodingWithLineLength("abcabc", 8), "YWJjYWJj\n");
    EXPECT_EQ(dataWithBase64EncodedString("YW Jj"), "abc");
    // Decoding stops at the first padding sign, so what follows is ignored and a leading "=" gives
    // no data. Spaces and line breaks are skipped.
    EXPECT_EQ(dataWithBase64EncodedString("YWI=garbage"), "ab");
    EXPECT_EQ(dataWithBase64EncodedString("YWJj\r\nYQ=="), "abca");
    EXPECT_EQ(dataWithBase64EncodedString("=YWJj"), "");
    EXPECT_TRUE(dataWithBase64EncodedString(QString()).isEmpty());

    // 100 bytes encode to 136 characters, which wrap into lines of 64, 64 and 8.
    const QByteArray long64(100, 'x');
    const QByteArray wrapped = encodeBase64(long64);
    EXPECT_EQ(wrapped.split('\n').first().size(), 64);
    EXPECT_TRUE(wrapped.endsWith('\n'));
    EXPECT_EQ(encodeBase64WithNewlines(long64, false), base64Encoding(long64).toLatin1());
    EXPECT_EQ(dataWithBase64EncodedString(QString::fromLatin1(wrapped)), long64);

    EXPECT_TRUE(hasPrefix("%PDF-1.4", "%PDF"));
    EXPECT_FALSE(hasPrefix("%PD", "%PDF"));
    // An empty prefix does not match here, unlike with QByteArray::startsWith().
    EXPECT_FALSE(hasPrefix("abc", ""));
    EXPECT_FALSE(hasPrefixBytes("abc", nullptr, 1));
}

TEST(FileManagerAdditions, RecursiveCreationAndLinks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString deep = dir.path() + "/a/b/c";
    EXPECT_TRUE(createDirectoryAtPath(deep, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner,
                                      true));
    EXPECT_TRUE(QFileInfo(deep).isDir());
    const auto permissions = QFile::permissions(deep);
    EXPECT_TRUE(permissions.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // The permissions passed in must hold on the created directory, with nothing added for group
    // or others.
    EXPECT_FALSE(permissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
    EXPECT_TRUE(createDirectoryAtPath(deep, std::nullopt, true)) << "existing levels are fine";
    // With false the missing parent "x" is not created, so the call fails.
    EXPECT_FALSE(createDirectoryAtPath(dir.path() + "/x/y", std::nullopt, false));

    QFile file(dir.path() + "/file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(createDirectoryAtPath(dir.path() + "/file/sub", std::nullopt, true)) << "a file in the way";

    ASSERT_TRUE(QFile::link(dir.path() + "/a", dir.path() + "/link1"));
    ASSERT_TRUE(QFile::link(dir.path() + "/link1", dir.path() + "/link2"));
    // Follows the chain link2, link1, a to its end. The expected path is canonical because the
    // temporary directory may itself lie below a link.
    EXPECT_EQ(resolvePath(dir.path() + "/link2"), QFileInfo(dir.path() + "/a").canonicalFilePath());
    EXPECT_EQ(resolvePath(dir.path() + "/file"), dir.path() + "/file");
}

TEST(URLAdditions, QueryComponentsAndPaths)
{
    // Names match without regard to case, and the decoded values of all matches are joined with a
    // comma and a space.
    EXPECT_EQ(collectComponentsOfType(UrlString("x-tbv-message://host/path?name=a%20b&NAME=c&other=d"), "name"),
              "a b, c");
    // A URL without "//" has its query read in the same way.
    EXPECT_EQ(collectComponentsOfType(UrlString("x-tbv-message:path?name=a%20b&NAME=c"), "name"), "a b, c");
    // An escape that is not valid UTF-8 is decoded as Latin 1 instead of losing the value.
    EXPECT_EQ(collectComponentsOfType(UrlString("mailto:x?subject=caf%E9"), "subject"), QStringLiteral("caf\u00e9"));
    EXPECT_EQ(collectComponentsOfType(UrlString("mailto:x?a=b=c"), "a"), "");
    // isNull() is needed here because Qt treats a null string as equal to an empty one, so
    // comparing with "" would not tell them apart.
    EXPECT_TRUE(collectComponentsOfType(UrlString("mailto:x?a=b"), "").isNull());

    // Escapes stay as written and a trailing slash is removed, which turns the bare "/" of the
    // next case into an empty path. A URL with no path at all gives a null string instead.
    EXPECT_EQ(escapedPath(UrlString("imap://me@host/INBOX/Sub%20Folder/")), "/INBOX/Sub%20Folder");
    EXPECT_EQ(escapedPath(UrlString("local://Local%20Folders/")), "");
    EXPECT_TRUE(escapedPath(UrlString("imap://host")).isNull());
    EXPECT_EQ(escapedPath(UrlString("imap://host/a?x=1")), "/a");

    // Case counts in compare(), where "A" sorts before "a", so two URLs can differ here and still
    // be equal in the comparison below.
    EXPECT_LT(compare(UrlString("imap://A/"), UrlString("imap://a/")), 0);
    EXPECT_EQ(caseInsensitiveCompare(UrlString("imap://A/"), UrlString("imap://a/")), 0);
}

TEST(ArrayAdditions, SortDescriptorStringsAndListHelpers)
{
    const SortDescriptor date{"date", false, "compare:"};
    // The string holds the direction first, 1 for ascending and 0 for descending, then the key and
    // the selector, although the struct starts with the key.
    EXPECT_EQ(StringFromSortDescriptor(date), "0,date,compare:");
    EXPECT_EQ(SortDescriptorFromString("1,subject,caseInsensitiveCompare:"),
              (SortDescriptor{"subject", true, "caseInsensitiveCompare:"}));
    EXPECT_EQ(SortDescriptorFromString("0,date,compare:"), date);
    // Exactly three fields are needed; fewer or more give no descriptor.
    EXPECT_FALSE(SortDescriptorFromString("1,date"));
    EXPECT_FALSE(SortDescriptorFromString("1,a,b,c"));
    const QList<SortDescriptor> list{date, {"from", true, "compare:"}};
    EXPECT_EQ(SortDescriptorArrayFromStringArray(StringArrayFromSortDescriptorArray(list)), list);

    const QList<int> numbers{1, 2, 3};
    EXPECT_EQ(makeObjectsPerformSelectorWithResults(numbers, [](int n) { return n * 10; }), (QList<int>{10, 20, 30}));
    // The lists returned for the elements are joined into one flat list in element order: one 1,
    // two 2s, three 3s.
    EXPECT_EQ(makeObjectsPerformSelectorWithArrayResults(numbers, [](int n) { return QList<int>(n, n); }),
              (QList<int>{1, 2, 2, 3, 3, 3}));
}
