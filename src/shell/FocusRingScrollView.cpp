#include "shell/FocusRingScrollView.h"

#include <QApplication>
#include <QPainter>

namespace tbv::shell {

bool responderIsDescendantOf(const QWidget *window, const QWidget *view)
{
    if (!window || !view || !window->isActiveWindow())
        return false;
    const QWidget *focus = window->focusWidget();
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
        painter.drawRect(QRectF(rect()).adjusted(kRingWidth / 2.0, kRingWidth / 2.0, -kRingWidth / 2.0, -kRingWidth / 2.0));
    }
    return handled;
}

} // namespace tbv::shell
