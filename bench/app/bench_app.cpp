// The application's start-up, its quitting and its unread badge, on a real X display (Xvfb, unless
// DISPLAY names one) and a data folder with one account whose Inbox holds 100,000 real messages (the
// SpamAssassin corpus repeated, synchronised by tbvtool sync from the test dovecot), the 20 newest
// fetched whole as if viewed and the newest selected in the list state the window saved at quit:
//   start: process start to the first painted window, tamblevor-mail against a bare Qt program that
//          opens the same database, counts its unread Inbox messages and shows a window
//          (baseline_window, linking Qt and SQLite only), alternated (target: ratio at most 2.5),
//          with the time before main(), what each start-up step cost the application, and the
//          time from the paint to its report;
//   quit:  a quit signal (SIGTERM, SIGINT) to the running application's exit, its windows saved
//          (target: under 2 s);
//   badge: GUI-thread CPU time for 1,000 flag-change notifications with the badge on against off
//          (target: ratio at most 1.2);
//   idle:  the CPU time of all the application's threads (/proc/PID/stat) over 30 s with the
//          window open and nothing changing, with the GUI thread's share of it (target: under 1% of
//          one core for all threads);
//   viewer quit: a quit signal to the exit with one message viewer window open (target: under 1 s).
#include "bench/BareWebView.h"
#include "bench/BenchTarget.h"
#include "bench/app/AppBench.h"
#include "bench/sessions/SyncBench.h"
#include "bench/TreeMemory.h"
#include "app/CompositionRoot.h"
#include "core/AccountTypes.h"
#include "core/MailFlags.h"
#include "core/MessagesChange.h"
#include "database/MessageReadQueries.h"
#include "models/MailAccount.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "shell/DockIconManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <QThread>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

#include <unistd.h>

using namespace tbv::bench::app;

namespace {

constexpr int kRuns = 5;

// One start: its time to the first paint, and the steps the program reported on the way.
struct Start {
    double ms = -1;
    // From the program's own clock readings ("startup-clock MAIN PAINT REPORT"; negative when it gave
    // none): process start to main(), main() to the first paint, that paint to the report written
    // (the paint itself and what ran before the report), and the report's way to the bench.
    double beforeMainMs = -1;
    double mainToPaintMs = -1;
    double paintToReportMs = -1;
    double reportReadMs = -1;
    std::vector<std::pair<QString, double>> steps; // "startup-step MS NAME" lines, in order
};

qint64 monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// From starting the program to its "first-paint" line; ms negative on failure.
Start timeToFirstPaint(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    const qint64 startNs = monotonicNs();
    process.start(program, arguments);
    QByteArray output;
    while (process.waitForReadyRead(30000)) {
        output += process.readAllStandardOutput();
        if (output.contains("first-paint")) {
            const qint64 seenNs = monotonicNs();
            Start start;
            start.ms = double(seenNs - startNs) / 1e6;
            process.waitForFinished(10000);
            for (const QByteArray &line : output.split('\n')) {
                if (line.startsWith("startup-clock ")) {
                    const QList<QByteArray> clock = line.mid(14).split(' ');
                    const qint64 main = clock.value(0).toLongLong(), painted = clock.value(1).toLongLong(),
                                 reported = clock.value(2).toLongLong();
                    start.beforeMainMs = double(main - startNs) / 1e6;
                    start.mainToPaintMs = double(painted - main) / 1e6;
                    start.paintToReportMs = double(reported - painted) / 1e6;
                    start.reportReadMs = double(seenNs - reported) / 1e6;
                }
                if (!line.startsWith("startup-step "))
                    continue;
                const QByteArray rest = line.mid(13);
                const qsizetype space = rest.indexOf(' ');
                start.steps.emplace_back(QString::fromUtf8(rest.mid(space + 1)), rest.left(space).toDouble());
            }
            return start;
        }
    }
    std::fprintf(stderr, "%s gave no first-paint line: %s\n", qPrintable(program),
                 process.readAllStandardError().constData());
    process.kill();
    process.waitForFinished();
    return {};
}

// CPU time of a process's main thread (its id is the process's), in milliseconds.
// utime + stime of /proc/PID/stat (the whole process: every thread, ended ones too) or of one of
// its threads (/proc/PID/task/TID/stat), in ms; -1 when unreadable.
double cpuMs(const QString &statFile)
{
    QFile stat(statFile);
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // Fields after the command name (which may hold blanks): utime and stime are the 12th and 13th.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields[11].toDouble() + fields[12].toDouble()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

struct IdleShare {
    double all = -1, gui = -1; // percent of one core
};

// The application's share of one core over 30 s with the window open and nothing changing: all its
// threads, and the GUI thread's part.
IdleShare idleCpuPercent(const QString &folder, const QProcessEnvironment &env, const QString &socket)
{
    QProcess process;
    if (!startApplication(process, folder, env, socket))
        return {};
    QThread::sleep(5); // start-up's own work settles
    const QString pid = QString::number(process.processId());
    const QString all = QStringLiteral("/proc/%1/stat").arg(pid), gui = QStringLiteral("/proc/%1/task/%1/stat").arg(pid);
    const double allBefore = cpuMs(all), guiBefore = cpuMs(gui);
    QElapsedTimer t;
    t.start();
    QThread::sleep(30);
    const double allAfter = cpuMs(all), guiAfter = cpuMs(gui);
    const double elapsed = double(t.elapsed());
    IdleShare share;
    if (allBefore >= 0 && allAfter >= 0 && guiBefore >= 0 && guiAfter >= 0)
        share = {(allAfter - allBefore) * 100.0 / elapsed, (guiAfter - guiBefore) * 100.0 / elapsed};
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(60000))
        process.kill();
    return share;
}

// Memory after reading: the process tree's memory (KiB), and whether the list's selection saved at
// quit was the last of the messages read (so that the keys reached the list and it went through them).
struct Reading {
    tbv::bench::TreeMemory memory;
    bool wentThrough = false;
};

// The selection the window saved for its list (the first saved thread pane's states).
QList<qint64> savedSelections(const QVariant &value)
{
    QList<qint64> found;
    if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant &item : value.toList())
            found << savedSelections(item);
    } else if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (const QVariant &uid : map.value(QStringLiteral("SelectedMessageUIDs")).toList())
            found << uid.toLongLong();
        for (const QVariant &item : map)
            found << savedSelections(item);
    }
    return found;
}

// The application (`program`) started on the data folder with the newest message selected, then Down
// pressed 19 times in its list, a second apart, as a reader goes through the 20 newest messages; its
// memory (the web engine's processes included) once the last has shown.
Reading applicationAfterReading(const QString &program, const QString &folder, const QProcessEnvironment &env,
                                const QString &socket, const QList<qint64> &viewed)
{
    Reading reading;
    QProcess process;
    if (!startApplication(process, folder, env, socket, program))
        return reading;
    // Until its window shows; the restored selection's message loads first. The bench's closed server
    // port brings an alert (connection refused), which holds the keyboard until it is answered as a
    // user does (Return on its OK); the keyboard then goes back to the main window's list.
    const QString pid = QString::number(process.processId());
    xdotool({"search", "--sync", "--onlyvisible", "--pid", pid}, env);
    QThread::sleep(3);
    // Before each key, since an alert may come at any time.
    if (!answerAlerts(pid, env))
        std::fprintf(stderr, "bench_app: no main window to give the keyboard to\n");
    for (int i = 1; i < viewed.size(); ++i) {
        answerAlerts(pid, env);
        xdotool({"key", "Down"}, env);
        QThread::msleep(1000);
    }
    QThread::sleep(3);
    reading.memory = tbv::bench::treeMemory(process.processId());
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    tbv::UserDefaults defaults(applicationDefaultsFile(folder));
    reading.wentThrough = savedSelections(defaults.persistentDomain()).contains(viewed.last());
    return reading;
}

// The baseline: a bare web view showing the same 20 message files, one after another.
tbv::bench::TreeMemory bareViewAfterReading(const QStringList &files, const QProcessEnvironment &env)
{
    const tbv::bench::TreeMemory memory = tbv::bench::bareWebViewMemory(QStringLiteral(TBV_APP_BASELINE_WEBVIEW), files, env);
    if (memory.processes == 0)
        std::fprintf(stderr, "bench_app: the bare web view did not show the messages\n");
    return memory;
}

// The open-windows record of one main window and one message viewer of the first message, written
// where the application reads its defaults.
bool writeViewerWindows(const QString &defaultsFile)
{
    tbv::UserDefaults defaults(defaultsFile);
    defaults.setObject(QStringLiteral("openWindows"),
                       QVariantMap{{QStringLiteral("window0"), QVariantMap{{QStringLiteral("class"), QStringLiteral("MessageViewerManager")},
                                                                           {QStringLiteral("windowNibName"), QStringLiteral("MessageViewer")},
                                                                           {QStringLiteral("messageUID"), 1}}},
                                   {QStringLiteral("window1"), QVariantMap{{QStringLiteral("class"), QStringLiteral("ViewerWindowManager")},
                                                                           {QStringLiteral("windowNibName"), QStringLiteral("ViewerWindow")}}}});
    return defaults.synchronize();
}

// A part of the starts' medians, from the programs' own clock readings: "n/a" when a program gave none.
QByteArray medianPart(const std::vector<Start> &runs, double Start::*part)
{
    std::vector<double> values;
    for (const Start &run : runs)
        values.push_back(run.*part);
    const double value = median(values);
    return value < 0 ? QByteArray("     n/a") : QByteArray::number(value, 'f', 1).rightJustified(8);
}

// The median of each step over the runs (a step a run did not report cost it nothing), in the order
// the steps first came, between the time before main() and the time from the first paint to its
// report; then the same parts of the bare program's starts.
void printSteps(const std::vector<Start> &runs, const std::vector<Start> &bareRuns)
{
    std::vector<QString> names;
    for (const Start &run : runs)
        for (const auto &[name, ms] : run.steps)
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
    const auto costOf = [](const Start &run, const QString &name) {
        for (const auto &[step, ms] : run.steps)
            if (step == name)
                return ms;
        return 0.0;
    };
    std::printf("  start-up steps of tamblevor-mail (median of %zu runs, ms; windows/... are parts of windows):\n",
                runs.size());
    std::printf("    %s  before main (process start to main(): the program and its libraries loaded)\n",
                medianPart(runs, &Start::beforeMainMs).constData());
    for (const QString &name : names) {
        std::vector<double> costs;
        for (const Start &run : runs)
            costs.push_back(costOf(run, name));
        std::printf("    %8.1f  %s\n", median(costs), qPrintable(name));
    }
    std::printf("    %s  first paint to its report (the paint itself and the events queued before the report)\n",
                medianPart(runs, &Start::paintToReportMs).constData());
    std::printf("    %s  the report's way to the bench\n", medianPart(runs, &Start::reportReadMs).constData());
    std::printf("  bare Qt program (median of %zu runs, ms): %s before main, %s main to first paint, %s first "
                "paint to its report, %s the report's way to the bench\n",
                bareRuns.size(), medianPart(bareRuns, &Start::beforeMainMs).trimmed().constData(),
                medianPart(bareRuns, &Start::mainToPaintMs).trimmed().constData(),
                medianPart(bareRuns, &Start::paintToReportMs).trimmed().constData(),
                medianPart(bareRuns, &Start::reportReadMs).trimmed().constData());
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Main-thread CPU for 1,000 notifications and the work they cause, until it has settled.
double notificationsCpuMs()
{
    tbv::MessagesChange change;
    change.mailbox = 1;
    change.changed = {1};
    change.flags = {{1, 0x1}};
    const QVariantMap info = change.toUserInfo();
    const double start = threadCpuMs();
    for (int i = 0; i < 1000; ++i) {
        tbv::NotificationCenter::defaultCenter().post(QLatin1String(tbv::kMessagesChangedNotification), nullptr, info);
        QCoreApplication::processEvents();
    }
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return threadCpuMs() - start;
}

} // namespace

int main(int argc, char **argv)
{
    VirtualDisplay display;
    if (!display.start()) {
        std::fprintf(stderr, "bench_app: no X display (Xvfb did not start)\n");
        return 1;
    }
    qputenv("DISPLAY", display.name.toLocal8Bit());
    qunsetenv("QT_QPA_PLATFORM");

    PreparedHome prepared;
    if (!prepared.prepare("bench_app", display.name))
        return 1;
    const QDir &home = prepared.home;
    const QString &folder = prepared.folder;
    const QString &socket = prepared.socket;
    const QString &defaultsFile = prepared.defaultsFile;
    const QList<qint64> &viewed = prepared.viewed;
    QProcessEnvironment env = prepared.env;
    env.insert("TBV_QUIT_AFTER_FIRST_PAINT", "1");

    // Alternated, so that a busy moment of the machine falls on both. TBV_BENCH_OTHER_APP names
    // another build of the application (an earlier commit, say), measured in the same turns.
    const QString other = qEnvironmentVariable("TBV_BENCH_OTHER_APP");
    // The bare program runs the count the application's unread badge runs, on the same database.
    const QStringList bareArguments = {QDir(folder).filePath("messages.db"),
                                       QString::fromUtf8(tbv::MessageReadQueries::unreadInboxCountSql()),
                                       QString::number(qint64(tbv::kMailboxInbox))};
    std::vector<Start> appRuns, bareRuns;
    std::vector<double> app, bare, otherApp;
    for (int i = 0; i < kRuns; ++i) {
        appRuns.push_back(timeToFirstPaint(QStringLiteral(TBV_APP_BINARY), {"--data", folder, "--no-splash"}, env));
        app.push_back(appRuns.back().ms);
        bareRuns.push_back(timeToFirstPaint(QStringLiteral(TBV_APP_BASELINE), bareArguments, env));
        bare.push_back(bareRuns.back().ms);
        if (!other.isEmpty())
            otherApp.push_back(timeToFirstPaint(other, {"--data", folder, "--no-splash"}, env).ms);
        if (app.back() < 0 || bare.back() < 0)
            return 1;
    }
    if (!other.isEmpty())
        std::printf("start to first painted window of %s: %.1f ms, ratio %.2f\n", qPrintable(other), median(otherApp),
                    median(otherApp) / median(bare));
    const double startRatio = median(app) / median(bare);
    std::printf("start to first painted window: tamblevor-mail %.1f ms, bare Qt program %.1f ms, ratio %.2f "
                "(target <= 2.5) %s\n",
                median(app), median(bare), startRatio, startRatio <= 2.5 ? "MET" : "MISSED");
    printSteps(appRuns, bareRuns);

    // Memory after reading the 20 newest messages: the application against a bare web view showing
    // the same messages' files, alternated.
    QProcessEnvironment reading = env;
    reading.remove("TBV_QUIT_AFTER_FIRST_PAINT");
    QStringList viewedFiles;
    // The 20 viewed messages' files only: a store kept for bench_app_reading has every message cached.
    for (const QString &account : QDir(folder).entryList({QStringLiteral("IMAP_*")}, QDir::Dirs))
        for (qint64 id : viewed)
            if (const QFileInfo file(QDir(folder).filePath(account + QStringLiteral("/INBOX/%1.f.eml").arg(id))); file.isFile())
                viewedFiles << file.absoluteFilePath();
    std::vector<double> appPss, barePss, otherPss;
    // Each turn from the prepared selection: a turn's quit saves its last message as the selection.
    const auto restoreSelection = [&] {
        QFile::remove(defaultsFile);
        QFile::copy(home.filePath("prepared-defaults.plist"), defaultsFile);
    };
    for (int i = 0; i < 3; ++i) {
        restoreSelection();
        const Reading read = applicationAfterReading(QStringLiteral(TBV_APP_BINARY), folder, reading, socket, viewed);
        const tbv::bench::TreeMemory bareMemory = bareViewAfterReading(viewedFiles, env);
        std::printf("  reading turn %d: tamblevor-mail %.1f MiB PSS (%.1f RSS, %d processes%s), bare web view "
                    "%.1f MiB PSS (%.1f RSS, %d processes, %lld files)\n",
                    i + 1, read.memory.pss / 1024.0, read.memory.rss / 1024.0, read.memory.processes,
                    read.wentThrough ? "" : ", NOT through the 20: not counted", bareMemory.pss / 1024.0,
                    bareMemory.rss / 1024.0, bareMemory.processes, (long long)viewedFiles.size());
        if (read.wentThrough)
            appPss.push_back(double(read.memory.pss));
        barePss.push_back(double(bareMemory.pss));
        if (!other.isEmpty()) {
            restoreSelection();
            const Reading otherRead = applicationAfterReading(other, folder, reading, socket, viewed);
            std::printf("  reading turn %d of %s: %.1f MiB PSS (%.1f RSS, %d processes%s)\n", i + 1, qPrintable(other),
                        otherRead.memory.pss / 1024.0, otherRead.memory.rss / 1024.0, otherRead.memory.processes,
                        otherRead.wentThrough ? "" : ", NOT through the 20: not counted");
            if (otherRead.wentThrough)
                otherPss.push_back(double(otherRead.memory.pss));
        }
    }
    if (!otherPss.empty())
        std::printf("memory after reading 20 messages of %s: %.1f MiB, ratio %.2f\n", qPrintable(other),
                    median(otherPss) / 1024.0, median(otherPss) / std::max(median(barePss), 1.0));
    const double memoryRatio = appPss.empty() ? -1 : median(appPss) / std::max(median(barePss), 1.0);
    std::printf("memory after reading 20 messages (PSS over the processes): tamblevor-mail %.1f MiB, bare web view "
                "%.1f MiB, ratio %.2f (target <= 1.5)\n",
                appPss.empty() ? -1.0 : median(appPss) / 1024.0, median(barePss) / 1024.0, memoryRatio);

    QProcessEnvironment running = env;
    running.remove("TBV_QUIT_AFTER_FIRST_PAINT");
    std::vector<double> quit;
    for (int i = 0; i < kRuns; ++i) {
        quit.push_back(timeToQuit(folder, running, socket, i % 2 ? SIGINT : SIGTERM));
        if (quit.back() < 0)
            return 1;
    }
    const double quitMs = *std::max_element(quit.begin(), quit.end());
    std::printf("quit signal to exit: median %.1f ms, slowest %.1f ms (target < 2000 ms) %s\n", median(quit), quitMs,
                quitMs < 2000 ? "MET" : "MISSED");

    QApplication qapp(argc, argv);
    tbv::UserDefaults defaults(home.filePath("bench-defaults.plist"));
    const QString database = QDir(folder).filePath("messages.db");
    std::vector<double> off, on;
    for (int i = 0; i < 3; ++i) {
        off.push_back(notificationsCpuMs());
        tbv::shell::DockIconManager dock(defaults, [database] {
            return tbv::shell::DockIconManager::countUnreadInboxMessages(database);
        });
        on.push_back(notificationsCpuMs());
    }
    const double badgeRatio = median(on) / std::max(median(off), 0.001);
    std::printf("GUI-thread time for 1,000 flag notifications: badge on %.1f ms, off %.1f ms, ratio %.2f "
                "(target <= 1.2) %s\n",
                median(on), median(off), badgeRatio, badgeRatio <= 1.2 ? "MET" : "MISSED");
    const IdleShare idle = idleCpuPercent(folder, running, socket);
    if (idle.all < 0)
        return 1;
    std::printf("idle over 30 s: all threads %.2f%% of one core (target < 1%%), the GUI thread %.2f%%\n", idle.all,
                idle.gui);

    if (!writeViewerWindows(defaultsFile))
        return 1;
    std::vector<double> viewerQuit;
    for (int i = 0; i < kRuns; ++i) {
        // The viewer's page loads in the web engine's own processes: a few seconds before the quit.
        viewerQuit.push_back(timeToQuit(folder, running, socket, SIGTERM, 3000));
        if (viewerQuit.back() < 0)
            return 1;
    }
    const double viewerQuitMs = median(viewerQuit);
    std::printf("quit with a message viewer open: median %.1f ms (target < 1000 ms)\n", viewerQuitMs);
    bool met = tbv::bench::reportTarget("app_start_first_paint", startRatio, 2.5);
    met = tbv::bench::reportTarget("app_memory_after_reading", memoryRatio, 1.5) && met;
    // Against the 2 s a quit may take.
    met = tbv::bench::reportTarget("app_quit_slowest", quitMs / 2000, 1.0) && met;
    met = tbv::bench::reportTarget("app_badge_gui_time", badgeRatio, 1.2) && met;
    met = tbv::bench::reportTarget("app_idle_all_threads", idle.all, 1.0, "percent") && met;
    met = tbv::bench::reportTarget("app_quit_with_viewer", viewerQuitMs, 1000, "ms") && met;
    return met ? 0 : 1;
}
