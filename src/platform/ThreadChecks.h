#pragma once
// The check where a contract says "main thread only": assertMainThread(why) aborts, naming the
// function and why it must run on the main thread (its widgets, its tree, its unguarded state),
// when it is called on another thread. It costs a look at the current thread; a build configured
// with TBV_THREAD_CHECKS off (a release) compiles it to nothing.
#include "platform/MainThread.h"

#include <source_location>

namespace tbv {

[[noreturn]] void mainThreadViolated(const char *why, const std::source_location &where);

#ifdef TBV_NO_THREAD_CHECKS
inline void assertMainThread(const char *, const std::source_location & = std::source_location::current()) {}
#else
inline void assertMainThread(const char *why, const std::source_location &where = std::source_location::current())
{
    if (!isMainThread()) [[unlikely]]
        mainThreadViolated(why, where);
}
#endif

} // namespace tbv
