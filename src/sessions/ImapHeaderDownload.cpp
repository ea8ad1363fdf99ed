#include "sessions/ImapHeaderDownload.h"

#include "core/Log.h"
#include "core/MailFlags.h"
#include "core/SessionCommands.h"
#include "cclient-ext/ImapReplyCheck.h"
#include "sessions/CClientSession.h"

#include <algorithm>

namespace tbv::sessions {

namespace {

// From this many new messages on, the headers are fetched on a second thread while the rows of
// the batch before are stored. The first batch is small so that storing starts soon; each next
// one is twice as large up to the last size: few requests, and little left to store once the last
// batch has come.
constexpr size_t kOverlappedFetchThreshold = 64;
constexpr size_t kFirstOverlappedBatch = 64;
constexpr size_t kLargestOverlappedBatch = 256;
// A run cut off (killed, or the link gone) loses the batch in flight: a batch holds at most a
// 64th of the run's headers (16 at least), so that each restart of a long first synchronisation
// costs a few per cent of it, and a small mailbox still needs only a few requests.
constexpr size_t kBatchesPerRunAtLeast = 64;
constexpr size_t kSmallestLargestBatch = 16;
// The fetching thread fetches one batch ahead of the one being stored, no more: what came is
// stored before more is asked for, and the server's time overlaps the store's.
constexpr unsigned long long kFetchedAhead = 1;
// How long the storing thread waits for the next batch before it lets the store's lock go: a
// commit per batch costs more than a short wait, and a stalled server must not hold the lock.
constexpr std::chrono::milliseconds kLockedWait{100};
// Rows are committed every 2 s and whenever this many wait: a connection that lives 2 s (the
// program killed, the link gone) keeps what it fetched, and the next run does not fetch it again.
constexpr int kRowsPerCommit = 64;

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
    const std::vector<quint32> wanted(uids.begin() + qsizetype(from), uids.begin() + qsizetype(to));
    std::vector<MessageHeaders> records;
    const TaskCommandRef sub = TaskCommand::createWithCommand(kCommandHeaders, {{kKeyMailbox, m_path}});
    const int error = runSubCommand(sub, [&](CClientSession &executor, const TaskCommandRef &c) {
        return executor.executeHeaders(c, wanted, records);
    });
    if (error != 0)
        TBVLog("Cannot list message headers, err=%d", error);
    // Both ascending; a uid that vanished meanwhile has no record.
    into.reserve(into.size() + records.size());
    size_t i = from;
    for (MessageHeaders &h : records) {
        while (i < to && uids[i] < h.remoteID)
            ++i;
        if (i == to)
            break;
        if (uids[i] == h.remoteID)
            into.push_back({i++, std::move(h)});
    }
}

bool ImapHeaderDownload::adoptByChecksum(const MessageHeaders &headers, quint32 uid)
{
    // No row waits for its uid (every first synchronisation): no checksum to compute.
    if (m_waitingCandidates == 0)
        return false;
    const quint64 checksum = store().validityChecksumForHeaders(headers);
    // A row stored here without uid (appended, copied) is the same message when the checksums agree.
    for (StoredMessage &candidate : m_candidates) {
        if (candidate.remoteID != 0 || candidate.validityChecksum != checksum)
            continue;
        if (!store().setRemoteID(candidate.id, uid))
            return false;
        candidate.remoteID = uid;
        --m_waitingCandidates;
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

void ImapHeaderDownload::noteCutStructure(const MessageHeaders &headers)
{
    const QString note = QStringLiteral("The message \u201c%1\u201d (UID %2 in %3) has parts nested more than %4 deep: "
                                        "it is stored as one part, its text shown as it came.")
                             .arg(headers.subject)
                             .arg(headers.remoteID)
                             .arg(m_path)
                             .arg(kMaxImapBodyNesting);
    TBVLogString(note);
    setCommandStatus(command().get(), note);
    QStringList notices = command()->response().value(kKeyNotices).toStringList();
    notices << note;
    setResponseValue(command().get(), kKeyNotices, notices);
}

void ImapHeaderDownload::storeRow(const Fetched &fetched)
{
    const MessageHeaders &headers = fetched.headers;
    const quint32 uid = headers.remoteID;
    ++m_uncommitted;
    if (adoptByChecksum(headers, uid)) {
        ++m_result.adopted;
        return;
    }
    TBVLog("MESSAGE SYNC - ADDING MESSAGE UID %u", uid);
    qint64 flags = qint64(headers.flags);
    // New mail in the Junk mailbox is junk, here and on the server, unless already judged.
    if ((m_mailbox.flags & kMailboxJunk) && !(flags & (kMessageJunk | kMessageNotJunk))) {
        flags |= kMessageJunk;
        markNewJunk(uid);
    }
    const qint64 id = store().addMessage(m_mailbox.id, headers, flags, 0, account().emailAddress());
    if (id <= 0)
        return;
    if (headers.structureCut)
        noteCutStructure(headers);
    ++m_result.added;
    m_result.newRows << id;
    if ((m_mailbox.flags & kMailboxInbox) && !(flags & kMessageSeen))
        m_result.unseenInbox.push_back({id, headers.sender, headers.subject, flags});
    if (m_incremental && m_result.added == 1)
        setResponseValue(command().get(), kKeyNewMessageID, id);
}

bool ImapHeaderDownload::flush(const std::function<void()> &between)
{
    m_uncommitted = 0;
    if (m_transaction.commitAndContinue(between)) {
        m_result.markCommitted();
        return true;
    }
    m_result.stored = false;
    return false;
}

void ImapHeaderDownload::fetchNext()
{
    const size_t from = m_nextFrom, to = std::min(m_uids->size(), from + m_batch);
    m_nextFrom = to;
    if (m_fetcher)
        m_batch = std::min(m_batch * 2, m_largestBatch);
    std::vector<Fetched> *slot = &m_fetched.emplace_back();
    if (m_fetcher) {
        // The batch stored last goes on the fetching thread, which made it: memory is given back
        // to the thread that allocated it instead of both threads contending for its allocator.
        m_fetcher->post([this, from, to, slot, spent = std::move(m_spent)]() mutable {
            spent.clear();
            fetch(from, to, *slot);
            // The addresses are parsed on a third thread: this one asks the server for the next
            // batch meanwhile, and the storing thread only writes rows.
            m_parser->post([this, slot] {
                for (Fetched &f : *slot)
                    store().parseAddresses(f.headers);
            });
        });
        m_spent.clear();
        ++m_posted;
    } else {
        fetch(from, to, *slot);
    }
}

void ImapHeaderDownload::fetchAhead()
{
    while (m_nextFrom < m_uids->size() && m_posted - m_taken < kFetchedAhead)
        fetchNext();
}

void ImapHeaderDownload::settle()
{
    if (m_fetcher)
        m_fetcher->drain();
    if (m_parser)
        m_parser->drain();
}

bool ImapHeaderDownload::awaitFetch()
{
    if (m_fetched.empty())
        return false;
    // Every fetch hands its batch to the parser: the parser's count is the batches that came.
    if (!m_fetcher || m_parser->waitFinishedFor(m_taken + 1, kLockedWait))
        return true;
    return flush([this] { settle(); });
}

bool ImapHeaderDownload::pauseBetweenRows()
{
    const qint64 now = imapNowSeconds();
    if (now - m_yieldClock > 1 && session().shouldYieldToCommandForThread(m_thread, command()->priority() + 1)) {
        TBVLog("IMAP Update Message: Yield!");
        // The connection is the other command's from here: no fetch of ours may be out.
        if (!flush([&] {
                settle();
                session().yieldToCommandForThread(m_thread);
            }))
            return false;
        m_yieldClock = now;
    }
    if (now - m_flushClock > 2 || m_uncommitted >= kRowsPerCommit) {
        if (!flush({}))
            return false;
        m_flushClock = now;
    }
    return true;
}

bool ImapHeaderDownload::storeBatch(const std::vector<Fetched> &batch)
{
    for (const Fetched &fetched : batch) {
        if (command()->isAborting())
            return false;
        setCommandValue(command().get(), double(fetched.index + 1));
        storeRow(fetched);
        if (!pauseBetweenRows())
            return false;
    }
    return true;
}

ImapNewRows ImapHeaderDownload::run(const std::vector<quint32> &uids)
{
    m_uids = &uids;
    m_waitingCandidates = std::count_if(m_candidates.cbegin(), m_candidates.cend(),
                                        [](const StoredMessage &m) { return m.remoteID == 0; });
    m_thread = session().threadIndex();
    m_yieldClock = m_flushClock = imapNowSeconds();
    if (uids.size() >= kOverlappedFetchThreshold) {
        m_parser.emplace();
        m_fetcher.emplace();
    }
    m_largestBatch = std::clamp(uids.size() / kBatchesPerRunAtLeast, kSmallestLargestBatch, kLargestOverlappedBatch);
    m_batch = m_fetcher ? std::min(kFirstOverlappedBatch, m_largestBatch) : uids.size();
    // Without a fetching thread the one fetch runs here, outside the transaction as well.
    bool goOn = true;
    if (m_fetcher)
        fetchAhead();
    else
        goOn = flush([this] { fetchNext(); });
    while (goOn && awaitFetch()) {
        std::vector<Fetched> current = std::move(m_fetched.front());
        m_fetched.pop_front();
        ++m_taken;
        if (m_fetcher)
            fetchAhead();
        const bool more = !m_fetched.empty();
        goOn = storeBatch(current) && more && !command()->isAborting();
        if (m_fetcher)
            m_spent = std::move(current);
    }
    // The fetching thread may still be at the connection, which the caller uses next.
    settle();
    // Flags the server announced meanwhile, for rows this run may just have stored.
    executor().deliverHeldFlagChanges();
    return m_result;
}

} // namespace tbv::sessions
