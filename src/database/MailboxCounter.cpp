#include "database/MailboxCounter.h"

#include "core/NotificationNames.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"

#include <QHash>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tbv {

namespace {

// A count (job empty) or a job.
struct Task {
    qint64 mailboxUid = 0;
    std::function<void(SQLDatabase *)> job;
    bool mustRun = false;
};

struct Counter {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Task> queue;
    // The mailboxes whose count is queued: true when it must count, false for the figures alone.
    QHash<qint64, bool> queued;
    bool running = false;
    bool stopping = false;
    std::thread thread;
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

void serve()
{
    Counter &c = counter();
    for (;;) {
        Task task;
        bool recount = false;
        {
            std::unique_lock<std::mutex> guard(c.lock);
            c.wake.wait(guard, [&c] { return c.stopping || !c.queue.empty(); });
            // Only writes are left once it stops.
            if (c.queue.empty())
                return;
            task = std::move(c.queue.front());
            c.queue.pop_front();
            if (!task.job)
                recount = c.queued.take(task.mailboxUid);
        }
        // This thread's own connection, closed as the thread ends.
        SQLDatabase *db = openDB(MessagesDB);
        if (task.job)
            task.job(db);
        else
            count(task.mailboxUid, recount, db);
    }
}

bool enqueue(Task task, bool recount)
{
    Counter &c = counter();
    {
        std::lock_guard<std::mutex> guard(c.lock);
        // The counter's own loads count where they are.
        if (!c.running || std::this_thread::get_id() == c.thread.get_id())
            return false;
        if (!task.job) {
            if (auto queued = c.queued.find(task.mailboxUid); queued != c.queued.end()) {
                *queued = *queued || recount;
                return true;
            }
            c.queued.insert(task.mailboxUid, recount);
        }
        c.queue.push_back(std::move(task));
    }
    c.wake.notify_one();
    return true;
}

} // namespace

void MailboxCounter::start()
{
    Counter &c = counter();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.running)
        return;
    c.stopping = false;
    c.running = true;
    c.thread = std::thread(serve);
}

void MailboxCounter::stop()
{
    Counter &c = counter();
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        if (!c.running)
            return;
        c.running = false;
        c.stopping = true;
        std::erase_if(c.queue, [](const Task &t) { return !t.mustRun; });
        c.queued.clear();
        thread = std::move(c.thread);
    }
    c.wake.notify_all();
    // A count under way ends with its statement; the writes left run before the thread ends.
    thread.join();
}

bool MailboxCounter::isRunning()
{
    Counter &c = counter();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.running;
}

bool MailboxCounter::request(qint64 mailboxUid)
{
    return enqueue(Task{mailboxUid, {}, false}, true);
}

bool MailboxCounter::requestFigures(qint64 mailboxUid)
{
    return enqueue(Task{mailboxUid, {}, false}, false);
}

bool MailboxCounter::run(std::function<void(SQLDatabase *)> job, JobKind kind)
{
    if (!job)
        return false;
    return enqueue(Task{0, std::move(job), kind == JobKind::Write}, false);
}

void MailboxCounter::setCountsListener(CountsListener listener)
{
    Counter &c = counter();
    std::lock_guard<std::mutex> guard(c.lock);
    c.listener = std::move(listener);
}

} // namespace tbv
