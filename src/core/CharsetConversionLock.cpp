#include "core/CharsetConversionLock.h"

namespace tbv {

std::mutex &charsetConversionMutex()
{
    // Never destroyed: threads still converting text during exit may take it.
    static std::mutex *mutex = new std::mutex;
    return *mutex;
}

} // namespace tbv
