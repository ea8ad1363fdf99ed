/*
 * The module's exported entry, with C linkage so that its plain name can be looked up.
 */
#include "app/Importers.h"

#include "importers/generic/GenericImporter.h"

extern "C" __attribute__((visibility("default"))) void tbvImportersModuleRegister()
{
    tbv::importers::registerStandardImporters();
}
