// The longest waits of the window's readers while the pipeline writes, on a store of 100,000
// generated messages, with the store's journal in rollback mode (DELETE) and in write-ahead mode
// (WAL), alternated in the same run:
//   writer:  the pipeline's shape: a transaction of 50 rows at a time (the row's queue and flags
//            moved on, a property written), back to back, for TBV_BENCH_WAITS_SECONDS (10) a turn;
//   list:    the list worker's read of the Inbox's order, on a connection of its own;
//   counts:  the mailbox counter's count of the Inbox, on the store's per-thread connection.
// Each reader runs back to back meanwhile; printed: the slowest read and the 99th percentile of
// each, both modes, and the ratio of WAL's slowest to DELETE's (target: at most 1, the mode is
// kept only where it does not lengthen the waits).
#include "bench/BenchMessageStore.h"
#include "bench/BenchTarget.h"
#include "database/MessageReadQueries.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace tbv;

namespace {

constexpr int kMessages = 100000;
constexpr int kBatch = 50;

struct Waits {
    std::vector<double> list, counts;
    int batches = 0;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

bool setMode(const QString &file, const char *mode)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(file.toUtf8().constData(), &db) == SQLITE_OK;
    const QByteArray sql = QByteArray("pragma journal_mode = ") + mode;
    ok = ok && sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

Waits measure(const QString &file, qint64 mailbox, int seconds)
{
    Waits waits;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        sqlite3 *db = nullptr;
        sqlite3_open(file.toUtf8().constData(), &db);
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt *move = nullptr, *property = nullptr;
        sqlite3_prepare_v2(db, "update messages set flags = flags ^ 256 where ROWID = ?", -1, &move, nullptr);
        sqlite3_prepare_v2(db, "insert into messageProperties (message_id, key, value) values (?, 'bench', ?)", -1, &property, nullptr);
        int row = 1;
        while (!stop) {
            if (sqlite3_exec(db, "begin immediate", nullptr, nullptr, nullptr) != SQLITE_OK)
                continue;
            for (int i = 0; i < kBatch; ++i, row = row % kMessages + 1) {
                sqlite3_bind_int(move, 1, row);
                sqlite3_step(move);
                sqlite3_reset(move);
                sqlite3_bind_int(property, 1, row);
                sqlite3_bind_int(property, 2, i);
                sqlite3_step(property);
                sqlite3_reset(property);
            }
            sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
            ++waits.batches;
        }
        sqlite3_finalize(move);
        sqlite3_finalize(property);
        sqlite3_close(db);
    });
    std::thread list([&] {
        MessageReadQueries queries(file);
        ListQuery inbox;
        inbox.mailboxIds = {mailbox};
        while (!stop) {
            QElapsedTimer t;
            t.start();
            (void)queries.sortedOrder(inbox);
            waits.list.push_back(t.nsecsElapsed() / 1e6);
        }
    });
    std::thread counts([&] {
        while (!stop) {
            SQLDatabase *db = openDB(MessagesDB);
            QElapsedTimer t;
            t.start();
            if (const tbv::Ref<SQLMailbox> box = SQLMailbox::getObjectWithUID(mailbox, db))
                box->countMessagesNow(db);
            waits.counts.push_back(t.nsecsElapsed() / 1e6);
        }
        if (SQLDatabase *db = getDB(MessagesDB))
            closeDB(db, true);
    });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    writer.join();
    list.join();
    counts.join();
    return waits;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = qEnvironmentVariableIsSet("TBV_BENCH_WAITS_SECONDS") ? qEnvironmentVariableIntValue("TBV_BENCH_WAITS_SECONDS") : 10;
    QTemporaryDir dir;
    qint64 mailbox = 0;
    std::printf("bench_store_waits: filling a store of %d messages...\n", kMessages);
    if (!dir.isValid() || !bench::fillMessageStore(dir.path(), kMessages, &mailbox)) {
        std::fprintf(stderr, "bench_store_waits: the store could not be filled\n");
        return 1;
    }
    const QString file = dir.filePath("messages.db");
    const int id = registerDBFile(file);
    if (id != MessagesDB) {
        std::fprintf(stderr, "bench_store_waits: the store is not the messages database\n");
        return 1;
    }
    std::vector<double> slowest[2];
    const char *modes[2] = {"delete", "wal"};
    for (int turn = 0; turn < 4; ++turn) {
        const int m = turn % 2;
        if (!setMode(file, modes[m]))
            return 1;
        const Waits w = measure(file, mailbox, seconds);
        const double worst = std::max(percentile(w.list, 1.0), percentile(w.counts, 1.0));
        slowest[m].push_back(worst);
        std::printf("%-6s writer %d batches; list %zu reads p99 %.1f ms slowest %.1f ms; counts %zu reads p99 %.1f ms "
                    "slowest %.1f ms\n",
                    modes[m], w.batches, w.list.size(), percentile(w.list, 0.99), percentile(w.list, 1.0), w.counts.size(),
                    percentile(w.counts, 0.99), percentile(w.counts, 1.0));
        std::fflush(stdout);
    }
    const double del = *std::max_element(slowest[0].begin(), slowest[0].end());
    const double wal = *std::max_element(slowest[1].begin(), slowest[1].end());
    std::printf("slowest read while the pipeline writes: delete %.1f ms, wal %.1f ms\n", del, wal);
    return tbv::bench::reportRatio("store_reader_wait_wal", wal, del, 1.0) ? 0 : 1;
}
