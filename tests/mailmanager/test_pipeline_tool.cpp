// tbvtool pipeline as a person runs it over a data folder: status, user marks, suggestions.
#include "support/PipelineFakes.h"
#include "support/StoreFixture.h"
#include "support/ToolRun.h"

#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"


using namespace tbv;

namespace {

// Runs tbvtool on a temporary data folder and checks its exit status, its output and its error
// text. The first test fills a message store itself, closes it, and then lets the tool work on the
// same folder. The second needs only an empty folder and later a small account file. Both tests
// pass a config path inside their own temporary folder, so the settings of the person running them
// do not take part.
ToolRun tbvtool(const QStringList &args, const QString &config)
{
    return runTbvtool(args, QString(), 120000, {{QStringLiteral("XDG_CONFIG_HOME"), config}});
}

TEST(PipelineTool, MarksAreLearnedAndCounted)
{
    QTemporaryDir home;
    const QString data = home.path() + QStringLiteral("/data");
    QDir().mkpath(data);
    // InitMailDBs and openDB take no path, so the folder has to be set before them.
    useDataFolder(data);
    ASSERT_EQ(InitMailDBs(), 0);
    SQLDatabase *db = openDB(MessagesDB);
    auto box = SQLMailbox::createMailbox(tbv::UrlString(QStringLiteral("imap://u@h.example/Folder")), 1, 0, db);
    tbv::Ref<SQLMessage> m = SQLMessage::initMessage({.sender = QStringLiteral("a@b.example"),
        .subject = QStringLiteral("prize"), .dateSent = QDateTime::currentDateTimeUtc(), .size = 10},
        box->uid(), QString(), QString(), db);
    m->updateQueue(40, db);
    m->saveToDB(db);
    ASSERT_TRUE(tbv::test::cacheMessageText(m->uid(), box->url().toString(),
                                            "From: a@b.example\r\nSubject: prize\r\n\r\nYou won a casino prize\r\n"));
    // Taken while the database is still open; from here on the message is named to the tool only
    // by this number.
    const qint64 uid = m->uid();
    closeDB(db, true);

    const QString config = home.path() + QStringLiteral("/config");
    ToolRun r = tbvtool({"pipeline", "mark", "--junk", QString::number(uid), "--data", data}, config);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("%1\tjunk\n").arg(uid));
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("/training.dat")));

    r = tbvtool({"pipeline", "status", "--data", data}, config);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("mode\ttraining (100)"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("statistics\tstart "))) << r.out.toStdString();

    // Contradicting marks end with status 2, the same status as an unknown message number below.
    r = tbvtool({"pipeline", "mark", "--junk", "--not-junk", QString::number(uid), "--data", data}, config);
    EXPECT_EQ(r.status, 2);
    r = tbvtool({"pipeline", "suggest", "999999", "--data", data}, config);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("no message 999999")));
}

// A stored account is named by --account; a data folder without account records, an unknown number,
// or both ways at once are refused with what is wrong.
TEST(PipelineTool, SyncOfAStoredAccountNeedsItsRecord)
{
    QTemporaryDir home;
    const QString data = home.path() + QStringLiteral("/data");
    const QString config = home.path() + QStringLiteral("/config");
    QDir().mkpath(data);
    ToolRun r = tbvtool({"sync", "--account", "42", "--data", data}, config);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("holds no account records"))) << r.err.toStdString();

    {
        // The block closes the file, so its text is on disk before the tool reads it. An empty
        // dict is a readable record file without accounts, which moves the refusal from missing
        // records to the unknown number 42.
        QFile records(data + QStringLiteral("/defaults.plist"));
        ASSERT_TRUE(records.open(QIODevice::WriteOnly));
        records.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict/></plist>\n");
    }
    r = tbvtool({"sync", "--account", "42", "--data", data}, config);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("no stored account 42"))) << r.err.toStdString();

    // Account 42 is still unknown here, so the different text shows that the clash of the two
    // options is reported first.
    r = tbvtool({"sync", "--account", "42", "--imap", "imaps://u@h.example/", "--data", data}, config);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("--imap URL or --account ID"))) << r.err.toStdString();
}

} // namespace
