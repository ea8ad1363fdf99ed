/*
 * Draws and animates a column of collapsible panels. A click or key only flips a panel's open flag
 * and emits wantsAnimation. The column then starts a repeating timer whose ticks move each panel's
 * height and triangle a step towards their targets, restack the panels and refit the column, until
 * a tick changes nothing. Progress is read from the present height rather than counted, so a panel
 * toggled half way turns round where it stands. A run requested or cut short while the column is
 * hidden stays noted in m_animating and starts on showing.
 */
#include "views/toolbox/TBVToolboxPanelView.h"

#include "platform/Localized.h"
#include "platform/ThreadChecks.h"
#include "shell/TimerScheduler.h"
#include "views/toolbox/TBVToolboxContentController.h"
#include "views/toolbox/ToolboxServices.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tbv::views {

namespace {
QColor grey(double g)
{
    return QColor::fromRgbF(float(g), float(g), float(g));
}

// The counts every column last saw and the line made from them: a column that opens later shows the
// same line at once.
struct SharedStatistics {
    // Differs from the 0 that missing statistics yield, so the first reading counts as a change.
    int total = -1;
    int done = -1;
    QString line;
};
SharedStatistics &sharedStatistics()
{
    static SharedStatistics s;
    return s;
}

QFont statusFont()
{
    QFont f;
    f.setPointSizeF(9);
    return f;
}
} // namespace

// ---------------------------------------------------------------- header

TBVToolboxPanelHeader::TBVToolboxPanelHeader(TBVToolboxPanel *panel) : QWidget(panel), m_panel(panel)
{
    setObjectName(QStringLiteral("toolboxPanelHeader"));
    // Qt does not clear the background of an opaque widget, so paintEvent has to cover the whole
    // header; the cached pixmap does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void TBVToolboxPanelHeader::setTitle(const QString &title)
{
    m_title = title;
    setAccessibleName(title);
    // The cache check in paintEvent compares only size and scale, so a new title must drop the
    // pixmap to be drawn.
    m_background = QPixmap();
    update();
}

void TBVToolboxPanelHeader::animateOpenClosePanelOneFrameOutOf(int frames)
{
    const double target = m_panel->panelOpen() ? 90 : 0;
    if (m_angle == target || frames <= 0)
        return;
    // Dividing what is left by the frames left gives even steps: from 0 to 90 with 10, 9, 8 frames
    // left the angle becomes 9, 18, 27. The last frame sets the target itself, so that no rounding
    // remainder defeats the equality test above.
    m_angle += (target - m_angle) / frames;
    if (frames == 1)
        m_angle = target;
    update();
}

void TBVToolboxPanelHeader::mouseReleaseEvent(QMouseEvent *event)
{
    // A press that is dragged off the header and released outside does not toggle.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        m_panel->toggleState();
}

void TBVToolboxPanelHeader::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        m_panel->toggleState();
    else
        QWidget::keyPressEvent(event);
}

void TBVToolboxPanelHeader::paintEvent(QPaintEvent *)
{
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    // Background and title are drawn once per size and scale: the header is redrawn on every tick.
    if (m_background.size() != pixels || !qFuzzyCompare(m_background.devicePixelRatio(), dpr)) {
        m_background = QPixmap(pixels);
        m_background.setDevicePixelRatio(dpr);
        QPainter p(&m_background);
        const qreal w = width(), h = height();
        p.fillRect(QRectF(0, 0, w, h), grey(228.0 / 255));
        // A panel at the very top of the column has nothing above it and gets no dividing line.
        if (m_panel->y() > 0) {
            p.setPen(grey(171.0 / 255));
            p.drawLine(QPointF(0, 0.5), QPointF(w, 0.5));
            p.setPen(Qt::white);
            p.drawLine(QPointF(0, 1.5), QPointF(w, 1.5));
        }
        p.setPen(grey(0.51));
        p.drawLine(QPointF(0.5, 0), QPointF(0.5, h));
        if (!m_title.isEmpty()) {
            QFont f;
            f.setBold(true);
            f.setPointSizeF(12);
            p.setFont(f);
            const QRectF text(20, 0, w - 20, h);
            p.setPen(Qt::white); // the shadow, one below
            p.drawText(text.translated(0, 1), Qt::AlignVCenter | Qt::AlignLeft, m_title);
            p.setPen(QColor(88, 104, 136));
            p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, m_title);
        }
        ++m_backgroundDrawings;
    }
    QPainter p(this);
    p.drawPixmap(0, 0, m_background);
    // The disclosure triangle, pointing right when closed and turning down as the panel opens.
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(14, height() / 2.0);
    // Moving the origin to the triangle's centre first makes the rotation turn it on the spot.
    p.translate(centre);
    p.rotate(m_angle);
    QPainterPath triangle;
    triangle.moveTo(-3, -4);
    triangle.lineTo(4, 0);
    triangle.lineTo(-3, 4);
    triangle.closeSubpath();
    p.fillPath(triangle, grey(0.45));
    if (hasFocus()) {
        // Without the reset the focus frame would be shifted and rotated along with the triangle.
        p.resetTransform();
        p.setPen(QPen(palette().highlight().color(), 1));
        p.drawRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
    }
}

// ---------------------------------------------------------------- panel

TBVToolboxPanel::TBVToolboxPanel(QWidget *column, const QString &title, const QString &identifier)
    : QWidget(column), m_title(title), m_identifier(identifier)
{
    setObjectName(QStringLiteral("toolboxPanel_") + identifier);
    m_header = new TBVToolboxPanelHeader(this);
    m_header->setTitle(title);
    setGeometry(0, 0, kInitialWidth, TBVToolboxPanelHeader::kHeight);
    // Qt holds back the resize event of a widget that is not yet shown, so the parts are placed
    // explicitly here.
    layoutParts();
}

// Defined here because the header only forward-declares the content controller, and unique_ptr
// needs the complete type to delete it.
TBVToolboxPanel::~TBVToolboxPanel() = default;

void TBVToolboxPanel::setTitle(const QString &title)
{
    m_title = title;
    m_header->setTitle(title);
}

void TBVToolboxPanel::setContentController(std::unique_ptr<TBVToolboxContentController> controller)
{
    if (controller.get() == m_contentController.get())
        return;
    m_contentController = std::move(controller);
    if (!m_contentController)
        return;
    m_contentController->setControlView(this);
    if (QWidget *view = m_contentController->view()) {
        view->setParent(this);
        view->show();
    }
    // A closed panel prefers 20 whatever its content, so only an open one reacts. If the content
    // of a panel standing at 122 grows from 100 to 123, the preferred height becomes 145 and an
    // animation is requested.
    connect(m_contentController.get(), &TBVToolboxContentController::contentChanged, this, [this] {
        if (height() != preferedHeight())
            emit wantsAnimation();
    });
    layoutParts();
}

int TBVToolboxPanel::openHeight() const
{
    // The 2 are the rows left free above and below the content in layoutParts, so a fully open
    // panel gives the content exactly its open height.
    return (m_contentController ? m_contentController->openHeight() : 0) + TBVToolboxPanelHeader::kHeight + 2;
}

void TBVToolboxPanel::toggleState()
{
    m_panelOpen = !m_panelOpen;
    m_header->setAccessibleDescription(m_panelOpen ? QStringLiteral("open") : QStringLiteral("closed"));
    emit wantsAnimation();
}

bool TBVToolboxPanel::animateOpenClosePanelOneFrameOutOf(int frames)
{
    const int target = preferedHeight();
    const int current = height();
    if (target == current) {
        m_header->animateOpenClosePanelOneFrameOutOf(1); // the triangle ends where the panel is
        return false;
    }
    const double delta = target - current;
    const double open = openHeight();
    // Estimates the frames left from the distance left. With an open height of 122 and the panel
    // closed at 20, delta is 102; (122 - 102) / 122 * 10 is 1.6, floored to 1, which leaves 9
    // frames. The step is 102 / 9 = 11.3, so the panel goes from 20 to 32.
    int remaining = frames - int(std::floor((open - std::fabs(delta)) / open * frames));
    remaining = std::max(1, remaining);
    m_header->animateOpenClosePanelOneFrameOutOf(remaining);
    if (m_contentController)
        m_contentController->updateLayout();
    // Whole pixels, rounded away from where the panel stands, so every tick moves and the last one
    // lands on the target.
    const double next = current + delta / remaining;
    int height = delta > 0 ? int(std::ceil(next)) : int(std::floor(next));
    // Rounding away from the current height could pass the target, so the result is clamped to it.
    height = delta > 0 ? std::min(height, target) : std::max(height, target);
    resize(width(), height);
    return true;
}

void TBVToolboxPanel::resizeEvent(QResizeEvent *)
{
    layoutParts();
}

void TBVToolboxPanel::layoutParts()
{
    m_header->setGeometry(0, 0, width(), TBVToolboxPanelHeader::kHeight);
    // A closed panel is 20 high, which would give the content a height of -2; the maximum turns
    // that into 0.
    if (m_contentController)
        m_contentController->setFrame(QRect(1, TBVToolboxPanelHeader::kHeight + 1, std::max(0, width() - 2),
                                            std::max(0, height() - TBVToolboxPanelHeader::kHeight - 2)));
}

// ---------------------------------------------------------------- column

TBVToolboxPanelView::TBVToolboxPanelView(QWidget *parent) : QWidget(parent)
{
    assertMainThread("widgets are made and used on the GUI thread");
    setObjectName(QStringLiteral("toolboxPanelView"));
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TBVToolboxPanelView::~TBVToolboxPanelView()
{
    // The scheduler is shared and can outlive the column, so its timers are cancelled here.
    stopTimers();
}

void TBVToolboxPanelView::setTimerScheduler(std::shared_ptr<shell::TimerScheduler> timers)
{
    // Must come before the swap, since the timers have to be cancelled on the scheduler that runs
    // them. It also clears m_statusRunning, which lets the showEvent call below start the status
    // timer on the new one.
    stopTimers();
    m_timers = std::move(timers);
    if (isVisible()) {
        QShowEvent e;
        showEvent(&e);
    }
}

TBVToolboxPanel *TBVToolboxPanelView::addPanelWithTitle(const QString &title, const QString &identifier)
{
    auto *panel = new TBVToolboxPanel(this, title, identifier);
    addPanel(panel);
    return panel;
}

void TBVToolboxPanelView::addPanel(TBVToolboxPanel *panel)
{
    // Stacks the panel directly under the last one; QRect::bottom() is the last row inside, hence
    // the 1.
    const int y = m_panels.isEmpty() ? 0 : m_panels.last()->geometry().bottom() + 1;
    panel->setParent(this);
    panel->setGeometry(0, y, width(), panel->height());
    m_panels.append(panel);
    connect(panel, &TBVToolboxPanel::wantsAnimation, this, &TBVToolboxPanelView::startAnimation);
    panel->show();
    sizeToFit();
}

int TBVToolboxPanelView::minHeight() const
{
    // Sums the present heights, not the targets, so the column grows and shrinks with each tick of
    // the animation.
    int h = 0;
    for (TBVToolboxPanel *panel : m_panels)
        h += panel->height();
    return m_brainStatus.isEmpty() ? h : h + kStatusHeight;
}

void TBVToolboxPanelView::setFrame(const QRect &frame)
{
    // The height passed in is ignored. Three closed panels and a status line need 3 * 20 + 14 =
    // 74; in a visible area of 300 the column is 300 high, in one of 50 it stays 74.
    setGeometry(frame.x(), frame.y(), frame.width(), std::max(minHeight(), m_visibleHeight));
    for (TBVToolboxPanel *panel : m_panels)
        if (panel->width() != frame.width())
            panel->resize(frame.width(), panel->height());
}

void TBVToolboxPanelView::sizeToFit()
{
    setFrame(geometry());
    update();
}

void TBVToolboxPanelView::setVisibleHeight(int height)
{
    m_visibleHeight = height;
    sizeToFit();
}

void TBVToolboxPanelView::startAnimation()
{
    if (m_animating)
        return;
    // Set before the visibility test, so that a request made while hidden is remembered for
    // showEvent.
    m_animating = true;
    if (!isVisible())
        return; // begins when the column shows
    if (!m_timers)
        m_timers = std::make_shared<shell::EventLoopTimers>();
    QPointer<TBVToolboxPanelView> self(this);
    // The timer repeats until a tick reports that nothing moved. The QPointer keeps a late tick
    // from touching a deleted column.
    m_timers->schedule(kAnimationTimer, kAnimationSeconds, true, [self] {
        if (self && !self->animateOpenClosePanel()) {
            self->m_animating = false;
            self->m_timers->cancel(kAnimationTimer);
        }
    });
}

bool TBVToolboxPanelView::animateOpenClosePanel()
{
    int y = 0;
    bool changed = false;
    for (TBVToolboxPanel *panel : m_panels) {
        // Each panel takes its step before the stacking, so several can move in the same tick. If
        // the first grows from 20 to 32, the one below it moves to y 32 in this pass and no gap or
        // overlap shows.
        bool moved = panel->animateOpenClosePanelOneFrameOutOf(kFrames);
        if (panel->y() != y) {
            panel->move(panel->x(), y);
            moved = true;
        }
        changed |= moved;
        y = panel->y() + panel->height();
    }
    if (changed)
        sizeToFit();
    return changed;
}

void TBVToolboxPanelView::resetSharedStatistics()
{
    sharedStatistics() = SharedStatistics();
}

void TBVToolboxPanelView::updateBrainStatistics()
{
    SharedStatistics &shared = sharedStatistics();
    const std::shared_ptr<ToolboxServices> services = ToolboxServices::shared();
    const QVariantMap stats = services ? services->statistics() : QVariantMap();
    // Without services the map is empty and both counts are 0, which leaves the line empty.
    const int total = stats.value(QStringLiteral("messageCount")).toInt();
    const int done = stats.value(QStringLiteral("tokenizedCount")).toInt();
    if (total != shared.total || done != shared.done) {
        shared.total = total;
        shared.done = done;
        shared.line.clear();
        // The line exists only while work is left, so it disappears when done reaches total. The
        // product is taken in 64 bits because an int would overflow beyond 21,474,836 messages. 37
        // of 150 gives 3700 / 150, shown as 24%. The text from L is used as a printf format and
        // must take percent, done and total as ints in that order.
        if (done < total)
            shared.line = QString::asprintf(L("brainStatusFormatString", "Brain Status: %d%% (%d of %d)").toUtf8().constData(),
                                            int(qint64(done) * 100 / total), done, total);
    }
    // Compared outside the test above, because another column may already have stored these counts
    // while this one still shows an older line.
    if (m_brainStatus != shared.line) {
        m_brainStatus = shared.line;
        setAccessibleDescription(m_brainStatus);
        // The status line adds 14 to the minimum height when it appears and gives it back when it
        // goes; sizeToFit also repaints.
        sizeToFit();
    }
}

void TBVToolboxPanelView::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    p.fillRect(event->rect(), grey(0.894));
    p.setPen(grey(0.51));
    p.drawLine(QPointF(0.5, 0), QPointF(0.5, height()));
    if (m_brainStatus.isEmpty())
        return;
    p.setFont(statusFont());
    p.setPen(grey(0.2));
    p.drawText(QRectF(0, height() - kStatusHeight, width(), kStatusHeight), Qt::AlignCenter, m_brainStatus);
}

void TBVToolboxPanelView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_timers)
        m_timers = std::make_shared<shell::EventLoopTimers>();
    // A repeated show event must not schedule the timer again. The first reading is made at once,
    // as the timer's own comes only after 5 s.
    if (!m_statusRunning) {
        m_statusRunning = true;
        updateBrainStatistics();
        QPointer<TBVToolboxPanelView> self(this);
        m_timers->schedule(kStatusTimer, kStatusSeconds, true, [self] {
            if (self)
                self->updateBrainStatistics();
        });
    }
    if (m_animating) {
        // Cleared first, since startAnimation returns at once when the flag is already set.
        m_animating = false;
        startAnimation();
    }
}

void TBVToolboxPanelView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    stopTimers();
}

void TBVToolboxPanelView::stopTimers()
{
    if (m_timers) {
        m_timers->cancel(kAnimationTimer);
        m_timers->cancel(kStatusTimer);
    }
    m_statusRunning = false;
    // A run cut short resumes when the column shows again.
}

} // namespace tbv::views
