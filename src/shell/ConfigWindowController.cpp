/*
 * Runs a settings panel that unfolds from a round button in a frameless tool window and follows
 * the pane it belongs to. The controller sizes and places the window, attaches it to the pane's
 * window and starts the run with configImageClicked; the control view then advances angle, alpha
 * and picture on a repeating timer. During a run only a picture of the panel is painted, and the
 * live panel appears when opening ends. Folding takes the same path backwards and calls the closed
 * callback on its last step. The window's parent marks it as open, until restoreWindowContent
 * removes it.
 */
#include "shell/ConfigWindowController.h"

#include "platform/Localized.h"
#include "shell/PolishedWindow.h"
#include "shell/TimerScheduler.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QVBoxLayout>

#include <utility>

namespace tbv::shell {

namespace {

QColor grey(double g, double alpha = 1.0)
{
    return QColor::fromRgbF(float(g), float(g), float(g), float(alpha));
}

// The disc around the button that neither the panel nor its picture covers.
void addButtonHole(QPainterPath &path, const QRectF &button)
{
    // The paths use odd-even filling, so an ellipse inside their rectangle becomes a hole. Its
    // radius is 1.5 less than that of the disc in drawConfigImage, so the panel overlaps the
    // disc's rim and leaves no gap.
    path.addEllipse(button.center(), button.width() / 2 - 2, button.height() / 2 - 2);
}

} // namespace

// ---------------------------------------------------------------- ConfigView

ConfigView::ConfigView(QWidget *parent) : QWidget(parent)
{
    // Light text on the dark panel; pop-ups and fields keep their dark text on their light faces.
    QPalette light = palette();
    light.setColor(QPalette::WindowText, Qt::white);
    setPalette(light);
}

QImage ConfigView::cacheDisplay()
{
    // grab() paints at once, so the flag holds for exactly that paint. The picture must have no
    // hole, as one would be scaled and shifted with it; the control view clips the button out
    // instead.
    m_caching = true;
    const QImage picture = grab().toImage();
    m_caching = false;
    return picture;
}

void ConfigView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(rect());
    auto *control = qobject_cast<ConfigControlView *>(parentWidget());
    // The button's rectangle is in the parent's coordinates and is shifted into this widget's own.
    if (!m_caching && control && !control->configOpenImageRect().isEmpty())
        addButtonHole(path, control->configOpenImageRect().translated(-QPointF(pos())));
    p.fillPath(path, grey(0.11, 0.9));
}

// ---------------------------------------------------------------- ConfigControlView

ConfigControlView::ConfigControlView(QWidget *parent, std::shared_ptr<TimerScheduler> timers)
    : QWidget(parent), m_timers(std::move(timers))
{
    setObjectName(QStringLiteral("configControlView"));
    setAttribute(Qt::WA_TranslucentBackground);
    placeButton();
    m_configViewImageRect = QRectF(width(), 0, 0, 0);
}

ConfigControlView::~ConfigControlView()
{
    // The scheduled callback captures this and must not fire after destruction.
    stopTimer();
}

void ConfigControlView::setConfigView(ConfigView *view)
{
    m_configView = view;
    view->setParent(this);
    view->setGeometry(rect());
    view->hide();
}

void ConfigControlView::setTimers(std::shared_ptr<TimerScheduler> timers)
{
    // Read first, because stopTimer clears the flag. The step count is kept, so a run under way
    // continues with the new timers from where it was.
    const bool running = m_animating;
    stopTimer();
    m_timers = std::move(timers);
    if (running) {
        m_animating = true;
        m_timers->schedule(kAnimationTimer, kStepSeconds, true, [this] { animateConfigImageOneStep(); });
    }
}

void ConfigControlView::setConfigOpenImageOffset(const QSizeF &offset)
{
    m_configOpenImageOffset = offset;
    placeButton();
    refreshMask();
    update();
}

void ConfigControlView::placeButton()
{
    // The offset is measured inward from the top-right corner, so the button stays in that corner
    // when the width changes; resizeEvent calls this again for that reason.
    m_configOpenImageRect = QRectF(width() - kButtonSize - m_configOpenImageOffset.width(),
                                   m_configOpenImageOffset.height(), kButtonSize, kButtonSize);
}

void ConfigControlView::refreshMask()
{
    // Clips the moving picture in paintEvent. It depends on both the widget's size and the
    // button's place, so it is rebuilt after placeButton.
    m_mask = QPainterPath();
    m_mask.setFillRule(Qt::OddEvenFill);
    m_mask.addRect(rect());
    addButtonHole(m_mask, m_configOpenImageRect);
}

void ConfigControlView::setControlView(QWidget *controlView, std::function<void()> closed,
                                       std::function<void(float)> animate)
{
    m_controlView = controlView;
    m_closed = std::move(closed);
    m_animate = std::move(animate);
}

void ConfigControlView::configImageClicked()
{
    // Clicks during a run are ignored, so a run cannot turn round halfway.
    if (m_animating || !m_configView)
        return;
    // The panel is drawn once a run, into the picture every step then scales.
    m_configView->setGeometry(rect());
    m_configView->show();
    m_configViewImage = m_configView->cacheDisplay();
    ++m_picturesTaken;
    // Hidden again, since the run paints the picture alone; the last opening step shows the live
    // panel, and after folding it stays hidden.
    m_configView->hide();
    m_animating = true;
    m_step = 0;
    // The angle reached by the last run decides the direction, so the same click opens a folded
    // panel and folds an open one.
    m_angleIncrementBy = m_currentConfigImageAngle >= kOpenAngle ? -kAngleStep : kAngleStep;
    // The first step comes only after one timer interval; until then the window is cut down to the
    // button.
    if (m_angleIncrementBy > 0)
        window()->setMask(QRegion(m_configOpenImageRect.toAlignedRect()));
    m_timers->schedule(kAnimationTimer, kStepSeconds, true, [this] { animateConfigImageOneStep(); });
}

bool ConfigControlView::animateConfigImageOneStep()
{
    if (!m_animating)
        return false;
    ++m_step;
    const bool opening = m_angleIncrementBy > 0;
    // Counted in steps rather than summed, so the ends are exact.
    const int done = opening ? m_step : kSteps - m_step;
    m_currentConfigImageAngle = done * kAngleStep;
    m_backgroundAlpha = float(done) * kAlphaStep;
    // The picture grows from (and shrinks to) the top-right corner.
    const double fraction = double(done) / kSteps;
    m_configViewImageRect = QRectF(width() * (1 - fraction), 0, width() * fraction, height() * fraction);
    const bool ended = m_step >= kSteps;
    if (ended) {
        // The run ends on the step that reaches its angle: a click right after it starts the next one.
        stopTimer();
        if (opening && m_configView)
            m_configView->show();
    }
    // Only the picture and the button are shown: a screen without a compositor would paint the
    // panel's transparent rest black.
    if (ended && opening)
        window()->clearMask();
    else
        window()->setMask(QRegion(m_configViewImageRect.toAlignedRect()) + QRegion(m_configOpenImageRect.toAlignedRect()));
    // Called on the last step too, so the owner receives the exact final alpha, which is 0 after
    // folding.
    if (m_controlView && m_animate)
        m_animate(m_backgroundAlpha);
    update();
    if (ended && !opening) {
        // The old callbacks are dropped before closed runs, and m_closed is emptied by the
        // exchange: closed runs once, and new callbacks it may set are not wiped afterwards.
        m_controlView = nullptr;
        m_animate = {};
        if (auto closed = std::exchange(m_closed, {}))
            closed();
    }
    return !ended;
}

void ConfigControlView::stopTimer()
{
    // Cancels only a timer that a run has started, so calling this while idle changes nothing.
    if (m_animating && m_timers)
        m_timers->cancel(kAnimationTimer);
    m_animating = false;
}

void ConfigControlView::drawConfigImage(QPainter &p) const
{
    // A plus when closed; turned by the run's angle it becomes a cross.
    const QRectF button = m_configOpenImageRect;
    p.save();
    p.translate(button.center());
    p.rotate(m_currentConfigImageAngle);
    p.setPen(Qt::NoPen);
    // The exact comparison with 0 works because the angle is a whole step count times kAngleStep,
    // which is exactly 0 at the folded end.
    p.setBrush(m_currentConfigImageAngle == 0 ? grey(0.30) : grey(0.22));
    p.drawEllipse(QPointF(0, 0), button.width() / 2 - 0.5, button.height() / 2 - 0.5);
    p.setPen(QPen(grey(0.95), 1.5));
    p.drawLine(QPointF(-3.5, 0), QPointF(3.5, 0));
    p.drawLine(QPointF(0, -3.5), QPointF(0, 3.5));
    p.restore();
}

void ConfigControlView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    drawConfigImage(p);
    // Outside a run no picture is drawn, as an open panel is a child widget that paints itself.
    // The clip keeps the button visible where the picture passes over it.
    if (m_animating && !m_configViewImage.isNull()) {
        p.setClipPath(m_mask);
        p.drawImage(m_configViewImageRect, m_configViewImage);
    }
}

void ConfigControlView::mousePressEvent(QMouseEvent *event)
{
    // The whole square around the disc takes the click, corners included.
    if (m_configOpenImageRect.contains(event->position())) {
        configImageClicked();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ConfigControlView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Back to an empty rectangle at the new top-right corner, from which the next run grows.
    m_configViewImageRect = QRectF(width(), 0, 0, 0);
    placeButton();
    if (m_configView)
        m_configView->setGeometry(rect());
    refreshMask();
}

// ---------------------------------------------------------------- ConfigWindow

ConfigWindow::ConfigWindow(ConfigWindowController *controller)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), m_controller(controller)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("configWindow"));
    setAccessibleName(L("configWindowAccessibleName", "Settings"));
}

void ConfigWindow::cancelOperation()
{
    m_controller->closeConfigView();
}

void ConfigWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        cancelOperation();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ConfigWindow::event(QEvent *event)
{
    // A click elsewhere takes the key status: the panel folds.
    if (event->type() == QEvent::WindowDeactivate)
        cancelOperation();
    return QWidget::event(event);
}

// ---------------------------------------------------------------- ConfigWindowController

ConfigWindowController::ConfigWindowController(ConfigView *panel, QObject *parent) : QObject(parent), m_configView(panel)
{
    // The argument is the controller, not a parent: the window starts without one, so the
    // destructor has to delete it.
    m_configWindow = new ConfigWindow(this);
    auto *layout = new QVBoxLayout(m_configWindow);
    layout->setContentsMargins(0, 0, 0, 0);
    m_configControlView = new ConfigControlView(m_configWindow, std::make_shared<EventLoopTimers>());
    layout->addWidget(m_configControlView);
    // The panel becomes a child of the control view and is from then on destroyed with the window.
    m_configControlView->setConfigView(panel);
}

ConfigWindowController::~ConfigWindowController()
{
    observe(false);
    // While attached to another window, this one is destroyed along with it; the pointer is null
    // then and the delete does nothing.
    delete m_configWindow.data();
}

void ConfigWindowController::setTimerScheduler(std::shared_ptr<TimerScheduler> timers)
{
    if (m_configControlView)
        m_configControlView->setTimers(std::move(timers));
}

void ConfigWindowController::setConfigImageOffset(const QSizeF &offset)
{
    if (m_configControlView)
        m_configControlView->setConfigOpenImageOffset(offset);
}

bool ConfigWindowController::isOpen() const
{
    // The parent serves as the flag: openOverWindow sets it and restoreWindowContent takes it
    // away, so the panel still counts as open while it folds.
    return m_configWindow && m_configWindow->parentWidget();
}

void ConfigWindowController::openOverWindow(QWidget *controlView, const QPoint &topRight,
                                            std::function<void()> closed, std::function<void(float)> animate)
{
    if (!m_configWindow || !controlView)
        return;
    QWidget *parentWindow = controlView->window();
    if (auto *polished = qobject_cast<PolishedWindow *>(parentWindow))
        polished->setEnabledContent(false, true);
    // The panel's size follows its contents (the list's panel has a row a column).
    m_configWindow->resize(m_configView ? m_configView->sizeHint().expandedTo(QSize(200, 120)) : QSize(200, 120));
    if (m_configWindow->parentWidget() != parentWindow)
        m_configWindow->setParent(parentWindow, m_configWindow->windowFlags());
    // Comes after resize, as it needs the final width: a corner at (500, 100) and a width of 200
    // put the window at (300, 100).
    m_configWindow->move(topRight - QPoint(m_configWindow->width(), 0));
    openConfigViewWithControlView(controlView, std::move(closed), std::move(animate));
}

void ConfigWindowController::setDisabledContentAlpha(QWidget *controlView, float alpha)
{
    if (auto *window = controlView ? qobject_cast<PolishedWindow *>(controlView->window()) : nullptr)
        window->setDisablerWindowAlpha(alpha);
}

void ConfigWindowController::restoreWindowContent(QWidget *controlView)
{
    // The content is enabled again even when the settings window is already gone.
    if (auto *window = controlView ? qobject_cast<PolishedWindow *>(controlView->window()) : nullptr)
        window->setEnabledContent(true, true);
    if (!m_configWindow)
        return;
    m_configWindow->hide();
    // Detaching ends the open state and keeps the window from being destroyed with the one it was
    // over, so it can be used again.
    if (m_configWindow->parentWidget())
        m_configWindow->setParent(nullptr, m_configWindow->windowFlags());
}

void ConfigWindowController::openConfigViewWithControlView(QWidget *controlView, std::function<void()> closed,
                                                           std::function<void(float)> animate)
{
    if (!m_configWindow || !m_configControlView)
        return;
    // Set before the click below, so that the run's first step already reaches the new callbacks.
    m_configControlView->setControlView(controlView, std::move(closed), std::move(animate));
    m_configWindow->show();
    m_configWindow->raise();
    m_configWindow->activateWindow();
    // The click toggles, so the panel has to be folded at this point.
    m_configControlView->configImageClicked();
    observe(false);
    if (controlView) {
        // Wherever the pane put it, the panel keeps that place relative to the pane's corner.
        for (QWidget *w = controlView; w; w = w->isWindow() ? nullptr : w->parentWidget())
            m_observed << w;
        // With the panel's corner at (500, 100) and the pane's at (520, 80) the offset is (-20,
        // 20); once the pane's corner is at (620, 80), the panel's goes to (600, 100).
        m_cornerOffset = m_configWindow->pos() + QPoint(m_configWindow->width(), 0) - observedTopRight();
        observe(true);
    }
}

void ConfigWindowController::closeConfigView()
{
    // Only a panel that is fully open folds: the window losing key status as it hides is no click.
    if (!isOpen() || !m_configControlView || m_configControlView->animating()
        || m_configControlView->currentConfigImageAngle() < ConfigControlView::kOpenAngle)
        return;
    // This only starts the folding; the closed callback comes later, from the timer. The panel
    // stops following the pane at once.
    m_configControlView->configImageClicked();
    observe(false);
}

QPoint ConfigWindowController::observedTopRight() const
{
    const QWidget *view = m_observed.isEmpty() ? nullptr : m_observed.first().data();
    // Global coordinates, as the panel is a top-level window; the first entry is the pane itself.
    return view ? view->mapToGlobal(QPoint(view->width(), 0)) : QPoint();
}

void ConfigWindowController::viewFrameDidChangeNotification()
{
    if (!m_configWindow || m_observed.isEmpty() || !m_observed.first())
        return;
    m_configWindow->move(observedTopRight() + m_cornerOffset - QPoint(m_configWindow->width(), 0));
}

void ConfigWindowController::observe(bool on)
{
    // Switching on needs a list the caller has filled; switching off also empties it, so the next
    // opening starts afresh. Widgets destroyed meanwhile are null and skipped.
    for (const QPointer<QWidget> &w : std::as_const(m_observed)) {
        if (!w)
            continue;
        if (on)
            w->installEventFilter(this);
        else
            w->removeEventFilter(this);
    }
    if (!on)
        m_observed.clear();
}

bool ConfigWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
        viewFrameDidChangeNotification();
    // The event is only looked at and still reaches the watched widget.
    return QObject::eventFilter(watched, event);
}

} // namespace tbv::shell
