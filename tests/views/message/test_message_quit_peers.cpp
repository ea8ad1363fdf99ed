// Quitting the application while a message viewer waits for a message the server never sends: the
// quit ends within 2 s, the viewer is kept in the saved window list and the message row stays.
#include "tools/support/ToolAccount.h"
#include "support/EventLoop.h"
#include "support/Peers.h"
#include "support/ServiceFakes.h"
#include "support/StallingRelay.h"
#include "support/WebTestSupport.h"

#include "views/message/MessagePaneManager.h"
#include "views/message/MessageViewerManager.h"

#include "content/MessageCache.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"
#include "sessions/AccountSession.h"
#include "shell/AppDelegate.h"
#include "app/DesktopApplication.h"
#include "web/WebSchemes.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>

using namespace tbv;
using namespace std::chrono_literals;

namespace {

const QString kUser = QString::fromLatin1(tbv::peers::kUser2);

qint64 onlyMessageUID(const QString &folder)
{
    sqlite3 *db = nullptr;
    qint64 uid = 0;
    if (sqlite3_open_v2(QFile::encodeName(folder + QStringLiteral("/messages.db")).constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, "select ROWID from messages", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            uid = sqlite3_column_int64(s, 0);
        if (uid && sqlite3_step(s) != SQLITE_DONE)
            uid = -1; // more than one
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return uid;
}

TEST(MessageViewerQuit, AFetchTheServerNeverAnswersDoesNotHoldTheQuitAndTheViewerIsKept)
{
    ASSERT_NE(peers::ports().imaps, 0) << "test servers not running";
    // The engine's profile exists before the application wires its quit sequence, so the web
    // layer's own quit step runs first: it must not wait on the hanging fetch either.
    web::messageProfile();
    resetShutdownForTesting();
    ASSERT_TRUE(peers::resetMailboxes(kUser).ok);
    ASSERT_TRUE(peers::deliver(kUser, "From: Alice <alice@example.org>\r\nTo: tbvtest2@localhost\r\nSubject: Hanging\r\n"
                                      "Message-ID: <hang-1@example.org>\r\nDate: Mon, 14 Dec 2026 08:00:00 +0000\r\n\r\n"
                                      "The body that never comes.\r\n")
                    .ok);

    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("Mail"));
    UserDefaults defaults(home.filePath(QStringLiteral("defaults.plist")));
    test::StallingRelay relay(peers::ports().imaps);
    QString problem;
    const auto account =
        tbvtool::toolAccountFromURL(QStringLiteral("imaps://%1@127.0.0.1:%2/").arg(kUser).arg(relay.port()), &problem);
    ASSERT_TRUE(account) << problem.toStdString();
    account->pass = QString::fromLatin1(tbv::peers::kPassword2);
    account->interval = -1;

    const app::RootOptions root = tbvtool::rootOptions(account, data, peers::caFile());
    auto directory = std::make_shared<FixedAccountDirectory>();
    AccountSummary summary;
    summary.objectID = account->objectID();
    summary.accountType = kAccountTypeIMAP;
    summary.url = account->urlString();
    directory->list = {summary};
    app::DesktopApplication::Options options;
    options.shell.dataFolder = data;
    options.shell.extraCAFile = root.extraCAFile;
    options.overrides = root.overrides;
    options.overrides.accounts = directory;
    // New mail stays out of the pipeline, whose fetch would leave the message in the session's
    // memory: the viewer's fetch must go to the server.
    options.overrides.mailQueue = std::make_shared<RecordingMailQueue>();
    options.shell.defaults = &defaults;
    options.shell.showSplash = false;
    options.shell.singleInstance = false;
    views::MessageViewerManager::registerWindowClass(&defaults);
    auto shell = std::make_unique<app::DesktopApplication>(options);
    ASSERT_EQ(shell->start(), shell::ShellApplication::Start::Running) << shell->error().toStdString();

    {
        const auto session = sessions::AccountSession::sessionForURL(account->urlString());
        ASSERT_TRUE(session);
        ASSERT_TRUE(tbvtool::waitFor(session->updateMailboxes()));
        ASSERT_TRUE(tbvtool::waitFor(session->updateMessages(QStringLiteral("INBOX"), true)));
    }
    // The session commits its rows within a second.
    qint64 uid = 0;
    test::pumpUntil([&] { return (uid = onlyMessageUID(data)) != 0; }, 10s);
    ASSERT_GT(uid, 0);
    const TBVMessagePtr message = views::MessagePaneManager::messageForUID(uid);
    ASSERT_TRUE(message && message->sqlMessage() && message->sqlMailboxRecord());
    const QString mailboxURL = message->sqlMailboxRecord()->url().toString();
    const QString fileName = message->sqlMessage()->fileName();
    // From here on the server answers nothing; then whatever the sync cached goes, so the viewer
    // must fetch the message.
    relay.stall();
    MessageCache::deleteCacheFileForMessage(uid, fileName, mailboxURL);
    ASSERT_TRUE(MessageCache::cacheFileForMessage(uid, fileName, mailboxURL).isEmpty());

    std::atomic<bool> requested{false};
    web::MessageSchemeHandler::setRequestObserver([&requested](const QString &) { requested = true; });
    bool loaded = false;
    auto *viewer = views::MessageViewerManager::openMessagerViewerWithMessage(message, &defaults);
    ASSERT_TRUE(viewer);
    QObject::connect(viewer->messagePaneManager(), &views::MessagePaneManager::messageLoaded, [&loaded] { loaded = true; });
    shell->delegate()->addWindowController(viewer);
    ASSERT_TRUE(test::pumpUntil([&] { return requested.load(); }, 10s)) << "the viewer never asked for its message";
    // The fetch waits on the connection (for the answer to its command, or to the headers' fetch
    // ahead of it, or to the greeting of a new connection).
    test::pumpFor(1s);
    ASSERT_FALSE(loaded) << "the message arrived although the server was stalled";

    // Quit as the menu and the signals do: the quit sequence, then the event loop's end.
    QElapsedTimer t;
    QTimer::singleShot(0, qApp, [&t, &shell] {
        t.start();
        shell->shell().quit();
    });
    QCoreApplication::exec();
    const qint64 quitMs = t.elapsed();
    web::MessageSchemeHandler::setRequestObserver({});
    EXPECT_LT(quitMs, 2000) << "the quit waited on the hanging fetch";
    EXPECT_FALSE(loaded);

    // Nothing lost: the viewer is among the saved windows with its message, whose row stays.
    bool saved = false;
    for (const QVariant &window : defaults.dictionary(QStringLiteral("openWindows")))
        saved = saved || (window.toMap().value(QStringLiteral("class")) == QLatin1String("MessageViewerManager")
                          && window.toMap().value(QStringLiteral("messageUID")).toLongLong() == uid);
    EXPECT_TRUE(saved) << "the open viewer was not saved: " << defaults.dictionary(QStringLiteral("openWindows")).keys().join(' ').toStdString();
    EXPECT_EQ(onlyMessageUID(data), uid);
    shell.reset();
}

} // namespace
