#pragma once
// Rows for new server UIDs of one mailbox, from the headers the server sends, inside the caller's
// transaction. A row stored here without a UID (appended, copied) whose checksum matches is adopted
// instead of doubled. New mail in the Junk mailbox is junk, here and on the server. A long run
// commits every 2 s, every few dozen rows and whenever it waits for the server (the rows show while
// the download goes on, and a run cut off loses little more than the batch in flight), lets commands of higher priority
// at the connection between two transactions, and fetches the next batch of headers on a second
// thread (their addresses parsed on a third) while this one stores the batch before it. Headers
// travel as typed records from the connection to the store.
#include "sessions/ImapCommandUnit.h"
#include "platform/SerialWorker.h"

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace tbv::sessions {

// What a run added, and which of it reached the disk.
struct ImapNewRows {
    int added = 0;
    int adopted = 0;
    QList<qint64> newRows;
    std::vector<AccountSession::NewMessage> unseenInbox;
    bool stored = true; // false once a commit of the run failed
    // The rows made so far are on disk; rows after this mark go with a failed commit.
    void markCommitted();
    void dropUncommitted();

private:
    qsizetype m_committedRows = 0;
    size_t m_committedUnseen = 0;
};

class ImapHeaderDownload : private ImapCommandUnit {
public:
    // candidates: the mailbox's rows without UID, in row-id order (an adopted row gets its UID);
    // incremental: the first new row is answered as the command's "newMessageID".
    ImapHeaderDownload(IMAPSession &session, TaskCommandRef command, SessionStore::Transaction &transaction,
                       const StoredMailbox &mailbox, QList<StoredMessage> &candidates, bool incremental);

    ImapNewRows run(const std::vector<quint32> &uids);

private:
    struct Fetched {
        size_t index;
        MessageHeaders headers;
    };
    // The headers of uids[from, to), in order; a uid whose headers do not come is left out.
    void fetch(size_t from, size_t to, std::vector<Fetched> &into) const;
    // Starts fetching the next batch into a new slot of m_fetched (on the fetching thread when
    // there is one).
    void fetchNext();
    // Keeps kFetchedAhead batches fetched or on their way, on the fetching thread.
    void fetchAhead();
    // Waits until no fetch is out: only then may this thread yield the connection.
    void settle();
    // Waits until the oldest batch of m_fetched has come, with the store's lock let go while the
    // server is awaited: a slow or stalled server must not keep the other threads (the window's
    // among them) from the database. False ends the run.
    bool awaitFetch();
    // Between two rows: commands of higher priority run between two transactions of this one, and
    // the rows become visible while the download goes on. False ends the run.
    bool pauseBetweenRows();
    // Stores the rows of one batch; false ends the run (aborted, or a commit failed).
    bool storeBatch(const std::vector<Fetched> &batch);
    void storeRow(const Fetched &fetched);
    // Tells the log and the task that a message was stored with its structure cut.
    void noteCutStructure(const MessageHeaders &headers);
    bool adoptByChecksum(const MessageHeaders &headers, quint32 uid);
    void markNewJunk(quint32 uid);
    // Commits what was stored so far and begins again (between runs outside any transaction);
    // false when that part was rolled back, which ends the run.
    bool flush(const std::function<void()> &between);

    SessionStore::Transaction &m_transaction;
    const StoredMailbox &m_mailbox;
    QList<StoredMessage> &m_candidates;
    const bool m_incremental;
    const QString m_path;
    const std::vector<quint32> *m_uids = nullptr;
    qsizetype m_waitingCandidates = 0; // candidates still without uid
    ImapNewRows m_result;
    // Only the fetching thread uses the connection while a fetch is out; only this thread uses the
    // store.
    int m_thread = 0;
    qint64 m_yieldClock = 0, m_flushClock = 0;
    int m_uncommitted = 0; // rows stored since the last commit
    size_t m_batch = 1; // grows while the run goes on: fewer requests, and the first rows come soon
    size_t m_largestBatch = 1;
    size_t m_nextFrom = 0;
    // Batches in the order asked: the front one is taken when its fetch has finished. A slot's
    // place stays put while others are added or taken, so the fetching thread fills it in place.
    std::deque<std::vector<Fetched>> m_fetched;
    unsigned long long m_posted = 0, m_taken = 0; // fetches handed to the fetching thread, batches taken
    std::vector<Fetched> m_spent; // stored; freed on the fetching thread, which made it
    // Last, the fetcher after the parser it hands batches to: their threads end in that order,
    // before the rest goes.
    std::optional<SerialWorker> m_parser;
    std::optional<SerialWorker> m_fetcher;
};

} // namespace tbv::sessions
