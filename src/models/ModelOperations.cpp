#include "models/ModelOperations.h"

#include "database/SQLDatabase.h"
#include "platform/MainThread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tbv::ModelOperations {

namespace {

struct Job {
    std::function<void(SQLDatabase *)> work;
    std::function<void()> done;
};

struct Worker {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Job> queue;
    bool running = false;
    bool stopping = false;
    std::thread thread;
};

Worker &worker()
{
    static Worker *w = new Worker; // outlives static destruction: a late call finds it stopped
    return *w;
}

void runJob(Job &job)
{
    SQLDatabase *db = openDB(MessagesDB);
    if (job.work)
        job.work(db);
    if (db)
        closeDB(db, false);
    if (job.done)
        runOnMainThread(std::move(job.done), false);
}

void loop()
{
    Worker &w = worker();
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> guard(w.lock);
            w.wake.wait(guard, [&w] { return w.stopping || !w.queue.empty(); });
            // Stopping, the queue is still worked through: a write asked for is never dropped.
            if (w.queue.empty())
                return;
            job = std::move(w.queue.front());
            w.queue.pop_front();
        }
        runJob(job);
    }
}

} // namespace

void start()
{
    Worker &w = worker();
    std::lock_guard<std::mutex> guard(w.lock);
    if (w.running)
        return;
    w.stopping = false;
    w.running = true;
    w.thread = std::thread(loop);
}

void stop()
{
    Worker &w = worker();
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(w.lock);
        if (!w.running)
            return;
        w.running = false;
        w.stopping = true;
        thread = std::move(w.thread);
    }
    w.wake.notify_all();
    thread.join();
    // The answers posted by the last jobs go to the main thread's queue; whoever still runs it gets them.
}

bool isRunning()
{
    Worker &w = worker();
    std::lock_guard<std::mutex> guard(w.lock);
    return w.running;
}

void run(std::function<void(SQLDatabase *)> work, std::function<void()> done)
{
    Worker &w = worker();
    Job job{std::move(work), std::move(done)};
    {
        std::lock_guard<std::mutex> guard(w.lock);
        // The worker's own jobs, and any other thread, run where they are.
        if (w.running && std::this_thread::get_id() != w.thread.get_id() && isMainThread()) {
            w.queue.push_back(std::move(job));
            w.wake.notify_one();
            return;
        }
    }
    runJob(job);
}

} // namespace tbv::ModelOperations
