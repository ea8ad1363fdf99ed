/*
 * Keeps the folder tree the windows show: account, outgoing server, unified and smart folder
 * roots, each built when first asked for, and a cache of message lists keyed by container path.
 * Notifications about accounts, mailboxes and messages come in through handlers that drop the
 * affected lists, bring the nodes up to date and then usually post a notification of their own for
 * the windows. Lookups go from a path, a mailbox row or a message row id to the tree's node, so
 * that callers share its objects where they can. The tree and the cache have no lock and belong to
 * the main thread. Work that ends later asks whether a manager still exists before it touches the
 * tree.
 */
#include "models/ModelManager.h"

#include "core/Log.h"
#include "core/ModelNotifications.h"
#include "core/NotificationNames.h"
#include "database/SQLDatabase.h"
#include "models/Controllers.h"
#include "models/MessageRowReader.h"
#include "models/ModelOperations.h"
#include "platform/Localized.h"
#include "platform/ThreadChecks.h"
#include "platform/ProcessObjects.h"
#include "platform/UrlString.h"

#include <QDateTime>
#include <QPointer>

namespace tbv {

namespace {

// Null until defaultManager() is first called and again after releaseDefaultManager(). Code that
// runs late asks exists() first, so that it does not build a new tree merely to update it.
std::unique_ptr<ModelManager> s_manager;

// The mailbox a notification names.
qint64 mailboxUid(const QVariant &v)
{
    auto dir = MailboxDirectory::shared();
    if (dir)
        return dir->uidOfNotificationValue(v);
    return v.metaType() == QMetaType::fromType<MailboxRow>() ? v.value<MailboxRow>().uid : v.toLongLong();
}

// The account a notification names: the record, or its URL text (as the sessions post it).
MailAccountPtr accountOf(const QVariant &v)
{
    // A record is taken as it stands, even a null one. Text is compared exactly with the URL of
    // each account the controller lists, so an account it no longer lists is found by its record
    // only. Empty or unknown text gives null, which tbvAccountForAccount accepts.
    if (v.metaType() == QMetaType::fromType<MailAccountPtr>())
        return v.value<MailAccountPtr>();
    const QString url = v.toString();
    if (url.isEmpty())
        return nullptr;
    for (const MailAccountPtr &a : MailAccountsController::sharedController()->accounts())
        if (a->urlString() == url)
            return a;
    return nullptr;
}

quint64 nowSeconds()
{
    return quint64(QDateTime::currentSecsSinceEpoch());
}

// A top node with neither record nor parent. Callers store it before they make its children,
// because each child is given a raw pointer to it as its parent.
std::shared_ptr<TBVContainer> makeRoot(const QString &name)
{
    return std::make_shared<TBVContainer>(name, nullptr, nullptr, 0, false, false);
}

// The parameter type turns any node pointer, such as a shared_ptr to TBVAccount, into a NodePtr
// before it is stored. A QVariant remembers the exact type put in, so observers can count on
// reading a NodePtr back.
QVariant nodeVariant(const NodePtr &node)
{
    return QVariant::fromValue(node);
}

} // namespace

// Made on first use and handed to ProcessObjects along with the function that releases it. A call
// after a release makes a fresh manager with empty roots and caches, so neither nodes nor this
// reference should be kept across one.
ModelManager &ModelManager::defaultManager()
{
    assertMainThread("the tree and its item cache are unguarded");
    if (!s_manager) {
        s_manager.reset(new ModelManager);
        ProcessObjects::own(&s_manager, &ModelManager::releaseDefaultManager);
    }
    return *s_manager;
}

// Tells whether there is a manager without making one, which defaultManager() would do.
bool ModelManager::exists()
{
    return bool(s_manager);
}

void ModelManager::releaseDefaultManager()
{
    s_manager.reset();
}

// Subscribes the handlers and starts the timer that ages the item cache. No root is built here;
// the first request for one reads the accounts.
ModelManager::ModelManager()
{
    observe(kMailAccountsControllerDidAddMailAccount, &ModelManager::onAccountAdded);
    observe(kMailAccountsControllerDidRemoveMailAccount, &ModelManager::onAccountRemoved);
    observe(kSMTPServersControllerDidAddSMTPServer, &ModelManager::onSMTPServerAdded);
    observe(kSMTPServersControllerDidRemoveSMTPServer, &ModelManager::onSMTPServerRemoved);
    observe(kAccountSessionDidModifySQLMailboxesForAccount, &ModelManager::onMailboxesModified);
    observe(kMessagesChangedNotification, &ModelManager::onMessagesChanged);
    observe(kMailboxCountsChangedNotification, &ModelManager::onMailboxCountsChanged);
    observe(kMailAccountsControllerDidModifySQLMailboxesForMailAccount, &ModelManager::onControllerMailboxesModified);
    observe(kSharedSessionDidModifySQLMailboxesForAccounts, &ModelManager::onSharedMailboxesModified);
    observe(kMailImporterDidModifyLocalFolders, &ModelManager::onImporterModifiedLocalFolders);
    observe(kApplicationWillTerminateNotification, &ModelManager::onTerminate);
    m_itemCacheCleanupTimer = std::make_unique<QTimer>();
    // In milliseconds, so one pass a minute. It goes with the 60 seconds in cleanupItemCache: a
    // list is marked in one pass and dropped in a later one.
    m_itemCacheCleanupTimer->setInterval(60000);
    // The lambda holds this without a context object. The connection ends with the timer, which
    // the manager owns and the destructor resets, so no pass runs on a destroyed manager.
    QObject::connect(m_itemCacheCleanupTimer.get(), &QTimer::timeout, [this] { cleanupItemCache(nowSeconds()); });
    m_itemCacheCleanupTimer->start();
}

// The observers go first, since their callbacks hold this: nothing announced while the rest is
// torn down can reach a handler of a half-destroyed manager.
ModelManager::~ModelManager()
{
    m_observers.clear();
    m_itemCacheCleanupTimer.reset();
}

// Binds a notification name, from any sender, to a member function. The callback captures this,
// which holds only because the observer lives in m_observers and is removed with the manager.
void ModelManager::observe(const char *name, void (ModelManager::*handler)(const Notification &))
{
    m_observers.emplace_back(QString::fromLatin1(name), nullptr, [this, handler](const Notification &n) {
        // Checked on each delivery, as a notification posted from a worker thread would otherwise
        // change the unguarded tree from there.
        assertMainThread("what changes the tree is announced on the main thread");
        (this->*handler)(n);
    });
}

// The manager is named as the sender, so observers can tell its announcements from those of the
// controllers and sessions.
void ModelManager::post(const char *name, const QVariantMap &userInfo)
{
    NotificationCenter::defaultCenter().post(QString::fromLatin1(name), this, userInfo);
}

// ---------------------------------------------------------------- roots

std::shared_ptr<TBVContainer> ModelManager::tbvAccountsRoot()
{
    // Built once from the controller's accounts. Accounts that come or go afterwards are added and
    // removed one by one in onAccountAdded, onAccountRemoved and deleteObjects.
    if (!m_accountsRoot) {
        m_accountsRoot = makeRoot(QStringLiteral("Accounts"));
        NodeList list;
        for (const MailAccountPtr &a : MailAccountsController::sharedController()->accounts()) {
            // The local account has a node of its own at the top level, from localFoldersRoot();
            // listing it here as well would show it twice.
            if (a->accountType() == kAccountTypeLocal)
                continue;
            // Null for an account type that has no node class; such an account is left out of the
            // tree.
            if (auto node = newTBVAccountForAccount(a, m_accountsRoot.get()))
                list.append(node);
        }
        m_accountsRoot->setChildContainers(list);
    }
    return m_accountsRoot;
}

NodeList ModelManager::tbvAccounts()
{
    return tbvAccountsRoot()->childContainers();
}

std::shared_ptr<TBVContainer> ModelManager::smtpAccountsRoot()
{
    // The handlers for added and removed servers test m_smtpRoot and do nothing while it is null,
    // since this first build reads the whole server list anyway.
    if (!m_smtpRoot) {
        m_smtpRoot = makeRoot(QStringLiteral("SMTPAccounts"));
        NodeList list;
        for (const SMTPServerPtr &s : SMTPServersController::sharedController()->servers())
            if (auto node = newTBVAccountForAccount(s, m_smtpRoot.get()))
                list.append(node);
        m_smtpRoot->setChildContainers(list);
    }
    return m_smtpRoot;
}

NodeList ModelManager::smtpAccounts()
{
    return smtpAccountsRoot()->childContainers();
}

std::shared_ptr<TBVContainer> ModelManager::virtualFoldersRoot()
{
    if (!m_virtualRoot) {
        m_virtualRoot = makeRoot(L("rootVirtualFolderName", "Mailboxes"));
        struct Def { const char *key, *name, *small, *large; quint32 flag; };
        // Order matters here: positions are counted up from 1 in this order, so Inbox gets 1 and
        // Junk gets 5. The last field is the mailbox flag given to the folder.
        static const Def defs[] = {
            {"inboxVirtualFolderString", "Inbox", "mbox-inbox-small.png", "mbox-inbox.png", kMailboxInbox},
            {"sentVirtualFolderString", "Sent", "mbox-sent-small.png", "mbox-sent.png", kMailboxSent},
            {"drafsVirtualFolderString", "Drafts", "mbox-drafts-small.png", "mbox-drafts.png", kMailboxDrafts},
            {"trashVirtualFolderString", "Trash", "mbox-trash-small.png", "mbox-trash.png", kMailboxTrash},
            {"junkVirtualFolderString", "Junk", "mbox-junk-small.png", "mbox-junk.png", kMailboxJunk},
        };
        NodeList list;
        int position = 0;
        for (const Def &d : defs)
            list.append(std::make_shared<TBVVirtualFolder>(L(d.key, d.name), m_virtualRoot.get(), ++position,
                                                           QString::fromLatin1(d.small), QString::fromLatin1(d.large),
                                                           d.flag));
        m_virtualRoot->setChildContainers(list);
    }
    return m_virtualRoot;
}

NodeList ModelManager::virtualFolders()
{
    return virtualFoldersRoot()->childContainers();
}

std::shared_ptr<TBVContainer> ModelManager::smartFoldersRoot()
{
    if (!m_smartRoot) {
        // Unlike the account roots, the smart folders are built from fixed definitions, so no
        // notification adds or removes one. Their lists are not kept in m_cachedItems either:
        // childItemsForObject asks the folder each time.
        m_smartRoot = makeRoot(L("rootSmartFolderName", "Smart Mailboxes"));
        const QString messageFlags = fullColumnName(QStringLiteral("messages"), QStringLiteral("flags"));
        const QString mailboxFlags = fullColumnName(QStringLiteral("mailboxes"), QStringLiteral("flags"));
        // Both numbers are wrapped as 64-bit integers, so each mask condition binds the same value
        // type whichever flag constant or literal it was written with.
        auto mask = [](const QString &column, qint64 m, qint64 v) {
            return TBVSmartFolderCondition(column, QVariant(m), QVariant(v), SmartMaskEquals);
        };
        // The "Recent" window ends now at each query, not when the folders were built.
        auto recent = [&](const char *column) {
            // The value is a function rather than a date, so it is worked out when the condition
            // is used. 604800 seconds are 7 times 86400, that is seven days: a query run on the
            // 20th at noon UTC starts at the 13th at noon UTC.
            return TBVSmartFolderCondition::computed(
                fullColumnName(QStringLiteral("messages"), QString::fromLatin1(column)),
                [] { return QVariant(QDateTime::currentDateTimeUtc().addSecs(-604800)); }, SmartGreater);
        };
        struct Def {
            const char *key, *name;
            QList<TBVSmartFolderCondition> conditions;
            bool all;
        };
        // Not static, unlike the table of unified folders: the conditions are built from the local
        // column names and lambdas above, and the list is needed only for this one build.
        const QList<Def> defs{
            {"unreadSmartFolderName", "Unread",
             {mask(messageFlags, 1, 0), mask(mailboxFlags, 0x7F000000, 0), mask(messageFlags, 128, 0)}, true},
            {"deferredSmartFolderName", "Deferred",
             {TBVSmartFolderCondition::condition(fullColumnName(QStringLiteral("messages"), QStringLiteral("deferment_time")),
                                                 QVariant(qint64(0)), SmartNotEquals)},
             false},
            {"recentItemsSmartFolderName", "Recent",
             {recent("date_received"), mask(mailboxFlags, kMailboxJunk, 0), mask(messageFlags, 128, 0)}, true},
            {"recentViewedItemsSmartFolderName", "Recently Viewed",
             {recent("date_last_viewed"), mask(mailboxFlags, kMailboxJunk, 0), mask(messageFlags, 128, 0)}, true},
            {"recentChangedItemsSmartFolderName", "Recently Changed",
             {recent("date_last_changed"), mask(mailboxFlags, kMailboxJunk, 0), mask(messageFlags, 128, 0)}, true},
        };
        NodeList list;
        int position = 0;
        for (const Def &d : defs) {
            auto folder = std::make_shared<TBVSmartFolder>(L(d.key, d.name), m_smartRoot.get(), ++position,
                                                           QStringLiteral("mbox-folder-smart-small.png"),
                                                           QStringLiteral("mbox-folder-smart.png"));
            // The conditions are added in table order, and the folder's all setting applies to
            // them together.
            for (const TBVSmartFolderCondition &c : d.conditions)
                folder->addQueryCondition(c);
            folder->setAll(d.all);
            list.append(folder);
        }
        m_smartRoot->setChildContainers(list);
    }
    return m_smartRoot;
}

NodeList ModelManager::smartFolders()
{
    return smartFoldersRoot()->childContainers();
}

std::shared_ptr<TBVAccount> ModelManager::localFoldersRoot()
{
    // A missing local account is not remembered: m_localRoot stays null and the controller is
    // asked again next time. Callers must therefore accept null, as localFolders() does by
    // answering an empty list.
    if (!m_localRoot) {
        auto local = MailAccountsController::sharedController()->objectWithAttribute(kLocalFoldersAccountID,
                                                                                     QStringLiteral("objectID"));
        if (local)
            m_localRoot = newTBVAccountForAccount(local, nullptr);
    }
    return m_localRoot;
}

NodeList ModelManager::localFolders()
{
    auto root = localFoldersRoot();
    return root ? root->childContainers() : NodeList();
}

NodeList ModelManager::cachedContainers()
{
    // The top level in display and search order: unified folders, smart folders, local folders,
    // accounts. Path and mailbox lookups walk it in this order, so a match under a unified folder
    // comes before the account's own node.
    if (m_cachedContainers.isEmpty()) {
        auto accounts = tbvAccountsRoot();
        auto virtualRoot = virtualFoldersRoot();
        auto smartRoot = smartFoldersRoot();
        auto local = localFoldersRoot();
        NodeList list{virtualRoot, smartRoot};
        if (local)
            list.append(local);
        list.append(accounts);
        // The list without local folders is returned but not stored; storing it would hide a local
        // account that turns up later, because a filled list is not built again.
        if (!local)
            return list;   // looked up again on the next request
        m_cachedContainers = list;
    }
    return m_cachedContainers;
}

// The two outer containers are made anew on each call, so they must not be compared by pointer
// between calls. The account nodes inside are those of the lasting roots.
NodeList ModelManager::prefAccounts()
{
    auto incoming = makeRoot(QStringLiteral("Incoming Accounts"));
    incoming->setChildContainers(tbvAccounts());
    auto outgoing = makeRoot(QStringLiteral("Outgoing Accounts"));
    outgoing->setChildContainers(smtpAccounts());
    return {incoming, outgoing};
}

std::shared_ptr<TBVAccount> ModelManager::newTBVAccountForAccount(const std::shared_ptr<ModelRecord> &record,
                                                                  TBVObject *parent)
{
    // Picks the node class from the record: the class name tells servers from mail accounts, then
    // the account type chooses among IMAP, POP and local. The node is returned without being added
    // anywhere; putting it under its parent is the caller's task.
    if (!record)
        return nullptr;
    // Counts the stored top level, not the siblings: 1 while that list is still empty, 5 once its
    // four entries are stored. Several accounts made in one build can thus share a position.
    const int position = int(m_cachedContainers.size()) + 1;
    const QString generic = QStringLiteral("GenericAccount.tiff");
    if (record->className() == QLatin1String("SMTPServer"))
        return std::make_shared<TBVSMTPAccount>(std::static_pointer_cast<SMTPServer>(record)->name(), record, parent,
                                                position, false, false, generic, generic);
    // An unchecked cast: any record whose class name is not SMTPServer has to be a MailAccount. A
    // new record class needs its own branch before this line.
    auto account = std::static_pointer_cast<MailAccount>(record);
    switch (account->accountType()) {
    case kAccountTypeIMAP:
        return std::make_shared<TBVIMAPAccount>(account->name(), record, parent, position, false, false, generic, generic);
    case kAccountTypePOP:
        return std::make_shared<TBVPOPAccount>(account->name(), record, parent, position, false, false, generic, generic);
    case kAccountTypeLocal:
        return std::make_shared<TBVLocalAccount>(account->name(), record, parent, position, false, false,
                                                 QStringLiteral("LocalAccount.png"), QStringLiteral("LocalAccountLarge.png"));
    default:
        return nullptr;
    }
}

// Finds the node already in the tree for a record, building the root concerned if it was not there
// yet. Null for a null record or one with no node, so handlers can pass on the result of accountOf
// unchecked.
std::shared_ptr<TBVAccount> ModelManager::tbvAccountForAccount(const std::shared_ptr<ModelRecord> &record)
{
    if (!record)
        return nullptr;
    NodeList list;
    if (record->className() == QLatin1String("SMTPServer")) {
        list = smtpAccounts();
    } else {
        // Local accounts are left out of tbvAccounts(), so a search there would not find them.
        if (std::static_pointer_cast<MailAccount>(record)->accountType() == kAccountTypeLocal)
            return localFoldersRoot();
        list = tbvAccounts();
    }
    // Compares the record pointers, not their contents: a second record object with the same
    // settings finds no node.
    for (const NodePtr &n : list)
        if (n->account() == record)
            return std::static_pointer_cast<TBVAccount>(n);
    return nullptr;
}

// ---------------------------------------------------------------- items and their cache

ItemList ModelManager::childItemsForObject(TBVObject *container)
{
    // Answers the messages of a container. A unified folder is taken apart into the mailboxes its
    // aliases point to, and each mailbox's list is cached under its own path, so that the folder
    // and the mailbox share one list and the same items. With two inboxes of 30 and 20 messages,
    // Inbox answers 50 items from two entries.
    if (!container)
        return {};
    if (container->kind() == TBVObject::Kind::SmartFolder)
        return container->childItems();
    NodeList sources;
    if (container->kind() == TBVObject::Kind::VirtualFolder) {
        // An alias whose target is gone is passed over, so the folder shows the mailboxes that
        // remain.
        for (const NodePtr &alias : container->childContainers())
            if (auto target = std::static_pointer_cast<TBVAlias>(alias)->target())
                sources.append(target);
    } else {
        sources.append(container->shared_from_this());
    }
    ItemList result;
    for (const NodePtr &source : sources) {
        const QString key = source->tbvPath();
        auto it = m_cachedItems.find(key);
        if (it != m_cachedItems.end()) {
            // Being asked for counts as use: the idle mark goes, and cleanupItemCache has to find
            // the list idle again and wait from that point.
            m_cachedItemTimeouts.remove(key);
            result += it->items;
            continue;
        }
        ItemList items = source->childItems();
        // An empty list is not stored, so the next request asks the container again. The entry
        // also holds the container itself, which keeps the node alive and lets the clean-up see
        // whether others still use it.
        if (!items.isEmpty())
            m_cachedItems.insert(key, {source, items});
        result += items;
    }
    return result;
}

void ModelManager::clearCachedItems()
{
    m_cachedItems.clear();
    m_cachedItemTimeouts.clear();
}

// Drops the lists and their idle marks together, so that a list stored later under the same path
// does not inherit an old mark. A path with no entry is simply passed over. With
// clearSubContainers the whole subtree is covered.
void ModelManager::clearCachedItemsForContainers(const NodeList &containers, bool clearSubContainers)
{
    for (const NodePtr &c : containers) {
        const QString key = c->tbvPath();
        m_cachedItems.remove(key);
        m_cachedItemTimeouts.remove(key);
        if (clearSubContainers)
            clearCachedItemsForContainers(c->childContainers(), true);
    }
}

// Takes single items out of a stored list and leaves the rest, so a deletion does not force the
// mailbox to be read again. Items are matched by pointer. Without a stored list there is nothing
// to do.
void ModelManager::removeItemsFromCache(const ItemList &items, TBVObject *container)
{
    if (!container)
        return;
    const QString key = container->tbvPath();
    auto it = m_cachedItems.find(key);
    if (it == m_cachedItems.end())
        return;
    for (const ItemPtr &item : items)
        it->items.removeAll(item);
    m_cachedItemTimeouts.remove(key);
}

// Drops lists nobody uses, in two steps: an idle entry is first marked with the time, then dropped
// by a later pass at least 60 seconds on. Marked at 1000, it stays at 1059 and goes at 1060. Lists
// used again in between lose their mark in childItemsForObject.
void ModelManager::cleanupItemCache(quint64 now)
{
    for (auto it = m_cachedItems.begin(); it != m_cachedItems.end();) {
        // Idle: nothing but this entry holds the container, and nothing but the list its first item.
        const bool idle = it->container.use_count() == 1 && !it->items.isEmpty() &&
                          it->items.first().use_count() == 1;
        const QString key = it.key();
        if (!idle) {
            ++it;
            continue;
        }
        auto mark = m_cachedItemTimeouts.find(key);
        if (mark == m_cachedItemTimeouts.end()) {
            m_cachedItemTimeouts.insert(key, now);
            ++it;
        } else if (now - *mark >= 60) {
            m_cachedItemTimeouts.erase(mark);
            // erase returns the next entry, so this branch must not advance the iterator as the
            // others do.
            it = m_cachedItems.erase(it);
        } else {
            ++it;
        }
    }
}

// The returned list shares ownership of the containers. While a caller keeps it, their use count
// is above one and cleanupItemCache does not regard them as idle.
NodeList ModelManager::tbvContainersWithCachedItemsForTBVAccount(const TBVObject *account)
{
    NodeList out;
    for (const CacheEntry &e : m_cachedItems)
        if (e.container->root() == account)
            out.append(e.container);
    return out;
}

void ModelManager::removeCachedItemsForTBVContainers(const NodeList &containers)
{
    clearCachedItemsForContainers(containers, false);
}

void ModelManager::clearVirtualAndSmartCaches()
{
    clearCachedItemsForContainers(virtualFolders(), true);
    clearCachedItemsForContainers(smartFolders(), false);
}

// Run after the accounts' own folders have been synced, because the unified folders hold aliases
// to those mailboxes.
void ModelManager::resyncVirtualFolders()
{
    for (const NodePtr &f : virtualFolders())
        f->syncChildContainers(false);
}

// ---------------------------------------------------------------- tree operations

NodeList ModelManager::childContainersForObject(TBVObject *node)
{
    return node ? node->childContainers() : NodeList();
}

void ModelManager::syncChildContainersForObject(TBVObject *node, bool fullSync)
{
    // A mailbox node gets a partial sync whatever the caller asked for; only other nodes, such as
    // accounts, pass fullSync on.
    if (node)
        node->syncChildContainers(asMailbox(node) ? false : fullSync);
}

void ModelManager::syncChildItemsForObject(TBVObject *node, bool fullSync)
{
    if (node)
        node->syncChildItems(fullSync);
}

void ModelManager::addNewContainerNamed(const QString &name, TBVObject *container)
{
    if (container)
        container->addChildContainerNamed(name);
}

void ModelManager::setContainerSubscribed(TBVObject *container, bool)
{
    // Null for a node that is not a mailbox; accounts and smart folders have nothing to subscribe
    // to, so the call ends there.
    TBVMailbox *mailbox = asMailbox(container);
    if (!mailbox)
        return;
    auto account = mailbox->mailAccount();
    auto session = account ? account->session() : nullptr;
    if (!session)
        return;
    // The model only ever subscribes; the flag is not consulted.
    session->subscribeFolder(mailbox->sqlMailbox()->path(), {{QStringLiteral("MailAccount"), QVariant::fromValue(account)}},
                             [](const SessionCommandResult &r) {
                                 // The server's answer may come after the manager was released, so
                                 // the callback captures nothing of it and asks for the manager of
                                 // the moment. The account travels in the command's context
                                 // instead.
                                 if (ModelManager::exists())
                                     ModelManager::defaultManager().sessionDidSubscribeToMailbox(r);
                             });
}

// The account is told of the result before the error check, so a failure reaches the user while
// the tree stays as it was. On success the account's folders are synced in full before the unified
// folders that point into them.
void ModelManager::sessionDidSubscribeToMailbox(const SessionCommandResult &result)
{
    auto account = accountOf(result.context.value(QStringLiteral("MailAccount")));
    if (account)
        account->reportErrorToUser(result);
    if (result.errorCode != 0)
        return;
    clearVirtualAndSmartCaches();
    auto node = tbvAccountForAccount(account);
    if (node)
        node->syncChildContainers(true);
    resyncVirtualFolders();
    post(kModelManagerDidModifyChildContainersForTBVAccount,
         node ? QVariantMap{{QString::fromLatin1(kAccountNodeKey), nodeVariant(node)}} : QVariantMap());
}

// Hands the move to the account sessions as row ids or folder URLs and changes no node or list
// here; the tree follows when the sessions announce what changed.
void ModelManager::moveObjects(const NodeList &objects, TBVObject *destination, bool isCopy)
{
    if (objects.isEmpty() || !destination)
        return;
    QString key;
    QVariantList values;
    // The first object decides for the whole selection. In a message move anything that is not an
    // item is skipped, while a folder move sends the URL of every object.
    if (objects.first()->kind() == TBVObject::Kind::Item || objects.first()->isKindOf(TBVObject::Kind::Item)) {
        key = QStringLiteral("messages");
        for (const NodePtr &o : objects)
            if (o->isKindOf(TBVObject::Kind::Item))
                values.append(static_cast<TBVItem *>(o.get())->uid());
    } else {
        key = QStringLiteral("folders");
        for (const NodePtr &o : objects)
            values.append(o->URL());
    }
    // Without a session provider the request is dropped silently.
    if (auto provider = AccountSessionProvider::shared())
        provider->move({{QStringLiteral("isCopy"), isCopy},
                        {QStringLiteral("destinationURL"), destination->URL()},
                        {key, values}});
}

void ModelManager::deleteObjects(const NodeList &objects, bool immediately)
{
    TBVLog("- (void)deleteObjects:(NSArray *)tbvObjects");
    struct Group {
        TBVObject *mailbox = nullptr;
        ItemList items;
    };
    // A QHash has no useful order, so this list keeps the mailboxes in the order they first occur.
    // Items from mailboxes 7, 3 and 7 give the order 7, 3, with two items in the first group and
    // one in the second.
    QList<qint64> order;
    QHash<qint64, Group> groups;
    for (const NodePtr &o : objects) {
        // Accounts are removed at once, one by one, while messages are gathered and removed after
        // the loop. An alias is not taken for an account, and nodes that are neither account nor
        // item are passed over.
        if (o->isKindOf(TBVObject::Kind::Account) && !o->isAlias()) {
            auto node = std::static_pointer_cast<TBVAccount>(o);
            const bool outgoing = node->kind() == TBVObject::Kind::SMTPAccount;
            auto root = outgoing ? smtpAccountsRoot() : tbvAccountsRoot();
            // The node leaves the tree before its record leaves the controller. When the
            // controller's own announcement arrives, the handler finds no node and returns, so the
            // removal is posted once, below. The local node pointer keeps the object alive for
            // that post.
            root->removeChildContainers({node});
            if (outgoing)
                SMTPServersController::sharedController()->removeObject(node->account());
            else
                MailAccountsController::sharedController()->removeObject(node->account());
            post(outgoing ? kModelManagerDidRemoveTBVSMTPAccount : kModelManagerDidRemoveTBVAccount,
                 {{outgoing ? QString::fromLatin1(kSMTPAccountNodeKey) : QString::fromLatin1(kAccountNodeKey), nodeVariant(node)}});
        } else if (o->kind() == TBVObject::Kind::Item || o->isKindOf(TBVObject::Kind::Item)) {
            auto item = std::static_pointer_cast<TBVItem>(o);
            const qint64 key = item->message().mailboxUid;
            if (!groups.contains(key)) {
                order.append(key);
                // The first item's parent stands for the whole group, as the items of one group
                // belong to the same mailbox row.
                groups.insert(key, {item->parent(), {}});
            }
            groups[key].items.append(item);
        }
    }
    for (qint64 key : order) {
        const Group &g = groups[key];
        // The cached list is trimmed before the mailbox removes the messages, so a list asked for
        // during the removal no longer holds them. A null mailbox is accepted by this call but
        // must be tested before the next one.
        removeItemsFromCache(g.items, g.mailbox);
        if (g.mailbox)
            g.mailbox->removeChildItems(g.items, immediately);
    }
}

// ---------------------------------------------------------------- lookups

NodePtr ModelManager::tbvObjectForTBVPath(const QString &path)
{
    return tbvObjectForTBVPath(path, cachedContainers());
}

// Walks the path one name at a time and takes the first node of that name at each level. An empty
// path or an unknown name gives null.
NodePtr ModelManager::tbvObjectForTBVPath(const QString &path, const NodeList &nodes)
{
    QStringList comps = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (comps.isEmpty())
        return nullptr;
    // Decoded after the split, so an encoded slash stays part of its name: Work/A%2FB gives the
    // two names Work and A/B. The remaining parts are joined still encoded, so each is decoded
    // exactly once, at its own level.
    const QString first = UrlString::percentDecoded(comps.takeFirst());
    NodePtr found;
    for (const NodePtr &n : nodes)
        if (n->name() == first) {
            found = n;
            break;
        }
    if (!found || comps.isEmpty())
        return found;
    // Goes on with the children if there are any. A node without children ends the walk and is
    // itself the answer, even when names are left over.
    if (found->childContainersCount() > 0)
        return tbvObjectForTBVPath(comps.join(QLatin1Char('/')), found->childContainers());
    return found;
}

NodeList ModelManager::tbvContainersForSQLMailbox(qint64 uid)
{
    return tbvContainersForSQLMailbox(uid, cachedContainers());
}

// Collects every node that shows the mailbox row, depth first, loading children that are not
// loaded yet. One inbox can be found several times: as a unified folder's alias, as that folder
// itself and as the account's mailbox.
NodeList ModelManager::tbvContainersForSQLMailbox(qint64 uid, const NodeList &containers)
{
    NodeList out;
    for (const NodePtr &c : containers) {
        auto row = c->sqlMailbox();
        if (row && row->uid == uid)
            out.append(c);
        NodeList *children = c->childContainersLoadIfNecessary(true);
        if (children && !children->isEmpty()) {
            NodeList found = tbvContainersForSQLMailbox(uid, *children);
            if (!found.isEmpty()) {
                out += found;
                // A unified folder has no mailbox row of its own, so it is added because something
                // below it matched. Callers that clear lists or counts then reach the folder as
                // well.
                if (c->kind() == TBVObject::Kind::VirtualFolder)
                    out.append(c);
            }
        }
    }
    return out;
}

NodePtr ModelManager::tbvMailboxForTBVMessage(const TBVItem &message)
{
    // The first match in the order of the top level, so a node under a unified folder can be
    // answered before the account's own mailbox.
    NodeList containers = tbvContainersForSQLMailbox(message.message().mailboxUid);
    return containers.isEmpty() ? nullptr : containers.first();
}

std::shared_ptr<TBVMailbox> ModelManager::tbvMailboxForPath(const QString &path, const MailAccountPtr &account)
{
    auto dir = MailboxDirectory::shared();
    if (!account || !dir || !dir->isAvailable())
        return nullptr;
    // Goes from path to URL, from URL to mailbox row and from row to node; a step that finds
    // nothing ends the search with null.
    const QString url = account->urlLForDefaultMailbox(path);
    if (url.isEmpty())
        return nullptr;
    auto row = dir->mailboxForURL(url);
    if (!row)
        return nullptr;
    auto node = tbvAccountForAccount(account);
    if (!node)
        return nullptr;
    // The children are loaded before the search, which looks among them for the row.
    node->childContainersLoadIfNecessary(true);
    return node->childMailboxMatchingSQLMailbox(row->uid);
}

// Looks up the mailbox's URL in the directory and leaves the rest to itemIn. Callers that already
// have the URL, such as messageForRowID, call itemIn directly.
ItemPtr ModelManager::itemFor(const MessageRef &message, bool wholeList)
{
    auto dir = MailboxDirectory::shared();
    if (!dir || !dir->isAvailable())
        return nullptr;
    auto row = dir->mailboxWithUID(message.mailboxUid);
    return row ? itemIn(message, row->url, wholeList) : nullptr;
}

// The URL leads to the account, the account's node to the mailbox node, and that to the item. Null
// when the account has no node or the mailbox is not in its tree.
ItemPtr ModelManager::itemIn(const MessageRef &message, const QString &mailboxURL, bool wholeList)
{
    auto account = MailAccountsController::sharedController()->accountMatchingURL(mailboxURL);
    auto accountNode = tbvAccountForAccount(account);
    if (!accountNode)
        return nullptr;
    accountNode->childContainersLoadIfNecessary(true);
    auto mailbox = accountNode->childMailboxMatchingSQLMailbox(message.mailboxUid);
    if (!mailbox)
        return nullptr;
    // One message is made on its own unless its mailbox's list is already at hand: finding one
    // message must not read a mailbox of 100,000. A list of messages (a smart folder) shares the
    // mailbox list's items, so that both answer the same objects.
    ItemList items;
    // This path fills the cache, so fifty messages of one mailbox read its list once. The lookup
    // below only peeks: it neither loads a list nor lifts its idle mark.
    if (wholeList)
        items = childItemsForObject(mailbox.get());
    else if (auto cached = m_cachedItems.constFind(mailbox->tbvPath()); cached != m_cachedItems.constEnd())
        items = cached->items;
    for (const ItemPtr &item : items)
        if (item->uid() == message.uid)
            return item;
    // Reached when no list was at hand or the list does not contain the message, for instance
    // because it arrived later.
    return mailbox->tbvMessageForSQLMessage(message);
}

ItemPtr ModelManager::tbvMessageForSQLMessageUID(qint64 uid)
{
    auto dir = MessageDirectory::shared();
    if (!dir || !dir->isAvailable())
        return nullptr;
    const std::optional<MessageRef> message = dir->messageWithUID(uid);
    return message ? treeItemFor(*message) : nullptr;
}

// Accepts an item only if it is the message asked for and hangs in the tree; an item without a
// parent counts as not found.
ItemPtr ModelManager::treeItemFor(const MessageRef &message)
{
    ItemPtr item = itemFor(message, false);
    return item && item->uid() == message.uid && item->parent() ? item : nullptr;
}

void ModelManager::tbvMessagesForSQLMessageUIDs(const QList<qint64> &uids, QObject *context,
                                                std::function<void(ItemList)> done)
{
    ModelOperations::query<QList<MessageRef>>(
        [uids] {
            // This part touches only the directory, never the tree, so it does not depend on the
            // main thread. The directory is fetched here because the production one uses the
            // connection of the thread that calls it.
            QList<MessageRef> refs;
            auto dir = MessageDirectory::shared();
            if (dir && dir->isAvailable())
                for (qint64 uid : uids)
                    if (const std::optional<MessageRef> ref = dir->messageWithUID(uid))
                        refs << *ref;
            return refs;
        },
        [context = QPointer<QObject>(context), done = std::move(done)](const QList<MessageRef> &refs) {
            // The tree's objects are the manager's of the moment (it may have been released meanwhile).
            if (!context || !exists())
                return;
            // Keeps the order of the uids but leaves out messages with no row or no tree item. The
            // result may be shorter than the request, so callers must match by uid and not by
            // index.
            ItemList items;
            for (const MessageRef &ref : refs)
                if (ItemPtr item = defaultManager().treeItemFor(ref))
                    items << item;
            done(items);
        });
}

// Prefers the tree's own object, so that all windows share it, and otherwise makes a message
// outside the tree from the row. If the row is not held, the main thread waits for the reader, up
// to its limit of 30 seconds; the versions with a callback avoid that wait.
TBVMessagePtr ModelManager::messageForRowID(qint64 uid)
{
    assertMainThread("the folder tree's message items are unguarded");
    const tbv::Ref<SQLMessage> row = MessageRowReader::row(uid);
    if (!row)
        return nullptr;
    // No manager is made merely to find a message: without one, the row alone is enough.
    if (exists())
        if (const tbv::Ref<SQLMailbox> mailbox = MessageRowReader::mailbox(row->mailbox())) {
            const MessageRef ref{uid, row->mailbox(), qint64(row->remoteID())};
            const ItemPtr item = defaultManager().itemIn(ref, mailbox->url().toString(), false);
            // The item may be of another class, belong to another row or have left the tree; each
            // of these leads to the message built from the row below.
            if (auto message = std::dynamic_pointer_cast<TBVMessage>(item); message && message->uid() == uid && message->parent())
                return message;
        }
    return TBVMessage::tbvMessageWithSQLMessage(row);
}

// The list version with one uid. value(0) answers null when the list is empty, so done is called
// with null for a message that no longer exists.
void ModelManager::messageForRowID(qint64 uid, QObject *context, std::function<void(TBVMessagePtr)> done)
{
    messagesForRowIDs({uid}, context, [done = std::move(done)](const QList<TBVMessagePtr> &messages) {
        done(messages.value(0));
    });
}

void ModelManager::messagesForRowIDs(const QList<qint64> &uids, QObject *context,
                                     std::function<void(QList<TBVMessagePtr>)> done)
{
    assertMainThread("the folder tree's message items are unguarded");
    // The reader first brings in the missing rows, then the messages are made from held rows
    // without waiting. With no reader running, the callback comes before read returns and the rows
    // are read while the messages are made. If context is gone, a queued answer is not delivered.
    MessageRowReader::read(uids, context, [uids, done = std::move(done)](const QSet<qint64> &none) {
        QList<TBVMessagePtr> messages;
        for (qint64 uid : uids)
            // A row dropped meanwhile (its message removed) is not read again here.
            if (!none.contains(uid))
                if (TBVMessagePtr message = heldMessageForRowID(uid))
                    messages << message;
        done(messages);
    });
}

TBVMessagePtr ModelManager::heldMessageForRowID(qint64 uid)
{
    // With the reader running, a row not held counts as gone, since asking for it would make the
    // main thread wait. Without a reader no rows are held in advance, so the row is read directly.
    if (MessageRowReader::isRunning() && !MessageRowReader::heldRow(uid))
        return nullptr;
    return messageForRowID(uid);
}

ItemPtr ModelManager::tbvMessageForSQLMessage(const MessageRef &message)
{
    return itemFor(message, false);
}

// Asks for whole mailbox lists, so the first message of a mailbox loads its list and the others
// are found there. Messages whose mailbox is not in the tree are left out.
ItemList ModelManager::tbvMessagesForSQLMessages(const QList<MessageRef> &messages)
{
    ItemList out;
    for (const MessageRef &m : messages)
        if (ItemPtr item = itemFor(m, true))
            out.append(item);
    return out;
}

// ---------------------------------------------------------------- notifications

void ModelManager::onAccountAdded(const Notification &n)
{
    clearVirtualAndSmartCaches();
    auto account = accountOf(n.userInfo.value(QStringLiteral("MailAccount")));
    auto root = tbvAccountsRoot();
    auto node = newTBVAccountForAccount(account, root.get());
    // The root may have been built just above, from a controller that already lists the new
    // account; the check keeps the account from getting a second node.
    if (node && !tbvAccountForAccount(account))
        root->addChildContainers({node});
    resyncVirtualFolders();
    post(kModelManagerDidAddTBVAccount, node ? QVariantMap{{QString::fromLatin1(kAccountNodeKey), nodeVariant(node)}} : QVariantMap());
}

void ModelManager::onAccountRemoved(const Notification &n)
{
    clearVirtualAndSmartCaches();
    auto node = tbvAccountForAccount(accountOf(n.userInfo.value(QStringLiteral("MailAccount"))));
    // No node means that deleteObjects has already removed and announced the account, or that the
    // tree never showed it.
    if (!node)
        return;
    tbvAccountsRoot()->removeChildContainers({node});
    resyncVirtualFolders();
    post(kModelManagerDidRemoveTBVAccount, {{QString::fromLatin1(kAccountNodeKey), nodeVariant(node)}});
}

void ModelManager::onSMTPServerAdded(const Notification &n)
{
    // While the root has not been built there is no list to extend; the first build will read the
    // new server from the controller.
    if (!m_smtpRoot)
        return;
    auto server = n.userInfo.value(QStringLiteral("SMTPServer")).value<SMTPServerPtr>();
    auto node = newTBVAccountForAccount(server, m_smtpRoot.get());
    if (!node)
        return;
    m_smtpRoot->addChildContainers({node});
    post(kModelManagerDidAddTBVSMTPAccount, {{QString::fromLatin1(kSMTPAccountNodeKey), nodeVariant(node)}});
}

void ModelManager::onSMTPServerRemoved(const Notification &n)
{
    // Tested before the lookup, because tbvAccountForAccount would build the whole root just to
    // search it.
    if (!m_smtpRoot)
        return;
    auto node = tbvAccountForAccount(n.userInfo.value(QStringLiteral("SMTPServer")).value<SMTPServerPtr>());
    if (!node)
        return;
    m_smtpRoot->removeChildContainers({node});
    post(kModelManagerDidRemoveTBVSMTPAccount, {{QString::fromLatin1(kSMTPAccountNodeKey), nodeVariant(node)}});
}

// Announced as a change of the account's folders, which makes observers read the node again; the
// tree itself is not altered.
void ModelManager::accountDidChangeName(const MailAccountPtr &account)
{
    if (const auto node = tbvAccountForAccount(account))
        post(kModelManagerDidModifyChildContainersForTBVAccount, {{QString::fromLatin1(kAccountNodeKey), nodeVariant(node)}});
}

// Delays a handler until the directory has read the mailboxes table again, as syncing the nodes
// against old rows would miss the change. The notification is copied into the callback because the
// delivered one may be gone by then. Without a directory the handler runs at once.
void ModelManager::afterMailboxesReread(const Notification &n, void (ModelManager::*apply)(const Notification &))
{
    auto dir = MailboxDirectory::shared();
    if (!dir) {
        (this->*apply)(n);
        return;
    }
    // The rows may be read on another thread: the manager in charge then applies them.
    dir->refreshMailboxes([n, apply] {
        if (exists())
            (defaultManager().*apply)(n);
    });
}

void ModelManager::onMailboxesModified(const Notification &n)
{
    afterMailboxesReread(n, &ModelManager::applyMailboxesModified);
}

// The order counts: cached lists go first, then the account's folders are synced, then the unified
// folders over them, and only then is the change posted, so observers find a finished tree. An
// account without a node still leads to a post, with no node in it.
void ModelManager::applyMailboxesModified(const Notification &n)
{
    clearVirtualAndSmartCaches();
    auto node = tbvAccountForAccount(accountOf(n.userInfo.value(QStringLiteral("MailAccount"))));
    if (node)
        node->syncChildContainers(false);
    resyncVirtualFolders();
    post(kModelManagerDidModifyChildContainersForTBVAccount,
         node ? QVariantMap{{QString::fromLatin1(kAccountNodeKey), nodeVariant(node)}} : QVariantMap());
}

// Answers the nodes that show the mailbox, after dropping their cached lists and resetting their
// counts; empty when none does.
NodeList ModelManager::forgetMessagesOfMailbox(qint64 mailbox)
{
    NodeList containers = tbvContainersForSQLMailbox(mailbox);
    if (containers.isEmpty())
        return containers;
    // Only what shows this mailbox: its folders, the aliases of the unified folders over it (whose
    // lists are this mailbox's). Smart folders keep no list here (the windows' lists read theirs and
    // apply changes by row id), and other mailboxes' lists did not change.
    clearCachedItemsForContainers(containers, false);
    for (const NodePtr &c : containers)
        c->resetMessageCounts();
    return containers;
}

void ModelManager::onMessagesChanged(const Notification &n)
{
    // The windows observe the same notification: the caches are cleared, nothing is posted again.
    // The folders keep their counts until the new ones are announced.
    const qint64 mailbox = n.userInfo.value(QLatin1String(kMessagesChangedMailboxKey)).toLongLong();
    // Asks for new counts only. They arrive later as kMailboxCountsChangedNotification, which
    // onMailboxCountsChanged passes on to the nodes.
    if (auto dir = MailboxDirectory::shared())
        dir->refreshCounts(mailbox);
    forgetMessagesOfMailbox(mailbox);
    forgetSenderLists();
    // Reads the member rather than smartFoldersRoot(), so that smart folders nobody has asked for
    // are not built just to be counted. Any mailbox's change can alter what they match, hence all
    // of them count again.
    if (m_smartRoot)
        for (const NodePtr &f : m_smartRoot->childContainers())
            if (f->kind() == TBVObject::Kind::SmartFolder)
                static_cast<TBVSmartFolder *>(f.get())->countAgain();
}

void ModelManager::onMailboxCountsChanged(const Notification &n)
{
    // Only the figures changed: the folders' lists stay. A smart folder's count names no mailbox.
    const qint64 mailbox = n.userInfo.value(QLatin1String(kMailboxCountsChangedMailboxKey)).toLongLong();
    // toLongLong gives 0 for a missing value too, so an announcement without a mailbox ends here
    // before the tree is searched.
    if (mailbox == 0)
        return;
    for (const NodePtr &c : tbvContainersForSQLMailbox(mailbox))
        c->resetMessageCounts();
}

void ModelManager::onControllerMailboxesModified(const Notification &n)
{
    afterMailboxesReread(n, &ModelManager::applyControllerMailboxesModified);
}

// Differs from applyMailboxesModified in how it treats the unified folders: their children are
// unset instead of synced, before the account's folders change.
void ModelManager::applyControllerMailboxesModified(const Notification &n)
{
    clearVirtualAndSmartCaches();
    for (const NodePtr &f : virtualFolders())
        static_cast<TBVContainer *>(f.get())->setChildContainers(std::nullopt);
    auto node = tbvAccountForAccount(accountOf(n.userInfo.value(QStringLiteral("MailAccount"))));
    if (node)
        node->syncChildContainers(false);
    post(kModelManagerDidModifyChildContainersForTBVAccount,
         node ? QVariantMap{{QString::fromLatin1(kAccountNodeKey), nodeVariant(node)}} : QVariantMap());
}

void ModelManager::onSharedMailboxesModified(const Notification &n)
{
    afterMailboxesReread(n, &ModelManager::applySharedMailboxesModified);
}

// Handles several accounts in one notification, named by record or by URL text. The lists are
// cleared once, while the unified folders are synced for each account, so that each post finds
// them in step with the account it names.
void ModelManager::applySharedMailboxesModified(const Notification &n)
{
    clearVirtualAndSmartCaches();
    for (const QVariant &v : n.userInfo.value(QStringLiteral("MailAccounts")).toList()) {
        auto node = tbvAccountForAccount(accountOf(v));
        if (node)
            node->syncChildContainers(false);
        resyncVirtualFolders();
        post(kModelManagerDidModifyChildContainersForTBVAccount,
             node ? QVariantMap{{QString::fromLatin1(kAccountNodeKey), nodeVariant(node)}} : QVariantMap());
    }
}

// The importer wrote to the local folders without going through the tree, so the local account is
// asked to bring its mailboxes up to date. Nothing happens when there is no local account.
void ModelManager::onImporterModifiedLocalFolders(const Notification &)
{
    if (auto local = MailAccountsController::sharedController()->localFoldersAccount())
        local->synchronizeMailMailboxesWithServer();
}

void ModelManager::onTerminate(const Notification &)
{
    // Destroyed after the delivery in progress returns.
    QTimer::singleShot(0, [] { releaseDefaultManager(); });
}

} // namespace tbv
