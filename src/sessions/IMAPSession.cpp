#include "sessions/IMAPSession.h"

#include "core/Log.h"
#include "platform/Localized.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "sessions/SessionErrors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <set>

namespace tbv::sessions {

namespace {

const QString kMailbox = QStringLiteral("mailbox");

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
    return pushCommand(withTask(newCommand(QStringLiteral("capa"), {}, std::move(completion), context),
                                L("gettingServerCapabilitiesLabel", "Getting server capabilities")),
                       kPriorityCapabilities, true);
}

TaskCommandRef IMAPSession::updateMailboxes(TaskCompletion completion, const QVariant &context)
{
    return pushCommand(withTask(newCommand(QStringLiteral("umbxs"),
                                           {{QStringLiteral("MailAccount"), account()->urlString()}},
                                           std::move(completion), context),
                                L("updatingMailboxesLabel", "Updating Folders")),
                       kPriorityUpdateMailboxes, false);
}

TaskCommandRef IMAPSession::updateMessages(const QString &mailbox, bool forceFullUpdate,
                                             TaskCompletion completion, const QVariant &context)
{
    QVariantMap parameters{{kMailbox, mailbox}};
    if (forceFullUpdate)
        parameters.insert(QStringLiteral("fullUpdate"), true);
    return pushCommand(withTask(newCommand(QStringLiteral("umsgs"), parameters, std::move(completion), context),
                                L("updatingMessagesLabel", "Updating Messages")),
                       kPriorityUpdateMessages, false);
}

TaskCommandRef IMAPSession::getNewMessages(bool userAction, TaskCompletion completion,
                                             const QVariant &context)
{
    QVariantMap parameters{{kMailbox, QStringLiteral("INBOX")},
                           {QStringLiteral("newmessages"), true},
                           {QStringLiteral("useraction"), userAction}};
    return pushCommand(withTask(newCommand(QStringLiteral("umsgs"), parameters, std::move(completion), context),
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
            command = pushCommand(newCommand(add ? QStringLiteral("addflags") : QStringLiteral("remflags"),
                                              {{kMailbox, pathForMailboxURL(m.url)},
                                               {QStringLiteral("msguid"), qulonglong(message->remoteID)},
                                               {QStringLiteral("flags"), flags}},
                                              std::move(completion)),
                                  kPriorityFlags, false);
    // The row changes at once; the server follows when the command runs.
    store->setFlags(messageRow, add ? message->flags | flags : message->flags & ~flags);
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
    const QString delimiter = first.value(QStringLiteral("delimiter")).toString();
    const QByteArray keep = delimiter == QLatin1String("/") ? "/" : "";
    QString name = QString::fromUtf8(QUrl::toPercentEncoding(first.value(QStringLiteral("name")).toString(), keep, "?&="));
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
        m_store->begin();
        m_store->mergeServerFlags(mailbox->id, announced, mask);
        m_store->commit();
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
    m_executor = nullptr;
    m_store.reset();
}

void IMAPSession::queueInboxUpdate()
{
    updateMessages(CClientSession::pathFromCClientMailbox("INBOX", '/'));
}

bool IMAPSession::workerThreadIdle(SessionWorkerContext &context)
{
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
    if (name == QLatin1String("checkdeferexpire"))
        return true;
    m_idleSince = 0;
    if (m_inIdleMode == 1 && m_executor) {
        m_executor->connection().idleStop();
        m_executor->setSelectedMailbox(QString());
    }
    m_inIdleMode = -1;
    using Handler = void (IMAPSession::*)(const TaskCommandRef &);
    static const QHash<QString, Handler> handlers{
        {QStringLiteral("capa"), &IMAPSession::commandServerCapabilities},
        {QStringLiteral("umbxs"), &IMAPSession::commandUpdateMailboxes},
        {QStringLiteral("umsgs"), &IMAPSession::commandUpdateMessages},
        {QStringLiteral("folderexists"), &IMAPSession::commandFolderExists},
        {QStringLiteral("createfolder"), &IMAPSession::commandCreateFolder},
        {QStringLiteral("renamefolder"), &IMAPSession::commandRenameFolder},
        {QStringLiteral("deletefolder"), &IMAPSession::commandDeleteFolder},
        {QStringLiteral("deletemessages"), &IMAPSession::commandDeleteMessages},
        {QStringLiteral("emptyfolder"), &IMAPSession::commandEmptyFolder},
        {QStringLiteral("fetchmessage"), &IMAPSession::commandFetch},
        {QStringLiteral("fetchsection"), &IMAPSession::commandFetch},
        {QStringLiteral("cfifneeded"), &IMAPSession::commandCreateFolderIfNeeded},
        {QStringLiteral("copymessages"), &IMAPSession::commandCopyOrMove},
        {QStringLiteral("movemessages"), &IMAPSession::commandCopyOrMove},
        {QStringLiteral("append"), &IMAPSession::commandAppend},
    };
    bool handled = true;
    if (!m_executor)
        handled = false;
    else if (const Handler handler = handlers.value(name))
        (this->*handler)(command);
    else
        handled = AccountSession::dispatchCommand(command, context);
    // What an Inbox update just brought in no longer counts as news for the IDLE step.
    if (name == QLatin1String("umsgs") && command->error() == 0 && m_executor
        && isInboxPath(m_executor->selectedMailbox()))
        m_lastRecentCount = m_executor->connection().recentCount();
    m_inIdleMode = 0;
    m_idleSince = nowSeconds();
    return handled;
}

int IMAPSession::runSubCommand(const TaskCommandRef &parent, const QString &name, const QVariantMap &parameters,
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
        if (runSubCommand(command, QStringLiteral("getnamespaces"), {}, &response) != 0)
            return;
        m_namespaces = response.value(QStringLiteral("namespaces")).toList();
        m_haveNamespaces = true;
        TBVLog("Retrieved Namespaces: %d", int(m_namespaces.size()));
    }
    command->setResponse({{QStringLiteral("namespaces"), nameSpaceForType(0)}});
}

void IMAPSession::commandUpdateMailboxes(const TaskCommandRef &command)
{
    QVariantMap response;
    int error = runSubCommand(command, QStringLiteral("list"), {}, &response);
    if (error != 0) {
        TBVLog("Cannot list mailboxes, err=%d", error);
        return;
    }
    const QVariantList listed = response.value(QStringLiteral("mailboxes")).toList();
    QVariantList subscribed = listed;
    if (!account()->ignoreSubscribedMailboxList()) {
        QVariantMap subResponse;
        error = runSubCommand(command, QStringLiteral("subl"), {}, &subResponse);
        if (error != 0) {
            TBVLog("Cannot list subscribed mailboxes, err=%d", error);
            return;
        }
        subscribed = subResponse.value(QStringLiteral("mailboxes")).toList();
    }
    setCommandStatus(command.get(), L("SynchronizingFoldersStatus", "synchronizing folders..."));

    auto urlOf = [this](const QVariant &entry) {
        const QVariantMap e = entry.toMap();
        return getMailboxURLForIMAPMailbox(e.value(QStringLiteral("name")).toString().toUtf8(),
                                           e.value(QStringLiteral("delimiter")).toString());
    };
    std::set<QString> subscribedURLs;
    for (const QVariant &e : subscribed)
        subscribedURLs.insert(urlOf(e));

    if (m_store && m_store->open()) {
        const int accountID = account()->objectID();
        QList<StoredMailbox> rows = m_store->mailboxesForAccount(accountID);
        std::vector<bool> consumed(size_t(rows.size()), false);
        std::vector<QString> added;
        bool hasInbox = false;
        for (const QVariant &entry : listed) {
            const QString url = urlOf(entry);
            const QString path = pathForMailboxURL(url);
            hasInbox = hasInbox || isInboxPath(path);
            bool matched = false;
            for (int i = 0; i < rows.size(); ++i) {
                if (consumed[size_t(i)] || rows[i].url != url)
                    continue;
                consumed[size_t(i)] = true;
                matched = true;
                quint32 flags = rows[i].flags & 0x00FFFFFEu;
                flags |= isInboxPath(path) ? 0x80000001u : specialMailboxFlagForPath(path, account().get());
                if (subscribedURLs.count(url))
                    flags |= 0x01;
                if (flags != rows[i].flags) {
                    rows[i].flags = flags;
                    m_store->saveMailbox(rows[i]);
                }
                break;
            }
            if (!matched)
                added.push_back(url);
        }
        m_store->begin();
        for (const QString &url : added) {
            const QString path = pathForMailboxURL(url);
            quint32 flags;
            if (isInboxPath(path)) {
                flags = 0x80000001u;
            } else {
                flags = specialMailboxFlagForPath(path, account().get());
                if (subscribedURLs.count(url))
                    flags |= 0x01;
            }
            if (flags & 0x40000000u)
                flags |= 0x20;
            TBVLog("MAILBOX SYNC - ADD %s [flags=%x]", qPrintable(url), flags);
            m_store->createMailbox(url, accountID, flags);
        }
        // A listing without INBOX (or an empty one) is not believed: removing a row removes all of
        // its messages, so rows go only when a complete listing no longer has them.
        if (hasInbox) {
            for (int i = 0; i < rows.size(); ++i) {
                if (consumed[size_t(i)])
                    continue;
                TBVLog("MAILBOX SYNC - REMOVE %s", qPrintable(rows[i].url));
                m_store->removeMailbox(rows[i].id);
            }
        } else {
            TBVLog("MAILBOX SYNC - listing without INBOX (%d entries): no mailbox removed", int(listed.size()));
        }
        m_store->commit();
    }
    postOnMain(notificationMailboxesChanged(), {{QStringLiteral("MailAccount"), account()->urlString()}});
}

void IMAPSession::commandUpdateMessages(const TaskCommandRef &command)
{
    QVariantMap parameters = command->parameters();
    QString mailbox = parameters.value(kMailbox).toString();
    if (mailbox.isEmpty())
        mailbox = QStringLiteral("INBOX");
    if (!m_store || !m_store->open()) {
        command->setError(kErrorNoDatabase);
        return;
    }
    std::optional<StoredMailbox> row = m_store->mailboxForURL(account()->urlString() + mailbox);
    bool full = parameters.contains(QStringLiteral("fullUpdate")) ? parameters.value(QStringLiteral("fullUpdate")).toBool()
                                                                    : parameters.value(QStringLiteral("useraction")).toBool();
    if (!full) {
        auto it = m_mailboxesLastFullUpdate.constFind(mailbox);
        full = it == m_mailboxesLastFullUpdate.constEnd() || quint64(nowSeconds() - *it) > 300;
    }
    if (!row) {
        commandFullUpdateMessages(command); // reports the missing row
        return;
    }
    const quint32 storedLast = quint32(row->lastUID & 0xFFFFFFFFu);
    if (full || storedLast == 0xFFFFFFFFu) {
        commandFullUpdateMessages(command);
        return;
    }
    setCommandStatus(command.get(), L("gettingNewMessagesListLabel", "Looking for new messages"));
    QVariantMap getParameters = parameters;
    getParameters.insert(kMailbox, mailbox);
    getParameters.insert(QStringLiteral("firstuid"), qulonglong(storedLast) + 1);
    QVariantMap response;
    const int error = runSubCommand(command, QStringLiteral("getuids"), getParameters, &response);
    if (error != 0 || !response.contains(QStringLiteral("uids"))) {
        TBVLog("Cannot list message UID, err=%d", error);
        return;
    }
    const quint32 validity = quint32(response.value(QStringLiteral("uid_validity")).toULongLong());
    if (validity != row->validity) {
        commandFullUpdateMessages(command);
        return;
    }
    const qulonglong nbruids = response.value(QStringLiteral("nbruids")).toULongLong();
    const qulonglong nbrmsgs = response.value(QStringLiteral("nbrmsgs")).toULongLong();
    const qulonglong nbrnew = response.value(QStringLiteral("nbrnewmsg")).toULongLong();
    const quint32 lastuid = quint32(response.value(QStringLiteral("lastuid")).toULongLong());
    const quint64 storedCount = row->lastUID >> 32;
    if (storedCount == 0 || storedCount != nbrmsgs - nbrnew)
        full = true;
    if (nbrnew == 0 && !full && m_store->countWithoutRemoteID(row->id) > 0)
        full = true;
    if (nbruids > 0) {
        QList<StoredMessage> candidates = m_store->messagesForMailbox(row->id, true);
        const std::vector<quint32> uids = uidsFromData(response.value(QStringLiteral("uids")).toByteArray(), nbruids);
        setCommandProgress(command.get(), 0, double(uids.size()));
        m_store->begin();
        AddResult result = addUIDs(command, *row, uids, candidates, true);
        if (result.added + result.adopted > 0) {
            row->lastUID = (quint64(nbrmsgs) << 32) | lastuid;
            m_store->saveMailbox(*row);
        }
        m_store->commit();
        if (result.added + result.adopted > 0)
            handOff(*row, result, parameters.value(QStringLiteral("useraction")).toBool());
    }
    if (full)
        commandFullUpdateMessages(command);
}

void IMAPSession::commandFullUpdateMessages(const TaskCommandRef &command)
{
    const QVariantMap parameters = command->parameters();
    QString mailbox = parameters.value(kMailbox).toString();
    if (mailbox.isEmpty())
        mailbox = QStringLiteral("INBOX");
    if (!m_store || !m_store->open()) {
        command->setError(kErrorNoDatabase);
        return;
    }
    std::optional<StoredMailbox> row = m_store->mailboxForURL(account()->urlString() + mailbox);
    if (!row) {
        command->setError(kErrorNoMailboxRow);
        return;
    }
    m_mailboxesLastFullUpdate.insert(mailbox, nowSeconds());
    setCommandStatus(command.get(), L("gettingMessagesListLabel", "Synchronizing folder"));
    QVariantMap getParameters = parameters;
    getParameters.insert(kMailbox, mailbox);
    getParameters.remove(QStringLiteral("firstuid"));
    QVariantMap response;
    const int error = runSubCommand(command, QStringLiteral("getuids"), getParameters, &response);
    if (error != 0) {
        TBVLog("Cannot list message UID, err=%d", error);
        return;
    }
    const quint32 validity = quint32(response.value(QStringLiteral("uid_validity")).toULongLong());
    const qulonglong nbrmsgs = response.value(QStringLiteral("nbrmsgs")).toULongLong();
    const quint32 lastuid = quint32(response.value(QStringLiteral("lastuid")).toULongLong());
    const std::vector<quint32> serverUids = uidsFromData(response.value(QStringLiteral("uids")).toByteArray(),
                                                         response.value(QStringLiteral("nbruids")).toULongLong());
    QList<StoredMessage> stored = m_store->messagesForMailbox(row->id, false);
    if (validity != row->validity)
        for (StoredMessage &m : stored)
            m.remoteID = 0;
    std::sort(stored.begin(), stored.end(), [](const StoredMessage &a, const StoredMessage &b) {
        return a.remoteID != b.remoteID ? a.remoteID < b.remoteID : a.id < b.id;
    });

    // Merge the two ascending lists: matched rows leave D, unmatched server uids are new.
    QList<StoredMessage> remaining;
    std::vector<quint32> newUids;
    int i = 0;
    for (quint32 uid : serverUids) {
        while (i < stored.size() && stored[i].remoteID < uid)
            remaining << stored[i++];
        if (i < stored.size() && stored[i].remoteID == uid)
            ++i;
        else
            newUids.push_back(uid);
    }
    while (i < stored.size())
        remaining << stored[i++];

    int removed = 0;
    QList<StoredMessage> candidates;
    m_store->begin();
    for (const StoredMessage &m : remaining) {
        if (m.remoteID == 0) {
            candidates << m;
            continue;
        }
        if (m_services.cache)
            m_services.cache->deleteCacheFileForMessage(m.id, row->url);
        m_store->removeMessage(m.id);
        ++removed;
        TBVLog("MESSAGE SYNC - REMOVED MESSAGE UID %u", m.remoteID);
    }
    m_store->commit();
    std::sort(candidates.begin(), candidates.end(),
              [](const StoredMessage &a, const StoredMessage &b) { return a.id < b.id; });

    setCommandStatus(command.get(), L("gettingMessagesHeadersLabel", "downloading messages headers"));
    setCommandProgress(command.get(), 0, double(newUids.size()));
    m_store->begin();
    AddResult result = addUIDs(command, *row, newUids, candidates, false);
    for (const StoredMessage &m : candidates) {
        if (m.remoteID != 0)
            continue;
        TBVLog("MESSAGE SYNC - REMOVED LOST MESSAGE UID %lld", (long long)m.id);
        m_store->removeMessage(m.id);
        ++removed;
    }
    row->lastUID = (quint64(nbrmsgs) << 32) | lastuid;
    row->validity = validity;
    m_store->saveMailbox(*row);
    m_store->commit();
    if (result.added + result.adopted + removed > 0)
        handOff(*row, result, parameters.value(QStringLiteral("useraction")).toBool());
}

IMAPSession::AddResult IMAPSession::addUIDs(const TaskCommandRef &command, const StoredMailbox &mailbox,
                                            const std::vector<quint32> &uids, QList<StoredMessage> &candidates,
                                            bool incremental)
{
    AddResult result;
    const QString path = pathForMailboxURL(mailbox.url);
    const bool inbox = mailbox.flags & 0x80000000u;
    const bool junk = mailbox.flags & 0x04000000u;
    qint64 yieldClock = nowSeconds(), flushClock = yieldClock;
    const int thread = threadIndex();
    double progress = 0;
    for (quint32 uid : uids) {
        if (command->isAborting())
            break;
        setCommandValue(command.get(), ++progress);
        QVariantMap response;
        const int error = runSubCommand(command, QStringLiteral("headers"), {{kMailbox, path}, {QStringLiteral("uid"), qulonglong(uid)}},
                                        &response);
        if (error != 0) {
            TBVLog("Cannot list message headers, err=%d", error);
            continue;
        }
        const QVariantList list = response.value(QStringLiteral("headers")).toList();
        if (list.isEmpty())
            continue;
        QVariantMap headers = list.first().toMap();
        if (headers.value(QStringLiteral("uid")).toULongLong() != uid)
            continue; // the uid vanished meanwhile: the reply lists every message
        const quint64 checksum = m_store->validityChecksumForHeaders(headers);
        bool adopted = false;
        for (StoredMessage &candidate : candidates) {
            if (candidate.remoteID == 0 && candidate.validityChecksum == checksum) {
                candidate.remoteID = uid;
                m_store->setRemoteID(candidate.id, uid);
                adopted = true;
                ++result.adopted;
                break;
            }
        }
        if (!adopted) {
            TBVLog("MESSAGE SYNC - ADDING MESSAGE UID %u", uid);
            qint64 flags = headers.value(QStringLiteral("flags")).toLongLong();
            if (junk && !(flags & (0x80 | 0x100))) {
                flags |= 0x80;
                pushCommand(TaskCommand::createWithCommand(QStringLiteral("addflags"),
                                                {{kMailbox, path}, {QStringLiteral("msguid"), qulonglong(uid)},
                                                 {QStringLiteral("flags"), 128}}),
                            kPriorityFlags, false);
            }
            const qint64 id = m_store->addMessage(mailbox.id, headers, flags, 0, account()->emailAddress());
            if (id > 0) {
                ++result.added;
                result.newRows << id;
                if (inbox && !(flags & 0x01))
                    result.unseenInbox.push_back({id, headers.value(QStringLiteral("sender")).toString(),
                                                  headers.value(QStringLiteral("subject")).toString(), flags});
                if (incremental && result.added == 1)
                    setResponseValue(command.get(), QStringLiteral("newMessageID"), id);
            }
        }
        const qint64 now = nowSeconds();
        if (now - yieldClock > 1 && shouldYieldToCommandForThread(thread, command->priority() + 1)) {
            TBVLog("IMAP Update Message: Yield!");
            m_store->commit();
            yieldToCommandForThread(thread);
            m_store->begin();
            yieldClock = now;
        }
        if (now - flushClock > 2) {
            // Rows become visible while the download goes on.
            m_store->commit();
            m_store->begin();
            flushClock = now;
        }
    }
    return result;
}

void IMAPSession::handOff(const StoredMailbox &mailbox, const AddResult &result, bool userAction)
{
    const bool inbox = mailbox.flags & 0x80000000u;
    std::set<qint64> unseen;
    for (const NewMessage &m : result.unseenInbox)
        unseen.insert(m.uid);
    for (qint64 id : result.newRows) {
        QVariantMap parameters{{QStringLiteral("new"), true}};
        if (inbox && unseen.count(id))
            parameters.insert(QStringLiteral("incoming"), true);
        if (m_services.cache)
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

void IMAPSession::commandFolderExists(const TaskCommandRef &command)
{
    QVariantMap response;
    const int error = runSubCommand(command, QStringLiteral("subl"), {}, &response);
    if (error != 0) {
        TBVLog("Move message failed! Cannot list subscribed mailboxes, err=%d", error);
        return;
    }
    const QString wanted = command->parameters().value(kMailbox).toString();
    if (wanted.isEmpty())
        return;
    bool exists = false;
    for (const QVariant &entry : response.value(QStringLiteral("mailboxes")).toList()) {
        const QVariantMap e = entry.toMap();
        if (getMailboxURLForIMAPMailbox(e.value(QStringLiteral("name")).toString().toUtf8(),
                                        e.value(QStringLiteral("delimiter")).toString()) == wanted)
            exists = true;
    }
    command->setResponse({{QStringLiteral("exists"), exists}});
}

void IMAPSession::commandCreateFolder(const TaskCommandRef &command)
{
    const int error = runSubCommand(command, QStringLiteral("createfolder"), command->parameters());
    if (error != 0) {
        TBVLog("Cannot create new folder: %s, err=%d", qPrintable(command->parameters().value(kMailbox).toString()), error);
        return;
    }
    postOnMain(notificationSynchronizeMailboxes(), {{QStringLiteral("MailAccount"), account()->urlString()}});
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

void IMAPSession::commandRenameFolder(const TaskCommandRef &command)
{
    const QVariantMap p = command->parameters();
    const QString base = account()->urlString();
    const QString oldURL = base + p.value(kMailbox).toString();
    const QString newURL = base + p.value(QStringLiteral("newname")).toString();
    const int error = runSubCommand(command, QStringLiteral("renamefolder"), p);
    if (error != 0) {
        TBVLog("Cannot rename folder: %s, err=%d", qPrintable(oldURL), error);
        return;
    }
    if (m_services.cache)
        m_services.cache->lock();
    int changed = 0;
    if (m_store && m_store->open()) {
        for (StoredMailbox row : m_store->mailboxesForAccount(account()->objectID())) {
            if (row.url != oldURL && !row.url.startsWith(oldURL + u'/'))
                continue;
            const QString renamed = newURL + row.url.mid(oldURL.size());
            TBVLog("RENAMING FOLDER: %s --> %s", qPrintable(row.url), qPrintable(renamed));
            row.url = renamed;
            m_store->saveMailbox(row);
            ++changed;
        }
    } else {
        command->setError(kErrorNoDatabase);
    }
    if (changed)
        moveCacheFolder(oldURL, newURL);
    if (m_services.cache)
        m_services.cache->unlock();
    if (command->error() == 0)
        postOnMain(notificationSynchronizeMailboxes(), {{QStringLiteral("MailAccount"), account()->urlString()}});
}

void IMAPSession::commandDeleteFolder(const TaskCommandRef &command)
{
    const QString url = account()->urlString() + command->parameters().value(kMailbox).toString();
    if (m_store && m_store->open()) {
        QList<StoredMailbox> rows = m_store->mailboxesForAccount(account()->objectID());
        for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
            if (it->url != url && !it->url.startsWith(url + u'/'))
                continue;
            TBVLog("DELETING FOLDER: %s", qPrintable(it->url));
            const int error = runSubCommand(command, QStringLiteral("deletefolder"), {{kMailbox, pathForMailboxURL(it->url)}});
            if (error != 0) {
                TBVLog("Cannot delete folder: %s, err=%d", qPrintable(it->url), error);
                return;
            }
        }
        removeCacheFolder(url);
    }
    postOnMain(notificationSynchronizeMailboxes(), {{QStringLiteral("MailAccount"), account()->urlString()}});
}

void IMAPSession::commandEmptyFolder(const TaskCommandRef &command)
{
    const QVariantMap p = command->parameters();
    // Incremental updates around the delete: the rows to delete are the server's current ones,
    // and afterwards the mailbox matches the server again.
    auto update = [&] {
        TaskCommandRef sub = TaskCommand::createWithCommand(QStringLiteral("umsgs"), p);
        sub->setPriority(command->priority());
        commandUpdateMessages(sub);
        if (sub->error() != 0) {
            command->setError(sub->error());
            command->setErrorMessage(sub->errorMessage());
        }
        return sub->error();
    };
    if (update() != 0 || !m_store || !m_store->open())
        return;
    const std::optional<StoredMailbox> mailbox =
        m_store->mailboxForURL(urlLForMailboxPath(p.value(kMailbox).toString()));
    const QList<StoredMessage> rows = mailbox ? m_store->messagesForMailbox(mailbox->id, false) : QList<StoredMessage>();
    if (rows.isEmpty())
        return;
    QVariantList remoteIDs, uids;
    for (const StoredMessage &m : rows) {
        uids << m.id;
        if (m.remoteID)
            remoteIDs << qulonglong(m.remoteID);
    }
    TaskCommandRef remove = TaskCommand::createWithCommand(
        QStringLiteral("deletemessages"), {{QStringLiteral("remoteIDs"), remoteIDs}, {QStringLiteral("uids"), uids},
                                           {kMailbox, p.value(kMailbox)}, {QStringLiteral("expunge"), true},
                                           {QStringLiteral("skipUpdateMailbox"), true}});
    remove->setPriority(command->priority());
    commandDeleteMessages(remove);
    if (remove->error() != 0) {
        command->setError(remove->error());
        command->setErrorMessage(remove->errorMessage());
        return;
    }
    update();
}

void IMAPSession::commandDeleteMessages(const TaskCommandRef &command)
{
    QVariantMap p = command->parameters();
    if (!p.contains(QStringLiteral("remoteIDs"))) {
        if (!p.contains(QStringLiteral("uids"))) {
            command->setError(kErrorMissingParameter);
            return;
        }
        if (!m_store || !m_store->open()) {
            command->setError(kErrorNoDatabase);
            return;
        }
        QVariantList remote;
        for (const QVariant &uid : p.value(QStringLiteral("uids")).toList())
            if (std::optional<StoredMessage> m = m_store->message(uid.toLongLong(), nullptr); m && m->remoteID)
                remote << qulonglong(m->remoteID);
        p.insert(QStringLiteral("remoteIDs"), remote);
    }
    if (runSubCommand(command, QStringLiteral("deletemessages"), p) != 0)
        return;
    if (!p.value(QStringLiteral("skipUpdateMailbox")).toBool()) {
        TaskCommandRef update = TaskCommand::createWithCommand(QStringLiteral("umsgs"), {{kMailbox, p.value(kMailbox)}});
        update->setPriority(command->priority());
        commandUpdateMessages(update);
        if (update->error() != 0) {
            command->setError(update->error());
            command->setErrorMessage(update->errorMessage());
        }
    }
}

} // namespace tbv::sessions

namespace tbv::sessions {

// "fetchmessage" and "fetchsection": the message cache fetches through this worker's stream.
void IMAPSession::commandFetch(const TaskCommandRef &command)
{
    const QVariantMap p = command->parameters();
    const bool section = command->command() == QLatin1String("fetchsection");
    const qint64 uid = p.value(QStringLiteral("msguid")).toLongLong();
    TBVLog("Fetching %s: uid=%lld remote=%u", section ? "section" : "message", (long long)uid,
           p.value(QStringLiteral("remoteuid")).toUInt());
    if (uid == 0) {
        command->setError(kErrorUnknownMessage);
        return;
    }
    if (!m_store || !m_store->open()) {
        command->setError(-1);
        return;
    }
    qint64 mailboxID = 0;
    std::optional<StoredMessage> message = m_store->message(uid, &mailboxID);
    std::optional<StoredMailbox> mailbox;
    for (const StoredMailbox &m : m_store->mailboxesForAccount(account()->objectID()))
        if (message && m.id == mailboxID)
            mailbox = m;
    if (!message || !mailbox) {
        command->setError(kErrorUnknownMessage);
        return;
    }
    if (!m_services.cache) {
        command->setError(kErrorUnknownCommand);
        return;
    }
    SessionFetchRequest request;
    request.messageUid = uid;
    request.mailboxURL = mailbox->url;
    request.remoteUid = p.value(QStringLiteral("remoteuid")).toUInt();
    if (request.remoteUid == 0)
        request.remoteUid = message->remoteID;
    request.messageURL = p.value(QStringLiteral("messageURL")).toString();
    request.emittingReason = p.value(QStringLiteral("composeType")).toInt();
    if (section) {
        request.representation = 3;
        request.part = p.value(QStringLiteral("section")).toString();
        request.emitFormat = 1;
    } else {
        const int repType = p.value(QStringLiteral("repType"), 2).toInt();
        // Small messages come whole in one request.
        request.representation = message->size <= 16383 ? 4 : repType;
        request.emitFormat = repType == 2 ? 3 : 0;
        request.wantHeaders = true;
        if (tbv::Ref<Task> task = command->task(); task && task->maxValue() == 0)
            setCommandProgress(command.get(), 0, double(message->size));
    }
    request.streamForMailbox = [this](const QString &path) -> mail_stream * {
        MailConnection &connection = m_executor->connection();
        const QByteArray name = CClientSession::cclientMailboxFromPath(path, connection.delimiter());
        return connection.open(name.toStdString()) ? connection.stream() : nullptr;
    };
    const SessionFetchResult result = m_services.cache->fetchAndEmit(request);
    if (result.error != 0) {
        command->setError(result.error);
        return;
    }
    if (section) {
        TBVLog("data is %d bytes", int(result.data.size()));
        command->setResponse({{QStringLiteral("data"), result.data}});
        return;
    }
    QString text = QString::fromUtf8(result.data);
    command->setResponse({{QStringLiteral("bodyText"), text}});
    if (!result.headers.isEmpty())
        setResponseValue(command.get(), QStringLiteral("headers"), result.headers);
}

} // namespace tbv::sessions

namespace tbv::sessions {

// Error code: 0 when a mailbox row for the path exists at the end.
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
    TaskCommandRef exists = TaskCommand::createWithCommand(QStringLiteral("folderexists"), {{kMailbox, url}});
    commandFolderExists(exists);
    int result = exists->error();
    if (result != 0) {
        TBVLog("Create folder if needed failed! Cannot list subscribed mailboxes, err=%d", result);
    } else {
        if (!exists->response().value(QStringLiteral("exists")).toBool()) {
            TaskCommandRef create = TaskCommand::createWithCommand(QStringLiteral("createfolder"), {{kMailbox, path}});
            commandCreateFolder(create);
            if (create->error() != 0) {
                TBVLog("Create folder if needed failed! Cannot create new folder: %s, err=%d", qPrintable(path),
                       create->error());
                command->setErrorMessage(create->errorMessage());
                return m_store->mailboxForURL(url) ? 0 : create->error();
            }
        }
        TaskCommandRef update = TaskCommand::createWithCommand(QStringLiteral("umbxs"), {});
        commandUpdateMailboxes(update);
        result = update->error();
        if (result != 0)
            TBVLog("Create folder if needed failed! Cannot update mailboxes, err=%d", result);
    }
    return m_store->mailboxForURL(url) ? 0 : result;
}

void IMAPSession::commandCreateFolderIfNeeded(const TaskCommandRef &command)
{
    const QVariantMap p = command->parameters();
    QString path = p.value(kMailbox).toString();
    if (path.isEmpty() && p.contains(QStringLiteral("mailboxURL")))
        path = pathForMailboxURL(p.value(QStringLiteral("mailboxURL")).toString());
    command->setError(createFolderIfNeeded(command, path));
}

void IMAPSession::commandCopyOrMove(const TaskCommandRef &command)
{
    const QVariantMap p = command->parameters();
    const int error = createFolderIfNeeded(command, p.value(QStringLiteral("destMailbox")).toString());
    if (error != 0) {
        command->setError(error);
        return;
    }
    QVariantMap sub{{kMailbox, p.value(kMailbox)},
                    {QStringLiteral("destMailbox"), p.value(QStringLiteral("destMailbox"))},
                    {QStringLiteral("remoteIDs"), p.value(QStringLiteral("uids"), p.value(QStringLiteral("remoteIDs")))}};
    QVariantMap response;
    runSubCommand(command, command->command(), sub, &response);
    command->setResponse(response);
    if (command->command() == QLatin1String("movemessages") && command->error() == 0)
        TBVLog("Messages successfully moved: %d", int(response.value(QStringLiteral("remoteIDs")).toList().size()));
}

void IMAPSession::commandAppend(const TaskCommandRef &command)
{
    const int error = createFolderIfNeeded(command, command->parameters().value(kMailbox).toString());
    if (error != 0) {
        command->setError(error);
        return;
    }
    QVariantMap response;
    runSubCommand(command, QStringLiteral("append"), command->parameters(), &response);
    command->setResponse(response);
}

} // namespace tbv::sessions
