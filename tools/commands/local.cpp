// tbvtool local scan|import|mkdir|rename|rmdir [--data DIR] ...: the local-folders account of DIR
// run headless. Mailboxes are folders below DIR/LOCAL_Local%20Folders, messages are files in them.
//   scan                              reads the folders and files into messages.db, prints the mailboxes
//   import --folder PATH FILE...      stores each file as a message of PATH and prints its row id
//   mkdir PATH | rename OLD NEW | rmdir PATH
// Exit 0 done, 2 refused or failed (with the session's code and text).
#include "tools/tbvtool.h"
#include "tools/support/SessionTool.h"
#include "tools/support/ToolArguments.h"
#include "tools/support/ToolAccount.h"
#include "tools/support/MessageFiles.h"

#include "core/ErrorCodes.h"
#include "core/SessionCommands.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "sessions/LocalFolderSession.h"
#include "sessions/SessionAccount.h"

#include <QFileInfo>
#include <QTextStream>

#include <algorithm>

using namespace tbv;
using namespace tbv::sessions;

namespace {

// Runs one action on the local-folders account of a data folder and turns the outcome into printed
// rows and an exit status. local checks the command line, starts the application root over the
// folder, builds a LocalFolderSession on the root's cache, and waits for each command before it
// goes on. fail and failed print the reason and return 2. Once the session exists that value is
// kept in status, which later successes do not reset, so that control still reaches the shutdown
// at the end.
const char *const kSynopsis =
    "scan [--data DIR]\n"
    "import [--data DIR] --folder PATH FILE...\n"
    "mkdir [--data DIR] PATH\n"
    "rename [--data DIR] OLD NEW\n"
    "rmdir [--data DIR] PATH";
const char *const kHelp =
    "The local folders of the data folder DIR (folders below DIR/LOCAL_Local%20Folders, messages are\n"
    "files in them).\n"
    "\n"
    "scan    reads the folders and message files into DIR/messages.db and prints each folder with its\n"
    "        message count\n"
    "import  stores each FILE (a message: a header first) as a message of folder PATH, made when\n"
    "        missing, and prints FILE with the new row id\n"
    "mkdir   makes folder PATH (\"a/b\": b inside a)\n"
    "rename  renames folder OLD (with its subfolders) to NEW\n"
    "rmdir   deletes folder PATH with its messages\n"
    "\n"
    "  --data DIR      the data folder; mkdir and import make it when missing, the others need it;\n"
    "                  default: the application's own (see tbvtool info)\n"
    "  --folder PATH   import: the folder the messages go to\n"
    "\n"
    "PATH is relative to the local folders, its names separated by \"/\". A name may not be empty, \".\"\n"
    "or \"..\", start with \".\" (such folders are hidden) or hold an escaped \"/\"; no path names their\n"
    "root. Such paths are refused with the reason.\n"
    "\n"
    "Exit status: 0 done; 2 refused or failed (what and why on standard error), or a wrong command line.";

// Describes the one account that needs no server or login. Two values are relied on elsewhere:
// scan strips urlString from mailbox URLs, so its closing slash counts, and it asks the database
// for the mailboxes of account -1, which has to equal objectID.
struct LocalAccount : SessionAccount {
    QString urlString() const override { return QStringLiteral("local://Local%20Folders/"); }
    int accountType() const override { return kAccountTypeLocal; }
    int objectID() const override { return -1; }
    QString username() const override { return {}; }
    QString serverAddress() const override { return QStringLiteral("Local Folders"); }
    int serverPort() const override { return 0; }
    int secureConnectionType() const override { return kSecurityNone; }
    QString password() const override { return {}; }
};

// Returns the exit status as well as printing, so a caller can write "return fail(...)" or store
// the result in status.
int fail(const QString &text)
{
    QTextStream(stderr) << "tbvtool local: " << text << "\n";
    return 2;
}

// "ACTION WORDS: what failed and why (code)", on one line whatever the words hold.
int failed(const QString &what, const TaskCommandRef &c)
{
    // File and folder names may hold line breaks or tabs; each control character becomes "?", so a
    // name made of "a", a line feed and "b" shows as "a?b". Only the caller's words are changed,
    // not the session's text.
    QString shown = what;
    std::replace_if(shown.begin(), shown.end(), [](QChar ch) { return ch.category() == QChar::Other_Control; }, QChar(u'?'));
    return fail(QStringLiteral("%1: %2").arg(shown, sessionFailureText(c->error(), c->errorMessage())));
}

int local(const QStringList &allArgs)
{
    QTextStream out(stdout);
    if (allArgs.isEmpty())
        return tbvtool::usageError(QStringLiteral("local"), QStringLiteral("say scan, import, mkdir, rename or rmdir"));
    // A copy, because takeFirst removes the action and leaves just its options and words for the
    // parser.
    QStringList args = allArgs;
    const QString action = args.takeFirst();
    const QStringList actions{QStringLiteral("scan"), QStringLiteral("import"), QStringLiteral("mkdir"),
                              QStringLiteral("rename"), QStringLiteral("rmdir")};
    if (!actions.contains(action))
        return fail(QStringLiteral("unknown action \"%1\" (scan, import, mkdir, rename or rmdir)").arg(action));
    tbvtool::ToolArguments options;
    if (!options.parse(args, {{"--data"}, {"--folder"}}))
        return fail(options.error());
    const QStringList words = options.plain();
    // The number of plain words the action takes, with -1 for one or more: rename 2, import -1,
    // scan 0, mkdir and rmdir 1. The check below is what makes words[0] and words[1] valid further
    // down.
    const int wanted = action == QLatin1String("rename") ? 2 : action == QLatin1String("import") ? -1 : action == QLatin1String("scan") ? 0 : 1;
    if ((wanted >= 0 && words.size() != wanted) || (wanted < 0 && words.isEmpty()))
        return fail(QStringLiteral("wrong number of arguments for %1").arg(action));
    const QString folder = options.value(QStringLiteral("--folder"));
    if (action == QLatin1String("import") && folder.isEmpty())
        return fail(QStringLiteral("import needs --folder PATH"));

    // Only commands that make something may make the data folder; the others read what is there.
    const tbvtool::DataPlace place = tbvtool::dataPlace(options.value(QStringLiteral("--data")));
    if (action != QLatin1String("mkdir") && action != QLatin1String("import") && !QFileInfo(place.folder).isDir())
        return fail(QStringLiteral("there is no data folder %1").arg(place.folder));
    QString error;
    // A null root means the start failed, with the reason in error. Nothing has to be shut down at
    // that point, so returning directly is fine; after it, failures go into status.
    std::unique_ptr<tbv::app::CompositionRoot> root = tbvtool::startRootOver(place, QString(), &error);
    if (!root)
        return fail(error);
    LocalFolderSession::Services services;
    services.cache = root->sessionServices().cache;
    auto session = std::make_shared<LocalFolderSession>(std::make_shared<LocalAccount>(), services, false);
    int status = 0;
    // Used by the actions that change something: sends a folder command, waits for it, and records
    // a failure. The command is returned even then, because import reads its error and response.
    auto run = [&](const QString &name, const QVariantMap &p, const QString &what) {
        TaskCommandRef c = session->folderCommand(name, p);
        if (!tbvtool::waitFor(c))
            status = failed(what, c);
        return c;
    };
    if (action == QLatin1String("scan")) {
        // The folders are read first, since the loop below walks the mailbox rows in the database.
        // A failure here is recorded, and the rows that exist are still scanned and printed.
        TaskCommandRef mailboxes = session->updateMailboxes();
        if (!tbvtool::waitFor(mailboxes))
            status = failed(QStringLiteral("scan"), mailboxes);
        tbv::SQLDatabase *db = tbv::openDB(tbv::MessagesDB);
        for (const auto &m : tbv::SQLMailbox::getMailboxesForAccount(-1, db)) {
            const QString path = m->url().toString().mid(session->account()->urlString().size());
            TaskCommandRef update = session->updateMessages(path);
            if (!tbvtool::waitFor(update))
                status = failed(QStringLiteral("scan ") + path, update);
            // Counted after the update has been waited for, so messages found by this scan are
            // included. The row is printed even if that update failed.
            out << path << "\t" << tbv::SQLMessage::getMessagesCountForMailbox(m->uid(), db) << "\n";
        }
    } else if (action == QLatin1String("import")) {
        for (const QString &file : words) {
            // What is not a message is never stored: it would sit in the folder as a file without a row.
            if (const QString problem = tbvtool::messageFileProblem(file); !problem.isEmpty()) {
                // A file that is refused does not stop the import; the remaining files are tried
                // and the exit status stays 2.
                status = fail(QStringLiteral("%1: %2").arg(file, problem));
                continue;
            }
            // The path is made absolute so that it does not depend on the working directory once
            // the session has it.
            TaskCommandRef c = run(kCommandAppend, {{QStringLiteral("mailbox"), folder},
                                                             {QStringLiteral("messageAsRFC822File"), QFileInfo(file).absoluteFilePath()}},
                                   QStringLiteral("import ") + file);
            // run has already printed the reason and set status, so only the row output is left
            // out.
            if (c->error() != 0)
                continue;
            // A response without this key yields 0, because an invalid QVariant converts to 0.
            // That leads to the "no row" message below and counts as a failure, although the
            // command itself succeeded.
            const qint64 id = c->response().value(QStringLiteral("newMessageID")).toLongLong();
            if (id > 0)
                out << file << "\t" << id << "\n";
            else
                status = fail(QStringLiteral("%1 has no message header; stored as a file, no row").arg(file));
        }
    } else if (action == QLatin1String("mkdir")) {
        run(kCommandCreateFolder, {{QStringLiteral("mailbox"), words[0]}}, QStringLiteral("mkdir ") + words[0]);
    } else if (action == QLatin1String("rename")) {
        run(kCommandRenameFolder, {{QStringLiteral("mailbox"), words[0]}, {QStringLiteral("newname"), words[1]}},
            QStringLiteral("rename ") + words[0]);
    } else {
        // Only rmdir can arrive here, as other names were turned away by the check against
        // actions.
        run(kCommandDeleteFolder, {{QStringLiteral("mailbox"), words[0]}}, QStringLiteral("rmdir ") + words[0]);
    }
    // Puts the printed rows out now, so they do not wait for the shutdown below.
    out.flush();
    // The order matters: the session works on the root's cache, so it is ended and the tool's
    // reference dropped before the root stops.
    session->sessionWillTerminate(true);
    session.reset();
    root->stop();
    return status;
}

tbvtool::ToolCommand command("local", kSynopsis, kHelp, local);

} // namespace
