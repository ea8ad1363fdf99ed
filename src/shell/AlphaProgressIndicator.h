#pragma once
// A progress indicator drawn at an adjustable opacity: a hidden indicator is rendered into a cache
// (stepped every 0.033 s while animating) and the cache is painted with the opacity.
#include <QImage>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

namespace tbv::shell {

class AlphaProgressIndicator : public QWidget {
    Q_OBJECT
public:
    explicit AlphaProgressIndicator(QWidget *parent = nullptr);

    float alpha() const { return m_alpha; }
    void setAlpha(float alpha);
    // One running timer at most; it stops with stopAnimation or the view.
    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return m_timer.isActive(); }
    void animateMe();

    // What a progress indicator is configured with goes to the inner one.
    void setIndeterminate(bool indeterminate);
    void setDoubleValue(double value);
    QProgressBar *indicator() { return &m_indicator; }
    const QImage &cache() const { return m_cache; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void renderCache();

    QImage m_cache;
    QTimer m_timer;
    QProgressBar m_indicator; // never shown
    float m_alpha = 1.0f;
    int m_phase = 0;
};

} // namespace tbv::shell
