// The whole stack as the composition root puts it together: every service registered once, in
// layer order, where the lower layers look for it, and gone again after the root stops.
#include "app/CompositionRoot.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"

#include "cclient-ext/TlsTrust.h"
#include "core/ApplicationServices.h"
#include "core/ContactsStore.h"
#include "database/AccountDirectory.h"
#include "database/MailQueueService.h"
#include "database/MessageCacheService.h"
#include "mailmanager/MailManager.h"
#include "models/MailboxDirectory.h"
#include "models/MessageDirectory.h"
#include "models/PasswordStore.h"
#include "platform/UserDefaults.h"
#include "sessions/SessionAccount.h"
#include "sessions/SharedSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tbv;

namespace {

// A store that finds no password and keeps nothing it is given. The tests only compare its pointer
// with PasswordStore::shared() to see whose store is in the slot.
class NoPasswords : public PasswordStore {
public:
    ReadResult readPassword(const QString &, const QString &) override { return {Status::NotFound, {}, {}}; }
    QString writePassword(const QString &, const QString &, const QString &) override { return {}; }
    QString deletePassword(const QString &, const QString &) override { return {}; }
};

// An account of fixed values, so a session can be made for it without a stored account. Its
// urlString() is the key that the fixture's sessionAccounts function compares with.
struct NamedAccount : sessions::SessionAccount {
    QString urlString() const override { return QStringLiteral("imap://me@mail.example.org/"); }
    int accountType() const override { return kAccountTypeIMAP; }
    int objectID() const override { return 7; }
    QString username() const override { return QStringLiteral("me"); }
    QString serverAddress() const override { return QStringLiteral("mail.example.org"); }
    int serverPort() const override { return 993; }
    int secureConnectionType() const override { return kSecuritySSL; }
    QString password() const override { return {}; }
    QString emailAddress() const override { return QStringLiteral("me@mail.example.org"); }
    double updateInboxInterval() const override { return -1; }
};

// Takes what stands before the first slash: "models/passwords" gives "models". A name without a
// slash comes back whole.
QString layerOf(const QString &registered)
{
    return registered.section(u'/', 0, 0);
}

// Run before a start, after a stop and after a failed start. The slots outlive a single test, so a
// service left behind by one would show up here in the next. The password store, contacts folder
// and support folder are not covered; the tests compare those with their own values.
void expectNothingRegistered()
{
    EXPECT_FALSE(MailboxDirectory::shared());
    EXPECT_FALSE(MessageDirectory::shared());
    EXPECT_FALSE(AccountDirectory::shared());
    EXPECT_FALSE(AccountSessionProvider::shared());
    EXPECT_FALSE(MessageCacheService::defaultMessageCache());
    EXPECT_FALSE(MailQueueService::defaultMailManager());
    EXPECT_FALSE(sessions::AccountSession::sessionForURL(QStringLiteral("imap://me@mail.example.org/INBOX")));
}

class CompositionRootTest : public ::testing::Test {
protected:
    // The members below are already built when this runs, so the defaults file gets its path from
    // the temporary folder and not from the home set here.
    void SetUp() override { tbvtest::tempHome(); }

    // Each call names the same folders and hands out the same defaults and passwords objects, so
    // two roots made from it compete for the same things. The options point into the fixture,
    // which is why a root has to end within its test.
    app::RootOptions wholeStack()
    {
        app::RootOptions options;
        options.dataFolder = data.filePath(QStringLiteral("Mail"));
        options.defaults = &defaults;
        options.contactsFolder = data.filePath(QStringLiteral("Contacts"));
        options.overrides.passwords = passwords;
        options.overrides.sessionAccounts = [](const QString &url) -> std::shared_ptr<sessions::SessionAccount> {
            auto account = std::make_shared<NamedAccount>();
            return url == account->urlString() ? account : nullptr;
        };
        return options;
    }

    // Has to stay the first member: the defaults path is built from it, and as members go in
    // reverse order the folder is deleted only after the defaults object is gone.
    QTemporaryDir data;
    UserDefaults defaults{data.filePath(QStringLiteral("defaults.plist"))};
    std::shared_ptr<NoPasswords> passwords = std::make_shared<NoPasswords>();
};

TEST_F(CompositionRootTest, WholeStackRegistersEachServiceOnceInLayerOrderAndRemovesItAtTheEnd)
{
    expectNothingRegistered();
    app::CompositionRoot root(wholeStack());
    ASSERT_TRUE(root.start()) << root.error().toStdString();

    const QStringList names = root.registeredServices();
    // The set folds equal names together, so a service registered twice makes it smaller than the
    // list.
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size()) << "each service once";
    // Neighbours are compared by their place in this list. Equal places pass, as several services
    // share a layer: "models/passwords" and "models/mailboxDirectory" are both 4. A layer missing
    // here has place -1 and fails after any known one, so a new layer must be added in its proper
    // position.
    const QStringList order{"platform", "core", "storage", "store", "models", "sessions", "content"};
    for (int i = 1; i < names.size(); ++i)
        EXPECT_LE(order.indexOf(layerOf(names[i - 1])), order.indexOf(layerOf(names[i])))
            << names[i - 1].toStdString() << " before " << names[i].toStdString();
    for (const char *expected : {"platform/dataFolder", "core/contactsFolder", "storage/databases",
                                 "models/passwords", "models/mailboxDirectory", "models/messageDirectory",
                                 "models/accountDirectory", "sessions/sessionProvider", "sessions/sessionFactory",
                                 "content/messageCache", "content/sessionMessageCache"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(expected))) << expected;
    EXPECT_FALSE(names.contains(QStringLiteral("store/mailQueue"))) << "no pipeline yet, and none was given";

    // Each lower layer finds its service.
    const QString folder = QDir(data.filePath(QStringLiteral("Mail"))).absolutePath();
    EXPECT_EQ(ApplicationServices::instance().applicationSupportFolder(), folder);
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/messages.db")));
    EXPECT_EQ(ContactsStore::shared()->folder(), data.filePath(QStringLiteral("Contacts")));
    EXPECT_EQ(PasswordStore::shared(), passwords);
    EXPECT_TRUE(MailboxDirectory::shared());
    EXPECT_TRUE(MessageDirectory::shared());
    EXPECT_TRUE(AccountDirectory::shared());
    EXPECT_TRUE(AccountSessionProvider::shared());
    EXPECT_TRUE(MessageCacheService::defaultMessageCache());
    const auto services = root.sessionServices();
    // The pipeline must be set too, although no store/mailQueue was registered above.
    EXPECT_TRUE(services.store && services.pipeline && services.cache);
    // The factory makes and files the account's session, with the message cache that fetches.
    const auto session = sessions::AccountSession::sessionForURL(QStringLiteral("imap://me@mail.example.org/INBOX"));
    ASSERT_TRUE(session);
    // The INBOX URL and the bare account URL lead to the same session object: sessions are filed
    // by account, not by mailbox.
    EXPECT_EQ(sessions::AccountSession::sessionForURL(QStringLiteral("imap://me@mail.example.org/")), session);
    // The sessionAccounts function returns null for this user, so no session may be made.
    EXPECT_FALSE(sessions::AccountSession::sessionForURL(QStringLiteral("imap://other@mail.example.org/")));

    // One root at a time: the slots are process-wide.
    app::CompositionRoot second(wholeStack());
    // The refused root is kept and started again at the end of the test, so a refusal must leave
    // it fit for another start.
    EXPECT_FALSE(second.start());
    EXPECT_FALSE(second.error().isEmpty());
    EXPECT_EQ(PasswordStore::shared(), passwords) << "the refused root changed nothing";

    root.stop();
    EXPECT_TRUE(root.registeredServices().isEmpty());
    expectNothingRegistered();
    // These three are compared with the root's own values rather than with null. The contacts
    // store is even dereferenced, so there has to be one without a running root.
    EXPECT_NE(ApplicationServices::instance().applicationSupportFolder(), folder);
    EXPECT_NE(PasswordStore::shared(), passwords);
    EXPECT_NE(ContactsStore::shared()->folder(), data.filePath(QStringLiteral("Contacts")));
    root.stop(); // again: nothing left to remove

    // After the first stopped, another may run.
    EXPECT_TRUE(second.start()) << second.error().toStdString();
}

TEST_F(CompositionRootTest, FailedStartRemovesWhatItHadRegistered)
{
    // A data folder that cannot be made stops the root before anything is registered.
    QFile blocker(data.filePath(QStringLiteral("file")));
    // A plain file in the path makes creating a folder beneath it fail whatever the user's rights,
    // which removing write permission would not do for root.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    app::RootOptions options = wholeStack();
    options.dataFolder = blocker.fileName() + QStringLiteral("/Mail");
    app::CompositionRoot early(options);
    EXPECT_FALSE(early.start());
    EXPECT_TRUE(early.error().contains(QStringLiteral("file/Mail"))) << early.error().toStdString();
    EXPECT_FALSE(early.running());
    expectNothingRegistered();

    // Databases that cannot be opened stop it after the data folder and contacts were registered:
    // those are removed again.
    options = wholeStack();
    // A folder stands where the database file belongs, so SQLite cannot open it. This also makes
    // the Mail folder itself, so the data folder step succeeds and the start fails only later. The
    // entry inside keeps the folder from being removed as an empty one.
    ASSERT_TRUE(QDir().mkpath(data.filePath(QStringLiteral("Mail/messages.db"))));
    ASSERT_TRUE(QDir().mkpath(data.filePath(QStringLiteral("Mail/messages.db/x"))));
    app::CompositionRoot late(options);
    EXPECT_FALSE(late.start());
    // The text shows that the start got as far as the databases and did not stop earlier, which
    // would leave nothing to undo.
    EXPECT_TRUE(late.error().contains(QStringLiteral("cannot open the databases"))) << late.error().toStdString();
    EXPECT_TRUE(late.registeredServices().isEmpty());
    expectNothingRegistered();
    EXPECT_NE(ApplicationServices::instance().applicationSupportFolder(), QDir(data.filePath("Mail")).absolutePath());
    EXPECT_NE(ContactsStore::shared()->folder(), data.filePath(QStringLiteral("Contacts")));
}

TEST_F(CompositionRootTest, LayersAboveTheLastOneAreLeftOutButGivenFakesAreRegistered)
{
    struct Queue : MailQueueService {
        void addMessage(qint64, int, const QVariantMap &, bool) override {}
        void removeMessagesWithAction(const QString &, int) override {}
    };
    app::RootOptions options;
    // With no databases, data folder or contacts folder asked for, the given queue is the only
    // thing to register, so the list below can be compared as a whole.
    options.openDatabases = false;
    options.lastLayer = app::Layer::Store;
    options.overrides.mailQueue = std::make_shared<Queue>();
    app::CompositionRoot root(options);
    ASSERT_TRUE(root.start()) << root.error().toStdString();
    EXPECT_EQ(root.registeredServices(), QStringList{QStringLiteral("store/mailQueue")});
    EXPECT_EQ(MailQueueService::defaultMailManager(), options.overrides.mailQueue);
    EXPECT_FALSE(MailboxDirectory::shared());
    EXPECT_FALSE(sessions::AccountSession::sessionForURL(QStringLiteral("imap://me@mail.example.org/")));
    root.stop();
    EXPECT_FALSE(MailQueueService::defaultMailManager());
}

// A root trusts its file of authorities while it runs and leaves trusted what was before it,
// also where that was the same file (a command that checked its file before starting the root).
TEST_F(CompositionRootTest, TrustedAuthoritiesAfterAStopAreTheOnesBeforeTheStart)
{
    QFile bundle(QStringLiteral("/etc/ssl/certs/ca-certificates.crt"));
    ASSERT_TRUE(bundle.open(QIODevice::ReadOnly));
    const QByteArray pem = bundle.readAll();
    const qsizetype end = pem.indexOf("-----END CERTIFICATE-----");
    // indexOf gives -1 when the marker is missing, and the cut below would then write a useless
    // file.
    ASSERT_GT(end, 0);
    const std::string a = data.filePath(QStringLiteral("a.pem")).toStdString(), b = data.filePath(QStringLiteral("b.pem")).toStdString();
    for (const std::string &path : {a, b}) {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Keeps everything up to the first certificate's end: the marker is 25 characters long and
        // its line break makes 26. Both files get the same content, so only their paths tell them
        // apart.
        f.write(pem.left(end + 26));
    }
    // The second case is the telling one: a root that simply cleared the setting would leave it
    // empty instead of a. The third fails if the root's own file stays set.
    const struct {
        const char *name;
        std::string before;
    } cases[] = {{"nothing before", {}}, {"the same file before", a}, {"another file before", b}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(tls::setExtraCAFile(c.before), std::string());
        app::RootOptions options = wholeStack();
        options.extraCAFile = QString::fromStdString(a);
        {
            // No stop() is called here; the end of this block destroys the root, and that alone
            // has to put the earlier file back.
            app::CompositionRoot root(options);
            ASSERT_TRUE(root.start()) << root.error().toStdString();
            EXPECT_EQ(tls::extraCAFile(), a);
        }
        EXPECT_EQ(tls::extraCAFile(), c.before);
    }
    // The setting is process-wide, and the last case leaves it on a file in the folder that is
    // deleted with the fixture.
    tls::setExtraCAFile({});
}

TEST_F(CompositionRootTest, ThePipelineLayerRegistersTheMailManagerAndStopsItFirst)
{
    app::RootOptions options = wholeStack();
    options.lastLayer = app::Layer::Pipeline;
    app::CompositionRoot root(options);
    ASSERT_TRUE(root.start()) << root.error().toStdString();
    EXPECT_EQ(root.registeredServices().last(), QStringLiteral("pipeline/mailManager"));
    // This pointer keeps the manager alive past the stop, so its workers can still be asked about
    // afterwards.
    const auto manager = MailManager::defaultMailManager();
    ASSERT_TRUE(manager);
    // Both lookups must give one object, so mail queued through the lower layer's interface
    // reaches this manager.
    EXPECT_EQ(MailQueueService::defaultMailManager(), std::static_pointer_cast<MailQueueService>(manager));
    // The workers start on their own threads.
    EXPECT_TRUE(tbv::test::pumpUntil([&] { return manager->workersRunning(); }, std::chrono::seconds(5)));
    root.stop();
    // Checked without waiting, unlike the start: the workers must have ended by the time stop()
    // returns.
    EXPECT_FALSE(manager->workersRunning());
    EXPECT_FALSE(MailManager::defaultMailManager());
    expectNothingRegistered();
}

TEST_F(CompositionRootTest, TheApplicationsVersionReachesTheNewsCheck)
{
    app::RootOptions options = wholeStack();
    options.userAgentName = QStringLiteral("Tamblevor Mail");
    options.userAgentVersion = QStringLiteral("7.3.1");
    app::CompositionRoot root(options);
    ASSERT_TRUE(root.start()) << root.error().toStdString();
    // Read from the class without any session, so the start itself must have passed the version
    // on.
    EXPECT_EQ(sessions::SharedSession::applicationVersion(), QStringLiteral("7.3.1"));
    root.stop();
}

} // namespace
