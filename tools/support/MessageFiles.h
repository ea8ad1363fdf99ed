#pragma once
// Message files named on a command line: files as given, folders (such as maildirs) walked for
// their regular files, hidden entries skipped, in a stable order.
#include <QStringList>

namespace tbvtool {
QStringList messageFiles(const QStringList &paths);
}
