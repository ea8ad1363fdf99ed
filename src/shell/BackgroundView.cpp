/*
 * Widgets that paint stored colours or an image over their own rectangle. The two colour views
 * call update() in their setters, so a change is painted once control returns to the event loop,
 * and several changes in a row can share one repaint. The image box lets QFrame draw its frame
 * first and then stretches the image over the full rectangle, frame included.
 */
#include "shell/BackgroundView.h"

#include "shell/DrawingHelpers.h"

#include <QPaintEvent>
#include <QPainter>

namespace tbv::shell {

BackgroundView::BackgroundView(QWidget *parent) : QWidget(parent), m_backgroundColor(palette().color(QPalette::Window))
{
}

void BackgroundView::setBackgroundColor(const QColor &color)
{
    m_backgroundColor = color;
    update();
}

void BackgroundView::paintEvent(QPaintEvent *event)
{
    QPainter(this).fillRect(event->rect(), m_backgroundColor);
}

GradientBackgroundView::GradientBackgroundView(QWidget *parent) : QWidget(parent) {}

void GradientBackgroundView::setStartBackgroundColor(const QColor &color)
{
    m_start = color;
    update();
}

void GradientBackgroundView::setEndBackgroundColor(const QColor &color)
{
    m_end = color;
    update();
}

void GradientBackgroundView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Angle 90 runs from the bottom up as one sees it: the end colour at the bottom.
    drawLinearGradientInRect(painter, QRectF(rect()), m_end, m_start, 90, 1.0);
    // Drawn after the gradient, which would otherwise cover it; at a height of 100 the rule fills
    // row 99.
    painter.fillRect(QRectF(0, height() - 1, width(), 1), QColor::fromRgbF(0.529, 0.529, 0.529));
}

BoxWithImageView::BoxWithImageView(QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::StyledPanel);
}

void BoxWithImageView::setImage(const QImage &image)
{
    m_image = image;
    // A null image leaves the old source rectangle in place; paintEvent returns before it would
    // use it.
    if (!image.isNull())
        m_imageRect = QRectF(QPointF(0, 0), image.size());
}

void BoxWithImageView::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.setOpacity(m_imageAlpha);
    painter.drawImage(QRectF(rect()), m_image, m_imageRect);
}

} // namespace tbv::shell
