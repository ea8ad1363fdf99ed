#include "views/list/StatusArea.h"

#include "core/Log.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QStyle>

namespace tbv::views {

QString statusTextForTask(const Task &task)
{
    const QString label = task.label();
    const QString status = task.status();
    const QString statusPart = status.isEmpty() ? QString() : QStringLiteral(": %1").arg(status);
    if (task.isAborting())
        return QStringLiteral("%1: %2").arg(label, task.timeout() != 0 ? L("taskAbortedStatus", "Aborted")
                                                                          : L("taskAbortingStatus", "Aborting..."));
    const float max = task.maxValue(), value = task.value();
    if (max != 0 && value != 0) {
        if (task.valueType() == 2)
            return QStringLiteral("%1%2 %3%").arg(label, statusPart).arg(int(float(value / max * 100.0f)));
        return QStringLiteral("%1%2 %3 of %4").arg(label, statusPart).arg(int(value)).arg(int(max));
    }
    return label + statusPart;
}

StatusArea::StatusArea(QWidget *parent, TaskSource source) : QWidget(parent), m_source(std::move(source))
{
    if (!m_source.lastForegroundTask)
        m_source.lastForegroundTask = [] { return TaskManager::defaultTaskManager().lastForegroundTask(); };
    if (!m_source.lastTask)
        m_source.lastTask = [] { return TaskManager::defaultTaskManager().lastTask(); };
    setObjectName(QStringLiteral("statusArea"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progressIndicator"));
    m_progress->setAccessibleName(L("progressAccessibleName", "Progress"));
    m_progress->setTextVisible(false);
    m_progress->setRange(0, 0);
    m_progress->setFixedSize(16, 16);
    m_progress->setVisible(false);
    m_statusText = new QLabel(this);
    m_statusText->setObjectName(QStringLiteral("statusText"));
    m_statusText->setAccessibleName(L("statusAccessibleName", "Status"));
    QFont font = m_statusText->font();
    font.setPointSize(9);
    m_statusText->setFont(font);
    m_stopButton = new QToolButton(this);
    m_stopButton->setObjectName(QStringLiteral("statusStopButton"));
    m_stopButton->setAccessibleName(L("stopTaskAccessibleName", "Stop"));
    m_stopButton->setToolTip(L("stopTaskAccessibleName", "Stop"));
    m_stopButton->setIcon(style()->standardIcon(QStyle::SP_BrowserStop));
    m_stopButton->setAutoRaise(true);
    m_stopButton->hide();
    connect(m_stopButton, &QToolButton::clicked, this, &StatusArea::stopTask);
    m_errorImage = new QLabel(this);
    m_errorImage->setObjectName(QStringLiteral("statusErrorImage"));
    m_errorImage->setAccessibleName(L("taskFailedAccessibleName", "Failed"));
    m_errorImage->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(14, 14));
    m_errorImage->hide();
    m_versionField = new QLabel(L("versionFormat", "%@").replace(QLatin1String("%@"), QCoreApplication::applicationVersion()), this);
    m_versionField->setObjectName(QStringLiteral("versionField"));
    m_versionField->setFont(font);
    m_versionField->setEnabled(false);
    layout->addWidget(m_progress);
    layout->addWidget(m_errorImage);
    layout->addWidget(m_statusText, 1);
    layout->addWidget(m_stopButton);
    layout->addWidget(m_versionField);
    int i = 0;
    for (const char *name : {TaskManager::TaskAdded, TaskManager::TaskUpdated, TaskManager::TaskRemoved})
        m_observer[i++] = NotificationCenter::defaultCenter().addObserver(
            QLatin1String(name), nullptr, [this, n = QString::fromLatin1(name)](const Notification &note) {
                progressDidChange(n, note.objectAs<Task>());
            });
}

StatusArea::~StatusArea()
{
    for (quint64 id : m_observer)
        NotificationCenter::defaultCenter().removeObserver(id);
}

void StatusArea::progressDidChange(const QString &name, Task *notified)
{
    tbv::Ref<Task> task;
    if (name == QLatin1String(TaskManager::TaskRemoved)) {
        task = m_source.lastForegroundTask();
        if (!task) {
            task = m_source.lastTask();
            if (task && task->backgroundTask() && task->status().isEmpty())
                task = nullptr;
        }
    } else {
        task = tbv::Ref<Task>(notified);
        if (task && task->backgroundTask()) {
            if (m_source.lastForegroundTask())
                return; // a foreground task is listed: the area stays as it is
            if (task->status().isEmpty())
                task = nullptr;
        }
    }
    bool callForSpinner = false, callForBar = false, showError = false;
    QString text;
    if (!task) {
        m_stopButton->hide();
        m_animating = false;
        m_currentlyDisplayedTask = nullptr;
        m_errorImage->hide();
        callForSpinner = true;
    } else {
        text = statusTextForTask(*task);
        TBVLog("--- TASKMANAGER PROGRESS --- %s", qPrintable(m_statusText->text()));
        if (task->timeout() != 0 || task->backgroundTask()) {
            m_stopButton->hide();
            m_animating = false;
            showError = !task->backgroundTask() && task->command() && task->command()->error() != 0;
            callForSpinner = true;
        } else {
            m_stopButton->show();
            m_animating = true;
            const float max = task->isAborting() ? 0 : task->maxValue();
            const float value = task->isAborting() ? 0 : task->value();
            if (m_spinner && max != 0 && value != 0)
                callForBar = true;
            else if (!m_spinner && max == 0)
                callForSpinner = true;
            if (!callForSpinner && (callForBar || !m_spinner)) {
                m_progress->setRange(0, std::max(1, int(max)));
                m_progress->setValue(int(value));
            }
        }
        m_currentlyDisplayedTask = task;
        m_errorImage->setVisible(showError);
    }
    if (callForSpinner && !m_spinner) {
        m_spinner = true;
        m_progress->setRange(0, 0);
        m_progress->setFixedSize(16, 16);
    } else if (callForBar && m_spinner) {
        m_spinner = false;
        m_progress->setFixedSize(80, 12);
        m_progress->setRange(0, std::max(1, int(task->maxValue())));
        m_progress->setValue(int(task->value()));
    }
    m_progress->setVisible(m_animating);
    m_statusText->setText(text);
}

void StatusArea::stopTask()
{
    tbv::Ref<Task> task = m_currentlyDisplayedTask;
    if (!task || task->completed())
        return;
    tbv::Ref<Task> walk = task->subtask() ? task->subtask() : task;
    while (walk) {
        walk->abort();
        walk = walk->parent();
    }
}

} // namespace tbv::views
