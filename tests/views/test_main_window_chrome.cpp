// What a person meets first in the main window: toolbar items that read on the toolbar and have
// pictures without any icon theme, a toolbar that follows its own window whatever window is in front,
// Enter opening the selected message, closing tabs and small windows from the keyboard, alerts that
// show their title and do not cover each other, and the Help menu. Folders come from a stand-in
// folder pane over a real messages.db; the windows are real (offscreen).
#include "DelegateTestSupport.h"
#include "ListTestSupport.h"

#include "database/Transaction.h"
#include "models/Controllers.h"
#include "platform/UserDefaults.h"
#include "shell/ActionRouter.h"
#include "shell/Alerts.h"
#include "shell/AppDelegate.h"
#include "shell/FocusRingScrollView.h"
#include "shell/LogWindowManager.h"
#include "shell/MainMenu.h"
#include "shell/MainWindowToolbar.h"
#include "shell/ToolbarIcons.h"
#include "shell/ViewerWindowManager.h"
#include "views/list/SummaryTableView.h"
#include "views/list/ThreadPaneManager.h"
#include "views/main/FolderPane.h"
#include "views/main/MainWindowContent.h"
#include "views/main/ThreePaneManager.h"
#include "views/main/ThreePaneTabView.h"
#include "views/toolbox/TBVToolboxManager.h"
#include "views/toolbox/TBVToolboxView.h"
#include "views/message/MessageViewerManager.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>

#include <functional>

#include <gtest/gtest.h>
#include "support/EventLoop.h"

using namespace tbv;
using namespace tbv::views;
using listtest::ListStoreTest;
using listtest::wireDelegateToViews;

namespace {

using listtest::g_folders;

class MainWindowChromeTest : public ListStoreTest {
protected:
    void SetUp() override
    {
        ListStoreTest::SetUp();
        inbox = newMailbox(-1)->uid();
        {
            Transaction transaction(db);
            for (int i = 0; i < 5; ++i)
                uids << addMessage(inbox, QStringLiteral("a%1@example.org").arg(i), QStringLiteral("Inbox %1").arg(i),
                                   1700000000 + i, i == 4 ? 1 : 0); // the newest, at the top, is read
            ASSERT_TRUE(transaction.commit());
        }
        g_folders.clear();
        ShownFolder a = folder(inbox, "INBOX", "Acct/INBOX", "Acct");
        a.messageCount = int(uids.size());
        g_folders.insert(a.url, a);
        setFolderPaneFactory(&listtest::makeListPane);
        ThreePaneManager::setDefaultFolderResolver(&listtest::resolveListFolders);
        shell::ViewerWindowManager::setContentFactory(
            [](shell::ViewerWindowManager *) -> shell::ViewerContent * { return new ThreePaneTabView; });
    }
    void TearDown() override
    {
        delegate.reset();
        shell::ViewerWindowManager::setContentFactory({});
        shell::Alerts::setHandlerForTesting({});
        releaseSharedControllers();
        ListStoreTest::TearDown();
    }
    ThreePaneManager *startWithInbox()
    {
        UserDefaults &defaults = UserDefaults::standard();
        defaults.remove("openWindows");
        defaults.remove("LastActiveViewerWindowDefaults");
        defaults.remove("LastActiveMessageViewerDefaults");
        shell::AppDelegate::Options options;
        options.showSplash = false;
        delegate = std::make_unique<shell::AppDelegate>(defaults, options);
        wireDelegateToViews(*delegate, defaults);
        delegate->start();
        main = qobject_cast<shell::ViewerWindowManager *>(delegate->mainWindowController());
        if (!main)
            return nullptr;
        main->window()->resize(1000, 700);
        main->window()->show();
        main->window()->activateWindow();
        if (!QTest::qWaitForWindowActive(main->window(), tbv::test::kWindowWaitMs))
            return nullptr;
        ThreePaneManager *manager = tabs()->activeThreePaneManager();
        manager->folderPaneManager()->selectMailboxURLs({"test://Acct/INBOX"});
        return waitForOrder(*manager->threadPaneManager()->model()) ? manager : nullptr;
    }
    ThreePaneTabView *tabs() const { return dynamic_cast<ThreePaneTabView *>(main->content()); }
    QToolBar *toolbar() const { return main->window()->findChild<QToolBar *>(QLatin1String(shell::kMainWindowToolbarIdentifier)); }
    QAction *toolbarItem(const QString &identifier) const
    {
        for (QAction *item : toolbar()->actions())
            if (item->objectName() == identifier)
                return item;
        return nullptr;
    }
    // Lets the coalesced validation and the window system's activation settle.
    static void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            shell::ActionRouter::shared().validateAll();
        }
    }

    qint64 inbox = 0;
    QList<qint64> uids;
    std::unique_ptr<shell::AppDelegate> delegate;
    shell::ViewerWindowManager *main = nullptr;
};

// The lightness of what an enabled item draws against the toolbar behind it: its picture's darkest
// or lightest pixel, whichever stands out more.
double contrastOfButton(QToolBar *bar, QAction *item)
{
    auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(item));
    if (!button)
        return -1;
    const QImage shot = bar->grab().toImage();
    const QRect r = button->geometry();
    // The button draws no panel unless hovered: its corner shows the toolbar.
    const QColor background = shot.pixelColor(r.left() + 1, r.top() + 1);
    double best = 0;
    // The picture's square at the top centre of the button (the label is below it).
    const int side = button->iconSize().height();
    const int left = r.left() + (r.width() - side) / 2;
    for (int y = r.top() + 2; y < std::min(r.bottom(), r.top() + side + 4); ++y)
        for (int x = std::max(r.left(), left); x < std::min(r.right(), left + side); ++x)
            best = std::max(best, double(std::abs(shot.pixelColor(x, y).lightnessF() - background.lightnessF())));
    return best;
}

TEST_F(MainWindowChromeTest, EnabledToolbarItemsReadOnTheToolbarWithPicturesAndNoIconTheme)
{
    // A machine without any desktop theme.
    const QString theme = QIcon::themeName();
    QIcon::setThemeName(QString());
    ThreePaneManager *manager = startWithInbox();
    ASSERT_TRUE(manager);
    manager->threadPaneView()->selectRow(1);
    settle();
    for (const char *id : {"getMail", "replyMessage", "forwardMessage", "deleteMessage", "markRead", "markMessageAsJunk"}) {
        SCOPED_TRACE(id);
        QAction *item = toolbarItem(QString::fromLatin1(id));
        ASSERT_TRUE(item);
        EXPECT_TRUE(item->isEnabled());
        EXPECT_FALSE(item->icon().isNull());
        // Drawn in the toolbar's text colour: it stands out from the toolbar, not only on hover.
        EXPECT_GT(contrastOfButton(toolbar(), item), 0.3);
    }
    QIcon::setThemeName(theme);
    // No picture file: no picture, and nothing else breaks.
    shell::setSymbolicIconFoldersForTesting({QDir::tempPath() + QStringLiteral("/no-such-icons")});
    EXPECT_TRUE(shell::toolbarIcon(QStringLiteral("mail-reply-sender"), QPalette()).isNull());
    shell::setSymbolicIconFoldersForTesting({});
}

TEST_F(MainWindowChromeTest, ToolbarFollowsItsOwnWindowWhileALogWindowIsInFrontAndMarkReadsTipFollowsItsTitle)
{
    ThreePaneManager *manager = startWithInbox();
    ASSERT_TRUE(manager);
    manager->threadPaneView()->selectRow(1);
    settle();
    QAction *reply = toolbarItem("replyMessage");
    QAction *markRead = toolbarItem("markRead");
    ASSERT_TRUE(reply && markRead);
    ASSERT_TRUE(reply->isEnabled());
    EXPECT_EQ(markRead->text(), QStringLiteral("Mark As Read"));
    EXPECT_EQ(markRead->toolTip(), QStringLiteral("Mark selected message as read"));

    shell::WindowController *log = delegate->newLogWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(log->window(), tbv::test::kWindowWaitMs));
    ASSERT_EQ(delegate->mainWindowController(), log);
    settle();
    EXPECT_TRUE(reply->isEnabled()) << "the main window's toolbar followed the log window";
    EXPECT_TRUE(toolbarItem("deleteMessage")->isEnabled());
    // Its menus too.
    QAction *forward = shell::findItemWithAction(static_cast<QMainWindow *>(main->window())->menuBar(), "forwardMessage:");
    ASSERT_TRUE(forward);
    EXPECT_TRUE(forward->isEnabled());

    // The selected message is read: the item marks unread and says so in its tip.
    manager->threadPaneView()->selectRow(0);
    ASSERT_TRUE(test::pumpUntil([&] {
        settle();
        return markRead->text() == QStringLiteral("Mark As Unread");
    }));
    EXPECT_EQ(markRead->toolTip(), QStringLiteral("Mark selected message as unread"));
    log->close();
}

// Nobody validates by hand here: the items follow the selection as it changes, a folder change or a
// search emptying it without any focus change.
TEST_F(MainWindowChromeTest, ToolbarAndMenusFollowTheSelectionAsItChanges)
{
    const qint64 empty = newMailbox(-1)->uid();
    ShownFolder work = folder(empty, "Work", "Acct/Work", "Acct");
    g_folders.insert(work.url, work);
    ThreePaneManager *manager = startWithInbox();
    ASSERT_TRUE(manager);
    QAction *reply = toolbarItem("replyMessage");
    QAction *markRead = toolbarItem("markRead");
    ASSERT_TRUE(reply && markRead);
    QAction *replyItem = shell::findItemWithAction(static_cast<QMainWindow *>(main->window())->menuBar(), "replyToMessage:");
    ASSERT_TRUE(replyItem);
    const auto commandsEnabled = [&](bool enabled) {
        return test::pumpUntil([&] {
            for (const char *id : {"replyMessage", "forwardMessage", "deleteMessage", "markRead", "markMessageAsJunk"})
                if (toolbarItem(QString::fromLatin1(id))->isEnabled() != enabled)
                    return false;
            return replyItem->isEnabled() == enabled;
        });
    };
    SummaryTableView *list = manager->threadPaneView();

    list->selectRow(1); // unread
    EXPECT_TRUE(commandsEnabled(true));
    EXPECT_TRUE(test::pumpUntil([&] { return markRead->text() == QStringLiteral("Mark As Read"); }));
    list->selectRow(0); // read
    EXPECT_TRUE(test::pumpUntil([&] { return markRead->text() == QStringLiteral("Mark As Unread"); }));

    // Another folder: nothing is selected, nothing to reply to.
    manager->folderPaneManager()->selectMailboxURLs({work.url});
    EXPECT_TRUE(commandsEnabled(false)) << "the items kept the Inbox's selection";

    // Back, a search that keeps one message selected, then the search cleared.
    manager->folderPaneManager()->selectMailboxURLs({"test://Acct/INBOX"});
    ASSERT_TRUE(waitForOrder(*manager->threadPaneManager()->model()));
    EXPECT_TRUE(commandsEnabled(false));
    QLineEdit *search = main->toolbarDelegate()->searchField();
    search->setText(QStringLiteral("Inbox 2"));
    main->performSearch();
    ASSERT_TRUE(test::pumpUntil([&] { return manager->threadPaneManager()->selectedUids() == QList<qint64>{uids[2]}; }));
    EXPECT_TRUE(commandsEnabled(true));
    search->clear();
    main->performSearch();
    ASSERT_TRUE(test::pumpUntil([&] { return manager->threadPaneManager()->model()->rowCount() == uids.size(); }));
    const bool selected = !manager->threadPaneManager()->selectedUids().isEmpty();
    EXPECT_TRUE(commandsEnabled(selected)) << "selected: " << selected;
    // The key works whenever a message is selected: its item is enabled.
    list->selectRow(3);
    EXPECT_TRUE(commandsEnabled(true));
    EXPECT_EQ(replyItem->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
}

// From the keyboard alone: the list has the focus after start and a ring shows where the focus is;
// Tab goes round the list, the message, the Brain, the folders and the search field (Shift-Tab back); Control-]
// and Control-[ move the selection; the Message menu marks, junks and defers with keys; the Edit
// menu acts on the focused field.
TEST_F(MainWindowChromeTest, TheWindowWorksFromTheKeyboardAlone)
{
    ThreePaneManager *manager = startWithInbox();
    ASSERT_TRUE(manager);
    SummaryTableView *list = manager->threadPaneView();
    QWidget *message = listtest::paneOf(*manager)->focusWidget();
    QWidget *folders = manager->folderPaneManager()->view();
    QLineEdit *search = main->toolbarDelegate()->searchField();
    ASSERT_TRUE(message && folders && search);
    const auto focusIn = [](QWidget *pane) {
        return test::pumpUntil([pane] {
            QWidget *focus = QApplication::focusWidget();
            return focus && (focus == pane || pane->isAncestorOf(focus));
        });
    };
    const auto ringOf = [](QWidget *pane) {
        return pane->findChild<shell::FocusRingOverlay *>(QString(), Qt::FindDirectChildrenOnly);
    };
    EXPECT_TRUE(focusIn(list)) << "the keyboard starts in the list";
    ASSERT_TRUE(ringOf(list) && ringOf(folders));
    EXPECT_TRUE(test::pumpUntil([&] { return ringOf(list)->drawsFocusRing(); }));
    EXPECT_FALSE(ringOf(folders)->drawsFocusRing());
    // The list's ring is seen: drawn in the window's highlight, whatever the list's own palette.
    const QImage ring = ringOf(list)->grab().toImage();
    EXPECT_EQ(ring.pixelColor(0, ring.height() / 2).rgb(), main->window()->palette().color(QPalette::Active, QPalette::Highlight).rgb());
    EXPECT_GT(ring.pixelColor(0, ring.height() / 2).alpha(), 0);

    // The Brain beside the message is in the ring while it shows.
    QWidget *brain = manager->toolboxManager()->toolboxView();
    ASSERT_TRUE(brain && brain->isVisible());
    const QList<QWidget *> order{list, message, brain, folders, search, list};
    for (qsizetype i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(focusIn(order[i])) << "Tab step " << i;
    }
    for (qsizetype i = order.size() - 2; i >= 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_TRUE(focusIn(order[i])) << "Shift-Tab step " << i;
    }
    EXPECT_TRUE(test::pumpUntil([&] { return ringOf(list)->drawsFocusRing() && !ringOf(folders)->drawsFocusRing(); }));

    // Control-] and Control-[ move the one selected row; they never add to the selection.
    // (Set without the keys the test's events leave held.)
    list->selectionModel()->setCurrentIndex(list->model()->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const auto selected = [&] { return manager->threadPaneManager()->selectedRows(); };
    const int down = list->sortAscending() ? 2 : 0; // Next goes the sort's way
    ASSERT_EQ(selected(), QList<int>{1});
    QTest::keyClick(list, Qt::Key_BracketRight, Qt::ControlModifier);
    EXPECT_EQ(selected(), QList<int>{down});
    QTest::keyClick(list, Qt::Key_BracketLeft, Qt::ControlModifier);
    EXPECT_EQ(selected(), QList<int>{1});
    // End and Home go to the last and the first message, and back to where they were.
    QTest::keyClick(list, Qt::Key_End);
    EXPECT_EQ(selected(), QList<int>{list->model()->rowCount() - 1});
    QTest::keyClick(list, Qt::Key_Home);
    EXPECT_EQ(selected(), QList<int>{0});
    list->selectionModel()->setCurrentIndex(list->model()->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    // The Message menu's keys: mark, junk and defer the selection.
    QMenuBar *bar = static_cast<QMainWindow *>(main->window())->menuBar();
    const struct {
        const char *action;
        QKeySequence keys;
    } keyed[] = {{"markMessagesAsReadUnread:", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U)},
                 {"markMessagesAsJunkNotJunk:", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_J)},
                 {"deferMessages:", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D)}};
    QList<qint64> marked, junked;
    int deferredTag = 0;
    manager->markReadUnread = [&](const QList<qint64> &u) { marked = u; };
    manager->markJunkNotJunk = [&](const QList<qint64> &u) { junked = u; };
    manager->deferMessages = [&](const QList<qint64> &, int tag) { deferredTag = tag; };
    for (const auto &k : keyed) {
        SCOPED_TRACE(k.action);
        const QString action = QString::fromLatin1(k.action);
        // The deferral with a key is "Until Tomorrow" (tag -1).
        QAction *item = action == QLatin1String("deferMessages:") ? shell::findItemWithTag(bar, -1)
                                                                  : shell::findItemWithAction(bar, action);
        ASSERT_TRUE(item && shell::ActionRouter::actionOf(item) == action);
        EXPECT_EQ(item->shortcut(), k.keys);
        ASSERT_TRUE(test::pumpUntil([item] { return item->isEnabled(); }));
        QTest::keySequence(main->window(), k.keys);
    }
    EXPECT_EQ(marked, QList<qint64>{uids[3]});
    EXPECT_EQ(junked, QList<qint64>{uids[3]});
    EXPECT_EQ(deferredTag, -1) << "until tomorrow";

    // The Edit menu on the search field: Select All, then Copy has something to copy.
    search->setFocus();
    ASSERT_TRUE(focusIn(search));
    QTest::keyClicks(search, QStringLiteral("Inbox"));
    QAction *selectAll = shell::findItemWithAction(bar, QStringLiteral("selectAll:"));
    QAction *copy = shell::findItemWithAction(bar, QStringLiteral("copy:"));
    ASSERT_TRUE(selectAll && copy);
    search->deselect();
    shell::ActionRouter::shared().validate(copy);
    EXPECT_FALSE(copy->isEnabled()) << "nothing selected to copy";
    ASSERT_TRUE(shell::ActionRouter::shared().validate(selectAll));
    selectAll->trigger();
    EXPECT_EQ(search->selectedText(), QStringLiteral("Inbox"));
    EXPECT_TRUE(shell::ActionRouter::shared().validate(copy));

    // Down in the search field opens its scopes, so the message text can be chosen by keys too.
    auto *scopes = main->window()->findChild<QMenu *>(QStringLiteral("searchScopeMenu"));
    ASSERT_TRUE(scopes);
    QTest::keyClick(search, Qt::Key_Down);
    EXPECT_TRUE(test::pumpUntil([&] { return scopes->isVisible(); }));
    scopes->close();

    // Ctrl+T opens a tab from the search field too (it is no part of the tabs).
    search->setFocus();
    ASSERT_TRUE(focusIn(search));
    QTest::keyClick(search, Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(main->tabCount(), 2);
}

// Enter asks for the selected row as a double click does (the window opens its viewer, as the
// application wires it: openFromList).
TEST_F(MainWindowChromeTest, EnterOnTheSelectedMessageOpensItsViewer)
{
    ThreePaneManager *manager = startWithInbox();
    ASSERT_TRUE(manager);
    SummaryTableView *list = manager->threadPaneView();
    QList<int> asked;
    QObject::connect(list, &SummaryTableView::openRequested, list, [&asked](int row) { asked << row; });
    list->setFocus();
    list->clearSelection();
    QTest::keyClick(list, Qt::Key_Return); // nothing selected: nothing opens
    EXPECT_TRUE(asked.isEmpty());
    list->selectRow(2);
    QTest::keyClick(list, Qt::Key_Return);
    QTest::keyClick(list, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(asked, (QList<int>{2, 2}));
    // Shift+Enter is no request to open.
    QTest::keyClick(list, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(asked.size(), 2);
}

TEST_F(MainWindowChromeTest, CloseKeysCloseTheTabThenTheWindowAndControlWClosesTheLogWindow)
{
    ThreePaneManager *manager = startWithInbox();
    ASSERT_TRUE(manager);
    tabs()->addNewTab();
    ASSERT_EQ(main->tabCount(), 2);
    QWidget *window = main->window();
    // Two tabs: Ctrl+W closes the tab, Ctrl+Shift+W would close the window; from the first press,
    // before any menu was opened or the items were looked at again.
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(main);
    EXPECT_EQ(main->tabCount(), 1);
    EXPECT_FALSE(delegate->windowControllers().isEmpty());
    tabs()->addNewTab();
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(main->tabCount(), 1);
    // The keyboard stays where the user was, in the list of the tab that remains, and does not
    // drop to the folders.
    tabs()->addNewTab();
    ASSERT_EQ(main->tabCount(), 2);
    tabs()->activeThreePaneManager()->threadPaneView()->setFocus();
    ASSERT_TRUE(test::pumpUntil([&] { return QApplication::focusWidget() == tabs()->activeThreePaneManager()->threadPaneView(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_W, Qt::ControlModifier);
    ASSERT_EQ(main->tabCount(), 1);
    EXPECT_TRUE(test::pumpUntil([&] { return QApplication::focusWidget() == tabs()->activeThreePaneManager()->threadPaneView(); }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    // Two tabs: Ctrl+Shift+W closes the window with both, and the last window the application:
    // asked first, and Cancel (as closing it otherwise does) keeps it with its tabs.
    tabs()->addNewTab();
    settle();
    QStringList asked;
    int answer = shell::AlertAlternateReturn;
    shell::Alerts::setHandlerForTesting([&](const shell::AlertRequest &r) {
        asked << r.messageText;
        return answer;
    });
    for (const auto &close : std::initializer_list<std::function<void()>>{
             [&] { QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier); },
             [&] { window->close(); }}) {
        close();
        settle();
        ASSERT_TRUE(main);
        EXPECT_EQ(main->tabCount(), 2);
        EXPECT_TRUE(window->isVisible());
    }
    EXPECT_EQ(asked, QStringList(2, QStringLiteral("Do you want to close this window with its 2 tabs?")));
    answer = shell::AlertDefaultReturn;
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    EXPECT_TRUE(test::pumpUntil([&] { return delegate->windowControllers().isEmpty(); }));
    EXPECT_EQ(asked.size(), 3);
    // One tab: Close Tab is off, and Ctrl+Shift+W closes the window as Ctrl+W does.
    for (const Qt::KeyboardModifiers keys : {Qt::ControlModifier | Qt::ShiftModifier, Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        main = delegate->newViewerWindow();
        ASSERT_TRUE(main);
        ASSERT_EQ(main->tabCount(), 1);
        window = main->window();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, tbv::test::kWindowWaitMs));
        QTest::keyClick(window, Qt::Key_W, keys);
        settle();
        EXPECT_TRUE(test::pumpUntil([&] { return delegate->windowControllers().isEmpty(); })) << int(keys);
    }

    // The log window has no menu of its own: Ctrl+W still closes it.
    shell::WindowController *log = delegate->newLogWindow();
    QPointer<QWidget> logWindow = log->window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(logWindow, tbv::test::kWindowWaitMs));
    // Nor the main menu's Quit: Ctrl+Q there still quits.
    int quits = 0;
    QObject::connect(delegate.get(), &shell::AppDelegate::quitRequested, delegate.get(), [&quits] { ++quits; });
    QTest::keyClick(logWindow, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    QTest::keyClick(logWindow, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(test::pumpUntil([&] { return !logWindow || !logWindow->isVisible(); }));
}

TEST_F(MainWindowChromeTest, AlertsShowTheirTitleAndStepAsideOfEachOther)
{
    ThreePaneManager *manager = startWithInbox();
    ASSERT_TRUE(manager);
    shell::Alerts::show({QStringLiteral("Account \"Work\": the server refused the connection"),
                         QStringLiteral("Check the server name."), QString(), QString()});
    shell::Alerts::show({QStringLiteral("Account \"Home\": the server refused the connection"),
                         QStringLiteral("Check the server name."), QString(), QString()});
    QList<QMessageBox *> boxes;
    ASSERT_TRUE(test::pumpUntil([&] {
        boxes.clear();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                boxes << box;
        return boxes.size() == 2;
    }));
    for (QMessageBox *box : boxes) {
        EXPECT_GE(box->width(), 420);
        EXPECT_EQ(box->windowTitle(), QGuiApplication::applicationDisplayName());
        EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(box->windowTitle()) + 100);
    }
    EXPECT_NE(boxes[0]->pos(), boxes[1]->pos());
    EXPECT_GE((boxes[0]->pos() - boxes[1]->pos()).manhattanLength(), 28);
    for (QMessageBox *box : boxes)
        box->close();
}

TEST_F(MainWindowChromeTest, HelpItemsAnswerWithTheGuideAndTheUpdateNote)
{
    ThreePaneManager *manager = startWithInbox();
    ASSERT_TRUE(manager);
    QList<shell::AlertRequest> alerts;
    shell::Alerts::setHandlerForTesting([&alerts](const shell::AlertRequest &r) {
        alerts << r;
        return int(shell::AlertDefaultReturn);
    });
    auto *bar = static_cast<QMainWindow *>(main->window())->menuBar();
    for (const char *action : {"launchHelpPage:", "launchBetaPage:", "updateSoftware:"}) {
        QAction *item = shell::findItemWithAction(bar, QString::fromLatin1(action));
        ASSERT_TRUE(item) << action;
        EXPECT_TRUE(shell::ActionRouter::shared().validate(item)) << action;
    }
    shell::findItemWithAction(bar, "launchHelpPage:")->trigger();
    QTextBrowser *help = nullptr;
    ASSERT_TRUE(test::pumpUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("HelpWindow") && w->isVisible())
                help = qobject_cast<QTextBrowser *>(w);
        return help != nullptr;
    }));
    EXPECT_TRUE(help->toPlainText().contains(QStringLiteral("Get Mail")));
    help->close();
    shell::findItemWithAction(bar, "updateSoftware:")->trigger();
    ASSERT_EQ(alerts.size(), 1);
    // No claim about how this copy was installed: a build from source has no package manager.
    EXPECT_TRUE(alerts.first().informativeText.contains(QStringLiteral("no update feed built in")))
        << alerts.first().informativeText.toStdString();
    EXPECT_FALSE(alerts.first().informativeText.contains(QStringLiteral("package manager")));
}

} // namespace
