/*
 * Gives rule actions their link to the sessions, the message cache and the windows. Filing and
 * deleting become session commands, and each command's completion is turned into a Result for the
 * caller. Content requests look a message up by its row, try the cache, and run the data provider
 * when the bytes are not there yet, which can block the calling thread for up to kFetchWaitMs. The
 * print, save and template handlers are process-wide values behind one mutex, set by one side and
 * fetched as copies by the other.
 */
#include "mailmanager/ActionServices.h"

#include "content/MessageCache.h"
#include "content/MessageCacheManager.h"
#include "core/Log.h"
#include "core/SessionCommands.h"
#include "core/Task.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "mailmanager/SoundTheme.h"
#include "platform/MainThread.h"
#include "sessions/AccountSession.h"
#include "sessions/SharedSession.h"
#include "web/DataProvider.h"
#include "web/MessageProtocol.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <climits>
#include <mutex>
#include <thread>

namespace tbv {

namespace {

// Guards the three handlers below. It is held just long enough to store or copy one of them, not
// while a handler runs.
std::mutex s_windowLock;
RuleWindowActions::PrintHandler s_print;
RuleWindowActions::SaveHandler s_save;
RuleWindowActions::TemplateSource s_templates;

// How long a rule action waits for a message to come from its server.
constexpr int kFetchWaitMs = 60000;

// Either reference may be null: no message means no mailbox either, and a message can be found
// without its mailbox. Callers test both before they build a URL or open a cache.
struct Located {
    tbv::Ref<SQLMessage> message;
    tbv::Ref<SQLMailbox> mailbox;
};

// Opens the messages database for this one lookup and closes it again, so callers need no handle
// of their own. The two references outlive the handle; afterwards they are used just to read ids,
// URL and file name.
Located locate(qint64 row)
{
    Located l;
    SQLDatabase *db = openDB(MessagesDB);
    if (!db)
        return l;
    l.message = SQLMessage::getObjectWithUID(row, db);
    if (l.message)
        l.mailbox = SQLMailbox::getObjectWithUID(l.message->mailbox(), db);
    closeDB(db, false);
    return l;
}

// The request ends at shutdown or after the wait.
std::function<bool()> boundedWait(int ms)
{
    // The time runs from here, not from the first poll, and copies of the returned function share
    // the one deadline.
    auto deadline = std::make_shared<QDeadlineTimer>(ms);
    return [deadline] { return isShuttingDown() || deadline->hasExpired(); };
}

// Both references must be set. Row 42 with remote id 7 in account 3 and the query "composeType=1"
// gives "3?composeType=1&message=42&remote=7" after the scheme. The query is put in before the
// last two values, so it must not contain a percent sign followed by a digit: the later arg calls
// would take that for a place of their own.
QString messageURLOf(const Located &l, const QString &query)
{
    return QStringLiteral("%1://%2?%3&message=%4&remote=%5")
        .arg(QLatin1String(web::kMessageScheme))
        .arg(l.mailbox->account())
        .arg(query)
        .arg(l.message->uid())
        .arg(l.message->remoteID());
}

// Empty optional when the full message is not in the cache or cannot be written out; a stored
// message of zero bytes would still be a value. The fetch has to succeed before the same cache
// object can emit anything, and both calls report success as 0.
std::optional<QByteArray> cachedSource(const Located &l)
{
    std::unique_ptr<MessageCache> cache = MessageCacheManager::defaultMessageCache()->messageCacheForMessage(
        l.message->uid(), l.mailbox->url().toString(), l.message->fileName());
    if (!cache || cache->fetchMessageForRepresentationType(RepFullMessage, l.message->remoteID(), QString(), nullptr) != 0)
        return std::nullopt;
    QByteArray data;
    if (cache->emitMessageAs(EmitFormatRaw, QString(), &data) != 0)
        return std::nullopt;
    return data;
}

// Keeps no state between calls: each one finds its message or session afresh, so a row that moved
// or vanished in the meantime is noticed.
class AccountActionServices : public ActionServices {
public:
    bool copyMove(bool isCopy, const QString &destinationURL, const QList<qint64> &rows, Done done) override
    {
        QVariantList ids;
        for (qint64 r : rows)
            ids << r;
        const sessions::TaskCommandRef command = sessions::SharedSession::copyMove(
            {{kKeyIsCopy, isCopy}, {kKeyDestinationURL, destinationURL}, {kKeyMessages, ids}},
            [done](TaskCommand *c) {
                // No failedRows means no verdict for single messages; the action performer then
                // applies the error to all rows of the command.
                Result result{c->error(), c->errorMessage().trimmed(), std::nullopt};
                // The rows that did not go, when the command got as far as the messages.
                if (c->response().contains(kKeyFailedMessages)) {
                    // An empty list is not the same as none: with an error and an empty list, no
                    // row counts as failed.
                    QList<qint64> rows;
                    for (const QVariant &v : c->response().value(kKeyFailedMessages).toList())
                        rows << v.toLongLong();
                    result.failedRows = rows;
                }
                done(result);
            });
        return bool(command);
    }

    bool deleteMessages(const QString &mailboxURL, const QVariantMap &parameters, Done done) override
    {
        // Without a session nothing is queued and done is not called, so the caller has to deal
        // with the false itself.
        sessions::AccountSession::Ptr session = sessions::AccountSession::sessionForURL(mailboxURL);
        if (!session)
            return false;
        session->pushCommand(session->newCommand(kCommandDeleteMessages, parameters,
                                                 [done](TaskCommand *c) {
                                                     // No list of failed rows is given for a deletion, so
                                                     // an error here stands for the whole batch.
                                                     done({c->error(), c->errorMessage().trimmed(), std::nullopt});
                                                 }));
        return true;
    }

    bool deferMessages(const QList<qint64> &rows, qint64 seconds) override
    {
        // The command takes an int. 3,000,000,000 seconds become 2,147,483,647 instead of wrapping
        // to a negative number.
        return bool(sessions::SharedSession::deferMessages(rows, int(qMin<qint64>(seconds, INT_MAX))));
    }

    std::optional<QByteArray> rawMessage(qint64 row) override
    {
        const Located l = locate(row);
        if (!l.message || !l.mailbox)
            return std::nullopt;
        if (std::optional<QByteArray> data = cachedSource(l))
            return data;
        // The provider fetches the whole message into the cache, where its bytes are read.
        web::DataProvider::generateData(messageURLOf(l, QStringLiteral("type=message/rfc822&repType=4")),
                                        boundedWait(kFetchWaitMs));
        // The provider's own answer is not looked at; whether the cache can now deliver the
        // message decides, which covers a failed fetch and an expired wait alike.
        return cachedSource(l);
    }

    // Calls rawMessage first for its side effect: it brings the message into the cache, or ends
    // the call when that fails. The row is then located again, since the fetch may have taken long
    // enough for it to change.
    QVariantList attachments(qint64 row) override
    {
        if (!rawMessage(row))
            return {};
        const Located l = locate(row);
        if (!l.message || !l.mailbox)
            return {};
        std::unique_ptr<MessageCache> cache = MessageCacheManager::defaultMessageCache()->messageCacheForMessage(
            row, l.mailbox->url().toString(), l.message->fileName());
        // The HTML text is not used; it is emitted before the attachment list is read from the
        // same cache object.
        QByteArray html;
        if (!cache || cache->fetchMessageForRepresentationType(RepFullMessage, l.message->remoteID(), QString(), nullptr) != 0
            || cache->emitMessageAs(EmitFormatHTML, QString(), &html) != 0)
            return {};
        QVariantList result;
        for (const QVariant &v : cache->attachments()) {
            QVariantMap a = v.toMap();
            // Without a message URL the part's address is just its query: "&part=1.2&type=...".
            const QString section = web::MessageProtocol::parseQuery(a.value(QStringLiteral("url")).toString())
                                        .value(QStringLiteral("part"))
                                        .toString();
            // A part without a number, or whose bytes cannot be emitted, is left out, so the
            // result can be shorter than the cache's own list. The others get their bytes under
            // "data".
            QByteArray data;
            if (section.isEmpty() || cache->emitMessageAs(EmitFormatPartData, section, &data) != 0)
                continue;
            a.insert(QStringLiteral("data"), data);
            result << a;
        }
        return result;
    }

    // An empty string stands for a missing message, an expired wait and a provider error alike;
    // the caller cannot tell them apart. May block like rawMessage.
    QString composeBody(qint64 row, int composeType) override
    {
        const Located l = locate(row);
        if (!l.message || !l.mailbox)
            return {};
        const std::optional<web::ProviderAnswer> answer = web::DataProvider::generateData(
            messageURLOf(l, QStringLiteral("composeType=%1").arg(composeType)), boundedWait(kFetchWaitMs));
        if (!answer || answer->error != 0)
            return {};
        return QString::fromUtf8(answer->data);
    }

    bool playSound(const QString &name, std::function<void()> finished) override
    {
        return SoundTheme::play(name, std::move(finished));
    }

    void showInStatusLine(const QString &text) override
    {
        // The task exists just to carry the text. Its timeout is set here, as nothing in this
        // class comes back to end it.
        tbv::Ref<Task> task(new Task(text, nullptr));
        task->setTimeout(Task::now() + 5);
        TaskManager::defaultTaskManager().addTask(task);
    }
};

} // namespace

// Setting an empty handler takes the old one away; the matching action then finds none and is
// logged and passed over.
void RuleWindowActions::setPrintHandler(PrintHandler handler)
{
    std::lock_guard lock(s_windowLock);
    s_print = std::move(handler);
}

void RuleWindowActions::setSaveHandler(SaveHandler handler)
{
    std::lock_guard lock(s_windowLock);
    s_save = std::move(handler);
}

void RuleWindowActions::setTemplateSource(TemplateSource source)
{
    std::lock_guard lock(s_windowLock);
    s_templates = std::move(source);
}

// Returns a copy, so the caller can test and call it with the lock released. A print may run for a
// long time, and a handler that itself set another one would otherwise block on the mutex. A copy
// taken before a change still calls the old handler.
RuleWindowActions::PrintHandler RuleWindowActions::printHandler()
{
    std::lock_guard lock(s_windowLock);
    return s_print;
}

RuleWindowActions::SaveHandler RuleWindowActions::saveHandler()
{
    std::lock_guard lock(s_windowLock);
    return s_save;
}

RuleWindowActions::TemplateSource RuleWindowActions::templateSource()
{
    std::lock_guard lock(s_windowLock);
    return s_templates;
}

std::shared_ptr<ActionServices> makeAccountActionServices()
{
    return std::make_shared<AccountActionServices>();
}

} // namespace tbv
