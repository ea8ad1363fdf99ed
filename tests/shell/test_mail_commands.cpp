// The menus' commands on a dovecot account: deleting moves to the Trash through the shared session,
// deleting in the Trash removes at once, Empty Trash empties the account's Trash after the alert, and
// Get New Mail brings a new message in and says how many came, counted without the window's thread
// reading the store.
#include "app/CompositionRoot.h"
#include "core/Task.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "database/ThreadStoreUse.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/PasswordStore.h"
#include "platform/UserDefaults.h"
#include "shell/Alerts.h"
#include "shell/AppDelegate.h"
#include "shell/MailCommands.h"
#include "shell/MainMenu.h"
#include "support/EventLoop.h"
#include "support/PeerSessionHelpers.h"

#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tbv;
using namespace tbv::shell;
using namespace std::chrono_literals;

namespace {

// Asks the server itself through doveadm, not the app's store, so a test sees what really reached
// the mailbox. The number is whatever follows the first equals sign: output ending in "messages=3"
// gives 3. A failed command gives -1, which can't be mistaken for an empty mailbox when a test
// waits for 0.
int serverCount(const QString &mailbox)
{
    const peers::RunResult r = peers::doveadm({"mailbox", "status", "-u", peers::kUser, "messages", mailbox});
    return r.ok ? QString::fromUtf8(r.output).trimmed().section(u'=', 1).toInt() : -1;
}

// The subject also becomes the left part of the Message-ID, so different subjects give different
// messages. Pass a single word without spaces, since it goes into both headers as it is.
QByteArray message(const char *subject)
{
    return QByteArray("From: a@example.org\r\nTo: tbvtest@localhost\r\nSubject: ") + subject +
           "\r\nMessage-ID: <" + subject + "@example.org>\r\n\r\nText of " + subject + "\r\n";
}

// Each test starts with three messages in INBOX and an empty Trash on the server, an account whose
// mailbox list is already fetched, and the menu delegate wired to it. A test picks its targets by
// assigning `selected`, then runs a command through the shared ActionRouter.
class MailCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(peers::ports().imaps, 0);
        // The tests compare exact counts, so leftovers of an earlier test must go before the three
        // messages are delivered.
        ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
        for (const char *s : {"Alpha", "Beta", "Gamma"})
            ASSERT_TRUE(peers::deliver(peers::kUser, message(s)).ok);
        // Created before the account fetches its mailbox list below, so that the list includes it.
        ASSERT_TRUE(peers::doveadm({"mailbox", "create", "-u", peers::kUser, "Trash"}).ok);

        app::RootOptions options;
        options.dataFolder = data.path();
        options.defaults = &defaults;
        options.extraCAFile = peers::caFile();
        options.lastLayer = app::Layer::Content;
        options.overrides.passwords = std::make_shared<test::PeerPasswords>();
        root = std::make_unique<app::CompositionRoot>(options);
        ASSERT_TRUE(root->start()) << root->error().toStdString();

        account = MailAccount::mailAccountWithDictionary(
            {{"name", "Dovecot"}, {"accountType", 101}, {"serverAddress", peers::kHost}, {"username", peers::kUser},
             {"serverPort", peers::ports().imaps}, {"secureConnectionType", 102}, {"objectID", 42}});
        ASSERT_TRUE(account);
        MailAccountsController::sharedController()->addObject(account, false);
        ASSERT_TRUE(account->session());
        ASSERT_TRUE(wait([&](SessionCompletion done) { account->session()->updateMailboxes(done); }));

        AppDelegate::Options delegateOptions;
        delegateOptions.showSplash = false;
        delegate = std::make_unique<AppDelegate>(defaults, delegateOptions);
        delegate->setAccounts(&MailCommands::accounts);
        // The lambda reads `selected` when it is called, so a test can change the selection
        // between commands without wiring anything again.
        delegate->setSelectionSource([this] { return Selection{selected}; });
        commands = std::make_unique<MailCommands>();
    }
    void TearDown() override
    {
        // The delete test's handler refers to local variables of the test body, which are gone by
        // now, so it is removed before anything else is torn down.
        Alerts::setHandlerForTesting({});
        delegate.reset();
        commands.reset();
        // TearDown also runs when an assertion in SetUp stopped it early, so the account may not
        // exist yet. It is taken out of the controller while the root still stands.
        if (account)
            MailAccountsController::sharedController()->removeObject(account, false);
        root.reset();
    }

    static bool wait(const std::function<void(SessionCompletion)> &command) { return test::waitForSession(command); }
    // The mailbox brought up to date, then its rows as the message list would select them.
    QList<SelectedMessage> rows(const QString &path)
    {
        // EXPECT and not ASSERT, because ASSERT needs a function returning void. After a failed
        // update the rows already in the store are still returned.
        EXPECT_TRUE(wait([&](SessionCompletion done) { account->session()->updateMessages(path, done); }));
        SQLDatabase *db = openDB(MessagesDB);
        // The path is appended with no separator, the same way the tests build the URLs they look
        // for.
        const QString url = account->urlString() + path;
        const tbv::Ref<SQLMailbox> mailbox = SQLMailbox::getMailboxForURL(UrlString(url), db);
        QList<SelectedMessage> list;
        // A mailbox unknown to the store gives an empty list, which the callers' size checks turn
        // into a failure.
        if (!mailbox)
            return list;
        for (const tbv::Ref<SQLMessage> &m : SQLMessage::getMessagesForMailbox(mailbox->uid(), db)) {
            SelectedMessage s;
            s.uid = m->uid();
            s.remoteUid = m->remoteID();
            s.accountID = account->accountID();
            s.accountURL = account->urlString();
            s.mailboxURL = url;
            s.mailboxPath = path;
            // Comes from the account and not from `path`, so rows of the Trash carry it as well.
            s.trashURL = account->urlLForDefaultMailbox(QStringLiteral("Trash"));
            s.subject = m->fullSubject();
            list << s;
        }
        return list;
    }
    // Fills the menu as if it were about to open, then finds the account's entry by its name. Null
    // means the account isn't offered.
    QAction *accountItem(QMenu &menu, int tag)
    {
        delegate->menuNeedsUpdate(&menu, tag);
        for (QAction *a : menu.actions())
            if (a->text() == QLatin1String("Dovecot"))
                return a;
        return nullptr;
    }

    // Declared before `defaults`, whose initializer needs the folder's path. Members are destroyed
    // in reverse, so the folder outlasts everything that keeps files in it.
    QTemporaryDir data;
    UserDefaults defaults{data.filePath(QStringLiteral("defaults.plist"))};
    std::unique_ptr<app::CompositionRoot> root;
    MailAccountPtr account;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<MailCommands> commands;
    QList<SelectedMessage> selected;
};

TEST_F(MailCommandsTest, CopyAndMoveMenusOfferTheFolderTreesMailboxes)
{
    rows(QStringLiteral("INBOX"));
    const QList<MailboxMenuEntry> tree = MailCommands::mailboxTree();
    ASSERT_GE(tree.size(), 2);
    EXPECT_EQ(tree[0].name, "Local Folders") << "local folders first";
    QStringList urls;
    // A std::function because the lambda calls itself. An entry without a URL is not collected,
    // but its children are still visited.
    std::function<void(const MailboxMenuEntry &)> collect = [&](const MailboxMenuEntry &e) {
        if (!e.url.isEmpty())
            urls << e.url;
        for (const MailboxMenuEntry &child : e.children)
            collect(child);
    };
    // The loop variable hides the fixture's `account`, hence `this->account` further down.
    for (const MailboxMenuEntry &account : tree) {
        EXPECT_TRUE(account.url.isEmpty()) << "an account is no target";
        if (account.name == QLatin1String("Dovecot"))
            collect(account);
    }
    EXPECT_TRUE(urls.contains(this->account->urlString() + "INBOX")) << urls.join(' ').toStdString();
    EXPECT_TRUE(urls.contains(this->account->urlString() + "Trash")) << urls.join(' ').toStdString();
}

// The counts build on each other, so the order of steps matters. INBOX/Trash go from 3/0 to 1/2
// after the first delete, 1/1 after deleting in the Trash, stay 1/1 on Cancel and end at 1/0 once
// emptied.
TEST_F(MailCommandsTest, DeleteEmptyTrashAndGetNewMailReachTheServer)
{
    QList<SelectedMessage> inbox = rows(QStringLiteral("INBOX"));
    ASSERT_EQ(inbox.size(), 3);
    ASSERT_FALSE(inbox[0].trashURL.isEmpty());
    selected = {inbox[0], inbox[1]};
    ASSERT_TRUE(ActionRouter::shared().perform(QStringLiteral("deleteMessage:")));
    // The command's work on the server is awaited by polling. Both counts are checked together,
    // since a copy without removal would leave 3 in INBOX.
    EXPECT_TRUE(test::pumpUntil([] { return serverCount("Trash") == 2 && serverCount("INBOX") == 1; }, 30s))
        << "moved to the Trash: " << serverCount("Trash") << " in the Trash, " << serverCount("INBOX") << " in INBOX";

    // Read afresh, because the earlier rows describe the messages in INBOX, not in the Trash.
    const QList<SelectedMessage> trash = rows(QStringLiteral("Trash"));
    ASSERT_EQ(trash.size(), 2);
    selected = {trash[0]};
    ASSERT_TRUE(ActionRouter::shared().perform(QStringLiteral("deleteMessage:")));
    EXPECT_TRUE(test::pumpUntil([] { return serverCount("Trash") == 1; }, 30s)) << "deleted at once in the Trash";

    QList<AlertRequest> asked;
    // The alternate button is Cancel here. The handler captures `answer` by reference, so changing
    // it later decides the next alert.
    int answer = AlertAlternateReturn;
    Alerts::setHandlerForTesting([&](const AlertRequest &request) {
        asked << request;
        return answer;
    });
    QMenu emptyTrash;
    QAction *item = accountItem(emptyTrash, kEmptyTrashMenuTag);
    ASSERT_TRUE(item);
    EXPECT_EQ(emptyTrash.actions().first()->text(), "All Accounts");
    ASSERT_TRUE(ActionRouter::shared().trigger(item));
    // That nothing happens can't be polled for, so an unwanted emptying gets a second to show
    // itself.
    test::pumpFor(1s);
    EXPECT_EQ(serverCount("Trash"), 1) << "Cancel empties nothing";
    answer = AlertDefaultReturn;
    ASSERT_TRUE(ActionRouter::shared().trigger(item));
    // Checked with no event loop run after the second trigger, so the alert must be asked before
    // trigger returns.
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].messageText, "Empty Trash");
    EXPECT_EQ(asked[0].defaultButton, "Empty");
    EXPECT_EQ(asked[0].alternateButton, "Cancel");
    EXPECT_EQ(asked[0].informativeText,
              "Are you sure you want to delete the messages in the trash?  This cannot be undone!");
    EXPECT_TRUE(test::pumpUntil([] { return serverCount("Trash") == 0; }, 30s));
    EXPECT_EQ(serverCount("INBOX"), 1);

    ASSERT_TRUE(peers::deliver(peers::kUser, message("Delta")).ok);
    QMenu getMail;
    item = accountItem(getMail, kGetNewMailMenuTag);
    ASSERT_TRUE(item);
    ASSERT_TRUE(ActionRouter::shared().trigger(item));
    SQLDatabase *db = openDB(MessagesDB);
    // The mailbox is used without a null check; the earlier rows("INBOX") call has already shown
    // that the store knows it.
    const qint64 box = SQLMailbox::getMailboxForURL(UrlString(account->urlString() + "INBOX"), db)->uid();
    // Polls the store, because the server's count rises on delivery, before the app has fetched
    // anything.
    EXPECT_TRUE(test::pumpUntil([&] {
        for (const tbv::Ref<SQLMessage> &m : SQLMessage::getMessagesForMailbox(box, db))
            if (m->fullSubject() == QLatin1String("Delta"))
                return true;
        return false;
    }, 30s)) << "the new message arrived";
}

// The figure is the Inbox's growth while it was checked, counted by the session: the window's
// thread opens no store and runs no statement for it.
TEST_F(MailCommandsTest, GetNewMailSaysHowManyCameWithoutTheWindowsThreadReadingTheStore)
{
    // Brings the three first messages into the store, so that the checks below count only growth:
    // 3 to 5, then 5 to 5, then 5 to 6.
    ASSERT_EQ(rows(QStringLiteral("INBOX")).size(), 3);
    std::vector<tbv::Ref<Task>> earlier; // held: a later check's task is told from them
    const auto resultOfCheck = [&] {
        // Taken before the command starts and compared after it ends. The wait in between looks
        // only at tasks, since reading the store here would itself raise the counts.
        const quint64 opens = storeOpensOnThisThread(), statements = statementsRunOnThisThread();
        MailCommands::getNewMail(account->accountID());
        tbv::Ref<Task> check;
        const bool done = test::pumpUntil([&] {
            // An earlier check may still be listed with the same label and already completed, so
            // label and state alone could return its old status.
            for (const tbv::Ref<Task> &task : TaskManager::defaultTaskManager().tasks())
                if (task->label() == QLatin1String("Getting New Mail") && task->completed() &&
                    std::find(earlier.cbegin(), earlier.cend(), task) == earlier.cend())
                    check = task;
            return bool(check);
        }, 30s);
        EXPECT_TRUE(done) << "the check ends";
        EXPECT_EQ(storeOpensOnThisThread(), opens);
        EXPECT_EQ(statementsRunOnThisThread(), statements);
        earlier.push_back(check);
        // After a timeout there is no task, and the empty string fails the caller's comparison
        // instead of crashing.
        return check ? check->status() : QString();
    };
    for (const char *s : {"Delta", "Epsilon"})
        ASSERT_TRUE(peers::deliver(peers::kUser, message(s)).ok);
    EXPECT_EQ(resultOfCheck(), "2 new messages");
    EXPECT_EQ(resultOfCheck(), "No new messages");
    // A single arrival covers the singular wording.
    ASSERT_TRUE(peers::deliver(peers::kUser, message("Zeta")).ok);
    EXPECT_EQ(resultOfCheck(), "1 new message");
}

} // namespace
