/*
 * Pieces posted here wait in one deque kept sorted by priority, and run() takes them from the
 * front on threads that post() starts on demand. One mutex guards the queue, counters and flags,
 * and one condition variable announces their changes, to idle threads and to waiters alike. stop()
 * closes the queue, joins the threads and resets the state, so that start() can open the worker
 * again.
 */
#include "platform/SerialWorker.h"

#include <algorithm>

namespace tbv {

SerialWorker::SerialWorker(Options options) : m_options(std::move(options)), m_accepting(m_options.running) {}

SerialWorker::~SerialWorker()
{
    stop();
}

bool SerialWorker::post(std::function<void()> work, int priority, std::function<void()> dropped)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_accepting)
            return false;
        Piece piece{std::move(work), std::move(dropped), priority};
        // Behind every piece of the same or a higher priority (newest first: ahead of those of the same).
        auto at = m_queue.end();
        // Fifo walks back from the end: with 5, 0, 0 queued, a 3 goes in at index 1.
        if (m_options.order == Order::Fifo)
            while (at != m_queue.begin() && std::prev(at)->priority < priority)
                --at;
        else
            at = std::find_if(m_queue.begin(), m_queue.end(), [priority](const Piece &p) { return p.priority <= priority; });
        m_queue.insert(at, std::move(piece));
        // A thread is added only when the pieces queued and under way outnumber the threads: with
        // one idle thread, a post gives 1 + 0 > 1, false, and that thread takes it.
        if (m_threads.size() < size_t(std::max(1, m_options.threads))
            && m_queue.size() + size_t(m_busy) > m_threads.size()) {
            m_threads.emplace_back([this] { run(); });
            m_threadIds.push_back(m_threads.back().get_id());
        }
    }
    // Threads and drains wait on the same condition, so waking just one could reach a waiter that
    // cannot use the change.
    m_changed.notify_all();
    return true;
}

void SerialWorker::start()
{
    // Waits for a stop() under way to finish its joins; m_stopMutex is taken before m_mutex, as
    // there.
    std::lock_guard stopping(m_stopMutex);
    std::lock_guard lock(m_mutex);
    m_accepting = true;
}

void SerialWorker::stop()
{
    std::lock_guard stopping(m_stopMutex);
    std::deque<Piece> dropped;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        m_accepting = false;
        m_stopping = true;
        if (m_options.stopRule == StopRule::Drop)
            dropped.swap(m_queue);
        // The threads are joined from this local list without m_mutex, which run() needs to
        // finish.
        threads.swap(m_threads);
    }
    m_changed.notify_all();
    for (Piece &piece : dropped)
        if (piece.dropped)
            piece.dropped();
    dropped.clear(); // what the work held (a promise) goes now, before anyone waits on the threads
    for (std::thread &t : threads)
        t.join();
    std::lock_guard lock(m_mutex);
    m_threadIds.clear();
    m_stopping = false;
    m_changed.notify_all(); // a drain waiting on dropped work
}

bool SerialWorker::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_accepting;
}

bool SerialWorker::onWorkerThread() const
{
    std::lock_guard lock(m_mutex);
    return std::find(m_threadIds.begin(), m_threadIds.end(), std::this_thread::get_id()) != m_threadIds.end();
}

size_t SerialWorker::queued() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

void SerialWorker::drain()
{
    std::unique_lock lock(m_mutex);
    // The piece under way counts as busy, so work that drains its own worker would wait for
    // itself.
    m_changed.wait(lock, [this] { return idle(); });
}

bool SerialWorker::drainFor(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return idle(); });
}

bool SerialWorker::waitFinishedFor(unsigned long long n, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this, n] { return m_finished >= n; });
}

bool SerialWorker::pauseFor(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return !m_changed.wait_for(lock, timeout, [this] { return m_stopping || !m_queue.empty(); });
}

void SerialWorker::run()
{
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                break; // stopped, nothing left (a Drop stop emptied the queue)
            Piece piece = std::move(m_queue.front());
            m_queue.pop_front();
            ++m_busy;
            // m_busy was raised before unlocking, so idle() cannot be true between taking a piece
            // and finishing it.
            lock.unlock();
            piece.work();
            piece = Piece(); // what the work captured goes before the next piece
            lock.lock();
            --m_busy;
            ++m_finished;
            m_changed.notify_all(); // a drain may be waiting
        }
    }
    if (m_options.threadEnds)
        m_options.threadEnds();
}

} // namespace tbv
