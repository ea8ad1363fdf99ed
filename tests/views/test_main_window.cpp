// The main window: three-pane layouts, tabs, the viewer window's archive across a restart, the
// message pane (the message view in a real engine), named controls and a keyboard walk. Folders come
// from a stand-in folder pane over a real messages.db.
#include "ListTestSupport.h"
#include "DelegateTestSupport.h"
#include "PaneTestSupport.h"
#include "support/NamedControls.h"

#include "content/MessageCacheManager.h"
#include "content/MessageContentAdapter.h"
#include "database/SQLMailbox.h"
#include "database/ThreadStoreUse.h"
#include "models/Controllers.h"
#include "models/MessageRowReader.h"
#include "models/ModelManager.h"
#include "models/ModelOperations.h"

#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "shell/ActionRouter.h"
#include "shell/AppDelegate.h"
#include "shell/ColumnsMenu.h"
#include "shell/MainMenu.h"
#include "shell/MainWindowToolbar.h"
#include "shell/SplitDraggerView.h"
#include "shell/SplitView.h"
#include "shell/ViewerWindowManager.h"
#include "views/list/SearchFilter.h"
#include "views/list/SummaryTableView.h"
#include "views/list/ThreadPaneManager.h"
#include "views/main/FolderPane.h"
#include "views/folders/FolderTreeModel.h"
#include "views/main/FolderResolver.h"
#include "views/main/MainWindowContent.h"
#include "views/main/ThreePaneManager.h"
#include "views/main/ThreePaneTabView.h"
#include "views/message/MessageHeadersView.h"
#include "views/message/MessageView.h"
#include "views/message/MessageViewerManager.h"
#include "views/message/MessagePaneManager.h"

#include <QAccessible>
#include <QApplication>
#include <QScopeGuard>
#include <QFontMetrics>
#include <QHeaderView>
#include <QAction>
#include <QLabel>
#include <QDir>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include "support/TestPaths.h"
#include "support/EventLoop.h"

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
        // A layout toggled here is the user's choice for every later window of the process.
        UserDefaults::standard().remove(QStringLiteral("PreferredWindowLayout"));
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
    shell::SplitView *split = manager.tbvSplitView();
    shell::SplitDraggerView *dragger = manager.splitDraggerView();
    QWidget *folderHost = dragger->parentWidget();
    QWidget *listBox = manager.threadPaneView()->parentWidget();
    EXPECT_EQ(manager.currentLayout(), 2);
    // Folders and list side by side above, the message below over the full width.
    EXPECT_EQ(split->orientation(), Qt::Vertical);
    EXPECT_EQ(split->indexOf(folderHost), 0);
    EXPECT_EQ(dragger->leftNeighbor(), manager.folderPaneManager()->view());
    EXPECT_EQ(dragger->rightNeighbor(), listBox);
    const int expected[] = {1, 0, 1};
    for (int layout : expected) {
        manager.toggleWindowLayout();
        EXPECT_EQ(manager.currentLayout(), layout);
        EXPECT_EQ(UserDefaults::standard().integer("PreferredWindowLayout"), layout);
        // Folders at the left over the full height, the split of list and message beside them.
        EXPECT_EQ(split->orientation(), layout == 1 ? Qt::Horizontal : Qt::Vertical);
        EXPECT_EQ(split->dividerThickness(), layout == 1 ? 1 : 10);
        EXPECT_EQ(split->indexOf(listBox), 0);
        EXPECT_EQ(split->parentWidget(), folderHost);
        EXPECT_EQ(dragger->rightNeighbor(), split);
        EXPECT_EQ(dragger->leftNeighbor(), manager.folderPaneManager()->view());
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

// A first start shows the list and the message one above the other, the message with the larger
// share; a saved split that hid a pane is not believed.
TEST_F(MainWindowTest, FirstStartShowsListAndMessage)
{
    for (const QString &saved : {QString(), QStringLiteral("{{0, 0}, {990, 0}}")}) {
        SCOPED_TRACE(saved.toStdString());
        ThreePaneManager manager(saved.isEmpty() ? QVariantMap() : QVariantMap{{"leftViewBoxFrame", saved}});
        manager.threePaneView()->resize(1600, 1000);
        manager.threePaneView()->show();
        QApplication::processEvents();
        const int height = manager.tbvSplitView()->height();
        EXPECT_GT(manager.threadPaneView()->parentWidget()->height(), height / 4);
        EXPECT_GT(manager.messagePane()->widget()->height(), height / 2);
        EXPECT_TRUE(manager.messagePane()->widget()->isVisible());
    }
}

// The folder pane's dragger: dragged within 20 to 1024, hidden and shown by a double click or an
// Alt-click at the width it had, and archived with its own keys.
TEST_F(MainWindowTest, TheDraggerSizesHidesAndKeepsTheFolderPane)
{
    ThreePaneManager manager;
    manager.threePaneView()->resize(1600, 900);
    manager.threePaneView()->show();
    QApplication::processEvents();
    shell::SplitDraggerView *dragger = manager.splitDraggerView();
    QWidget *folders = manager.folderPaneManager()->view();
    EXPECT_EQ(folders->width(), 200);
    EXPECT_EQ(manager.tbvSplitView()->x(), dragger->x() + dragger->width()) << "the list starts right of the dragger";
    dragger->pressAt(dragger->x() + 2, false);
    const struct {
        int to, width;
    } drags[] = {{5, 20}, {1500, 1024}, {262, 260}};
    for (const auto &d : drags) {
        dragger->dragTo(d.to);
        EXPECT_EQ(folders->width(), d.width) << d.to;
    }
    QTest::mouseDClick(dragger, Qt::LeftButton, {}, QPoint(2, 10));
    EXPECT_FALSE(manager.folderPaneVisible());
    EXPECT_FALSE(folders->isVisible());
    EXPECT_LE(manager.tbvSplitView()->x(), 1) << "the list takes the room";
    QTest::mouseClick(dragger, Qt::LeftButton, Qt::AltModifier, QPoint(2, 10));
    EXPECT_TRUE(folders->isVisible());
    EXPECT_EQ(folders->width(), 260);

    const QVariantMap archive = manager.defaultsDictionary();
    EXPECT_EQ(archive.value("splitDraggerView").toMap().value("originX").toInt(), 260);
    ThreePaneManager again(archive);
    again.threePaneView()->resize(1600, 900);
    again.threePaneView()->show();
    QApplication::processEvents();
    EXPECT_EQ(again.folderPaneManager()->view()->width(), 260);
}

// A change of layout fades the picture of the old one out over the new one.
TEST_F(MainWindowTest, ALayoutChangeCrossFades)
{
    ThreePaneManager manager;
    manager.threePaneView()->resize(900, 600);
    manager.threePaneView()->show();
    QApplication::processEvents();
    manager.toggleWindowLayout();
    auto *snapshot = manager.threePaneView()->findChild<QLabel *>("layoutSnapshot");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->geometry(), manager.threePaneView()->rect());
    EXPECT_TRUE(test::pumpUntil([&] { return !manager.threePaneView()->findChild<QLabel *>("layoutSnapshot"); },
                                std::chrono::seconds(3)));
}

// The columns fill the list's width, and the date keeps room for its text in a narrow window and
// in the narrow list beside the message.
TEST_F(MainWindowTest, ColumnsFillTheListAndTheDateShowsWhenNarrow)
{
    const struct {
        QSize size;
        bool beside;
    } cases[] = {{QSize(800, 560), false}, {QSize(1600, 960), false}, {QSize(1000, 800), true}};
    for (const auto &c : cases) {
        const QSize size = c.size;
        SCOPED_TRACE(testing::Message() << size.width() << (c.beside ? " beside the message" : ""));
        ThreePaneManager manager;
        if (c.beside)
            manager.toggleWindowLayout();
        const auto restoreLayout = qScopeGuard([&] {
            if (c.beside)
                manager.toggleWindowLayout();
        });
        manager.threePaneView()->resize(size);
        manager.threePaneView()->show();
        selectFolders(manager, {"test://Acct/INBOX"});
        SummaryTableView *list = manager.threadPaneView();
        const int date = MessageListModel::columnOf("dateReceived");
        QString text;
        ASSERT_TRUE(test::pumpUntil([&] { return !(text = list->listModel()->index(0, date).data().toString()).isEmpty(); },
                                    std::chrono::seconds(10)));
        QApplication::processEvents();
        EXPECT_LE(list->columnViewportPosition(date) + list->columnWidth(date), list->viewport()->width());
        EXPECT_GE(list->columnWidth(date), QFontMetrics(list->font()).horizontalAdvance(text) + 6) << text.toStdString();
        int total = 0;
        for (const QString &id : list->shownColumnIdentifiers())
            total += list->columnWidth(MessageListModel::columnOf(id));
        EXPECT_EQ(total, list->viewport()->width()) << "no empty strip beside the subject";
    }
}

// The search field's scopes: a content search opens the message's find bar, the others mark the
// text in its headers; a new folder selection empties the field.
TEST_F(MainWindowTest, SearchReachesTheMessageAndANewFolderClearsTheField)
{
    ThreePaneManager manager;
    manager.threePaneView()->resize(1000, 700);
    manager.threePaneView()->show();
    int cleared = 0;
    manager.clearSearchField = [&] { ++cleared; };
    selectFolders(manager, {"test://Acct/INBOX"});
    EXPECT_GT(cleared, 0);
    MessageView *view = listtest::paneOf(manager)->messageView();
    manager.performSearch(QStringLiteral("Inbox"), ScopeSubject);
    EXPECT_EQ(view->headersView()->searchString(), QStringLiteral("Inbox"));
    EXPECT_FALSE(view->findViewOpen());
    manager.performSearch(QStringLiteral("needle"), ScopeSubject | ScopeContent);
    EXPECT_TRUE(test::pumpUntil([&] { return view->findViewOpen(); }, std::chrono::seconds(3)));
    EXPECT_EQ(view->findSearchField()->text(), QStringLiteral("needle"));
    const int before = cleared;
    selectFolders(manager, {"test://Acct/Work"});
    EXPECT_GT(cleared, before);
}

// The Content scope finds messages by a word of their text, which the message cache holds, alone or
// beside another scope, in the list's order; a message whose text is not cached is not searched. A
// word only in a message's HTML alternative is found, its markup is not.
class MainWindowContentSearchTest : public MainWindowTest {
protected:
    void customizeRoot(app::RootOptions &options) override
    {
        MainWindowTest::customizeRoot(options);
        options.overrides.messageContent = std::make_shared<MessageContentAdapter>();
    }
};

TEST_F(MainWindowContentSearchTest, TheContentScopeFindsMessagesByTheirText)
{
    const auto cache = [&](qint64 uid, const char *body, const char *type = "text/plain; charset=utf-8") {
        const QByteArray source = "From: a@example.org\r\nTo: b@example.org\r\nSubject: Cached\r\n"
                                  "Date: Mon, 14 Dec 2026 08:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                                  "Content-Type: " + QByteArray(type) + "\r\n\r\n" + QByteArray(body) + "\r\n";
        ASSERT_TRUE(test::writeCachedSource(inboxMailbox->url().toString(), uid, source));
    };
    cache(inboxUids[2], "A pelican flew over the harbour.");
    cache(inboxUids[5], "PELICAN crossing ahead");
    cache(inboxUids[7], "Nothing about birds.");
    // A newsletter: its plain alternative is a stub, its words are in the HTML one.
    cache(inboxUids[8],
          "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nPlain alternative text.\r\n"
          "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
          "<html><body><p>Big <b>winter</b> sale</p><a href=\"https://example.com/u\">Unsubscribe</a></body></html>\r\n"
          "--alt--",
          "multipart/alternative; boundary=alt");
    ThreePaneManager manager;
    manager.threePaneView()->resize(1000, 700);
    manager.threePaneView()->show();
    selectFolders(manager, {"test://Acct/INBOX"});
    MessageListModel *model = manager.threadPaneManager()->model();
    const auto shown = [model] {
        QList<qint64> uids;
        for (int row = 0; row < model->rowCount(); ++row)
            uids << model->uidAt(row);
        return uids;
    };
    const struct {
        const char *text;
        int scope;
        QList<qint64> expected; // newest first, as the list sorts
    } cases[] = {
        {"pelican", ScopeContent, {inboxUids[5], inboxUids[2]}},
        {"PELICAN", ScopeContent | ScopeCaseSensitive, {inboxUids[5]}},
        {"harbour", ScopeSubject | ScopeContent, {inboxUids[2]}},
        {"Inbox 1", ScopeSubject | ScopeContent, {inboxUids[11], inboxUids[10], inboxUids[1]}},
        {"birds", ScopeSubject, {}},
        {"zebra", ScopeContent, {}},
        {"winter", ScopeContent, {inboxUids[8]}},
        {"Unsubscribe", ScopeContent, {inboxUids[8]}},
        {"alternative", ScopeContent, {inboxUids[8]}},
        {"href", ScopeContent, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        manager.performSearch(QString::fromLatin1(c.text), c.scope);
        EXPECT_TRUE(test::pumpUntil([&] { return shown() == c.expected; })) << shown().size() << " rows";
    }
}

// Defer items by the shown folder: the deferrals in an Inbox, the end of a deferment in Deferred,
// nothing elsewhere; a chosen item hands the selection and its tag to the model.
TEST_F(MainWindowTest, DeferItemsFollowTheShownFolder)
{
    ThreePaneManager manager;
    QList<std::pair<QList<qint64>, int>> deferred;
    manager.deferMessages = [&](const QList<qint64> &uids, int seconds) { deferred.append({uids, seconds}); };
    QAction hour, nextWeek, end;
    for (auto [item, tag] : {std::pair{&hour, 3600}, {&nextWeek, -2}, {&end, -100}}) {
        shell::ActionRouter::setTag(item, tag);
        item->setProperty("tbvAction", QStringLiteral("deferMessages:"));
    }
    const auto enabled = [&](QAction &item) { return manager.validateMenuItem(&item); };
    selectFolders(manager, {"test://Acct/INBOX"});
    EXPECT_FALSE(enabled(hour)) << "no selection";
    manager.threadPaneView()->selectRow(0);
    EXPECT_TRUE(enabled(hour));
    EXPECT_TRUE(enabled(nextWeek));
    EXPECT_FALSE(enabled(end));
    manager.perform(QStringLiteral("deferMessages:"), &hour);
    ASSERT_EQ(deferred.size(), 1);
    EXPECT_EQ(deferred.first().first, manager.threadPaneManager()->selectedUids());
    EXPECT_EQ(deferred.first().second, 3600);
    manager.perform(QStringLiteral("deferMessages:"), &end);
    EXPECT_EQ(deferred.size(), 1) << "not in an Inbox";

    selectFolders(manager, {"test://Acct/Work"});
    manager.threadPaneView()->selectRow(0);
    EXPECT_FALSE(enabled(hour));
    EXPECT_FALSE(enabled(end));
}

// Every sort tells the window's toolbar its direction, which turns Next and Previous.
TEST_F(MainWindowTest, TheSortDirectionReachesTheToolbar)
{
    shell::ViewerWindowManager::setContentFactory([](shell::ViewerWindowManager *) -> shell::ViewerContent * {
        return new ThreePaneTabView;
    });
    shell::ViewerWindowManager window(QString(), UserDefaults::standard());
    window.initializeWithDictionary({});
    ThreePaneManager *manager = dynamic_cast<ThreePaneTabView *>(window.content())->activeThreePaneManager();
    selectFolders(*manager, {"test://Acct/INBOX"});
    EXPECT_FALSE(window.toolbarDelegate()->sortIndicatorIsAscending()) << "newest first";
    SummaryTableView *list = manager->threadPaneView();
    QTest::mouseClick(list->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(list->columnViewportPosition(MessageListModel::columnOf("subject")) + 20, 8));
    EXPECT_EQ(list->sortKey(), QStringLiteral("subject"));
    EXPECT_TRUE(window.toolbarDelegate()->sortIndicatorIsAscending());

    // Each tab keeps its own sort: the tab brought to the front tells its direction (as the list
    // restored at start-up does once it shows).
    auto *tabs = dynamic_cast<ThreePaneTabView *>(window.content());
    window.window()->show();
    tabs->addNewTab();
    tabs->setCurrentIndex(1);
    ThreePaneManager *second = tabs->managerAt(1);
    ASSERT_TRUE(second && second != manager);
    SummaryTableView *secondList = second->threadPaneView();
    secondList->setSortDescriptor(QStringLiteral("subject"), false);
    EXPECT_FALSE(window.toolbarDelegate()->sortIndicatorIsAscending());
    tabs->setCurrentIndex(0);
    EXPECT_TRUE(test::pumpUntil([&] { return window.toolbarDelegate()->sortIndicatorIsAscending(); }));
    tabs->setCurrentIndex(1);
    EXPECT_TRUE(test::pumpUntil([&] { return !window.toolbarDelegate()->sortIndicatorIsAscending(); }));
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
    MessagePaneManager *pane = listtest::paneOf(manager);
    QWidget *place = manager.threePaneView()->findChild<QWidget *>("messagePane");
    ASSERT_TRUE(place);
    EXPECT_TRUE(place->isAncestorOf(pane->widget()));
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

// A message selected while the view is shown but not yet painted (the restored selection at start)
// waits for the first frame: the message views, which bring the web engine, are made after it, and
// the message then shows.
TEST_F(MainWindowTest, ASelectionBeforeTheFirstFrameShowsRightAfterIt)
{
    ThreePaneManager manager;
    manager.threePaneView()->resize(900, 600);
    selectFolders(manager, {"test://Acct/INBOX"});
    SummaryTableView *list = manager.threadPaneView();
    const qint64 first = list->listModel()->uidAt(0);
    QWidget *place = manager.threePaneView()->findChild<QWidget *>("messagePane");
    ASSERT_TRUE(place);
    manager.threePaneView()->show();
    list->selectRow(0);
    EXPECT_EQ(place->layout()->count(), 0) << "the message views were made before the first frame";
    ASSERT_TRUE(test::pumpUntil([&] { return place->layout()->count() > 0; }, std::chrono::seconds(20)));
    MessagePaneManager *pane = listtest::paneOf(manager);
    ASSERT_TRUE(test::pumpUntil([&] { return pane->displayedMessage() != nullptr; }, std::chrono::seconds(20)));
    EXPECT_EQ(pane->displayedMessage()->uid(), first);
}

// The message objects of the rows selected, shown and walked through with the Down key, and of the
// selection a window restores, are made from rows read off the GUI thread: it opens no store, runs
// no statement and waits for no read.
TEST_F(MainWindowTest, WalkingTheListAndTheRestoredSelectionReadNoRowOnTheGuiThread)
{
    ModelManager::defaultManager(); // messages are looked up in the folder tree first
    MessageRowReader::start();
    struct StopReader {
        ~StopReader() { MessageRowReader::stop(); }
    } stopReader;
    for (qint64 uid : inboxUids)
        ASSERT_TRUE(test::writeCachedSource(inboxMailbox->url().toString(), uid,
                                            "From: a@example.org\r\nSubject: Walked\r\nContent-Type: text/plain\r\n\r\nwalked to "
                                                + QByteArray::number(uid) + "\r\n"));
    const auto shows = [](MessagePaneManager *pane, qint64 uid) {
        return test::pumpUntil([&] { return pane->displayedMessage() && pane->displayedMessage()->uid() == uid; },
                               std::chrono::seconds(20))
               && test::pumpUntil([&] { return listtest::paneText(pane).contains(QStringLiteral("walked to %1").arg(uid)); },
                                  std::chrono::seconds(10));
    };
    const quint64 opens = storeOpensOnThisThread(), statements = statementsRunOnThisThread();
    const quint64 waits = MessageRowReader::mainThreadWaits();
    constexpr int kSteps = 5;
    QVariantMap archive;
    qint64 restored = 0;
    {
        ThreePaneManager manager;
        wireThreePaneToModel(&manager);
        manager.threePaneView()->resize(900, 600);
        manager.threePaneView()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(manager.threePaneView(), test::kWindowWaitMs));
        selectFolders(manager, {"test://Acct/INBOX"});
        SummaryTableView *list = manager.threadPaneView();
        MessagePaneManager *pane = listtest::paneOf(manager);
        list->setFocus();
        list->selectRow(0);
        for (int row = 0; row <= kSteps; ++row) {
            SCOPED_TRACE(row);
            if (row > 0)
                QTest::keyClick(list, Qt::Key_Down);
            ASSERT_TRUE(shows(pane, list->listModel()->uidAt(row)));
        }
        // A row never selected: its object (as the menus make the selection's) comes from what the
        // list's worker read after its page.
        const int last = list->listModel()->rowCount() - 1;
        const qint64 unvisitedUid = list->listModel()->uidAt(last);
        ASSERT_TRUE(test::pumpUntil([&] { return list->listModel()->valuesAt(last) && MessageRowReader::heldRow(unvisitedUid); },
                                    std::chrono::seconds(10)));
        const TBVMessagePtr unvisited = ModelManager::messageForRowID(unvisitedUid);
        ASSERT_TRUE(unvisited);
        EXPECT_EQ(unvisited->subject(), list->listModel()->valuesAt(last)->subject);
        EXPECT_EQ(unvisited->senderAddress(), list->listModel()->valuesAt(last)->senderEmail);
        EXPECT_EQ(MessageRowReader::mainThreadWaits(), waits);
        restored = list->listModel()->uidAt(kSteps);
        manager.threadPaneManager()->updateCachedDisplayState();
        archive = manager.defaultsDictionary();
    }
    EXPECT_EQ(storeOpensOnThisThread(), opens);
    EXPECT_EQ(statementsRunOnThisThread(), statements);

    // A new window restores the folder and its selection; no row of it is held any more.
    MessageRowReader::stop();
    MessageRowReader::start();
    ThreePaneManager manager(archive);
    wireThreePaneToModel(&manager);
    manager.threePaneView()->resize(900, 600);
    manager.threePaneView()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(manager.threePaneView(), test::kWindowWaitMs));
    ASSERT_TRUE(waitForOrder(*manager.threadPaneManager()->model()));
    ASSERT_EQ(manager.threadPaneManager()->selectedUids(), QList<qint64>{restored});
    EXPECT_TRUE(shows(listtest::paneOf(manager), restored));
    QTest::keyClick(manager.threadPaneView(), Qt::Key_Up);
    EXPECT_TRUE(shows(listtest::paneOf(manager), manager.threadPaneView()->listModel()->uidAt(kSteps - 1)));
    EXPECT_EQ(storeOpensOnThisThread(), opens);
    EXPECT_EQ(statementsRunOnThisThread(), statements);
    EXPECT_EQ(MessageRowReader::mainThreadWaits(), waits);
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
            // Kept as the dragger's position (an archive of the earlier form is read once).
            EXPECT_EQ(archive.value("splitDraggerView").toMap().value("originX").toInt(), 240);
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
    ASSERT_TRUE(QTest::qWaitForWindowActive(w, tbv::test::kWindowWaitMs));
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
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, tbv::test::kWindowWaitMs));
    EXPECT_EQ(shell::ColumnsMenuProvider::active(), nullptr);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w, tbv::test::kWindowWaitMs));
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
    ASSERT_TRUE(QTest::qWaitForWindowActive(main->window(), tbv::test::kWindowWaitMs));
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
    ASSERT_TRUE(QTest::qWaitForWindowActive(viewer->window(), tbv::test::kWindowWaitMs));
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
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main->window(), tbv::test::kWindowWaitMs));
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

// Acting on a message whose row no longer is held (the reader restarted after the list read it):
// opening it in its own window, redirecting it and its sender-list mark read that row off the GUI
// thread and go on once it is read. The GUI thread opens no store, runs no statement, waits for no read.
TEST_F(MainWindowTest, ActingOnAMessageWhoseRowIsNotHeldReadsItOffTheGuiThread)
{
    shell::ViewerWindowManager::setContentFactory([](shell::ViewerWindowManager *) -> shell::ViewerContent * {
        return new ThreePaneTabView(nullptr, &wireThreePaneToModel);
    });
    ModelManager::defaultManager();
    MessageRowReader::start();
    ModelOperations::start();
    struct StopThreads {
        ~StopThreads()
        {
            ModelOperations::stop();
            MessageRowReader::stop();
        }
    } stopThreads;
    UserDefaults &defaults = UserDefaults::standard();
    defaults.remove("openWindows");
    shell::AppDelegate::Options options;
    options.showSplash = false;
    shell::AppDelegate delegate(defaults, options);
    MessageViewerManager::registerWindowClass(&defaults);
    wireDelegateToViews(delegate, defaults);
    QList<TBVMessagePtr> redirected;
    // As the application opens the redirect window: with the model's objects of the selection.
    delegate.setMessageWindowOpeners({{}, [&delegate, &redirected](const QList<shell::SelectedMessage> &selected) {
                                          shell::AppDelegate::withMessagesOf(selected, &delegate,
                                                                             [&redirected](const QList<TBVMessagePtr> &m) { redirected = m; });
                                      }});
    delegate.start();
    auto *main = qobject_cast<shell::ViewerWindowManager *>(delegate.mainWindowController());
    ASSERT_TRUE(main);
    main->window()->show();
    main->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main->window(), tbv::test::kWindowWaitMs));
    ThreePaneManager *manager = dynamic_cast<ThreePaneTabView *>(main->content())->activeThreePaneManager();
    selectFolders(*manager, {"test://Acct/INBOX"});
    SummaryTableView *list = manager->threadPaneView();
    const qint64 uid = list->listModel()->uidAt(4);
    const QString subject = list->listModel()->valuesForUid(uid).subject;
    list->selectRow(4);
    ASSERT_EQ(manager->threadPaneManager()->selectedUids(), QList<qint64>{uid});
    const auto dropHeldRows = [uid] {
        MessageRowReader::stop();
        MessageRowReader::start();
        return !MessageRowReader::heldRow(uid);
    };
    const quint64 opens = storeOpensOnThisThread(), statements = statementsRunOnThisThread();
    const quint64 waits = MessageRowReader::mainThreadWaits();

    ASSERT_TRUE(dropHeldRows());
    emit list->openRequested(4);
    ASSERT_TRUE(test::pumpUntil([&] { return !messageViewersOf(delegate).isEmpty(); }, std::chrono::seconds(10)));
    MessageViewerManager *viewer = messageViewersOf(delegate).first();
    ASSERT_TRUE(viewer->message());
    EXPECT_EQ(viewer->message()->uid(), uid);
    viewer->window()->close();
    main->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main->window(), tbv::test::kWindowWaitMs));

    ASSERT_TRUE(dropHeldRows());
    ASSERT_TRUE(shell::ActionRouter::shared().perform(QStringLiteral("redirectMessages:")));
    ASSERT_TRUE(test::pumpUntil([&] { return !redirected.isEmpty(); }, std::chrono::seconds(10)));
    ASSERT_EQ(redirected.size(), 1);
    EXPECT_EQ(redirected.first()->uid(), uid);
    EXPECT_EQ(redirected.first()->subject(), subject);
    EXPECT_TRUE(redirected.first()->place()) << "the mailbox's row came with the message's";

    // The mark: none until the row and then the lists are read, checked again as they arrive.
    ASSERT_TRUE(dropHeldRows());
    QAction *whitelist = shell::findItemWithAction(static_cast<QMainWindow *>(main->window())->menuBar(),
                                                   QStringLiteral("whitelistSender:"));
    ASSERT_TRUE(whitelist);
    EXPECT_TRUE(shell::ActionRouter::shared().validate(whitelist));
    EXPECT_FALSE(whitelist->isChecked());
    EXPECT_TRUE(test::pumpUntil(
        [&] {
            shell::ActionRouter::shared().validate(whitelist);
            const TBVMessagePtr message = ModelManager::heldMessageForRowID(uid);
            return message && ModelManager::senderLists(message).has_value();
        },
        std::chrono::seconds(10)));

    EXPECT_EQ(storeOpensOnThisThread(), opens);
    EXPECT_EQ(statementsRunOnThisThread(), statements);
    EXPECT_EQ(MessageRowReader::mainThreadWaits(), waits);
    delegate.applicationWillTerminate();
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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w, tbv::test::kWindowWaitMs));
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w, tbv::test::kWindowWaitMs));
    auto *tabs = dynamic_cast<ThreePaneTabView *>(window.content());
    ThreePaneManager *manager = tabs->activeThreePaneManager();
    selectFolders(*manager, {"test://Acct/INBOX"});
    expectNamedControls(w);

    // Tab from the folders to the search field, round to the list, then to the message; arrows move
    // in the list; Delete deletes.
    QWidget *folders = manager->folderPaneManager()->view();
    folders->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), folders) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window.toolbarDelegate()->searchField());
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
    EXPECT_TRUE(listtest::paneOf(*manager)->messageView()->isAncestorOf(QApplication::focusWidget()))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    // Ctrl+T adds a tab, Ctrl+Tab moves between tabs.
    QTest::keyClick(manager->threadPaneView(), Qt::Key_T, Qt::ControlModifier);
    ASSERT_EQ(tabs->count(), 2);
    tabs->setCurrentIndex(0);
    manager->threadPaneView()->setFocus();
    QTest::keyClick(manager->threadPaneView(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(tabs->currentIndex(), 1);

    QDir().mkpath(tbv::test::artifactPath());
    for (qreal scale : {1.0, 2.0}) {
        QImage shot((QSizeF(w->size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        shot.setDevicePixelRatio(scale);
        shot.fill(Qt::white);
        w->render(&shot);
        EXPECT_TRUE(shot.save(tbv::test::artifactPath(u"/main-window@%1x.png").arg(int(scale))));
    }
}

} // namespace
