#pragma once
// Counts mailboxes' messages on a thread of its own for the main thread: a count reads every row of
// the mailbox (a few hundred milliseconds for a 100,000-message Inbox), which the windows must not
// wait for. While the counter runs, a count asked for on the main thread (a mailbox record loaded or
// recounted there) is queued here; the record keeps its counters until the new ones are set, then
// kMailboxCountsChangedNotification tells the main thread. Without it (tools, tests that do not start
// it) every count runs on the thread that asks. The start-up root starts it once the databases are
// open and stops it before they close.
#include <QtGlobal>

namespace tbv {

class MailboxCounter
{
public:
    static void start();
    // Stops and joins the thread; counts still queued are dropped (their records keep what they
    // had, and count again when next loaded).
    static void stop();
    // Queues a count of the mailbox (once however often it is asked before it runs); false when
    // the counter is not running.
    static bool request(qint64 mailboxUid);
};

} // namespace tbv
