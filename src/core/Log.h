#pragma once
// The debug log. Silent unless the environment variable TBVLogOn is "YES" (any case); it can be
// narrowed to the source files of chosen modules. Lines go to standard error and the system log.
//
//   TBVLog("Failed executing statement, error = %d (%s)", rc, sqlite3_errmsg(db));
//   TBVLogString(QStringLiteral("***Pref without default value: %1").arg(key));
//
// The file and line of the call site serve only the module filter.
#include <QString>
#include <QStringList>
#include <cstdarg>
#include <functional>

namespace tbv {

class Log {
public:
    static bool isOn();
    static void setLogOn(bool on);
    // Appends one item to the filter (creating it): a line is then written only when its source
    // path contains an item (ignoring case) or "ownershipDebug".
    static void enableItem(const QString &item);
    // Appends the items of a module (3 to 8; others add nothing).
    static void enableModule(int module);
    static QStringList moduleItems(int module);
    // The filter, or an empty list with hasFilter() false while nothing was enabled.
    static QStringList filterItems();
    static bool hasFilter();
    // Would a line from this source path be written (switch and filter)?
    static bool passes(const char *file);

    // A whole line: a timestamp and the process name are added, and the newline.
    static void logFile(const char *file, int line, const QString &text);
    static void logFileC(const char *file, int line, const char *format, ...)
        __attribute__((format(printf, 3, 4)));
    // Text written as it stands (its format ends with "\n" itself).
    static void logFileNoCR(const char *file, int line, const char *format, va_list args)
        __attribute__((format(printf, 3, 0)));

    // Tests: receives each finished line instead of standard error and the system log. An empty
    // function restores the normal output. Also resets the switch and filter when asked.
    static void setSinkForTesting(std::function<void(const QString &)> sink);
    static void resetForTesting();
    // Re-reads TBVLogOn (done once at first use).
    static void readEnvironment();
    // Qt's own messages (warnings, the web engine's start-up report) go to this log from now on:
    // silent unless it is on. Fatal ones still go to standard error before the process ends.
    static void captureQtMessages();
};

} // namespace tbv

// For code outside the class hierarchy (the SQLite layer, the classifiers, the mail library's
// callbacks): printf-style text written as it stands. Returns 0.
extern "C++" int TBVLogPrintf(const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

#define TBVLog(...) ::tbv::Log::logFileC(__FILE__, __LINE__, __VA_ARGS__)
#define TBVLogString(text) ::tbv::Log::logFile(__FILE__, __LINE__, (text))
