/*
 * Builds the process's shared four-thread worker on the first call.
 */
#include "platform/OneShotWork.h"

namespace tbv {

SerialWorker &oneShotWorker()
{
    static SerialWorker worker({.stopRule = SerialWorker::StopRule::Drop, .threads = 4});
    return worker;
}

} // namespace tbv
