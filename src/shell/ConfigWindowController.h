#pragma once
// A pane's configuration panel: a dark head-up panel that unfolds out of the round button at its
// top-right corner (the button turns while a picture of the panel grows from the corner) and folds
// back the same way on the button, Escape or a click elsewhere. The pane dims its window while the
// panel is open: it hears of every step's dimming alpha and of the end of the closing run.
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace tbv::views {

class ConfigWindowController;

// The panel window's content: the button, and the growing picture while a run is under way.
class ConfigControlView : public QWidget
{
    Q_OBJECT
public:
    ConfigControlView(ConfigWindowController *controller, QWidget *parent);
    QRectF configOpenImageRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    ConfigWindowController *m_controller;
};

class ConfigWindowController : public QObject
{
    Q_OBJECT
public:
    static constexpr double kOpenAngle = 225;
    static constexpr double kAngleStep = 15;
    static constexpr double kMaxAlpha = 0.2;
    static constexpr int kButtonSize = 14;

    // Takes the panel (the pane's settings) into a borderless window of the panel's size.
    explicit ConfigWindowController(QWidget *panel, QObject *parent = nullptr);
    ~ConfigWindowController() override;

    QWidget *window() const { return m_window.data(); }
    QWidget *panel() const { return m_panel; }
    ConfigControlView *controlView() const { return m_controlView; }
    // Open, or on the way (a run under way counts).
    bool isOpen() const;
    bool animating() const { return m_timer.isActive(); }
    double angle() const { return m_angle; }
    float backgroundAlpha() const { return float(kMaxAlpha * m_angle / kOpenAngle); }
    // The picture's place in the current step (zero size at the top-right corner when closed).
    QRectF configViewImageRect() const { return m_pictureRect; }
    const QImage &configViewImage() const { return m_picture; }

    // Shows the window above `controlView`'s window and unfolds the panel; `animate` hears each step's
    // dimming alpha, `closed` the end of the closing run (once).
    void openConfigViewWithControlView(QWidget *controlView, std::function<void()> closed,
                                       std::function<void(float alpha)> animate);
    void closeConfigView();
    // The button: starts the opening or the closing run; ignored during a run.
    void configImageClicked();
    // One step of a run; false once the run has ended. Public so tests step it without waiting.
    bool animateConfigImageOneStep();

private:
    QPointer<QWidget> m_window; // its parent, the pane's window, may go first
    ConfigControlView *m_controlView = nullptr;
    QWidget *m_panel = nullptr;
    QTimer m_timer;
    double m_angle = 0;
    double m_angleIncrement = kAngleStep;
    QImage m_picture;
    QRectF m_pictureRect;
    QPointer<QWidget> m_pane;
    std::function<void()> m_closed;
    std::function<void(float)> m_animate;
};

} // namespace tbv::views
