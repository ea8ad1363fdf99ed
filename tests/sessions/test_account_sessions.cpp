// Account records reach their IMAP sessions through the provider the composition root registers,
// and a session made for a record stores into messages.db.
#include "support/PeerImapAccount.h"
#include "support/Peers.h"

#include "app/CompositionRoot.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "models/AccountSessionLink.h"
#include "models/MailAccount.h"
#include "models/PasswordStore.h"
#include "sessions/AccountSession.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <thread>
#include "support/EventLoop.h"

using namespace tbv;

namespace peers = tbv::peers;
using namespace std::chrono_literals;

namespace {

// Both tests start a composition root over a temporary data folder and look up sessions by URL, so
// they exercise the wiring between account records, the shared provider and the session registry.
// The first builds a record, asks the provider for a link, runs two asynchronous commands against
// the test server and then reads the mailbox row back from the database. The second has a session
// filed by URL first and checks that the record picks up that same object. The provider is
// reachable only between start() and stop(), so work on accounts sits between those calls. This
// store supplies the login by ignoring which account is asked for.
class FixedPasswords : public tbv::PasswordStore {
public:
    ReadResult readPassword(const QString &, const QString &) override
    {
        return {Status::Ok, QString::fromLatin1(peers::kPassword), {}};
    }
    QString writePassword(const QString &, const QString &, const QString &) override { return {}; }
    QString deletePassword(const QString &, const QString &) override { return {}; }
};

} // namespace

TEST(AccountSessions, ImapAccountGetsASessionThatStoresIntoTheDatabase)
{
    // A zero port means no test server is running, so nothing below could connect.
    ASSERT_NE(peers::ports().imaps, 0);
    ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
    ASSERT_TRUE(peers::deliver(peers::kUser, "From: a@example.com\r\nSubject: hi\r\n\r\nbody\r\n").ok);
    QTemporaryDir data;
    tbv::UserDefaults defaults(data.filePath(QStringLiteral("defaults.plist")));
    tbv::app::RootOptions options;
    options.dataFolder = data.path();
    // The root receives a bare pointer; defaults and the folder are declared before it and
    // therefore outlive it.
    options.defaults = &defaults;
    options.extraCAFile = peers::caFile();
    options.overrides.passwords = std::make_shared<FixedPasswords>();
    tbv::app::CompositionRoot root(options);
    ASSERT_TRUE(root.start()) << root.error().toStdString();

    auto account = tbv::MailAccount::mailAccountWithDictionary(
        {{"name", "Test"}, {"accountType", 101}, {"serverAddress", peers::kHost}, {"username", peers::kUser},
         {"serverPort", peers::ports().imaps}, {"secureConnectionType", 102}, {"objectID", 42}});
    ASSERT_TRUE(account);
    auto link = tbv::AccountSessionProvider::shared()->addSessionForAccount(*account);
    ASSERT_TRUE(link);
    EXPECT_TRUE(tbv::sessions::AccountSession::sessionForURL(account->urlString() + "INBOX"));

    // Counts finished commands: 1 after the mailbox list, 2 after the messages. Each callback
    // writes result before raising the counter, so a wait that sees the new count also sees its
    // result.
    std::atomic<int> done{0};
    tbv::SessionCommandResult result;
    link->updateMailboxes([&](const tbv::SessionCommandResult &r) {
        result = r;
        ++done;
    });
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return done != 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(result.errorCode, 0) << result.errorMessage.toStdString();
    link->updateMessages(QStringLiteral("INBOX"), [&](const tbv::SessionCommandResult &r) {
        result = r;
        ++done;
    });
    // The counter already stands at 1 from the first command, so this waits for the change to 2.
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return done != 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(result.errorCode, 0) << result.errorMessage.toStdString();

    SQLDatabase *db = openDB(MessagesDB);
    auto inbox = SQLMailbox::getMailboxForURL(tbv::UrlString(account->urlString() + "INBOX"), db);
    ASSERT_TRUE(inbox.get());
    EXPECT_EQ(inbox->account(), 42);
    // Only the upper 32 bits are compared: anything from 4294967296 to 8589934591 passes, whatever
    // the lower half holds.
    EXPECT_EQ(inbox->lastUID() >> 32, 1);
    closeDB(db, false);

    // Must come before stop(), after which shared() returns null.
    tbv::AccountSessionProvider::shared()->removeSessionForAccount(*account);
    root.stop();
    EXPECT_FALSE(tbv::AccountSessionProvider::shared());
}

// The session made for a mailbox URL before the account record asked for one (by the pipeline, or a
// tool for its own account) becomes the record's: a second one would replace it and end it under the
// commands it is running.
TEST(AccountSessions, ARecordTakesTheSessionAlreadyFiledForItsURL)
{
    QTemporaryDir data;
    tbv::UserDefaults defaults(data.filePath(QStringLiteral("defaults.plist")));
    tbv::app::RootOptions options;
    options.dataFolder = data.path();
    options.defaults = &defaults;
    auto tool = std::make_shared<PeerImapAccount>(1); // a tool's own account, made from a URL
    // The closure holds its own reference to the account and answers null for any other URL.
    options.overrides.sessionAccounts = [tool](const QString &url) -> std::shared_ptr<sessions::SessionAccount> {
        return url == tool->urlString() ? tool : nullptr;
    };
    tbv::app::CompositionRoot root(options);
    ASSERT_TRUE(root.start()) << root.error().toStdString();
    // Looked up before any record exists, so this session cannot come from one.
    const auto filed = sessions::AccountSession::sessionForURL(tool->urlString() + QStringLiteral("INBOX"));
    ASSERT_TRUE(filed);

    auto record = tbv::MailAccount::mailAccountWithDictionary(
        {{"name", "Tool"}, {"accountType", 101}, {"serverAddress", peers::kHost}, {"username", peers::kUser},
         {"serverPort", peers::ports().imaps}, {"secureConnectionType", 102}, {"objectID", 1}});
    ASSERT_TRUE(record);
    // Precondition of the test: with differing URLs the record would rightly get another session.
    ASSERT_EQ(record->urlString(), tool->urlString());
    ASSERT_TRUE(record->session());
    // Compares object identity, and shows that the bare account URL and its INBOX URL lead to one
    // session.
    EXPECT_EQ(sessions::AccountSession::sessionForURL(tool->urlString()), filed);
    EXPECT_EQ(filed->account().get(), tool.get()) << "the session keeps the account it was made for";
    // The record is let go while the root is still running.
    record.reset();
    root.stop();
}
