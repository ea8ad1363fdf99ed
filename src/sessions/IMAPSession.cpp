#include "sessions/IMAPSession.h"

#include "core/ErrorCodes.h"
#include "core/Log.h"
#include "core/MailFlags.h"
#include "core/SessionCommands.h"
#include "platform/Localized.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "sessions/RemoteImapCommandManager.h"
#include "sessions/SerialWorker.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

namespace tbv::sessions {

namespace {

// Messages up to this size come whole in one request.
constexpr quint64 kWholeMessageFetchLimit = 16383;
// From this many new messages on, the headers are fetched on a second thread while the rows of
// the batch before are stored, a batch being what the mail library asks for in one request.
constexpr size_t kOverlappedFetchThreshold = 64;
constexpr size_t kOverlappedFetchBatch = 100;

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

bool isInboxPath(const QString &path)
{
    return path.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0;
}

std::vector<quint32> uidsFromData(const QByteArray &data, qulonglong count)
{
    std::vector<quint32> uids;
    const auto *p = reinterpret_cast<const quint32 *>(data.constData());
    const qulonglong available = qulonglong(data.size()) / sizeof(quint32);
    for (qulonglong i = 0; i < count && i < available && p[i]; ++i)
        uids.push_back(p[i]);
    return uids;
}

} // namespace

IMAPSession::IMAPSession(std::shared_ptr<SessionAccount> account, Services services, bool startScheduledWork)
    : AccountSession(std::move(account), startScheduledWork), m_services(std::move(services))
{
    if (m_services.cache && m_services.store) {
        // The cache check runs once, on the creating thread, with a store of its own.
        if (std::shared_ptr<SessionStore> store = m_services.store(); store && store->open())
            checkCacheValidity(m_services.cache.get(), this->account()->urlString(), store->creationStamp());
    }
    setNumberOfSessionThreads(1);
}

IMAPSession::~IMAPSession()
{
    terminateForDestruction();
}

QString IMAPSession::notificationMailboxesChanged()
{
    return QStringLiteral("TBVAccountSessionDidModifySQLMailboxesForAccount");
}

QString IMAPSession::notificationMessagesChanged()
{
    return QStringLiteral("TBVAccountSessionDidModifySQLMessagesForSQLMailbox");
}

QString IMAPSession::notificationSynchronizeMailboxes()
{
    return QStringLiteral("MailAccountSynchronizeMailMailboxesWithServerNotification");
}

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

void IMAPSession::checkCacheValidity(SessionMessageCache *cache, const QString &accountURL,
                                     std::optional<quint32> creation)
{
    if (!cache || !creation)
        return;
    const QString folder = cache->cacheFolderPathForMailbox(accountURL);
    if (folder.isEmpty() || !pathIsInside(cache->cacheRoot(), folder))
        return;
    QByteArray stamp(4, '\0');
    for (int i = 0; i < 4; ++i)
        stamp[i] = char((*creation >> (8 * i)) & 0xFF);
    QFile file(folder + QStringLiteral("/.cachevalidity"));
    if (file.exists()) {
        if (file.open(QIODevice::ReadOnly) && file.read(4) == stamp)
            return;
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

TaskCommandRef IMAPSession::changeMessageFlags(qint64 messageRow, qint64 flags, bool add,
                                                 TaskCompletion completion)
{
    std::shared_ptr<SessionStore> store = m_services.store ? m_services.store() : nullptr;
    qint64 mailboxID = 0;
    std::optional<StoredMessage> message = store && store->open() ? store->message(messageRow, &mailboxID) : std::nullopt;
    if (!message)
        return nullptr;
    TaskCommandRef command;
    for (const StoredMailbox &m : store->mailboxesForAccount(account()->objectID()))
        if (m.id == mailboxID)
            command = pushCommand(newCommand(add ? kCommandAddFlags : kCommandRemoveFlags,
                                              {{kKeyMailbox, pathForMailboxURL(m.url)},
                                               {kKeyMessageUID, qulonglong(message->remoteID)},
                                               {kKeyFlags, flags}},
                                              std::move(completion)),
                                  kPriorityFlags, false);
    // The row changes at once; the server follows when the command runs.
    if (!store->setFlags(messageRow, add ? message->flags | flags : message->flags & ~flags))
        TBVLog("Could not store the flags of message %lld", (long long)messageRow);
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
    if (!m_haveNamespaces) {
        TBVLog("### ERROR: you should first update the mailboxes before being able to retrieve a namespace");
        return QString();
    }
    const QVariantList entry = m_namespaces.value(type).toList();
    if (entry.isEmpty())
        return QString();
    const QVariantMap first = entry.first().toMap();
    const QString delimiter = first.value(kKeyDelimiter).toString();
    const QByteArray keep = delimiter == QLatin1String("/") ? "/" : "";
    QString name = QString::fromUtf8(QUrl::toPercentEncoding(first.value(kKeyName).toString(), keep, "?&="));
    if (!delimiter.isEmpty() && delimiter != QLatin1String("/"))
        name.replace(delimiter, QStringLiteral("/"));
    return name;
}

QString IMAPSession::urlLForDefaultMailbox(const QString &name) const
{
    if (name.isNull() || !account())
        return QString();
    if (name == QLatin1String("Inbox"))
        return account()->urlString() + QStringLiteral("INBOX");
    const QString assigned = account()->mailboxForSpecialFolder(name);
    if (!assigned.isEmpty())
        return assigned;
    return account()->urlString() + nameSpaceForType(0) + name;
}

QString IMAPSession::getMailboxURLForIMAPMailbox(const QByteArray &name, const QString &delimiter) const
{
    const char d = delimiter.isEmpty() ? '/' : delimiter.at(0).toLatin1();
    return account()->urlString() + CClientSession::pathFromCClientMailbox(name, d);
}

QString IMAPSession::pathForMailboxURL(const QString &url) const
{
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
    m_executor = executor.get();
    m_store = m_services.store ? m_services.store() : nullptr;
    m_executor->setFlagSink([this](const QString &path, const std::vector<MailFlagChange> &changes, long long mask) {
        if (!m_store || !m_store->open())
            return;
        std::optional<StoredMailbox> mailbox = m_store->mailboxForURL(account()->urlString() + path);
        if (!mailbox)
            return;
        QList<ServerFlags> announced;
        announced.reserve(qsizetype(changes.size()));
        for (const MailFlagChange &c : changes)
            announced.append({quint32(c.uid), c.flags});
        SessionStore::Transaction transaction(*m_store);
        m_store->mergeServerFlags(mailbox->id, announced, mask);
        // The server keeps the flags: a merge that did not reach the disk comes again next time
        // (the check that brought it stores no mod-sequence).
        if (!transaction.commit()) {
            m_flagMergeFailed = true;
            TBVLog("Could not store the server's flags for %s", qPrintable(path));
        }
    });
    setExecutor(context, std::move(executor));
}

void IMAPSession::workerThreadFinalize(SessionWorkerContext &context)
{
    Q_UNUSED(context);
    if (m_inIdleMode == 1 && m_executor) {
        m_inIdleMode = 0;
        // Not when stopping on an abort: the connection is being torn down anyway.
        if (m_executor->connection().alive() && !m_executor->connectionShouldAbort())
            m_executor->connection().idleStop();
    }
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
    m_fetchBatch.reset();
}

void IMAPSession::queueInboxUpdate()
{
    updateMessages(CClientSession::pathFromCClientMailbox("INBOX", '/'));
}

bool IMAPSession::workerThreadIdle(SessionWorkerContext &context)
{
    endFetchBatch();
    if (!AccountSession::workerThreadIdle(context))
        return false;
    if (nowSeconds() - m_idleSince <= 9 || !m_executor)
        return true;
    MailConnection &connection = m_executor->connection();
    if (m_inIdleMode == 0 && account()->updateInboxInterval() < 0) {
        if (connection.open("INBOX") && connection.ping()) {
            // \Recent stays set for as long as this connection is open: only a count that grew
            // since the last look means new mail, or IDLE would never start after the first sync.
            const unsigned long recent = connection.recentCount();
            const bool grew = recent > m_lastRecentCount;
            m_lastRecentCount = recent;
            if (grew) {
                queueInboxUpdate();
                m_idleSince = nowSeconds();
            } else if (connection.idleSupported()) {
                connection.idleStart();
                m_inIdleMode = 1;
            } else {
                m_inIdleMode = -1;
            }
        }
    } else if (m_inIdleMode == 1) {
        if (!connection.alive()) {
            m_inIdleMode = 0;
        } else if (connection.pendingBytes() >= 3) {
            connection.idleStop();
            m_inIdleMode = 0;
            queueInboxUpdate();
        }
    }
    return true;
}

bool IMAPSession::dispatchCommand(const TaskCommandRef &command, SessionWorkerContext &context)
{
    const QString name = command->command();
    TBVLog("IMAP dispatchCommand [%s] (priority:%u)", qPrintable(name), command->priority());
    if (!(name == kCommandFetchMessage && command->parameters().value(kKeyDeferDiskSync).toBool()))
        endFetchBatch();
    if (name == kCommandCheckDeferExpire) {
        checkForDefermentExpirations();
        return true;
    }
    m_idleSince = 0;
    if (m_inIdleMode == 1 && m_executor) {
        m_executor->connection().idleStop();
        m_executor->setSelectedMailbox(QString());
    }
    m_inIdleMode = -1;
    using Handler = void (IMAPSession::*)(const TaskCommandRef &);
    static const QHash<QString, Handler> handlers{
        {kCommandCapabilities, &IMAPSession::commandServerCapabilities},
        {kCommandUpdateMailboxes, &IMAPSession::commandUpdateMailboxes},
        {kCommandUpdateMessages, &IMAPSession::commandUpdateMessages},
        {kCommandFolderExists, &IMAPSession::commandFolderExists},
        {kCommandCreateFolder, &IMAPSession::commandCreateFolder},
        {kCommandRenameFolder, &IMAPSession::commandRenameFolder},
        {kCommandDeleteFolder, &IMAPSession::commandDeleteFolder},
        {kCommandDeleteMessages, &IMAPSession::commandDeleteMessages},
        {kCommandEmptyFolder, &IMAPSession::commandEmptyFolder},
        {kCommandFetchMessage, &IMAPSession::commandFetch},
        {kCommandFetchSection, &IMAPSession::commandFetch},
        {kCommandCreateFolderIfNeeded, &IMAPSession::commandCreateFolderIfNeeded},
        {kCommandCopyMessages, &IMAPSession::commandCopyOrMove},
        {kCommandMoveMessages, &IMAPSession::commandCopyOrMove},
        {kCommandAppend, &IMAPSession::commandAppend},
        {kCommandRemoteCommands, &IMAPSession::commandRemoteCommands},
    };
    bool handled = true;
    if (!m_executor)
        handled = false;
    else if (const Handler handler = handlers.value(name))
        (this->*handler)(command);
    else
        handled = AccountSession::dispatchCommand(command, context);
    // What an Inbox update just brought in no longer counts as news for the IDLE step.
    if (name == kCommandUpdateMessages && command->error() == 0 && m_executor
        && isInboxPath(m_executor->selectedMailbox()))
        m_lastRecentCount = m_executor->connection().recentCount();
    m_inIdleMode = 0;
    m_idleSince = nowSeconds();
    return handled;
}

int IMAPSession::runSubCommand(const TaskCommandRef &parent, QLatin1String name, const QVariantMap &parameters,
                               QVariantMap *response)
{
    TaskCommandRef sub = TaskCommand::createWithCommand(name, parameters);
    // As the parent's sub-command it is aborted with the parent (at once when the parent already is).
    parent->setSubCommand(sub);
    const int error = m_executor->executeCommand(sub);
    parent->setSubCommand(nullptr);
    if (response)
        *response = sub->response();
    if (error != 0) {
        parent->setError(error);
        parent->setErrorMessage(sub->errorMessage());
    }
    return error;
}

bool IMAPSession::openStore(const TaskCommandRef &command)
{
    if (m_store && m_store->open())
        return true;
    command->setError(kErrorNoDatabase);
    return false;
}

void IMAPSession::reportStoreFailure(const TaskCommandRef &command, const char *what)
{
    TBVLog("Message store: %s failed; the change was rolled back", what);
    command->setError(kErrorNoDatabase);
    command->setErrorMessage(QStringLiteral("The message store could not save the changes (%1).")
                                 .arg(QLatin1String(what)));
}

void IMAPSession::postOnMain(const QString &name, const QVariantMap &userInfo)
{
    // The account id lets each account tell its own notifications from another's.
    QVariantMap info = userInfo;
    info.insert(QStringLiteral("accountID"), account()->objectID());
    NotificationCenter::defaultCenter().postOnMainThread(name, this, info);
}

void IMAPSession::commandServerCapabilities(const TaskCommandRef &command)
{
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

// --- folder list ---

void IMAPSession::commandUpdateMailboxes(const TaskCommandRef &command)
{
    updateMailboxList(command);
}

QString IMAPSession::urlOfListedMailbox(const QVariant &entry) const
{
    const QVariantMap e = entry.toMap();
    return getMailboxURLForIMAPMailbox(e.value(kKeyName).toString().toUtf8(), e.value(kKeyDelimiter).toString());
}

std::optional<IMAPSession::ServerMailboxes> IMAPSession::listServerMailboxes(const TaskCommandRef &command)
{
    QVariantMap response;
    int error = runSubCommand(command, kCommandList, {}, &response);
    if (error != 0) {
        TBVLog("Cannot list mailboxes, err=%d", error);
        return std::nullopt;
    }
    ServerMailboxes server;
    server.listed = response.value(kKeyMailboxes).toList();
    QVariantList subscribed = server.listed;
    if (!account()->ignoreSubscribedMailboxList()) {
        QVariantMap subResponse;
        error = runSubCommand(command, kCommandListSubscribed, {}, &subResponse);
        if (error != 0) {
            TBVLog("Cannot list subscribed mailboxes, err=%d", error);
            return std::nullopt;
        }
        subscribed = subResponse.value(kKeyMailboxes).toList();
    }
    for (const QVariant &e : subscribed)
        server.subscribed.insert(urlOfListedMailbox(e));
    for (const QVariant &e : server.listed)
        if (e.toMap().value(kKeyNoSelect).toBool())
            server.noSelect.insert(urlOfListedMailbox(e));
    return server;
}

quint32 IMAPSession::flagsForNewMailbox(const QString &url, const ServerMailboxes &server) const
{
    const QString path = pathForMailboxURL(url);
    quint32 flags;
    if (isInboxPath(path)) {
        flags = kMailboxInbox | kMailboxSubscribed;
    } else {
        flags = specialMailboxFlagForPath(path, account().get());
        if (server.subscribed.count(url))
            flags |= kMailboxSubscribed;
    }
    // The mailbox of commands between installations is never shown.
    if (flags & kMailboxSync)
        flags |= kMailboxHidden;
    if (server.noSelect.count(url))
        flags |= kMailboxNoSelect;
    return flags;
}

bool IMAPSession::updateMailboxList(const TaskCommandRef &command)
{
    const std::optional<ServerMailboxes> server = listServerMailboxes(command);
    if (!server)
        return false;
    setCommandStatus(command.get(), L("SynchronizingFoldersStatus", "synchronizing folders..."));
    if (m_store && m_store->open()) {
        const std::optional<MailboxRowChanges> changes = refreshListedRows(command, *server);
        if (!changes || !addAndRemoveRows(command, *server, *changes))
            return false;
    }
    postOnMain(notificationMailboxesChanged(), {{kKeyAccount, account()->urlString()}});
    return true;
}

// Rows of listed mailboxes get their subscription and special bits recomputed (the other bits are
// kept) and are saved at once; what is left to add and to remove is answered.
std::optional<IMAPSession::MailboxRowChanges> IMAPSession::refreshListedRows(const TaskCommandRef &command,
                                                                           const ServerMailboxes &server)
{
    QList<StoredMailbox> rows = m_store->mailboxesForAccount(account()->objectID());
    std::vector<bool> consumed(size_t(rows.size()), false);
    MailboxRowChanges changes;
    for (const QVariant &entry : server.listed) {
        const QString url = urlOfListedMailbox(entry);
        const QString path = pathForMailboxURL(url);
        changes.hasInbox = changes.hasInbox || isInboxPath(path);
        qsizetype match = 0;
        while (match < rows.size() && (consumed[size_t(match)] || rows[match].url != url))
            ++match;
        if (match == rows.size()) {
            changes.added.push_back(url);
            continue;
        }
        consumed[size_t(match)] = true;
        StoredMailbox &row = rows[match];
        quint32 flags = row.flags & kMailboxKeptOnSync & ~quint32(kMailboxNoSelect);
        if (server.noSelect.count(url))
            flags |= kMailboxNoSelect;
        flags |= isInboxPath(path) ? quint32(kMailboxInbox | kMailboxSubscribed)
                                   : specialMailboxFlagForPath(path, account().get());
        if (server.subscribed.count(url))
            flags |= kMailboxSubscribed;
        if (flags == row.flags)
            continue;
        row.flags = flags;
        if (!m_store->saveMailbox(row)) {
            reportStoreFailure(command, "saving a mailbox row");
            return std::nullopt;
        }
    }
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (!consumed[size_t(i)])
            changes.unlisted << rows[i];
    return changes;
}

// New mailboxes become rows and unlisted rows go, in one transaction.
bool IMAPSession::addAndRemoveRows(const TaskCommandRef &command, const ServerMailboxes &server,
                                   const MailboxRowChanges &changes)
{
    SessionStore::Transaction transaction(*m_store);
    for (const QString &url : changes.added) {
        const quint32 flags = flagsForNewMailbox(url, server);
        TBVLog("MAILBOX SYNC - ADD %s [flags=%x]", qPrintable(url), flags);
        if (m_store->createMailbox(url, account()->objectID(), flags) <= 0) {
            reportStoreFailure(command, "adding a mailbox row");
            return false;
        }
    }
    // A listing without INBOX (or an empty one) is not believed: removing a row removes all of
    // its messages, so rows go only when a complete listing no longer has them.
    if (changes.hasInbox) {
        for (const StoredMailbox &row : changes.unlisted) {
            TBVLog("MAILBOX SYNC - REMOVE %s", qPrintable(row.url));
            if (!m_store->removeMailbox(row.id)) {
                reportStoreFailure(command, "removing a mailbox row");
                return false;
            }
        }
    } else {
        TBVLog("MAILBOX SYNC - listing without INBOX (%d entries): no mailbox removed", int(server.listed.size()));
    }
    if (!transaction.commit()) {
        reportStoreFailure(command, "the mailbox list update");
        return false;
    }
    return true;
}

// --- message update ---

IMAPSession::MessageUpdate IMAPSession::MessageUpdate::fromParameters(const QVariantMap &p)
{
    MessageUpdate update;
    update.mailbox = p.value(kKeyMailbox).toString();
    if (update.mailbox.isEmpty())
        update.mailbox = QStringLiteral("INBOX");
    update.userAction = p.value(kKeyUserAction).toBool();
    // "Get new mail" by the user lists everything unless the caller decided.
    update.forceFull = p.contains(kKeyFullUpdate) ? p.value(kKeyFullUpdate).toBool() : update.userAction;
    return update;
}

void IMAPSession::AddResult::markCommitted()
{
    m_committedRows = newRows.size();
    m_committedUnseen = unseenInbox.size();
}

void IMAPSession::AddResult::dropUncommitted()
{
    newRows.resize(m_committedRows);
    unseenInbox.resize(m_committedUnseen);
}

void IMAPSession::commandUpdateMessages(const TaskCommandRef &command)
{
    updateMessages(command, MessageUpdate::fromParameters(command->parameters()));
}

bool IMAPSession::needsFullUpdate(const MessageUpdate &update, const StoredMailbox &row) const
{
    if (update.forceFull)
        return true;
    // Automatic full listings at most every 300 s; a stored time in the future counts as old.
    const auto it = m_mailboxesLastFullUpdate.constFind(update.mailbox);
    if (it == m_mailboxesLastFullUpdate.constEnd() || quint64(nowSeconds() - *it) > 300)
        return true;
    // A row never synchronised (or an empty mailbox) has no last uid to start from.
    return quint32(row.lastUID & 0xFFFFFFFFu) == 0xFFFFFFFFu;
}

std::optional<IMAPSession::ServerUIDs> IMAPSession::listServerUIDs(const TaskCommandRef &command,
                                                                   const QString &mailbox,
                                                                   std::optional<quint32> firstUID,
                                                                   const std::optional<StoredMailbox> &known)
{
    QVariantMap parameters{{kKeyMailbox, mailbox}};
    if (firstUID)
        parameters.insert(kKeyFirstUID, qulonglong(*firstUID));
    if (known && known->modSeq != 0) {
        // Only exact: every message has a row with its uid, and none waits to be adopted.
        const StoredRowCounts rows = m_store->rowCounts(known->id);
        if (rows.withoutRemoteID == 0) {
            parameters.insert(kKeyKnownModSeq, qulonglong(known->modSeq));
            parameters.insert(kKeyKnownValidity, qulonglong(known->validity));
            parameters.insert(kKeyKnownCount, qulonglong(rows.withRemoteID));
        }
    }
    QVariantMap response;
    const int error = runSubCommand(command, kCommandGetUIDs, parameters, &response);
    const bool unchanged = response.value(kKeyUnchanged).toBool();
    if (error != 0 || (!unchanged && !response.contains(kKeyUIDs))) {
        TBVLog("Cannot list message UID, err=%d", error);
        return std::nullopt;
    }
    ServerUIDs server;
    server.unchanged = unchanged;
    server.highestModSeq = response.value(kKeyHighestModSeq).toULongLong();
    server.validity = quint32(response.value(kKeyUIDValidity).toULongLong());
    server.uids = uidsFromData(response.value(kKeyUIDs).toByteArray(), response.value(kKeyUIDCount).toULongLong());
    server.messageCount = response.value(kKeyMessageCount).toULongLong();
    server.newCount = response.value(kKeyNewMessageCount).toULongLong();
    server.lastUID = quint32(response.value(kKeyLastUID).toULongLong());
    return server;
}

void IMAPSession::updateMessages(const TaskCommandRef &command, const MessageUpdate &update)
{
    if (!openStore(command))
        return;
    std::optional<StoredMailbox> row = m_store->mailboxForURL(account()->urlString() + update.mailbox);
    if (row && (row->flags & kMailboxNoSelect))
        return; // a container: nothing to select, nothing to synchronise
    if (!row || needsFullUpdate(update, *row)) {
        fullUpdateMessages(command, update); // also reports a missing row
        return;
    }
    const quint32 storedLast = quint32(row->lastUID & 0xFFFFFFFFu);
    setCommandStatus(command.get(), L("gettingNewMessagesListLabel", "Looking for new messages"));
    const std::optional<ServerUIDs> server = listServerUIDs(command, update.mailbox, storedLast + 1);
    if (!server)
        return; // no full update either: the server is not answering
    if (server->validity != row->validity) {
        fullUpdateMessages(command, update);
        return;
    }
    // The stored count against the messages before the new ones tells whether any were expunged;
    // rows still without a uid (appended or copied here) need the full listing to be adopted.
    const quint64 storedCount = row->lastUID >> 32;
    bool full = storedCount == 0 || storedCount != server->messageCount - server->newCount;
    if (server->newCount == 0 && !full && m_store->countWithoutRemoteID(row->id) > 0)
        full = true;
    if (!server->uids.empty()) {
        QList<StoredMessage> candidates = m_store->messagesForMailbox(row->id, true);
        setCommandProgress(command.get(), 0, double(server->uids.size()));
        SessionStore::Transaction transaction(*m_store);
        AddResult result = addUIDs(command, transaction, *row, server->uids, candidates, true);
        const bool changed = result.added + result.adopted > 0;
        if (changed && result.stored) {
            row->lastUID = server->lastUIDWord();
            result.stored = m_store->saveMailbox(*row);
        }
        result.stored = transaction.commit() && result.stored;
        if (result.stored) {
            result.markCommitted();
        } else {
            reportStoreFailure(command, "the message update");
            result.dropUncommitted();
            // The rows a flush did store have uids above the stored last uid: only a full
            // listing matches them instead of adding them twice.
            m_mailboxesLastFullUpdate.remove(update.mailbox);
        }
        if (!result.newRows.isEmpty() || (changed && result.stored))
            handOff(*row, result, update.userAction);
        if (!result.stored)
            return;
    }
    if (full)
        fullUpdateMessages(command, update);
}

IMAPSession::StoredMatch IMAPSession::matchStoredRows(QList<StoredMessage> stored, const std::vector<quint32> &uids,
                                                      bool validityChanged)
{
    // After a UIDVALIDITY change no stored uid means anything: every row waits for adoption.
    if (validityChanged)
        for (StoredMessage &m : stored)
            m.remoteID = 0;
    std::sort(stored.begin(), stored.end(), [](const StoredMessage &a, const StoredMessage &b) {
        return a.remoteID != b.remoteID ? a.remoteID < b.remoteID : a.id < b.id;
    });
    // Merge the two ascending lists: matched rows drop out, unmatched server uids are new.
    StoredMatch match;
    QList<StoredMessage> unmatched;
    int i = 0;
    for (quint32 uid : uids) {
        while (i < stored.size() && stored[i].remoteID < uid)
            unmatched << stored[i++];
        if (i < stored.size() && stored[i].remoteID == uid)
            ++i;
        else
            match.newUIDs.push_back(uid);
    }
    while (i < stored.size())
        unmatched << stored[i++];
    for (const StoredMessage &m : unmatched)
        (m.remoteID == 0 ? match.candidates : match.gone) << m;
    std::sort(match.candidates.begin(), match.candidates.end(),
              [](const StoredMessage &a, const StoredMessage &b) { return a.id < b.id; });
    return match;
}

bool IMAPSession::removeGoneRows(const TaskCommandRef &command, const StoredMailbox &mailbox,
                                 const QList<StoredMessage> &gone, int *removed)
{
    if (gone.isEmpty())
        return true;
    SessionStore::Transaction transaction(*m_store);
    for (const StoredMessage &m : gone) {
        if (!m_store->removeMessage(m.id)) {
            reportStoreFailure(command, "removing a message row");
            return false;
        }
        TBVLog("MESSAGE SYNC - REMOVED MESSAGE UID %u", m.remoteID);
    }
    if (!transaction.commit()) {
        reportStoreFailure(command, "removing the messages gone from the server");
        return false;
    }
    // Cache files go once their rows are gone for good.
    if (m_services.cache)
        for (const StoredMessage &m : gone)
            m_services.cache->deleteCacheFileForMessage(m.id, mailbox.url);
    *removed += int(gone.size());
    return true;
}

void IMAPSession::fullUpdateMessages(const TaskCommandRef &command, const MessageUpdate &update)
{
    if (!openStore(command))
        return;
    std::optional<StoredMailbox> row = m_store->mailboxForURL(account()->urlString() + update.mailbox);
    if (!row) {
        command->setError(kErrorNoMailboxRow);
        return;
    }
    if (row->flags & kMailboxNoSelect)
        return;
    m_mailboxesLastFullUpdate.insert(update.mailbox, nowSeconds());
    setCommandStatus(command.get(), L("gettingMessagesListLabel", "Synchronizing folder"));
    m_flagMergeFailed = false;
    const std::optional<ServerUIDs> server = listServerUIDs(command, update.mailbox, std::nullopt, row);
    if (!server || server->unchanged)
        return;
    StoredMatch match = matchStoredRows(m_store->messagesForMailbox(row->id, false), server->uids,
                                        server->validity != row->validity);
    int removed = 0;
    if (!removeGoneRows(command, *row, match.gone, &removed))
        return;

    setCommandStatus(command.get(), L("gettingMessagesHeadersLabel", "downloading messages headers"));
    setCommandProgress(command.get(), 0, double(match.newUIDs.size()));
    SessionStore::Transaction transaction(*m_store);
    AddResult result = addUIDs(command, transaction, *row, match.newUIDs, match.candidates, false);
    int lost = 0;
    // Rows without uid that no server message adopted were never stored on the server; their cache
    // file stays (the hand-off clears a stale file before a reused row id is queued).
    for (const StoredMessage &m : match.candidates) {
        if (m.remoteID != 0 || !result.stored)
            continue;
        TBVLog("MESSAGE SYNC - REMOVED LOST MESSAGE UID %lld", (long long)m.id);
        result.stored = m_store->removeMessage(m.id);
        ++lost;
    }
    if (result.stored) {
        row->lastUID = server->lastUIDWord();
        row->validity = server->validity;
        // The mod-sequence vouches for the rows only when each listed message got its row and
        // every flag the listing brought was stored; else the next check lists everything again.
        const bool complete = !command->isAborting() && !m_flagMergeFailed
                              && size_t(result.added + result.adopted) == match.newUIDs.size();
        row->modSeq = complete ? server->highestModSeq : 0;
        result.stored = m_store->saveMailbox(*row);
    }
    result.stored = transaction.commit() && result.stored;
    if (result.stored) {
        result.markCommitted();
        if (result.added + result.adopted + removed + lost > 0)
            handOff(*row, result, update.userAction);
        return;
    }
    reportStoreFailure(command, "the full message update");
    result.dropUncommitted();
    m_mailboxesLastFullUpdate.remove(update.mailbox);
    if (!result.newRows.isEmpty() || removed > 0)
        handOff(*row, result, update.userAction);
}

bool IMAPSession::adoptByChecksum(QList<StoredMessage> &candidates, quint64 checksum, quint32 uid)
{
    // A row stored here without uid (appended, copied) is the same message when the checksums agree.
    for (StoredMessage &candidate : candidates) {
        if (candidate.remoteID != 0 || candidate.validityChecksum != checksum)
            continue;
        if (!m_store->setRemoteID(candidate.id, uid))
            return false;
        candidate.remoteID = uid;
        return true;
    }
    return false;
}

IMAPSession::AddResult IMAPSession::addUIDs(const TaskCommandRef &command, SessionStore::Transaction &transaction,
                                            const StoredMailbox &mailbox, const std::vector<quint32> &uids,
                                            QList<StoredMessage> &candidates, bool incremental)
{
    AddResult result;
    const QString path = pathForMailboxURL(mailbox.url);
    const bool inbox = mailbox.flags & kMailboxInbox;
    const bool junk = mailbox.flags & kMailboxJunk;
    const QString selfAddress = account()->emailAddress();
    qint64 yieldClock = nowSeconds(), flushClock = yieldClock;
    const int thread = threadIndex();

    // The headers of uids[from, to), in order; a uid whose headers do not come is left out.
    struct Fetched {
        size_t index;
        quint32 uid;
        QVariantMap headers;
    };
    const auto fetch = [&](size_t from, size_t to, std::vector<Fetched> &into) {
        for (size_t i = from; i < to && !command->isAborting(); ++i) {
            QVariantMap response;
            const int error = runSubCommand(command, kCommandHeaders,
                                            {{kKeyMailbox, path}, {kKeyUID, qulonglong(uids[i])}}, &response);
            if (error != 0) {
                TBVLog("Cannot list message headers, err=%d", error);
                continue;
            }
            const QVariantList list = response.value(kKeyHeaders).toList();
            if (list.isEmpty())
                continue;
            QVariantMap headers = list.first().toMap();
            if (headers.value(kKeyUID).toULongLong() != uids[i])
                continue; // the uid vanished meanwhile: the reply lists every message
            into.push_back({i, uids[i], std::move(headers)});
        }
    };
    const auto store = [&](const Fetched &fetched) {
        const quint32 uid = fetched.uid;
        const QVariantMap &headers = fetched.headers;
        const quint64 checksum = m_store->validityChecksumForHeaders(headers);
        if (adoptByChecksum(candidates, checksum, uid)) {
            ++result.adopted;
            return;
        }
        TBVLog("MESSAGE SYNC - ADDING MESSAGE UID %u", uid);
        qint64 flags = headers.value(kKeyFlags).toLongLong();
        // New mail in the Junk mailbox is junk, here and on the server, unless already judged.
        if (junk && !(flags & (kMessageJunk | kMessageNotJunk))) {
            flags |= kMessageJunk;
            pushCommand(TaskCommand::createWithCommand(kCommandAddFlags, {{kKeyMailbox, path},
                                                                          {kKeyMessageUID, qulonglong(uid)},
                                                                          {kKeyFlags, qlonglong(kMessageJunk)}}),
                        kPriorityFlags, false);
        }
        const qint64 id = m_store->addMessage(mailbox.id, headers, flags, 0, selfAddress);
        if (id > 0) {
            ++result.added;
            result.newRows << id;
            if (inbox && !(flags & kMessageSeen))
                result.unseenInbox.push_back({id, headers.value(QStringLiteral("sender")).toString(),
                                              headers.value(QStringLiteral("subject")).toString(), flags});
            if (incremental && result.added == 1)
                setResponseValue(command.get(), kKeyNewMessageID, id);
        }
    };

    // A long run fetches the next batch of headers on a second thread while this one stores the
    // batch before it, so the server's work and the store's overlap. Only that thread uses the
    // connection while a fetch is out; this one waits for it (settle) before a yield lets other
    // commands at the connection, and before returning. Only this thread uses the store.
    std::vector<Fetched> current, next;
    size_t nextFrom = 0;
    std::optional<SerialWorker> fetcher;
    if (uids.size() >= kOverlappedFetchThreshold)
        fetcher.emplace();
    const size_t batch = fetcher ? kOverlappedFetchBatch : 1;
    const auto fetchNext = [&] {
        const size_t from = nextFrom, to = std::min(uids.size(), from + batch);
        nextFrom = to;
        next.clear();
        if (fetcher)
            fetcher->post([&fetch, &next, from, to] { fetch(from, to, next); });
        else
            fetch(from, to, next);
    };
    const auto settle = [&] {
        if (fetcher)
            fetcher->drain();
    };
    // A commit in the middle of the run: the rows so far are stored, or the run ends.
    auto flush = [&](const std::function<void()> &between) {
        if (transaction.commitAndContinue(between)) {
            result.markCommitted();
            return true;
        }
        result.stored = false;
        return false;
    };

    bool stop = false;
    fetchNext();
    while (!stop) {
        settle();
        current.swap(next);
        const bool more = nextFrom < uids.size();
        if (more)
            fetchNext();
        for (const Fetched &fetched : current) {
            if (command->isAborting()) {
                stop = true;
                break;
            }
            setCommandValue(command.get(), double(fetched.index + 1));
            store(fetched);
            const qint64 now = nowSeconds();
            if (now - yieldClock > 1 && shouldYieldToCommandForThread(thread, command->priority() + 1)) {
                TBVLog("IMAP Update Message: Yield!");
                // Commands of higher priority run between two transactions of this one.
                settle();
                if (!flush([&] { yieldToCommandForThread(thread); })) {
                    stop = true;
                    break;
                }
                yieldClock = now;
            }
            if (now - flushClock > 2) {
                // Rows become visible while the download goes on.
                if (!flush({})) {
                    stop = true;
                    break;
                }
                flushClock = now;
            }
        }
        stop = stop || !more || command->isAborting();
    }
    settle();
    return result;
}

void IMAPSession::handOff(const StoredMailbox &mailbox, const AddResult &result, bool userAction)
{
    const bool inbox = mailbox.flags & kMailboxInbox;
    std::set<qint64> unseen;
    for (const NewMessage &m : result.unseenInbox)
        unseen.insert(m.uid);
    // Row ids can be reused: a file left by an earlier row of this id is stale. A mailbox without a
    // cache folder (every first synchronisation) has no such file, and its thousands of new rows
    // are handed on without a file-system call each.
    const bool mayHaveStaleFiles = m_services.cache && !result.newRows.empty() &&
                                   QFileInfo::exists(m_services.cache->cacheFolderPathForMailbox(mailbox.url));
    for (qint64 id : result.newRows) {
        QVariantMap parameters{{QStringLiteral("new"), true}};
        if (inbox && unseen.count(id))
            parameters.insert(QStringLiteral("incoming"), true);
        if (mayHaveStaleFiles)
            m_services.cache->deleteCacheFileForMessage(id, mailbox.url);
        if (m_services.pipeline)
            m_services.pipeline(id, 0, parameters);
    }
    if (!isRunning(0))
        return;
    postOnMain(notificationMessagesChanged(), {{QStringLiteral("SQLMailbox"), mailbox.id}});
    if (inbox)
        notifyOfNewMessages(result.unseenInbox, userAction);
}

// --- folder commands ---

std::optional<bool> IMAPSession::folderExists(const TaskCommandRef &command, const QString &mailboxURL)
{
    QVariantMap response;
    const int error = runSubCommand(command, kCommandListSubscribed, {}, &response);
    if (error != 0) {
        TBVLog("Move message failed! Cannot list subscribed mailboxes, err=%d", error);
        return std::nullopt;
    }
    const QVariantList listed = response.value(kKeyMailboxes).toList();
    return std::any_of(listed.cbegin(), listed.cend(),
                       [&](const QVariant &entry) { return urlOfListedMailbox(entry) == mailboxURL; });
}

void IMAPSession::commandFolderExists(const TaskCommandRef &command)
{
    const QString wanted = command->parameters().value(kKeyMailbox).toString();
    const std::optional<bool> exists = folderExists(command, wanted);
    if (exists && !wanted.isEmpty())
        command->setResponse({{kKeyExists, *exists}});
}

bool IMAPSession::createFolder(const TaskCommandRef &command, const QString &path)
{
    const int error = runSubCommand(command, kCommandCreateFolder, {{kKeyMailbox, path}});
    if (error != 0) {
        TBVLog("Cannot create new folder: %s, err=%d", qPrintable(path), error);
        return false;
    }
    postOnMain(notificationSynchronizeMailboxes(), {{kKeyAccount, account()->urlString()}});
    return true;
}

void IMAPSession::commandCreateFolder(const TaskCommandRef &command)
{
    createFolder(command, command->parameters().value(kKeyMailbox).toString());
}

bool IMAPSession::removeCacheFolder(const QString &mailboxURL)
{
    if (!m_services.cache)
        return false;
    const QString folder = m_services.cache->cacheFolderPathForMailbox(mailboxURL);
    // A server name such as "../../x" must never reach a folder outside the cache.
    if (folder.isEmpty() || !pathIsInside(m_services.cache->cacheRoot(), folder)) {
        TBVLog("Refusing to remove cache folder outside the cache: %s", qPrintable(folder));
        return false;
    }
    return QDir(folder).removeRecursively();
}

bool IMAPSession::moveCacheFolder(const QString &fromURL, const QString &toURL)
{
    if (!m_services.cache)
        return false;
    const QString root = m_services.cache->cacheRoot();
    const QString from = m_services.cache->cacheFolderPathForMailbox(fromURL);
    const QString to = m_services.cache->cacheFolderPathForMailbox(toURL);
    if (from.isEmpty() || to.isEmpty() || !pathIsInside(root, from) || !pathIsInside(root, to)) {
        TBVLog("Refusing to move cache folder outside the cache: %s -> %s", qPrintable(from), qPrintable(to));
        return false;
    }
    if (!QFileInfo::exists(from))
        return true;
    QDir().mkpath(QFileInfo(to).absolutePath());
    return QDir().rename(from, to);
}

// The rows of the mailbox and of every mailbox below it take the new URL, all or none.
bool IMAPSession::renameMailboxRows(const TaskCommandRef &command, const QString &oldURL, const QString &newURL,
                                    QList<qint64> *renamedRows)
{
    if (!openStore(command))
        return false;
    int changed = 0;
    SessionStore::Transaction transaction(*m_store);
    for (StoredMailbox row : m_store->mailboxesForAccount(account()->objectID())) {
        if (row.url != oldURL && !row.url.startsWith(oldURL + u'/'))
            continue;
        const QString renamed = newURL + row.url.mid(oldURL.size());
        TBVLog("RENAMING FOLDER: %s --> %s", qPrintable(row.url), qPrintable(renamed));
        row.url = renamed;
        if (!m_store->saveMailbox(row)) {
            reportStoreFailure(command, "renaming a mailbox row");
            return false;
        }
        ++changed;
        renamedRows->append(row.id);
    }
    if (!transaction.commit()) {
        reportStoreFailure(command, "renaming the mailbox rows");
        return false;
    }
    if (changed)
        moveCacheFolder(oldURL, newURL);
    return true;
}

void IMAPSession::commandRenameFolder(const TaskCommandRef &command)
{
    const QString path = command->parameters().value(kKeyMailbox).toString();
    const QString newPath = command->parameters().value(kKeyNewName).toString();
    const QString base = account()->urlString();
    const QString oldURL = base + path;
    const QString newURL = base + newPath;
    const int error = runSubCommand(command, kCommandRenameFolder, {{kKeyMailbox, path}, {kKeyNewName, newPath}});
    if (error != 0) {
        TBVLog("Cannot rename folder: %s, err=%d", qPrintable(oldURL), error);
        return;
    }
    if (m_services.cache)
        m_services.cache->lock();
    QList<qint64> rows;
    const bool renamed = renameMailboxRows(command, oldURL, newURL, &rows);
    if (m_services.cache)
        m_services.cache->unlock();
    if (!renamed)
        return;
    // The auto-filer's corpus of each renamed mailbox follows its cache folder.
    if (m_services.pipeline)
        for (qint64 mailbox : rows)
            m_services.pipeline(0, 4, {{QStringLiteral("action"), QStringLiteral("changemailbox")}, {QStringLiteral("mailbox"), mailbox}});
    postOnMain(notificationSynchronizeMailboxes(), {{kKeyAccount, account()->urlString()}});
}

void IMAPSession::commandDeleteFolder(const TaskCommandRef &command)
{
    const QString url = account()->urlString() + command->parameters().value(kKeyMailbox).toString();
    if (m_store && m_store->open()) {
        // Children first: a server may refuse to delete a mailbox that still has some.
        QList<StoredMailbox> rows = m_store->mailboxesForAccount(account()->objectID());
        for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
            if (it->url != url && !it->url.startsWith(url + u'/'))
                continue;
            TBVLog("DELETING FOLDER: %s", qPrintable(it->url));
            const int error = runSubCommand(command, kCommandDeleteFolder, {{kKeyMailbox, pathForMailboxURL(it->url)}});
            if (error != 0) {
                TBVLog("Cannot delete folder: %s, err=%d", qPrintable(it->url), error);
                return;
            }
        }
        removeCacheFolder(url);
    }
    postOnMain(notificationSynchronizeMailboxes(), {{kKeyAccount, account()->urlString()}});
}

void IMAPSession::commandEmptyFolder(const TaskCommandRef &command)
{
    const QVariantMap p = command->parameters();
    const MessageUpdate update = MessageUpdate::fromParameters(p);
    // Updates around the delete: the rows to delete are the server's current ones, and afterwards
    // the mailbox matches the server again.
    updateMessages(command, update);
    if (command->error() != 0 || !m_store || !m_store->open())
        return;
    const std::optional<StoredMailbox> mailbox =
        m_store->mailboxForURL(urlLForMailboxPath(p.value(kKeyMailbox).toString()));
    const QList<StoredMessage> rows = mailbox ? m_store->messagesForMailbox(mailbox->id, false) : QList<StoredMessage>();
    if (rows.isEmpty())
        return;
    DeleteRequest remove;
    remove.mailbox = p.value(kKeyMailbox).toString();
    remove.remoteIDs = QVariantList();
    for (const StoredMessage &m : rows)
        if (m.remoteID)
            remove.remoteIDs->append(qulonglong(m.remoteID));
    remove.expunge = true;
    if (!deleteMessages(command, remove))
        return;
    updateMessages(command, update);
}

IMAPSession::DeleteRequest IMAPSession::DeleteRequest::fromParameters(const QVariantMap &p)
{
    DeleteRequest request;
    request.mailbox = p.value(kKeyMailbox).toString();
    if (p.contains(kKeyRemoteIDs))
        request.remoteIDs = p.value(kKeyRemoteIDs).toList();
    else if (p.contains(kKeyUIDs))
        request.rows = p.value(kKeyUIDs).toList();
    else
        request.missing = true;
    request.expunge = p.value(kKeyExpunge).toBool();
    request.updateAfterwards = !p.value(kKeySkipUpdateMailbox).toBool();
    return request;
}

// Deletes the messages on the server; true on success.
bool IMAPSession::deleteMessages(const TaskCommandRef &command, DeleteRequest request)
{
    if (request.missing) {
        command->setError(kErrorMissingParameter);
        return false;
    }
    if (!request.remoteIDs) {
        if (!openStore(command))
            return false;
        // Rows never stored on the server have no uid and nothing to delete there.
        QVariantList remote;
        for (const QVariant &uid : request.rows)
            if (std::optional<StoredMessage> m = m_store->message(uid.toLongLong(), nullptr); m && m->remoteID)
                remote << qulonglong(m->remoteID);
        request.remoteIDs = remote;
    }
    return runSubCommand(command, kCommandDeleteMessages,
                         {{kKeyMailbox, request.mailbox}, {kKeyRemoteIDs, *request.remoteIDs},
                          {kKeyExpunge, request.expunge}}) == 0;
}

void IMAPSession::commandDeleteMessages(const TaskCommandRef &command)
{
    const DeleteRequest request = DeleteRequest::fromParameters(command->parameters());
    if (!deleteMessages(command, request) || !request.updateAfterwards)
        return;
    MessageUpdate update;
    update.mailbox = request.mailbox.isEmpty() ? QStringLiteral("INBOX") : request.mailbox;
    updateMessages(command, update);
}

// --- fetches ---

IMAPSession::FetchRequest IMAPSession::FetchRequest::fromCommand(const TaskCommand &command)
{
    const QVariantMap p = command.parameters();
    FetchRequest request;
    request.section = command.command() == kCommandFetchSection;
    request.messageRow = p.value(kKeyMessageUID).toLongLong();
    request.remoteUID = p.value(kKeyRemoteUID).toUInt();
    request.part = p.value(kKeySection).toString();
    request.representation = p.value(kKeyRepresentation, int(RepTextAndImages)).toInt();
    request.messageURL = p.value(kKeyMessageURL).toString();
    request.composeType = p.value(kKeyComposeType).toInt();
    request.deferDiskSync = p.value(kKeyDeferDiskSync).toBool();
    return request;
}

// "fetchmessage" and "fetchsection": the message cache fetches through this worker's stream.
void IMAPSession::commandFetch(const TaskCommandRef &command)
{
    const FetchRequest request = FetchRequest::fromCommand(*command);
    TBVLog("Fetching %s: uid=%lld remote=%u", request.section ? "section" : "message", (long long)request.messageRow,
           request.remoteUID);
    StoredMessage message;
    StoredMailbox mailbox;
    if (const int error = locateMessage(request.messageRow, &message, &mailbox); error != 0) {
        command->setError(error);
        return;
    }
    if (!m_services.cache) {
        command->setError(kErrorUnknownCommand);
        return;
    }
    if (!request.section)
        if (tbv::Ref<Task> task = command->task(); task && task->maxValue() == 0)
            setCommandProgress(command.get(), 0, double(message.size));
    if (request.deferDiskSync && !m_fetchBatch) {
        m_fetchBatch.emplace(*m_store);
        m_fetchBatchStartedMs = QDateTime::currentMSecsSinceEpoch();
    }
    SessionFetchRequest cacheRequest = cacheRequestFor(request, message, mailbox);
    if (m_fetchBatch)
        cacheRequest.leaveTransaction = [this] { endFetchBatch(); };
    const SessionFetchResult result = m_services.cache->fetchAndEmit(cacheRequest);
    if (m_fetchBatch && QDateTime::currentMSecsSinceEpoch() - m_fetchBatchStartedMs > 1000)
        endFetchBatch();
    if (result.error != 0) {
        command->setError(result.error);
        return;
    }
    if (request.section) {
        TBVLog("data is %d bytes", int(result.data.size()));
        command->setResponse({{kKeyData, result.data}});
        return;
    }
    command->setResponse({{kKeyBodyText, QString::fromUtf8(result.data)}});
    if (!result.headers.isEmpty())
        setResponseValue(command.get(), kKeyHeaders, result.headers);
}

// The row of a message of this account and the row of its mailbox; an error code when either is
// unknown.
int IMAPSession::locateMessage(qint64 messageRow, StoredMessage *message, StoredMailbox *mailbox)
{
    if (messageRow == 0)
        return kErrorUnknownMessage;
    if (!m_store || !m_store->open())
        return -1;
    qint64 mailboxID = 0;
    const std::optional<StoredMessage> row = m_store->message(messageRow, &mailboxID);
    if (!row)
        return kErrorUnknownMessage;
    for (const StoredMailbox &m : m_store->mailboxesForAccount(account()->objectID())) {
        if (m.id == mailboxID) {
            *message = *row;
            *mailbox = m;
            return 0;
        }
    }
    return kErrorUnknownMessage;
}

SessionFetchRequest IMAPSession::cacheRequestFor(const FetchRequest &fetch, const StoredMessage &message,
                                                 const StoredMailbox &mailbox)
{
    SessionFetchRequest request;
    request.messageUid = message.id;
    request.mailboxURL = mailbox.url;
    request.remoteUid = fetch.remoteUID != 0 ? fetch.remoteUID : message.remoteID;
    request.messageURL = fetch.messageURL;
    request.emittingReason = fetch.composeType;
    request.deferDiskSync = fetch.deferDiskSync;
    if (fetch.section) {
        request.representation = RepAllParts;
        request.part = fetch.part;
        request.emitFormat = EmitFormatPartData;
    } else {
        // Small messages come whole in one request.
        request.representation = message.size <= kWholeMessageFetchLimit ? int(RepFullMessage) : fetch.representation;
        request.emitFormat = fetch.representation == RepTextAndImages ? EmitFormatHTML : EmitFormatRaw;
        request.wantHeaders = true;
    }
    request.streamForMailbox = [this](const QString &path) -> mail_stream * {
        MailConnection &connection = m_executor->connection();
        const QByteArray name = CClientSession::cclientMailboxFromPath(path, connection.delimiter());
        return connection.open(name.toStdString()) ? connection.stream() : nullptr;
    };
    return request;
}

// --- commands that need their folder ---

// Error code: 0 when a mailbox row for the path exists at the end. The steps report into commands
// of their own: only the outcome reaches the caller's command.
int IMAPSession::createFolderIfNeeded(const TaskCommandRef &command, const QString &path)
{
    if (path.isEmpty())
        return kErrorEmptyPath;
    if (!m_store || !m_store->open()) {
        TBVLog("Create folder if needed failed! Unable to open the db");
        return kErrorNoDatabase;
    }
    const QString url = account()->urlString() + path;
    if (m_store->mailboxForURL(url))
        return 0;
    const TaskCommandRef listing = TaskCommand::createWithCommand(kCommandFolderExists, {});
    const std::optional<bool> exists = folderExists(listing, url);
    int result = listing->error();
    if (!exists) {
        TBVLog("Create folder if needed failed! Cannot list subscribed mailboxes, err=%d", result);
        return m_store->mailboxForURL(url) ? 0 : result;
    }
    if (!*exists) {
        const TaskCommandRef create = TaskCommand::createWithCommand(kCommandCreateFolder, {});
        if (!createFolder(create, path)) {
            TBVLog("Create folder if needed failed! Cannot create new folder: %s, err=%d", qPrintable(path),
                   create->error());
            command->setErrorMessage(create->errorMessage());
            return m_store->mailboxForURL(url) ? 0 : create->error();
        }
    }
    const TaskCommandRef list = TaskCommand::createWithCommand(kCommandUpdateMailboxes, {});
    updateMailboxList(list);
    result = list->error();
    if (result != 0)
        TBVLog("Create folder if needed failed! Cannot update mailboxes, err=%d", result);
    return m_store->mailboxForURL(url) ? 0 : result;
}

void IMAPSession::commandCreateFolderIfNeeded(const TaskCommandRef &command)
{
    const QVariantMap p = command->parameters();
    QString path = p.value(kKeyMailbox).toString();
    if (path.isEmpty() && p.contains(kKeyMailboxURL))
        path = pathForMailboxURL(p.value(kKeyMailboxURL).toString());
    command->setError(createFolderIfNeeded(command, path));
}

void IMAPSession::commandCopyOrMove(const TaskCommandRef &command)
{
    const QVariantMap p = command->parameters();
    const int error = createFolderIfNeeded(command, p.value(kKeyDestMailbox).toString());
    if (error != 0) {
        command->setError(error);
        return;
    }
    const bool move = command->command() == kCommandMoveMessages;
    const QVariantMap sub{{kKeyMailbox, p.value(kKeyMailbox)},
                          {kKeyDestMailbox, p.value(kKeyDestMailbox)},
                          {kKeyRemoteIDs, p.value(kKeyUIDs, p.value(kKeyRemoteIDs))}};
    QVariantMap response;
    runSubCommand(command, move ? kCommandMoveMessages : kCommandCopyMessages, sub, &response);
    command->setResponse(response);
    if (move && command->error() == 0)
        TBVLog("Messages successfully moved: %d", int(response.value(kKeyRemoteIDs).toList().size()));
}

void IMAPSession::commandAppend(const TaskCommandRef &command)
{
    const int error = createFolderIfNeeded(command, command->parameters().value(kKeyMailbox).toString());
    if (error != 0) {
        command->setError(error);
        return;
    }
    QVariantMap response;
    runSubCommand(command, kCommandAppend, command->parameters(), &response);
    command->setResponse(response);
}

// "prc": the sync folder, the Deferred mailbox and the Inbox brought up to date on this worker, then
// the other installations' commands replayed.
void IMAPSession::commandRemoteCommands(const TaskCommandRef &command)
{
    const auto update = [this, &command](const QString &path) {
        TaskCommandRef sub = TaskCommand::createWithCommand(kCommandUpdateMessages, {{kKeyMailbox, path}});
        command->setSubCommand(sub);
        commandUpdateMessages(sub);
        command->setSubCommand(nullptr);
        return sub->error() == 0;
    };
    const RemoteImapCommandManager::ReplayResult result =
        RemoteImapCommandManager::processRemoteCommands(*this, *account(), update);
    command->setResponse({{QStringLiteral("ran"), result.ran},
                          {QStringLiteral("noSyncFolder"), result.noSyncFolder},
                          {QStringLiteral("replayed"), result.replayed},
                          {QStringLiteral("skipped"), result.skipped},
                          {QStringLiteral("refused"), result.refused}});
}

} // namespace tbv::sessions
