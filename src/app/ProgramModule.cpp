#include "app/ProgramModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QStringList>

namespace tbv::app {

QFunctionPointer loadProgramModule(const QString &fileName, const QString &builtPath, const char *symbol, QString *why)
{
    QStringList candidates;
    if (QCoreApplication::instance())
        candidates << QDir(QCoreApplication::applicationDirPath()).filePath(fileName);
    candidates << builtPath;
    why->clear();
    for (const QString &path : candidates) {
        if (!QFile::exists(path))
            continue;
        // The library stays loaded when this handle goes (Qt unloads only on request), and the
        // loader asks the system never to unmap it, not even at exit: code of the module may still
        // run then (its objects' destructors).
        QLibrary module(path);
        module.setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::PreventUnloadHint);
        if (const QFunctionPointer entry = module.resolve(symbol))
            return entry;
        *why = QStringLiteral("The module %1 could not be loaded: %2").arg(path, module.errorString());
    }
    if (why->isEmpty())
        *why = QStringLiteral("The module %1 is missing (%2).").arg(fileName, candidates.join(QStringLiteral(", ")));
    return nullptr;
}

} // namespace tbv::app
