// tbvtool sync --imap URL|--account ID [--data DIR] [--idle SECONDS] [--ca FILE]: runs one IMAP
// account's session headless: the folder list and a full synchronisation of every folder into
// DIR/messages.db, then the folders and their message counts; with --idle it stays in IDLE on the
// Inbox and prints each new message as it is merged. An account stored in DIR (its account records)
// runs with the mail manager, as the application runs it; an account given by URL only with
// --pipeline. The password comes from TBV_PASSWORD, else from the keychain.
//   imaps://user@host:port/  SSL from the start;  imap://user@host:port/  STARTTLS
#include "tools/support/ToolAccount.h"
#include "tools/support/ToolArguments.h"
#include "tools/tbvtool.h"
#include "tools/support/SessionTool.h"

#include "app/CompositionRoot.h"
#include "cclient-ext/TlsTrust.h"
#include "core/ErrorCodes.h"
#include "core/MailFlags.h"
#include "core/SessionCommands.h"
#include "database/MailQueueService.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "database/StoreFailure.h"
#include "mailmanager/ActionPerformer.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/PasswordStore.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "sessions/AccountSessions.h"
#include "sessions/DatabaseSessionStore.h"
#include "sessions/IMAPSession.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>

using namespace tbv;

using namespace tbv::sessions;
using tbvtool::ToolAccount;
using tbvtool::waitFor;

namespace {

int fail(const QString &text)
{
    QTextStream(stderr) << "tbvtool sync: " << text << "\n";
    return 2;
}

// How long a synchronisation may take at most, unless --limit says otherwise: a server that
// trickles its answers keeps every read alive, so only an overall limit ends such a run.
constexpr int kDefaultLimitSeconds = 3600;

// Waits for the command as tbvtool::waitFor does, but aborts it once the run's deadline has passed;
// false with *overLimit set when it ended for that.
bool waitWithin(const TaskCommandRef &command, const QDeadlineTimer &deadline, bool *overLimit)
{
    using namespace std::chrono_literals;
    QDeadlineTimer grace; // after the abort: how long the session may take to give up its read
    while (!command->completed()) {
        if (deadline.hasExpired() && !*overLimit) {
            *overLimit = true;
            command->abort();
            grace.setRemainingTime(30s);
        }
        if (*overLimit && grace.hasExpired()) {
            QTextStream(stderr) << "tbvtool sync: the session did not stop within 30 s of the limit; ending\n";
            std::_Exit(1);
        }
        QCoreApplication::processEvents();
        command->waitForCompletionFor(5ms);
    }
    QCoreApplication::processEvents();
    return command->error() == 0 && !*overLimit;
}

// There is no pipeline yet: the tool's queue prints each message merged while it idles.
class PrintingQueue : public MailQueueService {
public:
    std::atomic<bool> printing{false};
    void addMessage(qint64 uid, int, const QVariantMap &, bool) override
    {
        if (!printing)
            return;
        SQLDatabase *db = openDB(MessagesDB);
        tbv::Ref<SQLMessage> m = SQLMessage::getObjectWithUID(uid, db);
        if (m.get())
            fprintf(stdout, "new message %lld: %s\n", (long long)uid, qPrintable(m->subject()));
        fflush(stdout);
        closeDB(db, false);
    }
    void removeMessagesWithAction(const QString &, int) override {}
};

// An account record as the tool's session sees it: the password is read once, a refusal is final.
class StoredToolAccount : public MailAccountAdapter {
public:
    using MailAccountAdapter::MailAccountAdapter;
    bool passwordCanChange() const override { return false; }
};

// The stored account named by ID (its number) or by its URL; null with problem set otherwise.
MailAccountPtr storedAccount(const QString &which, const QString &data, QString *problem)
{
    const auto controller = MailAccountsController::sharedController();
    bool isNumber = false;
    const int id = which.toInt(&isNumber);
    MailAccountPtr account = isNumber ? controller->accountWithID(id) : controller->accountMatchingURL(which);
    if (!account) {
        QStringList known;
        for (const MailAccountPtr &a : controller->accounts())
            if (a->accountType() == kAccountTypeIMAP)
                known << QStringLiteral("%1 (%2)").arg(a->accountID()).arg(a->serverURLText());
        *problem = QStringLiteral("no stored account %1 in %2; its IMAP accounts: %3")
                       .arg(which, data, known.isEmpty() ? QStringLiteral("none") : known.join(QStringLiteral(", ")));
        return nullptr;
    }
    if (account->accountType() != kAccountTypeIMAP) {
        *problem = QStringLiteral("account %1 (%2) is not an IMAP account").arg(account->accountID()).arg(account->serverURLText());
        return nullptr;
    }
    return account;
}

int sync(const QStringList &args)
{
    const qint64 runStart = QDateTime::currentMSecsSinceEpoch();
    if (args.contains(QStringLiteral("--pop")))
        return tbvtool::syncPop(args);
    tbvtool::ToolArguments options;
    if (!options.parse(args, {{"--imap"}, {"--account"}, {"--data"}, {"--idle"}, {"--ca"}, {"--pipeline", false}, {"--limit"}}))
        return tbvtool::usageError(QStringLiteral("sync"), options.error());
    if (!options.plain().isEmpty())
        return tbvtool::usageError(QStringLiteral("sync"), QStringLiteral("unexpected argument \"%1\"").arg(options.plain().first()));
    const QString urlText = options.value(QStringLiteral("--imap"));
    const QString stored = options.value(QStringLiteral("--account"));
    if (urlText.isEmpty() == stored.isEmpty())
        return tbvtool::usageError(QStringLiteral("sync"), QStringLiteral("give --imap URL or --account ID"));
    QString problem;
    std::shared_ptr<ToolAccount> account;
    if (!urlText.isEmpty() && !(account = tbvtool::toolAccountFromURL(urlText, &problem)))
        return fail(problem);
    const tbvtool::DataPlace place = tbvtool::dataPlace(options.value(QStringLiteral("--data")));
    const QString data = place.folder;
    const QString recordsFile = place.defaultsFile;
    if (!stored.isEmpty() && !QFile::exists(recordsFile))
        return fail(QStringLiteral("%1 holds no account records (%2)").arg(data, recordsFile));
    int idleSeconds = -1;
    if (options.has(QStringLiteral("--idle"))) {
        const auto seconds = options.number(QStringLiteral("--idle"), 0, 24 * 3600);
        if (!seconds)
            return tbvtool::usageError(QStringLiteral("sync"), options.error());
        idleSeconds = *seconds;
        if (account)
            account->interval = -1;
    }
    int limitSeconds = kDefaultLimitSeconds;
    if (options.has(QStringLiteral("--limit"))) {
        const auto seconds = options.number(QStringLiteral("--limit"), 1, 7 * 24 * 3600);
        if (!seconds)
            return tbvtool::usageError(QStringLiteral("sync"), options.error());
        limitSeconds = *seconds;
    }
    const QString ca = options.value(QStringLiteral("--ca"));
    if (!tbvtool::checkCAFile(ca, &problem))
        return fail(problem);
    if (!QDir().mkpath(data))
        return fail(QStringLiteral("cannot create %1").arg(data));
    // A stored account runs as in the application: its records, its pipeline.
    const bool runPipeline = !stored.isEmpty() || options.has(QStringLiteral("--pipeline"));
    auto queue = std::make_shared<PrintingQueue>();
    std::unique_ptr<UserDefaults> records;
    app::RootOptions rootOptions;
    rootOptions.startStoredAccounts = false; // a login only where the command needs one
    if (account) {
        rootOptions = tbvtool::rootOptions(account, data, ca);
    } else {
        records = std::make_unique<UserDefaults>(recordsFile);
        rootOptions.dataFolder = data;
        rootOptions.extraCAFile = ca;
        rootOptions.defaults = records.get();
        if (const QString password = qEnvironmentVariable("TBV_PASSWORD"); !password.isEmpty())
            rootOptions.overrides.passwords = std::make_shared<FixedPasswordStore>(password);
        rootOptions.overrides.sessionAccounts = [](const QString &url) -> std::shared_ptr<SessionAccount> {
            const MailAccountPtr record = MailAccountsController::sharedController()->accountMatchingURL(url);
            if (record && record->accountType() == kAccountTypeIMAP)
                return std::make_shared<StoredToolAccount>(record);
            return recordAccountForURL(url); // the local folders the pipeline may reach
        };
    }
    if (runPipeline)
        rootOptions.lastLayer = app::Layer::Pipeline; // the mail manager takes the new rows
    else
        rootOptions.overrides.mailQueue = queue;
    // Each message whose rule actions failed is named with what failed and the server's words; a
    // run with any such failure ends with status 1. A message kept for the next run is not waited for.
    int ruleFailures = 0;
    QSet<qint64> keptForNextRun;
    ScopedObserver ruleFailuresObserver(ActionPerformer::kFailedNotification, nullptr, [&](const Notification &n) {
        const qint64 row = n.userInfo.value(QStringLiteral("message")).toLongLong();
        const bool final = n.userInfo.value(QStringLiteral("final")).toBool();
        ++ruleFailures;
        if (!final)
            keptForNextRun.insert(row);
        QTextStream(stderr) << "tbvtool sync: message " << row << " (\"" << n.userInfo.value(QStringLiteral("subject")).toString()
                            << "\"): a rule action failed: " << n.userInfo.value(QStringLiteral("failure")).toString() << "; "
                            << (final ? QStringLiteral("given up after %1 runs").arg(n.userInfo.value(QStringLiteral("attempts")).toInt())
                                      : QStringLiteral("tried again by the next run (%1 of %2)")
                                            .arg(n.userInfo.value(QStringLiteral("attempt")).toInt())
                                            .arg(n.userInfo.value(QStringLiteral("attempts")).toInt()))
                            << "\n";
    });
    app::CompositionRoot root(rootOptions);
    std::shared_ptr<SessionAccount> sessionAccount = account;
    QString shownURL; // messages name the account as the command line did (a stored one by its own URL)
    if (account) {
        shownURL = account->name();
        if (!tbvtool::startWithPassword(root, *account, &problem))
            return fail(problem);
        // The pipeline finds accounts by mailbox URL (the junk-mail rule's move to Junk above all).
        if (runPipeline && !tbvtool::listAccountRecord(*account))
            return fail(QStringLiteral("cannot list the account %1").arg(shownURL));
    } else {
        if (!root.start())
            return fail(root.error());
        const MailAccountPtr record = storedAccount(stored, data, &problem);
        if (!record)
            return fail(problem);
        if (record->password().isEmpty())
            return fail(QStringLiteral("no password for %1: set TBV_PASSWORD or store one in the keychain").arg(record->serverURLText()));
        sessionAccount = std::make_shared<StoredToolAccount>(record);
        shownURL = record->serverURLText();
    }
    const QString accountURL = sessionAccount->urlString();
    auto session = std::dynamic_pointer_cast<IMAPSession>(AccountSession::sessionForURL(accountURL));
    if (!session)
        return fail(QStringLiteral("no session for %1").arg(shownURL));

    QTextStream out(stdout);
    QElapsedTimer timer;
    timer.start();
    const QDeadlineTimer deadline(qint64(limitSeconds) * 1000);
    bool overLimit = false;
    const auto limitReached = [&](const QString &during) {
        QTextStream(stderr) << "tbvtool sync: stopped after " << timer.elapsed() / 1000 << " s, the run's limit of "
                            << limitSeconds << " s (--limit), while " << during
                            << "; what was stored before is kept, and the next run goes on from there\n";
    };
    auto mailboxes = session->updateMailboxes();
    if (!waitWithin(mailboxes, deadline, &overLimit)) {
        if (overLimit) {
            limitReached(QStringLiteral("listing the folders of %1").arg(shownURL));
            session.reset();
            root.stop();
            return 1;
        }
        return fail(QStringLiteral("cannot list the folders of %1: %2")
                        .arg(shownURL, sessionFailureText(mailboxes->error(), mailboxes->errorMessage())));
    }
    DatabaseSessionStore store;
    if (!store.open())
        return fail(QStringLiteral("cannot open messages.db"));
    int failures = 0;
    for (const StoredMailbox &m : store.mailboxesForAccount(sessionAccount->objectID())) {
        auto update = session->updateMessages(session->pathForMailboxURL(m.url), true);
        if (!waitWithin(update, deadline, &overLimit)) {
            ++failures;
            if (overLimit) {
                limitReached(QStringLiteral("synchronising %1").arg(m.url));
                break;
            }
            QTextStream(stderr) << "tbvtool sync: " << m.url << ": "
                                << sessionFailureText(update->error(), update->errorMessage()) << "\n";
        }
        // Messages stored in a way of their own (a structure cut at the bound), named for the user.
        for (const QString &notice : update->response().value(kKeyNotices).toStringList())
            out << "note: " << notice << "\n";
    }
    const qint64 elapsed = timer.elapsed();
    int total = 0;
    for (const StoredMailbox &m : store.mailboxesForAccount(sessionAccount->objectID())) {
        const int count = SQLMessage::getMessagesCountForMailbox(m.id, openDB(MessagesDB));
        total += count;
        out << session->pathForMailboxURL(m.url) << "\t" << count << "\n";
    }
    out << "total\t" << total << "\t(" << elapsed << " ms)\n";
    out.flush();
    queue->printing = idleSeconds >= 0;
    if (runPipeline && idleSeconds < 0) {
        // Returns once every new row has passed the whole pipeline (value 40); a row whose fetch
        // failed comes back through the recovery check, so the wait is bounded, not short.
        auto unfinished = [&keptForNextRun] {
            QStringList kept;
            for (qint64 row : keptForNextRun)
                kept << QString::number(row);
            return SQLMessage::getMessagesCountMatchingQuery(
                QStringLiteral("queue > 0 and queue < 40 and messages.ROWID not in (%1)").arg(kept.join(u',')), {},
                openDB(MessagesDB));
        };
        QElapsedTimer pipelineTimer;
        pipelineTimer.start();
        bool told = false;
        // A write refused for want of room stops no worker, but none gets further until there is
        // room again: the wait ends at once and says so, and the rows keep their place for the next run.
        while (unfinished() > 0 && pipelineTimer.elapsed() < 300000) {
            if (lastStoreDiskFullMs() >= runStart) {
                QTextStream(stderr) << "tbvtool sync: the processing pipeline stopped: "
                                    << noSpaceText(QFileInfo(getApplicationSupportDBPath(QStringLiteral("messages.db"))).absolutePath())
                                    << "; " << unfinished()
                                    << " messages wait where they are and go on at a run with room\n";
                ++failures;
                break;
            }
            if (!told && pipelineTimer.elapsed() > 5000) {
                QTextStream(stderr) << "tbvtool sync: waiting for " << unfinished()
                                    << " messages to pass the processing pipeline (at most 300 s)\n";
                told = true;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(50);
        }
        if (const int left = unfinished(); left > 0 && lastStoreDiskFullMs() < runStart) {
            QTextStream(stderr) << "tbvtool sync: " << left << " messages did not pass the pipeline\n";
            ++failures;
        }
    }
    QTimer verdicts;
    if (runPipeline && idleSeconds >= 0) {
        // Each new message's junk verdict once it has passed the whole pipeline.
        const qint64 before = SQLMessage::highestMessageID(openDB(MessagesDB));
        auto printed = std::make_shared<QSet<qint64>>();
        QObject::connect(&verdicts, &QTimer::timeout, [before, printed] {
            SQLDatabase *db = openDB(MessagesDB);
            for (const auto &m : SQLMessage::getMessagesMatchingQueryString(
                     QStringLiteral("messages.ROWID > ? and messages.queue = 40"), {before}, QString(), 1000, db)) {
                if (!m || printed->contains(m->uid()))
                    continue;
                printed->insert(m->uid());
                const char *verdict = (m->flags() & kMessageJunk) ? "junk" : (m->flags() & kMessageNotJunk) ? "not junk" : "unrated";
                fprintf(stdout, "verdict %lld: %s: %s\n", (long long)m->uid(), verdict, qPrintable(m->subject()));
            }
            fflush(stdout);
        });
        verdicts.start(500);
    }

    if (idleSeconds >= 0) {
        QTimer::singleShot(idleSeconds * 1000, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
    session.reset();
    root.stop(); // stops the session
    QCoreApplication::processEvents(); // reports posted as the pipeline stopped
    return failures || ruleFailures ? 1 : 0;
}

tbvtool::ToolCommand command(
    "sync", "--imap URL [--data FOLDER] [--idle SECONDS] [--ca FILE] [--pipeline] [--limit SECONDS]\n"
            "--account ID [--data FOLDER] [--idle SECONDS] [--ca FILE] [--limit SECONDS]\n"
            "--pop URL [--data FOLDER] [--leave yes|no] [--delete-after DAYS] [--delete-when-moved] [--ca FILE]",
    "Synchronises one IMAP account into FOLDER/messages.db (the folder list and every folder's\n"
    "messages) and prints each folder with its message count.\n"
    "\n"
    "  --imap URL        imaps://USER@HOST[:PORT]/ for TLS from the start (default port 993), or\n"
    "                    imap://USER@HOST[:PORT]/ for STARTTLS (default port 143); PORT from 1 to\n"
    "                    65535, a \"@\" in USER written as %40\n"
    "  --account ID      an IMAP account stored in the account records (FOLDER/defaults.plist, else\n"
    "                    the application's own), by its number or its URL; it runs with the processing pipeline, as the\n"
    "                    application runs it (--pipeline is implied)\n"
    "  --data FOLDER     the data folder (created when missing); a later run re-synchronises it.\n"
    "                    Default: the application's own folder and account records (see tbvtool info)\n"
    "  --idle SECONDS    then stay in IDLE on the Inbox that long (0 to 86400) and print each new\n"
    "                    message as it arrives\n"
    "  --pipeline        run the new messages through the processing pipeline (junk filter, the\n"
    "                    data folder's rules, analysers) and return once each has passed it; with\n"
    "                    --idle, print each new message's junk verdict. The account is listed for\n"
    "                    this run only (never saved), so the junk-mail rule's move to its Junk\n"
    "                    folder finds it\n"
    "  --limit SECONDS   the longest the synchronisation may take (1 to 604800; default 3600): a\n"
    "                    server that answers too slowly to finish within it ends the run with\n"
    "                    status 1, keeping what was stored (--idle time is not counted)\n"
    "  --ca FILE         also trust the certificates of this PEM file (such as the test servers'\n"
    "                    tests/peers CA, build/peers/certs/ca.crt); the system's store is trusted\n"
    "                    always\n"
    "\n"
    "The password comes from the environment variable TBV_PASSWORD, else from the keychain (the\n"
    "Secret Service entry for HOST and USER). It is tried once: a refused login ends the run with\n"
    "the server's answer.\n"
    "\n"
    "Exit status: 0 every folder synchronised; 1 a folder failed, the run reached its limit, or a\n"
    "rule's action (a move, copy or\n"
    "deletion) failed for a message, which is named with the server's words and tried again by the\n"
    "next run (three runs at most); 2 wrong arguments, no password, or no connection.\n"
    "\n"
    "With --pop URL (pop3s://USER@HOST[:PORT]/ for TLS from the start, pop3://USER@HOST[:PORT]/ for\n"
    "STLS) it gets one POP account's new mail into FOLDER instead and prints the new messages, the\n"
    "Inbox count and the messages deleted on the server: --leave yes (default) keeps the messages on\n"
    "the server, --leave no deletes each once stored; --delete-after DAYS (0 or more) deletes those\n"
    "stored that many days ago; --delete-when-moved deletes those moved out of the Inbox here.",
    sync);

} // namespace
