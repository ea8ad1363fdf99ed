#pragma once
// The check where a contract says "main thread only": assertMainThread(why) aborts, naming the
// function and why it must run on the main thread (its widgets, its tree, its unguarded state),
// when it is called on another thread; assertNotMainThread(why) is its opposite. It costs a look at the current thread; a build configured
// with TBV_THREAD_CHECKS off (a release) compiles it to nothing.
#include "platform/MainThread.h"

#include <version>
#ifdef __cpp_lib_source_location
#include <source_location>
#endif

namespace tbv {

#ifdef __cpp_lib_source_location
using CallSite = std::source_location;
#else
// The standard library's call site needs a builtin that clang before 15 lacks (the fuzz build's
// compiler); the older builtins name the caller as well, with the function's bare name.
struct CallSite {
    static constexpr CallSite current(const char *file = __builtin_FILE(), const char *function = __builtin_FUNCTION(),
                                      unsigned line = __builtin_LINE())
    {
        return CallSite{file, function, line};
    }
    constexpr const char *file_name() const { return m_file; }
    constexpr const char *function_name() const { return m_function; }
    constexpr unsigned line() const { return m_line; }

    const char *m_file;
    const char *m_function;
    unsigned m_line;
};
#endif

[[noreturn]] void mainThreadViolated(const char *why, const CallSite &where);
[[noreturn]] void offMainThreadViolated(const char *why, const CallSite &where);

#ifdef TBV_NO_THREAD_CHECKS
inline void assertMainThread(const char *, const CallSite & = CallSite::current()) {}
inline void assertNotMainThread(const char *, const CallSite & = CallSite::current()) {}
#else
inline void assertMainThread(const char *why, const CallSite &where = CallSite::current())
{
    if (!isMainThread()) [[unlikely]]
        mainThreadViolated(why, where);
}
// Where a contract says "not on the main thread": a store read that would make the window wait.
inline void assertNotMainThread(const char *why, const CallSite &where = CallSite::current())
{
    if (isMainThread()) [[unlikely]]
        offMainThreadViolated(why, where);
}
#endif

} // namespace tbv
