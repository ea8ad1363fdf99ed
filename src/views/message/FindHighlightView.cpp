/*
 * Paints a darkened layer with undimmed pictures of the matches and a badge for the current match,
 * animated by four timers that each run one step method. highlightSelectedText starts the
 * sequence: the badge grows, shrinks back and, if the find bar is closed by then, fades out, each
 * phase starting the next timer. The darkening has its own opacity and timer and depends on the
 * find bar being open. The badge is drawn once into a cached image, which is dropped when its
 * text, font or rectangle is set anew.
 */
#include "views/message/FindHighlightView.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tbv::views {

namespace {
const QColor kBadgeBottom = QColor::fromRgbF(0.929f, 0.812f, 0.0f);
const QColor kBadgeTop = QColor::fromRgbF(0.949f, 0.918f, 0.067f);
} // namespace

FindHighlightView::FindHighlightView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("findHighlightView"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    for (QTimer *t : {&m_fadeInTimer, &m_fadeOutTimer, &m_growTimer, &m_focusTimer})
        t->setInterval(kStepMilliseconds);
    connect(&m_fadeInTimer, &QTimer::timeout, this, &FindHighlightView::fadeIn);
    connect(&m_fadeOutTimer, &QTimer::timeout, this, &FindHighlightView::fadeOut);
    connect(&m_growTimer, &QTimer::timeout, this, &FindHighlightView::growSelectedText);
    connect(&m_focusTimer, &QTimer::timeout, this, &FindHighlightView::focusSelectedText);
}

bool FindHighlightView::findViewOpen() const
{
    // isHidden asks whether the bar itself was hidden, so an open bar still counts while its
    // window is not on screen. The QPointer turns null if the bar is deleted.
    return m_findView && !m_findView->isHidden();
}

void FindHighlightView::setTextRects(const QList<TextMatchPicture> &rects)
{
    m_textRects = rects;
    update();
}

void FindHighlightView::setSelectedText(const QString &text, const QFont &font)
{
    // Only a real change of text or font costs a new badge image; no repaint is asked for here, so
    // callers do that.
    if (text != m_selectedText || font != m_selectedFont)
        m_badgeImage = QImage();
    m_selectedText = text;
    m_selectedFont = font;
}

void FindHighlightView::setSelectedTextRect(const QRect &rect)
{
    m_selectedTextRect = rect;
    m_badgeImage = QImage();
}

void FindHighlightView::setAlpha(float alpha)
{
    m_alpha = alpha;
    update();
}

void FindHighlightView::setBadgeAlpha(float alpha)
{
    m_badgeAlpha = alpha;
    update();
}

void FindHighlightView::hightLightTextInRects(const QList<TextMatchPicture> &rects)
{
    m_textRects = rects;
    setSelectedText(QString());
    setSelectedTextRect(QRect());
    update();
}

void FindHighlightView::highlightSelectedText(const QString &text, const QRect &rect, const QFont &font)
{
    // Fades in only from full transparency, so stepping from match to match on a darkened page
    // does not start the fade again.
    if (findViewOpen() && m_alpha == 0 && !m_fadeInTimer.isActive())
        m_fadeInTimer.start();
    m_badgeAlpha = 1.0f;
    // A badge still fading from the previous match would otherwise go on losing opacity under the
    // new one.
    m_fadeOutTimer.stop();
    setSelectedText(text, font);
    setSelectedTextRect(rect);
    m_focusInsetOffset = 0;
    m_focusTimer.stop();
    m_growTimer.start();
    update();
}

// Five steps of 0.05 reach 0.25, about 165 ms at 33 ms a step. The small tolerance keeps float
// rounding from adding a sixth step.
void FindHighlightView::fadeIn()
{
    m_alpha += 0.05f;
    if (m_alpha >= 0.25f - 1e-6f) {
        m_alpha = 0.25f;
        m_fadeInTimer.stop();
    }
    update();
}

// The offset goes 0, 10, 20; at 20 the growing ends and the shrinking timer takes over.
void FindHighlightView::growSelectedText()
{
    m_focusInsetOffset += 10;
    update();
    if (m_focusInsetOffset > 10) {
        m_growTimer.stop();
        m_focusTimer.start();
    }
}

// Shrinks 20, 14, 8, 2 and then below zero, which is clamped to 0 and ends the phase.
void FindHighlightView::focusSelectedText()
{
    m_focusInsetOffset -= 6;
    if (m_focusInsetOffset < 0) {
        m_focusInsetOffset = 0;
        m_focusTimer.stop();
        if (!findViewOpen()) {
            // Painting caps the opacity at 1, so starting at 1.5 holds the badge fully visible for
            // about five steps before it begins to fade.
            m_badgeAlpha = 1.5f;
            m_fadeOutTimer.start();
        }
    }
    update();
}

// Goes down by 0.1 a step to about 0.5 and then straight to 0, where drawSelectedTextBadge stops
// drawing.
void FindHighlightView::fadeOut()
{
    if (m_badgeAlpha > 0.5f) {
        m_badgeAlpha -= 0.1f;
    } else {
        m_fadeOutTimer.stop();
        m_badgeAlpha = 0;
    }
    update();
}

bool FindHighlightView::animating() const
{
    return m_fadeInTimer.isActive() || m_fadeOutTimer.isActive() || m_growTimer.isActive() || m_focusTimer.isActive();
}

void FindHighlightView::stopAnimations()
{
    for (QTimer *t : {&m_fadeInTimer, &m_fadeOutTimer, &m_growTimer, &m_focusTimer})
        t->stop();
}

void FindHighlightView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const bool darkened = findViewOpen() && m_alpha != 0;
    if (darkened) {
        painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, m_alpha));
        for (const TextMatchPicture &p : m_textRects) {
            // A soft shadow that shows one pixel at the left and right and two below the picture,
            // which is drawn over it.
            painter.fillRect(p.rect.translated(0, 1).adjusted(-1, 0, 1, 1), QColor(0, 0, 0, 60));
            painter.drawImage(p.rect, p.image);
        }
    }
    drawSelectedTextBadge(painter);
}

void FindHighlightView::makeBadgeImage(const QSize &size)
{
    // The image is made in device pixels: a 60 by 20 badge at ratio 2 gets 120 by 40 pixels, while
    // the painter below still works in 60 by 20.
    const qreal ratio = devicePixelRatioF();
    m_badgeImage = QImage(size * ratio, QImage::Format_ARGB32_Premultiplied);
    m_badgeImage.setDevicePixelRatio(ratio);
    m_badgeImage.fill(Qt::transparent);
    QPainter p(&m_badgeImage);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF whole(QPointF(0, 0), QSizeF(size));
    QPainterPath clip;
    clip.addRoundedRect(whole, 0.15 * size.height(), 0.15 * size.height());
    p.setClipPath(clip);
    QLinearGradient gradient(whole.bottomLeft(), whole.topLeft());
    gradient.setColorAt(0, kBadgeBottom);
    gradient.setColorAt(1, kBadgeTop);
    p.fillRect(whole, gradient);
    QPainterPath outline;
    outline.addRoundedRect(whole.adjusted(0.5, 0.5, -0.5, -0.5), 0.25 * size.height(), 0.25 * size.height());
    p.setPen(kBadgeTop);
    p.drawPath(outline);
    p.setPen(Qt::black);
    p.setFont(m_selectedFont);
    // The inset of 4 and 2 undoes the padding that drawSelectedTextBadge adds, so the text lands
    // on the match itself.
    p.drawText(whole.adjusted(4, 2, -4, -2), Qt::AlignLeft | Qt::AlignVCenter, m_selectedText);
}

void FindHighlightView::drawSelectedTextBadge(QPainter &painter)
{
    if (m_selectedText.isEmpty() || m_badgeAlpha <= 0)
        return;
    const QRect r = m_selectedTextRect.adjusted(-4, -2, 4, 2);
    if (r.isEmpty())
        return;
    if (m_badgeImage.isNull())
        makeBadgeImage(r.size());
    const qreal grow = m_focusInsetOffset;
    // Stretches the cached image instead of drawing it again: at an offset of 20 the badge is 20
    // wider on each side and 10 higher at top and bottom.
    const QRectF target = QRectF(r).adjusted(-grow, -grow / 2, grow, grow / 2);
    painter.save();
    painter.setOpacity(std::min(1.0f, m_badgeAlpha));
    painter.drawImage(target, m_badgeImage);
    painter.restore();
}

void FindHighlightView::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    // Hidden before the signal, so receivers find the overlay already gone.
    hide();
    emit dismissed();
}

void FindHighlightView::showEvent(QShowEvent *event)
{
    // Starts undarkened at each showing, which is also what lets highlightSelectedText begin a new
    // fade-in.
    m_alpha = 0;
    QWidget::showEvent(event);
}

void FindHighlightView::hideEvent(QHideEvent *event)
{
    m_alpha = 0;
    m_fadeInTimer.stop();
    QWidget::hideEvent(event);
}

} // namespace tbv::views
