/*
 * Presents the mail object tree to Qt's views as a single column and turns renames and drops back
 * into changes to that tree. Views do not read the live tree directly: the first request for a
 * node's children stores the list, and later requests get that stored list, so row numbers stay
 * consistent while the tree changes underneath. A reload compares the stored lists with the
 * current tree and announces single removals, moves and insertions, which lets selection and
 * expansion survive. Indexes carry bare node pointers, so the stored lists and a separate table of
 * owners keep those nodes alive. Dropped folders are found again by URL, dropped messages by their
 * ids.
 */
#include "views/folders/FolderTreeModel.h"

#include "core/MailFlags.h"
#include "models/Controllers.h"
#include "models/ModelManager.h"
#include "platform/UserDefaults.h"
#include "platform/Localized.h"
#include "platform/PropertyList.h"

#include <QApplication>
#include <QIcon>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QStyle>

#include <map>

namespace tbv {

namespace {

// The style's icons, made once per style and kept with it: the style reads every size of its
// picture files for each icon it makes, and the pane asks for a row's icon whenever it measures or
// paints the row.
class StyleIcons : public QObject
{
public:
    using QObject::QObject;
    // References into a std::map stay valid while other icons are added.
    std::map<QStyle::StandardPixmap, QIcon> made;
};

// The cache is a child of the style, so it is deleted along with it and the QPointer turns null.
// When another style is in use, a new cache is made under that one.
QIcon styleIcon(QStyle::StandardPixmap which)
{
    static QPointer<StyleIcons> icons;
    QStyle *style = QApplication::style();
    if (!style)
        return {};
    if (!icons || icons->parent() != style)
        icons = new StyleIcons(style);
    auto found = icons->made.find(which);
    if (found == icons->made.end())
        found = icons->made.emplace(which, style->standardIcon(which)).first;
    return found->second;
}

// The order of the tests decides: LocalAccount comes before Account, and a mailbox flagged as both
// trash and inbox would show the trash icon. A virtual folder is judged by the flag of its child
// mailboxes.
QIcon iconForNode(TBVObject *node)
{
    using K = TBVObject::Kind;
    if (node->isKindOf(K::LocalAccount))
        return styleIcon(QStyle::SP_ComputerIcon);
    if (node->isKindOf(K::Account))
        return styleIcon(QStyle::SP_DriveNetIcon);
    if (node->isKindOf(K::SmartFolder))
        return styleIcon(QStyle::SP_FileDialogContentsView);
    const quint32 special = node->isKindOf(K::VirtualFolder)
                                ? static_cast<TBVVirtualFolder *>(node->resolved())->childMailboxFlag()
                                : node->specialMailboxFlag();
    if (special & kMailboxTrash)
        return styleIcon(QStyle::SP_TrashIcon);
    if (special & kMailboxInbox)
        return styleIcon(QStyle::SP_DriveHDIcon);
    return styleIcon(QStyle::SP_DirIcon);
}

// Message counts are shown for mailboxes and virtual folders only; for other nodes the callers use
// zero or give no tooltip.
bool hasBadgeKind(TBVObject *node)
{
    return node->isKindOf(TBVObject::Kind::Mailbox) || node->isKindOf(TBVObject::Kind::VirtualFolder);
}

} // namespace

// Beeping and moving go through these two function members, and the drop code calls nothing else
// for them.
FolderTreeModel::FolderTreeModel(QObject *parent) : QAbstractItemModel(parent)
{
    m_beep = [] { QApplication::beep(); };
    m_move = [](const NodeList &objects, TBVObject *destination, bool copy) {
        ModelManager::defaultManager().moveObjects(objects, destination, copy);
    };
    readHiddenPaths();
}

// Read again at the start of each reload, so a change to the hidden folders shows at the next one.
// Paths are compared whole.
void FolderTreeModel::readHiddenPaths()
{
    m_hiddenPaths.clear();
    for (const QVariant &path : modelDefaults().array(QStringLiteral("HiddenFolders")))
        m_hiddenPaths.insert(path.toString());
}

// Fetched once and then held. reload() works from the held list; sortAndReloadData drops it first,
// so that the containers are fetched anew.
NodeList FolderTreeModel::displayContainers() const
{
    if (!m_displayContainers)
        m_displayContainers = ModelManager::defaultManager().cachedContainers();
    return *m_displayContainers;
}

void FolderTreeModel::sortAndReloadData()
{
    m_displayContainers.reset();
    reload();
}

// Brings the stored lists up to date without resetting the model. Removals come first, so the
// second pass has only moves and insertions left to do. The owners in m_alive are released last,
// because the lists are keyed by node address and an address must not be reused while its list
// still exists.
void FolderTreeModel::reload()
{
    readHiddenPaths();
    QHash<TBVObject *, NodeList> fresh;
    removeGoneRows(nullptr, {}, fresh);
    placeNewRows(nullptr, {}, fresh);
    dropUnreachableLists();
    m_alive.clear();
}

// Null stands for the top level. A parent without a stored list was never shown, so no view has
// rows to remove there. The current list is kept in fresh so that placeNewRows works from the same
// picture of the tree.
void FolderTreeModel::removeGoneRows(TBVObject *parent, const QModelIndex &parentIndex, QHash<TBVObject *, NodeList> &fresh)
{
    if (!m_shown.contains(parent))
        return;
    const NodeList now = visibleChildren(parent);
    fresh.insert(parent, now);
    QSet<TBVObject *> staying;
    for (const NodePtr &n : now)
        staying.insert(n.get());
    // Looked up again after each change: the hash may move its entries.
    for (qsizetype row = m_shown.value(parent).size() - 1; row >= 0; --row) {
        // Going from the last row to the first keeps the remaining row numbers right: for A B C D
        // shrinking to A D, row 2 goes and then row 1. This copy keeps the node alive until the
        // views have been told.
        const NodePtr gone = m_shown.value(parent).at(row);
        if (staying.contains(gone.get()))
            continue;
        beginRemoveRows(parentIndex, int(row), int(row));
        m_shown[parent].removeAt(row);
        endRemoveRows();
        // Done after endRemoveRows, as views may still ask about the row's children while the
        // removal is being announced. The parent entry is cleared only if it still names this
        // parent.
        forgetShownBelow(gone.get());
        if (m_shownParent.value(gone.get()) == parent)
            m_shownParent.remove(gone.get());
    }
    // A copy, since the recursion changes m_shown.
    const NodeList staid = m_shown.value(parent);
    for (qsizetype row = 0; row < staid.size(); ++row)
        removeGoneRows(staid[row].get(), index(int(row), 0, parentIndex), fresh);
}

// Makes the stored list equal to the fresh one from the top down; rows before the current one
// already match. With A B C shown and C X A B wanted, C moves from 2 to 0, X is inserted at 1, and
// A and B are then in place.
void FolderTreeModel::placeNewRows(TBVObject *parent, const QModelIndex &parentIndex, const QHash<TBVObject *, NodeList> &fresh)
{
    // A list first handed out during this reload is the live one already.
    if (!m_shown.contains(parent) || !fresh.contains(parent))
        return;
    const NodeList now = fresh.value(parent);
    for (qsizetype row = 0; row < now.size(); ++row) {
        const NodeList shown = m_shown.value(parent);
        if (row < shown.size() && shown[row] == now[row])
            continue;
        qsizetype from = -1;
        for (qsizetype i = row + 1; i < shown.size(); ++i)
            if (shown[i] == now[row])
                from = i;
        if (from >= 0) {
            // The source always lies below the destination, so the target row can be passed as it
            // is. Qt would need one more for a move downwards within the same parent.
            beginMoveRows(parentIndex, int(from), int(from), parentIndex, int(row));
            m_shown[parent].move(from, row);
            endMoveRows();
            continue;
        }
        beginInsertRows(parentIndex, int(row), int(row));
        m_shown[parent].insert(row, now[row]);
        m_shownParent.insert(now[row].get(), parent);
        endInsertRows();
    }
    const NodeList shown = m_shown.value(parent);
    if (shown.isEmpty())
        return;
    // Names, icons and badges read again.
    emit dataChanged(index(0, 0, parentIndex), index(int(shown.size()) - 1, 0, parentIndex));
    for (qsizetype row = 0; row < shown.size(); ++row)
        placeNewRows(shown[row].get(), index(int(row), 0, parentIndex), fresh);
}

// Removes the lists of a whole branch that is no longer shown. The children are copied first
// because removing the entry invalidates the iterator.
void FolderTreeModel::forgetShownBelow(TBVObject *node)
{
    const auto found = m_shown.constFind(node);
    if (found == m_shown.constEnd())
        return;
    const NodeList children = *found;
    m_shown.remove(node);
    for (const NodePtr &c : children) {
        if (m_shownParent.value(c.get()) == node)
            m_shownParent.remove(c.get());
        forgetShownBelow(c.get());
    }
}

void FolderTreeModel::dropUnreachableLists()
{
    // Lists handed out for a node that no shown row leads to any more would be stale when a row
    // leads there again.
    QSet<TBVObject *> reachable;
    // Starts at the top level and follows stored lists only. Rows that have no list of their own
    // still count as reachable, so their parent entries are kept.
    std::function<void(TBVObject *)> walk = [&](TBVObject *parent) {
        reachable.insert(parent);
        const auto found = m_shown.constFind(parent);
        if (found == m_shown.constEnd())
            return;
        for (const NodePtr &c : *found)
            walk(c.get());
    };
    walk(nullptr);
    for (auto it = m_shown.begin(); it != m_shown.end();) {
        if (reachable.contains(it.key()))
            ++it;
        else
            it = m_shown.erase(it);
    }
    for (auto it = m_shownParent.begin(); it != m_shownParent.end();) {
        if (reachable.contains(it.key()))
            ++it;
        else
            it = m_shownParent.erase(it);
    }
}

// The one place where a list is created. Although const, it fills the tables, so a plain
// rowCount() or index() call can add entries and move others in the hash; callers should hold
// copies, not references into it.
NodeList FolderTreeModel::shownChildren(TBVObject *node) const
{
    if (const auto found = m_shown.constFind(node); found != m_shown.constEnd())
        return *found;
    // A node that is itself a shown row is already owned by its parent's list. Others, such as one
    // reached through a bare pointer, get an owner in m_alive until the next reload.
    const NodeList children = visibleChildren(node);
    // A list is found by its parent's address: the parent lives at least as long as the list.
    if (node && !m_shownParent.contains(node))
        if (const NodePtr owner = sharedNode(node))
            m_alive.insert(node, owner);
    m_shown.insert(node, children);
    for (const NodePtr &c : children)
        m_shownParent.insert(c.get(), node);
    return children;
}

// The parent a row was handed out under wins over the one the tree gives now. A stored null means
// a top-level row, so the entry is searched for and not tested for null. Nodes never handed out
// fall back to the tree.
TBVObject *FolderTreeModel::shownParent(TBVObject *node) const
{
    if (const auto found = m_shownParent.constFind(node); found != m_shownParent.constEnd())
        return *found;
    return node->parent();
}

NodeList FolderTreeModel::visibleChildren(TBVObject *node) const
{
    const bool top = !node;
    const NodeList candidates = top ? displayContainers() : node->childContainers();
    NodeList out;
    out.reserve(candidates.size());
    for (const NodePtr &c : candidates) {
        // Leaving out a folder leaves out everything below it, because its children are never
        // asked for through it.
        if (!c || c->hidden() || (!m_hiddenPaths.isEmpty() && m_hiddenPaths.contains(c->tbvPath())))
            continue;
        // Containers without any children are dropped at the top level only; an empty mailbox
        // further down still gets its row.
        if (top && c->childContainersCount() == 0 && c->childContainers().isEmpty())
            continue;
        out.append(c);
    }
    return out;
}

// Gives a bare pointer an owner that lasts until the next reload() clears m_alive.
TBVObject *FolderTreeModel::keep(const NodePtr &node) const
{
    m_alive.insert(node.get(), node);
    return node.get();
}

TBVObject *FolderTreeModel::nodeForIndex(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<TBVObject *>(index.internalPointer()) : nullptr;
}

// Returns null when no shared pointer owns the node, so callers have to check the result.
NodePtr FolderTreeModel::sharedNode(TBVObject *node) const
{
    if (!node)
        return nullptr;
    if (NodePtr kept = m_alive.value(node))
        return kept;
    return node->weak_from_this().lock();
}

// Searches the stored list, not the live tree. The answer is -1 for a node left out of it, for
// example a hidden folder or one added since the last reload.
int FolderTreeModel::rowOf(TBVObject *node) const
{
    const NodeList siblings = shownChildren(shownParent(node));
    for (int i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == node)
            return i;
    return -1;
}

QModelIndex FolderTreeModel::indexForNode(TBVObject *node)
{
    if (!node)
        return {};
    const int row = rowOf(node);
    if (row < 0)
        return {};
    return createIndex(row, 0, shownChildren(shownParent(node)).at(row).get());
}

// The index holds only the node's address; the stored list the node was taken from keeps it alive.
// A row or column out of range gives an invalid index.
QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    const NodeList kids = shownChildren(nodeForIndex(parent));
    if (row >= kids.size())
        return {};
    return createIndex(row, 0, kids[row].get());
}

// An index does not carry its parent, so the parent is looked up and its own row is searched for
// in the grandparent's list. Top-level rows give an invalid index.
QModelIndex FolderTreeModel::parent(const QModelIndex &child) const
{
    TBVObject *node = nodeForIndex(child);
    TBVObject *p = node ? shownParent(node) : nullptr;
    if (!p)
        return {};
    const int row = rowOf(p);
    if (row < 0)
        return {};
    return createIndex(row, 0, p);
}

int FolderTreeModel::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return 0;
    return int(shownChildren(nodeForIndex(parent)).size());
}

int FolderTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool FolderTreeModel::hasChildren(const QModelIndex &parent) const
{
    return rowCount(parent) > 0;
}

// Group rows, nodes without a URL and smart folders (the model moves none) are never dragged.
bool FolderTreeModel::isDraggable(TBVObject *node)
{
    return node && !isGroupRow(node) && !node->isKindOf(TBVObject::Kind::SmartFolder) && !urlOf(node).isEmpty();
}

QString FolderTreeModel::urlOf(TBVObject *node)
{
    if (!node)
        return {};
    // Smart folders have no URL in the model; the panes still need to name one to select it and to
    // remember the selection.
    if (node->isKindOf(TBVObject::Kind::SmartFolder))
        return QStringLiteral("smart://") + QString::fromLatin1(QUrl::toPercentEncoding(node->name())) + QLatin1Char('/');
    if (node->isKindOf(TBVObject::Kind::Mailbox)) {
        TBVMailbox *mailbox = asMailbox(node);
        if (mailbox && mailbox->containerOnly())
            return {};
    }
    return node->URL();
}

// With the default text, a mailbox named Work with three unread messages reads "Work, 3 unread";
// without unread messages it is just the name. Both values go into one arg() call, so a percent
// sign and digit in a folder's name are not taken for a placeholder.
QString FolderTreeModel::accessibleName(TBVObject *node)
{
    if (!node)
        return {};
    const QString name = node->displayName();
    const int unread = hasBadgeKind(node) ? node->unreadChildItemsCount() : 0;
    if (unread <= 0)
        return name;
    return QStringLiteral("%1, %2").arg(name, L("unreadAccessibleCount", "%1 unread").arg(unread));
}

// Needs at least one character that is not a space and no control character: "My Mail" passes,
// while an empty name, three spaces or a name containing a tab fail.
bool FolderTreeModel::isAcceptableFolderName(const QString &name)
{
    bool visible = false;
    for (QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return false;
        if (!c.isSpace())
            visible = true;
    }
    return visible;
}

QVariant FolderTreeModel::data(const QModelIndex &index, int role) const
{
    TBVObject *node = nodeForIndex(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        // Capitals are for display only. The edit role returns the name as it is, so a rename
        // starts from the real spelling.
        return isGroupRow(node) ? node->displayName().toUpper() : node->displayName();
    case Qt::EditRole:
        return node->displayName();
    case Qt::DecorationRole:
        return isGroupRow(node) ? QVariant() : QVariant(iconForNode(node));
    case Qt::ToolTipRole:
        if (!hasBadgeKind(node))
            return {};
        return QStringLiteral("%1\n%2")
            .arg(L("totalMessagesToolTip", "total: ") + QString::number(node->childItemsCount()),
                 L("unreadMessagesToolTip", "unread: ") + QString::number(node->unreadChildItemsCount()));
    case Qt::AccessibleTextRole:
        return accessibleName(node);
    case NodeRole:
        // A bare address as a number, which does not keep the node alive.
        return QVariant::fromValue(quintptr(node));
    case UnreadCountRole:
        return hasBadgeKind(node) ? node->unreadChildItemsCount() : 0;
    case AlertBadgeRole: {
        const bool inbox = node->isKindOf(TBVObject::Kind::VirtualFolder)
                               ? static_cast<TBVVirtualFolder *>(node->resolved())->childMailboxFlag() == kMailboxInbox
                               : node->isKindOf(TBVObject::Kind::Mailbox) && node->specialMailboxFlag() == kMailboxInbox;
        // Lights only for an inbox, or a virtual folder standing for inboxes, that has deferred
        // unread messages.
        return inbox && node->unreadDeferredChildItemsCount() > 0;
    }
    case GroupRowRole:
        return isGroupRow(node);
    case AccountRowRole:
        return isAccount(node);
    default:
        return {};
    }
}

// False means nothing was changed. The name is stored as typed, spaces at the ends included, and
// the row keeps its position, since the stored lists are not touched here.
bool FolderTreeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    TBVObject *node = nodeForIndex(index);
    if (role != Qt::EditRole || !node || !node->editable())
        return false;
    const QString name = value.toString();
    // An emptied (or blank) editor keeps the old name; control characters never reach the server.
    if (!isAcceptableFolderName(name) || name == node->displayName())
        return false;
    node->setValueForKey(QStringLiteral("name"), name);
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags FolderTreeModel::flags(const QModelIndex &index) const
{
    TBVObject *node = nodeForIndex(index);
    // The invalid index is the space around the top-level rows; it accepts drops so that a drag
    // can pass there.
    if (!node)
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsDropEnabled;
    // Group and account rows stay enabled, so they can be expanded and dropped on, but cannot be
    // selected.
    if (!isGroupRow(node) && !isAccount(node))
        f |= Qt::ItemIsSelectable;
    // The Inbox is the account's own: servers refuse to rename it.
    if (node->editable() && !isGroupRow(node) &&
        !(node->isKindOf(TBVObject::Kind::Mailbox) && node->specialMailboxFlag() == kMailboxInbox))
        f |= Qt::ItemIsEditable;
    if (isDraggable(node))
        f |= Qt::ItemIsDragEnabled;
    return f;
}

// Both types are accepted in a drop, though mimeData produces only the container type.
QStringList FolderTreeModel::mimeTypes() const
{
    return {QString::fromLatin1(kContainerType), QString::fromLatin1(kItemType)};
}

QMimeData *FolderTreeModel::mimeData(const QModelIndexList &indexes) const
{
    QVariantList urls;
    for (const QModelIndex &i : indexes) {
        TBVObject *node = nodeForIndex(i);
        // One row that cannot be dragged cancels the whole drag: Qt starts none without data.
        if (!isDraggable(node))
            return nullptr;
        urls.append(urlOf(node));
    }
    if (urls.isEmpty())
        return nullptr;
    auto *data = new QMimeData;
    data->setData(QString::fromLatin1(kContainerType), plist::toOldStyle(urls));
    return data;
}

// Only a first check while the pointer moves. Folders are let through everywhere, and dropFolder
// decides when they are released.
bool FolderTreeModel::canDropMimeData(const QMimeData *data, Qt::DropAction, int, int,
                                      const QModelIndex &parent) const
{
    if (!data)
        return false;
    if (data->hasFormat(QString::fromLatin1(kItemType))) {
        // Messages go only into a real mailbox.
        TBVObject *target = nodeForIndex(parent);
        TBVMailbox *mailbox = target ? asMailbox(target) : nullptr;
        return mailbox && !mailbox->containerOnly();
    }
    return data->hasFormat(QString::fromLatin1(kContainerType));
}

// Searches the visible tree as it is now, not the stored lists, so it also finds folders no view
// has asked for, and it stores no lists on the way. The returned pointer is held until the next
// reload.
TBVObject *FolderTreeModel::nodeForURL(const QString &url)
{
    if (url.isEmpty())
        return nullptr;
    // An account's own row wins over the unified folders' alias of the same mailbox.
    NodePtr alias;
    std::function<TBVObject *(TBVObject *)> walk = [&](TBVObject *node) -> TBVObject * {
        for (const NodePtr &c : visibleChildren(node)) {
            if (urlOf(c.get()) == url) {
                if (!c->isAlias())
                    return keep(c);
                // Only the first alias is noted, and it is used after the whole tree has been
                // searched. A mailbox listed under the unified folders first and under its account
                // later thus yields the account's row.
                if (!alias)
                    alias = c;
            }
            if (TBVObject *found = walk(c.get()))
                return found;
        }
        return nullptr;
    };
    if (TBVObject *found = walk(nullptr))
        return found;
    return alias ? keep(alias) : nullptr;
}

// A childIndex of 0 or more is a drop between rows, and Qt passes -1 for a drop on the row itself.
// Between rows of the folder's own parent it reorders; otherwise the folder is moved or copied
// into the target.
bool FolderTreeModel::dropFolder(TBVObject *folder, TBVObject *target, int childIndex, bool copy)
{
    if (target && folder->parent() == target && childIndex >= 0) {
        // Reordering within the parent: the order lives in the model's own child list.
        NodeList *list = target->childContainersLoadIfNecessary(true);
        if (!list)
            return false;
        const NodeList visible = shownChildren(target);
        // The index counts visible rows, while the model's list also holds hidden ones, so the
        // place is remembered by the node that follows it. In A, hidden H, B, C, dropping C at
        // visible row 1 means before B and gives A, H, C, B. Past the last row there is no such
        // node, and the folder goes to the end.
        TBVObject *before = childIndex < visible.size() ? visible[childIndex].get() : nullptr;
        qsizetype from = -1;
        for (qsizetype i = 0; i < list->size(); ++i)
            if ((*list)[i].get() == folder)
                from = i;
        // A folder dropped right above itself counts as accepted without a change; a folder
        // missing from the list does not.
        if (from < 0 || before == folder)
            return from >= 0;
        const NodePtr moved = list->takeAt(from);
        qsizetype to = list->size();
        // Searched after the folder was taken out, so the position needs no correction.
        for (qsizetype i = 0; i < list->size(); ++i)
            if ((*list)[i].get() == before)
                to = i;
        list->insert(to, moved);
        // The stored list still has the old order at this point; the reload finds the difference
        // and announces the move. A reloader that has been set runs in place of reload().
        if (m_reloader)
            m_reloader();
        else
            reload();
        return true;
    }
    // Virtual folders are refused whatever asMailbox() returns for them. They end at the beep, as
    // does a drop outside any row.
    if (target && (isAccount(target) || asMailbox(target)) && !target->isKindOf(TBVObject::Kind::VirtualFolder)) {
        if (const NodePtr moved = sharedNode(folder)) {
            m_move({moved}, target, copy);
            return true;
        }
        return false;
    }
    m_beep();
    return false;
}

// Goes through each format offered and answers true if at least one entry was taken. Data that
// cannot be parsed is skipped, and the remaining formats are still tried.
bool FolderTreeModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int,
                                   const QModelIndex &parent)
{
    if (!data)
        return false;
    TBVObject *target = nodeForIndex(parent);
    const bool copy = action == Qt::CopyAction;
    bool accepted = false;
    for (const QString &format : data->formats()) {
        if (format == QLatin1String(kContainerType)) {
            const auto parsed = plist::parse(data->data(format));
            if (!parsed)
                continue;
            for (const QVariant &entry : parsed->toList()) {
                // Looked up anew for each entry, because the drop before it may have reloaded the
                // tree.
                TBVObject *folder = nodeForURL(entry.toString());
                if (folder && dropFolder(folder, target, row, copy))
                    accepted = true;
            }
        } else if (format == QLatin1String(kItemType)) {
            TBVMailbox *mailbox = target ? asMailbox(target) : nullptr;
            if (!mailbox || mailbox->containerOnly())
                continue;
            const auto parsed = plist::parse(data->data(format));
            if (!parsed)
                continue;
            QList<qint64> uids;
            // The ids are nested as accounts, their mailboxes and the messages in each; they end
            // up in one flat list. A missing key reads as an empty list and adds nothing.
            for (const QVariant &account : parsed->toList())
                for (const QVariant &box : account.toMap().value(QStringLiteral("mailboxes")).toList())
                    for (const QVariant &uid : box.toMap().value(QStringLiteral("messages")).toList())
                        uids.append(uid.toLongLong());
            // The messages are looked up off this thread; the move is dropped when the folder went
            // away meanwhile.
            std::weak_ptr<TBVObject> destination = mailbox->weak_from_this();
            ModelManager::defaultManager().tbvMessagesForSQLMessageUIDs(
                uids, this, [this, destination, copy](const ItemList &items) {
                    const NodePtr to = destination.lock();
                    if (!to || items.isEmpty())
                        return;
                    m_move(NodeList(items.begin(), items.end()), to.get(), copy);
                });
            // For messages, true means that the lookup has been requested, not that anything has
            // moved.
            accepted = true;
        }
    }
    return accepted;
}

} // namespace tbv
