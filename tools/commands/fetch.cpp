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

// The mailbox URL of a stored message, or an empty string.
QString mailboxURLOfMessage(qint64 id)
{
    SQLDatabase *db = openDB(MessagesDB);
    const tbv::Ref<SQLMessage> message = SQLMessage::getObjectWithUID(id, db);
    const tbv::Ref<SQLMailbox> mailbox = message.get() ? SQLMailbox::getObjectWithUID(message->mailbox(), db)
                                                       : tbv::Ref<SQLMailbox>();
    return mailbox.get() ? mailbox->url().toString() : QString();
}

int fetch(const QStringList &args)
{
    tbvtool::ToolArguments options;
    if (!options.parse(args, {{"--imap"}, {"--data"}, {"--message"}, {"--ca"}}))
        return tbvtool::usageError(QStringLiteral("fetch"), options.error());
    if (!options.plain().isEmpty())
        return tbvtool::usageError(QStringLiteral("fetch"), QStringLiteral("unexpected argument \"%1\"").arg(options.plain().first()));
    const QString urlText = options.value(QStringLiteral("--imap"));
    const QString data = options.value(QStringLiteral("--data"));
    bool idOk = false;
    const qint64 id = options.value(QStringLiteral("--message")).toLongLong(&idOk);
    if (urlText.isEmpty() || data.isEmpty() || !options.has(QStringLiteral("--message")))
        return tbvtool::usageError(QStringLiteral("fetch"), QStringLiteral("give --imap URL, --data FOLDER and --message ID"));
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

    const QString mailboxURL = mailboxURLOfMessage(id);
    if (mailboxURL.isEmpty())
        return fail(QStringLiteral("no message %1 in %2").arg(id).arg(data), 1);
    // The message's own account answers: the session map makes its session on first use.
    const AccountSession::Ptr session = AccountSession::sessionForURL(mailboxURL);
    if (!session)
        return fail(QStringLiteral("message %1 is in %2, not in an account of %3").arg(id).arg(mailboxURL, urlText), 1);
    const TaskCommandRef command = TaskCommand::createWithCommand(
        QStringLiteral("fetchmessage"), {{QStringLiteral("msguid"), id}, {QStringLiteral("repType"), 2}});
    session->pushCommand(command, kPriorityDefault, false);
    if (!tbvtool::waitFor(command))
        return fail(QStringLiteral("cannot fetch message %1: %2 (%3)")
                        .arg(id)
                        .arg(command->errorMessage().isEmpty() ? QStringLiteral("error") : command->errorMessage())
                        .arg(command->error()),
                    1);
    const QByteArray html = command->response().value(QStringLiteral("bodyText")).toString().toUtf8();
    std::fwrite(html.constData(), 1, size_t(html.size()), stdout);
    std::fflush(stdout);
    return 0;
}

tbvtool::ToolCommand command(
    "fetch", "--imap URL --data FOLDER --message ID [--ca FILE]",
    "Fetches one message that `tbvtool sync` stored in FOLDER/messages.db through its account's\n"
    "session and the message cache, and prints its display HTML.\n"
    "\n"
    "  --imap URL        the account, as for sync: imaps://USER@HOST[:PORT]/ or imap://USER@HOST[:PORT]/\n"
    "  --data FOLDER     the data folder a sync of the same account filled\n"
    "  --message ID      the message's row id in FOLDER/messages.db (1 or more)\n"
    "  --ca FILE         also trust the certificates of this PEM file, as for sync\n"
    "\n"
    "The password comes as for sync: TBV_PASSWORD, else the keychain.\n"
    "\n"
    "Exit status: 0 printed; 1 no such message or the fetch failed; 2 wrong arguments or no\n"
    "messages.db.",
    fetch);

} // namespace
