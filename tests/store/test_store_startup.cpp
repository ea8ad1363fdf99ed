// Start-up of messages.db and tokens.db. Each case runs in a process of its own (ctest), so the
// file ids 1 and 2 belong to this case's folder.
#include "support/StoreFixture.h"
#include "database/InitMailDBs.h"
#include "database/SQLDatabase.h"
#include "database/SQLProperty.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace tbv;

namespace {

void makeDatabase(const QString &path, const char *sql)
{
    sqlite3 *handle = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &handle), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(handle, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(handle);
}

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
    options.overrides.databaseNotices = [told](const QString &text) { *told = text; };
    return options;
}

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

TEST(StoreStartup, MissingOrUnreadableVersionIsToldApart)
{
    QTemporaryDir home;
    useDataFolder(home.path());
    makeDatabase(home.filePath(QStringLiteral("messages.db")), "create table properties (ROWID INTEGER PRIMARY KEY, key TEXT, value NUMERIC);");
    QString told;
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
    garbage.write(QByteArray(4096, 'z'));
    garbage.close();
    told.clear();
    ASSERT_EQ(InitMailDBs(), 0);
    EXPECT_TRUE(told.contains(QStringLiteral("could not be read"))) << told.toStdString();
    EXPECT_TRUE(lastSetAsideDatabaseFiles().value(0).contains(QStringLiteral("messages.db.unreadable-")));
    EXPECT_EQ(property(MessagesDB, "version"), 3);
}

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
