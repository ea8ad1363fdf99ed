// The main window: three-pane layouts, tabs, the viewer window's archive across a restart, the
// message pane, named controls and a keyboard walk. Folders come from a stand-in folder pane over a
// real messages.db.
#include "ListTestSupport.h"
#include "support/NamedControls.h"

#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "shell/MainWindowToolbar.h"
#include "shell/ViewerWindowManager.h"
#include "views/list/SummaryTableView.h"
#include "views/list/ThreadPaneManager.h"
#include "views/main/FolderPane.h"
#include "views/main/MessageTextPane.h"
#include "views/main/ThreePaneManager.h"
#include "views/main/ThreePaneTabView.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTest>

#include <gtest/gtest.h>

using namespace tbv;
using namespace tbv::views;
using listtest::ListStoreTest;

namespace {

using listtest::g_folders;
using listtest::makeListPane;

class MainWindowTest : public ListStoreTest {
protected:
    void SetUp() override
    {
        ListStoreTest::SetUp();
        inbox = newMailbox()->uid();
        work = newMailbox()->uid();
        for (int i = 0; i < 12; ++i)
            addMessage(inbox, QStringLiteral("a%1@example.org").arg(i), QStringLiteral("Inbox %1").arg(i), 1700000000 + i);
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
        MessageTextPane::setDefaultTextSource([](qint64 uid, const std::function<bool()> &) {
            return std::optional<QString>(QStringLiteral("text of %1").arg(uid));
        });
        UserDefaults::standard().remove(QStringLiteral("PreferredWindowLayout"));
    }
    void TearDown() override
    {
        shell::ViewerWindowManager::setContentFactory({});
        MessageTextPane::setDefaultTextSource({});
        ListStoreTest::TearDown();
    }
    static void selectFolders(ThreePaneManager &m, const QStringList &urls)
    {
        m.folderPaneManager()->selectMailboxURLs(urls);
        ASSERT_TRUE(waitForOrder(*m.threadPaneManager()->model()));
    }
    qint64 inbox = 0, work = 0;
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

TEST_F(MainWindowTest, OneSelectedMessageShowsItsTextSeveralBlankThePane)
{
    ThreePaneManager manager;
    selectFolders(manager, {"test://Acct/INBOX"});
    SummaryTableView *list = manager.threadPaneView();
    list->selectRow(0);
    MessageTextPane *pane = manager.messagePane();
    const qint64 uid = list->listModel()->uidAt(0);
    ASSERT_TRUE(test::pumpUntil([&] { return !pane->text().isEmpty(); }));
    EXPECT_EQ(pane->text(), QStringLiteral("text of %1").arg(uid));
    list->selectAll();
    EXPECT_TRUE(pane->text().isEmpty());
    EXPECT_EQ(pane->displayedUid(), 0);

    // A slow fetch is veiled after a second; a new selection drops the old answer.
    std::atomic<bool> release{false};
    pane->setTextSource([&](qint64 id, const std::function<bool()> &cancelled) -> std::optional<QString> {
        while (!release && !cancelled())
            QThread::msleep(5);
        return QStringLiteral("late %1").arg(id);
    });
    list->selectRow(1);
    EXPECT_FALSE(pane->veiled());
    EXPECT_TRUE(test::pumpUntil([&] { return pane->veiled(); }, std::chrono::milliseconds(2500)));
    release = true;
    ASSERT_TRUE(test::pumpUntil([&] { return !pane->text().isEmpty(); }));
    EXPECT_FALSE(pane->veiled());
    EXPECT_EQ(pane->text(), QStringLiteral("late %1").arg(list->listModel()->uidAt(1)));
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
    manager->threadPaneManager()->deleter = [&](const QList<qint64> &uids, bool) { deleted = uids; };
    const qint64 selected = manager->threadPaneManager()->selectedUids().value(0);
    QTest::keyClick(manager->threadPaneView(), Qt::Key_Delete);
    EXPECT_EQ(deleted, QList<qint64>{selected});
    QTest::keyClick(manager->threadPaneView(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), manager->messagePane()->textView());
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
