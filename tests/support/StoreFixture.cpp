#include "support/StoreFixture.h"

#include "database/SQLDatabase.h"
#include "platform/RefCounted.h"

#include <atomic>

using namespace tbv;

QTemporaryDir *StoreTest::s_home = nullptr;

void StoreTest::SetUpTestSuite()
{
    if (s_home)
        return;
    s_home = new QTemporaryDir;
    useDataFolder(s_home->path());
    ASSERT_EQ(InitMailDBs(), 0);
}

void StoreTest::SetUp()
{
    db = openDB(MessagesDB);
    ASSERT_NE(db, nullptr);
    queue = std::make_shared<RecordingMailQueue>();
    accounts = std::make_shared<FixedAccountDirectory>();
    restartRoot();
}

void StoreTest::restartRoot(const std::function<void(app::RootOptions &)> &more)
{
    root.reset();
    // The suite made the databases; each test runs the fakes of the layers above the store.
    app::RootOptions options;
    options.openDatabases = false;
    options.lastLayer = app::Layer::Platform;
    options.overrides.mailQueue = queue;
    options.overrides.accounts = accounts;
    customizeRoot(options);
    if (more)
        more(options);
    root = std::make_unique<app::CompositionRoot>(options);
    ASSERT_TRUE(root->start()) << root->error().toStdString();
}

void StoreTest::TearDown()
{
    root.reset();
    // The suite's databases outlive the test: its mailboxes and messages go (with what refers to
    // them), so that no later test finds them, as a search or a smart folder over every mailbox would.
    if (db) {
        db->DirectStatement("delete from mailboxes");
        db->DirectStatement("delete from messages");
    }
}

tbv::Ref<SQLMailbox> StoreTest::newMailbox(qint64 account, quint32 flags)
{
    static std::atomic<int> n{0};
    const QString url = QStringLiteral("imap://user@mail.example.org/Box%1").arg(++n);
    return SQLMailbox::createMailbox(tbv::UrlString(url), account, flags, db);
}

tbv::Ref<SQLMessage> StoreTest::newMessage(qint64 mailbox, const QString &from, const QString &subject, quint32 flags,
                                           const QString &to, const QString &inReplyTo, const QString &messageID)
{
    return SQLMessage::initMessage({.messageID = messageID, .inReplyTo = inReplyTo, .sender = from,
        .subject = subject, .to = to, .dateSent = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC), .size = 100,
        .flags = quint64(flags)}, mailbox, QString(), QString(), db);
}

qint64 StoreTest::scalar(const char *sql, std::initializer_list<qint64> params)
{
    auto stmt = db->Statement(sql);
    if (!stmt)
        return -1;
    int i = 0;
    for (qint64 p : params)
        stmt->Bind(i++, (long long)p);
    qint64 v = -1;
    if (stmt->NextRow()) {
        v = stmt->ValueInt64(0);
        stmt->Reset();
    }
    return v;
}
