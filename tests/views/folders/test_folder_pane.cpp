// The folder pane over fixture accounts and mailbox rows: what the outline lists and badges, the
// accessible row names, drops, inline rename, expansion synchronisation, saved state, and the
// new-mailbox sheet's location, prompt and OK rules.
#include "support/ModelFakes.h"
#include "support/ConfigPanelRuns.h"
#include "support/QtPrinters.h"
#include "support/EventLoop.h"

#include "core/MailFlags.h"
#include "models/ModelManager.h"
#include "core/MailFlags.h"
#include "core/MessagesChange.h"
#include "core/ModelNotifications.h"
#include "core/NotificationNames.h"
#include "platform/PropertyList.h"
#include "views/folders/FolderPaneCell.h"
#include "views/folders/FolderPaneConfigView.h"
#include "views/folders/FolderPaneController.h"
#include "views/folders/FolderPaneView.h"
#include "views/folders/FolderTreeModel.h"
#include "views/folders/NewMailboxSheet.h"

#include <QAccessible>
#include <QCheckBox>
#include <QToolButton>
#include <QDir>
#include <QImage>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include "support/TestPaths.h"

using namespace tbv;
using namespace tbv::test;

namespace {

// Two messages in the first mailbox row; nothing else is asked of it here.
class TwoMessages : public MessageDirectory
{
public:
    // The drop test asks for uids 1, 2 and 99: these two rows answer, and 99 has no row.
    QList<MessageRef> rows{{1, 1, 101}, {2, 1, 102}};
    bool isAvailable() override { return true; }
    QList<MessageRef> messagesForMailbox(qint64 mailbox) override
    {
        return mailbox == 1 ? rows : QList<MessageRef>();
    }
    // An unknown uid gives an empty optional, which is what lets a drop skip it and go on with the
    // others.
    std::optional<MessageRef> messageWithUID(qint64 uid) override
    {
        for (const MessageRef &m : rows)
            if (m.uid == uid)
                return m;
        return std::nullopt;
    }
    // Empty braces here make an optional without a value, not an empty list; countMatching below
    // does return a value, zero.
    std::optional<QList<MessageRef>> messagesMatching(const QString &, const QVariantList &) override { return {}; }
    std::optional<int> countMatching(const QString &, const QVariantList &) override { return 0; }
};

// Builds two accounts with their mailbox rows and a pane over them, and replaces the pane's
// outward effects (synchronising, moving, beeping) with recorders. Tests act on the model or the
// view and then read moves, beeps, folderSyncs and itemSyncs, clearing first whatever the set-up
// or an earlier step may have recorded.
class FolderPaneTest : public ModelTest
{
protected:
    void customizeRoot(app::RootOptions &options) override { options.overrides.messages = std::make_shared<TwoMessages>(); }
    MailAccountPtr work, home;
    std::unique_ptr<FolderPaneController> pane;
    // One entry per call of the move handler, as "path,path -> target", with " copy" at the end
    // for a copy.
    QList<QString> moves;
    int beeps = 0;
    // The node paths handed to the pane's two sync handlers: the first is filled by expanding
    // rows, the second by selecting a folder.
    QStringList folderSyncs, itemSyncs;
    // The pane's clock, in seconds. It moves only when a test increments it, so everything a test
    // does between two increments falls into the same second.
    qint64 now = 1000;

    // The order matters: the accounts come first because the mailbox URLs begin with theirs, and
    // the rows are complete before the pane is made over them.
    void SetUp() override
    {
        ModelTest::SetUp();
        auto c = MailAccountsController::sharedController();
        work = c->addNewAccount(imapAccount("Work", "me", "example.org", 21));
        home = c->addNewAccount(imapAccount("Home", "me", "home.example", 22));
        const QString w = work->urlString();
        // The call to add returns a reference to the new row, so the counter is set in the same
        // statement.
        mailboxes->add(w + "INBOX", 21, kMailboxInbox | kMailboxSubscribed).totalUnreadMessagesCount = 3;
        mailboxes->add(w + "A1", 21);
        mailboxes->add(w + "A2", 21);
        mailboxes->add(w + "A3", 21).totalUnreadMessagesCount = 12;
        mailboxes->add(w + "A4", 21);
        mailboxes->add(w + "A5", 21);
        // There is no row for "Archive" itself, so the outline shows that level only because this
        // path runs through it. Several tests use it as the folder that is no real mailbox.
        mailboxes->add(w + "Archive/2007", 21);
        MailboxRow &homeInbox = mailboxes->add(home->urlString() + "INBOX", 22, kMailboxInbox | kMailboxSubscribed);
        // With the 3 unread of Work's Inbox these 4 make the unified Inbox's 7, and the deferred
        // message below gives both this Inbox and the unified one their alert badge.
        homeInbox.totalUnreadMessagesCount = 4;
        homeInbox.totalDeferredMessagesCount = 1;
        makePane();
    }
    // Undoes SetUp in reverse: the pane goes before the shared manager whose nodes it shows, and
    // releasing the manager makes the next test start with a fresh tree.
    void TearDown() override
    {
        pane.reset();
        ModelManager::releaseDefaultManager();
        ModelTest::TearDown();
    }
    // Also serves as a restart: a test resets the pane, releases the default manager and calls
    // this again. The handlers have to be set each time because they belong to the pane, while the
    // records they fill belong to the fixture and carry over.
    void makePane()
    {
        pane = std::make_unique<FolderPaneController>();
        pane->setClock([this] { return now; });
        pane->setSyncHandlers([this](TBVObject *n) { folderSyncs << n->tbvPath(); },
                              [this](TBVObject *n) { itemSyncs << n->tbvPath(); });
        pane->model()->setBeep([this] { ++beeps; });
        pane->model()->setMoveHandler([this](const NodeList &objects, TBVObject *to, bool copy) {
            QStringList what;
            for (const NodePtr &o : objects)
                what << o->tbvPath();
            // The three arguments are passed in one call, so a percent sign in a path, as in
            // "/Local%20Folders", is not taken for a place marker by a later replacement.
            moves << QStringLiteral("%1 -> %2%3").arg(what.join(','), to->tbvPath(), copy ? " copy" : "");
        });
        pane->view()->resize(300, 600);
    }
    FolderTreeModel *model() { return pane->model(); }
    FolderPaneView *view() { return pane->outline(); }
    // Looks the node up by its path on every call. Tests that reorder or rebuild the outline call
    // it again instead of keeping an index from before the change.
    QModelIndex at(const QString &path)
    {
        return model()->indexForNode(ModelManager::defaultManager().tbvObjectForTBVPath(path).get());
    }
    // The display texts of the direct children in the order the model gives them; without an
    // argument, those of the top level.
    QStringList rows(const QModelIndex &parent = {})
    {
        QStringList out;
        for (int r = 0; r < model()->rowCount(parent); ++r)
            out << model()->index(r, 0, parent).data().toString();
        return out;
    }
    // The caller owns the returned data, as with any mimeData of a Qt model, and puts it into a
    // unique_ptr. It is null when the model refuses to have the rows dragged.
    QMimeData *folderDrag(const QStringList &paths)
    {
        QModelIndexList list;
        for (const QString &p : paths)
            list << at(p);
        return model()->mimeData(list);
    }
};

TEST_F(FolderPaneTest, OutlineListsGroupsAccountsAndBadges)
{
    // No smart-folder rows are hidden, local folders has no mailbox yet: its group gets no row.
    EXPECT_EQ(rows(), (QStringList{"MAILBOXES", "SMART MAILBOXES", "ACCOUNTS"}));
    // Row 2 is the accounts group, after the mailboxes group at 0 and the smart mailboxes at 1.
    // Other tests use the same positions.
    const QModelIndex accounts = model()->index(2, 0);
    EXPECT_EQ(rows(accounts), (QStringList{"Work", "Home"}));
    const QModelIndex workRow = model()->index(0, 0, accounts);
    EXPECT_EQ(rows(workRow), (QStringList{"INBOX", "A1", "A2", "A3", "A4", "A5", "Archive"}));
    const QModelIndex inbox = model()->index(0, 0, workRow);
    EXPECT_EQ(inbox.data(FolderTreeModel::UnreadCountRole).toInt(), 3);
    EXPECT_EQ(inbox.data(Qt::AccessibleTextRole).toString(), "INBOX, 3 unread");
    // A folder with nothing unread is read out by its name alone, without a zero.
    EXPECT_EQ(model()->index(1, 0, workRow).data(Qt::AccessibleTextRole).toString(), "A1");
    // The fixture sets the unread counter and leaves the total alone, so the tooltip has 0 for one
    // and 3 for the other: neither number is derived from the other.
    EXPECT_EQ(inbox.data(Qt::ToolTipRole).toString(), "total: 0\nunread: 3");
    // The unified Inbox sums the accounts' Inboxes, from the rows' counters.
    const QModelIndex unified = model()->index(0, 0, model()->index(0, 0));
    EXPECT_EQ(unified.data(Qt::AccessibleTextRole).toString(), "Inbox, 7 unread");
    // An Inbox with unread deferred messages, and the unified Inbox over it, badge in alert colours.
    EXPECT_TRUE(unified.data(FolderTreeModel::AlertBadgeRole).toBool());
    // Home's Inbox has one deferred message and Work's has none, so an unread count alone does not
    // bring the alert colours.
    EXPECT_TRUE(at("/Accounts/Home/INBOX").data(FolderTreeModel::AlertBadgeRole).toBool());
    EXPECT_FALSE(inbox.data(FolderTreeModel::AlertBadgeRole).toBool());
    // Group and account rows cannot be selected; folders can.
    EXPECT_FALSE(model()->flags(accounts) & Qt::ItemIsSelectable);
    EXPECT_FALSE(model()->flags(workRow) & Qt::ItemIsSelectable);
    EXPECT_TRUE(model()->flags(inbox) & Qt::ItemIsSelectable);

    // A hidden folder and its children have no row.
    defaults->setObject("HiddenFolders", QVariantList{"/Accounts/Work/Archive"});
    // The rows are read straight after this post, without turning the event loop, so the model has
    // to take in the changed setting before the post returns.
    NotificationCenter::defaultCenter().post("TBVFolderPaneConfigViewDidChangeHiddenFolders");
    EXPECT_EQ(rows(at("/Accounts/Work")), (QStringList{"INBOX", "A1", "A2", "A3", "A4", "A5"}));
}

TEST_F(FolderPaneTest, AccessibleNamesThroughTheAccessibilityTree)
{
    view()->show();
    // The accessible children of a tree view are its laid-out rows. Without expanding, the folders
    // below the accounts would not be among them and their names would not be found.
    view()->expandAll();
    QAccessibleInterface *tree = QAccessible::queryAccessibleInterface(view());
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->text(QAccessible::Name), "Folders");
    QStringList names;
    for (int i = 0; i < tree->childCount(); ++i)
        if (QAccessibleInterface *child = tree->child(i))
            names << child->text(QAccessible::Name);
    EXPECT_TRUE(names.contains("INBOX, 3 unread")) << names.join('|').toStdString();
    EXPECT_TRUE(names.contains("A3, 12 unread"));
}

TEST_F(FolderPaneTest, SelectionTellsUrlsAndSyncsTheFolder)
{
    QStringList told;
    // Keeps only the latest list, so the checks below see what the last change of selection
    // announced.
    QObject::connect(pane.get(), &FolderPaneController::selectionChanged, [&](const QStringList &u) { told = u; });
    const QString url = work->urlString() + "A3";
    pane->selectMailboxURLs({url});
    EXPECT_EQ(told, QStringList{url});
    EXPECT_EQ(pane->selectedMailboxURLs(), QStringList{url});
    // Comparing the whole list also proves that selecting one folder asked for one
    // synchronisation, not several.
    EXPECT_EQ(itemSyncs, QStringList{"/Accounts/Work/A3"});
    // A path-only level (its row's URL is a descendant's) goes by no URL.
    pane->selectMailboxURLs({work->urlString() + "Archive/2007"});
    // The level "Archive" carries this same URL, so the path recorded here shows that the leaf was
    // selected and not the level above it.
    EXPECT_EQ(itemSyncs.last(), "/Accounts/Work/Archive/2007");
    // Group and account URLs are not selectable.
    pane->selectMailboxURLs({work->urlString()});
    // The folder selected just before is gone as well: asking for a URL that cannot be selected
    // leaves an empty selection, not the previous one.
    EXPECT_TRUE(pane->selectedMailboxURLs().isEmpty());
}

TEST_F(FolderPaneTest, TenExpansionsInOneSecondAskOneFolderListSync)
{
    // Opens the accounts group first, so that its own synchronisation is out of the way when the
    // record is cleared and the clock moves on to the next second.
    view()->expand(model()->index(2, 0));
    folderSyncs.clear();
    ++now;
    // Ten rows expanded within one second (restoring a state does that): one synchronisation.
    for (int i = 0; i < 10; ++i) {
        // Expanding a row that is already open signals nothing, so each round has to close it
        // first to count as an expansion.
        view()->collapse(model()->index(0, 0));
        view()->expand(model()->index(0, 0));
    }
    // Still the same second, but another row: the limit holds for the pane as a whole and not for
    // each row.
    view()->expand(at("/Accounts/Work"));
    EXPECT_EQ(folderSyncs.size(), 1);
    ++now;
    view()->expand(at("/Accounts/Home"));
    // Traced: at 1001 the first of the ten expansions asks for "/Mailboxes", the other nine and
    // the one of Work ask for nothing, and at 1002 Home gets its own.
    EXPECT_EQ(folderSyncs, (QStringList{"/Mailboxes", "/Accounts/Home"}));
}

TEST_F(FolderPaneTest, FolderDropsMoveReorderOrBeep)
{
    const QModelIndex workRow = at("/Accounts/Work");
    // The row follows Qt's convention for drops: -1 means onto the target itself, any other number
    // means in front of that child of the target.
    struct Case {
        const char *what;
        QString folder;
        QModelIndex target;
        int row;
        Qt::DropAction action;
        bool accepted;
        QString move;
        int beeps;
    };
    const QModelIndex unified = model()->index(0, 0, model()->index(0, 0));
    // The target indexes are taken once for all cases. That works because the move handler only
    // records, so an accepted drop leaves the tree as it was.
    const QList<Case> cases{
        {"onto a virtual folder", "/Accounts/Work/A1", unified, -1, Qt::MoveAction, false, {}, 1},
        {"between top-level rows", "/Accounts/Work/A1", {}, 1, Qt::MoveAction, false, {}, 1},
        {"onto another account", "/Accounts/Work/A1", at("/Accounts/Home"), -1, Qt::MoveAction, true,
         "/Accounts/Work/A1 -> /Accounts/Home", 0},
        {"copy onto a mailbox", "/Accounts/Work/A2", at("/Accounts/Home/INBOX"), -1, Qt::CopyAction, true,
         "/Accounts/Work/A2 -> /Accounts/Home/INBOX copy", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        moves.clear();
        beeps = 0;
        // A new drag object for each case, freed at the end of the round.
        std::unique_ptr<QMimeData> data(folderDrag({c.folder}));
        ASSERT_TRUE(data);
        EXPECT_EQ(model()->dropMimeData(data.get(), c.action, c.row, 0, c.target), c.accepted);
        EXPECT_EQ(moves, c.move.isEmpty() ? QStringList() : QStringList{c.move});
        // A refused drop of a folder beeps exactly once, and an accepted one is silent.
        EXPECT_EQ(beeps, c.beeps);
    }
    // Reordering inside the parent: the third of A1..A5 after the fifth goes last, the fifth to 0
    // goes first; nothing is sent anywhere.
    moves.clear();
    std::unique_ptr<QMimeData> third(folderDrag({"/Accounts/Work/A3"}));
    // Before the drop the rows are INBOX 0, A1 1, A2 2, A3 3, A4 4, A5 5 and Archive 6. Row 6 is
    // therefore the gap between A5 and Archive, counted with A3 still in its old place; once A3 is
    // taken out it ends up at 5.
    EXPECT_TRUE(model()->dropMimeData(third.get(), Qt::MoveAction, 6, 0, at("/Accounts/Work")));
    EXPECT_EQ(rows(at("/Accounts/Work")), (QStringList{"INBOX", "A1", "A2", "A4", "A5", "A3", "Archive"}));
    std::unique_ptr<QMimeData> fifth(folderDrag({"/Accounts/Work/A5"}));
    // Row 0 lies in front of the Inbox, so a user's order may put another folder above it.
    EXPECT_TRUE(model()->dropMimeData(fifth.get(), Qt::MoveAction, 0, 0, at("/Accounts/Work")));
    EXPECT_EQ(rows(at("/Accounts/Work")), (QStringList{"A5", "INBOX", "A1", "A2", "A4", "A3", "Archive"}));
    // Reordering stays within the outline: the move handler, which stands for work on the
    // mailboxes themselves, was not called.
    EXPECT_TRUE(moves.isEmpty());
    Q_UNUSED(workRow);

    // Group rows are never dragged.
    EXPECT_EQ(model()->mimeData({model()->index(0, 0)}), nullptr);
    // Messages go only into a real mailbox: not a path-only level, not an account.
    QMimeData items;
    // The payload of dragged messages is a property list: a list of entries, each with its
    // mailboxes, each of those with the uids of its messages.
    items.setData(FolderTreeModel::kItemType, plist::toOldStyle(QVariantList{
                      QVariantMap{{"mailboxes", QVariantList{QVariantMap{{"messages", QVariantList{1, 2}}}}}}}));
    EXPECT_TRUE(model()->canDropMimeData(&items, Qt::MoveAction, -1, 0, at("/Accounts/Work/A1")));
    EXPECT_FALSE(model()->canDropMimeData(&items, Qt::MoveAction, -1, 0, at("/Accounts/Work/Archive")));
    EXPECT_FALSE(model()->canDropMimeData(&items, Qt::MoveAction, -1, 0, at("/Accounts/Work")));
    // The uids of every account and mailbox entry become one move; unknown uids are skipped.
    moves.clear();
    QMimeData three;
    // Two entries with one mailbox each: uid 1 in the first, uids 2 and 99 in the second.
    three.setData(FolderTreeModel::kItemType, plist::toOldStyle(QVariantList{
                      QVariantMap{{"mailboxes", QVariantList{QVariantMap{{"messages", QVariantList{1}}}}}},
                      QVariantMap{{"mailboxes", QVariantList{QVariantMap{{"messages", QVariantList{2, 99}}}}}}}));
    EXPECT_TRUE(model()->dropMimeData(&three, Qt::CopyAction, -1, 0, at("/Accounts/Home/INBOX")));
    ASSERT_EQ(moves.size(), 1);
    EXPECT_TRUE(moves[0].endsWith("-> /Accounts/Home/INBOX copy")) << moves[0].toStdString();
    // The recorder joins the paths with commas, so one comma means two messages: 1 and 2 went
    // along and 99 was left out.
    EXPECT_EQ(moves[0].count(','), 1);
    moves.clear();
    // A drop has to be checked again here, since the model can be handed one without
    // canDropMimeData having been asked.
    EXPECT_FALSE(model()->dropMimeData(&three, Qt::MoveAction, -1, 0, at("/Accounts/Work/Archive")));
    EXPECT_TRUE(moves.isEmpty());
}

TEST_F(FolderPaneTest, InlineRenameKeepsTheOldNameWhenEmptiedOrControlCharacters)
{
    auto session = sessions->sessions.value(work->urlString());
    ASSERT_TRUE(session);
    // Drops whatever was sent while the account was being set up, so the list holds only what the
    // renames send.
    session->commands.clear();
    const QModelIndex a1 = at("/Accounts/Work/A1");
    // Four kinds of refusal: an empty name, blanks only, a line break inside, and the name the
    // folder already has. The last one would be a rename to itself.
    for (const QString &refused : {QString(), QStringLiteral("   "), QStringLiteral("x\ny"), QStringLiteral("A1")})
        EXPECT_FALSE(model()->setData(a1, refused, Qt::EditRole)) << refused.toStdString();
    EXPECT_TRUE(session->commands.isEmpty()) << session->commands.join('|').toStdString();
    EXPECT_TRUE(model()->setData(a1, QStringLiteral("Projects 2026"), Qt::EditRole));
    // The space travels as %20, so the command still reads as a verb followed by two words, the
    // old name and the new one.
    EXPECT_EQ(session->commands, QStringList{"renamefolder A1 Projects%202026"});
    // Group and account rows are not editable.
    EXPECT_FALSE(model()->flags(model()->index(0, 0)) & Qt::ItemIsEditable);
}

TEST_F(FolderPaneTest, RenameStartsOnlyByCommandNeverOnTheInboxAndARefusalPutsTheOldNameBack)
{
    view()->show();
    view()->expandAll();
    // Row rectangles and mouse clicks need a window that is laid out and on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view(), tbv::test::kWindowWaitMs));
    auto session = sessions->sessions.value(work->urlString());
    ASSERT_TRUE(session);
    const QModelIndex a1 = at("/Accounts/Work/A1");
    // Ten pixels right of the middle of the row, a point inside the row whatever its depth in the
    // tree.
    auto nameAt = [&](const QModelIndex &i) { return view()->visualRect(i).center() + QPoint(10, 0); };
    // Clicking the selected row's name again, however slowly, only keeps it selected.
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, nameAt(a1));
    EXPECT_EQ(pane->selectedMailboxURLs(), QStringList{work->urlString() + "A1"});
    // Longer than the usual double-click interval, so the next click counts as a separate one. The
    // second wait gives an editor that opens with a delay the time to appear before the check.
    pumpFor(std::chrono::milliseconds(700));
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, nameAt(a1));
    pumpFor(std::chrono::milliseconds(700));
    EXPECT_FALSE(view()->isEditing());
    // The Inbox cannot be renamed, neither by the command nor by F2.
    pane->selectMailboxURLs({work->urlString() + "INBOX"});
    // Selection and current index are separate in Qt, and F2 edits the current one, so both are
    // put on the row.
    view()->setCurrentIndex(at("/Accounts/Work/INBOX"));
    EXPECT_FALSE(pane->canRenameSelectedFolder());
    view()->setFocus();
    QTest::keyClick(view(), Qt::Key_F2);
    EXPECT_FALSE(view()->isEditing());
    // F2 on another folder edits its name; the row shows the new name while the server answers.
    pane->selectMailboxURLs({work->urlString() + "A1"});
    view()->setCurrentIndex(a1);
    EXPECT_TRUE(pane->canRenameSelectedFolder());
    QTest::keyClick(view(), Qt::Key_F2);
    ASSERT_TRUE(view()->isEditing());
    // An item view makes its editors children of the viewport, not of the view itself.
    auto *editor = view()->viewport()->findChild<QLineEdit *>();
    ASSERT_TRUE(editor);
    editor->setText("A2b");
    QTest::keyClick(editor, Qt::Key_Return);
    // The commands are not cleared in this test: the completion is later picked by the command's
    // position, and the two lists have to stay in step.
    ASSERT_TRUE(pumpUntil([&] { return session->commands.contains("renamefolder A1 A2b"); }));
    // The server has not answered yet, and the new name already stands in the old one's place; the
    // row has not been sorted anew.
    EXPECT_EQ(rows(at("/Accounts/Work")), (QStringList{"INBOX", "A2b", "A2", "A3", "A4", "A5", "Archive"}));
    // The server refuses: the old name is back and the user reads the server's reason, not a guess
    // at it, without its status word, response code and timing.
    SessionCommandResult refused;
    refused.command = "renamefolder";
    refused.errorCode = -9987;
    refused.errorMessage = "NO [ALREADYEXISTS] Mailbox already exists (0.001 + 0.000 secs).";
    // Answers the rename as the server would, by calling the completion stored at the same
    // position as its command.
    session->completions.at(session->commands.indexOf("renamefolder A1 A2b"))(refused);
    // Waits for both effects, the old name in the outline and the reported error, since either may
    // come first.
    ASSERT_TRUE(pumpUntil([&] { return rows(at("/Accounts/Work")).contains("A1") && !errors.isEmpty(); }));
    EXPECT_FALSE(rows(at("/Accounts/Work")).contains("A2b"));
    // Of "NO [ALREADYEXISTS] Mailbox already exists (0.001 + 0.000 secs)." only the three words in
    // the middle are quoted; the closing full stop goes too.
    EXPECT_EQ(errors.last().text, "\"A1\" could not be renamed to \"A2b\": the server said \"Mailbox already exists\". "
                                  "The mailbox keeps its old name.");
    EXPECT_EQ(errors.last().title, "The mailbox could not be renamed");
    // A right click selects the row under the mouse alone and opens the pane's menu; outside every
    // row it clears the selection.
    QMenu menu;
    menu.addAction("Rename");
    pane->setContextMenu(&menu);
    // A1 was selected until now. The click has to move the selection to A2 and not add to it, so
    // that the menu's commands act on the row under the mouse.
    QTest::mouseClick(view()->viewport(), Qt::RightButton, {}, nameAt(at("/Accounts/Work/A2")));
    EXPECT_EQ(pane->selectedMailboxURLs(), QStringList{work->urlString() + "A2"});
    EXPECT_TRUE(menu.isVisible());
    menu.hide();
    // Two pixels above the lower edge of the viewport, below the last row.
    QTest::mouseClick(view()->viewport(), Qt::RightButton, {}, QPoint(10, view()->viewport()->height() - 2));
    EXPECT_TRUE(pane->selectedMailboxURLs().isEmpty());
}

TEST_F(FolderPaneTest, StateRestoresOrderExpansionAndSelectionAndDropsGoneFolders)
{
    view()->expand(model()->index(2, 0));
    view()->expand(at("/Accounts/Work"));
    view()->expand(at("/Accounts/Work/Archive"));
    view()->expand(model()->index(0, 0));
    // Opens the unified Inbox as well, so that the saved state has entries for the rows beneath
    // it.
    view()->expand(model()->index(0, 0, model()->index(0, 0)));
    std::unique_ptr<QMimeData> fifth(folderDrag({"/Accounts/Work/A5"}));
    // A5 goes to the front. Nothing else in the test changes the order, so finding A5 first after
    // the restart means the order was saved.
    model()->dropMimeData(fifth.get(), Qt::MoveAction, 0, 0, at("/Accounts/Work"));
    pane->selectMailboxURLs({work->urlString() + "Archive/2007"});
    QVariantMap state = pane->state();
    // The display state is one map keyed by node path, with a small map of flags for each row.
    QVariantMap display = state.value("cachedDisplayState").toMap();
    EXPECT_TRUE(display.value("/Accounts/Work").toMap().value("IsExpanded").toBool());
    EXPECT_TRUE(display.value("/Accounts/Work/Archive/2007").toMap().value("IsSelected").toBool());
    // The unified Inbox's entries (named by account) are kept with the rest.
    EXPECT_TRUE(display.contains("/Mailboxes/Inbox/Work")) << QStringList(display.keys()).join(' ').toStdString();
    // An entry for a folder that no longer exists is dropped at the next save.
    display.insert("/Accounts/Work/Gone", QVariantMap{{"TBVPath", "/Accounts/Work/Gone"}, {"IsExpanded", true}});
    state.insert("cachedDisplayState", display);

    // A new run: a fresh tree, the saved state restored.
    pane.reset();
    ModelManager::releaseDefaultManager();
    makePane();
    // Counts only what restoring asks for. The clock stands still, so however many rows it opens,
    // at most one synchronisation may follow.
    folderSyncs.clear();
    pane->restoreState(state);
    EXPECT_EQ(pane->selectedMailboxURLs(), QStringList{work->urlString() + "Archive/2007"});
    EXPECT_TRUE(view()->isExpanded(at("/Accounts/Work/Archive")));
    EXPECT_EQ(rows(at("/Accounts/Work")).first(), "A5");
    EXPECT_LE(folderSyncs.size(), 1);
    // The stale entry was in the state that was restored, but a state taken now is free of it.
    EXPECT_FALSE(pane->state().value("cachedDisplayState").toMap().contains("/Accounts/Work/Gone"));

    // The saved selection names a folder that is gone: the next run shows an Inbox, not nothing.
    display = pane->state().value("cachedDisplayState").toMap();
    QVariantMap archive = display.value("/Accounts/Work/Archive/2007").toMap();
    archive.insert("IsSelected", false);
    display.insert("/Accounts/Work/Archive/2007", archive);
    // The only entry marked as selected is now one that no folder answers to; the one for
    // Archive/2007 has just been unmarked.
    display.insert("/Accounts/Work/Renamed",
                   QVariantMap{{"TBVPath", "/Accounts/Work/Renamed"}, {"IsSelected", true}, {"IsExpanded", false}});
    pane.reset();
    ModelManager::releaseDefaultManager();
    makePane();
    pane->restoreState({{"cachedDisplayState", display}});
    const QStringList selected = pane->selectedMailboxURLs();
    ASSERT_EQ(selected.size(), 1);
    // Either a real Inbox or the unified one will do; which of them is chosen is left open here.
    EXPECT_TRUE(selected.first().endsWith("INBOX") || selected.first().contains("Inbox", Qt::CaseInsensitive))
        << selected.first().toStdString();
}

TEST_F(FolderPaneTest, SeenFlagChangesReloadCountsOtherFlagsDoNot)
{
    int resets = 0;
    // Despite its name the counter follows dataChanged here, not modelReset.
    QObject::connect(model(), &QAbstractItemModel::dataChanged, [&] { ++resets; });
    const auto flagsChanged = [](quint64 bits) {
        MessagesChange change;
        change.mailbox = 1;
        change.changed = {7};
        change.flags = {{7, bits}};
        // Sends the change the way the rest of the program hears of it, through the notification
        // center, so the model's own observer is tested along with it.
        NotificationCenter::defaultCenter().post(kMessagesChangedNotification, nullptr, change.toUserInfo());
    };
    // The same message is announced twice with different bits: 0x8 must leave the outline alone,
    // and 0x1 must refresh it.
    flagsChanged(0x8);
    EXPECT_EQ(resets, 0);
    flagsChanged(0x1);
    // At least one, since a changed count may concern more rows than the mailbox's own.
    EXPECT_GE(resets, 1);
}

// The outline changes while the user types a folder's new name: a count arrives, a folder appears
// and another goes. The rows change around the editor, which keeps what was typed, and Return
// renames the folder on the server.
TEST_F(FolderPaneTest, AnOpenRenameEditorSurvivesTheOutlineChangingAroundIt)
{
    view()->show();
    view()->expandAll();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view(), tbv::test::kWindowWaitMs));
    auto session = sessions->sessions.value(work->urlString());
    ASSERT_TRUE(session);
    const QString w = work->urlString();
    pane->selectMailboxURLs({w + "A2"});
    pane->renameSelectedFolder();
    ASSERT_TRUE(view()->isEditing());
    // The pointer turns null if the editor is destroyed, so the later check on it proves that this
    // very editor lived through the changes and was not replaced by a new one.
    QPointer<QLineEdit> editor = view()->viewport()->findChild<QLineEdit *>();
    ASSERT_TRUE(editor);
    // Selects the old name so that the typed keys replace it instead of being added to it.
    editor->selectAll();
    QTest::keyClicks(editor, "Typed");
    int resets = 0;
    // A model reset makes an item view close its editors. The changes must therefore reach the
    // view as single rows inserted, removed or changed.
    QObject::connect(model(), &QAbstractItemModel::modelReset, [&] { ++resets; });

    MailboxRow *edited = nullptr;
    for (MailboxRow &r : mailboxes->rows)
        if (r.url == w + "A2")
            edited = &r;
    ASSERT_TRUE(edited);
    // The pointer into the rows is used up before the next add and removal, either of which can
    // move the rows in memory.
    edited->totalUnreadMessagesCount = 5;
    NotificationCenter::defaultCenter().post(kMailboxCountsChangedNotification, nullptr,
                                             {{kMailboxCountsChangedMailboxKey, edited->uid}});
    mailboxes->add(w + "A0", 21);
    mailboxes->rows.removeIf([&](const MailboxRow &r) { return r.url == w + "A4"; });
    NotificationCenter::defaultCenter().post(kAccountSessionDidModifySQLMailboxesForAccount, nullptr,
                                             {{QStringLiteral("MailAccount"), w}});
    // The new order is awaited and not read at once, as the outline may take up the change only in
    // a later turn of the event loop. A0 has to appear between INBOX and A1, and A4 has to go.
    ASSERT_TRUE(pumpUntil([&] {
        return rows(at("/Accounts/Work")) == QStringList{"INBOX", "A0", "A1", "A2", "A3", "A5", "Archive"};
    })) << rows(at("/Accounts/Work")).join('|').toStdString();
    EXPECT_EQ(at("/Accounts/Work/A2").data(FolderTreeModel::UnreadCountRole).toInt(), 5);
    EXPECT_EQ(resets, 0);
    ASSERT_TRUE(view()->isEditing());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->text(), "Typed");

    session->commands.clear();
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(pumpUntil([&] { return !session->commands.isEmpty(); }));
    // The row has changed its neighbours since editing began, yet the command still names A2 as
    // the folder to rename.
    EXPECT_EQ(session->commands, QStringList{"renamefolder A2 Typed"});
}

TEST_F(FolderPaneTest, NewMailboxSheetStartsAtTheSelectedFolder)
{
    ModelManager &mm = ModelManager::defaultManager();
    // An empty prompt means that the case does not check it, not that the sheet shows none.
    struct Case {
        const char *what;
        QString selected;   // node path, empty for none
        QString location;
        bool copyAtTop;
        QString prompt;
    };
    // Only a real mailbox becomes the location itself and gets a copy at the top of the menu. A
    // path-only level falls back to its account, and a virtual folder or no selection to the local
    // folders.
    const QList<Case> cases{
        {"an Inbox", "/Accounts/Work/INBOX", "/Accounts/Work/INBOX", true,
         "Enter new mailbox name to be created as a child of \"INBOX\" in account \"Work\""},
        {"an account", "/Accounts/Home", "/Accounts/Home", false,
         "Enter new mailbox name to be created at the top level in account \"Home\""},
        {"a path-only level", "/Accounts/Work/Archive", "/Accounts/Work", false,
         "Enter new mailbox name to be created at the top level in account \"Work\""},
        {"a virtual folder", "/Mailboxes/Inbox", "/Local%20Folders", false, {}},
        {"nothing", {}, "/Local%20Folders", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NodePtr selected = c.selected.isEmpty() ? nullptr : mm.tbvObjectForTBVPath(c.selected);
        // Without this a mistyped path would give a null node and quietly test the case of nothing
        // selected.
        ASSERT_TRUE(c.selected.isEmpty() || selected);
        NewMailboxSheet sheet(selected.get());
        ASSERT_TRUE(sheet.location());
        EXPECT_EQ(sheet.location()->tbvPath(), c.location);
        const QList<QAction *> actions = sheet.locationMenu()->actions();
        // A separator in second place means that the first entry is the copy of the chosen
        // mailbox. The size is checked first because a menu may have fewer than two entries.
        EXPECT_EQ(actions.size() > 1 && actions[1]->isSeparator(), c.copyAtTop);
        if (!c.prompt.isEmpty()) {
            EXPECT_EQ(sheet.prompt(), c.prompt);
        }
    }
    // Choosing one mailbox and then another leaves one copy and one separator at the top.
    NewMailboxSheet sheet(mm.tbvObjectForTBVPath("/Accounts/Work/A1").get());
    // The size with A1's copy and its separator already in the menu, to compare with after the
    // second choice.
    const int withCopy = int(sheet.locationMenu()->actions().size());
    QMenu *workMenu = nullptr;
    // Entries without a submenu are passed over, so only the account's own entry can match the
    // name.
    for (QAction *a : sheet.locationMenu()->actions())
        if (a->menu() && a->text() == "Work")
            workMenu = a->menu();
    ASSERT_TRUE(workMenu);
    for (QAction *a : workMenu->actions())
        if (a->text() == "A4")
            sheet.setLocation(a);
    EXPECT_EQ(sheet.location()->tbvPath(), "/Accounts/Work/A4");
    // The same size with A4 on top: the copy of A1 was replaced, and no second separator was
    // added.
    EXPECT_EQ(sheet.locationMenu()->actions().size(), withCopy);
    EXPECT_EQ(sheet.locationMenu()->actions().first()->text(), "A4");
}

TEST_F(FolderPaneTest, NewMailboxNameRulesAndCreation)
{
    NewMailboxSheet sheet(ModelManager::defaultManager().tbvObjectForTBVPath("/Accounts/Work/INBOX").get());
    // Blanks around a name are accepted as long as something else remains, a tab or the delete
    // character inside is not, and a slash is allowed.
    const QList<QPair<QString, bool>> names{
        {"", false}, {"   ", false}, {"a\tb", false}, {"a\x7f", false}, {"Projects", true}, {" x ", true},
        {QString::fromUtf8("Zürich/2026"), true}};
    for (const auto &[name, ok] : names) {
        sheet.nameField()->setText(name);
        EXPECT_EQ(sheet.okButton()->isEnabled(), ok) << name.toStdString();
    }
    // Typing and deleting the name disables OK again.
    sheet.nameField()->setText("Projects");
    sheet.nameField()->clear();
    EXPECT_FALSE(sheet.okButton()->isEnabled());

    auto session = sessions->sessions.value(work->urlString());
    session->commands.clear();
    sheet.nameField()->setText("Projects");
    EXPECT_TRUE(sheet.create());
    // The name is put below the sheet's location, and the path is the one within the account:
    // INBOX, then the new name.
    EXPECT_EQ(session->commands, QStringList{"createfolder INBOX/Projects"});

    // An account without a session says so instead of doing nothing.
    sessions->offline << home->urlString();
    home->setSession(nullptr);
    NewMailboxSheet offline(ModelManager::defaultManager().tbvObjectForTBVPath("/Accounts/Home").get());
    offline.nameField()->setText("Projects");
    // A failed creation returns false and leaves its reason in refusal().
    EXPECT_FALSE(offline.create());
    EXPECT_EQ(offline.refusal(), "The account \"Home\" cannot create folders: it is not connected to its server.");
}

TEST_F(FolderPaneTest, WithoutAccountsThePaneSaysHowToAddOne)
{
    // With accounts present the text is empty; this is the counterpart of the last check.
    EXPECT_TRUE(view()->emptyText().isEmpty());
    pane.reset();
    auto c = MailAccountsController::sharedController();
    c->removeObject(work);
    c->removeObject(home);
    // The old manager's tree was built with both accounts, so the new pane needs a new one.
    ModelManager::releaseDefaultManager();
    makePane();
    EXPECT_TRUE(view()->emptyText().contains("--add-account"));
}

TEST_F(FolderPaneTest, RowHeightsNarrowRowsAndScaleTwo)
{
    struct Height {
        bool group, first;
        int font, icon, expected;
    };
    // A row of text alone is 4 higher than its font: 11 gives 15. Icons of 10 and 16 both give 20,
    // one of 20 gives 24, and one of 40 gives 40 and not 44. With a font of 30 the text outweighs
    // an icon of 16 and gives 34. A group row is 4 higher when it is not the first.
    for (const Height &h : {Height{true, true, 11, 0, 20}, Height{true, false, 11, 0, 24}, Height{false, false, 11, 0, 15},
                            Height{false, false, 11, 10, 20}, Height{false, false, 11, 16, 20},
                            Height{false, false, 11, 20, 24}, Height{false, false, 11, 40, 40},
                            Height{false, false, 30, 16, 34}})
        EXPECT_EQ(FolderPaneCell::rowHeight(h.group, h.first, h.font, h.icon), h.expected)
            << h.group << h.first << h.font << h.icon;

    // In a narrow pane a badge that does not fit takes the name with it.
    QStyleOptionViewItem option;
    const QModelIndex a3 = at("/Accounts/Work/A3"), a1 = at("/Accounts/Work/A1");
    option.rect = QRect(0, 0, 200, 20);
    EXPECT_FALSE(FolderPaneCell::nameRect(option, a3).isEmpty());
    // Room for the badge of 12 and 20 pixels more, which is too little for a name beside it.
    option.rect.setWidth(20 + FolderPaneCell::badgeWidth(12, FolderPaneCell::badgeFont()));
    EXPECT_TRUE(FolderPaneCell::nameRect(option, a3).isEmpty());
    // A1 has no badge, so here the width alone decides: at 40 there is no room for the name, at 60
    // there is.
    option.rect.setWidth(40);
    EXPECT_TRUE(FolderPaneCell::nameRect(option, a1).isEmpty());
    option.rect.setWidth(60);
    EXPECT_FALSE(FolderPaneCell::nameRect(option, a1).isEmpty());

    // Drawn at scale 1 and 2: the same picture, twice as many pixels (kept for a look in artifacts).
    view()->expandAll();
    view()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view(), tbv::test::kWindowWaitMs));
    const QString artifacts = tbv::test::artifactPath();
    QDir().mkpath(artifacts);
    QList<QImage> shots;
    for (qreal scale : {1.0, 2.0}) {
        QImage image(view()->size() * scale, QImage::Format_ARGB32_Premultiplied);
        // With the ratio set, painting still uses the view's own coordinates, and only the number
        // of pixels behind them doubles.
        image.setDevicePixelRatio(scale);
        image.fill(Qt::transparent);
        view()->render(&image);
        image.save(QStringLiteral("%1/folder-pane@%2x.png").arg(artifacts).arg(int(scale)));
        shots << image;
    }
    EXPECT_EQ(shots[1].width(), 2 * shots[0].width());
    // Brings the larger picture down to the size of the smaller, so that one point can be compared
    // in both.
    const QImage down = shots[1].scaled(shots[0].size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The badge of A3 is drawn at both scales in the same place.
    const QRect row = view()->visualRect(a3);
    // Fourteen pixels in from the right end of the row, where the badge is drawn.
    const QPoint badge(row.right() - 14, row.center().y());
    EXPECT_NE(shots[0].pixelColor(badge), QColor::fromRgbF(0.894f, 0.894f, 0.894f));
    // The gray values run from 0 to 255; the margin of 40 allows for edges that smoothing and
    // scaling render differently.
    EXPECT_LT(std::abs(qGray(down.pixel(badge)) - qGray(shots[0].pixel(badge))), 40);
}

} // namespace

namespace {

// The corner button unfolds the folder panel over the window; hiding a folder there takes it out of
// the outline at once and after a restart.
TEST_F(FolderPaneTest, ConfigPanelHidesFoldersNowAndAfterARestart)
{
    // Starts without hidden folders, whatever an earlier run left in the stored settings.
    UserDefaults::standard().remove(QStringLiteral("HiddenFolders"));
    auto window = std::make_unique<shell::PolishedWindow>();
    window->setCentralWidget(view());
    window->resize(300, 600);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), tbv::test::kWindowWaitMs));
    EXPECT_TRUE(view()->configButton()->isVisible());
    shell::ConfigWindowController *panel = view()->configWindowController();
    // Hands the shared check the button's click as the way to open the panel, so the button's
    // connection is tested as well.
    paneltest::checkPanelRuns(panel, window.get(), [&] { view()->configButton()->click(); });

    auto timers = std::make_shared<paneltest::SteppedTimers>();
    // From here on the panel's animation moves only when the test steps the timers, so they have
    // to be in place before the panel opens.
    panel->setTimerScheduler(timers);
    view()->openConfigWindow();
    // Seven steps stop the panel partway, for the first picture; runToEnd then takes it to the
    // end.
    for (int i = 0; i < 7; ++i)
        timers->step();
    QDir().mkpath(tbv::test::artifactPath());
    panel->controlView()->grab().save(tbv::test::artifactPath(u"/folder-panel-midway.png"));
    paneltest::runToEnd(*timers, panel, window.get());
    auto *config = qobject_cast<views::FolderPaneConfigView *>(panel->configView());
    ASSERT_TRUE(config);
    panel->configView()->grab().save(tbv::test::artifactPath(u"/folder-panel-open.png"));
    views::TBVHUDFolderConfigView *folders = config->hiddenFoldersView();
    // Separators stand between the containers, so there is one fewer of them than there are
    // containers.
    EXPECT_EQ(folders->separatorCount() + 1, int(ModelManager::defaultManager().cachedContainers().size()));
    // The account's row (the unified Inbox lists its Inbox under the same name first).
    QCheckBox *workBox = nullptr;
    for (const views::TBVHUDFolderConfigView::Row &row : folders->rows())
        if (row.box && row.level == 1 && row.box->text() == QLatin1String("Work"))
            workBox = row.box;
    ASSERT_TRUE(workBox);
    workBox->click();
    const QModelIndex accounts = model()->index(2, 0);
    // Read straight after the click, with the panel still open.
    EXPECT_EQ(rows(accounts), QStringList{"Home"}) << "gone from the outline at once";
    QTest::keyClick(panel->window(), Qt::Key_Escape);
    // Lets the closing animation finish before the window is taken apart.
    paneltest::runToEnd(*timers, panel, window.get());

    // A main window deletes its central widget along with itself, so the outline is taken out
    // first; the pane still refers to it.
    window->takeCentralWidget();
    window.reset();
    pane.reset();
    ModelManager::releaseDefaultManager();
    makePane();
    // The new pane was told nothing about the hidden account, so it can know of it only from the
    // stored setting.
    EXPECT_EQ(rows(model()->index(2, 0)), QStringList{"Home"}) << "and after a restart";
    // The settings outlive this test, and a hidden Work account would change the outline for the
    // others.
    UserDefaults::standard().remove(QStringLiteral("HiddenFolders"));
}

} // namespace
