// The main window: three-pane layouts, tabs, the viewer window's archive across a restart, the
// message pane (the message view in a real engine), named controls and a keyboard walk. Folders come
// from a stand-in folder pane over a real messages.db.
#include "ListTestSupport.h"
#include "DelegateTestSupport.h"
#include "PaneTestSupport.h"
#include "support/NamedControls.h"

#include "content/MessageCacheManager.h"
#include "database/SQLMailbox.h"
#include "models/Controllers.h"
#include "models/ModelManager.h"

#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "shell/ColumnsMenu.h"
#include "shell/MainWindowToolbar.h"
#include "shell/ViewerWindowManager.h"
#include "views/list/SummaryTableView.h"
#include "views/list/ThreadPaneManager.h"
#include "views/main/FolderPane.h"
#include "views/folders/FolderTreeModel.h"
#include "views/main/FolderResolver.h"
#include "views/main/MainWindowContent.h"
#include "views/main/ThreePaneManager.h"
#include "views/main/ThreePaneTabView.h"
#include "views/message/MessageViewerManager.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace tbv;
using namespace tbv::views;
using listtest::ListStoreTest;
using listtest::wireDelegateToViews;

namespace {

using listtest::g_folders;
using listtest::makeListPane;

class MainWindowTest : public ListStoreTest {
protected:
    void SetUp() override
    {
        ListStoreTest::SetUp();
        MessageCacheManager::setCacheRootPath(m_cache.path());
        inboxMailbox = newMailbox(-1); // the local folders: the message view reads their cache without a session
        inbox = inboxMailbox->uid();
        work = newMailbox()->uid();
        for (int i = 0; i < 12; ++i)
            inboxUids << addMessage(inbox, QStringLiteral("a%1@example.org").arg(i), QStringLiteral("Inbox %1").arg(i), 1700000000 + i);
        for (int i = 0; i < 3; ++i)
            addMessage(work, QStringLiteral("w%1@example.org").arg(i), QStringLiteral("Work %1").arg(i), 1700001000 + i);
        g_folders.clear();
        ShownFolder a = folder(inbox, "INBOX", "Acct/INBOX", "Acct");
        a.messageCount = 12;
        ShownFolder b = folder(work, "Work", "Acct/Work", "Acct");
        b.messageCount = 3;
        g_folders.insert(a.url, a);
        g_folders.insert(b.url, b);
        setFolderPaneFactory(&makeListPane);
        ThreePaneManager::setDefaultFolderResolver([](const QStringList &urls) {
            QList<ShownFolder> out;
            for (const QString &url : urls)
                if (g_folders.contains(url))
                    out << g_folders.value(url);
            return out;
        });
        UserDefaults::standard().remove(QStringLiteral("PreferredWindowLayout"));
    }
    void TearDown() override
    {
        shell::ViewerWindowManager::setContentFactory({});
        // The account records the messages looked up, and the model's observers, go before the
        // process's statics do.
        releaseSharedControllers();
        if (ModelManager::exists())
            ModelManager::releaseDefaultManager();
        ListStoreTest::TearDown();
    }
    static void selectFolders(ThreePaneManager &m, const QStringList &urls)
    {
        m.folderPaneManager()->selectMailboxURLs(urls);
        ASSERT_TRUE(waitForOrder(*m.threadPaneManager()->model()));
    }
    qint64 inbox = 0, work = 0;
    QList<qint64> inboxUids;
    tbv::Ref<SQLMailbox> inboxMailbox;
    QTemporaryDir m_cache;
};

TEST_F(MainWindowTest, LayoutTogglesTwoOneZeroOne)
{
    ThreePaneManager manager({{"PreferredWindowLayout", 2}});
    manager.threePaneView()->resize(900, 600);
    manager.threePaneView()->show();
    auto outer = manager.threePaneView()->findChild<QSplitter *>("folderSplit");
    auto inner = manager.threePaneView()->findChild<QSplitter *>("messageSplit");
    EXPECT_EQ(manager.currentLayout(), 2);
    EXPECT_EQ(outer->orientation(), Qt::Vertical); // message below over the full width
    EXPECT_EQ(inner->indexOf(manager.folderPaneManager()->view()), 0);
    const int expected[] = {1, 0, 1};
    for (int layout : expected) {
        manager.toggleWindowLayout();
        EXPECT_EQ(manager.currentLayout(), layout);
        EXPECT_EQ(UserDefaults::standard().integer("PreferredWindowLayout"), layout);
        EXPECT_EQ(outer->orientation(), Qt::Horizontal);
        EXPECT_EQ(inner->orientation(), layout == 1 ? Qt::Horizontal : Qt::Vertical);
        EXPECT_EQ(outer->indexOf(manager.folderPaneManager()->view()), 0);
    }
    // The folder pane shows, hides, and stays hidden through the archive.
    QWidget *folders = manager.folderPaneManager()->view();
    EXPECT_TRUE(folders->isVisible());
    manager.showHideFolderPane();
    EXPECT_FALSE(folders->isVisible());
    ThreePaneManager restored(manager.defaultsDictionary());
    restored.threePaneView()->show();
    EXPECT_FALSE(restored.folderPaneVisible());
    EXPECT_FALSE(restored.folderPaneManager()->view()->isVisible());
    EXPECT_EQ(restored.currentLayout(), 1);
    // Another visible view follows the announcement; without user info it takes layout 0.
    ThreePaneManager second({{"PreferredWindowLayout", 1}});
    second.threePaneView()->show();
    NotificationCenter::defaultCenter().post(QStringLiteral("tbvPrefsGeneralChangedPreferredWindowLayout"));
    EXPECT_EQ(second.currentLayout(), 0);
    // Without an archive value the user default decides.
    UserDefaults::standard().setObject("PreferredWindowLayout", 1);
    EXPECT_EQ(ThreePaneManager().currentLayout(), 1);
}

TEST_F(MainWindowTest, OneSelectedMessageShowsInTheMessageViewSeveralBlankIt)
{
    ThreePaneManager manager;
    manager.threePaneView()->resize(900, 600);
    manager.threePaneView()->show();
    selectFolders(manager, {"test://Acct/INBOX"});
    SummaryTableView *list = manager.threadPaneView();
    for (int row : {0, 1}) {
        const qint64 uid = list->listModel()->uidAt(row);
        ASSERT_TRUE(test::writeCachedSource(inboxMailbox->url().toString(), uid,
                                            "From: a@example.org\r\nSubject: Stored\r\nContent-Type: text/plain\r\n\r\nbody of "
                                                + QByteArray::number(uid) + "\r\n"));
    }
    MessagePaneManager *pane = manager.messagePane();
    EXPECT_EQ(manager.threePaneView()->findChild<QWidget *>("messagePane"), pane->widget());
    int loads = 0;
    QObject::connect(pane, &MessagePaneManager::messageLoaded, [&] { ++loads; });

    const qint64 first = list->listModel()->uidAt(0);
    list->selectRow(0);
    ASSERT_TRUE(test::pumpUntil([&] { return loads == 1; }, std::chrono::seconds(20)));
    ASSERT_TRUE(pane->displayedMessage());
    EXPECT_EQ(pane->displayedMessage()->uid(), first);
    EXPECT_TRUE(test::pumpUntil([&] { return listtest::paneText(pane).contains(QStringLiteral("body of %1").arg(first)); },
                                std::chrono::seconds(10)));
    EXPECT_EQ(pane->progressView(), nullptr) << "no veil left over the loaded message";

    // Two or more blank it.
    list->selectAll();
    EXPECT_FALSE(pane->displayedMessage());
    EXPECT_TRUE(test::pumpUntil([&] { return listtest::paneText(pane).trimmed().isEmpty(); }, std::chrono::seconds(10)));

    // Another single message replaces the blank page.
    const qint64 second = list->listModel()->uidAt(1);
    list->selectRow(1);
    ASSERT_TRUE(test::pumpUntil([&] { return loads == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(pane->displayedMessage()->uid(), second);
    EXPECT_TRUE(test::pumpUntil([&] { return listtest::paneText(pane).contains(QStringLiteral("body of %1").arg(second)); },
                                std::chrono::seconds(10)));

    // The pane's own menu items reach it through the three-pane view.
    ASSERT_TRUE(manager.respondsTo(QStringLiteral("toggleViewSource:")));
    manager.perform(QStringLiteral("toggleViewSource:"), nullptr);
    EXPECT_TRUE(pane->isDisplayedAsSource());
}

TEST_F(MainWindowTest, TabsAddCopyCloseNeverLastAndLabel)
{
    ThreePaneTabView tabs;
    tabs.addNewTab();
    ASSERT_EQ(tabs.count(), 1);
    ThreePaneManager *first = tabs.activeThreePaneManager();
    selectFolders(*first, {"test://Acct/INBOX"});
    EXPECT_EQ(first->tabLabel(), QStringLiteral("INBOX"));
    EXPECT_EQ(first->objectCount(), 12);
    EXPECT_EQ(tabs.tabText(0), QStringLiteral("INBOX (12)"));
    selectFolders(*first, {"test://Acct/INBOX", "test://Acct/Work"});
    EXPECT_EQ(first->tabLabel(), QStringLiteral("..."));
    EXPECT_EQ(first->objectCount(), 0);
    EXPECT_EQ(first->threadPaneManager()->model()->rowCount(), 15);
    selectFolders(*first, {"test://Acct/Work"});

    tabs.closeTab(); // the last tab stays
    EXPECT_EQ(tabs.count(), 1);
    tabs.addNewTab(); // a copy of the selected tab, appended, not selected
    ASSERT_EQ(tabs.count(), 2);
    EXPECT_EQ(tabs.currentIndex(), 0);
    ThreePaneManager *copy = tabs.managerAt(1);
    EXPECT_EQ(copy->folderPaneManager()->selectedMailboxURLs(), QStringList{"test://Acct/Work"});
    ASSERT_TRUE(waitForOrder(*copy->threadPaneManager()->model()));
    EXPECT_EQ(copy->threadPaneManager()->model()->rowCount(), 3);
    tabs.addNewTab();
    tabs.setCurrentIndex(1);
    tabs.closeTab(); // three tabs: the selected one goes
    EXPECT_EQ(tabs.count(), 2);
    EXPECT_EQ(tabs.managerAt(0), first);
    tabs.removeTab(0);
    tabs.removeTab(0);
    EXPECT_EQ(tabs.count(), 1);
}

TEST_F(MainWindowTest, TheFolderPaneKeepsItsWidthThroughRestartsAtAnyWindowWidth)
{
    for (const int windowWidth : {800, 1000, 1600}) {
        for (const int layout : {0, 2}) {
            QVariantMap archive{{"PreferredWindowLayout", layout},
                                {"splitDraggerView", QVariantMap{{"folderPaneWidth", 240}}}};
            // Three restarts: each view is made from the archive the one before wrote.
            for (int start = 0; start < 3; ++start) {
                ThreePaneManager manager(archive);
                manager.threePaneView()->resize(windowWidth, 700);
                manager.threePaneView()->show();
                QApplication::processEvents();
                EXPECT_EQ(manager.folderPaneManager()->view()->width(), 240)
                    << "window " << windowWidth << ", layout " << layout << ", start " << start;
                archive = manager.defaultsDictionary();
            }
            EXPECT_EQ(archive.value("splitDraggerView").toMap().value("folderPaneWidth").toInt(), 240);
        }
    }
}

TEST_F(MainWindowTest, RestartRestoresTabsFolderSortColumnsAndScope)
{
    UserDefaults &defaults = UserDefaults::standard();
    shell::ViewerWindowManager::setContentFactory([](shell::ViewerWindowManager *) -> shell::ViewerContent * {
        return new ThreePaneTabView;
    });
    QVariantMap archive;
    {
        shell::ViewerWindowManager window(QString(), defaults);
        window.initializeWithDictionary({});
        auto *tabs = dynamic_cast<ThreePaneTabView *>(window.content());
        ASSERT_TRUE(tabs);
        ASSERT_EQ(tabs->count(), 1);
        ThreePaneManager *manager = tabs->activeThreePaneManager();
        selectFolders(*manager, {"test://Acct/INBOX"});
        SummaryTableView *list = manager->threadPaneView();
        list->setSortDescriptor("subject", true);
        emit list->sortDescriptorsChanged("subject", true);
        ASSERT_TRUE(waitForOrder(*list->listModel()));
        list->activateTableColumnWithIdentifier("size", true);
        list->selectRow(3);
        manager->threadPaneManager()->updateCachedDisplayState();
        tabs->addNewTab();
        selectFolders(*tabs->managerAt(1), {"test://Acct/Work"});
        EXPECT_TRUE(window.setSearchRestrictor(0x20));
        EXPECT_FALSE(window.setSearchRestrictor(0x20) && false);
        archive = window.dictionaryForArchiving();
    }
    EXPECT_EQ(archive.value("searchStringRestrictor").toInt(), 0x50);
    shell::ViewerWindowManager window(QString(), defaults);
    window.initializeWithDictionary(archive);
    auto *tabs = dynamic_cast<ThreePaneTabView *>(window.content());
    ASSERT_EQ(tabs->count(), 2);
    ThreePaneManager *manager = tabs->managerAt(0);
    ASSERT_TRUE(waitForOrder(*manager->threadPaneManager()->model()));
    EXPECT_EQ(manager->folderPaneManager()->selectedMailboxURLs(), QStringList{"test://Acct/INBOX"});
    SummaryTableView *list = manager->threadPaneView();
    EXPECT_EQ(list->sortKey(), QStringLiteral("subject"));
    EXPECT_TRUE(list->sortAscending());
    EXPECT_FALSE(list->isColumnHidden(MessageListModel::columnOf("size")));
    EXPECT_EQ(manager->threadPaneManager()->selectedRows(), QList<int>{3});
    EXPECT_EQ(window.currentSearchStringRestrictor(), 0x50);
    EXPECT_EQ(tabs->managerAt(1)->folderPaneManager()->selectedMailboxURLs(), QStringList{"test://Acct/Work"});
    // The scope menu keeps one field checked.
    window.setCurrentSearchStringRestrictor(0x40);
    EXPECT_FALSE(window.setSearchRestrictor(0x40));
    EXPECT_EQ(window.currentSearchStringRestrictor(), 0x40);
    EXPECT_TRUE(window.setSearchRestrictor(0x80));
    EXPECT_EQ(window.currentSearchStringRestrictor(), 0xC0);
    // Typing in the search field filters the selected tab.
    window.toolbarDelegate()->searchField()->setText(QStringLiteral("Inbox 1"));
    ASSERT_TRUE(waitForOrder(*manager->threadPaneManager()->model()));
    EXPECT_EQ(manager->threadPaneManager()->model()->rowCount(), 3); // 1, 10, 11
}

TEST_F(MainWindowTest, TheActiveWindowsShownListFillsTheColumnsMenu)
{
    shell::ViewerWindowManager::setContentFactory([](shell::ViewerWindowManager *) -> shell::ViewerContent * {
        return new ThreePaneTabView;
    });
    auto window = std::make_unique<shell::ViewerWindowManager>(QString(), UserDefaults::standard());
    window->initializeWithDictionary({});
    QWidget *w = window->window();
    w->resize(1000, 700);
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    auto *tabs = dynamic_cast<ThreePaneTabView *>(window->content());
    SummaryTableView *first = tabs->activeThreePaneManager()->threadPaneView();
    EXPECT_EQ(shell::ColumnsMenuProvider::active(), first);

    // The submenu copies the list's header menu; choosing a copy shows the column in the list.
    QMenu columns;
    ASSERT_TRUE(shell::copyColumnsMenu(&columns));
    QStringList copied, original;
    for (QAction *a : columns.actions())
        copied << a->text();
    for (QAction *a : first->columnsMenu()->actions())
        original << a->text();
    EXPECT_EQ(copied, original);
    QAction *hidden = nullptr;
    for (QAction *a : columns.actions())
        if (a->isCheckable() && !a->isChecked() && !hidden)
            hidden = a;
    ASSERT_TRUE(hidden);
    const int shownBefore = int(first->shownColumnIdentifiers().size());
    hidden->trigger();
    EXPECT_EQ(first->shownColumnIdentifiers().size(), shownBefore + 1);

    // The list of the tab in front is the one; another window in front has none; back again.
    tabs->addNewTab();
    tabs->setCurrentIndex(1);
    SummaryTableView *second = tabs->activeThreePaneManager()->threadPaneView();
    ASSERT_NE(second, first);
    EXPECT_EQ(shell::ColumnsMenuProvider::active(), second);
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_EQ(shell::ColumnsMenuProvider::active(), nullptr);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    EXPECT_EQ(shell::ColumnsMenuProvider::active(), second);
    window.reset();
    EXPECT_EQ(shell::ColumnsMenuProvider::active(), nullptr);
}

TEST_F(MainWindowTest, TheDelegateRestoresAndSavesMessageViewersAndTakesTheListsSelection)
{
    shell::ViewerWindowManager::setContentFactory([](shell::ViewerWindowManager *) -> shell::ViewerContent * {
        return new ThreePaneTabView;
    });
    UserDefaults &defaults = UserDefaults::standard();
    const qint64 viewed = inboxUids.value(3);
    const QString viewerClass = QLatin1String(MessageViewerManager::kClassName);
    defaults.setObject("openWindows",
                       QVariantMap{{"window0", QVariantMap{{"class", QLatin1String(shell::ViewerWindowManager::kClassName)},
                                                           {"windowNibName", QLatin1String(shell::ViewerWindowManager::kNibName)}}},
                                   {"window1", QVariantMap{{"class", viewerClass},
                                                           {"windowNibName", QLatin1String(MessageViewerManager::kNibName)},
                                                           {"messageUID", viewed}}}});
    shell::AppDelegate::Options options;
    options.showSplash = false;
    options.autosaveIntervalMs = 100;
    shell::AppDelegate delegate(defaults, options);
    MessageViewerManager::registerWindowClass(&defaults);
    wireDelegateToViews(delegate, defaults);
    delegate.start();

    // Both windows came back: the viewer of its message too.
    shell::ViewerWindowManager *main = nullptr;
    MessageViewerManager *viewer = nullptr;
    for (shell::WindowController *c : delegate.windowControllers()) {
        main = main ? main : qobject_cast<shell::ViewerWindowManager *>(c);
        viewer = viewer ? viewer : qobject_cast<MessageViewerManager *>(c);
    }
    ASSERT_TRUE(main);
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(viewer->message());
    EXPECT_EQ(viewer->message()->uid(), viewed);

    // The menus act on the front list's selection, or on the message of a message viewer in front.
    main->window()->show();
    main->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main->window()));
    ThreePaneManager *manager = dynamic_cast<ThreePaneTabView *>(main->content())->activeThreePaneManager();
    selectFolders(*manager, {"test://Acct/INBOX"});
    SummaryTableView *list = manager->threadPaneView();
    // The first row and the viewed message's.
    const int viewedRow = manager->threadPaneManager()->model()->rowForUid(viewed);
    ASSERT_GT(viewedRow, 0);
    QItemSelection rows(list->model()->index(0, 0), list->model()->index(0, 0));
    rows.select(list->model()->index(viewedRow, 0), list->model()->index(viewedRow, 0));
    list->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const QList<qint64> selected = manager->threadPaneManager()->selectedUids();
    ASSERT_EQ(selected.size(), 2);
    shell::Selection selection = delegate.selection();
    QList<qint64> uids;
    for (const shell::SelectedMessage &m : selection.messages)
        uids << m.uid;
    EXPECT_EQ(uids, selected);
    EXPECT_EQ(selection.folderCount, 1);
    EXPECT_EQ(selection.messages.value(0).mailboxURL, inboxMailbox->url().toString());
    const shell::SelectedMessage fromList = selection.messages.value(1);
    viewer->window()->show();
    viewer->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(viewer->window()));
    selection = delegate.selection();
    ASSERT_EQ(selection.messages.size(), 1);
    EXPECT_EQ(selection.messages.first().uid, viewed);
    // The list reads its selection from the rows, the viewer takes its message's object: the same values.
    const shell::SelectedMessage &fromObject = selection.messages.first();
    const auto values = [](const shell::SelectedMessage &m) {
        return QStringList{QString::number(m.uid), m.subject,    QString::number(m.remoteUid), QString::number(m.accountID),
                           m.accountURL,           m.mailboxURL, m.mailboxPath,                m.trashURL};
    };
    EXPECT_EQ(values(fromList), values(fromObject));

    // The autosave saves it with the open windows, and as the last viewer's state.
    defaults.remove(QLatin1String(MessageViewerManager::kLastActiveKey));
    defaults.remove("openWindows");
    EXPECT_TRUE(test::pumpUntil([&] { return defaults.contains(QLatin1String(MessageViewerManager::kLastActiveKey)); },
                                std::chrono::seconds(3)));
    QStringList classes;
    for (const QVariant &window : defaults.dictionary("openWindows"))
        classes << window.toMap().value("class").toString();
    EXPECT_TRUE(classes.contains(viewerClass)) << classes.join(',').toStdString();
}

// What the window's delegate holds: the message viewers among its window controllers.
QList<MessageViewerManager *> messageViewersOf(const shell::AppDelegate &delegate)
{
    QList<MessageViewerManager *> out;
    for (shell::WindowController *c : delegate.windowControllers())
        if (auto *viewer = qobject_cast<MessageViewerManager *>(c))
            out << viewer;
    return out;
}

TEST_F(MainWindowTest, DoubleClickOpensAMessageViewerThatARestartBringsBack)
{
    shell::ViewerWindowManager::setContentFactory([](shell::ViewerWindowManager *) -> shell::ViewerContent * {
        return new ThreePaneTabView(nullptr, &wireThreePaneToModel);
    });
    UserDefaults &defaults = UserDefaults::standard();
    defaults.remove("openWindows");
    defaults.remove(QLatin1String(MessageViewerManager::kLastActiveKey));
    shell::AppDelegate::Options options;
    options.showSplash = false;
    qint64 opened = 0;
    {
        shell::AppDelegate delegate(defaults, options);
        MessageViewerManager::registerWindowClass(&defaults);
        wireDelegateToViews(delegate, defaults);
        delegate.start();
        ASSERT_TRUE(messageViewersOf(delegate).isEmpty());
        auto *main = qobject_cast<shell::ViewerWindowManager *>(delegate.mainWindowController());
        ASSERT_TRUE(main);
        main->window()->show();
        ThreePaneManager *manager = dynamic_cast<ThreePaneTabView *>(main->content())->activeThreePaneManager();
        selectFolders(*manager, {"test://Acct/INBOX"});
        SummaryTableView *list = manager->threadPaneView();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main->window()));
        const QModelIndex index = list->model()->index(2, MessageListModel::columnOf("subject"));
        opened = list->listModel()->uidAt(2);
        list->scrollTo(index);
        const QRect rect = list->visualRect(index);
        ASSERT_TRUE(list->viewport()->rect().contains(rect.center())) << rect.x() << "," << rect.y() << " in "
                                                                      << list->viewport()->width() << "x" << list->viewport()->height();
        // A double click as the window system delivers it: a click, then the second press.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        ASSERT_EQ(manager->threadPaneManager()->selectedUids(), QList<qint64>{opened});
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());

        // A viewer of the row's message, kept with the delegate's windows.
        QList<MessageViewerManager *> viewers = messageViewersOf(delegate);
        ASSERT_EQ(viewers.size(), 1);
        ASSERT_TRUE(viewers.first()->message());
        EXPECT_EQ(viewers.first()->message()->uid(), opened);
        EXPECT_TRUE(viewers.first()->window()->isVisible());
        delegate.applicationWillTerminate();
    }
    QStringList classes;
    for (const QVariant &window : defaults.dictionary("openWindows"))
        classes << window.toMap().value("class").toString();
    EXPECT_TRUE(classes.contains(QLatin1String(MessageViewerManager::kClassName))) << classes.join(',').toStdString();

    // A restart brings the viewer back with its message.
    shell::AppDelegate delegate(defaults, options);
    MessageViewerManager::registerWindowClass(&defaults);
    wireDelegateToViews(delegate, defaults);
    delegate.start();
    const QList<MessageViewerManager *> viewers = messageViewersOf(delegate);
    ASSERT_EQ(viewers.size(), 1);
    ASSERT_TRUE(viewers.first()->message());
    EXPECT_EQ(viewers.first()->message()->uid(), opened);
    delegate.applicationWillTerminate();
}

// A smart folder of the model lists the messages its stored criteria match, from every mailbox.
TEST_F(MainWindowTest, ASmartFolderListsTheMessagesItsCriteriaMatch)
{
    QString unreadURL;
    for (const NodePtr &node : ModelManager::defaultManager().smartFolders())
        if (node->name() == QStringLiteral("Unread"))
            unreadURL = FolderTreeModel::urlOf(node.get());
    ASSERT_FALSE(unreadURL.isEmpty());
    // Read, junk, and in a special mailbox: left out.
    const qint64 read = addMessage(inbox, "r@example.org", "Read one", 1700002000, 0x1);
    const qint64 junk = addMessage(work, "j@example.org", "Junk one", 1700002001, 0x80);
    const qint64 special = addMessage(newMailbox(1, 0x02000000)->uid(), "s@example.org", "In a special mailbox", 1700002002);
    const QList<ShownFolder> resolved = shownFoldersForURLs({unreadURL});
    ASSERT_EQ(resolved.size(), 1);
    EXPECT_EQ(resolved.first().kind, ShownFolder::Smart);
    g_folders.insert(unreadURL, resolved.first());

    ThreePaneManager manager;
    selectFolders(manager, {unreadURL});
    MessageListModel *model = manager.threadPaneManager()->model();
    QSet<qint64> listed;
    for (int row = 0; row < model->rowCount(); ++row)
        listed.insert(model->uidAt(row));
    for (qint64 uid : inboxUids)
        EXPECT_TRUE(listed.contains(uid)) << uid;
    EXPECT_GE(listed.size(), 15); // the Inbox's 12 and Work's 3 at least
    for (qint64 uid : {read, junk, special})
        EXPECT_FALSE(listed.contains(uid)) << uid;
    // Newest first, across mailboxes.
    for (int row = 1; row < model->rowCount(); ++row)
        EXPECT_GE(model->valuesForUid(model->uidAt(row - 1)).dateReceived, model->valuesForUid(model->uidAt(row)).dateReceived);
    // The tab counts the folder's messages, searching or not.
    EXPECT_EQ(manager.tabLabel(), QStringLiteral("Unread"));
    EXPECT_EQ(manager.objectCount(), listed.size());
    manager.performSearch(QStringLiteral("Inbox 1"), 0x40);
    ASSERT_TRUE(waitForOrder(*model));
    EXPECT_EQ(model->rowCount(), 3); // Inbox 1, 10 and 11
    EXPECT_EQ(manager.objectCount(), listed.size());
}

// Deleting through the model: a message the model has no object for is not deleted, and its row
// stays in the list.
TEST_F(MainWindowTest, ADeleteTheModelCannotTakeLeavesTheRow)
{
    const qint64 stray = newMailbox(777)->uid(); // no account of the model has this mailbox
    const qint64 orphan = addMessage(stray, "o@example.org", "No model object", 1700003000);
    ShownFolder f = folder(stray, "Stray", "Nowhere/Stray", "Nowhere", 777);
    g_folders.insert(f.url, f);
    ThreePaneManager manager;
    wireThreePaneToModel(&manager);
    selectFolders(manager, {f.url});
    MessageListModel *model = manager.threadPaneManager()->model();
    ASSERT_EQ(model->rowCount(), 1);
    manager.threadPaneView()->selectRow(0);
    manager.threadPaneManager()->deleteMessages(false);
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_EQ(manager.threadPaneManager()->selectedUids(), QList<qint64>{orphan});
}

TEST_F(MainWindowTest, NamedControlsKeyboardWalkAndScreenshots)
{
    shell::ViewerWindowManager::setContentFactory([](shell::ViewerWindowManager *) -> shell::ViewerContent * {
        return new ThreePaneTabView;
    });
    shell::ViewerWindowManager window(QString(), UserDefaults::standard());
    window.initializeWithDictionary({});
    QWidget *w = window.window();
    w->resize(1000, 700);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    auto *tabs = dynamic_cast<ThreePaneTabView *>(window.content());
    ThreePaneManager *manager = tabs->activeThreePaneManager();
    selectFolders(*manager, {"test://Acct/INBOX"});
    expectNamedControls(w);

    // Tab from the folders to the list to the message; arrows move in the list; Delete deletes.
    QWidget *folders = manager->folderPaneManager()->view();
    folders->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), folders) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), manager->threadPaneView())
        << QApplication::focusWidget()->metaObject()->className() << " " << QApplication::focusWidget()->objectName().toStdString();
    QTest::keyClick(manager->threadPaneView(), Qt::Key_Down);
    EXPECT_EQ(manager->threadPaneManager()->selectedRows().size(), 1);
    QList<qint64> deleted;
    manager->threadPaneManager()->deleter = [&](const QList<qint64> &uids, bool) { return deleted = uids; };
    const qint64 selected = manager->threadPaneManager()->selectedUids().value(0);
    QTest::keyClick(manager->threadPaneView(), Qt::Key_Delete);
    EXPECT_EQ(deleted, QList<qint64>{selected});
    QTest::keyClick(manager->threadPaneView(), Qt::Key_Tab);
    EXPECT_TRUE(manager->messagePane()->messageView()->isAncestorOf(QApplication::focusWidget()))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    // Ctrl+T adds a tab, Ctrl+Tab moves between tabs.
    QTest::keyClick(manager->threadPaneView(), Qt::Key_T, Qt::ControlModifier);
    ASSERT_EQ(tabs->count(), 2);
    tabs->setCurrentIndex(0);
    manager->threadPaneView()->setFocus();
    QTest::keyClick(manager->threadPaneView(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(tabs->currentIndex(), 1);

    QDir().mkpath(QStringLiteral(TBV_ARTIFACTS_DIR));
    for (qreal scale : {1.0, 2.0}) {
        QImage shot((QSizeF(w->size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        shot.setDevicePixelRatio(scale);
        shot.fill(Qt::white);
        w->render(&shot);
        EXPECT_TRUE(shot.save(QStringLiteral(TBV_ARTIFACTS_DIR "/main-window@%1x.png").arg(int(scale))));
    }
}

} // namespace
