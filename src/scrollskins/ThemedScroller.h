#pragma once
// A scroll bar drawn from theme images, 11 pixels thick, with its own hit testing and mouse tracking.
// Its position and knob size are the scroll bar's own value, range and page step, so the scroll area,
// the wheel and the keys drive it as any scroll bar.

#include "scrollskins/RepeatTimer.h"

#include <QImage>
#include <QRectF>
#include <QScrollBar>
#include <memory>

namespace tbv {

class ThemedScroller : public QScrollBar
{
    Q_OBJECT

public:
    enum Part {
        NoPart = 0,
        DecrementPage = 1,
        Knob = 2,
        IncrementPage = 3,
        DecrementLine = 4,
        IncrementLine = 5,
        KnobSlot = 6,
    };
    enum Arrow { IncrementArrow = 0, DecrementArrow = 1 };
    // Arrow placement: ArrowsNone gives no arrow boxes, any other value one box at each end.
    static constexpr int ArrowsAtEnds = 0;
    static constexpr int ArrowsNone = 2;
    static constexpr int AllParts = 2;
    static constexpr int RepeatPeriodMs = 50;

    struct ImageNames
    {
        const char *thumbPre, *thumbMid, *thumbPost;
        const char *slotPre, *slotMid, *slotPost;
    };

    ThemedScroller(Qt::Orientation orientation, const ImageNames &names, QWidget *parent = nullptr);
    ~ThemedScroller() override;

    static qreal scrollerWidth() { return 11.0; }

    bool isVertical() const { return orientation() == Qt::Vertical; }

    // 0 at the start, 1 at the end; the visible part of the content, 0 to 1.
    float floatValue() const;
    float knobProportion() const;
    // Values above 1 become 1 and below 0 become 0.
    void setFloatValue(float value, float proportion);

    int arrowsPosition() const { return m_arrowsPosition; }
    void setArrowsPosition(int position) { m_arrowsPosition = position; }
    // Every part is usable once the scroller has been given its size.
    int usableParts() const { return testAttribute(Qt::WA_Resized) ? AllParts : 0; }
    Part hitPart() const { return m_hitPart; }
    bool isHighlighted() const { return m_highlighted; }
    void highlight(bool on);

    QRectF rectForPart(Part part) const;
    // For callers that reach the scroller only through its meta-object.
    Q_INVOKABLE QRectF knobRect() const { return rectForPart(Knob); }
    QRectF frameOfDecrementPage() const;
    QRectF frameOfIncrementPage() const;
    Part testPart(const QPointF &point);

    void setRepeatTimer(std::unique_ptr<RepeatTimer> timer);

    QImage imageThumbPre() const { return m_thumbPre; }
    QImage imageThumbMid() const { return m_thumbMid; }
    QImage imageThumbPost() const { return m_thumbPost; }
    QImage imageSlotPre() const { return m_slotPre; }
    QImage imageSlotMid() const { return m_slotMid; }
    QImage imageSlotPost() const { return m_slotPost; }
    void setImageThumbPre(const QImage &image) { setImage(m_thumbPre, image); }
    void setImageThumbMid(const QImage &image) { setImage(m_thumbMid, image); }
    void setImageThumbPost(const QImage &image) { setImage(m_thumbPost, image); }
    void setImageSlotPre(const QImage &image) { setImage(m_slotPre, image); }
    void setImageSlotMid(const QImage &image) { setImage(m_slotMid, image); }
    void setImageSlotPost(const QImage &image) { setImage(m_slotPost, image); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    enum class Tracking { None, Knob, Buttons, PageSlots };

    struct Layout; // the parts along the scroller, before alignment to pixels
    Layout layout() const;
    QRectF alongToRect(qreal start, qreal length) const;

    int valueForFloat(float value) const;
    void moveKnobTo(float value);
    void sendAction();

    void trackKnob(const QPointF &point);
    void trackScrollButtons(const QPointF &point, bool periodic);
    void trackPageSlots(const QPointF &point);
    void stopTracking();
    qreal along(const QPointF &point) const { return isVertical() ? point.y() : point.x(); }

    void drawSlot(QPainter &painter);
    void drawArrow(QPainter &painter, Arrow arrow, bool highlighted);
    void drawKnob(QPainter &painter);

    void setImage(QImage &slot, const QImage &image);

    int m_arrowsPosition = ArrowsAtEnds;
    Part m_hitPart = NoPart;
    bool m_highlighted = false;

    QImage m_slotPre, m_slotMid, m_slotPost;
    QImage m_thumbPre, m_thumbMid, m_thumbPost;

    Tracking m_tracking = Tracking::None;
    qreal m_startAlong = 0;
    float m_startValue = 0;
    qreal m_travel = 0;
    QRectF m_pressedRect;
    QPointF m_pointer;
    std::unique_ptr<RepeatTimer> m_repeat;
};

} // namespace tbv
