#include "tools/support/WebTool.h"

#include "tools/support/SessionTool.h"
#include "tools/support/ToolAccount.h"
#include "tools/support/MessageFiles.h"

#include "core/AccountTypes.h"
#include "core/ErrorCodes.h"
#include "core/Log.h"
#include "core/SessionCommands.h"
#include "sessions/LocalFolderSession.h"
#include "sessions/SessionAccount.h"
#include "web/WebSchemes.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace tbvtool {

namespace {

struct LocalAccount : tbv::sessions::SessionAccount {
    QString urlString() const override { return QStringLiteral("local://Local%20Folders/"); }
    int accountType() const override { return tbv::kAccountTypeLocal; }
    int objectID() const override { return -1; }
    QString username() const override { return {}; }
    QString serverAddress() const override { return QStringLiteral("Local Folders"); }
    int serverPort() const override { return 0; }
    int secureConnectionType() const override { return tbv::kSecurityNone; }
    QString password() const override { return {}; }
};

} // namespace

namespace {

// The engine's account of its set-up (its graphics, its flags, the sandbox being off, a runtime
// folder not set) and the offscreen platform's notes on what windows ask of it (raise, size hints)
// are no news to a person running a command and bury what went wrong: they stay out
// of standard error unless the debug log is on (TBVLogOn=YES).
QtMessageHandler s_standardMessages = nullptr;

void quietEngineMessages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const QLatin1String category(context.category ? context.category : "");
    const bool remark = type == QtDebugMsg || type == QtInfoMsg
                        || (type == QtWarningMsg
                            && (category.startsWith(QLatin1String("qt.")) || text.startsWith(QLatin1String("QStandardPaths:"))
                                || text.startsWith(QLatin1String("This plugin does not support"))
                                || text.trimmed() == QLatin1String("Sandboxing disabled by user.")
                                || text.trimmed() == QLatin1String("No suitable graphics backend found")));
    if (remark && !tbv::Log::isOn())
        return;
    if (s_standardMessages)
        s_standardMessages(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

} // namespace

std::unique_ptr<QCoreApplication> makeWebApplication(int &argc, char **argv)
{
    s_standardMessages = qInstallMessageHandler(&quietEngineMessages);
    // The engine's sandbox cannot run as root; without a GPU it draws in software.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY")
        && !qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    tbv::web::registerWebSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return std::make_unique<QApplication>(argc, argv);
}

bool openWebToolData(const QString &dir, bool showsFile, WebToolData &data, QString *error)
{
    DataPlace place;
    if (dir.isEmpty() && showsFile) {
        data.temporary = std::make_unique<QTemporaryDir>();
        if (!data.temporary->isValid()) {
            *error = QStringLiteral("cannot make a temporary data folder");
            return false;
        }
        place = dataPlace(data.temporary->path());
    } else {
        place = dataPlace(dir);
        if (const QString problem = dataFolderProblem(place.folder, showsFile); !problem.isEmpty()) {
            *error = problem;
            return false;
        }
    }
    data.folder = place.folder;
    data.defaults = std::make_unique<tbv::UserDefaults>(place.defaultsFile);
    data.root = startRootOver(place, QString(), error, data.defaults.get());
    return data.root != nullptr;
}

qint64 storeMessageFile(const WebToolData &data, const QString &file, QString *error)
{
    // Bytes that are no message are neither stored nor shown, as emit refuses them.
    if (const QString problem = messageFileProblem(file); !problem.isEmpty()) {
        *error = QStringLiteral("%1: %2").arg(file, problem);
        return 0;
    }
    tbv::sessions::LocalFolderSession::Services services;
    services.cache = data.root->sessionServices().cache;
    auto session = std::make_shared<tbv::sessions::LocalFolderSession>(std::make_shared<LocalAccount>(), services, false);
    tbv::sessions::TaskCommandRef c = session->folderCommand(
        tbv::kCommandAppend, {{QStringLiteral("mailbox"), QStringLiteral("tbvtool")},
                                   {QStringLiteral("messageAsRFC822File"), QFileInfo(file).absoluteFilePath()}});
    waitFor(c);
    const qint64 id = c->response().value(tbv::kKeyNewMessageID).toLongLong();
    session->sessionWillTerminate(true);
    if (c->error() != 0 || id <= 0) {
        *error = QStringLiteral("cannot store %1: %2").arg(file, tbv::sessionFailureText(c->error(), c->errorMessage()));
        return 0;
    }
    if (!data.temporary) {
        std::fprintf(stdout, "stored as message %lld in %s\n", static_cast<long long>(id), qPrintable(data.folder));
        std::fflush(stdout);
    }
    return id;
}

} // namespace tbvtool
