// Reading while the message analyser scans, on a real X display (Xvfb, unless DISPLAY names one) and
// the data folder of bench_app (one account, 100,000 real messages in its Inbox, the 20 newest fetched
// whole, the Inbox shown with the newest selected). Every Inbox message's text is in the local cache,
// so the analyser scans without its server (the account's server is a closed port: a message whose
// text had to be fetched would be dropped by the analyser until a later pass, not scanned).
//   show: time from a click on one of the 13 newest messages in the list (6 clicks), and from each of
//         19 Down keys through them, to the message's text painted in the viewer, with every Inbox
//         row left at the analyser's stage (as a first sync leaves them, its scan running: its queue
//         must shrink during the measurement) against the same with its queue empty, alternated
//         (target: ratio of the medians at most 1.5, and no show above 1 s while it scans).
//   quit: each turn ends with a quit signal; its time to the exit while the analyser scans
//         (target: under 2 s, the slowest of the turns).
#include "bench/app/AppBench.h"
#include "bench/BenchTarget.h"
#include "database/MailQueueService.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPoint>
#include <QProcess>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

using namespace tbv::bench::app;

namespace {

constexpr int kTurns = 2;      // of each kind, alternated
constexpr int kShowTimeoutMs = 10000;
// The analyser is the pipeline's fourth stage; a row past the last stage is done.
const int kAnalyserQueue = tbv::MailQueueService::queueID(3);
const int kDoneQueue = tbv::MailQueueService::queueID(5);

double monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Runs one statement (with one integer bound when given) on the data folder's messages.db; for a
// query, the first column of its first row, else 0; -1 on failure.
qint64 sql(const QString &folder, const char *statement, std::optional<qint64> value = std::nullopt)
{
    sqlite3 *db = openMessages(folder, SQLITE_OPEN_READWRITE);
    qint64 result = -1;
    if (db) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, statement, -1, &stmt, nullptr) == SQLITE_OK) {
            if (value)
                sqlite3_bind_int64(stmt, 1, *value);
            const int step = sqlite3_step(stmt);
            result = step == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : step == SQLITE_DONE ? 0 : -1;
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return result;
}

// The folder of the Inbox's cached messages: where the first viewed message's whole text lies.
QString inboxCacheFolder(const QString &folder, qint64 viewed)
{
    QDirIterator it(folder, {QStringLiteral("%1.f.eml").arg(viewed)}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? QFileInfo(it.next()).absolutePath() : QString();
}

// Every Inbox message's text put in the cache as if fetched whole: the corpus message the store was
// filled with at its server uid (the Inbox was filled in corpus order, uids from 1). The 20 fetched
// by the store stay as they are.
bool cacheEveryMessage(const QString &home, const QString &folder, qint64 viewed)
{
    const QString cache = inboxCacheFolder(folder, viewed);
    if (cache.isEmpty()) {
        std::fprintf(stderr, "bench_app_reading: no cached message %lld in the store\n", (long long)viewed);
        return false;
    }
    QTemporaryDir scratch(home + QStringLiteral("/corpus-XXXXXX"));
    const QList<QByteArray> corpus = tbv::bench::SyncBench::spamAssassinCorpus(scratch.path(), qEnvironmentVariable("TBV_BENCH_CORPUS"));
    if (corpus.isEmpty())
        return false;
    sqlite3 *db = openMessages(folder, SQLITE_OPEN_READONLY);
    if (!db)
        return false;
    sqlite3_stmt *stmt = nullptr;
    qint64 written = 0;
    if (sqlite3_prepare_v2(db, "select rowid, remote_id from messages where mailbox_id = (select mailbox_id from messages"
                               " where rowid = ?)", -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(stmt, 1, viewed);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const qint64 row = sqlite3_column_int64(stmt, 0);
            const qint64 uid = sqlite3_column_int64(stmt, 1);
            QFile file(cache + QStringLiteral("/%1.f.eml").arg(row));
            if (uid <= 0 || file.exists())
                continue;
            if (!file.open(QIODevice::WriteOnly) || file.write(corpus[(uid - 1) % corpus.size()]) < 0)
                break;
            ++written;
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    std::printf("  %lld messages' text put in the cache\n", (long long)written);
    return written > 0;
}

// The running application's "message-shown MS UID" and "list-rows X,Y ..." lines.
struct Shows {
    QProcess *process = nullptr;
    QByteArray pending;
    QList<QPoint> rows;
    qint64 last = 0; // the message shown last

    // The time the message was painted, waiting up to the timeout; negative when it did not come.
    double waitFor(qint64 uid, int timeoutMs)
    {
        QElapsedTimer wait;
        wait.start();
        for (;;) {
            qsizetype eol;
            while ((eol = pending.indexOf('\n')) >= 0) {
                const QList<QByteArray> words = pending.left(eol).split(' ');
                pending.remove(0, eol + 1);
                if (words.value(0) == "list-rows") {
                    rows.clear();
                    for (qsizetype i = 1; i < words.size(); ++i) {
                        const QList<QByteArray> xy = words[i].split(',');
                        rows << QPoint(xy.value(0).toInt(), xy.value(1).toInt());
                    }
                } else if (words.value(0) == "message-shown") {
                    last = words.value(2).toLongLong();
                    if (last == uid)
                        return words.value(1).toDouble();
                }
            }
            const int left = timeoutMs - int(wait.elapsed());
            if (left <= 0 || process->state() != QProcess::Running)
                return -1;
            if (process->waitForReadyRead(std::min(left, 100)))
                pending += process->readAllStandardOutput();
        }
    }
};

// One turn's shows (ms from the click or key to the paint; kShowTimeoutMs for one that did not
// come), and the rows the analyser's queue held when the measuring began and ended.
struct Turn {
    std::vector<double> shows;
    qint64 queuedBefore = -1;
    qint64 queuedAfter = -1;
    double quitMs = -1;
    bool ok = false;
};

Turn readTurn(const PreparedHome &prepared, bool scanning)
{
    Turn turn;
    const QString &folder = prepared.folder;
    if (!restoreDatabases(folder, prepared.home.filePath("reading-databases"))
        || sql(folder, "update messages set queue = ?", scanning ? kAnalyserQueue : kDoneQueue) < 0)
        return turn;
    QFile::remove(prepared.defaultsFile);
    QFile::copy(prepared.home.filePath("prepared-defaults.plist"), prepared.defaultsFile);
    QProcessEnvironment env = prepared.env;
    env.insert("TBV_REPORT_SHOWN_MESSAGES", "1");
    QProcess process;
    Shows shows{&process};
    if (!startApplication(process, folder, env, prepared.socket))
        return turn;
    process.setReadChannel(QProcess::StandardOutput);
    const QString pid = QString::number(process.processId());
    const QList<qint64> &viewed = prepared.viewed;
    // The restored selection shows first; the start-up's own work settles for a few seconds.
    bool shown = shows.waitFor(viewed.first(), 60000) >= 0;
    if (shown) {
        xdotool({"search", "--sync", "--onlyvisible", "--pid", pid}, env);
        QThread::sleep(3);
        answerAlerts(pid, env);
        shows.pending += process.readAllStandardOutput();
        shows.waitFor(-1, 0); // the list's rows as they are now
    }
    if (!shown || shows.rows.size() < 13) {
        std::fprintf(stderr, "bench_app_reading: the newest message was not shown with its list (%lld rows)\n",
                     (long long)shows.rows.size());
    } else {
        turn.queuedBefore = sql(folder, "select count(*) from messages where queue = ?", kAnalyserQueue);
        const auto measure = [&](const QStringList &action, qint64 uid) {
            answerAlerts(pid, env);
            shows.pending += process.readAllStandardOutput();
            shows.waitFor(-1, 0); // what came before the action is read and dropped
            const double start = monotonicMs();
            xdotool(action, env);
            const double painted = shows.waitFor(uid, kShowTimeoutMs);
            turn.shows.push_back(painted < 0 ? kShowTimeoutMs : painted - start);
            if (painted < 0)
                std::fprintf(stderr, "bench_app_reading: message %lld was not shown (the last shown: %lld)\n",
                             (long long)uid, (long long)shows.last);
            QThread::msleep(300); // a reader's pace
        };
        // Clicks here and there among the newest rows in sight, ending on the newest; then down
        // through the 20.
        const QString window = QString::fromLatin1(
            xdotool({"search", "--onlyvisible", "--pid", pid, "--name", "^Inbox"}, env).value_or(QByteArray()).split('\n').value(0));
        for (int row : {5, 12, 1, 9, 3, 0})
            measure({"mousemove", "--window", window, QString::number(shows.rows[row].x()), QString::number(shows.rows[row].y()),
                     "click", "1"},
                    viewed[row]);
        for (int row = 1; row < viewed.size(); ++row)
            measure({"key", "Down"}, viewed[row]);
        turn.queuedAfter = sql(folder, "select count(*) from messages where queue = ?", kAnalyserQueue);
        turn.ok = true;
    }
    QElapsedTimer quit;
    quit.start();
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    } else if (process.exitCode() == 0) {
        turn.quitMs = quit.nsecsElapsed() / 1e6;
    }
    return turn;
}

} // namespace

int main(int argc, char **argv)
{
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    VirtualDisplay display;
    if (!display.start()) {
        std::fprintf(stderr, "bench_app_reading: no X display (Xvfb did not start)\n");
        return 1;
    }
    PreparedHome prepared;
    if (!prepared.prepare("bench_app_reading", display.name))
        return 1;
    const QString kept = prepared.home.filePath("reading-databases");
    if (!QFile::exists(prepared.home.filePath("reading-prepared"))) {
        if (!cacheEveryMessage(prepared.home.path(), prepared.folder, prepared.viewed.first()) || !keepDatabases(prepared.folder, kept))
            return 1;
        QFile(prepared.home.filePath("reading-prepared")).open(QIODevice::WriteOnly);
    }

    std::vector<double> scanning, idle;
    double quitWhileScanning = 0;
    double firstClick = 0;
    bool scanMoved = true;
    for (int i = 0; i < 2 * kTurns; ++i) {
        const bool scan = i % 2 == 1;
        const Turn turn = readTurn(prepared, scan);
        if (!turn.ok)
            return 1;
        std::printf("  turn %d, analyser's queue %s: median %.1f ms, slowest %.1f ms, first click %.1f ms; "
                    "rows at the analyser %lld -> %lld; quit %.0f ms\n",
                    i + 1, scan ? "full" : "empty", median(turn.shows), *std::max_element(turn.shows.begin(), turn.shows.end()),
                    turn.shows.front(), (long long)turn.queuedBefore, (long long)turn.queuedAfter, turn.quitMs);
        std::fflush(stdout);
        (scan ? scanning : idle).insert((scan ? scanning : idle).end(), turn.shows.begin(), turn.shows.end());
        if (scan) {
            firstClick = std::max(firstClick, turn.shows.front());
            quitWhileScanning = turn.quitMs < 0 || quitWhileScanning < 0 ? -1 : std::max(quitWhileScanning, turn.quitMs);
            // The scan must have run while the messages were read.
            scanMoved = scanMoved && turn.queuedBefore > 0 && turn.queuedAfter >= 0 && turn.queuedAfter < turn.queuedBefore;
        }
    }
    // The store as prepared again, for the other benches that keep it (TBV_BENCH_STORE).
    restoreDatabases(prepared.folder, kept);
    if (!scanMoved)
        std::printf("the analyser's queue did not shrink while the messages were read: no scan was measured\n");
    const double ratio = median(scanning) / std::max(median(idle), 1.0);
    const double worst = *std::max_element(scanning.begin(), scanning.end());
    const bool met = scanMoved && ratio <= 1.5 && worst <= 1000;
    std::printf("click or Down to the message painted, while the analyser scans: median %.1f ms (slowest %.1f ms, "
                "slowest first click %.1f ms), with its queue empty %.1f ms, ratio %.2f (target <= 1.5, none above "
                "1000 ms) %s\n",
                median(scanning), worst, firstClick, median(idle), ratio, met ? "MET" : "MISSED");
    bool reported = tbv::bench::reportTarget("app_reading_while_scanning", scanMoved ? ratio : NAN, 1.5);
    reported = tbv::bench::reportTarget("app_reading_slowest_show", worst, 1000, "ms") && reported;
    std::printf("quit signal to exit while the analyser scans: slowest %.0f ms (target < 2000 ms)\n", quitWhileScanning);
    reported = tbv::bench::reportTarget("app_quit_while_scanning", quitWhileScanning < 0 ? NAN : quitWhileScanning, 2000, "ms")
               && reported;
    return met && reported ? 0 : 1;
}
