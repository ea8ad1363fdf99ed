/*
 * Runs a message's rule actions as one stage of the mail pipeline. Local changes are made at once,
 * while copies, moves and deletions are pooled by mailbox URL over several messages and the
 * message is parked in m_waiting. flushPools counts the requests of each parked row, gives the
 * pools to the services and marks the entries as sent. Completions do not touch that state: they
 * push marker items into the manager's queue, and process leads these to poolDone, which counts
 * down and lets finish pass the message on. Properties stored with the message record actions done
 * and attempts failed, so that a repeated run does not double them.
 */
#include "mailmanager/ActionPerformer.h"

#include "core/Log.h"
#include "core/ModelNotifications.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "mailmanager/ActionOrder.h"
#include "mailmanager/RuleDeferral.h"
#include "mailmanager/SavedFile.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/Tag.h"
#include "models/TagsManager.h"
#include "platform/Localized.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/UrlString.h"

#include <QJsonDocument>
#include <QStandardPaths>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace tbv {

// The presence of this key makes a queue item a marker; its value is the error code of the pooled
// work, 0 for success.
const QString ActionPerformer::kPoolDoneKey = QStringLiteral("actionPerformerPoolDone");
const QString ActionPerformer::kFailedNotification = QString::fromLatin1(kRuleActionFailedNotification);

namespace {

// The sound now playing, process-wide: a new sound waits (at most 29 s) for the last one to end.
std::mutex s_soundLock;
// Both values are read and written under s_soundLock, since the end of a sound may be reported
// from another thread.
bool s_playingSound = false;
// Wall-clock seconds at which the sound began. It lets the next sound go ahead even when the end
// of the last one is never reported.
qint64 s_playingSoundSince = 0;

const QString kAction = QStringLiteral("action");
const QString kDoneKey = QStringLiteral("ruleDone"); // message property: actions done that must not repeat
// Message property: one entry per run whose pooled work failed, in words; it bounds the attempts.
const QString kFailedKey = QStringLiteral("ruleActionFailed");
// The marker's words for a failure of its row, and the copy's destination when it was a copy.
const QString kPoolFailureKey = QStringLiteral("actionPerformerPoolFailure");
const QString kPoolCopyKey = QStringLiteral("actionPerformerPoolCopy");

// Actions whose repetition would show (a second file, print or deferral): each is recorded on the
// message before it is carried out, so that a message whose actions run again after a crash skips
// them. A copy is recorded once its session has taken it. Marks, tags, colours and moves come out the
// same when repeated; answers record themselves.
bool recordedAction(const QString &name)
{
    // "copyTo" is missing on purpose: it is recorded for each destination under copyKey, once
    // flushPools has got it accepted.
    static const QStringList names{QStringLiteral("saveAsRFC"), QStringLiteral("saveAttachments"),
                                   QStringLiteral("saveAsRTF"), QStringLiteral("print"), QStringLiteral("deferMessage")};
    return names.contains(name);
}

// A mailbox as the user knows it, for failures they read: the store keys an IMAP mailbox by
// "imap://user@host/", without the "s" of a secure connection or the port.
QString mailboxURLForUser(const QString &url)
{
    // Swaps the store's account prefix for the account's server text and keeps what follows, such
    // as the folder path. Without a matching account or prefix the URL comes back unchanged, so a
    // failure text always has something to show.
    auto controller = MailAccountsController::sharedController();
    const MailAccountPtr account = controller ? controller->accountMatchingURL(url) : nullptr;
    const QString base = account ? account->urlString() : QString();
    if (base.isEmpty() || !url.startsWith(base))
        return url;
    return account->serverURLText() + url.mid(base.size());
}

// Shares the property kDoneKey with the texts of actionKey. Those are JSON objects and begin with
// a brace, so the two kinds cannot be mistaken for each other.
QString copyKey(const QString &url)
{
    return QStringLiteral("copyTo\n") + url;
}

// The whole action is the key, parameters included: the same save into another folder counts as a
// different action. A QVariantMap is ordered by key, so equal actions give equal text.
QString actionKey(const QVariantMap &action)
{
    return QString::fromUtf8(QJsonDocument::fromVariant(action).toJson(QJsonDocument::Compact));
}

QString str(const QVariantMap &action, const char *key)
{
    return action.value(QString::fromLatin1(key)).toString();
}

// A folder named by a URL or a path; the user's Documents folder when empty.
QString saveFolder(const QString &folder)
{
    if (folder.isEmpty())
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.contains(QLatin1String("://"))) {
        // A URL that is not a local file gives an empty string, which saveRaw and saveAttachments
        // take as "do not save".
        const QUrl url(folder);
        return url.isLocalFile() ? url.toLocalFile() : QString();
    }
    return folder;
}

} // namespace

// Fills in the SMTP pool and the clock when the caller left them out. The services get no default
// and are used without a test, so they must be given.
ActionPerformer::ActionPerformer(Options options) : m_options(std::move(options))
{
    if (!m_options.smtpPool)
        m_options.smtpPool = std::make_shared<SmtpSessionPool>();
    if (!m_options.localNow)
        m_options.localNow = [] { return QDateTime::currentDateTime(); };
}

ActionPerformer::~ActionPerformer() = default;

QString ActionPerformer::taskLabel() const
{
    return L("actionPerformerLabel", "Processing Message");
}

// Counts the flush interval from the start of the stage, so that the first message does not
// trigger a flush by itself.
void ActionPerformer::start(StageContext &context)
{
    m_lastPoolFlush = context.manager->now();
}

QDateTime ActionPerformer::localNow() const
{
    return m_options.localNow();
}

// The marker test has to come before the null test: after a deletion the marker's message is gone,
// yet its parked entry must still be counted down and removed.
PipelineStage::Outcome ActionPerformer::process(MailQueueItem &item, SQLMessage *message, SQLMailbox *mailbox,
                                               StageContext &context)
{
    if (item.contains(kPoolDoneKey))
        return poolDone(item, message, context);
    if (!message || !mailbox)
        return Outcome::HandOver;
    const QString action = item.value(MailQueueKey::action).toString();
    TBVLog("************************** Action performer, action=%s", qPrintable(action));
    Outcome outcome = Outcome::HandOver;
    if (action.isEmpty() || action == QLatin1String("performAction") || action == QLatin1String("markAsJunk")
        || action == QLatin1String("markAsNotJunk")) {
        outcome = performActions(item, message, mailbox, context);
    } else if (action == QLatin1String("relearn")) {
        // Second passage of a message whose junk state changed (see finish). Without the key the
        // item goes on as an ordinary one and no actions run again.
        item.remove(MailQueueKey::action);
    } else {
        TBVLog("Ignore mail manager command:%s", qPrintable(action));
    }
    // idle() flushes too; this check keeps pooled work from waiting for it while messages keep
    // coming. It stands after performActions, so the message just handled is already in m_waiting
    // when the flush counts its rows.
    if (context.manager->now() - m_lastPoolFlush >= m_options.poolFlushSeconds)
        flushPools(context);
    return outcome;
}

// Gives Parked when some action was pooled, otherwise the outcome of finish. The changes made
// directly are complete by then, whereas replies may still be on their way.
PipelineStage::Outcome ActionPerformer::performActions(MailQueueItem &item, SQLMessage *message, SQLMailbox *mailbox,
                                                      StageContext &context)
{
    const QVariantList actions = item.value(MailQueueKey::actionsToPerform).toList();
    if (actions.isEmpty())
        return Outcome::HandOver;
    const QVariantList ordered = ActionOrder::sortAndRemoveDuplicateActions(actions);
    TBVLog("PERFORMING ACTIONS: %s", QJsonDocument::fromVariant(ordered).toJson(QJsonDocument::Compact).constData());
    context.task->setStatus(L("performingActionsLabel", "performing rule actions"));
    // Collects what the single actions leave behind for this message: pooled work, a new junk
    // state, a deletion and the sends still running.
    RunState state;
    for (const QVariant &a : ordered)
        if (!perform(a.toMap(), message, mailbox, context, state))
            break;
    if (state.pooled) {
        // Handed on when the sessions have done the pooled work (see poolDone).
        Waiting &w = m_waiting[message->uid()];
        // The whole item is kept, because the markers that come back carry just the row and the
        // outcome.
        w.item = item;
        w.junkChanged = state.junkChanged;
        w.deleted = state.deleted;
        return Outcome::Parked;
    }
    return finish(item, message, state.junkChanged, context);
}

// Shared end of both paths, called directly when nothing was pooled and from poolDone otherwise.
PipelineStage::Outcome ActionPerformer::finish(MailQueueItem &item, SQLMessage *message, bool junkChanged,
                                              StageContext &context)
{
    if (!message)
        return Outcome::Drop; // deleted: nothing is left to analyse
    if (junkChanged) {
        // The junk filter learns the new state; the message then comes through the rules (which
        // pass it on) and this stage again, which hands it to the message analyser.
        MailQueueItem relearn = item;
        // The actions are taken out along with setting the new command; left in, they would travel
        // with the message through the stages again.
        relearn.insert(MailQueueKey::action, QStringLiteral("relearn"));
        relearn.remove(MailQueueKey::actionsToPerform);
        // The stored queue value goes back to the first queue together with the pushed item, so
        // the store and the queue agree on where the message is.
        message->updateQueue(MailQueueService::queueID(0), context.db);
        context.pool->addObject(tbv::Ref<SQLObject>(message));
        context.manager->pushObject(relearn, 0);
        // Dropped here because the relearn copy now stands for the message; handing over this item
        // as well would send it on twice.
        return Outcome::Drop;
    }
    return Outcome::HandOver;
}

// Called once for each pooled request of a message. All calls but the last just count down and
// note failures; the last one restores the parked item and decides how it goes on.
PipelineStage::Outcome ActionPerformer::poolDone(MailQueueItem &item, SQLMessage *message, StageContext &context)
{
    const qint64 uid = item.value(MailQueueKey::msguid).toLongLong();
    auto it = m_waiting.find(uid);
    TBVLog("ActionPerformer: pooled work of message %lld done (%d)", (long long)uid, item.value(kPoolDoneKey).toInt());
    // No entry is left, for instance because cleanUp emptied the list before a late completion
    // came in.
    if (it == m_waiting.end())
        return Outcome::Drop;
    // The failure text is the description, a line break and the reason. The first line becomes
    // what failed, and all the rest the reason, even when that has line breaks itself.
    if (item.value(kPoolDoneKey).toInt() != 0)
        it->failures << Failure{item.value(kPoolFailureKey).toString().section(u'\n', 0, 0),
                                item.value(kPoolFailureKey).toString().section(u'\n', 1),
                                item.value(kPoolCopyKey).toString()};
    // A message with a copy and a move starts at 2: the first marker leaves 1 and is dropped, the
    // second reaches 0 and goes on. The sent test keeps a count of 0 from releasing the message
    // before flushPools has been through all three pools.
    if (--it->outstanding > 0 || !it->sent)
        return Outcome::Drop;
    // Copied before the erase, which destroys the entry that the iterator points to. From here on
    // the item is the parked one and no longer the marker.
    const Waiting waiting = *it;
    m_waiting.erase(it);
    item = waiting.item;
    if (message && !waiting.failures.isEmpty()) {
        // False means another attempt is left: the item is dropped while the stored row keeps this
        // stage's value. True means the attempts are used up, and the message goes on despite the
        // failure.
        if (!pooledWorkFailed(waiting, message, context))
            return Outcome::Drop; // stays at this stage for the next run
    } else if (message && !SQLMessageProperty::getPropertiesForMessage(uid, kFailedKey, context.db).isEmpty()) {
        SQLMessageProperty::removeAllPropertyForMessage(uid, kFailedKey, context.db); // done at last
    }
    // A deletion that worked ends here even if the row can still be read; a failed one goes on to
    // finish like any other message.
    if (waiting.deleted && waiting.failures.isEmpty())
        return Outcome::Drop;
    // The row was re-pointed by a move, or is gone after a deletion.
    const Outcome outcome = finish(item, message, waiting.junkChanged, context);
    if (outcome == Outcome::HandOver && message) {
        // Saved now, not with the next batch: the pooled work is done and must not be repeated.
        context.manager->handOver(item, message, context);
        context.pool->flush();
        // handOver has already passed the message on; returning HandOver as well would do it a
        // second time.
        return Outcome::Drop;
    }
    return outcome;
}

// Returns true when the attempts are used up and the message should go on, false when it is to be
// tried again in a later run.
bool ActionPerformer::pooledWorkFailed(const Waiting &waiting, SQLMessage *message, StageContext &context)
{
    const qint64 row = message->uid();
    QStringList words;
    for (const Failure &f : waiting.failures) {
        // Gives "move to ...: reason", or just the description when the session named no reason;
        // several failures are joined with a semicolon.
        words << (f.reason.isEmpty() ? f.what : QStringLiteral("%1: %2").arg(f.what, f.reason));
        // Recorded as made when the session took it; made again on the next attempt.
        if (!f.copyURL.isEmpty())
            SQLMessageProperty::removeProperty(copyKey(f.copyURL), row, kDoneKey, context.db);
    }
    const QString failure = words.join(QStringLiteral("; "));
    // The stored entries are the counter, so it survives a restart. With two entries present this
    // is attempt 3, and it is final if kAttempts is 3. poolDone removes the entries once a run
    // succeeds.
    const int attempt = int(SQLMessageProperty::getPropertiesForMessage(row, kFailedKey, context.db).size()) + 1;
    SQLMessageProperty::addProperty(QStringLiteral("attempt %1: %2").arg(attempt).arg(failure), row, kFailedKey, context.db);
    const bool final = attempt >= kAttempts;
    TBVLog("ActionPerformer: the rule actions of message %lld failed (attempt %d of %d%s): %s", (long long)row, attempt,
           kAttempts, final ? ", given up" : "", qPrintable(failure));
    m_options.services->showInStatusLine(
        L("ruleActionFailed", "A rule could not act on \"%1\": %2").arg(message->subject(), failure));
    NotificationCenter::defaultCenter().postOnMainThread(kFailedNotification, nullptr,
                                                         {{QStringLiteral("message"), row},
                                                          {QStringLiteral("subject"), message->subject()},
                                                          {QStringLiteral("failure"), failure},
                                                          {QStringLiteral("attempt"), attempt},
                                                          {QStringLiteral("attempts"), kAttempts},
                                                          {QStringLiteral("final"), final}});
    // Noted just while attempts remain; cleanUp empties the set, so the note does not outlast the
    // run.
    if (!final)
        m_failedThisRun.insert(row);
    return final;
}

// Changes one flag in the store and then, if there are sessions, on the server. An unchanged value
// returns early, so no needless write or command follows. The sessions get the single flag and not
// the whole set, which leaves the other flags on the server as they are.
void ActionPerformer::changeFlag(SQLMessage *message, SQLMailbox *mailbox, quint64 flag, bool add, StageContext &context)
{
    const quint64 flags = add ? message->flags() | flag : message->flags() & ~flag;
    if (flags == message->flags())
        return;
    message->updateFlags(flags, context.db);
    context.pool->addObject(tbv::Ref<SQLObject>(message));
    if (PipelineSessions *sessions = context.manager->sessions())
        sessions->changeFlags(message->uid(), mailbox->url().toString(), qint64(flag), add);
}

// Accepts a full URL, returned as it is, or the name of a default mailbox such as "Trash", which
// is looked up for the account the message is in. An empty result means no destination, and
// pooled() then ignores the request.
QString ActionPerformer::destinationURL(const QString &destination, SQLMailbox *mailbox, StageContext &context)
{
    if (destination.isEmpty())
        return {};
    if (destination.contains(QLatin1String("://")))
        return destination;
    PipelineSessions *sessions = context.manager->sessions();
    return sessions ? sessions->urlForDefaultMailbox(mailbox->url().toString(), destination) : QString();
}

// Adds the row to the batch for this URL. An empty URL leaves state.pooled as it was, so a message
// with no other pooled work is finished at once instead of being parked for an answer that would
// not come. A row is listed once for each URL, however many actions name it.
void ActionPerformer::pooled(QMap<QString, QList<qint64>> &pool, const QString &url, qint64 row, RunState &state)
{
    if (url.isEmpty())
        return;
    QList<qint64> &rows = pool[url];
    if (!rows.contains(row))
        rows << row;
    state.pooled = true;
}

// Carries out one action, or pools it. The result is not a verdict on success: false just tells
// performActions to stop, which happens after an immediate deletion.
bool ActionPerformer::perform(const QVariantMap &action, SQLMessage *message, SQLMailbox *mailbox,
                              StageContext &context, RunState &state)
{
    const QString name = action.value(kAction).toString();
    const qint64 row = message->uid();
    const QString mailboxURL = mailbox->url().toString();
    // Tags and colours show in the list: it hears of them like of any other change of the row.
    auto changed = [&] { context.db->noteMessagesChange(mailbox->uid(), row); };
    if (recordedAction(name)) {
        const QString key = actionKey(action);
        if (SQLMessageProperty::getPropertiesForMessage(row, kDoneKey, context.db).contains(QVariant(key))) {
            TBVLog("%s was done for message %lld before", qPrintable(name), (long long)row);
            return true;
        }
        // Written before the work starts. If the program ends in between, the action is skipped
        // next time, so these actions run at most once for a message.
        SQLMessageProperty::addProperty(key, row, kDoneKey, context.db);
    }

    if (name == QLatin1String("markAsJunk") || name == QLatin1String("markAsNotJunk")) {
        const bool junk = name == QLatin1String("markAsJunk");
        // Already in the wanted state: nothing changes, and the junk filter need not learn the
        // message again.
        if (message->flags() & (junk ? kMessageJunk : kMessageNotJunk))
            return true;
        // The opposite flag goes first, so that the stored row does not carry both at any time.
        changeFlag(message, mailbox, junk ? kMessageNotJunk : kMessageJunk, false, context);
        changeFlag(message, mailbox, junk ? kMessageJunk : kMessageNotJunk, true, context);
        state.junkChanged = true;
    } else if (name == QLatin1String("markAsSeen") || name == QLatin1String("markAsUnseen")) {
        changeFlag(message, mailbox, kMessageSeen, name == QLatin1String("markAsSeen"), context);
    } else if (name == QLatin1String("removeAllTags")) {
        // Through the tags manager, so that installations sharing the account hear of it.
        for (const TagPtr &tag : TagsManager::defaultManager().getAllTagsAssignedToMessage(row))
            tag->unassignFromMessage(row, true);
        changed();
    } else if (name == QLatin1String("addTag")) {
        // One entry on both sides: `tag`, the tag's id.
        if (const TagPtr tag = TagsManager::defaultManager().getTagWithID(action.value(QStringLiteral("tag")).toLongLong())) {
            tag->assignToMessage(row, true);
            changed();
        }
    } else if (name == QLatin1String("backgroundColor") || name == QLatin1String("textColor")) {
        const QString color = str(action, "color");
        if (name == QLatin1String("backgroundColor"))
            message->setBackgroundColor(color, context.db);
        else
            message->setForegroundColor(color, context.db);
        changed();
    } else if (name == QLatin1String("playSound")) {
        playSound(str(action, "sound"), context);
    } else if (name == QLatin1String("suggestAutoFiling")) {
        // Suggestions of an earlier run are cleared before the first new one. Later ones of the
        // same run are added to it, so two rules can each suggest a folder.
        if (state.firstFilingSuggestion) {
            message->clearAutoFilingSuggestions(context.db);
            state.firstFilingSuggestion = false;
        }
        const QString url = destinationURL(str(action, "destination"), mailbox, context);
        // A suggestion is stored by mailbox id, so a destination that the store does not know is
        // left out.
        const tbv::Ref<SQLMailbox> target =
            url.isEmpty() ? tbv::Ref<SQLMailbox>() : SQLMailbox::getMailboxForURL(UrlString(url), context.db);
        if (target && target->uid() != 0)
            message->addAutoFilingSuggestion(target->uid(), context.db);
    } else if (name == QLatin1String("suggestTemplateReply")) {
        if (state.firstTemplateSuggestion) {
            message->clearAutoReplySuggestions(context.db);
            state.firstTemplateSuggestion = false;
        }
        message->addAutoReplySuggestion(0, context.db);
    } else if (name == QLatin1String("moveJunkOut") || name == QLatin1String("deleteMessage")) {
        QString target;
        if (name == QLatin1String("deleteMessage")) {
            target = QStringLiteral("Trash");
        } else {
            // The account decides where junk goes: 100 means "Junk" and 101 "Trash". With another
            // value, or without an account, the target stays empty and the message remains where
            // it is.
            auto controller = MailAccountsController::sharedController();
            const MailAccountPtr account = controller ? controller->accountMatchingURL(mailboxURL) : nullptr;
            const int junkAction = account ? account->junkMailAction() : 0;
            target = junkAction == 100 ? QStringLiteral("Junk") : junkAction == 101 ? QStringLiteral("Trash") : QString();
        }
        if (!target.isEmpty())
            pooled(m_movePool, destinationURL(target, mailbox, context), row, state);
    } else if (name == QLatin1String("copyTo") || name == QLatin1String("moveTo")) {
        const QString url = destinationURL(str(action, "destination"), mailbox, context);
        // A move into the mailbox the message is in would only fetch and store it again.
        if (name == QLatin1String("copyTo")) {
            // Matters when a run is repeated: if the copy worked and the move failed, the copy's
            // record is still there, so the next attempt makes just the move. A failed copy has
            // lost its record in pooledWorkFailed and is pooled again.
            if (!url.isEmpty()
                && SQLMessageProperty::getPropertiesForMessage(row, kDoneKey, context.db).contains(QVariant(copyKey(url))))
                TBVLog("The copy of message %lld to %s was made before", (long long)row, qPrintable(url));
            else
                pooled(m_copyPool, url, row, state);
        }
        else if (url != mailboxURL)
            pooled(m_movePool, url, row, state);
    } else if (ActionOrder::rowForAction(name).priority >= 20 && ActionOrder::rowForAction(name).priority <= 25) {
        // Priorities 20 to 25 are the table's replies, forward and redirect. The next row,
        // "addTag", starts at 30.
        RuleReplies::Context reply;
        reply.services = m_options.services.get();
        reply.sharedServices = m_options.services;
        reply.sharedPool = m_options.smtpPool;
        reply.db = context.db;
        reply.clock = [this] { return localNow().toSecsSinceEpoch(); };
        // The command is kept because the send may still be running after this returns; an
        // immediate deletion later in the list waits for it.
        if (sessions::TaskCommandRef command = RuleReplies::perform(action, message, mailbox, reply))
            state.sends << command;
    } else if (name == QLatin1String("deferMessage")) {
        const qint64 seconds = RuleDeferral::secondsUntil(action.value(QStringLiteral("deferredDate")).toInt(),
                                                          action.value(QStringLiteral("deferredTime")).toInt(), localNow());
        // A time that has already passed gives no positive number of seconds, and the message is
        // not deferred.
        if (seconds > 0)
            m_options.services->deferMessages({row}, seconds);
    } else if (name == QLatin1String("print")) {
        if (const RuleWindowActions::PrintHandler print = RuleWindowActions::printHandler()) {
            bool ok = false;
            // Printing is done on the main thread while this stage waits. The user is told both
            // when the call does not go through and when the handler itself reports failure.
            if (!runOnMainThread([&] { ok = print(row); }, true, std::chrono::seconds(120)) || !ok)
                m_options.services->showInStatusLine(L("failedToPrint", "Failed to print message"));
        } else {
            TBVLog("print: no printing here yet; message %lld passed over", (long long)row);
        }
    } else if (name == QLatin1String("saveAsRTF")) {
        if (const RuleWindowActions::SaveHandler save = RuleWindowActions::saveHandler()) {
            const QString folder = saveFolder(str(action, "folder"));
            const QString file = SavedFile::safeName(message->subject(), L("defaultSaveMessageFileName", "message"));
            runOnMainThread([&] { save(row, folder, file); }, true, std::chrono::seconds(120));
        } else {
            TBVLog("saveAsRTF: no saving as RTF here yet; message %lld passed over", (long long)row);
        }
    } else if (name == QLatin1String("saveAsRFC")) {
        saveRaw(message, saveFolder(str(action, "folder")));
    } else if (name == QLatin1String("saveAttachments")) {
        saveAttachments(message, saveFolder(str(action, "folder")));
    } else if (name == QLatin1String("addSenderToAddressBook")) {
        message->addSenderToAddressBook(false);
    } else if (name == QLatin1String("whitelistSender") || name == QLatin1String("blacklistSender")) {
        if (name == QLatin1String("whitelistSender"))
            message->whitelistSenderRecipient(true, context.db);
        else
            message->blacklistSenderRecipient(true, context.db);
    } else if (name == QLatin1String("deleteImmediately")) {
        // The replies and forwards started for this message get time to finish before its deletion
        // is queued, as they may still need its content. This must stay ahead of the pooling.
        waitForSends(state.sends, context);
        pooled(m_deletePool, mailboxURL, row, state);
        state.deleted = true;
        return false;
    }
    return true;
}

// Waits for all sends against one common deadline: with a limit of 30,000 ms, three sends together
// get 30 seconds, not 30 each. When it passes, or the manager shuts down, the caller goes on with
// the sends unfinished. The steady clock keeps a change of the system time from stretching the
// wait.
void ActionPerformer::waitForSends(const QList<sessions::TaskCommandRef> &sends, StageContext &context)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.sendWaitMs);
    for (const sessions::TaskCommandRef &send : sends)
        while (!send->completed() && !context.manager->isShutDown() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void ActionPerformer::playSound(const QString &sound, StageContext &context)
{
    if (sound.isEmpty())
        return;
    const qint64 now = localNow().toSecsSinceEpoch();
    // The same sound is not repeated within 20 seconds: played at second 100, it is passed over at
    // 120 and heard again at 121. Other sounds have their own times.
    if (m_soundTimes.contains(sound) && now - m_soundTimes.value(sound) <= 20)
        return;
    // Another sound plays to its end first, for at most 29 s from its start.
    for (;;) {
        {
            // The lock is taken anew for each look and released before the sleep, since the
            // callback that reports the end of a sound needs it to clear the flag. A sound begun
            // at second 1000 holds others back through 1029.
            std::lock_guard lock(s_soundLock);
            if (!s_playingSound || QDateTime::currentSecsSinceEpoch() - s_playingSoundSince > 29)
                break;
        }
        if (isShuttingDown() || context.manager->isShutDown())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard lock(s_soundLock);
        s_playingSound = true;
        s_playingSoundSince = QDateTime::currentSecsSinceEpoch();
    }
    // Holds the time of the request, taken before the wait for the other sound, so the 20 seconds
    // do not start later because of it.
    m_soundTimes.insert(sound, now);
    // Called without the lock, because the callback takes it and could otherwise block if it ran
    // at once on this thread.
    if (!m_options.services->playSound(sound, [] {
            std::lock_guard lock(s_soundLock);
            s_playingSound = false;
        })) {
        // The sound was refused, so the flag is taken back here; left set, it would hold up the
        // next sound until the 29 seconds had passed.
        std::lock_guard lock(s_soundLock);
        s_playingSound = false;
    }
}

// Saves the message source as an .eml file named after the subject. The source may have to be
// fetched first, so this can hold up the stage; without a source no file is written.
void ActionPerformer::saveRaw(SQLMessage *message, const QString &folder)
{
    if (folder.isEmpty())
        return;
    const std::optional<QByteArray> raw = m_options.services->rawMessage(message->uid());
    if (!raw)
        return;
    const QString base = SavedFile::safeName(message->subject(), L("defaultSaveMessageFileName", "message"));
    SavedFile::writeNew(folder, base, QStringLiteral(".eml"), *raw);
}

void ActionPerformer::saveAttachments(SQLMessage *message, const QString &folder)
{
    if (folder.isEmpty())
        return;
    for (const QVariant &v : m_options.services->attachments(message->uid())) {
        const QVariantMap a = v.toMap();
        const QString disposition = a.value(QStringLiteral("disposition")).toString();
        // Takes parts marked "attachment" or "inline" and those with no disposition at all;
        // unnamed parts and other dispositions are passed over.
        if (a.value(QStringLiteral("unnamed")).toBool()
            || (!disposition.isEmpty() && disposition != QLatin1String("attachment") && disposition != QLatin1String("inline")))
            continue;
        const QByteArray data = a.value(QStringLiteral("data")).toByteArray();
        if (data.isEmpty())
            continue;
        QString base, extension;
        // The name is made safe before it is split, so the extension has been through the same
        // treatment as the base.
        SavedFile::splitExtension(SavedFile::safeName(a.value(QStringLiteral("filename")).toString(),
                                                      L("defaultSaveAttachmentFileName", "attachment.dat")),
                                  &base, &extension);
        SavedFile::writeNew(folder, base, extension, data);
    }
}

// Sends the pooled work, one command for each mailbox URL and kind: ten messages moved to one
// folder make a single move. Copies are handed over before moves and moves before deletions. Each
// row then gets a marker back for each command it is part of.
void ActionPerformer::flushPools(StageContext &context)
{
    // Set even when there is nothing to send, so the next check in process waits a full interval
    // again.
    m_lastPoolFlush = context.manager->now();
    if (m_copyPool.isEmpty() && m_movePool.isEmpty() && m_deletePool.isEmpty())
        return;
    TBVLog("ActionPerformer: sending the pools (%d copies, %d moves, %d deletions)", int(m_copyPool.size()),
           int(m_movePool.size()), int(m_deletePool.size()));
    // The sessions read the rows from the store: what this stage changed is saved first.
    context.pool->flush();
    // A completion can come after the manager is gone. The weak reference does not keep it alive,
    // and the result is then simply discarded.
    std::weak_ptr<MailManager> manager = context.manager->weak_from_this();
    // Each row's marker carries its own outcome: a move may fail for some of its messages only.
    auto markerFor = [manager](const QList<qint64> &rows, const QString &what, const QString &copyURL = {}) {
        // Rows and texts are captured by value: the pools are emptied at the end of this method,
        // while the answer may come much later.
        return [manager, rows, what, copyURL](const ActionServices::Result &result) {
            auto m = manager.lock();
            if (!m)
                return;
            for (qint64 row : rows) {
                MailQueueItem marker{{MailQueueKey::msguid, row}, {kPoolDoneKey, 0}};
                // With rows 1, 2 and 3, an error and failedRows holding 2, row 2 gets the error
                // and the others a marker with 0. Without a list all three get the error.
                if (result.error != 0 && (!result.failedRows || result.failedRows->contains(row))) {
                    marker.insert(kPoolDoneKey, result.error);
                    marker.insert(kPoolFailureKey, what + u'\n' + result.reason);
                    marker.insert(kPoolCopyKey, copyURL);
                }
                m->pushObject(marker, 2, true);
            }
        };
    };
    // Called before the pool is handed over, so that a request is counted before its answer can
    // arrive.
    auto account = [&](const QList<qint64> &rows) {
        for (qint64 row : rows)
            if (m_waiting.contains(row))
                ++m_waiting[row].outstanding;
    };
    // A refused request still has to be answered, because its rows are counted already. The
    // failure markers made here go through poolDone like those of a session; without them the
    // messages would stay parked.
    auto run = [&](bool ok, const QList<qint64> &rows, const QString &what) {
        if (!ok)
            markerFor(rows, what)({-1, QStringLiteral("no session could take it"), std::nullopt});
    };
    for (auto it = m_copyPool.cbegin(); it != m_copyPool.cend(); ++it) {
        account(it.value());
        const QString what = QStringLiteral("copy to %1").arg(mailboxURLForUser(it.key()));
        const bool ok = m_options.services->copyMove(true, it.key(), it.value(), markerFor(it.value(), what, it.key()));
        // Recorded once the request is accepted, not when it is finished. If it fails later, the
        // marker carries the URL and pooledWorkFailed removes the record.
        if (ok)
            for (qint64 row : it.value())
                SQLMessageProperty::addProperty(copyKey(it.key()), row, kDoneKey, context.db);
        run(ok, it.value(), what);
    }
    for (auto it = m_movePool.cbegin(); it != m_movePool.cend(); ++it) {
        account(it.value());
        const QString what = QStringLiteral("move to %1").arg(mailboxURLForUser(it.key()));
        run(m_options.services->copyMove(false, it.key(), it.value(), markerFor(it.value(), what)), it.value(), what);
    }
    for (auto it = m_deletePool.cbegin(); it != m_deletePool.cend(); ++it) {
        const tbv::Ref<SQLMailbox> source = SQLMailbox::getMailboxForURL(UrlString(it.key()), context.db);
        // The two lists run in parallel: the same position means the same message. Rows no longer
        // in the store are left out of both, yet still count and get their marker, since the whole
        // batch is accounted for below.
        QVariantList uids, remoteIDs;
        for (qint64 row : it.value())
            if (const tbv::Ref<SQLMessage> m = SQLMessage::getObjectWithUID(row, context.db)) {
                uids << row;
                remoteIDs << qint64(m->remoteID());
            }
        account(it.value());
        const QString what = QStringLiteral("delete from %1").arg(mailboxURLForUser(it.key()));
        bool ok = false;
        if (source && !uids.isEmpty())
            ok = m_options.services->deleteMessages(it.key(),
                                                    {{QStringLiteral("uids"), uids},
                                                     {QStringLiteral("remoteIDs"), remoteIDs},
                                                     {QStringLiteral("mailbox"), source->path()},
                                                     {QStringLiteral("expunge"), true}},
                                                    markerFor(it.value(), what));
        run(ok, it.value(), what);
    }
    // Set after the last pool, when the counts of all parked messages are complete; from now on
    // poolDone may release them.
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it)
        it->sent = true;
    m_copyPool.clear();
    m_movePool.clear();
    m_deletePool.clear();
}

// Sends what is pooled without regard to the flush interval.
void ActionPerformer::idle(StageContext &context)
{
    flushPools(context);
}

// Refused while a message is parked: its stored row still has this stage's value, so taking it up
// from the store would start its actions a second time.
bool ActionPerformer::recoveryAllowed(StageContext &context)
{
    Q_UNUSED(context);
    return m_waiting.isEmpty();
}

void ActionPerformer::cleanUp(StageContext &context)
{
    Q_UNUSED(context);
    // Pooled work not sent is dropped: the rows keep this stage's value and go through the rules
    // again after the next start.
    m_copyPool.clear();
    // Sent work is not called back. Its markers find no entry in m_waiting any more, and poolDone
    // drops them.
    m_movePool.clear();
    m_deletePool.clear();
    m_waiting.clear();
    m_failedThisRun.clear();
    m_options.smtpPool->clear();
}

} // namespace tbv
