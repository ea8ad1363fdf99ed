#pragma once
// The toolbox's column of collapsible panels: each panel is a 20-high header (disclosure triangle
// and title; a click, Space or Return toggles it) over the content of its controller. A panel opens
// to its content's open height + 22 and closes to 20 in 10 animation frames, one every 0.03 s; the
// column runs that timer only while something moves, and the status line about the message analyser
// ("Brain Status: ...") every 5 s while it is shown. The column is as tall as its panels (plus 14 for
// the status line) and at least as tall as the visible area. Main thread only.
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace tbv::shell {
class TimerScheduler;
}

namespace tbv::views {

class TBVToolboxContentController;
class TBVToolboxPanel;

class TBVToolboxPanelHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 20;
    explicit TBVToolboxPanelHeader(TBVToolboxPanel *panel);

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    double angle() const { return m_angle; }
    void animateOpenClosePanelOneFrameOutOf(int frames);
    int backgroundDrawings() const { return m_backgroundDrawings; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    TBVToolboxPanel *m_panel;
    QString m_title;
    double m_angle = 0;
    QPixmap m_background;
    int m_backgroundDrawings = 0;
};

class TBVToolboxPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kInitialWidth = 217;
    TBVToolboxPanel(QWidget *column, const QString &title, const QString &identifier);
    ~TBVToolboxPanel() override;

    TBVToolboxPanelHeader *headerView() const { return m_header; }
    TBVToolboxContentController *contentController() const { return m_contentController.get(); }
    // Takes the controller and puts its view into the panel.
    void setContentController(std::unique_ptr<TBVToolboxContentController> controller);
    QString title() const { return m_title; }
    void setTitle(const QString &title);
    QString identifier() const { return m_identifier; }
    bool panelOpen() const { return m_panelOpen; }

    int openHeight() const;
    int closedHeight() const { return TBVToolboxPanelHeader::kHeight; }
    int preferedHeight() const { return m_panelOpen ? openHeight() : closedHeight(); }
    // Flips the target; the column's animation carries the panel there.
    void toggleState();
    // One frame of N towards the target height; false when already there.
    bool animateOpenClosePanelOneFrameOutOf(int frames);

signals:
    void wantsAnimation();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutParts();

    TBVToolboxPanelHeader *m_header;
    std::unique_ptr<TBVToolboxContentController> m_contentController;
    QString m_title, m_identifier;
    bool m_panelOpen = false;
};

class TBVToolboxPanelView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFrames = 10;
    static constexpr double kAnimationSeconds = 0.03;
    static constexpr double kStatusSeconds = 5.0;
    static constexpr int kStatusHeight = 14;
    static constexpr int kAnimationTimer = 1;
    static constexpr int kStatusTimer = 2;

    explicit TBVToolboxPanelView(QWidget *parent = nullptr);
    ~TBVToolboxPanelView() override;
    void setTimerScheduler(std::shared_ptr<shell::TimerScheduler> timers);

    const QList<TBVToolboxPanel *> &panels() const { return m_panels; }
    TBVToolboxPanel *lastPanel() const { return m_panels.isEmpty() ? nullptr : m_panels.last(); }
    TBVToolboxPanel *addPanelWithTitle(const QString &title, const QString &identifier);
    void addPanel(TBVToolboxPanel *panel);

    int minHeight() const;
    // Keeps the origin and width; the height is the larger of minHeight and the visible height.
    void setFrame(const QRect &frame);
    void sizeToFit();
    // The height of the area showing the column (its scroll view's); 0 alone.
    void setVisibleHeight(int height);

    // One animation tick; false when nothing moved (the timer then stops).
    bool animateOpenClosePanel();
    // Reads the statistics and rebuilds the status line when the counts changed.
    void updateBrainStatistics();
    QString brainStatus() const { return m_brainStatus; }
    bool animationRunning() const { return m_animating; }
    void startAnimation();
    // Forgets the counts all columns share (a test starting afresh).
    static void resetSharedStatistics();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void stopTimers();

    QList<TBVToolboxPanel *> m_panels;
    std::shared_ptr<shell::TimerScheduler> m_timers;
    bool m_animating = false;
    bool m_statusRunning = false;
    int m_visibleHeight = 0;
    QString m_brainStatus;
};

} // namespace tbv::views
