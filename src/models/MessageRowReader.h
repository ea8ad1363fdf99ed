#pragma once
// The rows a message object is made of, for the main thread, which reads none itself: a message's
// row (with its recipients) and its mailbox's row. The list's worker reads them with each batch of
// rows it reads (readAhead), so the messages a window selects, shows and walks through are made from
// rows already here; a message no list row brought is read on a thread of its own, answered by a
// callback on the main thread (read: what the windows use), or while the caller waits (run: for
// tools and workers; on the main thread bounded, and given up once shutdown begins).
// Threads: any. Rows are held by row id, at most kHeldRows of them (the oldest used go first); a
// removed message is dropped as the store announces it. The reader thread runs between start() and
// stop(), which the start-up root calls once the store is open and before it closes; without it
// (tools, tests that do not start it) every read runs on the thread that asks.
// Errors: a store that cannot be opened hands fn a null connection; a row not found is not held.
#include "platform/RefCounted.h"

#include <QList>
#include <QSet>
#include <QVector>

#include <functional>
#include <memory>

class QObject;

namespace tbv {

class SQLDatabase;
class SQLMailbox;
class SQLMessage;

namespace MessageRowReader {

inline constexpr qsizetype kHeldRows = 2000;

void start();
// Joins the thread; reads still queued are dropped (their callbacks never run, a waiting run gives up).
void stop();
bool isRunning();

// Reads the rows of these messages (and their mailboxes') on the calling thread's connection and
// holds them; rows already held are not read again. Not on the main thread.
void readAhead(const QVector<qint64> &uids);
// Closes the calling thread's connection; for a thread that called readAhead, as it ends.
void threadEnds();

// The held row of the message, its mailbox's; null when not held (nothing is read).
tbv::Ref<SQLMessage> heldRow(qint64 uid);
tbv::Ref<SQLMailbox> heldMailbox(qint64 mailboxUid);

// The message's row (its recipients read) and a mailbox's row: held, else read as run reads (and
// then held while the reader runs); null when there is none or the read was given up.
tbv::Ref<SQLMessage> row(qint64 uid);
tbv::Ref<SQLMailbox> mailbox(qint64 mailboxUid);

// Reads the rows of the messages not held, then calls done on the main thread while context lives,
// with the uids found to have no row (at once, before returning, when every row is held or the
// reader is not running: then nothing is read here and none is said to be missing).
void read(const QList<qint64> &uids, QObject *context, std::function<void(const QSet<qint64> &none)> done);

// Runs fn on the reader's thread (from the main thread, which waits) or the calling thread
// (elsewhere, or with the reader not running), with that thread's connection to messages.db; false
// when it did not run (the wait given up: fn then never runs, so what it captures by reference must
// not be read after).
bool run(std::function<void(SQLDatabase *db)> fn);

// fn's answer, or T() when it did not run.
template <class T> T readNow(std::function<T(SQLDatabase *db)> fn)
{
    auto answer = std::make_shared<T>();
    if (!run([answer, fn = std::move(fn)](SQLDatabase *db) { *answer = fn(db); }))
        return T();
    return std::move(*answer);
}

// Tests: how often the main thread has waited in run.
quint64 mainThreadWaits();

} // namespace MessageRowReader

} // namespace tbv
