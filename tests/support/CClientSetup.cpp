// The process's mail-library set-up, as the application runs it at start (this file includes no Qt
// header).
#include "cclient-ext/CClientExt.h"

void storeTestMailLibrarySetUp()
{
    tbv_cclient_once();
}
