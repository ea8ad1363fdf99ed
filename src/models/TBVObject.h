#pragma once
// The folder tree: roots, accounts, mailboxes (nested as their paths nest), unified virtual folders
// with their aliases, smart folders, and message items. Main thread only.
//
// Every node answers the whole node vocabulary (with neutral answers where a kind has nothing to
// say), so that an alias can pass any operation to its target.
#include "models/MailAccount.h"
#include "models/MailboxDirectory.h"
#include "models/MessageDirectory.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

namespace tbv {

class TBVObject;
class TBVItem;
class TBVMailbox;
class TBVAccount;
using NodePtr = std::shared_ptr<TBVObject>;
using NodeList = QList<NodePtr>;
using ItemPtr = std::shared_ptr<TBVItem>;
using ItemList = QList<ItemPtr>;

class TBVObject : public std::enable_shared_from_this<TBVObject>
{
public:
    enum class Kind {
        Object, Container, Account, IMAPAccount, POPAccount, LocalAccount, RSSAccount, SMTPAccount,
        Mailbox, VirtualFolder, SmartFolder, Item, Alias, VirtualMailboxAlias,
    };

    TBVObject(const QString &name, std::shared_ptr<ModelRecord> account, TBVObject *parent, int displayPosition,
              bool editable, bool deletable);
    virtual ~TBVObject();

    virtual Kind kind() const { return Kind::Object; }
    // Class tests; an alias answers for its target.
    virtual bool isKindOf(Kind k) const;
    bool isMemberOf(Kind k) const { return effectiveKind() == k; }
    virtual Kind effectiveKind() const { return kind(); }

    virtual QString name() const { return m_name; }
    virtual void setName(const QString &name) { m_name = name; }
    virtual QString displayName() const { return name(); }
    void setDisplayName(const QString &name) { setName(name); }
    virtual std::shared_ptr<ModelRecord> account() const { return m_account; }
    MailAccountPtr mailAccount() const;   // the account when it is a MailAccount
    void setAccount(std::shared_ptr<ModelRecord> account) { m_account = std::move(account); }
    TBVObject *parent() const { return m_parent; }
    void setParent(TBVObject *parent) { m_parent = parent; }
    int displayPosition() const { return m_displayPosition; }
    void setDisplayPosition(int p) { m_displayPosition = p; }
    virtual bool editable() const { return m_flags & kEditable; }
    void setEditable(bool v) { setFlag(kEditable, v); }
    bool dirty() const { return m_flags & kDirty; }
    void setDirty(bool v) { setFlag(kDirty, v); }
    virtual bool deletable() const { return m_flags & kDeletable; }
    void setDeletable(bool v) { setFlag(kDeletable, v); }
    virtual bool isAlias() const { return m_flags & kAlias; }
    void setIsAlias(bool v) { setFlag(kAlias, v); }

    // "/" + escaped display name, below the parent's path; computed on every call.
    virtual QString tbvPath() const;
    TBVObject *root();

    // Container vocabulary (neutral answers here).
    virtual QString URL() const { return QString(); }
    virtual bool subscribed() const { return true; }
    virtual void setSubscribed(bool) {}
    virtual bool hidden() const { return false; }
    virtual void setHidden(bool) {}
    virtual bool brainless() const { return false; }
    virtual void setBrainless(bool) {}
    virtual bool brainlessByNature() const { return false; }
    virtual NodeList *childContainersLoadIfNecessary(bool) { return nullptr; }
    NodeList childContainers();
    virtual int childContainersCount() { return 0; }
    virtual void syncChildContainers(bool) {}
    virtual void addChildContainerNamed(const QString &) {}
    virtual ItemList childItems() { return {}; }
    virtual int childItemsCount() { return 0; }
    virtual int unreadChildItemsCount() { return 0; }
    virtual int unreadDeferredChildItemsCount() { return 0; }
    int count() { return unreadChildItemsCount(); }
    virtual void syncChildItems(bool) {}
    virtual void removeChildItems(const ItemList &, bool) {}
    virtual void resetMessageCounts() {}
    virtual std::optional<MailboxRow> sqlMailbox() const { return std::nullopt; }
    virtual quint32 specialMailboxFlag() const { return 0; }
    virtual QString smallImageName() const { return QString(); }
    virtual QString largeImageName() const { return QString(); }
    // The name of the image the folder pane shows for the node.
    virtual QString imageName() const { return QString(); }
    // The node an alias stands for; the node itself otherwise.
    virtual TBVObject *resolved() { return this; }

    // Key-value access by name: unknown keys read as "valueForUndefinedKey?", writes are ignored.
    virtual QVariant valueForKey(const QString &key) const;
    virtual void setValueForKey(const QString &key, const QVariant &value);

protected:
    enum : quint32 { kEditable = 1, kDirty = 2, kDeletable = 4, kAlias = 8 };
    void setFlag(quint32 bit, bool on) { m_flags = on ? (m_flags | bit) : (m_flags & ~bit); }

    quint32 m_flags = 0;
    QString m_name;
    std::shared_ptr<ModelRecord> m_account;
    TBVObject *m_parent = nullptr;   // not owned: the parent's list owns the child
    int m_displayPosition = 0;
};

// A leaf: one message of a mailbox.
class TBVItem : public TBVObject
{
public:
    TBVItem(const MessageRef &message, TBVObject *parent);
    Kind kind() const override { return Kind::Item; }
    const MessageRef &message() const { return m_message; }
    qint64 uid() const { return m_message.uid; }
    qint64 remoteID() const { return m_message.remoteID; }

    // How message items are made (the message model registers its own kind); default: TBVItem.
    using Factory = std::function<ItemPtr(const MessageRef &, TBVObject *parent)>;
    static void setFactory(Factory factory);
    static ItemPtr make(const MessageRef &message, TBVObject *parent);

private:
    MessageRef m_message;
};

class TBVContainer : public TBVObject
{
public:
    TBVContainer(const QString &name, std::shared_ptr<ModelRecord> account, TBVObject *parent, int displayPosition,
                 bool editable, bool deletable, const QString &smallImageName = QString(),
                 const QString &largeImageName = QString(), bool childContainersAreDeletable = false,
                 bool childItemsAreDeletable = false);
    Kind kind() const override { return Kind::Container; }

    QString smallImageName() const override { return m_smallImageName; }
    QString largeImageName() const override { return m_largeImageName; }
    void setSmallImageName(const QString &n) { m_smallImageName = n; }
    void setLargeImageName(const QString &n) { m_largeImageName = n; }
    QString imageName() const override;

    bool hidden() const override;
    void setHidden(bool hidden) override;
    bool brainless() const override;
    void setBrainless(bool brainless) override;
    bool brainlessByNature() const override { return hidden(); }

    NodeList *childContainersLoadIfNecessary(bool load) override;
    void setChildContainers(std::optional<NodeList> list);
    void addChildContainers(const NodeList &nodes);
    void removeChildContainers(const NodeList &nodes);
    int childContainersCount() override;
    int totalChildContainersCount();
    bool isChild(const TBVObject *node);
    NodePtr childContainerWithNameMatchingString(const QString &name);
    bool childContainersAreDeletable() const { return m_containerFlags & 1; }
    void setChildContainersAreDeletable(bool v) { m_containerFlags = v ? (m_containerFlags | 1) : (m_containerFlags & ~1u); }
    bool childItemsAreDeletable() const { return m_containerFlags & 2; }
    void setChildItemsAreDeletable(bool v) { m_containerFlags = v ? (m_containerFlags | 2) : (m_containerFlags & ~2u); }

    ItemList childItems() override { return m_childItems; }
    void setChildItems(const ItemList &items) { m_childItems = items; }
    int childItemsCount() override { return int(m_childItems.size()); }

protected:
    // The "HiddenFolders" / "BrainlessFolders" lists of node paths in the user defaults.
    bool pathListed(const char *key) const;
    void setPathListed(const char *key, bool listed);

    quint32 m_containerFlags = 0;
    std::optional<NodeList> m_childContainers;
    ItemList m_childItems;
    QString m_smallImageName, m_largeImageName;
};

class TBVAccount : public TBVContainer
{
public:
    using TBVContainer::TBVContainer;
    Kind kind() const override { return Kind::Account; }
    bool isKindOf(Kind k) const override { return k == Kind::Account || TBVContainer::isKindOf(k); }
    // The account record's name as it is now: a renamed account shows its new name everywhere.
    QString name() const override;

    QString URL() const override;
    NodeList *childContainersLoadIfNecessary(bool load) override;
    int childContainersCount() override;
    void syncChildContainers(bool fullSync) override;
    void addChildContainerNamed(const QString &name) override;
    // Depth-first over the loaded children.
    std::shared_ptr<TBVMailbox> childMailboxMatchingSQLMailbox(qint64 mailboxUid);
    std::shared_ptr<TBVMailbox> childMailboxMatchingSpecialMailboxFlag(quint32 flag);

protected:
    bool isOutgoing() const { return kind() == Kind::SMTPAccount; }
};

class TBVIMAPAccount : public TBVAccount
{
public:
    using TBVAccount::TBVAccount;
    Kind kind() const override { return Kind::IMAPAccount; }
    // A full sync asks the server for the mailbox list; otherwise the stored rows are read again.
    void syncChildContainers(bool fullSync) override;
};

class TBVPOPAccount : public TBVIMAPAccount
{
public:
    using TBVIMAPAccount::TBVIMAPAccount;
    Kind kind() const override { return Kind::POPAccount; }
};

class TBVLocalAccount : public TBVIMAPAccount
{
public:
    using TBVIMAPAccount::TBVIMAPAccount;
    Kind kind() const override { return Kind::LocalAccount; }
};

class TBVRSSAccount : public TBVLocalAccount
{
public:
    using TBVLocalAccount::TBVLocalAccount;
    Kind kind() const override { return Kind::RSSAccount; }
};

class TBVSMTPAccount : public TBVAccount
{
public:
    using TBVAccount::TBVAccount;
    Kind kind() const override { return Kind::SMTPAccount; }
    SMTPServerPtr server() const { return std::static_pointer_cast<SMTPServer>(account()); }
    QString name() const override;
    QString URL() const override;
};

class TBVMailbox : public TBVContainer
{
public:
    TBVMailbox(const QString &name, std::shared_ptr<ModelRecord> account, TBVObject *parent, int displayPosition,
               bool editable, bool deletable, const MailboxRow &row);
    Kind kind() const override { return Kind::Mailbox; }

    std::optional<MailboxRow> sqlMailbox() const override { return m_row; }
    void setSQLMailbox(const MailboxRow &row) { m_row = row; }

    QString name() const override;
    // Renames the mailbox on the server; the tree follows when the session announces the change.
    void setName(const QString &name) override;
    QString URL() const override { return m_row.url; }
    bool subscribed() const override { return m_row.flags & kMailboxSubscribed; }
    void setSubscribed(bool subscribed) override;
    bool hidden() const override;
    void setHidden(bool hidden) override;
    bool brainless() const override;
    void setBrainless(bool brainless) override;
    bool brainlessByNature() const override;
    QString smallImageName() const override;
    QString largeImageName() const override;

    TBVAccount *parentTBVAccount() const;
    int depthFromParentAccount() const;
    bool containerOnly() const;
    QString path() const;
    quint32 specialMailboxFlag() const override { return m_row.specialMailboxFlag(); }
    std::shared_ptr<TBVMailbox> childMailboxMatchingSpecialMailboxFlag(quint32 flag);
    std::shared_ptr<TBVMailbox> childMailboxMatchingSQLMailbox(qint64 mailboxUid);
    std::shared_ptr<TBVMailbox> childMailboxWithNameMatchingString(const QString &name);
    ItemPtr tbvMessageForSQLMessage(const MessageRef &message);

    NodeList *childContainersLoadIfNecessary(bool load) override;
    int childContainersCount() override;
    void syncChildContainers(bool fullSync) override;
    void addChildContainerNamed(const QString &name) override;
    ItemList childItems() override;
    int childItemsCount() override;
    int unreadChildItemsCount() override;
    int unreadDeferredChildItemsCount() override;
    void syncChildItems(bool) override;
    void removeChildItems(const ItemList &items, bool immediately) override;
    // Reads the row's counters again.
    void resetMessageCounts() override;

private:
    QStringList pathComponents() const;
    MailboxRow m_row;
    mutable QString m_storedName;
    mutable QString m_storedSmall, m_storedLarge;
};

class TBVVirtualFolder : public TBVContainer
{
public:
    TBVVirtualFolder(const QString &name, TBVObject *parent, int displayPosition, const QString &smallImageName,
                     const QString &largeImageName, quint32 childMailboxFlag);
    Kind kind() const override { return Kind::VirtualFolder; }
    quint32 childMailboxFlag() const { return m_childMailboxFlag; }
    void setChildMailboxFlag(quint32 f) { m_childMailboxFlag = f; }

    QString URL() const override;
    NodeList *childContainersLoadIfNecessary(bool load) override;
    int childContainersCount() override;
    void syncChildContainers(bool fullSync) override;
    ItemList childItems() override;
    int childItemsCount() override;
    int unreadChildItemsCount() override;
    int unreadDeferredChildItemsCount() override;
    void syncChildItems(bool fullSync) override;

private:
    NodePtr mailboxForAccount(TBVAccount &account);
    quint32 m_childMailboxFlag = 0;
};

// Stands for its target: answers name, path, parent, flags and kind tests itself and passes every
// other operation to the target.
class TBVAlias : public TBVObject
{
public:
    TBVAlias(NodePtr target, TBVObject *parent);
    Kind kind() const override { return Kind::Alias; }
    bool isKindOf(Kind k) const override { return m_target ? m_target->isKindOf(k) : k == Kind::Alias || k == Kind::Object; }
    Kind effectiveKind() const override { return m_target ? m_target->effectiveKind() : kind(); }
    NodePtr target() const { return m_target; }
    void setTarget(NodePtr t) { m_target = std::move(t); }
    TBVObject *resolved() override { return m_target ? m_target->resolved() : this; }

    QString name() const override { return m_target ? m_target->name() : QString(); }
    bool isAlias() const override { return true; }
    std::shared_ptr<ModelRecord> account() const override { return m_target ? m_target->account() : nullptr; }

    QString URL() const override { return m_target ? m_target->URL() : QString(); }
    bool subscribed() const override { return m_target ? m_target->subscribed() : true; }
    void setSubscribed(bool v) override { if (m_target) m_target->setSubscribed(v); }
    bool hidden() const override { return m_target && m_target->hidden(); }
    void setHidden(bool v) override { if (m_target) m_target->setHidden(v); }
    bool brainless() const override { return m_target && m_target->brainless(); }
    void setBrainless(bool v) override { if (m_target) m_target->setBrainless(v); }
    bool brainlessByNature() const override { return m_target && m_target->brainlessByNature(); }
    NodeList *childContainersLoadIfNecessary(bool l) override { return m_target ? m_target->childContainersLoadIfNecessary(l) : nullptr; }
    int childContainersCount() override { return m_target ? m_target->childContainersCount() : 0; }
    void syncChildContainers(bool f) override { if (m_target) m_target->syncChildContainers(f); }
    void addChildContainerNamed(const QString &n) override { if (m_target) m_target->addChildContainerNamed(n); }
    ItemList childItems() override { return m_target ? m_target->childItems() : ItemList(); }
    int childItemsCount() override { return m_target ? m_target->childItemsCount() : 0; }
    int unreadChildItemsCount() override { return m_target ? m_target->unreadChildItemsCount() : 0; }
    int unreadDeferredChildItemsCount() override { return m_target ? m_target->unreadDeferredChildItemsCount() : 0; }
    void syncChildItems(bool f) override { if (m_target) m_target->syncChildItems(f); }
    void removeChildItems(const ItemList &i, bool im) override { if (m_target) m_target->removeChildItems(i, im); }
    void resetMessageCounts() override { if (m_target) m_target->resetMessageCounts(); }
    std::optional<MailboxRow> sqlMailbox() const override { return m_target ? m_target->sqlMailbox() : std::nullopt; }
    quint32 specialMailboxFlag() const override { return m_target ? m_target->specialMailboxFlag() : 0; }
    QString smallImageName() const override { return m_target ? m_target->smallImageName() : QString(); }
    QString largeImageName() const override { return m_target ? m_target->largeImageName() : QString(); }
    QString imageName() const override { return m_target ? m_target->imageName() : QString(); }
    QVariant valueForKey(const QString &key) const override;

private:
    NodePtr m_target;
};

class TBVVirtualMailboxAlias : public TBVAlias
{
public:
    TBVVirtualMailboxAlias(NodePtr target, TBVObject *parent, NodePtr owningAccount);
    Kind kind() const override { return Kind::VirtualMailboxAlias; }
    NodePtr owningAccount() const { return m_owningAccount; }
    bool editable() const override { return false; }
    bool deletable() const override { return false; }
    // Labelled with the account's name.
    QString displayName() const override;
    QString imageName() const override;
    NodeList *childContainersLoadIfNecessary(bool) override { return nullptr; }
    int childContainersCount() override { return 0; }

private:
    NodePtr m_owningAccount;
};

// Excludes the nodes from the message analyser, or lets it learn from them again: the node paths
// of "BrainlessFolders" written once, the mailbox rows' flags in one transaction. False when the
// rows could not be written (the paths are written all the same, as single changes do).
bool setBrainlessFolders(const NodeList &nodes, bool brainless);
// The node paths excluded by the user ("BrainlessFolders"), for asking about many nodes at once: a
// node is excluded when it is brainless by nature or its path is listed.
QSet<QString> brainlessFolderPaths();

// The first mailbox of a node, seen through aliases.
TBVMailbox *asMailbox(TBVObject *node);

} // namespace tbv
