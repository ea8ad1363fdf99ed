// What a person sees of a message viewer on a real display (Xvfb): the header strip's colour, the
// remote-content and junk banners, the page darkened while the find bar is open and the yellow badge
// over the current match. Regions are compared by colour, never pixel by pixel.
#include "support/EventLoop.h"
#include "support/StoreFixture.h"
#include "support/WebTestSupport.h"

#include "views/message/FindHighlightView.h"
#include "views/message/MessageHeadersView.h"
#include "views/message/MessagePaneManager.h"
#include "views/message/MessageView.h"
#include "views/message/MessageViewerManager.h"

#include "content/MessageCacheManager.h"
#include "core/MailFlags.h"
#include "database/SQLMailbox.h"
#include "models/Controllers.h"
#include "platform/UserDefaults.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace tbv;
using namespace tbv::views;
using tbv::test::pumpFor;
using tbv::test::pumpUntil;
using namespace std::chrono_literals;

namespace {

// Fixture for the colour checks. A test stores a message, opens it in a real viewer window and
// compares the mean colour of small patches of the screen with what is expected there.
class ScreensTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // stored() writes its sources below this folder and the viewer reads them back from it, so
        // the root has to be set before the first message is stored.
        MessageCacheManager::setCacheRootPath(m_dir.path() + QStringLiteral("/cache"));
        // Values left by an earlier test would decide whether the remote-content banner shows and
        // how the viewer window starts.
        UserDefaults::standard().remove("DisplayRemoteImagesInHTMLEnabled");
        UserDefaults::standard().remove(MessageViewerManager::kLastActiveKey);
        m_mailbox = newMailbox(-1);
    }
    void TearDown() override
    {
        // The account records the messages looked up go before the process's statics do.
        releaseSharedControllers();
        StoreTest::TearDown();
    }
    // Makes the database row first, because the source is filed under the mailbox's URL and the
    // uid the row was given. The junk state travels in flags, not in the source.
    TBVMessagePtr stored(const QByteArray &body, quint32 flags = 0)
    {
        const QByteArray source = "From: Alice <alice@example.org>\r\nTo: bob@example.org\r\nSubject: Look\r\n"
                                  "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + body + "\r\n";
        const auto row = newMessage(m_mailbox->uid(), "Alice <alice@example.org>", "Look", flags, "bob@example.org");
        EXPECT_TRUE(test::writeCachedSource(m_mailbox->url().toString(), row->uid(), source));
        return MessagePaneManager::messageForUID(row->uid());
    }
    std::unique_ptr<MessageViewerManager> open(const TBVMessagePtr &m)
    {
        auto viewer = std::make_unique<MessageViewerManager>();
        bool loaded = false;
        QObject::connect(viewer->messagePaneManager(), &MessagePaneManager::messageLoaded, [&] { loaded = true; });
        viewer->window()->setGeometry(40, 40, 800, 600);
        viewer->openWithMessage(m);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(viewer->window(), tbv::test::kWindowWaitMs));
        EXPECT_TRUE(pumpUntil([&] { return loaded; }, 20s));
        // The load signal says the page is loaded, not that its pixels have reached the display,
        // so painting gets a little more time before any colour is read.
        pumpFor(700ms);
        return viewer;
    }
    // The colour the screen shows at the middle of a widget's area (less a margin), averaged.
    static QColor colourOf(QWidget *widget, const QRect &area)
    {
        // Window id 0 grabs the screen itself, hence the global coordinates. The sample therefore
        // includes whatever is drawn over the widget, such as the darkening.
        const QPoint origin = widget->mapToGlobal(area.topLeft());
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, origin.x(), origin.y(), area.width(), area.height()).toImage();
        qint64 r = 0, g = 0, b = 0, n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                r += c.red(), g += c.green(), b += c.blue(), ++n;
            }
        // Integer division drops the fraction: a mean of 191.9 becomes 191. An empty grab gives an
        // invalid colour rather than a division by zero.
        return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
    }
    // Each channel must lie within the tolerance, ends included: for 240 and the default 12, a red
    // of 228 to 252 passes.
    static bool near(const QColor &c, int r, int g, int b, int tolerance = 12)
    {
        return std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance && std::abs(c.blue() - b) <= tolerance;
    }
    QTemporaryDir m_dir;
    tbv::Ref<SQLMailbox> m_mailbox;
};

std::string describe(const QColor &c)
{
    return QStringLiteral("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()).toStdString();
}

} // namespace

TEST_F(ScreensTest, HeaderStripRemoteBannerDarkenedPageAndBadge)
{
    // Thirty paragraphs of blank space follow the searched words, so the area sampled low in the
    // page holds no text.
    QByteArray filler;
    for (int i = 0; i < 30; ++i)
        filler += "<p>&nbsp;</p>";
    auto viewer = open(stored("<p style=\"font-size:20px\">find the needle here</p>" + filler
                              + "<img src=\"http://127.0.0.1:9/remote.png\">"));
    MessageView *view = viewer->messagePaneManager()->messageView();
    MessageHeadersView *headers = view->headersView();
    ASSERT_GT(headers->height(), 20);
    // A patch 40 wide and 6 high that starts 120 pixels from the right edge and so ends 80 from
    // it. Text inside it would shift the mean.
    const QColor strip = colourOf(headers, QRect(headers->width() - 120, 2, 40, 6));
    EXPECT_TRUE(near(strip, 240, 244, 254)) << describe(strip);
    ASSERT_TRUE(view->remoteImagesViewShown());
    QWidget *banner = view->remoteImagesView();
    // Left of the centre and close to the top edge: in a banner 800 wide it covers x 340 to 379
    // and y 2 to 5.
    const QColor remote = colourOf(banner, QRect(banner->width() / 2 - 60, 2, 40, 4));
    EXPECT_TRUE(near(remote, 194, 224, 255)) << describe(remote);

    QWidget *web = view->webView();
    const QRect blank(web->width() / 2, web->height() - 60, 60, 30);
    const QColor before = colourOf(web, blank);
    EXPECT_TRUE(near(before, 255, 255, 255)) << describe(before);
    int searches = 0;
    QObject::connect(view, &MessageView::searchFinished, [&] { ++searches; });
    view->openFindViewWithSearchString("needle", view->findSearchField());
    // The search must have answered, the highlight must have stopped animating and the bar must
    // have stopped sliding; a sample taken sooner would catch a colour or position in between.
    ASSERT_TRUE(pumpUntil([&] { return searches > 0 && !view->highlightView()->animating() && !view->findViewSliding(); }, 10s));
    pumpFor(300ms);
    ASSERT_FLOAT_EQ(view->highlightView()->alpha(), 0.25f);
    // The area is raised by the find bar's height, so it still lies inside the page if the bar has
    // taken that height from it.
    const QColor darkened = colourOf(web, QRect(blank.x(), blank.y() - view->findView()->height(), blank.width(), blank.height()));
    // Black at an alpha of 0.25 over white leaves 255 * 0.75 = 191.25 in each channel.
    EXPECT_TRUE(near(darkened, 191, 191, 191, 16)) << "about three quarters: " << describe(darkened);
    const QRect match = view->highlightView()->selectedTextRect();
    ASSERT_FALSE(match.isEmpty());
    // Three by three pixels just inside the corner of the match, where the badge's own colour
    // outweighs the letters.
    const QColor badge = colourOf(view->highlightView(), QRect(match.x() + 1, match.y() + 1, 3, 3));
    // The bounds are loose but tell yellow from its surroundings: the darkened page (191 in each
    // channel) fails on red and blue, plain white fails on blue.
    EXPECT_GT(badge.red(), 200) << describe(badge);
    EXPECT_GT(badge.green(), 170) << describe(badge);
    EXPECT_LT(badge.blue(), 120) << "yellow: " << describe(badge);
}

TEST_F(ScreensTest, JunkBanner)
{
    // Only the row's flag marks this message as junk; nothing in its source does, so the banner
    // has to come from the stored flags.
    auto viewer = open(stored("<p>cheap offers</p>", kMessageJunk));
    MessageView *view = viewer->messagePaneManager()->messageView();
    ASSERT_TRUE(view->junkViewShown());
    QWidget *banner = view->junkView();
    const QColor junk = colourOf(banner, QRect(banner->width() / 2 - 60, 2, 40, 4));
    EXPECT_TRUE(near(junk, 230, 200, 140)) << describe(junk);
}
