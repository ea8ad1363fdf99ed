#pragma once
// Runs a test body confined: when the tests run as root, the test re-runs itself in a child process
// as the unprivileged user 65534 (setpriv) over a temporary root that user owns, so that code which
// writes, renames or removes files can never reach the machine's own files. Without root the body
// runs directly over a private temporary folder.
//
//   TEST(Disk, Something) {
//       TBV_CONFINED();            // returns in the parent after checking the child's result
//       const QString root = tbvtest::confinedRoot();
//       ...
//   }
#include <QString>

namespace tbvtest {

// True when the caller should run the test body (in the confined child, or unconfined without
// root); false in the parent, which has already checked the child's result.
bool enterConfined();
// The temporary root of the confined body (owned by the user the body runs as).
QString confinedRoot();

} // namespace tbvtest

#define TBV_CONFINED()                                                                                   \
    do {                                                                                                \
        if (!::tbvtest::enterConfined())                                                                \
            return;                                                                                     \
    } while (0)
