/*
 * Turns mouse, keyboard and hover events into a button's state and paints that state from a cached
 * pixmap. The setters of label, style, picture, selection and highlight go through stateChanged,
 * which marks the cache stale; the next paint redraws it through drawLook and drawInterior. A
 * press on style 0 opens the menu at the arrow or starts a timed hold, and whichever comes first,
 * the timer, a move or the release, decides between menu, drag and selection. Styles other than 0
 * and 1 act as push buttons and call the action on release.
 */
#include "views/toolbox/TokenButton.h"

#include "platform/ThreadChecks.h"
#include "shell/DrawingHelpers.h"
#include "shell/TimerScheduler.h"

#include <QApplication>
#include <QDrag>
#include <QEnterEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <cmath>

namespace tbv::views {

namespace {
QColor grey(double g)
{
    return QColor::fromRgbF(float(g), float(g), float(g));
}
QColor rgb(double r, double g, double b)
{
    return QColor::fromRgbF(float(r), float(g), float(b));
}

// The flat fill and outline of the tokens (and of unknown styles), by state.
QColor flatFill(bool selected, bool highlighted)
{
    if (selected)
        return rgb(0.349, 0.545, 0.925);
    return highlighted ? rgb(0.733, 0.808, 0.945) : rgb(0.875, 0.89, 0.914);
}
QColor flatOutline(bool selected, bool highlighted)
{
    if (selected)
        return rgb(0.349, 0.545, 0.925);
    return highlighted ? rgb(0.427, 0.584, 0.878) : rgb(0.761, 0.773, 0.796);
}

// A text cell's margin around its text.
constexpr int kCellMarginX = 2;
constexpr int kCellMarginY = 1;
} // namespace

TokenButton::TokenButton(const QString &label, QWidget *parent) : QWidget(parent)
{
    assertMainThread("widgets are made and used on the GUI thread");
    setObjectName(QStringLiteral("tokenButton"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    // The font is set before the label because sizeToFit measures the text with it. A null label
    // skips that sizing; an empty but non-null one does not.
    QFont f(fontName(m_style));
    f.setPointSizeF(fontSize(m_style));
    setFont(f);
    m_menu = new QMenu(QStringLiteral("Token Button Menu"), this);
    if (!label.isNull())
        setStringValue(label);
}

TokenButton::~TokenButton()
{
    cancelMenu();
    watchSuperview(false);
}

void TokenButton::setTimerScheduler(std::shared_ptr<shell::TimerScheduler> timers)
{
    // The hold is cancelled on the scheduler that runs it; after the swap, cancelMenu would ask
    // the new one.
    cancelMenu();
    m_timers = std::move(timers);
}

QString TokenButton::fontName(int style)
{
    return style >= 0 && style <= 7 ? QStringLiteral("Lucida Grande") : QString();
}

int TokenButton::fontSize(int style)
{
    if (style < 0 || style > 7)
        return 0;
    return style == 3 || style == 5 || style == 7 ? 10 : 12;
}

int TokenButton::widthOffset(int style)
{
    if (style == 0)
        return 54;
    if (style < 0 || style > 7)
        return 0;
    return fontSize(style) == 10 ? 20 : 36;
}

int TokenButton::heightOffset(int style)
{
    if (style < 0 || style > 7)
        return 0;
    return fontSize(style) == 10 ? 4 : 6;
}

void TokenButton::setStringValue(const QString &label)
{
    m_label = label;
    setAccessibleName(label);
    sizeToFit();
    stateChanged();
}

QSize TokenButton::cellSize() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(m_label) + 2 * kCellMarginX, fm.height() + 2 * kCellMarginY};
}

// In style 3, a text 40 wide and 13 high gives a cell of 44 x 15 and a button of 64 x 19. A
// picture of 32 pixels at ratio 2 adds 16 to the width; its height is not counted.
void TokenButton::sizeToFit()
{
    QSize size = cellSize();
    size.rwidth() += widthOffset(m_style);
    if (!m_image.isNull())
        size.rwidth() += int(std::lround(m_image.width() / m_image.devicePixelRatio()));
    size.rheight() += heightOffset(m_style);
    resize(size);
}

void TokenButton::setStyle(int style)
{
    m_style = style;
    stateChanged();
}

void TokenButton::setImage(const QPixmap &image)
{
    m_image = image;
    sizeToFit();
    stateChanged();
}

void TokenButton::setSelected(bool selected)
{
    m_selected = selected;
    stateChanged();
    // A selected token hears presses elsewhere, to let go of its selection.
    watchSuperview(selected && isTokenStyle(m_style));
}

void TokenButton::setHighlighted(bool highlighted)
{
    m_highlighted = highlighted;
    stateChanged();
}

QColor TokenButton::labelColor() const
{
    return isEnabled() ? QColor(Qt::black) : QColor(Qt::lightGray);
}

// Whatever changes the cached look must pass through here: update() alone would only copy the old
// pixmap again.
void TokenButton::stateChanged()
{
    m_stateChanged = true;
    update();
}

// In a 100 x 24 button this is x 80 to 100 and y 7 to 15, around the arrow that drawLook puts at x
// 80.5 to 91.5 and y 9 to 15.
QRectF TokenButton::arrowHotArea() const
{
    const qreal r = width(), midY = height() / 2.0;
    return {r - 20, midY - 5, 20, 8};
}

// Clearing the flag matters as much as stopping the timer: mouseReleaseEvent reads it to tell a
// short click from a hold that has already opened the menu or turned into a move.
void TokenButton::cancelMenu()
{
    if (m_menuPending && m_timers)
        m_timers->cancel(kMenuTimer);
    m_menuPending = false;
}

void TokenButton::popUpTokenMenu()
{
    // Ending the hold first keeps the coming release from also selecting the token.
    cancelMenu();
    m_menu->popup(mapToGlobal(m_pressPos));
    emit menuOpened();
}

void TokenButton::watchSuperview(bool on)
{
    if (on == m_watching)
        return;
    m_watching = on;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

// The filter sits on the application, so it sees the presses of other widgets too. Presses on the
// button itself, inside it or outside the superview keep the selection. Deselecting removes this
// filter while it runs, which Qt allows, and the press still goes on to its target.
bool TokenButton::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && m_selected) {
        auto *widget = qobject_cast<QWidget *>(watched);
        QWidget *superview = parentWidget();
        // A press on the superview or on another of its subviews ends the selection.
        if (widget && superview && widget != this && !isAncestorOf(widget)
            && (widget == superview || widget->parentWidget() == superview || superview->isAncestorOf(widget)))
            setSelected(false);
    }
    return QWidget::eventFilter(watched, event);
}

void TokenButton::mousePressEvent(QMouseEvent *event)
{
    if (!isEnabled() || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressPos = event->position().toPoint();
    if (!isTokenStyle(m_style)) {
        setSelected(true); // the pressed look
        return;
    }
    if (m_style != 0)
        return;
    if (arrowHotArea().contains(event->position())) {
        popUpTokenMenu();
        return;
    }
    if (!m_timers)
        m_timers = std::make_shared<shell::EventLoopTimers>();
    m_menuPending = true;
    // The timer may fire after the button is gone or the hold was cancelled; the weak pointer and
    // the flag cover these two cases.
    QPointer<TokenButton> self(this);
    m_timers->schedule(kMenuTimer, kMenuDelaySeconds, false, [self] {
        if (self && self->m_menuPending)
            self->popUpTokenMenu();
    });
}

void TokenButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (!isTokenStyle(m_style)) {
        if (!m_selected)
            return; // the press was refused
        const bool over = rect().contains(event->position().toPoint());
        setSelected(false);
        if (over && isEnabled() && m_action)
            m_action(this);
        return;
    }
    // Released before the hold opened the menu: a short click selects.
    if (m_menuPending) {
        cancelMenu();
        setSelected(true);
    }
}

void TokenButton::mouseMoveEvent(QMouseEvent *event)
{
    if (!isTokenStyle(m_style) || !(event->buttons() & Qt::LeftButton))
        return;
    // Any move with the left button down ends the hold, without a minimum distance, so the menu
    // cannot open in the middle of a drag.
    cancelMenu();
    if (!m_delegate)
        return;
    auto *data = new QMimeData;
    if (!m_delegate->tokenButtonWriteDataToPasteboard(this, data)) {
        // The data has not been handed to a QDrag yet, so it is still ours to delete; setMimeData
        // below passes the ownership on.
        delete data;
        return;
    }
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(dragImage());
    drag->setHotSpot(event->position().toPoint());
    drag->exec(Qt::CopyAction | Qt::MoveAction);
}

void TokenButton::keyPressEvent(QKeyEvent *event)
{
    // A push button acts at the key press itself, without the pressed look. Other keys go to the
    // base class, which lets the parent have them.
    const bool activate = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!activate || !isEnabled()) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (isTokenStyle(m_style))
        setSelected(true);
    else if (m_action)
        m_action(this);
}

void TokenButton::enterEvent(QEnterEvent *event)
{
    if (isTokenStyle(m_style) && window()->isActiveWindow())
        setHighlighted(true);
    QWidget::enterEvent(event);
}

void TokenButton::leaveEvent(QEvent *event)
{
    // Unlike enterEvent this does not ask for an active window: the highlight must also go when
    // the window was deactivated under the pointer.
    if (isTokenStyle(m_style))
        setHighlighted(false);
    QWidget::leaveEvent(event);
}

void TokenButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange) {
        // A push button disabled while pressed is let up here, so a later release finds it
        // unselected and sends no action.
        if (!isEnabled() && m_selected && !isTokenStyle(m_style))
            m_selected = false;
        stateChanged();
    }
    QWidget::changeEvent(event);
}

bool TokenButton::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && m_toolTipProvider) {
        const QString tip = m_toolTipProvider();
        setToolTip(tip);
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), tip, this);
        return true;
    }
    return QWidget::event(event);
}

void TokenButton::drawLook(QPainter &p, const QSizeF &size, bool withArrow) const
{
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(QPointF(0, 0), size);
    QPainterPath capsule;
    shell::appendRoundedRectangle(capsule, 0.55 * size.height(), bounds.adjusted(0.5, 0.5, -0.5, -0.5));
    // The clip holds the fill inside the capsule and is dropped before the outline is stroked,
    // whose outer half it would cut off.
    p.save();
    p.setClipPath(capsule);
    QColor outline;
    switch (m_style) {
    case 2:
    case 3:
        shell::drawLinearGradientInRect(p, bounds.adjusted(1, 1, -1, -1), grey(0.788), grey(0.918), m_selected ? 270 : 90, 1);
        outline = grey(0.565);
        break;
    case 4:
    case 5:
        shell::drawLinearGradientInRect(p, bounds.adjusted(1, 1, -1, -1), grey(0.875), grey(0.706), 90, 1);
        outline = grey(0.565);
        break;
    case 6:
    case 7:
        outline = Qt::black;
        break;
    default:
        p.fillRect(bounds, flatFill(m_selected, m_highlighted));
        outline = flatOutline(m_selected, m_highlighted);
    }
    p.restore();
    p.setPen(QPen(outline, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(capsule);
    if (m_style == 0 && withArrow) {
        const qreal r = size.width(), midY = size.height() / 2.0;
        // Qt's y grows downwards: the arrow points down as one sees it.
        QPolygonF triangle{{r - 19.5, midY - 3}, {r - 14, midY + 3}, {r - 8.5, midY - 3}};
        const bool lit = m_highlighted || m_selected;
        p.setPen(Qt::NoPen);
        p.setBrush(lit ? QColor(Qt::white) : rgb(0.761, 0.792, 0.835));
        p.drawPolygon(triangle);
        p.setBrush(Qt::NoBrush);
        if (lit) {
            p.setPen(QPen(grey(0.5), 1));
            p.drawPolyline(QPolygonF{{r - 19.5, midY - 2.5}, {r - 14, midY + 3.5}, {r - 8.5, midY - 2.5}});
        } else {
            p.setPen(QPen(grey(2.0 / 3.0), 1));
            p.drawPolygon(triangle);
        }
    }
    drawInterior(p, bounds);
}

// Half of the width offset lies on each side: a style 3 button 64 wide gives x 10 and a text width
// of 44, just the cell that sizeToFit measured. A picture stands at the left, centred vertically,
// and takes its width from the text's.
void TokenButton::drawInterior(QPainter &p, const QRectF &frame) const
{
    qreal x = frame.x() + widthOffset(m_style) / 2.0;
    qreal w = frame.width() - widthOffset(m_style);
    const qreal h = frame.height() - heightOffset(m_style) / 2.0;
    const qreal y = frame.y() + heightOffset(m_style) / 4.0;
    if (!m_image.isNull()) {
        const QSizeF is = m_image.deviceIndependentSize();
        p.drawPixmap(QPointF(x, frame.y() + frame.height() / 2 - is.height() / 2), m_image);
        x += is.width();
        w -= is.width();
    }
    p.setPen(labelColor());
    p.setFont(font());
    const QRectF textRect(x, y, std::max<qreal>(0, w), h);
    // A label that does not fit is cut at its tail.
    const QString shown = QFontMetrics(font()).elidedText(m_label, Qt::ElideRight, int(textRect.width()));
    p.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, shown);
}

void TokenButton::paintEvent(QPaintEvent *)
{
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    // The ratio is compared as well as the pixels: 100 x 20 at ratio 2 and 200 x 40 at ratio 1
    // need equal pixmaps but different drawings.
    if (m_stateChanged || m_cache.size() != pixels || !qFuzzyCompare(m_cache.devicePixelRatio(), dpr)) {
        m_stateChanged = false;
        m_cache = QPixmap(pixels);
        m_cache.setDevicePixelRatio(dpr);
        m_cache.fill(Qt::transparent);
        QPainter cp(&m_cache);
        drawLook(cp, QSizeF(size()), true);
        ++m_drawings;
    }
    QPainter p(this);
    p.drawPixmap(0, 0, m_cache);
    // The focus ring is drawn over the copy and not into it, so gaining or losing the focus needs
    // no new drawing.
    if (hasFocus()) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().highlight().color(), 1.5));
        QPainterPath ring;
        shell::appendRoundedRectangle(ring, 0.55 * height(), QRectF(rect()).adjusted(1, 1, -1, -1));
        p.drawPath(ring);
    }
}

QPixmap TokenButton::dragImage()
{
    QPixmap image(size() * devicePixelRatioF());
    image.setDevicePixelRatio(devicePixelRatioF());
    image.fill(Qt::transparent);
    QPainter p(&image);
    drawLook(p, QSizeF(size()), false);
    return image;
}

} // namespace tbv::views
