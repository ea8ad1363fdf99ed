/*
 * Prints the module, line and failed condition to stderr, then aborts the process.
 */
#include "importers/kerrowpost/KrAssert.h"

#include <cstdio>
#include <cstdlib>

void kr_assert_failed(const char *module, unsigned line, const char *condition)
{
    std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", module, line, condition);
    std::fflush(stderr);
    std::abort();
}
