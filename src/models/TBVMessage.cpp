/*
 * Serves one message's row values, marks, headers and summary, each by its own route. Row values
 * go through row(), which looks the row up once under a lock and then keeps it. Read marks run on
 * a worker with its own database connection and leave through the account's session. Headers
 * belong to the main thread: a request registers a callback, starts at most one fetch, and
 * headersReady() stores the reply and runs the callbacks. A summary is made on the fetch pool, may
 * send the session for the text once, and is stored and announced on the main thread.
 */
#include "models/TBVMessage.h"

#include "core/DateAdditions.h"
#include "core/Log.h"
#include "core/ModelNotifications.h"
#include "core/SessionCommands.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/StoreUtil.h"
#include "database/Transaction.h"
#include "models/Controllers.h"
#include "models/MessageContentSource.h"
#include "models/MessageRowReader.h"
#include "models/ModelManager.h"
#include "platform/MainThread.h"
#include "platform/ThreadChecks.h"
#include "platform/NotificationCenter.h"
#include "platform/SerialWorker.h"
#include "platform/SharedSlot.h"

#include <QDeadlineTimer>
#include <QThread>


namespace tbv {

namespace {

constexpr int kMaxFetchThreads = 4;
// Its address alone is used, as the identity notifications are posted under; the value is never
// read.
const char s_classTag = 0;

SharedSlot<MessageContentSource> s_contentSource;

// Handed to both workers as their threadEnds hook. The mark jobs finish with closeDB(db, false);
// this one passes true.
void closeThreadConnection()
{
    if (SQLDatabase *db = getDB(MessagesDB))
        closeDB(db, true);
}

// The content-fetch pool: the newest request first (the rows the user looks at now), on at most four
// threads. Drained at the end: a summary asked for reaches its row.
SerialWorker &fetchPool()
{
    // Allocated once and never deleted, so no static destructor takes the pool away while its
    // threads are still at work during exit.
    static SerialWorker *pool = new SerialWorker(
        {.stopRule = SerialWorker::StopRule::Drain,
         .threads = kMaxFetchThreads,
         .order = SerialWorker::Order::NewestFirst,
         .threadEnds = &closeThreadConnection});
    return *pool;
}
// Counts the summaries being made at this moment, not those still queued. Atomic because several
// pool threads change it.
std::atomic<int> s_fetching{0};

// Marks, in the order the user made them; drained at the end: a mark made reaches the server's queue.
SerialWorker &markWorker()
{
    static SerialWorker *marks = new SerialWorker({.stopRule = SerialWorker::StopRule::Drain, .threadEnds = &closeThreadConnection});
    return *marks;
}

// The base class is built before m_sqlMessage, so the constructor takes the reference from its
// argument through this. A null row gives a default reference.
MessageRef refOf(const tbv::Ref<SQLMessage> &row)
{
    return row ? MessageRef{row->uid(), row->mailbox(), qint64(row->remoteID())} : MessageRef{};
}

} // namespace

// Callers receive their own shared pointer, so a source replaced by setShared() during a summary
// lives until that summary is done with it.
std::shared_ptr<MessageContentSource> MessageContentSource::shared() { return s_contentSource.get(); }
void MessageContentSource::setShared(std::shared_ptr<MessageContentSource> source) { s_contentSource.set(std::move(source)); }

// ---------------------------------------------------------------- creation and identity

TBVMessagePtr TBVMessage::tbvMessageWithSQLMessage(const tbv::Ref<SQLMessage> &row)
{
    auto message = std::make_shared<TBVMessage>(row);
    // The parent is looked up from the finished message, so it can't be passed to the constructor.
    // It is kept as a plain pointer: the message does not own its mailbox node.
    if (row && ModelManager::exists())
        message->setParent(ModelManager::defaultManager().tbvMailboxForTBVMessage(*message).get());
    return message;
}

TBVMessage::TBVMessage(const tbv::Ref<SQLMessage> &row, TBVObject *parent)
    : TBVItem(refOf(row), parent), m_sqlMessage(row)
{
}

// Leaves m_sqlMessage null; row() finds it by uid when a value is first asked for.
TBVMessage::TBVMessage(const MessageRef &message, TBVObject *parent) : TBVItem(message, parent) {}

TBVMessagePtr TBVMessage::copy() const
{
    // The copy shares the row object itself, so a setJunk() on one of the two shows in the other.
    const tbv::Ref<SQLMessage> r = row();
    return r ? std::make_shared<TBVMessage>(r) : std::make_shared<TBVMessage>(message(), nullptr);
}

const void *TBVMessage::notificationObject() { return &s_classTag; }

tbv::Ref<SQLMessage> TBVMessage::row() const
{
    // The lock is held during the look-up too, so two threads asking together cause one read. A
    // look-up that finds nothing is not remembered: the next call tries again.
    std::lock_guard l(m_rowLock);
    if (!m_sqlMessage && uid() > 0)
        m_sqlMessage = MessageRowReader::row(uid());
    return m_sqlMessage;
}

tbv::Ref<SQLMessage> TBVMessage::sqlMessage() const { return row(); }

void TBVMessage::setSQLMessage(const tbv::Ref<SQLMessage> &message)
{
    {
        std::lock_guard l(m_rowLock);
        // Compares row objects, not uids: a second object for the same uid counts as another row
        // and drops the headers.
        if (message.get() == m_sqlMessage.get())
            return;
        m_sqlMessage = message;
    }
    m_messageHeaders.reset();
    m_headersCallbacks.clear();
}

tbv::Ref<SQLMailbox> TBVMessage::sqlMailboxRecord() const
{
    const tbv::Ref<SQLMessage> r = row();
    return r ? MessageRowReader::mailbox(r->mailbox()) : nullptr;
}

std::optional<TBVMessage::Place> TBVMessage::place() const
{
    const tbv::Ref<SQLMailbox> mailbox = sqlMailboxRecord();
    if (!mailbox)
        return std::nullopt;
    // The four values come from one mailbox record, so they agree with each other.
    return Place{mailbox->account(), mailbox->url().toString(), mailbox->path(), mailbox->flags()};
}

MailAccountPtr TBVMessage::messageAccount() const
{
    const tbv::Ref<SQLMailbox> mailbox = sqlMailboxRecord();
    // The account is found through the mailbox's URL, so a message without a parent node has one
    // too.
    return mailbox ? MailAccountsController::sharedController()->accountMatchingURL(mailbox->url().toString()) : nullptr;
}

std::shared_ptr<ModelRecord> TBVMessage::account() const { return messageAccount(); }

QString TBVMessage::url() const
{
    const MailAccountPtr a = messageAccount();
    const tbv::Ref<SQLMessage> r = row();
    return QStringLiteral("x-tbv-message://%1?message=%2&remote=%3")
        .arg(a ? a->accountID() : 0)
        .arg(r ? r->uid() : uid())
        .arg(r ? r->remoteID() : quint32(remoteID()));
}

// ---------------------------------------------------------------- values of the row

QString TBVMessage::accountName() const
{
    const MailAccountPtr a = messageAccount();
    return a ? a->name() : QString();
}

// Must be the whole body of a method, since it declares r and returns. The local r keeps the row
// alive while its value is read, even if setSQLMessage() swaps it meanwhile. Both branches need a
// common type, hence casts such as quint64(0).
#define ROW_VALUE(expr, none)                 \
    const tbv::Ref<SQLMessage> r = row();     \
    return r ? (expr) : (none)

QDateTime TBVMessage::dateSent() const { ROW_VALUE(r->dateSent(), QDateTime()); }
QDateTime TBVMessage::dateReceived() const { ROW_VALUE(r->dateReceived(), QDateTime()); }
QString TBVMessage::subject() const { ROW_VALUE(r->fullSubject(), QString()); }
bool TBVMessage::hasRow() const { ROW_VALUE(true, false); }
QString TBVMessage::storedSubject() const { ROW_VALUE(r->subject(), QString()); }
QString TBVMessage::senderIdentity() const { ROW_VALUE(r->senderIdentity(), QString()); }
QString TBVMessage::senderName() const { ROW_VALUE(r->sender().displayName(), QString()); }
QString TBVMessage::senderAddress() const { ROW_VALUE(r->senderAddress(), QString()); }
quint32 TBVMessage::storedRemoteID() const { ROW_VALUE(quint32(r->remoteID()), quint32(0)); }
MessageRecipient TBVMessage::storedSender() const { ROW_VALUE(r->sender(), MessageRecipient()); }
QList<MessageRecipient> TBVMessage::recipients() const { ROW_VALUE(r->recipients(), QList<MessageRecipient>()); }
QString TBVMessage::fileName() const { ROW_VALUE(r->fileName(), QString()); }
QString TBVMessage::sender() const { ROW_VALUE(r->recipientOfType(kSenderDisplayName), QString()); }
QString TBVMessage::senderEmail() const { ROW_VALUE(r->recipientOfType(kSenderBareAddress), QString()); }
QString TBVMessage::inReplyTo() const { ROW_VALUE(r->inReplyTo(), QString()); }
QString TBVMessage::to() const { ROW_VALUE(r->recipientOfType(kRecipientTo), QString()); }
QString TBVMessage::ccList() const { ROW_VALUE(r->recipientOfType(kRecipientCc), QString()); }
quint64 TBVMessage::flags() const { ROW_VALUE(r->flags(), quint64(0)); }
bool TBVMessage::isDeferred() const { ROW_VALUE(r->isDeferred(), false); }
qint64 TBVMessage::defermentCount() const { ROW_VALUE(r->defermentCount(), qint64(0)); }
quint64 TBVMessage::size() const { ROW_VALUE(r->size(), quint64(0)); }
#undef ROW_VALUE

QString TBVMessage::dateSentForSearching()
{
    // The text is kept after the first call, and setSQLMessage() does not clear it. A null text is
    // worked out again on the next call.
    if (m_dateSentForSearching.isNull())
        m_dateSentForSearching = dateAsTextForSearching(dateSent());
    return m_dateSentForSearching;
}

QString TBVMessage::dateReceivedForSearching()
{
    if (m_dateReceivedForSearching.isNull())
        m_dateReceivedForSearching = dateAsTextForSearching(dateReceived());
    return m_dateReceivedForSearching;
}

static QString colourOf(const tbv::Ref<SQLMessage> &r, bool background)
{
    if (!r)
        return QString();
    // The colours need a database connection, so the work goes to MessageRowReader. The row is
    // captured by value to stay alive there; without a connection the colour is empty.
    return MessageRowReader::readNow<QString>([r, background](SQLDatabase *db) {
        return !db ? QString() : background ? r->backgroundColor(db) : r->foregroundColor(db);
    });
}

QString TBVMessage::backgroundColor() const { return colourOf(row(), true); }
QString TBVMessage::foregroundColor() const { return colourOf(row(), false); }
// Without a row flags() is 0, so such a message counts as unseen, and as neither junk nor answered
// nor with attachments.
bool TBVMessage::unseen() const { return !(flags() & kMessageSeen); }
bool TBVMessage::junk() const { return flags() & kMessageJunk; }
bool TBVMessage::isAnswered() const { return flags() & kMessageAnswered; }
bool TBVMessage::hasAttachment() const { return flags() & kMessageHasAttachment; }

void TBVMessage::setJunk(bool junk)
{
    // The mask is widened to 64 bits before it is inverted, so the upper flag bits survive
    // whatever the width of the constants.
    if (const tbv::Ref<SQLMessage> r = row())
        r->setFlags((r->flags() & ~quint64(kMessageJunk | kMessageNotJunk)) | (junk ? kMessageJunk : kMessageNotJunk));
}

// ---------------------------------------------------------------- marks

static void markMessagesAsReadThread(QList<TBVMessagePtr> messages, bool isRead, bool updateLastSeen)
{
    // Runs on the mark worker, or on the caller's thread once that has stopped. Without a database
    // the whole batch is dropped.
    SQLDatabase *db = openDB(MessagesDB);
    if (!db)
        return;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Covers the last-seen times only. Flag changes go to the session inside the loop and are not
    // taken back when the commit fails.
    Transaction transaction(db);
    for (const TBVMessagePtr &m : messages) {
        const tbv::Ref<SQLMessage> r = m ? m->sqlMessage() : nullptr;
        // An already read message marked read with updateLastSeen passes this test, gets its time
        // saved, and is left out of the flag change below.
        if (!r || (m->isRead() == isRead && !updateLastSeen))
            continue;
        const MailAccountPtr account = m->messageAccount();
        const std::shared_ptr<AccountSessionLink> session = account ? account->session() : nullptr;
        // Without a session the message is skipped altogether, its last-seen time included.
        if (!session)
            continue;
        if (updateLastSeen) {
            r->updateLastSeen(now, db);
            r->saveToDB(db);
        }
        if (m->isRead() != isRead)
            session->changeMessageFlags(r->uid(), kMessageSeen, isRead);
    }
    if (!transaction.commit())
        TBVLog("Marking messages read: the last-seen times were rolled back");
    closeDB(db, false);
}

namespace {
// The three columns a mark needs, so that no message object has to be made for each uid.
struct MarkRow {
    qint64 uid = 0;
    quint64 flags = 0;
    qint64 mailbox = 0;
};

// The rows' flags and mailboxes.
QList<MarkRow> markRows(const QList<qint64> &uids, SQLDatabase *db)
{
    QList<MarkRow> rows;
    rows.reserve(uids.size());
    // The lambda reads columns by position, so it must keep step with the select list. Uids
    // without a row are missing from the result.
    store::forEachRowOfUIDs(db, "select ROWID, flags, mailbox_id from messages where ROWID in (", uids,
                            [&rows](SQLiteStatement &stmt) {
                                rows.append({stmt.ValueInt64(0), quint64(stmt.ValueInt64(1)), stmt.ValueInt64(2)});
                            });
    return rows;
}

void markUIDsAsReadThread(const QList<qint64> &uids)
{
    SQLDatabase *db = openDB(MessagesDB);
    if (!db)
        return;
    const QList<MarkRow> rows = markRows(uids, db);
    // One unread row decides for the whole selection. Seen, unseen, seen gives isRead = true, and
    // only the middle row is changed; when all are seen it stays false and all become unread.
    bool isRead = false;
    for (const MarkRow &row : rows)
        isRead = isRead || !(row.flags & kMessageSeen);
    // One account look-up per mailbox.
    QHash<qint64, std::shared_ptr<AccountSessionLink>> sessions;
    for (const MarkRow &row : rows) {
        if (bool(row.flags & kMessageSeen) == isRead)
            continue;
        auto it = sessions.find(row.mailbox);
        if (it == sessions.end()) {
            const tbv::Ref<SQLMailbox> mailbox = SQLMailbox::getObjectWithUID(row.mailbox, db);
            const MailAccountPtr account =
                mailbox ? MailAccountsController::sharedController()->accountMatchingURL(mailbox->url().toString()) : nullptr;
            // A missing session is stored as null as well, so a mailbox without an account is
            // looked up once and its rows are then passed over.
            it = sessions.insert(row.mailbox, account ? account->session() : nullptr);
        }
        if (it.value())
            it.value()->changeMessageFlags(row.uid, kMessageSeen, isRead);
    }
    closeDB(db, false);
}

void runMarkThread(std::function<void()> work)
{
    // Passed as a copy, not moved: when the post is refused, the function is still needed for the
    // direct call.
    if (!markWorker().post(work))
        work(); // the worker has stopped: the mark is still made
}
} // namespace

void TBVMessage::markMessages(const QList<TBVMessagePtr> &messages, bool isRead, bool updateLastSeen)
{
    // The captured list holds shared pointers, which keep the messages alive until the worker
    // reaches them.
    runMarkThread([messages, isRead, updateLastSeen] { markMessagesAsReadThread(messages, isRead, updateLastSeen); });
}

void TBVMessage::markMessagesWithUIDsAsReadUnread(const QList<qint64> &uids)
{
    if (!uids.isEmpty())
        runMarkThread([uids] { markUIDsAsReadThread(uids); });
}

bool TBVMessage::waitForMarkThreads(int milliseconds)
{
    return markWorker().drainFor(std::chrono::milliseconds(milliseconds));
}

void TBVMessage::markAsRead(bool isRead, bool updateLastSeen)
{
    // shared_from_this() needs an object owned by a shared pointer; on any other it throws. The
    // same holds for loading content.
    markMessages({std::static_pointer_cast<TBVMessage>(shared_from_this())}, isRead, updateLastSeen);
}

void TBVMessage::markAsAnswered(bool answered)
{
    // Unlike the read marks, this runs on the calling thread. An unchanged state sends nothing.
    if (answered == isAnswered())
        return;
    const MailAccountPtr account = messageAccount();
    const tbv::Ref<SQLMessage> r = row();
    if (const auto session = account ? account->session() : nullptr; session && r)
        session->changeMessageFlags(r->uid(), kMessageAnswered, answered);
}

// ---------------------------------------------------------------- headers

std::optional<QVariantMap> TBVMessage::extractHeaders()
{
    // With no receiver nothing is registered, but a fetch is still started when the headers are
    // missing.
    return extractHeadersWithNotification(nullptr, nullptr, {});
}

std::optional<QVariantMap> TBVMessage::extractHeadersWithNotification(const void *receiver, const char *selector,
                                                                      HeadersCallback callback)
{
    assertMainThread("the held headers and their callbacks are unguarded");
    // With headers at hand the given callback is neither kept nor run: the caller has the answer
    // in the return value. Callbacks still waiting from earlier are run.
    if (m_messageHeaders) {
        sendHeadersReadyNotifications();
        return m_messageHeaders;
    }
    // Registered before the test for a running fetch, so a second asker is called back by the
    // fetch already under way.
    addToHeadersNotifications(receiver, selector, std::move(callback));
    if (m_fetchingHeaders)
        return std::nullopt;
    const MailAccountPtr account = messageAccount();
    const tbv::Ref<SQLMessage> r = row();
    const auto session = account ? account->session() : nullptr;
    if (session && r) {
        // Set before the command is pushed, so a reply that comes during the push clears it last.
        m_fetchingHeaders = true;
        // Weak, so a pending fetch does not keep the message alive; a reply for a message that is
        // gone is dropped.
        std::weak_ptr<TBVObject> self = weak_from_this();
        session->pushCommand(kCommandFetchMessage,
                             {{kKeyMessageUID, r->uid()}, {kKeyRemoteUID, qint64(r->remoteID())}, {kKeyRepresentation, 0}},
                             kPriorityInteractiveFetch, true, {}, [self](const SessionCommandResult &result) {
                                 if (auto me = std::static_pointer_cast<TBVMessage>(self.lock()))
                                     me->headersReady(result);
                             });
    }
    // Read again here rather than returning nullopt, in case the reply came in during the push.
    return m_messageHeaders;
}

std::optional<QString> TBVMessage::extractOneHeader(const QString &name)
{
    const std::optional<QVariantMap> headers = extractHeaders();
    if (!headers)
        return std::nullopt;
    // Asking for "Subject" looks up "SUBJECT".
    return headers->value(name.toUpper(), QString()).toString();
}

void TBVMessage::addToHeadersNotifications(const void *receiver, const char *selector, HeadersCallback callback)
{
    if (!receiver || !selector || !callback)
        return;
    // The receiver is compared by address and never dereferenced; the selector is compared by its
    // text.
    for (const HeadersCallbackEntry &e : m_headersCallbacks)
        if (e.receiver == receiver && e.selector == selector)
            return;
    m_headersCallbacks.append({receiver, QByteArray(selector), std::move(callback)});
}

void TBVMessage::headersReady(const SessionCommandResult &result)
{
    assertMainThread("the held headers and their callbacks are unguarded");
    // Cleared on failure too, so a later request can fetch again. Callbacks stay registered after
    // an error and run with the next success.
    m_fetchingHeaders = false;
    if (result.errorCode != 0)
        return;
    // A reply without headers gives an empty map, which counts as held and is not fetched again.
    m_messageHeaders = result.response.value(kKeyHeaders).toMap();
    sendHeadersReadyNotifications();
}

void TBVMessage::sendHeadersReadyNotifications()
{
    // A callback that asks another message for its headers must not run that message's callbacks
    // from inside this run; they stay registered for its own completion.
    static bool running = false;
    if (running)
        return;
    running = true;
    // The list is taken out before the run, so a callback may register anew without changing the
    // list being walked.
    const QList<HeadersCallbackEntry> callbacks = std::exchange(m_headersCallbacks, {});
    for (const HeadersCallbackEntry &e : callbacks)
        e.callback();
    running = false;
}

// ---------------------------------------------------------------- content and attachments

QString TBVMessage::contentLoadIfNecessary(bool load)
{
    // Returns at once, with a null string while the summary is on its way. The test is for null,
    // so an empty but non-null content is not fetched again.
    if (load && m_content.isNull())
        fetchContentForMessage(std::static_pointer_cast<TBVMessage>(shared_from_this()));
    return m_content;
}

void TBVMessage::setContent(const QString &content) { m_content = content; }

void TBVMessage::setAttachments(const QVariantList &attachments) { m_attachments = attachments; }

QVariantList TBVMessage::attachments()
{
    if (m_attachments)
        return *m_attachments;
    // Set before the look-up, so a message without row, mailbox or source is remembered as having
    // no attachments until setAttachments() says otherwise.
    m_attachments = QVariantList();
    const tbv::Ref<SQLMessage> r = row();
    const tbv::Ref<SQLMailbox> mailbox = sqlMailboxRecord();
    const auto source = MessageContentSource::shared();
    if (r && mailbox && source)
        m_attachments = source->attachments(r->uid(), mailbox->url().toString(), r->fileName(), url());
    return *m_attachments;
}

void TBVMessage::fetchContentForMessage(const TBVMessagePtr &message)
{
    if (!message)
        return;
    // Every request is queued; the newest copy runs and the older ones of the same message find
    // nothing left to do.
    message->m_fetchQueued = true;
    fetchPool().post([message] {
        // Tests and clears in one step, so of two threads with jobs for this message one goes on.
        // After three quick requests one job works and two return; a request made later sets the
        // flag again.
        if (!message->m_fetchQueued.exchange(false))
            return;
        ++s_fetching;
        message->summarise();
        --s_fetching;
    });
}

int TBVMessage::numberOfRunningFetchThreads()
{
    return s_fetching;
}

bool TBVMessage::waitForFetchThreads(int milliseconds)
{
    return fetchPool().drainFor(std::chrono::milliseconds(milliseconds));
}

void TBVMessage::summarise()
{
    // Runs on a pool thread. A message whose text is not cached passes here twice: the first pass
    // sends the session for the text, and its reply queues the second.
    const tbv::Ref<SQLMessage> r = row();
    const tbv::Ref<SQLMailbox> mailbox = r ? sqlMailboxRecord() : nullptr;
    const auto source = MessageContentSource::shared();
    if (!mailbox || !source)
        return;
    const MessageContentSource::Summary summary = source->summary(r->uid(), mailbox->url().toString(), r->fileName());
    switch (summary.status) {
    case MessageContentSource::Status::NoCache:
    case MessageContentSource::Status::Failed:
        // Content stays null, so the next content() call asks again.
        return;
    case MessageContentSource::Status::NotCached: {
        // One fetch per request: when the fetched text still gives no summary, stop here.
        if (m_summaryFetchAsked.exchange(false)) {
            TBVLog("No summary for message %lld after fetching its text", (long long)r->uid());
            return;
        }
        const MailAccountPtr account = messageAccount();
        const auto session = account ? account->session() : nullptr;
        if (!session)
            return;
        // Set before the push: the reply may start the next pass at once, and that pass must find
        // it set.
        m_summaryFetchAsked = true;
        // Held until the text is in, for the same reason as below.
        auto self = std::static_pointer_cast<TBVMessage>(shared_from_this());
        session->pushCommand(kCommandFetchMessage,
                             {{kKeyMessageURL, QString()},
                              {kKeyMessageUID, r->uid()},
                              {kKeyRemoteUID, qint64(r->remoteID())},
                              {kKeyRepresentation, 1}},
                             kPriorityInteractiveFetch, true, {}, [self](const SessionCommandResult &result) {
                                 // After an error the flag is cleared, so a later request may
                                 // fetch again. After a success it stays set, which tells the next
                                 // pass that the text was already fetched.
                                 if (result.errorCode != 0)
                                     self->m_summaryFetchAsked = false;
                                 else
                                     fetchContentForMessage(self);
                             });
        return;
    }
    case MessageContentSource::Status::Ready:
        break;
    }
    // Clears the way for a later pass to have one fetch of its own.
    m_summaryFetchAsked = false;
    QString text = summary.text;
    // The summary is shown on one line: "Hi\nBob" becomes "Hi Bob".
    text.replace(u'\n', u' ');
    // Held until the main thread has it: the object asked for (a list's row) is often made for the
    // request alone, and nobody else would keep it until the summary is handed over.
    runOnMainThread(
        [me = std::static_pointer_cast<TBVMessage>(shared_from_this()), text] {
            // m_content has no lock, so it is written on the main thread, and before the
            // notification so that observers find the text in place.
            me->setContent(text);
            NotificationCenter::defaultCenter().post(QString::fromLatin1(kMessageContentReadyNotification), notificationObject(),
                                                     {{QString::fromLatin1(kMessageContentReadyMessageKey), QVariant::fromValue(NodePtr(me))}});
        },
        false);
}

} // namespace tbv
