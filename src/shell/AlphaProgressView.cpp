/*
 * Paints a white cover and a ring of spokes that grow opaque together. One single-shot timer
 * serves both the delay and the steps: each step arms it again, so the spinner keeps turning after
 * the cover is opaque.
 */
#include "shell/AlphaProgressView.h"

#include <QPainter>

namespace tbv::shell {

namespace {
constexpr int kStepMs = 33;
constexpr int kSpokes = 12;
} // namespace

AlphaProgressView::AlphaProgressView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    setAccessibleName(QStringLiteral("Loading"));
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &AlphaProgressView::fadeInByOneStep);
    if (parent)
        setGeometry(parent->rect());
}

void AlphaProgressView::startFadingAfterDelay(double seconds)
{
    // Opacity and spinner position are not reset, so a later call carries on from them.
    m_timer.start(seconds > 0 ? int(seconds * 1000) : kStepMs);
}

void AlphaProgressView::fadeInByOneStep()
{
    m_alpha += 0.1; // past 1 it draws as 1
    m_step = (m_step + 1) % kSpokes;
    update();
    m_timer.start(kStepMs);
}

void AlphaProgressView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const qreal alpha = std::min(m_alpha, 1.0);
    p.fillRect(rect(), QColor::fromRgbF(1, 1, 1, alpha));
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(rect().center());
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke just behind m_step is strongest: at step 3, spoke 2 gets 12/12 and spoke 3
        // gets 1/12. Adding kSpokes keeps the remainder from going negative.
        const qreal fade = qreal((i + kSpokes - m_step) % kSpokes + 1) / kSpokes;
        p.setPen(QPen(QColor::fromRgbF(0.3, 0.3, 0.3, alpha * fade), 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -8), QPointF(0, -15));
        p.rotate(360.0 / kSpokes);
    }
}

} // namespace tbv::shell
