#include "shell/ConfigWindowController.h"

#include "platform/Localized.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <utility>

namespace tbv::views {

namespace {

QColor grey(double g, double alpha = 1.0)
{
    return QColor::fromRgbF(float(g), float(g), float(g), float(alpha));
}

// The borderless panel window: Escape and a click elsewhere fold the panel.
class ConfigWindow : public QWidget
{
public:
    ConfigWindow(ConfigWindowController *controller, QWidget *parent)
        : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), m_controller(controller)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setObjectName(QStringLiteral("configWindow"));
        setAccessibleName(L("configWindowAccessibleName", "Settings"));
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape) {
            m_controller->closeConfigView();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::WindowDeactivate && m_controller->isOpen() && !m_controller->animating())
            m_controller->closeConfigView();
        return QWidget::event(event);
    }

private:
    ConfigWindowController *m_controller;
};

} // namespace

ConfigControlView::ConfigControlView(ConfigWindowController *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("configControlView"));
}

QRectF ConfigControlView::configOpenImageRect() const
{
    // Inset 4 from the right and 1 from the top.
    const int size = ConfigWindowController::kButtonSize;
    return QRectF(width() - size - 4.0, 1.0, size, size);
}

void ConfigControlView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF button = configOpenImageRect();
    if (m_controller->animating() && !m_controller->configViewImage().isNull()) {
        // The picture never covers the round button.
        QPainterPath clip;
        clip.setFillRule(Qt::OddEvenFill);
        clip.addRect(rect());
        clip.addEllipse(button.center(), button.width() / 2 - 2, button.height() / 2 - 2);
        p.save();
        p.setClipPath(clip);
        p.drawImage(m_controller->configViewImageRect(), m_controller->configViewImage());
        p.restore();
    }
    // The button, turned by the run's angle: a plus that becomes a cross when open.
    p.save();
    p.translate(button.center());
    p.rotate(m_controller->angle());
    p.setPen(Qt::NoPen);
    p.setBrush(grey(0.30));
    p.drawEllipse(QPointF(0, 0), button.width() / 2 - 0.5, button.height() / 2 - 0.5);
    p.setPen(QPen(grey(0.95), 1.5));
    p.drawLine(QPointF(-3.5, 0), QPointF(3.5, 0));
    p.drawLine(QPointF(0, -3.5), QPointF(0, 3.5));
    p.restore();
}

void ConfigControlView::mousePressEvent(QMouseEvent *event)
{
    if (configOpenImageRect().contains(event->position())) {
        m_controller->configImageClicked();
        return;
    }
    QWidget::mousePressEvent(event);
}

// The panel itself fills the window, with a round hole where the button shows through.
ConfigWindowController::ConfigWindowController(QWidget *panel, QObject *parent) : QObject(parent), m_panel(panel)
{
    m_window = new ConfigWindow(this, nullptr);
    auto *layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    m_controlView = new ConfigControlView(this, m_window);
    layout->addWidget(m_controlView);
    auto *inner = new QVBoxLayout(m_controlView);
    inner->setContentsMargins(0, 0, 0, 0);
    m_panel->setParent(m_controlView);
    inner->addWidget(m_panel);
    m_panel->hide();
    m_window->resize(m_panel->sizeHint().expandedTo(QSize(200, 120)));
    m_timer.setInterval(3);
    connect(&m_timer, &QTimer::timeout, this, [this] { animateConfigImageOneStep(); });
    connect(m_window, &QObject::destroyed, this, [this] { m_timer.stop(); });
}

ConfigWindowController::~ConfigWindowController()
{
    delete m_window.data();
}

bool ConfigWindowController::isOpen() const
{
    return m_window && m_window->isVisible();
}

void ConfigWindowController::openConfigViewWithControlView(QWidget *controlView, std::function<void()> closed,
                                                           std::function<void(float)> animate)
{
    m_pane = controlView;
    m_closed = std::move(closed);
    m_animate = std::move(animate);
    // A child of the pane's window: above it, and gone with it.
    if (controlView && m_window->parentWidget() != controlView->window()) {
        const QPoint at = m_window->pos();
        m_window->setParent(controlView->window(), m_window->windowFlags());
        m_window->move(at);
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    configImageClicked();
}

void ConfigWindowController::closeConfigView()
{
    if (isOpen() && m_angle > 0)
        configImageClicked();
}

void ConfigWindowController::configImageClicked()
{
    if (animating() || !m_window)
        return;
    // A picture of the panel (without the button's hole) is what grows and shrinks.
    m_panel->resize(m_controlView->size());
    m_picture = m_panel->grab().toImage();
    m_panel->hide();
    m_angleIncrement = m_angle >= kOpenAngle ? -kAngleStep : kAngleStep;
    m_timer.start();
}

bool ConfigWindowController::animateConfigImageOneStep()
{
    if (!m_window)
        return false;
    const double angle = m_angle + m_angleIncrement;
    const QSizeF full = m_controlView->size();
    if (angle > kOpenAngle || angle < 0) {
        // The end of a run.
        m_timer.stop();
        m_angle = angle > kOpenAngle ? kOpenAngle : 0;
        if (m_angle >= kOpenAngle)
            m_panel->show();
        m_controlView->update();
        return false;
    }
    m_angle = angle;
    // Grows from the top-right corner, a fifteenth of the panel a step.
    const double fraction = m_angle / kOpenAngle;
    m_pictureRect = QRectF(full.width() * (1 - fraction), 0, full.width() * fraction, full.height() * fraction);
    if (m_animate)
        m_animate(backgroundAlpha());
    m_controlView->update();
    if (m_angle == 0) {
        m_window->hide();
        if (auto closed = std::exchange(m_closed, {}))
            closed();
        m_animate = {};
        return false;
    }
    return true;
}

} // namespace tbv::views
