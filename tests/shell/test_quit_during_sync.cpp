// Quitting the application in the middle of a first synchronisation of 6,000 messages, with the
// server stalled part-way: meanwhile the rows stored so far can be read, the quit does not wait for
// the sync, the sessions' threads are joined, and the next start resumes without duplicate rows.
#include "tools/support/ToolAccount.h"
#include "database/SQLDatabase.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"
#include "sessions/AccountSession.h"
#include "sessions/IMAPSession.h"
#include "core/Task.h"
#include "app/DesktopApplication.h"
#include "support/EventLoop.h"
#include "support/Peers.h"
#include "support/StallingRelay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace tbv;
using namespace tbv::shell;

namespace {

constexpr int kMessages = 6000;
const QString kUser = QStringLiteral("tbvtest2");

QStringList threadNames()
{
    QStringList names;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll().trimmed());
    }
    names.sort();
    return names;
}

bool fillInbox()
{
    using namespace tbv::peers;
    if (!resetMailboxes(kUser).ok)
        return false;
    const RunResult home = doveadm({QStringLiteral("user"), QStringLiteral("-f"), QStringLiteral("home"), kUser});
    if (!home.ok)
        return false;
    const QString maildir = QString::fromUtf8(home.output.trimmed()) + QStringLiteral("/Maildir");
    for (const char *sub : {"/new", "/cur", "/tmp"})
        QDir().mkpath(maildir + QLatin1String(sub));
    for (int i = 0; i < kMessages; ++i) {
        QFile f(QStringLiteral("%1/new/1700000000.M%2.quit").arg(maildir).arg(i));
        const QByteArray m = QStringLiteral("From: Sender %1 <s%1@example.org>\r\nTo: %2@localhost\r\nSubject: Message %1\r\n"
                                            "Message-ID: <quit-%1@example.org>\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n\r\n"
                                            "Body of message %1.\r\n")
                                 .arg(i)
                                 .arg(kUser)
                                 .toUtf8();
        if (!f.open(QIODevice::WriteOnly) || f.write(m) != m.size())
            return false;
    }
    run(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("65534:65534"), QFileInfo(maildir).absolutePath()});
    return doveadm({QStringLiteral("mailbox"), QStringLiteral("status"), QStringLiteral("-u"), kUser,
                    QStringLiteral("messages"), QStringLiteral("INBOX")})
        .ok;
}

// Rows in messages.db: all, and distinct by server uid and mailbox; -1 while a writer holds the
// file (no busy time-out: a locked file answers at once).
std::pair<int, int> rows(const QString &folder)
{
    sqlite3 *db = nullptr;
    std::pair<int, int> counts{-1, -1};
    if (sqlite3_open_v2(QFile::encodeName(QDir(folder).filePath("messages.db")).constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
        auto one = [db](const char *sql) {
            sqlite3_stmt *s = nullptr;
            int n = -1;
            if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
                n = sqlite3_column_int(s, 0);
            sqlite3_finalize(s);
            return n;
        };
        counts = {one("select count(*) from messages"),
                  one("select count(*) from (select distinct mailbox_id, remote_id from messages)")};
    }
    sqlite3_close(db);
    return counts;
}

class QuitDuringSync : public ::testing::Test {
protected:
    std::unique_ptr<app::DesktopApplication> startShell(int port)
    {
        resetShutdownForTesting();
        QString problem;
        account = tbvtool::toolAccountFromURL(
            QStringLiteral("imaps://%1@127.0.0.1:%2/").arg(kUser).arg(port), &problem);
        EXPECT_TRUE(account) << problem.toStdString();
        account->pass = QStringLiteral("tbvpass2");
        account->interval = -1;
        const app::RootOptions root = tbvtool::rootOptions(account, data(), tbv::peers::caFile());
        app::DesktopApplication::Options options;
        options.shell.dataFolder = data();
        options.shell.extraCAFile = root.extraCAFile;
        options.overrides = root.overrides;
        options.shell.defaults = &defaults;
        options.shell.showSplash = false;
        options.shell.singleInstance = false;
        auto shell = std::make_unique<app::DesktopApplication>(options);
        EXPECT_EQ(shell->start(), ShellApplication::Start::Running) << shell->error().toStdString();
        return shell;
    }
    std::shared_ptr<sessions::IMAPSession> session()
    {
        return std::dynamic_pointer_cast<sessions::IMAPSession>(sessions::AccountSession::sessionForURL(account->urlString()));
    }
    QString data() const { return home.filePath(QStringLiteral("Mail")); }

    QTemporaryDir home;
    UserDefaults defaults{home.filePath(QStringLiteral("defaults.plist"))};
    std::shared_ptr<tbvtool::ToolAccount> account;
};

TEST_F(QuitDuringSync, QuitEndsWithoutWaitingForTheSyncAndTheNextStartResumesWithoutDuplicates)
{
    ASSERT_TRUE(fillInbox());
    test::StallingRelay relay(tbv::peers::ports().imaps);
    const QStringList before = threadNames();
    {
        auto shell = startShell(relay.port());
        auto imap = session();
        ASSERT_TRUE(imap);
        ASSERT_TRUE(tbvtool::waitFor(imap->updateMailboxes()));
        // The server's answers stop a third of the way through the sync (which takes 3.3 MB), so
        // the quit comes in its middle however fast the machine is.
        relay.stallAfter(1 << 20);
        const sessions::TaskCommandRef sync = imap->updateMessages(QStringLiteral("INBOX"), true);
        ASSERT_TRUE(test::pumpUntil(
            [&sync] {
                const tbv::Ref<Task> task = sync->task();
                return sync->completed() || (task && task->value() > 0);
            },
            std::chrono::milliseconds(60000)));
        ASSERT_FALSE(sync->completed()) << "the sync ended before the quit";
        // While the server keeps the rest back, the rows stored so far can be read: the sync holds
        // no lock on the database while it waits for the network (else the window would hang).
        std::pair<int, int> stored;
        EXPECT_TRUE(test::pumpUntil([&] { return (stored = rows(data())).first > 0; }, std::chrono::milliseconds(30000)))
            << "the database stayed locked while the server was stalled: " << stored.first;
        EXPECT_LT(stored.first, kMessages);
        imap.reset();
        QElapsedTimer t;
        t.start();
        shell->terminate();
        // The quit does not wait for the sync to finish; how fast it is, bench_app measures (a busy
        // machine must not fail this on time alone).
        EXPECT_LT(t.elapsed(), 60000);
    }
    // The sessions' threads are gone. Ours carry the program's name (std::thread) or their class's
    // (QThread); what may stay are the toolkit's own: its pool and bus, and the web engine's (named by
    // the engine, which lives as long as the process once the windows made a page).
    // A thread that has just ended its work may still be leaving the list for a moment.
    QFile self(QStringLiteral("/proc/self/comm"));
    ASSERT_TRUE(self.open(QIODevice::ReadOnly));
    const QString program = QString::fromUtf8(self.readAll().trimmed());
    QStringList leftOver;
    for (QDeadlineTimer deadline(5000);; QThread::msleep(10)) {
        leftOver = threadNames();
        for (const QString &name : before)
            leftOver.removeOne(name);
        leftOver.removeIf([&program](const QString &name) {
            return name != program && (!name.startsWith(u'Q') || name == QLatin1String("QDBusConnection"));
        });
        if (leftOver.isEmpty() || deadline.hasExpired())
            break;
    }
    EXPECT_TRUE(leftOver.isEmpty()) << "left over: " << leftOver.join(u' ').toStdString();

    const auto partial = rows(data());
    EXPECT_EQ(partial.first, partial.second) << "no duplicates after the quit";
    {
        relay.release();
        auto shell = startShell(relay.port());
        auto imap = session();
        ASSERT_TRUE(imap);
        ASSERT_TRUE(tbvtool::waitFor(imap->updateMailboxes()));
        ASSERT_TRUE(tbvtool::waitFor(imap->updateMessages(QStringLiteral("INBOX"), true)));
        imap.reset();
        shell->terminate();
    }
    const auto full = rows(data());
    EXPECT_EQ(full.first, kMessages);
    EXPECT_EQ(full.second, kMessages);
}

} // namespace
