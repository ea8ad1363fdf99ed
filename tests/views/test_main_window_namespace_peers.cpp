// The main window on the test dovecot that keeps a user's folders under the personal namespace
// "INBOX.": the outline shows them under the Inbox, a message dropped on one lands there on the
// server, a folder made at the account's top level is made under the namespace, marks the server
// refuses (their folder deleted by another client) come back in one alert and are taken off again,
// and copies and moves the server refuses are told in one alert naming each message.
#include "MainWindowPeerSupport.h"

#include "shell/Alerts.h"
#include "shell/RefusedMessagesAlert.h"
#include "views/folders/FolderTreeModel.h"
#include "views/list/SummaryTableView.h"
#include "views/list/ThreadPaneManager.h"
#include "views/main/FolderPane.h"
#include "views/main/FolderResolver.h"
#include "views/main/MainWindowContent.h"
#include "views/main/OutlineFolderPane.h"
#include "views/main/ThreePaneManager.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QMimeData>

#include <functional>

#include "support/EventLoop.h"

namespace {
using namespace peerwindow;

const peers::Layout &kLayout = peers::kNamespace;

QString serverName(const QStringList &levels) { return peers::serverName(kLayout, levels); }

// The subjects (and flags) the namespace server holds in a mailbox.
QString onServer(const QStringList &levels)
{
    return QString::fromUtf8(peers::doveadm(kLayout, {"fetch", "-u", peers::kUser, "hdr.subject flags", "mailbox",
                                                      serverName(levels), "all"})
                                 .output);
}


// The account of the namespace server as the application keeps it; the window's three panes on its
// Inbox. Nothing is asked of the server before the test does.
class NamespaceWindow : public MainWindowActionsPeersTest {
protected:
    void SetUp() override
    {
        MainWindowActionsPeersTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_NE(peers::imapsPort(kLayout), 0) << "the namespace server is not running";
        ASSERT_TRUE(peers::resetMailboxes(kLayout, QString::fromLatin1(peers::kUser)).ok);
        MailAccount::Settings s;
        s.name = s.username = QString::fromLatin1(peers::kUser);
        s.serverAddress = QString::fromLatin1(peers::kHost);
        s.accountType = kAccountTypeIMAP;
        s.serverPort = peers::imapsPort(kLayout);
        s.secureConnectionType = kSecuritySSL;
        s.objectID = 45;
        m_record = MailAccount::accountWithSettings(s, false);
        MailAccountsController::sharedController()->addObject(m_record, false);
        base = m_record->urlString();
        m_session = AccountSession::sessionForURL(base + QStringLiteral("INBOX"));
        ASSERT_TRUE(m_session);
    }
    void TearDown() override
    {
        shell::Alerts::setHandlerForTesting({});
        manager.reset();
        MainWindowActionsPeersTest::TearDown();
    }
    // The folders synchronised, the window shown on the Inbox with its `count` messages.
    void showWindow(int count)
    {
        ASSERT_TRUE(waitForCommand(m_session->updateMailboxes().get(), 30s));
        for (const QString &path : paths)
            sync(path);
        setFolderPaneFactory(&makeOutlineFolderPane);
        ThreePaneManager::setDefaultFolderResolver(&shownFoldersForURLs);
        manager = std::make_unique<ThreePaneManager>();
        wireThreePaneToModel(manager.get());
        manager->threePaneView()->resize(1000, 700);
        manager->threePaneView()->show();
        model = manager->threadPaneManager()->model();
        showFolder(QStringLiteral("INBOX"), count);
    }
    void showFolder(const QString &path, int count)
    {
        manager->folderPaneManager()->selectMailboxURLs({base + path});
        ASSERT_TRUE(test::pumpUntil([&] { return !model->orderPending() && model->rowCount() == count; }, 30s))
            << model->rowCount();
    }
    // The alerts shown after `act`, once the burst it starts has been told (nothing more comes).
    QList<shell::AlertRequest> alertsOfOneBurst(const std::function<bool()> &act)
    {
        QList<shell::AlertRequest> alerts;
        shell::Alerts::setHandlerForTesting([&alerts](const shell::AlertRequest &r) {
            alerts << r;
            return int(shell::AlertDefaultReturn);
        });
        if (act() && test::pumpUntil([&] { return !alerts.isEmpty(); }, 30s))
            test::pumpFor(std::chrono::milliseconds(3 * shell::RefusedMessagesAlert::kBurstMs));
        shell::Alerts::setHandlerForTesting({});
        return alerts;
    }
    // Drops the messages with these subjects on the outline's folder of this path.
    bool drop(const QStringList &subjects, const QString &path, Qt::DropAction action)
    {
        if (!test::pumpUntil([&] { return select(subjects); }, 10s))
            return false;
        FolderTreeModel *outline = outlineModel(manager->folderPaneManager());
        TBVObject *folder = outline ? outline->nodeForURL(base + path) : nullptr;
        if (!folder)
            return false;
        std::unique_ptr<QMimeData> drag(model->mimeData(manager->threadPaneView()->selectionModel()->selectedIndexes()));
        return outline->dropMimeData(drag.get(), action, -1, 0, outline->indexForNode(folder));
    }
    // The names of the outline's rows below the node of this URL.
    QStringList outlineChildren(const QString &url) { return peerwindow::outlineChildren(manager->folderPaneManager(), url); }
    bool select(const QStringList &subjects)
    {
        QItemSelection wanted;
        for (int row = 0; row < model->rowCount(); ++row)
            if (subjects.contains(model->valuesForUid(model->uidAt(row)).subject))
                wanted.select(model->index(row, 0), model->index(row, 0));
        manager->threadPaneView()->selectionModel()->select(wanted, QItemSelectionModel::ClearAndSelect
                                                                         | QItemSelectionModel::Rows);
        return manager->threadPaneManager()->selectedUids().size() == subjects.size();
    }

    QString base;
    QStringList paths{QStringLiteral("INBOX")};
    std::unique_ptr<ThreePaneManager> manager;
    MessageListModel *model = nullptr;
};

TEST_F(NamespaceWindow, FoldersShowUnderTheInboxAndADroppedMessageLandsInTheServersFolder)
{
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(peers::deliver(kLayout, peers::kUser, message(QStringLiteral("INBOX"), i)).ok);
    ASSERT_TRUE(peers::doveadm(kLayout, {"mailbox", "create", "-s", "-u", peers::kUser, serverName({"Work"})}).ok);
    paths << QStringLiteral("INBOX/Work");
    showWindow(2);

    // The account holds the Inbox alone; the server's folders are below it, "INBOX." no row of its own.
    EXPECT_TRUE(test::pumpUntil([&] { return outlineChildren(base + QStringLiteral("INBOX")).contains("Work"); }, 10s))
        << outlineChildren(base + QStringLiteral("INBOX")).join('|').toStdString();
    const QStringList top = outlineChildren(base);
    EXPECT_EQ(top.size(), 1) << top.join('|').toStdString();
    const QStringList below = outlineChildren(base + QStringLiteral("INBOX"));
    for (const char *special : {"Drafts", "Sent"})
        EXPECT_TRUE(below.contains(QLatin1String(special))) << below.join('|').toStdString();
    EXPECT_FALSE(below.contains(QString()) || below.contains(QStringLiteral("INBOX.")) || top.contains(QStringLiteral("INBOX.")));

    const QString moved = QStringLiteral("INBOX message 1");
    ASSERT_TRUE(drop({moved}, QStringLiteral("INBOX/Work"), Qt::MoveAction));
    EXPECT_TRUE(test::pumpUntil([&] { return onServer({"Work"}).contains(moved) && !onServer({"INBOX"}).contains(moved); }, 30s))
        << onServer({"Work"}).toStdString();
}

// Made before the account's session has asked the server anything: the new folder still goes
// where the server keeps folders, and shows in the outline below the Inbox.
TEST_F(NamespaceWindow, AFolderMadeAtTheTopLevelIsMadeUnderTheNamespace)
{
    // What the new-mailbox sheet asks of the account for a folder at its top level.
    m_record->addMailboxNamed(QStringLiteral("Fresh"));
    EXPECT_TRUE(test::pumpUntil([&] {
        return peers::doveadm(kLayout, {"mailbox", "status", "-u", peers::kUser, "messages", serverName({"Fresh"})}).ok;
    }, 30s)) << peers::doveadm(kLayout, {"mailbox", "list", "-u", peers::kUser}).output.toStdString();
    EXPECT_FALSE(peers::doveadm(kLayout, {"mailbox", "status", "-u", peers::kUser, "messages", "Fresh"}).ok);
    showWindow(0);
    EXPECT_TRUE(test::pumpUntil([&] { return outlineChildren(base + QStringLiteral("INBOX")).contains("Fresh"); }, 10s))
        << outlineChildren(base + QStringLiteral("INBOX")).join('|').toStdString();
}

// Three messages marked read after another client deleted their folder: one alert names all three
// with the server's words, and the rows are unread again, as the server keeps them.
TEST_F(NamespaceWindow, RefusedMarksMakeOneAlertAndAreTakenOff)
{
    const QStringList gone{"Gone"};
    // Subscribed, as a client makes folders: the outline shows the folders the account subscribes to.
    ASSERT_TRUE(peers::doveadm(kLayout, {"mailbox", "create", "-s", "-u", peers::kUser, serverName(gone)}).ok);
    QStringList subjects;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(peers::deliver(kLayout, peers::kUser, message(QStringLiteral("Gone"), i), serverName(gone)).ok);
        subjects << QStringLiteral("Gone message %1").arg(i);
    }
    paths << QStringLiteral("INBOX/Gone");
    showWindow(0);
    showFolder(QStringLiteral("INBOX/Gone"), 3);
    ASSERT_TRUE(test::pumpUntil([&] { return select(subjects); }, 10s));
    ASSERT_TRUE(peers::doveadm(kLayout, {"mailbox", "delete", "-u", peers::kUser, serverName(gone)}).ok);

    shell::RefusedMarksAlert refusals; // the application delegate's
    const QList<shell::AlertRequest> alerts = alertsOfOneBurst([&] {
        manager->perform(QStringLiteral("markMessagesAsReadUnread:"), nullptr);
        return true;
    });
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].messageText, QStringLiteral("Marks not changed"));
    for (const QString &subject : subjects)
        EXPECT_TRUE(alerts[0].informativeText.contains(subject)) << alerts[0].informativeText.toStdString();
    EXPECT_TRUE(alerts[0].informativeText.contains(QLatin1String("Mailbox doesn't exist"))
                || alerts[0].informativeText.contains(QLatin1String("Mailbox was deleted under us")))
        << "the server's words: " << alerts[0].informativeText.toStdString();
    EXPECT_TRUE(test::pumpUntil([&] {
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->valuesForUid(model->uidAt(row)).flags & kMessageSeen)
                return false;
        return model->rowCount() == 3;
    }, 10s));
}

// A move and a copy dropped on a folder the server lets no message into (its rights list): one
// alert names each message with the server's words, and the messages stay in the Inbox.
TEST_F(NamespaceWindow, RefusedCopiesAndMovesMakeOneAlertNamingEachMessage)
{
    const QStringList locked{"Locked"};
    ASSERT_TRUE(peers::doveadm(kLayout, {"mailbox", "create", "-s", "-u", peers::kUser, serverName(locked)}).ok);
    ASSERT_TRUE(peers::doveadm(kLayout, {"acl", "set", "-u", peers::kUser, serverName(locked), "owner", "lookup", "read", "write",
                                         "write-seen", "write-deleted", "expunge", "create", "delete", "admin"})
                    .ok);
    QStringList subjects;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(peers::deliver(kLayout, peers::kUser, message(QStringLiteral("INBOX"), i)).ok);
        subjects << QStringLiteral("INBOX message %1").arg(i);
    }
    paths << QStringLiteral("INBOX/Locked");
    showWindow(3);

    shell::RefusedCopiesAlert refusals; // the application delegate's
    const QList<shell::AlertRequest> alerts = alertsOfOneBurst([&] {
        return drop(subjects.mid(0, 2), QStringLiteral("INBOX/Locked"), Qt::MoveAction)
            && drop(subjects.mid(2), QStringLiteral("INBOX/Locked"), Qt::CopyAction);
    });
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].messageText, QStringLiteral("Messages not copied or moved"));
    for (const QString &subject : subjects)
        EXPECT_TRUE(alerts[0].informativeText.contains(subject)) << alerts[0].informativeText.toStdString();
    EXPECT_GE(alerts[0].informativeText.count(QLatin1String("Permission denied")), 1) << alerts[0].informativeText.toStdString();
    EXPECT_FALSE(alerts[0].informativeText.contains(QLatin1String("failed"))) << alerts[0].informativeText.toStdString();
    EXPECT_EQ(onServer({"INBOX"}).count(QLatin1String("INBOX message")), 3) << onServer({"INBOX"}).toStdString();
    EXPECT_FALSE(onServer(locked).contains(QLatin1String("INBOX message"))) << onServer(locked).toStdString();
    EXPECT_EQ(model->rowCount(), 3);
}

} // namespace
