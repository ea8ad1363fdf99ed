#pragma once
// The folder outline's item model over the model manager's folder tree: the top-level groups in a
// private copy of the model's order, each node's visible children, per-row values (name, icon,
// unread badge, tool tip, accessible name), inline rename, and folder and message drags.
//
// Rows point at tree nodes. The model answers from the child lists it has handed out, not from the
// live tree; the pane calls reload() after any model change, and the lists are then brought to the
// tree in place: rows gone are removed, new ones inserted, reordered ones moved, the rest only
// repainted. So a row that did not change keeps its index, its expansion and an open rename
// editor, and every node a row shows stays alive while it does.
#include "core/DragTypes.h"
#include "models/TBVObject.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QSet>
#include <functional>
#include <optional>

namespace tbv {

class FolderTreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Role {
        NodeRole = Qt::UserRole + 1,   // TBVObject* as quintptr
        UnreadCountRole,               // badge count (0: no badge)
        AlertBadgeRole,                // the badge is drawn in the alert style
        GroupRowRole,                  // a top-level group row
        AccountRowRole,                // an account row
    };
    // The drag types: the text form of a property list, as the message list writes its own.
    static inline constexpr const char *kContainerType = "application/x-tbv-container-pboard";
    static inline constexpr const char *kItemType = kMessageItemsDragType;

    explicit FolderTreeModel(QObject *parent = nullptr);

    // The top level: a private copy of the model's containers, made on first use.
    NodeList displayContainers() const;
    // Drops the copy, so the top level takes the model's order again, and reloads.
    void sortAndReloadData();
    // The rows brought to the tree as it is now (counts and names read again); the top-level copy
    // stays.
    void reload();

    // Visible children in the live tree: hidden ones skipped; at the top level empty groups too.
    NodeList visibleChildren(TBVObject *node) const;
    // The children the rows under node show: the list handed out, or the live one from now on.
    NodeList shownChildren(TBVObject *node) const;
    TBVObject *nodeForIndex(const QModelIndex &index) const;
    // The owning pointer of a node a row shows.
    NodePtr sharedNode(TBVObject *node) const;
    QModelIndex indexForNode(TBVObject *node);

    static bool isGroupRow(const TBVObject *node) { return node && !node->parent(); }
    static bool isAccount(const TBVObject *node) { return node && node->isKindOf(TBVObject::Kind::Account); }
    // The URL the pane goes by: none for a path-only level (the model answers a descendant's); a
    // smart folder's "smart://" name.
    static QString urlOf(TBVObject *node);
    static bool isDraggable(TBVObject *node);
    // "Inbox, 3 unread" / "Archive".
    static QString accessibleName(TBVObject *node);
    // Folder names: at least one non-space and no control character.
    static bool isAcceptableFolderName(const QString &name);

    // The answer to a drop; the beep when a folder lands where it cannot go (tests count them).
    void setBeep(std::function<void()> beep) { m_beep = std::move(beep); }
    // Asked to take a folder move/copy or a message move/copy (the model manager by default).
    using MoveHandler = std::function<void(const NodeList &objects, TBVObject *destination, bool copy)>;
    void setMoveHandler(MoveHandler handler) { m_move = std::move(handler); }
    // How a change of the model's own order is shown (the pane keeps expansion and selection);
    // default: a plain reset.
    void setReloader(std::function<void()> reloader) { m_reloader = std::move(reloader); }

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction | Qt::CopyAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction | Qt::CopyAction; }
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

    // The first row (depth first over what the view may show) whose node has this URL.
    TBVObject *nodeForURL(const QString &url);

private:
    TBVObject *keep(const NodePtr &node) const;
    int rowOf(TBVObject *node) const;
    // The parent a node's row is shown under (nullptr: the top level); the live parent for a node
    // no list shows yet.
    TBVObject *shownParent(TBVObject *node) const;
    bool dropFolder(TBVObject *folder, TBVObject *target, int childIndex, bool copy);
    // The two passes of reload(): rows gone first (anywhere, so a folder moved to another parent
    // is never shown twice), then new and reordered rows, level by level.
    void removeGoneRows(TBVObject *parent, const QModelIndex &parentIndex, QHash<TBVObject *, NodeList> &fresh);
    void placeNewRows(TBVObject *parent, const QModelIndex &parentIndex, const QHash<TBVObject *, NodeList> &fresh);
    // Drops the lists shown under a removed row.
    void forgetShownBelow(TBVObject *node);
    void dropUnreachableLists();

    mutable std::optional<NodeList> m_displayContainers;
    // The children each parent's rows show (nullptr: the top level), as handed to the views.
    mutable QHash<TBVObject *, NodeList> m_shown;
    mutable QHash<TBVObject *, TBVObject *> m_shownParent;
    // Nodes handed out by URL or node outside a shown list, alive until the next reload.
    mutable QHash<TBVObject *, NodePtr> m_alive;
    std::function<void()> m_beep;
    MoveHandler m_move;
    std::function<void()> m_reloader;
    // The folders the user hid ("HiddenFolders"), read at every reset.
    QSet<QString> m_hiddenPaths;
    void readHiddenPaths();
};

} // namespace tbv
