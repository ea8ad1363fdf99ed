// tbvtool fetch --imap URL --data DIR --message ID [--ca FILE]: fetches one message stored in
// DIR/messages.db (by a sync of the same account) through the account's session and the message
// cache, and prints its display HTML. The password comes as for sync.
#include "../support/ToolAccount.h"
#include "../tbvtool.h"

#include "app/CompositionRoot.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "sessions/AccountSession.h"
#include "sessions/SessionErrors.h"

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

QString argument(const QStringList &args, const QString &name)
{
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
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
    const QString urlText = argument(args, QStringLiteral("--imap"));
    const QString data = argument(args, QStringLiteral("--data"));
    bool idOk = false;
    const qint64 id = argument(args, QStringLiteral("--message")).toLongLong(&idOk);
    if (urlText.isEmpty() || data.isEmpty() || !idOk || id <= 0)
        return fail(QStringLiteral("usage: tbvtool fetch --imap URL --data DIR --message ID [--ca FILE]"));
    QString problem;
    const std::shared_ptr<tbvtool::ToolAccount> account = tbvtool::toolAccountFromURL(urlText, &problem);
    if (!account)
        return fail(problem);
    if (!QFileInfo::exists(QFileInfo(data).absoluteFilePath() + QStringLiteral("/messages.db")))
        return fail(QStringLiteral("no messages.db in %1: run tbvtool sync first").arg(data));

    app::CompositionRoot root(tbvtool::rootOptions(account, data, argument(args, QStringLiteral("--ca"))));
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

tbvtool::ToolCommand command("fetch", "--imap URL --data DIR --message ID [--ca FILE]\n"
                                      "  fetches a message stored by sync through its account's session and prints its\n"
                                      "  display HTML (ID: the message's row id in DIR/messages.db)",
                             fetch);

} // namespace
