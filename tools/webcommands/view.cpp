// tbvtool view [--data DIR] (MESSAGE.eml | --message UID) [--quit-after MS]: opens a message viewer
// window on the display: toolbar, headers, the body under the display policy, banners, find bar.
// A file is first stored as a message of the local folders (of DIR, else of a temporary data folder)
// and its uid printed. The command ends when the last viewer closes.
#include "tools/support/WebTool.h"
#include "tools/tbvtool.h"
#include "tools/support/ToolArguments.h"

#include "views/message/MessagePaneManager.h"
#include "views/message/MessageViewerManager.h"
#include "models/Controllers.h"
#include "web/WebSchemes.h"

#include <QApplication>
#include <QTextStream>
#include <QTimer>

using namespace tbv::views;

namespace {

// Used for failures after the arguments have been accepted as well formed, so its default status
// differs from that of usageError.
int fail(const QString &text, int status = tbvtool::kExitFailed)
{
    QTextStream(stderr) << "tbvtool view: " << text << "\n";
    return status;
}

// Finds the message by uid, after storing it if a file was given, then opens one viewer and runs
// the event loop until that viewer closes. The viewer is owned here, not by the window system, and
// is destroyed before the shared controllers it may use.
int view(const QStringList &args)
{
    tbvtool::ToolArguments a;
    if (!a.parse(args, {{"--data"}, {"--message"}, {"--quit-after"}}))
        return tbvtool::usageError(QStringLiteral("view"), a.error());
    if (a.plain().size() > 1)
        return tbvtool::usageError(QStringLiteral("view"), QStringLiteral("unexpected argument \"%1\"").arg(a.plain().at(1)));
    const QString data = a.value(QStringLiteral("--data")), messageOption = a.value(QStringLiteral("--message")),
                  file = a.plain().value(0), quitAfter = a.value(QStringLiteral("--quit-after"));
    // Refuses both inputs together as well as neither: the two emptiness tests must differ.
    if (file.isEmpty() == messageOption.isEmpty())
        return tbvtool::usageError(QStringLiteral("view"), QStringLiteral("give a message file or --message UID"));
    qint64 uid = 0;
    if (!messageOption.isEmpty()) {
        bool ok = false;
        // Text that is not a number, or is too large for 64 bits, clears ok; 0 and negative ids
        // convert but are refused by the range test.
        uid = messageOption.toLongLong(&ok);
        if (!ok || uid <= 0)
            return tbvtool::usageError(QStringLiteral("view"), QStringLiteral("--message wants a row id above 0"));
    }
    // -1 means that no timer was asked for. 0 is a valid request and closes the window as soon as
    // the loop runs.
    int quitMs = -1;
    if (!quitAfter.isEmpty()) {
        bool ok = false;
        quitMs = quitAfter.toInt(&ok);
        if (!ok || quitMs < 0)
            return tbvtool::usageError(QStringLiteral("view"), QStringLiteral("--quit-after wants milliseconds"));
    }
    // Offscreen nobody can close the window, so without a timer the command would never end. The
    // test comes before the data folder is opened, so a refused run stores no message.
    if (QGuiApplication::platformName() == QLatin1String("offscreen") && quitMs < 0)
        return fail(QStringLiteral("no display (set DISPLAY, or give --quit-after for an offscreen run)"));

    tbvtool::WebToolData stack;
    QString error;
    if (!tbvtool::openWebToolData(data, !file.isEmpty(), stack, &error))
        return fail(error);
    if (!file.isEmpty()) {
        uid = tbvtool::storeMessageFile(stack, file, &error);
        if (uid == 0)
            return fail(error);
    }
    const tbv::TBVMessagePtr message = MessagePaneManager::messageForUID(uid);
    if (!message)
        return fail(QStringLiteral("there is no message %1").arg(uid));
    MessageViewerManager::registerWindowClass();
    std::unique_ptr<MessageViewerManager> viewer(MessageViewerManager::openMessagerViewerWithMessage(message));
    // The signal comes while the window is still closing. The zero timer puts the quit off until
    // control is back in the event loop, so the viewer is not destroyed in the middle of its own
    // close.
    QObject::connect(viewer.get(), &MessageViewerManager::windowWillClose, qApp, [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); });
    // Closes through the viewer, so a timed run ends by the same signal as a user's close. With
    // the viewer as context, the timer is dropped if the viewer goes first; the captured reference
    // holds because exec returns within this call.
    if (quitMs >= 0)
        QTimer::singleShot(quitMs, viewer.get(), [&viewer] { viewer->close(); });
    const int status = qApp->exec();
    // Destroyed by hand, since leaving it to the end of the scope would put it after the release
    // of the shared controllers.
    viewer.reset();
    tbv::releaseSharedControllers();
    // quit ends the loop with 0, so a normal close gives kExitOk; another loop result becomes the
    // general failure status.
    return status == 0 ? tbvtool::kExitOk : tbvtool::kExitFailed;
}

tbvtool::ToolApplication application("view", &tbvtool::makeWebApplication);
// view is stored as a pointer and called later; its own names, such as fail, stay private to the
// unnamed namespace, so the sibling commands can reuse them.
tbvtool::ToolCommand command(
    "view", "[--data DIR] (MESSAGE.eml | --message UID) [--quit-after MS]",
    "Opens a message viewer window on the display: toolbar, headers, the body as the message pane\n"
    "shows it (remote content blocked until allowed with the banner's button), find bar (Ctrl+F),\n"
    "view source (Ctrl+U), bigger and smaller text (Ctrl++, Ctrl+-). Ends when the window closes.\n"
    "\n"
    "  --data DIR       the data folder; without it a temporary one for a message file, the\n"
    "                   application's own for --message\n"
    "  MESSAGE.eml      a message file, first stored as a message of the local folders (its uid is printed)\n"
    "  --message UID    a message stored in the data folder's messages.db\n"
    "  --quit-after MS  closes the window after MS milliseconds (scripted runs)\n"
    "\n"
    "Needs a display (DISPLAY); QTWEBENGINE_DISABLE_SANDBOX=1 is set for you.\n"
    "Exit status: 0 shown and closed; 1 the message could not be found or stored; 2 wrong arguments.",
    view);

} // namespace
