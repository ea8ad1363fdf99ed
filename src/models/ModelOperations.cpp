#include "models/ModelOperations.h"

#include "database/SQLDatabase.h"
#include "platform/MainThread.h"

#include "platform/SerialWorker.h"

namespace tbv::ModelOperations {

namespace {

// Stopping, the queue is still worked through: a write asked for is never dropped.
SerialWorker &worker()
{
    // Outlives static destruction: a late call finds it stopped.
    static SerialWorker *w = new SerialWorker({.stopRule = SerialWorker::StopRule::Drain, .running = false});
    return *w;
}

void runJob(const std::function<void(SQLDatabase *)> &work, std::function<void()> done)
{
    SQLDatabase *db = openDB(MessagesDB);
    if (work)
        work(db);
    if (db)
        closeDB(db, false);
    if (done)
        runOnMainThread(std::move(done), false);
}

} // namespace

void start()
{
    worker().start();
}

void stop()
{
    worker().stop();
    // The answers posted by the last jobs go to the main thread's queue; whoever still runs it gets them.
}

bool isRunning()
{
    return worker().isRunning();
}

void run(std::function<void(SQLDatabase *)> work, std::function<void()> done)
{
    // The worker's own jobs, and any other thread, run where they are.
    if (isMainThread() && !worker().onWorkerThread()
        && worker().post([work, done]() mutable { runJob(work, std::move(done)); }))
        return;
    runJob(work, std::move(done));
}

} // namespace tbv::ModelOperations
