#pragma once
// Every storage test runs against a private temporary home (HOME and the XDG folders point into
// it, set before anything reads them), so no test touches the user's real files.
#include <QString>

namespace tbvtest {
// The private folder; created at start-up, removed at exit.
const QString &tempHome();
// A fresh, empty path inside it for a database file of one test.
QString freshDatabasePath(const char *name);
} // namespace tbvtest
