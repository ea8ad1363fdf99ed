// The application's importers: a module beside the program (or where it was built), loaded on the
// first import.
#include "app/Importers.h"

#include "app/ProgramModule.h"
#include "core/Log.h"

#include <mutex>

namespace tbv::app {

bool loadImporters()
{
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        QString why;
        if (const auto entry = reinterpret_cast<ImportersModuleEntry>(
                loadProgramModule(QStringLiteral(TBV_IMPORTERS_MODULE_NAME), QStringLiteral(TBV_IMPORTERS_MODULE),
                                  kImportersModuleEntrySymbol, &why))) {
            entry();
            loaded = true;
            return;
        }
        TBVLog("%s No other program's mail can be imported.", qPrintable(why));
        qWarning("%s", qPrintable(why));
    });
    return loaded;
}

} // namespace tbv::app
