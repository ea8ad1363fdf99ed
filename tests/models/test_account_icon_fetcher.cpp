// The account icon fetcher against a small web site on loopback (tests/models/icon_server.py): which
// icon wins, the favicon fallback, the stored icon without network, and what is never fetched.
#include "support/TestPaths.h"
#include "models/MailAccount.h"
#include "models/TBVAccountIconFetcher.h"
#include "core/AccountTypes.h"
#include "platform/UserDefaults.h"
#include "support/EventLoop.h"
#include "support/ScriptedServer.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>


using namespace std::chrono_literals;
using tbv::TBVAccountIconFetcher;

namespace {

// One icon_server.py over a folder of its own.
class Site {
public:
    // The server prints its port as its first line. When nothing arrives within ten seconds, or
    // the line is no number, the port stays 0, which the fixture's SetUp checks for.
    Site()
    {
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {tbv::test::sourcePath(u"/tests/models/icon_server.py"), m_dir.path()});
        if (m_process.waitForReadyRead(10000))
            m_port = m_process.readLine().trimmed().toInt();
    }
    ~Site()
    {
        // The server is stopped and waited for here, before the members are destroyed and its
        // folder is removed.
        m_process.kill();
        m_process.waitForFinished();
    }
    int port() const { return m_port; }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(path); }
    // Creates missing folders on the way, so a test can write "two/index.html" directly. The file
    // is closed on return and can be served at once.
    void write(const QString &path, const QByteArray &data) const
    {
        const QString file = m_dir.filePath(path);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(data);
    }
    void image(const QString &path, int side) const { write(path, png(side)); }
    // The side length is what identifies an image: tests compare the size of the icon they get to
    // learn which file it came from.
    static QByteArray png(int side)
    {
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(QColor(side, 80, 160));
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return data;
    }

private:
    // Declared before the process and therefore destroyed after it, so the folder outlives the
    // server that reads it.
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

// Callbacks are given as a method name, so the method must be known to Qt's meta-object system;
// hence Q_OBJECT and Q_INVOKABLE. The count shows whether a callback came once, twice or not at
// all.
class Receiver : public QObject {
    Q_OBJECT
public:
    int calls = 0;
    Q_INVOKABLE void iconArrived() { ++calls; }
};

class IconFetcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a running server every later check would fail for the wrong reason, so the test
        // stops here.
        ASSERT_GT(withFavicon.port(), 0);
        ASSERT_GT(bare.port(), 0);
        withFavicon.image(QStringLiteral("favicon.ico"), 24);
        // Stored icons go into a file in this test's own folder, so no test finds an icon that
        // another one stored. The tool is given the same folder.
        defaults = std::make_unique<tbv::UserDefaults>(data.filePath(QStringLiteral("defaults.plist")));
    }

    // An account the test keeps (a fetcher does not own its account).
    std::shared_ptr<tbv::MailAccount> account(const QString &address)
    {
        auto a = std::make_shared<tbv::MailAccount>();
        a->setAccountType(tbv::kAccountTypeIMAP);
        a->setEmailAddress(address);
        accounts.push_back(a);
        return a;
    }
    // The page to load is set by hand to a loopback site, so the address never causes a look-up.
    // Its domain still matters, because the found icon is stored under it: two tests with the same
    // domain and the same defaults would share an icon.
    std::unique_ptr<TBVAccountIconFetcher> fetcher(const QString &address, const QString &site, int timeoutMs = 15000)
    {
        auto f = std::make_unique<TBVAccountIconFetcher>(account(address));
        f->setDefaults(defaults.get());
        f->setSiteURL(QUrl(site));
        TBVAccountIconFetcher::Limits limits;
        limits.timeoutMs = timeoutMs;
        f->setLimits(limits);
        return f;
    }
    // Starts a fetch and waits for its end; the icon found, or a null image.
    QImage fetch(TBVAccountIconFetcher &f)
    {
        f.fetchIcon();
        // The 20 s allowed here are more than the helper's usual limit of 15 s, so a silent site
        // ends through the fetcher's own timeout and not through this wait.
        EXPECT_TRUE(tbv::test::pumpUntil([&] { return !f.loadingHiddenWebView(); }, 20s));
        return f.icon();
    }

    Site withFavicon; // has /favicon.ico (24 x 24)
    Site bare;        // has none
    QTemporaryDir data;
    std::unique_ptr<tbv::UserDefaults> defaults;
    std::vector<std::shared_ptr<tbv::MailAccount>> accounts;
};

} // namespace

TEST(IconFetcherDomains, OnlyOneAtWithSomethingAfterItGivesADomain)
{
    const std::pair<const char *, const char *> cases[] = {
        {"user@example.org", "example.org"}, {"a@b@example.org", ""}, {"nobody", ""}, {"user@", ""}, {"", ""}};
    for (const auto &[address, domain] : cases)
        EXPECT_EQ(TBVAccountIconFetcher::accountDomainFromEmailAddress(QString::fromUtf8(address)), QString::fromUtf8(domain))
            << address;
    // Without a domain nothing is loaded; the default icon only when asked for.
    const auto noDomain = std::make_shared<tbv::MailAccount>();
    TBVAccountIconFetcher f(noDomain);
    // The account has no address. The attempt fails at once, without a load, and the next check
    // shows that the default icon is available even after that failure.
    EXPECT_TRUE(f.fetchIconOrDefaultIcon(false).isNull());
    EXPECT_FALSE(f.loadingHiddenWebView());
    EXPECT_TRUE(f.attemptFailed());
    EXPECT_FALSE(f.fetchIconOrDefaultIcon(true).isNull());
}

TEST(IconFetcherPerAccount, EachAccountHasOneFetcherWhileItLives)
{
    auto first = std::make_shared<tbv::MailAccount>();
    auto second = std::make_shared<tbv::MailAccount>();
    TBVAccountIconFetcher *one = TBVAccountIconFetcher::fetcherForAccount(first);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(TBVAccountIconFetcher::fetcherForAccount(first), one);
    EXPECT_NE(TBVAccountIconFetcher::fetcherForAccount(second), one);
    EXPECT_EQ(one->account(), first);
    // Becomes null when the fetcher is deleted, which makes the deletion visible without touching
    // the plain pointer.
    QPointer<TBVAccountIconFetcher> watched(one);
    first.reset();
    TBVAccountIconFetcher::fetcherForAccount(second); // drops the fetchers of accounts gone
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(TBVAccountIconFetcher::fetcherForAccount(nullptr), nullptr);
}

TEST_F(IconFetcherTest, TheAccountAnswersThroughItsOwnFetcher)
{
    withFavicon.write("acct/index.html", "<html><head><title>no icon links</title></head></html>");
    const auto a = account("me@acct.example");
    TBVAccountIconFetcher *f = TBVAccountIconFetcher::fetcherForAccount(a);
    ASSERT_NE(f, nullptr);
    // The account uses this same object when it is asked for an icon, so the settings must be made
    // before the first request.
    f->setDefaults(defaults.get());
    f->setSiteURL(QUrl(withFavicon.url("acct/index.html")));
    Receiver r;
    // The answer comes at once and is empty, because the load has only started; the receiver is
    // called later, when it has ended.
    EXPECT_TRUE(a->fetchIconAndCallBack("iconArrived", &r, false).isNull());
    EXPECT_TRUE(f->loadingHiddenWebView());
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return !f->loadingHiddenWebView(); }, 20s));
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(a->icon().size(), QSize(24, 24)) << f->lastError().toStdString(); // the favicon

    // A failed attempt stays failed until the account re-enables its fetcher.
    const auto failing = account("me@bare.example");
    TBVAccountIconFetcher *g = TBVAccountIconFetcher::fetcherForAccount(failing);
    g->setDefaults(defaults.get());
    // The page does not exist and this site has no favicon either, so both ways to an icon fail.
    g->setSiteURL(QUrl(bare.url("missing.html")));
    failing->fetchIconAndCallBack(nullptr, nullptr, false);
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return !g->loadingHiddenWebView(); }, 20s));
    EXPECT_TRUE(g->attemptFailed());
    // While the attempt counts as failed, a request returns the default icon and starts nothing;
    // the check after it confirms that.
    EXPECT_FALSE(failing->fetchIconAndCallBack(nullptr, nullptr, true).isNull()); // the default icon, no load
    EXPECT_FALSE(g->loadingHiddenWebView());
    failing->reEnableAccountIconFetcher();
    EXPECT_FALSE(g->attemptFailed());

    // An account no shared pointer holds has no fetcher and gets nothing.
    const auto loose = std::make_unique<tbv::MailAccount>();
    loose->setEmailAddress(QStringLiteral("me@acct.example"));
    EXPECT_TRUE(loose->icon().isNull());
    EXPECT_TRUE(loose->fetchIconAndCallBack(nullptr, nullptr, true).isNull());
}

TEST(IconFetcherLinks, IconLinksInOrderOnlyHttpAndHttps)
{
    // "/one.ico" is resolved against the host and "two.png" against the folder of the page, with
    // "&amp;" turned into "&". A stylesheet, a link without an address, and file, ftp and data
    // addresses are left out. An apple-touch-icon counts as an icon link.
    const QByteArray page = "<html><head><LINK REL=\"stylesheet\" HREF=\"a.css\">"
                            "<link rel='shortcut icon' href='/one.ico'>"
                            "<link href=\"two.png?a=1&amp;b=2\" rel=\"icon\" sizes=\"16x16\">"
                            "<link rel=\"Icon\" href=\"case.png\">"              // REL is compared as written
                            "<link rel=\"icon\" href=\"file:///etc/passwd\">"
                            "<link rel=\"icon\" href=\"ftp://example.org/x.ico\">"
                            "<link rel=\"icon\" href=\"data:image/png;base64,AAAA\">"
                            "<link rel=\"apple-touch-icon\" href=\"https://cdn.example.org/t.png\">"
                            "<link rel=\"icon\">"
                            "</head></html>";
    const std::vector<QUrl> links = TBVAccountIconFetcher::iconLinks(page, QUrl("http://www.example.org/dir/page.html"));
    std::vector<QString> texts;
    for (const QUrl &u : links)
        texts.push_back(u.toString());
    EXPECT_EQ(texts, (std::vector<QString>{"http://www.example.org/one.ico", "http://www.example.org/dir/two.png?a=1&b=2",
                                           "https://cdn.example.org/t.png"}));
}

TEST_F(IconFetcherTest, TheSecondLinkWinsAndIsKeptForLaterRunsWithoutNetwork)
{
    withFavicon.write("two/index.html", "<link rel=\"icon\" href=\"first.png\"><link rel=\"shortcut icon\" href=\"/two/second.png\">");
    // 16 pixels for the first link and 32 for the second, so the size shows which one was taken.
    withFavicon.image("two/first.png", 16);
    withFavicon.image("two/second.png", 32);
    auto f = fetcher("me@two.example", withFavicon.url("two/index.html"));
    Receiver a, b;
    // Requests during the load register their callbacks (the same one once) and answer at once.
    EXPECT_TRUE(f->fetchIconAndCallBack("iconArrived", &a, false).isNull());
    EXPECT_FALSE(f->fetchIconAndCallBack("iconArrived", &b, true).isNull()); // the default icon
    // Registers the same receiver a second time during the same load; its count must still be 1 at
    // the end.
    f->fetchIconAndCallBack("iconArrived", &a, false);
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return !f->loadingHiddenWebView(); }, 20s));
    EXPECT_EQ(f->icon().size(), QSize(32, 32)) << f->lastError().toStdString();
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);
    EXPECT_TRUE(defaults->string("icon.two.example").size() > 0);

    // A later run reads the stored PNG; the site is not asked (it is gone).
    tbv::UserDefaults reread(data.filePath(QStringLiteral("defaults.plist")));
    // Another address in the same domain: the icon is stored by domain, so it is found for this
    // account as well.
    TBVAccountIconFetcher later(account("other@two.example"));
    later.setDefaults(&reread);
    // The new fetcher points to a port where the test runs no server, so a 32 x 32 icon can only
    // come from the defaults file.
    later.setSiteURL(QUrl(QStringLiteral("http://127.0.0.1:1/")));
    EXPECT_EQ(later.fetchIcon().size(), QSize(32, 32));
    EXPECT_FALSE(later.loadingHiddenWebView());
}

TEST_F(IconFetcherTest, WithoutUsableLinksTheSitesFaviconIsUsed)
{
    // No icon link; a file: link (whose file exists) and an image too large in pixels or in bytes.
    QTemporaryDir local;
    // A readable image of 48 x 48 outside the site. If it were ever loaded, the size would give it
    // away.
    QFile secret(local.filePath("secret.png"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write(Site::png(48));
    secret.close();
    QByteArray noise(300 * 1024, 'x');
    // Each page offers one icon that must be refused. The last link looks harmless at first, an
    // ordinary http address, and only the server's redirect leads to the local file.
    const std::pair<const char *, QByteArray> pages[] = {
        {"plain/index.html", "<html><title>no icon</title></html>"},
        {"file/index.html", "<link rel=\"icon\" href=\"file://" + QFile::encodeName(secret.fileName()) + "\">"},
        {"wide/index.html", "<link rel=\"icon\" href=\"wide.png\">"},
        {"heavy/index.html", "<link rel=\"icon\" href=\"heavy.png\">"},
        {"jump/index.html", "<link rel=\"icon\" href=\"jump.png\">"},
    };
    withFavicon.image("wide/wide.png", 300);
    // The data still decodes as a 16 x 16 image, so only its size in bytes can be the reason to
    // refuse it.
    withFavicon.write("heavy/heavy.png", Site::png(16) + noise); // a real PNG followed by 300 KiB
    withFavicon.write("jump/jump.png.redirect", "file://" + QFile::encodeName(secret.fileName()));
    int n = 0;
    for (const auto &[path, html] : pages) {
        SCOPED_TRACE(path);
        withFavicon.write(QString::fromLatin1(path), html);
        // A new domain for each page; with the same one, the favicon stored for the first page
        // would answer for all the others.
        auto f = fetcher(QStringLiteral("me@site%1.example").arg(++n), withFavicon.url(QString::fromLatin1(path)));
        EXPECT_EQ(fetch(*f).size(), QSize(24, 24)) << f->lastError().toStdString();
    }
}

TEST_F(IconFetcherTest, RedirectsAreFollowedOnlyToHttpAndHttps)
{
    // The server answers a request for moved/index.html with a redirect to the address held in the
    // file of that name plus ".redirect".
    withFavicon.write("moved/index.html.redirect", withFavicon.url("target/index.html").toUtf8());
    withFavicon.write("target/index.html", "<link rel=\"icon\" href=\"icon.png\">");
    withFavicon.image("target/icon.png", 20);
    // Only target/ holds an icon.png. Resolved against the address first asked for, the link would
    // lead to moved/icon.png, which does not exist.
    auto followed = fetcher("me@moved.example", withFavicon.url("moved/index.html"));
    EXPECT_EQ(fetch(*followed).size(), QSize(20, 20)) << followed->lastError().toStdString(); // relative to the new page

    bare.write("away/index.html.redirect", "file:///etc/hostname");
    auto refused = fetcher("me@away.example", bare.url("away/index.html"));
    EXPECT_TRUE(fetch(*refused).isNull());
    EXPECT_TRUE(refused->attemptFailed()); // the redirect is not followed; the site's favicon is missing
}

TEST_F(IconFetcherTest, AFailedAttemptWaitsForReEnablingAndASilentServerTimesOut)
{
    bare.write("none/index.html", "<p>nothing</p>");
    auto f = fetcher("me@none.example", bare.url("none/index.html"));
    EXPECT_TRUE(fetch(*f).isNull());
    EXPECT_TRUE(f->attemptFailed());
    // The earlier failure is remembered, so this request neither loads nor waits.
    f->fetchIcon(); // answered at once, nothing loaded
    EXPECT_FALSE(f->loadingHiddenWebView());
    // The site gets its icon only now. The fetcher finds it after being re-enabled, because that
    // clears the failure and allows a new load.
    bare.image("none/late.png", 18);
    bare.write("none/index.html", "<link rel=\"icon\" href=\"late.png\">");
    f->reEnableAccountIconFetcher();
    EXPECT_EQ(fetch(*f).size(), QSize(18, 18));

    // Takes the connection and never answers.
    ScriptedServer silent([](ScriptedServer::Connection &c) {
        while (c.pause(1000)) {
        }
    });
    // Limited to 1 s instead of the usual 15 s. Ending in under 10 s shows that this limit was
    // used, and the error text names the reason.
    auto waiting = fetcher("me@silent.example", QStringLiteral("http://127.0.0.1:%1/").arg(silent.port()), 1000);
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(fetch(*waiting).isNull());
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_TRUE(waiting->attemptFailed());
    EXPECT_TRUE(waiting->lastError().contains("no answer")) << waiting->lastError().toStdString();
}

TEST_F(IconFetcherTest, TheToolFetchesOnceThenShowsTheStoredIcon)
{
    withFavicon.write("tool/index.html", "<link rel=\"icon\" href=\"icon.png\">");
    withFavicon.image("tool/icon.png", 22);
    // Both runs share the address and the data folder and differ only in the site.
    const QStringList base{"icon", "--address", "me@tool.example", "--data", data.path()};
    ToolRun r = runTbvtool(base + QStringList{"--site", withFavicon.url("tool/index.html")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "tool.example\t22x22\tfetched\n");
    // No server of the test listens on this port, so the word "stored" and the unchanged size show
    // that the icon came from the data folder.
    r = runTbvtool(base + QStringList{"--site", "http://127.0.0.1:1/"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "tool.example\t22x22\tstored\n");
    // Status 1 means that the site had no icon to give; the arguments were in order.
    r = runTbvtool({"icon", "--address", "me@empty.example", "--data", data.path(), "--site", bare.url("missing.html")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("no icon for empty.example")) << r.err.toStdString();
    // Status 2 stands for arguments that are refused: an address without a domain, and a site that
    // is not reached over http or https.
    for (const QStringList &bad : {QStringList{"icon", "--address", "nobody", "--data", data.path()},
                                   QStringList{"icon", "--address", "a@b.example", "--data", data.path(), "--site", "file:///etc/"}}) {
        r = runTbvtool(bad);
        EXPECT_EQ(r.status, 2) << bad.join(u' ').toStdString();
    }
}

#include "test_account_icon_fetcher.moc"
