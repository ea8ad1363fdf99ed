#include "shell/ViewerWindowManager.h"

#include "platform/Localized.h"
#include "platform/UserDefaults.h"
#include "shell/MainMenu.h"
#include "shell/MainWindowToolbar.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QToolBar>
#include <QVBoxLayout>

namespace tbv::shell {

namespace {
constexpr const char *kControllerProperty = "tbvWindowController";
constexpr int kCascade = 22;
} // namespace

void ControlledWindow::closeEvent(QCloseEvent *event)
{
    emit closing();
    PolishedWindow::closeEvent(event);
}

WindowController *controllerOfWindow(const QWidget *window)
{
    if (!window)
        return nullptr;
    return qobject_cast<WindowController *>(window->property(kControllerProperty).value<QObject *>());
}

void setControllerOfWindow(QWidget *window, WindowController *controller)
{
    window->setProperty(kControllerProperty, QVariant::fromValue<QObject *>(controller));
}

ViewerWindowManager::ViewerWindowManager(const QString &windowNibName, UserDefaults &defaults)
    : m_nibName(windowNibName.isEmpty() ? QLatin1String(kNibName) : windowNibName)
{
    m_window = new ControlledWindow;
    m_window->setAttribute(Qt::WA_DeleteOnClose);
    m_window->setObjectName(QStringLiteral("ViewerWindow"));
    m_window->setWindowTitle(L("viewerWindowTitle", "Tamblevor Mail"));
    m_window->setAccessibleName(L("viewerWindowTitle", "Tamblevor Mail"));
    setControllerOfWindow(m_window, this);

    buildMainMenu(m_window->menuBar());
    m_toolbar = new MainWindowToolbar(m_window, defaults);

    auto *content = new QWidget(m_window);
    content->setObjectName(QStringLiteral("viewerContent"));
    auto *layout = new QVBoxLayout(content);
    m_placeholder = new QLabel(L("noMailboxSelected", "No Mailbox Selected"), content);
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setEnabled(false);
    m_placeholder->setAccessibleName(m_placeholder->text());
    layout->addWidget(m_placeholder);
    m_window->setCentralWidget(content);
    m_window->setMinSize(QSize(480, 320));
    m_window->resize(1000, 680);

    connect(m_window, &ControlledWindow::closing, this, [this] { emit windowWillClose(this); });
    connect(m_window, &QObject::destroyed, this, [this] { m_window = nullptr; });
}

ViewerWindowManager::~ViewerWindowManager()
{
    if (m_window) {
        setControllerOfWindow(m_window, nullptr);
        delete m_window;
    }
}

QVariantMap ViewerWindowManager::dictionaryForArchiving() const
{
    QVariantMap archive = WindowController::dictionaryForArchiving();
    archive[QStringLiteral("tabView")] = QVariantMap{{QStringLiteral("tabs"), m_tabCount}};
    archive[QStringLiteral("toolbarVisible")] = m_toolbar->toolbar()->isVisible();
    return archive;
}

void ViewerWindowManager::initializeWithDictionary(const QVariantMap &archive)
{
    restoreFrame(m_window, archive.value(QStringLiteral("windowFrame")).toString());
    if (archive.contains(QStringLiteral("toolbarVisible")))
        m_toolbar->toolbar()->setVisible(archive.value(QStringLiteral("toolbarVisible")).toBool());
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

ViewerWindowManager *ViewerWindowManager::openNewViewerWindow(UserDefaults &defaults, const ViewerWindowManager *front)
{
    auto *controller = new ViewerWindowManager(QLatin1String(kNibName), defaults);
    QVariantMap state;
    if (front && front->window()) {
        state = front->dictionaryForArchiving();
        // Below and right of the front window, as one sees it.
        QRect frame = front->window()->geometry();
        frame.translate(kCascade, kCascade);
        controller->window()->setGeometry(frame);
        state.remove(QStringLiteral("windowFrame"));
    } else {
        state = defaults.dictionary(QStringLiteral("LastActiveViewerWindowDefaults"));
    }
    controller->initializeWithDictionary(state);
    return controller;
}

void ViewerWindowManager::saveActiveDefaults(UserDefaults &defaults, const ViewerWindowManager *front)
{
    if (front)
        defaults.setObject(QStringLiteral("LastActiveViewerWindowDefaults"), front->dictionaryForArchiving());
}

void ViewerWindowManager::openQuickSearch()
{
    m_toolbar->toolbar()->show();
    m_toolbar->searchField()->setFocus(Qt::ShortcutFocusReason);
}

bool ViewerWindowManager::respondsTo(const QString &action) const
{
    static const QStringList own = {QStringLiteral("showHideToolbar:"), QStringLiteral("customizeToolbar:"),
                                    QStringLiteral("openQuickSearch:")};
    return own.contains(action);
}

void ViewerWindowManager::perform(const QString &action, QAction *)
{
    if (action == QLatin1String("showHideToolbar:"))
        m_toolbar->showHideToolbar();
    else if (action == QLatin1String("customizeToolbar:"))
        m_toolbar->customizeToolbar();
    else if (action == QLatin1String("openQuickSearch:"))
        openQuickSearch();
}

} // namespace tbv::shell
