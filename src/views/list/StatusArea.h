#pragma once
// The status area at the lower left of a three-pane view: the one task that matters most now (its
// label, status and progress), a stop button for it and an error mark for a failed foreground task.
#include "core/Task.h"

#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QWidget>

#include <functional>

namespace tbv::views {

// The status text of a task.
QString statusTextForTask(const Task &task);

class StatusArea : public QWidget
{
    Q_OBJECT
public:
    // Where the area reads the task list (the task manager; tests give their own).
    struct TaskSource {
        std::function<tbv::Ref<Task>()> lastForegroundTask;
        std::function<tbv::Ref<Task>()> lastTask;
    };
    explicit StatusArea(QWidget *parent = nullptr, TaskSource source = {});
    ~StatusArea() override;

    // name: "tbvTaskAdded", "tbvTaskupdated" or "tbvTaskRemoved"; task: the notification's object.
    void progressDidChange(const QString &name, Task *task);
    void stopTask();

    QString statusText() const { return m_statusText->text(); }
    bool stopButtonShown() const { return !m_stopButton->isHidden(); }
    bool errorShown() const { return !m_errorImage->isHidden(); }
    bool spinning() const { return m_spinner; }
    bool animating() const { return m_animating; }
    Task *displayedTask() const { return m_currentlyDisplayedTask.get(); }
    QProgressBar *progressIndicator() const { return m_progress; }
    QLabel *versionField() const { return m_versionField; }

private:
    TaskSource m_source;
    QProgressBar *m_progress;
    QToolButton *m_stopButton;
    QLabel *m_errorImage;
    QLabel *m_statusText;
    QLabel *m_versionField;
    tbv::Ref<Task> m_currentlyDisplayedTask;
    bool m_spinner = true;
    bool m_animating = false;
    quint64 m_observer[3] = {};
};

} // namespace tbv::views
