#include "database/MailboxCounter.h"

#include "core/NotificationNames.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/SerialWorker.h"

#include <QHash>

#include <atomic>
#include <mutex>

namespace tbv {

namespace {

struct Counter {
    // Drained at stop: the writes queued run before the thread ends; the counts see `stopping` and
    // are skipped.
    SerialWorker worker{{.stopRule = SerialWorker::StopRule::Drain,
                         // This thread's own connection, closed as the thread ends.
                         .threadEnds =
                             [] {
                                 if (SQLDatabase *db = getDB(MessagesDB))
                                     closeDB(db, true);
                             },
                         .running = false}};
    std::atomic<bool> stopping{false};
    std::mutex lock;
    // The mailboxes whose count is queued: true when it must count, false for the figures alone.
    QHash<qint64, bool> queued;
    MailboxCounter::CountsListener listener;
};

Counter &counter()
{
    static Counter *c = new Counter; // outlives static destruction: a late request finds it stopped
    return *c;
}

void announce(qint64 mailboxUid, quint32 total, quint32 unread, quint32 deferred)
{
    runOnMainThread(
        [mailboxUid, total, unread, deferred] {
            MailboxCounter::CountsListener listener;
            {
                Counter &c = counter();
                std::lock_guard<std::mutex> guard(c.lock);
                listener = c.listener;
            }
            if (listener && !listener(mailboxUid, total, unread, deferred))
                return;
            NotificationCenter::defaultCenter().post(
                QString::fromLatin1(kMailboxCountsChangedNotification), nullptr,
                {{QString::fromLatin1(kMailboxCountsChangedMailboxKey), QVariant::fromValue<qint64>(mailboxUid)}});
        },
        false);
}

void count(qint64 mailboxUid, bool recount, SQLDatabase *db)
{
    if (!db)
        return;
    const tbv::Ref<SQLMailbox> mailbox = SQLMailbox::getObjectWithUID(mailboxUid, db);
    if (!mailbox)
        return;
    // A record loaded here has just been counted.
    if (recount && !mailbox->countMessagesNow(db))
        return;
    if (!mailbox->countsKnown() && !mailbox->countMessagesNow(db))
        return;
    announce(mailboxUid, mailbox->totalMessagesCount(), mailbox->totalUnreadMessagesCount(),
             mailbox->totalDeferredMessagesCount());
}

bool requestCount(qint64 mailboxUid, bool recount)
{
    Counter &c = counter();
    // The counter's own loads count where they are.
    if (c.worker.onWorkerThread())
        return false;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        if (auto queued = c.queued.find(mailboxUid); queued != c.queued.end()) {
            *queued = *queued || recount;
            return c.worker.isRunning();
        }
        c.queued.insert(mailboxUid, recount);
    }
    const bool posted = c.worker.post([mailboxUid, &c] {
        bool must = false;
        {
            std::lock_guard<std::mutex> guard(c.lock);
            must = c.queued.take(mailboxUid);
        }
        if (!c.stopping)
            count(mailboxUid, must, openDB(MessagesDB));
    });
    if (!posted) {
        std::lock_guard<std::mutex> guard(c.lock);
        c.queued.remove(mailboxUid);
    }
    return posted;
}

} // namespace

void MailboxCounter::start()
{
    Counter &c = counter();
    c.stopping = false;
    c.worker.start();
}

void MailboxCounter::stop()
{
    Counter &c = counter();
    // A count under way ends with its statement; the writes left run before the thread ends.
    c.stopping = true;
    c.worker.stop();
    std::lock_guard<std::mutex> guard(c.lock);
    c.queued.clear();
}

bool MailboxCounter::isRunning()
{
    return counter().worker.isRunning();
}

bool MailboxCounter::request(qint64 mailboxUid)
{
    return requestCount(mailboxUid, true);
}

bool MailboxCounter::requestFigures(qint64 mailboxUid)
{
    return requestCount(mailboxUid, false);
}

bool MailboxCounter::run(std::function<void(SQLDatabase *)> job, JobKind kind)
{
    Counter &c = counter();
    if (!job || c.worker.onWorkerThread())
        return false;
    return c.worker.post([job = std::move(job), kind, &c] {
        // Reads asked for are moot once it stops; writes run.
        if (kind == JobKind::Write || !c.stopping)
            job(openDB(MessagesDB));
    });
}

void MailboxCounter::setCountsListener(CountsListener listener)
{
    Counter &c = counter();
    std::lock_guard<std::mutex> guard(c.lock);
    c.listener = std::move(listener);
}

} // namespace tbv
