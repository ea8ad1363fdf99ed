// The main window's message actions on the test dovecot, wired as the window wires them: a message
// selected in the list is marked read and junk, moved by dropping it on a folder of the outline,
// deleted to the Trash and, after the confirmation, deleted at once; the server shows each. Folders
// the server gains later and new mail reach the outline and the list without a restart.
#include "MainWindowPeerSupport.h"

#include "mailmanager/MailManager.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/ModelManager.h"
#include "models/PasswordStore.h"
#include "core/TBVPrefs.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "DelegateTestSupport.h"
#include "database/SQLDatabase.h"
#include "compose/AddressPicker.h"
#include "core/ContactsStore.h"
#include "shell/ActionRouter.h"
#include "shell/Alerts.h"
#include "shell/AppDelegate.h"
#include "shell/ColorMenu.h"
#include "shell/DocumentController.h"
#include "shell/MainMenu.h"
#include "shell/MainWindowToolbar.h"
#include "shell/ViewerWindowManager.h"
#include "views/main/ThreePaneTabView.h"
#include "views/message/MessagePaneManager.h"
#include "views/message/MessageScrollView.h"
#include "views/message/MessageView.h"
#include "views/folders/FolderTreeModel.h"
#include "views/list/StatusArea.h"
#include "views/list/SearchFilter.h"
#include "views/list/SummaryTableView.h"
#include "views/list/ThreadPaneManager.h"
#include "views/main/FolderPane.h"
#include "views/main/FolderResolver.h"
#include "views/main/MainWindowContent.h"
#include "views/main/ModelToolboxServices.h"
#include "views/main/OutlineFolderPane.h"
#include "views/main/ThreePaneManager.h"
#include "views/toolbox/TBVToolboxContentController.h"
#include "views/toolbox/TBVToolboxManager.h"
#include "views/toolbox/TBVToolboxView.h"
#include "views/toolbox/TBVToolboxPanelContent.h"
#include "views/toolbox/TokenButton.h"

#include <QListWidget>
#include <QScopeGuard>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QContextMenuEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include "support/EventLoop.h"

namespace {
using namespace peerwindow;

// The search key of one message by its subject, quoted for doveadm.
QStringList bySubject(const QString &mailbox, const QString &subject)
{
    return {QStringLiteral("mailbox"), mailbox, QStringLiteral("subject"), subject};
}

QByteArray serverFlags(const QString &mailbox, const QString &subject)
{
    return peers::doveadm(QStringList{QStringLiteral("fetch"), QStringLiteral("-u"), QString::fromLatin1(peers::kUser),
                                      QStringLiteral("flags")}
                          + bySubject(mailbox, subject))
        .output;
}

bool onServer(const QString &mailbox, const QString &subject)
{
    const peers::RunResult r = peers::doveadm(
        QStringList{QStringLiteral("search"), QStringLiteral("-u"), QString::fromLatin1(peers::kUser)} + bySubject(mailbox, subject));
    return r.ok && !r.output.trimmed().isEmpty();
}



// Four messages in the Inbox and the folders Work and Trash, synchronised; the window's three panes
// on the account's Inbox.
class MainWindowActionsOnInbox : public MainWindowActionsPeersTest {
protected:
    void SetUp() override
    {
        MainWindowActionsPeersTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(peers::deliver(peers::kUser, message(QStringLiteral("INBOX"), i)).ok);
        // Subscribed, as a client makes them: the outline hides folders the account is not subscribed to.
        for (const char *box : {"Work", "Trash"})
            ASSERT_TRUE(peers::doveadm({"mailbox", "create", "-s", "-u", peers::kUser, box}).ok);
        base = addRecord()->urlString();
        m_session = AccountSession::sessionForURL(base + QStringLiteral("INBOX"));
        ASSERT_TRUE(m_session);
        ASSERT_TRUE(waitForCommand(m_session->updateMailboxes().get(), 30s));
        for (const char *box : {"INBOX", "Work", "Trash"})
            sync(QString::fromLatin1(box));

        setFolderPaneFactory(&makeOutlineFolderPane);
        ThreePaneManager::setDefaultFolderResolver(&shownFoldersForURLs);
        manager = std::make_unique<ThreePaneManager>();
        wireThreePaneToModel(manager.get());
        manager->threadPaneManager()->confirmImmediateDelete = [this] { return ++confirmations > 0; };
        manager->threePaneView()->resize(1000, 700);
        manager->threePaneView()->show();
        model = manager->threadPaneManager()->model();
        manager->folderPaneManager()->selectMailboxURLs({base + QStringLiteral("INBOX")});
        ASSERT_TRUE(test::pumpUntil([&] { return !model->orderPending() && model->rowCount() == 4; }, 30s))
            << model->rowCount();
    }
    void TearDown() override
    {
        manager.reset();
        MainWindowActionsPeersTest::TearDown();
    }
    // Selects the message with this subject as a click would (its values may still be on their way).
    bool select(const QString &subject)
    {
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->valuesForUid(model->uidAt(row)).subject == subject) {
                manager->threadPaneView()->selectRow(row);
                return manager->threadPaneManager()->selectedUids() == QList<qint64>{model->uidAt(row)};
            }
        return false;
    }
    QStringList outlineFolders() { return outlineChildren(manager->folderPaneManager(), base); }

    QString base;
    std::unique_ptr<ThreePaneManager> manager;
    MessageListModel *model = nullptr;
    int confirmations = 0;
};

TEST_F(MainWindowActionsOnInbox, ReadAndJunkMarksReachTheServer)
{
    const QString read = QStringLiteral("INBOX message 0");
    ASSERT_TRUE(test::pumpUntil([&] { return select(read); }, 10s));
    manager->perform(QStringLiteral("markMessagesAsReadUnread:"), nullptr);
    EXPECT_TRUE(test::pumpUntil([&] { return serverFlags("INBOX", read).contains("\\Seen"); }, 30s))
        << serverFlags("INBOX", read).toStdString();

    const QString junk = QStringLiteral("INBOX message 1");
    ASSERT_TRUE(test::pumpUntil([&] { return select(junk); }, 10s));
    manager->perform(QStringLiteral("markMessagesAsJunkNotJunk:"), nullptr);
    EXPECT_TRUE(test::pumpUntil([&] { return serverFlags("INBOX", junk).contains("$Junk"); }, 30s))
        << serverFlags("INBOX", junk).toStdString();
}

// The list's context menu: a right click selects the row under it, the menu opens there with the
// commands for it (deferrals as the Inbox allows them), and its items reach the server.
TEST_F(MainWindowActionsOnInbox, ContextMenuSelectsTheRowAndItsItemsReachTheServer)
{
    const QString subject = QStringLiteral("INBOX message 2");
    SummaryTableView *list = manager->threadPaneView();
    int row = -1;
    ASSERT_TRUE(test::pumpUntil([&] {
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->valuesAt(r) && model->valuesAt(r)->subject == subject)
                row = r;
        return row >= 0;
    }, 10s));
    const QPoint at = list->visualRect(model->index(row, MessageListModel::columnOf(QStringLiteral("subject")))).center();
    const qint64 clicked = model->uidAt(row);
    manager->threadPaneView()->selectRow(row == 0 ? 1 : 0); // another row was selected before
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, at);
    EXPECT_EQ(manager->threadPaneManager()->selectedUids(), QList<qint64>{clicked});
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &event);
    QMenu *menu = manager->threadPaneContextMenu();
    ASSERT_TRUE(test::pumpUntil([&] { return menu->isVisible(); }, 5s));
    QAction *read = nullptr;
    QMenu *defer = nullptr;
    for (QAction *item : menu->actions()) {
        if (shell::ActionRouter::actionOf(item) == QLatin1String("markMessagesAsReadUnread:"))
            read = item;
        if (item->menu() && item->menu()->actions().size() > 15)
            defer = item->menu();
    }
    ASSERT_TRUE(read && defer);
    EXPECT_TRUE(read->isEnabled());
    EXPECT_EQ(read->text(), QStringLiteral("Mark As Read"));
    emit defer->aboutToShow();
    for (QAction *item : defer->actions()) {
        const int tag = shell::ActionRouter::tagOf(item);
        if (tag == 3600 || tag == -2) {
            EXPECT_TRUE(item->isEnabled()) << tag;
        }
        if (tag == -100) {
            EXPECT_FALSE(item->isEnabled()) << "nothing deferred here to end";
        }
    }
    menu->hide();
    read->trigger();
    EXPECT_TRUE(test::pumpUntil([&] { return serverFlags("INBOX", subject).contains("\\Seen"); }, 30s))
        << serverFlags("INBOX", subject).toStdString();
    // The list read again after the mark keeps the row the click chose.
    ASSERT_TRUE(test::pumpUntil([&] { return !model->orderPending(); }, 10s));
    EXPECT_EQ(manager->threadPaneManager()->selectedUids(), QList<qint64>{model->uidAt(model->rowForUid(clicked))});
}

TEST_F(MainWindowActionsOnInbox, DragToAFolderDeleteToTrashAndDeleteAtOnceReachTheServer)
{
    // A drag from the list dropped on Work in the outline.
    const QString moved = QStringLiteral("INBOX message 2");
    ASSERT_TRUE(test::pumpUntil([&] { return select(moved); }, 10s));
    FolderTreeModel *outline = outlineModel(manager->folderPaneManager());
    ASSERT_TRUE(outline);
    TBVObject *work = outline->nodeForURL(base + QStringLiteral("Work"));
    ASSERT_TRUE(work) << outlineFolders().join('|').toStdString();
    std::unique_ptr<QMimeData> drag(model->mimeData(manager->threadPaneView()->selectionModel()->selectedIndexes()));
    ASSERT_TRUE(drag->hasFormat(QString::fromLatin1(FolderTreeModel::kItemType)));
    ASSERT_TRUE(outline->dropMimeData(drag.get(), Qt::MoveAction, -1, 0, outline->indexForNode(work)));
    EXPECT_TRUE(test::pumpUntil([&] { return onServer("Work", moved) && !onServer("INBOX", moved); }, 30s));

    // Delete: to the Trash, no confirmation.
    const QString trashed = QStringLiteral("INBOX message 3");
    ASSERT_TRUE(test::pumpUntil([&] { return select(trashed); }, 10s));
    manager->perform(QStringLiteral("deleteMessages:"), nullptr);
    EXPECT_EQ(confirmations, 0);
    EXPECT_TRUE(test::pumpUntil([&] { return onServer("Trash", trashed) && !onServer("INBOX", trashed); }, 30s));

    // Delete at once, after the confirmation: gone from the server, not in the Trash.
    const QString gone = QStringLiteral("INBOX message 0");
    ASSERT_TRUE(test::pumpUntil([&] { return !model->orderPending() && select(gone); }, 10s));
    QAction immediately;
    shell::ActionRouter::setTag(&immediately, 766827);
    manager->perform(QStringLiteral("deleteMessages:"), &immediately);
    EXPECT_EQ(confirmations, 1);
    EXPECT_TRUE(test::pumpUntil([&] { return !onServer("INBOX", gone); }, 30s));
    EXPECT_FALSE(onServer("Trash", gone));
}

// A message dragged into a folder made on this computer is listed there, as in any other folder.
TEST_F(MainWindowActionsOnInbox, ALocalFolderListsTheMessageDroppedOnIt)
{
    const std::shared_ptr<TBVAccount> local = ModelManager::defaultManager().localFoldersRoot();
    ASSERT_TRUE(local);
    ModelManager::defaultManager().addNewContainerNamed(QStringLiteral("Keep"), local.get());
    const QString keepURL = QStringLiteral("local://Local%20Folders/Keep");
    FolderTreeModel *outline = outlineModel(manager->folderPaneManager());
    ASSERT_TRUE(outline);
    TBVObject *keep = nullptr;
    ASSERT_TRUE(test::pumpUntil([&] { return (keep = outline->nodeForURL(keepURL)) != nullptr; }, 10s));

    const QString moved = QStringLiteral("INBOX message 1");
    ASSERT_TRUE(test::pumpUntil([&] { return select(moved); }, 10s));
    std::unique_ptr<QMimeData> drag(model->mimeData(manager->threadPaneView()->selectionModel()->selectedIndexes()));
    ASSERT_TRUE(outline->dropMimeData(drag.get(), Qt::MoveAction, -1, 0, outline->indexForNode(keep)));
    ASSERT_TRUE(test::pumpUntil([&] { return !onServer("INBOX", moved); }, 30s));

    manager->folderPaneManager()->selectMailboxURLs({keepURL});
    EXPECT_TRUE(test::pumpUntil([&] { return !model->orderPending() && model->rowCount() == 1; }, 30s)) << model->rowCount();
    EXPECT_TRUE(test::pumpUntil([&] { return model->valuesForUid(model->uidAt(0)).subject == moved; }, 10s));
    EXPECT_EQ(manager->tabLabel(), QStringLiteral("Keep"));
}

// Read when any selected message is unread, else unread: decided from the rows, for all of them.
TEST_F(MainWindowActionsOnInbox, ReadMarkOnEverySelectedMessageThenUnread)
{
    const QString first = QStringLiteral("INBOX message 0");
    ASSERT_TRUE(test::pumpUntil([&] { return select(first); }, 10s));
    manager->perform(QStringLiteral("markMessagesAsReadUnread:"), nullptr);
    ASSERT_TRUE(test::pumpUntil([&] { return serverFlags("INBOX", first).contains("\\Seen"); }, 30s));
    const auto seen = [](int i) { return serverFlags("INBOX", QStringLiteral("INBOX message %1").arg(i)).contains("\\Seen"); };
    const auto allAre = [&](bool read) {
        for (int i = 0; i < 4; ++i)
            if (seen(i) != read)
                return false;
        return true;
    };
    manager->threadPaneView()->selectAll();
    ASSERT_EQ(manager->threadPaneManager()->selectedUids().size(), 4);
    manager->perform(QStringLiteral("markMessagesAsReadUnread:"), nullptr);
    EXPECT_TRUE(test::pumpUntil([&] { return allAre(true); }, 30s));
    // Once the store has them all read, the same item marks them all unread.
    ASSERT_TRUE(test::pumpUntil([&] { return scalar("select count(*) from messages where flags & 1 = 0") == 0; }, 30s));
    manager->perform(QStringLiteral("markMessagesAsReadUnread:"), nullptr);
    EXPECT_TRUE(test::pumpUntil([&] { return allAre(false); }, 30s));
}

// A smart folder of the model tree: its messages' mailboxes answer the account and folder search
// scopes, the tab counts its messages, and the drag data names the account of each message's mailbox.
TEST_F(MainWindowActionsOnInbox, ASmartFolderSearchesCountsAndDragsByItsMessagesMailboxes)
{
    manager->threadPaneView()->selectAll();
    const QList<qint64> inbox = manager->threadPaneManager()->selectedUids();
    const auto accountOf = [&](const QList<qint64> &uids) {
        const auto parsed = plist::parse(manager->threadPaneManager()->itemPboardText(uids).toUtf8());
        const QVariantList accounts = parsed ? parsed->toList() : QVariantList();
        return accounts.size() == 1 ? accounts.first().toMap().value("accountID").toLongLong() : -1;
    };
    const qint64 account = accountOf(inbox);
    ASSERT_GT(account, 0);

    QString unread;
    for (const NodePtr &node : ModelManager::defaultManager().smartFolders())
        if (node->name() == QStringLiteral("Unread"))
            unread = FolderTreeModel::urlOf(node.get());
    ASSERT_FALSE(unread.isEmpty());
    manager->folderPaneManager()->selectMailboxURLs({unread});
    ASSERT_TRUE(test::pumpUntil([&] { return !model->orderPending() && model->rowCount() == 4; }, 10s)) << model->rowCount();
    EXPECT_EQ(manager->tabLabel(), QStringLiteral("Unread"));
    EXPECT_EQ(manager->objectCount(), 4);
    EXPECT_EQ(accountOf(QList<qint64>(model->uids().begin(), model->uids().end())), account);

    const struct {
        QString text;
        int mask;
        int rows;
    } searches[] = {
        {QStringLiteral("inbox"), ScopeFolder, 4},
        {QStringLiteral("Work"), ScopeFolder, 0},
        {QString::fromLatin1(peers::kUser), ScopeAccount, 4},
        {QStringLiteral("someone else"), ScopeAccount, 0},
    };
    for (const auto &c : searches) {
        SCOPED_TRACE(c.text.toStdString());
        manager->performSearch(c.text, c.mask);
        ASSERT_TRUE(test::pumpUntil([&] { return !model->orderPending(); }, 10s));
        EXPECT_EQ(model->rowCount(), c.rows);
        EXPECT_EQ(manager->objectCount(), 4);
    }
}

TEST_F(MainWindowActionsOnInbox, LaterFoldersAndNewMailShowWithoutARestart)
{
    // A folder another client makes: in the outline after the next folder-list synchronisation.
    ASSERT_TRUE(peers::doveadm({"mailbox", "create", "-s", "-u", peers::kUser, "Later"}).ok);
    ASSERT_TRUE(waitForCommand(m_session->updateMailboxes().get(), 30s));
    EXPECT_TRUE(test::pumpUntil([&] { return outlineFolders().contains("Later"); }, 10s)) << outlineFolders().join('|').toStdString();

    // New mail in the shown Inbox of an account that keeps its Inbox open (IDLE): listed within
    // seconds, with nothing asked of the session.
    m_record->setUpdateInboxInterval(-1);
    ASSERT_TRUE(peers::deliver(peers::kUser, message(QStringLiteral("INBOX"), 9)).ok);
    EXPECT_TRUE(test::pumpUntil([&] { return !model->orderPending() && model->rowCount() == 5; }, 40s)) << model->rowCount();
    EXPECT_TRUE(test::pumpUntil([&] { return model->valuesForUid(model->uidAt(0)).subject == "INBOX message 9"; }, 5s));
}

// The same account in a viewer window of the delegate, as the application opens it: the menus and the
// toolbar act on its list through the delegate.
class DelegateOnInbox : public MainWindowActionsOnInbox {
protected:
    void customizeRoot(app::RootOptions &options) override
    {
        MainWindowActionsOnInbox::customizeRoot(options);
        options.overrides.contactsShow = &compose::AddressPicker::showContactsWindow; // as the application does
    }
    void SetUp() override
    {
        MainWindowActionsOnInbox::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        shell::ViewerWindowManager::setContentFactory(&makeViewerWindowContent);
        UserDefaults &defaults = UserDefaults::standard();
        defaults.remove("openWindows");
        defaults.remove("LastActiveViewerWindowDefaults");
        shell::AppDelegate::Options options;
        options.showSplash = false;
        delegate = std::make_unique<shell::AppDelegate>(defaults, options);
        listtest::wireDelegateToViews(*delegate, defaults);
        delegate->start();
        viewer = qobject_cast<shell::ViewerWindowManager *>(delegate->mainWindowController());
        ASSERT_TRUE(viewer);
        viewer->window()->resize(1200, 800);
        viewer->window()->show();
        viewer->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(viewer->window(), tbv::test::kWindowWaitMs));
        shown = dynamic_cast<ThreePaneTabView *>(viewer->content())->activeThreePaneManager();
        shown->folderPaneManager()->selectMailboxURLs({base + QStringLiteral("INBOX")});
        list = shown->threadPaneManager()->model();
        ASSERT_TRUE(test::pumpUntil([&] { return !list->orderPending() && list->rowCount() == 4; }, 30s)) << list->rowCount();
    }
    void TearDown() override
    {
        shell::DocumentController::shared().closeAllDocuments();
        delegate.reset();
        shell::ViewerWindowManager::setContentFactory({});
        MainWindowActionsOnInbox::TearDown();
    }
    bool selectShown(const QString &subject)
    {
        for (int row = 0; row < list->rowCount(); ++row)
            if (list->valuesForUid(list->uidAt(row)).subject == subject) {
                shown->threadPaneView()->selectRow(row);
                return shown->threadPaneManager()->selectedUids() == QList<qint64>{list->uidAt(row)};
            }
        return false;
    }
    QMenuBar *menuBar() const { return static_cast<QMainWindow *>(viewer->window())->menuBar(); }
    QAction *menuItem(const char *action) const { return shell::findItemWithAction(menuBar(), QString::fromLatin1(action)); }
    // The item as the user chooses it: validated in its window, then triggered.
    bool choose(QAction *item)
    {
        if (!item || !shell::ActionRouter::shared().validate(item))
            return false;
        return shell::ActionRouter::shared().trigger(item);
    }
    qint64 addressFlags(const QString &address)
    {
        auto stmt = db->Statement("select flags from addresses where address = ?");
        stmt->Bind(0, address);
        return stmt->NextRow() ? stmt->ValueInt64(0) : -1;
    }

    std::unique_ptr<shell::AppDelegate> delegate;
    shell::ViewerWindowManager *viewer = nullptr;
    ThreePaneManager *shown = nullptr;
    MessageListModel *list = nullptr;
};

TEST_F(DelegateOnInbox, GetMailInTheToolbarAndTheMailboxMenuFetchesTheSelectedFoldersAccount)
{
    // No periodic check and no IDLE: only Get Mail brings new mail.
    m_record->setUpdateInboxInterval(3600);
    ASSERT_TRUE(peers::deliver(peers::kUser, message(QStringLiteral("INBOX"), 7)).ok);
    QTest::qWait(3000);
    ASSERT_EQ(list->rowCount(), 4) << "new mail arrived without Get Mail";

    QAction *toolbarItem = nullptr;
    for (QAction *item : viewer->window()->findChildren<QAction *>())
        if (item->objectName() == QLatin1String("getMail"))
            toolbarItem = item;
    ASSERT_TRUE(toolbarItem);
    // The status area says that mail is being got while it is, and then what came of it.
    const auto status = [&] { return shown->statusArea()->statusText(); };
    // Every text the area shows: read after each task notice, which the area has taken before us.
    QStringList seen;
    std::vector<quint64> watches;
    for (const char *name : {TaskManager::TaskAdded, TaskManager::TaskUpdated})
        watches.push_back(NotificationCenter::defaultCenter().addObserver(QLatin1String(name), nullptr, [&](const Notification &) {
            if (seen.isEmpty() || seen.last() != status())
                seen << status();
        }));
    ASSERT_TRUE(choose(toolbarItem));
    EXPECT_TRUE(test::pumpUntil([&] { return !list->orderPending() && list->rowCount() == 5; }, 30s)) << list->rowCount();
    EXPECT_TRUE(test::pumpUntil([&] { return status() == QStringLiteral("Getting New Mail: 1 new message"); }, 30s))
        << status().toStdString();
    for (const quint64 watch : watches)
        NotificationCenter::defaultCenter().removeObserver(watch);
    EXPECT_TRUE(std::any_of(seen.cbegin(), seen.cend(), [](const QString &s) {
        return s == QLatin1String("Getting New Mail") || s.startsWith(QLatin1String("Updating Messages"));
    })) << "the activity while it checks: " << seen.join(u'|').toStdString();
    EXPECT_TRUE(test::pumpUntil([&] { return status().isEmpty(); }, 30s)) << "the result goes after a while";

    ASSERT_TRUE(peers::deliver(peers::kUser, message(QStringLiteral("INBOX"), 8)).ok);
    ASSERT_TRUE(choose(menuItem("getMessages:")));
    EXPECT_TRUE(test::pumpUntil([&] { return !list->orderPending() && list->rowCount() == 6; }, 30s)) << list->rowCount();
    EXPECT_TRUE(test::pumpUntil([&] { return status() == QStringLiteral("Getting New Mail: 1 new message"); }, 30s))
        << status().toStdString();
    ASSERT_TRUE(choose(menuItem("getMessages:")));
    EXPECT_TRUE(test::pumpUntil([&] { return status() == QStringLiteral("Getting New Mail: No new messages"); }, 30s))
        << status().toStdString();
}

// Every Edit item, and Ctrl+A and Ctrl+C as typed, with the list, the outline, the message page and
// the search field holding the keyboard: each does its own work there, once, and nothing comes back
// as its own shortcut.
TEST_F(DelegateOnInbox, EditItemsAndTheirKeysActWhereverTheKeyboardIs)
{
    const QStringList editItems = {"undo:", "cut:", "copy:", "paste:", "selectAll:"};
    auto *pane = dynamic_cast<MessagePaneManager *>(shown->messagePane());
    ASSERT_TRUE(pane);
    ASSERT_TRUE(test::pumpUntil([&] { return selectShown(QStringLiteral("INBOX message 2")); }, 10s));
    ASSERT_TRUE(test::pumpUntil([&] { return listtest::paneText(pane).contains("Body of INBOX message 2."); }, 30s));
    QClipboard *clipboard = QGuiApplication::clipboard();
    const auto focusOn = [&](QWidget *widget) {
        viewer->window()->activateWindow();
        widget->setFocus();
        return test::pumpUntil([&] {
            QWidget *focus = QApplication::focusWidget();
            return focus && (focus == widget || widget->isAncestorOf(focus));
        });
    };
    // What the item says now, in the window that has the keyboard.
    const auto enabled = [&](const char *action) { return shell::ActionRouter::shared().validate(menuItem(action)); };
    const auto typeKeys = [&](QKeySequence keys) { QTest::keySequence(QApplication::focusWidget(), keys); };

    // The list: Select All takes every message, from the menu and from the keyboard.
    SummaryTableView *table = shown->threadPaneView();
    ASSERT_TRUE(focusOn(table));
    EXPECT_FALSE(enabled("paste:"));
    EXPECT_FALSE(enabled("cut:"));
    ASSERT_TRUE(choose(menuItem("selectAll:")));
    EXPECT_TRUE(test::pumpUntil([&] { return shown->threadPaneManager()->selectedUids().size() == 4; }));
    ASSERT_TRUE(test::pumpUntil([&] { return selectShown(QStringLiteral("INBOX message 2")); }, 10s));
    ASSERT_TRUE(focusOn(table));
    typeKeys(QKeySequence::SelectAll);
    EXPECT_TRUE(test::pumpUntil([&] { return shown->threadPaneManager()->selectedUids().size() == 4; }));
    typeKeys(QKeySequence::Copy);
    test::pumpFor(200ms);
    EXPECT_EQ(shown->threadPaneManager()->selectedUids().size(), 4);
    for (const QString &action : editItems) {
        if (enabled(action.toLatin1().constData()))
            EXPECT_TRUE(choose(menuItem(action.toLatin1().constData()))) << action.toStdString();
    }

    // The outline: no Select All, and its key does nothing to the folders chosen.
    auto *outline = qobject_cast<QAbstractItemView *>(shown->folderPaneManager()->view());
    ASSERT_TRUE(outline);
    ASSERT_TRUE(focusOn(outline));
    const int foldersSelected = int(outline->selectionModel()->selectedRows().size());
    EXPECT_FALSE(enabled("selectAll:"));
    typeKeys(QKeySequence::SelectAll);
    QTest::qWait(200);
    EXPECT_EQ(int(outline->selectionModel()->selectedRows().size()), foldersSelected);
    for (const QString &action : editItems) {
        if (enabled(action.toLatin1().constData()))
            EXPECT_TRUE(choose(menuItem(action.toLatin1().constData()))) << action.toStdString();
    }

    // The message page: Select All, then Copy copies the message's text; writing items stay off.
    ASSERT_TRUE(focusOn(table));
    table->clearSelection(); // (the test's keys leave Control down for the list's next click)
    ASSERT_TRUE(test::pumpUntil([&] { return selectShown(QStringLiteral("INBOX message 2")); }, 10s));
    ASSERT_TRUE(test::pumpUntil([&] { return listtest::paneText(pane).contains("Body of INBOX message 2."); }, 30s));
    MessageWebView *page = pane->messageView()->webView();
    ASSERT_TRUE(focusOn(page));
    EXPECT_FALSE(enabled("paste:"));
    EXPECT_FALSE(enabled("cut:"));
    ASSERT_TRUE(choose(menuItem("selectAll:")));
    ASSERT_TRUE(test::pumpUntil([&] { return enabled("copy:"); }, 5s)) << "a selection to copy";
    clipboard->clear();
    ASSERT_TRUE(choose(menuItem("copy:")));
    EXPECT_TRUE(test::pumpUntil([&] { return clipboard->text().contains("Body of INBOX message 2."); }, 5s))
        << clipboard->text().toStdString();
    clipboard->clear();
    ASSERT_TRUE(focusOn(page));
    typeKeys(QKeySequence::SelectAll);
    typeKeys(QKeySequence::Copy);
    EXPECT_TRUE(test::pumpUntil([&] { return clipboard->text().contains("Body of INBOX message 2."); }, 5s))
        << clipboard->text().toStdString();

    // The search field: the text field's own commands, each once.
    QLineEdit *search = viewer->toolbarDelegate()->searchField();
    ASSERT_TRUE(focusOn(search));
    QTest::keyClicks(search, QStringLiteral("Body"));
    typeKeys(QKeySequence::SelectAll);
    EXPECT_EQ(search->selectedText(), QStringLiteral("Body"));
    clipboard->clear();
    ASSERT_TRUE(choose(menuItem("copy:")));
    EXPECT_EQ(clipboard->text(), QStringLiteral("Body"));
    ASSERT_TRUE(choose(menuItem("cut:")));
    EXPECT_TRUE(search->text().isEmpty());
    ASSERT_TRUE(choose(menuItem("paste:")));
    EXPECT_EQ(search->text(), QStringLiteral("Body"));
    ASSERT_TRUE(choose(menuItem("selectAll:")));
    ASSERT_TRUE(choose(menuItem("cut:")));
    ASSERT_TRUE(choose(menuItem("undo:")));
    EXPECT_EQ(search->text(), QStringLiteral("Body"));
    search->clear();
}

// View > Hide Brain closes the toolbox beside the message, and the item then offers to show it.
TEST_F(DelegateOnInbox, TheViewMenuHidesAndShowsTheToolbox)
{
    auto *pane = dynamic_cast<MessagePaneManager *>(shown->messagePane());
    ASSERT_TRUE(pane);
    MessageScrollView *scroll = pane->messageView()->scrollView();
    QAction *item = menuItem("toggleSibling:");
    ASSERT_TRUE(item);
    ASSERT_TRUE(scroll->siblingViewOpen());
    ASSERT_TRUE(shell::ActionRouter::shared().validate(item));
    EXPECT_EQ(item->text(), QStringLiteral("Hide Brain"));
    ASSERT_TRUE(choose(item));
    EXPECT_TRUE(test::pumpUntil([&] { return !scroll->siblingViewOpen() && !scroll->sliding(); }, 10s));
    EXPECT_TRUE(!scroll->siblingView()->isVisible() || scroll->siblingView()->width() == 0);
    ASSERT_TRUE(shell::ActionRouter::shared().validate(item));
    EXPECT_EQ(item->text(), QStringLiteral("Show Brain"));
    ASSERT_TRUE(choose(item));
    EXPECT_TRUE(test::pumpUntil([&] { return scroll->siblingViewOpen() && !scroll->sliding(); }, 10s));
    EXPECT_TRUE(test::pumpUntil([&] { return scroll->siblingView()->isVisible() && scroll->siblingView()->width() > 100; }, 10s));
}

TEST_F(DelegateOnInbox, SenderListsAndColoursFromTheMessageMenuReachTheStoreAndTheRow)
{
    const QString subject = QStringLiteral("INBOX message 1");
    ASSERT_TRUE(test::pumpUntil([&] { return selectShown(subject); }, 10s));
    const qint64 uid = shown->threadPaneManager()->selectedUids().first();
    const QString sender = QStringLiteral("w1@example.org");

    QAction *whitelist = menuItem("whitelistSender:");
    QAction *blacklist = menuItem("blacklistSender:");
    ASSERT_TRUE(choose(whitelist));
    EXPECT_EQ(addressFlags(sender) & 0x20, 0x20);
    ASSERT_TRUE(shell::ActionRouter::shared().validate(whitelist));
    EXPECT_TRUE(whitelist->isChecked());
    // Rejecting the sender takes the acceptance back; choosing it again undoes it.
    ASSERT_TRUE(choose(blacklist));
    EXPECT_EQ(addressFlags(sender) & 0x20, 0);
    ASSERT_TRUE(shell::ActionRouter::shared().validate(blacklist));
    EXPECT_TRUE(blacklist->isChecked());
    shell::ActionRouter::shared().validate(whitelist);
    EXPECT_FALSE(whitelist->isChecked());
    const qint64 rejected = addressFlags(sender);
    ASSERT_TRUE(choose(blacklist));
    EXPECT_NE(addressFlags(sender), rejected);
    EXPECT_FALSE((shell::ActionRouter::shared().validate(blacklist), blacklist->isChecked()));

    // Background Green and text Red from the colour menus: the row shows both; Reset takes them off.
    QAction *background = menuItem("setBackgroundColor:");
    QAction *text = menuItem("setTextColor:");
    ASSERT_TRUE(shell::ActionRouter::shared().validate(background));
    auto *backgroundMenu = qobject_cast<shell::ColorMenu *>(background->menu());
    auto *textMenu = qobject_cast<shell::ColorMenu *>(text->menu());
    ASSERT_TRUE(backgroundMenu && textMenu);
    backgroundMenu->choose(0);
    textMenu->choose(3);
    const auto rowColours = [&] {
        int row = 0;
        while (row < list->rowCount() && list->uidAt(row) != uid)
            ++row;
        const QModelIndex index = list->index(row, 0);
        return std::make_pair(list->valuesForUid(uid).backgroundColor, index.data(Qt::ForegroundRole).value<QColor>());
    };
    EXPECT_TRUE(test::pumpUntil([&] {
        const auto [b, t] = rowColours();
        return b == QColor(0xCC, 0xF4, 0xA6) && t == QColor(0xD5, 0x1F, 0x11);
    }, 10s)) << rowColours().first.name().toStdString() << " " << rowColours().second.name().toStdString();
    // (The list's reload after the change may drop the selection: the row is chosen again.)
    ASSERT_TRUE(test::pumpUntil([&] { return selectShown(subject); }, 10s));
    backgroundMenu->choose(shell::ColorMenu::kResetIndex);
    EXPECT_TRUE(test::pumpUntil([&] { return !rowColours().first.isValid(); }, 10s)) << rowColours().first.name().toStdString();
    // Nothing selected: the colour items are off, and so is the toolbar's Defer.
    auto *defer = viewer->window()->findChild<QToolButton *>(QStringLiteral("deferMessage"));
    ASSERT_TRUE(defer);
    ASSERT_TRUE(test::pumpUntil([&] { return selectShown(subject); }, 10s));
    EXPECT_TRUE(test::pumpUntil([&] { return defer->isEnabled(); })) << "a message is selected";
    shown->threadPaneView()->clearSelection();
    EXPECT_FALSE(shell::ActionRouter::shared().validate(background));
    EXPECT_TRUE(test::pumpUntil([&] { return !defer->isEnabled(); }));
}

// Add Sender to Contacts from the Message menu: the sender becomes a contact in the senders' group
// and the contacts window shows that group with the sender in it, wholly on the screen, with no
// alert; a second time adds no second contact.
TEST_F(DelegateOnInbox, AddSenderToContactsShowsTheSenderInTheContactsWindow)
{
    QList<shell::AlertRequest> alerts;
    shell::Alerts::setHandlerForTesting([&](const shell::AlertRequest &alert) {
        alerts << alert;
        return int(shell::AlertDefaultReturn);
    });
    auto restore = qScopeGuard([] { shell::Alerts::setHandlerForTesting({}); });
    ASSERT_TRUE(test::pumpUntil([&] { return selectShown(QStringLiteral("INBOX message 1")); }, 10s));
    const QString sender = QStringLiteral("w1@example.org");
    // The main window sits in the screen's bottom right corner: the contacts window opens over it,
    // wholly on the screen all the same.
    const QRect area = viewer->window()->screen()->availableGeometry();
    viewer->window()->setGeometry(QRect(area.right() - 540, area.bottom() - 300, 500, 290));
    const int middle = viewer->window()->geometry().center().x();
    for (int time = 0; time < 2; ++time) {
        ASSERT_TRUE(choose(menuItem("addSenderToAddressBook:")));
        for (const shell::AlertRequest &alert : alerts)
            ADD_FAILURE() << alert.messageText.toStdString() << ": " << alert.informativeText.toStdString();
        EXPECT_EQ(ContactsStore::shared()->peopleWithEmail(sender).size(), 1);
        compose::AddressPicker *contacts = compose::AddressPicker::contactsWindow();
        ASSERT_TRUE(contacts && contacts->isVisible()) << "the contacts window shows the contact";
        ASSERT_TRUE(contacts->groupList()->currentItem());
        EXPECT_EQ(contacts->groupList()->currentItem()->text(), QString::fromUtf8(ContactsStore::kSendersGroupName));
        EXPECT_TRUE(contacts->selectAddress(sender, true, false)) << "listed in the senders' group";
        EXPECT_TRUE(area.contains(contacts->frameGeometry())) << "wholly on the screen";
        EXPECT_TRUE(contacts->frameGeometry().left() < middle && middle < contacts->frameGeometry().right())
            << "over the main window";
    }
    if (compose::AddressPicker *contacts = compose::AddressPicker::contactsWindow())
        contacts->close();
}

// Reply, Reply All and Forward of one message quote what the message pane has selected; several
// messages quote nothing. (The pane's page is stood in for: this program registers no message scheme.)
TEST_F(DelegateOnInbox, RepliesOfOneMessageQuoteThePanesSelection)
{
    int asked = 0;
    shell::MessagePaneAccess access;
    access.selectionHTML = [&asked](std::function<void(const QString &)> done) {
        ++asked;
        QTimer::singleShot(10, [done] { done(QStringLiteral("<b>Body of INBOX message 2</b>")); });
    };
    delegate->setMessagePaneAccess(access);
    ASSERT_TRUE(test::pumpUntil([&] { return selectShown(QStringLiteral("INBOX message 2")); }, 10s));
    auto &documents = shell::DocumentController::shared();
    for (const char *action : {"replyToMessage:", "replyAllToMessage:", "forwardMessage:"}) {
        SCOPED_TRACE(action);
        const size_t before = documents.documents().size();
        // The previous reply's window came to the front; the user goes back to the viewer to choose.
        viewer->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(viewer->window(), tbv::test::kWindowWaitMs));
        // (The list's reload after the message was read may drop the selection: the row is chosen again.)
        ASSERT_TRUE(test::pumpUntil([&] { return selectShown(QStringLiteral("INBOX message 2")); }, 10s));
        ASSERT_TRUE(choose(menuItem(action)));
        ASSERT_TRUE(test::pumpUntil([&] { return documents.documents().size() == before + 1; }, 10s));
        EXPECT_EQ(documents.documents().back()->request().quotedContent, QStringLiteral("<b>Body of INBOX message 2</b>"));
    }
    EXPECT_EQ(asked, 3);
    // With "Reply quotes the selected text" off the whole message is answered: the pane is not asked.
    TBVPrefs::setBool(false, QStringLiteral("UseSelectionForReplyButton"));
    viewer->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(viewer->window(), tbv::test::kWindowWaitMs));
    ASSERT_TRUE(test::pumpUntil([&] { return selectShown(QStringLiteral("INBOX message 2")); }, 10s));
    {
        const size_t before = documents.documents().size();
        ASSERT_TRUE(choose(menuItem("replyToMessage:")));
        ASSERT_TRUE(test::pumpUntil([&] { return documents.documents().size() == before + 1; }, 10s));
        EXPECT_TRUE(documents.documents().back()->request().quotedContent.isEmpty());
        EXPECT_EQ(asked, 3);
    }
    TBVPrefs::setBool(true, QStringLiteral("UseSelectionForReplyButton"));
    viewer->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(viewer->window(), tbv::test::kWindowWaitMs));
    shown->threadPaneView()->selectAll();
    const size_t before = documents.documents().size();
    ASSERT_TRUE(choose(menuItem("replyToMessage:")));
    EXPECT_TRUE(test::pumpUntil([&] { return documents.documents().size() >= before + 4; }));
    EXPECT_EQ(documents.documents().size(), before + 4);
    EXPECT_TRUE(documents.documents().back()->request().quotedContent.isEmpty());
    EXPECT_EQ(asked, 3);
}

// An invoice from a supplier: each from its own sender with its own subject, so that only what the
// auto-filer learnt from the words can suggest a folder for the next one.
QByteArray invoice(int n, const QString &supplier)
{
    return QStringLiteral("From: Accounts receivable <billing%1@%2.example>\r\nTo: tbvtest@localhost\r\n"
                          "Subject: Invoice INV-%1 from %2\r\nMessage-ID: <inv-%1@%2.example>\r\n"
                          "Date: Tue, 15 Dec 2026 09:%3:00 +0000\r\n\r\n"
                          "Invoice number INV-%1. Amount due: %1.50 EUR, payment terms net 30 days.\r\n"
                          "Please remit the invoice total by bank transfer, quoting the invoice number.\r\n"
                          "Remittance advice and payment questions go to accounts receivable.\r\n")
        .arg(1000 + n)
        .arg(supplier)
        .arg(n % 60, 2, 10, QLatin1Char('0'))
        .toUtf8();
}

// Every queue of the pipeline empty for a second: what came in has been learnt and tokenised.
bool pipelineIdle()
{
    const std::shared_ptr<MailManager> manager = MailManager::defaultMailManager();
    if (!manager)
        return false;
    for (int settled = 0; settled < 10; ++settled) {
        for (int queue = 0; queue < 5; ++queue)
            if (manager->countObjectFromQueue(queue) != 0)
                return false;
        QTest::qWait(100);
    }
    return true;
}

// The toolbox on the account, as the application wires it: twenty invoices filed in "Invoices" teach
// the auto-filer; a new invoice in the Inbox then shows an "Invoices" button, whose click moves it
// there on the server and selects the next message; Find Similar lists the other invoices.
TEST_F(DelegateOnInbox, TheToolboxFilesANewInvoiceOnTheServerAndFindsItsLikes)
{
    ToolboxServices::setToolboxServices(std::make_shared<ModelToolboxServices>([this] { return delegate.get(); }));
    struct Reset {
        ~Reset() { ToolboxServices::setToolboxServices(nullptr); }
    } reset;
    ASSERT_TRUE(peers::doveadm({"mailbox", "create", "-s", "-u", peers::kUser, "Invoices"}).ok);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(peers::deliver(peers::kUser, invoice(i, QStringLiteral("Acme%1").arg(i)), QStringLiteral("Invoices")).ok);
    ASSERT_TRUE(waitForCommand(m_session->updateMailboxes().get(), 30s));
    sync(QStringLiteral("Invoices"));
    ASSERT_TRUE(test::pumpUntil(pipelineIdle, 120s)) << "the pipeline did not finish the invoices";

    const QString fresh = QStringLiteral("Invoice INV-1077 from Northwind");
    ASSERT_TRUE(peers::deliver(peers::kUser, invoice(77, QStringLiteral("Northwind"))).ok);
    // A later message: the one after the invoice in the list's order (newest first).
    ASSERT_TRUE(peers::deliver(peers::kUser, message(QStringLiteral("INBOX"), 8)).ok);
    sync(QStringLiteral("INBOX"));
    ASSERT_TRUE(test::pumpUntil([&] { return !list->orderPending() && list->rowCount() == 6; }, 30s)) << list->rowCount();
    ASSERT_TRUE(test::pumpUntil(pipelineIdle, 60s));

    TBVToolboxManager *toolbox = shown->toolboxManager();
    TBVToolboxPanelContent *filing = toolbox->autoFilingContent()->content();
    ASSERT_TRUE(test::pumpUntil([&] { return selectShown(fresh); }, 10s));
    const qint64 freshUid = shown->threadPaneManager()->selectedUids().value(0);
    TokenButton *invoices = nullptr;
    ASSERT_TRUE(test::pumpUntil([&] {
        for (TokenButton *button : filing->buttons())
            if (button->label() == QLatin1String("Invoices"))
                invoices = button;
        return invoices != nullptr;
    }, 60s)) << filing->contentText().toStdString();

    QTest::mouseClick(invoices, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_TRUE(test::pumpUntil([&] { return onServer("Invoices", fresh) && !onServer("INBOX", fresh); }, 30s));
    const QList<qint64> next = shown->threadPaneManager()->selectedUids();
    ASSERT_EQ(next.size(), 1);
    EXPECT_NE(next.first(), freshUid);
    EXPECT_EQ(list->valuesForUid(next.first()).subject, QStringLiteral("INBOX message 8")) << "the next message is selected";

    // Find Similar on one of the filed invoices shows the others in the list.
    shown->folderPaneManager()->selectMailboxURLs({base + QStringLiteral("Invoices")});
    ASSERT_TRUE(test::pumpUntil([&] { return !list->orderPending() && list->rowCount() == 21; }, 30s)) << list->rowCount();
    ASSERT_TRUE(test::pumpUntil(pipelineIdle, 60s));
    ASSERT_TRUE(test::pumpUntil([&] { return selectShown(QStringLiteral("Invoice INV-1003 from Acme3")); }, 10s));
    const int answers = toolbox->similarAnswers();
    QTest::mouseClick(toolbox->findSimilarButton(), Qt::LeftButton, {}, QPoint(4, 4));
    ASSERT_TRUE(test::pumpUntil([&] { return toolbox->similarAnswers() > answers; }, 30s));
    ASSERT_TRUE(test::pumpUntil([&] { return !list->orderPending() && list->rowCount() >= 5; }, 30s)) << list->rowCount();
    // The keyboard walks the found messages, not the folder pane (whose next folder would replace them).
    EXPECT_TRUE(shown->threadPaneView()->hasFocus());
    for (int row = 0; row < list->rowCount(); ++row) {
        EXPECT_TRUE(list->valuesForUid(list->uidAt(row)).subject.startsWith(QLatin1String("Invoice INV-")))
            << list->valuesForUid(list->uidAt(row)).subject.toStdString();
        // Their account and mailbox are named, as in any list of several mailboxes.
        ASSERT_TRUE(test::pumpUntil([&] { return list->index(row, 0).data(MessageListModel::LoadedRole).toBool(); }, 10s));
        EXPECT_EQ(list->index(row, MessageListModel::columnOf("mailbox")).data().toString(), QStringLiteral("Invoices"));
        EXPECT_FALSE(list->index(row, MessageListModel::columnOf("accountName")).data().toString().isEmpty());
    }
    // The result is titled with the message's subject where the user sees it: the window names it.
    EXPECT_TRUE(viewer->window()->windowTitle().startsWith(QLatin1String("Invoice INV-1003 from Acme3 (")))
        << viewer->window()->windowTitle().toStdString();
}

} // namespace
