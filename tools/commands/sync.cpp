// tbvtool sync --imap URL --data DIR [--idle SECONDS] [--ca FILE]: runs one IMAP account's session
// headless: the folder list and a full synchronisation of every folder into DIR/messages.db, then
// the folders and their message counts; with --idle it stays in IDLE on the Inbox and prints each
// new message as it is merged. The password comes from TBV_PASSWORD, else from the keychain.
//   imaps://user@host:port/  SSL from the start;  imap://user@host:port/  STARTTLS
#include "../support/ToolAccount.h"
#include "../tbvtool.h"
#include "../support/SessionTool.h"

#include "app/CompositionRoot.h"
#include "database/MailQueueService.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "sessions/DatabaseSessionStore.h"
#include "sessions/IMAPSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTextStream>
#include <QTimer>

#include <atomic>
#include <cstdio>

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

QString argument(const QStringList &args, const QString &name)
{
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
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

int sync(const QStringList &args)
{
    if (args.contains(QStringLiteral("--pop")))
        return tbvtool::syncPop(args);
    const QString urlText = argument(args, QStringLiteral("--imap"));
    const QString data = argument(args, QStringLiteral("--data"));
    if (urlText.isEmpty() || data.isEmpty())
        return fail(QStringLiteral("usage: tbvtool sync --imap URL --data DIR [--idle SECONDS] [--ca FILE]"));
    bool idleOk = true;
    const int idleSeconds = args.contains(QStringLiteral("--idle"))
                                ? argument(args, QStringLiteral("--idle")).toInt(&idleOk) : -1;
    if (!idleOk || (args.contains(QStringLiteral("--idle")) && idleSeconds < 0))
        return fail(QStringLiteral("--idle wants a number of seconds"));
    QString problem;
    const std::shared_ptr<ToolAccount> account = tbvtool::toolAccountFromURL(urlText, &problem);
    if (!account)
        return fail(problem);
    if (idleSeconds >= 0)
        account->interval = -1;
    if (!QDir().mkpath(data))
        return fail(QStringLiteral("cannot create %1").arg(data));
    auto queue = std::make_shared<PrintingQueue>();
    app::RootOptions options = tbvtool::rootOptions(account, data, argument(args, QStringLiteral("--ca")));
    options.overrides.mailQueue = queue;
    app::CompositionRoot root(options);
    if (!tbvtool::startWithPassword(root, *account, &problem))
        return fail(problem);
    auto session = std::dynamic_pointer_cast<IMAPSession>(AccountSession::sessionForURL(account->urlString()));
    if (!session)
        return fail(QStringLiteral("no session for %1").arg(account->urlString()));

    QTextStream out(stdout);
    QElapsedTimer timer;
    timer.start();
    auto mailboxes = session->updateMailboxes();
    if (!waitFor(mailboxes))
        return fail(QStringLiteral("cannot list the folders: %1").arg(mailboxes->errorMessage()));
    DatabaseSessionStore store;
    if (!store.open())
        return fail(QStringLiteral("cannot open messages.db"));
    int failures = 0;
    for (const StoredMailbox &m : store.mailboxesForAccount(account->objectID())) {
        auto update = session->updateMessages(session->pathForMailboxURL(m.url), true);
        if (!waitFor(update)) {
            ++failures;
            QTextStream(stderr) << "tbvtool sync: " << m.url << ": " << update->errorMessage() << " ("
                                << update->error() << ")\n";
        }
    }
    const qint64 elapsed = timer.elapsed();
    int total = 0;
    for (const StoredMailbox &m : store.mailboxesForAccount(account->objectID())) {
        const int count = SQLMessage::getMessagesCountForMailbox(m.id, openDB(MessagesDB));
        total += count;
        out << session->pathForMailboxURL(m.url) << "\t" << count << "\n";
    }
    out << "total\t" << total << "\t(" << elapsed << " ms)\n";
    out.flush();
    queue->printing = idleSeconds >= 0;

    if (idleSeconds >= 0) {
        QTimer::singleShot(idleSeconds * 1000, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
    session.reset();
    root.stop(); // stops the session
    return failures ? 1 : 0;
}

tbvtool::ToolCommand command("sync", "--imap URL --data DIR [--idle SECONDS] [--ca FILE]\n"
                                     "  synchronises an IMAP account into DIR/messages.db and prints the folders\n"
                                     "sync --pop URL --data DIR [...]: a POP account's new mail (sync --pop --help)",
                             sync);

} // namespace
