#pragma once
// The white veil with a turning spinner that lies over a view while its content is prepared: after a
// delay it fades in, 0.1 more opaque every 0.033 s; deleting it stops the steps.
#include <QTimer>
#include <QWidget>

namespace tbv::shell {

class AlphaProgressView : public QWidget {
    Q_OBJECT
public:
    explicit AlphaProgressView(QWidget *parent = nullptr);

    // A delay of 0 or less starts after one step's time.
    void startFadingAfterDelay(double seconds);
    void fadeInByOneStep();
    double veilAlpha() const { return m_alpha; }
    int spinnerStep() const { return m_step; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer m_timer;
    double m_alpha = 0;
    int m_step = 0;
};

} // namespace tbv::shell
