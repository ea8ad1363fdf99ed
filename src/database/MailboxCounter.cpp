#include "database/MailboxCounter.h"

#include "core/NotificationNames.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"

#include <QSet>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tbv {

namespace {

struct Counter {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<qint64> queue;
    QSet<qint64> queued;
    bool running = false;
    bool stopping = false;
    std::thread thread;
};

Counter &counter()
{
    static Counter *c = new Counter; // outlives static destruction: a late request finds it stopped
    return *c;
}

void announce(qint64 mailboxUid)
{
    runOnMainThread(
        [mailboxUid] {
            NotificationCenter::defaultCenter().post(
                QString::fromLatin1(kMailboxCountsChangedNotification), nullptr,
                {{QString::fromLatin1(kMailboxCountsChangedMailboxKey), QVariant::fromValue<qint64>(mailboxUid)}});
        },
        false);
}

void run()
{
    Counter &c = counter();
    for (;;) {
        qint64 mailboxUid = 0;
        {
            std::unique_lock<std::mutex> guard(c.lock);
            c.wake.wait(guard, [&c] { return c.stopping || !c.queue.empty(); });
            if (c.stopping)
                return;
            mailboxUid = c.queue.front();
            c.queue.pop_front();
            c.queued.remove(mailboxUid);
        }
        // This thread's own connection, closed as the thread ends.
        SQLDatabase *db = openDB(MessagesDB);
        if (!db)
            continue;
        const tbv::Ref<SQLMailbox> mailbox = SQLMailbox::getObjectWithUID(mailboxUid, db);
        if (mailbox && mailbox->countMessagesNow(db))
            announce(mailboxUid);
    }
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
    c.thread = std::thread(run);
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
        c.queue.clear();
        c.queued.clear();
        thread = std::move(c.thread);
    }
    c.wake.notify_all();
    // A count under way ends with its statement.
    thread.join();
}

bool MailboxCounter::request(qint64 mailboxUid)
{
    Counter &c = counter();
    {
        std::lock_guard<std::mutex> guard(c.lock);
        // The counter's own loads count where they are.
        if (!c.running || std::this_thread::get_id() == c.thread.get_id())
            return false;
        if (c.queued.contains(mailboxUid))
            return true;
        c.queued.insert(mailboxUid);
        c.queue.push_back(mailboxUid);
    }
    c.wake.notify_one();
    return true;
}

} // namespace tbv
