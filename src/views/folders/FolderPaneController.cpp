/*
 * Keeps the folder outline in step with the mail model in both directions. Model and preference
 * notifications become reloads that keep expansion and selection, while rows the user expands or
 * selects become synchronisation requests and signals. isReloading() separates the two, so that a
 * refresh does not start a synchronisation. Node paths identify rows across reloads and key the
 * saved display state; URLs are what callers and listeners exchange. state() records the outline
 * and then drops stale entries; restoreState() reloads first, then reorders, expands and selects.
 */
#include "views/folders/FolderPaneController.h"

#include "core/MailFlags.h"
#include "core/MessagesChange.h"
#include "core/ModelNotifications.h"
#include "core/NotificationNames.h"
#include "core/PreferenceNotifications.h"
#include "core/TBVPrefs.h"
#include "core/WindowNotifications.h"
#include "models/MailAccount.h"
#include "models/ModelManager.h"
#include "platform/Localized.h"
#include "platform/UserDefaults.h"
#include "views/folders/FolderPaneView.h"
#include "views/folders/FolderTreeModel.h"
#include "views/folders/NewMailboxSheet.h"

#include <QDateTime>
#include <algorithm>
#include <QSet>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTimer>

namespace tbv {

namespace {

// The top level has no node and so no path of its own; its entry lies under this key, in the same
// map as the node paths.
const QString kRoot = QStringLiteral("Root");
// These names are the format of a recorded state: an entry written under other names would not be
// found again on restoring.
const QString kPath = QStringLiteral("TBVPath");
const QString kExpanded = QStringLiteral("IsExpanded");
const QString kSelected = QStringLiteral("IsSelected");
// Holds the children's paths in order, not their entries. The map is flat: a child's entry is
// looked up under its own path.
const QString kChildren = QStringLiteral("Children");
const QString kStateKey = QStringLiteral("cachedDisplayState");

} // namespace

FolderPaneController::FolderPaneController(QObject *parent)
    : QObject(parent), m_model(new FolderTreeModel(this)), m_view(new FolderPaneView)
{
    // The model manager does the work by default; setSyncHandlers() replaces both functions.
    m_syncChildContainers = [](TBVObject *node) { ModelManager::defaultManager().syncChildContainersForObject(node, true); };
    m_syncChildItems = [](TBVObject *node) { ModelManager::defaultManager().syncChildItemsForObject(node, true); };
    m_clock = [] { return QDateTime::currentSecsSinceEpoch(); };
    // The model goes in before the connections below: setModel() gives the view a new selection
    // model, and a connection made earlier would listen to the old one.
    m_view->setModel(m_model);
    m_view->setRowKey([this](const QModelIndex &i) { return rowKey(i); });
    // Gives the model the reload that keeps expansion and selection, instead of a bare model
    // reset.
    m_model->setReloader([this] { reloadKeepingState(); });
    connect(m_view, &QTreeView::expanded, this, &FolderPaneController::onExpanded);
    // The menu is looked up at the click, so it can be set later or replaced. Without one, or
    // after its owner deleted it, nothing opens.
    connect(m_view, &FolderPaneView::contextMenuWanted, this, [this](const QPoint &at) {
        if (m_contextMenu)
            m_contextMenu->popup(at);
    });
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &FolderPaneController::onSelectionChanged);
    observeModel();
    updateEmptyHint();
}

FolderPaneController::~FolderPaneController()
{
    // The observers' functions use this object and the view, so they go before either does.
    m_observers.clear();
    // The view belongs to whoever placed it in a window; an unplaced one goes with the pane.
    if (m_view && !m_view->parent())
        delete m_view.data();
}

void FolderPaneController::setContextMenu(QMenu *menu)
{
    m_contextMenu = menu;
}

QWidget *FolderPaneController::view() const
{
    return m_view;
}

// An empty function turns that kind of synchronisation off, since both are tested before they are
// called.
void FolderPaneController::setSyncHandlers(SyncHandler childContainers, SyncHandler childItems)
{
    m_syncChildContainers = std::move(childContainers);
    m_syncChildItems = std::move(childItems);
}

// Two flags count: the controller's own, set around reloads that notifications cause, and the
// view's. While either is set, synchronisation is held back, but the selection signals still go
// out.
bool FolderPaneController::isReloading() const
{
    return m_isReloading || (m_view && m_view->isReloading());
}

QString FolderPaneController::noAccountHint()
{
    return L("noAccountHint",
             "No mail account yet. Add one with the account assistant, or from a terminal:\n"
             "tamblevor-mail --add-account imaps://user@host --password-stdin");
}

void FolderPaneController::updateEmptyHint()
{
    if (m_view)
        m_view->setEmptyText(ModelManager::defaultManager().tbvAccounts().isEmpty() ? noAccountHint() : QString());
}

void FolderPaneController::observeModel()
{
    const void *manager = &ModelManager::defaultManager();
    // The observers are collected in m_observers, so they last as long as the controller.
    auto on = [this](const char *name, const void *object, std::function<void(const Notification &)> fn) {
        m_observers.emplace_back(QString::fromLatin1(name), object, std::move(fn));
    };
    on(kModelManagerDidModifyChildContainersForTBVAccount, manager, [this](const Notification &) {
        // Without the flag, rows expanded or selected by this reload would ask for a
        // synchronisation, whose result could arrive as this same notification.
        m_isReloading = true;
        sortAndReloadData();
        // Cleared before openAddedAccount(), so that the expansion and selection made there
        // synchronise as the user's own would.
        m_isReloading = false;
        openAddedAccount();
    });
    on(kModelManagerDidAddTBVAccount, manager, [this](const Notification &n) {
        sortAndReloadData();
        updateEmptyHint();
        // A newcomer sees the new account's mail arrive: its Inbox opens as soon as it is listed.
        m_addedAccount = n.userInfo.value(QString::fromLatin1(kAccountNodeKey)).value<NodePtr>();
        // Tried at once, in case the folders are there already. If not, the account stays
        // remembered and the child container notification above tries again.
        openAddedAccount();
    });
    on(kModelManagerDidRemoveTBVAccount, manager, [this](const Notification &) {
        sortAndReloadData();
        updateEmptyHint();
    });
    // Rows added, removed or moved: the counts change (the model manager has reset them already).
    // Of the flags only the seen flag changes what the outline shows.
    on(kMessagesChangedNotification, nullptr, [this](const Notification &n) {
        const MessagesChange change = MessagesChange::fromUserInfo(n.userInfo);
        // Equal sizes mean that the changed messages are accounted for by flag entries: 3 changed
        // with 3 flag entries is flags only, 4 changed with 3 is not and always reloads.
        const bool flagsOnly = change.added.isEmpty() && change.removed.isEmpty() && change.changed.size() == change.flags.size();
        if (flagsOnly && !(change.flagsMask() & kMessageSeen))
            return;
        // Only a flag change is marked as a reload here. When messages came or went, the flag
        // stays false and leaves the decision to the view's own flag.
        m_isReloading = flagsOnly;
        reloadKeepingState();
        m_isReloading = false;
    });
    // Counts that were left to the background counter: the model manager has them already.
    on(kMailboxCountsChangedNotification, nullptr, [this](const Notification &) {
        // New counts alone give no reason to fetch anything, so synchronisation is held back
        // during this reload.
        m_isReloading = true;
        reloadKeepingState();
        m_isReloading = false;
    });
    on(kFolderPaneConfigViewDidChangeHiddenFolders, nullptr, [this](const Notification &) { reloadKeepingState(); });
    on(kPrefsChangedUseSmallMailboxIcons, nullptr, [this](const Notification &) { reloadKeepingState(); });
    // The rows take the mailbox font at once.
    for (const char *name : {kPrefsFontsColorsChangedMailboxFont, kPrefsFontsColorsChangedMailboxFontSize})
        on(name, nullptr, [this](const Notification &) {
            reloadKeepingState();
            if (m_view) {
                // A new font can change the height of the rows, so they are laid out again after
                // the reload.
                m_view->doItemsLayout();
                m_view->viewport()->update();
            }
        });
    on(kPrefsFontsColorsChangedFolderPaneBgColor, nullptr, [this](const Notification &) { applyBackgroundColor(); });
    // The outline keeps its own grey until the user chose a colour.
    if (UserDefaults::standard().persistentDomain().contains(QStringLiteral("folderPaneBgColor")))
        applyBackgroundColor();
}

void FolderPaneController::applyBackgroundColor()
{
    // The colour goes into the Base role, which item views paint their background with. An invalid
    // colour leaves the palette as it is.
    const QColor color = TBVPrefs::colorForKey(QStringLiteral("folderPaneBgColor"));
    if (!m_view || !color.isValid())
        return;
    QPalette p = m_view->palette();
    p.setColor(QPalette::Base, color);
    m_view->setPalette(p);
    m_view->viewport()->update();
}

// Indexes do not survive a reload, but a node's path does. A row without a node gets an empty key.
QString FolderPaneController::rowKey(const QModelIndex &index) const
{
    TBVObject *node = m_model->nodeForIndex(index);
    return node ? node->tbvPath() : QString();
}

void FolderPaneController::reloadKeepingState()
{
    reloadView([this] { m_model->reload(); });
}

void FolderPaneController::sortAndReloadData()
{
    reloadView([this] { m_model->sortAndReloadData(); });
}

// Both kinds of reload pass through here. The view keeps its rows by rowKey(); afterwards the
// selected URLs are compared with those from before, to catch a change that the selection model
// did not report.
void FolderPaneController::reloadView(const std::function<void()> &reload)
{
    if (!m_view)
        return;
    const QStringList before = selectedMailboxURLs();
    // onSelectionChanged() raises this counter. If it went from 7 to 8 during the reload, the
    // listeners have been told already; if it is still 7 but the URLs differ, they are told below.
    const int changes = m_selectionChanges;
    m_view->reloadKeeping(reload, [this](const QModelIndex &i) { return rowKey(i); });
    // The rows stay in place: a selected folder that was renamed stays selected, and the window
    // is told its new URL as it is told a selection the reload changed.
    if (m_selectionChanges == changes && selectedMailboxURLs() != before) {
        // The handler is called by hand, under the reloading flag: the listeners learn the new
        // URLs, but no message synchronisation starts.
        m_view->setIsReloading(true);
        onSelectionChanged();
        m_view->setIsReloading(false);
    }
}

void FolderPaneController::onExpanded(const QModelIndex &index)
{
    TBVObject *node = m_model->nodeForIndex(index);
    // The clock counts whole seconds and the test is for equality: expansions at 100.1 and 100.9
    // both read 100, so the second one is skipped, while one that reads 101 goes through.
    const qint64 now = m_clock();
    // Restoring a state expands many rows at once: one folder-list synchronisation a second.
    if (!node || now == m_timeOfLastCallToSyncChildContainers)
        return;
    // Noted before the reloading test, so an expansion during a reload also uses up its second.
    m_timeOfLastCallToSyncChildContainers = now;
    if (!isReloading() && m_syncChildContainers)
        m_syncChildContainers(node);
}

void FolderPaneController::onSelectionChanged()
{
    // Counted first, and during reloads too, because reloadView() reads the counter to see whether
    // this handler has run.
    ++m_selectionChanges;
    // The whole selection is read again, not just the rows that changed. The shared pointers keep
    // the nodes alive while handlers and listeners run, even if one of them changes the tree.
    const NodeList nodes = selectedContainers();
    if (!isReloading() && m_syncChildItems)
        for (const NodePtr &n : nodes)
            m_syncChildItems(n.get());
    QStringList urls;
    // The URLs have the same order as the nodes, so the two signals match entry by entry.
    for (const NodePtr &n : nodes)
        urls.append(FolderTreeModel::urlOf(n.get()));
    emit selectedContainersChanged(nodes);
    emit selectionChanged(urls);
}

NodeList FolderPaneController::selectedContainers() const
{
    NodeList out;
    if (!m_view)
        return out;
    QModelIndexList rows = m_view->selectionModel()->selectedRows();
    // selectedRows() promises no screen order. Sorting by vertical position makes the first entry
    // the topmost one, which selectedContainer() relies on.
    std::sort(rows.begin(), rows.end(), [this](const QModelIndex &a, const QModelIndex &b) {
        return m_view->visualRect(a).y() < m_view->visualRect(b).y();
    });
    // A row without a shared node is left out, so the result can be shorter than the selection.
    for (const QModelIndex &i : rows)
        if (NodePtr n = m_model->sharedNode(m_model->nodeForIndex(i)))
            out.append(n);
    return out;
}

TBVObject *FolderPaneController::selectedContainer() const
{
    // With several rows selected this is the topmost one. The pointer does not own the node: it is
    // valid only as long as the tree keeps it.
    const NodeList nodes = selectedContainers();
    return nodes.isEmpty() ? nullptr : nodes.first().get();
}

QStringList FolderPaneController::selectedMailboxURLs() const
{
    QStringList urls;
    for (const NodePtr &n : selectedContainers())
        urls.append(FolderTreeModel::urlOf(n.get()));
    return urls;
}

NodeList FolderPaneController::outlineViewItems() const
{
    NodeList out;
    if (!m_view)
        return out;
    // indexBelow() steps through the rows as displayed, going into expanded rows only, so folders
    // under a collapsed row are missing from the result.
    for (QModelIndex i = m_view->model()->index(0, 0); i.isValid(); i = m_view->indexBelow(i))
        if (NodePtr n = m_model->sharedNode(m_model->nodeForIndex(i)))
            out.append(n);
    return out;
}

TBVObject *FolderPaneController::containerForURL(const QString &url) const
{
    // Searches displayed rows only; selectMailboxURLs() asks the model instead and so reaches
    // collapsed folders too. An empty URL matches nothing, not even a node whose own URL is empty.
    for (const NodePtr &n : outlineViewItems())
        if (!url.isEmpty() && FolderTreeModel::urlOf(n.get()) == url)
            return n.get();
    return nullptr;
}

void FolderPaneController::selectMailboxURLs(const QStringList &urls)
{
    if (!m_view)
        return;
    // Replaces the selection. URLs without a selectable row are skipped, and if none is left the
    // selection ends up empty.
    QItemSelection selection;
    for (const QString &url : urls) {
        TBVObject *node = m_model->nodeForURL(url);
        const QModelIndex index = m_model->indexForNode(node);
        if (!index.isValid() || !(index.flags() & Qt::ItemIsSelectable))
            continue;
        // Opens the ancestors, so that the selected row can be seen and scrolled to.
        for (QModelIndex p = index.parent(); p.isValid(); p = p.parent())
            m_view->expand(p);
        selection.select(index, index);
    }
    // One call for all rows, so the listeners hear of one new selection and not of a partial one
    // for each URL.
    m_view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (!selection.isEmpty())
        m_view->scrollTo(selection.indexes().first());
}

void FolderPaneController::selectVirtualInboxIfVisible()
{
    if (!m_view)
        return;
    // The row below the first is its first child if it is expanded, otherwise the next top-level
    // row; the tests below decide whether it is the one wanted.
    const QModelIndex row1 = m_view->indexBelow(m_view->model()->index(0, 0));
    TBVObject *node = m_model->nodeForIndex(row1);
    // The kind is tested first because the cast is unchecked.
    if (node && node->kind() == TBVObject::Kind::VirtualFolder &&
        static_cast<TBVVirtualFolder *>(node)->childMailboxFlag() == 0x80000000u)
        m_view->selectionModel()->select(row1, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// ---------------------------------------------------------------- display state

QStringList FolderPaneController::recordChildren(TBVObject *container, const QStringList &selectedPaths)
{
    // A null container means the top level. A container without a child list yields no paths.
    NodeList children;
    if (!container)
        children = m_model->displayContainers();
    else if (NodeList *list = container->childContainersLoadIfNecessary(true))
        children = *list;
    QStringList paths;
    for (const NodePtr &child : children) {
        const QString path = child->tbvPath();
        const QModelIndex index = m_model->indexForNode(child.get());
        // A node without a row in the outline counts as collapsed.
        const bool expanded = index.isValid() && m_view->isExpanded(index);
        QVariantMap entry{{kPath, path},
                          {kExpanded, expanded},
                          {kSelected, selectedPaths.contains(path)},
                          {kChildren, QVariantList()}};
        // Only expanded folders are descended into. A collapsed one is recorded with an empty
        // list, and entries made earlier for its descendants stay in the map.
        if (expanded) {
            QVariantList kids;
            for (const QString &p : recordChildren(child.get(), selectedPaths))
                kids.append(p);
            entry.insert(kChildren, kids);
        }
        // For an expanded A holding a collapsed A/B the map gets two entries side by side: A with
        // the child list [A/B], and A/B with an empty one.
        m_displayState.insert(path, entry);
        paths.append(path);
    }
    return paths;
}

void FolderPaneController::updateCachedDisplayState()
{
    if (!m_view)
        return;
    QStringList selected;
    for (const NodePtr &n : selectedContainers())
        selected.append(n->tbvPath());
    QVariantList top;
    for (const QString &p : recordChildren(nullptr, selected))
        top.append(p);
    // Written last, from the paths the recursion returned. It has no expansion or selection flag,
    // as no row stands for it.
    m_displayState.insert(kRoot, QVariantMap{{kPath, kRoot}, {kChildren, top}});
}

void FolderPaneController::pruneCachedDisplayState()
{
    // Every node path of the tree as it is now, hidden folders and the unified folders' entries
    // included.
    QSet<QString> existing{kRoot};
    // Children are loaded where necessary, so a folder that was merely not loaded yet is not taken
    // for a deleted one.
    std::function<void(const NodeList &)> walk = [&](const NodeList &nodes) {
        for (const NodePtr &n : nodes) {
            existing.insert(n->tbvPath());
            if (NodeList *children = n->childContainersLoadIfNecessary(true))
                walk(*children);
        }
    };
    walk(m_model->displayContainers());
    // erase() returns the following entry, so the iterator is advanced by hand only when an entry
    // stays.
    for (auto it = m_displayState.begin(); it != m_displayState.end();) {
        if (existing.contains(it.key()))
            ++it;
        else
            it = m_displayState.erase(it);
    }
}

// Works in three steps: collect() puts children in their saved order and notes what to expand and
// select, the model reloads, and apply() then expands and selects the new rows.
void FolderPaneController::restoreDisplayState()
{
    if (!m_view)
        return;
    // Expanded paths are collected first: every level's reload would otherwise collapse the
    // levels above it.
    QList<QModelIndex> ignored;
    QStringList expanded, selected;
    std::function<void(TBVObject *)> collect = [&](TBVObject *container) {
        const QString key = container ? container->tbvPath() : kRoot;
        const QVariantMap entry = m_displayState.value(key).toMap();
        if (!entry.contains(kChildren))
            return;
        // For a folder this points to the node's own list, for the top level to a local copy.
        NodeList *live = container ? container->childContainersLoadIfNecessary(true) : nullptr;
        NodeList top;
        if (!container) {
            top = m_model->displayContainers();
            live = &top;
        }
        if (!live)
            return;
        // Saved order comes first, the rest follows. With saved [C, A, X] and live [A, B, C] the
        // result is [C, A, B]: X no longer exists and is passed over, and B, unknown to the state,
        // goes to the end.
        NodeList remaining = *live, ordered;
        for (const QVariant &saved : entry.value(kChildren).toList()) {
            for (qsizetype i = 0; i < remaining.size(); ++i) {
                if (remaining[i]->tbvPath() != saved.toString())
                    continue;
                // Taken out of the remaining nodes, so a path saved twice cannot list its folder
                // twice.
                const NodePtr child = remaining.takeAt(i);
                ordered.append(child);
                const QVariantMap childEntry = m_displayState.value(child->tbvPath()).toMap();
                if (childEntry.value(kSelected).toBool())
                    selected.append(child->tbvPath());
                // Like the recording, this goes below expanded folders only.
                if (childEntry.value(kExpanded).toBool()) {
                    expanded.append(child->tbvPath());
                    collect(child.get());
                }
                break;
            }
        }
        ordered.append(remaining);
        // Reorders the node's own children, which is why the reload has to come after collect().
        if (container)
            *live = ordered;
    };
    collect(nullptr);
    // Rows that lose their selection in this reload must not start a message synchronisation.
    m_view->setIsReloading(true);
    m_model->reload();
    m_view->setIsReloading(false);
    // Expanding runs outside the reload, so the once-a-second folder-list synchronisation applies.
    QItemSelection selection;
    std::function<void(const QModelIndex &)> apply = [&](const QModelIndex &parent) {
        // Goes through the rows in the model after the reload, so hidden or deleted folders simply
        // do not turn up.
        for (int row = 0, n = m_model->rowCount(parent); row < n; ++row) {
            const QModelIndex i = m_model->index(row, 0, parent);
            TBVObject *node = m_model->nodeForIndex(i);
            const QString path = node ? node->tbvPath() : QString();
            if (selected.contains(path) && (i.flags() & Qt::ItemIsSelectable))
                selection.select(i, i);
            // A folder is expanded before its children are visited; below a collapsed one nothing
            // is looked at.
            if (expanded.contains(path)) {
                m_view->expand(i);
                apply(i);
            }
        }
    };
    apply({});
    // Set in one call after all expanding, so the listeners get the restored selection as a whole.
    m_view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The folder that was selected is gone (renamed or deleted elsewhere): an Inbox is shown rather
    // than an empty list.
    const bool hadSelection = std::any_of(m_displayState.cbegin(), m_displayState.cend(), [](const QVariant &e) {
        return e.toMap().value(kSelected).toBool();
    });
    // A state recorded with nothing selected stays that way: the Inbox stands in only for a
    // selection that could not be found again.
    if (selection.isEmpty() && hadSelection)
        selectFirstInbox();
}

void FolderPaneController::selectFirstInbox()
{
    // Searches depth first in row order: a row is tested before its children, and its children
    // before its next sibling. The topmost match in the model therefore wins, even under a
    // collapsed row.
    std::function<QModelIndex(const QModelIndex &)> find = [&](const QModelIndex &parent) -> QModelIndex {
        for (int row = 0, n = m_model->rowCount(parent); row < n; ++row) {
            const QModelIndex i = m_model->index(row, 0, parent);
            TBVObject *node = m_model->nodeForIndex(i);
            if (!node)
                continue;
            const bool inbox = node->isKindOf(TBVObject::Kind::VirtualFolder)
                                   ? static_cast<TBVVirtualFolder *>(node->resolved())->childMailboxFlag() == kMailboxInbox
                                   : node->isKindOf(TBVObject::Kind::Mailbox) && node->specialMailboxFlag() == kMailboxInbox;
            if (inbox && (i.flags() & Qt::ItemIsSelectable))
                return i;
            // An invalid index means that this branch has no Inbox, and the search goes on with
            // the next row.
            if (const QModelIndex below = find(i); below.isValid())
                return below;
        }
        return {};
    };
    // Without an Inbox the current selection is left alone.
    const QModelIndex inbox = find({});
    if (!inbox.isValid())
        return;
    for (QModelIndex p = inbox.parent(); p.isValid(); p = p.parent())
        m_view->expand(p);
    m_view->selectionModel()->select(inbox, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QVariantMap FolderPaneController::state() const
{
    // Const for callers, although it brings the cached state up to date. Recording comes first;
    // pruning then removes what no longer matches a node.
    auto *self = const_cast<FolderPaneController *>(this);
    self->updateCachedDisplayState();
    // Entries of folders that are gone would otherwise accumulate for ever.
    self->pruneCachedDisplayState();
    // While the view exists, the top-level entry is always there, so an empty map means that the
    // view is gone and nothing was recorded before.
    if (m_displayState.isEmpty())
        return {};
    return {{kStateKey, m_displayState}};
}

void FolderPaneController::restoreState(const QVariantMap &state)
{
    if (!m_view)
        return;
    // The tree is brought up to date first, because the restoring matches saved paths against the
    // nodes it finds.
    sortAndReloadData();
    if (!state.contains(kStateKey))
        return;
    // Replaces the cached state as a whole; nothing is merged with what was recorded before.
    m_displayState = state.value(kStateKey).toMap();
    restoreDisplayState();
}

// ---------------------------------------------------------------- commands

void FolderPaneController::newMailbox()
{
    // open() returns at once, so nothing is known here about the outcome; the sheet deletes itself
    // when it is closed. With nothing selected it is given a null folder.
    auto *sheet = new NewMailboxSheet(selectedContainer(), m_view ? m_view->window() : nullptr);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

TBVObject *FolderPaneController::singleSelectedFolder() const
{
    const NodeList nodes = selectedContainers();
    return nodes.size() == 1 ? nodes.first().get() : nullptr;
}

bool FolderPaneController::canRenameSelectedFolder() const
{
    TBVObject *node = singleSelectedFolder();
    // The node and its row must both allow editing. A node without a row has an invalid index with
    // no flags, so the answer is false.
    return node && node->editable() && (m_model->indexForNode(node).flags() & Qt::ItemIsEditable);
}

bool FolderPaneController::canDeleteSelectedFolder() const
{
    TBVObject *node = singleSelectedFolder();
    // Stays null for several selected rows, for none, and for a node that is no mailbox; each of
    // these makes the answer false.
    TBVMailbox *mailbox = node ? asMailbox(node) : nullptr;
    // The Inbox is the account's own: servers refuse to delete it.
    return mailbox && mailbox->deletable() && mailbox->mailAccount() && mailbox->specialMailboxFlag() != kMailboxInbox;
}

void FolderPaneController::renameSelectedFolder()
{
    if (!m_view || !canRenameSelectedFolder())
        return;
    // The check above has made sure that exactly one folder is selected, so the node is not null
    // here.
    const QModelIndex index = m_model->indexForNode(singleSelectedFolder());
    // The command can be given while another widget has the focus, so the outline takes it before
    // the editor opens.
    m_view->setFocus(Qt::OtherFocusReason);
    m_view->setCurrentIndex(index);
    m_view->edit(index);
}

bool FolderPaneController::deleteSelectedFolder()
{
    if (!canDeleteSelectedFolder())
        return false;
    TBVMailbox *mailbox = asMailbox(singleSelectedFolder());
    // The account is known to be set, since canDeleteSelectedFolder() tests for it. The result
    // true means that the request was passed on, not that the folder is gone.
    mailbox->mailAccount()->deleteMailbox(mailbox->path());
    return true;
}

void FolderPaneController::openAddedAccount()
{
    // Held weakly: if the account is removed before its Inbox appears, the wait ends by itself.
    const NodePtr account = m_addedAccount.lock();
    if (!account || !m_view)
        return;
    if (!selectedContainers().isEmpty()) {
        m_addedAccount.reset(); // the user chose a folder already
        return;
    }
    std::shared_ptr<TBVMailbox> inbox;
    if (account->isKindOf(TBVObject::Kind::Account))
        inbox = static_cast<TBVAccount *>(account.get())->childMailboxMatchingSpecialMailboxFlag(kMailboxInbox);
    // The Inbox may exist in the account but have no row yet; both cases give an invalid index,
    // and the account stays remembered for the next attempt.
    const QModelIndex index = inbox ? m_model->indexForNode(inbox.get()) : QModelIndex();
    if (!index.isValid())
        return; // not listed yet: the folder list's synchronisation brings it
    // Forgotten before expanding and selecting, since the handlers and listeners these set off
    // could lead back here and open the account a second time.
    m_addedAccount.reset();
    // All top-level rows are expanded, not just the one that holds the new account.
    for (int row = 0, n = m_model->rowCount(); row < n; ++row)
        m_view->expand(m_model->index(row, 0));
    // Goes through the usual selection path, so the Inbox's messages are synchronised and the
    // selection signals go out before accountOpened.
    selectMailboxURLs({FolderTreeModel::urlOf(inbox.get())});
    emit accountOpened(FolderTreeModel::urlOf(inbox.get()));
}

} // namespace tbv
