// tamblevor-mail: the desktop application.
#include "app/WebMessageRenderer.h"
#include "web/WebSchemes.h"
#include "shell/ShellApplication.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>

int main(int argc, char *argv[])
{
    QStringList commandLine;
    for (int i = 0; i < argc; ++i)
        commandLine << QString::fromLocal8Bit(argv[i]);
    tbv::shell::ShellApplication::Options options;
    QString message;
    if (!tbv::shell::ShellApplication::parseCommandLine(commandLine, &options, &message)) {
        std::fprintf(stderr, "tamblevor-mail: %s\n", qPrintable(message));
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "tamblevor-mail: there is no display to open a window on (DISPLAY and WAYLAND_DISPLAY "
                             "are unset). Start it in a desktop session, or under Xvfb: xvfb-run -a make run\n");
        return 1;
    }

    // Before the application object: the web engine reads registered schemes only at its start.
    tbv::web::registerWebSchemes();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tamblevor Mail"));
    QApplication::setApplicationVersion(QStringLiteral(TBV_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Tamblevor"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tamblevor-mail"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("tamblevor-mail"), QIcon::fromTheme(QStringLiteral("mail-client"))));

    options.renderer = std::make_shared<tbv::app::WebMessageRenderer>();
    tbv::shell::ShellApplication shell(std::move(options));
    // A signal during start-up is served once the event loop runs, with the windows open.
    shell.installSignalHandlers();
    switch (shell.start()) {
    case tbv::shell::ShellApplication::Start::HandedOver:
        return 0;
    case tbv::shell::ShellApplication::Start::Failed:
        std::fprintf(stderr, "tamblevor-mail: %s\n", qPrintable(shell.error()));
        return 1;
    case tbv::shell::ShellApplication::Start::Running:
        break;
    }
    const int rc = QApplication::exec();
    shell.terminate();
    return rc;
}
