// Message pages in a real engine (offscreen): a cached message loads without a session command, an
// uncached one is fetched once from the test dovecot, one expunged on the server shows the
// "not available" page, and a hostile message loads nothing from outside until remote content is
// allowed, and then only its picture.
#include "support/Peers.h"
#include "support/StoreFixture.h"
#include "support/EventLoop.h"
#include "support/WebTestSupport.h"

#include "web/DataProvider.h"
#include "web/MessagePage.h"
#include "web/MessageProtocol.h"
#include "web/WebSchemes.h"

#include "cclient-ext/TlsTrust.h"
#include "content/MessageCacheManager.h"
#include "database/SQLMailbox.h"
#include "sessions/AccountSession.h"
#include "sessions/DatabaseSessionStore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include "support/PeerImapAccount.h"

#include <gtest/gtest.h>

#include <mutex>
#include "support/TestPaths.h"

using namespace tbv;
using namespace tbv::sessions;
using namespace tbv::web;
using namespace std::chrono_literals;
namespace peers = tbv::peers;

namespace {

// Part 2 is the attachment that the part requests below ask for. The line end before a boundary
// belongs to the boundary, so the CSV part ends right after 42.
const QByteArray kPlain =
    "From: Alice <alice@example.org>\r\nTo: tbvtest@localhost\r\nSubject: Figures\r\n"
    "Message-ID: <figures-web@example.org>\r\nDate: Mon, 14 Dec 2026 08:00:00 +0000\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe figures are final.\r\n"
    "--b1\r\nContent-Type: text/csv; name=\"q4.csv\"\r\nContent-Disposition: attachment; filename=\"q4.csv\"\r\n\r\n"
    "region,total\r\nnorth,42\r\n"
    "--b1--\r\n";

// Every URL that reaches the message scheme's handler.
struct HandlerLog {
    // Guards `urls`: the observer appends and `take` empties it under the same lock, so the two
    // may run on different threads.
    std::mutex mutex;
    QStringList urls;
    QStringList take()
    {
        std::lock_guard lock(mutex);
        // Hands over what has gathered and leaves the list empty, so the next call returns only
        // later requests.
        return std::exchange(urls, {});
    }
};
// Kept at file level because the observer captures nothing and has to reach the log without a
// fixture.
HandlerLog s_handlerLog;

// Gives each test its own store, cache folder and request log. Tests of local messages write their
// source straight into the cache; tests that need the server call `usePeerAccount` first and then
// `deliverAndSync`.
class MessagePageTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // The folder is new for each test, so a body cached by one test cannot answer a request in
        // another.
        MessageCacheManager::setCacheRootPath(m_dir.path() + QStringLiteral("/cache"));
        MessageSchemeHandler::setRequestObserver([](const QString &url) {
            std::lock_guard lock(s_handlerLog.mutex);
            s_handlerLog.urls << url;
        });
        // Drops whatever was logged before this test started.
        s_handlerLog.take();
    }
    void TearDown() override
    {
        // The observer is set for the whole process, so it has to be taken out again or it would
        // go on logging after this test.
        MessageSchemeHandler::setRequestObserver({});
        // The session is released before the base fixture takes the store down. Left to the
        // destructor, it would go only after `TearDown` had finished.
        m_session.reset();
        StoreTest::TearDown();
    }
    void customizeRoot(app::RootOptions &options) override
    {
        options.lastLayer = app::Layer::Content;
        options.extraCAFile = peers::caFile();
        // The closure holds its own reference to the account, so the account lives as long as the
        // options do. Any URL but the account's own gets no account.
        options.overrides.sessionAccounts = [account = m_account](const QString &url) -> std::shared_ptr<SessionAccount> {
            return url == account->urlString() ? account : nullptr;
        };
    }
    // The ASSERT macros return from this helper only; the calling test goes on after a failure
    // here.
    void usePeerAccount()
    {
        ASSERT_NE(peers::ports().imaps, 0) << "test servers not running";
        // Certificate pins are kept in the test's temporary folder and disappear with it.
        tbv::tls::setPinStoreFolder(m_dir.path().toStdString());
        AccountSummary summary;
        // The same id is given to `m_account` and to `messageURL` in `deliverAndSync`; the three
        // must agree for a URL to lead back to this account.
        summary.objectID = 41;
        summary.accountType = kAccountTypeIMAP;
        summary.url = m_account->urlString();
        accounts->list << summary;
        ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
    }
    // Delivers a message to the peer and synchronises the inbox; the new row's x-tbv-message URL
    // (with the server's uid: the peer's Inbox keeps counting uids across the tests of a run), empty
    // on failure.
    QString deliverAndSync(const QByteArray &message)
    {
        // The order matters: the message must be on the server before the sync, and the mailbox
        // list is updated before the messages of INBOX are. EXPECT is used throughout because the
        // ASSERT macros only work in functions that return nothing.
        EXPECT_TRUE(peers::deliver(peers::kUser, message).ok);
        // Held in a member rather than a local, so the session is still there when the test later
        // asks for the message's content.
        m_session = AccountSession::sessionForURL(m_account->urlString() + QStringLiteral("INBOX"));
        EXPECT_TRUE(m_session);
        if (!m_session)
            return {};
        EXPECT_TRUE(waitForCommand(m_session->updateMailboxes().get(), 30s));
        // The command is kept in a variable because `waitForCommand` takes a bare pointer and does
        // not keep it alive.
        auto sync = m_session->updateMessages(QStringLiteral("INBOX"), true);
        EXPECT_TRUE(waitForCommand(sync.get(), 60s));
        DatabaseSessionStore store;
        EXPECT_TRUE(store.open());
        const auto inbox = store.mailboxForURL(m_account->urlString() + QStringLiteral("INBOX"));
        if (!inbox)
            return {};
        const auto rows = store.messagesForMailbox(inbox->id, false);
        // The last row is taken as the one just delivered. Callers check for the empty string
        // before they go on.
        return rows.isEmpty() ? QString() : MessageProtocol::messageURL(41, rows.last().id, rows.last().remoteID);
    }
    // A message of the local folders whose whole source is in its cache file.
    qint64 cachedLocalMessage(const QByteArray &source)
    {
        // Mailboxes of account -1 are the local folders. The source goes into the cache under the
        // mailbox URL and the row's uid, so loading it needs neither a server nor a session.
        const tbv::Ref<SQLMailbox> mailbox = newMailbox(-1);
        const tbv::Ref<SQLMessage> row = newMessage(mailbox->uid(), QStringLiteral("x@example.org"), QStringLiteral("Local"));
        EXPECT_TRUE(test::writeCachedSource(mailbox->url().toString(), row->uid(), source));
        return row->uid();
    }
    static bool load(MessagePage &page, const QString &url, const PageOptions &options = {})
    {
        // Connected before the load begins, so that its end cannot be missed.
        QSignalSpy finished(&page, &QWebEnginePage::loadFinished);
        page.showMessage(url, options);
        // The signal's only argument says whether the load succeeded. The && keeps it from being
        // read after a timeout, when the spy's list is empty.
        return test::pumpUntil([&] { return !finished.isEmpty(); }, 30000ms) && finished.first().first().toBool();
    }
    static QString text(QWebEnginePage &page, bool html = false)
    {
        QString result;
        bool done = false;
        // Both engine calls answer later through this callback, so the loop is pumped until it has
        // run. After a timeout the result is an empty string.
        auto take = [&](const QString &t) {
            result = t;
            done = true;
        };
        if (html)
            page.toHtml(take);
        else
            page.toPlainText(take);
        test::pumpUntil([&] { return done; }, 10000ms);
        return result;
    }
    static bool waitForCommand(TaskCommand *command, std::chrono::milliseconds timeout)
    {
        // The error is looked at only once the command has completed; a timeout and an error both
        // count as failure.
        return test::pumpUntil([command] { return command->completed(); }, timeout) && command->error() == 0;
    }

    QTemporaryDir m_dir;
    // Created along with the fixture, because `customizeRoot` copies it into the root options.
    std::shared_ptr<PeerImapAccount> m_account = std::make_shared<PeerImapAccount>(41);
    AccountSession::Ptr m_session;
};

TEST_F(MessagePageTest, UncachedMessageIsFetchedOnceThenServedFromTheCache)
{
    usePeerAccount();
    const QString url = deliverAndSync(kPlain);
    ASSERT_FALSE(url.isEmpty());

    ProviderTrace first;
    // The provider is asked directly, without a page, because the trace is what tells a fetch from
    // a cache hit. This first request also fills the cache for the ones that follow.
    const std::optional<ProviderAnswer> direct = DataProvider::generateData(MessageProtocol::engineURL(url).toString(), {}, &first);
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->error, 0);
    EXPECT_TRUE(first.fetched) << "not cached after a sync";
    EXPECT_TRUE(QString::fromUtf8(direct->data).contains(QStringLiteral("The figures are final.")));

    MessagePage page;
    // The page load itself is not traced; the traced request after it shows that the source is now
    // in the cache.
    ASSERT_TRUE(load(page, url));
    EXPECT_TRUE(text(page).contains(QStringLiteral("The figures are final.")));
    ProviderTrace second;
    ASSERT_TRUE(DataProvider::generateData(MessageProtocol::engineURL(url).toString(), {}, &second));
    EXPECT_TRUE(second.servedFromCache);
    EXPECT_FALSE(second.fetched) << "the second load needs no session command";

    // A part of the message answers its bytes with the URL's type.
    const std::optional<ProviderAnswer> part =
        DataProvider::generateData(MessageProtocol::engineURL(url + QStringLiteral("&part=2&type=text/csv")).toString());
    ASSERT_TRUE(part);
    EXPECT_EQ(part->mimeType, QStringLiteral("text/csv"));
    // The line end between the two rows arrives as a bare line feed, and none follows 42.
    EXPECT_EQ(part->data, QByteArray("region,total\nnorth,42"));
}

// A whole message asked for as itself (what a message forwarded whole sends) answers its bytes,
// 8-bit text in a charset other than UTF-8 included, whether fetched or from the cache.
TEST_F(MessagePageTest, AWholeMessageAnswersItsOwnBytesFetchedOrCached)
{
    usePeerAccount();
    // The byte E9 is an accented e in ISO-8859-1 but not valid UTF-8 by itself, so a detour
    // through a UTF-8 string would damage it and the checks below would fail. When editing the
    // text, keep hex digits from following \xe9 directly: the compiler would read them as part of
    // the escape.
    const QByteArray latin1 = "From: Alice <alice@example.org>\r\nTo: tbvtest@localhost\r\nSubject: Minutes\r\n"
                              "Message-ID: <raw-bytes@example.org>\r\nMIME-Version: 1.0\r\n"
                              "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                              "Caf\xe9 at ten, r\xe9sum\xe9 after.\r\n";
    const QString url = deliverAndSync(latin1);
    ASSERT_FALSE(url.isEmpty());
    // The same URL is used for both requests, so the only difference between them is where the
    // bytes come from.
    const QString whole = MessageProtocol::engineURL(url + QStringLiteral("&repType=4")).toString();
    ProviderTrace fetched, cached;
    const std::optional<ProviderAnswer> first = DataProvider::generateData(whole, {}, &fetched);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->error, 0);
    EXPECT_TRUE(fetched.fetched);
    EXPECT_EQ(first->mimeType, QStringLiteral("message/rfc822"));
    EXPECT_TRUE(first->data.contains("Message-ID: <raw-bytes@example.org>")) << first->data.constData();
    EXPECT_TRUE(first->data.contains("Caf\xe9 at ten, r\xe9sum\xe9 after.")) << first->data.constData();
    const std::optional<ProviderAnswer> second = DataProvider::generateData(whole, {}, &cached);
    ASSERT_TRUE(second);
    EXPECT_TRUE(cached.servedFromCache);
    // Compares the complete answers, so the cached copy may not differ from the fetched one in a
    // single byte.
    EXPECT_EQ(second->data, first->data);
}

TEST_F(MessagePageTest, MessageGoneFromTheServerShowsTheUnavailablePage)
{
    usePeerAccount();
    const QString url = deliverAndSync(kPlain);
    ASSERT_FALSE(url.isEmpty());
    // Expunged after the sync and before the first load: the row exists locally, its body was not
    // cached, and the server can no longer supply it.
    ASSERT_TRUE(peers::doveadm({QStringLiteral("expunge"), QStringLiteral("-u"), QString::fromLatin1(peers::kUser),
                                QStringLiteral("mailbox"), QStringLiteral("INBOX"), QStringLiteral("all")}).ok);
    MessagePage page;
    // The load itself succeeds, because the error is shown as an ordinary page.
    ASSERT_TRUE(load(page, url));
    EXPECT_EQ(text(page).trimmed(), QStringLiteral("Error: The content of this message is not available."));
}

TEST_F(MessagePageTest, CachedLocalMessageLoadsThroughTheEngineForm)
{
    const qint64 uid = cachedLocalMessage(kPlain);
    MessagePage page;
    ASSERT_TRUE(load(page, MessageProtocol::messageURL(-1, uid, 0)));
    // The account id is the host: -1 as a 32-bit number is four bytes of 255.
    EXPECT_EQ(page.url().host(), QStringLiteral("255.255.255.255.accounts.tbv"));
    EXPECT_TRUE(text(page).contains(QStringLiteral("The figures are final.")));
    const QString html = text(page, true);
    // Looked for in the markup because the type of an attachment element does not appear in the
    // plain text.
    EXPECT_TRUE(html.contains(QStringLiteral("application/x-tbv-msg-attachment"))) << html.toStdString();

    // The next message, and a document of another account, stay in the page's process: a URL
    // without a host would have an opaque origin, and one host per account a site per account; the
    // engine would start a new process (hundreds of milliseconds) for each.
    const qint64 processID = page.renderProcessPid();
    // Zero means that there is no renderer process; the comparisons below would then prove
    // nothing.
    ASSERT_NE(processID, 0);
    ASSERT_TRUE(load(page, MessageProtocol::messageURL(-1, cachedLocalMessage(kPlain), 0)));
    EXPECT_EQ(page.renderProcessPid(), processID);
    EXPECT_TRUE(text(page).contains(QStringLiteral("The figures are final.")));
    // The second argument is the account, 12 here, so this document differs from the messages
    // above in its account.
    const QString other = registerRenderedDocument(QStringLiteral("<p>Another account</p>"), 12);
    ASSERT_TRUE(load(page, other));
    forgetRenderedDocument(other);
    EXPECT_EQ(page.renderProcessPid(), processID);
    EXPECT_TRUE(text(page).contains(QStringLiteral("Another account")));
}

// A local web server that logs every request line to a file.
class LogServer {
public:
    LogServer()
    {
        // Listening on port 0 lets the system choose a free port. The probe is closed before the
        // server starts, so that the server can bind to that port.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
        probe.close();
        QFile picture(dir.path() + QStringLiteral("/picture.png"));
        picture.open(QIODevice::WriteOnly);
        picture.write(QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="));
        picture.close();
        server.setProgram(QStringLiteral("/usr/bin/python3"));
        server.setArguments({QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(port), QStringLiteral("--bind"),
                             QStringLiteral("127.0.0.1"), QStringLiteral("--directory"), dir.path()});
        // Python's http.server writes one line per request to standard error, which makes this
        // file the request log.
        server.setStandardErrorFile(dir.path() + QStringLiteral("/log"));
        server.start();
        // The process needs time before it listens. Each attempt waits up to 100 ms and then
        // sleeps 50 ms, so the loop gives up after about 15 seconds at most.
        for (int i = 0; i < 100; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(100))
                break;
            QThread::msleep(50);
        }
        // The probe connection above is not a request; start the log afresh.
        QThread::msleep(100);
        QFile::resize(dir.path() + QStringLiteral("/log"), 0);
    }
    ~LogServer()
    {
        // The process must have ended before the members are destroyed, since its log and the
        // folder it serves are in `dir`.
        server.kill();
        server.waitForFinished(3000);
    }
    QStringList requests() const
    {
        QFile log(dir.path() + QStringLiteral("/log"));
        log.open(QIODevice::ReadOnly);
        QStringList lines;
        // A log line has the form: address, time, then "GET /picture.png HTTP/1.1" 200 -. Lines
        // without a quoted method, such as start-up messages, are skipped, and the rest are cut at
        // the first quote so that tests can compare the beginning.
        for (const QByteArray &line : log.readAll().split('\n'))
            if (line.contains("\"GET ") || line.contains("\"POST ") || line.contains("\"HEAD "))
                lines << QString::fromUtf8(line.mid(line.indexOf('"')));
        return lines;
    }
    // Serves as the web root and also holds the log. Being declared first, it is destroyed last,
    // after the process object.
    QTemporaryDir dir;
    QProcess server;
    quint16 port = 0;
};

TEST_F(MessagePageTest, HostileMessageLoadsNothingFromOutsideUntilAllowedThenOnlyItsPicture)
{
    LogServer web;
    QFile fixture(tbv::test::fixturePath(u"/web/hostile.eml"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    QByteArray source = fixture.readAll();
    // The port is known only once the server runs, so the fixture carries a placeholder for it.
    source.replace("PORT", QByteArray::number(web.port));
    const qint64 uid = cachedLocalMessage(source);
    const QString url = MessageProtocol::messageURL(-1, uid, 0);

    MessagePage page;
    ASSERT_TRUE(load(page, url));
    test::pumpFor(1500ms); // late loads (refresh, frames) would come now
    EXPECT_TRUE(web.requests().isEmpty()) << web.requests().join(u'\n').toStdString();
    EXPECT_TRUE(text(page).contains(QStringLiteral("Hostile body")));
    EXPECT_NE(page.title(), QStringLiteral("scripted")) << "page scripts never run";
    // Requests for the message scheme do not reach the web server, so its log cannot show them;
    // the observer's log can.
    for (const QString &reached : s_handlerLog.take())
        EXPECT_FALSE(reached.contains(QStringLiteral("message=999999"))) << "another message's part";
    EXPECT_EQ(page.url(), MessageProtocol::engineURL(url)) << "no refresh navigated away";

    // Allowing remote content loads the page again. The spy can be connected after the call
    // because the finish is delivered only when the loop is pumped.
    page.allowRemoteContent();
    QSignalSpy finished(&page, &QWebEnginePage::loadFinished);
    ASSERT_TRUE(test::pumpUntil([&] { return !finished.isEmpty(); }, 30000ms));
    // Gives stray requests time to arrive before they are counted, as a second one would break the
    // limit of one.
    test::pumpFor(1500ms);
    const QStringList requests = web.requests();
    ASSERT_EQ(requests.size(), 1) << requests.join(u'\n').toStdString();
    // The space after the path rules out a longer path or a query.
    EXPECT_TRUE(requests.first().startsWith(QStringLiteral("\"GET /picture.png "))) << requests.first().toStdString();
}

TEST_F(MessagePageTest, JunkNeverLoadsRemoteContent)
{
    LogServer web;
    const QByteArray source = "From: a@x.org\r\nSubject: j\r\nContent-Type: text/html\r\n\r\n<p>junk</p><img src=\"http://127.0.0.1:"
                              + QByteArray::number(web.port) + "/picture.png\">\r\n";
    MessagePage page;
    PageOptions options;
    // Both options are set on purpose: junk has to win over the permission.
    options.remoteContentAllowed = true;
    options.junk = true;
    ASSERT_TRUE(load(page, MessageProtocol::messageURL(-1, cachedLocalMessage(source), 0), options));
    // A request could still come after the load has finished, so the log is read only after a
    // pause.
    test::pumpFor(800ms);
    EXPECT_TRUE(web.requests().isEmpty());
}

TEST_F(MessagePageTest, ClickedLinksGoToTheirHandlersOthersAreRefused)
{
    QList<QUrl> external, compose;
    // The handlers are static and capture the two local lists by reference, so they are cleared
    // below before the lists go out of scope.
    MessagePage::setLinkHandlers([&](const QUrl &u) { external << u; }, [&](const QUrl &u) { compose << u; });
    MessagePage::routeClickedLink(QUrl(QStringLiteral("https://example.org/a")));
    MessagePage::routeClickedLink(QUrl(QStringLiteral("mailto:ann@example.org")));
    MessagePage::routeClickedLink(QUrl(QStringLiteral("javascript:alert(1)")));
    MessagePage::routeClickedLink(QUrl(QStringLiteral("file:///etc/passwd")));
    MessagePage::setLinkHandlers({}, {});
    // Comparing whole lists also shows that the javascript: and file: links reached neither
    // handler.
    EXPECT_EQ(external, QList<QUrl>{QUrl(QStringLiteral("https://example.org/a"))});
    EXPECT_EQ(compose, QList<QUrl>{QUrl(QStringLiteral("mailto:ann@example.org"))});
}

} // namespace
