// The application delegate's windows, the main menu's validation through the router, the toolbar,
// the log window, the badge, and what a person sees of the viewer window.
#include "app/CompositionRoot.h"
#include "models/AccountSessionLink.h"
#include "platform/KeyEquivalent.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "shell/Alerts.h"
#include "shell/AppDelegate.h"
#include "shell/ColumnsMenu.h"
#include "shell/DeleteRequests.h"
#include "shell/DockIconManager.h"
#include "shell/DocumentController.h"
#include "shell/HelpWindow.h"
#include "shell/LogWindowManager.h"
#include "shell/MainMenu.h"
#include "shell/MainWindowToolbar.h"
#include "shell/MessagePrinter.h"
#include "shell/SoftwareUpdater.h"
#include "shell/ViewerWindowManager.h"
#include "support/EventLoop.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTextBrowser>
#include <QWindow>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QToolBar>

#include <gtest/gtest.h>
#include "support/TestPaths.h"

using namespace tbv;
using namespace tbv::shell;

namespace {

// Exercises the application delegate in the test process, with its outside inputs replaced by
// closures and its defaults kept in a temporary folder. A test makes a delegate, usually calls
// start() to restore the windows named in the defaults, then sends menu items through the shared
// ActionRouter, which validates or performs them. Results are read back from the open documents,
// the defaults, posted notifications or a recording session provider. Closures mostly capture the
// test's locals by reference, so changing a local changes the next answer without installing the
// closure again. DocumentController, Alerts and ActionRouter are shared by the whole process, so
// what a test leaves in them reaches the next one.
class ShellWindows : public ::testing::Test {
protected:
    // The delegate goes first, then the compose windows, which belong to the shared
    // DocumentController and outlive it. The alert handler is emptied because the tests' handlers
    // capture locals that no longer exist by now.
    void TearDown() override
    {
        delegate.reset();
        DocumentController::shared().closeAllDocuments();
        Alerts::setHandlerForTesting({});
    }
    // Leaves start() to the caller, so sources can be set before it. The new delegate is built
    // before the old one is destroyed; a test that needs the old windows gone first resets the
    // delegate itself. Delegates made in one test share the defaults, so a later one reads what an
    // earlier one saved.
    AppDelegate &makeDelegate(bool splash = false)
    {
        AppDelegate::Options options;
        options.showSplash = splash;
        delegate = std::make_unique<AppDelegate>(defaults, options);
        return *delegate;
    }
    // Uids count up from 100 and server uids from 1, so messages(2) gives uids 100 and 101, the
    // numbers the requests and documents are compared with. An n of 0 gives an empty selection.
    QList<SelectedMessage> messages(int n)
    {
        QList<SelectedMessage> list;
        for (int i = 0; i < n; ++i) {
            SelectedMessage m;
            m.uid = 100 + i;
            m.remoteUid = 1 + i;
            m.accountID = 3;
            list << m;
        }
        return list;
    }
    // Finds the item by its action name, colon included, in this viewer's own menu bar. The cast
    // is unchecked, so the viewer's window must be a QMainWindow.
    QAction *item(ViewerWindowManager *viewer, const char *action)
    {
        return findItemWithAction(static_cast<QMainWindow *>(viewer->window())->menuBar(), QLatin1String(action));
    }

    // The order of these members matters: the defaults take their path from the folder, so the
    // folder has to be initialised first and destroyed last.
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.plist"))};
    std::unique_ptr<AppDelegate> delegate;
};

// Every case writes its own openWindows value and starts a fresh delegate on it. When nothing
// usable is stored one viewer opens, and an unknown class costs only its own window, not those
// beside it.
TEST_F(ShellWindows, RestoreTable)
{
    const QVariantMap viewer{{"class", "ViewerWindowManager"}, {"windowNibName", "ViewerWindow"}};
    const QVariantMap log{{"class", "LogWindowManager"}, {"windowNibName", "LogWindow"}};
    // The row without a class names the nib LogWindow and still expects a viewer, so the nib name
    // alone does not decide which window is made.
    struct Case {
        const char *name;
        QVariant openWindows;
        QStringList classes; // in any order
    } cases[] = {
        {"missing", QVariant(), {"ViewerWindowManager"}},
        {"empty", QVariantMap(), {"ViewerWindowManager"}},
        {"unknown class skipped", QVariantMap{{"window0", QVariantMap{{"class", "GoneController"}, {"windowNibName", "X"}}},
                                              {"window1", log}}, {"LogWindowManager"}},
        {"no class: a viewer", QVariantMap{{"window0", QVariantMap{{"windowNibName", "LogWindow"}}}}, {"ViewerWindowManager"}},
        {"two viewers and a log", QVariantMap{{"window0", viewer}, {"window1", log}, {"window2", viewer}},
         {"LogWindowManager", "ViewerWindowManager", "ViewerWindowManager"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        defaults.setObject(QStringLiteral("openWindows"), c.openWindows);
        makeDelegate().start();
        QStringList classes;
        for (WindowController *w : delegate->windowControllers()) {
            classes << w->className();
            EXPECT_TRUE(w->window()->isVisible());
        }
        // The order of the controllers is not what this table tests. Both sides are compared in
        // alphabetical order, which is why the expected lists put LogWindowManager first.
        classes.sort();
        EXPECT_EQ(classes, c.classes);
        // Destroyed here rather than by the next makeDelegate(), which would build the new
        // delegate while this case's windows still exist.
        delegate.reset();
    }
}

TEST_F(ShellWindows, AnAlertRaisedBeforeTheMainWindowEndsInFrontOfIt)
{
    Alerts::show({QStringLiteral("The server refused the login"), QStringLiteral("Check the password."), QString(),
                  QString()});
    // A guarded pointer, because events are pumped below and the box could be deleted meanwhile;
    // it then reads as null and the wait fails instead of touching freed memory.
    QPointer<QMessageBox> box;
    // The box is not handed back here by show(), so it is looked up among the visible top-level
    // widgets.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible())
            box = b;
    ASSERT_TRUE(box);
    makeDelegate().start();
    ASSERT_EQ(delegate->windowControllers().size(), 1);
    QWidget *main = delegate->windowControllers().first()->window();
    // Being active is not enough: the box must also have the main window as its transient parent,
    // which is what keeps it in front afterwards. Window handles can be null until the native
    // windows exist, hence the checks before they are used.
    ASSERT_TRUE(test::pumpUntil([&] {
        return box && box->windowHandle() && box->windowHandle()->transientParent() == main->windowHandle() &&
               QApplication::activeWindow() == box;
    }));
    box->close();
}

TEST_F(ShellWindows, RestoredWindowsComeBackInFrontOfTheMainWindowAndWhollyOnScreen)
{
    // Saved front to back: a log window in front of the viewer, its frame mostly below the screen.
    const QVariantMap viewer{{"class", "ViewerWindowManager"}, {"windowNibName", "ViewerWindow"}};
    // The frame's y counts upwards from the bottom of the screen: with an origin of -300 and a
    // height of 360 only the top 60 units would show.
    const QVariantMap log{{"class", "LogWindowManager"}, {"windowNibName", "LogWindow"},
                          {"windowFrame", "{{100, -300}, {560, 360}}"}};
    defaults.setObject(QStringLiteral("openWindows"), QVariantMap{{"window0", log}, {"window1", viewer}});
    makeDelegate().start();
    WindowController *main = nullptr, *logWindow = nullptr;
    // The two controllers are told apart by class, since their order in the list is not what is
    // tested; whatever is not the log window is taken as the main one.
    for (WindowController *w : delegate->windowControllers())
        (w->className() == QLatin1String("LogWindowManager") ? logWindow : main) = w;
    ASSERT_TRUE(main && logWindow);
    // window0 is the frontmost saved window, so the log window and not the viewer has to end up
    // active.
    EXPECT_TRUE(QTest::qWaitForWindowActive(logWindow->window(), tbv::test::kWindowWaitMs));
    const QRect area = logWindow->window()->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(logWindow->window()->geometry())) << logWindow->window()->geometry().y();
    // Help opens over the main window, wholly on the screen, even when that window reaches the bottom.
    main->window()->setGeometry(QRect(area.left() + 40, area.bottom() - 150, 500, 140));
    // The log window was active until now. The main window must have become active before Help is
    // asked for, as Help is to open over it. Its last row lies at bottom - 150 + 139 = bottom -
    // 11, so there is hardly any room below.
    main->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main->window(), tbv::test::kWindowWaitMs));
    QPointer<QTextBrowser> help = HelpWindow::show(QString());
    ASSERT_TRUE(help);
    EXPECT_TRUE(area.contains(help->geometry())) << help->geometry().y() << " " << help->geometry().height();
    help->close();
}

// Three windows are open when the state is saved, and two entries are expected. The saved state is
// checked against the live windows first, then by restoring it in a second delegate.
TEST_F(ShellWindows, SavingRecordsWindowsFrontToBackAndSkipsComposeWindows)
{
    makeDelegate().start(); // first run: one viewer
    ASSERT_EQ(delegate->windowControllers().size(), 1);
    ViewerWindowManager *back = qobject_cast<ViewerWindowManager *>(delegate->windowControllers().first());
    // A window that fits on the screen, so the cascade does not wrap to the screen's top left.
    const QRect area = back->window()->screen()->availableGeometry();
    // Half the screen's size at an offset of 40 leaves room for the next window to open further
    // down and to the right without leaving the screen.
    back->window()->setGeometry(QRect(area.topLeft() + QPoint(40, 40), area.size() / 2));
    ViewerWindowManager *front = delegate->newViewerWindow();
    // A new window opens below and right of the front one, as one sees it.
    EXPECT_GT(front->window()->geometry().top(), back->window()->geometry().top());
    EXPECT_GT(front->window()->geometry().left(), back->window()->geometry().left());
    delegate->openComposeWindow(ComposeTypeNew, {});
    ASSERT_EQ(DocumentController::shared().documents().size(), 1u);
    // The compose window opens over the window it came from, wholly on the screen.
    const QRect compose = DocumentController::shared().documents().front()->window()->geometry();
    EXPECT_TRUE(area.contains(compose)) << compose.x() << "," << compose.y();
    // Either centre will do: a compose window that has to be kept on the screen need not cover the
    // middle of the window it came from.
    EXPECT_TRUE(compose.contains(front->window()->geometry().center()) || compose.contains(area.center()));

    delegate->saveOpenWindows();
    const QVariantMap open = defaults.dictionary(QStringLiteral("openWindows"));
    // The compose window has no key of its own and leaves no gap in the numbering.
    EXPECT_EQ(open.keys(), (QStringList{"window0", "window1"}));
    EXPECT_EQ(open["window0"].toMap()["windowFrame"], front->dictionaryForArchiving()["windowFrame"]);
    EXPECT_EQ(open["window1"].toMap()["windowFrame"], back->dictionaryForArchiving()["windowFrame"]);
    // Without this the two checks above would also pass with front and back swapped, if both
    // windows had the same frame.
    EXPECT_NE(open["window0"].toMap()["windowFrame"], open["window1"].toMap()["windowFrame"]);

    // The stored frame comes back where it was.
    const QRect frame = front->window()->geometry();
    // The frame was copied out above, because this destroys the window it came from. The second
    // delegate knows the windows only through the defaults written by saveOpenWindows().
    delegate.reset();
    makeDelegate().start();
    QList<QRect> frames;
    for (WindowController *w : delegate->windowControllers())
        frames << w->window()->geometry();
    EXPECT_TRUE(frames.contains(frame));
}

// Calls the splash's tick directly instead of waiting for real time; a later test covers the
// timing with a clock of its own.
TEST_F(ShellWindows, SplashFadesOutOnThe41stTickAndFinishesLoadingOnce)
{
    makeDelegate(true).start();
    int ticks = 0;
    // The call in the condition is the tick itself and returns true on the one that ends the
    // splash. That one is not counted, so 40 counted ticks mean 41 calls. The bound of 100 ends
    // the loop if the splash never finishes.
    while (!delegate->splashScreenTimer() && ticks < 100)
        ++ticks;
    EXPECT_EQ(ticks + 1, 41);
    EXPECT_LE(delegate->splashOpacity(), 0.0f);
    EXPECT_EQ(delegate->finishLoadingCount(), 1);
    // A tick that arrives after the end must not finish loading a second time.
    delegate->splashScreenTimer();
    EXPECT_EQ(delegate->finishLoadingCount(), 1);
}

// Cmd-W belongs to whichever of the two items closes the smaller thing: the window while it has
// one tab, the tab once there are two. The other item then takes Cmd-Shift-W.
TEST_F(ShellWindows, CloseAndCloseTabFollowTheTabCount)
{
    makeDelegate().start();
    auto *viewer = qobject_cast<ViewerWindowManager *>(delegate->windowControllers().first());
    QAction *close = item(viewer, "performClose:");
    QAction *closeTab = item(viewer, "closeTab:");
    ASSERT_TRUE(close && closeTab);
    const QKeySequence cmdW = keyEquivalent("W", kCommandKey), cmdShiftW = keyEquivalent("W", kCommandKey | kShiftKey);
    // Pins down the mapping the table relies on: the Command key is Ctrl in Qt's key sequences.
    EXPECT_EQ(cmdW, QKeySequence("Ctrl+W"));

    struct Case {
        int tabs;
        bool closeEnabled, tabEnabled;
        QKeySequence closeKey, tabKey;
    } cases[] = {{1, true, false, cmdW, cmdShiftW}, {2, true, true, cmdShiftW, cmdW}};
    for (const Case &c : cases) {
        // Changing the count is followed by validating both items, since validation is what sets
        // an item's enabled state and its shortcut. The two keys have to swap together, or both
        // items would claim the same one.
        viewer->setTabCountForTesting(c.tabs);
        ActionRouter::shared().validate(close);
        ActionRouter::shared().validate(closeTab);
        EXPECT_EQ(close->isEnabled(), c.closeEnabled) << c.tabs;
        EXPECT_EQ(closeTab->isEnabled(), c.tabEnabled) << c.tabs;
        EXPECT_EQ(close->shortcut(), c.closeKey) << c.tabs;
        EXPECT_EQ(closeTab->shortcut(), c.tabKey) << c.tabs;
    }
    // Items nobody answers are disabled; the delegate's own are enabled.
    ActionRouter::shared().validateAll();
    EXPECT_FALSE(item(viewer, "openImportPanel:")->isEnabled());
    EXPECT_FALSE(item(viewer, "replyToMessage:")->isEnabled()) << "no message selected";
    EXPECT_TRUE(item(viewer, "launchHelpPage:")->isEnabled()) << "without a help address the bundled guide answers";
    EXPECT_TRUE(item(viewer, "newMessage:")->isEnabled());
    EXPECT_TRUE(item(viewer, "newLogWindow:")->isEnabled());
    // An address that is no web page is not opened: the guide shows instead.
    defaults.setObject(QStringLiteral("helpURL"), QStringLiteral("javascript:alert(1)"));
    // The item still counts as handled although the address is unusable. trigger() gives back only
    // that flag, so the guide window is then searched for by its object name.
    ASSERT_TRUE(ActionRouter::shared().trigger(item(viewer, "launchHelpPage:")));
    QWidget *guide = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("HelpWindow") && w->isVisible())
            guide = w;
    ASSERT_TRUE(guide);
    guide->close();
}

// Goes from no renderer to one, then through selection and modifier keys, validating the same item
// each time and reading its title and shortcut back.
TEST_F(ShellWindows, SaveTitlesFollowTheSelectionAndTheOptionKey)
{
    makeDelegate().start();
    auto *viewer = qobject_cast<ViewerWindowManager *>(delegate->windowControllers().first());
    QAction *save = item(viewer, "saveAction:");
    EXPECT_FALSE(ActionRouter::shared().validate(save)) << "nothing renders messages yet";
    struct NoRenderer : MessageRenderer {
        // Answers at once with an empty result. Nothing is saved in this test, so only the
        // presence of a renderer counts.
        void render(const SelectedMessage &, Purpose, Done done) override { done(QString()); }
    };
    delegate->setRenderer(std::make_shared<NoRenderer>());
    int selected = 0;
    unsigned modifiers = 0;
    delegate->setSelectionSource([&] { return Selection{messages(selected)}; });
    ActionRouter::shared().setModifierSource([&] { return modifiers; });
    // Option makes a difference only from two messages on: with one it is still Save As, with two
    // it turns Save All into Save Merged. A null title means the title and key are not checked, as
    // the item is disabled.
    struct Case {
        int selected;
        unsigned modifiers;
        bool enabled;
        const char *title;
        QKeySequence key;
    } cases[] = {
        {0, 0, false, nullptr, {}},
        {1, kOptionKey, true, "Save As...", QKeySequence("Ctrl+Shift+S")},
        {2, 0, true, "Save All...", QKeySequence("Ctrl+Shift+S")},
        {2, kOptionKey, true, "Save Merged...", QKeySequence("Ctrl+Shift+Alt+S")},
    };
    for (const Case &c : cases) {
        selected = c.selected;
        modifiers = c.modifiers;
        EXPECT_EQ(ActionRouter::shared().validate(save), c.enabled) << c.selected;
        if (c.title) {
            EXPECT_EQ(save->text(), c.title);
            EXPECT_EQ(save->shortcut(), c.key);
        }
    }
    // The router outlives this test and the closure refers to a local variable, so it must not
    // stay installed.
    ActionRouter::shared().setModifierSource({});
}

// Checks both sides of the limit and both answers: nine messages open nine windows unasked, ten
// ask once each time, and only the default button opens them.
TEST_F(ShellWindows, TenReplyWindowsAskFirstNineDoNot)
{
    makeDelegate().start();
    // Starts with the alternate button, which cancels. The handler reads this variable when it is
    // called, so assigning it later changes the next answer.
    int selected = 9, asked = 0, answer = AlertAlternateReturn;
    delegate->setSelectionSource([&] { return Selection{messages(selected)}; });
    Alerts::setHandlerForTesting([&](const AlertRequest &request) {
        ++asked;
        EXPECT_TRUE(request.informativeText.startsWith("10 messages are selected"));
        EXPECT_TRUE(request.informativeText.contains("open 10 windows"));
        return answer;
    });
    auto &documents = DocumentController::shared();
    ASSERT_TRUE(ActionRouter::shared().perform("replyToMessage:"));
    EXPECT_EQ(documents.documents().size(), 9u);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(documents.documents().front()->request().composeType, ComposeTypeReply);
    // The documents follow the order of the selection, so the front one answers its first message,
    // uid 100.
    EXPECT_EQ(documents.documents().front()->request().message, 100);
    // The counts below are of all open documents, so the nine must be gone before ten are tried.
    documents.closeAllDocuments();

    selected = 10;
    ActionRouter::shared().perform("replyToMessage:");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(documents.documents().size(), 0u) << "Cancel opens none";
    answer = AlertDefaultReturn;
    ActionRouter::shared().perform("replyToMessage:");
    EXPECT_EQ(documents.documents().size(), 10u);
}

// Plans a deletion without any window. A group collects messages of one account, source mailbox
// and treatment, and a message with nowhere to go is reported apart instead of being deleted.
TEST(DeleteRequests, GroupedByAccountAndMailboxTrashOrAtOnce)
{
    auto msg = [](qint64 uid, const char *account, const char *mailbox, const char *trash) {
        SelectedMessage m;
        m.uid = uid;
        m.remoteUid = quint32(uid) + 1000;
        m.accountURL = account;
        m.mailboxURL = mailbox;
        m.mailboxPath = QString::fromLatin1(mailbox).section('/', 3);
        m.trashURL = trash;
        return m;
    };
    const QList<SelectedMessage> selection{
        msg(1, "imap://a@x/", "imap://a@x/INBOX", "imap://a@x/Trash"),
        msg(2, "imap://b@y/", "imap://b@y/INBOX", "imap://b@y/Trash"),
        msg(3, "imap://a@x/", "imap://a@x/INBOX", "imap://a@x/Trash"),
        msg(4, "imap://a@x/", "imap://a@x/Trash", "imap://a@x/Trash"),
        msg(5, "imap://c@z/", "imap://c@z/INBOX", ""),
    };
    // Five messages give three groups in the order they first appear: 1 and 3 from a's INBOX, 2
    // from b's INBOX, and 4, which already lies in a's Trash. Message 5 has no Trash address and
    // belongs to none.
    const DeletePlan plan = planDeletion(selection, false);
    ASSERT_EQ(plan.groups.size(), 3);
    EXPECT_EQ(plan.groups[0].uids, (QList<qint64>{1, 3}));
    // The server uids run parallel to the local ones: position i in both lists is the same
    // message.
    EXPECT_EQ(plan.groups[0].remoteIDs, (QList<quint32>{1001, 1003}));
    EXPECT_FALSE(plan.groups[0].deleteAtOnce);
    EXPECT_EQ(plan.groups[0].parameters()["destinationURL"], "imap://a@x/Trash");
    EXPECT_EQ(plan.groups[1].accountURL, "imap://b@y/");
    EXPECT_TRUE(plan.groups[2].deleteAtOnce) << "already in the Trash";
    // A group deleted at once names its source mailbox by path and asks for expunge, where one
    // moved to the Trash carries a destinationURL.
    EXPECT_EQ(plan.groups[2].parameters()["mailbox"], "Trash");
    EXPECT_EQ(plan.groups[2].parameters()["expunge"], true);
    ASSERT_EQ(plan.stuck.size(), 1) << "no Trash to go to: it stays";
    EXPECT_EQ(plan.stuck[0].uid, 5);

    // With the second argument true everything is deleted at once, so no Trash is needed and
    // message 5 gets a group as well: a's INBOX, b's INBOX, a's Trash and c's INBOX make four.
    const DeletePlan option = planDeletion(selection, true);
    EXPECT_TRUE(option.stuck.isEmpty());
    for (const DeleteGroup &g : option.groups)
        EXPECT_TRUE(g.deleteAtOnce);
    EXPECT_EQ(option.groups.size(), 4) << "one request per account and source mailbox";
}

TEST_F(ShellWindows, TagsMenuFillsTwentyOneLevels)
{
    makeDelegate();
    // Category n holds category n + 1 and one plain tag.
    delegate->setTagSource([](qint64 category) {
        // The flag set to true marks the entry that gets a submenu. Plain tags are numbered from
        // 1000 so that they cannot collide with the category ids.
        return QList<TagEntry>{{category + 1, QStringLiteral("Level %1").arg(category), true, category},
                               {1000 + category, QStringLiteral("Tag %1").arg(category), false, category}};
    });
    QMenu root;
    // The source never runs out of categories, so only the menu's own depth limit ends the
    // filling.
    delegate->updateTagsMenu(&root, 0, 0);
    int filled = 0;
    QMenu *menu = &root;
    // Follows the first entry's submenu down until a menu is missing or empty, counting the filled
    // ones: categories 0 to 20, thus 21.
    while (menu && !menu->actions().isEmpty()) {
        ++filled;
        EXPECT_EQ(menu->actions().size(), 2);
        menu = menu->actions().first()->menu();
    }
    EXPECT_EQ(filled, 21);
    ASSERT_TRUE(menu) << "the level below the last filled one exists, empty";
}

// Follows one arrangement from the toolbar into the defaults and from there into a second window,
// then undoes it in that window through the customise dialog.
TEST_F(ShellWindows, ToolbarKeepsTheUsersChoiceAndBuildsTheDeferMenu)
{
    makeDelegate().start();
    auto *viewer = qobject_cast<ViewerWindowManager *>(delegate->windowControllers().first());
    MainWindowToolbar *toolbar = viewer->toolbarDelegate();
    EXPECT_EQ(toolbar->itemIdentifiers(), MainWindowToolbar::defaultItemIdentifiers());
    // Asking twice must give the same action, not a second one that would be validated and enabled
    // separately.
    EXPECT_EQ(toolbar->itemForIdentifier("getMail"), toolbar->itemForIdentifier("getMail"));
    EXPECT_FALSE(toolbar->itemForIdentifier("nothing"));
    EXPECT_EQ(toolbar->itemForIdentifier("printMessage")->toolTip(), "Print Message");

    // The unknown identifier and the repeated newMessage are dropped, the rest keep their order.
    // The defaults must hold this cleaned list, not the one passed in.
    toolbar->setItemIdentifiers({"newMessage", "bogus", "searchField", "newMessage", kFlexibleSpaceItem});
    const QStringList chosen{"newMessage", "searchField", kFlexibleSpaceItem};
    EXPECT_EQ(toolbar->itemIdentifiers(), chosen);
    QStringList saved;
    for (const QVariant &v : defaults.array(kMainWindowToolbarIdentifier))
        saved << v.toString();
    EXPECT_EQ(saved, chosen);
    ViewerWindowManager *second = delegate->newViewerWindow();
    EXPECT_EQ(second->toolbarDelegate()->itemIdentifiers(), chosen);

    // Customize Toolbar's Default Set, accepted, brings the default arrangement back to that window.
    QDialog *dialog = second->toolbarDelegate()->customizeToolbar();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(second->toolbarDelegate()->customizeToolbar(), dialog) << "one dialog at a time";
    dialog->findChild<QPushButton *>(QStringLiteral("defaultToolbarItems"))->click();
    // Accepting applies the set that the button before it chose.
    dialog->accept();
    EXPECT_EQ(second->toolbarDelegate()->itemIdentifiers(), MainWindowToolbar::defaultItemIdentifiers());

    // Made without a parent, so the caller owns the menu.
    std::unique_ptr<QMenu> defer(MainWindowToolbar::makeDeferMenu(nullptr, nullptr));
    QList<int> tags;
    int separators = 0;
    for (QAction *a : defer->actions()) {
        if (a->isSeparator())
            ++separators;
        else
            tags << ActionRouter::tagOf(a);
    }
    EXPECT_EQ(separators, 1);
    // Fifteen positive tags, from 3600 up to 672 * 3600 = 2,419,200 at index 14, come before five
    // negative ones. The separator is counted apart because it stands for no choice.
    ASSERT_EQ(tags.size(), 20);
    EXPECT_EQ(tags.first(), 3600);
    EXPECT_EQ(tags[14], 672 * 3600);
    EXPECT_EQ(tags.mid(15), (QList<int>{-1, -2, -3, -4, -100}));

    // Sort direction swaps the pictures and disables both until validated again.
    toolbar->sortIndicatorChanged(false);
    EXPECT_FALSE(toolbar->sortIndicatorIsAscending());
    EXPECT_FALSE(toolbar->itemForIdentifier("showNextMessage")->isEnabled());
}

// Checks the text of a line first, then how the view behaves when more lines come in than it
// keeps.
TEST(LogWindow, LinesAndTheirLimit)
{
    // Numbers are cut, not rounded: 3.9 of 10.7 reads 3 of 10. The count is left out when the
    // value or the maximum is 0, and the colon when there is no status.
    struct Case {
        const char *status;
        float value, maximum;
        const char *line;
    } cases[] = {{"Fetching", 3.9f, 10.7f, "Sync: Fetching 3 of 10\n"},
                 {"Fetching", 0, 10, "Sync: Fetching\n"},
                 {nullptr, 3, 10, "Sync 3 of 10\n"},
                 {nullptr, 3, 0, "Sync\n"}};
    for (const Case &c : cases)
        EXPECT_EQ(LogWindowManager::lineForTask("Sync", c.status ? QString::fromLatin1(c.status) : QString(), c.value,
                                                c.maximum),
                  c.line);

    LogWindowManager log;
    log.showWindow();
    // Ten lines too many, so the oldest have to go.
    for (int i = 0; i < LogWindowManager::kMaximumLines + 10; ++i)
        log.insertText(QStringLiteral("line %1\n").arg(i));
    QPlainTextEdit *view = log.logView();
    EXPECT_EQ(view->document()->blockCount(), LogWindowManager::kMaximumLines);
    // Every insert ends in a newline, yet the last block has to hold the last line's text: no
    // empty block may trail behind, as it would use up one of the allowed lines.
    EXPECT_EQ(view->document()->lastBlock().text(), QStringLiteral("line %1").arg(LogWindowManager::kMaximumLines + 9));
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum()) << "follows the end";
    // Away from the end the view must stop following. Ten is far enough from both ends to tell
    // staying put from a jump.
    view->verticalScrollBar()->setValue(10);
    log.insertText("more\n");
    EXPECT_EQ(view->verticalScrollBar()->value(), 10) << "scrolled up: stays";
    EXPECT_EQ(log.dictionaryForArchiving()["class"], "LogWindowManager");
}

TEST_F(ShellWindows, BadgeSizeAndFontDefault)
{
    DockIconManager dock(defaults, {});
    const QImage one = dock.countImageForCount(1);
    // The font was never set in this test, so by now the dock manager must have entered its
    // default.
    EXPECT_EQ(defaults.string("MessageCountFont"), "Helvetica-Bold");
    const QImage wide = dock.countImageForCount(1234);
    EXPECT_GT(wide.width(), one.width());
    EXPECT_EQ(one.height(), wide.height());
    const QImage two = dock.countImageForCount(1, 2.0);
    // Doubling the scale doubles the width, but rounding to whole pixels may add one. With a width
    // of 20 at scale 1, both 40 and 41 pass: an even result must be exactly double, an odd one
    // exactly one more.
    EXPECT_EQ(two.width(), 2 * one.width() + (two.width() % 2));
    // No unread mail: a copy of the icon with no badge pixels.
    const QImage plain = dock.dockIconImageForNewMessageCount(0, 64);
    EXPECT_EQ(plain.pixelColor(5, 5).alpha(), 0);
    const QImage badged = dock.dockIconImageForNewMessageCount(3, 64);
    // With a count the badge covers this corner of the icon, which stays transparent without one.
    EXPECT_GT(badged.pixelColor(8, 8).alpha(), 0);
}

// Every control a person can reach with the keyboard has a name for assistive technology.
void expectNamedControls(QWidget *window)
{
    for (QWidget *w : window->findChildren<QWidget *>()) {
        // Leaves out what the keyboard cannot reach, what would stay hidden even with the window
        // shown, and child widgets that are windows themselves.
        if (w->focusPolicy() == Qt::NoFocus || !w->isVisibleTo(window) || w->isWindow())
            continue;
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        // In a helper this ends only the helper, not the test that called it, so the remaining
        // windows are still checked.
        ASSERT_TRUE(a);
        EXPECT_FALSE(a->text(QAccessible::Name).isEmpty())
            << w->metaObject()->className() << " " << w->objectName().toStdString() << " in "
            << window->objectName().toStdString();
    }
}

// Looks at a viewer, a log and a compose window together for names, then draws the viewer alone
// into image files.
TEST_F(ShellWindows, WindowsNameTheirControlsAndAreShotAtScaleOneAndTwo)
{
    makeDelegate().start();
    QWidget *viewer = delegate->windowControllers().first()->window();
    WindowController *log = delegate->newLogWindow();
    delegate->openComposeWindow(ComposeTypeNew, {});
    QWidget *compose = DocumentController::shared().documents().front()->window();
    for (QWidget *w : {viewer, log->window(), compose})
        expectNamedControls(w);

    QDir().mkpath(tbv::test::artifactPath());
    for (qreal scale : {1.0, 2.0}) {
        // The image is sized in device pixels: a window 800 wide needs 1600 at scale 2. Setting
        // the ratio before rendering lets the window draw in its own units and still fill the
        // image.
        QImage shot((QSizeF(viewer->size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        shot.setDevicePixelRatio(scale);
        // A new QImage holds undefined pixels, so whatever the window does not paint would
        // otherwise show as noise.
        shot.fill(Qt::white);
        viewer->render(&shot);
        const QString path = tbv::test::artifactPath(u"/viewer-window@%1x.png").arg(int(scale));
        EXPECT_TRUE(shot.save(path)) << path.toStdString();
        EXPECT_EQ(shot.width(), int(viewer->width() * scale));
    }
}

} // namespace

namespace {

// The splash's timers on a clock the test advances.
class ManualTimers : public TimerScheduler {
public:
    // The due time is a point on the test's clock, the interval a length in seconds that a
    // repeating timer adds to it after each firing.
    struct Entry {
        double due, interval;
        bool repeating;
        std::function<void()> fire;
    };
    // Times count from the clock's present value. Scheduling an id that is already waiting
    // replaces that entry, so a timer never has two pending firings.
    void schedule(int timer, double seconds, bool repeating, std::function<void()> fire) override
    {
        entries[timer] = {now + seconds, seconds, repeating, std::move(fire)};
    }
    void cancel(int timer) override { entries.erase(timer); }
    // Fires every timer that falls due up to now + seconds, in time order.
    void advance(double seconds)
    {
        // Fixed before the loop, because the clock moves with every timer that fires.
        const double end = now + seconds;
        for (;;) {
            // Searched again on every pass, so timers set or cancelled by a callback are taken
            // into account in the same advance. Of two due at the same moment the lower id fires
            // first.
            auto next = std::min_element(entries.begin(), entries.end(),
                                         [](const auto &a, const auto &b) { return a.second.due < b.second.due; });
            // The small tolerance absorbs binary rounding: sums such as 1 + 0.0125 * 40 may land a
            // hair past the end, and the tick due exactly then would be missed.
            if (next == entries.end() || next->second.due > end + 1e-9)
                break;
            // The clock stands at the due time while the callback runs, so a timer it schedules
            // counts from that moment and not from the end of the advance.
            now = next->second.due;
            // Copied out, because the callback may cancel or reschedule its own timer and so
            // destroy the stored function while it runs.
            std::function<void()> fire = next->second.fire;
            // The entry is brought up to date before the callback, after which the iterator may no
            // longer be valid. A one-shot timer is already gone by then, so its callback can
            // schedule the same id afresh.
            if (next->second.repeating)
                next->second.due += next->second.interval;
            else
                entries.erase(next);
            fire();
        }
        now = end;
    }
    double now = 0;
    std::map<int, Entry> entries;
};

// The sessions as the menus reach them: the shared session's copy-move requests.
class RecordingProvider : public AccountSessionProvider {
public:
    // No session is made, so nothing reaches a server; only the parameters of each move or copy
    // are kept, in the order they come.
    std::shared_ptr<AccountSessionLink> addSessionForAccount(MailAccount &) override { return nullptr; }
    void removeSessionForAccount(MailAccount &) override {}
    void move(const QVariantMap &parameters) override { moves << parameters; }
    QList<QVariantMap> moves;
};

class HeaderMenu : public ColumnsMenuProvider {
public:
    // Null until a menu is set, and the menu stays owned by the test.
    QMenu *columnHeaderMenu() override { return menu; }
    QMenu *menu = nullptr;
};

// Looks at the menu's own entries only, not into submenus, and returns the first match or null.
QAction *itemTitled(QMenu *menu, const QString &title)
{
    for (QAction *a : menu->actions())
        if (a->text() == title)
            return a;
    return nullptr;
}

} // namespace

// The same fade as in the hand-driven test, now with its times. Tick 1 falls at 1 s and the others
// follow every 0.0125 s, so tick 41 comes at 1 + 40 * 0.0125 = 1.5 s.
TEST_F(ShellWindows, SplashOnItsClockFadesFromOneSecondAndEndsAtOneAndAHalf)
{
    auto timers = std::make_shared<ManualTimers>();
    AppDelegate::Options options;
    options.showSplash = true;
    options.timers = timers;
    delegate = std::make_unique<AppDelegate>(defaults, options);
    delegate->start();
    timers->advance(0.999);
    EXPECT_EQ(delegate->splashOpacity(), 1.0f);
    timers->advance(0.001);
    EXPECT_FLOAT_EQ(delegate->splashOpacity(), 0.975f) << "the first tick comes after 1 s";
    // 39 more make 40 ticks. A step of 0.025 would reach zero here in exact arithmetic, but a
    // rounding remainder above zero is expected, and that is why it takes one tick more to finish.
    timers->advance(0.0125 * 39);
    EXPECT_GT(delegate->splashOpacity(), 0.0f);
    EXPECT_EQ(delegate->finishLoadingCount(), 0);
    timers->advance(0.0125);
    EXPECT_LE(delegate->splashOpacity(), 0.0f);
    EXPECT_EQ(delegate->finishLoadingCount(), 1) << "the 41st tick, 1.5 s after the start";
    // The fade timer is stopped; what waits is the one update check, five minutes on.
    ASSERT_EQ(timers->entries.size(), 1u);
    EXPECT_DOUBLE_EQ(timers->entries.begin()->second.due - timers->now, AppDelegate::kAutoUpdateDelay);
    // Long enough for many more fade ticks, had the timer kept running, and far too short for the
    // update check.
    timers->advance(2);
    EXPECT_EQ(delegate->finishLoadingCount(), 1);
}

// One background update check a run, 300 s after loading; a quit before then cancels it.
TEST_F(ShellWindows, TheUpdaterIsAskedOnceInTheBackgroundFiveMinutesAfterLoading)
{
    // Both passes follow the same clock, so the quit is the only difference between them.
    for (const bool quitEarly : {false, true}) {
        SCOPED_TRACE(quitEarly ? "quit after 100 s" : "running");
        auto timers = std::make_shared<ManualTimers>();
        AppDelegate::Options options;
        options.showSplash = false;
        options.timers = timers;
        delegate = std::make_unique<AppDelegate>(defaults, options);
        ASSERT_TRUE(delegate->updater()) << "made with the delegate";
        delegate->start();
        // Without a splash, loading finishes inside start(), so the delay counts from zero on the
        // clock.
        ASSERT_EQ(delegate->finishLoadingCount(), 1);
        timers->advance(100);
        if (quitEarly)
            delegate->applicationWillTerminate();
        // Brackets the moment closely: 100 + 199.9 = 299.9 s is just before the check, and 0.2 s
        // more is just after it.
        timers->advance(199.9);
        EXPECT_EQ(delegate->updater()->backgroundChecks(), 0);
        timers->advance(0.2);
        EXPECT_EQ(delegate->updater()->backgroundChecks(), quitEarly ? 0 : 1);
        timers->advance(3600);
        EXPECT_EQ(delegate->updater()->backgroundChecks(), quitEarly ? 0 : 1) << "never again in the same run";
        // The next pass needs a delegate whose updater has made no check yet.
        delegate.reset();
    }
}

// Builds both menus from one folder tree and follows a chosen entry through the router and the
// composition root to the provider, which records the request. A second part changes the selection
// to see which targets stay allowed.
TEST_F(ShellWindows, CopyAndMoveMenusListEveryAccountsFoldersAndSendOneRequest)
{
    makeDelegate();
    auto provider = std::make_shared<RecordingProvider>();
    app::RootOptions options;
    options.dataFolder = dir.filePath(QStringLiteral("data"));
    options.defaults = &defaults;
    // Takes the place of the real sessions, so that the requests end up in its list.
    options.overrides.sessionProvider = provider;
    app::CompositionRoot root(options);
    ASSERT_TRUE(root.start()) << root.error().toStdString();
    delegate->setSelectionSource([&] { return Selection{messages(2)}; });
    delegate->setMailboxTree([] {
        // An entry with an empty address is an account or a mere path level. One with an address
        // is a mailbox, and it can have children as well, as Clients does.
        return QList<MailboxMenuEntry>{
            {"Local Folders", "", "", {{"Archive", "local://Local%20Folders/Archive", "", {}}}},
            {"Work", "", "", {{"Projects", "", "", {{"Alpha", "imap://a@x/Projects/Alpha", "", {}}}}, {"INBOX", "imap://a@x/INBOX", "", {}},
                              {"Clients", "imap://a@x/Clients", "", {{"Acme", "imap://a@x/Clients/Acme", "", {}}}}}},
        };
    });
    QMenu copy, move;
    delegate->menuNeedsUpdate(&copy, kCopyMenuTag);
    // The same tree under the other tag: the tag alone decides whether the entries copy or move.
    delegate->menuNeedsUpdate(&move, kMoveMenuTag);
    ASSERT_EQ(copy.actions().size(), 2);
    EXPECT_EQ(copy.actions()[0]->text(), "Local Folders") << "local folders first";
    QMenu *work = copy.actions()[1]->menu();
    ASSERT_TRUE(work);
    QAction *projects = itemTitled(work, "Projects");
    ASSERT_TRUE(projects && projects->menu());
    EXPECT_EQ(ActionRouter::tagOf(projects), 0) << "a path level is no target";
    QAction *alpha = itemTitled(projects->menu(), "Alpha");
    ASSERT_TRUE(alpha);
    EXPECT_EQ(ActionRouter::tagOf(alpha), int(kCopyTargetTag));
    // A mailbox that has subfolders is a target too: the first entry of its submenu.
    QAction *clients = itemTitled(work, "Clients");
    ASSERT_TRUE(clients && clients->menu());
    const QList<QAction *> clientItems = clients->menu()->actions();
    ASSERT_GE(clientItems.size(), 3);
    EXPECT_EQ(clientItems[0]->text(), "Clients");
    EXPECT_EQ(clientItems[0]->data().toString(), "imap://a@x/Clients");
    EXPECT_EQ(ActionRouter::tagOf(clientItems[0]), int(kCopyTargetTag));
    EXPECT_TRUE(clientItems[1]->isSeparator());
    EXPECT_EQ(clientItems[2]->text(), "Acme");

    ActionRouter::shared().trigger(copy.actions()[1]);
    ActionRouter::shared().trigger(projects);
    EXPECT_TRUE(provider->moves.isEmpty()) << "choosing an account or a path level does nothing";
    // Has to be the first request recorded, which also shows that the two clicks before it sent
    // none.
    ASSERT_TRUE(ActionRouter::shared().trigger(alpha));
    QAction *archive = itemTitled(move.actions()[0]->menu(), "Archive");
    ASSERT_TRUE(archive);
    EXPECT_EQ(ActionRouter::tagOf(archive), int(kMoveTargetTag));
    ASSERT_TRUE(ActionRouter::shared().trigger(archive));
    ASSERT_EQ(provider->moves.size(), 2);
    // One request carries the whole selection, with the local uids 100 and 101 that messages(2)
    // made.
    EXPECT_EQ(provider->moves[0], (QVariantMap{{"isCopy", true}, {"destinationURL", "imap://a@x/Projects/Alpha"},
                                               {"messages", QVariantList{100, 101}}}));
    EXPECT_EQ(provider->moves[1].value("isCopy"), false);
    EXPECT_EQ(provider->moves[1].value("destinationURL"), "local://Local%20Folders/Archive");
    ASSERT_TRUE(ActionRouter::shared().trigger(clientItems[0]));
    ASSERT_EQ(provider->moves.size(), 3);
    EXPECT_EQ(provider->moves[2].value("destinationURL"), "imap://a@x/Clients");

    // Messages of Archive cannot move into Archive (a copy there still can); one from elsewhere
    // among them can.
    QList<SelectedMessage> inArchive = messages(2);
    for (SelectedMessage &m : inArchive)
        m.mailboxURL = QStringLiteral("local://Local%20Folders/Archive");
    delegate->setSelectionSource([&] { return Selection{inArchive}; });
    QAction *copyArchive = itemTitled(copy.actions()[0]->menu(), "Archive");
    ASSERT_TRUE(copyArchive);
    EXPECT_FALSE(ActionRouter::shared().validate(archive));
    EXPECT_TRUE(ActionRouter::shared().validate(copyArchive));
    EXPECT_TRUE(ActionRouter::shared().validate(alpha));
    // The selection source reads this list by reference, so the change takes effect at once: one
    // message from elsewhere is enough to allow the move.
    inArchive[1].mailboxURL = QStringLiteral("imap://a@x/INBOX");
    EXPECT_TRUE(ActionRouter::shared().validate(archive));
}

// The visible menu gets copies of the entries in the list's header menu. They take over the text,
// separators and check marks, and choosing one has to reach the original.
TEST_F(ShellWindows, ColumnsMenuCopiesTheActiveListsHeaderMenu)
{
    makeDelegate();
    QMenu columns;
    columns.addAction("kept");
    delegate->menuNeedsUpdate(&columns, kColumnsMenuTag);
    ASSERT_EQ(columns.actions().size(), 1) << "no list: the menu is left alone";

    QMenu header;
    QAction *subject = header.addAction("Subject");
    subject->setCheckable(true);
    subject->setChecked(true);
    header.addSeparator();
    QAction *date = header.addAction("Date Received");
    date->setCheckable(true);
    HeaderMenu provider;
    provider.menu = &header;
    ColumnsMenuProvider::setActive(&provider);
    delegate->menuNeedsUpdate(&columns, kColumnsMenuTag);
    // The active provider is shared by the process and this one is a local, so it is withdrawn
    // before the test ends. The copies already made go on working.
    ColumnsMenuProvider::setActive(nullptr);
    // The earlier entry is gone: filling replaces the contents and does not append to them.
    ASSERT_EQ(columns.actions().size(), 3);
    EXPECT_TRUE(columns.actions()[0]->isChecked());
    EXPECT_TRUE(columns.actions()[1]->isSeparator());
    EXPECT_EQ(columns.actions()[2]->text(), "Date Received");
    columns.actions()[2]->trigger();
    EXPECT_TRUE(date->isChecked()) << "choosing the copy acts on the list's own item";
}

// Fills the same menu again and again while the selection and the list of templates change, since
// it is rebuilt each time it is about to open.
TEST_F(ShellWindows, ReplyWithTemplateMenusListTheTemplates)
{
    makeDelegate().start();
    QList<TemplateEntry> templates{{1700000001, "Thanks"}, {1700000002, "Later"}};
    delegate->setTemplates([&] { return templates; });
    int selected = 0;
    delegate->setSelectionSource([&] { return Selection{messages(selected)}; });

    QMenu menu;
    delegate->menuNeedsUpdate(&menu, kReplyAllWithTemplateMenuTag);
    EXPECT_TRUE(menu.actions().isEmpty()) << "nothing selected";
    selected = 1;
    delegate->menuNeedsUpdate(&menu, kReplyAllWithTemplateMenuTag);
    ASSERT_EQ(menu.actions().size(), 2);
    EXPECT_EQ(menu.actions()[0]->text(), "Thanks");
    // The tag carries the template's id, and the handler finds the template by it. The ids used
    // here still fit into an int.
    EXPECT_EQ(ActionRouter::tagOf(menu.actions()[1]), 1700000002);
    ASSERT_TRUE(ActionRouter::shared().trigger(menu.actions()[1]));
    auto &documents = DocumentController::shared();
    ASSERT_EQ(documents.documents().size(), 1u);
    EXPECT_EQ(documents.documents().front()->request().composeType, ComposeTypeReplyAllWithTemplate);
    EXPECT_EQ(documents.documents().front()->request().replyAsTemplate, 1700000002);
    EXPECT_EQ(documents.documents().front()->request().message, 100);

    // The entry was made while one message was selected. Triggering checks the present selection
    // again, so the old entry is refused.
    selected = 2;
    EXPECT_FALSE(ActionRouter::shared().trigger(menu.actions()[0])) << "one message only";
    templates.clear();
    // Now under the tag for answering the sender alone, and with no templates left: a single
    // disabled line takes their place, so the menu does not open empty.
    delegate->menuNeedsUpdate(&menu, kReplyWithTemplateMenuTag);
    ASSERT_EQ(menu.actions().size(), 1);
    EXPECT_EQ(menu.actions()[0]->text(), "(No templates available)");
    EXPECT_FALSE(menu.actions()[0]->isEnabled());
}

namespace {

// Searches submenus too, as findChildren() is recursive. Returns null if no menu carries the tag.
QMenu *menuWithTag(QMainWindow *window, int tag)
{
    for (QMenu *menu : window->menuBar()->findChildren<QMenu *>())
        if (parentTagOf(menu) == tag)
            return menu;
    return nullptr;
}

} // namespace

// Opens the real menu for every case and uses it by mouse or keyboard, to show that the modifier
// travels with the event as far as the posted request.
TEST_F(ShellWindows, DeletingWithOptionHeldDeletesAtOnceThroughTheRealMenu)
{
    makeDelegate().start();
    auto *window = qobject_cast<QMainWindow *>(delegate->windowControllers().first()->window());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, tbv::test::kWindowWaitMs));
    ActionRouter::shared().setModifierSource({}); // the keys as the events carry them
    SelectedMessage m;
    m.uid = 7;
    m.remoteUid = 70;
    m.accountURL = QStringLiteral("imap://a@x/");
    m.mailboxURL = QStringLiteral("imap://a@x/INBOX");
    m.mailboxPath = QStringLiteral("INBOX");
    m.trashURL = QStringLiteral("imap://a@x/Trash");
    delegate->setSelectionSource([&] { return Selection{{m}}; });
    QList<QVariantMap> requests;
    // The observer stores each request in a local list, so it must be removed before the test
    // returns.
    const auto observer = NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("TBVDeleteMessagesRequest"), nullptr, [&](const Notification &n) { requests << n.userInfo; });
    QMenu *menu = menuWithTag(window, kMessagesMenuTag);
    ASSERT_TRUE(menu);
    QAction *remove = findItemWithTag(window->menuBar(), kDeleteMessageItemTag);
    ASSERT_TRUE(remove);

    struct Case {
        const char *name;
        bool keyboard; // Return on the highlighted item, else a click
        Qt::KeyboardModifiers held;
        bool atOnce;
    } cases[] = {
        {"click with Option", false, Qt::AltModifier, true},
        {"click", false, Qt::NoModifier, false},
        {"Return with Option", true, Qt::AltModifier, true},
        {"Return", true, Qt::NoModifier, false},
        {"click with Option and Shift", false, Qt::AltModifier | Qt::ShiftModifier, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        requests.clear();
        menu->popup(QPoint(20, 20));
        // Clicks and keys are sent only once the menu is on the screen, when its items have their
        // positions.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu, tbv::test::kWindowWaitMs));
        ASSERT_TRUE(remove->isEnabled());
        if (c.keyboard) {
            // Return on the highlighted item, with Option already held (its own press would close
            // the menu): the key events carry the modifier.
            menu->setActiveAction(remove);
            QTest::simulateEvent(menu, true, Qt::Key_Return, c.held, QStringLiteral("\r"), false);
            QTest::simulateEvent(menu, false, Qt::Key_Return, c.held, QStringLiteral("\r"), false);
        } else {
            // The item's rectangle is in the menu's own coordinates, as the click expects.
            QTest::mouseClick(menu, Qt::LeftButton, c.held, menu->actionGeometry(remove).center());
        }
        // Exactly one: a key press and its release, or a click, must not send the request twice.
        ASSERT_EQ(requests.size(), 1);
        const QVariantMap request = requests.first();
        EXPECT_EQ(request.value("accountURL").toString(), "imap://a@x/");
        // The two kinds of request use different keys: uids with a mailbox path and expunge when
        // deleting at once, messages with a destination when moving to the Trash.
        if (c.atOnce) {
            EXPECT_EQ(request.value("expunge"), true);
            EXPECT_EQ(request.value("mailbox").toString(), "INBOX");
            EXPECT_EQ(request.value("uids").toList(), QVariantList{7});
        } else {
            EXPECT_FALSE(request.value("expunge").toBool());
            EXPECT_EQ(request.value("destinationURL").toString(), "imap://a@x/Trash");
            EXPECT_EQ(request.value("messages").toList(), QVariantList{7});
        }
        // Closes the menu if it is still open, so that the next case starts with a fresh popup.
        menu->hide();
    }
    NotificationCenter::defaultCenter().removeObserver(observer);
}

// Sends real key presses to the window, with a responder of the test's own placed in the chain to
// answer the action.
TEST_F(ShellWindows, CommandOptionShiftPAsksForTheAddressLists)
{
    makeDelegate().start();
    auto *viewer = qobject_cast<ViewerWindowManager *>(delegate->windowControllers().first());
    QWidget *window = viewer->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, tbv::test::kWindowWaitMs));
    const Qt::KeyboardModifiers all = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
    // No window answers it yet: the menu item is disabled and the keys do nothing more.
    EXPECT_FALSE(ActionRouter::shared().validate(item(viewer, "editAddressLists:")));
    QTest::keyClick(window, Qt::Key_P, all);

    // Claims this one action and counts how often it is performed; for every other action the
    // router goes on to the next responder.
    struct AddressLists : Responder {
        int opened = 0;
        bool respondsTo(const QString &action) const override { return action == QLatin1String("editAddressLists:"); }
        void perform(const QString &, QAction *) override { ++opened; }
    } lists;
    // The test's responder stands first, and the delegate stays behind it to answer the remaining
    // menu items.
    ActionRouter::shared().setChain([&] { return QList<Responder *>{&lists, delegate.get()}; });
    // All three modifiers are needed: each of the other rows leaves one out and must open nothing.
    struct Case {
        Qt::KeyboardModifiers modifiers;
        int opened;
    } cases[] = {
        {all, 1},
        {Qt::ControlModifier | Qt::ShiftModifier, 0},
        {Qt::ControlModifier | Qt::AltModifier, 0},
        {Qt::AltModifier | Qt::ShiftModifier, 0},
    };
    for (const Case &c : cases) {
        lists.opened = 0;
        QTest::keyClick(window, Qt::Key_P, c.modifiers);
        EXPECT_EQ(lists.opened, c.opened) << c.modifiers.toInt();
    }
}

// Unlike in the test before, no extra responder is needed: once the delegate has been given its
// openers, it answers both items itself.
TEST_F(ShellWindows, AddressItemsOpenTheWindowsTheApplicationGave)
{
    makeDelegate().start();
    auto *viewer = qobject_cast<ViewerWindowManager *>(delegate->windowControllers().first());
    QWidget *window = viewer->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, tbv::test::kWindowWaitMs));
    int collectors = 0, lists = 0;
    // The first opener belongs to collecting addresses, the second to the address lists. Separate
    // counters would show them swapped.
    delegate->setAddressWindowOpeners([&] { ++collectors; }, [&] { ++lists; });
    EXPECT_TRUE(ActionRouter::shared().validate(item(viewer, "editAddressLists:")));
    QTest::keyClick(window, Qt::Key_P, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_EQ(lists, 1);

    // Collecting needs messages, or a folder whose messages are collected.
    SelectionSummary summary;
    delegate->setSelectionSummarySource([&] { return summary; });
    EXPECT_FALSE(ActionRouter::shared().validate(item(viewer, "fetchAddresses:")));
    // The source returns the summary as it is when asked, so one folder is enough to enable the
    // item without any message selected.
    summary.folderCount = 1;
    EXPECT_TRUE(ActionRouter::shared().validate(item(viewer, "fetchAddresses:")));
    ActionRouter::shared().perform(QStringLiteral("fetchAddresses:"));
    EXPECT_EQ(collectors, 1);
}
