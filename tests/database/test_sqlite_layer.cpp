// The connection layer against real SQLite files: per-thread connections, nested transactions under
// the file lock, busy handling, REGEXP, and the commit announcements on the main thread.
#include "database/SQLDatabase.h"
#include "database/SQLiteMemory.h"
#include "database/Transaction.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include "support/EventLoop.h"

using namespace tbv;

namespace {

// Collects the SQL text that a connection runs (transaction statements included).
struct Trace {
    std::vector<std::string> statements;
    // SQLite keeps this pointer as the callback's context, so a Trace must not move while it is
    // installed. It does not unhook itself: the user clears the hook before the object goes.
    explicit Trace(sqlite3 *handle) { sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, &Trace::callback, this); }
    static int callback(unsigned, void *self, void *, void *x)
    {
        // For SQLITE_TRACE_STMT the last argument points to the SQL text. It is copied, since the
        // pointer is not ours to keep.
        static_cast<Trace *>(self)->statements.emplace_back(static_cast<const char *>(x));
        return 0;
    }
    // Compares whole strings, so "begin" does not count "begin exclusive", and case and spacing
    // matter.
    int count(const std::string &sql) const { return int(std::count(statements.begin(), statements.end(), sql)); }
};

int registerFresh(const char *name)
{
    return registerDBFile(tbvtest::freshDatabasePath(name));
}

qint64 rowCount(SQLDatabase *db, const char *table)
{
    // A table name cannot be a bound parameter, so it is joined into the text. Pass fixed names
    // here.
    auto stmt = db->Statement(QByteArray("select count(*) from ") + table);
    EXPECT_TRUE(stmt && stmt->NextRow());
    const qint64 n = stmt->ValueInt64(0);
    // The value is read first, because Reset leaves the row. The reset ends the read, so the
    // statement holds no lock on the file afterwards.
    stmt->Reset();
    return n;
}

using tbv::test::pumpFor;
using tbv::test::pumpUntil;

} // namespace

// SQLite's memory comes from per-thread caches: every size SQLite asks for (small values, pages,
// the largest it allows) keeps its bytes through a resize, and a block may be freed on a thread
// other than its own, also after that thread ended.
TEST(SqliteMemory, BlocksKeepTheirBytesAcrossSizesAndThreads)
{
    ASSERT_TRUE(installSQLiteMemory());
    // Several sizes come as neighbours, such as 15, 16, 17 or 1024, 1025 or 20480, 20481, so that
    // an error of one byte in choosing a block size shows up.
    const int sizes[] = {1, 15, 16, 17, 1000, 1024, 1025, 4096, 4368, 16464, 20480, 20481, 100000};
    // Writes a counting pattern that wraps at 256: with seed 250, byte 10 gets 260 - 256 = 4.
    // Neighbouring bytes differ, so a shifted or partly copied block fails the check in holds.
    const auto fill = [](void *p, int n, unsigned char seed) {
        for (int i = 0; i < n; ++i)
            static_cast<unsigned char *>(p)[i] = (unsigned char)(seed + i);
    };
    const auto holds = [](const void *p, int n, unsigned char seed) {
        for (int i = 0; i < n; ++i)
            if (static_cast<const unsigned char *>(p)[i] != (unsigned char)(seed + i))
                return false;
        return true;
    };
    // Tries all 169 ordered pairs of the 13 sizes, so blocks grow, shrink and stay the same.
    for (int from : sizes) {
        for (int to : sizes) {
            void *p = sqlite3_malloc(from);
            ASSERT_NE(p, nullptr) << from;
            EXPECT_EQ(reinterpret_cast<quintptr>(p) % 16, 0u) << from;
            EXPECT_GE(sqlite3_msize(p), sqlite3_uint64(from)) << from;
            fill(p, from, (unsigned char)to);
            p = sqlite3_realloc(p, to);
            ASSERT_NE(p, nullptr) << from << " -> " << to;
            EXPECT_GE(sqlite3_msize(p), sqlite3_uint64(to)) << from << " -> " << to;
            // A resize promises the bytes that fit in both blocks, so the check stops at the
            // smaller size.
            EXPECT_TRUE(holds(p, std::min(from, to), (unsigned char)to)) << from << " -> " << to;
            sqlite3_free(p);
        }
    }
    // The largest block SQLite hands out still has its size.
    void *large = sqlite3_malloc(0x7ffffe00);
    if (large) {
        EXPECT_GE(sqlite3_msize(large), sqlite3_uint64(0x7ffffe00));
        sqlite3_free(large);
    }

    // Made on a thread that then ends, freed and made again here; and the other way.
    std::vector<void *> theirs, ours;
    // The join makes the vector and the blocks visible here and ensures that their thread is gone
    // before any of them is read or freed.
    std::thread([&] {
        for (int i = 0; i < 500; ++i) {
            theirs.push_back(sqlite3_malloc(sizes[i % std::size(sizes)]));
            fill(theirs.back(), sizes[i % std::size(sizes)], (unsigned char)i);
        }
        void *kept = sqlite3_malloc(64);
        sqlite3_free(kept); // the thread keeps it, until it ends
    }).join();
    for (size_t i = 0; i < theirs.size(); ++i) {
        // Size and seed are worked out from i again, exactly as the thread did when it filled the
        // block.
        EXPECT_TRUE(holds(theirs[i], sizes[i % std::size(sizes)], (unsigned char)i)) << i;
        sqlite3_free(theirs[i]);
    }
    for (int i = 0; i < 500; ++i)
        ours.push_back(sqlite3_malloc(sizes[i % std::size(sizes)]));
    // The other direction: a short-lived thread frees blocks that this thread made, and then ends
    // with whatever it kept of them.
    std::thread([&] {
        for (void *p : ours)
            sqlite3_free(p);
    }).join();
}

// BusyDelayMs maps the number of earlier waits and the time-out to the next sleep in milliseconds.
// 0 means give up.
TEST(SqliteBusyHandler, FollowsTheDelayTableAndGivesUpAtTheTimeout)
{
    struct Row {
        int count;
        int expected;
    };
    // Counts 0 to 10 add up to 228 ms, and from count 11 each wait is 100 ms. After count 107 that
    // makes 228 + 97 * 100 = 9928, so count 108 gets the remaining 72 and count 109 gets 0.
    const Row rows[] = {{0, 1},   {1, 2},    {2, 5},   {3, 10},  {4, 15},  {5, 20},  {6, 25},
                        {7, 25},  {8, 25},   {9, 50},  {10, 50}, {11, 100}, {12, 100}, {107, 100},
                        {108, 72}, {109, 0}, {500, 0}};
    for (const Row &row : rows)
        EXPECT_EQ(SQLiteWrapper::BusyDelayMs(row.count, 10000), row.expected) << "count " << row.count;
    // The slept delays of one lock attempt never add up past the time-out.
    int total = 0;
    // The delay is declared in the loop condition, so the loop ends at the first 0.
    for (int count = 0; int delay = SQLiteWrapper::BusyDelayMs(count, 10000); ++count)
        total += delay;
    EXPECT_EQ(total, 10000);
    // A short time-out cuts the delay that would pass it.
    EXPECT_EQ(SQLiteWrapper::BusyDelayMs(2, 5), 2);
    EXPECT_EQ(SQLiteWrapper::BusyDelayMs(3, 5), 0);
}

// Both wrappers live on one thread and are opened directly, so the wait comes from SQLite's own
// file lock between two connections.
TEST(SqliteBusyHandler, StatementGivesUpWithBusyWhenAnotherConnectionKeepsTheLock)
{
    const QString path = tbvtest::freshDatabasePath("busy");
    SQLiteWrapper holder;
    ASSERT_TRUE(holder.Open(path, 0.0f, 0.001f));
    ASSERT_TRUE(holder.DirectStatement("create table t (x)"));
    ASSERT_TRUE(holder.Begin(true));

    SQLiteWrapper waiter;
    // The time-out is given in seconds: 0.3 is 300 ms. The lower bound of 250 below leaves some
    // room for timing, and the upper one merely catches a wait without end.
    ASSERT_TRUE(waiter.Open(path, 0.3f, 0.001f));
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(waiter.DirectStatement("insert into t values (1)"));
    EXPECT_EQ(waiter.LastErrorCode(), SQLITE_BUSY);
    EXPECT_GE(timer.elapsed(), 250);
    EXPECT_LT(timer.elapsed(), 30000) << "the wait ends by its time-out";
    EXPECT_TRUE(holder.Commit());
    // Giving up with SQLITE_BUSY leaves the connection usable, so the same statement works once
    // the lock is free.
    EXPECT_TRUE(waiter.DirectStatement("insert into t values (1)"));
}

// openDB returns the calling thread's connection for a file and creates it when needed. getDB just
// looks, and gives null if this thread has none.
TEST(SqliteConnections, OneConnectionPerThreadAndFile)
{
    const int id = registerFresh("conn");
    EXPECT_EQ(registerDBFile(getDBFile(id)), id) << "a known path keeps its id";
    const int other = registerFresh("conn-other");
    // A new path gets the next number, while a known one keeps its id. Ids are handed out for the
    // whole process.
    EXPECT_EQ(other, id + 1);

    SQLDatabase *db = openDB(id);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->dbid(), id);
    EXPECT_EQ(openDB(id), db);
    EXPECT_EQ(getDB(id), db);
    closeDB(db, false);
    EXPECT_EQ(openDB(id), db) << "closing without force keeps the connection";
    EXPECT_NE(openDB(other), db);

    SQLDatabase *fromThread = nullptr;
    // The connection belongs to the thread that opened it. After the join fromThread is compared
    // as an address and not used.
    std::thread([&] {
        EXPECT_EQ(getDB(id), nullptr);
        fromThread = openDB(id);
        EXPECT_EQ(openDB(id), fromThread);
    }).join();
    EXPECT_NE(fromThread, nullptr);
    EXPECT_NE(fromThread, db);

    // A forced close ends the connection, so db must not be used from here on. The id stays
    // registered and openDB builds a new connection for it.
    closeDB(db, true);
    EXPECT_EQ(getDB(id), nullptr);
    SQLDatabase *reopened = openDB(id);
    ASSERT_NE(reopened, nullptr);
    EXPECT_TRUE(reopened->DirectStatement("create table t (x)"));

    // An id that was never registered gives null and an empty path.
    EXPECT_EQ(openDB(9999), nullptr);
    EXPECT_TRUE(getDBFile(9999).isEmpty());
    EXPECT_EQ(fullColumnName("messages", "flags"), "messages.flags");
}

TEST(SqliteStatements, BindReadAndExecute)
{
    SQLDatabase *db = openDB(registerFresh("stmt"));
    ASSERT_TRUE(db->DirectStatement("create table t (a, b, c, d, e)"));
    auto insert = db->Statement("insert into t values (?, ?, ?, ?, ?)");
    ASSERT_TRUE(insert);
    // The seconds value is above 2147483647, so a date cut to a signed 32-bit number would come
    // back wrong.
    const QDateTime after2038 = QDateTime::fromSecsSinceEpoch(4102444800LL, Qt::UTC); // 2100-01-01
    EXPECT_TRUE(insert->Bind(0, 7));
    EXPECT_TRUE(insert->Bind(1, QStringLiteral("h\u00e9llo")));
    // The length is given because the first byte is 0: taken as a C string, the blob would be
    // empty.
    EXPECT_TRUE(insert->BindBlob(2, QByteArray("\0\1\2", 3)));
    EXPECT_TRUE(insert->BindDate(3, after2038));
    // Too large for SQLite's signed 64-bit integer, so the same bits are stored as -4294967295.
    // The reader has to cast back to quint64, as the check below does.
    EXPECT_TRUE(insert->Bind(4, 0xFFFFFFFF00000001ULL));
    EXPECT_TRUE(insert->Execute());
    // A finished statement is reset and runs again with new bindings.
    EXPECT_TRUE(insert->Bind(0, 8));
    // The cast selects the text overload. A null pointer is bound as SQL NULL, which reads back as
    // a null ValueText.
    EXPECT_TRUE(insert->Bind(1, static_cast<const char *>(nullptr)));
    EXPECT_TRUE(insert->Execute());

    auto select = db->Statement("select a, b, c, d, e from t order by a");
    ASSERT_TRUE(select);
    ASSERT_TRUE(select->NextRow());
    EXPECT_EQ(select->ValueInt(0), 7);
    EXPECT_EQ(select->ValueQString(1), QStringLiteral("h\u00e9llo"));
    EXPECT_EQ(select->DataType(2), SQLITE_BLOB);
    EXPECT_EQ(select->ValueBlobData(2), QByteArray("\0\1\2", 3));
    EXPECT_EQ(select->ValueDate(3), after2038);
    EXPECT_EQ(quint64(select->ValueInt64(4)), 0xFFFFFFFF00000001ULL);
    ASSERT_TRUE(select->NextRow());
    EXPECT_EQ(select->DataType(1), SQLITE_NULL);
    EXPECT_EQ(select->ValueText(1), nullptr);
    EXPECT_FALSE(select->NextRow());
    // NextRow starts over after its end, so a loop has to stop at the first false. One more call
    // gives the first row again.
    EXPECT_TRUE(select->NextRow()) << "a statement that reached its end starts again";

    auto rows = db->Statement("select 1");
    // Execute is for statements without rows. Use NextRow for a select, or its success looks like
    // a failure.
    EXPECT_FALSE(rows->Execute()) << "Execute of a statement that returns a row reports false";
    // SQL that cannot be prepared, and text with no statement in it, give a null pointer. Callers
    // have to check it before binding.
    EXPECT_EQ(db->Statement("select nonsense from nowhere"), nullptr);
    EXPECT_EQ(db->Statement("   "), nullptr);
    EXPECT_FALSE(db->DirectStatement("not sql"));
}

// Begin and Commit count levels. SQLite has no nested begin, so just the outermost pair reaches
// it, and inTransaction stays true until the last level is closed.
TEST(SqliteTransactions, NestedBeginCommitRunsOneBeginAndOneCommit)
{
    SQLDatabase *db = openDB(registerFresh("nest"));
    ASSERT_TRUE(db->DirectStatement("create table t (x)"));
    Trace trace(db->handle());
    EXPECT_TRUE(db->Begin(true));
    EXPECT_TRUE(db->Begin(true));
    EXPECT_TRUE(db->DirectStatement("insert into t values (1)"));
    EXPECT_TRUE(db->Commit());
    EXPECT_TRUE(db->inTransaction());
    EXPECT_TRUE(db->Commit());
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(trace.count("begin exclusive"), 1);
    EXPECT_EQ(trace.count("commit"), 1);
    // A Commit without Begin does nothing.
    EXPECT_TRUE(db->Commit());
    EXPECT_EQ(trace.count("commit"), 1);
    // The connection lives on after this test, while trace is a local. Without this call SQLite
    // would go on writing into a dead object.
    sqlite3_trace_v2(db->handle(), 0, nullptr, nullptr);
}

TEST(SqliteTransactions, ExclusiveTransactionNoStartsBeginImmediate)
{
    auto &defaults = tbv::UserDefaults::standard();
    // The setting changes what Begin(true) sends: "begin immediate" instead of "begin exclusive".
    // Begin(false) sends a plain "begin" here.
    defaults.setObject("ExclusiveTransaction", false);
    const int id = registerFresh("immediate");
    SQLDatabase *db = nullptr;
    // A fresh thread, so the connection is built with the setting in place.
    std::thread([&] {
        db = openDB(id);
        Trace trace(db->handle());
        db->Begin(true);
        EXPECT_TRUE(db->Commit());
        db->Begin(false);
        EXPECT_TRUE(db->Commit());
        EXPECT_EQ(trace.count("begin immediate"), 1);
        EXPECT_EQ(trace.count("begin"), 1);
        EXPECT_EQ(trace.count("begin exclusive"), 0);
        sqlite3_trace_v2(db->handle(), 0, nullptr, nullptr);
    }).join();
    // Removed after the thread has ended, so that connections built by later tests get the default
    // again.
    defaults.remove("ExclusiveTransaction");
}

// A failed statement marks the transaction as lost. Later statements still run, but each Commit
// returns false, and the outermost one rolls back.
TEST(SqliteTransactions, AFailedStatementRollsBackTheWholeTransaction)
{
    SQLDatabase *db = openDB(registerFresh("doomed"));
    ASSERT_TRUE(db->DirectStatement("create table t (x not null)"));
    db->Begin(true);
    db->Begin(true);
    auto insert = db->Statement("insert into t values (?)");
    insert->Bind(0, 1);
    EXPECT_TRUE(insert->Execute());
    insert->BindNull(0);
    EXPECT_FALSE(insert->Execute());
    EXPECT_FALSE(db->Commit()) << "the inner level already knows the outcome";
    // This insert succeeds although the transaction is already lost. Its true result says nothing
    // about whether the row will be kept.
    insert->Bind(0, 2);
    EXPECT_TRUE(insert->Execute());
    // A noted change waits for the commit. The rollback has to throw it away, or the next good
    // commit would announce something that did not happen.
    db->noteFlagsChange(1, 10, 0x1);
    EXPECT_FALSE(db->Commit());
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(rowCount(db, "t"), 0);
    EXPECT_TRUE(db->flagsChangeCache().isEmpty());

    // An inner Rollback dooms the outer level too; the next transaction starts clean.
    db->Begin(true);
    db->Begin(true);
    EXPECT_TRUE(db->DirectStatement("insert into t values (3)"));
    // The inner Rollback reports true, but the outer level is still open and has to be closed. Its
    // Commit returns false, and row 3 is gone.
    EXPECT_TRUE(db->Rollback());
    EXPECT_FALSE(db->Commit());
    EXPECT_EQ(rowCount(db, "t"), 0);
    // The failure mark ends with the outermost level, so this transaction commits normally.
    db->Begin(true);
    EXPECT_TRUE(db->DirectStatement("insert into t values (4)"));
    EXPECT_TRUE(db->Commit());
    EXPECT_EQ(rowCount(db, "t"), 1);
}

TEST(SqliteTransactions, AGuardCommitsOnlyWhenAskedAndReportsAFailedCommit)
{
    SQLDatabase *db = openDB(registerFresh("guard"));
    ASSERT_TRUE(db->DirectStatement("create table t (x)"));
    // Inserts a row in a guarded transaction; leaves early (no commit) unless asked to commit.
    auto insert = [&](int value, bool commit) {
        // Leaving the scope without commit() makes the guard roll back, so an early return cannot
        // leave the transaction open.
        Transaction transaction(db);
        EXPECT_TRUE(transaction.began());
        EXPECT_TRUE(db->DirectStatement(("insert into t values (" + std::to_string(value) + ")").c_str()));
        if (!commit)
            return false;
        return transaction.commit();
    };
    insert(1, false);
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(rowCount(db, "t"), 0);
    EXPECT_TRUE(insert(2, true));
    EXPECT_EQ(rowCount(db, "t"), 1);

    // An inner guard left without commit dooms the outer one, which says so.
    {
        Transaction outer(db);
        // Returns true because nothing has failed yet, but an inner commit is not final: row 3 is
        // lost as well when the next call leaves its guard without commit.
        EXPECT_TRUE(insert(3, true));
        insert(4, false);
        EXPECT_FALSE(outer.commit());
    }
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(rowCount(db, "t"), 1);

    // The commit itself can fail (a deferred constraint is checked only then): false, nothing kept.
    ASSERT_TRUE(db->DirectStatement("pragma foreign_keys = on; create table p (id integer primary key);"
                                    "create table c (pid references p(id) deferrable initially deferred)"));
    {
        Transaction transaction(db);
        // There is no parent 5 in p, yet the insert succeeds, because the deferred constraint is
        // checked at the commit.
        EXPECT_TRUE(db->DirectStatement("insert into c values (5)"));
        // After such a failed commit SQLite keeps its transaction open. The layer has to roll back
        // itself, which the two checks after the block confirm.
        EXPECT_FALSE(transaction.commit());
    }
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(rowCount(db, "c"), 0);

    // A database that refuses writes: the statement fails and the commit reports it.
    ASSERT_TRUE(db->DirectStatement("pragma query_only = 1"));
    {
        Transaction transaction(db);
        EXPECT_FALSE(db->DirectStatement("insert into t values (6)"));
        EXPECT_FALSE(transaction.commit());
    }
    // query_only belongs to the connection and would block later writes through it if it stayed
    // on.
    ASSERT_TRUE(db->DirectStatement("pragma query_only = 0"));
    EXPECT_EQ(rowCount(db, "t"), 1);
}

// The first writer holds its transaction over five slow steps while the second tries to begin. If
// they could overlap, the numbers in the log would mix.
TEST(SqliteTransactions, WriteTransactionsOfTwoThreadsAreSerialised)
{
    const int id = registerFresh("serial");
    ASSERT_TRUE(openDB(id)->DirectStatement("create table log (who, step)"));
    std::atomic<bool> firstInside{false};
    auto writer = [id, &firstInside](int who) {
        SQLDatabase *db = openDB(id);
        auto insert = db->Statement("insert into log values (?, ?)");
        db->Begin(true);
        // Set after Begin has returned, so the second thread starts while the first surely holds
        // the transaction.
        if (who == 1)
            firstInside = true;
        for (int step = 0; step < 5; ++step) {
            insert->Bind(0, who);
            insert->Bind(1, step);
            EXPECT_TRUE(insert->Execute());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(db->Commit());
    };
    std::thread first(writer, 1);
    while (!firstInside)
        std::this_thread::yield();
    std::thread second(writer, 2);
    first.join();
    second.join();

    // Each transaction's rows are contiguous: the second began only after the first committed.
    SQLDatabase *db = openDB(id);
    // ROWIDs grow with each insert into this table, so this order is the order in which the rows
    // were written.
    auto select = db->Statement("select who from log order by ROWID");
    std::vector<int> order;
    while (select->NextRow())
        order.push_back(select->ValueInt(0));
    EXPECT_EQ(order, (std::vector<int>{1, 1, 1, 1, 1, 2, 2, 2, 2, 2}));
}

TEST(SqliteTransactions, ThreadEndingInsideATransactionRollsBackAndReleasesTheLock)
{
    const int id = registerFresh("abandoned");
    SQLDatabase *db = openDB(id);
    ASSERT_TRUE(db->DirectStatement("create table t (x)"));
    // No guard and no Commit here: the end of the thread has to close its connection, roll back
    // the open transaction and release the file lock.
    std::thread([id] {
        SQLDatabase *mine = openDB(id);
        mine->Begin(true);
        mine->DirectStatement("insert into t values (1)");
        // The thread ends without Commit.
    }).join();

    std::atomic<bool> began{false};
    std::thread other([&] {
        SQLDatabase *theirs = openDB(id);
        theirs->Begin(true);
        began = true;
        EXPECT_TRUE(theirs->Commit());
    });
    QElapsedTimer timer;
    timer.start();
    // Polls with a limit of 3 seconds instead of joining at once, because a lock that was left
    // held would block the other thread's Begin.
    while (!began && timer.elapsed() < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Checked before the join, so the reason is already reported if the join then hangs.
    EXPECT_TRUE(began) << "the file lock was left held";
    other.join();
    EXPECT_EQ(rowCount(db, "t"), 0);
}

TEST(SqliteRegexp, MatchesCaseInsensitivelyAndReportsBadPatterns)
{
    SQLDatabase *db = openDB(registerFresh("regexp"));
    // Returns 1 for a match, 0 for none, and -1 when the statement gives no row, which is how a
    // bad pattern shows.
    auto match = [db](const char *subject, const char *pattern) {
        auto stmt = db->Statement("select ? REGEXP ?");
        stmt->Bind(0, subject);
        stmt->Bind(1, pattern);
        const bool row = stmt->NextRow();
        return row ? stmt->ValueInt(0) : -1;
    };
    EXPECT_EQ(match("abc", "B"), 1);
    EXPECT_EQ(match("abc", "^b"), 0);
    EXPECT_EQ(match("Re: hello", "^(re|fwd):"), 1);
    // [[:<:]] matches at the start of a word: "wor" begins one in "hello world" but not in
    // "helloworld".
    EXPECT_EQ(match("hello world", "[[:<:]]wor"), 1);
    EXPECT_EQ(match("helloworld", "[[:<:]]wor"), 0);
    EXPECT_EQ(match("abc", "a(b"), -1);
    EXPECT_TRUE(db->LastErrorMessage().startsWith("REGEXP error: ")) << db->LastErrorMessage().constData();
    // The bad pattern was not kept: the next good one compiles and works.
    EXPECT_EQ(match("xyz", "Y"), 1);

    // "^t" matches 'Two' and 'three', which makes 2. The pattern is bound once and tried on each
    // row.
    ASSERT_TRUE(db->DirectStatement("create table subjects (s); insert into subjects values ('one'), "
                                    "('Two'), ('three')"));
    auto stmt = db->Statement("select count(*) from subjects where s REGEXP ?");
    stmt->Bind(0, "^t");
    ASSERT_TRUE(stmt->NextRow());
    EXPECT_EQ(stmt->ValueInt(0), 2);
}

// Changes noted in a transaction are gathered per mailbox and delivered once, on the main thread,
// after the outermost commit. The worker does the writing while this thread runs the event loop to
// receive them.
TEST(SqliteCommit, AnnouncesFlagChangesOncePerMailboxOnTheMainThreadAfterTheLockIsReleased)
{
    const int id = registerFresh("announce");
    std::atomic<int> recounts{0};
    // The hook captures a local counter, so it has to be cleared before the test returns. That is
    // what the last line does.
    setMailboxCommitHooks({[&](qint64, SQLDatabase *) { ++recounts; }});
    struct Seen {
        MessagesChange change;
        bool onMainThread;
        bool lockFree;
    };
    std::vector<Seen> seen;
    tbv::ScopedObserver observer(kMessagesChangedNotification, nullptr, [&](const tbv::Notification &n) {
        // The committing thread released the file lock before this runs.
        bool lockFree = false;
        // Tries the lock from another thread with its own connection. It notes no changes, so its
        // commit sends no further notification.
        std::thread([&] {
            SQLDatabase *db = openDB(id);
            lockFree = db->Begin(true);
            EXPECT_TRUE(db->Commit());
        }).join();
        seen.push_back({MessagesChange::fromUserInfo(n.userInfo), QThread::currentThread() == QCoreApplication::instance()->thread(),
                        lockFree});
    });

    std::thread worker([id] {
        SQLDatabase *db = openDB(id);
        db->Begin(true);
        db->Begin(true);
        // Flags for one message are combined: 100 gets 0x1 | 0x80 = 0x81. With 0x8 from message
        // 101, the mask of mailbox 1 becomes 0x89.
        db->noteFlagsChange(1, 100, 0x1);
        db->noteFlagsChange(1, 101, 0x8);
        db->noteFlagsChange(1, 100, 0x80);
        // Bit 32 is set, so the value would be lost if flags passed through a 32-bit type anywhere
        // on the way.
        db->noteFlagsChange(2, 200, 0x100000000ULL);
        db->noteMessagesChange(2, 201, MessagesChange::Added);
        db->noteFlagsChange(2, 201, 0x1); // added in this commit: told as added only
        // Just mailbox 1 has a counter change, so the recount hook is expected to run once
        // although two mailboxes are announced.
        db->noteCountersChange(1);
        EXPECT_TRUE(db->Commit());
        EXPECT_FALSE(db->flagsChangeCache().isEmpty()) << "announced only at the outermost commit";
        EXPECT_TRUE(db->Commit());
    });
    worker.join();
    ASSERT_TRUE(pumpUntil([&] { return seen.size() >= 2; }));
    // Runs the loop once more, so that a surplus notification still waiting is seen by the exact
    // size check.
    QCoreApplication::processEvents();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(recounts, 1);
    EXPECT_EQ(seen[0].change.mailbox, 1);
    EXPECT_EQ(seen[0].change.flagsMask(), 0x89u);
    EXPECT_EQ(seen[0].change.flags, (MessageFlagChanges{{100, 0x81}, {101, 0x8}}));
    EXPECT_EQ(seen[0].change.changed, (QSet<qint64>{100, 101}));
    EXPECT_EQ(seen[1].change.mailbox, 2);
    EXPECT_EQ(seen[1].change.flags, (MessageFlagChanges{{200, 0x100000000ULL}}));
    EXPECT_EQ(seen[1].change.added, QSet<qint64>{201});
    for (const Seen &s : seen) {
        EXPECT_TRUE(s.onMainThread);
        EXPECT_TRUE(s.lockFree);
    }
    setMailboxCommitHooks({});
}

TEST(SqliteCommit, AnnouncesChangedMessagesOncePerMailboxAfterTheOutermostCommitAndNeverAfterARollback)
{
    // Three transactions run on one connection: one abandoned, one with a failed statement, one
    // nested and committed. Rows 10 and 11 from the first two must not turn up in what the third
    // announces.
    const int id = registerFresh("messages-changed");
    struct Seen {
        qint64 mailbox;
        QList<qint64> rows;
        bool onMainThread;
    };
    std::vector<Seen> seen;
    tbv::ScopedObserver observer(kMessagesChangedNotification, nullptr, [&](const tbv::Notification &n) {
        seen.push_back({n.userInfo.value(kMessagesChangedMailboxKey).toLongLong(),
                        n.userInfo.value(kMessagesChangedRowsKey).value<QList<qint64>>(),
                        QThread::currentThread() == QCoreApplication::instance()->thread()});
    });

    std::thread worker([id] {
        SQLDatabase *db = openDB(id);
        ASSERT_TRUE(db->DirectStatement("create table t (x not null)"));
        {
            // commit() is not called, so the guard rolls back at the closing brace and the noted
            // row 10 is dropped.
            Transaction rolledBack(db);
            db->noteMessagesChange(1, 10);
        }
        {
            // A failed statement dooms the transaction: its commit announces nothing either.
            Transaction doomed(db);
            db->noteMessagesChange(1, 11);
            EXPECT_FALSE(db->DirectStatement("insert into t values (NULL)"));
            EXPECT_FALSE(doomed.commit());
        }
        Transaction outer(db);
        {
            Transaction inner(db);
            db->noteMessagesChange(1, 12);
            db->noteMessagesChange(2, 20);
            db->noteMessagesChange(1, 3);
            // Row 12 was noted before. Rows are collected without repeats and delivered in
            // ascending order, so 12, 3, 12 arrives as 3, 12.
            db->noteMessagesChange(1, 12);
            EXPECT_TRUE(inner.commit());
        }
        EXPECT_FALSE(db->messagesChangeCache().isEmpty()) << "announced only at the outermost commit";
        EXPECT_TRUE(outer.commit());
        // The cache is emptied by the commit itself, on the worker thread, so the next transaction
        // starts with nothing noted.
        EXPECT_TRUE(db->messagesChangeCache().isEmpty());
    });
    worker.join();
    ASSERT_TRUE(pumpUntil([&] { return seen.size() >= 2; }));
    // Waits a little longer, since an announcement for the rolled back rows could arrive after the
    // two expected ones.
    pumpFor(std::chrono::milliseconds(100));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].mailbox, 1);
    EXPECT_EQ(seen[0].rows, (QList<qint64>{3, 12}));
    EXPECT_EQ(seen[1].mailbox, 2);
    EXPECT_EQ(seen[1].rows, (QList<qint64>{20}));
    EXPECT_TRUE(seen[0].onMainThread && seen[1].onMainThread);
}
