#include "tools/support/WebTool.h"

#include "tools/support/SessionTool.h"
#include "tools/support/ToolAccount.h"

#include "core/AccountTypes.h"
#include "core/SessionCommands.h"
#include "sessions/LocalFolderSession.h"
#include "sessions/SessionAccount.h"
#include "web/WebSchemes.h"

#include <QApplication>
#include <QFileInfo>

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

std::unique_ptr<QCoreApplication> makeWebApplication(int &argc, char **argv)
{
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

bool openWebToolData(const QString &dir, WebToolData &data, QString *error)
{
    if (dir.isEmpty()) {
        data.temporary = std::make_unique<QTemporaryDir>();
        if (!data.temporary->isValid()) {
            *error = QStringLiteral("cannot make a temporary data folder");
            return false;
        }
        data.folder = data.temporary->path();
    } else {
        data.folder = dir;
    }
    data.root = startRootOver(data.folder, QString(), error);
    return data.root != nullptr;
}

qint64 storeMessageFile(const WebToolData &data, const QString &file, QString *error)
{
    if (!QFileInfo(file).isFile() || !QFileInfo(file).isReadable()) {
        *error = QStringLiteral("cannot read %1").arg(file);
        return 0;
    }
    tbv::sessions::LocalFolderSession::Services services;
    services.cache = data.root->sessionServices().cache;
    auto session = std::make_shared<tbv::sessions::LocalFolderSession>(std::make_shared<LocalAccount>(), services, false);
    tbv::sessions::TaskCommandRef c = session->folderCommand(
        QStringLiteral("append"), {{QStringLiteral("mailbox"), QStringLiteral("tbvtool")},
                                   {QStringLiteral("messageAsRFC822File"), QFileInfo(file).absoluteFilePath()}});
    waitFor(c);
    const qint64 id = c->response().value(tbv::kKeyNewMessageID).toLongLong();
    session->sessionWillTerminate(true);
    if (c->error() != 0 || id <= 0) {
        *error = QStringLiteral("cannot store %1 (%2)").arg(file).arg(c->error());
        return 0;
    }
    return id;
}

} // namespace tbvtool
