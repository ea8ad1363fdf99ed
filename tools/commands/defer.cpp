// tbvtool defer: defers messages (or cancels their deferment) through the shared session, headless.
//   defer --data DIR --seconds N [--until DATE] ID... [--account URL]... [--ca FILE]
// Prints the date and the done and failed counts; exit 0 all deferred, 1 some failed, 2 wrong usage.
#include "tools/tbvtool.h"
#include "tools/support/SharedTool.h"

#include "core/SessionCommands.h"
#include "database/SQLDatabase.h"
#include "database/SQLMessage.h"
#include "sessions/RemoteImapCommandManager.h"
#include "sessions/SharedSession.h"

#include <QDateTime>
#include <QTextStream>

using namespace tbv;
using namespace tbvtool;

namespace {

const char *const kSynopsis = "--data DIR --seconds N [--until DATE] ID... [--account URL]... [--ca FILE]";
const char *const kHelp =
    "  Defers the messages (messages.db row ids of DIR): each is marked unread and moved to its account's\n"
    "  Deferred mailbox until the date. N: seconds from now (1 or more), -1 tomorrow 08:00, -2 Monday of\n"
    "  next week 08:00, -3 the first of next month 08:00, -100 cancels the deferment (back to the Inbox).\n"
    "  --until DATE (ISO 8601, e.g. 2027-01-31T09:30) defers until that date (N may then be left out or -4).\n"
    "  --account names the server of messages whose account is not stored (see tbvtool move -h).\n"
    "  Prints \"until DATE\" and \"done N failed M\"; exit 0 all done, 1 some failed.\n";

int defer(const QStringList &args)
{
    const QString command = QStringLiteral("defer");
    QStringList ids;
    QString data, ca, secondsText, untilText;
    QStringList accounts;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        QString *target = a == QLatin1String("--data") ? &data : a == QLatin1String("--ca") ? &ca
                        : a == QLatin1String("--seconds") ? &secondsText : a == QLatin1String("--until") ? &untilText
                                                                                                            : nullptr;
        if (target || a == QLatin1String("--account")) {
            if (++i >= args.size())
                return usageError(command, a + QStringLiteral(" needs a value"));
            if (target)
                *target = args[i];
            else
                accounts << args[i];
        } else if (a.startsWith(QLatin1String("--"))) {
            return usageError(command, QStringLiteral("unknown option \"%1\"").arg(a));
        } else {
            ids << a;
        }
    }
    bool ok = false;
    int seconds = secondsText.isEmpty() ? -4 : secondsText.toInt(&ok);
    if (!secondsText.isEmpty() && !ok)
        return usageError(command, QStringLiteral("--seconds wants a number"));
    QDateTime until;
    if (!untilText.isEmpty()) {
        until = QDateTime::fromString(untilText, Qt::ISODate);
        if (!until.isValid())
            return usageError(command, QStringLiteral("--until wants an ISO 8601 date, not \"%1\"").arg(untilText));
        if (seconds != -4)
            return usageError(command, QStringLiteral("--until goes with --seconds -4 or none"));
    } else if (secondsText.isEmpty()) {
        return usageError(command, QStringLiteral("--seconds N or --until DATE is required"));
    }
    if (seconds != -100 && seconds != -4 && !sessions::SharedSession::deferralDate(seconds, QDateTime::currentDateTime()).isValid())
        return usageError(command, QStringLiteral("--seconds: %1 is not a deferral").arg(seconds));
    if (ids.isEmpty())
        return usageError(command, QStringLiteral("name at least one message row id"));
    QList<qint64> rows;
    for (const QString &id : ids) {
        const qint64 row = id.toLongLong(&ok);
        if (!ok || row <= 0)
            return usageError(command, QStringLiteral("\"%1\" is not a message row id").arg(id));
        rows << row;
    }

    QTextStream err(stderr);
    try {
        SharedToolEnvironment environment(data, ca);
        if (SQLDatabase *db = openDB(MessagesDB)) {
            for (qint64 id : rows) {
                tbv::Ref<SQLMessage> row = SQLMessage::getObjectWithUID(id, db);
                if (!row)
                    err << "tbvtool defer: no message " << id << " in " << data << "\n";
                else if (!environment.ensureAccountForMailbox(row->mailbox(), accounts))
                    err << "tbvtool defer: the account of message " << id
                        << " is not stored in DIR: name its server with --account URL\n";
            }
            closeDB(db, false);
        }
        const QDateTime date = sessions::SharedSession::deferralDate(seconds, QDateTime::currentDateTime(), until);
        sessions::TaskCommandRef c = sessions::SharedSession::deferMessages(rows, seconds, until, [](TaskCommand *) {});
        if (!c)
            throw SharedToolFailure{QStringLiteral("the shared session cannot start")};
        waitForCommand(c);
        // The moves the deferral queued on the shared session run before this marker completes.
        std::shared_ptr<sessions::SharedSession> shared = sessions::SharedSession::startSharedSession();
        sessions::TaskCommandRef marker = shared->newCommand(QStringLiteral("flush"), {}, [](TaskCommand *) {});
        shared->pushCommand(marker, kPriorityDefault, false);
        waitForCommand(marker);
        // The other installations' notices are written on the accounts' sessions: done before exit.
        sessions::RemoteImapCommandManager::waitForPendingWrites(60000);
        if (seconds == -100)
            QTextStream(stdout) << "cancelled\n";
        else
            QTextStream(stdout) << "until " << date.toString(Qt::ISODate) << "\n";
        const QVariantMap response = c->response();
        QTextStream(stdout) << "done " << response.value(kKeyDoneCount).toInt() << " failed "
                            << response.value(kKeyFailedCount).toInt() << "\n";
        if (response.value(kKeyFailedCount).toInt() > 0 || c->error() != 0) {
            err << "tbvtool defer: " << c->errorMessage() << "\n";
            return kExitFailed;
        }
        return kExitOk;
    } catch (const SharedToolFailure &failure) {
        err << "tbvtool defer: " << failure.text << "\n";
        return kExitFailed;
    }
}

ToolCommand deferCommand("defer", kSynopsis, kHelp, defer);

} // namespace
