// The application's web components: a module beside the program (or where it was built), loaded
// when first wanted. It brings the web engine, whose libraries take longer to load than the rest of
// the program: loading it after the first paint keeps them out of the start.
#include "app/WebComponents.h"

#include "app/ProgramModule.h"
#include "app/WebModuleEntry.h"
#include "core/Log.h"
#include "platform/StartupTimes.h"

#include <QGuiApplication>
#include <QOpenGLContext>

QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
Q_GUI_EXPORT QOpenGLContext *qt_gl_global_share_context();
QT_END_NAMESPACE

namespace tbv::app {

namespace {

// The engine draws into the windows through OpenGL contexts shared with one global context. Qt makes
// that context in the application object when asked before it (Qt::AA_ShareOpenGLContexts), which
// loads and starts the GL driver ahead of the first paint, for a window that has no page yet; it is
// made here instead, before the engine's libraries load (they find it there), as the engine's own
// initialisation after the application object does.
void shareOpenGLContexts()
{
    if (qt_gl_global_share_context() || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    auto *context = new QOpenGLContext(QCoreApplication::instance());
    context->setFormat(QSurfaceFormat::defaultFormat());
    // Kept even when it cannot be made (no OpenGL on an offscreen platform), as the application
    // object keeps it: the engine reads the shared context's format and would stop without one.
    if (!context->create())
        TBVLog("No OpenGL context could be made to share with the web engine");
    qt_gl_set_global_share_context(context);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

} // namespace

const WebComponents *linkedWebComponents()
{
    return nullptr;
}

const WebComponents *loadWebComponents()
{
    StartupTimes::Scope step(QStringLiteral("web components"));
    shareOpenGLContexts();
    QString why;
    if (const auto entry = reinterpret_cast<WebModuleEntry>(loadProgramModule(
            QStringLiteral(TBV_WEB_MODULE_NAME), QStringLiteral(TBV_WEB_MODULE), kWebModuleEntrySymbol, &why)))
        return entry();
    TBVLog("%s Messages cannot be shown.", qPrintable(why));
    qWarning("%s", qPrintable(why));
    return nullptr;
}

} // namespace tbv::app
