/*
 * Keeps one three-pane view per tab and gives each page widget a property pointing back to its
 * manager, so the page order of the tab widget is the sole record of which tabs exist. Tabs enter
 * through addNewTabWithDictionary, whether copied, restored or empty, and leave through paths that
 * read the manager, take the page out and then delete the manager. Menu actions, focus and
 * searches are handled here if they concern tabs and are otherwise passed to the manager of the
 * current tab. The last search is remembered so that later tabs start with it.
 */
#include "views/main/ThreePaneTabView.h"

#include "platform/Localized.h"
#include "shell/ActionRouter.h"
#include "views/main/ThreePaneManager.h"

#include <QApplication>
#include <QShortcut>
#include <QTabBar>
#include <QToolButton>

#include <algorithm>

namespace tbv::views {

namespace {
// Name of the dynamic property on a page that holds its manager. Since the pointer travels with
// the page, dragging tabs into another order needs no bookkeeping.
const char *kManagerProperty = "tbvThreePaneManager";
}

ThreePaneTabView::ThreePaneTabView(QWidget *parent, Setup setup) : QTabWidget(parent), m_setup(std::move(setup))
{
    setObjectName(QStringLiteral("threePaneTabView"));
    setAccessibleName(L("tabViewAccessibleName", "Tabs"));
    setDocumentMode(true);
    setTabsClosable(true);
    setMovable(true);
    // The bar hides itself while one tab is open.
    setTabBarAutoHide(true);
    tabBar()->setObjectName(QStringLiteral("tabBar"));
    tabBar()->setAccessibleName(L("tabBarAccessibleName", "Tab bar"));
    // Goes to this class's removeTab, which deletes the manager and keeps the last tab; the base
    // class's removeTab would only take the page out.
    connect(this, &QTabWidget::tabCloseRequested, this, &ThreePaneTabView::removeTab);
    // Another tab, another selection: the menus and the toolbar follow it.
    connect(this, &QTabWidget::currentChanged, this, [this] {
        shell::ActionRouter::shared().setNeedsValidation();
        updateWindowTitle();
    });
    // A new tab copies the selected one.
    auto *add = new QToolButton(this);
    add->setObjectName(QStringLiteral("addTabButton"));
    add->setText(QStringLiteral("+"));
    add->setAccessibleName(L("newTab", "New Tab"));
    add->setToolTip(L("newTab", "New Tab"));
    add->setAutoRaise(true);
    setCornerWidget(add, Qt::TopRightCorner);
    connect(add, &QToolButton::clicked, this, &ThreePaneTabView::addNewTab);
    // Anywhere in the window: the search field of the toolbar is no child of the tabs.
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &ThreePaneTabView::addNewTab);
}

// QTabWidget::removeTab deletes nothing, so each manager is fetched while its page can still be
// found by index and is deleted once the page is out.
ThreePaneTabView::~ThreePaneTabView()
{
    while (count() > 0) {
        ThreePaneManager *manager = managerAt(count() - 1);
        QTabWidget::removeTab(count() - 1);
        delete manager;
    }
}

// Gives null for an index out of range, where widget() returns null, and for a page that does not
// carry the property.
ThreePaneManager *ThreePaneTabView::managerAt(int index) const
{
    QWidget *page = QTabWidget::widget(index);
    return page ? page->property(kManagerProperty).value<ThreePaneManager *>() : nullptr;
}

ThreePaneManager *ThreePaneTabView::activeThreePaneManager() const
{
    return currentIndex() >= 0 ? managerAt(currentIndex()) : nullptr;
}

ThreePaneManager *ThreePaneTabView::addNewTabWithDictionary(const QVariantMap &archive)
{
    auto *manager = new ThreePaneManager(archive);
    QWidget *page = manager->threePaneView();
    // Must come before addTab: the first tab added becomes current at once, and whatever reacts to
    // currentChanged finds the manager through this property.
    page->setProperty(kManagerProperty, QVariant::fromValue(manager));
    if (m_setup)
        m_setup(manager);
    // The label is read after the setup has run, so it can reflect what the setup connected.
    const int index = addTab(page, manager->tabLabel());
    // The manager is the sender, so the connection ends with it and the captured pointer is not
    // used after its deletion.
    connect(manager, &ThreePaneManager::labelChanged, this, [this, manager] { updateLabelAndObjectCount(manager); });
    updateLabelAndObjectCount(manager);
    // Only an empty archive brings the new tab to the front; a tab built from a filled one opens
    // behind the current tab.
    if (archive.isEmpty())
        setCurrentIndex(index);
    if (!m_searchText.isEmpty())
        manager->performSearch(m_searchText, m_searchScope);
    return manager;
}

// Looks the tab up by its manager because tabs can be moved, which would make a stored index
// stale. A label "Inbox" with 12 objects gives "Inbox (12)", with none just "Inbox"; the tooltip
// keeps the plain label.
void ThreePaneTabView::updateLabelAndObjectCount(ThreePaneManager *manager)
{
    for (int i = 0; i < count(); ++i)
        if (managerAt(i) == manager) {
            const QString label = manager->tabLabel();
            setTabText(i, manager->objectCount() > 0 ? QStringLiteral("%1 (%2)").arg(label).arg(manager->objectCount()) : label);
            setTabToolTip(i, label);
        }
    updateWindowTitle();
}

void ThreePaneTabView::updateWindowTitle()
{
    // The window names what its list shows, as the tab does (the bar is hidden while one tab is
    // open): a folder, or the messages Find Similar gathered under the message's subject.
    QWidget *w = window();
    // Skipped when the tab view is itself the window or has no tab, as there is then no other
    // window or no text to take.
    if (w != this && currentIndex() >= 0)
        w->setWindowTitle(tabText(currentIndex()));
}

void ThreePaneTabView::addNewTab()
{
    ThreePaneManager *selected = activeThreePaneManager();
    ThreePaneManager *manager = addNewTabWithDictionary(selected ? selected->dictionaryForArchiving() : QVariantMap());
    Q_UNUSED(manager);
}

// Refuses the last tab and indexes out of range. The place of the focus is kept as a position in
// the focus ring, since the old ring's widgets belong to the view being closed.
void ThreePaneTabView::removeTab(int index)
{
    if (count() <= 1 || index < 0 || index >= count())
        return;
    ThreePaneManager *manager = managerAt(index);
    // Where the user was in the closed tab (its list, its message, ...) they go on in the tab that
    // takes its place, rather than wherever the focus chain would drop them.
    const QList<QWidget *> ring = manager->focusRing();
    QWidget *focused = QApplication::focusWidget();
    // Picks the first ring entry that is the focused widget or contains it, so focus inside a
    // composite pane counts as that pane.
    const auto was = std::find_if(ring.begin(), ring.end(), [focused](QWidget *w) { return w && (w == focused || w->isAncestorOf(focused)); });
    const qsizetype place = focused && was != ring.end() ? was - ring.begin() : -1;
    QTabWidget::removeTab(index);
    delete manager;
    // A place of -1 means the focus was outside the closed tab, for example in the toolbar, and it
    // is left there.
    if (place < 0)
        return;
    if (ThreePaneManager *now = activeThreePaneManager()) {
        const QList<QWidget *> there = now->focusRing();
        // With place 2 and a new ring of only two widgets, or a hidden third one, the focus goes
        // to the first entry; an empty ring gives null and the focus is not set.
        QWidget *target = place < there.size() && there[place] && there[place]->isVisible() ? there[place] : there.value(0);
        if (target)
            target->setFocus(Qt::OtherFocusReason);
    }
}

// Unlike removeTab this also takes the last tab, after which activeThreePaneManager returns null
// until a tab is added.
void ThreePaneTabView::removeAllTabs()
{
    while (count() > 0) {
        ThreePaneManager *manager = managerAt(count() - 1);
        QTabWidget::removeTab(count() - 1);
        delete manager;
    }
}

void ThreePaneTabView::closeTab()
{
    removeTab(currentIndex());
}

// The tabs are listed in their present order, so the stored index fits the list. Without tabs the
// index is -1, which restoreTabView ignores.
QVariantMap ThreePaneTabView::tabViewArchive() const
{
    QVariantList tabs;
    for (int i = 0; i < count(); ++i)
        tabs << managerAt(i)->dictionaryForArchiving();
    return {{QStringLiteral("openTabItems"), tabs}, {QStringLiteral("selectedTabViewItemIndex"), currentIndex()}};
}

// Adds to the tabs already there, so the stored index points at the right tab only if the view was
// empty before. An empty entry is replaced by a map with one key, because an empty archive would
// make addNewTabWithDictionary select that tab.
void ThreePaneTabView::restoreTabView(const QVariantMap &archive)
{
    for (const QVariant &tab : archive.value(QStringLiteral("openTabItems")).toList())
        addNewTabWithDictionary(tab.toMap().isEmpty() ? QVariantMap{{QStringLiteral("restored"), true}} : tab.toMap());
    const int selected = archive.value(QStringLiteral("selectedTabViewItemIndex"), -1).toInt();
    if (selected >= 0 && selected < count())
        setCurrentIndex(selected);
}

// Only the active tab searches now; the text and scope are kept for tabs added later.
void ThreePaneTabView::performSearch(const QString &text, int scope)
{
    m_searchText = text;
    m_searchScope = scope;
    if (ThreePaneManager *manager = activeThreePaneManager())
        manager->performSearch(text, scope);
}

bool ThreePaneTabView::respondsTo(const QString &action) const
{
    // Close Tab goes on to the application delegate, which gives it and Close Window their keys.
    if (action == QLatin1String("newTab:") || action == QLatin1String("nextTab:") || action == QLatin1String("previousTab:"))
        return true;
    ThreePaneManager *manager = activeThreePaneManager();
    return manager && manager->respondsTo(action);
}

bool ThreePaneTabView::validateMenuItem(QAction *item)
{
    const QString action = shell::ActionRouter::actionOf(item);
    // Agrees with removeTab, which does nothing for the last tab.
    if (action == QLatin1String("closeTab:"))
        return count() > 1;
    if (action == QLatin1String("newTab:") || action == QLatin1String("nextTab:") || action == QLatin1String("previousTab:"))
        return true;
    ThreePaneManager *manager = activeThreePaneManager();
    return manager && manager->validateMenuItem(item);
}

// Next and previous wrap round: with 3 tabs, next from index 2 gives 3 % 3 = 0 and previous from 0
// gives 2 % 3 = 2. The std::max avoids a division by zero when there are no tabs.
void ThreePaneTabView::perform(const QString &action, QAction *sender)
{
    if (action == QLatin1String("newTab:"))
        addNewTab();
    else if (action == QLatin1String("closeTab:"))
        closeTab();
    else if (action == QLatin1String("nextTab:"))
        setCurrentIndex((currentIndex() + 1) % std::max(1, count()));
    else if (action == QLatin1String("previousTab:"))
        setCurrentIndex((currentIndex() + count() - 1) % std::max(1, count()));
    else if (ThreePaneManager *manager = activeThreePaneManager())
        manager->perform(action, sender);
}

QList<QWidget *> ThreePaneTabView::focusRing() const
{
    ThreePaneManager *manager = activeThreePaneManager();
    return manager ? manager->focusRing() : QList<QWidget *>();
}

} // namespace tbv::views
