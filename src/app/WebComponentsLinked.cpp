// Programs that link the web components (the tests, the tools): they are there from the start.
#include "app/WebComponents.h"

namespace tbv::app {

const WebComponents *linkedWebComponents()
{
    return &webParts();
}

const WebComponents *loadWebComponents()
{
    return &webParts();
}

} // namespace tbv::app
