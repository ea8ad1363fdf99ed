// tbvtool local scan|import|mkdir|rename|rmdir --data DIR ...: the local-folders account of DIR
// run headless. Mailboxes are folders below DIR/LOCAL_Local%20Folders, messages are files in them.
//   scan                              reads the folders and files into messages.db, prints the mailboxes
//   import --folder PATH FILE...      stores each file as a message of PATH and prints its row id
//   mkdir PATH | rename OLD NEW | rmdir PATH
// Exit 0 done, 2 refused or failed (with the session's code and text).
#include "tools/tbvtool.h"
#include "tools/support/SessionTool.h"
#include "tools/support/ToolArguments.h"
#include "tools/support/ToolAccount.h"

#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "sessions/LocalFolderSession.h"
#include "sessions/SessionAccount.h"

#include <QFileInfo>
#include <QTextStream>

using namespace tbv;
using namespace tbv::sessions;

namespace {

const char *const kUsage =
    "scan|import|mkdir|rename|rmdir --data DIR [...]\n"
    "  the local folders of DIR (folders below DIR/LOCAL_Local%20Folders):\n"
    "    scan --data DIR                         reads folders and message files into DIR/messages.db\n"
    "    import --data DIR --folder PATH FILE... stores each FILE as a message of folder PATH (made\n"
    "                                            when missing) and prints the new row ids\n"
    "    mkdir --data DIR PATH                   makes folder PATH (\"a/b\": b inside a)\n"
    "    rename --data DIR OLD NEW               renames folder OLD (with its subfolders) to NEW\n"
    "    rmdir --data DIR PATH                   deletes folder PATH with its messages\n"
    "  PATH is relative to the local folders; no path may lead outside them, none names their root.\n"
    "  exit 0 done, 2 refused or failed";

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

int fail(const QString &text)
{
    QTextStream(stderr) << "tbvtool local: " << text << "\n";
    return 2;
}

int failed(const TaskCommandRef &c)
{
    return fail(QStringLiteral("%1 failed (%2)%3").arg(c->command()).arg(c->error())
                    .arg(c->errorMessage().isEmpty() ? QString() : QStringLiteral(": ") + c->errorMessage()));
}

int local(const QStringList &allArgs)
{
    QTextStream out(stdout);
    if (allArgs.isEmpty() || allArgs.contains(QStringLiteral("-h")) || allArgs.contains(QStringLiteral("--help"))) {
        if (allArgs.isEmpty())
            return fail(QStringLiteral("usage: tbvtool local ") + QLatin1String(kUsage));
        out << "usage: tbvtool local " << kUsage << "\n";
        return 0;
    }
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
    const int wanted = action == QLatin1String("rename") ? 2 : action == QLatin1String("import") ? -1 : action == QLatin1String("scan") ? 0 : 1;
    if ((wanted >= 0 && words.size() != wanted) || (wanted < 0 && words.isEmpty()))
        return fail(QStringLiteral("wrong number of arguments for %1").arg(action));
    const QString folder = options.value(QStringLiteral("--folder"));
    if (action == QLatin1String("import") && folder.isEmpty())
        return fail(QStringLiteral("import needs --folder PATH"));

    QString error;
    std::unique_ptr<tbv::app::CompositionRoot> root =
        tbvtool::startRootOver(options.value(QStringLiteral("--data")), QString(), &error);
    if (!root)
        return fail(error);
    LocalFolderSession::Services services;
    services.cache = root->sessionServices().cache;
    auto session = std::make_shared<LocalFolderSession>(std::make_shared<LocalAccount>(), services, false);
    int status = 0;
    auto run = [&](const QString &name, const QVariantMap &p) {
        TaskCommandRef c = session->folderCommand(name, p);
        if (!tbvtool::waitFor(c))
            status = failed(c);
        return c;
    };
    if (action == QLatin1String("scan")) {
        TaskCommandRef mailboxes = session->updateMailboxes();
        if (!tbvtool::waitFor(mailboxes))
            status = failed(mailboxes);
        tbv::SQLDatabase *db = tbv::openDB(tbv::MessagesDB);
        for (const auto &m : tbv::SQLMailbox::getMailboxesForAccount(-1, db)) {
            const QString path = m->url().toString().mid(session->account()->urlString().size());
            TaskCommandRef update = session->updateMessages(path);
            if (!tbvtool::waitFor(update))
                status = failed(update);
            out << path << "\t" << tbv::SQLMessage::getMessagesCountForMailbox(m->uid(), db) << "\n";
        }
    } else if (action == QLatin1String("import")) {
        for (const QString &file : words) {
            if (!QFileInfo(file).isFile() || !QFileInfo(file).isReadable()) {
                status = fail(QStringLiteral("cannot read %1").arg(file));
                continue;
            }
            TaskCommandRef c = run(QStringLiteral("append"), {{QStringLiteral("mailbox"), folder},
                                                             {QStringLiteral("messageAsRFC822File"), QFileInfo(file).absoluteFilePath()}});
            if (c->error() != 0)
                continue;
            const qint64 id = c->response().value(QStringLiteral("newMessageID")).toLongLong();
            if (id > 0)
                out << file << "\t" << id << "\n";
            else
                status = fail(QStringLiteral("%1 has no message header; stored as a file, no row").arg(file));
        }
    } else if (action == QLatin1String("mkdir")) {
        run(QStringLiteral("createfolder"), {{QStringLiteral("mailbox"), words[0]}});
    } else if (action == QLatin1String("rename")) {
        run(QStringLiteral("renamefolder"), {{QStringLiteral("mailbox"), words[0]}, {QStringLiteral("newname"), words[1]}});
    } else {
        run(QStringLiteral("deletefolder"), {{QStringLiteral("mailbox"), words[0]}});
    }
    out.flush();
    session->sessionWillTerminate(true);
    session.reset();
    root->stop();
    return status;
}

tbvtool::ToolCommand command("local", kUsage, local);

} // namespace
