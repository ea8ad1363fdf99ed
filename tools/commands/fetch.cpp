// tbvtool fetch --imap URL --data DIR --message ID [--ca FILE]: fetches one message stored in
// DIR/messages.db (by a sync of the same account) through the account's session and the message
// cache, and prints its display HTML. The password comes as for sync.
#include "tools/support/ToolAccount.h"
#include "tools/support/ToolArguments.h"
#include "tools/tbvtool.h"

#include "app/CompositionRoot.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "sessions/AccountSession.h"
#include "core/ErrorCodes.h"
#include "core/SessionCommands.h"

#include <QFileInfo>
#include <QTextStream>

#include <cstdio>

using namespace tbv;
using namespace tbv::sessions;

namespace {

int fail(const QString &text, int status = 2)
{
    QTextStream(stderr) << "tbvtool fetch: " << text << "\n";
    return status;
}

// The mailbox URL of a stored message and the message's own URL (as the message pages name it,
// so that the HTML's part and picture links are whole), or empty strings.
std::pair<QString, QString> urlsOfMessage(qint64 id)
{
    SQLDatabase *db = openDB(MessagesDB);
    const tbv::Ref<SQLMessage> message = SQLMessage::getObjectWithUID(id, db);
    const tbv::Ref<SQLMailbox> mailbox = message.get() ? SQLMailbox::getObjectWithUID(message->mailbox(), db)
                                                       : tbv::Ref<SQLMailbox>();
    if (!mailbox.get())
        return {};
    return {mailbox->url().toString(), QStringLiteral("x-tbv-message://%1?message=%2&remote=%3")
                                           .arg(mailbox->account()).arg(id).arg(message->remoteID())};
}

int fetch(const QStringList &args)
{
    tbvtool::ToolArguments options;
    if (!options.parse(args, {{"--imap"}, {"--data"}, {"--message"}, {"--ca"}}))
        return tbvtool::usageError(QStringLiteral("fetch"), options.error());
    if (!options.plain().isEmpty())
        return tbvtool::usageError(QStringLiteral("fetch"), QStringLiteral("unexpected argument \"%1\"").arg(options.plain().first()));
    const QString urlText = options.value(QStringLiteral("--imap"));
    const QString data = tbvtool::dataPlace(options.value(QStringLiteral("--data"))).folder;
    bool idOk = false;
    const qint64 id = options.value(QStringLiteral("--message")).toLongLong(&idOk);
    if (urlText.isEmpty() || !options.has(QStringLiteral("--message")))
        return tbvtool::usageError(QStringLiteral("fetch"), QStringLiteral("give --imap URL and --message ID"));
    if (!idOk || id <= 0)
        return tbvtool::usageError(QStringLiteral("fetch"), QStringLiteral("--message wants a row id above 0"));
    QString problem;
    const std::shared_ptr<tbvtool::ToolAccount> account = tbvtool::toolAccountFromURL(urlText, &problem);
    if (!account)
        return fail(problem);
    const QString ca = options.value(QStringLiteral("--ca"));
    if (!tbvtool::checkCAFile(ca, &problem))
        return fail(problem);
    if (!QFileInfo::exists(QFileInfo(data).absoluteFilePath() + QStringLiteral("/messages.db")))
        return fail(QStringLiteral("no messages.db in %1: run tbvtool sync first").arg(data));

    app::CompositionRoot root(tbvtool::rootOptions(account, data, ca));
    if (!tbvtool::startWithPassword(root, *account, &problem))
        return fail(problem);

    const auto [mailboxURL, messageURL] = urlsOfMessage(id);
    if (mailboxURL.isEmpty())
        return fail(QStringLiteral("no message %1 in %2").arg(id).arg(data), 1);
    // The message's own account answers: the session map makes its session on first use.
    const AccountSession::Ptr session = AccountSession::sessionForURL(mailboxURL);
    if (!session)
        return fail(QStringLiteral("message %1 is in %2, not in an account of %3").arg(id).arg(mailboxURL, urlText), 1);
    const TaskCommandRef command = TaskCommand::createWithCommand(
        kCommandFetchMessage, {{QStringLiteral("msguid"), id}, {QStringLiteral("repType"), 2},
                                         {kKeyMessageURL, messageURL}});
    session->pushCommand(command, kPriorityDefault, false);
    if (!tbvtool::waitFor(command))
        return fail(QStringLiteral("cannot fetch message %1: %2").arg(QString::number(id), sessionFailureText(command->error(), command->errorMessage())),
                    1);
    const QByteArray html = command->response().value(QStringLiteral("bodyText")).toString().toUtf8();
    std::fwrite(html.constData(), 1, size_t(html.size()), stdout);
    std::fflush(stdout);
    return 0;
}

tbvtool::ToolCommand command(
    "fetch", "--imap URL [--data FOLDER] --message ID [--ca FILE]",
    "Prints the display HTML of one message that `tbvtool sync` stored in FOLDER/messages.db, as the\n"
    "message pane shows it: through its account's session and the message cache. A message whose\n"
    "text the cache holds already is printed from there without reaching the server (so a wrong\n"
    "password or a silent server go unnoticed); one that it lacks is fetched from the server. Links\n"
    "to its parts and pictures are whole x-tbv-message: URLs.\n"
    "\n"
    "  --imap URL        the account, as for sync: imaps://USER@HOST[:PORT]/ or imap://USER@HOST[:PORT]/\n"
    "  --data FOLDER     the data folder a sync of the same account filled (default: the\n"
    "                    application's own; see tbvtool info)\n"
    "  --message ID      the message's row id in FOLDER/messages.db (1 or more)\n"
    "  --ca FILE         also trust the certificates of this PEM file, as for sync\n"
    "\n"
    "The password comes as for sync: TBV_PASSWORD, else the keychain.\n"
    "\n"
    "Exit status: 0 printed; 1 no such message or the fetch failed; 2 wrong arguments or no\n"
    "messages.db.",
    fetch);

} // namespace
