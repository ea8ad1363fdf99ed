#pragma once
// The model's operations and single-row reads for the windows, run on a thread of their own: a write
// the user asks for (a colour, a sender list mark) runs there in one transaction and is announced by
// the store's messages-changed notification; a read runs there and its answer reaches the main thread
// by a callback. While the thread runs, nothing of this opens the store on the main thread. Without
// it (tools, tests that do not start it) each runs at once on the calling thread, its callback too.
// The desktop application starts it with its windows and stops it before the databases close.
// Threads: run() from any thread; done always on the main thread (dropped once the application has
// gone). stop() from the main thread.
#include <functional>
#include <memory>

namespace tbv {

class SQLDatabase;

namespace ModelOperations {

void start();
// Runs what is queued (no write is lost), then ends the thread; later calls run on the caller.
void stop();
bool isRunning();

// Runs work with a connection to messages.db (null when the store cannot be opened), then done on
// the main thread.
void run(std::function<void(SQLDatabase *db)> work, std::function<void()> done = {});

// work's answer handed to done on the main thread.
template <class T> void read(std::function<T(SQLDatabase *db)> work, std::function<void(T)> done)
{
    auto answer = std::make_shared<T>();
    run([answer, work = std::move(work)](SQLDatabase *db) { *answer = work(db); },
        [answer, done = std::move(done)] {
            if (done)
                done(std::move(*answer));
        });
}

// The same for the windows, which hold no store connection: work reads through the read-only
// queries, on the operations thread.
template <class T> void query(std::function<T()> work, std::function<void(T)> done)
{
    read<T>([work = std::move(work)](SQLDatabase *) { return work(); }, std::move(done));
}

} // namespace ModelOperations

} // namespace tbv
