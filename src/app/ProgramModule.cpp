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
        auto *module = new QLibrary(path);
        module->setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (const QFunctionPointer entry = module->resolve(symbol))
            return entry;
        *why = QStringLiteral("The module %1 could not be loaded: %2").arg(path, module->errorString());
        delete module;
    }
    if (why->isEmpty())
        *why = QStringLiteral("The module %1 is missing (%2).").arg(fileName, candidates.join(QStringLiteral(", ")));
    return nullptr;
}

} // namespace tbv::app
