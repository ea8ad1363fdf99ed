#include "shell/SplitView.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPaintEvent>

#include <cmath>

namespace tbv::shell {

namespace {

QColor grey(qreal white)
{
    return QColor::fromRgbF(white, white, white, 1.0);
}

// The bar of a plain divider and its grip, drawn once for the life of the process.
const QImage &mainSplitterBar()
{
    static const QImage bar = [] {
        QImage image(8, 10, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&image);
        QLinearGradient g(0, 0, 0, 10);
        g.setColorAt(0, grey(0.93));
        g.setColorAt(1, grey(0.78));
        p.fillRect(image.rect(), g);
        p.fillRect(QRect(0, 0, 8, 1), grey(0.60));
        p.fillRect(QRect(0, 9, 8, 1), grey(0.60));
        return image;
    }();
    return bar;
}

const QImage &mainSplitterDimple()
{
    static const QImage dimple = [] {
        QImage image(9, 10, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(grey(0.45));
        p.drawEllipse(QRectF(2, 2.5, 5, 5));
        return image;
    }();
    return dimple;
}

class SplitViewHandle : public QSplitterHandle {
public:
    SplitViewHandle(Qt::Orientation orientation, SplitView *parent) : QSplitterHandle(orientation, parent), m_view(parent)
    {
        setAccessibleName(QStringLiteral("Divider"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // A thin handle is wider than it shows (a grab margin either side): draw its contents only.
        QPainter painter(this);
        painter.translate(-pos());
        m_view->drawDividerInRect(painter, QRectF(contentsRect().translated(pos())));
    }

private:
    SplitView *m_view;
};

} // namespace

SplitView::SplitView(Qt::Orientation orientation, QWidget *parent) : QSplitter(orientation, parent)
{
    m_titleFont = font();
    m_titleFont.setBold(true);
    m_titleFont.setPointSizeF(11);
    setChildrenCollapsible(false);
    dividerChanged();
}

int SplitView::dividerThickness() const
{
    if (m_dividerStyle == 1)
        return 14;
    if (m_noDivider)
        return 0;
    if (isVertical() || m_thin)
        return 1;
    return 10;
}

void SplitView::dividerChanged()
{
    setHandleWidth(dividerThickness());
    update();
    for (int i = 0; i < count(); ++i)
        if (QSplitterHandle *h = handle(i))
            h->update();
}

void SplitView::setDrawDivider(bool v)
{
    m_drawDivider = v;
    dividerChanged();
}

void SplitView::setThin(bool v)
{
    m_thin = v;
    dividerChanged();
}

void SplitView::setNoDivider(bool v)
{
    m_noDivider = v;
    dividerChanged();
}

void SplitView::setDividerHeightOffset(qreal v)
{
    m_dividerHeightOffset = v;
    dividerChanged();
}

void SplitView::setDividerStyle(int v)
{
    m_dividerStyle = v;
    dividerChanged();
}

void SplitView::setImage(const QImage &image)
{
    m_image = image;
    if (!image.isNull())
        m_imageRect = QRectF(QPointF(0, 0), image.size());
}

QSplitterHandle *SplitView::createHandle()
{
    return new SplitViewHandle(orientation(), this);
}

QSizeF SplitView::imageDisplaySize(qreal h) const
{
    if (m_image.isNull())
        return {};
    qreal iw = m_imageRect.width();
    qreal ih = m_imageRect.height();
    if (ih > h && ih > 0) {
        iw -= (ih - h) / ih * iw;
        ih = h;
    }
    return {iw, ih};
}

void SplitView::drawDividerInRect(QPainter &painter, const QRectF &rect)
{
    if (!m_drawDivider || m_noDivider)
        return;
    const qreal h = rect.height() - m_dividerHeightOffset;
    const QRectF r(rect.x(), rect.y(), rect.width(), h);
    if (isVertical() || m_thin) {
        painter.fillRect(r, grey(0.51));
        return;
    }
    if (m_dividerStyle == 1) {
        drawBackgroundInRect(painter, r);
        if (m_image.isNull())
            return;
        const QSizeF size = imageDisplaySize(h);
        const qreal x = m_imageOffset.width();
        const qreal y = m_imageOffset.height() + (r.y() + h / 2) - (m_imageRect.y() + size.height() / 2);
        painter.save();
        if (m_angle != 0) {
            const QPointF centre(x + size.width() / 2, y + size.height() / 2);
            painter.translate(centre);
            painter.rotate(-m_angle); // counter-clockwise as one sees it
            painter.translate(-centre);
        }
        painter.drawImage(QRectF(x, y, size.width(), size.height()), m_image, m_imageRect);
        painter.restore();
        return;
    }
    painter.drawImage(r, mainSplitterBar());
    const QImage &grip = mainSplitterDimple();
    const QRectF gripRect(std::floor(rect.width() / 2 - grip.width() / 2.0), std::floor(r.y()), grip.width() - 1,
                          grip.height());
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(gripRect, grip, QRectF(0, 0, grip.width() - 1, grip.height()));
    painter.restore();
}

void SplitView::drawBackgroundInRect(QPainter &painter, const QRectF &rect)
{
    const QSize size = rect.size().toSize();
    if (size.isEmpty())
        return;
    if (size != m_lastBackgroundSize) {
        // Built again only when the divider's size changes; title changes show from then on.
        m_lastBackgroundSize = size;
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        m_backgroundLayer = QPixmap(size * ratio);
        m_backgroundLayer.setDevicePixelRatio(ratio);
        m_backgroundLayer.fill(Qt::transparent);
        QPainter layer(&m_backgroundLayer);
        const qreal w = size.width(), h = size.height();
        QLinearGradient gradient(0, 0, 0, h);
        gradient.setColorAt(0, grey(0.875));
        gradient.setColorAt(1, grey(0.706));
        layer.fillRect(QRectF(0, 0, w, h), gradient);
        layer.fillRect(QRectF(0, 0, w, 1), grey(0.318));
        layer.fillRect(QRectF(0, 1, w, 1), grey(0.914));
        layer.fillRect(QRectF(0, h - 1, w, 1), grey(0.51));
        drawTextInRect(layer, QRectF(0, 0, w, h));
    }
    painter.drawPixmap(rect.topLeft(), m_backgroundLayer);
}

void SplitView::drawTextInRect(QPainter &painter, const QRectF &rect)
{
    if (m_title.isEmpty())
        return;
    const qreal iw = imageDisplaySize(rect.height() - m_dividerHeightOffset).width();
    const qreal tx = m_imageOffset.width() + iw + m_titleOffset.width();
    const QFontMetricsF metrics(m_titleFont);
    const QPointF location(tx, rect.y() + rect.height() / 2 - metrics.height() / 2 + metrics.ascent());
    painter.save();
    painter.setFont(m_titleFont);
    painter.setPen(grey(0.8)); // the shadow, one point below
    painter.drawText(location + QPointF(0, 1), m_title);
    painter.setPen(m_titleColor.isValid() ? m_titleColor : grey(0.125));
    painter.drawText(location, m_title);
    painter.restore();
}

VerticallyAlignedTextField::VerticallyAlignedTextField(const QString &text, QWidget *parent) : QLineEdit(text, parent)
{
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void VerticallyAlignedTextField::setDrawsBackground(bool draws)
{
    m_drawsBackground = draws;
    setFrame(draws);
    setReadOnly(!draws);
    setFocusPolicy(draws ? Qt::StrongFocus : Qt::NoFocus);
    if (!draws)
        deselect();
    setStyleSheet(draws ? QString() : QStringLiteral("QLineEdit { background: transparent; }"));
}

} // namespace tbv::shell
