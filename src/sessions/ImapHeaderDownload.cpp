#include "sessions/ImapHeaderDownload.h"

#include "core/Log.h"
#include "core/MailFlags.h"
#include "core/SessionCommands.h"
#include "sessions/SerialWorker.h"

#include <algorithm>
#include <optional>

namespace tbv::sessions {

namespace {

// From this many new messages on, the headers are fetched on a second thread while the rows of
// the batch before are stored, a batch being what the mail library asks for in one request.
constexpr size_t kOverlappedFetchThreshold = 64;
constexpr size_t kOverlappedFetchBatch = 100;

} // namespace

void ImapNewRows::markCommitted()
{
    m_committedRows = newRows.size();
    m_committedUnseen = unseenInbox.size();
}

void ImapNewRows::dropUncommitted()
{
    newRows.resize(m_committedRows);
    unseenInbox.resize(m_committedUnseen);
}

ImapHeaderDownload::ImapHeaderDownload(IMAPSession &session, TaskCommandRef command,
                                       SessionStore::Transaction &transaction, const StoredMailbox &mailbox,
                                       QList<StoredMessage> &candidates, bool incremental)
    : ImapCommandUnit(session, std::move(command)), m_transaction(transaction), m_mailbox(mailbox),
      m_candidates(candidates), m_incremental(incremental), m_path(pathForMailboxURL(mailbox.url))
{
}

void ImapHeaderDownload::fetch(size_t from, size_t to, std::vector<Fetched> &into) const
{
    const std::vector<quint32> &uids = *m_uids;
    for (size_t i = from; i < to && !command()->isAborting(); ++i) {
        QVariantMap response;
        const int error = runSubCommand(kCommandHeaders, {{kKeyMailbox, m_path}, {kKeyUID, qulonglong(uids[i])}}, &response);
        if (error != 0) {
            TBVLog("Cannot list message headers, err=%d", error);
            continue;
        }
        const QVariantList list = response.value(kKeyHeaders).toList();
        if (list.isEmpty())
            continue;
        QVariantMap headers = list.first().toMap();
        if (headers.value(kKeyUID).toULongLong() != uids[i])
            continue; // the uid vanished meanwhile: the reply lists every message
        into.push_back({i, uids[i], std::move(headers)});
    }
}

bool ImapHeaderDownload::adoptByChecksum(quint64 checksum, quint32 uid)
{
    // A row stored here without uid (appended, copied) is the same message when the checksums agree.
    for (StoredMessage &candidate : m_candidates) {
        if (candidate.remoteID != 0 || candidate.validityChecksum != checksum)
            continue;
        if (!store().setRemoteID(candidate.id, uid))
            return false;
        candidate.remoteID = uid;
        return true;
    }
    return false;
}

void ImapHeaderDownload::markNewJunk(quint32 uid)
{
    session().pushCommand(TaskCommand::createWithCommand(kCommandAddFlags, {{kKeyMailbox, m_path},
                                                                            {kKeyMessageUID, qulonglong(uid)},
                                                                            {kKeyFlags, qlonglong(kMessageJunk)}}),
                          kPriorityFlags, false);
}

void ImapHeaderDownload::storeRow(const Fetched &fetched)
{
    const quint32 uid = fetched.uid;
    const QVariantMap &headers = fetched.headers;
    if (adoptByChecksum(store().validityChecksumForHeaders(headers), uid)) {
        ++m_result.adopted;
        return;
    }
    TBVLog("MESSAGE SYNC - ADDING MESSAGE UID %u", uid);
    qint64 flags = headers.value(kKeyFlags).toLongLong();
    // New mail in the Junk mailbox is junk, here and on the server, unless already judged.
    if ((m_mailbox.flags & kMailboxJunk) && !(flags & (kMessageJunk | kMessageNotJunk))) {
        flags |= kMessageJunk;
        markNewJunk(uid);
    }
    const qint64 id = store().addMessage(m_mailbox.id, headers, flags, 0, account().emailAddress());
    if (id <= 0)
        return;
    ++m_result.added;
    m_result.newRows << id;
    if ((m_mailbox.flags & kMailboxInbox) && !(flags & kMessageSeen))
        m_result.unseenInbox.push_back({id, headers.value(QStringLiteral("sender")).toString(),
                                        headers.value(QStringLiteral("subject")).toString(), flags});
    if (m_incremental && m_result.added == 1)
        setResponseValue(command().get(), kKeyNewMessageID, id);
}

bool ImapHeaderDownload::flush(const std::function<void()> &between)
{
    if (m_transaction.commitAndContinue(between)) {
        m_result.markCommitted();
        return true;
    }
    m_result.stored = false;
    return false;
}

// Only the fetching thread uses the connection while a fetch is out; this one waits for it (settle)
// before a yield lets other commands at the connection, and before returning. Only this thread uses
// the store.
ImapNewRows ImapHeaderDownload::run(const std::vector<quint32> &uids)
{
    m_uids = &uids;
    const int thread = session().threadIndex();
    qint64 yieldClock = imapNowSeconds(), flushClock = yieldClock;
    std::vector<Fetched> current, next;
    size_t nextFrom = 0;
    std::optional<SerialWorker> fetcher;
    if (uids.size() >= kOverlappedFetchThreshold)
        fetcher.emplace();
    const size_t batch = fetcher ? kOverlappedFetchBatch : 1;
    const auto fetchNext = [&] {
        const size_t from = nextFrom, to = std::min(uids.size(), from + batch);
        nextFrom = to;
        next.clear();
        if (fetcher)
            fetcher->post([this, &next, from, to] { fetch(from, to, next); });
        else
            fetch(from, to, next);
    };
    const auto settle = [&] {
        if (fetcher)
            fetcher->drain();
    };
    // Between two rows: commands of higher priority run between two transactions of this one, and
    // the rows become visible while the download goes on. False ends the run.
    const auto pause = [&] {
        const qint64 now = imapNowSeconds();
        if (now - yieldClock > 1 && session().shouldYieldToCommandForThread(thread, command()->priority() + 1)) {
            TBVLog("IMAP Update Message: Yield!");
            settle();
            if (!flush([&] { session().yieldToCommandForThread(thread); }))
                return false;
            yieldClock = now;
        }
        if (now - flushClock > 2) {
            if (!flush({}))
                return false;
            flushClock = now;
        }
        return true;
    };

    bool stop = false;
    fetchNext();
    while (!stop) {
        settle();
        current.swap(next);
        const bool more = nextFrom < uids.size();
        if (more)
            fetchNext();
        for (const Fetched &fetched : current) {
            if (command()->isAborting()) {
                stop = true;
                break;
            }
            setCommandValue(command().get(), double(fetched.index + 1));
            storeRow(fetched);
            if (!pause()) {
                stop = true;
                break;
            }
        }
        stop = stop || !more || command()->isAborting();
    }
    settle();
    return m_result;
}

} // namespace tbv::sessions
