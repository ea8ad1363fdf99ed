#include "sessions/POPSession.h"

#include "sessions/DatabaseSessionStore.h"

#include "core/Log.h"
#include "core/MailFlags.h"
#include "core/MessageRepresentation.h"
#include "database/SQLDatabase.h"
#include "database/SQLMessage.h"
#include "database/SQLPopUID.h"
#include "database/SQLProperty.h"
#include "database/Transaction.h"
#include "platform/Localized.h"
#include "platform/UrlString.h"
#include "core/ErrorCodes.h"
#include "core/SessionCommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSet>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace tbv::sessions {

namespace {

const QString kInbox = QStringLiteral("INBOX");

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

QString POPSession::popUIDFile()
{
    // Named with the port where the account's key names one: two accounts that differ only in
    // port keep a seen-list each, or one's messages would be skipped as seen by the other.
    const QString shared = rootDirectory() + QStringLiteral("/popuids.db");
    const int port = UrlString(account()->urlString()).port();
    if (port <= 0)
        return shared;
    const QString own = rootDirectory() + QStringLiteral("/popuids-%1.db").arg(port);
    if (QFileInfo::exists(own) || !QFileInfo::exists(shared))
        return own;
    // The list written before the name had a port goes once to the account whose Inbox holds the
    // messages it names; any other account on that server starts a list of its own.
    std::shared_ptr<SessionStore> rows = services().store();
    bool ours = false;
    if (rows && rows->open()) {
        for (qint64 id : SQLPopUID::messageUIDsInFile(shared, 50)) {
            qint64 mailboxID = 0;
            const std::optional<StoredMessage> message = rows->message(id, &mailboxID);
            const std::optional<StoredMailbox> mailbox = message ? rows->mailbox(mailboxID) : std::nullopt;
            if (mailbox && mailbox->url.startsWith(account()->urlString())) {
                ours = true;
                break;
            }
        }
    }
    if (!ours)
        return own;
    // A journal left by a broken write belongs to its file: it moves with it.
    for (const char *suffix : {"-journal", "-wal", "-shm", ""}) {
        const QString from = shared + QLatin1String(suffix), to = own + QLatin1String(suffix);
        if (QFileInfo::exists(from) && !QFile::rename(from, to))
            TBVLog("POP: %s could not be moved to %s", qPrintable(from), qPrintable(to));
    }
    return own;
}

int POPSession::initPopUIDDatabase()
{
    if (rootDirectory().isEmpty() || !QDir().mkpath(rootDirectory())) {
        TBVLog("cannot register the pop uid database for %s", qPrintable(account()->urlString()));
        return 2;
    }
    m_popUIDDatabaseID = registerDBFile(popUIDFile());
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
    SQLiteStatement *probe = db->cachedStatement("select count(*) from sqlite_master");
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
    return services().store();
}

SessionStore *POPSession::store()
{
    return m_store && m_store->open() ? m_store.get() : nullptr;
}

QString POPSession::mailboxURLOfMessage(qint64 messageUID, std::optional<StoredMessage> *row)
{
    SessionStore *s = store();
    qint64 mailboxID = 0;
    std::optional<StoredMessage> message = s && messageUID ? s->message(messageUID, &mailboxID) : std::nullopt;
    const std::optional<StoredMailbox> mailbox = message ? s->mailbox(mailboxID) : std::nullopt;
    if (row)
        *row = mailbox ? std::move(message) : std::nullopt;
    return mailbox ? mailbox->url : QString();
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
    TaskCommandRef command = newCommand(kCommandUpdateMessages,
                                        {{kKeyMailbox, kInbox}, {kKeyNewMessages, true}, {kKeyUserAction, userAction}},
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
    m_store = services().store();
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
    m_store.reset();
}

bool POPSession::dispatchCommand(const TaskCommandRef &command, SessionWorkerContext &context)
{
    const QString name = command->command();
    TBVLog("POP dispatchCommand [%s] (priority:%u)", qPrintable(name), command->priority());
    if (name == kCommandUpdateMailboxes) {
        commandUpdatePopMailboxes(command);
        return true;
    }
    if (name == kCommandUpdateMessages) {
        commandUpdatePopMessages(command);
        return true;
    }
    if (name == kCommandFetchMessage || name == kCommandFetchSection) {
        commandFetchMessage(command);
        return true;
    }
    return LocalFolderSession::dispatchCommand(command, context);
}

int POPSession::runSubCommand(const TaskCommandRef &parent, QLatin1String name, const QVariantMap &parameters,
                              QVariantMap *response)
{
    return sessions::runSubCommand(m_executor, parent, name, parameters, response);
}

int POPSession::runSubCommand(const TaskCommandRef &parent, const TaskCommandRef &sub, const SubCommandRun &execute)
{
    return sessions::runSubCommand(m_executor, parent, sub, execute);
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
    const int error = runSubCommand(command, kCommandGetUIDs, {}, &response);
    if (error != 0 || !response.contains(kKeyUIDs)) {
        TBVLog("Cannot list message UID, err=%d\n", error);
        if (command->error() == 0)
            command->setError(kErrorPop3Uids);
        return false;
    }
    const QList<QByteArray> listed = response.value(kKeyUIDs).toByteArray().split('\0');
    const qulonglong count = response.value(kKeyUIDCount).toULongLong();
    TBVLog("{%p} POP3 Resync UID (%llu messages)", (void *)this, count);
    // A UIDL given to two messages names neither: both are left alone, as if they had none, and the
    // user is told which they are.
    QHash<QString, int> seen;
    for (qulonglong k = 0; k < count && k < qulonglong(listed.size()); ++k)
        if (!listed[qsizetype(k)].isEmpty())
            ++seen[QString::fromUtf8(listed[qsizetype(k)])];
    reportSharedUIDs(command, listed, count, seen);

    QHash<QString, tbv::Ref<SQLPopUID>> rows = SQLPopUID::popUIDsDictionary(popDB);
    SQLPopUID::invalidatePopUIDs(rows);
    Transaction transaction(popDB);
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
    if (!transaction.commit()) {
        command->setError(kErrorPop3Uids);
        return false;
    }
    return true;
}

namespace {

// A server's UIDL as the user may read it: printable ASCII as it is, anything else escaped, and no
// longer than the protocol allows (70 characters).
QString shownUID(const QByteArray &uid)
{
    QString shown;
    for (const char c : uid.left(70))
        shown += c > 0x20 && c < 0x7f ? QString(QLatin1Char(c)) : QStringLiteral("\\x%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
    return uid.size() > 70 ? shown + QStringLiteral("...") : shown;
}

// "1 and 2", "1, 2 and 5".
QString numberList(const QList<qulonglong> &numbers)
{
    QStringList texts;
    for (qulonglong n : numbers)
        texts << QString::number(n);
    const QString last = texts.takeLast();
    return texts.isEmpty() ? last : texts.join(QStringLiteral(", ")) + L("listLastSeparator", " and ") + last;
}

} // namespace

void POPSession::reportSharedUIDs(const TaskCommandRef &command, const QList<QByteArray> &listed, qulonglong count,
                                  const QHash<QString, int> &seen)
{
    QMap<QByteArray, QList<qulonglong>> shared; // sorted by UIDL: the same lines at every run
    for (qulonglong k = 0; k < count && k < qulonglong(listed.size()); ++k) {
        const QByteArray &uid = listed[qsizetype(k)];
        if (!uid.isEmpty() && seen.value(QString::fromUtf8(uid)) > 1)
            shared[uid] << k + 1;
    }
    if (shared.isEmpty())
        return;
    QStringList notices = command->response().value(kKeyNotices).toStringList();
    for (auto it = shared.cbegin(); it != shared.cend(); ++it) {
        QString text = L("popSharedUIDNotice",
                         "Messages %1 on the POP server %2 share one identifier (UIDL \u201c%3\u201d): they are left on "
                         "the server and not downloaded.");
        text = text.arg(numberList(it.value()), account()->serverAddress(), shownUID(it.key()));
        TBVLog("POP: %s", qPrintable(text));
        // The log window shows each change of the task's status.
        setCommandStatus(command.get(), text);
        notices << text;
    }
    setResponseValue(command.get(), kKeyNotices, notices);
}

bool POPSession::connectAndResynchronize(const TaskCommandRef &command)
{
    runSubCommand(command, kCommandClose, {});
    setCommandSubtask(command.get(), L("gettingMessagesListPopLabel", "Looking for new messages"));
    if (runSubCommand(command, kCommandOpen, {{kKeyMailbox, kInbox}}) != 0)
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
    std::optional<StoredMessage> row;
    const QString mailboxURL = mailboxURLOfMessage(messageUID, &row);
    if (!row || !services().cache)
        return false;
    const QString folder = services().cache->cacheFolderPathForMailbox(mailboxURL);
    const QString name = row->fileName.isEmpty() ? QStringLiteral("%1.f.eml").arg(row->id) : row->fileName;
    return !folder.isEmpty() && !name.contains(u'/') && name.endsWith(QLatin1String(".f.eml"))
           && QFileInfo(folder + u'/' + name).isFile();
}

int POPSession::downloadMessage(const TaskCommandRef &parent, qint64 messageUID, qint64 popRow, NewMailRun *run,
                                QString *why)
{
    TaskCommandRef fetch = TaskCommand::createWithCommand(kCommandFetchMessage, {{kKeyMessageURL, QString()},
                                                                                 {kKeyMessageUID, messageUID},
                                                                                 {kKeyRemoteUID, popRow},
                                                                                 {kKeyRepresentation, int(RepText)},
                                                                                 {kKeySection, QString()}});
    fetch->setPriority(parent->priority());
    parent->setSubCommand(fetch);
    commandFetchMessage(fetch, run);
    parent->setSubCommand(nullptr);
    if (why)
        *why = fetch->errorMessage();
    return fetch->isAborting() ? kErrorAborted : fetch->error();
}

void POPSession::commandFetchMessage(const TaskCommandRef &command, NewMailRun *run)
{
    QVariantMap p = command->parameters();
    const qint64 uid = p.value(kKeyMessageUID).toLongLong();
    qint64 popRow = p.value(kKeyRemoteUID).toLongLong();
    if (!popRow)
        popRow = messageNumber(uid);
    SQLDatabase *popDB = openPopDB();
    if (!store() || !popDB) {
        command->setError(kErrorNoDatabase);
        return;
    }
    const QString mailboxURL = mailboxURLOfMessage(uid);
    if (mailboxURL.isEmpty() || !popRow || !services().cache || !m_executor) {
        command->setError(kErrorUnknownMessage);
        return;
    }
    const bool section = command->command() == kCommandFetchSection;
    // The server sends whole messages anyway: all of it is kept.
    SessionFetchRequest request = fetchRequestForParameters(p, section);
    request.messageUid = uid;
    request.mailboxURL = mailboxURL;
    request.remoteUid = quint32(popRow);
    request.streamForMailbox = [this, command](const QString &) -> mail_stream * {
        MailConnection &connection = m_executor->connection();
        // Message numbers are only good on the connection they were listed on.
        if (!connection.alive() && !connectAndResynchronize(command))
            return nullptr;
        return connection.stream();
    };
    // Storing new headers keeps a transaction open across messages: a reply's tags are taken over
    // outside it (the headers loop begins another). Rows that did not reach the disk then are lost
    // to the whole batch, which ends with the error at its hand-off.
    request.leaveTransaction = [run] {
        if (!run || !run->rows)
            return;
        if (!run->rows->commit()) {
            TBVLog("POP: the new rows could not be committed before a reply took its original's tags");
            run->rowsLost = true;
        }
        run->rows.reset();
    };
    const tbv::Ref<SQLPopUID> pop = SQLPopUID::getObjectWithUID(popRow, popDB);
    if (pop && pop->status() < kPopUIDDownloaded) {
        // Not stored whole yet: a file left by an interrupted run is not trusted, it is fetched again.
        removeLeftoverCacheFile(uid, request.mailboxURL);
        // During get new mail the folder was listed: the message has no file now.
        request.noCachedFile = request.mailboxURL == m_listedCacheURL;
        request.deferDiskSync = m_deferDiskSync;
    }
    // Getting new mail only stores the message: no one reads it back now.
    request.emitNothing = run != nullptr;
    const SessionFetchResult result = services().cache->fetchAndEmit(request);
    if (request.deferDiskSync)
        m_unsyncedFiles = true;
    // What the library parsed of this message is not asked for again in this run: kept, it would
    // hold every message's envelope and structure in memory until the connection closes.
    if (run && pop && m_executor) {
        const unsigned long number = (unsigned long)pop->popIndex();
        m_executor->connection().releaseMessageData(number, number);
    }
    if (result.error != 0) {
        if (command->error() == 0)
            command->setError(result.error);
        return;
    }
    if (pop && pop->status() < kPopUIDDownloaded) {
        pop->setStatus(kPopUIDDownloaded);
        pop->saveToDB(popDB);
    }
    if (!run)
        command->setResponse(fetchResponse(result, section));
}

void POPSession::commandUpdatePopMessages(const TaskCommandRef &command)
{
    TBVLog("Executing command Update Messages");
    const QVariantMap p = command->parameters();
    QString path = p.value(kKeyMailbox).toString();
    if (path.isEmpty())
        path = kInbox;
    SessionStore *rows = store();
    if (!rows) {
        command->setError(kErrorNoDatabase);
        return;
    }
    const QString inboxURL = account()->urlString() + path;
    const std::optional<StoredMailbox> mailbox = rows->mailboxForURL(inboxURL);
    if (!mailbox) {
        command->setError(kErrorNoMailboxRow);
        return;
    }
    const bool isInbox = (mailbox->flags & kMailboxInbox) || isInboxPath(path);
    if (!isInbox || !p.value(kKeyNewMessages).toBool()) {
        commandUpdateMessages(command);
        return;
    }
    // Checked before anything changes: without popuids.db nothing could be matched.
    SQLDatabase *popDB = openPopDB();
    if (!popDB) {
        command->setError(kErrorNoDatabase);
        return;
    }
    if (const StoredRowCounts counts = rows->rowCounts(mailbox->id); counts.withRemoteID + counts.withoutRemoteID == 0) {
        TaskCommandRef rescan = TaskCommand::createWithCommand(kCommandUpdateMessages, {{kKeyMailbox, path}});
        commandUpdateMessages(rescan);
    }
    if (!connectAndResynchronize(command)) {
        runSubCommand(command, kCommandClose, {});
        return;
    }
    NewMailRun run{command, popDB, mailbox->id, inboxURL};
    getNewMail(run, p.value(kKeyUserAction).toBool());
    if (run.stored && !command->isAborting())
        deleteMessagesFromServer(command, popDB);
    runSubCommand(command, kCommandClose, {});
    if (command->isAborting())
        command->setError(kErrorAborted);
}

// Rows are written in batches, committed at every hand-off (about every 2 s). A batch lost to a
// crash costs a second download, never a message: rows reach status 2 only after their complete
// copy is on disk. The message rows of a batch are committed first: a crash between the two
// commits leaves rows that the orphan step sorts out, never a popuids row that names a row that is
// not there. Only the header phase batches message rows: its messages are small, so the write lock
// of messages.db is never held through a long download. A batch whose commit fails is handed on to
// no one and ends the run with the error.
void POPSession::getNewMail(NewMailRun &run, bool userAction)
{
    const QList<tbv::Ref<SQLPopUID>> pending = SQLPopUID::popArray(run.popDB, kPopUIDHasMessage);
    const QList<tbv::Ref<SQLPopUID>> fresh = SQLPopUID::popArray(run.popDB, kPopUIDNew);
    for (const tbv::Ref<SQLPopUID> &row : pending)
        run.downloads << qMakePair(row->messageUID(), row->uid());
    // The batch's cache files are flushed together (one syncfs) before their status-2 rows commit.
    m_deferDiskSync = true;
    m_unsyncedFiles = false;
    listCacheFiles(run.inboxURL);
    {
        Transaction pops(run.popDB);
        run.pops = &pops;
        if (!fresh.isEmpty()) {
            run.rows.emplace(*m_store);
            fetchHeaders(run, fresh);
            run.rows.reset();
            notifyOfNewMessages(run.announced, userAction);
        }
        if (run.stored) {
            removeOrphans(run.mailboxID, run.inboxURL, run.popDB);
            downloadPending(run, fresh.isEmpty() ? int(run.downloads.size()) : int(fresh.size()));
        }
        m_deferDiskSync = false;
        m_listedCacheURL.clear();
        m_leftoverCacheFiles.clear();
        if (run.stored && syncCacheFiles() && !pops.commit())
            reportStoreFailure(run.command, "recording the downloaded messages");
        run.pops = nullptr;
    }
}

void POPSession::listCacheFiles(const QString &mailboxURL)
{
    m_listedCacheURL.clear();
    m_leftoverCacheFiles.clear();
    if (!services().cache)
        return;
    const QString folder = services().cache->cacheFolderPathForMailbox(mailboxURL);
    if (folder.isEmpty())
        return;
    // A row's files are named after it: "ID.eml", "ID.f.eml" (and "ID.tmp" while written).
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        bool number = false;
        const qint64 id = QStringView(name).left(name.indexOf(u'.')).toLongLong(&number);
        if (number && id > 0)
            m_leftoverCacheFiles.insert(id);
    }
    m_listedCacheURL = mailboxURL;
}

void POPSession::removeLeftoverCacheFile(qint64 messageUID, const QString &mailboxURL)
{
    if (!services().cache)
        return;
    if (mailboxURL == m_listedCacheURL && !m_leftoverCacheFiles.remove(messageUID))
        return; // not there when the run began, and not written since without this step
    services().cache->deleteCacheFileForMessage(messageUID, mailboxURL);
}

// The header phase: a row (status 1) for each new UIDL, and the whole message at once when it came
// with its headers.
void POPSession::fetchHeaders(NewMailRun &run, const QList<tbv::Ref<SQLPopUID>> &fresh)
{
    const TaskCommandRef &command = run.command;
    const int index = threadIndex();
    const tbv::Ref<Task> progress = setCommandSubtask(
        command.get(), L("gettingMessagesHeadersLabel", "downloading messages headers"), double(fresh.size()));
    qint64 lastHandOff = ::time(nullptr);
    int done = 0;
    std::vector<unsigned long> numbers;
    numbers.reserve(size_t(fresh.size()));
    for (const tbv::Ref<SQLPopUID> &pop : fresh)
        numbers.push_back((unsigned long)pop->popIndex());
    readAhead(numbers, true);
    for (const tbv::Ref<SQLPopUID> &pop : fresh) {
        if (!isRunning(index) || command->isAborting())
            break;
        if (shouldYieldToCommandForThread(index, command->priority() + 1))
            yieldToCommandForThread(index);
        const std::vector<quint32> wanted{quint32(pop->uid())};
        std::vector<MessageHeaders> headers;
        const TaskCommandRef sub = TaskCommand::createWithCommand(kCommandHeaders, {{kKeyMailbox, kInbox}});
        if (runSubCommand(command, sub, [&](CClientSession &executor, const TaskCommandRef &c) {
                return executor.executeHeaders(c, wanted, headers);
            }) != 0) {
            TBVLog("Cannot retrieve message headers, err=%d\n", command->error());
            break;
        }
        ++done;
        if (progress)
            progress->setValue(float(done));
        if (!headers.empty())
            addHeaderRow(run, pop, headers.front());
        // A lost early commit ends the batch at once: nothing after it would be kept either.
        if (run.rowsLost || ::time(nullptr) - lastHandOff >= 2) {
            if (!flushHandOff(run))
                return;
            lastHandOff = ::time(nullptr);
        }
    }
    readAhead({}, true);
    flushHandOff(run);
}

void POPSession::readAhead(const std::vector<unsigned long> &numbers, bool headers)
{
    if (m_executor)
        m_executor->connection().popReadAhead(numbers, headers);
}

void POPSession::addHeaderRow(NewMailRun &run, const tbv::Ref<SQLPopUID> &pop, MessageHeaders &headers)
{
    // A POP message number changes from session to session: the row keeps none, its popuids row
    // names it.
    headers.remoteID = 0;
    // Parsed once, for the row and for the new-mail notice.
    m_store->parseAddresses(headers);
    const qint64 uid = m_store->addMessage(run.mailboxID, headers, qint64(headers.flags), 0, account()->emailAddress());
    if (uid <= 0)
        return;
    removeLeftoverCacheFile(uid, run.inboxURL);
    pop->setMessageUID(uid);
    pop->setStatus(kPopUIDHasMessage);
    pop->saveToDB(run.popDB);
    run.batchRows << uid;
    // A store that parses the addresses only inside addMessage leaves none here: the notice then
    // names the From header as the server sent it.
    QString sender = headers.sender;
    if (headers.addresses)
        sender = headers.addresses->sender ? headers.addresses->sender->address : QString();
    run.announced.push_back({uid, sender, SQLMessage::subjectWithoutPrefix(headers.subject), qint64(headers.flags)});
    // A small message came whole with its headers: store it without asking again.
    if (m_executor && m_executor->connection().popCachedMessageNumber() == quint64(pop->popIndex())) {
        const bool stored = downloadMessage(run.command, uid, pop->uid(), &run) == 0;
        // Storing it may have ended the rows' transaction to take over a reply's tags: the batch goes
        // on in a transaction of its own.
        if (!run.rows)
            run.rows.emplace(*m_store);
        if (stored) {
            run.handOff << uid;
            return;
        }
    }
    run.downloads << qMakePair(uid, pop->uid());
}

// The download phase: the complete messages of the rows at status 1, in order.
void POPSession::downloadPending(NewMailRun &run, int total)
{
    const TaskCommandRef &command = run.command;
    const int index = threadIndex();
    if (run.downloads.isEmpty() || !isRunning(index) || command->isAborting())
        return;
    int done = std::max(0, total - int(run.downloads.size()));
    // Continues the headers' count.
    const tbv::Ref<Task> progress =
        setCommandSubtask(command.get(), L("gettingMessagesContentLabel", "downloading messages"), total, done);
    qint64 lastHandOff = ::time(nullptr);
    std::vector<unsigned long> numbers;
    numbers.reserve(size_t(run.downloads.size()));
    for (const auto &download : run.downloads)
        if (const tbv::Ref<SQLPopUID> pop = SQLPopUID::getObjectWithUID(download.second, run.popDB))
            numbers.push_back((unsigned long)pop->popIndex());
    readAhead(numbers, false);
    for (const auto &[messageUID, popRow] : run.downloads) {
        if (!isRunning(index) || command->isAborting())
            break;
        if (shouldYieldToCommandForThread(index, command->priority() + 1))
            yieldToCommandForThread(index);
        ++done;
        if (progress)
            progress->setValue(float(done));
        // A failed download stays at status 1 for the next fetch, is never deleted from the server, and
        // fails the fetch with its reason. A file that cannot be written (the cache's error is then the
        // system's error number) ends it: every message after it would fail the same way.
        QString why;
        if (const int error = downloadMessage(command, messageUID, popRow, &run, &why); error != 0) {
            if (error == kErrorAborted)
                break;
            if (command->error() == 0) {
                command->setError(error);
                command->setErrorMessage(
                    error > 0 ? QStringLiteral("message %1 could not be written to the disk: %2").arg(messageUID).arg(qt_error_string(error))
                              : QStringLiteral("message %1 could not be downloaded: %2").arg(messageUID).arg(why.isEmpty() ? sessionErrorText(error) : why));
            }
            if (error > 0)
                break;
            continue;
        }
        run.handOff << messageUID;
        if (::time(nullptr) - lastHandOff >= 2) {
            if (!flushHandOff(run))
                return;
            lastHandOff = ::time(nullptr);
        }
    }
    readAhead({}, false);
    flushHandOff(run);
}

// Commits the batch and hands its complete messages to the pipeline; false when the batch did not
// reach the disk (the run then stops with the error, and nothing of the batch is handed on).
bool POPSession::flushHandOff(NewMailRun &run)
{
    if (!run.stored)
        return false;
    bool rowsStored = true;
    if (run.rows) {
        // Rows lost when the transaction ended early take the rows after them along.
        if (std::exchange(run.rowsLost, false)) {
            run.rows.emplace(*m_store);
            rowsStored = false;
        } else {
            rowsStored = run.rows->commitAndContinue();
        }
    }
    if (!rowsStored) {
        // The rows are gone: so is what the popuids rows said of them, and the run ends.
        run.pops->rollbackAndContinue();
        dropBatch(run);
        reportStoreFailure(run.command, "storing the new messages");
        return false;
    }
    if (!syncCacheFiles()) {
        // Not durable: the batch's rows stay at status 1 and are fetched again next time.
        run.pops->rollbackAndContinue();
        run.handOff.clear();
        run.batchRows.clear();
        run.announcedStored = run.announced.size();
        return true;
    }
    if (!run.pops->commitAndContinue()) {
        // The rows are there but the UIDLs do not name them: they would come again as new.
        removeUnrecordedRows(run);
        dropBatch(run);
        reportStoreFailure(run.command, "recording the new messages");
        return false;
    }
    addMessages(run.handOff, 0, {{QStringLiteral("incoming"), true}, {QStringLiteral("new"), true}});
    run.handOff.clear();
    run.batchRows.clear();
    run.announcedStored = run.announced.size();
    return true;
}

void POPSession::dropBatch(NewMailRun &run)
{
    run.stored = false;
    run.handOff.clear();
    run.announced.resize(run.announcedStored);
    // A message that came whole with its headers is in the Inbox folder already: a file without
    // its row would come back as a message of its own when the folder is scanned.
    if (services().cache)
        for (qint64 id : run.batchRows)
            services().cache->deleteCacheFileForMessage(id, run.inboxURL);
    // Downloads of the lost rows would fetch into rows that are not there.
    QSet<qint64> lost(run.batchRows.cbegin(), run.batchRows.cend());
    run.downloads.erase(std::remove_if(run.downloads.begin(), run.downloads.end(),
                                       [&lost](const QPair<qint64, qint64> &d) { return lost.contains(d.first); }),
                        run.downloads.end());
    run.batchRows.clear();
}

void POPSession::removeUnrecordedRows(NewMailRun &run)
{
    if (run.batchRows.isEmpty())
        return;
    bool removed = true;
    {
        // Inside the header phase's own transaction when it is open: committed with it below.
        SessionStore::Transaction transaction(*m_store);
        for (qint64 id : run.batchRows)
            (void)m_store->removeMessage(id);
        removed = transaction.commit();
    }
    if (run.rows)
        removed = run.rows->commitAndContinue() && removed;
    if (!removed) {
        // Their files go with the batch; the orphan step removes the rows.
        TBVLog("POP: rows of unrecorded messages stay for the orphan step");
    }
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
    SessionStore *rows = store();
    if (!rows)
        return;
    QList<qint64> orphans;
    for (const StoredMessage &row : rows->messagesForMailbox(mailboxID, false))
        if (row.id > 0 && !known.contains(row.id) && !completeCopyExists(row.id))
            orphans << row.id;
    if (orphans.isEmpty())
        return;
    SessionStore::Transaction transaction(*rows);
    for (qint64 id : orphans)
        (void)rows->removeMessage(id);
    if (!transaction.commit()) {
        TBVLog("POP: the orphaned rows stay until the next fetch");
        return;
    }
    // Their files go once the rows are gone for good.
    if (services().cache)
        for (qint64 id : orphans)
            services().cache->deleteCacheFileForMessage(id, mailboxURL);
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
    const QString inboxURL = urlLForDefaultMailbox(QStringLiteral("Inbox"));
    const QString junkURL = urlLForDefaultMailbox(QStringLiteral("Junk"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<tbv::Ref<SQLPopUID>> marked;
    for (const tbv::Ref<SQLPopUID> &pop : downloaded + retry) {
        bool remove = !a.leaveMessagesOnServer() || pop->status() == kPopUIDMarkedForDeletion;
        std::optional<StoredMessage> row;
        const QString url = mailboxURLOfMessage(pop->messageUID(), &row);
        if (!remove && a.deleteOldMessages() && pop->downloadDate().isValid()
            && pop->downloadDate().addSecs(qint64(a.maximumMailAgeInDays()) * 86400) <= now)
            remove = true;
        if (!remove && a.deleteFromServerWhenMoved() && store())
            remove = url != inboxURL && url != junkURL;
        if (!remove)
            continue;
        // Never without the complete copy on disk, unless the user removed the message here.
        if (row && !completeCopyExists(row->id)) {
            TBVLog("POP: message %lld has no complete copy; not deleted on the server", (long long)row->id);
            continue;
        }
        if (m_executor->connection().markDeleted(quint64(pop->popIndex())))
            marked << pop;
    }
    if (marked.isEmpty())
        return;
    // Recorded as marked first: should the expunge break off, the next fetch tries again.
    Transaction transaction(popDB);
    for (const tbv::Ref<SQLPopUID> &pop : marked) {
        pop->setStatus(kPopUIDMarkedForDeletion);
        pop->saveToDB(popDB);
    }
    if (!transaction.commit())
        TBVLog("POP: the marks for deletion were not recorded");
    runSubCommand(command, kCommandExpunge, {{kKeyMailbox, kInbox}});
}

} // namespace tbv::sessions
