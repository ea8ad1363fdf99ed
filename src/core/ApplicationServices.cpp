/*
 * Hands out the installed services through an atomic pointer, or a built-in default while that
 * pointer is null. The pointer is not owned, so an installed object must outlive its use or be
 * replaced first.
 */
#include "core/ApplicationServices.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <atomic>
#include <mutex>

namespace tbv {

namespace {
std::atomic<ApplicationServices *> g_services{nullptr};
} // namespace

ApplicationServices &ApplicationServices::instance()
{
    static DefaultApplicationServices fallback;
    ApplicationServices *s = g_services.load();
    return s ? *s : fallback;
}

void ApplicationServices::setInstance(ApplicationServices *services)
{
    g_services = services;
}

QString DefaultApplicationServices::applicationSupportFolderPath()
{
    // Named explicitly rather than through the application's name, which tools and tests differ in.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return base + QStringLiteral("/Tamblevor Mail");
}

QString DefaultApplicationServices::applicationSupportFolder()
{
    static QString folder;
    static std::once_flag once;
    // The folder is made and resolved once, which keeps the string the same on later calls.
    // canonicalFilePath() is empty for a path that does not exist, so mkpath runs first and the
    // plain path is the fallback.
    std::call_once(once, [] {
        const QString path = applicationSupportFolderPath();
        QDir().mkpath(path);
        const QString resolved = QFileInfo(path).canonicalFilePath();
        folder = resolved.isEmpty() ? path : resolved;
    });
    return folder;
}

} // namespace tbv
