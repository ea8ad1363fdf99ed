#pragma once
// Diagnostic lines of the database layer. source is the module path that the debug log's filter
// matches ("database/sqliteWrapper", "database/sqlDatabase", ...).
#include <cstdarg>

namespace tbv {

void tbvDbLog(const char *source, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Fatal set-up failures: the system log at LOG_ERR, whatever the debug log's state.
void tbvDbSyslog(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace tbv
