/*
 * The web module's entry: schemes first, then the static table of parts.
 */
#include "app/WebModuleEntry.h"

#include "app/WebComponents.h"
#include "web/WebSchemes.h"

extern "C" __attribute__((visibility("default"))) const tbv::app::WebComponents *tbvWebModuleComponents()
{
    tbv::web::registerWebSchemes();
    return &tbv::app::webParts();
}
