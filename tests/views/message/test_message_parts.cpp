// The message views' own rules, without a page: header text of address values and the outlined
// addresses, a late Reply-To that redisplays once, the size factor; the side panel's room; the find
// overlay's steps; viewer frames (cascade, back on screen); zoom steps; the calendar event file.
#include "support/StoreFixture.h"

#include "views/message/FindHighlightView.h"
#include "views/message/MessageHeadersView.h"
#include "views/message/MessageScrollView.h"
#include "views/message/MessageView.h"
#include "views/message/MessageViewerManager.h"

#include "core/SessionCommands.h"
#include "core/TBVPrefs.h"
#include "database/SQLMailbox.h"
#include "models/Controllers.h"
#include "platform/UserDefaults.h"

#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>

using namespace tbv;
using namespace tbv::views;

TEST(HeaderText, AddressValues)
{
    const QVariantMap ann{{"COMMENT", "Ann"}, {"ADDRESS", "ann@x.org"}};
    const QVariantMap bare{{"ADDRESS", "b@x.org"}};
    const QVariantMap nameOnly{{"COMMENT", "Nobody"}};
    const struct {
        QVariant value;
        QString text;
    } cases[] = {
        {QString("plain <p@x.org>"), "plain <p@x.org>"},
        {ann, "Ann <ann@x.org>"},
        {bare, "<b@x.org>"},
        {QVariantList{}, ""},
        {QVariantList{"a@x.org", "b@x.org"}, "a@x.org, b@x.org"},
        {QVariantList{42, "b@x.org"}, ""},
        {QVariantList{ann, bare, nameOnly}, "Ann <ann@x.org>, <b@x.org>, Nobody"},
        {QVariantList{QVariantMap{}, ann}, "Ann <ann@x.org>"},
        {42, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MessageHeadersView::convertAddressHeaderToString(c.value), c.text) << c.value.toString().toStdString();
}

TEST(HeaderText, OutlinedAddresses)
{
    using Ranges = QList<QPair<int, int>>;
    EXPECT_EQ(MessageHeadersView::outlineEmailAddresses("Ann <ann@x.org>, <b@x.org>"), (Ranges{{4, 15}, {17, 26}}));
    EXPECT_EQ(MessageHeadersView::outlineEmailAddresses(" (reply to Ann <a@x.org>)"), (Ranges{{15, 24}}));
    EXPECT_EQ(MessageHeadersView::outlineEmailAddresses("no address, nor here"), Ranges{});
    EXPECT_EQ(MessageHeadersView::outlineEmailAddresses("odd >"), Ranges{}) << "no opening bracket: nothing outlined";
}

class HeadersViewTest : public StoreTest {
protected:
    TBVMessagePtr message(const QString &subject = "Figures <b>bold</b>")
    {
        const auto mailbox = newMailbox(-1);
        const auto row = newMessage(mailbox->uid(), "Alice <alice@example.org>", subject, 0, "Bob <bob@example.org>");
        return std::make_shared<TBVMessage>(row);
    }
    void TearDown() override
    {
        // The account records the messages looked up go before the process's statics do.
        releaseSharedControllers();
        StoreTest::TearDown();
    }
    static void headersArrive(const TBVMessagePtr &m, const QVariantMap &headers)
    {
        SessionCommandResult result;
        result.response.insert(kKeyHeaders, headers);
        m->headersReady(result);
    }
};

TEST_F(HeadersViewTest, LateReplyToRedisplaysOnceAndValuesStayText)
{
    UserDefaults::standard().setObject("MessagePaneExpandHeaders", true);
    MessageHeadersView view;
    view.resize(600, 10);
    const TBVMessagePtr m = message();
    int announced = 0;
    QObject::connect(&view, &MessageHeadersView::expandHeaders, [&] { ++announced; });
    view.displayHeaders(m);
    const QString first = view.toPlainText();
    EXPECT_TRUE(first.contains("Figures <b>bold</b>")) << "markup in a subject shows literally: " << first.toStdString();
    EXPECT_FALSE(first.contains("reply to"));
    EXPECT_TRUE(first.contains("bob@example.org"));
    EXPECT_GT(view.height(), 0);

    headersArrive(m, {{"REPLY-TO", QVariantMap{{"COMMENT", "Desk"}, {"ADDRESS", "desk@example.org"}}}});
    EXPECT_EQ(view.redisplaysFromCallback(), 1);
    EXPECT_EQ(announced, 1);
    EXPECT_TRUE(view.toPlainText().contains("(reply to Desk <desk@example.org>)")) << view.toPlainText().toStdString();
    view.reloadHeadersCallback();
    EXPECT_EQ(view.redisplaysFromCallback(), 1) << "once per message";
}

TEST_F(HeadersViewTest, HeadersWithoutShownValuesDoNotRedisplay)
{
    MessageHeadersView view;
    view.resize(600, 10);
    const TBVMessagePtr m = message();
    view.displayHeaders(m);
    headersArrive(m, {{"REPLY-TO", QString()}, {"X-OTHER", "x"}});
    EXPECT_EQ(view.redisplaysFromCallback(), 0);
}

TEST_F(HeadersViewTest, SizeFactorDoublesFontsAndResetsForTheNextMessage)
{
    MessageHeadersView view;
    view.resize(600, 10);
    const TBVMessagePtr m = message();
    auto subjectSize = [&] { return view.document()->firstBlock().begin().fragment().charFormat().font().pointSizeF(); };
    view.displayHeaders(m);
    const qreal normal = subjectSize();
    EXPECT_DOUBLE_EQ(normal, 16.0);
    view.setTextSizeMultiplier(2.0);
    EXPECT_DOUBLE_EQ(subjectSize(), 32.0);
    view.displayHeaders(message("another"));
    EXPECT_DOUBLE_EQ(subjectSize(), 16.0);

    TBVPrefs::setObject(false, "ShowHeadersInModernStyle");
    view.setTextSizeMultiplier(2.0);
    EXPECT_DOUBLE_EQ(view.document()->firstBlock().begin().fragment().charFormat().font().pointSizeF(),
                     2 * TBVPrefs::floatForKey("MessageFontSize"));
    EXPECT_TRUE(view.toPlainText().contains("Subject:"));
    TBVPrefs::setObject(true, "ShowHeadersInModernStyle");
}

TEST_F(HeadersViewTest, SearchStringIsHighlightedWhateverItsCase)
{
    MessageHeadersView view;
    view.resize(600, 10);
    view.displayHeaders(message("Quarterly FIGURES"));
    view.setSearchString("figures");
    QTextCursor c = view.document()->find("FIGURES");
    ASSERT_FALSE(c.isNull());
    EXPECT_EQ(c.charFormat().background().color(), QColor(240, 220, 8));
}

TEST(SidePanel, RoomBesideTheContent)
{
    const struct {
        int width;
        int content;
        int panel;
    } cases[] = {{600, 350, 250}, {300, 100, 200}, {180, 180, 0}};
    for (const auto &c : cases) {
        MessageScrollView view;
        auto *document = new QWidget;
        view.setDocumentView(document, 100);
        auto *panel = new SiblingPanel;
        view.setSiblingView(panel);
        view.resize(c.width, 400);
        view.tile();
        EXPECT_EQ(document->width(), c.content) << c.width;
        EXPECT_EQ(panel->width(), c.panel) << c.width;
    }
}

TEST(SidePanel, SlidesInStepsAndRestoresClosed)
{
    MessageScrollView view;
    view.setDocumentView(new QWidget, 100);
    view.setSiblingView(new SiblingPanel);
    view.resize(800, 400);
    int adjusted = 0;
    view.setAdjustLayout([&] { ++adjusted; });
    view.toggleSiblingViewOpenClosed(); // closing
    view.toggleSiblingViewOpenClosed(); // opening again from 0: one timer
    int steps = 0;
    while (view.sliding() && steps < 50) {
        view.openCloseSibling();
        ++steps;
    }
    EXPECT_EQ(steps, 9) << "250 in steps of 30";
    EXPECT_TRUE(view.siblingViewOpen());
    EXPECT_EQ(view.siblingOffset(), 250);
    EXPECT_EQ(adjusted, 9);
    EXPECT_EQ(view.defaultsDictionary(), (QVariantMap{{"siblingViewOpen", true}}));

    view.restoreWithDefaults(QVariantMap{});
    EXPECT_FALSE(view.siblingViewOpen()) << "a saved state without the key opens closed";
    EXPECT_EQ(view.documentView()->width(), 800);
}

TEST(FindOverlay, DarkeningAndBadgeSteps)
{
    QWidget parent;
    QWidget bar(&parent);
    FindHighlightView overlay(&parent);
    overlay.setFindView(&bar);
    overlay.resize(200, 100);
    bar.show();
    overlay.highlightSelectedText("needle", QRect(10, 10, 40, 12));
    std::vector<float> alphas;
    for (int i = 0; i < 6 && overlay.alpha() < 0.25f; ++i) {
        overlay.fadeIn();
        alphas.push_back(overlay.alpha());
    }
    EXPECT_EQ(alphas.size(), 5u);
    EXPECT_FLOAT_EQ(overlay.alpha(), 0.25f);

    std::vector<float> offsets;
    overlay.growSelectedText();
    offsets.push_back(overlay.focusInsetOffset());
    overlay.growSelectedText();
    offsets.push_back(overlay.focusInsetOffset());
    for (int i = 0; i < 4; ++i) {
        overlay.focusSelectedText();
        offsets.push_back(overlay.focusInsetOffset());
    }
    EXPECT_EQ(offsets, (std::vector<float>{10, 20, 14, 8, 2, 0}));
    EXPECT_FLOAT_EQ(overlay.badgeAlpha(), 1.0f) << "the bar is open: the badge stays";

    // A second match does not restart the darkening.
    overlay.highlightSelectedText("needle", QRect(10, 40, 40, 12));
    EXPECT_FLOAT_EQ(overlay.alpha(), 0.25f);
    overlay.stopAnimations();

    // With the bar closed the badge settles and then fades.
    bar.hide();
    overlay.highlightSelectedText("needle", QRect(10, 10, 40, 12));
    overlay.stopAnimations();
    for (int i = 0; i < 4; ++i)
        overlay.focusSelectedText();
    EXPECT_FLOAT_EQ(overlay.badgeAlpha(), 1.5f);
    int fades = 0;
    while (overlay.badgeAlpha() > 0 && fades < 30) {
        overlay.fadeOut();
        ++fades;
    }
    EXPECT_EQ(fades, 11);
    overlay.stopAnimations();
}

TEST(FindOverlay, BadgeImageFollowsTextAndRectangle)
{
    QWidget parent;
    FindHighlightView overlay(&parent);
    overlay.resize(200, 100);
    overlay.setSelectedText("needle");
    overlay.setSelectedTextRect(QRect(10, 10, 40, 12));
    overlay.grab();
    EXPECT_FALSE(overlay.badgeImage().isNull());
    overlay.setSelectedText("needle");
    EXPECT_FALSE(overlay.badgeImage().isNull()) << "same text keeps the picture";
    overlay.setSelectedTextRect(QRect(10, 10, 40, 12));
    EXPECT_TRUE(overlay.badgeImage().isNull()) << "a rectangle always drops it";
}

TEST(ViewerFrames, CascadeAndBackOnScreen)
{
    const QRectF screen(0, 0, 1280, 800);
    const struct {
        QRectF from;
        QRectF screen;
        QRectF to;
    } cascades[] = {
        {{100, 500, 600, 400}, screen, {120, 480, 600, 400}},
        {{0, 500, 600, 400}, {0, 0, 700, 800}, {10, 490, 600, 400}},
        {{670, 500, 600, 400}, screen, {0, 400, 600, 400}},
        {{100, 10, 600, 400}, screen, {120, 400, 600, 400}},
    };
    for (const auto &c : cascades)
        EXPECT_EQ(MessageViewerManager::cascadeFrame(c.from, c.screen), c.to) << c.from.x() << "," << c.from.y();
    const struct {
        QRectF from;
        QRectF to;
    } restores[] = {
        {{-700, 100, 600, 400}, {0, 100, 600, 400}},
        {{1400, 100, 600, 400}, {680, 100, 600, 400}},
        {{1400, 100, 1500, 400}, {0, 100, 1500, 400}},
        {{100, -500, 600, 400}, {100, 0, 600, 400}},
        {{100, 900, 600, 400}, {100, 400, 600, 400}},
        {{100, 100, 600, 400}, {100, 100, 600, 400}},
    };
    for (const auto &r : restores)
        EXPECT_EQ(MessageViewerManager::frameOnScreen(r.from, screen), r.to) << r.from.x() << "," << r.from.y();
}

TEST(Zoom, StepsAndBounds)
{
    auto run = [](float (*step)(float), int n) {
        std::vector<int> out; // tenths
        float m = 1.0f;
        for (int i = 0; i < n; ++i) {
            m = step(m);
            out.push_back(int(std::lround(m * 10)));
        }
        return out;
    };
    EXPECT_EQ(run(&MessageWebView::biggerMultiplier, 16),
              (std::vector<int>{11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40}));
    EXPECT_EQ(run(&MessageWebView::biggerMultiplier, 17).back(), 40);
    EXPECT_EQ(run(&MessageWebView::smallerMultiplier, 5), (std::vector<int>{9, 8, 6, 4, 4}));
}

TEST(CalendarLink, EventFileEscapesTheSubject)
{
    const QByteArray event = MessageView::calendarEvent(QDate(2026, 12, 24), "Lunch \"today\"; bring, \\ things\nnow",
                                                        QDateTime(QDate(2026, 12, 14), QTime(8, 0), Qt::UTC));
    EXPECT_TRUE(event.startsWith("BEGIN:VCALENDAR\r\n"));
    EXPECT_TRUE(event.contains("DTSTART:20261224T120000\r\n"));
    EXPECT_TRUE(event.contains("DTEND:20261224T130000\r\n"));
    EXPECT_TRUE(event.contains("DTSTAMP:20261214T080000Z\r\n"));
    EXPECT_TRUE(event.contains("SUMMARY:Lunch \"today\"\\; bring\\, \\\\ things\\nnow\r\n")) << event.toStdString();
    const QByteArray longOne = MessageView::calendarEvent(QDate(2026, 1, 2), QString(100, QChar(0x00e9)), QDateTime::currentDateTimeUtc());
    for (const QByteArray &line : longOne.split('\n'))
        EXPECT_LE(line.size(), 76) << "folded at 75 octets (plus the CR)";
}
