// The model manager's commands on selected messages: marks, sender lists, colours, deferral, and the
// requests to the pipeline's junk filter (queue 0), message analyser (3) and auto-filer (4).
#include "models/ModelManager.h"

#include "core/ContactsStore.h"
#include "core/Log.h"
#include "core/StringAdditions.h"
#include "core/ModelNotifications.h"
#include "core/MessageRepresentation.h"
#include "core/SessionCommands.h"
#include "core/URLAdditions.h"
#include "database/MailQueueService.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "database/SQLDatabase.h"
#include "database/Transaction.h"
#include "models/AccountSessionLink.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/MailboxDirectory.h"
#include "models/ModelOperations.h"
#include "models/SharedSessionLink.h"
#include "platform/Localized.h"
#include "platform/ThreadChecks.h"
#include "platform/UrlString.h"

#include <QHash>
#include <QSet>

#include <optional>

namespace tbv {

namespace {

// These numbers go to addMessage as the queue argument, so they must stay equal to the pipeline's
// own numbering. The plain enum lets them convert to int without a cast.
enum : int { kJunkQueue = 0, kAnalyserQueue = 3, kAutofileQueue = 4 };


// Each request built in this file names its action under this one key, next to whatever parameters
// that action needs.
QString actionKey() { return QStringLiteral("action"); }

// One queue entry per message, all with the same parameters. Null messages are skipped, and
// without a mail manager the whole call does nothing. The ahead flag is handed on unchanged; of
// the callers here only autofileClassifyItems sets it.
void queueEach(const QList<TBVMessagePtr> &messages, int queue, const QVariantMap &parameters, bool ahead = false)
{
    const auto manager = MailQueueService::defaultMailManager();
    if (!manager)
        return;
    for (const TBVMessagePtr &m : messages)
        if (m)
            manager->addMessage(m->uid(), queue, parameters, ahead);
}

// For requests about a mailbox or an account rather than a message: uid 0 stands in the message's
// place, and the subject travels in the parameters.
void queueOne(int queue, const QVariantMap &parameters)
{
    if (const auto manager = MailQueueService::defaultMailManager())
        manager->addMessage(0, queue, parameters, false);
}

// Reduces the messages to plain numbers, so that work on the operations thread need not touch the
// message objects. Null messages and uids of 0 or less drop out, while order and duplicates stay:
// uids 7, 0, 9 give 7, 9. The order matters, because a toggle of a sender list follows the first
// row found.
QList<qint64> uidsOf(const QList<TBVMessagePtr> &messages)
{
    QList<qint64> uids;
    for (const TBVMessagePtr &m : messages)
        if (m && m->uid() > 0)
            uids << m->uid();
    return uids;
}

// The rows of the messages, read on the caller's (the operations') connection.
template <typename Fn> void forEachRow(const QList<qint64> &uids, SQLDatabase *db, Fn fn)
{
    if (!db)
        return;
    // A uid whose row is gone is passed over silently. The reference lasts only for the one call
    // of fn, so fn must not keep the bare pointer it gets.
    for (const qint64 uid : uids)
        if (const tbv::Ref<SQLMessage> row = SQLMessage::getObjectWithUID(uid, db))
            fn(row.get());
}

// The flags are refreshed from the database before they are read, since an earlier write for
// another row may have changed them for the same sender.
ModelManager::SenderLists listsOf(SQLMessage *row, SQLDatabase *db)
{
    row->refreshSenderWhiteBlacklistFlagsFromDb(db);
    return {row->isSenderWhitelisted(), row->isSenderBlacklisted()};
}

// The sender lists' flags the menus last asked for, by message (main thread only). An entry made
// stale by a change of messages keeps answering until the fresh one arrives.
struct KnownLists {
    ModelManager::SenderLists lists;
    bool known = false; // lists holds an answer
    bool fresh = false; // no change of messages since
    bool asked = false; // a read is under way
};
// There is no lock here, hence the main thread rule. An insertion may move the entries of a QHash,
// so look an entry up again rather than hold a reference across code that can add one.
QHash<qint64, KnownLists> &knownLists()
{
    static QHash<qint64, KnownLists> known;
    return known;
}

enum class SenderList { White, Black };

// Puts the senders of the messages on the list or takes them off, in one transaction; the first
// message's flags afterwards, or nullopt when nothing was written.
std::optional<ModelManager::SenderLists> writeSenderList(const QList<qint64> &uids, SenderList list, std::optional<bool> on,
                                                         SQLDatabase *db)
{
    // An absent value in on means toggle, while true and false mean put on and take off.
    if (!db || uids.isEmpty())
        return std::nullopt;
    Transaction transaction(db);
    // For a toggle this true is only a placeholder, replaced at the first row found and before
    // anything is written.
    bool add = on.value_or(true);
    tbv::Ref<SQLMessage> first;
    forEachRow(uids, db, [&](SQLMessage *row) {
        // A toggle follows the first message's sender, as its menu item showed it.
        if (!first && !on) {
            const ModelManager::SenderLists now = listsOf(row, db);
            // The direction is settled once for the whole selection. If the first sender is on the
            // list, add becomes false and the other senders are taken off too, even those that
            // were not on it. Deciding row by row would flip a sender back when two of the
            // messages are his.
            add = !(list == SenderList::White ? now.whitelisted : now.blacklisted);
        }
        // The callback holds a bare pointer that is gone after its turn, so the row is fetched
        // again into a reference that lives past the loop, for the flags read after the commit.
        if (!first)
            first = SQLMessage::getObjectWithUID(row->uid(), db);
        if (list == SenderList::White)
            row->whitelistAllRecipientsWithSenderAddress(add, db);
        else
            row->blacklistAllRecipientsWithSenderAddress(add, db);
    });
    // No uid led to a row, so nothing was written and there is nothing to commit.
    if (!first)
        return std::nullopt;
    if (!transaction.commit()) {
        TBVLog("Sender lists: the change was rolled back");
        return std::nullopt;
    }
    // Read only after the commit succeeded, so the caller is never given flags from a change that
    // was rolled back.
    return listsOf(first.get(), db);
}

// The common path of whitelistSender, blacklistSender and toggleSenderList. The uids are taken
// here, the write runs through ModelOperations, and the table of known flags is updated in the
// callback on the main thread. With no usable uid it returns at once and done is not called; after
// a failed write done is still called, without word of the failure.
void changeSenderList(const QList<TBVMessagePtr> &messages, SenderList list, std::optional<bool> on,
                      std::function<void()> done)
{
    const QList<qint64> uids = uidsOf(messages);
    if (uids.isEmpty())
        return;
    ModelOperations::read<std::optional<ModelManager::SenderLists>>(
        [uids, list, on](SQLDatabase *db) { return writeSenderList(uids, list, on, db); },
        [first = uids.first(), done = std::move(done)](std::optional<ModelManager::SenderLists> lists) {
            // Every sender's flags may have changed; the first message's are known.
            for (KnownLists &k : knownLists())
                k.fresh = false;
            // Must follow the loop above, which would otherwise mark this new answer as stale as
            // well.
            if (lists)
                knownLists()[first] = {*lists, true, true, false};
            if (done)
                done();
        });
}

} // namespace

void ModelManager::whitelistSender(const QList<TBVMessagePtr> &messages, bool whitelist)
{
    changeSenderList(messages, SenderList::White, whitelist, {});
}

void ModelManager::blacklistSender(const QList<TBVMessagePtr> &messages, bool blacklist)
{
    changeSenderList(messages, SenderList::Black, blacklist, {});
}

// Here whitelist chooses which list is meant, not whether the sender goes on or off it as in
// whitelistSender. The nullopt leaves that to writeSenderList.
void ModelManager::toggleSenderList(const QList<TBVMessagePtr> &messages, bool whitelist, std::function<void()> done)
{
    changeSenderList(messages, whitelist ? SenderList::White : SenderList::Black, std::nullopt, std::move(done));
}

// Returns what is known now, possibly a stale answer or nullopt, and starts a read when the entry
// isn't fresh. The table is emptied when a new uid comes while it holds more than 256 entries; a
// read still under way then makes its entry anew when it answers. A caller that comes while a read
// is running does not have its own arrived called.
std::optional<ModelManager::SenderLists> ModelManager::senderLists(const TBVMessagePtr &message, std::function<void()> arrived)
{
    const qint64 uid = message ? message->uid() : 0;
    if (uid <= 0)
        return std::nullopt;
    // The menus ask about the messages selected one after another: an old answer is read again.
    if (knownLists().size() > 256 && !knownLists().contains(uid))
        knownLists().clear();
    // The lookup creates the entry if there is none. The asked flag keeps a menu that asks
    // repeatedly from starting a second read for the same message.
    if (KnownLists &known = knownLists()[uid]; !known.fresh && !known.asked) {
        known.asked = true;
        // Answered at once when the operations run on this thread: then nobody needs telling.
        auto returned = std::make_shared<bool>(false);
        ModelOperations::read<std::optional<SenderLists>>(
            [uid](SQLDatabase *db) -> std::optional<SenderLists> {
                // Both a store that can't be opened and a missing row end as nullopt, which the
                // callback treats as no answer.
                const tbv::Ref<SQLMessage> row = db ? SQLMessage::getObjectWithUID(uid, db) : tbv::Ref<SQLMessage>();
                return row ? std::optional<SenderLists>(listsOf(row.get(), db)) : std::nullopt;
            },
            [uid, returned, arrived = std::move(arrived)](std::optional<SenderLists> lists) {
                KnownLists &k = knownLists()[uid];
                // Cleared before the test for an answer, so that a failed read can be tried again
                // at the next call. The lists known before it, if any, stay in place.
                k.asked = false;
                if (!lists)
                    return;
                k.lists = *lists;
                k.fresh = k.known = true;
                // The flag is still false while read itself is running. An answer that comes that
                // early is already in the return value below, so arrived is called only for a
                // later one.
                if (*returned && arrived)
                    arrived();
            });
        *returned = true;
    }
    // Looked up after the read was started, so an answer given at once is included.
    const KnownLists &known = knownLists()[uid];
    return known.known ? std::optional<SenderLists>(known.lists) : std::nullopt;
}

// Only fresh is cleared: senderLists goes on returning the old flags and reads them again at its
// next call.
void ModelManager::forgetSenderLists()
{
    for (auto &k : knownLists())
        k.fresh = false;
}

// Works in two steps: the person is added on the operations' side, then shown in the contacts on
// the main thread. done gets an empty text on success, otherwise the error to display. A null
// message isn't turned away early; its uid 0 leads to the same error as a missing row.
void ModelManager::addSenderToContacts(const TBVMessagePtr &message, std::function<void(const QString &error)> done)
{
    struct Added {
        QString person;
        QString error;
    };
    const qint64 uid = message ? message->uid() : 0;
    ModelOperations::read<Added>(
        [uid](SQLDatabase *db) -> Added {
            const tbv::Ref<SQLMessage> row = db && uid > 0 ? SQLMessage::getObjectWithUID(uid, db) : tbv::Ref<SQLMessage>();
            if (!row)
                return {QString(), L("addSenderNoMessageText", "The message is no longer available.")};
            const auto store = ContactsStore::shared();
            if (!store)
                return {QString(), L("addSenderNoContactsText", "The contacts are not available.")};
            // The name comes from the comment part of the sender's address. If it gives fewer than
            // two parts, value() supplies empty strings instead of reading past the end.
            const QStringList names = firstNameLastNameArray(row->sender().comment());
            Added added;
            added.person = store->addSender(row->recipientOfType(kSenderBareAddress), names.value(0), names.value(1), &added.error);
            return added;
        },
        [done = std::move(done)](Added added) {
            // The contacts window shows the senders' group, or the person when there is none.
            if (!added.person.isEmpty()) {
                const auto store = ContactsStore::shared();
                ContactRecord group;
                const QString shown = store && store->findGroupNamed(QString::fromUtf8(ContactsStore::kSendersGroupName), &group)
                    ? group.uid
                    : added.person;
                const ContactsShowResult result = store ? store->show(shown) : ContactsShowResult();
                // From here the error tells about the showing, not the adding: a text can come
                // back although the person has been stored.
                added.error = result.shown ? QString() : result.error;
            }
            if (done)
                done(added.error);
        });
}

void ModelManager::markItemsAsReadUnread(const QList<TBVMessagePtr> &messages)
{
    bool anyUnread = false;
    for (const TBVMessagePtr &m : messages)
        anyUnread = anyUnread || (m && m->unseen());
    // One value holds for the whole selection: with one unread message among three, true is passed
    // for all three, and only a selection without unread ones passes false.
    TBVMessage::markMessages(messages, anyUnread, false);
}

// One junk message makes the whole selection not junk: of three with one marked, all three lose
// the mark. Only when none is junk are all marked.
void ModelManager::markItemsAsJunkNotJunk(const QList<TBVMessagePtr> &messages)
{
    bool anyJunk = false;
    for (const TBVMessagePtr &m : messages)
        anyJunk = anyJunk || (m && m->junk());
    const bool junk = !anyJunk;
    // Checked before any flag is touched, so that messages don't change on screen without a
    // request in the queue to match.
    const auto manager = MailQueueService::defaultMailManager();
    if (!manager)
        return;
    NodeList containers;
    for (const TBVMessagePtr &m : messages) {
        if (!m)
            continue;
        // Must be taken before setJunk, since the request is to carry the flags as they were.
        const quint64 previous = m->flags();
        m->setJunk(junk);
        for (const NodePtr &c : tbvContainersForSQLMailbox(m->message().mailboxUid))
            if (!containers.contains(c))
                containers << c;
        manager->addMessage(m->uid(), kJunkQueue,
                            {{actionKey(), junk ? QStringLiteral("markAsJunk") : QStringLiteral("markAsNotJunk")},
                             {QStringLiteral("previousFlags"), qulonglong(previous)}});
    }
    // Once for all messages, after the loop has gathered each container a single time, and before
    // the notification, so that its observers don't meet the old cached items.
    removeCachedItemsForTBVContainers(containers);
    QVariantList list;
    for (const TBVMessagePtr &m : messages)
        list << QVariant::fromValue(NodePtr(m));
    post(kModelManagerDidChangeMessagesJunkStatus, {{QString::fromLatin1(kJunkStatusMessagesKey), list}});
}

// Leaves the messages' flags alone, unlike markItemsAsJunkNotJunk; it only asks the filter to
// judge them.
void ModelManager::runJunkMailFilterOnItems(const QList<TBVMessagePtr> &messages)
{
    queueEach(messages, kJunkQueue, {{actionKey(), QStringLiteral("scanAndClassify")}});
}

void ModelManager::autofileLearnItems(const QList<TBVMessagePtr> &messages, int mailbox)
{
    queueEach(messages, kAutofileQueue, {{actionKey(), QStringLiteral("learn")}, {QStringLiteral("mailbox"), qint64(mailbox)}});
}

// Carries both mailboxes in one request, so that the old and the new place of a message reach the
// auto-filer together.
void ModelManager::autofileRelearnItems(const QList<TBVMessagePtr> &messages, int mailbox, int oldMailbox)
{
    queueEach(messages, kAutofileQueue,
              {{actionKey(), QStringLiteral("relearn")},
               {QStringLiteral("mailbox"), qint64(mailbox)},
               {QStringLiteral("oldmailbox"), qint64(oldMailbox)}});
}

void ModelManager::autofileUnlearnItems(const QList<TBVMessagePtr> &messages, int mailbox)
{
    queueEach(messages, kAutofileQueue, {{actionKey(), QStringLiteral("unlearn")}, {QStringLiteral("mailbox"), qint64(mailbox)}});
}

// Sent ahead, unlike the learning requests, which take their normal turn.
void ModelManager::autofileClassifyItems(const QList<TBVMessagePtr> &messages, int maxClassifications,
                                         float classificationThreshold)
{
    queueEach(messages, kAutofileQueue,
              {{actionKey(), QStringLiteral("classify")},
               {QStringLiteral("maxClassifications"), maxClassifications},
               {QStringLiteral("classificationThreshold"), classificationThreshold}},
              true);
}

// The action texts here and in the next two methods differ in their use of capitals. They are data
// for the receiver of the queue, so keep them exactly as they are.
void ModelManager::autofileAddMailbox(int mailbox)
{
    queueOne(kAutofileQueue, {{actionKey(), QStringLiteral("addmailbox")}, {QStringLiteral("mailbox"), qint64(mailbox)}});
}

void ModelManager::autofileRemoveMailbox(int mailbox)
{
    queueOne(kAutofileQueue, {{actionKey(), QStringLiteral("removemailbox")}, {QStringLiteral("mailbox"), qint64(mailbox)}});
}

void ModelManager::autofileRemoveAccount(int account)
{
    queueOne(kAutofileQueue, {{actionKey(), QStringLiteral("removeAccount")}, {QStringLiteral("account"), qint64(account)}});
}

void ModelManager::autoreplyGetCandidates(const TBVMessagePtr &message, int maxCandidates)
{
    const auto manager = MailQueueService::defaultMailManager();
    if (!message || maxCandidates <= 0 || !manager)
        return;
    // Removal goes by action and not by message, so waiting requests for other messages go too and
    // the latest one replaces them. It must come before addMessage, or it would take the new
    // request away as well.
    manager->removeMessagesWithAction(QStringLiteral("getAutoreplyCandidates"), kAnalyserQueue);
    manager->addMessage(message->uid(), kAnalyserQueue,
                        {{actionKey(), QStringLiteral("getAutoreplyCandidates")},
                         {QStringLiteral("maxCandidates"), maxCandidates}},
                        true);
}

bool ModelManager::deferItems(const QList<TBVMessagePtr> &messages, int seconds)
{
    return deferUids(uidsOf(messages), seconds);
}

bool ModelManager::deferItems(const QList<tbv::Ref<SQLMessage>> &rows, int seconds)
{
    QList<qint64> uids;
    for (const auto &row : rows)
        if (row && row->uid() > 0)
            uids << row->uid();
    return deferUids(uids, seconds);
}

// Both forms of deferItems end here. All uids go in a single command, and the result is that of
// pushing it; false also comes back when no uid was usable.
bool ModelManager::deferUids(const QList<qint64> &uids, int seconds)
{
    if (uids.isEmpty())
        return false;
    QVariantList rows;
    for (const qint64 uid : uids)
        rows << uid;
    return SharedSessionLink::pushCommand(kCommandDeferMessages, {{kKeyDeferMessages, rows}, {kKeySeconds, seconds}}, kPriorityDefault);
}

void ModelManager::moveDraftToTrash(qint64 uid)
{
    assertMainThread("the accounts' mailbox URLs are read on the main thread");
    if (uid <= 0)
        return;
    // Maps each account's Drafts URL to its Trash URL. It is built here and copied into the job,
    // so the job needs no access to the accounts from the other thread.
    QHash<QString, QString> trashOfDrafts;
    if (const auto controller = MailAccountsController::sharedController())
        for (const MailAccountPtr &account : controller->accounts())
            trashOfDrafts.insert(account->urlLForDefaultMailbox(QStringLiteral("Drafts")),
                                 account->urlLForDefaultMailbox(QStringLiteral("Trash")));
    ModelOperations::run([uid, trashOfDrafts](SQLDatabase *db) {
        const tbv::Ref<SQLMessage> row = db ? SQLMessage::getObjectWithUID(uid, db) : tbv::Ref<SQLMessage>();
        const tbv::Ref<SQLMailbox> mailbox = row ? SQLMailbox::getObjectWithUID(row->mailbox(), db) : nullptr;
        // A draft the user moved out of Drafts stays where it is.
        const QString trash = mailbox ? trashOfDrafts.value(mailbox->url().toString()) : QString();
        // Covers several cases at once: the row or its mailbox is gone, the mailbox is no
        // account's Drafts, or the account names no Trash.
        if (trash.isEmpty())
            return;
        if (const auto provider = AccountSessionProvider::shared())
            provider->move({{QStringLiteral("isCopy"), false},
                            {QStringLiteral("destinationURL"), trash},
                            {QStringLiteral("messages"), QVariantList{uid}}});
    });
}

// For a message known by its folder and its number on the server. It needs no row in the store,
// unlike moveDraftToTrash, and goes straight to the session of the account that the URL belongs
// to.
void ModelManager::moveServerMessageToTrash(const QString &folderURL, quint32 remoteID)
{
    assertMainThread("the accounts and their sessions are read on the main thread");
    if (folderURL.isEmpty() || remoteID == 0)
        return;
    const MailAccountPtr account = MailAccountsController::sharedController()->accountMatchingURL(folderURL);
    const auto link = account ? account->session() : nullptr;
    if (!link)
        return;
    link->pushCommand(kCommandMoveMessages,
                      {{kKeyMailbox, MailboxRow::pathForURL(folderURL)},
                       {kKeyDestMailbox, MailboxRow::pathForURL(account->urlLForDefaultMailbox(QStringLiteral("Trash")))},
                       {kKeyRemoteIDs, QVariantList{remoteID}}},
                      kPriorityDefault, false, {}, {});
}

// True means that the command was handed to the session, not that the folder is empty yet.
bool ModelManager::emptyTrash(const MailAccountPtr &account)
{
    assertMainThread("the accounts and their sessions are read on the main thread");
    const std::shared_ptr<AccountSessionLink> session = account ? account->session() : nullptr;
    const QString trash = account ? account->urlLForDefaultMailbox(QStringLiteral("Trash")) : QString();
    if (!session || trash.isEmpty())
        return false;
    session->pushCommand(QString(kCommandEmptyFolder), {{QString(kKeyMailbox), mailboxPathForURL(UrlString(trash))}},
                         kPriorityDefault, false, {}, {});
    return true;
}

// False means that nothing was sent and done will never be called. After true, the outcome comes
// through done, where ok stands for an error code of 0.
bool ModelManager::fetchMessageText(const MailAccountPtr &account, qint64 uid, quint32 remoteID,
                                    std::function<void(bool ok)> done)
{
    assertMainThread("the accounts and their sessions are read on the main thread");
    const std::shared_ptr<AccountSessionLink> session = account ? account->session() : nullptr;
    if (!session)
        return false;
    session->pushCommand(kCommandFetchMessage,
                         {{kKeyMessageURL, QString()},
                          {kKeyMessageUID, uid},
                          {kKeyRemoteUID, qint64(remoteID)},
                          {kKeyRepresentation, int(RepText)},
                          {kKeyFetchInGroup, true}},
                         kPriorityDisplayFetch, false, {}, [done = std::move(done)](const SessionCommandResult &result) {
                             if (done)
                                 done(result.errorCode == 0);
                         });
    return true;
}

// The choice between background and foreground holds for all the messages, and a failed commit
// leaves all of them as they were. The caller isn't told; the failure only goes to the log.
void ModelManager::setColor(const QString &color, const QList<TBVMessagePtr> &messages, bool background)
{
    const QList<qint64> uids = uidsOf(messages);
    if (uids.isEmpty())
        return;
    // One transaction; the store announces the changed rows at its commit.
    ModelOperations::run([uids, color, background](SQLDatabase *db) {
        if (!db)
            return;
        Transaction transaction(db);
        forEachRow(uids, db, [&](SQLMessage *row) {
            if (background)
                row->setBackgroundColor(color, db);
            else
                row->setForegroundColor(color, db);
        });
        if (!transaction.commit())
            TBVLog("Message colours: the change was rolled back");
    });
}

} // namespace tbv
