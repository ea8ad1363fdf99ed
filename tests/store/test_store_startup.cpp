// Start-up of messages.db and tokens.db. Each case runs in a process of its own (ctest), so the
// file ids 1 and 2 belong to this case's folder.
#include "support/StoreFixture.h"
#include "database/DatabaseRecovery.h"
#include "database/InitMailDBs.h"
#include "database/SQLDatabase.h"
#include "database/SQLProperty.h"
#include "database/Transaction.h"

#include "support/ToolRun.h"

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace tbv;

namespace {

// Runs plain SQL through SQLite itself, past the application's own layer, to lay down files that
// layer would not write or to alter a store it has made. sqlite3_open creates a missing file. A
// failed ASSERT leaves this function alone, not the calling test, unless the call is wrapped in
// ASSERT_NO_FATAL_FAILURE.
void makeDatabase(const QString &path, const char *sql)
{
    sqlite3 *handle = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &handle), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(handle, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(handle);
}

// Reads a number from the properties table of the store open under `id`. A missing key gives -1,
// so a check for a value above 0 also proves that the row exists.
qint64 property(int id, const char *key)
{
    auto p = SQLProperty::getPropertyForKey(QString::fromLatin1(key), openDB(id));
    return p ? p->value().toLongLong() : -1;
}

} // namespace

// The storage layer alone, opening the databases and telling the notices to `told`.
static app::RootOptions noticesTo(QString *told)
{
    app::RootOptions options;
    options.lastLayer = app::Layer::Storage;
    // The lambda keeps the bare pointer, so the string must outlive the root that holds these
    // options. A new notice replaces the one before: a test sees the last text told.
    options.overrides.databaseNotices = [told](const QString &text) { *told = text; };
    return options;
}

// With no file present, one call makes both stores and gives them the same creation stamp. That
// equality ties a token store to its messages: the generation test below breaks it and sees
// tokens.db set aside.
TEST(StoreStartup, FirstStartCreatesBothFilesWithOneCreationStamp)
{
    QTemporaryDir home;
    useDataFolder(home.path());
    ASSERT_EQ(InitMailDBs(), 0);
    EXPECT_EQ(property(MessagesDB, "version"), 3);
    EXPECT_EQ(property(TokensDB, "version"), 2);
    EXPECT_GT(property(MessagesDB, "creation"), 0);
    EXPECT_EQ(property(TokensDB, "creation"), property(MessagesDB, "creation"));
    EXPECT_TRUE(lastSetAsideDatabaseFiles().isEmpty());
}

// Version 2 stands against the 3 a fresh store gets, so messages.db must be moved away under a
// name with "version-" in it. tokens.db, which has no properties table here, goes aside with it,
// hence two paths in the list, messages.db first.
TEST(StoreStartup, IncompatibleVersionIsSetAsideNeverDeleted)
{
    QTemporaryDir home;
    useDataFolder(home.path());
    makeDatabase(home.filePath(QStringLiteral("messages.db")),
                 "create table properties (ROWID INTEGER PRIMARY KEY, key TEXT, value NUMERIC);"
                 "insert into properties values (NULL, 'version', 2);"
                 "insert into properties values (NULL, 'creation', 1000);"
                 "create table old_messages (x); insert into old_messages values (42);");
    makeDatabase(home.filePath(QStringLiteral("tokens.db")), "create table t (x);");
    QString told;
    {
        app::CompositionRoot root(noticesTo(&told));
        ASSERT_TRUE(root.start()) << root.error().toStdString();
    }
    EXPECT_TRUE(told.contains(QStringLiteral("not compatible"))) << told.toStdString();
    const QStringList moved = lastSetAsideDatabaseFiles();
    ASSERT_EQ(moved.size(), 2);
    for (const QString &path : moved)
        EXPECT_TRUE(told.contains(path));
    EXPECT_TRUE(moved[0].contains(QStringLiteral("messages.db.version-")));
    // The old data is still there, under its new name.
    sqlite3 *old = nullptr;
    // Read-only mode does not create a file, so a wrong path fails here instead of opening a new
    // empty database.
    ASSERT_EQ(sqlite3_open_v2(moved[0].toUtf8().constData(), &old, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(old, "select x from old_messages", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 42);
    sqlite3_finalize(stmt);
    sqlite3_close(old);
    // A fresh file took its place.
    EXPECT_EQ(property(MessagesDB, "version"), 3);
    EXPECT_NE(property(MessagesDB, "creation"), 1000);
    EXPECT_EQ(property(TokensDB, "creation"), property(MessagesDB, "creation"));
}

// Both cases put "could not be read" in the notice and differ in the name the old file gets: a
// properties table without a version row gives "noversion-", a file that is no database gives
// "unreadable-".
TEST(StoreStartup, MissingOrUnreadableVersionIsToldApart)
{
    QTemporaryDir home;
    useDataFolder(home.path());
    makeDatabase(home.filePath(QStringLiteral("messages.db")), "create table properties (ROWID INTEGER PRIMARY KEY, key TEXT, value NUMERIC);");
    QString told;
    // This root lives to the end of the test, so its notice override is still in place when
    // InitMailDBs() is called directly further down.
    app::CompositionRoot root(noticesTo(&told));
    ASSERT_TRUE(root.start()) << root.error().toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("could not be read"))) << told.toStdString();
    EXPECT_TRUE(lastSetAsideDatabaseFiles().value(0).contains(QStringLiteral("messages.db.noversion-")));

    // A file that is no database at all.
    closeDB(openDB(MessagesDB), true);
    closeDB(openDB(TokensDB), true);
    QFile::remove(home.filePath(QStringLiteral("messages.db")));
    QFile garbage(home.filePath(QStringLiteral("messages.db")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // The content must not be empty, since SQLite takes a file of zero bytes for a valid new
    // database. 4096 letters lack the header a database starts with.
    garbage.write(QByteArray(4096, 'z'));
    garbage.close();
    // The first case left a notice with the same words; without clearing it the check below could
    // pass on the old text.
    told.clear();
    ASSERT_EQ(InitMailDBs(), 0);
    EXPECT_TRUE(told.contains(QStringLiteral("could not be read"))) << told.toStdString();
    EXPECT_TRUE(lastSetAsideDatabaseFiles().value(0).contains(QStringLiteral("messages.db.unreadable-")));
    EXPECT_EQ(property(MessagesDB, "version"), 3);
}

// When the two creation stamps differ, tokens.db alone goes aside and the messages stay, but their
// queue values fall back to at most 20 so that they are worked through again: 10 and 20 stay, 30
// and 40 become 20.
TEST(StoreStartup, TokensOfAnotherGenerationAreSetAsideAndRelearned)
{
    QTemporaryDir home;
    useDataFolder(home.path());
    ASSERT_EQ(InitMailDBs(), 0);
    SQLDatabase *messages = openDB(MessagesDB);
    ASSERT_TRUE(messages->DirectStatement("insert into messages (ROWID, mailbox_id, queue) values (1, 0, 10);"
                                          "insert into messages (ROWID, mailbox_id, queue) values (2, 0, 20);"
                                          "insert into messages (ROWID, mailbox_id, queue) values (3, 0, 30);"
                                          "insert into messages (ROWID, mailbox_id, queue) values (4, 0, 40);"
                                          "insert into mailboxes (ROWID) values (0);"));
    SQLProperty::setPropertyForKey(QStringLiteral("creation"), 12345, openDB(TokensDB));
    closeDB(openDB(MessagesDB), true);
    closeDB(openDB(TokensDB), true);
    ASSERT_EQ(InitMailDBs(), 0);
    ASSERT_EQ(lastSetAsideDatabaseFiles().size(), 1);
    EXPECT_TRUE(lastSetAsideDatabaseFiles().first().contains(QStringLiteral("tokens.db.generation-")));
    auto stmt = openDB(MessagesDB)->Statement("select group_concat(queue) from (select queue from messages order by ROWID)");
    ASSERT_TRUE(stmt->NextRow());
    EXPECT_EQ(stmt->ValueQString(0), QStringLiteral("10,20,20,20"));
    stmt->Reset();
    EXPECT_EQ(property(TokensDB, "creation"), property(MessagesDB, "creation"));
}

TEST(StoreStartup, ASecondStartWritesNothingButReplacesAChangedTrigger)
{
    QTemporaryDir home;
    useDataFolder(home.path());
    ASSERT_EQ(InitMailDBs(), 0);
    const QString path = home.filePath(QStringLiteral("messages.db"));
    // The file change counter of the SQLite header goes up with every committed write.
    const auto changeCounter = [&path] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.read(28).mid(24) : QByteArray();
    };
    const QByteArray before = changeCounter();
    // A file that cannot be opened gives an empty array, and two empty arrays would compare equal
    // below, so a failed read has to stop the test here.
    ASSERT_EQ(before.size(), 4);
    ASSERT_EQ(InitMailDBs(), 0);
    EXPECT_EQ(changeCounter(), before) << "an unchanged store is not rewritten at start";

    // Reads the trigger's SQL as SQLite stores it, over a connection of its own. Any failed step
    // leaves the result empty, which the startsWith() check on the first call catches.
    const auto triggerBody = [&path] {
        sqlite3 *handle = nullptr;
        sqlite3_stmt *stmt = nullptr;
        QByteArray body;
        if (sqlite3_open(path.toUtf8().constData(), &handle) == SQLITE_OK
            && sqlite3_prepare_v2(handle, "select sql from sqlite_master where name='delete_mailbox_trigger'", -1,
                                  &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW)
            body = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        // The text was copied into `body` before this, as its pointer dies with the statement. The
        // statement goes first because sqlite3_close refuses a connection that still has one; both
        // calls accept null, so a failure above needs no branch.
        sqlite3_finalize(stmt);
        sqlite3_close(handle);
        return body;
    };
    const QByteArray current = triggerBody();
    ASSERT_TRUE(current.startsWith("CREATE TRIGGER delete_mailbox_trigger"));
    makeDatabase(path, "drop trigger delete_mailbox_trigger; create trigger delete_mailbox_trigger after delete on "
                       "mailboxes begin select 1; end;");
    // Proves that the swap took place; otherwise the last comparison would hold even if the start
    // had repaired nothing.
    ASSERT_NE(triggerBody(), current);
    ASSERT_EQ(InitMailDBs(), 0);
    EXPECT_EQ(triggerBody(), current) << "a trigger of another body is made again";
}

// A data folder from before mailbox URLs were unique: the rows two accounts made for one URL (a
// tool's run and the application's account) become the earliest row, each message once, and the
// store refuses a second row of a URL from then on.
TEST(StoreStartup, MailboxRowsOfOneURLAreMergedAtStartWithEachMessageOnce)
{
    QTemporaryDir home;
    useDataFolder(home.path());
    ASSERT_EQ(InitMailDBs(), 0);
    const QString path = home.filePath(QStringLiteral("messages.db"));
    // Rows 1 and 2: INBOX under one UIDVALIDITY; rows 3 and 4: Sent under two; row 5 alone.
    // Messages: (mailbox, server uid, Message-ID hash, date sent, size).
    makeDatabase(path,
                 "drop index mailboxes_url;"
                 "insert into mailboxes (ROWID, url, account_id, validity, lastuid, flags, modseq) values"
                 " (1, 'imap://u@h/INBOX', 1, 7, 3, 1, 55), (2, 'imap://u@h/INBOX', 9, 7, 4, 1, 56),"
                 " (3, 'imap://u@h/Sent', 1, 8, 11, 0, 0), (4, 'imap://u@h/Sent', 9, 80, 12, 0, 0),"
                 " (5, 'imap://u@h/Other', 1, 7, 1, 0, 0);"
                 "insert into messages (mailbox_id, remote_id, message_id, date_sent, size) values"
                 " (1, 1, 101, 10, 100), (1, 2, 102, 20, 100), (1, 3, 103, 30, 100), (1, 0, 109, 90, 900),"
                 " (2, 2, 102, 20, 100), (2, 3, 103, 30, 100), (2, 4, 104, 40, 100), (2, 0, 109, 90, 900),"
                 " (2, 0, 110, 95, 900),"
                 " (3, 10, 201, 10, 100), (3, 11, 202, 20, 100), (4, 10, 201, 10, 100), (4, 12, 203, 30, 100),"
                 " (5, 1, 301, 10, 100);"
                 "update messages set original_mailbox_id = 2 where mailbox_id = 2 and remote_id = 4;");
    // The start has to merge before it can make the dropped unique index again, since SQLite
    // builds none over duplicate URLs. For Sent, message 201 is in rows 3 and 4 and is kept once;
    // 203 moves from 4 to 3, but its uid 12 was given under validity 80 and means nothing under 8,
    // so it arrives with 0.
    ASSERT_EQ(InitMailDBs(), 0);

    SQLDatabase *db = openDB(MessagesDB);
    ASSERT_TRUE(db);
    const auto number = [db](const char *sql) {
        auto stmt = db->Statement(sql);
        qint64 v = -1;
        if (stmt && stmt->NextRow()) {
            v = stmt->ValueInt64(0);
            stmt->Reset();
        }
        return v;
    };
    const auto list = [db](const char *sql) {
        QStringList out;
        auto stmt = db->Statement(sql);
        while (stmt && stmt->NextRow())
            out << stmt->ValueQString(0);
        return out.join(u' ');
    };
    EXPECT_EQ(list("select ROWID from mailboxes order by ROWID"), "1 3 5");
    // INBOX has one validity in both rows, so server uids 2 and 3 name the same messages and are
    // kept once, and 104 comes over with its uid 4. Uid 0 identifies nothing: 109 is in both rows
    // with equal hash, date and size and stays once, while 110 exists in row 2 alone and moves.
    EXPECT_EQ(list("select remote_id || ':' || message_id from messages where mailbox_id = 1 order by message_id"),
              "1:101 2:102 3:103 4:104 0:109 0:110");
    // Under another UIDVALIDITY the moved message waits to be adopted by its checksum.
    EXPECT_EQ(list("select remote_id || ':' || message_id from messages where mailbox_id = 3 order by message_id"),
              "10:201 11:202 0:203");
    EXPECT_EQ(number("select count(*) from messages where mailbox_id = 5"), 1);
    // Message 104 also named row 2 as its original mailbox; that reference must move with the
    // merge, or it would point to a row that is gone.
    EXPECT_EQ(number("select count(*) from messages where mailbox_id in (2, 4) or original_mailbox_id in (2, 4)"), 0);
    // The newer owner keeps the URL; no mod-sequence vouches for the merged rows.
    EXPECT_EQ(list("select account_id || ':' || modseq from mailboxes order by ROWID"), "9:0 9:0 1:0");
    EXPECT_FALSE(db->DirectStatement("insert into mailboxes (url, account_id) values ('imap://u@h/INBOX', 3)"));
    closeDB(db, false);
}

// A messages.db cut short (as by a full disk or a copy broken off): the file goes aside, the rows
// whose pages are left come back under their own ids with every value, the token store that belongs
// to them stays, and the user is told.
constexpr int kCutMessages = 6000;

// A messages.db of two mailboxes and kCutMessages rows in `home`, cut to 60 % of its size; its
// creation stamp into `creation`.
static void makeCutMessagesDatabase(const QString &home, qint64 *creation)
{
    constexpr int kMessages = kCutMessages;
    useDataFolder(home);
    ASSERT_EQ(InitMailDBs(), 0);
    *creation = property(MessagesDB, "creation");
    {
        SQLDatabase *db = openDB(MessagesDB);
        Transaction fill(db);
        ASSERT_TRUE(db->DirectStatement("insert into mailboxes (ROWID, url, account_id, modseq) values "
                                        "(1, 'imap://u@h/INBOX', 1, 77), (2, 'local://Local%20Folders/Kept', 0, 0)"));
        auto insert = db->Statement("insert into messages (ROWID, mailbox_id, remote_id, flags, queue, size, "
                                    "subject_prefix, deferment_count) values (?, ?, ?, ?, ?, ?, ?, ?)");
        ASSERT_TRUE(insert);
        for (int id = 1; id <= kMessages; ++id) {
            // These values follow from the row's id, so the reading test can check a row knowing
            // nothing else. Id 10 gives mailbox 1, remote id 70, flags 30, queue 40, size 1010;
            // odd ids go to mailbox 2.
            const qint64 values[] = {id, 1 + id % 2, id * 7, id * 3, 40, 1000 + id};
            for (int k = 0; k < 6; ++k)
                insert->Bind(k, (long long)values[k]);
            insert->Bind(6, QStringLiteral("Re: message %1 with a text long enough to take room").arg(id));
            insert->Bind(7, (long long)(id % 5));
            ASSERT_TRUE(insert->Execute());
            insert->Reset();
        }
        insert.reset();
        ASSERT_TRUE(fill.commit());
    }
    // Both stores are closed before the cut. In write-ahead mode the last connection to close
    // carries the log into the file, so the size measured next covers the rows and no log is left
    // to give the lost pages back.
    closeDB(openDB(MessagesDB), true);
    closeDB(openDB(TokensDB), true);
    const QString path = home + QStringLiteral("/messages.db");
    const qint64 size = QFileInfo(path).size();
    // Integer arithmetic from left to right: 60 % of the size, rounded down to a multiple of 4096,
    // SQLite's default page size, so that the cut falls between two pages. A size of 1000000 gives
    // 600000, then 146 pages, then 598016 bytes.
    ASSERT_TRUE(QFile::resize(path, size * 6 / 10 / 4096 * 4096));
}

TEST(StoreStartup, ACutMessagesDatabaseGivesBackWhatCanBeRead)
{
    QTemporaryDir home;
    qint64 creation = 0;
    ASSERT_NO_FATAL_FAILURE(makeCutMessagesDatabase(home.path(), &creation));
    constexpr int kMessages = kCutMessages;
    QString told;
    {
        app::CompositionRoot root(noticesTo(&told));
        ASSERT_TRUE(root.start()) << root.error().toStdString();
    }
    EXPECT_TRUE(told.contains(QStringLiteral("was damaged"))) << told.toStdString();
    const QStringList moved = lastSetAsideDatabaseFiles();
    ASSERT_EQ(moved.size(), 1) << "the token store belongs to the rows that came back";
    EXPECT_TRUE(moved[0].contains(QStringLiteral("messages.db.damaged-"))) << moved[0].toStdString();
    EXPECT_TRUE(told.contains(moved[0]));
    EXPECT_EQ(property(MessagesDB, "version"), 3);
    // The recovered messages keep the old stamp. With a new one the untouched tokens.db would
    // count as another generation and be set aside too.
    EXPECT_EQ(property(MessagesDB, "creation"), creation);
    EXPECT_EQ(property(TokensDB, "creation"), creation);

    SQLDatabase *db = openDB(MessagesDB);
    auto mailboxes = db->Statement("select group_concat(ROWID || ':' || url || ':' || modseq, ' ') from "
                                   "(select * from mailboxes order by ROWID)");
    ASSERT_TRUE(mailboxes && mailboxes->NextRow());
    EXPECT_EQ(mailboxes->ValueQString(0), QStringLiteral("1:imap://u@h/INBOX:0 2:local://Local%20Folders/Kept:0"))
        << "a mailbox whose rows may be lost is listed whole at its next check";
    mailboxes.reset();
    auto rows = db->Statement("select ROWID, mailbox_id, remote_id, flags, queue, size, subject_prefix, deferment_count "
                              "from messages order by ROWID");
    int kept = 0;
    // Which ids survive depends on the layout of the file, so no fixed list is expected. A row
    // that did return must match the values its id gives, so a shifted column or a changed id
    // shows.
    while (rows->NextRow()) {
        const qint64 id = rows->ValueInt64(0);
        ++kept;
        EXPECT_EQ(rows->ValueInt64(1), 1 + id % 2);
        EXPECT_EQ(rows->ValueInt64(2), id * 7);
        EXPECT_EQ(rows->ValueInt64(3), id * 3);
        EXPECT_EQ(rows->ValueInt64(4), 40);
        EXPECT_EQ(rows->ValueInt64(5), 1000 + id);
        EXPECT_EQ(rows->ValueQString(6), QStringLiteral("Re: message %1 with a text long enough to take room").arg(id));
        EXPECT_EQ(rows->ValueInt64(7), id % 5);
    }
    rows.reset();
    // The limits are 2000 and 6000 rows. The lower one leaves room below 60 % for what else the
    // cut makes unreadable; the upper one proves that the cut did take rows.
    EXPECT_GT(kept, kMessages / 3) << "most pages of the cut file were whole";
    EXPECT_LT(kept, kMessages);
    EXPECT_TRUE(told.contains(QStringLiteral("%1 messages in 2 mailboxes").arg(kept))) << told.toStdString();
}

// The store writes ahead: rows committed but not yet carried into the file live in its log. A
// crash leaves them there; when the file is damaged as well, they still come back.
TEST(StoreStartup, RowsOnlyTheLogHoldsComeBackFromADamagedFile)
{
    QTemporaryDir home, crash;
    useDataFolder(home.path());
    ASSERT_EQ(InitMailDBs(), 0);
    SQLDatabase *db = openDB(MessagesDB);
    {
        auto mode = db->Statement("pragma journal_mode");
        ASSERT_TRUE(mode && mode->NextRow());
        EXPECT_EQ(mode->ValueQString(0), QStringLiteral("wal")) << "the window and the tool open the file alike";
    }
    constexpr int kRows = 500;
    // By default SQLite carries the log into the file once it has grown to 1000 pages; 0 turns
    // that off, so the rows stay in the log.
    ASSERT_TRUE(db->DirectStatement("pragma wal_autocheckpoint = 0"));
    {
        Transaction fill(db);
        ASSERT_TRUE(db->DirectStatement("insert into mailboxes (ROWID, url, account_id) values (1, 'imap://u@h/INBOX', 1)"));
        auto insert = db->Statement("insert into messages (ROWID, mailbox_id, remote_id, subject_prefix) values (?, 1, ?, ?)");
        ASSERT_TRUE(insert);
        for (int id = 1; id <= kRows; ++id) {
            insert->Bind(0, (long long)id);
            insert->Bind(1, (long long)id * 7);
            insert->Bind(2, QStringLiteral("Re: row %1 held in the log").arg(id));
            ASSERT_TRUE(insert->Execute());
            insert->Reset();
        }
        insert.reset();
        ASSERT_TRUE(fill.commit());
    }
    // The files as a crash leaves them (the connection still open): the rows are in the log alone.
    const QString image = crash.filePath(QStringLiteral("messages.db"));
    // The copies are taken before closeDB(), because closing the last connection would carry the
    // log into the file. The copy must be named like the copied database plus "-wal", as SQLite
    // finds a log by that name.
    ASSERT_TRUE(QFile::copy(home.filePath(QStringLiteral("messages.db-wal")), image + QStringLiteral("-wal")));
    ASSERT_TRUE(QFile::copy(home.filePath(QStringLiteral("messages.db")), image));

    // A fresh store to take the rows: the recovery reads the image page by page, log included.
    QTemporaryDir fresh;
    closeDB(db, true);
    closeDB(openDB(TokensDB), true);
    const QString into = fresh.filePath(QStringLiteral("into.db"));
    ASSERT_NO_FATAL_FAILURE(makeDatabase(into, "create table mailboxes (ROWID INTEGER PRIMARY KEY, url TEXT, account_id INTEGER);"
                                               "create table messages (ROWID INTEGER PRIMARY KEY, mailbox_id INTEGER, "
                                               "remote_id INTEGER, subject_prefix TEXT)"));
    SQLDatabase target(0);
    ASSERT_TRUE(target.Open(into, 10.0f, 0.001f));
    const RecoveryReport report = recoverDamagedDatabase(image, &target, {QStringLiteral("mailboxes"), QStringLiteral("messages")});
    EXPECT_TRUE(report.schemaRead);
    // The full 500 must return: a recovery that read messages.db without its log would miss them.
    EXPECT_EQ(report.rows.value(QStringLiteral("messages")), kRows) << report.error.toStdString();
    auto last = target.Statement("select remote_id, subject_prefix from messages where ROWID = 500");
    ASSERT_TRUE(last && last->NextRow());
    EXPECT_EQ(last->ValueInt64(0), 3500);
    EXPECT_EQ(last->ValueQString(1), QStringLiteral("Re: row 500 held in the log"));
}

// A command-line run on such a file says so on standard error, where its user reads it.
TEST(StoreStartup, TheToolTellsOfACutMessagesDatabaseOnStandardError)
{
    QTemporaryDir home;
    qint64 creation = 0;
    ASSERT_NO_FATAL_FAILURE(makeCutMessagesDatabase(home.path(), &creation));
    closeDB(openDB(MessagesDB), true);
    closeDB(openDB(TokensDB), true);
    // The recovery happens at the tool's own start, so its notice is looked for in the error
    // output of the run. A damaged file that could be recovered does not make the run fail: the
    // status stays 0.
    const ToolRun run = runTbvtool({QStringLiteral("local"), QStringLiteral("scan"), QStringLiteral("--data"), home.path()});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // The number of messages is left open as \d+, since it depends on the cut, while the two
    // mailboxes are fixed. \S+ needs a data path without spaces.
    EXPECT_TRUE(run.err.contains(QRegularExpression(QStringLiteral(
        "Your messages database file was damaged\\. What could still be read of it was kept in a new database: \\d+ "
        "messages in 2 mailboxes\\. The old file was kept as: \\S+/messages\\.db\\.damaged-"))))
        << run.err.toStdString();
}
