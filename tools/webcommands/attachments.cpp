// tbvtool attachments [--save DIR] [--data DIR] MESSAGE.eml: stores a message file as a message of
// the local folders, shows it in a message page and lists what the attachment plug-in draws for each
// attachment (title, tool tip); --save DIR saves each one through the plug-in, DIR answering its save
// panel.
#include "tools/support/WebTool.h"
#include "tools/tbvtool.h"
#include "tools/support/ToolArguments.h"

#include "web/MessagePage.h"
#include "web/MessageProtocol.h"
#include "web/PluginHost.h"

#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

using namespace tbv::web;

namespace {

// Hands the status back so that a caller can report and leave in one statement. The text goes to
// standard error, which keeps the listing on standard output free of messages. A bad --save folder
// passes kExitUsage; the other callers take the default of 1.
int fail(const QString &text, int status = tbvtool::kExitFailed)
{
    QTextStream(stderr) << "tbvtool attachments: " << text << "\n";
    return status;
}

// Runs the event loop until done() holds or ms have passed. done() is asked once more after the
// loop, so a condition met during the last slice still counts; false means that the time ran out
// first.
template <class Done> bool pump(Done done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

int attachments(const QStringList &args)
{
    tbvtool::ToolArguments a;
    if (!a.parse(args, {{"--save"}, {"--data"}}))
        return tbvtool::usageError(QStringLiteral("attachments"), a.error());
    // One plain argument is the message file, so the complaint names the second: "a.eml b.eml"
    // reports b.eml.
    if (a.plain().size() > 1)
        return tbvtool::usageError(QStringLiteral("attachments"), QStringLiteral("unexpected argument \"%1\"").arg(a.plain().at(1)));
    // value(0) yields an empty string when there is no plain argument, which the next test turns
    // into a usage error.
    const QString saveDir = a.value(QStringLiteral("--save")), data = a.value(QStringLiteral("--data")),
                  file = a.plain().value(0);
    if (file.isEmpty())
        return tbvtool::usageError(QStringLiteral("attachments"), QStringLiteral("give a message file"));
    // Checked before the data is opened, so a mistyped folder stores no message.
    if (!saveDir.isEmpty() && !QFileInfo(saveDir).isDir())
        return fail(QStringLiteral("--save: %1 is not a folder").arg(saveDir), tbvtool::kExitUsage);

    // Declared ahead of the page, so it is destroyed after it.
    tbvtool::WebToolData stack;
    QString error;
    if (!tbvtool::openWebToolData(data, true, stack, &error))
        return fail(error);
    const qint64 uid = tbvtool::storeMessageFile(stack, file, &error);
    if (uid == 0)
        return fail(error);
    QTextStream out(stdout);

    tbv::SQLDatabase *db = tbv::openDB(tbv::MessagesDB);
    const tbv::Ref<tbv::SQLMessage> row = tbv::SQLMessage::getObjectWithUID(uid, db);
    const tbv::Ref<tbv::SQLMailbox> mailbox = row.get() ? tbv::SQLMailbox::getObjectWithUID(row->mailbox(), db) : tbv::Ref<tbv::SQLMailbox>();
    // Covers a missing row as well, because the mailbox is looked up only when the row was found.
    // Past this point row can be dereferenced.
    if (!mailbox.get())
        return fail(QStringLiteral("message %1 has no mailbox").arg(uid));

    int alerts = 0;
    PluginHost::setAlertHandler([&alerts](const QString &, const QString &text) {
        ++alerts;
        QTextStream(stderr) << "tbvtool attachments: " << text << "\n";
    });
    // With --save out, an attachment offered as a.pdf is answered with out/a.pdf, and no panel has
    // to be shown.
    PluginHost::setSavePanel([saveDir](const QString &, const QString &name) { return QDir(saveDir).filePath(name); });
    MessagePage page;
    // finished ends the wait and loaded tells how it ended. The signal is connected before
    // showMessage() starts the load, so an early end is not missed.
    bool finished = false, loaded = false;
    QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool ok) {
        finished = true;
        loaded = ok;
    });
    page.showMessage(MessageProtocol::messageURL(mailbox->account(), uid, row->remoteID()));
    if (!pump([&] { return finished; }, 60000) || !loaded)
        return fail(QStringLiteral("message %1 did not load").arg(uid));
    // A finished load is not enough: the tokens listed below are read only once the page reports
    // its plug-in objects ready, which has its own limit of 10 s.
    if (!pump([&] { return page.pluginsReady(); }, 10000))
        return fail(QStringLiteral("the plug-in objects of message %1 were not set up").arg(uid));
    PluginHost *host = page.pluginHost();
    for (const QString &token : host->tokens()) {
        // Line breaks in a tool tip become " | ", so that each attachment stays on one line of
        // output.
        const QVariantMap shown = host->view(token)->presentation();
        out << shown.value(QStringLiteral("title")).toString() << "\t"
            << shown.value(QStringLiteral("toolTip")).toString().replace(u'\n', QStringLiteral(" | ")) << "\n";
        if (!saveDir.isEmpty())
            host->perform(token, QStringLiteral("save"));
    }
    // Loads can still be pending after the loop, and they need the event loop to go on. Alerts
    // raised meanwhile are counted before the exit status is chosen.
    pump([&] { return host->pendingLoads() == 0; }, 60000);
    out.flush();
    PluginHost::setSavePanel({});
    PluginHost::setAlertHandler({});
    // One alert is enough for status 1, even when the whole listing was printed.
    return alerts ? tbvtool::kExitFailed : tbvtool::kExitOk;
}

tbvtool::ToolApplication application("attachments", &tbvtool::makeWebApplication);
tbvtool::ToolCommand command(
    "attachments", "[--save DIR] [--data DIR] MESSAGE.eml",
    "Stores a message file as a message of the local folders (of --data DIR, else of a temporary data\n"
    "folder; its uid is printed), shows it in a message page and prints, for each attachment the\n"
    "attachment plug-in draws, its title and tool tip (one line each, tab between).\n"
    "\n"
    "  --save DIR   also save every attachment through the plug-in, DIR answering its save panel (names\n"
    "               are made safe and never replace a file)\n"
    "  --data DIR   the data folder (default: a temporary one)\n"
    "\n"
    "Exit status: 0 done; 1 the message could not be stored or shown, or a save failed; 2 wrong arguments.",
    attachments);

} // namespace
