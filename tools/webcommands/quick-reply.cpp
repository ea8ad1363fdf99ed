// tbvtool quick-reply [--data DIR] --message ID --text T [--reply-all] [--no-quote] [--template ID]
// [--ca FILE]: answers a stored message through the real quick-reply window, offscreen: the text
// typed, the check boxes set (the preferences keep their values), the template inserted after the
// text, then Send. The message's account (stored in DIR/defaults.plist) sends through its outgoing
// server, with the copy in its Sent mailbox. Exit status as for send: 0 sent, 3 sent but not copied,
// 2 not sent (what the window would have said goes to standard error).
#include "tools/support/ToolArguments.h"
#include "tools/support/WebTool.h"
#include "tools/tbvtool.h"

#include "app/CompositionRoot.h"
#include "compose/QuickReplyManager.h"
#include "compose/QuickReplyWindow.h"
#include "compose/TokenTextView.h"
#include "database/SQLDatabase.h"
#include "database/SQLMessage.h"
#include "models/Controllers.h"
#include "models/PasswordStore.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"
#include "shell/Alerts.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextStream>
#include <QTimer>

using namespace tbv;

namespace {

// The three values are the process's exit status. 3 is kept apart from 2 so that a calling script
// can tell an answer that has already gone out from one that has not, and does not send it twice.
constexpr int kExitSent = 0;
constexpr int kExitNotSent = 2;
constexpr int kExitNotCopied = 3;

// Returns the status as well as printing, so that a check can end the command with a single
// return. It serves the checks made before the window opens; later trouble reaches standard error
// through the alert handler.
int fail(const QString &text)
{
    QTextStream(stderr) << "tbvtool quick-reply: " << text << "\n";
    return kExitNotSent;
}

// Drives the window in one pass: check the arguments, start the root on the data folder, load the
// message, fill in the window, then run the event loop until the send has ended. The callbacks
// capture status and manager by reference, so they may run only while this call is on the stack.
int quickReply(const QStringList &args)
{
    tbvtool::ToolArguments a;
    if (!a.parse(args, {{"--data"}, {"--message"}, {"--text"}, {"--template"}, {"--ca"}, {"--reply-all", false},
                        {"--no-quote", false}}))
        return tbvtool::usageError(QStringLiteral("quick-reply"), a.error());
    if (!a.plain().isEmpty())
        return tbvtool::usageError(QStringLiteral("quick-reply"), QStringLiteral("unexpected argument \"%1\"").arg(a.plain().first()));
    bool ok = false;
    // A missing, non-numeric or overflowing id leaves ok false, so "12x" is refused here; "0"
    // converts, but fails the range test.
    const qint64 uid = a.value(QStringLiteral("--message")).toLongLong(&ok);
    if (!ok || uid <= 0)
        return tbvtool::usageError(QStringLiteral("quick-reply"), QStringLiteral("--message wants a row id above 0"));
    // 0 stands for "no template" from here on, which is why the option itself must be above 0.
    int templateID = 0;
    if (a.has(QStringLiteral("--template"))) {
        templateID = a.value(QStringLiteral("--template")).toInt(&ok);
        if (!ok || templateID <= 0)
            return tbvtool::usageError(QStringLiteral("quick-reply"), QStringLiteral("--template wants a template id"));
    }
    const QString text = a.value(QStringLiteral("--text"));
    // An empty answer is accepted when a template supplies the content.
    if (text.isEmpty() && templateID == 0)
        return tbvtool::usageError(QStringLiteral("quick-reply"), QStringLiteral("--text T (or --template ID) is required"));
    const tbvtool::DataPlace place = tbvtool::dataPlace(a.value(QStringLiteral("--data")));
    const QString data = place.folder;
    if (const QString problem = tbvtool::dataFolderProblem(data, false); !problem.isEmpty())
        return fail(problem);
    const QString ca = a.value(QStringLiteral("--ca"));
    if (!ca.isEmpty() && !QFileInfo(ca).isFile())
        return fail(QStringLiteral("--ca: cannot read %1").arg(ca));

    // The stored accounts with their sessions: the answered message's headers and quote come from
    // its account, the answer goes out through its outgoing server.
    tbv::UserDefaults defaults(place.defaultsFile);
    tbv::app::RootOptions options;
    options.dataFolder = data;
    // Only the address is handed over. defaults is declared before root and so is destroyed after
    // it.
    options.defaults = &defaults;
    options.extraCAFile = ca;
    options.lastLayer = tbv::app::Layer::Content;
    // An empty TBV_PASSWORD counts as unset and leaves the password store of the options alone.
    if (const QString password = qEnvironmentVariable("TBV_PASSWORD"); !password.isEmpty())
        options.overrides.passwords = std::make_shared<tbv::FixedPasswordStore>(password);
    tbv::app::CompositionRoot root(options);
    if (!root.start())
        return fail(QStringLiteral("cannot open the data folder %1: %2").arg(data, root.error()));

    SQLDatabase *db = openDB(MessagesDB);
    // A database that did not open and an id without a row both end as a null message, and so give
    // the same error below.
    const tbv::Ref<SQLMessage> row = db ? SQLMessage::getObjectWithUID(uid, db) : tbv::Ref<SQLMessage>();
    closeDB(db, false);
    const tbv::TBVMessagePtr message = row.get() ? tbv::TBVMessage::tbvMessageWithSQLMessage(row) : nullptr;
    if (!message)
        return fail(QStringLiteral("there is no message %1 in %2").arg(uid).arg(data));

    // Starts as "not sent", so a loop that ends without sendFinished, for instance after an alert,
    // still reports 2.
    int status = kExitNotSent;
    // A QPointer turns null when the manager is deleted, which lets the callbacks test whether it
    // still exists.
    QPointer<tbv::compose::QuickReplyManager> manager;
    // The window's sheets and alerts are told, and answered Cancel: nobody is there to try again.
    tbv::shell::Alerts::setHandlerForTesting([&](const tbv::shell::AlertRequest &alert) {
        QTextStream(stderr) << "tbvtool quick-reply: " << alert.messageText << ": " << alert.informativeText << "\n";
        // The zero timer lets the code that raised the alert receive its answer and finish first;
        // only then is isSending asked. If a send is still under way the loop goes on, and the
        // manager's own signals end it.
        QTimer::singleShot(0, qApp, [&] {
            if (!manager || !manager->isSending())
                qApp->quit();
        });
        return int(tbv::shell::AlertAlternateReturn);
    });
    manager = tbv::compose::QuickReplyManager::showReplyDialogForMessage(message);
    tbv::compose::QuickReplyWindow *window = manager->window();
    {
        // With signals blocked, setting the boxes does not run the slots tied to them, so the
        // stored preferences stay as they are. The blockers end with this scope, and the boxes
        // signal again afterwards.
        const QSignalBlocker replyAll(window->replyAll()), quote(window->quoteOriginalText());
        window->replyAll()->setChecked(a.has(QStringLiteral("--reply-all")));
        window->quoteOriginalText()->setChecked(!a.has(QStringLiteral("--no-quote")));
    }
    window->text()->setPlainText(text);
    // setPlainText leaves the cursor at the start of the text; without this move the template
    // would not land after the answer.
    window->text()->moveCursor(QTextCursor::End);
    if (templateID != 0)
        manager->selectSnippetWithTag(templateID);
    // Records the result without ending the loop; that is left to finished. A non-zero error gives
    // 3 when the message had already gone out, and 2 otherwise or when the manager is gone.
    QObject::connect(manager, &tbv::compose::QuickReplyManager::sendFinished, qApp, [&](int error) {
        status = error == 0 ? kExitSent : manager && manager->lastSendWentOut() ? kExitNotCopied : kExitNotSent;
    });
    QObject::connect(manager, &tbv::compose::QuickReplyManager::finished, qApp, [] { qApp->quit(); });
    // The send is queued so that it starts inside exec: a quit called before the loop runs has no
    // effect, and a send that ended at once would then leave the command waiting. Both signals are
    // connected by this time.
    QTimer::singleShot(0, window, [&] { manager->closeQuickReplySheet(window->sendButton()); });
    qApp->exec();
    if (status == kExitSent)
        QTextStream(stdout) << "sent\n";
    // The handler refers to locals of this call, so it is removed before they go out of scope.
    tbv::shell::Alerts::setHandlerForTesting({});
    // The manager goes while the root is still running, and the shared controllers are released
    // last. If it has already deleted itself the pointer is null, and deleting null does nothing.
    delete manager.data();
    tbv::beginShutdown();
    root.stop();
    tbv::releaseSharedControllers();
    return status;
}

const char *const kHelp =
    "Answers a stored message through the quick-reply window, run offscreen: the answer, then the\n"
    "template (its tokens filled from the message), the account's signature and the quoted message\n"
    "in the order of the CursorPlacement preference. The message's account (stored in DIR) sends it\n"
    "through its outgoing server and keeps a copy in its Sent mailbox.\n"
    "\n"
    "  --data DIR        the data folder: its messages.db and its account records (DIR/defaults.plist);\n"
    "                    default: the application's own (see tbvtool info)\n"
    "  --message ID      the message's row id in DIR/messages.db (required)\n"
    "  --text T          the answer (required unless --template is given)\n"
    "  --reply-all       copy the message's other recipients\n"
    "  --no-quote        leave the answered message out\n"
    "  --template ID     insert this template after the answer\n"
    "  --ca FILE         also trust the certificate authorities of this PEM file\n"
    "\n"
    "Passwords come from TBV_PASSWORD, else from the keychain.\n"
    "Exit status: 0 sent (and copied); 3 sent, but not copied; 2 not sent, or a wrong command line.";

// quickReply is reached through the pointer stored here; the object is built during static
// initialisation, before main.
tbvtool::ToolCommand command("quick-reply",
                             "[--data DIR] --message ID --text T [--reply-all] [--no-quote] [--template ID] [--ca FILE]",
                             kHelp, &quickReply);
// Takes the factory's address without calling it, so no application object is made during static
// initialisation.
tbvtool::ToolApplication application("quick-reply", &tbvtool::makeWebApplication);

} // namespace
