/*
 * Draws a progress bar at an adjustable opacity by rendering a hidden QProgressBar into an image
 * and painting that image. Changes of value, mode, size or animation phase rebuild the image
 * through renderCache; a change of opacity only repaints. A maximum of 0 in the inner bar marks
 * the indeterminate mode.
 */
#include "shell/AlphaProgressIndicator.h"

#include <QPainter>

namespace tbv::shell {

AlphaProgressIndicator::AlphaProgressIndicator(QWidget *parent) : QWidget(parent)
{
    m_indicator.setTextVisible(false);
    m_indicator.setRange(0, 100);
    m_indicator.setAttribute(Qt::WA_DontShowOnScreen);
    m_timer.setInterval(33);
    connect(&m_timer, &QTimer::timeout, this, &AlphaProgressIndicator::animateMe);
    setAccessibleName(QStringLiteral("Progress"));
    renderCache();
}

void AlphaProgressIndicator::setAlpha(float alpha)
{
    m_alpha = alpha;
    update();
}

void AlphaProgressIndicator::startAnimation()
{
    if (!m_timer.isActive())
        m_timer.start();
}

void AlphaProgressIndicator::stopAnimation()
{
    m_timer.stop();
}

void AlphaProgressIndicator::animateMe()
{
    // An indeterminate bar moves its chunk one step along.
    if (m_indicator.maximum() == 0)
        m_phase = (m_phase + 1) % 20;
    renderCache();
    update();
}

void AlphaProgressIndicator::setIndeterminate(bool indeterminate)
{
    if (indeterminate)
        m_indicator.setRange(0, 0);
    else
        m_indicator.setRange(0, 100);
    renderCache();
    update();
}

void AlphaProgressIndicator::setDoubleValue(double value)
{
    // The fraction is cut off (42.9 gives 42), and QProgressBar ignores a value outside its range.
    m_indicator.setValue(int(value));
    renderCache();
    update();
}

void AlphaProgressIndicator::renderCache()
{
    // An image without area cannot be painted on, so an empty widget gets one pixel.
    const QSize size = this->size().isEmpty() ? QSize(1, 1) : this->size();
    m_indicator.resize(size);
    m_cache = QImage(size, QImage::Format_ARGB32_Premultiplied);
    m_cache.fill(Qt::transparent);
    if (m_indicator.maximum() == 0) {
        // Qt draws a busy bar only on screen: the moving chunk is ours.
        QPainter p(&m_cache);
        p.fillRect(m_cache.rect(), palette().color(QPalette::Base));
        const int chunk = std::max(4, size.width() / 4);
        // The chunk enters from beyond the left edge: at width 200 it is 50 wide, and x runs from
        // -50 at phase 0 through 75 at phase 10 to 187 at phase 19.
        const int x = (size.width() + chunk) * m_phase / 20 - chunk;
        p.fillRect(QRect(x, 0, chunk, size.height()), palette().color(QPalette::Highlight));
        return;
    }
    m_indicator.render(&m_cache, QPoint(), QRegion(), QWidget::DrawChildren);
}

void AlphaProgressIndicator::resizeEvent(QResizeEvent *)
{
    renderCache();
}

void AlphaProgressIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setOpacity(m_alpha);
    painter.drawImage(QPoint(0, 0), m_cache);
}

} // namespace tbv::shell
