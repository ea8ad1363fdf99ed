// tbvtool defer: defers messages (or cancels their deferment) through the shared session, headless.
//   defer --data DIR --seconds N [--until DATE] ID... [--account URL]... [--ca FILE]
// Prints the date and the done and failed counts; exit 0 all deferred, 1 some failed, 2 wrong usage.
#include "tools/tbvtool.h"
#include "tools/support/SharedTool.h"
#include "tools/support/ToolArguments.h"

#include "core/ErrorCodes.h"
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

const char *const kSynopsis = "[--data DIR] --seconds N [--until DATE] ID... [--account URL]... [--ca FILE]";
const char *const kHelp =
    "Defers messages: each is marked unread and moved to its account's Deferred mailbox until the date,\n"
    "then comes back to the Inbox. Prints \"until DATE\" (or \"cancelled\") and \"done N failed M\".\n"
    "\n"
    "  ID              a message's row id in DIR/messages.db\n"
    "  --data DIR      the data folder (default: the application's own; see tbvtool info)\n"
    "  --seconds N     seconds from now (1 or more), -1 tomorrow 08:00, -2 Monday of next week 08:00,\n"
    "                  -3 the first of next month 08:00, -100 cancels the deferment (back to the Inbox)\n"
    "  --until DATE    until that date, ISO 8601 such as 2027-01-31T09:30 (--seconds then left out or -4)\n"
    "  --account URL   the server of messages whose account DIR does not store (may be repeated; see\n"
    "                  tbvtool move --help)\n"
    "  --ca FILE       also trust the certificate authorities of this PEM file\n"
    "\n"
    "Exit status: 0 all deferred; 1 some failed (what and why on standard error); 2 a wrong command line.\n";

int defer(const QStringList &args)
{
    const QString command = QStringLiteral("defer");
    ToolArguments a;
    if (!a.parse(args, {{"--data"}, {"--ca"}, {"--seconds"}, {"--until"}, {"--account"}}))
        return usageError(command, a.error());
    const QStringList ids = a.plain();
    const QString data = a.value(QStringLiteral("--data")), ca = a.value(QStringLiteral("--ca")),
                  secondsText = a.value(QStringLiteral("--seconds")), untilText = a.value(QStringLiteral("--until"));
    const QStringList accounts = a.values(QStringLiteral("--account"));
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
        const DataPlace place = dataPlace(data);
        SharedToolEnvironment environment(place, ca);
        if (SQLDatabase *db = openDB(MessagesDB)) {
            for (qint64 id : rows) {
                tbv::Ref<SQLMessage> row = SQLMessage::getObjectWithUID(id, db);
                if (!row)
                    err << "tbvtool defer: no message " << id << " in " << place.folder << "\n";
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
            err << "tbvtool defer: " << sessionFailureText(c->error() ? c->error() : kErrorMove, c->errorMessage()) << "\n";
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
