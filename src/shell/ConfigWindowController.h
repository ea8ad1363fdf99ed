#pragma once
// A pane's configuration panel: a dark head-up panel that unfolds out of the round button at its
// top-right corner (the button turns from 0 to 225 degrees while a picture of the panel grows from
// the corner) and folds back the same way on the button, Escape or the loss of key status. Clicks
// during a run are ignored. The pane dims its window while the panel is open: it hears each step's
// dimming alpha and, once, the end of the closing run.
#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace tbv::shell {

class ConfigControlView;
class ConfigWindowController;
class TimerScheduler;

// The panel's background: dark grey, with a round hole where the control view's button shows
// through, except in the picture taken for a run.
class ConfigView : public QWidget {
    Q_OBJECT
public:
    explicit ConfigView(QWidget *parent = nullptr);
    bool caching() const { return m_caching; }
    // A picture of the panel as it is drawn, without the hole.
    QImage cacheDisplay();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_caching = false;
};

// The panel window's content: the button, and the growing or shrinking picture during a run.
class ConfigControlView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kOpenAngle = 225;
    static constexpr double kAngleStep = 15;
    static constexpr int kSteps = 15;
    static constexpr float kAlphaStep = 1.0f / 75;
    static constexpr double kStepSeconds = 0.003;
    static constexpr int kButtonSize = 14;
    static constexpr int kAnimationTimer = 1;

    ConfigControlView(QWidget *parent, std::shared_ptr<TimerScheduler> timers);
    ~ConfigControlView() override;

    void setConfigView(ConfigView *view);
    ConfigView *configView() const { return m_configView; }
    void setTimers(std::shared_ptr<TimerScheduler> timers);

    // The button: its size inset from the right (width) and top (height) edges by the offset.
    QRectF configOpenImageRect() const { return m_configOpenImageRect; }
    QSizeF configOpenImageOffset() const { return m_configOpenImageOffset; }
    void setConfigOpenImageOffset(const QSizeF &offset);
    double currentConfigImageAngle() const { return m_currentConfigImageAngle; }
    // A run is under way (its timer is scheduled).
    bool animating() const { return m_animating; }
    float backgroundAlpha() const { return m_backgroundAlpha; }
    QRectF configViewImageRect() const { return m_configViewImageRect; }
    const QImage &configViewImage() const { return m_configViewImage; }
    // Pictures of the panel taken so far: one per run.
    int picturesTaken() const { return m_picturesTaken; }

    // The pane that opened the panel, told of each step's alpha and of the end of the closing run.
    void setControlView(QWidget *controlView, std::function<void()> closed, std::function<void(float)> animate);
    QWidget *controlView() const { return m_controlView; }

    // Starts the opening or the closing run; ignored during a run.
    void configImageClicked();
    // One step of a run; false once the run has ended.
    bool animateConfigImageOneStep();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeButton();
    void refreshMask();
    void drawConfigImage(QPainter &p) const;
    void stopTimer();

    std::shared_ptr<TimerScheduler> m_timers;
    QPointer<ConfigView> m_configView;
    QSizeF m_configOpenImageOffset{4.0, 1.0};
    QRectF m_configOpenImageRect;
    double m_currentConfigImageAngle = 0;
    double m_angleIncrementBy = kAngleStep;
    bool m_animating = false;
    QImage m_configViewImage;
    QRectF m_configViewImageRect;
    QPainterPath m_mask;
    float m_backgroundAlpha = 0;
    int m_step = 0;
    int m_picturesTaken = 0;
    QPointer<QWidget> m_controlView;
    std::function<void()> m_closed;
    std::function<void(float)> m_animate;
};

// The borderless panel window: Escape and the loss of key status fold the panel.
class ConfigWindow : public QWidget {
    Q_OBJECT
public:
    explicit ConfigWindow(ConfigWindowController *controller);
    void cancelOperation();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    ConfigWindowController *m_controller;
};

class ConfigWindowController : public QObject {
    Q_OBJECT
public:
    // Takes the panel into a borderless window of the panel's size.
    explicit ConfigWindowController(ConfigView *panel, QObject *parent = nullptr);
    ~ConfigWindowController() override;

    ConfigWindow *window() const { return m_configWindow.data(); }
    ConfigControlView *controlView() const { return m_configControlView; }
    ConfigView *configView() const { return m_configView; }
    // One scheduler per controller: the run's timer has a fixed number.
    void setTimerScheduler(std::shared_ptr<TimerScheduler> timers);
    void setConfigImageOffset(const QSizeF &offset);

    // The panel window has a parent window: open, or on the way in or out.
    bool isOpen() const;
    bool animating() const { return m_configControlView && m_configControlView->animating(); }
    double angle() const { return m_configControlView ? m_configControlView->currentConfigImageAngle() : 0; }

    // Shows the window (placed and parented by the pane) in front, key, and unfolds the panel;
    // `animate` hears each step's dimming alpha, `closed` the end of the closing run (once).
    void openConfigViewWithControlView(QWidget *controlView, std::function<void()> closed,
                                       std::function<void(float alpha)> animate);
    // What every pane does around it: dims `controlView`'s window with a clear overlay, places the
    // window above it with its top edge at `topRight`'s y and its right edge (the first column past
    // it) at its x, in screen coordinates, and unfolds the panel.
    void openOverWindow(QWidget *controlView, const QPoint &topRight, std::function<void()> closed,
                        std::function<void(float alpha)> animate);
    // A pane's step: the dimming of `controlView`'s window.
    static void setDisabledContentAlpha(QWidget *controlView, float alpha);
    // A pane's end of the closing run: its window bright again, the panel window hidden and out of
    // the window's children.
    void restoreWindowContent(QWidget *controlView);
    void closeConfigView();
    // The pane moved or was resized: the panel keeps its place at the pane's top-right corner.
    void viewFrameDidChangeNotification();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void observe(bool on);
    QPoint observedTopRight() const;

    QPointer<ConfigWindow> m_configWindow; // its parent, the pane's window, may go first
    QPointer<ConfigControlView> m_configControlView;
    QPointer<ConfigView> m_configView;
    QList<QPointer<QWidget>> m_observed;
    QPoint m_cornerOffset; // the panel's top-right corner less the pane's, kept while open
};

} // namespace tbv::shell
