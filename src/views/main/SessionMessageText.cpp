/*
 * Produces a message's plain text from its database row, taking it from the message cache when it
 * is there and otherwise having the account's session fetch the message first. The fetch is a
 * command pushed to the session and waited for, after which the cache is read a second time. A
 * failure at any step gives no text.
 */
#include "views/main/SessionMessageText.h"

#include "content/MessageCache.h"
#include "content/MessageCacheManager.h"
#include "core/MessageRepresentation.h"
#include "core/SessionCommands.h"
#include "core/Task.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "platform/Localized.h"
#include "sessions/AccountSession.h"

namespace tbv::views {

namespace {
// Nonzero results from the cache count as failures, and the full message must be present before
// its text is emitted as UTF-8.
std::optional<QString> emitText(const tbv::Ref<SQLMessage> &message, const tbv::Ref<SQLMailbox> &mailbox)
{
    std::unique_ptr<MessageCache> cache = MessageCacheManager::defaultMessageCache()->messageCacheForMessage(
        message->uid(), mailbox->url().toString(), message->fileName());
    if (!cache || cache->fetchMessageForRepresentationType(RepFullMessage, 0, QString(), nullptr) != 0 || !cache->fullMessage())
        return std::nullopt;
    QByteArray data;
    if (cache->emitMessageAs(EmitFormatText, QString(), &data) != 0)
        return std::nullopt;
    return QString::fromUtf8(data);
}
} // namespace

// Blocks the calling thread until the fetch ends, so it belongs on a worker thread.
std::optional<QString> sessionMessageText(qint64 uid, const std::function<bool()> &cancelled)
{
    SQLDatabase *db = openDB(MessagesDB);
    if (!db || uid == 0)
        return std::nullopt;
    const tbv::Ref<SQLMessage> message = SQLMessage::getObjectWithUID(uid, db);
    if (!message.get())
        return std::nullopt;
    const tbv::Ref<SQLMailbox> mailbox = SQLMailbox::getObjectWithUID(message->mailbox(), db);
    if (!mailbox.get())
        return std::nullopt;
    if (auto text = emitText(message, mailbox))
        return text;
    const auto session = sessions::AccountSession::sessionForURL(mailbox->url().toString());
    if (!session)
        return std::nullopt;
    const QString url = QStringLiteral("x-tbv-message://%1?message=%2&remote=%3")
                            .arg(mailbox->account())
                            .arg(uid)
                            .arg(message->remoteID());
    const tbv::Ref<TaskCommand> command = TaskCommand::createWithCommand(
        kCommandFetchMessage, {{kKeyMessageURL, url}, {kKeyMessageUID, uid}, {kKeyRemoteUID, message->remoteID()}});
    TaskManager::defaultTaskManager().addTask(Task::TaskInfoForLabel(L("FetchingMessageLabel", "Loading message"), command));
    session->pushCommand(command, kPriorityInteractiveFetch, true);
    // The caller's cancelled test goes into the wait, so a message no longer wanted need not be
    // waited for to the end.
    if (!command->waitForCompletion(true, cancelled) || command->error() != 0)
        return std::nullopt;
    // The command's own result is not read here: the text comes from the cache, and is still
    // missing if the message did not arrive there.
    return emitText(message, mailbox);
}

} // namespace tbv::views
