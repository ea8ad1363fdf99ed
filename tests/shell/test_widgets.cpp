// The reusable widgets: the split dragger, the polished window's minimum size and dimming, and the
// colour menus.
#include "shell/AlphaProgressView.h"
#include "shell/AnimatedTabView.h"
#include "shell/AppDelegate.h"
#include "platform/UserDefaults.h"

#include <QTemporaryDir>
#include "shell/ColorMenu.h"
#include "shell/DrawingHelpers.h"
#include "shell/PolishedWindow.h"
#include "shell/SplitDraggerView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace tbv::shell;

namespace {

// Four widgets laid out ready for the tests. The host is declared first, so the panes and the
// dragger, which are its children, are destroyed before it and the host never tries to delete a
// member.
struct Panes {
    QWidget host;
    QWidget left{&host}, right{&host};
    SplitDraggerView dragger{&host};
    Panes()
    {
        host.resize(1400, 500);
        // The y of 30 is set before the layout so that the test can see it kept; both neighbours
        // must be known before adjustViewFrames places them.
        right.move(0, 30);
        dragger.setLeftNeighbor(&left);
        dragger.setRightNeighbor(&right);
        dragger.adjustViewFrames(180);
    }
};

TEST(SplitDragger, ClampsHidesShowsAndArchives)
{
    Panes p;
    EXPECT_EQ(p.left.geometry(), QRect(0, 0, 180, 500));
    // The left pane ends at 180 and the right one starts at 186, so six pixels lie between them.
    // At y 30 with the full height of 500, the right pane reaches 30 pixels below the host's edge.
    EXPECT_EQ(p.right.geometry(), QRect(186, 30, 1400 - 186, 500)) << "keeps its own y, takes the full height";

    // Each drag asks for `to` and must end at `x`. Here positions are held between 20 and 1024, so
    // 5 and -300 both give 20, 2000 gives 1024 and 400 passes unchanged. The drags follow one
    // another, each pressing where the last one left the dragger.
    struct Drag {
        int to, x;
    } drags[] = {{5, 20}, {-300, 20}, {2000, 1024}, {400, 400}};
    for (const Drag &d : drags) {
        p.dragger.pressAt(p.dragger.x(), false);
        p.dragger.dragTo(d.to);
        EXPECT_EQ(p.dragger.x(), d.x) << d.to;
        EXPECT_EQ(p.left.width(), d.x);
    }

    p.dragger.adjustViewFrames(180);
    p.dragger.showHideFolderPane();
    EXPECT_FALSE(p.dragger.folderPaneIsVisible());
    // A hidden pane leaves one pixel column of the dragger inside the host, at x 0, so there is
    // still something to grab.
    EXPECT_EQ(p.dragger.x(), 1 - p.dragger.width());
    EXPECT_EQ(p.left.width(), 0);
    p.dragger.showHideFolderPane();
    EXPECT_EQ(p.dragger.x(), 180);

    // Dragging while hidden shows the pane where it is dragged; the next toggle hides it again.
    p.dragger.showHideFolderPane();
    // The press starts from the hidden position, which lies left of the host's edge, so the pull
    // of 250 is measured from there.
    p.dragger.pressAt(p.dragger.x(), false);
    p.dragger.dragTo(p.dragger.x() + 250);
    EXPECT_TRUE(p.dragger.folderPaneIsVisible());
    p.dragger.showHideFolderPane();
    EXPECT_FALSE(p.dragger.folderPaneIsVisible());

    // The archive is taken while the pane is hidden. It must carry both that state and the
    // position to return to, since the restored dragger's first toggle goes to the cached origin.
    const QVariantMap archive = p.dragger.dictionaryForArchiving();
    Panes restored;
    restored.dragger.restoreWithDictionary(archive);
    EXPECT_FALSE(restored.dragger.folderPaneIsVisible());
    restored.dragger.showHideFolderPane();
    EXPECT_EQ(restored.dragger.x(), int(archive["mCachedFrameOriginX"].toFloat()));

    // Without a minimum in the archive the minimum is 0.
    Panes bare;
    bare.dragger.restoreWithDictionary({{"originX", 100}});
    bare.dragger.pressAt(100, false);
    // 3 lies below the 20 that held back the drags above, so it gets through here because
    // restoring replaced that minimum.
    bare.dragger.dragTo(3);
    EXPECT_EQ(bare.dragger.x(), 3);

    // Alt-click toggles, as a double click does.
    Panes mouse;
    mouse.host.show();
    QTest::mouseClick(&mouse.dragger, Qt::LeftButton, Qt::AltModifier, QPoint(2, 10));
    EXPECT_FALSE(mouse.dragger.folderPaneIsVisible());
    // A double click is delivered with an ordinary press and release before it. A plain click must
    // therefore not toggle, or the two would cancel out.
    QTest::mouseDClick(&mouse.dragger, Qt::LeftButton, Qt::NoModifier, QPoint(2, 10));
    EXPECT_TRUE(mouse.dragger.folderPaneIsVisible());
}

TEST(PolishedWindow, MinimumSizeAndTheDisablerThatSwallowsClicks)
{
    PolishedWindow window;
    // Width and height are raised to 150 independently: 100 x 400 becomes 150 x 400, with the
    // height left alone.
    struct Case {
        QSize asked, stored;
    } cases[] = {{{100, 400}, {150, 400}}, {{200, 90}, {200, 150}}, {{10, 10}, {150, 150}}};
    for (const Case &c : cases) {
        window.setMinSize(c.asked);
        EXPECT_EQ(window.minimumSize(), c.stored);
    }

    auto *button = new QPushButton(QStringLiteral("Press"), &window);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    window.setCentralWidget(button);
    window.resize(400, 300);
    window.show();
    // This first click proves that the point (20, 20) reaches the button, so the unchanged count
    // later can be put down to the overlay.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(clicks, 1);

    window.setEnabledContent(false, true);
    DisablerOverlay *disabler = window.disablerWindow();
    ASSERT_TRUE(disabler);
    // The second call reuses the overlay and still applies its own second argument, turning the
    // dimmed overlay into a clear one.
    window.setEnabledContent(false, false);
    EXPECT_EQ(window.disablerWindow(), disabler) << "disabling twice makes one";
    EXPECT_EQ(disabler->alpha(), 0.0f) << "clear: blocks without darkening";
    EXPECT_EQ(disabler->geometry(), window.rect()) << "the whole window dims, no strip left bright";
    // The button and the overlay have different origins, so the point goes through global
    // coordinates to address the same spot on both. childAt then confirms that the overlay is the
    // topmost child there.
    const QPoint onButton = disabler->mapFromGlobal(button->mapToGlobal(QPoint(20, 20)));
    QWidget *hit = window.childAt(button->mapTo(&window, QPoint(20, 20)));
    EXPECT_EQ(hit, disabler);
    QTest::mouseClick(disabler, Qt::LeftButton, {}, onButton);
    QTest::keyClick(disabler, Qt::Key_Space);
    EXPECT_EQ(clicks, 1) << "swallowed";
    // A click is a press and a release, and the key adds at least its press, which makes three
    // events as the lower bound.
    EXPECT_GE(disabler->swallowed(), 3);
    window.setDisablerWindowAlpha(0.2f);
    EXPECT_EQ(disabler->alpha(), 0.2f);

    const QRect frame = window.geometry();
    window.setFrame(QRect(10, 10, 600, 500));
    EXPECT_EQ(window.geometry(), frame) << "the frame stays while dimmed";

    window.setEnabledContent(true, true);
    EXPECT_FALSE(window.disablerWindow());
    // Enabling a window that has no overlay must do nothing; the click after it reaches the button
    // again and brings the count to 2.
    window.setEnabledContent(true, true);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(clicks, 2);

    window.setCanChangeFirstResponder(false);
    EXPECT_FALSE(window.makeFirstResponder(button));
}

// Keeps menu choices and wheel choices in separate lists, so a call to the wrong callback shows,
// and appends each colour, so a repeated call shows as well.
struct Recorder : ColorMenuDelegate {
    QList<QColor> chosen, wheel;
    int resets = 0;
    void colorMenuSelectionDidChange(ColorMenu *, const QColor &c) override { chosen << c; }
    void colorWheelSelectionDidChange(ColorMenu *, const QColor &c) override { wheel << c; }
    void resetColor(ColorMenu *) override { ++resets; }
};

TEST(ColorMenus, TablesInitialChoiceAndDelegateCalls)
{
    Recorder recorder;
    // An invalid colour selects entry 3 of the text table, a listed colour selects its own entry,
    // and an unlisted one selects kOtherIndex and gives that entry an icon. Asking for the reset
    // choice adds two entries, 9 becoming 11. QColor built from a plain RGB number is opaque, so
    // the missing alpha byte does not matter.
    struct Case {
        QColor initial;
        ColorMenu::Table table;
        bool reset;
        int selected, items;
        bool otherHasSwatch;
    } cases[] = {
        {QColor(), ColorMenu::TextColors, false, 3, 9, false},
        {QColor(0x4275C2), ColorMenu::TextColors, false, 5, 9, false},
        {QColor(0x123456), ColorMenu::TextColors, false, ColorMenu::kOtherIndex, 9, true},
        {QColor(0xA2CAFF), ColorMenu::BackgroundColors, true, 5, 11, false},
    };
    for (const Case &c : cases) {
        ColorMenu menu(c.initial, c.table, &recorder, c.reset);
        EXPECT_EQ(menu.selectedIndex(), c.selected);
        EXPECT_EQ(menu.actions().size(), c.items);
        EXPECT_EQ(!menu.actions().at(ColorMenu::kOtherIndex)->icon().isNull(), c.otherHasSwatch);
        EXPECT_TRUE(menu.actions().at(7)->isSeparator());
    }
    EXPECT_EQ(ColorMenu::colorAt(ColorMenu::TextColors, 0), QColor(0x009000));
    EXPECT_EQ(ColorMenu::colorAt(ColorMenu::BackgroundColors, 6), QColor(0xC8D0DB));
    // The swatch has a black edge around its fill, hence one probe in the corner and one inside. A
    // scale of 2 doubles the pixels, from 24 x 12 to 48 x 24.
    const QImage swatch = ColorMenu::swatch(Qt::red);
    EXPECT_EQ(swatch.size(), QSize(24, 12));
    EXPECT_EQ(swatch.pixelColor(0, 0), QColor(Qt::black));
    EXPECT_EQ(swatch.pixelColor(5, 5), QColor(Qt::red));
    EXPECT_EQ(ColorMenu::swatch(Qt::red, 2.0).size(), QSize(48, 24));

    ColorMenu menu(QColor(), ColorMenu::BackgroundColors, &recorder, true);
    menu.actions().at(1)->trigger();
    // The recorder also served the menus in the loop, so a count of one shows that building them
    // with an initial colour reported no choice.
    ASSERT_EQ(recorder.chosen.size(), 1);
    EXPECT_EQ(recorder.chosen[0], QColor(0xFCF097));
    menu.actions().at(ColorMenu::kResetIndex)->trigger();
    EXPECT_EQ(recorder.resets, 1);
    menu.colorWheelChanged(Qt::green);
    EXPECT_EQ(recorder.wheel, QList<QColor>{QColor(Qt::green)});
}

TEST(AnimatedTabView, SelectsAtOnceAndFadesWithoutBlocking)
{
    AnimatedTabView tabs;
    auto *one = new QLabel(QStringLiteral("one"));
    auto *two = new QLabel(QStringLiteral("two"));
    tabs.addTabViewItem(one, QStringLiteral("one"));
    tabs.addTabViewItem(two, QStringLiteral("two"));
    tabs.resize(300, 200);
    tabs.show();
    // The tabs are already shown with "one" in front, so this is a real change of page. The new
    // page is current at once; only the overlay lingers.
    tabs.selectTabViewItemWithIdentifier(QStringLiteral("two"));
    EXPECT_EQ(tabs.currentWidget(), two);
    EXPECT_TRUE(tabs.fadingOverlay()) << "the call returns while the fade still runs";
    // The wait runs the event loop, which the fade needs, and ends as soon as the overlay is gone;
    // 60 seconds is just the upper limit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tabs.fadingOverlay(); }, 60000));
    // An unknown identifier leaves the selection alone, and choosing the tab already in front
    // starts no new fade.
    tabs.selectTabViewItemWithIdentifier(QStringLiteral("none"));
    tabs.selectTabViewItemWithIdentifier(QStringLiteral("two"));
    EXPECT_EQ(tabs.selectedIdentifier(), "two");
    EXPECT_FALSE(tabs.fadingOverlay());
}

TEST(KeyInterception, CommandEqualsBeepsAndIsSwallowed)
{
    QTemporaryDir dir;
    tbv::UserDefaults defaults(dir.filePath(QStringLiteral("d.plist")));
    // The delegate is not called again but must stay alive, since its presence is what keeps the
    // key from the field. It is destroyed before the defaults it refers to and the folder they
    // live in.
    AppDelegate delegate(defaults, AppDelegate::Options{false, 30000, nullptr});
    struct Field : QWidget {
        int keys = 0;
        void keyPressEvent(QKeyEvent *e) override
        {
            // QTest sends the modifier keys as key presses of their own, so they are left out of
            // the count.
            if (e->key() != Qt::Key_Control && e->key() != Qt::Key_Shift)
                ++keys;
        }
    } field;
    field.setFocusPolicy(Qt::StrongFocus);
    field.show();
    QTest::keyClick(&field, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(field.keys, 0);
    QTest::keyClick(&field, Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(&field, Qt::Key_Equal);
    EXPECT_EQ(field.keys, 2) << "Shift, or no Command: normal dispatch";
}

TEST(Drawing, GradientAxisRowHeightAndTheFadingVeil)
{
    // At 45 degrees the axis spans the rectangle's projection on that direction: 100 x 0.7071 + 50
    // x 0.7071 = 106.07. It stays centred on the rectangle, at (60, 45).
    const QLineF axis = gradientAxis(QRectF(10, 20, 100, 50), 45);
    EXPECT_NEAR(axis.length(), 106.07, 0.01);
    EXPECT_NEAR(axis.center().x(), 60, 1e-9);
    EXPECT_NEAR(axis.center().y(), 45, 1e-9);
    EXPECT_LT(axis.p2().y(), axis.p1().y()) << "45 degrees points up and right as one sees it";
    const QLineF up = gradientAxis(QRectF(0, 0, 10, 40), 90);
    // Widget y grows downwards, so an axis pointing up starts at the larger y.
    EXPECT_GT(up.p1().y(), up.p2().y());

    // With a family that does not exist the row height falls back to the size passed in.
    EXPECT_EQ(rowHeightForFont(QStringLiteral("No Such Font Family"), 13), 13);
    EXPECT_GE(rowHeightForFont(QFont().family(), 9), 15);

    QPainterPath path;
    appendRoundedRectangle(path, 4, QRectF(0, 0, 40, 20));
    // Only the top is shifted by half a unit; the left edge and the width stay as given.
    EXPECT_EQ(path.boundingRect().top(), 0.5);
    EXPECT_EQ(path.boundingRect().left(), 0);
    EXPECT_EQ(path.boundingRect().width(), 40);

    QWidget host;
    host.resize(200, 100);
    // The veil takes the host's size when it is constructed, so the host must be resized first.
    auto *veil = new AlphaProgressView(&host);
    EXPECT_EQ(veil->geometry(), host.rect());
    veil->startFadingAfterDelay(-1);
    // Ten additions of 0.1 in floating point end just below 1, hence the tolerance.
    ASSERT_TRUE(QTest::qWaitFor([&] { return veil->veilAlpha() >= 1.0 - 1e-9; }, 60000));
    QImage shot(host.size(), QImage::Format_ARGB32);
    // Over black, a veil that was not fully opaque would come out grey, so a pure white pixel
    // proves full cover.
    shot.fill(Qt::black);
    veil->render(&shot);
    EXPECT_EQ(shot.pixelColor(2, 2), QColor(Qt::white)) << "opaque white after ten steps";
    delete veil; // a pending step never fires
    // Runs the event loop long enough for a leftover step to touch the deleted veil, if there were
    // one.
    QTest::qWait(100);
}

} // namespace
