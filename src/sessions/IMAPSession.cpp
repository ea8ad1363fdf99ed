/*
 * Turns requests for an IMAP account into queued commands and runs them on one worker thread
 * against the server and the row store. The request methods build a command with its parameters
 * and priority and push it; dispatchCommand later picks the handler on the worker. Flag changes
 * the server announces come back through the executor's flag sink into mergeServerFlags.
 * m_executor and m_store are set up in workerThreadInitialization and given up in
 * workerThreadFinalize, so code for other threads, such as changeMessageFlags, opens a store of
 * its own. Further methods translate between folder names, paths and mailbox URLs.
 */
#include "sessions/IMAPSession.h"

#include "core/ErrorCodes.h"
#include "core/FolderLayoutKeys.h"
#include "core/Log.h"
#include "core/NotificationNames.h"
#include "core/SessionCommands.h"
#include "platform/Localized.h"
#include "sessions/ImapFetch.h"
#include "sessions/ImapFlagBatch.h"
#include "sessions/SpecialUseFolders.h"
#include "sessions/ImapFolderCommands.h"
#include "sessions/ImapFolderList.h"
#include "sessions/ImapMessageUpdate.h"
#include "sessions/RemoteImapCommandManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <atomic>
#include <map>
#include <mutex>

namespace tbv::sessions {

IMAPSession::IMAPSession(std::shared_ptr<SessionAccount> account, Services services, bool startScheduledWork)
    : AccountSession(std::move(account), startScheduledWork), m_services(std::move(services)),
      m_idle([this] { updateMessages(CClientSession::pathFromCClientMailbox("INBOX", '/')); })
{
    if (m_services.cache && m_services.store) {
        // The cache check runs once, on the creating thread, with a store of its own.
        if (std::shared_ptr<SessionStore> store = m_services.store(); store && store->open())
            checkCacheValidity(m_services.cache.get(), this->account()->urlString(), store->creationStamp());
    }
    // One worker only: m_executor, m_store and m_fetchBatch exist once per session, and a second
    // worker would overwrite those of the first.
    setNumberOfSessionThreads(1);
}

IMAPSession::~IMAPSession()
{
    // The worker has to end here, while this class's members and overrides still exist. In the
    // base destructor a virtual call such as workerThreadFinalize would no longer reach this
    // class.
    terminateForDestruction();
}

// Says whether path lies below root once links and ".." are resolved. A root that does not exist
// contains nothing, and root is not inside itself. A path that does not exist yet has no canonical
// form, so its cleaned absolute form is compared. The added slash keeps "/cache2/a" from counting
// as inside "/cache".
bool IMAPSession::pathIsInside(const QString &root, const QString &path)
{
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty())
        return false;
    QString candidate = QFileInfo(path).canonicalFilePath();
    if (candidate.isEmpty())
        candidate = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return candidate.startsWith(canonicalRoot + u'/');
}

// Ties the account's cache folder to the messages.db it was filled from by a stamp file holding
// the database's creation value. An equal stamp leaves the folder alone and a different or
// unreadable one empties it. A folder without a stamp file keeps its content and is stamped.
// Without a creation value nothing is checked.
void IMAPSession::checkCacheValidity(SessionMessageCache *cache, const QString &accountURL,
                                     std::optional<quint32> creation)
{
    if (!cache || !creation)
        return;
    const QString folder = cache->cacheFolderPathForMailbox(accountURL);
    // The folder may be removed with all its content further down, so an empty path or one outside
    // the cache root must stop here.
    if (folder.isEmpty() || !pathIsInside(cache->cacheRoot(), folder))
        return;
    // The lowest byte comes first whatever the machine's own byte order: 0x01020304 is stored as
    // 04 03 02 01.
    QByteArray stamp(4, '\0');
    for (int i = 0; i < 4; ++i)
        stamp[i] = char((*creation >> (8 * i)) & 0xFF);
    QFile file(folder + QStringLiteral("/.cachevalidity"));
    if (file.exists()) {
        if (file.open(QIODevice::ReadOnly) && file.read(4) == stamp)
            return;
        // The stamp file lies in the folder about to be removed, and the same object is opened
        // again for writing below, so it has to be closed first.
        file.close();
        // messages.db was made anew: the old cache files belong to rows that no longer exist.
        QDir(folder).removeRecursively();
    }
    QDir().mkpath(folder);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(stamp);
}

// --- constructors (any thread) ---

namespace {

// Shows the command in the activity display until it completes.
TaskCommandRef withTask(TaskCommandRef command, const QString &label)
{
    TaskManager::defaultTaskManager().addTask(Task::TaskInfoForLabel(label, command));
    return command;
}

} // namespace

TaskCommandRef IMAPSession::getServerCapabilities(TaskCompletion completion, const QVariant &context)
{
    // The handler also loads the namespaces, which nameSpaceForType needs for types other than 0.
    return pushCommand(withTask(newCommand(kCommandCapabilities, {}, std::move(completion), context),
                                L("gettingServerCapabilitiesLabel", "Getting server capabilities")),
                       kPriorityCapabilities, true);
}

TaskCommandRef IMAPSession::updateMailboxes(TaskCompletion completion, const QVariant &context)
{
    return pushCommand(withTask(newCommand(kCommandUpdateMailboxes, {{kKeyAccount, account()->urlString()}},
                                           std::move(completion), context),
                                L("updatingMailboxesLabel", "Updating Folders")),
                       kPriorityUpdateMailboxes, false);
}

TaskCommandRef IMAPSession::updateMessages(const QString &mailbox, bool forceFullUpdate,
                                             TaskCompletion completion, const QVariant &context)
{
    QVariantMap parameters{{kKeyMailbox, mailbox}};
    if (forceFullUpdate)
        parameters.insert(kKeyFullUpdate, true);
    return pushCommand(withTask(newCommand(kCommandUpdateMessages, parameters, std::move(completion), context),
                                L("updatingMessagesLabel", "Updating Messages")),
                       kPriorityUpdateMessages, false);
}

TaskCommandRef IMAPSession::getNewMessages(bool userAction, TaskCompletion completion,
                                             const QVariant &context)
{
    // This is the same command as in updateMessages, so both end in ImapMessageUpdate; the two
    // extra parameters tell it what kind of update is wanted.
    QVariantMap parameters{{kKeyMailbox, QStringLiteral("INBOX")}, {kKeyNewMessages, true}, {kKeyUserAction, userAction}};
    return pushCommand(withTask(newCommand(kCommandUpdateMessages, parameters, std::move(completion), context),
                                L("updatingMessagesLabel", "Updating Messages")),
                       kPriorityUpdateMessages, false);
}

TaskCommandRef IMAPSession::addMessageFlags(qint64 messageRow, qint64 flags, TaskCompletion completion)
{
    TBVLog("add flags: %lld for message %lld", (long long)flags, (long long)messageRow);
    return changeMessageFlags(messageRow, flags, true, std::move(completion));
}

TaskCommandRef IMAPSession::removeMessageFlags(qint64 messageRow, qint64 flags, TaskCompletion completion)
{
    TBVLog("remove flags: %lld for message %lld", (long long)flags, (long long)messageRow);
    return changeMessageFlags(messageRow, flags, false, std::move(completion));
}

TaskCommandRef IMAPSession::changeMessageFlagsInBackground(qint64 messageRow, qint64 flags, bool add)
{
    // The priority does more than order the queue: changeMessageFlags reads it as the sign that
    // the caller may have changed the row already. No completion is given, but a refusal is still
    // taken back and announced.
    return changeMessageFlags(messageRow, flags, add, {}, kPriorityBackgroundFlags);
}

namespace {

// How many changes of marks each session has made that have not completed yet: a refusal told
// while more are on their way belongs to the same burst.
std::shared_ptr<std::atomic<int>> pendingMarkChanges(const IMAPSession *session)
{
    static std::mutex lock;
    static std::map<const IMAPSession *, std::weak_ptr<std::atomic<int>>> counters;
    std::lock_guard guard(lock);
    // The map holds weak pointers, so a counter lives only while a change still holds it. Once the
    // last completion is gone, the next change starts again from 0.
    std::shared_ptr<std::atomic<int>> counter = counters[session].lock();
    if (!counter) {
        counter = std::make_shared<std::atomic<int>>(0);
        counters[session] = counter;
    }
    return counter;
}

} // namespace

// Changes the marks in the local row first and then queues the command for the server; the wrapped
// completion undoes the row if the server refuses. The store is opened for this call because the
// method can run outside the worker. The result is null, and completion is not called, when the
// message has no row or its mailbox is not one of this account's.
TaskCommandRef IMAPSession::changeMessageFlags(qint64 messageRow, qint64 flags, bool add,
                                                 TaskCompletion completion, unsigned priority)
{
    std::shared_ptr<SessionStore> store = m_services.store ? m_services.store() : nullptr;
    qint64 mailboxID = 0;
    std::optional<StoredMessage> message = store && store->open() ? store->message(messageRow, &mailboxID) : std::nullopt;
    if (!message)
        return nullptr;
    // The marks this change really makes: a refusal takes back only these.
    const qint64 changed = add ? flags & ~message->flags : flags & message->flags;
    // The completion holds the session weakly, so a queued command does not keep its own session
    // alive. It copies the source of stores as well, so the row can be restored even when the
    // session is gone.
    std::weak_ptr<AccountSession> weak = weak_from_this();
    std::shared_ptr<std::atomic<int>> pending = pendingMarkChanges(this);
    // Counted before the command is pushed, since its completion may run on the worker before this
    // method returns.
    ++*pending;
    // A store is one thread's: the completion runs on another and opens its own.
    TaskCompletion undoRefused = [weak, pending, storeSource = m_services.store, messageRow, changed, add, completion](TaskCommand *c) {
        // The count goes down for success and abort too; otherwise later refusals would go on
        // reporting that more are on their way.
        const bool more = --*pending > 0;
        // An abort is not an answer from the server, so the row keeps the marks the user asked
        // for.
        if (c->error() != 0 && c->error() != kErrorAborted) {
            const QString text = sessionFailureText(c->error(), c->errorMessage());
            TBVLog("The marks of message %lld did not reach the server: %s", (long long)messageRow, qPrintable(text));
            // The row says what the server holds, as the next synchronisation would find it.
            std::shared_ptr<SessionStore> store = changed && storeSource ? storeSource() : nullptr;
            qint64 mailbox = 0;
            // The row is read again because it may have changed since the request. Example: a row
            // with flags 1 is asked to add 3, so changed is 2. If 8 was set in the meantime, the
            // row holds 11 and goes back to 9: the old 1 and the new 8 both stay.
            if (std::optional<StoredMessage> now = store && store->open() ? store->message(messageRow, &mailbox) : std::nullopt)
                if (!store->setFlags(messageRow, add ? now->flags & ~changed : now->flags | changed))
                    TBVLog("Could not restore the flags of message %lld", (long long)messageRow);
            if (auto session = weak.lock()) {
                static_cast<IMAPSession *>(session.get())->postOnMain(kMessageFlagsRefusedNotification,
                                    {{QString::fromLatin1(kMessageFlagsRefusedRowKey), messageRow},
                                     {QString::fromLatin1(kMessageFlagsRefusedTextKey), text},
                                     {QString::fromLatin1(kMessageFlagsRefusedMoreKey), more}});
            }
        }
        // The caller's completion comes after the undo, so it finds the row already restored.
        if (completion)
            completion(c);
    };
    // The row changes at once, before the command is queued: a refusal answered before this
    // thread wrote the row would find nothing to take back, and the mark would stay. A background
    // stage has changed the row already and saves it with its next batch: no commit (and no notice
    // to the windows) for each message it scans.
    const qint64 wanted = add ? message->flags | flags : message->flags & ~flags;
    if (!(priority == kPriorityBackgroundFlags && wanted == message->flags) && !store->setFlags(messageRow, wanted))
        TBVLog("Could not store the flags of message %lld", (long long)messageRow);
    TaskCommandRef command;
    // The command names its mailbox by path, so the row's mailbox id is looked up among the
    // account's mailboxes. It carries all the flags asked for, while the undo above works only
    // with those that changed in the row.
    for (const StoredMailbox &m : store->mailboxesForAccount(account()->objectID()))
        if (m.id == mailboxID)
            command = pushCommand(newCommand(add ? kCommandAddFlags : kCommandRemoveFlags,
                                              {{kKeyMailbox, pathForMailboxURL(m.url)},
                                               {kKeyMessageUID, qulonglong(message->remoteID)},
                                               {kKeyFlags, flags}},
                                              undoRefused),
                                  priority, false);
    if (!command)
        --*pending; // nothing went to the server
    return command;
}

TaskCommandRef IMAPSession::folderCommand(const QString &command, const QVariantMap &parameters,
                                            TaskCompletion completion)
{
    return pushCommand(newCommand(command, parameters, std::move(completion)), kPriorityDefault, false);
}

// --- URLs and namespaces ---

QString IMAPSession::nameSpaceForType(int type) const
{
    // Until the namespaces have been read, only type 0 can be answered, and only from a known
    // folder layout; any other case gives an empty string. The same empty string stands for a type
    // without an entry, so callers cannot tell the two apart.
    if (!m_haveNamespaces) {
        // The personal one is learnt with the account's folder layout before any mailbox is named.
        if (type == 0 && account() && account()->serverLayout().known())
            return account()->serverLayout().prefix;
        TBVLog("### ERROR: you should first update the mailboxes before being able to retrieve a namespace");
        return QString();
    }
    const QVariantList entry = m_namespaces.value(type).toList();
    if (entry.isEmpty())
        return QString();
    const QVariantMap first = entry.first().toMap();
    const QString delimiter = first.value(kKeyDelimiter).toString();
    // With a delimiter other than "/", a slash is part of a folder's name and is encoded before
    // the delimiter is turned into "/". So with ".", "INBOX." becomes "INBOX/" and "a/b." becomes
    // "a%2Fb/"; the other order would make the two kinds of slash look alike.
    const QByteArray keep = delimiter == QLatin1String("/") ? "/" : "";
    QString name = QString::fromUtf8(QUrl::toPercentEncoding(first.value(kKeyName).toString(), keep, "?&="));
    if (!delimiter.isEmpty() && delimiter != QLatin1String("/"))
        name.replace(delimiter, QStringLiteral("/"));
    return name;
}

// Finds the folder for a role, the first match winning: the fixed INBOX, the account's own
// assignment, the folder the server marks, the sync folder's special path, and last the plain name
// in the personal namespace. The assignment is returned as it is, while the others are put behind
// the account URL.
QString IMAPSession::urlLForDefaultMailbox(const QString &name) const
{
    if (name.isNull() || !account())
        return QString();
    if (name == QLatin1String("Inbox"))
        return account()->urlString() + QStringLiteral("INBOX");
    const QString assigned = account()->mailboxForSpecialFolder(name);
    if (!assigned.isEmpty())
        return assigned;
    // The folder the server marks for the role, whatever its name ("INBOX.Sent Items").
    const QString marked = specialUseFolders(account()->urlString()).value(name);
    if (!marked.isEmpty())
        return account()->urlString() + marked;
    if (name == RemoteImapCommandManager::syncFolderName())
        return account()->urlString()
               + RemoteImapCommandManager::syncFolderPath({account()->serverLayout().separator, nameSpaceForType(0)});
    // With the prefix "INBOX/" the name "Sent" gives the account URL followed by "INBOX/Sent".
    return account()->urlString() + nameSpaceForType(0) + name;
}

QString IMAPSession::getMailboxURLForIMAPMailbox(const QByteArray &name, const QString &delimiter) const
{
    // Only the first character of the delimiter counts, and "/" stands in when the server gave
    // none.
    const char d = delimiter.isEmpty() ? '/' : delimiter.at(0).toLatin1();
    return account()->urlString() + CClientSession::pathFromCClientMailbox(name, d);
}

QString IMAPSession::pathForMailboxURL(const QString &url) const
{
    // Takes the account URL off the front, so that "INBOX/Sent/" behind it becomes "INBOX/Sent". A
    // string that does not start with the account URL is taken to be a path already and loses only
    // its trailing slashes.
    const QString base = account()->urlString();
    QString path = url.startsWith(base) ? url.mid(base.size()) : url;
    while (path.endsWith(u'/'))
        path.chop(1);
    return path;
}

// --- worker ---

void IMAPSession::workerThreadInitialization(SessionWorkerContext &context)
{
    auto executor = std::make_unique<CClientSession>(this, account());
    // The plain pointer is taken before ownership moves to the context below. It is valid only
    // until workerThreadFinalize clears it.
    m_executor = executor.get();
    // Made here, on the worker, because a store belongs to the thread that opens it.
    m_store = m_services.store ? m_services.store() : nullptr;
    m_executor->setFlagSink([this](const QString &path, const std::vector<MailFlagChange> &changes, long long mask) {
        mergeServerFlags(path, changes, mask);
    });
    setExecutor(context, std::move(executor));
}

void IMAPSession::mergeServerFlags(const QString &path, const std::vector<MailFlagChange> &changes, long long mask)
{
    if (!m_store || !m_store->open())
        return;
    // The sink names the mailbox by path, while the store knows it by full URL. Flags for a
    // mailbox without a row are dropped.
    std::optional<StoredMailbox> mailbox = m_store->mailboxForURL(account()->urlString() + path);
    if (!mailbox)
        return;
    QList<ServerFlags> announced;
    announced.reserve(qsizetype(changes.size()));
    for (const MailFlagChange &c : changes)
        announced.append({quint32(c.uid), c.flags});
    // One transaction covers all changes of this announcement, so they are committed together and
    // not message by message.
    SessionStore::Transaction transaction(*m_store);
    m_store->mergeServerFlags(mailbox->id, announced, mask);
    // The server keeps the flags: a merge that did not reach the disk comes again next time (the
    // check that brought it stores no mod-sequence).
    if (!transaction.commit()) {
        m_flagMergeFailed = true;
        TBVLog("Could not store the server's flags for %s", qPrintable(path));
    }
}

void IMAPSession::workerThreadFinalize(SessionWorkerContext &context)
{
    Q_UNUSED(context);
    // The order matters: m_idle still needs the executor, and the open fetch batch is committed
    // before the store is released. The executor itself belongs to the context, so only the
    // pointer is cleared.
    m_idle.finish(m_executor);
    endFetchBatch();
    m_executor = nullptr;
    m_store.reset();
}

void IMAPSession::endFetchBatch()
{
    if (!m_fetchBatch)
        return;
    // The files are whole either way: only what the rows learnt from them (attachment mark, reply
    // link, date received) is missing when this fails.
    if (!m_fetchBatch->commit())
        TBVLog("The row updates of the fetched messages were not saved");
    // The batch is dropped after a failed commit too, so the same updates are not tried again.
    m_fetchBatch.reset();
}

bool IMAPSession::workerThreadIdle(SessionWorkerContext &context)
{
    // A pause in the work ends the batch, so row updates do not wait for the next command to be
    // saved.
    endFetchBatch();
    // The base class goes first, and when it returns false IDLE is not entered.
    if (!AccountSession::workerThreadIdle(context))
        return false;
    if (m_executor)
        m_idle.whenIdle(*m_executor, *account());
    return true;
}

// Mode 1 asks for cycles whatever the account's settings are; in mode 0 only an account with a
// negative inbox interval does. With another mode, or without an executor, the worker needs none.
bool IMAPSession::workerWantsIdleCycles(SessionWorkerContext &context)
{
    Q_UNUSED(context);
    // Waiting in IDLE reads the server's words each cycle; an account set for IDLE tries it
    // (again) a while after the last command.
    return m_executor && (m_idle.mode() == 1 || (m_idle.mode() == 0 && account()->updateInboxInterval() < 0));
}

IMAPSession::Handler IMAPSession::handlerFor(const QString &name)
{
    // The table is built once and shared by all sessions, so the entries take the session as an
    // argument and must not capture one. A name that is not listed gives an empty handler, which
    // dispatchCommand takes as the sign to ask the base class.
    static const QHash<QString, Handler> handlers{
        {kCommandCapabilities, [](IMAPSession &s, const TaskCommandRef &c) { s.commandServerCapabilities(c); }},
        {kCommandRemoteCommands, [](IMAPSession &s, const TaskCommandRef &c) { s.commandRemoteCommands(c); }},
        {kCommandUpdateMailboxes, [](IMAPSession &s, const TaskCommandRef &c) { ImapFolderList(s, c).update(); }},
        {kCommandUpdateMessages,
         [](IMAPSession &s, const TaskCommandRef &c) {
             ImapMessageUpdate(s, c, ImapMessageUpdate::Request::fromParameters(c->parameters())).run();
         }},
        {kCommandFetchMessage, [](IMAPSession &s, const TaskCommandRef &c) { ImapFetch(s, c).run(); }},
        {kCommandFetchSection, [](IMAPSession &s, const TaskCommandRef &c) { ImapFetch(s, c).run(); }},
        {kCommandFolderExists, [](IMAPSession &s, const TaskCommandRef &c) { ImapFolderCommands(s, c).folderExists(); }},
        {kCommandCreateFolder, [](IMAPSession &s, const TaskCommandRef &c) { ImapFolderCommands(s, c).createFolder(); }},
        {kCommandCreateFolderIfNeeded,
         [](IMAPSession &s, const TaskCommandRef &c) { ImapFolderCommands(s, c).createFolderIfNeeded(); }},
        {kCommandRenameFolder, [](IMAPSession &s, const TaskCommandRef &c) { ImapFolderCommands(s, c).renameFolder(); }},
        {kCommandDeleteFolder, [](IMAPSession &s, const TaskCommandRef &c) { ImapFolderCommands(s, c).deleteFolder(); }},
        {kCommandEmptyFolder, [](IMAPSession &s, const TaskCommandRef &c) { ImapFolderCommands(s, c).emptyFolder(); }},
        {kCommandDeleteMessages,
         [](IMAPSession &s, const TaskCommandRef &c) { ImapFolderCommands(s, c).deleteMessages(); }},
        {kCommandCopyMessages, [](IMAPSession &s, const TaskCommandRef &c) { ImapFolderCommands(s, c).copyOrMove(); }},
        {kCommandMoveMessages, [](IMAPSession &s, const TaskCommandRef &c) { ImapFolderCommands(s, c).copyOrMove(); }},
        {kCommandAppend, [](IMAPSession &s, const TaskCommandRef &c) { ImapFolderCommands(s, c).append(); }},
    };
    return handlers.value(name);
}

bool IMAPSession::dispatchCommand(const TaskCommandRef &command, SessionWorkerContext &context)
{
    const QString name = command->command();
    TBVLog("IMAP dispatchCommand [%s] (priority:%u)", qPrintable(name), command->priority());
    // Only a message fetch that asks for deferred disk sync may add to the open batch. Any other
    // command ends it first, so that it finds the row updates of earlier fetches committed.
    if (!(name == kCommandFetchMessage && command->parameters().value(kKeyDeferDiskSync).toBool()))
        endFetchBatch();
    // Answered before the calls to m_idle, so a check of deferments leaves the IDLE state as it
    // is.
    if (name == kCommandCheckDeferExpire) {
        checkForDefermentExpirations();
        return true;
    }
    m_idle.beforeCommand(m_executor);
    bool handled = true;
    // The order of the cases counts: without an executor nothing can run and the command is
    // reported as not handled. A background change of flags goes to the batch before the table is
    // asked, and names the table lacks, such as the ordinary flag changes, go to the base class.
    if (!m_executor)
        handled = false;
    else if (ImapFlagBatch::isBackgroundChange(*command))
        ImapFlagBatch(*this, command).run();
    else if (const Handler handler = handlerFor(name))
        handler(*this, command);
    else
        handled = AccountSession::dispatchCommand(command, context);
    // The second argument is true only after a message update that ended without an error.
    m_idle.afterCommand(m_executor, name == kCommandUpdateMessages && command->error() == 0);
    return handled;
}

int IMAPSession::runSubCommand(const TaskCommandRef &parent, QLatin1String name, const QVariantMap &parameters,
                               QVariantMap *response)
{
    // The namespace must be written out: inside the class the plain name finds only the member
    // functions, which hide the free ones.
    return sessions::runSubCommand(m_executor, parent, name, parameters, response);
}

int IMAPSession::runSubCommand(const TaskCommandRef &parent, const TaskCommandRef &sub, const SubCommandRun &execute)
{
    return sessions::runSubCommand(m_executor, parent, sub, execute);
}

void IMAPSession::commandServerCapabilities(const TaskCommandRef &command)
{
    // The namespaces are asked for once per session. If that fails, the flag stays false and the
    // next capabilities command tries again; on success the response carries the personal prefix
    // only.
    if (!m_haveNamespaces) {
        QVariantMap response;
        if (runSubCommand(command, kCommandGetNamespaces, {}, &response) != 0)
            return;
        m_namespaces = response.value(kKeyNamespaces).toList();
        m_haveNamespaces = true;
        TBVLog("Retrieved Namespaces: %d", int(m_namespaces.size()));
    }
    command->setResponse({{kKeyNamespaces, nameSpaceForType(0)}});
}

void IMAPSession::commandRemoteCommands(const TaskCommandRef &command)
{
    // The update runs directly inside this command instead of being queued. The session has one
    // worker, busy with this command, so waiting here for a queued update would never end. Only
    // the mailbox is passed, so neither a full update nor a check for new messages alone is
    // requested.
    const auto update = [this, &command](const QString &path) {
        TaskCommandRef sub = TaskCommand::createWithCommand(kCommandUpdateMessages, {{kKeyMailbox, path}});
        command->setSubCommand(sub);
        ImapMessageUpdate(*this, sub, ImapMessageUpdate::Request::fromParameters(sub->parameters())).run();
        command->setSubCommand(nullptr);
        return sub->error() == 0;
    };
    // Without a store nothing runs, as when it cannot be opened.
    const RemoteImapCommandManager::ReplayResult result =
        m_store ? RemoteImapCommandManager::processRemoteCommands(*this, *account(), *m_store, update)
                : RemoteImapCommandManager::ReplayResult{};
    command->setResponse({{QStringLiteral("ran"), result.ran},
                          {QStringLiteral("noSyncFolder"), result.noSyncFolder},
                          {QStringLiteral("replayed"), result.replayed},
                          {QStringLiteral("skipped"), result.skipped},
                          {QStringLiteral("refused"), result.refused}});
}

} // namespace tbv::sessions
