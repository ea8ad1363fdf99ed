/*
 * Shows one preferences window at a time, built from a list of pane descriptions kept for the
 * process. Selecting a pane is the central path: it makes the pane if needed, tells the old one
 * that it is being left, switches the stack and the toolbar, resizes the window and enters the new
 * pane. Selecting, showing, hiding and destroying share m_paneEntered, which pairs each entering
 * of a pane with one leaving. The list must be set before the window opens, since the constructor
 * builds the toolbar from it.
 */
#include "shell/PreferencesWindow.h"

#include "core/Log.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "platform/ThreadChecks.h"
#include "platform/UserDefaults.h"
#include "shell/WindowController.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

namespace tbv::shell {

namespace {

QList<PreferencePaneInfo> &paneFactories()
{
    static QList<PreferencePaneInfo> panes;
    return panes;
}

// Turns null by itself when the window is deleted, so the next showPreferences makes a new one.
// The last pane's identifier is kept apart from the window and outlives it.
QPointer<PreferencesWindow> s_window;
QString s_lastPane;

QIcon paneIcon(const PreferencePaneInfo &pane)
{
    // Desktops without the icon theme still show a picture on every button.
    const auto fallback = pane.fallbackIcon >= 0 ? QStyle::StandardPixmap(pane.fallbackIcon) : QStyle::SP_FileDialogDetailedView;
    return QIcon::fromTheme(pane.iconName, QApplication::style()->standardIcon(fallback));
}

} // namespace

// ---------------------------------------------------------------- PreferencePane

PreferencePane::PreferencePane(QWidget *parent) : QWidget(parent) {}

UserDefaults &PreferencePane::defaults() const
{
    return UserDefaults::standard();
}

// Going backwards lets the first registration win when a key is listed twice: with 1 registered
// before 2, the loop writes 2, then 1, and 1 stays.
void PreferencePane::restoreRegisteredDefault(const QString &key)
{
    const QList<Registered> registered = registeredPreferences();
    for (auto it = registered.crbegin(); it != registered.crend(); ++it)
        if (it->key == key)
            defaults().setObject(key, it->value);
    defaults().synchronize();
}

void PreferencePane::restoreAllRegisteredDefaults()
{
    const QList<Registered> registered = registeredPreferences();
    for (auto it = registered.crbegin(); it != registered.crend(); ++it)
        defaults().setObject(it->key, it->value);
    if (!defaults().synchronize())
        TBVLog("Preferences could not be saved after restoring defaults");
}

void PreferencePane::post(const QString &name, const QVariantMap &userInfo) const
{
    NotificationCenter::defaultCenter().post(name, this, userInfo);
}

// The button is the sender, so the connection ends with it and the captured pointer is not used
// after its deletion.
void PreferencePane::sendsAction(QAbstractButton *button)
{
    connect(button, &QAbstractButton::clicked, this, [this, button] { controlAction(button); });
}

// ---------------------------------------------------------------- PreferencesWindow

void PreferencesWindow::setPaneFactories(QList<PreferencePaneInfo> panes)
{
    assertMainThread("the window and its pane list are unguarded and belong to the GUI thread");
    // Panes made by the old factories go with the window.
    closeSharedWindow();
    paneFactories() = std::move(panes);
}

bool PreferencesWindow::hasPanes()
{
    return !paneFactories().isEmpty();
}

PreferencesWindow *PreferencesWindow::sharedWindow()
{
    return s_window;
}

// Deleting runs the destructor, which tells an entered pane that it is being left. With no window
// this does nothing.
void PreferencesWindow::closeSharedWindow()
{
    delete s_window.data();
}

PreferencesWindow *PreferencesWindow::showPreferences(const QString &identifier)
{
    assertMainThread("the window and its pane list are unguarded and belong to the GUI thread");
    if (!hasPanes())
        return nullptr;
    const bool opened = !s_window;
    if (opened)
        s_window = new PreferencesWindow;
    PreferencesWindow *w = s_window;
    // The requested pane comes first. If it is empty or cannot be selected, a window that already
    // has a current pane keeps it; a new window tries the last pane used, then the first in the
    // list.
    if (!w->selectPane(identifier) && w->m_current.isEmpty() && !w->selectPane(s_lastPane))
        w->selectPane(paneFactories().first().identifier);
    // A new window opens centred over the active one, as others do; the window manager would
    // otherwise put it anywhere, partly off the screen.
    keepWindowOnScreen(w, opened);
    w->show();
    w->raise();
    w->activateWindow();
    return w;
}

PreferencesWindow::PreferencesWindow()
    : QWidget(nullptr, Qt::Window), m_toolbar(new QToolBar(this)), m_group(new QActionGroup(this)),
      m_stack(new QStackedWidget(this)), m_restore(new QPushButton(L("restoreDefaultsButton", "Restore Defaults"), this))
{
    setObjectName(QStringLiteral("PreferencesWindow"));
    setWindowTitle(L("preferencesWindowTitle", "Preferences"));
    // Escape closes the window, as the title bar's button does (every change is already stored).
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setIconSize(QSize(24, 24));
    m_toolbar->setMovable(false);
    m_group->setExclusive(true);
    for (const PreferencePaneInfo &pane : paneFactories()) {
        // "&" is a mnemonic in a button's text; the titles mean it as it stands.
        QAction *item = m_toolbar->addAction(paneIcon(pane), QString(pane.title).replace(u'&', QLatin1String("&&")));
        item->setObjectName(pane.identifier);
        item->setCheckable(true);
        m_group->addAction(item);
        // The identifier is copied because the connection outlives the loop's reference. The
        // signal comes from a user's click and not from setChecked, so the checking done in
        // selectPane does not call back here.
        connect(item, &QAction::triggered, this, [this, id = pane.identifier] { selectPane(id); });
    }
    m_restore->setObjectName(QStringLiteral("restoreDefaultsButton"));
    m_restore->setAutoDefault(false);
    connect(m_restore, &QPushButton::clicked, this, &PreferencesWindow::restoreDefaults);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_restore);
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(m_toolbar);
    layout->addWidget(m_stack, 1);
    auto *bottom = new QWidget(this);
    bottom->setLayout(buttons);
    layout->addWidget(bottom);
    // The application quits without this window keeping it up.
    setAttribute(Qt::WA_QuitOnClose, false);
}

// A window deleted while visible does not get here through hideEvent: once this body has run, the
// base class no longer reaches that override. The panes are children and still exist at this
// point. After an earlier hide the flag is false and the pane is not told twice.
PreferencesWindow::~PreferencesWindow()
{
    if (PreferencePane *pane = currentPane(); pane && m_paneEntered)
        pane->didStopBeingCurrent();
}

void PreferencesWindow::hideEvent(QHideEvent *event)
{
    if (PreferencePane *pane = currentPane(); pane && m_paneEntered) {
        m_paneEntered = false;
        pane->didStopBeingCurrent();
    }
    QWidget::hideEvent(event);
}

void PreferencesWindow::showEvent(QShowEvent *event)
{
    // On the first opening selectPane has already entered the pane before the window is shown; the
    // flag keeps it from being filled a second time.
    if (!m_paneEntered && currentPane())
        enterCurrentPane();
    QWidget::showEvent(event);
}

// Needs a current pane; the callers check for one. The pane is filled between the two notices, so
// didBecomeCurrent finds its controls up to date.
void PreferencesWindow::enterCurrentPane()
{
    PreferencePane *pane = currentPane();
    pane->willBecomeCurrent();
    pane->fill();
    m_paneEntered = true;
    pane->didBecomeCurrent();
}

// The result points into the shared pane list and is valid until that list is replaced. Null means
// an unknown identifier.
const PreferencePaneInfo *PreferencesWindow::info(const QString &identifier) const
{
    for (const PreferencePaneInfo &pane : paneFactories())
        if (pane.identifier == identifier)
            return &pane;
    return nullptr;
}

QStringList PreferencesWindow::identifiers() const
{
    QStringList ids;
    for (const PreferencePaneInfo &pane : paneFactories())
        ids << pane.identifier;
    return ids;
}

// A pane that could not be made is not remembered, so asking again calls its factory again.
PreferencePane *PreferencesWindow::pane(const QString &identifier)
{
    if (PreferencePane *made = m_panes.value(identifier))
        return made;
    const PreferencePaneInfo *i = info(identifier);
    if (!i || !i->make)
        return nullptr;
    PreferencePane *made = i->make();
    if (!made)
        return nullptr;
    made->setObjectName(identifier);
    // The registered values answer for keys the user never set.
    QVariantMap registered;
    for (const PreferencePane::Registered &r : made->registeredPreferences())
        registered.insert(r.key, r.value);
    // This comes before the pane is first filled, so that filling already finds the registered
    // values.
    made->defaults().registerDefaults(registered);
    m_stack->addWidget(made);
    m_panes.insert(identifier, made);
    return made;
}

PreferencePane *PreferencesWindow::currentPane() const
{
    return m_panes.value(m_current);
}

bool PreferencesWindow::selectPane(const QString &identifier)
{
    if (identifier.isEmpty() || !info(identifier))
        return false;
    if (identifier == m_current)
        return true;
    // The new pane is made before the old one is left: if that fails, the current pane and the
    // window stay as they were.
    PreferencePane *next = pane(identifier);
    if (!next)
        return false;
    if (PreferencePane *old = currentPane(); old && m_paneEntered)
        old->didStopBeingCurrent();
    m_paneEntered = false;
    m_current = identifier;
    s_lastPane = identifier;
    m_stack->setCurrentWidget(next);
    for (QAction *item : m_group->actions())
        item->setChecked(item->objectName() == identifier);
    setWindowTitle(info(identifier)->title);
    // Every pane's button stays in view.
    resize(std::max(next->preferredWidth(), m_toolbar->sizeHint().width()), std::max(height(), sizeHint().height()));
    // A larger pane does not push the window past the screen's edge.
    if (isVisible())
        keepWindowOnScreen(this);
    // This also happens while the window is still hidden; the show event then finds the pane
    // entered.
    enterCurrentPane();
    return true;
}

// Filling comes last, because the controls still show the old values after the stored ones have
// changed, and so that it also picks up what the pane stores in its notice.
void PreferencesWindow::restoreDefaults()
{
    PreferencePane *current = currentPane();
    if (!current)
        return;
    current->restoreAllRegisteredDefaults();
    current->didRestoreDefaults();
    current->fill();
}

} // namespace tbv::shell
