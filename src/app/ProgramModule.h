#pragma once
// The application's modules: parts it loads when first wanted rather than at its start, each a file
// beside the program (or where it was built) with one exported entry.
#include <QString>
#include <QtGlobal>

namespace tbv::app {

// The entry `symbol` of the module file `fileName`, looked for beside the program, then at
// `builtPath`; null when no file is there or it cannot be loaded, with the reason in `why`. A module
// is never unloaded, and every symbol is bound at load, so that a library that does not fit fails
// here rather than at a later call.
QFunctionPointer loadProgramModule(const QString &fileName, const QString &builtPath, const char *symbol, QString *why);

} // namespace tbv::app
