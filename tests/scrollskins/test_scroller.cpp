// The themed scroller on its own: geometry, hit testing, mouse tracking, arrow repeat, values.

#include "scrollskins/BlackScrollView.h"
#include "scrollskins/BlackScroller.h"
#include "scrollskins/WhiteScroller.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <functional>
#include <vector>

using namespace tbv;

namespace {

using Part = ThemedScroller::Part;

// A clock for the arrow repeat that the test moves by hand.
class TestClock : public RepeatTimer
{
public:
    // Only notes the request and when the first tick is due; it never calls tick itself. Even with
    // a delay of 0 nothing fires until advance() is called, so a test can tell the press's own
    // action from the first repeat.
    void start(int delayMs, int periodMs, std::function<void()> tick) override
    {
        delay = delayMs;
        period = periodMs;
        m_tick = std::move(tick);
        running = true;
        m_next = m_now + delayMs;
    }
    // Leaves delay and period as they were, so they can still be read afterwards.
    void stop() override
    {
        running = false;
        m_tick = nullptr;
    }
    // Fires every tick due up to now + ms.
    void advance(int ms)
    {
        // The end is fixed before any tick, and a tick due exactly then still fires. From 0, with
        // delay 0 and period 50, advance(500) gives eleven ticks. The period must be above zero,
        // or the loop would not end.
        const qint64 end = m_now + ms;
        while (running && m_next <= end) {
            m_now = m_next;
            m_next += period;
            m_tick();
        }
        // Time left over after the last tick is kept: two calls of advance(30) fire a tick due at
        // 50 during the second.
        m_now = end;
    }

    // Minus one means that start() has not been called yet.
    int delay = -1, period = -1;
    bool running = false;

private:
    std::function<void()> m_tick;
    qint64 m_now = 0, m_next = 0;
};

// Delivers the event at once, so the next line of a test can check its effect. It goes to the
// given widget even if the position lies outside it, which the drag tests rely on.
void send(QWidget *w, QEvent::Type type, QPointF pos, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // A move names no button of its own but reports the left one as held, which makes it a drag. A
    // release names the left button and reports none held, because it is already up.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, w->mapToGlobal(pos), button, buttons, mods);
    QApplication::sendEvent(w, &event);
}
void press(QWidget *w, QPointF p, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    send(w, QEvent::MouseButtonPress, p, mods);
}
void move(QWidget *w, QPointF p) { send(w, QEvent::MouseMove, p); }
void release(QWidget *w, QPointF p) { send(w, QEvent::MouseButtonRelease, p); }

// range, page and value in scroll-bar units: the proportion is page / (range + page).
void setState(ThemedScroller &s, int range, int page, int value)
{
    // The range goes first because setValue() limits the value to the range in force: with a
    // slider's initial maximum of 99, a value of 500 would be cut.
    s.setRange(0, range);
    s.setPageStep(page);
    s.setValue(value);
}

// Rounds to whole pixels so that results can be compared with the integer tables.
QRect r(const QRectF &rect) { return rect.toRect(); }

// One row of the geometry table: the scroller's set-up, then the rectangle expected for each part.
struct GeometryCase
{
    const char *name;
    Qt::Orientation orientation;
    QSize size;
    int arrows;
    int range, page, value;
    QRect decLine, incLine, slot, knob, decPage, incPage;
};

} // namespace

TEST(ThemedScroller, GeometryTable)
{
    // A part that is absent must come back exactly like this; an empty rectangle at some other
    // position would fail the comparison.
    const QRect zero;
    constexpr int ends = ThemedScroller::ArrowsAtEnds, none = ThemedScroller::ArrowsNone;
    // The slot is the length less two boxes, 100 - 22 = 78, and the knob is never shorter than 31.
    // At half proportion it is 39 and at the end starts at 11 + 78 - 39 = 50. Without arrows a
    // knob of 31 has 69 to travel; half of that is 34.5, cut to 34.
    const std::vector<GeometryCase> cases = {
        {"11x100, smallest knob at the start", Qt::Vertical, {11, 100}, ends, 1000, 0, 0,
         {0, 0, 11, 11}, {0, 89, 11, 11}, {0, 11, 11, 78}, {0, 11, 11, 31}, zero, {0, 42, 11, 47}},
        {"11x100, half knob at the end", Qt::Vertical, {11, 100}, ends, 500, 500, 500,
         {0, 0, 11, 11}, {0, 89, 11, 11}, {0, 11, 11, 78}, {0, 50, 11, 39}, {0, 11, 11, 39}, zero},
        {"15 high: boxes of 7, slot of 1, no knob", Qt::Vertical, {11, 15}, ends, 1000, 0, 0,
         {0, 0, 11, 7}, {0, 8, 11, 7}, {0, 7, 11, 1}, zero, zero, zero},
        {"no arrows: the slot is the whole length", Qt::Vertical, {11, 100}, none, 1000, 0, 500,
         zero, zero, {0, 0, 11, 100}, {0, 34, 11, 31}, {0, 0, 11, 34}, {0, 65, 11, 35}},
        {"proportion 1: no knob, no pages", Qt::Vertical, {11, 100}, ends, 0, 100, 0,
         {0, 0, 11, 11}, {0, 89, 11, 11}, {0, 11, 11, 78}, zero, zero, zero},
        {"horizontal exchanges the axes", Qt::Horizontal, {100, 11}, ends, 1000, 0, 0,
         {0, 0, 11, 11}, {89, 0, 11, 11}, {11, 0, 78, 11}, {11, 0, 31, 11}, zero, {42, 0, 47, 11}},
    };
    for (const GeometryCase &c : cases) {
        SCOPED_TRACE(c.name);
        BlackScroller s(c.orientation);
        s.resize(c.size);
        s.setArrowsPosition(c.arrows);
        setState(s, c.range, c.page, c.value);
        EXPECT_EQ(r(s.rectForPart(ThemedScroller::DecrementLine)), c.decLine);
        EXPECT_EQ(r(s.rectForPart(ThemedScroller::IncrementLine)), c.incLine);
        EXPECT_EQ(r(s.rectForPart(ThemedScroller::KnobSlot)), c.slot);
        EXPECT_EQ(r(s.rectForPart(ThemedScroller::Knob)), c.knob);
        EXPECT_EQ(r(s.rectForPart(ThemedScroller::DecrementPage)), c.decPage);
        EXPECT_EQ(r(s.rectForPart(ThemedScroller::IncrementPage)), c.incPage);
        EXPECT_EQ(r(s.rectForPart(ThemedScroller::NoPart)), zero);
        // Holds for the cases without a knob or arrows too, so usableParts() does not tell which
        // parts have an area.
        EXPECT_EQ(s.usableParts(), ThemedScroller::AllParts);
    }
}

TEST(ThemedScroller, HitOrderAndEdges)
{
    BlackScroller s;
    s.resize(11, 100);
    setState(s, 1000, 0, 500); // knob (0, 34, 11, 31)
    // Parts follow each other without gaps, and a border belongs to the part that starts there: 34
    // is already the knob and 65 already the page after it. At the far edges, 100 down and 11
    // across, the point is outside.
    const std::vector<std::pair<QPointF, Part>> points = {
        {{5, 0}, ThemedScroller::DecrementLine},  {{5, 10.5}, ThemedScroller::DecrementLine},
        {{5, 11}, ThemedScroller::DecrementPage}, {{5, 33.9}, ThemedScroller::DecrementPage},
        {{5, 34}, ThemedScroller::Knob},          {{5, 64.9}, ThemedScroller::Knob},
        {{5, 65}, ThemedScroller::IncrementPage}, {{5, 88}, ThemedScroller::IncrementPage},
        {{5, 89}, ThemedScroller::IncrementLine}, {{5, 99.9}, ThemedScroller::IncrementLine},
        {{5, 100}, ThemedScroller::NoPart},       {{11, 50}, ThemedScroller::NoPart},
        {{-1, 50}, ThemedScroller::NoPart},
    };
    for (const auto &[point, part] : points) {
        SCOPED_TRACE(QTest::toString(point));
        EXPECT_EQ(s.testPart(point), part);
        // testPart() also stores its answer, which hitPart() returns, so the order of these two
        // checks matters.
        EXPECT_EQ(s.hitPart(), part);
    }
    // Without a knob the track answers as the slot.
    setState(s, 0, 100, 0);
    EXPECT_EQ(s.testPart({5, 50}), ThemedScroller::KnobSlot);
}

TEST(ThemedScroller, TrackClickMovesTheKnobToTheClick)
{
    struct Case
    {
        // The value before the click, the click's place as a fraction of the slot, and the value
        // after it. The middle of the slot gives 0.5, while 0.10 and 0.85 already land on the two
        // ends.
        float startValue, at, expected;
    };
    // Slot of 500 from y = 11, knob of 20 % (100).
    for (const Case c : {Case{0.5f, 0.10f, 0.0f}, Case{0.5f, 0.85f, 1.0f}, Case{0.0f, 0.50f, 0.5f}}) {
        SCOPED_TRACE(c.at);
        BlackScroller s;
        // Two arrow boxes of 11 leave 522 - 22 = 500 for the slot.
        s.resize(11, 522);
        setState(s, 800, 200, int(c.startValue * 800));
        ASSERT_FLOAT_EQ(s.knobProportion(), 0.2f);
        const QPointF at(5, 11 + c.at * 500);
        // On the knob the press would begin a drag instead. Starting at 0.5 the knob covers 211 to
        // 311, and the clicks fall at 61 and 436.
        ASSERT_NE(s.testPart(at), ThemedScroller::Knob);
        press(&s, at);
        EXPECT_FLOAT_EQ(s.floatValue(), c.expected);
        // The press records the slot, although a point beside a knob tests as one of the page
        // parts.
        EXPECT_EQ(s.hitPart(), ThemedScroller::KnobSlot);
        EXPECT_TRUE(s.isHighlighted());
        release(&s, at);
        EXPECT_FALSE(s.isHighlighted());
        EXPECT_FLOAT_EQ(s.floatValue(), c.expected);
    }
}

TEST(ThemedScroller, TrackClickDoesNothingWhenTheContentFits)
{
    BlackScroller s;
    s.resize(11, 100);
    setState(s, 0, 100, 0);
    // The value could not leave 0 here anyway, so it is the actions that are counted.
    QSignalSpy actions(&s, &QAbstractSlider::actionTriggered);
    press(&s, {5, 50});
    release(&s, {5, 50});
    EXPECT_EQ(actions.count(), 0);
}

TEST(ThemedScroller, KnobDragMapsTheTravelOntoZeroToOne)
{
    BlackScroller s;
    s.resize(11, 522);
    setState(s, 800, 200, 0); // knob 11..111, travel 400
    QSignalSpy values(&s, &QAbstractSlider::valueChanged);
    // Takes the knob 50 pixels below its top. Each move counts from this point: 200 pixels of the
    // 400 give 0.5.
    press(&s, {5, 61});
    ASSERT_EQ(s.hitPart(), ThemedScroller::Knob);
    move(&s, {5, 261});
    EXPECT_FLOAT_EQ(s.floatValue(), 0.5f);
    move(&s, {5, 461});
    EXPECT_EQ(s.floatValue(), 1.0f);
    EXPECT_EQ(s.value(), s.maximum());
    // The pointer may leave the scroller by any distance; the value stays at the end it has
    // reached.
    move(&s, {5, 5000});
    EXPECT_EQ(s.floatValue(), 1.0f);
    move(&s, {5, -5000});
    EXPECT_EQ(s.floatValue(), 0.0f);
    // Back to the end, so that the release at 161, which is 100 of the 400 pixels, has a change to
    // show.
    move(&s, {5, 461});
    // The button-up counts as one more move.
    release(&s, {5, 161});
    EXPECT_FLOAT_EQ(s.floatValue(), 0.25f);
    EXPECT_GE(values.count(), 4);
    // This event still reports the left button as held, so it is the release that must have ended
    // the drag.
    move(&s, {5, 461});
    EXPECT_FLOAT_EQ(s.floatValue(), 0.25f);
}

TEST(ThemedScroller, ArrowsRepeatEveryFiftyMillisecondsWithoutFirstDelay)
{
    struct Case
    {
        const char *name;
        QPointF at;
        Qt::KeyboardModifiers mods;
        Part part;
        // What one action adds to the value: the single step of 10, or the page of 100 with Alt.
        int step;
    };
    const std::vector<Case> cases = {
        {"line down", {5, 195}, Qt::NoModifier, ThemedScroller::IncrementLine, 10},
        {"line up", {5, 5}, Qt::NoModifier, ThemedScroller::DecrementLine, -10},
        {"Alt pages down", {5, 195}, Qt::AltModifier, ThemedScroller::IncrementPage, 100},
        {"Alt pages up", {5, 5}, Qt::AltModifier, ThemedScroller::DecrementPage, -100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BlackScroller s;
        s.resize(11, 200);
        // Starts in the middle of a wide range, so that 14 pages either way, 1400 in all, never
        // meet a limit that would hide a step.
        setState(s, 100000, 100, 50000);
        s.setSingleStep(10);
        auto clock = std::make_unique<TestClock>();
        // The scroller takes over the clock; this plain pointer is for driving it and is good only
        // while the scroller keeps it.
        TestClock *t = clock.get();
        s.setRepeatTimer(std::move(clock));
        QSignalSpy actions(&s, &QAbstractSlider::actionTriggered);

        press(&s, c.at, c.mods);
        // With Alt the pointer is over an arrow box, yet the part recorded is the page part.
        EXPECT_EQ(s.hitPart(), c.part);
        EXPECT_TRUE(s.isHighlighted());
        EXPECT_EQ(actions.count(), 1); // the press itself
        EXPECT_EQ(t->delay, 0);
        EXPECT_EQ(t->period, 50);
        t->advance(500); // ticks at 0, 50, ..., 500
        // Eleven ticks and the press itself. For a line down the value is then 50000 + 12 * 10 =
        // 50120.
        EXPECT_EQ(actions.count(), 12);
        EXPECT_EQ(s.value(), 50000 + 12 * c.step);

        // Outside the pressed box the repeat goes on but sends nothing.
        move(&s, {5, 100});
        EXPECT_FALSE(s.isHighlighted());
        // Four ticks fall due in this time, and all are dropped rather than saved up for the
        // pointer's return.
        t->advance(200);
        EXPECT_EQ(actions.count(), 12);
        // Every event inside sends, a move included.
        move(&s, c.at);
        EXPECT_TRUE(s.isHighlighted());
        EXPECT_EQ(actions.count(), 13);
        t->advance(50);
        EXPECT_EQ(actions.count(), 14);

        release(&s, c.at);
        // The button-up is the exception: it ends the repeat without sending an action, even
        // inside the box.
        EXPECT_EQ(actions.count(), 14);
        EXPECT_FALSE(t->running);
        EXPECT_FALSE(s.isHighlighted());
    }
}

TEST(ThemedScroller, RepeatStopsWhenTheScrollerIsDisabledOrHidden)
{
    for (const bool hide : {false, true}) {
        BlackScroller s;
        s.resize(11, 200);
        setState(s, 1000, 100, 0);
        auto clock = std::make_unique<TestClock>();
        TestClock *t = clock.get();
        s.setRepeatTimer(std::move(clock));
        // The scroller has to be visible first, since hiding a widget that is not shown brings no
        // hide event.
        s.show();
        press(&s, {5, 195});
        ASSERT_TRUE(t->running);
        if (hide)
            s.hide();
        else
            s.setEnabled(false);
        // No button-up is sent in either case, so the scroller itself has to end the repeat and
        // the highlight.
        EXPECT_FALSE(t->running);
        EXPECT_FALSE(s.isHighlighted());
    }
}

TEST(ThemedScroller, DisabledScrollerHasNoKnobAndIgnoresClicks)
{
    BlackScroller s;
    s.resize(11, 100);
    setState(s, 1000, 0, 500);
    s.setEnabled(false);
    // The same state gives an enabled scroller a knob at 34 to 65. Only the knob and pages go; the
    // arrow boxes keep their places.
    EXPECT_TRUE(s.rectForPart(ThemedScroller::Knob).isEmpty());
    EXPECT_TRUE(s.frameOfDecrementPage().isEmpty());
    EXPECT_TRUE(s.frameOfIncrementPage().isEmpty());
    EXPECT_EQ(r(s.rectForPart(ThemedScroller::IncrementLine)), QRect(0, 89, 11, 11));
    QSignalSpy actions(&s, &QAbstractSlider::actionTriggered);
    for (const QPointF at : {QPointF(5, 5), QPointF(5, 50), QPointF(5, 95)}) {
        press(&s, at);
        release(&s, at);
    }
    EXPECT_EQ(actions.count(), 0);
    EXPECT_EQ(s.value(), 500);

    // Drawn: the knob's place looks like the rest of the track.
    QImage image(s.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    s.render(&image);
    // Row 49 lies where the knob would be and row 30 in the bare track. The second drawing,
    // enabled, shows that the two rows do differ once there is a knob.
    EXPECT_EQ(image.pixel(5, 49), image.pixel(5, 30));
    s.setEnabled(true);
    // Cleared again because the scroller's fill is translucent and would blend with the first
    // drawing.
    image.fill(Qt::white);
    s.render(&image);
    EXPECT_NE(image.pixel(5, 49), image.pixel(5, 30));
}

TEST(ThemedScroller, StoredValuesAreLimitedToZeroToOne)
{
    struct Case
    {
        float value, proportion, storedValue, storedProportion;
    };
    // Value and proportion are limited separately, but a proportion of 1 leaves no range to
    // scroll, so the third case stores 0 instead of 0.25.
    const Case cases[] = {{1.5f, 0.2f, 1.0f, 0.2f}, {-0.2f, 0.2f, 0.0f, 0.2f}, {0.25f, 1.5f, 0.0f, 1.0f},
                          {0.25f, -1.0f, 0.25f, 0.0f}};
    for (const Case c : cases) {
        SCOPED_TRACE(c.value);
        WhiteScroller s;
        s.resize(11, 522);
        setState(s, 800, 200, 0);
        s.setFloatValue(c.value, c.proportion);
        EXPECT_FLOAT_EQ(s.floatValue(), c.storedValue);
        // The proportion is worked out from a whole-number range and page, so it may differ
        // slightly from the one given.
        EXPECT_NEAR(s.knobProportion(), c.storedProportion, 0.001);
        const QRectF knob = s.rectForPart(ThemedScroller::Knob);
        if (!knob.isEmpty()) {
            EXPECT_GE(knob.top(), s.rectForPart(ThemedScroller::KnobSlot).top());
        }
    }
}

TEST(ThemedScroller, ThemeImagesLoadAndScrollersNeverTakeTheFocus)
{
    // The loop uses only EXPECT checks, which do not leave the function, so each scroller reaches
    // its delete.
    for (ThemedScroller *s : std::initializer_list<ThemedScroller *>{new BlackScroller, new WhiteScroller}) {
        SCOPED_TRACE(s->metaObject()->className());
        for (const QImage &image : {s->imageThumbPre(), s->imageThumbMid(), s->imageThumbPost(), s->imageSlotPre(),
                                    s->imageSlotMid(), s->imageSlotPost()}) {
            EXPECT_FALSE(image.isNull());
            EXPECT_EQ(image.width(), 9);
        }
        EXPECT_EQ(s->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(s->sizeHint().width(), 11);
        delete s;
    }
}

TEST(BlackScrollView, WheelKeysAndClicksScrollThroughTheView)
{
    BlackScrollView view;
    auto *content = new QLabel;
    content->setFixedSize(1000, 2000);
    view.setWidget(content);
    view.resize(200, 200);
    view.show();
    // Lets the layout settle, so that the bars have their final sizes and ranges before they are
    // read.
    QApplication::processEvents();
    auto *v = qobject_cast<ThemedScroller *>(view.verticalScrollBar());
    auto *h = qobject_cast<ThemedScroller *>(view.horizontalScrollBar());
    ASSERT_TRUE(v && h);
    EXPECT_STREQ(v->metaObject()->className(), "tbv::BlackScroller");
    EXPECT_EQ(v->width(), 11);
    EXPECT_EQ(h->height(), 11);
    // The page is the viewport's height and the range is the rest of the 2000: a viewport of 180
    // would give 180 / (1820 + 180) = 0.09.
    EXPECT_NEAR(v->knobProportion(), double(view.viewport()->height()) / 2000, 0.001);

    // One wheel notch towards the user, sent to the viewport rather than the bar, so the view has
    // to pass it on.
    QWheelEvent wheel(QPointF(50, 50), view.viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &wheel);
    EXPECT_GT(v->floatValue(), 0.0f);
    const int afterWheel = v->value();
    QTest::keyClick(&view, Qt::Key_PageDown);
    EXPECT_GT(v->value(), afterWheel);
    EXPECT_EQ(-content->y(), v->value());

    // The knob drag moves the content.
    const QRectF knob = v->rectForPart(ThemedScroller::Knob);
    press(v, knob.center());
    // Far more than the knob can travel, so the drag must stop at the maximum.
    move(v, knob.center() + QPointF(0, 1000));
    release(v, knob.center() + QPointF(0, 1000));
    EXPECT_EQ(v->floatValue(), 1.0f);
    EXPECT_EQ(-content->y(), v->maximum());
    EXPECT_NE(QApplication::focusWidget(), v);
}
