/*
 * Writes task notices into a read-only text window as they arrive. Each notice goes through
 * progressDidChange, which picks the task, has lineForTask word it and passes the line to
 * insertText. The constructor builds the window, but closing deletes it, and its destroyed signal
 * then clears m_window. Placement depends on m_placed, which is set by a readable saved frame or
 * by the first showWindow.
 */
#include "shell/LogWindowManager.h"

#include "core/Task.h"
#include "platform/Geometry.h"
#include "platform/Localized.h"
#include "shell/ViewerWindowManager.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScrollBar>

namespace tbv::shell {

LogWindowManager::LogWindowManager(const QString &windowNibName)
    : m_nibName(windowNibName.isEmpty() ? QLatin1String(kNibName) : windowNibName)
{
    m_window = new ControlledWindow;
    m_window->setAttribute(Qt::WA_DeleteOnClose);
    m_window->setObjectName(QStringLiteral("LogWindow"));
    m_window->setWindowTitle(L("logWindowTitle", "Log"));
    setControllerOfWindow(m_window, this);
    m_logView = new QPlainTextEdit(m_window);
    m_logView->setReadOnly(true);
    m_logView->setAccessibleName(L("logWindowTitle", "Log"));
    m_logView->setMaximumBlockCount(kMaximumLines);
    m_logView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_logView->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_window->setCentralWidget(m_logView);
    m_window->resize(560, 360);
    connect(m_window, &ControlledWindow::closing, this, [this] { emit windowWillClose(this); });
    connect(m_window, &QObject::destroyed, this, [this] { m_window = nullptr; });

    for (const char *name : {TaskManager::TaskAdded, TaskManager::TaskUpdated, TaskManager::TaskRemoved}) {
        const QString n = QLatin1String(name);
        // One handler serves the three notices, so it captures the name by value to tell a removal
        // from the others.
        m_observers.emplace_back(n, nullptr, [this, n](const Notification &note) {
            progressDidChange(n, static_cast<const ::Task *>(note.object));
        });
    }
}

LogWindowManager::~LogWindowManager()
{
    // The observers go first, so no notice can write into the view while the window is being
    // deleted. m_window is already null if the window went earlier.
    m_observers.clear();
    if (m_window) {
        setControllerOfWindow(m_window, nullptr);
        delete m_window;
    }
}

QWidget *LogWindowManager::window() const
{
    return m_window;
}

QString LogWindowManager::lineForTask(const QString &label, const QString &status, float value, float maximum)
{
    // Truncated toward zero, as integers.
    const int v = int(value), m = int(maximum);
    // Both figures are tested before truncation. Label "Sync", status "Busy", value 3.7 and
    // maximum 10 give "Sync: Busy 3 of 10"; with value 0 the line is just "Sync: Busy".
    const bool progress = maximum != 0 && value != 0;
    // Only a null status drops the colon; an empty one still takes this branch.
    if (!status.isNull())
        return progress ? QStringLiteral("%1: %2 %3 of %4\n").arg(label, status).arg(v).arg(m)
                        : QStringLiteral("%1: %2\n").arg(label, status);
    return progress ? QStringLiteral("%1 %2 of %3\n").arg(label).arg(v).arg(m) : label + u'\n';
}

void LogWindowManager::progressDidChange(const QString &name, const ::Task *task)
{
    // Removal writes the task still listed last, not the one that went.
    tbv::Ref<::Task> last;
    if (name == QLatin1String(TaskManager::TaskRemoved)) {
        last = TaskManager::defaultTaskManager().lastTask();
        task = last.get();
    }
    // After the last task is removed there is none left to name, and no line is written.
    if (!task)
        return;
    insertText(lineForTask(task->label(), task->status(), task->value(), task->maxValue()));
}

void LogWindowManager::insertText(const QString &text)
{
    QScrollBar *bar = m_logView->verticalScrollBar();
    // Read before the insertion, which can raise the maximum: a reader at the end follows the new
    // line, one who has scrolled up keeps the position.
    const bool atEnd = bar->value() == bar->maximum();
    const int kept = bar->value();
    QTextCursor cursor(m_logView->document());
    cursor.movePosition(QTextCursor::End);
    // Lines end in "\n"; the document adds the break itself between blocks.
    QString line = text;
    if (line.endsWith(u'\n'))
        line.chop(1);
    // A break before the very first line would leave a blank line at the top.
    if (!m_logView->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line);
    bar->setValue(atEnd ? bar->maximum() : kept);
}

void LogWindowManager::initializeWithDictionary(const QVariantMap &archive)
{
    restoreFrame(m_window, archive.value(QStringLiteral("windowFrame")).toString());
    // Without a readable frame this stays false, and showWindow treats the window as opened for
    // the first time.
    m_placed = rectFromString(archive.value(QStringLiteral("windowFrame")).toString()).has_value();
    showWindow();
}

void LogWindowManager::showWindow()
{
    // Wholly on screen; a first opening (no saved frame) over the window it was asked from.
    if (!m_window->isVisible())
        keepWindowOnScreen(m_window, !m_placed);
    m_placed = true;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace tbv::shell
