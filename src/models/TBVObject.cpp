/*
 * Builds and keeps the folder tree: accounts, their mailboxes and the virtual folders that gather
 * one mailbox per account through aliases. Asking for children loads them on first use: accounts
 * and mailboxes sort their database rows by URL, make one node per path level, reuse the nodes
 * they had and put special mailboxes first. Parents own their children through shared pointers,
 * and children point back with plain ones. Names, depth and paths are worked out from a node's row
 * and its place in the tree, so parents must be set first. Changes to the tree belong on the main
 * thread.
 */
#include "models/TBVObject.h"

#include "core/ErrorCodes.h"
#include "core/Log.h"
#include "core/ModelNotifications.h"
#include "core/SessionCommands.h"
#include "core/TBVPrefs.h"
#include "models/AccountSessionLink.h"
#include "models/Controllers.h"
#include "models/ModelManager.h"
#include "platform/Localized.h"
#include "platform/MainThread.h"
#include "platform/ThreadChecks.h"
#include "platform/NotificationCenter.h"
#include "platform/UrlString.h"
#include "platform/UserDefaults.h"

#include <QRegularExpression>
#include <QSet>

#include <array>

namespace tbv {

namespace {

// Slots of the special mailboxes at the head of a child list: Inbox, Sent, Drafts, Trash, Junk.
int slotFor(quint32 special)
{
    // The results index SlottedList::bySlot, so they must stay below its size of five; -1 sends a
    // node to the plain list.
    switch (special) {
    case kMailboxInbox: return 0;
    case kMailboxSent: return 1;
    case kMailboxDrafts: return 2;
    case kMailboxTrash: return 3;
    case kMailboxJunk: return 4;
    default: return -1;
    }
}

// What a server said of a refused command, as a person reads it: without the status word, the
// machine-readable response code and the server's timing ("NO [ALREADYEXISTS] Mailbox already
// exists (0.001 + 0.000 secs)." says "Mailbox already exists").
QString serverWordsForUser(const QString &said)
{
    static const QRegularExpression status(QStringLiteral("^(?:NO|BAD)\\s+"));
    static const QRegularExpression code(QStringLiteral("^\\[[^\\]]*\\]\\s*"));
    static const QRegularExpression timing(QStringLiteral("\\s*\\([0-9.]+(?: \\+ [0-9.]+)* secs\\)"));
    // The order matters, because the first two patterns match at the start only. "NO [CANNOT] Bad
    // name." becomes "[CANNOT] Bad name.", then "Bad name.". The timing goes before the full
    // stops, since a stop may follow its bracket. A reply with nothing but a code leaves an empty
    // string, which setName() tests for.
    QString words = said.trimmed();
    words.remove(status);
    words.remove(code);
    words.remove(timing);
    while (words.endsWith(u'.'))
        words.chop(1);
    return words.trimmed();
}

QStringList components(const QString &path)
{
    // Empty parts are skipped, so "/A//B/" gives A and B and a leading slash makes no difference.
    // The parts stay escaped.
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

QString firstComponent(const QString &path)
{
    // value(0) gives an empty string for an empty path, where an index would be out of range.
    return components(path).value(0);
}

// Escapes a display name for a node path or a folder name: "/" is escaped too.
QString escapeName(const QString &name)
{
    // Without this a folder named "A/B" would be split into two levels by components().
    return escapeForURL(name, QStringLiteral("/"));
}

QList<MailboxRow> sortedByURL(QList<MailboxRow> rows)
{
    // Puts "A" before "A/B", so a level that has a row of its own is met with that row first.
    // Stable, so URLs that differ in case alone keep their incoming order.
    std::stable_sort(rows.begin(), rows.end(), [](const MailboxRow &a, const MailboxRow &b) {
        return a.url.compare(b.url, Qt::CaseInsensitive) < 0;
    });
    return rows;
}

// Reusable children of a container, indexed by their row and (intermediate levels) by their path.
struct Reusable {
    // A node found here is kept as the same object, so pointers to it and its loaded children
    // survive a sync.
    QHash<qint64, std::shared_ptr<TBVMailbox>> byUid;
    QHash<QString, std::shared_ptr<TBVMailbox>> byPath;

    template <typename Accept>
    void collect(const NodeList &children, Accept accept)
    {
        for (const NodePtr &n : children) {
            if (n->kind() != TBVObject::Kind::Mailbox)
                continue;
            auto m = std::static_pointer_cast<TBVMailbox>(n);
            if (!accept(*m))
                continue;
            // A node goes under its row's uid; levels without a mailbox of their own go under
            // their path as well, because the row they borrow can change.
            byUid.insert(m->sqlMailbox()->uid, m);
            if (m->containerOnly())
                byPath.insert(m->path(), m);
        }
    }

    // The node of a row at this level: the child that had the row, else (for a row further down)
    // the intermediate level of that path, else a new mailbox node.
    std::shared_ptr<TBVMailbox> nodeFor(const MailboxRow &row, bool deeper, const QString &levelPath,
                                        const MailAccountPtr &account, TBVObject *parent, int &position)
    {
        // Say level "A" was made from row A/B and that row is gone. Row A/C now comes first: its
        // uid is unknown, but the path "A" finds the old node, which takes over the new row.
        std::shared_ptr<TBVMailbox> node = byUid.value(row.uid);
        if (!node && deeper)
            node = byPath.value(levelPath);
        // The null name makes name() read it from the path. Only new nodes advance the position;
        // reused ones keep theirs.
        if (!node)
            return std::make_shared<TBVMailbox>(QString(), account, parent, ++position, true, true, row);
        // The row comes first, because the children's sync builds its URL prefix from it. That
        // sync also loads a node whose children nobody had asked for.
        node->setSQLMailbox(row);
        node->syncChildContainers(false);
        return node;
    }
};

// Files a node into its slot or onto the plain list; the result is the slotted nodes in slot order
// followed by the others.
struct SlottedList {
    std::array<NodePtr, 5> bySlot;
    NodeList plain;
    void file(const NodePtr &node, quint32 special)
    {
        // The first mailbox of a special kind takes the slot; a second one of the same kind goes
        // to the plain list in its sorted place.
        int s = slotFor(special);
        if (s >= 0 && !bySlot[s])
            bySlot[s] = node;
        else
            plain.append(node);
    }
    NodeList result() const
    {
        NodeList out;
        for (const NodePtr &n : bySlot)
            if (n)
                out.append(n);
        return out + plain;
    }
};

} // namespace

// ---------------------------------------------------------------- TBVObject

TBVObject::TBVObject(const QString &name, std::shared_ptr<ModelRecord> account, TBVObject *parent,
                     int displayPosition, bool editable, bool deletable)
    : m_name(name), m_account(std::move(account)), m_parent(parent), m_displayPosition(displayPosition)
{
    setEditable(editable);
    setDeletable(deletable);
}

TBVObject::~TBVObject() = default;

// A class hierarchy kept by hand, which guards the static casts in this code: a new kind of node
// needs its ancestors listed here. Kinds without a case match themselves and Object alone.
bool TBVObject::isKindOf(Kind k) const
{
    Kind own = kind();
    if (k == own || k == Kind::Object)
        return true;
    switch (own) {
    case Kind::IMAPAccount:
    case Kind::SMTPAccount:
        return k == Kind::Account || k == Kind::Container;
    case Kind::POPAccount:
    case Kind::LocalAccount:
        return k == Kind::Account || k == Kind::Container;
    // A test for a local or an IMAP account is true for an RSS account too; code that must tell
    // them apart has to compare kind().
    case Kind::RSSAccount:
        return k == Kind::LocalAccount || k == Kind::IMAPAccount || k == Kind::Account || k == Kind::Container;
    case Kind::Account:
    case Kind::Mailbox:
    case Kind::VirtualFolder:
    case Kind::SmartFolder:
        return k == Kind::Container;
    case Kind::VirtualMailboxAlias:
        return k == Kind::Alias;
    default:
        return false;
    }
}

MailAccountPtr TBVObject::mailAccount() const
{
    auto record = account();
    // The class name guards the cast: records of other classes give null instead of a wrong
    // pointer.
    if (!record || record->className() != QLatin1String("MailAccount"))
        return nullptr;
    return std::static_pointer_cast<MailAccount>(record);
}

QString TBVObject::tbvPath() const
{
    // Made of display names from the root down, such as "/Home/Work". The saved lists of hidden
    // and brainless folders are keyed by it, so an entry no longer matches once a display name on
    // the way changes.
    const QString escaped = escapeName(displayName());
    if (!m_parent)
        return QLatin1Char('/') + escaped;
    return m_parent->tbvPath() + QLatin1Char('/') + escaped;
}

TBVObject *TBVObject::root()
{
    TBVObject *n = this;
    while (n->m_parent)
        n = n->m_parent;
    return n;
}

NodeList TBVObject::childContainers()
{
    // Returns a copy of the list, so a caller can walk it while the tree changes. Children not
    // loaded yet are loaded.
    NodeList *list = childContainersLoadIfNecessary(true);
    return list ? *list : NodeList();
}

QVariant TBVObject::valueForKey(const QString &key) const
{
    if (key == QLatin1String("name")) return name();
    if (key == QLatin1String("displayName")) return displayName();
    if (key == QLatin1String("editable")) return editable();
    if (key == QLatin1String("deletable")) return deletable();
    if (key == QLatin1String("displayPosition")) return m_displayPosition;
    if (key == QLatin1String("tbvPath")) return tbvPath();
    // TBVAlias::valueForKey() compares with this exact text to decide whether to ask its target;
    // the two must stay the same.
    return QStringLiteral("valueForUndefinedKey?");
}

void TBVObject::setValueForKey(const QString &key, const QVariant &value)
{
    // Both name keys end in setName(). Keys not listed, tbvPath among them, are ignored.
    if (key == QLatin1String("name") || key == QLatin1String("displayName"))
        setName(value.toString());
    else if (key == QLatin1String("editable"))
        setEditable(value.toBool());
    else if (key == QLatin1String("deletable"))
        setDeletable(value.toBool());
    else if (key == QLatin1String("displayPosition"))
        setDisplayPosition(value.toInt());
}

TBVMailbox *asMailbox(TBVObject *node)
{
    if (!node)
        return nullptr;
    // Aliases are resolved first, so an alias of a mailbox gives the mailbox itself. The result is
    // not owned: the caller must keep the node alive.
    TBVObject *r = node->resolved();
    return r->kind() == TBVObject::Kind::Mailbox ? static_cast<TBVMailbox *>(r) : nullptr;
}

// ---------------------------------------------------------------- TBVItem

namespace {
TBVItem::Factory &itemFactory()
{
    // Made on first use, so a factory can be set during static initialisation whatever the order.
    // While it is empty, make() builds plain TBVItem objects.
    static TBVItem::Factory f;
    return f;
}
} // namespace

TBVItem::TBVItem(const MessageRef &message, TBVObject *parent)
    : TBVObject(QString(), nullptr, parent, 0, false, false), m_message(message)
{
    // Copied once from the parent given here; a parent set later does not come through this line.
    if (parent)
        m_account = parent->account();
}

void TBVItem::setFactory(Factory factory)
{
    itemFactory() = std::move(factory);
}

ItemPtr TBVItem::make(const MessageRef &message, TBVObject *parent)
{
    if (itemFactory())
        return itemFactory()(message, parent);
    return std::make_shared<TBVItem>(message, parent);
}

// ---------------------------------------------------------------- TBVContainer

TBVContainer::TBVContainer(const QString &name, std::shared_ptr<ModelRecord> account, TBVObject *parent,
                           int displayPosition, bool editable, bool deletable, const QString &smallImageName,
                           const QString &largeImageName, bool childContainersAreDeletable,
                           bool childItemsAreDeletable)
    : TBVObject(name, std::move(account), parent, displayPosition, editable, deletable),
      m_smallImageName(QStringLiteral("mbox-folder-gray-small.png")),
      m_largeImageName(QStringLiteral("mbox-folder-gray.png"))
{
    // An empty name keeps the gray folder image set above.
    if (!smallImageName.isEmpty())
        m_smallImageName = smallImageName;
    if (!largeImageName.isEmpty())
        m_largeImageName = largeImageName;
    setChildContainersAreDeletable(childContainersAreDeletable);
    setChildItemsAreDeletable(childItemsAreDeletable);
}

QString TBVContainer::imageName() const
{
    // True from the second level below the root: the root and its direct children get the large
    // image unless the preference asks for small ones.
    const bool deep = m_parent && m_parent->parent();
    if (deep || TBVPrefs::boolForKey(QStringLiteral("useSmallMailboxIcons")))
        return smallImageName();
    return largeImageName();
}

bool TBVContainer::pathListed(const char *key) const
{
    // Reads and searches the saved list on each call, and works out the path too; for many nodes
    // at once use setBrainlessFolders().
    return modelDefaults().array(QString::fromLatin1(key)).contains(tbvPath());
}

void TBVContainer::setPathListed(const char *key, bool listed)
{
    UserDefaults &d = modelDefaults();
    const QString k = QString::fromLatin1(key);
    QVariantList list = d.array(k);
    const QString path = tbvPath();
    // Listing a path twice stores it twice, but removeAll() takes out each copy, so one call is
    // enough to unlist it.
    if (listed)
        list.append(path);
    else
        list.removeAll(path);
    d.setObject(k, list);
    d.synchronize();
}

// An unsubscribed container is hidden without being listed, so setHidden(false) alone does not
// bring it back.
bool TBVContainer::hidden() const { return pathListed("HiddenFolders") || !subscribed(); }
void TBVContainer::setHidden(bool hidden) { setPathListed("HiddenFolders", hidden); }
bool TBVContainer::brainless() const { return brainlessByNature() || pathListed("BrainlessFolders"); }
void TBVContainer::setBrainless(bool brainless) { setPathListed("BrainlessFolders", brainless); }

NodeList *TBVContainer::childContainersLoadIfNecessary(bool load)
{
    // Null means not loaded, an empty list means loaded without children. A plain container has
    // nowhere to load from, so it starts empty. The pointer leads into the member and is no longer
    // valid once the list is reset.
    if (load && !m_childContainers)
        m_childContainers = NodeList();
    return m_childContainers ? &*m_childContainers : nullptr;
}

void TBVContainer::setChildContainers(std::optional<NodeList> list)
{
    assertMainThread("the folder tree is unguarded");
    // Without a value the children count as not loaded, and the next request loads them again.
    m_childContainers = std::move(list);
}

void TBVContainer::addChildContainers(const NodeList &nodes)
{
    assertMainThread("the folder tree is unguarded");
    // Loaded before adding, so the new nodes follow the existing children; otherwise a list
    // holding just these would pass for the loaded one.
    NodeList *list = childContainersLoadIfNecessary(true);
    for (const NodePtr &n : nodes) {
        n->setParent(this);
        list->append(n);
    }
}

void TBVContainer::removeChildContainers(const NodeList &nodes)
{
    assertMainThread("the folder tree is unguarded");
    if (!m_childContainers)
        return;
    for (const NodePtr &n : nodes)
        m_childContainers->removeAll(n);
}

int TBVContainer::childContainersCount()
{
    // Does not load: the count is 0 until someone has asked for the children.
    return m_childContainers ? int(m_childContainers->size()) : 0;
}

int TBVContainer::totalChildContainersCount()
{
    // Counts every level and loads them on the way: a container with child A, which has child B,
    // gives 2. An alias counts as one and is not entered.
    int total = 0;
    for (const NodePtr &n : childContainers()) {
        total += 1;
        if (n->isKindOf(Kind::Container) && !n->isAlias())
            total += static_cast<TBVContainer *>(n.get())->totalChildContainersCount();
    }
    return total;
}

bool TBVContainer::isChild(const TBVObject *node)
{
    // Searches at any depth, not among direct children alone, and loads the levels it passes.
    // Targets behind aliases are not found.
    for (const NodePtr &n : childContainers()) {
        if (n.get() == node)
            return true;
        if (n->isKindOf(Kind::Container) && !n->isAlias() && static_cast<TBVContainer *>(n.get())->isChild(node))
            return true;
    }
    return false;
}

NodePtr TBVContainer::childContainerWithNameMatchingString(const QString &name)
{
    // Looks at the direct children only, without regard to case; the first match wins.
    const QString wanted = name.toLower();
    for (const NodePtr &n : childContainers())
        if (n->name().toLower() == wanted)
            return n;
    return nullptr;
}

// ---------------------------------------------------------------- TBVAccount

QString TBVAccount::name() const
{
    // The record's name comes first, so a renamed account shows at once without touching the node.
    if (const MailAccountPtr record = mailAccount(); record && !record->name().isEmpty())
        return record->name();
    return TBVContainer::name();
}

QString TBVAccount::URL() const
{
    auto record = account();
    return record ? record->urlString() : QString();
}

NodeList *TBVAccount::childContainersLoadIfNecessary(bool load)
{
    if (load && !m_childContainers) {
        // The empty list is set before the sync, so a request for the children during it finds a
        // list and does not start a second sync. An outgoing account, which the sync leaves alone,
        // ends up with this empty list.
        m_childContainers = NodeList();
        syncChildContainers(false);
    }
    return m_childContainers ? &*m_childContainers : nullptr;
}

int TBVAccount::childContainersCount()
{
    auto account = mailAccount();
    if (isOutgoing() || !account)
        return 0;
    // Counts the top level from the URLs, without making nodes: A, A/B and C/D give 2, by the same
    // grouping as syncChildContainers().
    QSet<QString> first;
    for (const QString &url : account->URLsOfSQLMailboxes())
        first.insert(firstComponent(UrlString(url).path()));
    return int(first.size());
}

void TBVAccount::syncChildContainers(bool fullSync)
{
    auto account = mailAccount();
    if (isOutgoing() || !account)
        return;
    Reusable reuse;
    // The old nodes are gathered before the list is replaced. A full sync gathers none, so each
    // node is made new.
    if (!fullSync && m_childContainers)
        reuse.collect(*m_childContainers, [](const TBVMailbox &) { return true; });
    SlottedList list;
    QSet<QString> handled;
    int position = 0;
    for (const MailboxRow &row : sortedByURL(account->sqlMailboxes())) {
        const QStringList comps = components(row.path());
        const QString first = comps.value(0);
        // Rows A, A/B and C/D make two nodes. A takes its own row and A/B is passed over, to be
        // found by A's own sync; C has no row, so it borrows that of C/D and becomes an
        // intermediate level.
        if (handled.contains(first))
            continue;
        handled.insert(first);
        list.file(reuse.nodeFor(row, comps.size() > 1, first, account, this, position), row.specialMailboxFlag());
    }
    // Old nodes that no row claimed are not in the new list, and the tree lets go of them here.
    m_childContainers = list.result();
}

void TBVAccount::addChildContainerNamed(const QString &name)
{
    auto account = mailAccount();
    if (isOutgoing() || !account)
        return;
    // "Work/Old ispath" adds the path Work/Old as it stands, while plain "Work/Old" is escaped
    // into a single folder name. Text after the marker is dropped.
    const int marker = name.toLower().indexOf(QStringLiteral(" ispath"));
    account->addMailboxNamed(marker >= 0 ? name.left(marker) : escapeName(name));
}

std::shared_ptr<TBVMailbox> TBVAccount::childMailboxMatchingSQLMailbox(qint64 mailboxUid)
{
    // Searches what is loaded and loads nothing, so null may also mean that the level has not been
    // opened yet.
    if (!m_childContainers)
        return nullptr;
    for (const NodePtr &n : *m_childContainers) {
        if (n->kind() != Kind::Mailbox)
            continue;
        auto m = std::static_pointer_cast<TBVMailbox>(n);
        if (m->sqlMailbox()->uid == mailboxUid)
            return m;
        if (auto deeper = m->childMailboxMatchingSQLMailbox(mailboxUid))
            return deeper;
    }
    return nullptr;
}

std::shared_ptr<TBVMailbox> TBVAccount::childMailboxMatchingSpecialMailboxFlag(quint32 flag)
{
    // Special folders the user can assign. The inbox is not among them, so its flag goes straight
    // to the search of the tree.
    static const QHash<quint32, QString> names{{kMailboxSent, QStringLiteral("Sent")},
                                               {kMailboxTrash, QStringLiteral("Trash")},
                                               {kMailboxJunk, QStringLiteral("Junk")},
                                               {kMailboxDrafts, QStringLiteral("Drafts")}};
    auto account = mailAccount();
    if (account && names.contains(flag)) {
        const QString assigned = account->mailboxForSpecialFolder(names.value(flag));
        if (!assigned.isEmpty()) {
            // The assigned folder may belong to another account, so its owner is looked up from
            // the URL rather than taken to be this one.
            if (auto owner = MailAccountsController::sharedController()->accountMatchingURL(assigned)) {
                const QString ownerURL = owner->urlString();
                if (assigned.startsWith(ownerURL, Qt::CaseInsensitive)) {
                    QString rest = assigned.mid(ownerURL.size());
                    const QString ns = owner->userNameSpace();
                    if (!ns.isEmpty() && rest.startsWith(ns, Qt::CaseInsensitive))
                        rest = rest.mid(ns.size());
                    if (ModelManager::exists())
                        if (auto node = ModelManager::defaultManager().tbvMailboxForPath(rest, owner))
                            return node;
                }
            }
        }
    }
    // Reached when nothing is assigned or the assigned folder has no node: the first mailbox with
    // the flag, depth first, is taken.
    for (const NodePtr &n : childContainers()) {
        if (n->kind() != Kind::Mailbox)
            continue;
        auto m = std::static_pointer_cast<TBVMailbox>(n);
        if (m->specialMailboxFlag() == flag)
            return m;
        if (auto deeper = m->childMailboxMatchingSpecialMailboxFlag(flag))
            return deeper;
    }
    return nullptr;
}

void TBVIMAPAccount::syncChildContainers(bool fullSync)
{
    if (fullSync) {
        // A full sync asks the server for its mailboxes and leaves the nodes as they are; the tree
        // is rebuilt from the rows by a later call without fullSync.
        if (auto account = mailAccount())
            account->synchronizeMailMailboxesWithServer();
        return;
    }
    TBVAccount::syncChildContainers(false);
}

QString TBVSMTPAccount::name() const
{
    auto s = server();
    // Without a server the name falls back to the account's, while the URL below is simply empty.
    return s ? s->name() : TBVAccount::name();
}

QString TBVSMTPAccount::URL() const
{
    auto s = server();
    return s ? s->urlString() : QString();
}

// ---------------------------------------------------------------- TBVMailbox

TBVMailbox::TBVMailbox(const QString &name, std::shared_ptr<ModelRecord> account, TBVObject *parent,
                       int displayPosition, bool editable, bool deletable, const MailboxRow &row)
    : TBVContainer(name, std::move(account), parent, displayPosition, editable, deletable), m_row(row)
{
    // May be null, as it is for nodes made by a sync; name() then works it out from the path.
    m_storedName = name;
    // The container's gray images are a placeholder: a mailbox picks its own on first request.
    m_smallImageName.clear();
    m_largeImageName.clear();
}

QStringList TBVMailbox::pathComponents() const
{
    return components(m_row.path());
}

TBVAccount *TBVMailbox::parentTBVAccount() const
{
    // Null for a node that is not under an account.
    for (TBVObject *p = m_parent; p; p = p->parent())
        if (p->isKindOf(Kind::Account) && !p->isAlias())
            return static_cast<TBVAccount *>(p);
    return nullptr;
}

int TBVMailbox::depthFromParentAccount() const
{
    // 0 directly under the account, so the depth is also the index of this node's own part in
    // pathComponents(). Without an account above, it counts up to the root.
    int depth = 0;
    for (TBVObject *p = m_parent; p && !(p->isKindOf(Kind::Account) && !p->isAlias()); p = p->parent())
        ++depth;
    return depth;
}

QString TBVMailbox::name() const
{
    // A node at depth 1 whose row is A/B/C is named "B". The result is kept; when the path is too
    // short for the depth it stays null and the next call tries again. The parent must be set
    // before the first call.
    if (m_storedName.isNull()) {
        const QStringList comps = pathComponents();
        const int d = depthFromParentAccount();
        if (d < comps.size())
            m_storedName = UrlString::percentDecoded(comps[d]);
    }
    return m_storedName;
}

bool TBVMailbox::containerOnly() const
{
    // With row A/B/C, the node at depth 2 has as many parts as its depth needs and is the mailbox
    // itself. At depth 1 the name "B" differs from the row's display name "C", so the node merely
    // stands for a level on the way.
    const int d = depthFromParentAccount();
    if (pathComponents().size() == d + 1)
        return false;
    return name() != m_row.displayName();
}

QString TBVMailbox::path() const
{
    QString p = m_row.path();
    // An intermediate level is cut to its own depth: row A/B/C at depth 1 gives "A/B". Reusable
    // finds nodes by this text, so it must match the level path the syncs build.
    if (containerOnly())
        p = pathComponents().mid(0, depthFromParentAccount() + 1).join(QLatin1Char('/'));
    if (p.startsWith(QLatin1Char('/')))
        p.remove(0, 1);
    return p;
}

void TBVMailbox::setName(const QString &newName)
{
    const QString current = name();
    if (current.isNull() || newName.isEmpty() || newName == current)
        return;
    m_storedName = newName;
    const QString oldPath = MailboxRow::pathForURL(URL());
    QStringList comps = components(oldPath);
    const int d = depthFromParentAccount();
    if (d >= comps.size())
        return;
    // Only this node's own part changes: A/Old becomes A/New, and the levels around it stay as
    // they were.
    comps[d] = escapeName(newName);
    auto account = mailAccount();
    auto session = account ? account->session() : nullptr;
    if (!session)
        return;
    // The name shows at once; when the server refuses it, the old one comes back and the user reads
    // the server's reason (its whole reply is logged).
    std::weak_ptr<TBVObject> self = weak_from_this();
    // Copied for the callback, which can run after the node is gone.
    const QString oldName = current, accountName = account->name();
    session->renameFolder(
        account->applyNameSpace(oldPath), account->applyNameSpace(comps.join(QLatin1Char('/'))),
        [self, oldName, newName, accountName](const SessionCommandResult &r) {
            // Nothing to do on success: the node already shows the new name.
            if (r.errorCode == 0)
                return;
            TBVLog("%s: renaming %s to %s refused: %s (%d)", qUtf8Printable(accountName), qUtf8Printable(oldName),
                   qUtf8Printable(newName), qUtf8Printable(r.errorMessage), r.errorCode);
            // The server's own reason, not a guess at it.
            const QString words = serverWordsForUser(r.errorMessage);
            reportAccountError({accountName, L("renameMailboxFailedTitle", "The mailbox could not be renamed"),
                                words.isEmpty()
                                    ? L("renameMailboxFailedNoReasonText",
                                        "\"%1\" could not be renamed to \"%2\" (%3). The mailbox keeps its old name.")
                                          .arg(oldName, newName, sessionErrorText(r.errorCode))
                                    : L("renameMailboxFailedText",
                                        "\"%1\" could not be renamed to \"%2\": the server said \"%3\". The mailbox "
                                        "keeps its old name.")
                                          .arg(oldName, newName, words),
                                r.errorCode});
            // The node is touched on the main thread, and the weak pointer is locked there, since
            // the node may go away before the call gets its turn.
            runOnMainThread(
                [self] {
                    auto node = std::static_pointer_cast<TBVMailbox>(self.lock());
                    if (!node)
                        return;
                    node->m_storedName = QString(); // read from the unchanged path again
                    NotificationCenter::defaultCenter().post(
                        QString::fromLatin1(kModelManagerDidModifyChildContainersForTBVAccount),
                        &ModelManager::defaultManager(), {});
                },
                false);
        });
}

void TBVMailbox::setSubscribed(bool subscribed)
{
    ModelManager::defaultManager().setContainerSubscribed(this, subscribed);
}

bool TBVMailbox::hidden() const
{
    // A mailbox keeps this in its row's flags, not in the saved list that other containers use.
    return (m_row.flags & kMailboxHidden) || !(m_row.flags & kMailboxSubscribed);
}

void TBVMailbox::setHidden(bool hidden)
{
    auto dir = MailboxDirectory::shared();
    if (dir && dir->isAvailable()) {
        quint32 flags = hidden ? (m_row.flags | kMailboxHidden) : (m_row.flags & ~quint32(kMailboxHidden));
        // The copy in memory changes only once the directory has stored the flags, so the two stay
        // in step. Unchanged flags are not written.
        if (flags != m_row.flags && dir->updateFlags(m_row.uid, flags))
            m_row.flags = flags;
    }
    // hidden() is true for an unsubscribed mailbox as well, so clearing the hidden flag alone
    // would not show it.
    if (!hidden)
        setSubscribed(true);
}

bool TBVMailbox::brainlessByNature() const
{
    auto account = mailAccount();
    // Any one of these is enough, and setBrainless(false) cannot undo them: special mailboxes,
    // hidden ones and those without an account remain brainless.
    return hidden() || m_row.specialMailboxFlag() != 0 || !account ||
           (account->accountType() == kAccountTypeIMAP && !subscribed());
}

bool TBVMailbox::brainless() const
{
    return brainlessByNature() || pathListed("BrainlessFolders");
}

void TBVMailbox::setBrainless(bool brainless)
{
    // Kept in two places: the saved list, which brainless() reads, and the row's flag, which is
    // written when the directory is available.
    setPathListed("BrainlessFolders", brainless);
    auto dir = MailboxDirectory::shared();
    if (dir && dir->isAvailable()) {
        quint32 flags = brainless ? (m_row.flags | kMailboxBrainless) : (m_row.flags & ~quint32(kMailboxBrainless));
        if (flags != m_row.flags && dir->updateFlags(m_row.uid, flags))
            m_row.flags = flags;
    }
}

QSet<QString> brainlessFolderPaths()
{
    QSet<QString> paths;
    for (const QVariant &path : modelDefaults().array(QStringLiteral("BrainlessFolders")))
        paths.insert(path.toString());
    return paths;
}

bool setBrainlessFolders(const NodeList &nodes, bool brainless)
{
    // Does the work of setBrainless() for many nodes with one write of the list and one database
    // update. False means the row flags were not stored; the saved list has been written by then.
    if (nodes.isEmpty())
        return true;
    UserDefaults &d = modelDefaults();
    const QString key = QStringLiteral("BrainlessFolders");
    QVariantList list = d.array(key);
    // Mirrors the list for quick look-ups and is kept up to date in the loop, so a node given
    // twice is not listed twice.
    QSet<QString> listed = brainlessFolderPaths();
    QList<std::pair<qint64, quint32>> rows;
    QList<TBVMailbox *> mailboxes;
    QSet<QString> removed;
    // A spread lists thousands of siblings: each parent's path is worked out once.
    QHash<const TBVObject *, QString> parentPaths;
    const auto pathOf = [&parentPaths](const TBVObject &node) {
        const TBVObject *parent = node.parent();
        if (!parent)
            return node.tbvPath();
        auto known = parentPaths.constFind(parent);
        if (known == parentPaths.constEnd())
            known = parentPaths.insert(parent, parent->tbvPath());
        // Must give the same text as tbvPath(), or the entries would not be found again.
        return *known + QLatin1Char('/') + escapeName(node.displayName());
    };
    for (const NodePtr &node : nodes) {
        const QString path = pathOf(*node);
        if (brainless && !listed.contains(path)) {
            list.append(path);
            listed.insert(path);
        } else if (!brainless && listed.remove(path)) {
            removed.insert(path);
        }
        if (TBVMailbox *m = asMailbox(node.get())) {
            const MailboxRow row = *m->sqlMailbox();
            const quint32 flags = brainless ? (row.flags | kMailboxBrainless) : (row.flags & ~quint32(kMailboxBrainless));
            if (flags != row.flags) {
                // Appended in pairs: the entry at an index of rows belongs to the mailbox at the
                // same index of mailboxes.
                rows.append({row.uid, flags});
                mailboxes.append(m);
            }
        }
    }
    // One pass: removing each path on its own reads the whole list once per folder.
    if (!removed.isEmpty())
        list.removeIf([&removed](const QVariant &v) { return removed.contains(v.toString()); });
    d.setObject(key, list);
    d.synchronize();
    auto dir = MailboxDirectory::shared();
    // Without a directory the call succeeds only if no row needed a change.
    if (rows.isEmpty() || !dir || !dir->isAvailable())
        return rows.isEmpty();
    if (!dir->updateFlagsOfRows(rows))
        return false;
    for (int i = 0; i < mailboxes.size(); ++i) {
        // Starts from the node's present row and replaces the flags alone.
        MailboxRow row = *mailboxes.at(i)->sqlMailbox();
        row.flags = rows.at(i).second;
        mailboxes.at(i)->setSQLMailbox(row);
    }
    return true;
}

QString TBVMailbox::smallImageName() const
{
    // A level without a mailbox of its own gets the gray folder; a real mailbox takes the image
    // its row names.
    if (m_storedSmall.isEmpty())
        m_storedSmall = containerOnly() ? QStringLiteral("mbox-folder-gray-small.png") : QStringLiteral("mbox-folder-small.png");
    return containerOnly() ? m_storedSmall : m_row.smallImageName();
}

QString TBVMailbox::largeImageName() const
{
    if (m_storedLarge.isEmpty())
        m_storedLarge = containerOnly() ? QStringLiteral("mbox-folder-gray.png") : QStringLiteral("mbox-folder.png");
    return containerOnly() ? m_storedLarge : m_row.largeImageName();
}

std::shared_ptr<TBVMailbox> TBVMailbox::childMailboxMatchingSpecialMailboxFlag(quint32 flag)
{
    // Depth first, loading each level it enters: a match below an earlier child wins over a later
    // sibling.
    for (const NodePtr &n : childContainers()) {
        if (n->kind() != Kind::Mailbox)
            continue;
        auto m = std::static_pointer_cast<TBVMailbox>(n);
        if (m->specialMailboxFlag() == flag)
            return m;
        if (auto deeper = m->childMailboxMatchingSpecialMailboxFlag(flag))
            return deeper;
    }
    return nullptr;
}

std::shared_ptr<TBVMailbox> TBVMailbox::childMailboxMatchingSQLMailbox(qint64 mailboxUid)
{
    // Unlike the search by flag, this stays within the loaded nodes.
    if (!m_childContainers)
        return nullptr;
    for (const NodePtr &n : *m_childContainers) {
        if (n->kind() != Kind::Mailbox)
            continue;
        auto m = std::static_pointer_cast<TBVMailbox>(n);
        if (m->m_row.uid == mailboxUid)
            return m;
        if (auto deeper = m->childMailboxMatchingSQLMailbox(mailboxUid))
            return deeper;
    }
    return nullptr;
}

std::shared_ptr<TBVMailbox> TBVMailbox::childMailboxWithNameMatchingString(const QString &wanted)
{
    // With the children A, holding A/Work, and Work, asking for "work" returns A/Work, because A
    // is searched to the bottom before its sibling is looked at.
    for (const NodePtr &n : childContainers()) {
        if (n->kind() != Kind::Mailbox)
            continue;
        auto m = std::static_pointer_cast<TBVMailbox>(n);
        if (m->name().compare(wanted, Qt::CaseInsensitive) == 0)
            return m;
        if (auto deeper = m->childMailboxWithNameMatchingString(wanted))
            return deeper;
    }
    return nullptr;
}

ItemPtr TBVMailbox::tbvMessageForSQLMessage(const MessageRef &message)
{
    // Goes through the factory, so the item has the class the application registered. It holds
    // this mailbox as a plain parent pointer.
    return TBVItem::make(message, this);
}

NodeList *TBVMailbox::childContainersLoadIfNecessary(bool load)
{
    if (load && !m_childContainers) {
        // Set first, as for an account. Without an account the sync returns early and the mailbox
        // counts as having no children.
        m_childContainers = NodeList();
        syncChildContainers(false);
    }
    return m_childContainers ? &*m_childContainers : nullptr;
}

int TBVMailbox::childContainersCount()
{
    // Loads the children to count them, unlike the plain container's count.
    return int(childContainers().size());
}

void TBVMailbox::syncChildContainers(bool fullSync)
{
    auto account = mailAccount();
    if (!account)
        return;
    Reusable reuse;
    if (!fullSync && m_childContainers) {
        auto controller = MailAccountsController::sharedController();
        // A child whose URL no longer leads to this account is not reused.
        reuse.collect(*m_childContainers, [&](const TBVMailbox &m) {
            return controller->accountMatchingURL(m.URL()) == account;
        });
    }
    // The prefix of this level's rows: scheme, user, host and port of this node's URL, then its path.
    UrlString u(URL());
    // Decoded before it is escaped again, so a character already escaped in the URL is not escaped
    // a second time.
    const QString user = UrlString::percentDecoded(u.user());
    const QString host = escapeForURL(UrlString::percentDecoded(u.host()), QString())
        + (u.port() >= 0 ? u':' + QString::number(u.port()) : QString());
    const QString ownPath = path();
    QString prefix = user.isEmpty()
                         ? QStringLiteral("%1://%2/%3").arg(u.scheme(), host, ownPath)
                         : QStringLiteral("%1://%2@%3/%4").arg(u.scheme(), escapeForURL(user), host, ownPath);
    // The closing slash keeps the sibling "AB" out of the children of "A".
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');

    SlottedList list;
    QSet<QString> handled;
    int position = 0;
    for (const MailboxRow &row : sortedByURL(account->sqlMailboxesMatchingURL(prefix))) {
        // Case-sensitive, so a row the account returned whose URL does not contain the exact
        // prefix is left out.
        const int at = row.url.indexOf(prefix);
        if (at < 0)
            continue;
        const QStringList rest = components(row.url.mid(at + prefix.size()));
        const QString key = rest.value(0);
        // The key is empty for a row whose URL is the prefix itself, which is this node and not a
        // child.
        if (key.isEmpty() || handled.contains(key))
            continue;
        handled.insert(key);
        list.file(reuse.nodeFor(row, rest.size() > 1, ownPath + QLatin1Char('/') + key, account, this, position),
                  row.specialMailboxFlag());
    }
    m_childContainers = list.result();
}

void TBVMailbox::addChildContainerNamed(const QString &name)
{
    auto account = mailAccount();
    if (!account)
        return;
    // The same marker as for an account: the text before it is a ready path, other names are
    // escaped. Under "A", the name "B" adds A/B.
    const int marker = name.toLower().indexOf(QStringLiteral(" ispath"));
    const QString part = marker >= 0 ? name.left(marker) : escapeName(name);
    account->addMailboxNamed(path() + QLatin1Char('/') + part);
}

ItemList TBVMailbox::childItems()
{
    // An intermediate level borrows the row of a mailbox further down; without this test it would
    // show that mailbox's messages as its own. The counts below answer 0 for the same reason.
    if (containerOnly())
        return {};
    auto dir = MessageDirectory::shared();
    if (!dir || !dir->isAvailable())
        return {};
    ItemList items;
    // The items are made anew on each call and not kept, so two calls give different objects for
    // one message.
    for (const MessageRef &m : dir->messagesForMailbox(m_row.uid))
        items.append(TBVItem::make(m, this));
    return items;
}

int TBVMailbox::childItemsCount() { return containerOnly() ? 0 : int(m_row.totalMessagesCount); }
int TBVMailbox::unreadChildItemsCount() { return containerOnly() ? 0 : int(m_row.totalUnreadMessagesCount); }
int TBVMailbox::unreadDeferredChildItemsCount() { return containerOnly() ? 0 : int(m_row.totalDeferredMessagesCount); }

void TBVMailbox::syncChildItems(bool)
{
    if (containerOnly())
        return;
    // The flag passed in makes no difference here.
    if (auto account = mailAccount())
        account->synchronizeMessagesWithServerForMailbox(m_row);
}

void TBVMailbox::removeChildItems(const ItemList &items, bool immediately)
{
    assertMainThread("the folder tree is unguarded");
    auto account = mailAccount();
    if (containerOnly() || !account)
        return;
    // Filled side by side: equal positions describe the same message.
    QVariantList uids, remoteIDs;
    for (const ItemPtr &item : items) {
        uids.append(item->uid());
        remoteIDs.append(item->remoteID());
    }
    const QString trash = account->urlLForDefaultMailbox(QStringLiteral("Trash"));
    // Messages already in the trash are deleted and expunged, since moving them there again would
    // change nothing; others are moved to it unless immediate removal is asked for.
    if (immediately || (!trash.isEmpty() && URL() == trash)) {
        if (auto session = account->session())
            session->deleteMessages({{kKeyUIDs, uids},
                                     {kKeyRemoteIDs, remoteIDs},
                                     {kKeyMailbox, MailboxRow::pathForURL(URL())},
                                     {kKeyExpunge, true}});
        return;
    }
    if (auto provider = AccountSessionProvider::shared())
        provider->move({{QStringLiteral("isCopy"), false},
                        {QStringLiteral("destinationURL"), trash},
                        {QStringLiteral("messages"), uids}});
}

void TBVMailbox::resetMessageCounts()
{
    auto dir = MailboxDirectory::shared();
    if (!dir || !dir->isAvailable())
        return;
    auto fresh = dir->mailboxWithUID(m_row.uid);
    if (!fresh)
        return;
    // Counts still being counted: the last ones stay until they come.
    if (!fresh->countsKnown && m_row.countsKnown) {
        // Carried over so the numbers shown do not fall back while the count runs. They are marked
        // as known, so a further refresh before the count is done carries them over again.
        fresh->totalMessagesCount = m_row.totalMessagesCount;
        fresh->totalUnreadMessagesCount = m_row.totalUnreadMessagesCount;
        fresh->totalDeferredMessagesCount = m_row.totalDeferredMessagesCount;
        fresh->countsKnown = true;
    }
    // Replaces the whole row, flags included, not just its counts.
    m_row = *fresh;
}

// ---------------------------------------------------------------- TBVVirtualFolder

TBVVirtualFolder::TBVVirtualFolder(const QString &name, TBVObject *parent, int displayPosition,
                                   const QString &smallImageName, const QString &largeImageName,
                                   quint32 childMailboxFlag)
    : TBVContainer(name, nullptr, parent, displayPosition, false, false, smallImageName, largeImageName),
      m_childMailboxFlag(childMailboxFlag)
{
}

QString TBVVirtualFolder::URL() const
{
    const QString url = QStringLiteral("virtual://%1/").arg(name());
    // A name that is not valid inside a URL gives no URL.
    for (QChar c : name())
        if (c.unicode() < 0x21 || c.unicode() > 0x7e || QStringLiteral("\"%<>[\\]^`{|}#/?").contains(c))
            return QString();
    return url;
}

NodePtr TBVVirtualFolder::mailboxForAccount(TBVAccount &account)
{
    // With a flag, the account's assigned folders and its whole tree are searched. Without one,
    // only its top level is, by name.
    if (m_childMailboxFlag)
        return account.childMailboxMatchingSpecialMailboxFlag(m_childMailboxFlag);
    return account.childContainerWithNameMatchingString(name());
}

NodeList *TBVVirtualFolder::childContainersLoadIfNecessary(bool load)
{
    if (load && !m_childContainers) {
        NodeList list;
        for (const NodePtr &n : ModelManager::defaultManager().tbvAccounts()) {
            if (!n->isKindOf(Kind::Account))
                continue;
            // An account without a matching mailbox gets no alias. The account node is passed
            // along because the alias shows its name.
            if (NodePtr mailbox = mailboxForAccount(*static_cast<TBVAccount *>(n.get())))
                list.append(std::make_shared<TBVVirtualMailboxAlias>(mailbox, this, n));
        }
        m_childContainers = list;
    }
    return m_childContainers ? &*m_childContainers : nullptr;
}

int TBVVirtualFolder::childContainersCount()
{
    return int(childContainers().size());
}

void TBVVirtualFolder::syncChildContainers(bool)
{
    // Makes sure there is a list to read in the next line.
    childContainersLoadIfNecessary(true);
    if (m_childContainers->isEmpty()) {
        // An empty list counts as loaded, so it has to be dropped before the load below does
        // anything.
        m_childContainers.reset();
        childContainersLoadIfNecessary(true);
        return;
    }
    // A working copy: each account that still has its alias is taken out, and those left at the
    // end are new. With aliases for X and Y and the accounts now Y and Z, the result is Y, then Z.
    NodeList accounts = ModelManager::defaultManager().tbvAccounts();
    NodeList result;
    for (const NodePtr &n : *m_childContainers) {
        auto alias = std::static_pointer_cast<TBVVirtualMailboxAlias>(n);
        TBVMailbox *target = asMailbox(alias->target().get());
        TBVAccount *owner = target ? target->parentTBVAccount() : nullptr;
        auto it = std::find_if(accounts.begin(), accounts.end(), [&](const NodePtr &a) { return a.get() == owner; });
        // The alias's account is no longer in the model, so the alias is dropped.
        if (it == accounts.end())
            continue;
        NodePtr account = *it;
        // Taken out before the mailbox is looked up: an account without a fitting mailbox is then
        // not tried again below.
        accounts.erase(it);
        NodePtr mailbox = mailboxForAccount(*static_cast<TBVAccount *>(account.get()));
        if (!mailbox)
            continue;
        // The same alias object is kept while it still points at the right mailbox; a changed
        // target gets a new alias in the same place.
        if (mailbox == alias->target())
            result.append(alias);
        else
            result.append(std::make_shared<TBVVirtualMailboxAlias>(mailbox, this, account));
    }
    // New accounts come after the kept aliases, in the model's order.
    for (const NodePtr &account : accounts)
        if (account->isKindOf(Kind::Account))
            if (NodePtr mailbox = mailboxForAccount(*static_cast<TBVAccount *>(account.get())))
                result.append(std::make_shared<TBVVirtualMailboxAlias>(mailbox, this, account));
    m_childContainers = result;
}

ItemList TBVVirtualFolder::childItems()
{
    ItemList items;
    // The items come account by account in the order of the aliases and are not merged by date.
    for (const NodePtr &n : childContainers())
        items += n->childItems();
    return items;
}

int TBVVirtualFolder::childItemsCount()
{
    // Summed over the aliases on each call and not kept; the first call loads them.
    int sum = 0;
    for (const NodePtr &n : childContainers())
        sum += n->childItemsCount();
    return sum;
}

int TBVVirtualFolder::unreadChildItemsCount()
{
    int sum = 0;
    for (const NodePtr &n : childContainers())
        sum += n->unreadChildItemsCount();
    return sum;
}

int TBVVirtualFolder::unreadDeferredChildItemsCount()
{
    int sum = 0;
    for (const NodePtr &n : childContainers())
        sum += n->unreadDeferredChildItemsCount();
    return sum;
}

void TBVVirtualFolder::syncChildItems(bool fullSync)
{
    for (const NodePtr &n : childContainers())
        n->syncChildItems(fullSync);
}

// ---------------------------------------------------------------- aliases

TBVAlias::TBVAlias(NodePtr target, TBVObject *parent)
    : TBVObject(QString(), nullptr, parent, 0, false, false), m_target(std::move(target))
{
    // The tree walks test this flag and do not go into the target, which already has its own place
    // under its account.
    setIsAlias(true);
}

QVariant TBVAlias::valueForKey(const QString &key) const
{
    QVariant own = TBVObject::valueForKey(key);
    // The alias's own values win, and the target is asked only for keys the base class does not
    // know. When the target does not know the key either, its marker text is returned.
    if (m_target && own.toString() == QLatin1String("valueForUndefinedKey?"))
        return m_target->valueForKey(key);
    return own;
}

TBVVirtualMailboxAlias::TBVVirtualMailboxAlias(NodePtr target, TBVObject *parent, NodePtr owningAccount)
    : TBVAlias(std::move(target), parent), m_owningAccount(std::move(owningAccount))
{
}

QString TBVVirtualMailboxAlias::displayName() const
{
    // Inside a virtual folder the entries differ by account, so each shows its account's name.
    // Without an owning account, the name in the target's account record is used, and the alias's
    // own name comes last.
    if (m_owningAccount)
        return m_owningAccount->name();
    if (auto t = target()) {
        auto record = t->account();
        if (record)
            return record->valueForKey(QStringLiteral("name")).toString();
    }
    return name();
}

QString TBVVirtualMailboxAlias::imageName() const
{
    // With neither an account nor a target there is nothing to stand for, and no image.
    if (!m_owningAccount && !target())
        return QString();
    return QStringLiteral("GenericAccount.tiff");
}

} // namespace tbv
