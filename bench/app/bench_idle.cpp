// The whole application at rest after use: its windows are driven through a session a person has in
// a few minutes (Quick Searches in the Brain panel, list searches, the folder and list panels opened
// and closed, tabs added, switched and closed, messages selected), then left alone. Over the next
// 30 s its CPU time across all its threads (getrusage of the process, which is the application) is
// measured, against the same 30 s measured right after start-up, before any use.
//   idle after use: share of one core over 30 s (target: under 1 %).
// A busy indicator or an animation left running after its work shows here as a repaint many times a
// second.
#include "app/DesktopApplication.h"
#include "bench/BenchMessageStore.h"
#include "bench/BenchTarget.h"
#include "core/AccountTypes.h"
#include "models/MailAccount.h"
#include "platform/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "shell/ConfigWindowController.h"
#include "shell/MainWindowToolbar.h"
#include "shell/ViewerWindowManager.h"
#include "views/folders/FolderPaneView.h"
#include "views/list/SummaryTableView.h"
#include "views/main/FolderPane.h"
#include "views/main/ThreePaneManager.h"
#include "views/main/ThreePaneTabView.h"
#include "views/toolbox/TBVSQLQueryContentController.h"
#include "views/toolbox/TBVToolboxManager.h"
#include "views/toolbox/TBVToolboxView.h"
#include "web/WebSchemes.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <sqlite3.h>
#include <functional>

#include <sys/resource.h>

using namespace tbv;

namespace {

constexpr int kMessages = 2000;
constexpr int kMeasureSeconds = 30;
const QString kInbox = QStringLiteral("imap://bench@127.0.0.1/INBOX");

// The account of the generated Inbox. Its server is a closed port on this machine: nothing is
// fetched while the bench runs.
QVariantMap accountRecord()
{
    MailAccount::Settings settings;
    settings.name = QStringLiteral("Bench");
    settings.username = QStringLiteral("bench");
    settings.serverAddress = QStringLiteral("127.0.0.1");
    settings.emailAddress = QStringLiteral("bench@example.org");
    settings.accountType = kAccountTypeIMAP;
    settings.objectID = 1;
    settings.serverPort = 9;
    settings.secureConnectionType = kSecurityNone;
    return MailAccount::accountWithSettings(settings, false)->dictionaryForArchiving();
}

bool pumpUntil(const std::function<bool()> &done, int ms = 60000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

void pumpFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The process's share of one core while the event loop runs undisturbed for the given time.
double idlePercent(int seconds)
{
    const double before = processCpuMs();
    QElapsedTimer t;
    t.start();
    // A loop of its own: the application's own exec would end in its quit sequence.
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    return (processCpuMs() - before) * 100.0 / double(t.elapsed());
}

views::ThreePaneManager *activeThreePane(shell::ViewerWindowManager *viewer)
{
    auto *tabs = viewer ? dynamic_cast<views::ThreePaneTabView *>(viewer->content()) : nullptr;
    return tabs ? tabs->activeThreePaneManager() : nullptr;
}

// Opens a pane's panel, waits for it to have unfolded, closes it and waits for it to be gone.
bool openAndClosePanel(shell::ConfigWindowController *panel, const std::function<void()> &open)
{
    open();
    if (!pumpUntil([panel] { return panel->isOpen() && !panel->animating(); }))
        return false;
    panel->closeConfigView();
    return pumpUntil([panel] { return !panel->isOpen(); });
}

// The session; false (with a line on stderr) when a step could not be taken.
bool useTheWindow(shell::ViewerWindowManager *viewer)
{
    auto *tabs = dynamic_cast<views::ThreePaneTabView *>(viewer->content());
    if (!tabs) {
        std::fprintf(stderr, "the window has no tabs\n");
        return false;
    }
    QLineEdit *search = viewer->toolbarDelegate() ? viewer->toolbarDelegate()->searchField() : nullptr;
    for (int round = 0; round < 3; ++round) {
        views::ThreePaneManager *pane = activeThreePane(viewer);
        pane->folderPaneManager()->selectMailboxURLs({kInbox});
        views::SummaryTableView *list = pane->threadPaneView();
        // Messages selected when the outline offers the Inbox; the rest of the session needs none.
        if (pumpUntil([list] { return list->model() && list->model()->rowCount() > 0; }, 10000)) {
            for (int row = 0; row < 5; ++row) {
                list->selectRow(row * 3);
                pumpFor(100);
            }
        } else if (round == 0) {
            std::printf("(the outline offered no Inbox to select: the session goes on without messages)\n");
        }
        // Quick Searches in the Brain panel, each to its end.
        views::TBVSQLQueryContentController *quick = pane->toolboxManager()->queryContent();
        for (const char *text : {"number 1", "Person 7", "nothing matches this"}) {
            quick->queryField()->setText(QString::fromLatin1(text));
            quick->runQuery();
            if (!pumpUntil([quick] { return !quick->inQuery(); })) {
                std::fprintf(stderr, "a Quick Search did not end\n");
                return false;
            }
        }
        // List searches from the toolbar's field, then the field cleared.
        if (search) {
            for (const char *text : {"Subject number 3", "person4", ""}) {
                search->setText(QString::fromLatin1(text));
                viewer->performSearch();
                pumpFor(300);
            }
        }
        // The list's and the folders' panels.
        if (!openAndClosePanel(list->configWindowController(), [list] { list->openConfigWindow(); })) {
            std::fprintf(stderr, "the list's panel did not open and close\n");
            return false;
        }
        QWidget *outline = pane->folderPaneManager()->view();
        auto *folders = qobject_cast<FolderPaneView *>(outline);
        if (!folders)
            folders = outline->findChild<FolderPaneView *>();
        if (folders && !openAndClosePanel(folders->configWindowController(), [folders] { folders->openConfigWindow(); })) {
            std::fprintf(stderr, "the folders' panel did not open and close\n");
            return false;
        }
        // A tab added, the tabs switched, the new one closed.
        tabs->addNewTab();
        pumpFor(300);
        tabs->setCurrentIndex(0);
        pumpFor(300);
        tabs->setCurrentIndex(tabs->count() - 1);
        pumpFor(300);
        tabs->closeTab();
        pumpFor(300);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QTemporaryDir home;
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString dir = home.filePath(QString::fromLatin1(var));
        QDir().mkpath(dir);
        qputenv(var, QFile::encodeName(dir));
    }
    // As the application does before its application object: the message views' schemes, and the
    // web engine's shared contexts.
    web::registerWebSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qapp(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0); // progress shows as it comes
    const QString folder = home.filePath(QStringLiteral("Mail"));
    qint64 mailbox = 0;
    std::printf("bench_idle: filling a database of %d messages...\n", kMessages);
    if (!tbv::bench::fillMessageStore(folder, kMessages, &mailbox)) {
        std::fprintf(stderr, "cannot fill the store\n");
        return 1;
    }
    // The Inbox belongs to the account, so that the folders show it under the account.
    sqlite3 *db = nullptr;
    const bool owned = sqlite3_open(QFile::encodeName(QDir(folder).filePath("messages.db")).constData(), &db) == SQLITE_OK
                       && sqlite3_exec(db, "update mailboxes set account_id = 1, flags = flags | 1", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    if (!owned) {
        std::fprintf(stderr, "cannot give the Inbox to the account\n");
        return 1;
    }
    UserDefaults defaults(home.filePath(QStringLiteral("defaults.plist")));
    defaults.setObject(QStringLiteral("MailAccounts"), QVariantList{accountRecord()});

    app::DesktopApplication::Options options;
    options.shell.dataFolder = folder;
    options.shell.defaults = &defaults;
    options.shell.showSplash = false;
    options.shell.singleInstance = false;
    app::DesktopApplication application(options);
    if (application.start() != app::DesktopApplication::Start::Running) {
        std::fprintf(stderr, "the application did not start: %s\n", qPrintable(application.error()));
        return 1;
    }
    shell::ViewerWindowManager *viewer = nullptr;
    pumpUntil([&] {
        viewer = qobject_cast<shell::ViewerWindowManager *>(application.delegate()->mainWindowController());
        return viewer && activeThreePane(viewer);
    });
    if (!viewer) {
        std::fprintf(stderr, "no main window\n");
        return 1;
    }
    viewer->window()->resize(1400, 900);
    pumpFor(5000); // start-up's own work settles
    const double before = idlePercent(kMeasureSeconds);
    std::printf("idle after start-up, before use: %.2f%% of one core\n", before);

    if (!useTheWindow(viewer))
        return 1;
    pumpFor(5000); // the session's last work settles
    const double after = idlePercent(kMeasureSeconds);
    std::printf("idle after searches, panels and tabs: %.2f%% of one core (before use %.2f%%)\n", after, before);
    tbv::bench::reportTarget("idle_after_use", after, 1.0, "percent");
    application.terminate();
    return 0;
}
