#pragma once
// Running work on the main (GUI) thread from any thread, and the process-wide shutdown switch that
// releases every thread waiting for the main thread.
#include <chrono>
#include <functional>

namespace tbv {

// True on the thread of the application object (on every thread while none has existed yet).
bool isMainThread();

// Runs fn on the main thread. On the main thread itself it runs at once. With wait, the caller blocks
// until fn has run, the timeout passes or shutdown begins; returns false when fn did not run (it then
// never runs, so whatever it captured by reference may go away). Without wait, returns true once
// queued. Before any application object exists, runs fn at once on the calling thread; after it is
// gone, runs fn only on the thread that had it, and returns false elsewhere.
bool runOnMainThread(std::function<void()> fn, bool wait,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds::max());

// The shutdown switch: once set, every wait in runOnMainThread gives up and new waits return at once.
void beginShutdown();
bool isShuttingDown();
// Tests only: clears the switch.
void resetShutdownForTesting();

} // namespace tbv
