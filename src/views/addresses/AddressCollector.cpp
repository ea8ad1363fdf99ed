/*
 * Gathers addresses in rounds that alternate between the main thread and a thread pool. start()
 * cuts the messages into batches for scan(), whose tasks add what they find to the shared state
 * and hand one result per message back to scanned(). A message without cached text waits in a
 * queue that pumpFetches() drains, and fetched() sends it through scan() once more. Each path ends
 * in messageDone(), whose count decides when finished() is emitted.
 */
#include "views/addresses/AddressCollector.h"

#include "content/MessageCache.h"
#include "content/MessageCacheManager.h"
#include "core/MessageRepresentation.h"
#include "database/MessageRowReads.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/ModelManager.h"
#include "platform/MainThread.h"
#include "platform/ThreadChecks.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <mutex>

namespace tbv::views {

// What the pool's threads share with the window: the cancel flag, the found entries, and the way
// back to the collector (read and cleared on the main thread only).
struct AddressCollector::State {
    // Set on the main thread and polled by the tasks between messages, so a long batch stops
    // early.
    std::atomic<bool> canceled{false};
    // Guards the entry list only; mutable so that the const getters can take it.
    mutable std::mutex lock;
    QList<CollectedAddress> addresses;
    AddressCollector *owner = nullptr;
};

namespace {

// One string of each location, which every entry shares.
const QString &locationText(const char *location)
{
    // Entries copy these strings by reference count, so thousands of them share three buffers.
    // Pool threads call this too, which is fine because the language makes the first
    // initialisation of a local static thread-safe.
    static const QString from = QString::fromLatin1(AddressScanner::kFrom);
    static const QString to = QString::fromLatin1(AddressScanner::kTo);
    static const QString content = QString::fromLatin1(AddressScanner::kContent);
    return qstrcmp(location, AddressScanner::kFrom) == 0 ? from : qstrcmp(location, AddressScanner::kTo) == 0 ? to : content;
}

void record(QList<CollectedAddress> &into, const QString &address, const char *location)
{
    const QString lower = address.trimmed().toLower();
    if (AddressScanner::isValidAddress(lower))
        into << AddressScanner::entryFor(lower, locationText(location));
}

} // namespace

AddressCollector::AddressCollector(QObject *parent) : QObject(parent), m_state(std::make_shared<State>())
{
    m_state->owner = this;
}

AddressCollector::~AddressCollector()
{
    // Tasks hold their own reference to the state, so it outlives the collector; the cleared owner
    // tells a late hand-over that nobody is left to receive it.
    m_state->canceled = true;
    m_state->owner = nullptr;
}

QThreadPool *AddressCollector::scanPool()
{
    // A few threads whatever the number of windows and messages; the application ends them.
    static QPointer<QThreadPool> pool;
    // The application owns the pool, and the guarded pointer turns null when it is destroyed, so
    // no dangling pool is returned.
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        // Half the cores, within 2 to 4: 4 cores give 2 threads, 6 give 3 and 16 give 4.
        pool->setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 2, 4));
    }
    return pool;
}

bool AddressCollector::isCanceled() const
{
    return m_state->canceled;
}

QList<CollectedAddress> AddressCollector::addresses() const
{
    // The returned list is a copy taken under the lock, so callers can walk it while tasks go on
    // appending.
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->addresses;
}

int AddressCollector::addressCount() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return int(m_state->addresses.size());
}

void AddressCollector::setAddresses(const QList<CollectedAddress> &addresses)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->addresses = addresses;
}

void AddressCollector::start(const QList<TBVMessagePtr> &messages)
{
    // A collector runs once; a second call does nothing, even after the first run has finished.
    if (m_started)
        return;
    m_started = true;
    for (const TBVMessagePtr &message : messages)
        if (message && !m_messages.contains(message->uid()))
            m_messages.insert(message->uid(), message);
    m_total = int(m_messages.size());
    // With nothing to do, finished() is emitted before start() returns, so listeners must be
    // connected beforehand. The collector then also reports itself as canceled.
    if (m_total == 0) {
        cancel();
        return;
    }
    QList<qint64> batch;
    for (const TBVMessagePtr &message : messages) {
        if (message)
            batch << message->uid();
        if (batch.size() == kScanBatch) {
            scan(batch, true);
            batch.clear();
        }
    }
    if (!batch.isEmpty())
        scan(batch, true);
}

// Entries found so far are kept, and progress jumps to the total so that listeners see a completed
// run. Fetches already under way are not recalled; fetched() still counts them down as they come
// in. After the run has finished, only the flag changes and no signal is sent.
void AddressCollector::cancel()
{
    m_state->canceled = true;
    m_toFetch.clear();
    if (!m_finished) {
        m_done = m_total;
        emit progressed(m_done, m_total, addressCount());
        finish();
    }
}

// On the pool: each row's sender and recipients (once), then its cached text when there is one. A
// task takes a few messages, so that a large folder does not cost a task and a hand-over each.
void AddressCollector::scan(const QList<qint64> &uids, bool headers)
{
    const std::shared_ptr<State> state = m_state;
    // The task captures the shared state and never the collector, which may be destroyed while the
    // task waits or runs.
    scanPool()->start([state, uids, headers] {
        QHash<qint64, MessageAddresses> rows;
        for (MessageAddresses &row : messageAddresses(uids, [&state] { return state->canceled.load(); }))
            rows.insert(row.uid, std::move(row));
        QList<Scanned> results;
        for (const qint64 uid : uids) {
            if (state->canceled)
                return;
            const auto entry = rows.constFind(uid);
            // A uid for which no row was read gives no addresses and counts as done, so it cannot
            // hold up the end.
            const MessageAddresses *row = entry == rows.constEnd() ? nullptr : &entry.value();
            QList<CollectedAddress> found;
            // The second pass after a fetch comes with headers off; otherwise the sender and
            // recipients would be recorded twice.
            if (row && headers) {
                record(found, row->senderAddress, AddressScanner::kFrom);
                for (const QString &to : row->toAddresses)
                    record(found, to, AddressScanner::kTo);
            }
            Outcome outcome = Outcome::Done;
            if (row && !row->mailboxURL.isEmpty()) {
                std::unique_ptr<MessageCache> cache = MessageCacheManager::defaultMessageCache()->messageCacheForMessage(
                    row->uid, row->mailboxURL, row->fileName);
                QByteArray text;
                // A nonzero result means the cache lacks the text; the header addresses are still
                // stored now, and only the text waits for the fetch.
                if (cache && cache->fetchMessageForRepresentationType(RepText, quint32(uid), QString(), nullptr) != 0)
                    outcome = Outcome::NeedsFetch;
                else if (cache && cache->emitMessageAs(EmitFormatText, QString(), &text) == 0)
                    for (const QString &address : AddressScanner::scan(text))
                        found << AddressScanner::entryFor(address, locationText(AddressScanner::kContent));
            }
            // Found entries are gathered locally first, so the lock is held once per message and
            // just for the append.
            if (!found.isEmpty() && !state->canceled) {
                std::lock_guard<std::mutex> guard(state->lock);
                state->addresses << found;
            }
            results.append({uid, outcome, row ? row->remoteId : 0, row ? row->mailboxURL : QString()});
        }
        // The owner is read here, on the thread that also clears it, so it needs no lock.
        runOnMainThread([state, results] {
            if (!state->owner || state->canceled)
                return;
            for (const Scanned &result : results)
                state->owner->scanned(result);
        }, false);
    });
}

void AddressCollector::scanned(const Scanned &result)
{
    assertMainThread("the collector's own state is unguarded; the pool hands its results to the main thread");
    if (m_finished)
        return;
    // A text still missing after its fetch is given up: the fetch said it is there, the cache not.
    if (result.outcome == Outcome::NeedsFetch && !m_fetchedOnce.contains(result.uid)) {
        m_toFetch.push_back(result);
        pumpFetches();
        return;
    }
    messageDone();
}

void AddressCollector::pumpFetches()
{
    // With 10 texts to fetch, 8 are requested and 2 wait in the queue; each completion frees a
    // place for one of them.
    while (m_outstanding < kMaxOutstandingFetches && !m_toFetch.empty() && !isCanceled()) {
        const Scanned next = m_toFetch.front();
        m_toFetch.pop_front();
        const qint64 uid = next.uid;
        const quint32 remoteID = next.remoteID;
        // The account by the mailbox URL the scan read: the message object would read its row here.
        const MailAccountPtr account = next.mailboxURL.isEmpty()
                                           ? nullptr
                                           : MailAccountsController::sharedController()->accountMatchingURL(next.mailboxURL);
        // The count and the mark are set before the request, so a completion finds both in place
        // however soon it comes.
        ++m_outstanding;
        m_fetchedOnce.insert(uid);
        QPointer<AddressCollector> self(this);
        const qint64 row = uid;
        if (!ModelManager::fetchMessageText(account, uid, remoteID, [self, row](bool ok) {
                if (self)
                    self->fetched(row, ok);
            })) {
            // No session to fetch it with.
            --m_outstanding;
            m_fetchedOnce.remove(uid);
            messageDone();
        }
    }
}

void AddressCollector::fetched(qint64 uid, bool ok)
{
    assertMainThread("the collector's own state is unguarded; session completions come on the main thread");
    // Counted down before the cancel check, so the number of outstanding fetches stays right after
    // a cancel.
    --m_outstanding;
    if (isCanceled())
        return;
    // A fetched text is not done yet: its new scan reports back through scanned(). A failed fetch
    // counts as done at once, leaving the message with its header addresses.
    if (ok)
        scan({uid}, false);
    else
        messageDone();
    pumpFetches();
}

void AddressCollector::messageDone()
{
    if (m_finished)
        return;
    ++m_done;
    emit progressed(m_done, m_total, addressCount());
    if (m_done >= m_total)
        finish();
}

void AddressCollector::finish()
{
    if (m_finished)
        return;
    // Set before the signal, so a slot that asks isCollecting() already gets false.
    m_finished = true;
    emit finished();
}

} // namespace tbv::views
