#pragma once
// The owner of the folder tree: builds the roots and account nodes from the account records, keeps
// the message items of each folder, turns the announcements of the controllers, sessions and
// database into tree updates and its own notifications, and carries out folder commands. Main
// thread only.
#include "models/SmartFolder.h"
#include "models/TBVMessage.h"
#include "models/TBVObject.h"
#include "platform/NotificationCenter.h"

#include <QHash>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tbv {

class ModelManager
{
public:
    static ModelManager &defaultManager();
    static bool exists();
    static void releaseDefaultManager();

    // Roots and lists (built on first request).
    NodeList cachedContainers();
    NodeList tbvAccounts();
    std::shared_ptr<TBVContainer> tbvAccountsRoot();
    NodeList smtpAccounts();
    std::shared_ptr<TBVContainer> smtpAccountsRoot();
    NodeList virtualFolders();
    std::shared_ptr<TBVContainer> virtualFoldersRoot();
    NodeList smartFolders();
    std::shared_ptr<TBVContainer> smartFoldersRoot();
    std::shared_ptr<TBVAccount> localFoldersRoot();
    NodeList localFolders();
    // Two new containers for the preferences outline sharing the incoming and outgoing lists.
    NodeList prefAccounts();

    // Item cache.
    struct CacheEntry {
        NodePtr container;
        ItemList items;
    };
    const QHash<QString, CacheEntry> &cachedItems() const { return m_cachedItems; }
    const QHash<QString, quint64> &cachedItemTimeouts() const { return m_cachedItemTimeouts; }
    void clearCachedItems();
    void clearCachedItemsForContainers(const NodeList &containers, bool clearSubContainers);
    void removeItemsFromCache(const ItemList &items, TBVObject *container);
    void cleanupItemCache(quint64 now);
    NodeList tbvContainersWithCachedItemsForTBVAccount(const TBVObject *account);
    void removeCachedItemsForTBVContainers(const NodeList &containers);

    // Tree operations.
    NodeList childContainersForObject(TBVObject *node);
    ItemList childItemsForObject(TBVObject *container);
    void syncChildContainersForObject(TBVObject *node, bool fullSync);
    // The account's record was renamed: the lists show (and sort by) its new name at once.
    void accountDidChangeName(const MailAccountPtr &account);
    void syncChildItemsForObject(TBVObject *node, bool fullSync);
    void addNewContainerNamed(const QString &name, TBVObject *container);
    void setContainerSubscribed(TBVObject *container, bool subscribed);
    void moveObjects(const NodeList &objects, TBVObject *destination, bool isCopy);
    void deleteObjects(const NodeList &objects, bool immediately = false);

    // Lookups.
    NodePtr tbvObjectForTBVPath(const QString &path);
    static NodePtr tbvObjectForTBVPath(const QString &path, const NodeList &nodes);
    std::shared_ptr<TBVAccount> tbvAccountForAccount(const std::shared_ptr<ModelRecord> &record);
    std::shared_ptr<TBVAccount> newTBVAccountForAccount(const std::shared_ptr<ModelRecord> &record,
                                                        TBVObject *parent);
    NodeList tbvContainersForSQLMailbox(qint64 mailboxUid);
    static NodeList tbvContainersForSQLMailbox(qint64 mailboxUid, const NodeList &containers);
    NodePtr tbvMailboxForTBVMessage(const TBVItem &message);
    // The folder tree's object of a row id (the one its folder's list holds, or one made under that
    // folder); null when its mailbox is not in the tree or there is no such row. Reads the message
    // directory on the calling thread.
    ItemPtr tbvMessageForSQLMessageUID(qint64 uid);
    // The same for many, read on the model's operations thread: done gets the objects found (in the
    // uids' order) on the main thread while context lives; at once when that thread is not running.
    void tbvMessagesForSQLMessageUIDs(const QList<qint64> &uids, QObject *context, std::function<void(ItemList)> done);
    // The message of a row id: the folder tree's object when its folder's messages are loaded, else
    // one made from the row alone (without a parent); also while there is no default manager. Null
    // when there is no such row. Main thread. A row not held is read on MessageRowReader's thread
    // while this waits: the windows use the forms below, which never wait.
    static TBVMessagePtr messageForRowID(qint64 uid);
    // The same without waiting: done gets the message (null when there is no such row) on the main
    // thread while context lives, at once when its row is at hand.
    static void messageForRowID(qint64 uid, QObject *context, std::function<void(TBVMessagePtr)> done);
    // The messages of these row ids (in their order, those that have a row), made once their rows
    // are read off the main thread; done as above, at once (before returning) when every row is held.
    static void messagesForRowIDs(const QList<qint64> &uids, QObject *context,
                                  std::function<void(QList<TBVMessagePtr>)> done);
    // The message when its row is held (or no reader runs: then read here), else null and nothing read.
    static TBVMessagePtr heldMessageForRowID(qint64 uid);
    ItemPtr tbvMessageForSQLMessage(const MessageRef &message);
    ItemList tbvMessagesForSQLMessages(const QList<MessageRef> &messages);
    std::shared_ptr<TBVMailbox> tbvMailboxForPath(const QString &path, const MailAccountPtr &account);

    // Session callback of a subscription.
    void sessionDidSubscribeToMailbox(const SessionCommandResult &result);

    // Commands on selected messages and requests for the pipeline (ModelManagerMessages.cpp). The
    // pipeline requests are dropped while there is no mail manager.
    // The sender list commands and the colours are written on the model's operations thread (one
    // transaction each; the store's messages-changed notification announces them).
    void whitelistSender(const QList<TBVMessagePtr> &messages, bool whitelist);
    void blacklistSender(const QList<TBVMessagePtr> &messages, bool blacklist);
    // Puts the messages' senders on the list, or takes them off when the first one's sender is on
    // it already; done on the main thread once written.
    void toggleSenderList(const QList<TBVMessagePtr> &messages, bool whitelist, std::function<void()> done);
    // The sender's list flags (menus show them as check marks).
    struct SenderLists {
        bool whitelisted = false;
        bool blacklisted = false;
    };
    // As last read for the message (kept after a change of messages until read again), nullopt
    // before the first answer; a read is asked for when none is fresh, and `arrived` runs on the
    // main thread when its answer came later than this call.
    static std::optional<SenderLists> senderLists(const TBVMessagePtr &message, std::function<void()> arrived = {});
    // Adds the message's sender to the contacts (a person with the sender's names and address, in
    // the senders' group; nothing new when that person exists) and has the contacts window show
    // the group. done gets an empty text when done, else what failed in words.
    void addSenderToContacts(const TBVMessagePtr &message, std::function<void(const QString &error)> done);
    void markItemsAsReadUnread(const QList<TBVMessagePtr> &messages);
    void markItemsAsJunkNotJunk(const QList<TBVMessagePtr> &messages);
    void runJunkMailFilterOnItems(const QList<TBVMessagePtr> &messages);
    void autofileLearnItems(const QList<TBVMessagePtr> &messages, int mailbox);
    void autofileRelearnItems(const QList<TBVMessagePtr> &messages, int mailbox, int oldMailbox);
    void autofileUnlearnItems(const QList<TBVMessagePtr> &messages, int mailbox);
    void autofileClassifyItems(const QList<TBVMessagePtr> &messages, int maxClassifications,
                               float classificationThreshold);
    void autofileAddMailbox(int mailbox);
    void autofileRemoveMailbox(int mailbox);
    void autofileRemoveAccount(int account);
    void autoreplyGetCandidates(const TBVMessagePtr &message, int maxCandidates);
    // Moves a draft replaced by a newer copy to its account's Trash, unless the user moved it out of
    // Drafts. Runs with the model's operations (finished at quit, also after the window went).
    static void moveDraftToTrash(qint64 uid);
    // A server-only message (no row stands for it) moved by its UID from a folder to the Trash of
    // the account that holds the folder; nothing when none does or it has no session.
    static void moveServerMessageToTrash(const QString &folderURL, quint32 remoteID);
    // The account's Trash emptied on the server; false when the account has no session or no Trash.
    static bool emptyTrash(const MailAccountPtr &account);
    // A message's text fetched into the cache by its account's session, in the session's group of
    // display fetches; done(ok) when it ends. False, and no call of done, without a session.
    static bool fetchMessageText(const MailAccountPtr &account, qint64 uid, quint32 remoteID,
                                 std::function<void(bool ok)> done);
    // "defermsgs" on the shared session; false when no shared session took it.
    bool deferItems(const QList<TBVMessagePtr> &messages, int seconds);
    bool deferItems(const QList<tbv::Ref<SQLMessage>> &rows, int seconds);
    bool deferUids(const QList<qint64> &uids, int seconds);
    // colour: "#rrggbb" text, empty to clear.
    void setColor(const QString &color, const QList<TBVMessagePtr> &messages, bool background);
    void setTextColor(const QString &color, const QList<TBVMessagePtr> &messages) { setColor(color, messages, false); }
    void setBackgroundColor(const QString &color, const QList<TBVMessagePtr> &messages) { setColor(color, messages, true); }

    ~ModelManager();

private:
    ModelManager();
    void observe(const char *name, void (ModelManager::*handler)(const Notification &));
    void post(const char *name, const QVariantMap &userInfo);
    void clearVirtualAndSmartCaches();
    void resyncVirtualFolders();
    NodePtr nodeValue(const std::shared_ptr<TBVObject> &node) const;
    ItemPtr itemFor(const MessageRef &message, bool wholeList);
    // The same in the mailbox of that URL.
    ItemPtr itemIn(const MessageRef &message, const QString &mailboxURL, bool wholeList);
    // The folder tree's object of the message, as above.
    ItemPtr treeItemFor(const MessageRef &message);

    void onAccountAdded(const Notification &n);
    void onAccountRemoved(const Notification &n);
    void onSMTPServerAdded(const Notification &n);
    void onSMTPServerRemoved(const Notification &n);
    void onMailboxesModified(const Notification &n);
    void onMessagesChanged(const Notification &n);
    void onMailboxCountsChanged(const Notification &n);
    // Clears the cached items and counts of the containers showing the mailbox; answers them.
    NodeList forgetMessagesOfMailbox(qint64 mailbox);
    // Marks the sender lists known to the menus as to be read again.
    static void forgetSenderLists();
    void onControllerMailboxesModified(const Notification &n);
    void onSharedMailboxesModified(const Notification &n);
    // The handlers above run once the directory has read the changed rows.
    void afterMailboxesReread(const Notification &n, void (ModelManager::*apply)(const Notification &));
    void applyMailboxesModified(const Notification &n);
    void applyControllerMailboxesModified(const Notification &n);
    void applySharedMailboxesModified(const Notification &n);
    void onImporterModifiedLocalFolders(const Notification &n);
    void onTerminate(const Notification &n);

    NodeList m_cachedContainers;
    std::shared_ptr<TBVContainer> m_accountsRoot, m_smtpRoot, m_virtualRoot, m_smartRoot;
    std::shared_ptr<TBVAccount> m_localRoot;
    QHash<QString, CacheEntry> m_cachedItems;
    QHash<QString, quint64> m_cachedItemTimeouts;
    std::unique_ptr<QTimer> m_itemCacheCleanupTimer;
    std::vector<ScopedObserver> m_observers;
};

} // namespace tbv

Q_DECLARE_METATYPE(tbv::NodePtr)
Q_DECLARE_METATYPE(tbv::NodeList)
