#pragma once
// The folder pane of one three-pane view: owns the outline and its model, tells its listeners the
// selected folders, asks the model to synchronise a folder when it is selected and a folder list
// when a row is expanded (at most once a second), follows the model's change notifications, and
// saves and restores the outline's expansion, selection and folder order.
#include "models/TBVObject.h"
#include "platform/NotificationCenter.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <vector>

class QMenu;
class QModelIndex;
class QItemSelection;

namespace tbv {

class FolderPaneView;
class FolderTreeModel;

class FolderPaneController : public QObject
{
    Q_OBJECT
public:
    explicit FolderPaneController(QObject *parent = nullptr);
    ~FolderPaneController() override;

    QWidget *view() const;                       // the outline
    QStringList selectedMailboxURLs() const;     // UrlString texts
    void selectMailboxURLs(const QStringList &urls);
    QVariantMap state() const;
    void restoreState(const QVariantMap &state);

    FolderPaneView *outline() const { return m_view; }
    FolderTreeModel *model() const { return m_model; }
    NodeList selectedContainers() const;
    TBVObject *selectedContainer() const;
    // The nodes of all rows, top to bottom.
    NodeList outlineViewItems() const;
    TBVObject *containerForURL(const QString &url) const;
    // Selects the unified Inbox when it is the row under the first group.
    void selectVirtualInboxIfVisible();
    // The unified Inbox when shown, else the first account's.
    void selectFirstInbox();
    // Reloads with the top level copied again from the model.
    void sortAndReloadData();
    bool isReloading() const;

    // The display state: per node path its expansion, selection and children's order.
    QVariantMap cachedDisplayState() const { return m_displayState; }
    void updateCachedDisplayState();
    void restoreDisplayState();
    // Entries of nodes that no longer exist are dropped (the state would otherwise only grow).
    void pruneCachedDisplayState();

    // Opens the new-mailbox sheet at the selected folder.
    void newMailbox();
    // The one selected row's node; null unless exactly one row is selected.
    TBVObject *singleSelectedFolder() const;
    bool canRenameSelectedFolder() const;
    // A mailbox (also through an alias) the model lets go.
    bool canDeleteSelectedFolder() const;
    // Starts an inline rename of the one selected row.
    void renameSelectedFolder();
    // Asks the mailbox's account to delete it with its children; false when it cannot be.
    bool deleteSelectedFolder();

    // Folder-list synchronisation on expansion and message synchronisation on selection (the model
    // manager by default); tests count the calls.
    using SyncHandler = std::function<void(TBVObject *node)>;
    void setSyncHandlers(SyncHandler childContainers, SyncHandler childItems);
    // The clock the expansion synchronisation is limited by (seconds).
    void setClock(std::function<qint64()> seconds) { m_clock = std::move(seconds); }

    // The menu a right click on the outline shows, after selecting the row under the mouse; not
    // owned.
    void setContextMenu(QMenu *menu);

    // With no account at all the pane says how to add one.
    static QString noAccountHint();

signals:
    // A new account's Inbox was opened (its groups expanded and the Inbox selected).
    void accountOpened(const QString &inboxURL);
    void selectionChanged(const QStringList &urls);
    // The selected nodes, for listeners that need more than URLs.
    void selectedContainersChanged(const tbv::NodeList &containers);

private:
    void onExpanded(const QModelIndex &index);
    void onSelectionChanged();
    void observeModel();
    void applyBackgroundColor();
    void reloadKeepingState();
    void reloadView(const std::function<void()> &reload);
    // A row's key across reloads: its node's path.
    QString rowKey(const QModelIndex &index) const;
    QStringList recordChildren(TBVObject *container, const QStringList &selectedPaths);
    void updateEmptyHint();
    // Expands the groups and the account added last and selects its Inbox, once the account
    // lists one and while nothing else is selected.
    void openAddedAccount();

    FolderTreeModel *m_model = nullptr;
    QPointer<FolderPaneView> m_view;
    QVariantMap m_displayState;
    qint64 m_timeOfLastCallToSyncChildContainers = 0;
    bool m_isReloading = false;
    int m_selectionChanges = 0;
    SyncHandler m_syncChildContainers, m_syncChildItems;
    std::function<qint64()> m_clock;
    QPointer<QMenu> m_contextMenu;
    std::vector<ScopedObserver> m_observers;
    std::weak_ptr<TBVObject> m_addedAccount;
};

} // namespace tbv
