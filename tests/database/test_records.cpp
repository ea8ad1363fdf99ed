// The object cache, the record base and its save pattern, the autosave pool, the schema builder
// and the properties table, on real SQLite files.
#include "database/SQLObject.h"
#include "database/SQLProperty.h"
#include "database/SQLSchema.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace tbv;

namespace {

// A small record of the usual shape: table "notes" (ROWID, title TEXT not null, size INTEGER).
class Note : public SQLObject
{
public:
    // The values double as positions in the column list of saveToDB and as bit numbers in the
    // dirty mask: Title is bit 0, Size is bit 1. Reorder the enum and that list together.
    enum Column { Title, Size };
    QString title;
    qint64 size = 0;

    static bool createDBTable(SQLDatabase *db)
    {
        // The row with null pointers ends the array. SQLCreateTable gets no length, so that row
        // has to stay last.
        TableColumnRecord columns[] = {{"ROWID", "INTEGER PRIMARY KEY", 0, 0},
                                       {"title", "TEXT not null", 0, 0},
                                       {"size", "INTEGER", TableColumnRecord::DefaultZero, 0},
                                       {nullptr, nullptr, 0, 0}};
        return SQLCreateTable("notes", columns, db);
    }

    // Goes through loadCached, so the lambda runs when the cache has no object for the uid. loads
    // therefore counts real loads, not calls.
    static tbv::Ref<Note> getObjectWithUID(qint64 uid, SQLDatabase *db, std::atomic<int> *loads = nullptr)
    {
        return loadCached<Note>(uid, db, [loads](qint64 uid, SQLDatabase *db) -> tbv::Ref<Note> {
            if (loads)
                ++*loads;
            auto stmt = db->Statement("select title, size from notes where ROWID = ?");
            // Bind and the Value readers count from 0 here, unlike SQLite's own bind parameters,
            // which start at 1.
            stmt->Bind(0, static_cast<long long>(uid));
            if (!stmt->NextRow())
                return nullptr;
            // Widen the window in which two loaders race.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            auto note = tbv::makeRef<Note>();
            note->title = stmt->ValueQString(0);
            note->size = stmt->ValueInt64(1);
            return note;
        });
    }

    // Marks the column dirty just when the text differs, so setting the same title again causes no
    // write. Assigning the member directly changes memory and leaves the dirty mask alone.
    void updateTitle(const QString &t)
    {
        if (t != title) {
            title = t;
            markDirty(Title);
        }
    }

    qint64 saveToDB(SQLDatabase *db) override
    {
        // The lambda gets two numbers because they can differ. An update holds the dirty columns
        // alone, so with just Size dirty the placeholder is the first one while column is still 1.
        // Choose the value by column and bind it at parameter.
        return saveColumns(
            db, "notes", {"title", "size"},
            [this](SQLiteStatement &stmt, int parameter, int column) {
                if (column == Title)
                    stmt.Bind(parameter, title);
                else
                    stmt.Bind(parameter, static_cast<long long>(size));
            },
            "tests/notes", "Failed to save note, error = %d (%s)\n");
    }
};

// Rows of several files numbered alike: one pool per file.
class FileRow : public SQLObject
{
public:
    explicit FileRow(int dbid) : SQLObject(dbid) {}
    // Uses the file's id as the pool, so row 1 of one file does not collide with row 1 of another.
    // A caller of loadCached has to pass this same pool, as UidsAndPools does.
    PoolID poolID() const override { return static_cast<PoolID>(dbid()); }
};

SQLDatabase *freshDB(const char *name)
{
    SQLDatabase *db = openDB(registerDBFile(tbvtest::freshDatabasePath(name)));
    EXPECT_TRUE(Note::createDBTable(db));
    return db;
}

// Returns the new ROWID, or -1 if the save fails. The local reference ends with the function, so
// after a successful insert the cache is what keeps the object alive.
qint64 insertNote(SQLDatabase *db, const QString &title)
{
    auto note = tbv::makeRef<Note>();
    note->title = title;
    return note->saveToDB(db);
}

// Replaces the cache's clock for the life of the object. The installed function captures this, so
// the destructor has to take it out again before the object goes. Time starts far from 0 because
// releaseTime() reports 0 for an object that is held.
struct FakeClock {
    std::atomic<quint32> now{1000000};
    FakeClock() { CachedObject::setClockForTesting([this] { return now.load(); }); }
    ~FakeClock() { CachedObject::setClockForTesting(nullptr); }
};

} // namespace

// Eight threads miss the cache for the same row together and may each build their own Note.
// Whichever object gets into the cache first has to be handed to all of them, and the others have
// to be dropped.
TEST(ObjectCache, EightThreadsLoadingOneRowGetOneObject)
{
    SQLDatabase *db = freshDB("eight");
    const qint64 uid = insertNote(db, "shared");
    ASSERT_GT(uid, 0);
    // The insert cached its object; drop it so the threads really load.
    CachedObject::getObjectWithUID<Note>(uid)->removeFromCache();
    ASSERT_FALSE(CachedObject::getObjectWithUID<Note>(uid));

    std::vector<tbv::Ref<Note>> results(8);
    std::atomic<int> loads{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            // Connections belong to a thread, so each worker opens its own from the file id
            // instead of using db.
            SQLDatabase *mine = openDB(db->dbid());
            ++ready;
            // A start gate: no thread goes on until all eight have a connection. Otherwise the
            // first could finish its load before the last one starts, and the race would not
            // happen.
            while (ready < 8)
                std::this_thread::yield();
            if (i % 2 == 0) {
                results[i] = Note::getObjectWithUID(uid, mine, &loads);
            } else {
                // Another loader of the same class (a query that reads its rows differently).
                results[i] = SQLObject::loadCached<Note>(uid, mine, [&](qint64 id, SQLDatabase *d) {
                    ++loads;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    auto note = tbv::makeRef<Note>();
                    auto stmt = d->Statement("select title from notes where ROWID = ?");
                    stmt->Bind(0, static_cast<long long>(id));
                    if (stmt->NextRow())
                        note->title = stmt->ValueQString(0);
                    return note;
                });
            }
        });
    }
    for (auto &t : threads)
        t.join();
    // With a single load the other threads merely found a cached object, and the pointer checks
    // below would pass without any race.
    EXPECT_GT(loads, 1) << "the loads did not overlap; the test proves nothing";
    for (const auto &r : results) {
        ASSERT_TRUE(r);
        EXPECT_EQ(r.get(), results[0].get());
    }
    EXPECT_EQ(results[0]->title, "shared");
    EXPECT_EQ(results[0]->dbid(), db->dbid());
    // Neither loader sets a uid or a file id on its note, so loadCached has to fill them in for
    // the object it returns.
    EXPECT_TRUE(results[0]->isSaved());
    // Eight holders plus exactly one cache reference.
    EXPECT_EQ(results[0]->retainCount(), 9);
    EXPECT_EQ(CachedObject::getObjectWithUID<Note>(uid).get(), results[0].get());
    results[0]->removeFromCache();
}

// An object that nobody but the cache holds gets a release time, and a timed flush drops it once
// it has been idle for more than 120 seconds. The fake clock makes the limit exact. It is declared
// first, so it outlives the references below.
TEST(ObjectCache, IdleObjectsAreDroppedAfter120SecondsAtTheNextFlush)
{
    FakeClock clock;
    SQLDatabase *db = freshDB("idle");
    const qint64 idleUid = insertNote(db, "idle");
    tbv::Ref<Note> held = Note::getObjectWithUID(insertNote(db, "held"), db);
    const qint64 releasedAt = clock.now;
    ASSERT_TRUE(CachedObject::getObjectWithUID<Note>(idleUid));
    // The lookup itself returns a reference, so the object counts as held during this check and
    // its stamp reads 0.
    EXPECT_EQ(CachedObject::getObjectWithUID<Note>(idleUid)->releaseTime(), 0u) << "held while we look";
    {
        tbv::Ref<Note> look = CachedObject::getObjectWithUID<Note>(idleUid);
    }
    // Released back to the cache at releasedAt. (Counting, since a lookup would re-stamp it.)
    const int cached = CachedObject::cachedObjectCount();
    // The limit is exclusive. With the release at 1000000, a flush at 1000120 keeps the object and
    // one at 1000121 drops it.
    clock.now = releasedAt + 120;
    CachedObject::timedFlushCaches(false);
    EXPECT_EQ(CachedObject::cachedObjectCount(), cached) << "120 s after the release it is still there";
    clock.now = releasedAt + 121;
    CachedObject::timedFlushCaches(false);
    EXPECT_EQ(CachedObject::cachedObjectCount(), cached - 1);
    EXPECT_FALSE(CachedObject::getObjectWithUID<Note>(idleUid));
    EXPECT_TRUE(CachedObject::getObjectWithUID<Note>(held->uid())) << "a held object survives";

    // Retained again before the deadline: the idle stamp is cleared.
    const qint64 againUid = insertNote(db, "again");
    clock.now = releasedAt + 200;
    tbv::Ref<Note> again = CachedObject::getObjectWithUID<Note>(againUid);
    // The note was released at 1000121 by insertNote, so an uncleared stamp would be 879 seconds
    // old at this flush and the object would go.
    clock.now = releasedAt + 1000;
    CachedObject::timedFlushCaches(false);
    EXPECT_TRUE(CachedObject::getObjectWithUID<Note>(againUid));

    // Flushing everything drops the cache's reference of held objects too; they stay usable and
    // findable until their last holder lets them go, then a load reads a fresh object.
    Note *heldRaw = held.get();
    CachedObject::timedFlushCaches(true);
    // Just held is left. The lookup on the next line still finds the object, so the cache can know
    // an object without owning a reference to it.
    EXPECT_EQ(held->retainCount(), 1);
    EXPECT_EQ(CachedObject::getObjectWithUID<Note>(held->uid()).get(), heldRaw);
    const qint64 heldUid = held->uid();
    // This was the last reference, so the object dies here. heldRaw is good for comparing
    // addresses before this point and must not be followed after it.
    held = nullptr;
    again = nullptr;
    EXPECT_FALSE(CachedObject::getObjectWithUID<Note>(heldUid));
    tbv::Ref<Note> reloaded = Note::getObjectWithUID(heldUid, db);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->title, "held");
    CachedObject::timedFlushCaches(true);
}

// The cache key is the pool together with the uid. The first half checks that a key takes one
// object, the second that equal uids in different pools live side by side.
TEST(ObjectCache, UidsAndPools)
{
    auto note = tbv::makeRef<Note>();
    note->setuid(5);
    note->setuid(6);
    EXPECT_EQ(note->uid(), 5) << "a set uid is kept";
    EXPECT_TRUE(note->insertIntoCache());
    auto twin = tbv::makeRef<Note>();
    twin->setuid(5);
    EXPECT_FALSE(twin->insertIntoCache()) << "one object per pool and uid";
    EXPECT_EQ(CachedObject::getObjectWithUID<Note>(5).get(), note.get());
    EXPECT_FALSE(CachedObject::getObjectWithUID<Note>(77));

    // Row 1 of two different files: two pools, both cached.
    auto a = tbv::makeRef<FileRow>(40);
    SQLDatabase *db = openDB(registerDBFile(tbvtest::freshDatabasePath("pools")));
    a->setuid(1);
    EXPECT_TRUE(a->insertIntoCache());
    // Loaded through the pool of its file.
    const int fileId = db->dbid();
    tbv::Ref<FileRow> b = SQLObject::loadCached<FileRow>(
        1, db, [](qint64, SQLDatabase *d) { return tbv::makeRef<FileRow>(d->dbid()); }, CachedObject::PoolID(fileId));
    ASSERT_TRUE(b);
    EXPECT_EQ(CachedObject::getObjectWithUID(1, fileId).get(), b.get());
    // This loader returns null, so getting b back shows that the cached object was used and the
    // loader's result was not.
    EXPECT_EQ(SQLObject::loadCached<FileRow>(
                  1, db, [](qint64, SQLDatabase *) { return tbv::Ref<FileRow>(); }, CachedObject::PoolID(fileId)),
              b);
    EXPECT_EQ(CachedObject::getObjectWithUID(1, 40).get(), a.get());

    for (const auto &o : {tbv::Ref<SQLObject>(note), tbv::Ref<SQLObject>(a), tbv::Ref<SQLObject>(b)})
        o->removeFromCache();
    // a still holds its object, yet the lookup fails. Unlike a full flush, removeFromCache makes
    // an object impossible to find even while someone holds it.
    EXPECT_FALSE(CachedObject::getObjectWithUID(1, 40));
}

// The first save inserts the whole row, whatever the dirty mask says: title and size were assigned
// directly and both reach the table. Later saves update the marked columns alone.
TEST(Records, SaveInsertsThenUpdatesOnlyDirtyColumns)
{
    SQLDatabase *db = freshDB("save");
    auto note = tbv::makeRef<Note>();
    note->title = "first";
    note->size = 3;
    const qint64 uid = note->saveToDB(db);
    ASSERT_GT(uid, 0);
    EXPECT_TRUE(note->isSaved());
    EXPECT_FALSE(note->isDirty());
    EXPECT_EQ(CachedObject::getObjectWithUID<Note>(uid).get(), note.get());

    note->updateTitle("second");
    note->size = 99; // plain setter: memory only
    EXPECT_TRUE(note->isColumnDirty(Note::Title));
    EXPECT_FALSE(note->isColumnDirty(Note::Size));
    EXPECT_EQ(SQLObject::updateStatementSQL("notes", {"title", "size"}, note->dirtyColumns()),
              "update notes set title=? where ROWID=?");
    // Bits 0 and 2 of 0b101 pick flags and account_id and skip url. Placeholders follow the column
    // order, with the ROWID last.
    EXPECT_EQ(SQLObject::updateStatementSQL("mailboxes", {"flags", "url", "account_id"}, 0b101),
              "update mailboxes set flags=? ,account_id=? where ROWID=?");
    EXPECT_EQ(note->saveToDB(db), uid);
    auto stmt = db->Statement("select title, size from notes where ROWID = ?");
    stmt->Bind(0, static_cast<long long>(uid));
    ASSERT_TRUE(stmt->NextRow());
    EXPECT_EQ(stmt->ValueQString(0), "second");
    // Still 3, because 99 was assigned without marking Size dirty and the update left that column
    // out.
    EXPECT_EQ(stmt->ValueInt64(1), 3);
    note->removeFromCache();
}

TEST(Records, AFailedSaveLeavesTheRecordDirtyAndReportsIt)
{
    SQLDatabase *db = freshDB("failsave");
    auto note = tbv::makeRef<Note>();
    note->title = "kept";
    ASSERT_GT(note->saveToDB(db), 0);
    // A null QString is bound as SQL NULL, which the "not null" column rejects.
    note->updateTitle(QString()); // violates "not null"
    EXPECT_EQ(note->saveToDB(db), -1);
    // The dirty mask outlives the failure, so a later save still knows which columns to write.
    EXPECT_TRUE(note->isDirty());
    EXPECT_TRUE(note->isColumnDirty(Note::Title));

    auto fresh = tbv::makeRef<Note>(); // title null: the insert fails
    EXPECT_EQ(fresh->saveToDB(db), -1);
    EXPECT_FALSE(fresh->isSaved());
    EXPECT_EQ(fresh->uid(), 0);
    note->removeFromCache();
}

// flush has three results: 1 when there was nothing to save, 0 when the batch was committed, and
// -1 when it was rolled back.
TEST(Records, AutosavePoolSavesInOneTransactionAndRestoresOnFailure)
{
    SQLDatabase *db = freshDB("pool");
    {
        SQLObjectAutosavePool pool(db->dbid());
        EXPECT_EQ(pool.flush(), 1);
        std::vector<tbv::Ref<Note>> notes;
        for (int i = 0; i < 3; ++i) {
            notes.push_back(tbv::makeRef<Note>());
            notes.back()->title = QString::number(i);
            pool.addObject(notes.back());
        }
        // A null reference is ignored, so the count stays at 3 and flush has no empty entry to
        // deal with.
        pool.addObject(nullptr);
        EXPECT_EQ(pool.count(), 3);
        EXPECT_EQ(pool.flush(), 0);
        EXPECT_EQ(pool.count(), 0);
        for (const auto &n : notes) {
            EXPECT_TRUE(n->isSaved());
            n->removeFromCache();
        }
    }

    // One bad record dooms the batch: nothing is written, and every record is as before.
    auto saved = tbv::makeRef<Note>();
    saved->title = "saved";
    ASSERT_GT(saved->saveToDB(db), 0);
    saved->updateTitle("renamed");
    auto good = tbv::makeRef<Note>();
    good->title = "good";
    // The title stays null, so the insert of this record breaks the "not null" rule and fails the
    // flush.
    auto bad = tbv::makeRef<Note>();
    SQLObjectAutosavePool pool(db->dbid());
    pool.addObject(saved);
    pool.addObject(good);
    pool.addObject(bad);
    EXPECT_EQ(pool.flush(), -1);
    // A failed flush keeps its records, so the same pool can try again once the cause is gone.
    EXPECT_EQ(pool.count(), 3);
    EXPECT_TRUE(saved->isSaved());
    EXPECT_TRUE(saved->isColumnDirty(Note::Title));
    EXPECT_FALSE(good->isSaved());
    // Any uid and cache entry the insert gave have to be taken back. The row was rolled back, and
    // a kept uid would turn the next save into an update of a row that does not exist.
    EXPECT_EQ(good->uid(), 0);
    EXPECT_FALSE(good->isCached());
    auto count = db->Statement("select count(*) from notes where title in ('good', 'renamed')");
    ASSERT_TRUE(count->NextRow());
    EXPECT_EQ(count->ValueInt(0), 0);
    // The statement still stands on its row, so it is let go before the flush writes through the
    // same connection.
    count.reset();
    // Fixed, the next flush saves everything.
    bad->title = "fixed";
    EXPECT_EQ(pool.flush(), 0);
    EXPECT_GT(good->uid(), 0);
    EXPECT_FALSE(saved->isDirty());
    for (const auto &n : {saved, good, bad})
        n->removeFromCache();
}

// SQLCreateTable serves both for a new table and for bringing an old one up to date: v1 creates
// messages, and v2 adds a column and its index while the existing row stays.
TEST(Schema, CreatesCompletesAndIndexesTables)
{
    SQLDatabase *db = openDB(registerDBFile(tbvtest::freshDatabasePath("schema")));
    TableColumnRecord v1[] = {{"ROWID", "INTEGER PRIMARY KEY", 0, 0},
                              {"mailbox_id", "INTEGER", TableColumnRecord::Indexed, 0},
                              {"flags", "INTEGER", TableColumnRecord::DefaultZero, 0},
                              {nullptr, nullptr, 0, 0}};
    ASSERT_TRUE(SQLCreateTable("messages", v1, db));
    // An index is named after its table and column, joined by an underscore.
    EXPECT_TRUE(SQLIsObjectExists("messages_mailbox_id", "index", db));
    ASSERT_TRUE(db->DirectStatement("insert into messages (mailbox_id) values (1)"));

    TableColumnRecord v2[] = {{"ROWID", "INTEGER PRIMARY KEY", 0, 0},
                              {"mailbox_id", "INTEGER", TableColumnRecord::Indexed, 0},
                              {"flags", "INTEGER", TableColumnRecord::DefaultZero, 0},
                              {"queue", "INTEGER", TableColumnRecord::DefaultZero | TableColumnRecord::Indexed |
                                                       TableColumnRecord::Unique, 0},
                              {nullptr, nullptr, 0, 0}};
    ASSERT_TRUE(SQLCreateTable("messages", v2, db));
    auto stmt = db->Statement("select flags, queue from messages");
    ASSERT_TRUE(stmt->NextRow());
    EXPECT_EQ(stmt->ValueInt(0), 0) << "default 0 in the created table";
    // The NULL also matters for the unique index on queue: SQLite lets several NULLs into one,
    // while a 0 in every old row would collide as soon as there were two.
    EXPECT_EQ(stmt->DataType(1), SQLITE_NULL) << "an added column gets no default";
    // Finished reads are let go before the schema changes, since SQLite refuses to drop a table
    // while a select is still open on the connection.
    stmt.reset();
    auto sql = db->Statement("select sql from sqlite_master where name = 'messages_queue'");
    ASSERT_TRUE(sql->NextRow());
    EXPECT_EQ(sql->ValueString(0), "CREATE UNIQUE INDEX messages_queue on messages(queue)");
    sql.reset();
    EXPECT_TRUE(SQLCreateTable("messages", v2, db)) << "a second start changes nothing";

    EXPECT_TRUE(SQLDropTable("messages", db));
    EXPECT_FALSE(SQLIsObjectExists("messages", "table", db));
    // Dropping a table that is already gone counts as success, while an empty name or a null
    // column list is refused.
    EXPECT_TRUE(SQLDropTable("messages", db));
    EXPECT_FALSE(SQLDropTable("", db));
    EXPECT_FALSE(SQLCreateTable("empty", nullptr, db));
}

TEST(Properties, StoreNumbersAndTextByKey)
{
    SQLDatabase *db = openDB(registerDBFile(tbvtest::freshDatabasePath("props")));
    ASSERT_TRUE(SQLProperty::createDBTable(db));
    EXPECT_FALSE(SQLProperty::getPropertyForKey("version", db));
    EXPECT_TRUE(SQLProperty::setPropertyForKey("version", 3, db));
    EXPECT_TRUE(SQLProperty::setPropertyForKey("ratio", 2.5, db));
    EXPECT_TRUE(SQLProperty::setPropertyForKey("name", QStringLiteral("abc"), db));
    // A second set for the same key replaces the value, so the row count below stays at 1. The
    // number is above 2147483647 and would not survive a signed 32-bit column reader.
    EXPECT_TRUE(SQLProperty::setPropertyForKey("version", QVariant::fromValue<qint64>(4102444800LL), db));

    auto version = SQLProperty::getPropertyForKey("version", db);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->key(), "version");
    // A property is found by its key, and the object read back carries no uid.
    EXPECT_EQ(version->uid(), 0);
    EXPECT_EQ(version->value().typeId(), QMetaType::LongLong);
    EXPECT_EQ(version->value().toLongLong(), 4102444800LL);
    // Numbers are kept as 64-bit integers, so 2.5 comes back as 2. A fraction that matters has to
    // be stored as text.
    EXPECT_EQ(SQLProperty::getPropertyForKey("ratio", db)->value(), QVariant::fromValue<qint64>(2));
    auto name = SQLProperty::getPropertyForKey("name", db);
    EXPECT_EQ(name->value().typeId(), QMetaType::QString);
    EXPECT_EQ(name->value().toString(), "abc");
    auto rows = db->Statement("select count(*) from properties where key = 'version'");
    ASSERT_TRUE(rows->NextRow());
    EXPECT_EQ(rows->ValueInt(0), 1);
    rows.reset();

    // A key is data, never SQL.
    const QString hostile = QStringLiteral("x' or '1'='1");
    EXPECT_FALSE(SQLProperty::getPropertyForKey(hostile, db));
    EXPECT_TRUE(SQLProperty::deletePropertyForKey("name", db));
    EXPECT_FALSE(SQLProperty::getPropertyForKey("name", db));
    // Deleting reports whether a row was there, so the second attempt returns false.
    EXPECT_FALSE(SQLProperty::deletePropertyForKey("name", db));
    EXPECT_FALSE(SQLProperty::getPropertyForKey("version", nullptr));

    // Builds a per-account key from the name and the account id. Account 0 or a null name gives a
    // null string rather than a key that several accounts would share.
    EXPECT_EQ(SQLProperty::getKeyNameForKey("lastDefermentMessageID", 7), "lastDefermentMessageIDForAccount_7");
    EXPECT_TRUE(SQLProperty::getKeyNameForKey("lastDefermentMessageID", 0).isNull());
    EXPECT_TRUE(SQLProperty::getKeyNameForKey(QString(), 7).isNull());
}
