#pragma once
// What the compose, quick-reply and redirect windows share: their placement, their failure alerts and their
// progress area.
//
// The progress area: the running task's label ("Sending
// message:"), a progress indicator and the task's status. The indicator is indeterminate (and
// moving) while the task names no maximum, and shows the value once it has both.
//
// Threads: main thread only; follow() hands the task's updates (from any thread) to it.
// Ownership: a widget owned by its window; it holds no reference to the task after stop().
#include <QWidget>

#include <memory>

class QLabel;
class QProgressBar;

class Task;

namespace tbv {
class ScopedObserver;
struct OutgoingServerQuestion;
}

namespace tbv::compose {

// Centres the window on the anchor view (none, or hidden: on the screen).
void centreWindowOver(QWidget *window, QWidget *anchor);
// A failure said in an alert, with "Try Again" and "Cancel" when offerRetry; true for Try Again.
bool failureAlertWantsRetry(const QString &title, const QString &text, bool offerRetry);
// The outgoing service's question about a sending account without a server, as an alert; true when
// the user takes the other server.
bool outgoingServerAlertAccepts(const OutgoingServerQuestion &question);

class SendProgressArea : public QWidget {
    Q_OBJECT
public:
    explicit SendProgressArea(QWidget *parent = nullptr);
    ~SendProgressArea() override;

    // Shows the task now and follows its updates until stop(); the task must outlive following.
    void follow(const Task *task);
    void stop();
    void progress(const QString &label, const QString &status, double value, double maxValue);

    QLabel *label() const { return m_label; }
    QProgressBar *indicator() const { return m_indicator; }
    QLabel *status() const { return m_status; }

private:
    QLabel *m_label;
    QProgressBar *m_indicator;
    QLabel *m_status;
    std::unique_ptr<ScopedObserver> m_observer;
    const Task *m_task = nullptr;
};

} // namespace tbv::compose
