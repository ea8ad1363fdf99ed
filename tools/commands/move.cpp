// tbvtool move | copy: messages or folders to another mailbox of any account, through the shared
// session, headless.
//   move|copy --data DIR --to URL (--messages ID... | --folders URL...) [--account URL]... [--ca FILE]
// Prints the done and failed counts; exit 0 when nothing failed, 1 when something did (the code and
// text on standard error), 2 for a wrong command line.
#include "tools/tbvtool.h"
#include "tools/support/SharedTool.h"
#include "tools/support/ToolArguments.h"

#include "core/ErrorCodes.h"
#include "core/FolderLayoutKeys.h"
#include "core/SessionCommands.h"
#include "database/SQLDatabase.h"
#include "database/SQLMessage.h"
#include "sessions/SharedSession.h"

#include <QTextStream>

#include <algorithm>

using namespace tbv;
using namespace tbvtool;

namespace {

const char *const kSynopsis = "[--data DIR] --to URL (--messages ID... | --folders URL...) [--account URL]... [--ca FILE]";
const char *const kHelp =
    "Copies or moves messages or folders (with their subfolders) of the data folder DIR to a mailbox,\n"
    "whatever the two accounts are, and prints \"done N failed M\".\n"
    "\n"
    "  --data DIR          the data folder (default: the application's own; see tbvtool info)\n"
    "  --to URL            the destination: a mailbox (for folders also an account's root)\n"
    "  --messages ID...    the messages: their row ids in DIR/messages.db\n"
    "  --folders URL...    the folders (mailbox URLs); give either these or --messages\n"
    "  --account URL...    the servers of messages whose account DIR does not store\n"
    "  --ca FILE           also trust the certificate authorities of this PEM file\n"
    "\n"
    "URL: a mailbox of an account stored in DIR/defaults.plist, imap://USER@HOST[:PORT]/PATH (STARTTLS),\n"
    "imaps://USER@HOST[:PORT]/PATH (TLS from the start), or local://Local%20Folders/PATH. Passwords:\n"
    "TBV_PASSWORD_<USER> (the user upper-cased, other characters as \"_\"), TBV_PASSWORD, else the\n"
    "keychain.\n"
    "\n"
    "Exit status: 0 all done; 1 something failed (what and why on standard error); 2 a wrong command line.\n";

// One body serves both commands: name is "move" or "copy" and gives the prefix of the messages on
// standard error, the kKeyIsCopy flag and the verb of the report. The checks of the command line
// all stand before the try block, so a wrong one returns before the data folder is resolved or an
// environment is made.
int run(const char *name, const QStringList &args)
{
    const QString command = QString::fromLatin1(name);
    ToolArguments a;
    if (!a.parse(args, {{"--data"}, {"--to"}, {"--ca"}, {"--messages", OptionSpec::List}, {"--folders", OptionSpec::List},
                        {"--account", OptionSpec::List}}))
        return usageError(command, a.error());
    if (!a.plain().isEmpty())
        return usageError(command, QStringLiteral("unexpected argument \"%1\"").arg(a.plain().first()));
    auto value = [&](const char *option) { return a.value(QLatin1String(option)); };
    const QStringList messages = a.values(QStringLiteral("--messages"));
    const QStringList folders = a.values(QStringLiteral("--folders"));
    if (value("--to").isEmpty())
        return usageError(command, QStringLiteral("--to URL is required"));
    // Equal answers mean that neither list was given (true and true) or both were (false and
    // false). From here on exactly one of the two is filled, which the choice of parameters and
    // the failed count below rely on.
    if (messages.isEmpty() == folders.isEmpty())
        return usageError(command, QStringLiteral("give either --messages ID... or --folders URL..."));
    QVariantList ids;
    for (const QString &m : messages) {
        bool ok = false;
        const qint64 id = m.toLongLong(&ok);
        // ok is false for text such as "12a" and for a number too large for 64 bits; 0 and
        // negative numbers parse but are refused too. One bad id ends the run before anything is
        // copied or moved.
        if (!ok || id <= 0)
            return usageError(command, QStringLiteral("\"%1\" is not a message row id").arg(m));
        ids << id;
    }

    // Declared outside the try block so that the catch at the end can write to it.
    QTextStream err(stderr);
    try {
        const DataPlace place = dataPlace(value("--data"));
        // Declared before the command c in the same block, so it is destroyed after c, once the
        // response has been read.
        SharedToolEnvironment environment(place, value("--ca"));
        const QStringList accounts = a.values(QStringLiteral("--account"));
        const QString to = environment.mailboxURL(value("--to"));
        QStringList folderURLs;
        for (const QString &f : folders)
            folderURLs << environment.mailboxURL(f);
        // The accounts of the messages' mailboxes: stored, or made from the named servers.
        if (SQLDatabase *db = openDB(MessagesDB)) {
            // This pass reports but does not filter: an id without a row, or without a usable
            // account, stays in ids and still goes to the command, whose own result decides the
            // counts. With --folders the list is empty and nothing is looked up.
            for (const QVariant &id : ids) {
                // The row is needed for its mailbox, which tells the account. The --to URL is
                // offered next to the --account ones, so a message on the destination's server
                // needs no second mention of it.
                tbv::Ref<SQLMessage> row = SQLMessage::getObjectWithUID(id.toLongLong(), db);
                if (!row)
                    err << "tbvtool " << command << ": no message " << id.toLongLong() << " in " << place.folder << "\n";
                else if (!environment.ensureAccountForMailbox(row->mailbox(), accounts + QStringList{value("--to")}))
                    err << "tbvtool " << command << ": the account of message " << id.toLongLong()
                        << " is not stored in DIR: name its server with --account URL\n";
            }
            closeDB(db, false);
        }
        // qstrcmp gives 0 for equal text, so the flag is true for "copy" and false for "move".
        QVariantMap parameters{{kKeyIsCopy, qstrcmp(name, "copy") == 0}, {kKeyDestinationURL, to}};
        if (!folderURLs.isEmpty())
            parameters.insert(kKeyFolders, folderURLs);
        else
            parameters.insert(kKeyMessages, ids);
        // The callback is empty because the result is taken from c itself after waitForCommand.
        sessions::TaskCommandRef c = sessions::SharedSession::copyMove(parameters, [](TaskCommand *) {});
        if (!c)
            throw SharedToolFailure{QStringLiteral("the shared session cannot start")};
        waitForCommand(c);
        // To be read after the wait, not before. A key the response lacks converts to 0, an empty
        // map or an empty list, so a command that failed early needs no special case here.
        const QVariantMap response = c->response();
        const int done = response.value(kKeyDoneCount).toInt();
        // Not const, as an error may raise it: with 3 ids, 1 done and 0 reported as failed it
        // becomes max(0, 3 - 1) = 2. A larger count from the command itself is kept.
        int failed = response.value(kKeyFailedCount).toInt();
        // A destination out of reach fails the whole command before anything is counted: what was
        // asked for and not done has failed, rather than "failed 0" beside an error.
        if (c->error() != 0)
            failed = std::max(failed, int(folders.isEmpty() ? ids.size() : folders.size()) - done);
        QTextStream(stdout) << "done " << done << " failed " << failed << "\n";
        // Each message that did not go, with the server's words (or why the whole command failed);
        // the command's failure alone only where it names no message (folders).
        const QVariantMap reasons = response.value(kKeyFailedReasons).toMap();
        const QVariantList failedRows = response.value(kKeyFailedMessages).toList();
        const char *verb = qstrcmp(name, "copy") == 0 ? "copied" : "moved";
        for (const QVariant &row : failedRows) {
            // The reasons are keyed by the row id as decimal text, so row 42 is looked up as "42".
            // A row without its own reason gets the failure text of the whole command.
            QString why = reasons.value(QString::number(row.toLongLong())).toString();
            if (why.isEmpty())
                why = sessionFailureText(c->error(), c->errorMessage());
            err << "tbvtool " << command << ": message " << row.toLongLong() << " was not " << verb << ": " << why << "\n";
        }
        if (c->error() != 0) {
            // With rows listed, the lines above have already named what failed; without them this
            // is the one place where the reason appears.
            if (failedRows.isEmpty())
                err << "tbvtool " << command << ": " << sessionFailureText(c->error(), c->errorMessage()) << "\n";
            return kExitFailed;
        }
        return kExitOk;
    } catch (const SharedToolFailure &failure) {
        // Failures thrown while the place, the accounts or the session are set up end here, as one
        // line of text and exit status 1.
        err << "tbvtool " << command << ": " << failure.text << "\n";
        return kExitFailed;
    }
}

// The text handed to run must stay "move" or "copy" exactly, since run compares it to choose the
// operation.
ToolCommand moveCommand("move", kSynopsis, kHelp, [](const QStringList &args) { return run("move", args); });
ToolCommand copyCommand("copy", kSynopsis, kHelp, [](const QStringList &args) { return run("copy", args); });

} // namespace
