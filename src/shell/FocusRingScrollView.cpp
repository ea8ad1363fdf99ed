/*
 * Shows which pane has the keyboard focus by drawing a ring around it. The scroll view paints the
 * ring itself, in margins its viewport leaves free, while the overlay is a separate child widget
 * laid over a pane. Both ask responderIsDescendantOf again when the application's focus moves or
 * their window is activated or deactivated. The scroll view keeps the answer in a flag, the
 * overlay in its own visibility.
 */
#include "shell/FocusRingScrollView.h"

#include <QApplication>
#include <QPainter>

namespace tbv::shell {

bool responderIsDescendantOf(const QWidget *window, const QWidget *view)
{
    // A window remembers its focus widget while another window is active, so the active state has
    // to be tested separately.
    if (!window || !view || !window->isActiveWindow())
        return false;
    const QWidget *focus = window->focusWidget();
    // isAncestorOf is false for the widget itself, hence the comparison before it.
    return focus && (focus == view || view->isAncestorOf(focus));
}

FocusRingScrollView::FocusRingScrollView(QWidget *parent) : QScrollArea(parent)
{
    // Room for the ring outside the content.
    setViewportMargins(kRingWidth, kRingWidth, kRingWidth, kRingWidth);
    setFrameShape(QFrame::NoFrame);
    connect(qApp, &QApplication::focusChanged, this, [this] { updateFocusRing(); });
}

bool FocusRingScrollView::updateFocusRing()
{
    const bool ring = responderIsDescendantOf(window(), this);
    if (ring == m_drawFocusRing)
        return false;
    m_drawFocusRing = ring;
    update();
    return true;
}

bool FocusRingScrollView::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        updateFocusRing();
    const bool handled = QScrollArea::event(event);
    if (event->type() == QEvent::Paint && m_drawFocusRing) {
        QPainter painter(this);
        QPen pen(palette().color(QPalette::Active, QPalette::Highlight));
        pen.setWidthF(kRingWidth);
        painter.setPen(pen);
        // A pen straddles the line it follows: with a width of 3 the rectangle moves in by 1.5 on
        // each side, so the ring's outer edge meets the widget's edge instead of being clipped.
        painter.drawRect(QRectF(rect()).adjusted(kRingWidth / 2.0, kRingWidth / 2.0, -kRingWidth / 2.0, -kRingWidth / 2.0));
    }
    return handled;
}

FocusRingOverlay::FocusRingOverlay(QWidget *pane) : QWidget(pane)
{
    setObjectName(QStringLiteral("focusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    pane->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this] { updateFocusRing(); });
}

void FocusRingOverlay::updateFocusRing()
{
    QWidget *pane = parentWidget();
    const bool ring = pane && responderIsDescendantOf(pane->window(), pane);
    if (ring) {
        // A hidden overlay is not raised for new children, so its size and its place on top are
        // brought up to date before it is shown.
        setGeometry(pane->rect());
        raise();
    }
    setVisible(ring);
}

bool FocusRingOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        else if (event->type() == QEvent::ChildAdded && isVisible())
            raise(); // a view made later (the message's) would cover the ring
        else if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
            updateFocusRing();
    }
    // The base filter answers false, so the pane still receives the events looked at here.
    return QWidget::eventFilter(watched, event);
}

void FocusRingOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The window's colour: a pane may clear its own highlight (the message list draws its selection
    // itself), which would make the ring invisible.
    QPen pen(window()->palette().color(QPalette::Active, QPalette::Highlight));
    pen.setWidthF(kRingWidth);
    painter.setPen(pen);
    painter.drawRect(QRectF(rect()).adjusted(kRingWidth / 2.0, kRingWidth / 2.0, -kRingWidth / 2.0, -kRingWidth / 2.0));
}

} // namespace tbv::shell
