/*
 * Keeps pages in a stack, each tagged with its identifier in a dynamic property, and switches
 * between them by that tag. A switch grabs the old page, selects the new one, then fades the
 * grabbed picture out in a label that belongs to the stack but is not one of its pages.
 */
#include "shell/AnimatedTabView.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>

namespace tbv::shell {

namespace {
constexpr const char *kIdentifier = "tbvTabIdentifier";
}

void AnimatedTabView::addTabViewItem(QWidget *page, const QString &identifier)
{
    page->setProperty(kIdentifier, identifier);
    addWidget(page);
}

QString AnimatedTabView::selectedIdentifier() const
{
    return currentWidget() ? currentWidget()->property(kIdentifier).toString() : QString();
}

void AnimatedTabView::selectTabViewItemWithIdentifier(const QString &identifier)
{
    QWidget *next = nullptr;
    // The search runs to the end, so of pages that share an identifier the last one wins.
    for (int i = 0; i < count(); ++i)
        if (widget(i)->property(kIdentifier).toString() == identifier)
            next = widget(i);
    QWidget *old = currentWidget();
    if (!next || next == old)
        return;
    // The old page's picture fades out above the new page, which is live at once.
    QPixmap picture = old && isVisible() ? old->grab() : QPixmap();
    setCurrentWidget(next);
    if (picture.isNull())
        return;
    // A fade still running is cut short; its effect and animation are children of the label and go
    // with it.
    delete m_overlay.data();
    m_overlay = new QLabel(this);
    m_overlay->setPixmap(picture);
    m_overlay->setGeometry(rect());
    m_overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *effect = new QGraphicsOpacityEffect(m_overlay);
    m_overlay->setGraphicsEffect(effect);
    m_overlay->show();
    m_overlay->raise();
    auto *fade = new QPropertyAnimation(effect, "opacity", m_overlay);
    fade->setDuration(kFadeMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setEasingCurve(QEasingCurve::Linear);
    // Deleting the label also clears m_overlay, which is how fadingOverlay turns null.
    connect(fade, &QPropertyAnimation::finished, m_overlay, &QObject::deleteLater);
    fade->start();
}

} // namespace tbv::shell
