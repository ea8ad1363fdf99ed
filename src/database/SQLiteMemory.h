#pragma once
// SQLite's memory, kept per thread. A statement run frees its cursors and values when it ends
// and makes them again on the next run: thousands of inserts a second put the same few sizes
// through malloc over and over, past what the C library keeps per thread. Installed once before
// the first connection opens; a process where SQLite was already in use keeps its allocator.

namespace tbv {

// True when SQLite allocates through the per-thread cache (installed now or before).
bool installSQLiteMemory();

} // namespace tbv
