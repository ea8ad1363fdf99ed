/*
 * Forwards printf-style arguments as a va_list, to the debug log or, at LOG_ERR, to the system
 * log.
 */
#include "database/DatabaseLog.h"

#include "core/Log.h"

#include <syslog.h>

namespace tbv {

void tbvDbLog(const char *source, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    tbv::Log::logFileNoCR(source, 0, format, args);
    va_end(args);
}

void tbvDbSyslog(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsyslog(LOG_ERR, format, args);
    va_end(args);
}

} // namespace tbv
