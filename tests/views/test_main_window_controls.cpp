// The main window's menus and frames: validating the menus with many messages selected reads no
// message, Next and Previous in the Message menu and the toolbar, and new viewer windows cascading
// 20 points lower and right. Folders come from a stand-in folder pane over a real messages.db.
#include "DelegateTestSupport.h"
#include "ListTestSupport.h"
#include "support/ConfigPanelRuns.h"

#include "database/Transaction.h"
#include "models/Controllers.h"
#include "platform/Geometry.h"
#include "platform/UserDefaults.h"
#include "shell/ActionRouter.h"
#include "shell/AppDelegate.h"
#include "shell/MainMenu.h"
#include "shell/ViewerWindowManager.h"
#include "shell/PolishedWindow.h"
#include "views/list/SummaryTableHeaderView.h"
#include "views/list/SummaryTableView.h"
#include "views/list/ThreadPaneConfigView.h"
#include "views/list/ThreadPaneManager.h"
#include "core/ModelNotifications.h"
#include "platform/NotificationCenter.h"
#include "views/main/AccountWizardPlace.h"
#include "views/main/FolderPane.h"
#include "views/main/MainWindowContent.h"
#include "views/main/ThreePaneManager.h"
#include "views/main/ThreePaneTabView.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QSlider>
#include <QMenu>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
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

// Each test starts from one inbox of 2000 messages and a delegate that startWithInbox() builds
// over it. SetUp() only prepares the data and the factories, so a test can still choose what
// happens before the application starts. The tests then drive the window through `main` and the
// pane managers it leads to.
class MainWindowControlsTest : public ListStoreTest {
protected:
    void SetUp() override
    {
        ListStoreTest::SetUp();
        inbox = newMailbox(-1)->uid();
        {
            // One transaction holds all 2000 inserts, and the inner scope ends it before the
            // folder is described. The number passed rises by one with each message, so no two
            // messages tie in it and the list's order is definite.
            Transaction transaction(db);
            for (int i = 0; i < 2000; ++i)
                uids << addMessage(inbox, QStringLiteral("a%1@example.org").arg(i), QStringLiteral("Inbox %1").arg(i),
                                   1700000000 + i, 1);
            ASSERT_TRUE(transaction.commit());
        }
        // The folder table is shared by every test using this support code, so what an earlier
        // test registered is cleared first. The count comes from the messages really added.
        g_folders.clear();
        ShownFolder a = folder(inbox, "INBOX", "Acct/INBOX", "Acct");
        a.messageCount = int(uids.size());
        g_folders.insert(a.url, a);
        setFolderPaneFactory(&listtest::makeListPane);
        ThreePaneManager::setDefaultFolderResolver(&listtest::resolveListFolders);
        // startWithInbox() casts the window's content to ThreePaneTabView without a null check, so
        // this factory has to be in place before the delegate starts.
        shell::ViewerWindowManager::setContentFactory(
            [](shell::ViewerWindowManager *) -> shell::ViewerContent * { return new ThreePaneTabView; });
    }
    void TearDown() override
    {
        // The delegate goes first, while the content factory, the shared controllers and the
        // database it was started over are still there. `main` must not be used after this.
        delegate.reset();
        shell::ViewerWindowManager::setContentFactory({});
        releaseSharedControllers();
        ListStoreTest::TearDown();
    }
    // A delegate with one viewer window showing the inbox, active.
    ThreePaneManager *startWithInbox()
    {
        // The standard defaults are shared between tests, so these keys are removed before start()
        // can see what an earlier test left in them.
        UserDefaults &defaults = UserDefaults::standard();
        defaults.remove("openWindows");
        defaults.remove("LastActiveViewerWindowDefaults");
        // The cases expect the first start's layout, whatever layout a case before chose.
        defaults.remove("PreferredWindowLayout");
        shell::AppDelegate::Options options;
        options.showSplash = false;
        delegate = std::make_unique<shell::AppDelegate>(defaults, options);
        wireDelegateToViews(*delegate, defaults);
        delegate->start();
        // The cast gives null for any other kind of controller. Each failure here returns nullptr
        // instead of asserting, because an ASSERT cannot be used in a function that returns a
        // value; the tests assert on the result.
        main = qobject_cast<shell::ViewerWindowManager *>(delegate->mainWindowController());
        if (!main)
            return nullptr;
        main->window()->show();
        main->window()->activateWindow();
        if (!QTest::qWaitForWindowActive(main->window(), tbv::test::kWindowWaitMs))
            return nullptr;
        ThreePaneManager *manager = dynamic_cast<ThreePaneTabView *>(main->content())->activeThreePaneManager();
        manager->folderPaneManager()->selectMailboxURLs({"test://Acct/INBOX"});
        // Choosing the folder does not mean its rows are there yet. Waiting for the order lets
        // callers select rows or ask for uidAt() straight away.
        return waitForOrder(*manager->threadPaneManager()->model()) ? manager : nullptr;
    }
    // Finds the menu by its tag, so the title's wording does not matter; entries without a submenu
    // are passed over. It needs `main`, so startWithInbox() must have succeeded, and it returns
    // nullptr if no menu has the tag.
    QMenu *messagesMenu() const
    {
        for (QAction *item : static_cast<QMainWindow *>(main->window())->menuBar()->actions())
            if (item->menu() && shell::parentTagOf(item->menu()) == shell::kMessagesMenuTag)
                return item->menu();
        return nullptr;
    }

    qint64 inbox = 0;
    // In the order the messages were added, which is the reverse of the rows in a newest-first
    // list.
    QList<qint64> uids;
    std::unique_ptr<shell::AppDelegate> delegate;
    // Not owned: it is the delegate's main window controller, null until startWithInbox() sets it.
    shell::ViewerWindowManager *main = nullptr;
};

// Looks only at the menu's own items, not into submenus, and compares the whole action name, so
// the trailing colon counts. Returns nullptr when nothing matches.
QAction *itemOf(QMenu *menu, const QString &action)
{
    for (QAction *item : menu->actions())
        if (shell::ActionRouter::actionOf(item) == action)
            return item;
    return nullptr;
}

TEST_F(MainWindowControlsTest, ValidatingMenusWithThousandsSelectedReadsNoMessage)
{
    ThreePaneManager *manager = startWithInbox();
    ASSERT_TRUE(manager);
    int fullReads = 0;
    shell::AppDelegate *d = delegate.get();
    // The replacement source still returns the real selection and merely counts how often it is
    // asked, so validation would get correct answers even if it did read the messages.
    delegate->setSelectionSource([&fullReads, d] {
        ++fullReads;
        return activeListSelection(*d);
    });
    SummaryTableView *list = manager->threadPaneView();
    list->selectAll();
    ThreadPaneManager *pane = manager->threadPaneManager();
    ASSERT_EQ(pane->selectedUids().size(), 2000);
    // Taken after selectAll(), so that only summaries built by the validations below are counted.
    const int builds = pane->selectionSummaryBuilds();

    QMenu *menu = messagesMenu();
    ASSERT_TRUE(menu);
    // Three rounds, each validating on opening and once more through the router, may add one
    // summary build in total: the first builds it and the rest reuse it while the selection stays
    // the same.
    for (int opening = 0; opening < 3; ++opening) {
        emit menu->aboutToShow();
        shell::ActionRouter::shared().validateAll();
    }
    EXPECT_EQ(fullReads, 0) << "validation read the selected messages";
    EXPECT_EQ(pane->selectionSummaryBuilds(), builds + 1);
    // The same answers the messages themselves give: many selected.
    EXPECT_EQ(itemOf(menu, "deleteMessage:")->text(), QStringLiteral("Delete Messages"));
    EXPECT_TRUE(itemOf(menu, "deleteMessage:")->isEnabled());
    EXPECT_TRUE(itemOf(menu, "replyToMessage:")->isEnabled());
    EXPECT_FALSE(itemOf(menu, "forwardMessage:")->isEnabled());
    // This calls activeListSelection() directly, past the counting source, to compare the cheap
    // summary with a full read.
    EXPECT_EQ(delegate->selectionSummary().messageCount, int(activeListSelection(*delegate).messages.size()));

    // A changed selection must replace the kept summary: with one message the title turns singular
    // and Forward becomes available, and with none Reply and Delete are disabled.
    list->selectRow(3);
    emit menu->aboutToShow();
    EXPECT_EQ(itemOf(menu, "deleteMessage:")->text(), QStringLiteral("Delete Message"));
    EXPECT_TRUE(itemOf(menu, "forwardMessage:")->isEnabled());
    list->clearSelection();
    emit menu->aboutToShow();
    EXPECT_FALSE(itemOf(menu, "replyToMessage:")->isEnabled());
    EXPECT_FALSE(itemOf(menu, "deleteMessage:")->isEnabled());
}

TEST_F(MainWindowControlsTest, NextAndPreviousFromTheMessageMenuAndTheToolbar)
{
    ThreePaneManager *manager = startWithInbox();
    ASSERT_TRUE(manager);
    SummaryTableView *list = manager->threadPaneView();
    ThreadPaneManager *pane = manager->threadPaneManager();
    MessageListModel *model = pane->model();
    QMenu *menu = messagesMenu();
    ASSERT_TRUE(menu);
    QAction *next = itemOf(menu, "selectNextMessage:");
    QAction *previous = itemOf(menu, "selectPreviousMessage:");
    ASSERT_TRUE(next && previous);
    EXPECT_EQ(next->text(), QStringLiteral("Next Message"));
    // Newest first: Next goes up the list, Previous down.
    list->selectRow(5);
    // Opening the menu validates its items. This has to come before trigger(), which does nothing
    // on a disabled QAction.
    emit menu->aboutToShow();
    ASSERT_TRUE(next->isEnabled());
    next->trigger();
    EXPECT_EQ(pane->selectedUids(), QList<qint64>{model->uidAt(4)});
    // From row 4, two steps down lead through row 5 to row 6.
    previous->trigger();
    previous->trigger();
    EXPECT_EQ(pane->selectedUids(), QList<qint64>{model->uidAt(6)});
    // The toolbar's items name the same moves.
    QAction *toolbarNext = nullptr;
    // Toolbar actions carry the name without the colon, so the menu's "selectNextMessage:" is not
    // picked up by this search.
    for (QAction *item : main->window()->findChildren<QAction *>())
        if (shell::ActionRouter::actionOf(item) == QLatin1String("selectNextMessage"))
            toolbarNext = item;
    ASSERT_TRUE(toolbarNext);
    // Triggered through the router this time, moving from row 6 up to row 5.
    shell::ActionRouter::shared().trigger(toolbarNext);
    EXPECT_EQ(pane->selectedUids(), QList<qint64>{model->uidAt(5)});
}

TEST(ViewerCascade, StepsTwentyAndWrapsAtTheScreenEdges)
{
    // In these rectangles y grows upward and names the bottom edge, so a step down lowers it: 500
    // becomes 480. A window 600 high touches the top of this screen at y 800 - 600 = 200.
    const QRectF screen(0, 0, 1280, 800);
    // A window 800 wide has 1280 - 800 = 480 points of room, so 480 + 20 passes the right edge. In
    // the third case 10 - 20 falls below 0, and only y is reset. At 1200 wide the room is 80, so
    // the step is 8 on both axes.
    const struct {
        QRectF from, to;
    } cases[] = {
        {{100, 500, 800, 600}, {120, 480, 800, 600}},
        {{480, 500, 800, 600}, {0, 200, 800, 600}},  // past the right edge: x 0, top of the screen
        {{100, 10, 800, 600}, {120, 200, 800, 600}}, // below the bottom: top of the screen
        {{10, 500, 1200, 200}, {18, 492, 1200, 200}}, // narrow screen: a tenth of the room left
    };
    for (const auto &c : cases)
        EXPECT_EQ(cascadeFrame(c.from, screen), c.to) << c.from.x() << "," << c.from.y();
}

TEST_F(MainWindowControlsTest, NewViewerWindowOpensTwentyLowerAndRight)
{
    ASSERT_TRUE(startWithInbox());
    const QRect area = main->window()->screen()->availableGeometry();
    // Half the screen's size and 40 points in from its corner leaves room for the step, so neither
    // edge makes the new window wrap.
    main->window()->setGeometry(QRect(area.x() + 40, area.y() + 40, area.width() / 2, area.height() / 2));
    const QRect before = main->window()->geometry();
    std::unique_ptr<shell::ViewerWindowManager> second(
        shell::ViewerWindowManager::openNewViewerWindow(UserDefaults::standard(), main));
    const QRect after = second->window()->geometry();
    // Widget coordinates grow downward, so here "lower" is +20, unlike in the rectangles given to
    // cascadeFrame().
    EXPECT_EQ(after.topLeft() - before.topLeft(), QPoint(20, 20));
    EXPECT_EQ(after.size(), before.size());
}

TEST_F(MainWindowControlsTest, ConfigButtonUnfoldsThePanelOverTheDimmedWindow)
{
    ThreePaneManager *manager = startWithInbox();
    ASSERT_TRUE(manager);
    SummaryTableView *list = manager->threadPaneView();
    auto *window = qobject_cast<shell::PolishedWindow *>(main->window());
    ASSERT_TRUE(window);
    // The change of style is animated; stepping it to the end by hand settles the layout before
    // the button's position is read.
    list->setLayoutStyle(StandardStyle);
    while (list->animating())
        list->animateOneStep();

    // The header's button opens the panel.
    shell::ConfigWindowController *panel = list->configWindowController();
    // repaint() draws at once, where update() would wait for the event loop, so the button's
    // rectangle is read from a header already drawn.
    list->summaryHeader()->repaint();
    const QPoint button = list->summaryHeader()->configOpenImageRect().center().toPoint();
    paneltest::checkPanelRuns(panel, window, [&] {
        QTest::mouseClick(list->summaryHeader()->viewport(), Qt::LeftButton, {}, button);
    });

    // Open, its top-right corner is that of the window's content.
    auto timers = std::make_shared<paneltest::SteppedTimers>();
    // Set before the panel opens, so that runToEnd() can step the opening here, and the closing
    // further down, without waiting on real time.
    panel->setTimerScheduler(timers);
    list->openConfigWindow();
    paneltest::runToEnd(*timers, panel, window);
    const QWidget *content = window->centralWidget();
    // Position plus width gives the edge just past the last pixel on both sides of the comparison;
    // QRect::right() would be one less.
    EXPECT_EQ(panel->window()->pos() + QPoint(panel->window()->width(), 0),
              content->mapToGlobal(QPoint(content->width(), 0)));
    panel->configView()->grab().save(tbv::test::artifactPath(u"/message-list-config-panel.png"));

    // The panel's controls: two summary lines switch the list to its summary style; a column box
    // writes the current style's set.
    auto *view = qobject_cast<ThreadPaneConfigView *>(panel->configView());
    ASSERT_TRUE(view);
    view->linesSlider()->setValue(2);
    EXPECT_EQ(list->layoutStyle(), SummaryStyle);
    while (list->animating())
        list->animateOneStep();
    view->update();
    QList<QCheckBox *> boxes = view->columnBoxes();
    ASSERT_FALSE(boxes.isEmpty());
    QCheckBox *first = boxes.first();
    // Noted before the click, so the test holds whether the column starts shown or hidden.
    const bool wasActive = first->isChecked();
    first->click();
    const QVariantList set = UserDefaults::standard().array(QStringLiteral("SummaryColumns"));
    // The box's tag is the column's index in the stored array.
    EXPECT_EQ(set.value(first->property("tbvColumnTag").toInt()).toMap().value("active").toBool(), !wasActive);

    QTest::keyClick(panel->window(), Qt::Key_Escape);
    paneltest::runToEnd(*timers, panel, window);
    EXPECT_FALSE(panel->isOpen());
    EXPECT_FALSE(window->disablerWindow());
}

TEST_F(MainWindowControlsTest, WithoutAnAccountTheWizardsPlaceSaysHowToAddOneInsideTheFrame)
{
    // The answer is set just for the construction and cleared right after, so it does not reach
    // managers made by later tests.
    ThreePaneManager::setDefaultHasAccounts([] { return false; });
    auto manager = std::make_unique<ThreePaneManager>();
    ThreePaneManager::setDefaultHasAccounts({});
    QWidget *view = manager->threePaneView();
    view->resize(900, 600);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view, tbv::test::kWindowWaitMs));
    auto *wizard = qobject_cast<AccountWizardPlace *>(manager->accountWizard());
    ASSERT_TRUE(wizard);
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_TRUE(wizard->text().contains(QStringLiteral("--add-account")));
    EXPECT_FALSE(manager->threadPaneView()->isVisible());
    EXPECT_TRUE(manager->folderPaneManager()->view()->isVisible()) << "the folder pane stays";
    // It keeps its place through a change of layout.
    manager->setCurrentLayout(2);
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_FALSE(manager->threadPaneView()->isVisible());
    manager->setCurrentLayout(0);
    const QImage shot = view->grab().toImage();
    shot.save(tbv::test::artifactPath(u"/account-wizard-place.png"));
    // A one-point frame around the three panes.
    EXPECT_EQ(shot.pixelColor(0, shot.height() / 2), QColor(128, 128, 128));
    // The last pixel row is height() - 1; together with the left edge's middle this samples two
    // sides of the frame.
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() - 1), QColor(128, 128, 128));
    // An account added finishes it: the list and the message come back, and the keyboard starts in
    // the list, wherever the wizard's place had left it.
    view->activateWindow();
    // hasFocus() is true only in an active window, so the check for the list's focus below depends
    // on this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view, tbv::test::kWindowWaitMs));
    // Focus is put in the folder pane on purpose, so that finding it in the list afterwards shows
    // that the added account moved it.
    manager->folderPaneManager()->view()->setFocus();
    NotificationCenter::defaultCenter().post(QLatin1String(kMailAccountsControllerDidAddMailAccount), nullptr);
    ASSERT_TRUE(test::pumpUntil([&] { return manager->accountWizard() == nullptr; }));
    EXPECT_TRUE(manager->threadPaneView()->isVisible());
    EXPECT_TRUE(test::pumpUntil([&] { return manager->threadPaneView()->hasFocus(); }));

    // With an account, no wizard.
    ThreePaneManager::setDefaultHasAccounts([] { return true; });
    ThreePaneManager other;
    ThreePaneManager::setDefaultHasAccounts({});
    EXPECT_EQ(other.accountWizard(), nullptr);
}

} // namespace
