// The whole application's main window on the test dovecot, used as a person uses it: an account
// added to the running window opens its Inbox, folders of both hierarchy separators show to depth 3,
// the first click on a folder after the first sync fills the list, messages move by the Move To menu
// and by a drop on the outline, new mail arrives through IDLE, and the outline's context menu
// creates, renames and deletes mailboxes on the server.
#include "support/DesktopWindows.h"
#include "support/EventLoop.h"
#include "support/Peers.h"
#include "support/ShellTestOptions.h"

#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/PasswordStore.h"
#include "platform/MainThread.h"
#include "platform/PropertyList.h"
#include "shell/ActionRouter.h"
#include "shell/AddAccount.h"
#include "shell/Alerts.h"
#include "shell/AppDelegate.h"
#include "shell/MainMenu.h"
#include "shell/ViewerWindowManager.h"
#include "views/folders/FolderPaneView.h"
#include "views/folders/FolderTreeModel.h"
#include "views/folders/NewMailboxSheet.h"
#include "views/list/MessageListModel.h"
#include "views/list/SummaryTableView.h"
#include "views/list/ThreadPaneManager.h"
#include "views/main/FolderPane.h"
#include "views/main/ThreePaneManager.h"
#include "views/main/ThreePaneTabView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include "support/TestPaths.h"

using namespace tbv;
using namespace std::chrono_literals;

namespace {

struct Server {
    const char *user;
    const char *password;
    QChar separator; // the server's hierarchy separator for the user's mailboxes
};
const Server kDot{"tbvtest", "tbvpass", '.'};
const Server kSlash{"tbvtest3", "tbvpass3", '/'};

class ServerPasswords : public PasswordStore {
public:
    explicit ServerPasswords(Server server) : m_server(server) {}
    ReadResult readPassword(const QString &, const QString &) override
    {
        return {Status::Ok, QString::fromLatin1(m_server.password), {}};
    }
    QString writePassword(const QString &, const QString &, const QString &) override { return {}; }
    QString deletePassword(const QString &, const QString &) override { return {}; }

private:
    Server m_server;
};

QByteArray message(const QString &subject, int n)
{
    return QStringLiteral("From: Writer %1 <w%1@example.org>\r\nTo: someone@localhost\r\nSubject: %2\r\n"
                          "Message-ID: <%3-%1@example.org>\r\nDate: Mon, 14 Dec 2026 08:%4:00 +0000\r\n\r\nBody %1.\r\n")
        .arg(n)
        .arg(subject, QString(subject).replace(QLatin1Char(' '), QLatin1Char('-')))
        .arg(n % 60, 2, 10, QLatin1Char('0'))
        .toUtf8();
}

void saveArtifact(QWidget *widget, const QString &name)
{
    QDir().mkpath(tbv::test::artifactPath());
    widget->grab().save(tbv::test::artifactPath(u"/%1.png").arg(name));
}

class FolderWindowPeers : public ::testing::TestWithParam<Server> {
protected:
    void SetUp() override
    {
        ASSERT_NE(peers::ports().imaps, 0) << "the test servers are not running";
        server = GetParam();
        user = QString::fromLatin1(server.user);
        resetShutdownForTesting();
        shell::Alerts::setHandlerForTesting([this](const shell::AlertRequest &alert) {
            alerts << alert;
            return int(shell::AlertDefaultReturn);
        });
        ASSERT_TRUE(peers::resetMailboxes(user).ok);
        for (const QString &folder : {name({"Work"}), name({"Work", "Projects"}), name({"Work", "Projects", "2027"})})
            ASSERT_TRUE(peers::doveadm({"mailbox", "create", "-s", "-u", user, folder}).ok) << folder.toStdString();
        for (int i = 0; i < 12; ++i)
            ASSERT_TRUE(peers::deliver(user, message(QStringLiteral("Inbox message %1").arg(i), i)).ok);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(peers::deliver(user, message(QStringLiteral("Deep message %1").arg(i), 20 + i), deep()).ok);
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(peers::deliver(user, message(QStringLiteral("Work message %1").arg(i), 30 + i), name({"Work"})).ok);

        app::DesktopApplication::Options options = test::shellTestOptions(defaults);
        options.shell.extraCAFile = peers::caFile();
        options.overrides.passwords = std::make_shared<ServerPasswords>(server);
        app = std::make_unique<app::DesktopApplication>(options);
        ASSERT_EQ(app->start(), shell::ShellApplication::Start::Running) << app->error().toStdString();
        ASSERT_TRUE(test::pumpUntil([this] { return manager() != nullptr; }, 10s)) << "no main window";
        window()->resize(1200, 800);
        window()->show();
    }
    void TearDown() override
    {
        for (const MailAccountPtr &a : MailAccountsController::sharedController()->accounts())
            if (a->username() == user)
                MailAccountsController::sharedController()->removeObject(a, false);
        if (app)
            app->terminate();
        app.reset();
        shell::Alerts::setHandlerForTesting({});
        resetShutdownForTesting();
    }

    // A mailbox name as the server spells it.
    QString name(const QStringList &levels) const { return levels.join(server.separator); }
    QString deep() const { return name({"Work", "Projects", "2027"}); }
    // The outline's URL of a folder: its levels below the account, "/"-separated.
    QString url(const QString &path) const
    {
        for (const MailAccountPtr &a : MailAccountsController::sharedController()->accounts())
            if (a->username() == user)
                return a->urlString() + path;
        return {};
    }

    shell::ViewerWindowManager *viewer() const { return test::mainViewer(app.get()); }
    QWidget *window() const { return viewer()->window(); }
    views::ThreePaneManager *manager() const { return test::activeThreePane(app.get()); }
    FolderPaneView *outline() const { return qobject_cast<FolderPaneView *>(manager()->folderPaneManager()->view()); }
    FolderTreeModel *outlineModel() const { return qobject_cast<FolderTreeModel *>(outline()->model()); }
    views::MessageListModel *list() const { return manager()->threadPaneManager()->model(); }
    QModelIndex rowOf(const QString &folderURL) const
    {
        return outlineModel()->indexForNode(outlineModel()->nodeForURL(folderURL));
    }
    QStringList subjects() const
    {
        QStringList out;
        for (int r = 0; r < list()->rowCount(); ++r)
            out << list()->index(r, views::MessageListModel::columnOf(QStringLiteral("subject"))).data().toString();
        return out;
    }
    // The account's folder rows by their "/"-paths below it, depth first.
    QStringList folderRows() const
    {
        QStringList out;
        std::function<void(const QModelIndex &, const QString &)> walk = [&](const QModelIndex &parent, const QString &prefix) {
            for (int r = 0; r < outlineModel()->rowCount(parent); ++r) {
                const QModelIndex i = outlineModel()->index(r, 0, parent);
                const QString path = prefix + i.data(Qt::EditRole).toString();
                out << path;
                walk(i, path + QLatin1Char('/'));
            }
        };
        const QModelIndex accounts = outlineModel()->index(outlineModel()->rowCount() - 1, 0);
        walk(outlineModel()->index(0, 0, accounts), QString());
        return out;
    }
    void click(const QModelIndex &index, Qt::MouseButton button = Qt::LeftButton)
    {
        for (QModelIndex p = index.parent(); p.isValid(); p = p.parent())
            outline()->expand(p);
        outline()->scrollTo(index);
        QTest::mouseClick(outline()->viewport(), button, {}, outline()->visualRect(index).center());
    }
    bool selectMessage(const QString &subject)
    {
        const int row = int(subjects().indexOf(subject));
        if (row < 0)
            return false;
        manager()->threadPaneView()->selectRow(row);
        return manager()->threadPaneManager()->selectedUids().size() == 1;
    }
    bool onServer(const QString &mailbox, const QString &subject) const
    {
        const peers::RunResult r = peers::doveadm({"search", "-u", user, "mailbox", mailbox, "subject", subject});
        return r.ok && !r.output.trimmed().isEmpty();
    }
    QStringList serverMailboxes() const
    {
        return QString::fromUtf8(peers::doveadm({"mailbox", "list", "-u", user}).output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The account added as --add-account adds it to the running instance; its Inbox then opens.
    void addAccountAndWaitForItsInbox()
    {
        QString error;
        const auto request = shell::parseAddAccount(QStringLiteral("imaps://%1@localhost:%2").arg(user).arg(peers::ports().imaps), {}, &error);
        ASSERT_TRUE(request) << error.toStdString();
        ASSERT_EQ(shell::addAccount(*request).exitCode, 0);
        ASSERT_TRUE(test::pumpUntil([&] { return manager()->folderPaneManager()->selectedMailboxURLs() == QStringList{url("INBOX")}; }, 60s))
            << "the new account's Inbox was not opened: " << manager()->folderPaneManager()->selectedMailboxURLs().join(' ').toStdString();
        // Rows the person can read, not blank ones.
        EXPECT_TRUE(test::pumpUntil([&] { return list()->rowCount() == 12 && !subjects().contains(QString()); }, 60s))
            << subjects().join('|').toStdString();
    }

    Server server;
    QString user;
    QTemporaryDir home;
    UserDefaults defaults{home.filePath(QStringLiteral("defaults.plist"))};
    std::unique_ptr<app::DesktopApplication> app;
    QList<shell::AlertRequest> alerts;
};

TEST_P(FolderWindowPeers, AnAddedAccountOpensItsInboxAndItsFoldersOfEveryDepthShowAndTakeMoves)
{
    addAccountAndWaitForItsInbox();
    // Every group of the outline is open, and the account's folders are there at every depth.
    for (int r = 0; r < outlineModel()->rowCount(); ++r)
        EXPECT_TRUE(outline()->isExpanded(outlineModel()->index(r, 0))) << "group row " << r << " is collapsed";
    ASSERT_TRUE(test::pumpUntil([&] { return folderRows().contains("Work/Projects/2027"); }, 30s)) << folderRows().join('|').toStdString();
    EXPECT_TRUE(folderRows().contains("Work") && folderRows().contains("Work/Projects")) << folderRows().join('|').toStdString();
    saveArtifact(window(), QStringLiteral("folder-window-%1").arg(user));

    // The first click on a folder after the first sync fills the list.
    const QModelIndex deepRow = rowOf(url("Work/Projects/2027"));
    ASSERT_TRUE(deepRow.isValid());
    click(deepRow);
    EXPECT_TRUE(test::pumpUntil([&] { return list()->rowCount() == 3 && subjects().filter("Deep message").size() == 3; }, 10s))
        << "the first click showed " << list()->rowCount() << " rows: " << subjects().join('|').toStdString();
    click(rowOf(url("INBOX")));
    ASSERT_TRUE(test::pumpUntil([&] { return list()->rowCount() == 12; }, 10s)) << subjects().join('|').toStdString();

    // Message > Move To > account > Work > Projects > 2027, as the menu bar opens it level by level.
    const QString byMenu = QStringLiteral("Inbox message 4");
    ASSERT_TRUE(test::pumpUntil([&] { return selectMessage(byMenu); }, 10s));
    QMenuBar *bar = static_cast<QMainWindow *>(window())->menuBar();
    QAction *moveTo = nullptr;
    for (QAction *a : bar->actions())
        if (a->menu())
            for (QAction *item : a->menu()->actions())
                if (item->menu() && shell::ActionRouter::tagOf(item) == shell::kMoveMenuTag)
                    moveTo = item;
    ASSERT_TRUE(moveTo);
    QMenu *level = moveTo->menu();
    QAction *target = nullptr;
    for (const QString &step : {user + QStringLiteral("@localhost"), QStringLiteral("Work"), QStringLiteral("Projects"), QStringLiteral("2027")}) {
        ASSERT_TRUE(level) << "no submenu before " << step.toStdString();
        emit level->aboutToShow();
        target = nullptr;
        QStringList titles;
        for (QAction *item : level->actions()) {
            titles << item->text();
            if (item->text() == step)
                target = item;
        }
        ASSERT_TRUE(target) << step.toStdString() << " not among " << titles.join('|').toStdString();
        level = target->menu();
    }
    EXPECT_TRUE(target->isEnabled()) << "the Move To destination is disabled";
    target->trigger();
    EXPECT_TRUE(test::pumpUntil([&] { return onServer(deep(), byMenu) && !onServer("INBOX", byMenu); }, 30s));

    // A message dragged from the list and dropped on Work: the events the outline gets from a real
    // drag.
    const QString byDrop = QStringLiteral("Inbox message 7");
    ASSERT_TRUE(test::pumpUntil([&] { return selectMessage(byDrop); }, 10s));
    std::unique_ptr<QMimeData> dragged(list()->mimeData(manager()->threadPaneView()->selectionModel()->selectedIndexes()));
    ASSERT_TRUE(dragged);
    const QModelIndex work = rowOf(url("Work"));
    ASSERT_TRUE(work.isValid());
    outline()->scrollTo(work);
    const QPoint at = outline()->visualRect(work).center();
    QDragEnterEvent enter(at, Qt::MoveAction | Qt::CopyAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(outline()->viewport(), &enter);
    QDragMoveEvent move(at, Qt::MoveAction | Qt::CopyAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(outline()->viewport(), &move);
    ASSERT_TRUE(move.isAccepted()) << "the outline refused the drag over Work";
    QDropEvent drop(at, Qt::MoveAction | Qt::CopyAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
    // What the list's drag proposes without a modifier key (the platform's choice needs a real drag).
    drop.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(outline()->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted()) << "the outline refused the drop on Work";
    EXPECT_TRUE(test::pumpUntil([&] { return onServer(name({"Work"}), byDrop) && !onServer("INBOX", byDrop); }, 30s));
}

TEST_P(FolderWindowPeers, TheOutlinesContextMenuCreatesRenamesAndDeletesMailboxesOnTheServer)
{
    addAccountAndWaitForItsInbox();
    ASSERT_TRUE(test::pumpUntil([&] { return rowOf(url("Work")).isValid(); }, 30s)) << folderRows().join('|').toStdString();
    auto contextMenu = [&](const QString &folderURL) -> QMenu * {
        click(rowOf(folderURL), Qt::RightButton);
        auto *menu = outline()->findChild<QMenu *>(QStringLiteral("folderPaneContextMenu"));
        if (menu && menu->isVisible()) {
            menu->hide();
            return menu;
        }
        return nullptr;
    };
    auto item = [](QMenu *menu, const QString &action) {
        for (QAction *a : menu->actions())
            if (shell::ActionRouter::actionOf(a) == action)
                return a;
        return static_cast<QAction *>(nullptr);
    };

    // New Mailbox... on Work: the sheet starts there, and the mailbox is made below it.
    ASSERT_TRUE(test::pumpUntil([&] { return rowOf(url("Work/Projects")).isValid(); }, 30s));
    outline()->expand(rowOf(url("Work")));
    outline()->expand(rowOf(url("Work/Projects")));
    QMenu *menu = contextMenu(url("Work"));
    ASSERT_TRUE(menu) << "a right click on Work showed no menu";
    EXPECT_EQ(manager()->folderPaneManager()->selectedMailboxURLs(), QStringList{url("Work")});
    saveArtifact(menu, QStringLiteral("folder-context-menu-%1").arg(user));
    ASSERT_TRUE(item(menu, "newMailbox:") && item(menu, "newMailbox:")->isEnabled());
    item(menu, "newMailbox:")->trigger();
    NewMailboxSheet *sheet = nullptr;
    ASSERT_TRUE(test::pumpUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *s = qobject_cast<NewMailboxSheet *>(w); s && s->isVisible())
                sheet = s;
        return sheet != nullptr;
    }));
    EXPECT_TRUE(sheet->prompt().contains("Work")) << sheet->prompt().toStdString();
    EXPECT_EQ(sheet->focusWidget(), sheet->nameField()) << "typing does not go into the name";
    QTest::keyClicks(sheet->nameField(), "Fresh");
    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    const QString fresh = name({"Work", "Fresh"});
    EXPECT_TRUE(test::pumpUntil([&] { return serverMailboxes().contains(fresh); }, 30s)) << serverMailboxes().join('|').toStdString();
    ASSERT_TRUE(test::pumpUntil([&] { return rowOf(url("Work/Fresh")).isValid(); }, 30s)) << folderRows().join('|').toStdString();
    // The folder list was read again: what the user had opened stays open.
    EXPECT_TRUE(outline()->isExpanded(rowOf(url("Work/Projects"))));

    // Rename Mailbox: the row's editor opens; Return commits the new name on the server.
    menu = contextMenu(url("Work/Fresh"));
    ASSERT_TRUE(menu);
    ASSERT_TRUE(item(menu, "renameFolder:")->isEnabled());
    item(menu, "renameFolder:")->trigger();
    ASSERT_TRUE(outline()->isEditing());
    QLineEdit *editor = nullptr;
    for (QLineEdit *e : outline()->findChildren<QLineEdit *>())
        if (e->isVisible())
            editor = e;
    ASSERT_TRUE(editor) << "no editor on the row";
    editor->selectAll();
    QTest::keyClicks(editor, "Renamed");
    QTest::keyClick(editor, Qt::Key_Return);
    const QString renamed = name({"Work", "Renamed"});
    EXPECT_TRUE(test::pumpUntil([&] { return serverMailboxes().contains(renamed) && !serverMailboxes().contains(fresh); }, 30s))
        << serverMailboxes().join('|').toStdString();
    ASSERT_TRUE(test::pumpUntil([&] { return rowOf(url("Work/Renamed")).isValid(); }, 30s)) << folderRows().join('|').toStdString();

    // Delete Mailbox...: asked first, then gone from the server and the outline.
    menu = contextMenu(url("Work/Renamed"));
    ASSERT_TRUE(menu);
    ASSERT_TRUE(item(menu, "deleteFolder:")->isEnabled());
    alerts.clear();
    item(menu, "deleteFolder:")->trigger();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().informativeText.contains("\"Renamed\"")) << alerts.first().informativeText.toStdString();
    EXPECT_TRUE(test::pumpUntil([&] { return !serverMailboxes().contains(renamed); }, 30s)) << serverMailboxes().join('|').toStdString();
    EXPECT_TRUE(test::pumpUntil([&] { return !rowOf(url("Work/Renamed")).isValid(); }, 30s)) << folderRows().join('|').toStdString();
    EXPECT_TRUE(serverMailboxes().contains(name({"Work"})));
    // The Inbox is no folder to rename or delete.
    menu = contextMenu(url("INBOX"));
    ASSERT_TRUE(menu);
    EXPECT_FALSE(item(menu, "deleteFolder:")->isEnabled());
}


// New mail delivered to the Inbox while the window is open shows in the list through IDLE; a person
// should see it within 5 s (the wait here is generous for a busy machine).
TEST_P(FolderWindowPeers, ADeliveryShowsInTheOpenInboxThroughIdle)
{
    addAccountAndWaitForItsInbox();
    // The session goes into IDLE once it has been quiet for a while after the first sync.
    test::pumpFor(15s);
    const QString subject = QStringLiteral("Delivered while open");
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(peers::deliver(user, message(subject, 50)).ok);
    const bool shown = test::pumpUntil([&] { return subjects().contains(subject); }, 60s);
    const qint64 ms = t.elapsed();
    std::printf("new mail shown after %lld ms (target: 5000 ms)\n", static_cast<long long>(ms));
    EXPECT_TRUE(shown) << "the delivery never showed in the open Inbox (a person expects it within 5000 ms)";
}

// The list's message preview as a person turns it on: View > Show Message Preview fills each row's
// content lines with the message's text, for the message already shown (its text cached) and for
// the others alike; the item then offers to hide it. The layout item is checked while the list is
// beside the message.
class ListPreviewPeers : public FolderWindowPeers {};

TEST_P(ListPreviewPeers, ShowMessagePreviewFillsTheContentLinesOfShownAndUnshownMessages)
{
    addAccountAndWaitForItsInbox();
    const QString shownSubject = QStringLiteral("Inbox message 3");
    ASSERT_TRUE(test::pumpUntil([&] { return selectMessage(shownSubject); }, 10s));
    // Shown in the message pane: its text is now in the cache.
    test::pumpFor(3s);

    QMenuBar *bar = static_cast<QMainWindow *>(window())->menuBar();
    QAction *preview = shell::findItemWithAction(bar, QStringLiteral("setNewLayoutStyle:"));
    QAction *layout = shell::findItemWithAction(bar, QStringLiteral("toggleWindowLayout:"));
    ASSERT_TRUE(preview && layout) << "the View menu holds both";
    ASSERT_TRUE(shell::ActionRouter::shared().validate(preview));
    EXPECT_EQ(preview->text(), QStringLiteral("Show Message Preview"));
    ASSERT_TRUE(shell::ActionRouter::shared().trigger(preview));
    views::SummaryTableView *view = manager()->threadPaneView();
    const int standardHeight = view->rowHeight(0);
    ASSERT_TRUE(test::pumpUntil([&] { return view->layoutStyle() == views::SummaryStyle; }, 10s));
    // The rows grow (animated) to hold the sender and the content lines.
    EXPECT_TRUE(test::pumpUntil([&] { return view->rowHeight(0) >= 3 * standardHeight; }, 10s))
        << standardHeight << " -> " << view->rowHeight(0);
    ASSERT_TRUE(shell::ActionRouter::shared().validate(preview));
    EXPECT_EQ(preview->text(), QStringLiteral("Hide Message Preview"));

    auto summaryOf = [&](const QString &subject) {
        const int row = int(subjects().indexOf(subject));
        return row < 0 ? QString() : list()->index(row, 0).data(views::MessageListModel::SummaryRole).toString();
    };
    // Rows get their content as they are drawn.
    const QString unshownSubject = QStringLiteral("Inbox message 10");
    EXPECT_TRUE(test::pumpUntil([&] {
        view->viewport()->repaint();
        return summaryOf(shownSubject).contains(QStringLiteral("Body 3.")) && summaryOf(unshownSubject).contains(QStringLiteral("Body 10."));
    }, 60s)) << "shown: \"" << summaryOf(shownSubject).toStdString() << "\" unshown: \"" << summaryOf(unshownSubject).toStdString() << '"';
    test::pumpFor(1s); // the growing fonts settle
    saveArtifact(window(), QStringLiteral("list-preview"));

    const bool wasBeside = layout->isChecked();
    ASSERT_TRUE(shell::ActionRouter::shared().trigger(layout));
    ASSERT_TRUE(shell::ActionRouter::shared().validate(layout));
    EXPECT_TRUE(layout->isCheckable());
    EXPECT_NE(layout->isChecked(), wasBeside);
}

INSTANTIATE_TEST_SUITE_P(Dot, ListPreviewPeers, ::testing::Values(kDot),
                         [](const ::testing::TestParamInfo<Server> &) { return std::string("Dot"); });

INSTANTIATE_TEST_SUITE_P(Separators, FolderWindowPeers, ::testing::Values(kDot, kSlash),
                         [](const ::testing::TestParamInfo<Server> &info) {
                             return std::string(info.param.separator == QLatin1Char('.') ? "Dot" : "Slash");
                         });

} // namespace
