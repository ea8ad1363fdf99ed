/*
 * Formats classifier log lines and hands them to the installed sink or to Qt, with one mutex
 * guarding both installation and calls.
 */
#include "BayesianLog.h"

#include <QtGlobal>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex sinkMutex;
BayesianLogSink &sink()
{
    static BayesianLogSink s;
    return s;
}
} // namespace

void setBayesianLogSink(BayesianLogSink s)
{
    std::lock_guard lock(sinkMutex);
    sink() = std::move(s);
}

void bayesianLog(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::string line(buffer);
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    // Held while the sink runs, so a sink must not call bayesianLog itself.
    std::lock_guard lock(sinkMutex);
    if (sink())
        sink()(line);
    else
        qInfo("%s", line.c_str());
}
