#include "shell/PolishedWindow.h"

#include <QEvent>
#include <QPainter>

namespace tbv::shell {

DisablerOverlay::DisablerOverlay(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DisablerWindow"));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Dimmed content"));
}

void DisablerOverlay::setAlpha(float alpha)
{
    m_alpha = alpha;
    update();
}

void DisablerOverlay::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), QColor::fromRgbF(0, 0, 0, m_alpha));
}

bool DisablerOverlay::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        ++m_swallowed;
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

void PolishedWindow::setMinSize(const QSize &size)
{
    setMinimumSize(std::max(size.width(), 150), std::max(size.height(), 150));
}

void PolishedWindow::setEnabledContent(bool enabled, bool clearAlpha)
{
    if (!enabled && !m_disabler) {
        m_disabler = new DisablerOverlay(this);
        m_disabler->setAlpha(clearAlpha ? 0.0f : 0.2f);
        placeDisabler();
        m_disabler->show();
        m_disabler->raise();
        m_disabler->setFocus();
    } else if (enabled && m_disabler) {
        delete m_disabler.data();
    }
}

void PolishedWindow::setDisablerWindowAlpha(float alpha)
{
    if (m_disabler)
        m_disabler->setAlpha(alpha);
}

void PolishedWindow::setFrame(const QRect &frame)
{
    if (!m_disabler)
        setGeometry(frame);
}

bool PolishedWindow::makeFirstResponder(QWidget *widget)
{
    if (!m_canChangeFirstResponder || !widget)
        return false;
    widget->setFocus();
    return true;
}

void PolishedWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    placeDisabler();
}

void PolishedWindow::placeDisabler()
{
    if (!m_disabler)
        return;
    // Over the content (menus and toolbar included), leaving the bottom strip uncovered.
    m_disabler->setGeometry(0, 0, width(), std::max(0, height() - kUncoveredBottom));
}

} // namespace tbv::shell
