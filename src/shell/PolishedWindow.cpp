#include "shell/PolishedWindow.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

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

namespace {

QColor grey(qreal white)
{
    return QColor::fromRgbF(white, white, white);
}

// A strip from top to bottom between two greys, with an edge line of its own.
QImage verticalPiece(int w, int h, qreal top, qreal bottom, qreal edge, bool edgeAtTop)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, grey(top));
    g.setColorAt(1, grey(bottom));
    p.fillRect(image.rect(), g);
    p.fillRect(QRect(0, edgeAtTop ? 0 : h - 1, w, 1), grey(edge));
    return image;
}

} // namespace

QImage PolishedWindow::backgroundPiece(const QString &name)
{
    const bool flat = name.startsWith(QLatin1String("flat_")) || name.startsWith(QLatin1String("middle_"));
    const QString role = flat && name.startsWith(QLatin1String("flat_")) ? name.mid(5) : name;
    // The flat set: light and even; the framed set: darker with a stronger rim.
    const qreal top = flat ? 0.91 : 0.84, body = flat ? 0.85 : 0.74, rim = flat ? 0.70 : 0.45;
    if (role == QLatin1String("top_middle"))
        return verticalPiece(1, 22, top, body, 0.98, true);
    if (role == QLatin1String("top_left") || role == QLatin1String("top_right")) {
        QImage corner = verticalPiece(6, 22, top, body, 0.98, true);
        QPainter(&corner).fillRect(QRect(role == QLatin1String("top_left") ? 0 : 5, 0, 1, 22), grey(rim));
        return corner;
    }
    if (role == QLatin1String("bottom_middle"))
        return verticalPiece(1, 10, body, body - 0.06, rim, false);
    if (role == QLatin1String("bottom_left") || role == QLatin1String("bottom_right")) {
        QImage corner = verticalPiece(6, 10, body, body - 0.06, rim, false);
        QPainter(&corner).fillRect(QRect(role == QLatin1String("bottom_left") ? 0 : 5, 0, 1, 10), grey(rim));
        return corner;
    }
    if (name == QLatin1String("middle_left") || name == QLatin1String("middle_right")) {
        QImage side(2, 8, QImage::Format_ARGB32_Premultiplied);
        side.fill(grey(rim));
        return side;
    }
    return {};
}

PolishedWindow::PolishedWindow(QWidget *parent, Qt::WindowFlags flags) : QMainWindow(parent, flags)
{
    // The background is drawn for the size at the first resize event, which the window gets before it
    // is first shown or rendered: drawn here it would be drawn twice on the way to the first paint.
    setAutoFillBackground(true);
}

void PolishedWindow::setFlat(bool flat)
{
    m_flat = flat;
    applyBackground();
    repaint();
}

QImage PolishedWindow::sizedPolishedBackground() const
{
    const int W = std::max(1, width()), H = std::max(1, height());
    const QString prefix = m_flat ? QStringLiteral("flat_") : QString();
    const QImage bl = backgroundPiece(prefix + QStringLiteral("bottom_left"));
    const QImage bm = backgroundPiece(prefix + QStringLiteral("bottom_middle"));
    const QImage br = backgroundPiece(prefix + QStringLiteral("bottom_right"));
    const QImage tl = backgroundPiece(prefix + QStringLiteral("top_left"));
    const QImage tm = backgroundPiece(prefix + QStringLiteral("top_middle"));
    const QImage tr = backgroundPiece(prefix + QStringLiteral("top_right"));

    QImage b(W, H, QImage::Format_ARGB32_Premultiplied);
    // The body takes the top edge's bottom-left pixel.
    b.fill(tm.pixelColor(0, tm.height() - 1));
    QPainter p(&b);
    if (m_flat) {
        const QImage ml = backgroundPiece(QStringLiteral("middle_left"));
        const QImage mr = backgroundPiece(QStringLiteral("middle_right"));
        p.drawImage(QRectF(0, 0, ml.width(), H), ml);
        p.drawImage(QRectF(W - mr.width() + 1, 0, mr.width(), H), mr); // one point past flush right
    }
    // Edge strips at least 300 wide, tiled from their pieces; only the part between the corners shows.
    const int stripWidth = std::max(W, 300);
    auto strip = [stripWidth](const QImage &piece) {
        QImage s(stripWidth, piece.height(), QImage::Format_ARGB32_Premultiplied);
        QPainter(&s).fillRect(s.rect(), QBrush(piece));
        return s;
    };
    const QImage bottom = strip(bm), top = strip(tm);
    p.drawImage(QRect(bl.width(), H - bl.height(), W - bl.width() - br.width(), bl.height()), bottom,
                QRect(0, 0, W - bl.width() - br.width(), bl.height()));
    p.drawImage(QPoint(0, H - bl.height()), bl);
    p.drawImage(QPoint(W - br.width(), H - br.height()), br);
    p.drawImage(QRect(tl.width(), 0, W - tl.width() - tr.width(), tl.height()), top,
                QRect(0, 0, W - tl.width() - tr.width(), tl.height()));
    p.drawImage(QPoint(0, 0), tl);
    p.drawImage(QPoint(W - tr.width(), 0), tr);
    return b;
}

void PolishedWindow::applyBackground()
{
    QPalette pal = palette();
    // A picture brush answers black as its colour: the toolbar and the other controls that paint
    // with the window colour take the body's grey instead.
    QImage background = sizedPolishedBackground();
    const QColor body = background.pixelColor(background.width() / 2, background.height() / 2);
    // As the pixmap the window is filled with, taking over the picture's memory: a picture brush
    // would make that pixmap, a second copy of the window's size, at the next paint.
    QBrush brush(QPixmap::fromImage(std::move(background)));
    brush.setColor(body);
    pal.setBrush(QPalette::Window, brush);
    setPalette(pal);
    setAutoFillBackground(true);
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
    applyBackground();
    placeDisabler();
}

void PolishedWindow::placeDisabler()
{
    if (!m_disabler)
        return;
    // Over the content, menus and toolbar included.
    m_disabler->setGeometry(0, 0, width(), std::max(0, height() - kUncoveredBottom));
}

} // namespace tbv::shell
