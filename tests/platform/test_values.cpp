/*
 * Checks small value helpers: splitting URLs, turning rectangles into text and back, looking up
 * localized strings, and counting references. The URL cases run from a table of expected parts,
 * while the reference tests watch a Record whose hooks count into integers owned by the test. The
 * localization table is shared by the whole process, so the test that sets it also empties it
 * again.
 */
#include "support/QtPrinters.h"
#include "platform/Geometry.h"
#include "platform/Localized.h"
#include "platform/RefCounted.h"
#include "platform/UrlString.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace tbv;

TEST(UrlString, KeepsTextAndSplitsParts)
{
    struct Case { const char *text; const char *scheme, *user, *host; int port; const char *path, *query; };
    const std::vector<Case> cases = {
        {"local://Local%20Folders/", "local", "", "Local%20Folders", -1, "/", ""},
        {"imap://me@example.org@mail.example.org:993/INBOX", "imap", "me@example.org", "mail.example.org", 993, "/INBOX", ""},
        {"imap://a%40b;AUTH=*@Host.Example/Sent%20Items?x=1", "imap", "a%40b;AUTH=*", "Host.Example", -1, "/Sent%20Items", "x=1"},
        {"pop://user@[::1]:10110", "pop", "user", "[::1]", 10110, "", ""},
        {"smtp://host:notaport/", "smtp", "", "host:notaport", -1, "/", ""},
    };
    for (const Case &c : cases) {
        const UrlString u(QString::fromUtf8(c.text));
        EXPECT_EQ(u.toString(), QString::fromUtf8(c.text));
        EXPECT_TRUE(u.isValid()) << c.text;
        EXPECT_EQ(u.scheme(), QString::fromUtf8(c.scheme)) << c.text;
        EXPECT_EQ(u.user(), QString::fromUtf8(c.user)) << c.text;
        EXPECT_EQ(u.host(), QString::fromUtf8(c.host)) << c.text;
        EXPECT_EQ(u.port(), c.port) << c.text;
        EXPECT_EQ(u.path(), QString::fromUtf8(c.path)) << c.text;
        EXPECT_EQ(u.query(), QString::fromUtf8(c.query)) << c.text;
    }
    EXPECT_FALSE(UrlString(QStringLiteral("no scheme here")).isValid());
    // The path is passed without a slash, and the one before INBOX is added.
    EXPECT_EQ(UrlString::fromParts(QStringLiteral("imap"), QStringLiteral("me@x.org"), QStringLiteral("h"), 143,
                                   QStringLiteral("INBOX")).toString(),
              QStringLiteral("imap://me@x.org@h:143/INBOX"));
    EXPECT_EQ(UrlString::percentDecoded(QStringLiteral("Local%20Folders")), QStringLiteral("Local Folders"));
}

TEST(Geometry, RectStrings)
{
    EXPECT_EQ(stringFromRect(QRectF(10, 20.5, 300, 400)), QStringLiteral("{{10, 20.5}, {300, 400}}"));
    EXPECT_EQ(rectFromString(QStringLiteral("{{10, 20.5}, {300, 400}}")), QRectF(10, 20.5, 300, 400));
    // Reading is looser than writing: outer spaces, missing spaces after commas, exponents (3e2 is
    // 300) and a bare .5 are accepted.
    EXPECT_EQ(rectFromString(QStringLiteral(" {{-1,2},{3e2, .5}} ")), QRectF(-1, 2, 300, 0.5));
    EXPECT_FALSE(rectFromString(QStringLiteral("{{1, 2}, {3}}")).has_value());
    // A frame stored 100 points above the bottom of a 1000-point screen opens near its bottom.
    EXPECT_EQ(flipRect(QRectF(50, 100, 200, 300), 1000), QRectF(50, 600, 200, 300));
    // The new y is height - y - rectangle height: 50 - 2 - 4 = 44, and flipping again gives 50 -
    // 44 - 4 = 2.
    EXPECT_EQ(flipRect(flipRect(QRectF(1, 2, 3, 4), 50), 50), QRectF(1, 2, 3, 4));
}

TEST(Localized, TableThenDefault)
{
    EXPECT_EQ(L("minuteStr", "minute"), QStringLiteral("minute"));
    setLocalizationTable({{QStringLiteral("minuteStr"), QStringLiteral("Minute")}});
    EXPECT_EQ(L("minuteStr", "minute"), QStringLiteral("Minute"));
    EXPECT_EQ(L("hourStr", "hour"), QStringLiteral("hour"));
    // Without this the entry would stay in place for later tests in the same process.
    setLocalizationTable({});
    EXPECT_EQ(L("minuteStr", "minute"), QStringLiteral("minute"));
}

namespace {

// The counters live outside the object because they are read after it is destroyed, so they must
// outlive it.
struct Record : RefCounted {
    int *oneLeft, *destroyed;
    Record(int *o, int *d) : oneLeft(o), destroyed(d) {}
    void onlyOneReferenceLeft() override { ++*oneLeft; }
    void willDestroy() override { ++*destroyed; }
};

} // namespace

TEST(RefCounted, HooksAndReleasePools)
{
    int oneLeft = 0, destroyed = 0;
    {
        Ref<Record> cache = makeRef<Record>(&oneLeft, &destroyed);
        {
            Ref<Record> user = cache;
            EXPECT_EQ(cache->retainCount(), 2);
        }
        EXPECT_EQ(oneLeft, 1); // only the cache holds it now
        {
            ReleasePool pool;
            // The extra reference belongs to the pool. The count is 2 until the pool ends, then
            // falls to 1, which calls onlyOneReferenceLeft a second time.
            cache->retain();
            cache->autorelease(); // outlives this statement, released when the pool ends
            EXPECT_EQ(cache->retainCount(), 2);
        }
        EXPECT_EQ(cache->retainCount(), 1);
        EXPECT_EQ(oneLeft, 2);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);

    // tryRetain never revives an object whose last reference is gone.
    Record *raw = new Record(&oneLeft, &destroyed);
    // A bare new object holds no reference yet, so tryRetain refuses it. After that retain gives
    // 1, tryRetain 2, and the two releases bring it to 0 and destroy it.
    EXPECT_FALSE(raw->tryRetain());
    raw->retain();
    EXPECT_TRUE(raw->tryRetain());
    raw->release();
    raw->release();
    EXPECT_EQ(destroyed, 2);
}

TEST(RefCounted, ConcurrentRetainRelease)
{
    int oneLeft = 0, destroyed = 0;
    Ref<Record> r = makeRef<Record>(&oneLeft, &destroyed);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([r] {
            for (int i = 0; i < 10000; ++i) {
                // The pool is declared after copy and so ends first, giving up its reference while
                // copy still holds the object.
                Ref<Record> copy = r;
                ReleasePool pool;
                copy->retain();
                copy->autorelease();
            }
        });
    for (auto &t : threads)
        t.join();
    // The joined threads have dropped their captured references, so only r is left. Any lost or
    // doubled count would show here.
    EXPECT_EQ(r->retainCount(), 1);
    r = nullptr;
    EXPECT_EQ(destroyed, 1);
}
