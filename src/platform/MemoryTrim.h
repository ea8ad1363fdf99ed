#pragma once
// Handing the heap's freed pages back to the system after a burst of work. The allocator keeps what
// a burst freed (the list order of a large mailbox, a page cache scanned on a worker thread, a
// message's layout) in its per-thread arenas, where it counts against the process although nothing
// uses it. Callable from any thread.
namespace tbv {

// Asks for the heap to be trimmed a second from now (timed on the main thread, done on a pool
// thread); a request while one is pending joins it, so a run of bursts costs one trim a second at
// most, and nothing runs while no work asks. Does nothing before the application object exists.
void trimMemorySoon();

} // namespace tbv
