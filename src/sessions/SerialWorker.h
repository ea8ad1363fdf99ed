#pragma once
// One background thread that runs posted work in the order it was posted. The poster waits for it
// with drain(); after that, everything the work wrote is visible to the poster, and nothing runs on
// the thread until the next post. waitFinishedFor() waits for the first n pieces only: what they
// wrote is visible then, while later pieces may still run.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tbv::sessions {

class SerialWorker
{
public:
    SerialWorker();
    ~SerialWorker(); // drains, then ends the thread
    SerialWorker(const SerialWorker &) = delete;
    SerialWorker &operator=(const SerialWorker &) = delete;

    void post(std::function<void()> work);
    void drain();
    // drain() for at most this long; true when it drained.
    bool drainFor(std::chrono::milliseconds timeout);
    // Waits at most timeout until n pieces of work have finished since the worker began; true
    // when they have.
    bool waitFinishedFor(unsigned long long n, std::chrono::milliseconds timeout);

private:
    void run();
    bool idle() const { return m_queue.empty() && !m_busy; } // with m_mutex held

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_queue;
    bool m_busy = false;
    unsigned long long m_finished = 0;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace tbv::sessions
