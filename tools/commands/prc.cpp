// tbvtool prc: replays what other installations of an IMAP account left in its hidden mailbox
// ".TBVSync" (tag changes, deferrals) into a data folder, and prints how many commands were
// replayed, skipped (written here, unknown or without effect) and refused (no valid mac).
#include "tools/support/ModelEnvironment.h"
#include "tools/support/ToolArguments.h"
#include "tools/tbvtool.h"

#include "core/ErrorCodes.h"
#include "core/SessionCommands.h"
#include "models/TagsManager.h"
#include "sessions/AccountSession.h"
#include "sessions/RemoteImapCommandManager.h"

#include <QTextStream>

using namespace tbv;

namespace {

int fail(const QString &text)
{
    QTextStream(stderr) << "tbvtool prc: " << text << "\n";
    return tbvtool::kExitFailed;
}

// Runs one session command and waits for its completion on the main thread.
std::optional<SessionCommandResult> run(const std::function<void(SessionCompletion)> &push)
{
    std::optional<SessionCommandResult> result;
    push([&result](const SessionCommandResult &r) { result = r; });
    tbvtool::pumpEventsUntil([&] { return result.has_value(); }, 120000);
    return result;
}

// What failed and why, in words, with the code; a command that never completed ran out of time.
QString why(const std::optional<SessionCommandResult> &result)
{
    return result ? sessionFailureText(result->errorCode, result->errorMessage) : QStringLiteral("no answer in time");
}

int prc(const QStringList &args)
{
    tbvtool::ToolArguments a;
    if (!a.parse(args, {{"--data"}, {"--account"}, {"--ca"}, {"--expire", false}}))
        return tbvtool::usageError(QStringLiteral("prc"), a.error());
    if (!a.plain().isEmpty())
        return tbvtool::usageError(QStringLiteral("prc"), QStringLiteral("unexpected %1").arg(a.plain().first()));
    if (!a.has(QStringLiteral("--account")))
        return tbvtool::usageError(QStringLiteral("prc"), QStringLiteral("--account URL is required"));
    tbvtool::ModelEnvironment environment;
    QString error;
    if (!environment.start(tbvtool::dataPlace(a.value(QStringLiteral("--data"))), a.value(QStringLiteral("--ca")), &error))
        return fail(error);
    const MailAccountPtr account = environment.imapAccount(a.value(QStringLiteral("--account")), &error);
    if (!account)
        return fail(error);
    const auto session = account->session();
    const QString shown = a.value(QStringLiteral("--account")); // the account as the command line named it
    const auto mailboxes = run([&](SessionCompletion done) { session->updateMailboxes(done); });
    if (!mailboxes || mailboxes->errorCode != 0)
        return fail(QStringLiteral("the mailbox list of %1 could not be read: %2").arg(shown, why(mailboxes)));
    if (a.has(QStringLiteral("--expire"))) {
        // As the application's scheduled work does before its next reading: deferrals that came
        // due go back to the Inbox (a move on the shared session) and are told to the others.
        const auto expired = run([&](SessionCompletion done) {
            session->pushCommand(kCommandCheckDeferExpire, {}, kPriorityDefault, false, {}, done);
        });
        if (!expired)
            return fail(QStringLiteral("the deferrals of %1 could not be checked").arg(shown));
        if (!tbvtool::waitForQueuedWork(120000))
            return fail(QStringLiteral("the deferrals that came due were not all brought back in time"));
    }
    // The Inbox first, so that commands about its messages find them.
    const auto inbox = run([&](SessionCompletion done) { session->updateMessages(QStringLiteral("INBOX"), done); });
    if (!inbox || inbox->errorCode != 0)
        return fail(QStringLiteral("the Inbox of %1 could not be read: %2").arg(shown, why(inbox)));
    const auto result = run([&](SessionCompletion done) {
        session->pushCommand(kCommandRemoteCommands, {}, kPriorityDefault, false, {}, done);
    });
    if (!result || result->errorCode != 0)
        return fail(QStringLiteral("the commands could not be read: %1").arg(why(result)));
    // The account's own start-up reads the commands too: the counts are those of every reading
    // in this run, once the session has nothing left to do.
    tbvtool::pumpEventsUntil([] { return sessions::AccountSession::allSessionsIdling(); }, 60000);
    TagsManager::defaultManager().saveToPrefs();
    // The tags the commands changed are in the settings file, or the replay has not happened.
    if (!environment.settingsWritten(&error))
        return fail(error);
    const QVariantMap r = result->response;
    const sessions::RemoteImapCommandManager::ReplayResult totals =
        sessions::RemoteImapCommandManager::totalsForAccount(account->urlString());
    QTextStream out(stdout);
    out << "replayed\t" << totals.replayed << "\n"
        << "skipped\t" << totals.skipped << "\n"
        << "refused\t" << totals.refused << "\n";
    if (r.value(QStringLiteral("noSyncFolder")).toBool()) {
        out << "no sync folder yet\n";
        return tbvtool::kExitOk;
    }
    if (!r.value(QStringLiteral("ran")).toBool())
        return fail(QStringLiteral("the commands between installations are off for %1 (no sync folder or no password)")
                        .arg(shown));
    return tbvtool::kExitOk;
}

tbvtool::ToolCommand command("prc", "--account URL [--data DIR] [--ca FILE] [--expire]",
                             "Replays what other installations of an IMAP account left in its hidden mailbox\n"
                             "\".TBVSync\" (tag changes, deferrals) into the data folder, and prints how many commands\n"
                             "were replayed, skipped (written here, unknown or without effect) and refused (no valid\n"
                             "signature). On servers with \".\" between folder levels the mailbox is \"TBVSync\" in the\n"
                             "personal namespace (\"INBOX.TBVSync\" where folders live under \"INBOX.\").\n"
                             "\n"
                             "  --account URL   the imap:// or imaps://USER@HOST[:PORT]/ account, stored in DIR or not;\n"
                             "                  its password from TBV_PASSWORD, else the keychain (the sync key is\n"
                             "                  kept in the keychain)\n"
                             "  --data DIR      the data folder (default: the application's own; see tbvtool info)\n"
                             "  --ca FILE       also trust the certificate authorities of this PEM file\n"
                             "  --expire        first bring deferred messages that came due back to the Inbox and\n"
                             "                  tell the other installations, as the application's scheduled work does\n"
                             "\n"
                             "Exit status: 0 done; 1 the account could not be read or the settings not written; 2 a wrong\n"
                             "command line.\n",
                             prc);

} // namespace
