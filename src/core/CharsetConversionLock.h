#pragma once
// The mail library's charset conversion keeps process-wide caches: it must not run on two threads
// at once, whichever layer calls it. This is the one lock every caller holds around it. No Qt here:
// the library's bridge files (which must not see Qt) include this.
#include <mutex>

namespace tbv {

std::mutex &charsetConversionMutex();

} // namespace tbv
