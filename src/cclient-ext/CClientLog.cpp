// The bridge's log lines go to the application's debug log.
#include "cclient-ext/CClientCallbacks.h"

#include "core/Log.h"

void tbv::cclientWriteLog(const char *line)
{
    TBVLog("%s", line);
}
