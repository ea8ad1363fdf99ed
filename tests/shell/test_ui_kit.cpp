// The smaller widgets of the window layouts, as a person sees them: split-view dividers, the focus
// ring, the gear button, the indicator drawn at an opacity, background views, the image box, the date
// sheet and the polished window's assembled background.
#include "shell/ActionButton.h"
#include "shell/ActionRouter.h"
#include "shell/AlphaProgressIndicator.h"
#include "shell/BackgroundView.h"
#include "shell/FocusRingScrollView.h"
#include "shell/PolishedWindow.h"
#include "shell/SplitView.h"
#include "shell/ViewAdditions.h"

#include <QApplication>
#include <QComboBox>
#include <QStyleOptionComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include "support/EventLoop.h"

using namespace tbv::shell;

namespace {

// Grabbing runs the widget's own painting, children included, and works without showing it, so
// several tests never call show(). The fixed RGB32 format keeps later pixel comparisons
// independent of the grab's native format. Pixel coordinates match widget points at a device pixel
// ratio of 1.
QImage shot(QWidget &w)
{
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// qGray weights the channels (11 red, 16 green, 5 blue, over 32), so a neutral grey reads as its
// own value, while pure red reads 255 * 11 / 32 = 87.
int greyAt(const QImage &image, int x, int y)
{
    return qGray(image.pixel(x, y));
}

// The darkest grey in a rectangle of the image.
int darkest(const QImage &image, const QRect &rect)
{
    // Starting at white means an empty rectangle returns 255. The bounds are inclusive because
    // QRect's bottom() and right() name the last row and column. The rectangle must lie inside the
    // image, since reading a pixel outside it has no defined result.
    int d = 255;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            d = std::min(d, greyAt(image, x, y));
    return d;
}

// The window lives on the stack and owns the layout, view and panes through Qt parenting, so the
// raw view pointer must not be deleted. Tests set up the view first and then call divider().
struct Split {
    QWidget window;
    SplitView *view;
    explicit Split(Qt::Orientation orientation)
    {
        window.resize(200, 200);
        auto *layout = new QVBoxLayout(&window);
        // Without margins the view fills the 200 by 200 window, which the tests' coordinates rely
        // on.
        layout->setContentsMargins(0, 0, 0, 0);
        view = new SplitView(orientation, &window);
        layout->addWidget(view);
        for (int i = 0; i < 2; ++i) {
            auto *pane = new QWidget;
            pane->setAutoFillBackground(true);
            QPalette p = pane->palette();
            // White panes stand out from the greys expected of the divider, so a crop that strayed
            // onto a pane would fail the checks.
            p.setColor(QPalette::Window, Qt::white);
            pane->setPalette(p);
            view->addWidget(pane);
        }
    }
    QImage divider()
    {
        window.show();
        // Geometry is settled once the window is exposed. EXPECT is used because gtest's ASSERT
        // macros cannot return from a function that yields a value.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, tbv::test::kWindowWaitMs));
        // A thin handle is wider than it shows (a grab margin either side).
        const QSplitterHandle *h = view->handle(1);
        // contentsRect() leaves out the grab margin but is in the handle's coordinates, so it is
        // moved by the handle's position to crop the grab of the whole view.
        const QRect r = h->contentsRect().translated(h->pos());
        return shot(*view).copy(r);
    }
};

TEST(SplitView, ThicknessAndWhatEachDividerShows)
{
    enum Shows { Line, Nothing, Bar, Header };
    struct Case {
        const char *name;
        Qt::Orientation orientation;
        bool thin, noDivider, drawDivider;
        int style, thickness;
        Shows shows;
    } cases[] = {
        {"side by side", Qt::Horizontal, false, false, true, 0, 1, Line},
        {"side by side, header style", Qt::Horizontal, false, false, true, 1, 14, Line},
        {"stacked, thin", Qt::Vertical, true, false, true, 0, 1, Line},
        {"stacked", Qt::Vertical, false, false, true, 0, 10, Bar},
        {"stacked, not drawn", Qt::Vertical, false, false, false, 0, 10, Nothing},
        {"stacked, header", Qt::Vertical, false, false, true, 1, 14, Header},
        {"no divider", Qt::Vertical, false, true, true, 0, 0, Nothing},
    };
    // A fresh window per case keeps one case's settings from leaking into the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Split s(c.orientation);
        s.view->setThin(c.thin);
        s.view->setNoDivider(c.noDivider);
        s.view->setDrawDivider(c.drawDivider);
        s.view->setDividerStyle(c.style);
        EXPECT_EQ(s.view->dividerThickness(), c.thickness);
        const QImage d = s.divider();
        // Thickness runs across the divider: width when the panes sit side by side, height when
        // they are stacked.
        EXPECT_EQ(c.orientation == Qt::Horizontal ? d.width() : d.height(), c.thickness);
        // With no thickness the crop is empty, so there is no pixel to read.
        if (c.thickness == 0)
            continue;
        // Integer halves stay in range even for a one-point divider, where 1 / 2 gives index 0; a
        // 14-point one is read at 7.
        const int mx = d.width() / 2, my = d.height() / 2;
        switch (c.shows) {
        case Line:
            EXPECT_EQ(greyAt(d, mx, my), 130);
            break;
        case Nothing:
            // An undrawn divider still takes its 10 points, so what shows there is the window
            // colour.
            EXPECT_EQ(d.pixelColor(mx, my), s.view->palette().color(QPalette::Window)) << "the view's own background";
            break;
        case Bar:
            // Column 2 is far from the grip, so it shows the rim at row 0 and the bar's light face
            // at row 5; the same row at mid-width hits the grip.
            EXPECT_EQ(greyAt(d, 2, 0), 153) << "the bar's rim";
            EXPECT_LT(greyAt(d, mx, 5), 140) << "the grip in the middle";
            EXPECT_GT(greyAt(d, 2, 5), 190);
            break;
        case Header:
            // Rows 0 and 13 are the edge lines of the 14-point header and row 1 is a highlight.
            // The gradient is compared at rows 3 and 11, clear of them.
            EXPECT_EQ(greyAt(d, 5, 0), 81);
            EXPECT_EQ(greyAt(d, 5, 1), 233);
            EXPECT_EQ(greyAt(d, 5, 13), 130);
            EXPECT_GT(greyAt(d, 5, 3), greyAt(d, 5, 11)) << "lighter at the top";
            break;
        }
    }
}

TEST(SplitView, UprightLineLeavesItsHeightOffsetFree)
{
    Split s(Qt::Horizontal);
    s.view->setDividerHeightOffset(29);
    const QImage d = s.divider();
    // In a 200-point height, row 170 is the last one drawn and row 171 the first left free, which
    // leaves rows 171 to 199, 29 in number.
    EXPECT_EQ(greyAt(d, 0, d.height() - 30), 130);
    EXPECT_NE(greyAt(d, 0, d.height() - 29), 130) << "the bottom 29 points stay free";
}

TEST(SplitView, HeaderImageShrinksToTheDividerAndTheTitleFollowsIt)
{
    Split s(Qt::Vertical);
    s.view->setDividerStyle(1);
    // The image is larger than the 14-point divider on purpose: scaled to 14 by 14 at offset 2 it
    // covers columns 2 to 15, whereas unscaled it would reach column 41.
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    s.view->setImage(red);
    s.view->setImageOffset(QSizeF(2, 0));
    s.view->setTitle(QStringLiteral("Recipients"));
    s.view->setTitleOffset(QSizeF(6, 0));
    const QImage d = s.divider();
    ASSERT_EQ(d.height(), 14);
    EXPECT_EQ(d.pixel(2 + 7, 7), qRgb(255, 0, 0));
    EXPECT_NE(d.pixel(2 + 14 + 1, 7), qRgb(255, 0, 0)) << "14 wide: scaled with its height";
    // The strip covers columns 16 to 20, between the image's end and the title's start at 2 + 14 +
    // 6 = 22. Rows 2 to 11 avoid the header's edge lines, which would count as dark.
    EXPECT_GT(darkest(d, QRect(2 + 14, 2, 5, 10)), 150) << "no title before image and offset";
    EXPECT_LT(darkest(d, QRect(2 + 14 + 6, 2, 60, 10)), 100) << "the title after them";
}

TEST(VerticallyAlignedTextField, TextCentredInATallFieldAndNoEditingWithoutBackground)
{
    VerticallyAlignedTextField field(QStringLiteral("Centred"));
    field.resize(160, 60);
    const QImage image = shot(field);
    int top = -1, bottom = -1;
    // Each row is scanned as a one-pixel strip from column 8 on, and the first and last rows
    // holding something darker than 100 bound the text.
    for (int y = 0; y < image.height(); ++y)
        if (darkest(image, QRect(8, y, 100, 1)) < 100) {
            if (top < 0)
                top = y;
            bottom = y;
        }
    ASSERT_GE(top, 0);
    // With text from row 22 to 37, say, the middle is 29.5. The tolerance allows for letters that
    // rise above the line without any reaching below it.
    EXPECT_NEAR((top + bottom) / 2.0, 30, 4) << "the text's middle at the field's middle";

    field.setDrawsBackground(false);
    field.setFocus();
    // QTest sends the keys straight to the field whether or not it has the focus, so the unchanged
    // text shows that the field itself refuses them.
    QTest::keyClicks(&field, QStringLiteral("x"));
    EXPECT_EQ(field.text(), QStringLiteral("Centred")) << "no editing";
    EXPECT_EQ(field.focusPolicy(), Qt::NoFocus) << "nor taking the focus to select";
}

TEST(FocusRingScrollView, RingWhileTheFocusIsInsideTheActiveWindow)
{
    QWidget window;
    window.resize(300, 300);
    auto *layout = new QVBoxLayout(&window);
    auto *outside = new QLineEdit(&window);
    auto *view = new FocusRingScrollView(&window);
    auto *inside = new QLineEdit;
    view->setWidget(inside);
    layout->addWidget(outside);
    layout->addWidget(view);
    window.show();
    // The ring needs an active window, so the test waits for activation before moving the focus.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, tbv::test::kWindowWaitMs));
    const QColor ring = view->palette().color(QPalette::Active, QPalette::Highlight);
    // Column 1 at mid-height lies on the ring's left side, away from the inner edit's content.
    auto ringShows = [&] { return shot(*view).pixelColor(1, view->height() / 2) == ring; };

    // Focus starts outside so that the ring seen later can be put down to the move into the view.
    outside->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(view->drawsFocusRing());
    EXPECT_FALSE(ringShows());
    inside->setFocus();
    QApplication::processEvents();
    // The focus is on the line edit inside the view, not on the view itself, so descendants have
    // to count.
    EXPECT_TRUE(responderIsDescendantOf(&window, view));
    EXPECT_TRUE(view->drawsFocusRing());
    EXPECT_TRUE(ringShows());

    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, tbv::test::kWindowWaitMs));
    EXPECT_FALSE(view->drawsFocusRing()) << "not while another window is active";
    EXPECT_FALSE(ringShows());
}

TEST(ActionButton, PullsDownItsItemsAndDimsTheGearWhenDisabled)
{
    ActionButton button;
    EXPECT_EQ(button.popupMode(), QToolButton::InstantPopup);
    EXPECT_EQ(button.itemTitles(), (QStringList{"Bcc Address Field", "", "Customize..."}))
        << "a title added again moves to the end";
    ASSERT_TRUE(button.menu());
    // The button lists three titles, but the menu leaves out the first, which gives two actions.
    EXPECT_EQ(button.menu()->actions().size(), 2) << "the first item is the pull-down's title";
    EXPECT_EQ(button.menu()->actions().last()->text(), "Customize...");

    button.resize(24, 24);
    // Both grabs use the same size and area, so the difference comes from the enabled state: if
    // the enabled gear's darkest grey is 90, the disabled one must be above 110.
    const int enabled = darkest(shot(button), QRect(0, 0, 24, 24));
    button.setEnabled(false);
    const int disabled = darkest(shot(button), QRect(0, 0, 24, 24));
    EXPECT_LT(enabled, 110);
    EXPECT_GT(disabled, enabled + 20) << "a dimmed gear";
}

TEST(AlphaProgressIndicator, DrawsItsIndicatorAtTheOpacityAndStepsOneTimer)
{
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette p = host.palette();
    // A white host gives the blend a known backdrop.
    p.setColor(QPalette::Window, Qt::white);
    host.setPalette(p);
    host.resize(120, 20);
    auto *indicator = new AlphaProgressIndicator(&host);
    indicator->resize(120, 20);
    indicator->setDoubleValue(100);
    EXPECT_EQ(indicator->indicator()->value(), 100) << "configured through the inner indicator";

    const QPoint probe(60, 10);
    // cache() holds the indicator as drawn before the opacity is applied. At 0.5 the grab should
    // lie halfway to white: a red of 55 becomes (55 + 255) / 2 = 155, within rounding.
    const QColor full = indicator->cache().pixelColor(probe);
    indicator->setAlpha(0.5f);
    const QColor half = shot(host).pixelColor(probe);
    EXPECT_NEAR(half.red(), (full.red() + 255) / 2, 3);
    EXPECT_NEAR(half.green(), (full.green() + 255) / 2, 3);
    indicator->setAlpha(0.0f);
    EXPECT_EQ(shot(host).pixelColor(probe), QColor(Qt::white));

    indicator->setIndeterminate(true);
    indicator->startAnimation();
    // The second start must not stack up, since a single stopAnimation() has to end the animation.
    indicator->startAnimation();
    EXPECT_TRUE(indicator->isAnimating());
    const QImage before = indicator->cache();
    // qWait keeps the event loop running, so the animation timer can fire.
    QTest::qWait(120);
    EXPECT_NE(indicator->cache(), before) << "the steps move the busy bar";
    indicator->stopAnimation();
    EXPECT_FALSE(indicator->isAnimating());
}

TEST(BackgroundViews, ColourGradientWithRuleAndTheImageBox)
{
    BackgroundView plain;
    plain.resize(20, 20);
    plain.setBackgroundColor(QColor(10, 200, 30));
    EXPECT_EQ(shot(plain).pixelColor(10, 10), QColor(10, 200, 30));

    GradientBackgroundView gradient;
    gradient.resize(40, 100);
    const QImage g = shot(gradient);
    EXPECT_NEAR(greyAt(g, 20, 0), 234, 2) << "start colour at the top";
    // The rule covers row 99, the last one, so the end colour is read one row higher.
    EXPECT_NEAR(greyAt(g, 20, 98), 208, 2) << "end colour at the bottom";
    EXPECT_EQ(greyAt(g, 20, 99), 135) << "the rule along the bottom edge";

    BoxWithImageView box;
    box.resize(60, 40);
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    box.setImage(red);
    EXPECT_EQ(box.imageRect(), QRectF(0, 0, 4, 4));
    // An empty box of the same size supplies the colour beneath the image at the probed pixel,
    // which the half-opacity result is mixed with.
    const QColor under = [&] {
        BoxWithImageView empty;
        empty.resize(60, 40);
        return shot(empty).pixelColor(30, 20);
    }();
    EXPECT_EQ(shot(box).pixelColor(30, 20), QColor(Qt::red)) << "stretched over the whole box";
    box.setImageAlpha(0.5f);
    const QColor half = shot(box).pixelColor(30, 20);
    EXPECT_NEAR(half.red(), (255 + under.red()) / 2, 3);
    // Pure red has no green, so at half opacity just half of the box's own green remains.
    EXPECT_NEAR(half.green(), under.green() / 2, 3);
}

TEST(PolishedWindow, BackgroundAssembledFromItsPiecesForTheSize)
{
    PolishedWindow window;
    window.resize(250, 200);
    const QImage top = PolishedWindow::backgroundPiece("flat_top_middle");
    const QImage side = PolishedWindow::backgroundPiece("middle_right");
    const QImage bottomLeft = PolishedWindow::backgroundPiece("flat_bottom_left");
    // The body colour is not a fixed value; it is taken from the bottom row of the top piece.
    const QColor body = top.pixelColor(0, top.height() - 1);
    QImage b = window.sizedPolishedBackground();
    ASSERT_EQ(b.size(), QSize(250, 200));
    EXPECT_EQ(b.pixelColor(125, 0), top.pixelColor(0, 0)) << "the top edge across the window";
    EXPECT_EQ(b.pixelColor(125, 100), body) << "the body takes the top edge's lowest pixel";
    EXPECT_EQ(b.pixelColor(0, 100), side.pixelColor(0, 0)) << "flat: the left side";
    // The same piece serves both sides. On the right its first column falls on the window's last
    // column, 249, and 248 is still body.
    EXPECT_EQ(b.pixelColor(249, 100), side.pixelColor(0, 0));
    EXPECT_EQ(b.pixelColor(248, 100), body) << "the right side lies one point past flush right";
    EXPECT_EQ(b.pixelColor(0, 199), bottomLeft.pixelColor(0, bottomLeft.height() - 1));
    EXPECT_EQ(b.pixelColor(240, 199), PolishedWindow::backgroundPiece("flat_bottom_middle").pixelColor(0, 9));

    window.setFlat(false);
    b = window.sizedPolishedBackground();
    const QImage framedTop = PolishedWindow::backgroundPiece("top_middle");
    EXPECT_EQ(b.pixelColor(0, 100), framedTop.pixelColor(0, framedTop.height() - 1)) << "framed: no sides";
    EXPECT_NE(framedTop.pixelColor(0, 5), top.pixelColor(0, 5)) << "another set";
    window.show();
    window.resize(600, 300);
    // Delivers the pending resize, after which the window's palette brush must carry a texture of
    // the new size.
    QApplication::processEvents();
    EXPECT_EQ(window.palette().brush(QPalette::Window).textureImage().size(), QSize(600, 300))
        << "built again for the new size";
}

} // namespace

TEST(ViewAdditions, SizeToReallyFitFollowsTheChosenTitle)
{
    QWidget parent;
    parent.resize(600, 100);
    auto *popUp = new QComboBox(&parent);
    popUp->addItems({QStringLiteral("Short"), QStringLiteral("A much longer title than the other one")});
    popUp->move(30, 12);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent, tbv::test::kWindowWaitMs));
    // Going back to the short title checks that the width shrinks again as well as grows.
    for (int index : {0, 1, 0}) {
        popUp->setCurrentIndex(index);
        sizeToReallyFit(popUp);
        const int title = popUp->fontMetrics().horizontalAdvance(popUp->currentText());
        // The width is the chosen title's advance plus a constant 58, so a title 40 wide gives 98,
        // whatever the longest item measures.
        EXPECT_EQ(popUp->width(), title + 58) << index;
        EXPECT_EQ(popUp->pos(), QPoint(30, 12)) << "it keeps its place";
        EXPECT_EQ(popUp->height(), popUp->sizeHint().height()) << "and the height that fits";
        // The whole title shows: the field the title is drawn in is as wide as the text.
        QStyleOptionComboBox option;
        option.initFrom(popUp);
        option.currentText = popUp->currentText();
        const QRect field = popUp->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, popUp);
        EXPECT_GE(field.width(), title) << index;
    }
    // A null control is accepted and must not crash.
    sizeToReallyFit(nullptr);
}

// A command that, while it runs, sets off its own item again (a key handed on that comes back as the
// item's shortcut) runs once; another command started from it still runs.
TEST(ActionRouter, ACommandNeverRunsAgainInsideItself)
{
    struct Echo : Responder {
        QAction *item = nullptr;
        QStringList performed;
        bool respondsTo(const QString &) const override { return true; }
        void perform(const QString &action, QAction *) override
        {
            performed << action;
            // Caps the nesting, so that a router letting the command back in fails the comparison
            // below instead of overflowing the stack.
            if (performed.size() > 3)
                return; // the old recursion, cut short
            if (action == QLatin1String("copy:")) {
                // Both ways back into the running command are tried, by item and by name, and
                // neither may add an entry; selectAll: is a different command and runs nested.
                ActionRouter::shared().trigger(item);
                ActionRouter::shared().perform(QStringLiteral("copy:"));
                ActionRouter::shared().perform(QStringLiteral("selectAll:"));
            }
        }
    } echo;
    ActionRouter &router = ActionRouter::shared();
    router.setChain([&echo] { return QList<Responder *>{&echo}; });
    QObject owner;
    echo.item = router.makeAction(&owner, QStringLiteral("copy:"), QStringLiteral("Copy"));
    EXPECT_TRUE(router.trigger(echo.item));
    EXPECT_EQ(echo.performed, (QStringList{"copy:", "selectAll:"}));
    EXPECT_TRUE(router.trigger(echo.item)) << "and again, once it has ended";
    // Each run adds copy: and selectAll:, so two runs make four. The fourth entry meets the cap
    // above, which is harmless because selectAll: starts nothing further.
    EXPECT_EQ(echo.performed.size(), 4);
    // The router is shared and its chain refers to the local echo, so the chain has to be cleared
    // before echo is destroyed.
    router.setChain({});
}
