// Inserting 100,000 message-sized rows through the record layer (record objects, the shared save
// pattern, the object cache, the autosave pool flushing every 500 records) against the same rows
// through one bare prepared statement in transactions of 500, both in the same run on fresh files.
// Prints both times and the ratio (target: the record layer within 2x of bare SQLite).
#include "database/SQLObject.h"
#include "bench/BenchTarget.h"
#include "database/SQLSchema.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>

using namespace tbv;

namespace {

const int kRows = 100000;
// Shared by both sides, so that they pay for the same number of commits: 100,000 rows make 200
// transactions.
const int kBatch = 500;

// The order matters: kInsert names no columns, so its values fall into place by position. The
// entry with null names ends the table.
TableColumnRecord g_columns[] = {
    {"ROWID", "INTEGER PRIMARY KEY", 0, 0},
    {"mailbox_id", "INTEGER", 0, 0},
    {"remote_id", "INTEGER", 0, 0},
    {"flags", "INTEGER", TableColumnRecord::DefaultZero, 0},
    {"date_received", "INTEGER", 0, 0},
    {"date_sent", "INTEGER", 0, 0},
    {"subject", "TEXT", 0, 0},
    {"sender", "TEXT", 0, 0},
    {"message_id", "TEXT", 0, 0},
    {"size", "INTEGER", 0, 0},
    {"file_name", "TEXT", 0, 0},
    {"queue", "INTEGER", 0, 0},
    {"checksum", "INTEGER", 0, 0},
    {nullptr, nullptr, 0, 0},
};

// NULL for ROWID lets SQLite assign the key. The twelve parameters then follow the table's order,
// so parameter 1 is mailbox_id and parameter 12 is checksum.
const char *const kInsert = "insert into messages values (NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// makeRow fills this by position, so a field moved here must be moved there too.
struct Row {
    qint64 mailbox, remote, flags, received, sent;
    QString subject, sender, messageId;
    qint64 size;
    QString fileName;
    qint64 queue, checksum;
};

// Depends on i alone, so both sides store identical rows. For i = 1234: mailbox 15, remote 101234,
// flags 210, sender number 234 and size 47658. The LL constant makes the checksum product 64 bits
// wide before it is cut to its low 32 bits.
Row makeRow(int i)
{
    return Row{1 + i % 20,
               100000 + i,
               i & 0x1ff,
               1700000000LL + i,
               1699990000LL + i,
               QStringLiteral("Re: quarterly figures for the northern office, draft %1").arg(i),
               QStringLiteral("Someone Example <someone.%1@example.org>").arg(i % 500),
               QStringLiteral("<%1.4711.deadbeef@mail.example.org>").arg(i),
               2000 + (i * 37) % 80000,
               QStringLiteral("%1.eml").arg(i),
               10,
               (i * 2654435761LL) & 0xffffffff};
}

// The column is a zero-based index into the names listed in saveToDB, so the cases must keep that
// list's order. The parameter is the position in the statement and is passed separately, as the
// caller decides it. A column outside 0 to 11 binds nothing.
void bindRow(SQLiteStatement &stmt, int parameter, int column, const Row &r)
{
    switch (column) {
    case 0: stmt.Bind(parameter, static_cast<long long>(r.mailbox)); break;
    case 1: stmt.Bind(parameter, static_cast<long long>(r.remote)); break;
    case 2: stmt.Bind(parameter, static_cast<long long>(r.flags)); break;
    case 3: stmt.Bind(parameter, static_cast<long long>(r.received)); break;
    case 4: stmt.Bind(parameter, static_cast<long long>(r.sent)); break;
    case 5: stmt.Bind(parameter, r.subject); break;
    case 6: stmt.Bind(parameter, r.sender); break;
    case 7: stmt.Bind(parameter, r.messageId); break;
    case 8: stmt.Bind(parameter, static_cast<long long>(r.size)); break;
    case 9: stmt.Bind(parameter, r.fileName); break;
    case 10: stmt.Bind(parameter, static_cast<long long>(r.queue)); break;
    case 11: stmt.Bind(parameter, static_cast<long long>(r.checksum)); break;
    }
}

class BenchMessage : public SQLObject
{
public:
    Row row;
    // Hands the shared save code the table, the column names and a callback that binds one column
    // of this row at a time. The list of names is static, so it is built once and not for each of
    // the 100,000 records.
    qint64 saveToDB(SQLDatabase *db) override
    {
        static const std::vector<const char *> names = {"mailbox_id", "remote_id", "flags", "date_received",
                                                        "date_sent", "subject", "sender", "message_id",
                                                        "size", "file_name", "queue", "checksum"};
        return saveColumns(
            db, "messages", names,
            [this](SQLiteStatement &stmt, int parameter, int column) { bindRow(stmt, parameter, column, row); },
            "bench/messages", "Failed to insert message, error = %d (%s)\n");
    }
};

// Each side and run has a file name of its own, so every measurement begins with an empty table. A
// failure aborts, as there would be nothing to measure.
SQLDatabase *freshDatabase(const QString &folder, const char *name)
{
    SQLDatabase *db = openDB(registerDBFile(folder + QLatin1Char('/') + QLatin1String(name)));
    if (!db || !SQLCreateTable("messages", g_columns, db))
        std::abort();
    return db;
}

// Opening the file and creating the table come before the clock starts, here as in bareSeconds.
double recordLayerSeconds(const QString &folder, int run)
{
    SQLDatabase *db = freshDatabase(folder, QByteArray("records-" + QByteArray::number(run) + ".db"));
    const auto start = std::chrono::steady_clock::now();
    {
        // The pool's scope ends before the time is read, so whatever its destructor does is
        // counted as well.
        SQLObjectAutosavePool pool(db->dbid());
        for (int i = 0; i < kRows; ++i) {
            // Each row gets a record object of its own, whose making is part of the measured cost.
            // The row's values are generated inside the timing on both sides, so that cost weighs
            // on both.
            auto message = tbv::makeRef<BenchMessage>();
            message->row = makeRow(i);
            pool.addObject(message);
            if (pool.count() >= kBatch)
                pool.flush();
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Runs after the time was taken, so that flushing the caches is not charged to the record
    // layer.
    CachedObject::timedFlushCaches(true);
    return seconds;
}

double bareSeconds(const QString &folder, int run)
{
    SQLDatabase *db = freshDatabase(folder, QByteArray("bare-" + QByteArray::number(run) + ".db"));
    sqlite3 *handle = db->handle();
    const auto start = std::chrono::steady_clock::now();
    sqlite3_stmt *stmt = nullptr;
    // Prepared once and reused for every row, with the preparation inside the timing.
    sqlite3_prepare_v2(handle, kInsert, -1, &stmt, nullptr);
    for (int i = 0; i < kRows; ++i) {
        // Opens a transaction at rows 0, 500, 1000 and so on; the matching commits follow rows
        // 499, 999 and so on. The extra test for the last row commits a batch left short if kRows
        // is not a multiple of kBatch.
        if (i % kBatch == 0)
            sqlite3_exec(handle, "begin exclusive", nullptr, nullptr, nullptr);
        const Row r = makeRow(i);
        // The UTF-8 conversion is counted here too. SQLITE_TRANSIENT makes SQLite copy each text
        // as it is bound, so the statement never points into these buffers after they are gone.
        const QByteArray subject = r.subject.toUtf8(), sender = r.sender.toUtf8(), id = r.messageId.toUtf8(),
                         file = r.fileName.toUtf8();
        sqlite3_bind_int64(stmt, 1, r.mailbox);
        sqlite3_bind_int64(stmt, 2, r.remote);
        sqlite3_bind_int64(stmt, 3, r.flags);
        sqlite3_bind_int64(stmt, 4, r.received);
        sqlite3_bind_int64(stmt, 5, r.sent);
        sqlite3_bind_text(stmt, 6, subject.constData(), subject.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 7, sender.constData(), sender.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 8, id.constData(), id.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 9, r.size);
        sqlite3_bind_text(stmt, 10, file.constData(), file.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 11, r.queue);
        sqlite3_bind_int64(stmt, 12, r.checksum);
        // An insert that succeeds returns SQLITE_DONE at its first step. Anything else aborts, so
        // that failed rows cannot pass for a fast run.
        if (sqlite3_step(stmt) != SQLITE_DONE)
            std::abort();
        // A stepped statement must be reset before new values can be bound. The old bindings
        // survive the reset, but the next row overwrites all twelve.
        sqlite3_reset(stmt);
        if (i % kBatch == kBatch - 1 || i == kRows - 1)
            sqlite3_exec(handle, "commit", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(stmt);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    // Best of three runs each, alternating, so that neither side gets a warmer machine.
    double bare = 1e9, records = 1e9;
    // The smallest time is kept for each side on its own, so the two that are compared may come
    // from different runs.
    for (int run = 0; run < 3; ++run) {
        bare = std::min(bare, bareSeconds(folder.path(), run));
        records = std::min(records, recordLayerSeconds(folder.path(), run));
    }
    std::printf("%d message rows, transactions of %d\n", kRows, kBatch);
    std::printf("bare prepared statement (baseline): %.3f s\n", bare);
    std::printf("record layer:                       %.3f s\n", records);
    // Divides the record layer's time by the bare one: 0.6 s against 0.4 s is 1.5, under the limit
    // of 2.0. The outcome becomes the exit code, so a script can act on it.
    return tbv::bench::reportRatio("record_layer", records, bare, 2.0) ? 0 : 1;
}
