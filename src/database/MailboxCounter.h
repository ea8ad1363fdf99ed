#pragma once
// Counts mailboxes' messages on a thread of its own for the main thread: a count reads every row of
// the mailbox (a few hundred milliseconds for a 100,000-message Inbox), which the windows must not
// wait for. While the counter runs, a count asked for on the main thread (a mailbox record loaded or
// recounted there) is queued here; the record keeps its counters until the new ones are set, then
// kMailboxCountsChangedNotification tells the main thread. Without it (tools, tests that do not start
// it) every count runs on the thread that asks. The start-up root starts it once the databases are
// open and stops it before they close.
//
// The thread also runs other store work the main thread hands it (the folder tree's reads and
// writes): jobs run in the order they were queued, on the thread's own connection.
#include <QtGlobal>

#include <functional>

namespace tbv {

class SQLDatabase;

class MailboxCounter
{
public:
    static void start();
    // Stops and joins the thread; counts and reads still queued are dropped (their records keep
    // what they had, and count again when next loaded), writes still queued run first.
    static void stop();
    static bool isRunning();
    // Queues a count of the mailbox (once however often it is asked before it runs); false when
    // the counter is not running.
    static bool request(qint64 mailboxUid);
    // Queues an announcement of the mailbox's counts as its record holds them (counted first when
    // they are not known): after a commit that counted them on its own thread.
    static bool requestFigures(qint64 mailboxUid);
    // Queues a job for the thread (db is its connection, null when it could not be opened); false
    // when the counter is not running. A write is never dropped: it runs before the thread stops.
    enum class JobKind { Read, Write };
    static bool run(std::function<void(SQLDatabase *db)> job, JobKind kind = JobKind::Read);

    // Called on the main thread with a mailbox's counts just before they are announced; false when
    // they are the ones it had (nothing is announced then).
    using CountsListener = std::function<bool(qint64 mailboxUid, quint32 total, quint32 unread, quint32 deferred)>;
    static void setCountsListener(CountsListener listener);
};

} // namespace tbv
