#include "shell/ViewerWindowManager.h"

#include "platform/Geometry.h"
#include "platform/Localized.h"
#include "platform/StartupTimes.h"
#include "platform/UserDefaults.h"
#include "shell/Alerts.h"
#include "shell/MainMenu.h"
#include "shell/MainWindowToolbar.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QShortcut>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tbv::shell {

namespace {
constexpr const char *kControllerProperty = "tbvWindowController";

ViewerContentFactory &contentFactory()
{
    static ViewerContentFactory factory;
    return factory;
}

struct ScopeItem {
    int bit;
    const char *key;
    const char *text;
};
const ScopeItem kScopes[] = {
    {0x1, "searchScopeAccount", "Account"},       {0x2, "searchScopeFolder", "Mailbox"},
    {0x4, "searchScopeDateSent", "Date Sent"},    {0x8, "searchScopeDateReceived", "Date Received"},
    {0x10, "searchScopeSender", "From"},          {0x20, "searchScopeTo", "To"},
    {0x40, "searchScopeSubject", "Subject"},      {0x80, "searchScopeContent", "Content"},
    {0x100, "searchScopeCaseSensitive", "Case Sensitive"},
};
} // namespace

void ViewerWindowManager::setContentFactory(ViewerContentFactory factory)
{
    contentFactory() = std::move(factory);
}

void ControlledWindow::closeEvent(QCloseEvent *event)
{
    if (shouldClose && !shouldClose()) {
        event->ignore();
        return;
    }
    emit closing();
    PolishedWindow::closeEvent(event);
}

bool ControlledWindow::focusNextPrevChild(bool next)
{
    QList<QWidget *> ring = focusRing ? focusRing() : QList<QWidget *>();
    ring.removeIf([](QWidget *w) { return !w || !w->isVisible() || !w->isEnabled(); });
    const QWidget *focus = QApplication::focusWidget();
    const auto at = std::find_if(ring.cbegin(), ring.cend(),
                                 [focus](QWidget *w) { return focus && (w == focus || w->isAncestorOf(focus)); });
    if (at == ring.cend())
        return PolishedWindow::focusNextPrevChild(next);
    const qsizetype n = ring.size();
    const qsizetype to = ((at - ring.cbegin()) + (next ? 1 : n - 1)) % n;
    ring.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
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

    double started = StartupTimes::elapsedMs();
    buildMainMenu(m_window->menuBar());
    StartupTimes::record(QStringLiteral("windows/menus"), started);
    started = StartupTimes::elapsedMs();
    m_toolbar = new MainWindowToolbar(m_window, defaults);
    StartupTimes::record(QStringLiteral("windows/toolbar"), started);

    if (contentFactory())
        m_content = contentFactory()(this);
    if (m_content) {
        m_window->setCentralWidget(m_content->widget());
    } else {
        auto *content = new QWidget(m_window);
        content->setObjectName(QStringLiteral("viewerContent"));
        auto *layout = new QVBoxLayout(content);
        m_placeholder = new QLabel(L("noMailboxSelected", "No Mailbox Selected"), content);
        m_placeholder->setAlignment(Qt::AlignCenter);
        m_placeholder->setEnabled(false);
        m_placeholder->setAccessibleName(m_placeholder->text());
        layout->addWidget(m_placeholder);
        m_window->setCentralWidget(content);
    }
    // The search scopes: one checkable item per bit in the search field's menu.
    m_scopeMenu = new QMenu(m_window);
    m_scopeMenu->setObjectName(QStringLiteral("searchScopeMenu"));
    for (const ScopeItem &scope : kScopes) {
        QAction *item = m_scopeMenu->addAction(L(scope.key, scope.text));
        item->setCheckable(true);
        item->setData(scope.bit);
        connect(item, &QAction::triggered, this, [this, item] {
            if (!setSearchRestrictor(item->data().toInt()))
                item->setChecked(true);
        });
    }
    setCurrentSearchStringRestrictor(m_searchRestrictor);
    if (QLineEdit *field = m_toolbar->searchField()) {
        QAction *scopes = field->addAction(m_window->style()->standardIcon(QStyle::SP_FileDialogContentsView),
                                           QLineEdit::LeadingPosition);
        scopes->setToolTip(L("searchScopes", "Search In"));
        scopes->setMenu(m_scopeMenu);
        connect(scopes, &QAction::triggered, this,
                [this, field] { m_scopeMenu->popup(field->mapToGlobal(QPoint(0, field->height()))); });
        // The keyboard opens them as it opens a pop-up list (Alt+Down, or Down in the field).
        for (const QKeySequence &keys : {QKeySequence(Qt::ALT | Qt::Key_Down), QKeySequence(Qt::Key_Down)}) {
            auto *open = new QShortcut(keys, field, nullptr, nullptr, Qt::WidgetShortcut);
            connect(open, &QShortcut::activated, scopes, &QAction::trigger);
        }
        connect(field, &QLineEdit::textChanged, this, [this] { performSearch(); });
        connect(field, &QLineEdit::returnPressed, this, [field] { field->selectAll(); });
    }
    // Tab goes round the list, the message, the folders and the search field.
    m_window->focusRing = [this] {
        QList<QWidget *> ring = m_content ? m_content->focusRing() : QList<QWidget *>();
        ring << m_toolbar->searchField();
        return ring;
    };
    m_window->setMinSize(QSize(480, 320));
    // The layout's own frame, used until a frame is restored: most of a large screen, so a first start
    // shows more than a handful of rows (a small screen keeps the frame on it at restore).
    QSize size(1000, 680);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QSize area = screen->availableGeometry().size();
        size = size.expandedTo(area * 0.85);
    }
    m_window->resize(size);

    // Several tabs go with the window at once (and with the last window, the application): the
    // user is asked first, as closing one tab never needs to.
    m_window->shouldClose = [this] {
        const int tabs = tabCount();
        if (tabs < 2)
            return true;
        AlertRequest ask;
        ask.messageText = L("closeWindowWithTabsTitle", "Do you want to close this window with its %1 tabs?").arg(tabs);
        ask.informativeText = L("closeWindowWithTabsText", "Close Tab closes only the tab in front.");
        ask.defaultButton = L("closeWindowButton", "Close Window");
        ask.alternateButton = L("cancelButtonText", "Cancel");
        return Alerts::run(ask) == AlertDefaultReturn;
    };
    connect(m_window, &ControlledWindow::closing, this, [this] { emit windowWillClose(this); });
    connect(m_window, &QObject::destroyed, this, [this] {
        m_window = nullptr;
        m_content = nullptr; // it went with the window
    });
}

ViewerWindowManager::~ViewerWindowManager()
{
    if (m_window) {
        setControllerOfWindow(m_window, nullptr);
        delete m_window;
    }
}

void ViewerWindowManager::closeTab()
{
    if (m_content)
        m_content->closeTab();
}

void ViewerWindowManager::setCurrentSearchStringRestrictor(int mask)
{
    m_searchRestrictor = mask;
    for (QAction *item : m_scopeMenu->actions())
        item->setChecked(mask & item->data().toInt());
}

bool ViewerWindowManager::setSearchRestrictor(int bit)
{
    // The case bit is no scope of its own; at least one field stays checked.
    const int fields = m_searchRestrictor & 0xFF;
    if (bit != 0x100 && fields == bit) {
        QApplication::beep();
        return false;
    }
    setCurrentSearchStringRestrictor(m_searchRestrictor ^ bit);
    performSearch();
    return true;
}

void ViewerWindowManager::performSearch()
{
    if (m_content)
        m_content->performSearch(m_toolbar->searchField()->text(), m_searchRestrictor);
}

QVariantMap ViewerWindowManager::dictionaryForArchiving() const
{
    QVariantMap archive = WindowController::dictionaryForArchiving();
    archive[QStringLiteral("tabView")] =
        m_content ? m_content->tabViewArchive() : QVariantMap{{QStringLiteral("tabs"), m_tabCount}};
    archive[QStringLiteral("searchStringRestrictor")] = m_searchRestrictor;
    archive[QStringLiteral("toolbarVisible")] = m_toolbar->toolbar()->isVisible();
    return archive;
}

void ViewerWindowManager::initializeWithDictionary(const QVariantMap &archive)
{
    restoreFrame(m_window, archive.value(QStringLiteral("windowFrame")).toString());
    if (archive.contains(QStringLiteral("searchStringRestrictor")))
        setCurrentSearchStringRestrictor(archive.value(QStringLiteral("searchStringRestrictor")).toInt());
    if (m_content) {
        const QVariantMap tabs = archive.value(QStringLiteral("tabView")).toMap();
        if (tabs.contains(QStringLiteral("openTabItems")))
            m_content->restoreTabView(tabs);
        if (m_content->tabCount() == 0) {
            StartupTimes::Scope step(QStringLiteral("windows/tab"));
            m_content->addNewTab();
        }
    }
    if (archive.contains(QStringLiteral("toolbarVisible")))
        m_toolbar->toolbar()->setVisible(archive.value(QStringLiteral("toolbarVisible")).toBool());
    StartupTimes::Scope step(QStringLiteral("windows/shown"));
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // The keyboard starts in the list, the head of the window's focus ring.
    const QList<QWidget *> ring = m_content ? m_content->focusRing() : QList<QWidget *>();
    if (!ring.isEmpty() && ring.first())
        ring.first()->setFocus(Qt::OtherFocusReason);
}

ViewerWindowManager *ViewerWindowManager::openNewViewerWindow(UserDefaults &defaults, const ViewerWindowManager *front)
{
    auto *controller = new ViewerWindowManager(QLatin1String(kNibName), defaults);
    QVariantMap state;
    if (front && front->window()) {
        state = front->dictionaryForArchiving();
        // Below and right of the front window, as one sees it; the step is worked out in stored
        // coordinates (y upwards) against the front window's screen.
        const QRect frame = front->window()->geometry();
        const QScreen *screen = front->window()->screen() ? front->window()->screen() : QGuiApplication::primaryScreen();
        const QRectF area = screen ? QRectF(screen->availableGeometry()) : QRectF(frame);
        const qreal height = area.y() + area.height();
        const QRectF next = flipRect(cascadeFrame(flipRect(frame, height), flipRect(area, height)), height);
        controller->window()->setGeometry(next.toRect());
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
    return own.contains(action) || (m_content && m_content->respondsTo(action));
}

bool ViewerWindowManager::validateMenuItem(QAction *item)
{
    const QString action = ActionRouter::actionOf(item);
    if (m_content && m_content->respondsTo(action))
        return m_content->validateMenuItem(item);
    return true;
}

void ViewerWindowManager::perform(const QString &action, QAction *sender)
{
    static const QStringList own = {QStringLiteral("showHideToolbar:"), QStringLiteral("customizeToolbar:"),
                                    QStringLiteral("openQuickSearch:")};
    if (!own.contains(action) && m_content && m_content->respondsTo(action))
        m_content->perform(action, sender);
    else if (action == QLatin1String("showHideToolbar:"))
        m_toolbar->showHideToolbar();
    else if (action == QLatin1String("customizeToolbar:"))
        m_toolbar->customizeToolbar();
    else if (action == QLatin1String("openQuickSearch:"))
        openQuickSearch();
}

} // namespace tbv::shell
