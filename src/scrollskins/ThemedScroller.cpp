/*
 * Draws a QScrollBar from theme images and handles its mouse input itself. Everything starts from
 * layout(), which turns the bar's value, range and page step into positions along one axis;
 * rectForPart() aligns these to pixels, and the same rectangles serve drawing and hit testing. A
 * press picks the part under the pointer and one of three tracking modes, moves go to that mode's
 * method, and release, disabling or hiding ends it through stopTracking(). Movement goes back into
 * the scroll bar through setSliderPosition() or triggerAction().
 */
#include "scrollskins/ThemedScroller.h"

#include "scrollskins/ScrollerImages.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace tbv {

namespace {

float clamp01(float v)
{
    // NaN falls to 0 as well.
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

// Rounds a length the way the knob length is rounded: add a half and cut the fraction off.
qreal roundFloat(qreal v) { return std::trunc(v + 0.5); }

// Aligns a rectangle's edges to whole pixels; empty rectangles become the zero rectangle.
QRectF aligned(const QRectF &r)
{
    // Written as a negated comparison so that a NaN size also ends up as the zero rectangle.
    if (!(r.width() > 0) || !(r.height() > 0))
        return QRectF();
    // The edges are rounded, not the size, so two parts that share an edge still meet after
    // rounding: an edge at 10.5 becomes 11 for the part that ends there and for the one that
    // starts there.
    const qreal left = std::floor(r.left() + 0.5), top = std::floor(r.top() + 0.5);
    const qreal right = std::floor(r.right() + 0.5), bottom = std::floor(r.bottom() + 0.5);
    return QRectF(left, top, right - left, bottom - top);
}

// Half-open containment, so that neighbouring parts never both claim a point.
bool inside(const QRectF &r, const QPointF &p)
{
    return r.width() > 0 && r.height() > 0 && p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top()
           && p.y() < r.bottom();
}

// The artwork is made to be shown mirrored top to bottom (a top cap drawn this way is the bottom end),
// except where a part is drawn upright on purpose.
void drawMirrored(QPainter &painter, const QRectF &target, const QImage &image, qreal opacity)
{
    if (image.isNull() || !(target.width() > 0) || !(target.height() > 0))
        return;
    painter.save();
    painter.setOpacity(opacity);
    // Together with the scale below this maps y to top + bottom - y, which flips the image inside
    // its own target. With a top of 3 and a bottom of 13, y = 3 lands on 13 and y = 13 on 3.
    painter.translate(0, target.top() + target.bottom());
    painter.scale(1, -1);
    painter.drawImage(target, image);
    painter.restore();
}

void drawUpright(QPainter &painter, const QRectF &target, const QImage &image, qreal opacity)
{
    if (image.isNull() || !(target.width() > 0) || !(target.height() > 0))
        return;
    painter.save();
    painter.setOpacity(opacity);
    painter.drawImage(target, image);
    painter.restore();
}

constexpr qreal SlotOpacity = 0.5;
constexpr qreal KnobOpacity = 1.0;

} // namespace

// All positions run along the scroller from its start, in unrounded widget coordinates; box is the
// length of one arrow box.
struct ThemedScroller::Layout
{
    qreal thickness = 0, length = 0, box = 0;
    qreal slotStart = 0, slotLength = 0;
    qreal knobStart = 0, knobLength = 0;
    bool hasKnob = false;
};

ThemedScroller::ThemedScroller(Qt::Orientation orientation, const ImageNames &names, QWidget *parent)
    : QScrollBar(orientation, parent), m_repeat(std::make_unique<QtRepeatTimer>())
{
    // A click on the scroller leaves the keyboard focus where it is.
    setFocusPolicy(Qt::NoFocus);
    m_thumbPre = ScrollerImages::frameworkImageNamed(QString::fromLatin1(names.thumbPre));
    m_thumbMid = ScrollerImages::frameworkImageNamed(QString::fromLatin1(names.thumbMid));
    m_thumbPost = ScrollerImages::frameworkImageNamed(QString::fromLatin1(names.thumbPost));
    m_slotPre = ScrollerImages::frameworkImageNamed(QString::fromLatin1(names.slotPre));
    m_slotMid = ScrollerImages::frameworkImageNamed(QString::fromLatin1(names.slotMid));
    m_slotPost = ScrollerImages::frameworkImageNamed(QString::fromLatin1(names.slotPost));
}

ThemedScroller::~ThemedScroller() = default;

// --- Value and knob size. The scroll bar's value, range and page step are the only state; these map
// them to and from the 0..1 position and the visible proportion.

float ThemedScroller::floatValue() const
{
    // Computed in 64 bits, as maximum minus minimum can exceed an int when the minimum is
    // negative.
    const qint64 range = qint64(maximum()) - minimum();
    return range > 0 ? float(double(qint64(value()) - minimum()) / double(range)) : 0.0f;
}

float ThemedScroller::knobProportion() const
{
    // Without a range the whole content is visible, hence 1. Otherwise the page is measured
    // against range plus page: a range of 300 with a page step of 100 gives 100 / 400 = 0.25.
    const qint64 range = qint64(maximum()) - minimum();
    if (range <= 0)
        return 1.0f;
    return float(double(pageStep()) / double(range + pageStep()));
}

int ThemedScroller::valueForFloat(float v) const
{
    // Inverse of floatValue(), rounded to the nearest step: 0.5 in a range of 0 to 300 gives 150.
    const qint64 range = qint64(maximum()) - minimum();
    return int(minimum() + qint64(std::llround(double(clamp01(v)) * double(range))));
}

void ThemedScroller::setFloatValue(float value, float proportion)
{
    // The content's extent (range plus page) stays; the proportion splits it into page and range.
    qint64 extent = qint64(maximum()) - minimum() + pageStep();
    // A bar with neither range nor page has no extent to split, so an extent of 10000 steps stands
    // in. Otherwise, for example, 0 to 300 with page 100 makes 400; a proportion of 0.5 turns that
    // into page 200 and range 0 to 200.
    if (extent <= 0)
        extent = 10000;
    const qint64 page = std::llround(double(clamp01(proportion)) * double(extent));
    setPageStep(int(page));
    setRange(minimum(), int(minimum() + extent - page));
    // Must follow setRange(), since valueForFloat() reads the new range: 0.25 of 0 to 200 is 50.
    setValue(valueForFloat(value));
    update();
}

void ThemedScroller::highlight(bool on)
{
    if (m_highlighted == on)
        return;
    m_highlighted = on;
    update();
}

// --- Geometry

ThemedScroller::Layout ThemedScroller::layout() const
{
    Layout l;
    l.thickness = isVertical() ? width() : height();
    l.length = isVertical() ? height() : width();
    // On a bar shorter than two square boxes the arrows share the length: 15 long and 11 thick
    // gives boxes of 7 and a slot of 1.
    if (m_arrowsPosition != ArrowsNone)
        l.box = l.length < 2 * l.thickness ? std::floor(l.length / 2) : l.thickness;
    l.slotStart = l.box;
    l.slotLength = l.length - 2 * l.box;
    // The knob has a minimum length of thickness plus 20, which is 31 at a thickness of 11. A bar
    // 200 long has a slot of 178 between its boxes; a proportion of 0.25 gives 44.5, rounded to
    // 45.
    l.knobLength = std::max(roundFloat(l.slotLength * knobProportion()), l.thickness + 20);
    // The knob travels over the slot length that it does not cover itself. Continuing the numbers
    // above, a value of 0.5 starts it at 11 + floor(133 * 0.5) = 77.
    l.knobStart = l.slotStart + std::floor((l.slotLength - l.knobLength) * floatValue());
    // The knob goes away when it would fill the slot or the scroller is disabled. The page areas
    // depend on this flag as well, so without a knob a press in the slot finds only KnobSlot.
    l.hasKnob = std::floor(l.knobLength) < std::floor(l.slotLength) && isEnabled();
    return l;
}

QRectF ThemedScroller::alongToRect(qreal start, qreal length) const
{
    const qreal thickness = isVertical() ? width() : height();
    return isVertical() ? QRectF(0, start, thickness, length) : QRectF(start, 0, length, thickness);
}

QRectF ThemedScroller::rectForPart(Part part) const
{
    const Layout l = layout();
    switch (part) {
    case DecrementLine:
        return aligned(alongToRect(0, l.box));
    case IncrementLine:
        return aligned(alongToRect(l.length - l.box, l.box));
    case KnobSlot:
        return aligned(alongToRect(l.slotStart, l.slotLength));
    case Knob:
        return l.hasKnob ? aligned(alongToRect(l.knobStart, l.knobLength)) : QRectF();
    case DecrementPage:
        return frameOfDecrementPage();
    case IncrementPage:
        return frameOfIncrementPage();
    case NoPart:
        break;
    }
    return QRectF();
}

QRectF ThemedScroller::frameOfDecrementPage() const
{
    const Layout l = layout();
    const qreal length = l.knobStart - l.slotStart;
    return l.hasKnob && length > 0 ? aligned(alongToRect(l.slotStart, length)) : QRectF();
}

QRectF ThemedScroller::frameOfIncrementPage() const
{
    const Layout l = layout();
    const qreal start = l.knobStart + l.knobLength;
    // The rest of the slot behind the knob: with a knob from 77 to 122 and a slot that ends at
    // 189, it is 67 long.
    const qreal length = l.slotStart + l.slotLength - start;
    return l.hasKnob && length > 0 ? aligned(alongToRect(start, length)) : QRectF();
}

ThemedScroller::Part ThemedScroller::testPart(const QPointF &point)
{
    m_hitPart = NoPart;
    // The first hit wins and the order matters: KnobSlot covers both page areas and the knob, so
    // it has to be tried last. NoPart has an empty rectangle and cannot match.
    for (int p = NoPart; p <= KnobSlot; ++p) {
        if (inside(rectForPart(Part(p)), point)) {
            m_hitPart = Part(p);
            break;
        }
    }
    return m_hitPart;
}

QSize ThemedScroller::sizeHint() const
{
    // The length comes from the base class; only the thickness is replaced by the theme's.
    const QSize base = QScrollBar::sizeHint();
    const int thickness = int(scrollerWidth());
    return isVertical() ? QSize(thickness, base.height()) : QSize(base.width(), thickness);
}

QSize ThemedScroller::minimumSizeHint() const
{
    const int thickness = int(scrollerWidth());
    return isVertical() ? QSize(thickness, 2 * thickness) : QSize(2 * thickness, thickness);
}

// --- Drawing

void ThemedScroller::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), QColor(32, 32, 32, 100));
    // Later parts cover earlier ones: the arrow images reach 3 pixels into the slot and the knob
    // is drawn on top of both.
    drawSlot(painter);
    drawArrow(painter, IncrementArrow, m_highlighted);
    drawArrow(painter, DecrementArrow, m_highlighted);
    drawKnob(painter);
}

void ThemedScroller::drawSlot(QPainter &painter)
{
    const QRectF slot = rectForPart(KnobSlot);
    if (isVertical()) {
        // The middle piece stops 3 pixels short of each end, where the arrow images extend into
        // the slot. Its thickness is the image's own, one pixel in from the widget's edge, and
        // only its length is stretched.
        drawMirrored(painter, QRectF(1, slot.y() + 3, m_slotMid.width(), slot.height() - 6), m_slotMid,
                     SlotOpacity);
    } else {
        const QImage mid = ScrollerImages::turnedImage(m_slotMid);
        drawMirrored(painter, QRectF(slot.x() + 3, 1, slot.width() - 6, mid.height()), mid, SlotOpacity);
    }
}

void ThemedScroller::drawArrow(QPainter &painter, Arrow arrow, bool)
{
    const bool increment = arrow == IncrementArrow;
    if (arrow != IncrementArrow && arrow != DecrementArrow)
        return;
    const QRectF r = rectForPart(increment ? IncrementLine : DecrementLine);
    if (r.isEmpty())
        return;
    QRectF target;
    QImage image;
    if (isVertical()) {
        // The images swap ends between directions: in a vertical bar the increment end at the
        // bottom shows m_slotPre, in a horizontal one the increment end at the right shows
        // m_slotPost.
        image = increment ? m_slotPre : m_slotPost;
        target = increment ? QRectF(r.x() + 1, r.y() - 3, r.width() - 2, r.height() + 3)
                           : QRectF(r.x() + 1, r.y(), r.width() - 2, r.height() + 3);
    } else {
        image = ScrollerImages::turnedImage(increment ? m_slotPost : m_slotPre);
        target = increment ? QRectF(r.x() - 3, r.y() + 1, r.width() + 3, r.height() - 2)
                           : QRectF(r.x(), r.y() + 1, r.width() + 3, r.height() - 2);
    }
    drawMirrored(painter, target, image, SlotOpacity);
}

void ThemedScroller::drawKnob(QPainter &painter)
{
    const QRectF k = rectForPart(Knob);
    if (k.isEmpty())
        return;
    if (isVertical()) {
        // One end-cap image serves both ends: mirrored at the top, upright at the bottom.
        const qreal c = m_thumbPost.height();
        // The middle fills what the two caps leave: a knob of 45 with caps of 5 gets 35. If the
        // caps use up the whole knob, the target has no height and drawMirrored() leaves it out.
        drawMirrored(painter, QRectF(1, k.y() + c, m_thumbMid.width(), k.height() - 2 * c), m_thumbMid,
                     KnobOpacity);
        drawMirrored(painter, QRectF(1, k.y(), m_thumbPost.width(), c), m_thumbPost, KnobOpacity);
        drawUpright(painter, QRectF(1, k.y() + k.height() - c, m_thumbPost.width(), c), m_thumbPost,
                    KnobOpacity);
    } else {
        const QImage pre = ScrollerImages::turnedImage(m_thumbPre);
        const QImage mid = ScrollerImages::turnedImage(m_thumbMid);
        const QImage post = ScrollerImages::turnedImage(m_thumbPost);
        // The first cap's length places both ends, so the turned caps need equal widths for the
        // last one to end exactly at the knob's edge.
        const qreal c = pre.width();
        drawMirrored(painter, QRectF(k.x() + c, 1, k.width() - 2 * c, mid.height()), mid, KnobOpacity);
        drawMirrored(painter, QRectF(k.x(), 1, c, pre.height()), pre, KnobOpacity);
        drawMirrored(painter, QRectF(k.x() + k.width() - c, 1, post.width(), post.height()), post,
                     KnobOpacity);
    }
}

// --- Mouse

void ThemedScroller::setRepeatTimer(std::unique_ptr<RepeatTimer> timer)
{
    // The old timer is stopped before it is replaced, so its callback does not go on beside the
    // new one. A null timer is allowed: an arrow press then acts without repeating.
    if (m_repeat)
        m_repeat->stop();
    m_repeat = std::move(timer);
}

void ThemedScroller::mousePressEvent(QMouseEvent *event)
{
    // A press of another button, or one that comes during tracking, leaves the running gesture as
    // it is.
    if (event->button() != Qt::LeftButton || m_tracking != Tracking::None) {
        event->ignore();
        return;
    }
    event->accept();
    const QPointF point = event->position();
    // testPart() also stores the part in m_hitPart, which sendAction() later reads to choose the
    // action.
    const Part part = testPart(point);
    if (!isEnabled())
        return;
    switch (part) {
    case DecrementPage:
    case IncrementPage:
        m_tracking = Tracking::PageSlots;
        trackPageSlots(point);
        break;
    case Knob: {
        m_tracking = Tracking::Knob;
        // The drag is measured from here, so the knob keeps its offset to the pointer and does not
        // jump to it.
        m_startAlong = along(point);
        m_startValue = floatValue();
        const QRectF slot = rectForPart(KnobSlot), knob = rectForPart(Knob);
        // The pixels the knob can move, fixed for the whole drag; trackKnob() divides by it.
        m_travel = isVertical() ? slot.height() - knob.height() : slot.width() - knob.width();
        break;
    }
    case DecrementLine:
    case IncrementLine:
        m_tracking = Tracking::Buttons;
        m_pressedRect = rectForPart(part);
        // Alt pages instead of moving a line; the arrow box stays the pressed area.
        if (event->modifiers() & Qt::AltModifier)
            m_hitPart = part == IncrementLine ? IncrementPage : DecrementPage;
        // The first step comes with the press itself, and this call also sets m_pointer, which the
        // timer's callback relies on.
        trackScrollButtons(point, false);
        if (m_repeat)
            m_repeat->start(0, RepeatPeriodMs, [this] { trackScrollButtons(m_pointer, true); });
        break;
    default:
        break;
    }
}

void ThemedScroller::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF point = event->position();
    switch (m_tracking) {
    case Tracking::Knob:
        trackKnob(point);
        break;
    case Tracking::Buttons:
        trackScrollButtons(point, false);
        break;
    case Tracking::PageSlots:
        trackPageSlots(point);
        break;
    case Tracking::None:
        event->ignore();
        return;
    }
    event->accept();
}

void ThemedScroller::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_tracking == Tracking::None) {
        event->ignore();
        return;
    }
    event->accept();
    // The release may lie beyond the last move event, so its position is applied before tracking
    // ends.
    if (m_tracking == Tracking::Knob)
        trackKnob(event->position());
    stopTracking();
}

void ThemedScroller::contextMenuEvent(QContextMenuEvent *event)
{
    // No menu of the scroll bar's own; the surrounding view may offer one.
    event->ignore();
}

void ThemedScroller::changeEvent(QEvent *event)
{
    // A scroller disabled in the middle of a gesture drops it, which also stops the repeating
    // arrow.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        stopTracking();
    QScrollBar::changeEvent(event);
}

void ThemedScroller::hideEvent(QHideEvent *event)
{
    // A hidden scroller gets no button-up: the arrow repeat must not outlive it.
    stopTracking();
    QScrollBar::hideEvent(event);
}

void ThemedScroller::stopTracking()
{
    if (m_repeat)
        m_repeat->stop();
    m_tracking = Tracking::None;
    highlight(false);
}

void ThemedScroller::moveKnobTo(float value)
{
    // Moving the slider position sends the move action, and with it the scroll area follows.
    setSliderPosition(valueForFloat(value));
    update();
}

void ThemedScroller::sendAction()
{
    switch (m_hitPart) {
    case DecrementPage:
        triggerAction(SliderPageStepSub);
        break;
    case IncrementPage:
        triggerAction(SliderPageStepAdd);
        break;
    case DecrementLine:
        triggerAction(SliderSingleStepSub);
        break;
    case IncrementLine:
        triggerAction(SliderSingleStepAdd);
        break;
    default:
        break;
    }
}

void ThemedScroller::trackKnob(const QPointF &point)
{
    // Pointer pixels become a share of the travel: with a travel of 133, a drag of 13.3 pixels
    // from a start value of 0.5 gives 0.6. Without any travel the value is 0, which avoids a
    // division by zero.
    const float v = m_travel > 0 ? float(m_startValue + (along(point) - m_startAlong) / m_travel) : 0.0f;
    moveKnobTo(clamp01(v));
}

void ThemedScroller::trackScrollButtons(const QPointF &point, bool periodic)
{
    // A timer tick has no position of its own and reuses the last one the mouse reported.
    if (!periodic)
        m_pointer = point;
    // Tested on each call, so the steps pause while the pointer is outside the pressed box and go
    // on when it returns.
    const bool in = inside(m_pressedRect, m_pointer);
    highlight(in);
    if (in)
        sendAction();
}

void ThemedScroller::trackPageSlots(const QPointF &point)
{
    const QRectF slot = rectForPart(KnobSlot), knob = rectForPart(Knob);
    // Once the knob lies under the pointer there is nothing more to do; positions outside the slot
    // are ignored.
    if (!inside(slot, point) || inside(knob, point))
        return;
    const qreal slotStart = isVertical() ? slot.y() : slot.x();
    const qreal slotLength = isVertical() ? slot.height() : slot.width();
    const qreal knobLength = isVertical() ? knob.height() : knob.width();
    // Presses within one knob length of either end snap to that end. With a slot of 178 from 11
    // and a knob of 45 the ratio is about 0.253: position 50 gives 0.219 and becomes 0, position
    // 60 stays at 0.275, and position 150 gives 0.78 and becomes 1.
    const qreal ratio = knobLength / slotLength;
    qreal v = (along(point) - slotStart) / slotLength;
    if (v < ratio)
        v = 0;
    else if (v > 1 - ratio)
        v = 1;
    m_hitPart = KnobSlot;
    highlight(true);
    moveKnobTo(float(v));
}

void ThemedScroller::setImage(QImage &slot, const QImage &image)
{
    // Equal cache keys mean the same image contents, so no repaint is needed.
    if (slot.cacheKey() == image.cacheKey())
        return;
    slot = image;
    update();
}

} // namespace tbv
