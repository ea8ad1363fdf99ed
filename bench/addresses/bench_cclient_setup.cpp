// The mail library's set-up for the benchmark (this file includes no Qt header).
#include "cclient-ext/CClientExt.h"

void benchMailLibrarySetUp()
{
    tbv_cclient_once();
}
