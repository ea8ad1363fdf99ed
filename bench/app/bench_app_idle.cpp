// The application left alone after its pipeline has seen every message, on a real X display (Xvfb,
// unless DISPLAY names one) and the data folder of bench_app (one account, 100,000 real messages in
// its Inbox). Every row is past the last stage, every message has its words in tokens.db, and, as
// after a day's use, 1,000 messages were deleted since the last run (their words and senders' rows
// are what the idle housekeeping has to remove) with the words of 2,000 more gone messages left.
//   idle: the CPU time of the whole process (/proc/PID/stat: every thread, those that ended
//         meanwhile too) from 10 s after its start for TBV_BENCH_IDLE_SECONDS (180 by default, past
//         the housekeeping's start two minutes after the start; 900 for the quarter of an hour a
//         user leaves it), as a share of one core (target: under 1 %). The busiest threads
//         (/proc/PID/task/*/stat) are listed by name.
// TBV_BENCH_APP runs another build's application on the same store (the figure before a change);
// TBV_BENCH_PREPARE_SQL, statements run on messages.db after the preparation, gives the store that
// build's shape (an index it does not make, dropped).
#include "bench/app/AppBench.h"
#include "bench/BenchTarget.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <vector>

#include <unistd.h>

using namespace tbv::bench::app;

namespace {

constexpr int kWordsPerMessage = 50;
constexpr int kDeleted = 1000;
constexpr int kGoneWithWords = 2000;
constexpr int kSettleSeconds = 10;

bool exec(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    std::fprintf(stderr, "bench_app_idle: %s: %s\n", sql, error ? error : "?");
    sqlite3_free(error);
    return false;
}

// The store as the pipeline leaves it, then changed as a day's use changes it. Run on a copy of the
// prepared databases, so that each run starts alike.
bool prepareStore(const QString &folder)
{
    sqlite3 *db = openMessages(folder, SQLITE_OPEN_READWRITE);
    if (!db)
        return false;
    bool ok = exec(db, "update messages set queue = 40")
              && exec(db, ("attach '" + QDir(folder).filePath("tokens.db").toUtf8() + "' as t").constData())
              // The words' triggers keep counts the bench does not need; the application makes them
              // again at its start.
              && exec(db, "drop trigger if exists t.insert_source_trigger")
              && exec(db, "begin")
              && exec(db, "delete from t.sources")
              && exec(db, "delete from t.tokens")
              && exec(db, "with recursive n(i) as (select 1 union all select i + 1 from n where i < 5000) "
                          "insert into t.tokens (ROWID, token, count, occurrence) select i, 'word' || i, 1, 1 from n")
              && exec(db, ("with recursive w(j) as (select 0 union all select j + 1 from w where j < "
                           + QByteArray::number(kWordsPerMessage - 1) + ") insert into t.sources (message_id, token_id, "
                           "token_count) select m.ROWID, 1 + (m.ROWID * 7 + j * 131) % 5000, 1 from messages m, w")
                              .constData())
              && exec(db, ("with recursive g(i) as (select 1 union all select i + 1 from g where i < "
                           + QByteArray::number(kGoneWithWords) + "), w(j) as (select 0 union all select j + 1 from w "
                           "where j < 19) insert into t.sources (message_id, token_id, token_count) select "
                           "(select max(ROWID) from messages) + 1000 + i * 3, 1 + (i + j * 131) % 5000, 1 from g, w")
                              .constData())
              && exec(db, "commit")
              && exec(db, ("delete from messages where ROWID in (select ROWID from messages order by ROWID limit "
                           + QByteArray::number(kDeleted) + " offset 5000)")
                              .constData());
    const QByteArray more = qgetenv("TBV_BENCH_PREPARE_SQL");
    ok = ok && (more.isEmpty() || exec(db, more.constData()));
    sqlite3_close(db);
    return ok;
}

struct ThreadTime {
    QString name;
    double seconds = 0;
};

// utime + stime in seconds from a /proc stat line; -1 when unreadable.
double statSeconds(const QByteArray &line)
{
    // The name is in parentheses and may hold spaces: the fields after it are counted from there.
    const qsizetype close = line.lastIndexOf(')');
    const QList<QByteArray> fields = close < 0 ? QList<QByteArray>() : line.mid(close + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    if (fields.size() < 13)
        return -1;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

double processSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.open(QIODevice::ReadOnly) ? statSeconds(stat.readAll()) : -1;
}

// Every thread's CPU time (user and system) by thread id, read from /proc.
std::map<int, ThreadTime> threadTimes(qint64 pid)
{
    std::map<int, ThreadTime> out;
    QDirIterator it(QStringLiteral("/proc/%1/task").arg(pid), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        QFile stat(it.filePath() + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        const double seconds = statSeconds(line);
        if (open < 0 || close < open || seconds < 0)
            continue;
        out[it.fileName().toInt()] = {QString::fromUtf8(line.mid(open + 1, close - open - 1)), seconds};
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    const int seconds = qEnvironmentVariableIsSet("TBV_BENCH_IDLE_SECONDS") ? qEnvironmentVariableIntValue("TBV_BENCH_IDLE_SECONDS") : 180;
    VirtualDisplay display;
    if (!display.start()) {
        std::fprintf(stderr, "bench_app_idle: no X display (Xvfb did not start)\n");
        return 1;
    }
    PreparedHome prepared;
    if (!prepared.prepare("bench_app_idle", display.name))
        return 1;
    // Each run starts from the store as prepared.
    const QString kept = prepared.home.filePath("idle-databases");
    if (!keepDatabases(prepared.folder, kept))
        return 1;
    const auto restore = [&] { return restoreDatabases(prepared.folder, kept); };
    std::printf("bench_app_idle: preparing the words of %d messages...\n", kMessages);
    if (!restore() || !prepareStore(prepared.folder))
        return 1;

    const QString program = qEnvironmentVariableIsSet("TBV_BENCH_APP") ? qEnvironmentVariable("TBV_BENCH_APP")
                                                                      : QStringLiteral(TBV_APP_BINARY);
    QProcess process;
    if (!startApplication(process, prepared.folder, prepared.env, prepared.socket, program))
        return 1;
    const qint64 pid = process.processId();
    QThread::sleep(kSettleSeconds);
    answerAlerts(QString::number(pid), prepared.env);
    const auto before = threadTimes(pid);
    const double processBefore = processSeconds(pid);
    QElapsedTimer wall;
    wall.start();
    std::printf("bench_app_idle: measuring %d s...\n", seconds);
    std::fflush(stdout);
    for (int left = seconds; left > 0 && process.state() == QProcess::Running; left -= 60)
        QThread::sleep(std::min(left, 60));
    const auto after = threadTimes(pid);
    const double processAfter = processSeconds(pid);
    const double elapsed = wall.elapsed() / 1000.0;
    ::kill(pid_t(pid), SIGTERM);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    restore();
    if (after.empty() || processBefore < 0 || processAfter < 0) {
        std::fprintf(stderr, "bench_app_idle: the application ended while it was measured\n");
        return 1;
    }
    std::vector<ThreadTime> used;
    for (const auto &[tid, t] : after) {
        const auto was = before.find(tid);
        used.push_back({t.name, t.seconds - (was == before.end() ? 0 : was->second.seconds)});
    }
    const double total = processAfter - processBefore;
    std::sort(used.begin(), used.end(), [](const ThreadTime &a, const ThreadTime &b) { return a.seconds > b.seconds; });
    for (size_t i = 0; i < std::min<size_t>(used.size(), 6); ++i)
        std::printf("  thread %-16s %.2f s\n", qPrintable(used[i].name), used[i].seconds);
    const double percent = total * 100.0 / elapsed;
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("idle after the pipeline on %d messages, the whole process (%zu threads at the end) over %.0f s: "
                "%.2f%% of one core (target < 1%%); machine load %.1f %.1f %.1f\n",
                kMessages, after.size(), elapsed, percent, load[0], load[1], load[2]);
    return tbv::bench::reportTarget("app_idle_after_pipeline", percent, 1.0, "percent") ? 0 : 1;
}
