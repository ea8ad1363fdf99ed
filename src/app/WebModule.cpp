// The application's web components: a module beside the program (or where it was built), loaded
// when first wanted. It brings the web engine, whose libraries take longer to load than the rest of
// the program: loading it after the first paint keeps them out of the start.
#include "app/WebComponents.h"

#include "app/WebModuleEntry.h"
#include "core/Log.h"
#include "platform/StartupTimes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>

namespace tbv::app {

const WebComponents *linkedWebComponents()
{
    return nullptr;
}

const WebComponents *loadWebComponents()
{
    StartupTimes::Scope step(QStringLiteral("web components"));
    QStringList candidates;
    if (QCoreApplication::instance())
        candidates << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(TBV_WEB_MODULE_NAME));
    candidates << QStringLiteral(TBV_WEB_MODULE);
    QString why;
    for (const QString &path : candidates) {
        if (!QFile::exists(path))
            continue;
        // Never unloaded: its widgets and the engine live until the process ends. Every symbol is
        // bound now, so that a library that does not fit fails here rather than at a later call.
        auto *module = new QLibrary(path);
        module->setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (const auto entry = reinterpret_cast<WebModuleEntry>(module->resolve(kWebModuleEntrySymbol)))
            return entry();
        why = QStringLiteral("The web module %1 could not be loaded: %2").arg(path, module->errorString());
        delete module;
    }
    if (why.isEmpty())
        why = QStringLiteral("The web module (%1) is missing.").arg(candidates.join(QStringLiteral(", ")));
    TBVLog("%s Messages cannot be shown.", qPrintable(why));
    qWarning("%s", qPrintable(why));
    return nullptr;
}

} // namespace tbv::app
