#pragma once
// The one way background work runs: a queue of posted work and the thread(s) that run it, in the
// order of their priority and, within a priority, in the order posted (or newest first). The
// threads start with the first post and sleep on a condition variable until work is posted: an
// idle worker costs nothing and reads nothing.
//
// Stopping follows the rule the worker was made with:
//   Drain  the work already queued runs before the threads end (writes asked for are never lost);
//   Drop   the work queued is dropped unrun (its `dropped` answer runs, on the stopping thread), and
//          only the piece under way finishes.
// Either way the threads are joined, later posts are refused (post returns false) until start(),
// and each thread runs `threadEnds` as it ends (a thread's own connections close there).
//
// drain() waits for everything posted so far; after it, what the work wrote is visible to the
// caller. waitFinishedFor() waits for the first n pieces only.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tbv {

class SerialWorker
{
public:
    enum class StopRule { Drain, Drop };
    enum class Order { Fifo, NewestFirst };
    struct Options {
        StopRule stopRule = StopRule::Drain;
        // More than one: pieces run side by side, each still taken in queue order.
        int threads = 1;
        Order order = Order::Fifo;
        std::function<void()> threadEnds = {};
        // False: posts are refused until start().
        bool running = true;
    };

    SerialWorker() : SerialWorker(Options{}) {}
    explicit SerialWorker(Options options);
    ~SerialWorker(); // stop()
    SerialWorker(const SerialWorker &) = delete;
    SerialWorker &operator=(const SerialWorker &) = delete;

    // False (and `work` dropped at once) when the worker is stopped. A higher priority runs first;
    // `dropped` runs instead of `work` when a Drop stop discards it.
    bool post(std::function<void()> work, int priority = 0, std::function<void()> dropped = {});
    // Accepts posts again after stop().
    void start();
    // Ends the threads by the stop rule; safe to call twice, never from a worker thread's work.
    void stop();
    bool isRunning() const;
    // True on one of this worker's threads.
    bool onWorkerThread() const;
    // Pieces queued and not yet started.
    size_t queued() const;

    void drain();
    // drain() for at most this long; true when it drained.
    bool drainFor(std::chrono::milliseconds timeout);
    // Waits at most timeout until n pieces of work have finished since the worker began; true
    // when they have.
    bool waitFinishedFor(unsigned long long n, std::chrono::milliseconds timeout);
    // On a worker thread: waits up to timeout, less when work is queued or the worker stops (a
    // retry's pause that never holds up what is asked meanwhile). True when it waited it out.
    bool pauseFor(std::chrono::milliseconds timeout);

private:
    struct Piece {
        std::function<void()> work;
        std::function<void()> dropped;
        int priority = 0;
    };
    void run();
    bool idle() const { return m_queue.empty() && m_busy == 0; } // with m_mutex held

    const Options m_options;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Piece> m_queue;
    int m_busy = 0;
    unsigned long long m_finished = 0;
    bool m_accepting = true;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
    std::vector<std::thread::id> m_threadIds;
    std::mutex m_stopMutex; // one stop() at a time
};

} // namespace tbv
