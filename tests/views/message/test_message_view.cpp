// Message views in a real engine: the find bar by keys (count, wrap, the miss that beeps), keyboard
// scrolling distances, the remote-content banner against a local web server's log, junk, marking read
// after the delay, view source, a message in its template, calendar and web links, and the viewer
// window's delete flows, restore and saved state.
#include "support/EventLoop.h"
#include "support/StoreFixture.h"
#include "support/WebTestSupport.h"

#include "views/message/FindHighlightView.h"
#include "views/message/MessageHeadersView.h"
#include "views/message/MessagePaneManager.h"
#include "views/message/MessageScrollView.h"
#include "views/message/MessageView.h"
#include "views/message/MessageViewerManager.h"
#include "views/toolbox/TBVToolboxView.h"
#include "views/message/TemplateManager.h"

#include "content/MessageCacheManager.h"
#include "core/MailFlags.h"
#include "core/MessagesChange.h"
#include "core/NotificationNames.h"
#include "core/SessionCommands.h"
#include "database/SQLMailbox.h"
#include "models/Controllers.h"
#include "platform/UserDefaults.h"
#include "platform/NotificationCenter.h"
#include "core/TBVPrefs.h"
#include "shell/Alerts.h"
#include "web/MessagePage.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QProcess>
#include <QScreen>
#include <QTcpServer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include "support/TestPaths.h"

using namespace tbv;
using namespace tbv::views;
using tbv::test::pumpFor;
using tbv::test::pumpUntil;
using namespace std::chrono_literals;

namespace {

// Builds a whole message source. The extra headers are spliced in directly before Date, so each
// must end with its own CRLF, as in "X-Mail-Template: Stationery\r\n". The empty line before the
// body ends the headers.
QByteArray htmlMessage(const QByteArray &subject, const QByteArray &body, const QByteArray &extraHeaders = {})
{
    return "From: Alice <alice@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: " + subject + "\r\n" + extraHeaders
           + "Date: Mon, 14 Dec 2026 08:00:00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
           + body + "\r\n";
}

// Fixture for the tests that use a store: a mailbox, a cache folder of its own, known preferences
// and a count of beeps. Tests show messages either in a bare MessagePaneManager or in a whole
// window through OpenViewer.
class MessageViewTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        MessageCacheManager::setCacheRootPath(m_dir.path() + QStringLiteral("/cache"));
        // Several tests change these settings and leave them changed, so each test starts by
        // removing them and gets the defaults.
        for (const char *key : {"markMessageSeenTimeout", "DisplayRemoteImagesInHTMLEnabled", MessageViewerManager::kLastActiveKey})
            UserDefaults::standard().remove(QLatin1String(key));
        // Without smooth scrolling a key press moves the page in one step, which lets a test
        // compare exact positions. The scrolling test turns it on for a while.
        UserDefaults::standard().setObject("SmoothScrollingInMessagePane", false);
        // The handler refers to this fixture and is held statically, so TearDown has to take it
        // out again before the fixture goes.
        shell::Alerts::setBeepHandlerForTesting([this] { ++m_beeps; });
        m_mailbox = newMailbox(-1);
    }
    void TearDown() override
    {
        shell::Alerts::setBeepHandlerForTesting({});
        // These two are also taken out here because DeleteFlowsOfTheViewer leaves in place
        // handlers that refer to its own local variables.
        shell::Alerts::setHandlerForTesting({});
        MessageViewerManager::setDeleteHandler({});
        // The account records the messages looked up go before the process's statics do.
        releaseSharedControllers();
        StoreTest::TearDown();
    }
    // The subject given here goes into the database row, while the Subject header is part of
    // source. The two may differ, and the template test uses that to tell which one is shown.
    TBVMessagePtr stored(const QByteArray &source, const QString &subject = "Plans", quint32 flags = 0)
    {
        const tbv::Ref<SQLMessage> row = newMessage(m_mailbox->uid(), "Alice <alice@example.org>", subject, flags, "Bob <bob@example.org>");
        EXPECT_TRUE(test::writeCachedSource(m_mailbox->url().toString(), row->uid(), source));
        return MessagePaneManager::messageForUID(row->uid());
    }
    // Shows the message in the pane and waits for its load.
    static bool showAndWait(MessagePaneManager &pane, const TBVMessagePtr &m)
    {
        bool loaded = false;
        // Connected before the message is displayed, so a quick load is not missed, and
        // disconnected before returning because the lambda writes to a local variable.
        auto c = QObject::connect(&pane, &MessagePaneManager::messageLoaded, [&] { loaded = true; });
        pane.displayMessage(m);
        const bool ok = pumpUntil([&] { return loaded; }, 20s);
        QObject::disconnect(c);
        pumpFor(100ms);
        return ok;
    }
    // The engine hands over the text through a callback, so events are pumped until it has come.
    // Without an answer within five seconds the result is an empty string.
    static QString pageText(MessageView *view)
    {
        QString text;
        bool done = false;
        view->page()->toPlainText([&](const QString &t) {
            text = t;
            done = true;
        });
        pumpUntil([&] { return done; }, 5s);
        return text;
    }
    // Runs a script in the shown page and waits for its value in the same way. Without an answer
    // the value is an invalid QVariant, which reads as 0 or as an empty string.
    static QVariant isolated(MessageView *view, const QString &script)
    {
        QVariant value;
        bool done = false;
        view->page()->runIsolated(script, [&](const QVariant &v) {
            value = v;
            done = true;
        });
        pumpUntil([&] { return done; }, 5s);
        return value;
    }

    QTemporaryDir m_dir;
    tbv::Ref<SQLMailbox> m_mailbox;
    int m_beeps = 0;
};

// A viewer window of the message, shown and active, its message loaded.
struct OpenViewer {
    std::unique_ptr<MessageViewerManager> viewer;
    explicit OpenViewer(const TBVMessagePtr &m)
    {
        viewer.reset(new MessageViewerManager);
        // The viewer is registered by plain pointer; ownership stays with the unique_ptr, so the
        // viewer goes when the OpenViewer leaves its scope.
        MessageViewerManager::addMessageViewer(viewer.get());
        bool loaded = false;
        QObject::connect(viewer->messagePaneManager(), &MessagePaneManager::messageLoaded, [&] { loaded = true; });
        viewer->window()->resize(800, 600);
        viewer->openWithMessage(m);
        (void)QTest::qWaitForWindowActive(viewer->window()); // offscreen windows need not become active
        pumpUntil([&] { return loaded; }, 20s);
        pumpFor(100ms);
    }
    MessageView *view() const { return viewer->messagePaneManager()->messageView(); }
};

} // namespace

TEST_F(MessageViewTest, FindByKeysCountsWrapsAndBeepsOnlyForTheBar)
{
    OpenViewer open(stored(htmlMessage("Plans", "<p>one needle here</p><p>second Needle there</p><p>and a third NEEDLE</p>")));
    MessageView *view = open.view();
    QWidget *window = open.viewer->window();
    int searches = 0;
    QObject::connect(view, &MessageView::searchFinished, [&] { ++searches; });
    // Callers read the counter before they press the key or button. A search that ends while the
    // click is still being handled then counts too, instead of being waited for in vain.
    auto waitSearch = [&](int before) { return pumpUntil([&] { return searches > before; }, 5s); };

    // The key goes to the window, not to the message view, so this also checks that the window
    // passes Ctrl+F on to the find bar.
    QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(view->findViewOpen());
    ASSERT_TRUE(pumpUntil([&] { return !view->findViewSliding(); }, 2s));
    EXPECT_TRUE(view->findSearchField()->hasFocus());
    QTest::keyClicks(view->findSearchField(), "needle");
    int before = searches;
    QTest::keyClick(view->findSearchField(), Qt::Key_Return);
    ASSERT_TRUE(waitSearch(before));
    // The body has needle, Needle and NEEDLE, so three matches mean that letter case is ignored.
    // Each has a rectangle in the highlight view.
    EXPECT_EQ(view->findStatusField()->text(), "3 matches");
    EXPECT_EQ(view->currentMatch(), 1);
    EXPECT_TRUE(view->isHighlighted());
    EXPECT_EQ(view->highlightView()->textRects().size(), 3);

    std::vector<int> sequence;
    // Three steps forward and one back, starting on match 1: 2, then 3, then round to 1, then back
    // round to 3.
    for (QToolButton *button : {view->findNextButton(), view->findNextButton(), view->findNextButton(), view->findPreviousButton()}) {
        before = searches;
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(waitSearch(before));
        sequence.push_back(view->currentMatch());
    }
    EXPECT_EQ(sequence, (std::vector<int>{2, 3, 1, 3})) << "next and previous wrap";
    EXPECT_EQ(m_beeps, 0);

    // A word of the headers only: found there (highlighted), not "Not found".
    view->findSearchField()->setText("Plans");
    before = searches;
    QTest::keyClick(view->findSearchField(), Qt::Key_Return);
    ASSERT_TRUE(waitSearch(before));
    EXPECT_EQ(view->findStatusField()->text(), "1 match");
    EXPECT_EQ(m_beeps, 0);

    view->findSearchField()->setText("absent words");
    before = searches;
    QTest::keyClick(view->findSearchField(), Qt::Key_Return);
    ASSERT_TRUE(waitSearch(before));
    EXPECT_EQ(view->findStatusField()->text(), "Not found");
    // The first beep of the test. It comes with a search started from the bar's own field that
    // finds nothing, and the earlier highlighting is gone as well.
    EXPECT_EQ(m_beeps, 1);
    EXPECT_FALSE(view->isHighlighted());
    before = searches;
    // The argument is the sender. With the view itself as sender, and not the search field, the
    // same miss stays silent.
    view->find(view); // as after a new message loads
    ASSERT_TRUE(waitSearch(before));
    EXPECT_EQ(m_beeps, 1) << "a repeat after a load does not beep";

    // An empty search string clears the status text at once, so there is no finished search to
    // wait for here.
    view->findSearchField()->setText(QString());
    view->find(view->findSearchField());
    EXPECT_EQ(view->findStatusField()->text(), "");

    // The bar closes with a slide, so its closed state is waited for rather than read straight
    // after the key.
    QTest::keyClick(view->findSearchField(), Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return !view->findViewOpen(); }, 2s));
}

TEST_F(MessageViewTest, ThousandMatchesShownButEveryOccurrenceReached)
{
    // 1500 occurrences in one paragraph, well over the 1000 that the status text reports.
    QByteArray body;
    for (int i = 0; i < 1500; ++i)
        body += "hay needle ";
    OpenViewer open(stored(htmlMessage("Many", "<p>" + body + "</p>")));
    MessageView *view = open.view();
    int searches = 0;
    QObject::connect(view, &MessageView::searchFinished, [&] { ++searches; });
    view->openFindViewWithSearchString("needle", view->findSearchField());
    ASSERT_TRUE(pumpUntil([&] { return searches > 0; }, 10s));
    EXPECT_EQ(view->findStatusField()->text(), "1000 matches");
    // The full count is kept apart from the number shown: the status stops at 1000 while stepping
    // works with all 1500.
    EXPECT_EQ(view->lastMatchCount(), 1500);
    // The engine goes on marking the matches for a moment after it answered; a step asked before that
    // ends can start from the first match again on a busy machine.
    pumpFor(300ms);
    const int before = searches;
    view->findPrevious(view->findPreviousButton());
    ASSERT_TRUE(pumpUntil([&] { return searches > before; }, 10s));
    // Match 1500 lies beyond the 1000 shown, so reaching it in one step back proves that stepping
    // is not held to the shown ones.
    EXPECT_EQ(view->currentMatch(), 1500) << "backward from the first reaches the last";
}

TEST_F(MessageViewTest, KeyboardScrollingDistances)
{
    QByteArray body;
    for (int i = 0; i < 300; ++i)
        body += "<p>line " + QByteArray::number(i) + "</p>";
    MessagePaneManager pane;
    MessageView *view = pane.messageView();
    view->resize(700, 300);
    view->show();
    ASSERT_TRUE(showAndWait(pane, stored(htmlMessage("Tall", body))));
    // The expected distances below are worked out from this height, so the test stops here if the
    // page does not get the full 300 pixels.
    ASSERT_EQ(view->scrollContentHeight(), 300);
    // Where the web view has a focus proxy, that inner widget is the one that takes the keys, so
    // events are sent to it directly.
    QWidget *target = view->webView()->focusProxy() ? view->webView()->focusProxy() : view->webView();

    QTest::keyClick(target, Qt::Key_PageDown);
    EXPECT_TRUE(pumpUntil([&] { return view->scrollPosition().y() >= 284; }, 3s));
    // A page down moves by the visible height less 16 pixels: 300 - 16 = 284. The last 16 pixels
    // stay in view.
    EXPECT_DOUBLE_EQ(view->scrollPosition().y(), 284);
    EXPECT_EQ(view->lastScrollSteps(), 1);
    // The headers follow the page.
    EXPECT_EQ(view->headersView()->y(), -284);

    UserDefaults::standard().setObject("SmoothScrollingInMessagePane", true);
    QTest::keyClick(target, Qt::Key_PageDown);
    // The numbers fit steps of 8 pixels: 284 / 8 = 35.5 is rounded up to 36 steps, and 36 * 8 =
    // 288. Hence the target of 284 + 288 below, a little more than an unsmoothed page.
    EXPECT_EQ(view->lastScrollSteps(), 36);
    EXPECT_TRUE(pumpUntil([&] { return view->scrollPosition().y() >= 284 + 288; }, 3s)) << view->scrollPosition().y();
    QTest::keyClick(target, Qt::Key_PageDown, Qt::AltModifier);
    EXPECT_EQ(view->lastScrollSteps(), 1) << "Alt turns smooth scrolling off";
    UserDefaults::standard().setObject("SmoothScrollingInMessagePane", false);

    QTest::keyClick(target, Qt::Key_Home);
    // Reaching the very top first makes the next check exact: one press of Down from 0 lands on
    // 16.
    EXPECT_TRUE(pumpUntil([&] { return view->scrollPosition().y() == 0; }, 3s));
    QTest::keyClick(target, Qt::Key_Down);
    EXPECT_TRUE(pumpUntil([&] { return view->scrollPosition().y() == 16; }, 3s));
}

// Adds a small web server on this machine that offers one picture. What the server logs is the
// evidence of whether the engine asked for remote content.
class RemoteContentTest : public MessageViewTest {
protected:
    void SetUp() override
    {
        MessageViewTest::SetUp();
        QTcpServer probe;
        // Listening without naming a port lets the system choose a free one. The probe is closed
        // again so that the server can bind the same number.
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        m_port = probe.serverPort();
        probe.close();
        QFile picture(m_site.filePath("pic.png"));
        ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
        // A real picture is needed, because shownPictures() counts an image only when the engine
        // could decode it and so knows its width.
        QImage(4, 4, QImage::Format_RGB32).save(&picture, "PNG");
        picture.close();
        m_server.setWorkingDirectory(m_site.path());
        // Python's http.server writes a line for each request to its error output. Kept separate,
        // that channel can be read as the log.
        m_server.setProcessChannelMode(QProcess::SeparateChannels);
        m_server.start("python3", {"-m", "http.server", QString::number(m_port), "--bind", "127.0.0.1"});
        ASSERT_TRUE(m_server.waitForStarted(5000));
        // A started process is not yet a listening one. Each round tries a new socket until a
        // connection succeeds, and sends no request over it.
        ASSERT_TRUE(pumpUntil([&] {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, m_port);
            return s.waitForConnected(200);
        }, 10s));
        pumpFor(200ms);
        // Whatever was written during the start is dropped, so each test begins with a count of
        // zero.
        m_log.clear();
        m_server.readAllStandardError();
    }
    void TearDown() override
    {
        // The server is stopped before the base class cleans up and before its working folder is
        // removed with the fixture.
        m_server.kill();
        m_server.waitForFinished(3000);
        MessageViewTest::TearDown();
    }
    // Adds the output that has come since the last call to m_log and counts over the whole log.
    // The result is therefore the total since SetUp, not the number of new requests.
    int requests()
    {
        m_log += QString::fromUtf8(m_server.readAllStandardError());
        return int(m_log.count("GET /pic.png"));
    }
    // Each message names a picture of its own unless the test names one: the engine remembers
    // pictures between messages (see the test of remembered pictures).
    QByteArray remoteMessage(int picture = 0)
    {
        // The number in the query makes each URL different for the engine, while the server still
        // serves the same file. Passing 0 takes the next number of a counter that starts at 1; the
        // numbers from 1000 up used by another test stay clear of it.
        return htmlMessage("Remote", "<p>Look:</p><img src=\"http://127.0.0.1:" + QByteArray::number(m_port) + "/pic.png?n="
                                         + QByteArray::number(picture ? picture : ++m_pictures) + "\">");
    }
    // An image has a naturalWidth above 0 only once its data has been decoded, so blocked and
    // missing pictures are not counted.
    static int shownPictures(MessageView *view)
    {
        return isolated(view, "Array.prototype.filter.call(document.images, function(i){return i.naturalWidth>0;}).length").toInt();
    }
    QTemporaryDir m_site;
    QProcess m_server;
    QString m_log;
    quint16 m_port = 0;
    int m_pictures = 0;
};

TEST_F(RemoteContentTest, BannerButtonLoadsRemoteContentForThisMessageOnly)
{
    MessagePaneManager pane;
    MessageView *view = pane.messageView();
    view->resize(700, 500);
    view->show();
    const TBVMessagePtr remote = stored(remoteMessage());
    ASSERT_TRUE(showAndWait(pane, remote));
    EXPECT_TRUE(view->remoteImagesViewShown());
    EXPECT_FALSE(view->junkViewShown());
    // Time for a stray request to arrive; a count of zero taken right after the load would prove
    // little.
    pumpFor(500ms);
    EXPECT_EQ(requests(), 0) << m_log.toStdString();

    bool loaded = false;
    QObject::connect(&pane, &MessagePaneManager::messageLoaded, [&] { loaded = true; });
    QTest::mouseClick(view->remoteImagesButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return loaded; }, 20s));
    // The button loads the message again with remote content allowed. The server's log line may
    // arrive after the load signal, so the single request is waited for.
    EXPECT_TRUE(pumpUntil([&] { return requests() == 1; }, 5s)) << m_log.toStdString();
    EXPECT_FALSE(view->remoteImagesViewShown());
    EXPECT_TRUE(view->wantRemoteImages());

    // The reload is let finish: a load superseded by the next message's would report its end first.
    loaded = false;
    pane.reloadCurrentMessage();
    // Read straight after the call, before the new load has ended: the reload must not reset the
    // choice even for a moment.
    EXPECT_TRUE(view->wantRemoteImages()) << "a reload of the same message keeps the choice";
    ASSERT_TRUE(pumpUntil([&] { return loaded; }, 20s));
    EXPECT_FALSE(view->remoteImagesViewShown());
    // This message names another picture, so nothing remembered from the first can take part in
    // what the banner shows.
    ASSERT_TRUE(showAndWait(pane, stored(remoteMessage())));
    EXPECT_FALSE(view->wantRemoteImages()) << "another message starts from the preference";
    EXPECT_TRUE(view->remoteImagesViewShown());
}

TEST_F(RemoteContentTest, APictureRememberedFromAnAllowedMessageIsNotShownInAnother)
{
    MessagePaneManager pane;
    MessageView *view = pane.messageView();
    view->resize(700, 500);
    view->show();
    // The engine may answer the second message's picture from its memory of the first, without a
    // request: it must not show it, and the banner must still offer it.
    for (int round = 0; round < 6; ++round) {
        // Both messages of a round use this number and so the same URL, while each round has a new
        // one and begins with a picture the engine has not seen.
        const int picture = 1000 + round;
        UserDefaults::standard().setObject("DisplayRemoteImagesInHTMLEnabled", true);
        const TBVMessagePtr allowed = stored(remoteMessage(picture));
        ASSERT_TRUE(showAndWait(pane, allowed));
        // The picture must really have been decoded here, otherwise the second half of the round
        // would have nothing remembered to guard against.
        ASSERT_TRUE(pumpUntil([&] { return shownPictures(view) == 1; }, 5s)) << "round " << round;
        UserDefaults::standard().setObject("DisplayRemoteImagesInHTMLEnabled", false);
        bool loaded = false;
        auto c = QObject::connect(&pane, &MessagePaneManager::messageLoaded, [&] { loaded = true; });
        // With the preference now off, the message that was allowed its picture is loaded again,
        // so the pane goes on to the next message from a state where remote content is no longer
        // wanted.
        pane.reloadCurrentMessage();
        ASSERT_TRUE(pumpUntil([&] { return loaded; }, 20s));
        QObject::disconnect(c);
        ASSERT_TRUE(showAndWait(pane, stored(remoteMessage(picture))));
        // The banner may come a little after the load signal, so it is waited for instead of being
        // read once.
        EXPECT_TRUE(pumpUntil([&] { return view->remoteImagesViewShown(); }, 2s)) << "round " << round;
        EXPECT_EQ(shownPictures(view), 0) << "round " << round;
    }
}

TEST_F(RemoteContentTest, JunkShowsItsBannerAndLoadsNoPicture)
{
    MessagePaneManager pane;
    MessageView *view = pane.messageView();
    view->resize(700, 500);
    view->show();
    // Remote content is allowed by preference here, so only the junk flag can be what holds the
    // picture back.
    UserDefaults::standard().setObject("DisplayRemoteImagesInHTMLEnabled", true);
    ASSERT_TRUE(showAndWait(pane, stored(remoteMessage(), "Junk", kMessageJunk)));
    EXPECT_TRUE(view->junkViewShown());
    EXPECT_FALSE(view->remoteImagesViewShown());
    // Even the explicit command must not override junk. The pause after it gives a wrongly allowed
    // request time to show up in the log.
    pane.loadRemoteImagesCommand();
    pumpFor(1s);
    EXPECT_EQ(requests(), 0) << m_log.toStdString();
    const QVariant loadedPictures = isolated(view, "Array.prototype.filter.call(document.images, function(i){return i.naturalWidth>0;}).length");
    EXPECT_EQ(loadedPictures.toInt(), 0);
}

TEST_F(MessageViewTest, MarkedReadAfterTheDelayUnlessAnotherCameFirst)
{
    MessagePaneManager pane;
    pane.messageView()->resize(600, 400);
    QList<qint64> marked;
    QObject::connect(&pane, &MessagePaneManager::messageMarkedRead, [&](const TBVMessagePtr &m) { marked << m->uid(); });
    const TBVMessagePtr first = stored(htmlMessage("First", "<p>first</p>"));
    const TBVMessagePtr second = stored(htmlMessage("Second", "<p>second</p>"));
    pane.displayMessage(first);
    // Displayed without waiting for the first message, which is thereby replaced before its delay
    // could run out.
    pane.displayMessage(second);
    ASSERT_TRUE(pumpUntil([&] { return !marked.isEmpty(); }, 20s));
    pumpFor(500ms);
    // The extra half second before this check gives a late mark for the first message the chance
    // to appear and fail the comparison.
    EXPECT_EQ(marked, QList<qint64>{second->uid()}) << "the first was glanced at for less than the delay";

    UserDefaults::standard().setObject("markMessageSeenTimeout", 1);
    marked.clear();
    // The first message can be used again because it was not marked above. The longer delay now
    // leaves time to see the timer pending before it fires.
    ASSERT_TRUE(showAndWait(pane, first));
    EXPECT_TRUE(pane.markTimerPending());
    pumpFor(500ms);
    // At least 600 ms have passed since the load, 100 of them inside showAndWait(), and the
    // message must still be unmarked.
    EXPECT_TRUE(marked.isEmpty());
    EXPECT_TRUE(pumpUntil([&] { return !marked.isEmpty(); }, 3s));
}

TEST_F(MessageViewTest, ViewSourceShowsTheRawMessage)
{
    MessagePaneManager pane;
    pane.messageView()->resize(600, 400);
    // The angle brackets are the point: put into the page as markup, the word between them would
    // vanish from the text read back.
    const TBVMessagePtr m = stored(htmlMessage("Source <check>", "<p>rendered <b>body</b></p>"), "Source <check>");
    ASSERT_TRUE(showAndWait(pane, m));
    // In the ordinary display the headers belong to a view of their own, so the page's text does
    // not hold them.
    EXPECT_FALSE(pageText(pane.messageView()).contains("Subject: Source"));
    bool loaded = false;
    QObject::connect(&pane, &MessagePaneManager::messageLoaded, [&] { loaded = true; });
    pane.toggleViewSource();
    // Switching to source and back is a load of the page each time, so both directions wait for
    // the signal again.
    ASSERT_TRUE(pumpUntil([&] { return loaded; }, 20s));
    EXPECT_TRUE(pane.isDisplayedAsSource());
    const QString text = pageText(pane.messageView());
    EXPECT_TRUE(text.contains("Subject: Source <check>")) << text.toStdString();
    EXPECT_TRUE(text.contains("<p>rendered <b>body</b></p>")) << "the markup is shown as text";
    EXPECT_EQ(pane.headersView()->height(), 0) << "the source carries its own headers";
    loaded = false;
    pane.toggleViewSource();
    ASSERT_TRUE(pumpUntil([&] { return loaded; }, 20s));
    EXPECT_FALSE(pane.isDisplayedAsSource());
    EXPECT_GT(pane.headersView()->height(), 0);
}

// Addresses and URLs of the shown text become links, except in the source of a message over
// 256 KiB; the same message rendered still gets them.
TEST_F(MessageViewTest, SourceOver256KiBIsLeftWithoutLinks)
{
    MessagePaneManager pane;
    MessageView *view = pane.messageView();
    view->resize(600, 400);
    // A filler line has 27 bytes. Ten of them make a small message, while 12000 make 324000 bytes,
    // over the limit of 262144. The last case has the same size but is rendered, which shows that
    // size alone does not stop the links.
    const struct {
        const char *name;
        int fillerLines;
        bool source;
        bool linked;
    } cases[] = {
        {"small source", 10, true, true},
        {"source over 256 KiB", 12000, true, false},
        {"rendered over 256 KiB", 12000, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray source = htmlMessage("Links", "<p>Visit http://example.org/page today.</p><pre>"
                                                           + QByteArray("filler line of the message\n").repeated(c.fillerLines)
                                                           + "</pre>");
        const TBVMessagePtr m = stored(source, "Links");
        // The test sets the row's size from the source itself, and the check after it makes sure
        // the message reports that size before anything depends on it.
        m->sqlMessage()->setSize(quint64(source.size()));
        ASSERT_EQ(qint64(m->size()), source.size());
        bool loaded = false;
        auto connection = QObject::connect(&pane, &MessagePaneManager::messageLoaded, [&] { loaded = true; });
        if (c.source)
            pane.displayMessageSource(m);
        else
            pane.displayMessage(m);
        ASSERT_TRUE(pumpUntil([&] { return loaded; }, 30s));
        QObject::disconnect(connection);
        // Counts links by the start of their address, since the page holds the URL only as plain
        // text and a link to it must have been added.
        const QString links = "Array.prototype.filter.call(document.links, function(a){return a.href.indexOf('http://example.org/page')==0;}).length";
        bool linked = false;
        if (c.linked) {
            // Links may be added after the load signal, so the positive case polls. The negative
            // case cannot, and waits a fixed time instead.
            linked = pumpUntil([&] { return isolated(view, links).toInt() > 0; });
        } else {
            pumpFor(1500ms); // a link made late would show by now
            linked = isolated(view, links).toInt() > 0;
        }
        EXPECT_EQ(linked, c.linked);
        if (c.source) {
            // Without this, a page that failed to show the source at all would also pass as one
            // without links.
            EXPECT_TRUE(pageText(view).contains("Subject: Links")) << "the source is shown";
        }
    }
}

TEST_F(MessageViewTest, TemplateMergeKeepsTheSubjectAsText)
{
    // The folder holds one template with a page and a style sheet, and beside the template a file
    // that its page refers to through a path leading out of the folder.
    QTemporaryDir templates;
    QDir(templates.path()).mkpath("Stationery");
    QFile page(templates.filePath("Stationery/template.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<html><head><link rel=\"stylesheet\" href=\"style.css\"></head><body>"
               "<h1 id=\"mailSubject\">subject</h1><div id=\"mailDate\">date</div>"
               "<div id=\"content\" MAILCONTENT=\"body\">template text</div><img id=\"out\" src=\"../outside.png\"></body></html>");
    page.close();
    QFile css(templates.filePath("Stationery/style.css"));
    ASSERT_TRUE(css.open(QIODevice::WriteOnly));
    css.write("h1 { color: rgb(1, 2, 3); }");
    css.close();
    QFile outside(templates.filePath("outside.png"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("not for the page");
    outside.close();
    TemplateManager::setTemplatesFolder(templates.path());
    EXPECT_FALSE(TemplateManager::templateFolder("../Stationery"));
    // This name would lead back into the right folder if it were resolved, yet it is refused as
    // well: a way up inside the name is enough.
    EXPECT_FALSE(TemplateManager::templateFolder("Stationery/../Stationery"));
    EXPECT_TRUE(TemplateManager::templateFolder("Stationery"));
    const QString document = *TemplateManager::templateDocument("Stationery");
    // The link to the style sheet has been replaced by the sheet's own text, while the path
    // leading outside stays as it was written.
    EXPECT_TRUE(document.contains("<style>h1 { color: rgb(1, 2, 3); }</style>"));
    EXPECT_TRUE(document.contains("src=\"../outside.png\"")) << "nothing outside the template's folder is read";

    MessagePaneManager pane;
    MessageView *view = pane.messageView();
    view->resize(600, 400);
    // The X-Mail-Template header selects the template. The row's subject ends in "& more" and the
    // header's does not, so the heading compared below can only come from the row.
    const TBVMessagePtr m = stored(htmlMessage("<b>Plans</b>", "<div id=\"content\" mailcontent=\"body\">Hello from the message</div>",
                                               "X-Mail-Template: Stationery\r\n"),
                                   "<b>Plans</b> & more");
    // A local message has no session that fetches headers: the cache gives them at once.
    ASSERT_TRUE(showAndWait(pane, m));
    EXPECT_TRUE(pane.hasTemplate());
    EXPECT_EQ(isolated(view, "document.getElementById('mailSubject').textContent").toString(), "<b>Plans</b> & more");
    // No child elements means that the tags in the subject became characters of the text and not a
    // bold element.
    EXPECT_EQ(isolated(view, "document.getElementById('mailSubject').children.length").toInt(), 0);
    // The template's block with the same MAILCONTENT name has had its text replaced by the
    // message's.
    EXPECT_EQ(isolated(view, "document.getElementById('content').textContent").toString(), "Hello from the message");
    EXPECT_EQ(isolated(view, "getComputedStyle(document.getElementById('mailSubject')).color").toString(), "rgb(1, 2, 3)");
    // The form of the date is left open; the test only asks that the template's placeholder is
    // gone.
    EXPECT_NE(isolated(view, "document.getElementById('mailDate').textContent").toString(), "date");
    // The folder is a static setting, and the temporary one is about to be removed, so it is reset
    // before the test ends.
    TemplateManager::setTemplatesFolder(QString());
}

TEST_F(MessageViewTest, CalendarAndWebLinksLeaveTheMessageShown)
{
    QStringList events;
    // Takes the place of opening the calendar file. The file is read inside the call, so the test
    // does not depend on how long it exists.
    MessageView::setCalendarOpener([&](const QString &file) {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        events << QString::fromUtf8(f.readAll());
    });
    QList<QUrl> external;
    web::MessagePage::setLinkHandlers([&](const QUrl &url) { external << url; }, {});
    MessagePaneManager pane;
    MessageView *view = pane.messageView();
    view->resize(700, 500);
    view->show();
    const TBVMessagePtr m = stored(htmlMessage("Lunch \"Thursday\"; bring, things",
                                               "<p><a id=\"web\" href=\"http://example.org/menu\">menu</a></p>"
                                               "<p><a id=\"day\" href=\"x-tbv-date://ical?date=12-24-2026\">the party</a></p>"),
                                   "Lunch \"Thursday\"; bring, things");
    ASSERT_TRUE(showAndWait(pane, m));
    QWidget *target = view->webView()->focusProxy() ? view->webView()->focusProxy() : view->webView();
    // Clicks the middle of an element. The script's rectangle is relative to the page's visible
    // area and is used as a position in the widget, which fits because the page is neither
    // scrolled nor zoomed here.
    auto clickOn = [&](const char *id) {
        const QVariantList r = isolated(view, QStringLiteral("(function(){var b=document.getElementById('%1').getBoundingClientRect();"
                                                             "return [b.left+b.width/2,b.top+b.height/2];})()")
                                                  .arg(id))
                                   .toList();
        ASSERT_EQ(r.size(), 2);
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(int(r[0].toDouble()), int(r[1].toDouble())));
    };
    clickOn("web");
    EXPECT_TRUE(pumpUntil([&] { return !external.isEmpty(); }, 5s));
    EXPECT_EQ(external.value(0), QUrl("http://example.org/menu"));
    // Finding the second link still in place shows that the first click was handed to the handler
    // and did not navigate the page away.
    EXPECT_EQ(isolated(view, "document.getElementById('day').getAttribute('href')").toString(), "x-tbv-date://ical?date=12-24-2026");
    clickOn("day");
    EXPECT_TRUE(pumpUntil([&] { return !events.isEmpty(); }, 5s));
    // The link's date is read as month, day, year, so 12-24-2026 becomes 20261224. The event is
    // set at noon.
    EXPECT_TRUE(events.value(0).contains("DTSTART:20261224T120000")) << events.value(0).toStdString();
    // In iCalendar text a semicolon and a comma need a backslash, while a double quote stays as it
    // is. The subject has all three.
    EXPECT_TRUE(events.value(0).contains("SUMMARY:Lunch \"Thursday\"\\; bring\\, things")) << events.value(0).toStdString();
    // A navigation that was refused could still be reported as a failed load a moment later, so
    // the checks that the message stays are made after a pause.
    pumpFor(500ms);
    EXPECT_EQ(pane.displayedMessage(), m) << "a refused navigation is no failure";
    EXPECT_GT(pane.headersView()->height(), 0);
    EXPECT_TRUE(pageText(view).contains("menu"));
    // Both handlers are static and refer to local lists of this test, so they are taken out before
    // those go.
    MessageView::setCalendarOpener({});
    web::MessagePage::setLinkHandlers({}, {});
}

TEST_F(MessageViewTest, ContextMenuAndDrops)
{
    MessagePaneManager pane;
    const QList<QAction *> actions = pane.messageView()->webView()->contextMenuActions();
    // Exactly two entries, and they are the page's own actions, so they act on the selection in
    // the page itself.
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0], pane.messageView()->page()->action(QWebEnginePage::Copy));
    EXPECT_EQ(actions[1], pane.messageView()->page()->action(QWebEnginePage::SelectAll));
    EXPECT_FALSE(pane.messageView()->webView()->acceptDrops());
    EXPECT_FALSE(pane.messageView()->acceptDrops());
}

TEST_F(MessageViewTest, DeleteFlowsOfTheViewer)
{
    QList<QPair<qint64, bool>> deleted;
    // The handler only records what it is asked to do. The message stays in the store, which is
    // why the second half can open it again.
    MessageViewerManager::setDeleteHandler([&](const TBVMessagePtr &m, bool immediately) { deleted.append({m->uid(), immediately}); });
    const TBVMessagePtr m = stored(htmlMessage("Delete me", "<p>x</p>"));

    {
        OpenViewer open(m);
        // Closing may also destroy the window, so it is watched through a QPointer that turns
        // null. Hidden and destroyed both count as closed below.
        QPointer<QWidget> window = open.viewer->window();
        QAction permanent;
        // The tag on the sending action is what asks for a permanent delete; the action itself has
        // no text or connection.
        shell::ActionRouter::setTag(&permanent, MessageViewerManager::kPermanentDeleteTag);
        QList<shell::AlertRequest> asked;
        shell::Alerts::setHandlerForTesting([&](const shell::AlertRequest &r) {
            asked << r;
            // The alternate button is Cancel, as checked below. With this answer the delete
            // handler must not be called and the window must stay.
            return int(shell::AlertAlternateReturn);
        });
        open.viewer->deleteMessages(&permanent);
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked[0].messageText, "Are you sure you want to permanently delete the selected messages?");
        EXPECT_EQ(asked[0].alternateButton, "Cancel");
        EXPECT_TRUE(deleted.isEmpty());
        EXPECT_TRUE(window && window->isVisible()) << "Cancel leaves the message and the window";

        // Now the question gets the default button. The delete is recorded with true for
        // immediately, and the window closes.
        shell::Alerts::setHandlerForTesting([&](const shell::AlertRequest &) { return int(shell::AlertDefaultReturn); });
        open.viewer->deleteMessages(&permanent);
        EXPECT_EQ(deleted, (QList<QPair<qint64, bool>>{{m->uid(), true}}));
        pumpUntil([&] { return !window || !window->isVisible(); }, 2s);
        EXPECT_TRUE(!window || !window->isVisible());
    }
    deleted.clear();
    {
        OpenViewer open(m);
        QPointer<QWidget> window = open.viewer->window();
        QAction *item = open.viewer->toolbarItem("deleteMessage");
        ASSERT_TRUE(item && item->isEnabled());
        // The toolbar's item takes the other route: the recorded pair carries false, and the
        // window closes as well.
        item->trigger();
        EXPECT_EQ(deleted, (QList<QPair<qint64, bool>>{{m->uid(), false}})) << "the toolbar deletes in the ordinary way";
        pumpUntil([&] { return !window || !window->isVisible(); }, 2s);
        EXPECT_TRUE(!window || !window->isVisible());
    }
}

// The viewer's Mark item is the main window's toggle: for a read message it offers Mark As Unread
// (enabled), and it follows the message when the store says its row changed.
TEST_F(MessageViewTest, TheViewersMarkItemOffersWhatTheMainWindowOffers)
{
    const TBVMessagePtr m = stored(htmlMessage("Read already", "<p>x</p>"), "Read already", kMessageSeen);
    OpenViewer open(m);
    QAction *item = open.viewer->toolbarItem("markRead");
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->isEnabled());
    EXPECT_EQ(item->text(), "Mark As Unread");
    EXPECT_EQ(item->toolTip(), "Mark selected message as unread");

    // Changing the row is not enough for the item to follow: the viewer learns of it from the
    // notification, which names the mailbox and the uid.
    m->sqlMessage()->setFlags(0);
    MessagesChange change;
    change.mailbox = m_mailbox->uid();
    change.note(m->uid(), MessagesChange::Changed, kMessageSeen);
    NotificationCenter::defaultCenter().post(QLatin1String(kMessagesChangedNotification), nullptr, change.toUserInfo());
    // Read without pumping events, so the item must have been updated while the notification was
    // being posted.
    EXPECT_TRUE(item->isEnabled());
    EXPECT_EQ(item->text(), "Mark As Read");
    EXPECT_EQ(item->toolTip(), "Mark selected message as read");
}

// "Plain text in a fixed-width font": a plain-text message's text is set in a monospace face while
// the setting is on, in the body's face once it is turned off (the shown message follows at once).
TEST_F(MessageViewTest, PlainTextTakesAFixedWidthFontWhileTheSettingIsOn)
{
    // Two columns lined up with spaces, the kind of text for which a fixed width matters. The
    // script below looks for "file.txt" in it.
    const QByteArray plain = "From: Alice <alice@example.org>\r\nSubject: Columns\r\nDate: Mon, 14 Dec 2026 08:00:00 +0000\r\n"
                             "Content-Type: text/plain; charset=utf-8\r\n\r\nname    size\r\nfile.txt   12\r\n";
    MessagePaneManager pane;
    MessageView *view = pane.messageView();
    view->resize(700, 400);
    view->show();
    // Finds the text node by XPath and returns the font family computed for its parent element, so
    // it does not depend on which element the page wraps plain text in.
    const QString script = QStringLiteral("(function(){var t=document.evaluate(\"//text()[contains(.,'file.txt')]\",document,null,"
                                          "XPathResult.FIRST_ORDERED_NODE_TYPE,null).singleNodeValue;"
                                          "return t?getComputedStyle(t.parentElement).fontFamily:'';})()");
    TBVPrefs::setBool(true, QStringLiteral("FixedWidthForPlainTextEnabled"));
    ASSERT_TRUE(showAndWait(pane, stored(plain, "Columns")));
    const QString fixed = isolated(view, script).toString();
    // Accepts either a real face with "Mono" in its name or the generic family, since the fonts
    // installed differ between machines.
    EXPECT_TRUE(fixed.contains(QStringLiteral("Mono")) || fixed.contains(QStringLiteral("monospace"))) << fixed.toStdString();

    bool loaded = false;
    auto c = QObject::connect(&pane, &MessagePaneManager::messageLoaded, [&] { loaded = true; });
    TBVPrefs::setBool(false, QStringLiteral("FixedWidthForPlainTextEnabled"));
    // Writing the preference is followed by this notification, as the pane is expected to load the
    // shown message again in answer to it.
    NotificationCenter::defaultCenter().post(QStringLiteral("tbvPrefsFontsColorsChangedFixedWidthForPlainTextEnabled"));
    ASSERT_TRUE(pumpUntil([&] { return loaded; }, 20s));
    QObject::disconnect(c);
    const QString proportional = isolated(view, script).toString();
    EXPECT_FALSE(proportional.contains(QStringLiteral("Mono")) || proportional.contains(QStringLiteral("monospace")))
        << proportional.toStdString();
    // The setting goes back on, as SetUp does not reset this one.
    TBVPrefs::setBool(true, QStringLiteral("FixedWidthForPlainTextEnabled"));
}

// A viewer window lies wholly on the screen: one saved partly below it, one larger than it, and a
// first one without a saved state.
TEST_F(MessageViewTest, TheViewerOpensWhollyOnTheScreen)
{
    const TBVMessagePtr m = stored(htmlMessage("Placed", "<p>x</p>"), "Placed");
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Stored frames count y upwards from the bottom of the screen.
    for (const QString &frame : {QStringLiteral("{{100, -300}, {600, 500}}"), QStringLiteral("{{0, 0}, {3000, 2000}}")}) {
        SCOPED_TRACE(frame.toStdString());
        MessageViewerManager viewer;
        // The viewer is given its saved state directly. It must both show the message named by uid
        // and move or shrink the stored frame until it fits.
        viewer.restoreWithDefaults({{"windowFrameRect", frame}, {"messageUID", qint64(m->uid())}});
        ASSERT_TRUE(viewer.window()->isVisible());
        EXPECT_TRUE(screen.contains(viewer.window()->geometry()));
    }
    MessageViewerManager first;
    // No state is passed in this time, so the window's first placement has to meet the same rule.
    first.openWithMessage(m);
    EXPECT_TRUE(screen.contains(first.window()->geometry()));
}

TEST_F(MessageViewTest, ViewerStateRestoreAndLaterServices)
{
    const TBVMessagePtr m = stored(htmlMessage("Kept", "<p>x</p>"), "Kept");
    QVariantMap saved;
    {
        OpenViewer open(m);
        EXPECT_EQ(open.viewer->window()->windowTitle(), "Kept");
        // Reply, print and redirect depend on handlers that this test does not set, so their items
        // are disabled, while marking works without any.
        EXPECT_FALSE(open.viewer->toolbarItem("replyMessage")->isEnabled()) << "compose is not registered";
        EXPECT_FALSE(open.viewer->toolbarItem("printMessage")->isEnabled());
        EXPECT_FALSE(open.viewer->toolbarItem("redirectMessages")->isEnabled());
        EXPECT_TRUE(open.viewer->toolbarItem("markRead")->isEnabled());
        open.viewer->window()->setGeometry(60, 70, 640, 480);
        // The toolbox is the side panel: the message has the window's width less the panel's.
        MessageScrollView *scroll = open.viewer->messagePaneManager()->messageView()->scrollView();
        EXPECT_NE(dynamic_cast<TBVToolboxView *>(scroll->siblingView()), nullptr);
        // Of the window's 640 pixels the page must keep at least 370, which leaves at most 270 for
        // the panel. The layout may take a moment to follow the resize.
        EXPECT_TRUE(pumpUntil([&] { return open.viewer->messagePaneManager()->messageView()->webView()->width() >= 370; }, 3s))
            << open.viewer->messagePaneManager()->messageView()->webView()->width();
        // Closing is what writes the state, so the saved dictionary is read afterwards.
        open.viewer->close();
        saved = UserDefaults::standard().dictionary(MessageViewerManager::kLastActiveKey);
    }
    EXPECT_EQ(saved.value("class").toString(), "MessageViewerManager");
    EXPECT_EQ(saved.value("windowNibName").toString(), "MessageViewer");
    EXPECT_EQ(saved.value("messageUID").toLongLong(), m->uid());

    // The test takes ownership of the viewer returned. It gets the size set above without being
    // passed any state, so it must come from what closing saved.
    std::unique_ptr<MessageViewerManager> next(MessageViewerManager::openMessagerViewerWithMessage(m));
    EXPECT_EQ(next->window()->geometry().size(), QSize(640, 480)) << "the next viewer opens where the last one was";
    std::unique_ptr<MessageViewerManager> cascaded(MessageViewerManager::openMessagerViewerWithMessage(m));
    // The previous viewer is still open, so the new one is shifted right and down instead of
    // covering it exactly.
    EXPECT_GT(cascaded->window()->geometry().x(), next->window()->geometry().x());
    EXPECT_GT(cascaded->window()->geometry().y(), next->window()->geometry().y()) << "below and right of the front one";
    cascaded.reset();
    next.reset();

    MessageViewerManager missing;
    // No message has this uid. The viewer must cope with a state that points to a deleted message
    // by not showing its window.
    missing.restoreWithDefaults({{"messageUID", qint64(987654)}, {"windowFrameRect", "{{10, 10}, {500, 400}}"}});
    EXPECT_FALSE(missing.window()->isVisible()) << "a message that is gone: registered, not shown";
    // The test did not register this viewer itself, so it must have entered the list of open
    // viewers on its own.
    EXPECT_TRUE(MessageViewerManager::openMessageViewers().contains(&missing));
}

// The keys that answer a message in the main window answer it in its viewer too, quick reply
// among them (which also has its toolbar item there).
TEST_F(MessageViewTest, TheAnswerKeysWorkInTheViewer)
{
    const TBVMessagePtr m = stored(htmlMessage("Answer", "<p>x</p>"), "Answer");
    QList<int> types;
    int quick = 0;
    MessageViewerManager::setComposeHandler([&](int type, const TBVMessagePtr &, const QString &) { types << type; });
    MessageViewerManager::setQuickReplyHandler([&](const TBVMessagePtr &) { ++quick; });
    {
        OpenViewer open(m);
        EXPECT_NE(open.viewer->toolbarItem("quickReplyMessage"), nullptr);
        open.viewer->window()->activateWindow();
        // Shortcuts reach only an active window, so here activation is required, unlike in
        // OpenViewer's constructor where it may fail.
        ASSERT_TRUE(QTest::qWaitForWindowActive(open.viewer->window()));
        // Four key combinations are sent one after the other without waiting: three of them must
        // reach the compose handler and one the quick reply handler.
        for (const QKeySequence &keys : {QKeySequence(Qt::CTRL | Qt::Key_R), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R),
                                         QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R), QKeySequence(Qt::CTRL | Qt::Key_J)})
            QTest::keySequence(open.viewer->window(), keys);
        // Replies and forwards first read the page's selection to quote it.
        EXPECT_TRUE(pumpUntil([&] { return types.size() == 3; }, 20s)) << types.size();
        // Each answer waits for the page's selection separately, so the calls may arrive in
        // another order than the keys. Sorting makes the comparison independent of that.
        std::sort(types.begin(), types.end());
        EXPECT_EQ(types, (QList<int>{1, 2, 5})) << "reply, reply all, forward";
        EXPECT_EQ(quick, 1);
        open.viewer->close();
    }
    // Both handlers refer to this test's counters and are static, so they are cleared before the
    // counters go.
    MessageViewerManager::setComposeHandler({});
    MessageViewerManager::setQuickReplyHandler({});
}

// A pane that makes its view (and so starts the web engine) on first use: restoring, saving and
// blanking it make none; showing a message makes it at once, in the pane's box, with what was
// restored meanwhile.
TEST_F(MessageViewTest, PaneMadeOnFirstUseKeepsWhatCameBefore)
{
    // A saved state in its nested form, pane to view to scroll view, with the side panel closed.
    // It is compared as a whole further down.
    const QVariantMap closedPanel{{"messageView", QVariantMap{{"scrollView", QVariantMap{{"siblingViewOpen", false}}}}}};
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    MessagePaneManager pane(nullptr, nullptr, MessagePaneManager::ViewCreation::OnFirstUse);
    layout->addWidget(pane.widget());
    MessageView *made = nullptr;
    QObject::connect(&pane, &MessagePaneManager::messageViewMade, [&](MessageView *view) { made = view; });
    // Restoring and blanking both happen before there is a view, so the pane has to keep the state
    // itself.
    pane.restoreWithDefaults(closedPanel);
    pane.blankMessagePane();
    window.resize(600, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, tbv::test::kWindowWaitMs));
    // madeMessageView() only reports the view and does not make one, so asking here does not
    // disturb what is being tested.
    EXPECT_EQ(pane.madeMessageView(), nullptr) << "nothing is shown yet: no view";
    EXPECT_EQ(pane.defaultsDictionary(), closedPanel) << "saved as restored";

    // The first message makes the view. The signal must have given the same object that the pane
    // reports afterwards.
    ASSERT_TRUE(showAndWait(pane, stored(htmlMessage("Early", "<p>early body</p>"))));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(pane.madeMessageView(), made);
    EXPECT_EQ(made->parentWidget(), pane.widget());
    EXPECT_TRUE(made->isVisible());
    // The state restored earlier has reached the new view, and saving it again gives the same
    // dictionary as before there was a view.
    EXPECT_FALSE(made->scrollView()->siblingViewOpen());
    EXPECT_EQ(pane.defaultsDictionary(), closedPanel);
    EXPECT_TRUE(pageText(made).contains("early body"));
}

// Runs the command-line tool as separate processes, so it needs no fixture. The exit codes are the
// contract: 0 for success, 1 for a message that is not there, 2 for missing arguments.
TEST(ViewCommand, OpensStoresAndRefusesBadArguments)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("m.eml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(htmlMessage("Tool", "<p>from the tool</p>"));
    file.close();
    auto run = [](const QStringList &args, QString *out = nullptr, QString *err = nullptr) {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the tool open its window on a machine without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        tool.setProcessEnvironment(env);
        tool.start(tbv::test::tbvtoolPath(), QStringList{"view"} + args);
        EXPECT_TRUE(tool.waitForFinished(90000));
        // The outputs are read only when a caller asks for them, and only after the process has
        // ended, so they are complete.
        if (out)
            *out = QString::fromUtf8(tool.readAllStandardOutput());
        if (err)
            *err = QString::fromUtf8(tool.readAllStandardError());
        return tool.exitCode();
    };
    QString out, err;
    // Gives the tool a file: it must store the message in a new data folder, show it and quit by
    // itself after the given milliseconds.
    EXPECT_EQ(run({"--data", dir.filePath("data"), "--quit-after", "1500", file.fileName()}, &out, &err), 0) << err.toStdString();
    bool ok = false;
    const QString told = QStringLiteral("stored as message ");
    // Takes the word after the prefix: for "stored as message 12 in" that is "12". Any other
    // output leaves uid at 0 and ok false, and the next check prints what was written.
    const qint64 uid = out.startsWith(told) ? out.mid(told.size()).section(u' ', 0, 0).toLongLong(&ok) : 0;
    EXPECT_TRUE(ok && uid > 0) << out.toStdString();
    // A new process opens the same data folder by uid, which works only if the first run really
    // saved the message to disk.
    EXPECT_EQ(run({"--data", dir.filePath("data"), "--message", QString::number(uid), "--quit-after", "500"}), 0);
    EXPECT_EQ(run({"--data", dir.filePath("data"), "--message", "987654", "--quit-after", "500"}, nullptr, &err), 1);
    EXPECT_TRUE(err.contains("there is no message 987654")) << err.toStdString();
    EXPECT_EQ(run({}), 2);
}
