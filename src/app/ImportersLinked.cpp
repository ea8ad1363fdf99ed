// Programs that link the importers (the tests): they are there from the start.
#include "app/Importers.h"

#include "importers/generic/GenericImporter.h"

#include <mutex>

namespace tbv::app {

bool loadImporters()
{
    static std::once_flag once;
    std::call_once(once, [] { importers::registerStandardImporters(); });
    return true;
}

} // namespace tbv::app
