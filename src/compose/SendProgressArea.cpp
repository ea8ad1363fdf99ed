/*
 * Shared pieces for windows that send mail: placing the window, asking the user after a failure or
 * about an outgoing server, and showing a task's progress. The area follows one task at a time.
 * follow() shows the task's present state at once, then observes its updates and passes them to
 * progress() on the main thread until stop() or the next follow().
 */
#include "compose/SendProgressArea.h"

#include "core/Task.h"
#include "mailmanager/OutgoingMail.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "platform/ThreadChecks.h"
#include "shell/Alerts.h"

#include <QApplication>
#include <QScreen>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tbv::compose {

void centreWindowOver(QWidget *window, QWidget *anchor)
{
    assertMainThread("it moves a window");
    QRect area;
    if (anchor && anchor->isVisible())
        area = QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    else if (const QScreen *screen = QGuiApplication::primaryScreen())
        area = screen->geometry();
    // Without a visible anchor or a screen the area is still invalid, and the window stays where
    // it is.
    if (area.isValid())
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

bool failureAlertWantsRetry(const QString &title, const QString &text, bool offerRetry)
{
    assertMainThread("the alert is a window");
    shell::AlertRequest alert;
    alert.messageText = title;
    alert.informativeText = text;
    if (offerRetry) {
        alert.defaultButton = L("retryButton", "Try Again");
        alert.alternateButton = L("cancelButton", "Cancel");
    }
    const int answer = shell::Alerts::run(alert);
    // Without a retry offered, dismissing the alert also may return the default answer, so the
    // offer is tested too.
    return offerRetry && answer == shell::AlertDefaultReturn;
}

bool outgoingServerAlertAccepts(const OutgoingServerQuestion &question)
{
    shell::AlertRequest alert;
    alert.messageText = question.title;
    alert.informativeText = question.text;
    if (question.alternative)
        alert.alternateButton = L("cancelButtonText", "Cancel");
    // The alert runs on the left of the && so that it is shown even when there is no alternative
    // to accept.
    return shell::Alerts::run(alert) == shell::AlertDefaultReturn && question.alternative;
}

SendProgressArea::SendProgressArea(QWidget *parent)
    : QWidget(parent), m_label(new QLabel(this)), m_indicator(new QProgressBar(this)), m_status(new QLabel(this))
{
    setObjectName(QStringLiteral("progressArea"));
    m_label->setObjectName(QStringLiteral("progressLabel"));
    m_indicator->setObjectName(QStringLiteral("progressIndicator"));
    m_status->setObjectName(QStringLiteral("progressStatus"));
    m_indicator->setTextVisible(false);
    // A range of 0 to 0 makes the bar show a busy state; progress() recognises that state by the
    // maximum being 0.
    m_indicator->setRange(0, 0);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(m_label);
    layout->addWidget(m_indicator);
    layout->addWidget(m_status);
}

SendProgressArea::~SendProgressArea() = default;

void SendProgressArea::follow(const Task *task)
{
    assertMainThread("the area's task and observer are unguarded; updates are handed to the GUI thread");
    // The earlier task's observer goes first. With a null task this is all that happens, and the
    // labels keep their last text.
    stop();
    m_task = task;
    if (!task)
        return;
    progress(task->label(), task->status(), task->value(), task->maxValue());
    QPointer<SendProgressArea> self(this);
    // Updates come from the session's thread: the area hears of them on the main thread, and only
    // while it still follows that task.
    m_observer = std::make_unique<ScopedObserver>(
        QString::fromLatin1(TaskManager::TaskUpdated), task, [self, task](const Notification &) {
            QMetaObject::invokeMethod(qApp, [self, task] {
                // The pointer is compared before the task is read, so an update still queued when
                // stop() ran is dropped without touching the task.
                if (self && self->m_task == task)
                    self->progress(task->label(), task->status(), task->value(), task->maxValue());
            });
        });
}

void SendProgressArea::stop()
{
    m_observer.reset();
    m_task = nullptr;
}

void SendProgressArea::progress(const QString &label, const QString &status, double value, double maxValue)
{
    assertMainThread("widgets are made and used on the GUI thread");
    m_label->setText(label + u':');
    m_status->setText(status);
    // A busy bar stays busy until a value above 0 arrives; once it shows a range, a value of 0 is
    // drawn as an empty bar.
    const bool indeterminate = m_indicator->maximum() == 0;
    if (maxValue <= 0 || (indeterminate && value <= 0)) {
        m_indicator->setRange(0, 0);
        return;
    }
    // Large byte counts stay within the bar's int range.
    const double scale = maxValue > 1e9 ? maxValue / 1e9 : 1.0;
    // For a maximum of 4e9 the scale is 4: the range ends at 1e9, and a value of 1e9 is set as
    // 250000000.
    m_indicator->setRange(0, int(maxValue / scale));
    // QProgressBar ignores values outside its range, so one past the maximum is capped to show a
    // full bar.
    m_indicator->setValue(int(std::min(value, maxValue) / scale));
}

} // namespace tbv::compose
