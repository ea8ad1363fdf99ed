// tbvtool move | copy: messages or folders to another mailbox of any account, through the shared
// session, headless.
//   move|copy --data DIR --to URL (--messages ID... | --folders URL...) [--account URL]... [--ca FILE]
// Prints the done and failed counts; exit 0 when nothing failed, 1 when something did (the code and
// text on standard error), 2 for a wrong command line.
#include "tools/tbvtool.h"
#include "tools/support/SharedTool.h"

#include "core/ErrorCodes.h"
#include "core/SessionCommands.h"
#include "database/SQLDatabase.h"
#include "database/SQLMessage.h"
#include "sessions/SharedSession.h"

#include <QTextStream>

using namespace tbv;
using namespace tbvtool;

namespace {

const char *const kSynopsis = "--data DIR --to URL (--messages ID... | --folders URL...) [--account URL]... [--ca FILE]";
const char *const kHelp =
    "  Copies or moves messages (by messages.db row id) or folders (with their subfolders) of DIR to the\n"
    "  mailbox URL (for folders: a mailbox or an account's root), whatever the two accounts are.\n"
    "  URL: a mailbox of an account stored in DIR/defaults.plist, imap://user@host:port/PATH (STARTTLS),\n"
    "  imaps://user@host:port/PATH (SSL), or local://Local%20Folders/PATH. --account names the server of\n"
    "  messages whose account is not stored. Passwords: TBV_PASSWORD_<USER> (upper case, other characters\n"
    "  as \"_\"), TBV_PASSWORD, else the keychain. --ca FILE trusts that certificate authority too.\n"
    "  Prints \"done N failed M\"; exit 0 all done, 1 some failed (code and text on standard error).\n";

int run(const char *name, const QStringList &args)
{
    const QString command = QString::fromLatin1(name);
    const QStringList single{QStringLiteral("--data"), QStringLiteral("--to"), QStringLiteral("--ca")};
    const QStringList lists{QStringLiteral("--messages"), QStringLiteral("--folders"), QStringLiteral("--account")};
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (single.contains(args[i])) {
            if (++i >= args.size())
                return usageError(command, args[i - 1] + QStringLiteral(" needs a value"));
        } else if (lists.contains(args[i])) {
            if (optionValues(args, args[i]).isEmpty())
                return usageError(command, args[i] + QStringLiteral(" needs at least one value"));
            while (i + 1 < args.size() && !args[i + 1].startsWith(QLatin1String("--")))
                ++i;
        } else {
            return usageError(command, QStringLiteral("unknown argument \"%1\"").arg(args[i]));
        }
    }
    auto value = [&](const char *option) {
        const qsizetype i = args.indexOf(QLatin1String(option));
        return i >= 0 ? args.value(i + 1) : QString();
    };
    const QStringList messages = optionValues(args, QStringLiteral("--messages"));
    const QStringList folders = optionValues(args, QStringLiteral("--folders"));
    if (value("--to").isEmpty())
        return usageError(command, QStringLiteral("--to URL is required"));
    if (messages.isEmpty() == folders.isEmpty())
        return usageError(command, QStringLiteral("give either --messages ID... or --folders URL..."));
    QVariantList ids;
    for (const QString &m : messages) {
        bool ok = false;
        const qint64 id = m.toLongLong(&ok);
        if (!ok || id <= 0)
            return usageError(command, QStringLiteral("\"%1\" is not a message row id").arg(m));
        ids << id;
    }

    QTextStream err(stderr);
    try {
        SharedToolEnvironment environment(value("--data"), value("--ca"));
        const QStringList accounts = optionValues(args, QStringLiteral("--account"));
        const QString to = environment.mailboxURL(value("--to"));
        QStringList folderURLs;
        for (const QString &f : folders)
            folderURLs << environment.mailboxURL(f);
        // The accounts of the messages' mailboxes: stored, or made from the named servers.
        if (SQLDatabase *db = openDB(MessagesDB)) {
            for (const QVariant &id : ids) {
                tbv::Ref<SQLMessage> row = SQLMessage::getObjectWithUID(id.toLongLong(), db);
                if (!row)
                    err << "tbvtool " << command << ": no message " << id.toLongLong() << " in " << value("--data") << "\n";
                else if (!environment.ensureAccountForMailbox(row->mailbox(), accounts + QStringList{value("--to")}))
                    err << "tbvtool " << command << ": the account of message " << id.toLongLong()
                        << " is not stored in DIR: name its server with --account URL\n";
            }
            closeDB(db, false);
        }
        QVariantMap parameters{{kKeyIsCopy, qstrcmp(name, "copy") == 0}, {kKeyDestinationURL, to}};
        if (!folderURLs.isEmpty())
            parameters.insert(kKeyFolders, folderURLs);
        else
            parameters.insert(kKeyMessages, ids);
        sessions::TaskCommandRef c = sessions::SharedSession::copyMove(parameters, [](TaskCommand *) {});
        if (!c)
            throw SharedToolFailure{QStringLiteral("the shared session cannot start")};
        waitForCommand(c);
        const QVariantMap response = c->response();
        QTextStream(stdout) << "done " << response.value(kKeyDoneCount).toInt() << " failed "
                            << response.value(kKeyFailedCount).toInt() << "\n";
        if (c->error() != 0) {
            err << "tbvtool " << command << ": " << c->error() << " " << c->errorMessage() << "\n";
            return kExitFailed;
        }
        return kExitOk;
    } catch (const SharedToolFailure &failure) {
        err << "tbvtool " << command << ": " << failure.text << "\n";
        return kExitFailed;
    }
}

ToolCommand moveCommand("move", kSynopsis, kHelp, [](const QStringList &args) { return run("move", args); });
ToolCommand copyCommand("copy", kSynopsis, kHelp, [](const QStringList &args) { return run("copy", args); });

} // namespace
