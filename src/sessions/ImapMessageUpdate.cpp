#include "sessions/ImapMessageUpdate.h"

#include "core/Log.h"
#include "core/MailFlags.h"
#include "core/SessionCommands.h"
#include "platform/Localized.h"

#include <QFileInfo>

#include <algorithm>
#include <set>

namespace tbv::sessions {

namespace {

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

ImapMessageUpdate::Request ImapMessageUpdate::Request::fromParameters(const QVariantMap &p)
{
    Request request;
    request.mailbox = p.value(kKeyMailbox).toString();
    if (request.mailbox.isEmpty())
        request.mailbox = QStringLiteral("INBOX");
    request.userAction = p.value(kKeyUserAction).toBool();
    // "Get new mail" by the user lists everything unless the caller decided.
    request.forceFull = p.contains(kKeyFullUpdate) ? p.value(kKeyFullUpdate).toBool() : request.userAction;
    return request;
}

ImapMessageUpdate::ImapMessageUpdate(IMAPSession &session, TaskCommandRef command, Request request)
    : ImapCommandUnit(session, std::move(command)), m_request(std::move(request))
{
}

bool ImapMessageUpdate::needsFullUpdate(const StoredMailbox &row) const
{
    if (m_request.forceFull)
        return true;
    // Automatic full listings at most every 300 s; a stored time in the future counts as old.
    const auto it = lastFullUpdates().constFind(m_request.mailbox);
    if (it == lastFullUpdates().constEnd() || quint64(imapNowSeconds() - *it) > 300)
        return true;
    // A row never synchronised (or an empty mailbox) has no last uid to start from.
    return quint32(row.lastUID & 0xFFFFFFFFu) == 0xFFFFFFFFu;
}

void ImapMessageUpdate::run()
{
    if (!openStore())
        return;
    const std::optional<StoredMailbox> row = store().mailboxForURL(account().urlString() + m_request.mailbox);
    if (row && (row->flags & kMailboxNoSelect))
        return; // a container: nothing to select, nothing to synchronise
    // The full update also reports a missing row.
    if (!row || needsFullUpdate(*row) || runIncremental(*row))
        runFull();
}

bool ImapMessageUpdate::runIncremental(StoredMailbox row)
{
    const quint32 storedLast = quint32(row.lastUID & 0xFFFFFFFFu);
    setCommandStatus(command().get(), L("gettingNewMessagesListLabel", "Looking for new messages"));
    const std::optional<ServerUIDs> server = listServerUIDs(storedLast + 1);
    if (!server)
        return false; // no full update either: the server is not answering
    if (server->validity != row.validity)
        return true;
    // The stored count against the messages before the new ones tells whether any were expunged;
    // rows still without a uid (appended or copied here) need the full listing to be adopted.
    const quint64 storedCount = row.lastUID >> 32;
    bool full = storedCount == 0 || storedCount != server->messageCount - server->newCount;
    if (server->newCount == 0 && !full && store().countWithoutRemoteID(row.id) > 0)
        full = true;
    if (!server->uids.empty() && !addIncrementalRows(row, *server))
        return false;
    return full;
}

bool ImapMessageUpdate::addIncrementalRows(StoredMailbox &row, const ServerUIDs &server)
{
    QList<StoredMessage> candidates = store().messagesForMailbox(row.id, true);
    setCommandProgress(command().get(), 0, double(server.uids.size()));
    SessionStore::Transaction transaction(store());
    ImapNewRows result = ImapHeaderDownload(session(), command(), transaction, row, candidates, true).run(server.uids);
    const bool changed = result.added + result.adopted > 0;
    if (changed && result.stored) {
        row.lastUID = server.lastUIDWord();
        result.stored = store().saveMailbox(row);
    }
    result.stored = transaction.commit() && result.stored;
    if (result.stored) {
        result.markCommitted();
    } else {
        reportStoreFailure("the message update");
        result.dropUncommitted();
        // The rows a flush did store have uids above the stored last uid: only a full listing
        // matches them instead of adding them twice.
        lastFullUpdates().remove(m_request.mailbox);
    }
    if (!result.newRows.isEmpty() || (changed && result.stored))
        handOff(row, result);
    return result.stored;
}

std::optional<ImapMessageUpdate::ServerUIDs> ImapMessageUpdate::listServerUIDs(std::optional<quint32> firstUID,
                                                                               const std::optional<StoredMailbox> &known)
{
    QVariantMap parameters{{kKeyMailbox, m_request.mailbox}};
    if (firstUID)
        parameters.insert(kKeyFirstUID, qulonglong(*firstUID));
    if (known && known->modSeq != 0) {
        // Only exact: every message has a row with its uid, and none waits to be adopted.
        const StoredRowCounts rows = store().rowCounts(known->id);
        if (rows.withoutRemoteID == 0) {
            parameters.insert(kKeyKnownModSeq, qulonglong(known->modSeq));
            parameters.insert(kKeyKnownValidity, qulonglong(known->validity));
            parameters.insert(kKeyKnownCount, qulonglong(rows.withRemoteID));
        }
    }
    QVariantMap response;
    const int error = runSubCommand(kCommandGetUIDs, parameters, &response);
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

ImapMessageUpdate::StoredMatch ImapMessageUpdate::matchStoredRows(QList<StoredMessage> stored,
                                                                  const std::vector<quint32> &uids,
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

bool ImapMessageUpdate::removeGoneRows(const StoredMailbox &mailbox, const QList<StoredMessage> &gone, int *removed)
{
    if (gone.isEmpty())
        return true;
    SessionStore::Transaction transaction(store());
    for (const StoredMessage &m : gone) {
        if (!store().removeMessage(m.id)) {
            reportStoreFailure("removing a message row");
            return false;
        }
        TBVLog("MESSAGE SYNC - REMOVED MESSAGE UID %u", m.remoteID);
    }
    if (!transaction.commit()) {
        reportStoreFailure("removing the messages gone from the server");
        return false;
    }
    // Cache files go once their rows are gone for good.
    if (services().cache)
        for (const StoredMessage &m : gone)
            services().cache->deleteCacheFileForMessage(m.id, mailbox.url);
    *removed += int(gone.size());
    return true;
}

void ImapMessageUpdate::runFull()
{
    if (!openStore())
        return;
    std::optional<StoredMailbox> row = store().mailboxForURL(account().urlString() + m_request.mailbox);
    if (!row) {
        command()->setError(kErrorNoMailboxRow);
        return;
    }
    if (row->flags & kMailboxNoSelect)
        return;
    if (resumeCutListing(*row))
        return;
    lastFullUpdates().insert(m_request.mailbox, imapNowSeconds());
    setCommandStatus(command().get(), L("gettingMessagesListLabel", "Synchronizing folder"));
    flagMergeFailed() = false;
    const std::optional<ServerUIDs> server = listServerUIDs(std::nullopt, row);
    if (!server || server->unchanged)
        return;
    StoredMatch match = matchStoredRows(store().messagesForMailbox(row->id, false), server->uids,
                                        server->validity != row->validity);
    int removed = 0;
    if (!removeGoneRows(*row, match.gone, &removed))
        return;
    storeFullListing(*row, *server, match, removed);
}

bool ImapMessageUpdate::resumeCutListing(StoredMailbox row)
{
    // Its UIDVALIDITY was recorded with the first rows, its last UID only at its end.
    if (row.validity == 0xFFFFFFFFu || row.lastUID != 0xFFFFFFFFull)
        return false;
    quint32 last = 0;
    for (const StoredMessage &m : store().messagesForMailbox(row.id, false))
        last = std::max(last, m.remoteID);
    if (last == 0 || last == 0xFFFFFFFFu)
        return false;
    TBVLog("MESSAGE SYNC - RESUMING AFTER UID %u", last);
    setCommandStatus(command().get(), L("gettingMessagesHeadersLabel", "downloading messages headers"));
    const std::optional<ServerUIDs> server = listServerUIDs(last + 1);
    if (!server)
        return true; // not answering: a whole listing would not be answered either
    if (server->validity != row.validity)
        return false; // the stored uids mean nothing now: the whole listing sorts the rows out
    if (!server->uids.empty()) {
        (void)addIncrementalRows(row, *server);
        return true;
    }
    // Nothing was left to fetch: the row is finished, and the next check lists the mailbox whole.
    row.lastUID = server->lastUIDWord();
    if (!store().saveMailbox(row))
        reportStoreFailure("the message update");
    return true;
}

void ImapMessageUpdate::storeFullListing(StoredMailbox &row, const ServerUIDs &server, StoredMatch &match,
                                         int removed)
{
    setCommandStatus(command().get(), L("gettingMessagesHeadersLabel", "downloading messages headers"));
    setCommandProgress(command().get(), 0, double(match.newUIDs.size()));
    SessionStore::Transaction transaction(store());
    if (!recordValidity(row, server, match)) {
        reportStoreFailure("the full message update");
        return;
    }
    ImapNewRows result =
        ImapHeaderDownload(session(), command(), transaction, row, match.candidates, false).run(match.newUIDs);
    int lost = 0;
    // Rows without uid that no server message adopted were never stored on the server; their cache
    // file stays (the hand-off clears a stale file before a reused row id is queued).
    for (const StoredMessage &m : match.candidates) {
        if (m.remoteID != 0 || !result.stored)
            continue;
        TBVLog("MESSAGE SYNC - REMOVED LOST MESSAGE UID %lld", (long long)m.id);
        result.stored = store().removeMessage(m.id);
        ++lost;
    }
    if (result.stored) {
        row.lastUID = server.lastUIDWord();
        row.validity = server.validity;
        // The mod-sequence vouches for the rows only when each listed message got its row and
        // every flag the listing brought was stored; else the next check lists everything again.
        const bool complete = !command()->isAborting() && !flagMergeFailed()
                              && size_t(result.added + result.adopted) == match.newUIDs.size();
        row.modSeq = complete ? server.highestModSeq : 0;
        result.stored = store().saveMailbox(row);
    }
    result.stored = transaction.commit() && result.stored;
    if (result.stored) {
        result.markCommitted();
        if (result.added + result.adopted + removed + lost > 0)
            handOff(row, result);
        return;
    }
    reportStoreFailure("the full message update");
    result.dropUncommitted();
    lastFullUpdates().remove(m_request.mailbox);
    if (!result.newRows.isEmpty() || removed > 0)
        handOff(row, result);
}

bool ImapMessageUpdate::recordValidity(StoredMailbox &row, const ServerUIDs &server, const StoredMatch &match)
{
    if (row.validity == server.validity)
        return true;
    // A first listing, or one under a new UIDVALIDITY, is recorded before the first row stored under
    // it is committed, and the uids of the older rows go with it: the rows an interrupted download
    // did commit then keep their uids, and the next run fetches only the messages they lack instead
    // of every header again. No mod-sequence vouches for the rows until the download is complete.
    for (const StoredMessage &m : match.candidates)
        if (!store().setRemoteID(m.id, 0))
            return false;
    row.validity = server.validity;
    row.modSeq = 0;
    return store().saveMailbox(row);
}

// New rows go to the pipeline once committed; the windows hear of them from the store's commit, the
// user of new mail in the Inbox.
void ImapMessageUpdate::handOff(const StoredMailbox &mailbox, const ImapNewRows &result)
{
    const bool inbox = mailbox.flags & kMailboxInbox;
    std::set<qint64> unseen;
    for (const AccountSession::NewMessage &m : result.unseenInbox)
        unseen.insert(m.uid);
    // Row ids can be reused: a file left by an earlier row of this id is stale. A mailbox without a
    // cache folder (every first synchronisation) has no such file, and its thousands of new rows
    // are handed on without a file-system call each.
    const std::shared_ptr<SessionMessageCache> &cache = services().cache;
    const bool mayHaveStaleFiles =
        cache && !result.newRows.empty() && QFileInfo::exists(cache->cacheFolderPathForMailbox(mailbox.url));
    for (qint64 id : result.newRows) {
        QVariantMap parameters{{QStringLiteral("new"), true}};
        if (inbox && unseen.count(id))
            parameters.insert(QStringLiteral("incoming"), true);
        if (mayHaveStaleFiles)
            cache->deleteCacheFileForMessage(id, mailbox.url);
        if (services().pipeline)
            services().pipeline(id, 0, parameters);
    }
    if (inbox && session().isRunning(0))
        session().notifyOfNewMessages(result.unseenInbox, m_request.userAction);
}

} // namespace tbv::sessions
