#include "sessions/POPSession.h"

#include "sessions/DatabaseSessionStore.h"

#include "core/Log.h"
#include "database/MailQueueService.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "database/SQLPopUID.h"
#include "database/SQLProperty.h"
#include "platform/Localized.h"
#include "platform/UrlString.h"
#include "core/ErrorCodes.h"
#include "core/SessionCommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace tbv::sessions {

namespace {

const QString kMailbox = QStringLiteral("mailbox");
const QString kInbox = QStringLiteral("INBOX");
constexpr quint32 kInboxFlag = 0x80000000u;

bool isInboxPath(const QString &path)
{
    return path.compare(kInbox, Qt::CaseInsensitive) == 0;
}

} // namespace

POPSession::POPSession(std::shared_ptr<SessionAccount> account, Services services, bool startScheduledWork)
    : LocalFolderSession(std::move(account), std::move(services), startScheduledWork, false)
{
    initPopUIDDatabase();
    setNumberOfSessionThreads(1);
}

POPSession::~POPSession()
{
    terminateForDestruction();
}

int POPSession::initPopUIDDatabase()
{
    if (rootDirectory().isEmpty() || !QDir().mkpath(rootDirectory())) {
        TBVLog("cannot register the pop uid database for %s", qPrintable(account()->urlString()));
        return 2;
    }
    m_popUIDDatabaseID = registerDBFile(rootDirectory() + QStringLiteral("/popuids.db"));
    if (!m_popUIDDatabaseID) {
        TBVLog("cannot register the pop uid database for %s", qPrintable(account()->urlString()));
        return 2;
    }
    SQLDatabase *db = openPopDB();
    if (!db) {
        TBVLog("cannot open the pop uid database for %s", qPrintable(account()->urlString()));
        return 3;
    }
    SQLPopUID::createDBTable(db);
    SQLProperty::createDBTable(db);
    if (!SQLProperty::getPropertyForKey(QStringLiteral("version"), db))
        SQLProperty::setPropertyForKey(QStringLiteral("version"), 1, db);
    if (!SQLProperty::getPropertyForKey(QStringLiteral("creation"), db))
        SQLProperty::setPropertyForKey(QStringLiteral("creation"), qlonglong(::time(nullptr)), db);
    closeDB(db, false);
    return 0;
}

SQLDatabase *POPSession::openPopDB()
{
    SQLDatabase *db = m_popUIDDatabaseID ? openDB(m_popUIDDatabaseID) : nullptr;
    if (!db)
        return nullptr;
    // A file that is no database opens but cannot be read: that is no connection either.
    auto probe = db->Statement("select count(*) from sqlite_master");
    if (!probe || !probe->NextRow()) {
        TBVLog("popuids.db cannot be read: %s", qPrintable(getDBFile(m_popUIDDatabaseID)));
        return nullptr;
    }
    probe->Reset();
    // Each thread's connection makes sure once that the table is there (the file may be new to it).
    static thread_local QSet<SQLDatabase *> checked;
    if (!checked.contains(db)) {
        SQLPopUID::createDBTable(db);
        checked.insert(db);
    }
    return db;
}

std::shared_ptr<SessionStore> POPSession::makeNoticeStore()
{
    return std::make_shared<DatabaseSessionStore>();
}

qint64 POPSession::messageNumber(qint64 messageUID)
{
    TBVLog("messageNumber");
    SQLDatabase *db = openPopDB();
    const qint64 row = db ? SQLPopUID::getUIDForMessageUID(messageUID, db) : 0;
    return row > 0 ? row : 0;
}

TaskCommandRef POPSession::getNewMessages(bool userAction, TaskCompletion completion, const QVariant &context)
{
    TaskCommandRef command = newCommand(QStringLiteral("umsgs"),
                                        {{kMailbox, kInbox}, {QStringLiteral("newmessages"), true},
                                         {QStringLiteral("useraction"), userAction}},
                                        std::move(completion), context);
    TaskManager::defaultTaskManager().addTask(Task::TaskInfoForLabel(L("updatingMessagesLabel", "Updating Messages"), command));
    return pushCommand(command, kPriorityUpdateMessages, false);
}

QString POPSession::urlLForDefaultMailbox(const QString &name) const
{
    return LocalFolderSession::urlLForDefaultMailbox(name);
}

quint32 POPSession::specialFlagsForURL(const QString &url) const
{
    return specialMailboxFlagForPath(pathForMailboxURL(url), account().get());
}

bool POPSession::keepRowWithoutFile(qint64 row)
{
    // Headers are in, the message is not yet: the next fetch downloads it (dropping the row would
    // hide that message for ever, since its UIDL is already known).
    SQLDatabase *db = openPopDB();
    const tbv::Ref<SQLPopUID> pop = db ? SQLPopUID::getObjectWithDBUID(row, db) : nullptr;
    return pop && pop->status() == kPopUIDHasMessage;
}

void POPSession::workerThreadInitialization(SessionWorkerContext &context)
{
    TBVLog("POP workerThreadInitialization");
    auto executor = std::make_unique<CClientSession>(this, account());
    m_executor = executor.get();
    // The library's message numbers of this thread: popuids row id -> the message's number now.
    m_executor->connection().setMessageNumberHook([this](unsigned long long uid) -> long {
        SQLDatabase *db = openPopDB();
        const tbv::Ref<SQLPopUID> row = db ? SQLPopUID::getObjectWithUID(qint64(uid), db) : nullptr;
        return row ? long(row->popIndex()) : 0;
    });
    setExecutor(context, std::move(executor));
}

void POPSession::workerThreadFinalize(SessionWorkerContext &context)
{
    Q_UNUSED(context);
    TBVLog("POP workerThreadFinalize");
    m_executor = nullptr;
}

bool POPSession::dispatchCommand(const TaskCommandRef &command, SessionWorkerContext &context)
{
    const QString name = command->command();
    TBVLog("POP dispatchCommand [%s] (priority:%u)", qPrintable(name), command->priority());
    if (name == QLatin1String("umbxs")) {
        commandUpdatePopMailboxes(command);
        return true;
    }
    if (name == QLatin1String("umsgs")) {
        commandUpdatePopMessages(command);
        return true;
    }
    if (name == QLatin1String("fetchmessage") || name == QLatin1String("fetchsection")) {
        commandFetchMessage(command);
        return true;
    }
    return LocalFolderSession::dispatchCommand(command, context);
}

int POPSession::runSubCommand(const TaskCommandRef &parent, const QString &name, const QVariantMap &parameters,
                              QVariantMap *response)
{
    if (!m_executor)
        return kErrorNotRunning;
    TaskCommandRef sub = TaskCommand::createWithCommand(name, parameters);
    sub->setPriority(parent->priority());
    parent->setSubCommand(sub);
    const int error = m_executor->executeCommand(sub);
    parent->setSubCommand(nullptr);
    if (response)
        *response = sub->response();
    if (error != 0) {
        parent->setError(parent->isAborting() ? kErrorAborted : error);
        parent->setErrorMessage(parent->isAborting() ? QString() : sub->errorMessage());
    }
    return error;
}

void POPSession::commandUpdatePopMailboxes(const TaskCommandRef &command)
{
    TBVLog("Executing command Update Mailboxes");
    const QString inbox = directoryForMailboxPath(kInbox);
    if (!inbox.isEmpty())
        QDir().mkpath(inbox);
    synchronizeMailboxes(command);
}

// --- UIDs ---

bool POPSession::resynchronizeUIDs(const TaskCommandRef &command, SQLDatabase *popDB)
{
    QVariantMap response;
    setCommandSubtask(command.get(), L("gettingMessagesListPopLabel", "Looking for new messages"));
    const int error = runSubCommand(command, QStringLiteral("getuids"), {}, &response);
    if (error != 0 || !response.contains(QStringLiteral("uids"))) {
        TBVLog("Cannot list message UID, err=%d\n", error);
        if (command->error() == 0)
            command->setError(kErrorPop3Uids);
        return false;
    }
    const QList<QByteArray> listed = response.value(QStringLiteral("uids")).toByteArray().split('\0');
    const qulonglong count = response.value(QStringLiteral("nbruids")).toULongLong();
    TBVLog("{%p} POP3 Resync UID (%llu messages)", (void *)this, count);
    // A UIDL given to two messages names neither: both are left alone, as if they had none.
    QHash<QString, int> seen;
    for (qulonglong k = 0; k < count && k < qulonglong(listed.size()); ++k)
        if (!listed[qsizetype(k)].isEmpty())
            ++seen[QString::fromUtf8(listed[qsizetype(k)])];

    QHash<QString, tbv::Ref<SQLPopUID>> rows = SQLPopUID::popUIDsDictionary(popDB);
    SQLPopUID::invalidatePopUIDs(rows);
    popDB->Begin(true);
    for (qulonglong k = 0; k < count && k < qulonglong(listed.size()); ++k) {
        const QString uid = QString::fromUtf8(listed[qsizetype(k)]);
        if (uid.isEmpty() || seen.value(uid) != 1)
            continue;
        if (const tbv::Ref<SQLPopUID> row = rows.value(uid)) {
            row->setPopIndex(qint64(k + 1));
            row->setValid(true);
        } else {
            SQLPopUID::createPopUIDWithPopUID(uid, qint64(k + 1), popDB);
        }
    }
    for (const tbv::Ref<SQLPopUID> &row : rows) {
        if (row->valid())
            row->saveToDB(popDB);
        else
            row->removeFromDB(popDB);
    }
    if (!popDB->Commit()) {
        command->setError(kErrorPop3Uids);
        return false;
    }
    return true;
}

bool POPSession::connectAndResynchronize(const TaskCommandRef &command)
{
    runSubCommand(command, QStringLiteral("close"), {});
    setCommandSubtask(command.get(), L("gettingMessagesListPopLabel", "Looking for new messages"));
    if (runSubCommand(command, QStringLiteral("open"), {{kMailbox, kInbox}}) != 0)
        return false;
    SQLDatabase *popDB = openPopDB();
    if (!popDB) {
        command->setError(kErrorNoDatabase);
        return false;
    }
    return resynchronizeUIDs(command, popDB);
}

// --- getting new mail ---

bool POPSession::syncCacheFiles()
{
    if (!m_unsyncedFiles)
        return true;
    const bool synced = services().cache && services().cache->syncToDisk();
    if (!synced)
        TBVLog("POP: the message cache could not be synced to disk (%s)", strerror(errno));
    m_unsyncedFiles = !synced;
    return synced;
}

bool POPSession::completeCopyExists(qint64 messageUID)
{
    SQLDatabase *db = openDB(MessagesDB);
    const tbv::Ref<SQLMessage> row = db ? SQLMessage::getObjectWithUID(messageUID, db) : nullptr;
    const tbv::Ref<SQLMailbox> mailbox = row ? SQLMailbox::getObjectWithUID(row->mailbox(), db) : nullptr;
    if (!mailbox || !services().cache)
        return false;
    const QString folder = services().cache->cacheFolderPathForMailbox(mailbox->url().toString());
    const QString name = row->fileName().isEmpty() ? QStringLiteral("%1.f.eml").arg(row->uid()) : row->fileName();
    return !folder.isEmpty() && !name.contains(u'/') && name.endsWith(QLatin1String(".f.eml"))
           && QFileInfo(folder + u'/' + name).isFile();
}

int POPSession::downloadMessage(const TaskCommandRef &parent, qint64 messageUID, qint64 popRow)
{
    TaskCommandRef fetch = TaskCommand::createWithCommand(
        QStringLiteral("fetchmessage"), {{QStringLiteral("messageURL"), QString()},
                                         {QStringLiteral("msguid"), messageUID},
                                         {QStringLiteral("remoteuid"), popRow},
                                         {QStringLiteral("repType"), 1},
                                         {QStringLiteral("section"), QString()}});
    fetch->setPriority(parent->priority());
    parent->setSubCommand(fetch);
    commandFetchMessage(fetch);
    parent->setSubCommand(nullptr);
    return fetch->isAborting() ? kErrorAborted : fetch->error();
}

void POPSession::commandFetchMessage(const TaskCommandRef &command)
{
    QVariantMap p = command->parameters();
    const qint64 uid = p.value(QStringLiteral("msguid")).toLongLong();
    qint64 popRow = p.value(QStringLiteral("remoteuid")).toLongLong();
    if (!popRow)
        popRow = messageNumber(uid);
    SQLDatabase *db = openDB(MessagesDB);
    SQLDatabase *popDB = openPopDB();
    if (!db || !popDB) {
        command->setError(kErrorNoDatabase);
        return;
    }
    const tbv::Ref<SQLMessage> row = uid ? SQLMessage::getObjectWithUID(uid, db) : nullptr;
    const tbv::Ref<SQLMailbox> mailbox = row ? SQLMailbox::getObjectWithUID(row->mailbox(), db) : nullptr;
    if (!row || !mailbox || !popRow || !services().cache || !m_executor) {
        command->setError(kErrorUnknownMessage);
        return;
    }
    const bool section = command->command() == QLatin1String("fetchsection");
    SessionFetchRequest request;
    request.messageUid = uid;
    request.mailboxURL = mailbox->url().toString();
    request.remoteUid = quint32(popRow);
    request.messageURL = p.value(QStringLiteral("messageURL")).toString();
    request.emittingReason = p.value(QStringLiteral("composeType")).toInt();
    if (section) {
        request.representation = 3;
        request.part = p.value(QStringLiteral("section")).toString();
        request.emitFormat = 1;
    } else {
        // The server sends whole messages anyway: keep all of it.
        request.representation = 4;
        const int repType = p.value(QStringLiteral("repType"), 2).toInt();
        request.emitFormat = repType == 2 ? 3 : 0;
        request.wantHeaders = repType == 2;
    }
    request.streamForMailbox = [this, command](const QString &) -> mail_stream * {
        MailConnection &connection = m_executor->connection();
        // Message numbers are only good on the connection they were listed on.
        if (!connection.alive() && !connectAndResynchronize(command))
            return nullptr;
        return connection.stream();
    };
    // Storing new headers keeps a transaction open across messages: a reply's tags are taken over
    // outside it (the headers loop begins it again).
    request.leaveTransaction = [db] { db->Commit(); };
    const tbv::Ref<SQLPopUID> pop = SQLPopUID::getObjectWithUID(popRow, popDB);
    if (pop && pop->status() < kPopUIDDownloaded) {
        // Not stored whole yet: a file left by an interrupted run is not trusted, it is fetched again.
        services().cache->deleteCacheFileForMessage(uid, request.mailboxURL);
        request.deferDiskSync = m_deferDiskSync;
    }
    const SessionFetchResult result = services().cache->fetchAndEmit(request);
    if (request.deferDiskSync)
        m_unsyncedFiles = true;
    if (result.error != 0) {
        if (command->error() == 0)
            command->setError(result.error);
        return;
    }
    if (pop && pop->status() < kPopUIDDownloaded) {
        pop->setStatus(kPopUIDDownloaded);
        pop->saveToDB(popDB);
    }
    if (section) {
        command->setResponse({{QStringLiteral("data"), result.data}});
        return;
    }
    command->setResponse({{QStringLiteral("bodyText"), QString::fromUtf8(result.data)}});
    if (!result.headers.isEmpty())
        setResponseValue(command.get(), QStringLiteral("headers"), result.headers);
}

void POPSession::commandUpdatePopMessages(const TaskCommandRef &command)
{
    TBVLog("Executing command Update Messages");
    const QVariantMap p = command->parameters();
    QString path = p.value(kMailbox).toString();
    if (path.isEmpty())
        path = kInbox;
    SQLDatabase *db = openDB(MessagesDB);
    if (!db) {
        command->setError(kErrorNoDatabase);
        return;
    }
    const QString inboxURL = account()->urlString() + path;
    const tbv::Ref<SQLMailbox> mailbox = SQLMailbox::getMailboxForURL(tbv::UrlString(inboxURL), db);
    if (!mailbox) {
        command->setError(kErrorNoMailboxRow);
        return;
    }
    const bool isInbox = (mailbox->flags() & kInboxFlag) || isInboxPath(path);
    if (!isInbox || !p.value(QStringLiteral("newmessages")).toBool()) {
        commandUpdateMessages(command);
        return;
    }
    // Checked before anything changes: without popuids.db nothing could be matched.
    SQLDatabase *popDB = openPopDB();
    if (!popDB) {
        command->setError(kErrorNoDatabase);
        return;
    }
    if (SQLMessage::getMessagesCountForMailbox(mailbox->uid(), db) == 0) {
        TaskCommandRef rescan = TaskCommand::createWithCommand(QStringLiteral("umsgs"), {{kMailbox, path}});
        commandUpdateMessages(rescan);
    }
    if (!connectAndResynchronize(command)) {
        runSubCommand(command, QStringLiteral("close"), {});
        return;
    }
    const bool userAction = p.value(QStringLiteral("useraction")).toBool();
    const QList<tbv::Ref<SQLPopUID>> pending = SQLPopUID::popArray(popDB, kPopUIDHasMessage);
    const QList<tbv::Ref<SQLPopUID>> fresh = SQLPopUID::popArray(popDB, kPopUIDNew);
    QList<QPair<qint64, qint64>> downloads; // message row, popuids row
    for (const tbv::Ref<SQLPopUID> &row : pending)
        downloads << qMakePair(row->messageUID(), row->uid());

    bool changed = false;
    const int index = threadIndex();
    std::vector<NewMessage> announced;
    QList<qint64> handOff;
    // Rows are written in batches, committed at every hand-off (about every 2 s). A batch lost to
    // a crash costs a second download, never a message: rows reach status 2 only after their
    // complete copy is on disk.
    // The message rows of a batch are committed first: a crash between the two commits leaves rows
    // that the orphan step sorts out, never a popuids row that names a row that is not there.
    // Only the header phase batches message rows: its messages are small, so the write lock of
    // messages.db is never held through a long download.
    bool batchingRows = true;
    db->Begin(true);
    popDB->Begin(true);
    // The batch's cache files are flushed together (one syncfs) before their status-2 rows commit.
    m_deferDiskSync = true;
    m_unsyncedFiles = false;
    auto flushHandOff = [&] {
        if (batchingRows)
            db->Commit();
        if (!syncCacheFiles()) {
            // Not durable: the batch's rows stay at status 1 and are fetched again next time.
            popDB->Rollback();
            popDB->Begin(true);
            handOff.clear();
            return;
        }
        popDB->Commit();
        if (batchingRows)
            db->Begin(true);
        popDB->Begin(true);
        addMessages(handOff, 0, {{QStringLiteral("incoming"), true}, {QStringLiteral("new"), true}});
        handOff.clear();
        if (changed)
            postMessagesChanged(mailbox->uid());
        changed = false;
    };
    if (!fresh.isEmpty()) {
        const tbv::Ref<Task> progress =
            setCommandSubtask(command.get(), L("gettingMessagesHeadersLabel", "downloading messages headers"), double(fresh.size()));
        qint64 lastHandOff = ::time(nullptr);
        int done = 0;
        for (const tbv::Ref<SQLPopUID> &pop : fresh) {
            if (!isRunning(index) || command->isAborting())
                break;
            if (shouldYieldToCommandForThread(index, command->priority() + 1))
                yieldToCommandForThread(index);
            QVariantMap response;
            if (runSubCommand(command, QStringLiteral("headers"), {{kMailbox, kInbox}, {QStringLiteral("uid"), pop->uid()}},
                              &response) != 0) {
                TBVLog("Cannot retrieve message headers, err=%d\n", command->error());
                break;
            }
            ++done;
            if (progress)
                progress->setValue(float(done));
            const QVariantList headers = response.value(QStringLiteral("headers")).toList();
            if (headers.isEmpty())
                continue;
            const QVariantMap h = headers.first().toMap();
            auto text = [&](const char *key) { return h.value(QLatin1String(key)).toString(); };
            tbv::Ref<SQLMessage> message = SQLMessage::initMessage(
                text("messageID"), text("inReplyTo"), 0, text("sender"), account()->emailAddress(), text("subject"),
                h.value(QStringLiteral("sentDate")).toDateTime(), h.value(QStringLiteral("receivedDate")).toDateTime(),
                mailbox->uid(), quint32(h.value(QStringLiteral("flags")).toLongLong()),
                quint32(h.value(QStringLiteral("size")).toULongLong()), QString(), text("to"), text("cc"),
                text("replyTo"), nullptr);
            if (!message)
                continue;
            message->setQueue(MailQueueService::queueID(0));
            if (message->saveToDB(db) <= 0)
                continue;
            if (services().cache)
                services().cache->deleteCacheFileForMessage(message->uid(), inboxURL);
            pop->setMessageUID(message->uid());
            pop->setStatus(kPopUIDHasMessage);
            pop->saveToDB(popDB);
            changed = true;
            announced.push_back({message->uid(), message->senderAddress(), message->subject(), qint64(message->flags())});
            // A small message came whole with its headers: store it without asking again.
            if (m_executor && m_executor->connection().popCachedMessageNumber() == quint64(pop->popIndex())) {
                if (downloadMessage(command, message->uid(), pop->uid()) == 0)
                    handOff << message->uid();
                else
                    downloads << qMakePair(message->uid(), pop->uid());
                if (!db->inTransaction())
                    db->Begin(true);
            } else {
                downloads << qMakePair(message->uid(), pop->uid());
            }
            if (::time(nullptr) - lastHandOff >= 2) {
                flushHandOff();
                lastHandOff = ::time(nullptr);
            }
        }
        flushHandOff();
        notifyOfNewMessages(announced, userAction);
    }

    db->Commit();
    batchingRows = false;
    removeOrphans(mailbox->uid(), inboxURL, popDB);
    if (changed)
        postMessagesChanged(mailbox->uid());

    if (!downloads.isEmpty() && isRunning(index) && !command->isAborting()) {
        const int total = fresh.isEmpty() ? int(downloads.size()) : int(fresh.size());
        int done = fresh.isEmpty() ? 0 : std::max(0, int(fresh.size() - downloads.size()));
        // Continues the headers' count.
        const tbv::Ref<Task> progress =
            setCommandSubtask(command.get(), L("gettingMessagesContentLabel", "downloading messages"), total, done);
        qint64 lastHandOff = ::time(nullptr);
        for (const auto &[messageUID, popRow] : downloads) {
            if (!isRunning(index) || command->isAborting())
                break;
            if (shouldYieldToCommandForThread(index, command->priority() + 1))
                yieldToCommandForThread(index);
            ++done;
            if (progress)
                progress->setValue(float(done));
            // A failed download stays at status 1 for the next fetch.
            if (downloadMessage(command, messageUID, popRow) != 0)
                continue;
            handOff << messageUID;
            if (::time(nullptr) - lastHandOff >= 2) {
                flushHandOff();
                lastHandOff = ::time(nullptr);
            }
        }
        flushHandOff();
    }
    m_deferDiskSync = false;
    if (!syncCacheFiles())
        popDB->Rollback();
    else
        popDB->Commit();
    if (!command->isAborting())
        deleteMessagesFromServer(command, popDB);
    runSubCommand(command, QStringLiteral("close"), {});
    if (command->isAborting())
        command->setError(kErrorAborted);
}

void POPSession::removeOrphans(qint64 mailboxID, const QString &mailboxURL, SQLDatabase *popDB)
{
    // Rows of the Inbox that no popuids row names: their message left the server. A complete copy
    // keeps its row.
    QSet<qint64> known;
    for (int status : {kPopUIDNew, kPopUIDHasMessage, kPopUIDDownloaded, kPopUIDMarkedForDeletion})
        for (const tbv::Ref<SQLPopUID> &row : SQLPopUID::popArray(popDB, status))
            if (row->messageUID())
                known.insert(row->messageUID());
    SQLDatabase *db = openDB(MessagesDB);
    if (!db)
        return;
    QList<qint64> orphans;
    for (qint64 id : SQLMessage::getMessageIDsForMailbox(mailboxID, db))
        if (id > 0 && !known.contains(id) && !completeCopyExists(id))
            orphans << id;
    if (orphans.isEmpty())
        return;
    db->Begin(true);
    for (qint64 id : orphans) {
        if (services().cache)
            services().cache->deleteCacheFileForMessage(id, mailboxURL);
        if (const tbv::Ref<SQLMessage> row = SQLMessage::getObjectWithUID(id, db))
            row->removeFromDB(db);
    }
    db->Commit();
    postMessagesChanged(mailboxID);
}

void POPSession::deleteMessagesFromServer(const TaskCommandRef &command, SQLDatabase *popDB)
{
    if (!m_executor)
        return;
    // Marks live in the stream: a connection that broke during the downloads is made again first
    // (and its message numbers learnt), or the deletions would silently go nowhere.
    if (!m_executor->connection().alive()) {
        if (SQLPopUID::popArray(popDB, kPopUIDDownloaded).isEmpty() && SQLPopUID::popArray(popDB, kPopUIDMarkedForDeletion).isEmpty())
            return;
        if (!connectAndResynchronize(command))
            return;
    }
    // Rows marked before whose message is still listed were not deleted: they are tried again.
    QList<tbv::Ref<SQLPopUID>> downloaded = SQLPopUID::popArray(popDB, kPopUIDDownloaded);
    const QList<tbv::Ref<SQLPopUID>> retry = SQLPopUID::popArray(popDB, kPopUIDMarkedForDeletion);
    if (downloaded.isEmpty() && retry.isEmpty())
        return;
    const SessionAccount &a = *account();
    SQLDatabase *db = openDB(MessagesDB);
    const QString inboxURL = urlLForDefaultMailbox(QStringLiteral("Inbox"));
    const QString junkURL = urlLForDefaultMailbox(QStringLiteral("Junk"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<tbv::Ref<SQLPopUID>> marked;
    for (const tbv::Ref<SQLPopUID> &pop : downloaded + retry) {
        bool remove = !a.leaveMessagesOnServer() || pop->status() == kPopUIDMarkedForDeletion;
        const tbv::Ref<SQLMessage> row = db ? SQLMessage::getObjectWithUID(pop->messageUID(), db) : nullptr;
        if (!remove && a.deleteOldMessages() && pop->downloadDate().isValid()
            && pop->downloadDate().addSecs(qint64(a.maximumMailAgeInDays()) * 86400) <= now)
            remove = true;
        if (!remove && a.deleteFromServerWhenMoved() && db) {
            const tbv::Ref<SQLMailbox> mailbox = row ? SQLMailbox::getObjectWithUID(row->mailbox(), db) : nullptr;
            const QString url = mailbox ? mailbox->url().toString() : QString();
            remove = url != inboxURL && url != junkURL;
        }
        if (!remove)
            continue;
        // Never without the complete copy on disk, unless the user removed the message here.
        if (row && !completeCopyExists(row->uid())) {
            TBVLog("POP: message %lld has no complete copy; not deleted on the server", (long long)row->uid());
            continue;
        }
        if (m_executor->connection().markDeleted(quint64(pop->popIndex())))
            marked << pop;
    }
    if (marked.isEmpty())
        return;
    // Recorded as marked first: should the expunge break off, the next fetch tries again.
    popDB->Begin(true);
    for (const tbv::Ref<SQLPopUID> &pop : marked) {
        pop->setStatus(kPopUIDMarkedForDeletion);
        pop->saveToDB(popDB);
    }
    popDB->Commit();
    runSubCommand(command, QStringLiteral("expunge"), {{kMailbox, kInbox}});
}

} // namespace tbv::sessions
