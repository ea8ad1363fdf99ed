// The start-up baseline of bench_app: a bare Qt program that opens the data folder's database, runs
// the count the application's unread badge runs, shows a window with it and reports its first paint.
// It links Qt and SQLite only, so that its start is what any Qt program on this machine pays.
//   baseline_window DATABASE SQL VALUE
// SQL is the count, with one parameter bound to VALUE. Prints "startup-clock MAIN PAINT REPORT" (the
// monotonic clock in nanoseconds at main(), at the first paint and as it prints), then "first-paint",
// and quits.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>

namespace {

long long monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long long count(const char *database, const char *sql, long long value)
{
    sqlite3 *db = nullptr;
    long long n = -1;
    if (sqlite3_open_v2(database, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(stmt, 1, value);
            if (sqlite3_step(stmt) == SQLITE_ROW)
                n = sqlite3_column_int64(stmt, 0);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    const long long atMain = monotonicNs();
    if (argc != 4) {
        std::fputs("usage: baseline_window DATABASE SQL VALUE\n", stderr);
        return 2;
    }
    QApplication app(argc, argv);
    const long long unread = count(argv[1], argv[2], QByteArray(argv[3]).toLongLong());
    if (unread < 0) {
        std::fprintf(stderr, "baseline_window: cannot count in %s\n", argv[1]);
        return 1;
    }
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("%1 unread").arg(unread)));
    window.resize(1000, 680);
    struct Painted : QObject {
        long long atMain = 0;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (e->type() == QEvent::Paint) {
                o->removeEventFilter(this);
                const long long atPaint = monotonicNs();
                QTimer::singleShot(0, [this, atPaint] {
                    std::printf("startup-clock %lld %lld %lld\nfirst-paint\n", atMain, atPaint, monotonicNs());
                    std::fflush(stdout);
                    QCoreApplication::quit();
                });
            }
            return false;
        }
    } painted;
    painted.atMain = atMain;
    window.installEventFilter(&painted);
    window.show();
    return app.exec();
}
