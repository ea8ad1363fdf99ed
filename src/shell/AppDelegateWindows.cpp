// The delegate's windows: restored from and saved to the user defaults, opened, and kept front to back.
#include "shell/AppDelegate.h"

#include "core/Log.h"
#include "platform/UserDefaults.h"
#include "shell/DocumentController.h"
#include "shell/LogWindowManager.h"
#include "shell/ViewerWindowManager.h"

#include <QApplication>

#include <algorithm>

namespace tbv::shell {

void AppDelegate::applicationShouldOpenUntitledFile()
{
    // Nothing is opened before launching has finished.
    if (!m_finishedLaunching)
        return;
    if (WindowController *front = mainWindowController()) {
        // The list runs front to back, so the first viewer found is the frontmost one. If only
        // other kinds of window are open, the loop finds none and a new viewer is opened below.
        for (const auto &c : m_controllers) {
            if (c && c->className() == QLatin1String(ViewerWindowManager::kClassName)) {
                QWidget *w = c->window();
                w->showNormal();
                w->raise();
                w->activateWindow();
                return;
            }
        }
        Q_UNUSED(front);
    }
    newViewerWindow();
}

void AppDelegate::restoreWindows()
{
    const QVariantMap open = m_defaults.dictionary(QStringLiteral("openWindows"));
    if (open.isEmpty()) {
        newViewerWindow();
        return;
    }
    // Saved front to back ("window0" in front): restored back to front, the main windows first, so
    // that the message viewers and other windows come back in front of them.
    QStringList keys = open.keys();
    // Compares the number after the six letters of "window", highest first. Sorted as text,
    // "window10" would come before "window2".
    std::sort(keys.begin(), keys.end(), [](const QString &a, const QString &b) {
        return a.mid(6).toInt() > b.mid(6).toInt();
    });
    for (const bool mainWindows : {true, false}) {
        for (const QString &key : keys) {
            const QVariantMap archive = open.value(key).toMap();
            QString className = archive.value(QStringLiteral("class")).toString();
            QString nib = archive.value(QStringLiteral("windowNibName")).toString();
            // An archive that lacks its class or nib name is restored as a viewer window, and so
            // belongs to the first pass.
            if (className.isEmpty() || nib.isEmpty()) {
                className = QLatin1String(ViewerWindowManager::kClassName);
                nib = QLatin1String(ViewerWindowManager::kNibName);
            }
            if ((className == QLatin1String(ViewerWindowManager::kClassName)) != mainWindows)
                continue;
            WindowController *controller = WindowControllerRegistry::make(className, nib);
            if (!controller) {
                TBVLog("Skipped restoring a window of the unknown class %s", qPrintable(className));
                continue;
            }
            controller->initializeWithDictionary(archive);
            // Added one by one, each in front of those before: a viewer in window2, a viewer in
            // window1 and a log in window0 end up as window0, window1, window2.
            addWindowController(controller);
        }
    }
    // Covers the case where every saved window was of an unknown class, so the user is not left
    // without a window.
    if (m_controllers.isEmpty())
        newViewerWindow();
}

void AppDelegate::saveOpenWindows()
{
    QVariantMap open;
    int counter = 0;
    for (WindowController *controller : windowControllers()) {
        // A window with an empty archive is left out and uses up no number, so the keys run from
        // window0 without gaps.
        const QVariantMap archive = controller->dictionaryForArchiving();
        if (!archive.isEmpty())
            open[QStringLiteral("window%1").arg(counter++)] = archive;
    }
    // Stored even when empty, which replaces the windows saved earlier; restoreWindows then opens
    // a fresh viewer.
    m_defaults.setObject(QStringLiteral("openWindows"), open);
}

void AppDelegate::autoSave()
{
    saveOpenWindows();
    if (m_autosaveHook)
        m_autosaveHook(m_defaults);
    for (WindowController *c : windowControllers()) {
        // Only the frontmost viewer saves its settings as the active ones, and the loop stops
        // there. Synchronizing comes last so that it takes in everything written above.
        if (auto *viewer = qobject_cast<ViewerWindowManager *>(c)) {
            ViewerWindowManager::saveActiveDefaults(m_defaults, viewer);
            break;
        }
    }
    m_defaults.synchronize();
}

ViewerWindowManager *AppDelegate::newViewerWindow()
{
    const ViewerWindowManager *front = nullptr;
    for (WindowController *c : windowControllers()) {
        // A failed cast sets front back to null, so it ends up as the frontmost viewer or as null
        // when there is none.
        if ((front = qobject_cast<ViewerWindowManager *>(c)))
            break;
    }
    ViewerWindowManager *viewer = ViewerWindowManager::openNewViewerWindow(m_defaults, front);
    addWindowController(viewer);
    return viewer;
}

WindowController *AppDelegate::newLogWindow()
{
    auto *log = new LogWindowManager(QLatin1String(LogWindowManager::kNibName));
    log->showWindow();
    addWindowController(log);
    return log;
}

void AppDelegate::addWindowController(WindowController *controller)
{
    // A controller already listed is refused, which also keeps its close signal from being
    // connected twice.
    if (!controller || m_controllers.contains(controller))
        return;
    m_controllers.prepend(controller);
    // The signal comes from the controller itself, whose code is still running, so it is deleted
    // later and not on the spot. It leaves the list at once.
    connect(controller, &WindowController::windowWillClose, this, [this](WindowController *c) {
        removeWindowController(c);
        c->deleteLater();
    });
    emit windowControllersChanged();
    ActionRouter::shared().setNeedsValidation();
}

// Only takes the controller off the list; deleting it is left to the close handler set up in
// addWindowController.
void AppDelegate::removeWindowController(WindowController *controller)
{
    if (!controller)
        return;
    m_controllers.removeAll(controller);
    emit windowControllersChanged();
    ActionRouter::shared().setNeedsValidation();
}

// Entries of the list can be null. The copy returned here holds none and keeps the order front to
// back, and callers can go through it while the list changes.
QList<WindowController *> AppDelegate::windowControllers() const
{
    QList<WindowController *> list;
    for (const auto &c : m_controllers)
        if (c)
            list << c;
    return list;
}

WindowController *AppDelegate::mainWindowController() const
{
    // While a window's own items are validated or triggered, that window is the one they act on.
    if (WindowController *context = controllerOfWindow(ActionRouter::shared().contextWindow()))
        return context;
    if (WindowController *active = controllerOfWindow(QApplication::activeWindow()))
        return active;
    // Used when neither window has a controller, for instance while the application is inactive.
    // The first in the list is the one added or activated last.
    const auto list = windowControllers();
    return list.isEmpty() ? nullptr : list.first();
}

// The active window is asked only when there is no context window. Unlike mainWindowController
// this does not fall back on the list, so a compose window behind another is not reported.
ComposeDocument *AppDelegate::frontComposeDocument() const
{
    const QWidget *window = ActionRouter::shared().contextWindow();
    if (!window)
        window = QApplication::activeWindow();
    return DocumentController::shared().documentOfWindow(window);
}

void AppDelegate::noteActivated(QWidget *window)
{
    WindowController *controller = controllerOfWindow(window);
    // A window that was not added, or has been removed already, is not brought back into the list
    // by being activated.
    if (!controller || !m_controllers.contains(controller))
        return;
    // Moving the controller to the front keeps the order that saveOpenWindows numbers and
    // mainWindowController falls back on. The set of windows is the same, so
    // windowControllersChanged is not emitted.
    m_controllers.removeAll(controller);
    m_controllers.prepend(controller);
    ActionRouter::shared().setNeedsValidation();
}

} // namespace tbv::shell
