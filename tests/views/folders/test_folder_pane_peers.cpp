// The folder pane over a real IMAP account on the test dovecot: the server's folders and the unread
// badges in the outline, a new mailbox created on the server and shown, and a refusal reaching the
// user with the server's text.
#include "app/CompositionRoot.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/ModelManager.h"
#include "models/PasswordStore.h"
#include "platform/UserDefaults.h"
#include "shell/AddAccount.h"
#include "support/EventLoop.h"
#include "support/Peers.h"
#include "views/folders/FolderPaneController.h"
#include "views/folders/FolderPaneView.h"
#include "views/folders/FolderTreeModel.h"
#include "views/folders/NewMailboxSheet.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tbv;
using namespace std::chrono_literals;

namespace {

class FolderPanePeers : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<app::CompositionRoot> root;
    QStringList errors;
    std::unique_ptr<FolderPaneController> pane;

    void SetUp() override
    {
        using namespace tbv::peers;
        ASSERT_TRUE(resetMailboxes(kUser).ok);
        // 30 messages in three folders, all unread.
        for (int i = 0; i < 30; ++i) {
            const char *box = i < 10 ? "INBOX" : i < 20 ? "Work" : "Lists";
            const QByteArray m = QStringLiteral("From: s%1@example.org\r\nSubject: message %1\r\nMessage-ID: <f%1@example.org>\r\n"
                                                "Date: Mon, 14 Dec 2026 10:%2:00 +0000\r\n\r\nbody %1\r\n")
                                     .arg(i)
                                     .arg(i, 2, 10, QLatin1Char('0'))
                                     .toUtf8();
            ASSERT_TRUE(deliver(kUser, m, box).ok);
        }
        // The outline lists the subscribed folders.
        ASSERT_TRUE(doveadm({"mailbox", "subscribe", "-u", kUser, "Work", "Lists"}).ok);
        defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.plist"));
        app::RootOptions options;
        options.dataFolder = dir.filePath("data");
        options.defaults = defaults.get();
        options.extraCAFile = caFile();
        options.overrides.passwords = std::make_shared<FixedPasswordStore>(QString::fromLatin1(kPassword));
        options.overrides.accountErrors = [this](const AccountErrorReport &r) { errors << r.text; };
        root = std::make_unique<app::CompositionRoot>(options);
        ASSERT_TRUE(root->start()) << root->error().toStdString();
        QString error;
        const auto request = shell::parseAddAccount(QStringLiteral("imaps://%1@%2:%3").arg(kUser, kHost).arg(ports().imaps),
                                                    {}, &error);
        ASSERT_TRUE(request) << error.toStdString();
        ASSERT_EQ(shell::addAccount(*request).exitCode, 0);
        pane = std::make_unique<FolderPaneController>();
        pane->view()->resize(320, 700);
        pane->view()->show();
    }
    void TearDown() override
    {
        pane.reset();
        ModelManager::releaseDefaultManager();
        root.reset();
    }
    QModelIndex account()
    {
        auto *model = pane->model();
        const QModelIndex accounts = model->index(model->rowCount() - 1, 0);
        return model->index(0, 0, accounts);
    }
    QStringList folders()
    {
        QStringList out;
        const QModelIndex a = account();
        for (int r = 0; r < pane->model()->rowCount(a); ++r)
            out << pane->model()->index(r, 0, a).data(Qt::AccessibleTextRole).toString();
        return out;
    }
};

TEST_F(FolderPanePeers, ServerFoldersBadgesAndNewMailbox)
{
    QString prefix;
    for (const MailAccountPtr &a : MailAccountsController::sharedController()->accounts())
        if (a->username() == QLatin1String(peers::kUser))
            prefix = a->urlString();
    ASSERT_FALSE(prefix.isEmpty());
    // The account's folders come from the server; the Inbox's badge from its row's counters.
    ASSERT_TRUE(test::pumpUntil([&] { return folders().contains("INBOX, 10 unread") && folders().size() == 3; }, 30s))
        << folders().join('|').toStdString();
    // Selecting a folder synchronises it, and its badge follows.
    pane->selectMailboxURLs({prefix + "Work"});
    EXPECT_TRUE(test::pumpUntil([&] { return folders().contains("Work, 10 unread"); }, 30s)) << folders().join('|').toStdString();
    pane->selectMailboxURLs({prefix + "Lists"});
    EXPECT_TRUE(test::pumpUntil([&] { return folders().contains("Lists, 10 unread"); }, 30s)) << folders().join('|').toStdString();
    // The unified Inbox shows the same count.
    const QModelIndex unified = pane->model()->index(0, 0, pane->model()->index(0, 0));
    EXPECT_EQ(unified.data(Qt::AccessibleTextRole).toString(), "Inbox, 10 unread");

    // A new mailbox is created on the server and appears in the outline.
    {
        NewMailboxSheet sheet(pane->model()->nodeForIndex(account()));
        sheet.nameField()->setText("Projects 2026");
        ASSERT_TRUE(sheet.okButton()->isEnabled());
        ASSERT_TRUE(sheet.create());
    }
    EXPECT_TRUE(test::pumpUntil([&] { return folders().contains("Projects 2026"); }, 30s)) << folders().join('|').toStdString();
    const auto list = peers::doveadm({"mailbox", "list", "-u", peers::kUser});
    EXPECT_TRUE(list.output.split('\n').contains("Projects 2026")) << list.output.toStdString();

    // The server refuses an existing name: its own text reaches the user.
    {
        NewMailboxSheet sheet(pane->model()->nodeForIndex(account()));
        sheet.nameField()->setText("Work");
        ASSERT_TRUE(sheet.create());
    }
    ASSERT_TRUE(test::pumpUntil([&] { return !errors.isEmpty(); }, 30s));
    EXPECT_TRUE(errors.join('\n').contains("exists", Qt::CaseInsensitive)) << errors.join('\n').toStdString();
}

} // namespace
