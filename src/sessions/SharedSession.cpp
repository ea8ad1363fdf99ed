/*
 * Runs the one session of the process that belongs to no account: it queues and executes copies
 * and moves, message deferrals, connection and login tests and news checks, and between them scans
 * stored mail for attachments. The static entry points put a command on the shared session's
 * queue, starting that session on first use; dispatchCommand later runs it, and its outcome is
 * left on the command itself. The scheduled thread calls performScheduledWork, which either queues
 * a news check or scans one batch of messages. The scan's position is kept in the user defaults,
 * so it resumes after a restart. The running session, its services and the hooks are process-wide
 * and guarded by one mutex.
 */
#include "sessions/SharedSession.h"

#include "core/ErrorCodes.h"
#include "core/FolderLayoutKeys.h"
#include "core/NotificationNames.h"
#include "core/Log.h"
#include "core/MailFlags.h"
#include "core/SessionCommands.h"
#include "sessions/DatabaseSessionStore.h"
#include "models/AccountSessionLink.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "core/AccountTypes.h"
#include "platform/NotificationCenter.h"
#include "platform/ProcessObjects.h"
#include "platform/UserDefaults.h"

#include <QStringList>

#include <limits>
#include <mutex>

namespace tbv::sessions {

namespace {

// Guards every static below it. The mutex is not recursive, so code called while it is held must
// not come back to a function here that takes it.
std::mutex s_sharedLock;
std::shared_ptr<SharedSession> s_shared;
std::function<SharedSession::Services()> s_services;
SharedSession::DefermentCommandHook s_defermentHook;
SharedSession::DatePicker s_datePicker;
QString s_applicationVersion = QStringLiteral("1.0");

// Upper limit of messages looked at in one scan, which keeps each wake-up of the scheduled thread
// short.
constexpr int kScanBatch = 50;
// Seconds between wake-ups while older messages remain to be scanned; the quiet interval applies
// once the scan is finished.
constexpr int kBusyInterval = 5;
constexpr int kQuietInterval = 300;

UserDefaults &defaults()
{
    return modelDefaults();
}

} // namespace

SharedSession::SharedSession(Services services) : AccountSession(nullptr, false), m_services(std::move(services))
{
    // Services left empty get the database-backed defaults, so a caller may supply just the ones
    // it wants to replace.
    if (!m_services.store)
        m_services.store = [] { return std::make_shared<DatabaseSessionStore>(); };
    if (!m_services.pipeline)
        m_services.pipeline = DatabaseSessionStore::registeredPipeline();
    setNumberOfSessionThreads(1);
    // The first start ever finds where the scan begins on the scheduled thread, not on the one
    // starting the session (a window's, when a move starts it).
    UserDefaults &d = defaults();
    // A missing key means no scan has ever begun and a positive value means one is under way; both
    // need the short interval. A stored 0 means the scan is complete.
    const bool scanning = !d.contains(attachmentCursorKey()) || d.integer(attachmentCursorKey()) > 0;
    const int interval = scanning ? kBusyInterval : kQuietInterval;
    setScheduleIntervals(interval, interval);
    // Has to be set before the thread starts, because performScheduledWork reads it. Starting from
    // now also puts off the first news check by about five minutes.
    m_lastScheduledWork = QDateTime::currentSecsSinceEpoch();
    startScheduledWorkThread();
}

SharedSession::~SharedSession()
{
    // Done here rather than left to the base destructor, since running work may still need this
    // class's overrides and m_services, which are gone by then.
    terminateForDestruction();
}

// Gives an opened store or null, so callers have a single failure to test for. The default service
// makes a new store object for each call.
std::shared_ptr<SessionStore> SharedSession::openStore() const
{
    std::shared_ptr<SessionStore> store = m_services.store();
    return store && store->open() ? store : nullptr;
}

// An empty function shuts the feature down: the running session is stopped and no new one can
// start. A non-empty one affects just the next session to be created; one already running keeps
// the services it was built with.
void SharedSession::setServicesSource(std::function<Services()> services)
{
    std::shared_ptr<SharedSession> stopping;
    {
        std::lock_guard lock(s_sharedLock);
        s_services = std::move(services);
        if (!s_services)
            stopping = std::move(s_shared);
    }
    if (stopping)
        stopping->sessionWillTerminate(true);
}

// Returns the running session or creates it, and gives null while no services source is set. The
// lock is held throughout, so two simultaneous callers can't create two sessions; the services
// function therefore runs under the lock too.
std::shared_ptr<SharedSession> SharedSession::startSharedSession()
{
    std::lock_guard lock(s_sharedLock);
    if (!s_shared && s_services) {
        s_shared = std::make_shared<SharedSession>(s_services());
        ProcessObjects::own(&s_shared, &SharedSession::stopSharedSession);
    }
    return s_shared;
}

// Unlike startSharedSession, this never creates a session; null means that none is running.
std::shared_ptr<SharedSession> SharedSession::runningSharedSession()
{
    std::lock_guard lock(s_sharedLock);
    return s_shared;
}

void SharedSession::stopSharedSession()
{
    std::shared_ptr<SharedSession> stopping;
    {
        std::lock_guard lock(s_sharedLock);
        // Moving the pointer out empties the slot, so a second stop finds nothing to do and a
        // start during the termination creates a fresh session.
        stopping = std::move(s_shared);
    }
    // Termination waits for the threads: never under the lock, which the workers may want.
    if (stopping)
        stopping->sessionWillTerminate(true);
}

namespace {

// Common path of the static requests. When no session can be had the result is null and the
// completion is not called, so a caller waiting for it has to check the returned command.
TaskCommandRef pushShared(const QString &name, const QVariantMap &parameters, TaskCompletion completion,
                          const QVariant &context = {})
{
    std::shared_ptr<SharedSession> session = SharedSession::startSharedSession();
    if (!session) {
        TBVLog("%s: the shared session is not available; request dropped", qPrintable(name));
        return nullptr;
    }
    TaskCommandRef command = session->newCommand(name, parameters, std::move(completion), context);
    return session->pushCommand(command, kPriorityDefault, false);
}

} // namespace

TaskCommandRef SharedSession::copyMove(const QVariantMap &parameters, TaskCompletion completion, const QVariant &context)
{
    return pushShared(kCommandCopyMove, parameters, std::move(completion), context);
}

// Queues the deferral; seconds is either a positive delay or one of the negative codes that
// deferralDate and commandDeferMessages interpret.
TaskCommandRef SharedSession::deferMessages(const QList<qint64> &rows, int seconds, const QDateTime &picked,
                                            TaskCompletion completion)
{
    QVariantList ids;
    for (qint64 row : rows)
        ids << row;
    QVariantMap parameters{{kKeyDeferMessages, ids}, {kKeySeconds, seconds}};
    // The date is passed on only when valid; its absence is what makes commandDeferMessages ask
    // the date picker for code -4.
    if (picked.isValid())
        parameters.insert(kKeyDate, picked);
    return pushShared(kCommandDeferMessages, parameters, std::move(completion));
}

TaskCommandRef SharedSession::testConnection(int protocol, const QString &host, int port, const QString &user,
                                             const QString &password, TaskCompletion completion)
{
    return pushShared(kCommandTestConnection,
                      {{kKeyProtocol, protocol},
                       {kKeyHost, host},
                       {kKeyPort, port},
                       {kKeyUser, user.isNull() ? QStringLiteral("") : user},
                       {kKeyPassword, password.isNull() ? QStringLiteral("") : password}},
                      std::move(completion));
}

TaskCommandRef SharedSession::checkLogin(int protocol, const QString &host, int port, int security, const QString &user,
                                         const QString &password, TaskCompletion completion)
{
    return pushShared(kCommandCheckLogin,
                      {{kKeyProtocol, protocol},
                       {kKeyHost, host},
                       {kKeyPort, port},
                       {kKeySecurity, security},
                       {kKeyUser, user.isNull() ? QStringLiteral("") : user},
                       {kKeyPassword, password.isNull() ? QStringLiteral("") : password}},
                      std::move(completion));
}

// Chooses the protocol number from the record: 0 for IMAP, 1 for POP, 5 for an SMTP server. Other
// account types and records give null without queuing anything or calling the completion.
TaskCommandRef SharedSession::testConnectionForAccount(const std::shared_ptr<ModelRecord> &record,
                                                       TaskCompletion completion)
{
    if (const auto account = std::dynamic_pointer_cast<MailAccount>(record)) {
        const int type = account->accountType();
        if (type != kAccountTypeIMAP && type != kAccountTypePOP)
            return {};
        return testConnection(type == kAccountTypeIMAP ? 0 : 1, account->serverAddress(), account->serverPort(),
                              account->username(), account->password(), std::move(completion));
    }
    if (const auto server = std::dynamic_pointer_cast<SMTPServer>(record))
        return testConnection(5, server->serverAddress(), server->serverPort(), server->username(),
                              server->password(), std::move(completion));
    return {};
}

void SharedSession::setDefermentCommandHook(DefermentCommandHook hook)
{
    std::lock_guard lock(s_sharedLock);
    s_defermentHook = std::move(hook);
}

void SharedSession::setDatePicker(DatePicker picker)
{
    std::lock_guard lock(s_sharedLock);
    s_datePicker = std::move(picker);
}

void SharedSession::tellDefermentCommand(const QString &name, qint64 messageRow, const QString &accountURL)
{
    DefermentCommandHook hook;
    {
        std::lock_guard lock(s_sharedLock);
        // The hook is copied under the lock and called after its release, so it may use this class
        // freely, even to replace itself.
        hook = s_defermentHook;
    }
    if (hook)
        hook(name, messageRow, accountURL);
}

// Holds the highest message id still to be checked. The scan works downwards from the newest
// message, and 0 marks its end.
QString SharedSession::attachmentCursorKey() { return QStringLiteral("lastAttachmentMessageIdToCheck"); }
QString SharedSession::newsStateKey() { return QStringLiteral("TBVCheck"); }
QString SharedSession::newsFeedKey() { return QStringLiteral("TBVNewsFeedURL"); }

void SharedSession::setApplicationVersion(const QString &version)
{
    std::lock_guard lock(s_sharedLock);
    s_applicationVersion = version;
}

QString SharedSession::applicationVersion()
{
    std::lock_guard lock(s_sharedLock);
    return s_applicationVersion;
}

// Compares part by part as numbers, giving -1, 0 or 1: "1.10" is above "1.9" because 10 > 9, where
// a text comparison would say the opposite. Missing parts count as 0, so "1" equals "1.0"; so does
// a part that is not a whole number.
int SharedSession::compareVersions(const QString &a, const QString &b)
{
    const QStringList x = a.split(u'.'), y = b.split(u'.');
    for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
        const qint64 p = i < x.size() ? x[i].toLongLong() : 0;
        const qint64 q = i < y.size() ? y[i].toLongLong() : 0;
        if (p != q)
            return p < q ? -1 : 1;
    }
    return 0;
}

// Runs one queued command by its name. The return value is true whatever happened; handlers report
// failure through the command's error.
bool SharedSession::dispatchCommand(const TaskCommandRef &command, SessionWorkerContext &context)
{
    Q_UNUSED(context);
    const QString name = command->command();
    TBVLog("Shared Session dispatchCommand [%s]", qPrintable(name));
    if (name == kCommandCopyMove)
        commandCopyMove(command);
    else if (name == kCommandCheckNews)
        commandCheckNews(command);
    else if (name == kCommandTestConnection)
        commandTestConnection(command);
    else if (name == kCommandCheckLogin)
        commandCheckLogin(command);
    else if (name == kCommandDeferMessages)
        commandDeferMessages(command);
    return true; // any other command completes without error
}

// Does one of two jobs per wake-up. At the 5-second interval most wake-ups scan and roughly every
// sixtieth queues a news check; at 300 seconds the news check normally takes each one.
void SharedSession::performScheduledWork(long seconds)
{
    Q_UNUSED(seconds);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The scheduled thread wakes on the interval itself: a wall clock a second behind still counts.
    if (now - m_lastScheduledWork >= 299) {
        pushCommand(TaskCommand::createWithCommand(kCommandCheckNews, {}), kPriorityDefault, false);
        m_lastScheduledWork = now;
        return;
    }
    scanForAttachments();
}

// Examines one batch and returns the new cursor, 0 when nothing is left. It costs a single
// defaults lookup once the scan has ended, as the store is not even opened.
qint64 SharedSession::scanForAttachments()
{
    UserDefaults &d = defaults();
    const bool begun = d.contains(attachmentCursorKey());
    qint64 cursor = d.integer(attachmentCursorKey());
    if (begun && cursor <= 0)
        return 0;
    const std::shared_ptr<SessionStore> store = openStore();
    // Nothing has been saved at this point, so the next wake-up tries again from the same place.
    if (!store)
        return cursor;
    if (!begun) {
        // The first scan begins at the newest message.
        cursor = store->messageAtOrBelow(std::numeric_limits<qint64>::max());
        d.setObject(attachmentCursorKey(), cursor);
        d.synchronize();
    }
    QList<qint64> marked;
    // Ids may have gaps, which use up none of the batch: with messages 120, 118 and 90 the cursor
    // goes 120, 119, 117, 89, and the lookup at 89 finds nothing and ends the scan.
    for (int examined = 0; cursor > 0 && examined < kScanBatch; ++examined) {
        const qint64 id = store->messageAtOrBelow(cursor);
        if (id <= 0) {
            cursor = 0;
            break;
        }
        qint64 mailboxID = 0;
        const std::optional<StoredMessage> message = store->message(id, &mailboxID);
        // Messages already flagged need no look at the cache. Without a cache service the cursor
        // still advances, but nothing gets marked.
        if (message && !(message->flags & kMessageHasAttachment) && m_services.cache) {
            const std::optional<StoredMailbox> mailbox = store->mailbox(mailboxID);
            // Only the answer 1 marks the message; any other result leaves its flags alone.
            if (mailbox && m_services.cache->cachedStructureIsMixed(id, mailbox->url, message->fileName) == 1)
                marked << id;
        }
        cursor = id - 1;
    }
    if (!marked.isEmpty() && !store->markHasAttachment(marked))
        TBVLog("Attachment scan: the flags could not be saved");
    // Saved after the flags are written: if the process ends in between, the batch is examined
    // again instead of being passed over.
    d.setObject(attachmentCursorKey(), cursor);
    d.synchronize();
    if (cursor <= 0)
        setScheduleIntervals(kQuietInterval, kQuietInterval);
    return cursor;
}

// Turns a delay or code into the moment a deferral ends. Positive values count from now; -1 is
// tomorrow, -2 Monday of next week and -3 the first of next month, each at 8:00 local time; -4 is
// the picked date. Anything else, 0 included, gives an invalid date, which callers must check.
QDateTime SharedSession::deferralDate(int seconds, const QDateTime &now, const QDateTime &picked)
{
    const QDateTime local = now.toLocalTime();
    const QTime eight(8, 0, 0);
    if (seconds >= 1)
        return now.addSecs(seconds);
    switch (seconds) {
    case -1:
        return QDateTime(local.date().addDays(1), eight);
    case -2: {
        // From a Wednesday, seven days on is Wednesday (3), and adding 1 - 3 = -2 days gives that
        // week's Monday. From a Sunday the result is the Monday eight days ahead, not tomorrow.
        const QDate day = local.date().addDays(7);
        // Sunday (7) belongs to the week that starts the next day.
        const QDate monday = day.dayOfWeek() == 7 ? day.addDays(1) : day.addDays(1 - day.dayOfWeek());
        return QDateTime(monday, eight);
    }
    case -3: {
        // addMonths shortens the day where needed, so 31 January becomes the end of February and
        // the result is 1 February, never a date in March.
        const QDate next = local.date().addMonths(1);
        return QDateTime(QDate(next.year(), next.month(), 1), eight);
    }
    case -4:
        return picked.isValid() ? picked : QDateTime();
    default:
        return QDateTime();
    }
}

// Defers the given messages, or cancels their deferment when seconds is -100. Each row is marked
// unread and gets its date saved, then is moved to the Deferred mailbox or back to the Inbox of
// its own account. A failing row is counted and the rest go on.
void SharedSession::commandDeferMessages(const TaskCommandRef &command)
{
    const QVariantMap p = command->parameters();
    const QVariantList rows = p.value(kKeyDeferMessages).toList();
    if (rows.isEmpty() || !p.contains(kKeySeconds))
        return;
    const int seconds = p.value(kKeySeconds).toInt();
    const bool cancel = seconds == -100;
    QDateTime picked = p.value(kKeyDate).toDateTime();
    // The picker is called without the lock, as it may take as long as the user does. With no
    // picker or no valid choice, the command ends below without error and without changing a
    // message.
    if (seconds == -4 && !picked.isValid()) {
        DatePicker picker;
        {
            std::lock_guard lock(s_sharedLock);
            picker = s_datePicker;
        }
        if (picker)
            picked = picker();
    }
    // Worked out once, so all rows of the request come due at the same moment.
    const QDateTime until = deferralDate(seconds, QDateTime::currentDateTime(), picked);
    if (!cancel && !until.isValid())
        return;
    const std::shared_ptr<SessionStore> store = openStore();
    if (!store) {
        command->setError(kErrorNoDatabase);
        return;
    }
    // Moves are grouped by target mailbox so that each target gets one "copymove".
    QMap<QString, QVariantList> moves;
    int failed = 0;
    for (const QVariant &value : rows) {
        const qint64 row = value.toLongLong();
        qint64 mailboxID = 0;
        // The message lookup fills in mailboxID before the mailbox lookup reads it; the
        // conditional guarantees that order.
        const std::optional<StoredMailbox> mailbox =
            store->message(row, &mailboxID) ? store->mailbox(mailboxID) : std::nullopt;
        AccountSession::Ptr session = mailbox ? sessionForURL(mailbox->url) : nullptr;
        if (!session || !session->account()) {
            TBVLog("Defer: message %lld is unknown or has no account", (long long)row);
            ++failed;
            continue;
        }
        session->removeMessageFlags(row, kMessageSeen);
        // Written to the row as it is now: the flag change above may have saved it meanwhile.
        SessionStore::Transaction transaction(*store);
        // The date is stored in UTC, so a later change of time zone doesn't shift it; an invalid
        // date clears the deferment. Each row has its own transaction, so rows already committed
        // survive a later failure.
        if (!store->setDeferment(row, cancel ? QDateTime() : until.toUTC(), std::nullopt) || !transaction.commit()) {
            ++failed;
            continue;
        }
        const QString name = cancel ? QStringLiteral("CancelDeferment") : QStringLiteral("Defer");
        const QString target = session->urlLForDefaultMailbox(cancel ? QStringLiteral("Inbox") : QStringLiteral("Deferred"));
        // Without such a mailbox the message stays where it is and the hook isn't told, but its
        // date is saved and it still counts as done.
        if (target.isEmpty())
            continue;
        moves[target] << row;
        tellDefermentCommand(name, row, session->account()->urlString());
    }
    // Rows 4 and 9 going to one mailbox and 7 to another become two commands. They are only queued
    // here, so the counts below say nothing about whether the moves succeed.
    for (auto it = moves.cbegin(); it != moves.cend(); ++it)
        pushCommand(newCommand(kCommandCopyMove, {{kKeyIsCopy, false}, {kKeyDestinationURL, it.key()},
                                                  {kKeyMessages, it.value()}}),
                    kPriorityDefault, false);
    // With five rows of which two failed, the response says 3 done and 2 failed, and the error
    // text reads "2 of 5".
    command->setResponse({{kKeyDoneCount, int(rows.size()) - failed}, {kKeyFailedCount, failed}});
    if (failed)
        command->setErrorMessage(QStringLiteral("%1 of %2 messages could not be deferred").arg(failed).arg(rows.size()));
}

// Tells the user about failed copies and moves; successes, aborted commands and other commands are
// passed over. A response listing the refused messages leads to a notification, any other failure
// to an account error report.
void SharedSession::defaultTaskCommandCallback(const TaskCommandRef &command)
{
    if (!command || command->command() != kCommandCopyMove || command->error() == 0
        || command->error() == kErrorAborted)
        return;
    const QVariantMap p = command->parameters();
    // Messages that did not go are told together with those of the same burst, each by name.
    const QVariantMap response = command->response();
    if (const QVariantList rows = response.value(kKeyFailedMessages).toList(); !rows.isEmpty()) {
        // The burst goes on while another copy or move waits its turn (its messages may not go either).
        const TaskCommandRef next = peekCommandForThread(0);
        postOnMain(kMessagesCopyMoveRefusedNotification,
                   {{QString::fromLatin1(kMessagesCopyMoveRefusedCopyKey), p.value(kKeyIsCopy).toBool()},
                    {QString::fromLatin1(kMessageFlagsRefusedMoreKey), next && next->command() == kCommandCopyMove},
                    {QString::fromLatin1(kMessagesCopyMoveRefusedRowsKey), rows},
                    {QString::fromLatin1(kMessagesCopyMoveRefusedReasonsKey), response.value(kKeyFailedReasons)}});
        return;
    }
    QString url = p.value(kKeyDestinationURL).toString();
    // The target may be given as a mailbox row id instead of a URL. The id wins if its mailbox is
    // found; otherwise the URL, possibly empty, stays in use.
    if (const qint64 id = p.value(kKeyDestination).toLongLong()) {
        const std::shared_ptr<SessionStore> store = openStore();
        if (const std::optional<StoredMailbox> row = store ? store->mailbox(id) : std::nullopt)
            url = row->url;
    }
    AccountSession::Ptr session = url.isEmpty() ? nullptr : sessionForURL(url);
    AccountErrorReport report;
    // Falls back to the URL when no account can be found for the target, so that the report still
    // names the destination where one is known.
    report.accountName = session && session->account() ? session->account()->name() : url;
    report.title = p.value(kKeyIsCopy).toBool() ? QStringLiteral("Copy failed") : QStringLiteral("Move failed");
    report.text = command->errorMessage();
    report.code = command->error();
    reportAccountError(report);
}

} // namespace tbv::sessions
