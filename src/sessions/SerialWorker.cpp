/*
 * One mutex and one condition variable carry closures from posters to the worker thread and news
 * of completion back to waiters.
 */
#include "sessions/SerialWorker.h"

namespace tbv::sessions {

// m_thread is declared last, so the members run() uses are built before it starts.
SerialWorker::SerialWorker() : m_thread([this] { run(); }) {}

SerialWorker::~SerialWorker()
{
    drain();
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void SerialWorker::post(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(work));
    }
    m_changed.notify_all();
}

// Must not be called from posted work: m_busy stays true until that work returns.
void SerialWorker::drain()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return idle(); });
}

bool SerialWorker::drainFor(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return idle(); });
}

// n counts from construction: with 5 finished, n = 7 waits for two more.
bool SerialWorker::waitFinishedFor(unsigned long long n, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this, n] { return m_finished >= n; });
}

void SerialWorker::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty())
            return; // stopped, nothing left
        std::function<void()> work = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        // Unlocked so that work can itself post; m_busy keeps idle() false even if the queue is
        // now empty.
        lock.unlock();
        work();
        lock.lock();
        m_busy = false;
        ++m_finished;
        m_changed.notify_all(); // a drain may be waiting
    }
}

} // namespace tbv::sessions
