// "copymove" of the shared session: messages and folders between any two mailboxes.
//
// A message counts as moved only once its copy is verified: the destination answered the append or
// the copy, or (local destination) its file lies in the destination folder and its row points
// there. Only then is the source deleted, and a folder moved to another account is deleted only
// once it is empty. Whatever fails stays where it was and is counted. The rows are read and
// written through the session store; a move counts once its row change reached the disk.
#include "sessions/SharedSession.h"

#include "core/ErrorCodes.h"
#include "core/FolderLayoutKeys.h"
#include "core/Log.h"
#include "core/SessionCommands.h"
#include "core/URLAdditions.h"
#include "platform/Localized.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>

#include <algorithm>
#include <map>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace tbv::sessions {

namespace {

constexpr int kLearnQueue = 4;

bool isIMAP(const AccountSession::Ptr &session)
{
    return session && session->account() && session->account()->accountType() == kAccountTypeIMAP;
}

// A mailbox URL's path as its session names it (relative to the account URL, no trailing "/").
QString pathIn(const AccountSession::Ptr &session, const QString &url)
{
    const QString base = session && session->account() ? session->account()->urlString() : QString();
    QString path = !base.isEmpty() && url.startsWith(base) ? url.mid(base.size()) : mailboxPathForURL(UrlString(url));
    while (path.endsWith(u'/'))
        path.chop(1);
    while (path.startsWith(u'/'))
        path.remove(0, 1);
    return path;
}

// A mailbox as its user knows it: its folder and its account's name (a tool's account is named by
// the URL it was given, scheme and port as typed), never the store's own URL.
QString mailboxInWords(const AccountSession::Ptr &session, const QString &url)
{
    const QString folder = UrlString::percentDecoded(pathIn(session, url));
    const QString account = session && session->account() ? session->account()->name() : QString();
    return account.isEmpty() ? QStringLiteral("\u201C%1\u201D").arg(folder)
                             : QStringLiteral("\u201C%1\u201D of %2").arg(folder, account);
}

bool isAccountRoot(const QString &url)
{
    const QString path = UrlString(url).path();
    return path.isEmpty() || path == QLatin1String("/");
}

bool failed(const TaskCommandRef &sub)
{
    return !sub || !sub->completed() || sub->error() != 0;
}

// A command that fails before any message is tried names each message with that failure, as a
// message the server refused is named.
void failEveryMessage(const TaskCommandRef &command)
{
    const QVariantList rows = command->parameters().value(kKeyMessages).toList();
    if (rows.isEmpty())
        return;
    QVariantMap reasons;
    for (const QVariant &row : rows)
        reasons.insert(QString::number(row.toLongLong()), command->errorMessage());
    command->setResponse({{kKeyDoneCount, 0}, {kKeyFailedCount, int(rows.size())}, {kKeyFailedMessages, rows},
                          {kKeyFailedReasons, reasons}});
}

// What the server said of a failed sub-command, else what failed in words.
QString serverWords(const TaskCommandRef &sub)
{
    if (!sub)
        return sessionErrorText(0);
    const QString words = sub->errorMessage().trimmed();
    return words.isEmpty() ? sessionFailureText(sub->error(), QString()) : words;
}

void subtask(const TaskCommandRef &command, const char *key, const char *text)
{
    if (tbv::Ref<Task> task = command->task())
        task->setSubtask(Task::TaskInfoForLabel(L(key, text), command));
}

// The old half of lastuid (the server's message count) changed by delta, the lower half as given.
qint64 countersWith(qint64 lastUID, qint64 delta, std::optional<quint32> newLast)
{
    const qint64 count = std::max<qint64>(0, qint64(quint64(lastUID) >> 32) + delta);
    const quint32 last = newLast ? *newLast : quint32(quint64(lastUID) & 0xFFFFFFFFu);
    return qint64((quint64(count) << 32) | last);
}

// fsync of one file; false when it cannot be opened or flushed.
bool flushFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const bool flushed = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return flushed;
}

} // namespace

struct SharedSession::MessagePlan {
    StoredMessage message;
    StoredMailbox source;
    bool sameAccount = false; // an IMAP mailbox of the destination's account
};

QString fullCacheFileForMessage(const StoredMessage &message, const QString &mailboxURL,
                                SessionMessageCache *cache)
{
    if (!cache)
        return {};
    const QString path = cache->cacheFileForMessage(message.id, message.fileName, mailboxURL);
    if (path.isEmpty() || QFileInfo(path).fileName() == QStringLiteral("%1.eml").arg(message.id))
        return {}; // the partial file: headers and some parts only
    return path;
}

TaskCommandRef SharedSession::runOn(const AccountSession::Ptr &session, const QString &name,
                                    const QVariantMap &parameters, const TaskCommandRef &parent, bool asSubCommand)
{
    TaskCommandRef sub = TaskCommand::createWithCommand(name, parameters);
    if (asSubCommand && parent)
        parent->setSubCommand(sub);
    session->pushCommand(sub, kPriorityDefault, false);
    sub->waitForCompletion(true);
    if (asSubCommand && parent)
        parent->setSubCommand(nullptr);
    return sub;
}

void SharedSession::commandCopyMove(const TaskCommandRef &command)
{
    const QVariantMap p = command->parameters();
    TBVLog("commandCopyMove params=%s", QJsonDocument::fromVariant(p).toJson(QJsonDocument::Compact).constData());
    const bool copy = p.value(kKeyIsCopy).toBool();
    const int failure = copy ? kErrorCopy : kErrorMove;
    const std::shared_ptr<SessionStore> store = openStore();
    if (!store) {
        command->setError(kErrorNoDatabase);
        return;
    }

    std::optional<StoredMailbox> destination;
    QString url;
    if (const qint64 id = p.value(kKeyDestination).toLongLong()) {
        destination = store->mailbox(id);
        if (!destination) {
            command->completeWithError(kErrorNoMailboxRow, QStringLiteral("The destination mailbox is not known."));
            return;
        }
        url = destination->url;
    } else {
        url = p.value(kKeyDestinationURL).toString();
    }
    if (url.isEmpty()) {
        command->setError(kErrorNoMailboxRow);
        command->setErrorMessage(QStringLiteral("No destination was given."));
        return;
    }
    AccountSession::Ptr session = sessionForURL(url);
    if (!session || !session->account()) {
        command->setError(failure);
        command->setErrorMessage(QStringLiteral("No account holds %1.").arg(url));
        failEveryMessage(command);
        return;
    }
    if (!destination && !isAccountRoot(url)) {
        destination = store->mailboxForURL(url);
        // Why the account could not reach the mailbox (no password, no connection) is what the
        // user needs to read, not only that it was not found.
        QString reason;
        auto noteReason = [&reason](const TaskCommandRef &sub) {
            if (sub && sub->error() != 0 && !sub->errorMessage().trimmed().isEmpty())
                reason = sub->errorMessage().trimmed();
        };
        if (!destination) {
            noteReason(runOn(session, kCommandCreateFolderIfNeeded,
                             {{kKeyMailboxURL, url}, {kKeyMailbox, pathIn(session, url)}}, command));
            destination = store->mailboxForURL(url);
        }
        if (!destination) {
            // A creation refused because the mailbox exists on the server still leaves it usable
            // once the folder list is read.
            noteReason(runOn(session, kCommandUpdateMailboxes, {}, command, false));
            destination = store->mailboxForURL(url);
        }
        if (!destination) {
            command->setError(failure);
            command->setErrorMessage(reason.isEmpty()
                                         ? QStringLiteral("The mailbox %1 could not be found or created.").arg(mailboxInWords(session, url))
                                         : QStringLiteral("The mailbox %1 could not be reached: %2").arg(mailboxInWords(session, url), reason));
            failEveryMessage(command);
            return;
        }
    }

    Outcome outcome;
    int total = 0;
    const QStringList folders = p.value(kKeyFolders).toStringList();
    if (!folders.isEmpty()) {
        QStringList kept;
        for (const QString &f : folders)
            if (!isAccountRoot(f))
                kept << f;
        if (kept.size() != folders.size())
            TBVLog("\a copymove: an account cannot be moved; its folders are left out");
        total = int(kept.size());
        if (!kept.isEmpty())
            outcome = copyOrMoveFolders(kept, url, copy, command, *store);
    } else {
        QList<qint64> ids;
        for (const QVariant &v : p.value(kKeyMessages).toList())
            ids << v.toLongLong();
        total = int(ids.size());
        if (!ids.isEmpty()) {
            if (!destination) {
                command->setError(failure);
                command->setErrorMessage(QStringLiteral("Messages need a mailbox, not an account, as destination."));
                failEveryMessage(command);
                return;
            }
            outcome = copyOrMoveMessages(ids, *destination, copy, command, *store);
        }
    }
    QVariantList failedRows;
    for (qint64 row : outcome.failedRows)
        failedRows << row;
    QVariantMap reasons;
    for (auto it = outcome.rowReasons.cbegin(); it != outcome.rowReasons.cend(); ++it)
        reasons.insert(QString::number(it.key()), it.value());
    command->setResponse({{kKeyDoneCount, outcome.done}, {kKeyFailedCount, outcome.failed}, {kKeyFailedMessages, failedRows},
                          {kKeyFailedReasons, reasons}});
    if (outcome.failed > 0 && command->error() == 0) {
        command->setError(failure);
        command->setErrorMessage(outcome.reason.isEmpty()
                                     ? QStringLiteral("%1 of %2 failed").arg(outcome.failed).arg(total)
                                     : QStringLiteral("%1 of %2 failed: %3").arg(outcome.failed).arg(total).arg(outcome.reason));
    }
}

QList<qint64> SharedSession::fetchMessages(const QList<MessagePlan> &messages, const TaskCommandRef &command,
                                           SessionStore &store, const std::function<void(qint64)> &whole)
{
    struct Pending {
        TaskCommandRef fetch;
        qint64 row;
        QString mailboxURL;
    };
    std::vector<Pending> pending;
    tbv::Ref<Task> task = command->task();
    tbv::Ref<Task> progress = task ? task->subtask() : nullptr;
    QString lastURL;
    AccountSession::Ptr session;
    for (const MessagePlan &m : messages) {
        if (command->isAborting())
            break;
        const QString &url = m.source.url;
        if (url != lastURL) {
            session = sessionForURL(url);
            lastURL = url;
        }
        if (!session)
            continue;
        TaskCommandRef fetch = TaskCommand::createWithCommand(
            kCommandFetchMessage, {{kKeyMessageURL, QStringLiteral("")},
                                   {kKeyMessageUID, m.message.id},
                                   {kKeyRemoteUID, qlonglong(m.message.remoteID)},
                                   {kKeyRepresentation, int(RepFullMessage)},
                                   {kKeyDeferDiskSync, true}});
        session->pushCommand(fetch, kPriorityDefault, false);
        pending.push_back({fetch, m.message.id, url});
    }
    if (progress) {
        progress->setMaxValue(float(pending.size()));
        progress->setValue(0);
    }
    QList<qint64> fetched;
    int finished = 0;
    while (!pending.empty()) {
        if (command->isAborting() || isStopping()) {
            for (const Pending &f : pending)
                f.fetch->abort();
            break;
        }
        // The files of this round were written without a flush each: one sync makes them durable
        // before anything (an append, a re-pointed row, a deleted source) relies on them.
        std::vector<std::pair<qint64, QString>> arrived;
        for (auto it = pending.begin(); it != pending.end();) {
            if (!it->fetch->completed()) {
                ++it;
                continue;
            }
            if (progress)
                progress->setValue(float(++finished));
            // A fetch that failed, or left only part of the message, does not count as fetched.
            const std::optional<StoredMessage> row = store.message(it->row, nullptr);
            const QString file = row ? fullCacheFileForMessage(*row, it->mailboxURL, m_services.cache.get()) : QString();
            if (!file.isEmpty())
                arrived.emplace_back(it->row, file);
            else
                TBVLog("copymove: message %lld could not be fetched whole (%d)", (long long)it->row,
                       it->fetch->error());
            it = pending.erase(it);
        }
        const bool synced = arrived.empty() || m_services.cache->syncToDisk();
        for (const auto &[row, file] : arrived) {
            if (!synced && !flushFile(file)) {
                TBVLog("copymove: the fetched message %lld could not be written to disk", (long long)row);
                continue;
            }
            fetched << row;
            if (whole)
                whole(row);
        }
        if (!pending.empty())
            QThread::msleep(250);
    }
    return fetched;
}

namespace {

// Where a moved message's cache file went (both empty when it had none); put back when the row
// change did not reach the disk.
struct MovedFile {
    QString from, to;
    void putBack() const
    {
        if (!to.isEmpty())
            QFile::rename(to, from);
    }
};

// Moves a message's cache file into the destination's cache folder. For a local destination the
// file is the message: nothing when it would not move, and `newName` is its name there.
std::optional<MovedFile> placeCacheFile(SessionMessageCache &cache, qint64 row, const QString &file,
                                        const QString &destinationURL, bool destinationIsIMAP, QString *newName)
{
    const QString folder = cache.cacheFolderPathForMailbox(destinationURL);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return destinationIsIMAP ? std::optional<MovedFile>(MovedFile{}) : std::nullopt;
    const QString name = QFileInfo(file).fileName();
    if (destinationIsIMAP) {
        // The row keeps no file name there: the cache finds the whole message as "<uid>.f.eml".
        const bool whole = name != QStringLiteral("%1.eml").arg(row);
        const QString target = QDir(folder).filePath(whole ? QStringLiteral("%1.f.eml").arg(row) : name);
        QFile::remove(target);
        return QFile::rename(file, target) ? MovedFile{file, target} : MovedFile{};
    }
    // A name that is taken gets "-2", "-3", ... before its extension, so it stays a message file.
    const QFileInfo info(name);
    const QString stem = info.completeBaseName().isEmpty() ? name : info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const QString candidate = attempt == 1 ? name : QStringLiteral("%1-%2%3").arg(stem).arg(attempt).arg(suffix);
        const QString target = QDir(folder).filePath(candidate);
        if (QFileInfo::exists(target))
            continue;
        if (!QFile::rename(file, target))
            break;
        *newName = candidate;
        return MovedFile{file, target};
    }
    TBVLog("copymove: the file of message %lld would not move; it stays", (long long)row);
    return std::nullopt;
}

// Moves the message's cache file next to the destination and re-points its row (inside the
// caller's transaction). Nothing, and nothing changed, when the row is gone, a local file would
// not move or the row could not follow.
std::optional<MovedFile> moveCachedMessage(SessionStore &store, SessionMessageCache *cache, qint64 row,
                                           const StoredMailbox &destination, bool destinationIsIMAP, quint32 newRemoteID)
{
    qint64 sourceID = 0;
    const std::optional<StoredMessage> message = store.message(row, &sourceID);
    if (!message)
        return std::nullopt;
    const std::optional<StoredMailbox> source = store.mailbox(sourceID);
    const QString file = cache && source ? cache->cacheFileForMessage(row, message->fileName, source->url) : QString();
    QString newName; // the row's file name afterwards
    std::optional<MovedFile> moved;
    if (!file.isEmpty())
        moved = placeCacheFile(*cache, row, file, destination.url, destinationIsIMAP, &newName);
    else if (destinationIsIMAP)
        moved = MovedFile{};
    if (!moved)
        return std::nullopt; // a local mailbox holds only what has a file
    SessionStore::Transaction transaction(store);
    if (store.setRemoteID(row, newRemoteID) && store.setOriginalMailbox(row, sourceID)
        && store.moveMessage(row, destination.id, newName) && transaction.commit())
        return moved;
    transaction.rollback();
    TBVLog("copymove: message %lld could not be re-pointed", (long long)row);
    moved->putBack(); // the row still points at the old place
    return std::nullopt;
}

const QString kStoreDidNotFollow = QStringLiteral("copied, but the message store could not follow the move");

} // namespace

SharedSession::Outcome SharedSession::copyOrMoveMessages(const QList<qint64> &ids, const StoredMailbox &destination,
                                                         bool copy, const TaskCommandRef &command, SessionStore &store)
{
    Outcome outcome;
    const QString destinationURL = destination.url;
    AccountSession::Ptr session = sessionForURL(destinationURL);
    if (!session || !session->account()) {
        for (qint64 id : ids)
            outcome.fail(id, QStringLiteral("no account holds the destination"));
        return outcome;
    }
    const bool destinationIsIMAP = isIMAP(session);
    const QString destinationPath = pathIn(session, destinationURL);
    subtask(command, copy ? "preparingMessageCopyLabel" : "preparingMessageMoveLabel",
            copy ? "Preparing to copy messages" : "Preparing to move messages");

    std::map<qint64, MessagePlan> plans;
    QList<qint64> ready;
    QList<MessagePlan> toFetch;
    for (qint64 id : ids) {
        MessagePlan plan;
        qint64 sourceID = 0;
        const std::optional<StoredMessage> message = store.message(id, &sourceID);
        const std::optional<StoredMailbox> source = message ? store.mailbox(sourceID) : std::nullopt;
        if (!source) {
            TBVLog("copymove: message %lld is not known", (long long)id);
            outcome.fail(id, QStringLiteral("the message is not in the message store"));
            continue;
        }
        plan.message = *message;
        plan.source = *source;
        if (plan.source.id == destination.id)
            continue; // already there
        if (!copy && !sessionForURL(plan.source.url)) {
            // Without the source's session its copy could not be deleted afterwards.
            TBVLog("copymove: no session for %s", qPrintable(plan.source.url));
            outcome.fail(id, QStringLiteral("the account of its folder is not running"));
            continue;
        }
        // Accounts are told apart by URL: two accounts' rows may carry one id (tools that sync
        // without records).
        plan.sameAccount = destinationIsIMAP && UrlString(plan.source.url).scheme() == QLatin1String("imap")
            && accountURIForURL(plan.source.url) == accountURIForURL(destinationURL);
        if (plan.sameAccount || !fullCacheFileForMessage(plan.message, plan.source.url, m_services.cache.get()).isEmpty())
            ready << id;
        else
            toFetch << plan;
        plans.emplace(id, plan);
    }
    tbv::Ref<Task> task = command->task();
    if (task) {
        task->setMaxValue(float(ready.size() + toFetch.size()));
        task->setValue(0);
    }
    int handled = 0;
    const bool toLocal = !destinationIsIMAP;
    // Server UIDs to delete per source mailbox, recorded once their copy is verified; how many
    // messages the server moved out of each source mailbox of this account.
    std::map<qint64, QVariantList> toDelete;
    std::map<qint64, QList<qint64>> toDeleteRows;
    std::map<qint64, qint64> movedOnServer;

    // Row changes of many messages share one write transaction, committed at least every second
    // and always before waiting for another session (which may want to write too). A move counts
    // only once its batch reached the disk; a batch that did not is undone: the files go back, the
    // rows stay at their sources, and nothing is deleted there.
    struct Moved {
        qint64 id;
        MovedFile file;
        quint32 newUID;
    };
    std::optional<SessionStore::Transaction> batch;
    QElapsedTimer batchAge;
    std::vector<Moved> inBatch;
    // A moved message the destination numbered raises its counters; they are saved once per batch
    // (saving a mailbox row recounts its messages, which per message made a long move quadratic),
    // on the row as it is then.
    auto saveDestinationCounters = [&] {
        qint64 added = 0;
        std::optional<quint32> last;
        for (const Moved &m : inBatch)
            if (m.newUID) {
                ++added;
                last = m.newUID;
            }
        if (!added)
            return true;
        std::optional<StoredMailbox> row = store.mailbox(destination.id);
        if (!row)
            return true; // gone meanwhile: nothing to count
        row->lastUID = quint64(countersWith(qint64(row->lastUID), added, last));
        return store.saveMailbox(*row);
    };
    auto tally = [&](const Moved &m) {
        const MessagePlan &plan = plans.at(m.id);
        ++outcome.done;
        if (plan.sameAccount)
            ++movedOnServer[plan.source.id]; // the server's move took it from its source
        else if (UrlString(plan.source.url).scheme() == QLatin1String("imap") && plan.message.remoteID) {
            toDelete[plan.source.id] << qlonglong(plan.message.remoteID);
            toDeleteRows[plan.source.id] << m.id;
        }
    };
    auto commitBatch = [&] {
        if (!batch)
            return;
        bool saved = saveDestinationCounters();
        if (saved)
            saved = batch->commit();
        else
            batch->rollback();
        batch.reset();
        if (!saved)
            TBVLog("copymove: the changes of the moved rows were not saved");
        for (const Moved &m : std::exchange(inBatch, {})) {
            if (saved) {
                tally(m);
                continue;
            }
            m.file.putBack();
            outcome.fail(m.id, kStoreDidNotFollow);
        }
    };
    auto beginBatch = [&] {
        if (batch && batchAge.elapsed() > 1000)
            commitBatch();
        if (!batch) {
            batch.emplace(store);
            batchAge.start();
        }
    };

    // The end of one message's copy: `sub` is its append or server copy (none for a local move).
    auto finish = [&](qint64 id, const TaskCommandRef &sub) {
        if (task)
            task->setValue(float(++handled));
        const MessagePlan &plan = plans.at(id);
        bool ok = !sub || !failed(sub);
        std::optional<quint32> newUID;
        if (sub && plan.sameAccount) {
            // One server copy carries a mailbox's messages; the UIDs it answered tell which went,
            // even when it stopped part way. A server that tells new UIDs and answered none for a
            // message no longer had it (another installation moved it first): nothing was copied.
            const QVariantMap map = sub->response().value(kKeyNewRemoteIDMap).toMap();
            const QString old = QString::number(plan.message.remoteID);
            if (!map.isEmpty() || sub->response().contains(kKeyNewRemoteIDMap))
                ok = map.contains(old);
            if (ok)
                newUID = quint32(map.value(old).toULongLong());
        } else if (sub && ok) {
            newUID = quint32(sub->response().value(kKeyNewRemoteID).toULongLong());
        }
        // The server's words where it refused; a copy it answered without this message found it gone.
        const QString why = ok ? QString()
                            : failed(sub) ? serverWords(sub) : QStringLiteral("the server no longer had the message");
        if (copy) {
            if (ok)
                ++outcome.done;
            else
                outcome.fail(id, why);
            return;
        }
        if (!ok) {
            outcome.fail(id, why); // not copied: the source stays
            return;
        }
        const std::optional<MovedFile> moved =
            moveCachedMessage(store, m_services.cache.get(), id, destination, !toLocal, newUID.value_or(0));
        if (!moved && plan.sameAccount && newUID.value_or(0) != 0 && !store.message(id, nullptr)) {
            // The server moved it (it answered the new UID), and a sync of the source running meanwhile
            // removed the row first: the destination's sync brings the message with its flags. Not
            // counted at either mailbox, so that sync finds a message more than stored and lists it.
            TBVLog("copymove: message %lld was moved on the server; a sync removed its row first", (long long)id);
            ++outcome.done;
            return;
        }
        if (!moved) {
            // The copy exists but the row could not follow it: the source stays, so nothing is lost.
            outcome.fail(id, kStoreDidNotFollow);
            return;
        }
        inBatch.push_back({id, *moved, newUID.value_or(0)});
    };

    // Appends run on the destination's worker while the next messages are still being fetched on
    // the sources' workers; their results are taken in order at the end.
    std::vector<std::pair<qint64, TaskCommandRef>> appends;
    std::map<qint64, QList<qint64>> sameAccount; // source mailbox -> its messages, copied on the server
    auto start = [&](qint64 id) {
        if (command->isAborting() || isStopping())
            return;
        const MessagePlan &plan = plans.at(id);
        if (plan.sameAccount) {
            sameAccount[plan.source.id] << id;
            return;
        }
        const QString file = fullCacheFileForMessage(plan.message, plan.source.url, m_services.cache.get());
        if (file.isEmpty()) {
            outcome.fail(id, QStringLiteral("the message is not downloaded whole"));
            return;
        }
        if (toLocal && !copy) {
            // The file itself moves, in a transaction of its own: a fetch may be waited for next.
            beginBatch();
            finish(id, nullptr);
            commitBatch();
            return;
        }
        TaskCommandRef append = TaskCommand::createWithCommand(
            kCommandAppend, {{kKeyMailbox, destinationPath},
                             {kKeyMailboxKnown, true},
                             {kKeyMessageFile, file},
                             {kKeyFlags, plan.message.flags}});
        session->pushCommand(append, kPriorityDefault, false);
        appends.emplace_back(id, append);
    };

    TBVLog("%s LIST = %s", copy ? "COPY" : "MOVE",
           qPrintable(QStringList([&] {
                          QStringList l;
                          for (qint64 id : ready)
                              l << QString::number(id);
                          for (const MessagePlan &m : toFetch)
                              l << QString::number(m.message.id) + u'*';
                          return l;
                      }())
                          .join(u',')));
    for (qint64 id : ready)
        start(id);
    if (!toFetch.isEmpty()) {
        const QList<qint64> fetched = fetchMessages(toFetch, command, store, start);
        for (const MessagePlan &m : toFetch)
            if (!fetched.contains(m.message.id))
                outcome.fail(m.message.id, QStringLiteral("the message could not be downloaded whole"));
    }

    for (const auto &[mailboxID, group] : sameAccount) {
        const QString sourceURL = plans.at(group.first()).source.url;
        for (qsizetype first = 0; first < group.size(); first += 500) {
            if (command->isAborting() || isStopping())
                break;
            const QList<qint64> chunk = group.mid(first, 500);
            QVariantList uids;
            for (qint64 id : chunk)
                uids << qlonglong(plans.at(id).message.remoteID);
            const QVariantMap copyParameters{{kKeyMailbox, pathIn(session, sourceURL)},
                                             {kKeyDestMailbox, destinationPath},
                                             {kKeyUIDs, uids}};
            const QString serverCommand = copy ? kCommandCopyMessages : kCommandMoveMessages;
            TaskCommandRef sub = runOn(session, serverCommand, copyParameters, command);
            // A mailbox deleted on the server by another client keeps its row (and often its
            // subscription) until the folders are read again: the server's TRYCREATE says so, and
            // the mailbox is made once more and the copy tried again.
            if (failed(sub) && sub->errorMessage().contains(QLatin1String("TRYCREATE"), Qt::CaseInsensitive)
                && !failed(runOn(session, kCommandCreateFolder, {{kKeyMailbox, destinationPath}}, command)))
                sub = runOn(session, serverCommand, copyParameters, command);
            if (failed(sub) && outcome.reason.isEmpty())
                outcome.reason = sub->errorMessage().trimmed();
            beginBatch();
            for (qint64 id : chunk)
                finish(id, sub);
            commitBatch();
        }
    }
    for (const auto &[id, append] : appends) {
        if (command->isAborting() || isStopping())
            append->abort();
        // Waited for even after an abort: an append that went through must have its row follow it.
        if (!append->completed()) {
            commitBatch();
            command->setSubCommand(append);
            append->waitForCompletion(true);
            command->setSubCommand(nullptr);
        }
        beginBatch();
        finish(id, append);
    }
    commitBatch();

    // The server's count of a source mailbox goes down by what left it, on the row as it is now.
    auto countDown = [&](qint64 mailboxID, qint64 count) {
        SessionStore::Transaction transaction(store);
        std::optional<StoredMailbox> source = store.mailbox(mailboxID);
        if (!source)
            return;
        source->lastUID = quint64(countersWith(qint64(source->lastUID), -count, std::nullopt));
        if (!store.saveMailbox(*source) || !transaction.commit())
            TBVLog("copymove: the counters of %s were not saved", qPrintable(source->url));
    };
    for (const auto &[mailboxID, count] : movedOnServer)
        countDown(mailboxID, count);

    // Sources of what was moved are deleted even after an abort: their copies exist.
    for (const auto &[mailboxID, uids] : toDelete) {
        const std::optional<StoredMailbox> source = store.mailbox(mailboxID);
        AccountSession::Ptr sourceSession = source ? sessionForURL(source->url) : nullptr;
        if (!sourceSession)
            continue;
        TaskCommandRef sub = runOn(sourceSession, kCommandDeleteMessages,
                                   {{kKeyMailbox, pathIn(sourceSession, source->url)},
                                    {kKeyRemoteIDs, uids},
                                    {kKeyExpunge, true},
                                    {kKeySkipUpdateMailbox, true}},
                                   command, !command->isAborting());
        if (failed(sub)) {
            // Copied but still at the source as well: not lost, but not moved either.
            TBVLog("copymove: the moved messages could not be deleted from %s (%d)", qPrintable(source->url),
                   sub->error());
            outcome.done -= int(uids.size());
            for (qint64 id : toDeleteRows[mailboxID])
                outcome.fail(id, QStringLiteral("copied, but not deleted from its folder: %1").arg(serverWords(sub)));
            if (outcome.reason.isEmpty())
                outcome.reason = sub->errorMessage().trimmed();
            continue;
        }
        countDown(mailboxID, qint64(uids.size()));
    }

    // The store announced each row added and removed as it committed them.
    if (m_services.pipeline)
        for (const auto &[id, plan] : plans)
            m_services.pipeline(id, kLearnQueue,
                                copy ? QVariantMap{{QStringLiteral("action"), QStringLiteral("learn")},
                                                   {QStringLiteral("mailbox"), destination.id}}
                                     : QVariantMap{{QStringLiteral("action"), QStringLiteral("relearn")},
                                                   {QStringLiteral("mailbox"), destination.id},
                                                   {QStringLiteral("oldmailbox"), plan.source.id}});
    return outcome;
}

bool SharedSession::folderIsEmpty(const AccountSession::Ptr &session, const QStringList &mailboxURLs, SessionStore &store,
                                  const TaskCommandRef &command)
{
    for (const QString &url : mailboxURLs) {
        // The rows are brought up to date first: a file or server message without a row yet counts.
        TaskCommandRef update = runOn(session, kCommandUpdateMessages, {{kKeyMailbox, pathIn(session, url)}}, command, false);
        if (failed(update))
            return false;
        const std::optional<StoredMailbox> row = store.mailboxForURL(url);
        const StoredRowCounts rows = row ? store.rowCounts(row->id) : StoredRowCounts{};
        if (rows.withRemoteID + rows.withoutRemoteID > 0)
            return false;
    }
    return true;
}

SharedSession::Outcome SharedSession::copyOrMoveFolders(const QStringList &folders, const QString &destinationURL,
                                                        bool copy, const TaskCommandRef &command, SessionStore &store)
{
    Outcome outcome;
    AccountSession::Ptr session = sessionForURL(destinationURL);
    const int failure = copy ? kErrorCopy : kErrorMove;
    if (!session || !session->account()) {
        command->setError(failure);
        outcome.failed = int(folders.size());
        return outcome;
    }
    subtask(command, copy ? "preparingMailboxCopyLabel" : "preparingMailboxMoveLabel",
            copy ? "Preparing to copy mailboxes" : "Preparing to move mailboxes");
    QString base = destinationURL;
    bool created = false;
    for (const QString &folder : folders) {
        if (command->isAborting() || isStopping())
            break;
        // A folder cannot go into itself or one of its subfolders.
        if (base == folder || base.startsWith(folder + u'/')) {
            TBVLog("copymove: %s cannot go into itself", qPrintable(folder));
            ++outcome.failed;
            continue;
        }
        AccountSession::Ptr source = sessionForURL(folder);
        if (!source || !source->account()) {
            ++outcome.failed;
            continue;
        }
        runOn(source, kCommandUpdateMailboxes, {}, command, false);
        QList<StoredMailbox> tree = store.mailboxTree(folder);
        std::sort(tree.begin(), tree.end(), [](const auto &a, const auto &b) { return a.url.size() < b.url.size(); });
        if (tree.isEmpty()) {
            TBVLog("copymove: no folder %s", qPrintable(folder));
            ++outcome.failed;
            continue;
        }
        QString name = folder;
        while (name.endsWith(u'/'))
            name.chop(1);
        name = name.mid(name.lastIndexOf(u'/') + 1);
        const QString target = base.endsWith(u'/') ? base + name : base + u'/' + name;
        const bool sameAccount = AccountSession::accountURIForURL(folder) == AccountSession::accountURIForURL(destinationURL);

        if (sameAccount && !copy) {
            subtask(command, "mailboxMoveMovingMessagesLabel", "moving messages");
            TaskCommandRef rename = runOn(session, kCommandRenameFolder,
                                          {{kKeyMailbox, pathIn(session, folder)}, {kKeyNewName, pathIn(session, target)}},
                                          command);
            if (failed(rename)) {
                if (rename->error() != kErrorAborted) {
                    command->setError(failure);
                    command->setErrorMessage(rename->errorMessage());
                }
                ++outcome.failed;
                break;
            }
            ++outcome.done;
            continue;
        }

        subtask(command, copy ? "mailboxCopyCreatingTreeLabel" : "mailboxMoveCreatingTreeLabel",
                "preparing destination mailboxes");
        QList<std::pair<StoredMailbox, QString>> pairs;
        bool ok = true;
        for (const StoredMailbox &row : std::as_const(tree)) {
            const QString newURL = target + row.url.mid(folder.size());
            TaskCommandRef create = runOn(session, kCommandCreateFolderIfNeeded,
                                          {{kKeyMailboxURL, newURL}, {kKeyMailbox, pathIn(session, newURL)}}, command);
            if (failed(create) && create->error() != kErrorAborted) {
                runOn(session, kCommandUpdateMailboxes, {}, command, false);
                if (store.mailboxForURL(newURL))
                    create = nullptr; // it was there already
            }
            if (create && failed(create)) {
                if (create->error() != kErrorAborted) {
                    command->setError(failure);
                    command->setErrorMessage(create->errorMessage().isEmpty()
                                                 ? QStringLiteral("The folder %1 could not be created.").arg(mailboxInWords(session, newURL))
                                                 : create->errorMessage());
                }
                ok = false;
                break;
            }
            created = true;
            pairs.append({row, newURL});
        }
        if (!ok) {
            ++outcome.failed;
            break;
        }

        subtask(command, copy ? "mailboxCopyCopyingMessagesLabel" : "mailboxMoveMovingMessagesLabel",
                copy ? "copying messages" : "moving messages");
        Outcome messages;
        QStringList sourceURLs;
        for (const auto &[row, newURL] : pairs) {
            if (command->isAborting() || isStopping())
                break;
            const QString &url = row.url;
            sourceURLs << url;
            runOn(source, kCommandUpdateMessages, {{kKeyMailbox, pathIn(source, url)}}, command, false);
            const std::optional<StoredMailbox> newRow = store.mailboxForURL(newURL);
            QList<qint64> ids;
            for (const StoredMessage &m : store.messagesForMailbox(row.id, false))
                ids << m.id;
            std::sort(ids.begin(), ids.end()); // in the order they were stored
            if (!newRow) {
                messages.failed += int(ids.size()) + 1;
                continue;
            }
            const Outcome o = copyOrMoveMessages(ids, *newRow, copy, command, store);
            messages.done += o.done;
            messages.failed += o.failed;
        }
        if (messages.failed > 0 || command->isAborting()) {
            TBVLog("copymove: %d messages of %s did not go; the folder stays", messages.failed, qPrintable(folder));
            ++outcome.failed;
            continue;
        }
        if (!copy) {
            subtask(command, "mailboxMoveDeletingTreeLabel", "finishing to move mailboxes");
            // Deleted only once nothing is left in it (its rows brought up to date first).
            if (!folderIsEmpty(source, sourceURLs, store, command)) {
                TBVLog("copymove: %s is not empty after the move; it stays", qPrintable(folder));
                ++outcome.failed;
                continue;
            }
            TaskCommandRef remove = runOn(source, kCommandDeleteFolder, {{kKeyMailbox, pathIn(source, folder)}}, command);
            if (failed(remove)) {
                ++outcome.failed;
                continue;
            }
        }
        ++outcome.done;
    }
    if (created)
        runOn(session, kCommandUpdateMailboxes, {}, command, false);
    return outcome;
}

} // namespace tbv::sessions
