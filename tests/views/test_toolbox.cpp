// The "Brain" toolbox: the token button's styles and behaviours, the panel column's animation and
// status line, the manager's requests and answers (with recording services), the quick search over a
// real messages.db, and the folder outline's panel of shown and hidden folders.
#include "ListTestSupport.h"
#include "ToolboxTestSupport.h"
#include "support/ConfigPanelRuns.h"
#include "support/IdleWatch.h"

#include "database/MessageReadQueries.h"
#include "database/ThreadStoreUse.h"
#include "database/ToolboxQueries.h"
#include "database/Transaction.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "views/folders/FolderPaneConfigView.h"
#include "views/list/ThreadPaneConfigView.h"
#include "views/main/ModelToolboxServices.h"
#include "views/toolbox/TBVSQLQueryContentController.h"
#include "views/toolbox/TBVToolboxContentController.h"
#include "views/toolbox/TBVToolboxManager.h"
#include "views/toolbox/TBVToolboxPanelView.h"
#include "views/toolbox/TBVToolboxView.h"
#include "views/toolbox/TokenButton.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QScrollArea>
#include <QSlider>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>
#include "support/TestPaths.h"
#include "support/EventLoop.h"

using namespace tbv;
using namespace tbv::views;
using paneltest::SteppedTimers;
using toolboxtest::RecordingServices;

namespace {

// ---------------------------------------------------------------- token button

TEST(TokenButtonTest, SizeToFitGrowsTheCellByTheStylesOffsetsAndThePicture)
{
    // dw and dh are what sizeToFit() must add to cellSize() for one style, so the test holds
    // whatever font metrics the platform gives.
    struct Case {
        int style;
        bool image;
        int dw, dh;
    };
    // Style 3 adds 20 by 4, and a 12 pixel wide picture adds exactly its own width, giving 32 by
    // 4; the height stays because the picture does not enter dh. Style 9 has no offsets of its
    // own, so the button ends at its bare cell size.
    const Case cases[] = {{3, false, 20, 4}, {3, true, 20 + 12, 4}, {1, false, 36, 6}, {0, false, 54, 6}, {9, false, 0, 0}};
    for (const Case &c : cases) {
        TokenButton button;
        button.setStyle(c.style);
        button.setStringValue(QStringLiteral("Invoices"));
        if (c.image) {
            QPixmap picture(12, 12);
            picture.fill(Qt::red);
            button.setImage(picture);
        }
        button.sizeToFit();
        EXPECT_EQ(button.size(), button.cellSize() + QSize(c.dw, c.dh)) << "style " << c.style << " image " << c.image;
    }
}

// The count in sent is carried through the whole test, so each expectation also proves that the
// steps before it sent nothing extra: 1 after the click, still 1 after the disabled click, 2 after
// the key.
TEST(TokenButtonTest, PushStylesSendTheirActionOnReleaseUnlessDisabled)
{
    QWidget host;
    auto *button = new TokenButton(QStringLiteral("Find Similar"), &host);
    int sent = 0;
    // The button passes itself to the action, which lets one handler serve several buttons.
    button->setAction([&](TokenButton *sender) {
        EXPECT_EQ(sender, button);
        ++sent;
    });
    host.show();
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(button->selected()) << "pressed look while the mouse is down";
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(sent, 1);
    EXPECT_FALSE(button->selected());

    button->setEnabled(false);
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(button->selected());
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(sent, 1) << "a disabled push button sends nothing";
    EXPECT_EQ(button->labelColor(), QColor(Qt::lightGray));

    // The button has to be enabled again before setFocus(), because Qt gives no keyboard focus to
    // a disabled widget.
    button->setEnabled(true);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(sent, 2) << "usable from the keyboard";
}

// One press can end in three ways: a short click selects, a hold opens the menu, a drag does
// neither. The hold timer decides between the first two, so most steps check whether it is still
// running as well as the visible result.
TEST(TokenButtonTest, TokenWithMenuSelectsOnAShortClickAndOpensItsMenuOnAHoldOrTheArrow)
{
    QWidget host;
    auto *token = new TokenButton(QStringLiteral("Someone"), &host);
    token->setStyle(0);
    token->sizeToFit();
    // The stepped timers replace the real clock, so the hold is fired by hand with step() and the
    // test neither waits nor depends on the speed of the machine.
    auto timers = std::make_shared<SteppedTimers>();
    token->setTimerScheduler(timers);
    int menus = 0;
    QObject::connect(token, &TokenButton::menuOpened, [&] { ++menus; });
    host.show();

    // Released before the half second: selected, no menu.
    QTest::mousePress(token, Qt::LeftButton, {}, QPoint(8, 5));
    // The press alone starts the countdown; the release below has to stop it, or the menu would
    // still open after a short click.
    EXPECT_TRUE(timers->running());
    QTest::mouseRelease(token, Qt::LeftButton, {}, QPoint(8, 5));
    EXPECT_TRUE(token->selected());
    EXPECT_EQ(menus, 0);
    EXPECT_FALSE(timers->running());

    // A press elsewhere in the superview ends the selection.
    auto *other = new QWidget(&host);
    other->setGeometry(0, 40, 50, 20);
    // A child added to a parent that is already visible stays hidden until it is shown itself.
    other->show();
    QTest::mouseClick(other, Qt::LeftButton);
    EXPECT_FALSE(token->selected());

    // Held: the timer fires, the menu opens and the release does not select.
    QTest::mousePress(token, Qt::LeftButton, {}, QPoint(8, 5));
    // Firing the timer while the button is still down stands for holding the mouse long enough.
    timers->step();
    EXPECT_EQ(menus, 1);
    QTest::mouseRelease(token, Qt::LeftButton, {}, QPoint(8, 5));
    EXPECT_FALSE(token->selected());
    // The menu is closed by hand so that the next press does not meet a popup that is still open.
    token->menu()->hide();

    // The arrow opens the menu at once.
    QTest::mousePress(token, Qt::LeftButton, {}, token->arrowHotArea().center().toPoint());
    // The count is read before the release: on the arrow the press itself opens the menu, and no
    // hold timer is left running that could open it a second time.
    EXPECT_EQ(menus, 2);
    EXPECT_FALSE(timers->running());
    QTest::mouseRelease(token, Qt::LeftButton, {}, token->arrowHotArea().center().toPoint());
    token->menu()->hide();

    // Dragging without a delegate that writes data starts nothing and ends the hold.
    QTest::mousePress(token, Qt::LeftButton, {}, QPoint(8, 5));
    // The move is built by hand so that it reports the left button as held while naming no button
    // as its cause, which is how Qt describes a drag. It goes from x 8 to x 20, 12 pixels from the
    // press.
    QMouseEvent move(QEvent::MouseMove, QPointF(20, 5), token->mapToGlobal(QPointF(20, 5)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(token, &move);
    EXPECT_FALSE(timers->running());
    QTest::mouseRelease(token, Qt::LeftButton, {}, QPoint(20, 5));
    // A release that ends a drag does not count as a short click, although the hold time never ran
    // out.
    EXPECT_FALSE(token->selected());
}

TEST(TokenButtonTest, AStyleChangeKeepsTheFontAndTheLookIsDrawnOncePerState)
{
    TokenButton button(QStringLiteral("Label"));
    const QFont font = button.font();
    EXPECT_EQ(font.pointSizeF(), 10.0);
    button.setStyle(2);
    // The font is compared as a whole with the one taken before setStyle(), so a change of family
    // or weight would show as well as a change of size.
    EXPECT_EQ(button.font(), font);
    button.resize(80, 18);
    button.grab();
    // The baseline is taken after one grab, when the look for this size and state has been drawn.
    // Later grabs may then add to the count only through a change of state.
    const int drawn = button.drawingsMade();
    button.grab();
    button.grab();
    EXPECT_EQ(button.drawingsMade(), drawn) << "copied, not drawn again";
    button.setSelected(true);
    button.grab();
    // Selecting is a new state and costs exactly one more drawing; the size and the label are
    // unchanged.
    EXPECT_EQ(button.drawingsMade(), drawn + 1);
}

// ---------------------------------------------------------------- panel column

class ToolboxViewsTest : public ::testing::Test {
protected:
    // The services and the brain statistics are shared by the whole process, so both are set anew
    // for each test; otherwise a status line made by an earlier test would show up in the columns
    // of this one.
    void SetUp() override
    {
        services = std::make_shared<RecordingServices>();
        ToolboxServices::setToolboxServices(services);
        TBVToolboxPanelView::resetSharedStatistics();
    }
    void TearDown() override { ToolboxServices::setToolboxServices(nullptr); }
    // A panel of a column with a standard content.
    TBVToolboxPanel *standardPanel(TBVToolboxPanelView &column, TBVToolboxPanelContent **content)
    {
        // The panel is created closed and empty; the content controller is handed to it afterwards
        // and belongs to it from then on.
        TBVToolboxPanel *panel = column.addPanelWithTitle(QStringLiteral("Panel"), QStringLiteral("p"));
        auto controller = std::make_unique<TBVStandardContentController>();
        *content = controller->content();
        // The content pointer has to be taken before this move, since the local controller pointer
        // is null afterwards. The pointer given back to the test does not own the content and is
        // good only as long as the panel keeps its controller.
        panel->setContentController(std::move(controller));
        return panel;
    }
    // Drives the animation without a timer by calling the frame step until it reports that nothing
    // is left to do. Only the calls that return true are counted, and the limit of 100 ends the
    // loop if a panel never settles.
    static void runAnimation(TBVToolboxPanelView &column, int *ticks = nullptr)
    {
        int n = 0;
        while (column.animateOpenClosePanel() && n < 100)
            ++n;
        if (ticks)
            *ticks = n;
    }
    std::shared_ptr<RecordingServices> services;
};

// The percentage is the tokenized count over the message count: 50 of 200 gives 25%. A finished
// analysis and an empty store both give no line, so 0 of 0 must not be shown as a percentage.
TEST_F(ToolboxViewsTest, StatusLineShowsTheAnalysersProgressUntilItIsDone)
{
    struct Case {
        int done, total;
        QString line;
    };
    const Case cases[] = {{50, 200, QStringLiteral("Brain Status: 25% (50 of 200)")}, {200, 200, QString()}, {0, 0, QString()}};
    for (const Case &c : cases) {
        // The statistics are shared between columns, so without this reset each case would start
        // from the line of the case before.
        TBVToolboxPanelView::resetSharedStatistics();
        TBVToolboxPanelView column;
        column.addPanelWithTitle(QStringLiteral("A"), QStringLiteral("a"));
        // The height is measured before the statistics arrive, which leaves the 14 pixels of the
        // status line as the only difference afterwards.
        const int panels = column.minHeight();
        services->stats = {{"messageCount", c.total}, {"tokenizedCount", c.done}};
        column.updateBrainStatistics();
        EXPECT_EQ(column.brainStatus(), c.line) << c.done << " of " << c.total;
        EXPECT_EQ(column.minHeight(), panels + (c.line.isEmpty() ? 0 : 14));
    }
    // A second column shows the line the first one made, and both drop it when the work is done.
    TBVToolboxPanelView::resetSharedStatistics();
    // Both columns live at the same time here because they share one set of statistics; the case
    // to cover is a line made by one column and shown by the other.
    TBVToolboxPanelView first, second;
    services->stats = {{"messageCount", 200}, {"tokenizedCount", 50}};
    first.updateBrainStatistics();
    second.updateBrainStatistics();
    EXPECT_EQ(second.brainStatus(), first.brainStatus());
    const int withLine = second.minHeight();
    services->stats = {{"messageCount", 200}, {"tokenizedCount", 200}};
    // The columns are updated in the opposite order this time, so the one that did not make the
    // line is the first to learn that the work is done. Both must still lose the line and its 14
    // pixels.
    second.updateBrainStatistics();
    first.updateBrainStatistics();
    EXPECT_EQ(second.minHeight(), withLine - 14);
    EXPECT_TRUE(first.brainStatus().isEmpty());
}

// Heights are built from measured text and button sizes plus fixed margins, so the expectations
// hold for any font. Each change of the content must be visible in openHeight() at once, without
// an animation step.
TEST_F(ToolboxViewsTest, OpenHeightsFollowTextAndButtons)
{
    TBVToolboxPanelView column;
    column.resize(217, 400);
    TBVToolboxPanelContent *content = nullptr;
    TBVToolboxPanel *panel = standardPanel(column, &content);
    EXPECT_EQ(panel->openHeight(), 22) << "no text and no buttons";
    content->setContentText(QStringLiteral("Suggestions for this message:"));
    const int text = content->textRect().height();
    ASSERT_GT(text, 0);
    // The 20 is a margin of 10 above the text and 10 below it, added to the 22 of an empty open
    // panel.
    EXPECT_EQ(panel->openHeight(), 22 + text + 20);
    TokenButton *a = content->addButtonWithTitle(QStringLiteral("Invoices"), {});
    TokenButton *b = content->addButtonWithTitle(QStringLiteral("Receipts"), {});
    // With text and two buttons there are three margins of 10, which make the 30: above the text,
    // between the text and the first button, and below the last button. The buttons themselves are
    // 6 apart.
    EXPECT_EQ(panel->openHeight(), 22 + text + a->height() + 6 + b->height() + 30) << "10 above, between and below";
    EXPECT_EQ(a->pos(), QPoint(10, text + 20));
    EXPECT_EQ(b->y(), a->y() + a->height() + 6);
    content->setContentText(QString());
    // Without text one margin goes away together with the text height, so 30 becomes 20 and the
    // buttons move up to y 10.
    EXPECT_EQ(panel->openHeight(), 22 + a->height() + 6 + b->height() + 20);
    EXPECT_EQ(a->pos(), QPoint(10, 10));
    // An invalid value finds no button, although two buttons are present at this point.
    EXPECT_EQ(content->buttonForRepresentedObject(QVariant()), nullptr);
    content->removeAllButtons();
    EXPECT_EQ(panel->openHeight(), 22);
}

// The animation works with whole pixels over a set number of frames, so the test looks for an
// exact landing on the target height, for a change of direction on the way, and for a target that
// moves while the panel is open.
TEST_F(ToolboxViewsTest, PanelsOpenAndCloseInTenFramesLandingExactly)
{
    TBVToolboxPanelView column;
    column.resize(217, 400);
    TBVToolboxPanelContent *content = nullptr;
    TBVToolboxPanel *first = standardPanel(column, &content);
    content->setContentText(QStringLiteral("No Message Selected"));
    for (int i = 0; i < 3; ++i)
        content->addButtonWithTitle(QStringLiteral("Folder %1").arg(i), {});
    TBVToolboxPanel *second = column.addPanelWithTitle(QStringLiteral("B"), QStringLiteral("b"));
    // A closed panel is just its 20 pixel header, so the second panel starts right below that.
    EXPECT_EQ(second->y(), 20);

    first->toggleState();
    int ticks = 0;
    runAnimation(column, &ticks);
    EXPECT_EQ(first->height(), first->openHeight()) << "the last step lands on the target";
    // The range leaves one frame on either side of ten, since runAnimation() leaves out the last
    // call, the one that returns false.
    EXPECT_LE(ticks, 11);
    EXPECT_GE(ticks, 9);
    EXPECT_EQ(first->headerView()->angle(), 90);
    EXPECT_EQ(second->y(), first->height()) << "the next panel follows";
    // The column needs the open first panel plus the 20 of the second one, which is still closed.
    EXPECT_EQ(column.minHeight(), first->height() + 20);

    // Toggled twice mid-way: back to where it was, from wherever it stood.
    first->toggleState();
    // Two frames are enough to leave the open height without reaching the closed one, so the next
    // toggle starts from a height between the two.
    column.animateOpenClosePanel();
    column.animateOpenClosePanel();
    const int midway = first->height();
    EXPECT_LT(midway, first->openHeight());
    first->toggleState();
    runAnimation(column);
    EXPECT_EQ(first->height(), first->openHeight());

    // A content that grows while open moves the panel to its new height.
    content->addButtonWithTitle(QStringLiteral("More"), {});
    // Nobody toggles the panel here: adding a button to an open panel has to start the animation
    // by itself, and openHeight() already includes the new button.
    runAnimation(column);
    EXPECT_EQ(first->height(), first->openHeight());

    first->toggleState();
    runAnimation(column);
    EXPECT_EQ(first->height(), 20);
    EXPECT_EQ(first->headerView()->angle(), 0);
}

// Mouse and keyboard must end in the same toggle: the click opens the panel and the space key
// closes it again.
TEST_F(ToolboxViewsTest, HeadersToggleByMouseAndKeyboardAndDrawTheirBackgroundOncePerSize)
{
    TBVToolboxView view;
    view.resize(250, 400);
    TBVToolboxPanel *panel = view.addPanelWithTitle(QStringLiteral("Auto-Filing"), QStringLiteral("autofiler"));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, tbv::test::kWindowWaitMs));
    // The toolbox has a header of its own, 22 high and as wide as the view, apart from the headers
    // of its panels.
    EXPECT_EQ(view.headerView()->geometry(), QRect(0, 0, 250, 22));
    EXPECT_EQ(panel->headerView()->accessibleName(), QStringLiteral("Auto-Filing"));
    QTest::mouseClick(panel->headerView(), Qt::LeftButton);
    EXPECT_TRUE(panel->panelOpen());
    panel->headerView()->setFocus();
    QTest::keyClick(panel->headerView(), Qt::Key_Space);
    EXPECT_FALSE(panel->panelOpen());
    panel->headerView()->grab();
    // The count is read after a first grab, so the drawing for the current size is already made
    // and three more grabs must not add to it.
    const int drawn = panel->headerView()->backgroundDrawings();
    for (int i = 0; i < 3; ++i)
        panel->headerView()->grab();
    EXPECT_EQ(panel->headerView()->backgroundDrawings(), drawn);
    // The column fills the visible area when its panels are shorter.
    EXPECT_GE(view.panelView()->height(), view.scrollView()->viewport()->height());
}

// ---------------------------------------------------------------- manager

class ToolboxManagerTest : public ToolboxViewsTest {
protected:
    // The services must be in place before the manager is created. The toolbox then gets a visible
    // host, because a hidden toolbox sends no requests and the tests that count them would find
    // none.
    void SetUp() override
    {
        ToolboxViewsTest::SetUp();
        manager = std::make_unique<TBVToolboxManager>();
        host = std::make_unique<QWidget>();
        manager->toolboxView()->setParent(host.get());
        manager->toolboxView()->setGeometry(0, 0, 250, 600);
        host->resize(250, 600);
        host->show();
    }
    void TearDown() override
    {
        // The manager goes first, while the toolbox view still exists: a Qt parent deletes its
        // children, so destroying the host first could take the view away from under the manager.
        // The services are cleared last for the same reason.
        manager.reset();
        host.reset();
        ToolboxViewsTest::TearDown();
    }
    TBVToolboxPanelContent *filing() const { return manager->autoFilingContent()->content(); }
    TBVToolboxPanelContent *reply() const { return manager->autoReplyContent()->content(); }
    // Builds the answer of the auto-filer as the manager receives it: the message it is about and
    // the mailboxes suggested for it.
    static QVariantMap filed(qint64 uid, QVariantList mailboxes)
    {
        return {{"classifiedMessage", uid}, {"mailboxes", mailboxes}};
    }
    // The labels come in the order of the buttons, so comparing them checks order and duplicates
    // at once.
    static QStringList titles(TBVToolboxPanelContent *content)
    {
        QStringList out;
        for (TokenButton *b : content->buttons())
            out << b->label();
        return out;
    }
    std::unique_ptr<TBVToolboxManager> manager;
    std::unique_ptr<QWidget> host;
};

// The filing panel keeps one entry per selected message and shows the union of their suggestions.
// The steps share one manager, and each starts from the state the one before it left.
TEST_F(ToolboxManagerTest, SelectionsAskTheAutoFilerAndMergeItsSuggestions)
{
    services->names = {{7, "Invoices"}, {8, "Receipts"}, {9, "Travel"}};
    EXPECT_EQ(filing()->contentText(), "No Message Selected");
    EXPECT_EQ(reply()->contentText(), "No Message Selected");
    EXPECT_FALSE(manager->findSimilarButton()->isEnabled());

    // 25 at once: an entry each, 19 requests.
    QList<qint64> many;
    for (qint64 uid = 100; uid < 125; ++uid)
        many << uid;
    manager->setMessages(many);
    EXPECT_EQ(manager->filingEntries().size(), 25);
    // Requests stop at 19 while all 25 messages keep their entries, so a large selection does not
    // flood the auto-filer.
    EXPECT_EQ(services->classified.size(), 19);
    EXPECT_EQ(filing()->contentText(), "Loading...");
    EXPECT_EQ(reply()->contentText(), "Multiple Messages Selected");
    // Replies are suggested for a single message only, so a selection of 25 must not ask at all.
    EXPECT_TRUE(services->replyAsked.isEmpty());

    struct Step {
        const char *what;
        QList<qint64> selection;        // empty: keep the last one
        QVariantMap answer;             // empty: none
        QStringList buttons;
        QString text;
    };
    const QList<qint64> two{1, 2};
    // Message 1 brings 7 and 8, message 2 brings 8 and 9; mailbox 8 gets one button, which makes
    // three. When only 2 stays selected, 7 goes because just message 1 had named it, and 8 and 9
    // remain. That Invoices is gone also proves that the repeated answer for 2, which named 7, was
    // not stored.
    const Step steps[] = {
        {"two selected", two, {}, {}, "Loading..."},
        {"answer for 1", {}, filed(1, {7, 8}), {"Invoices", "Receipts"}, "Suggestions for these messages:"},
        {"one button per mailbox", {}, filed(2, {8, 9}), {"Invoices", "Receipts", "Travel"}, "Suggestions for these messages:"},
        {"a repeated answer is ignored", {}, filed(2, {7}), {"Invoices", "Receipts", "Travel"}, "Suggestions for these messages:"},
        {"2 stays: its buttons stay", {2}, {}, {"Receipts", "Travel"}, "Suggestions for these messages:"},
        {"a late answer for 1 is dropped", {}, filed(1, {7}), {"Receipts", "Travel"}, "Suggestions for these messages:"},
        {"a new message alone", {3}, {}, {}, "Loading..."},
        {"empty candidates", {}, filed(3, {}), {}, "No suggestions for this message"},
        {"nothing selected", QList<qint64>{}, {}, {}, "No Message Selected"},
    };
    for (const Step &step : steps) {
        // An empty selection normally means that the step keeps the last one, so the step that
        // really clears the selection is recognised by its label. Renaming that label would turn
        // the step into one that does nothing.
        if (!step.selection.isEmpty() || QByteArray(step.what) == "nothing selected")
            manager->setMessages(step.selection);
        // The answer goes through the notification center, so these steps also cover the manager's
        // subscription; other tests call its handler directly. An answer with an empty mailbox
        // list still has two keys and is therefore posted.
        if (!step.answer.isEmpty())
            NotificationCenter::defaultCenter().post(QStringLiteral("AutofilerClassifyMessageNotification"), nullptr, step.answer);
        EXPECT_EQ(titles(filing()), step.buttons) << step.what;
        EXPECT_EQ(filing()->contentText(), step.text) << step.what;
    }
    // A button's tip names its account.
    manager->setMessages({4});
    // A text in the answer takes the place of the usual heading above the buttons.
    manager->autoFileNotification({{"classifiedMessage", 4}, {"mailboxes", QVariantList{7}}, {"text", "Custom heading"}});
    ASSERT_EQ(filing()->buttons().size(), 1);
    EXPECT_EQ(filing()->buttons().first()->toolTip(), "Account: Acct7");
    EXPECT_EQ(filing()->contentText(), "Custom heading");

    // A click files the selection and selects the next message.
    QTest::mouseClick(filing()->buttons().first(), Qt::LeftButton, {}, QPoint(4, 4));
    // The moved message is the current selection, 4, and the target is the mailbox behind the
    // button, 7. The test reads both from the recording services, and nothing is moved in a store.
    EXPECT_EQ(services->moved, QList<qint64>{4});
    EXPECT_EQ(services->movedTo, QList<qint64>{7});
    EXPECT_EQ(services->nextSelections, 1);
}

// The filled toolbox as a person sees it, at the screen's scale (the suite runs again at scale 2).
TEST_F(ToolboxManagerTest, Screenshot)
{
    services->names = {{7, "Invoices"}, {8, "Work/Projects"}};
    services->subjects = {{51, "Re: Your invoice"}};
    services->stats = {{"messageCount", 200}, {"tokenizedCount", 50}};
    // An invalid value stands for no saved state and opens every panel, so the picture shows all
    // of them.
    manager->restoreWithDefaults(QVariant());
    manager->setMessages({60});
    manager->autoFileNotification(filed(60, {7, 8}));
    manager->autoReplyNotification({{"autoRepliedMessage", 60}, {"replyCandidateUIDs", QVariantList{51}}});
    TBVToolboxPanelView *column = manager->toolboxView()->panelView();
    column->updateBrainStatistics();
    // The panels must have settled before the grab, or the picture would catch them half open.
    while (column->animateOpenClosePanel()) {
    }
    EXPECT_EQ(manager->panel("autofiler")->height(), manager->panel("autofiler")->openHeight());
    const QImage shot = host->grab().toImage();
    const qreal scale = host->devicePixelRatioF();
    // The grabbed image is measured in device pixels, so a width of 250 gives 250 pixels at scale
    // 1 and 500 at scale 2.
    EXPECT_EQ(shot.width(), qRound(250 * scale));
    QDir().mkpath(tbv::test::artifactPath());
    // The scale is part of the file name, so the run at scale 2 does not overwrite the picture of
    // the run at scale 1.
    shot.save(tbv::test::artifactPath(u"/toolbox-scale%1.png").arg(qRound(scale)));
}

// A reply is suggested for exactly one selected message, and an answer counts only while that
// message is still the whole selection.
TEST_F(ToolboxManagerTest, AutoReplyAsksForOneMessageAndOpensAReplyWithTheChosenModel)
{
    manager->setMessages({10});
    EXPECT_EQ(services->replyAsked, QList<qint64>{10});
    EXPECT_EQ(reply()->contentText(), "Loading...");
    manager->setMessages({10, 11});
    EXPECT_EQ(reply()->contentText(), "Multiple Messages Selected");
    // Message 10 is still selected, but together with 11, so matching the message alone is not
    // enough to accept this answer.
    manager->autoReplyNotification({{"autoRepliedMessage", 10}, {"replyCandidateUIDs", QVariantList{51}}});
    EXPECT_TRUE(reply()->buttons().isEmpty()) << "the earlier single message's answer is late";
    EXPECT_EQ(reply()->contentText(), "Multiple Messages Selected");

    manager->setMessages({12});
    manager->autoReplyNotification({{"autoRepliedMessage", 12}, {"replyCandidateUIDs", QVariantList{}}});
    EXPECT_EQ(reply()->contentText(), "No suggestions for this message");
    EXPECT_TRUE(reply()->buttons().isEmpty());

    manager->setMessages({13});
    // Subjects belong to the candidates by position: the first titles 51 and the second titles 52.
    manager->autoReplyNotification({{"autoRepliedMessage", 13},
                                    {"replyCandidateUIDs", QVariantList{51, 52}},
                                    {"replyCandidateSubjects", QVariantList{"Re: Invoice 1", "Re: Invoice 2"}}});
    EXPECT_EQ(reply()->contentText(), "Suggestions for this message:");
    EXPECT_EQ(titles(reply()), (QStringList{"Re: Invoice 1", "Re: Invoice 2"}));
    // The second button is clicked rather than the first, so a mix-up of positions would open 51
    // instead of 52.
    QTest::mouseClick(reply()->buttons().at(1), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(services->replies, QList<qint64>{52});
    EXPECT_TRUE(manager->findSimilarButton()->isEnabled());

    // A list of subjects that does not match the candidates is not used, and the store is not read
    // on the window's thread in its place: the buttons stay untitled.
    services->subjects = {{51, "Re: From the store"}, {52, "Re: From the store"}};
    manager->setMessages({15});
    manager->autoReplyNotification({{"autoRepliedMessage", 15},
                                    {"replyCandidateUIDs", QVariantList{51, 52}},
                                    {"replyCandidateSubjects", QVariantList{"Re: Only one"}}});
    // The recording services know titles for both models, so a lookup in place of the missing
    // subjects would show here as "Re: From the store".
    EXPECT_EQ(titles(reply()), (QStringList{"", ""}));
}

// Selections made while the toolbox is hidden are kept but not asked about; the pending request
// goes out when it becomes visible.
TEST_F(ToolboxManagerTest, NothingIsAskedWhileTheToolboxIsHiddenAndTheSameListChangesNothing)
{
    host->hide();
    manager->setMessages({20});
    EXPECT_TRUE(services->classified.isEmpty());
    host->show();
    EXPECT_EQ(services->classified, QList<qint64>{20}) << "caught up when it shows";
    // A copied QList shares its data with the list it came from, so this is the manager's own list
    // handed back to it.
    const QList<qint64> held = manager->messages();
    manager->setMessages(held);
    EXPECT_EQ(services->classified.size(), 1);
    manager->setMessages(QList<qint64>{20}); // another list with the same message
    // Two reply requests in total: one came when the toolbox was shown, the other from the list
    // built anew, which counts as a new selection even though its content is equal.
    EXPECT_EQ(services->replyAsked.size(), 2);
}

// similarAnswers() counts every answer that comes back, including those that are dropped or empty.
// That gives the test something to wait for in the cases where nothing is shown.
TEST_F(ToolboxManagerTest, FindSimilarRunsOnTheWorkerAndDropsAnswersForAnOlderSelection)
{
    services->subjects = {{30, "Invoice March"}};
    services->similar = {{30, {30, 31, 32}}, {40, {}}};
    manager->setMessages({30});
    QTest::mouseClick(manager->findSimilarButton(), Qt::LeftButton, {}, QPoint(4, 4));
    // The events have to be pumped, because the answer comes from the worker and is taken up on
    // this thread.
    ASSERT_TRUE(test::pumpUntil([&] { return manager->similarAnswers() == 1; }));
    EXPECT_EQ(services->found, (QList<qint64>{30, 31, 32}));
    EXPECT_EQ(services->foundName, "Invoice March");

    // The earlier result is cleared, so a list that was wrongly shown for the dropped answer would
    // be seen.
    services->found.clear();
    manager->findSimilar();
    manager->setMessages({31}); // the answer comes for a selection that is gone
    ASSERT_TRUE(test::pumpUntil([&] { return manager->similarAnswers() == 2; }));
    EXPECT_TRUE(services->found.isEmpty());

    manager->setMessages({40});
    manager->findSimilar();
    ASSERT_TRUE(test::pumpUntil([&] { return manager->similarAnswers() == 3; }));
    EXPECT_TRUE(services->found.isEmpty()) << "no similar message leaves the list as it is";
}

// The panel order, the saved states and the stored width outlive a session, so a change to an
// identifier or a limit here also affects settings already written.
TEST_F(ToolboxManagerTest, PanelStatesAndTheWidthDefault)
{
    const QStringList ids{"autofiler", "autoreply", "autofind", "query"};
    QStringList shown;
    for (TBVToolboxPanel *p : manager->panels())
        shown << p->identifier();
    EXPECT_EQ(shown, ids);
    // Two of the four panels have no saved state here; they stay closed and are still written out
    // as false.
    manager->restoreWithDefaults(QVariantMap{{"autofiler", true}, {"autoreply", false}});
    EXPECT_EQ(manager->defaultsDictionary(),
              (QVariantMap{{"autofiler", true}, {"autoreply", false}, {"autofind", false}, {"query", false}}));
    TBVToolboxManager fresh;
    // No saved state at all is a different case from a saved map with missing keys: here every
    // panel opens.
    fresh.restoreWithDefaults(QVariant());
    for (TBVToolboxPanel *p : fresh.panels())
        EXPECT_TRUE(p->panelOpen()) << "no saved state opens every panel: " << qPrintable(p->identifier());

    UserDefaults &d = UserDefaults::standard();
    struct Case {
        QVariant stored;
        double read;
    };
    // A missing width and a stored 0 both read as 250, while a real but small width such as 60 is
    // raised to 100. 300 passes unchanged.
    const Case cases[] = {{QVariant(), 250}, {0.0, 250}, {60.0, 100}, {300.0, 300}};
    for (const Case &c : cases) {
        if (c.stored.isValid())
            d.setObject("ToolboxWidth", c.stored);
        else
            d.remove("ToolboxWidth");
        EXPECT_EQ(TBVToolboxManager::toolboxDefaultWidthPref(), c.read) << c.stored.toString().toStdString();
    }
    TBVToolboxManager::setToolboxDefaultWidthPref(80);
    // The lower limit holds for writing too: 80 is stored as 100, not just read back as such.
    EXPECT_EQ(d.doubleValue("ToolboxWidth"), 100);
    // The defaults are shared by the whole process, so the key is removed for the tests that
    // follow.
    d.remove("ToolboxWidth");
}

// ---------------------------------------------------------------- quick search

class QuickSearchTest : public listtest::ListStoreTest {
protected:
    void SetUp() override
    {
        ListStoreTest::SetUp();
        services = std::make_shared<RecordingServices>();
        services->path = MessageReadQueries::storePath();
        ToolboxServices::setToolboxServices(services);
        const qint64 box = newMailbox(-1)->uid();
        // The expected lists are complete, so a message left over from another test would break
        // them.
        ASSERT_TRUE(db->DirectStatement("delete from messages")) << "the suite shares its store";
        Transaction transaction(db);
        // The four rows form two pairs. If % were a wildcard, "50%" would also find "500 offers";
        // if _ were one, "a_b" would also find the sender axb.
        percent = addMessage(box, "sales@shop.example", "50% off today", 1700000000);
        fifty = addMessage(box, "sales@shop.example", "500 offers", 1700000001);
        under = addMessage(box, "a_b@example.org", "Alpha", 1700000002);
        plain = addMessage(box, "axb@example.org", "beta", 1700000003);
        // The search is given just the path of the store, so the rows have to be committed before
        // it can be expected to find them.
        ASSERT_TRUE(transaction.commit());
    }
    void TearDown() override
    {
        ToolboxServices::setToolboxServices(nullptr);
        ListStoreTest::TearDown();
    }
    // A search without a result and one without matches both come back as an empty list here, so a
    // test that must tell them apart has to call run() itself.
    QList<qint64> search(const QString &text)
    {
        QuickSearch query(services->path);
        QList<qint64> out;
        for (const QuickSearchRow &row : query.run(text).value_or(QVector<QuickSearchRow>()))
            out << row.uid;
        return out;
    }
    std::shared_ptr<RecordingServices> services;
    qint64 percent = 0, fifty = 0, under = 0, plain = 0;
};

TEST_F(QuickSearchTest, TextIsLiteralAndRowsComeSortedBySubject)
{
    EXPECT_EQ(search("50%"), QList<qint64>{percent}) << "% is no wildcard";
    EXPECT_EQ(search("a_b"), QList<qint64>{under}) << "_ is no wildcard";
    // The order follows the subjects: % sorts before 0, so "50% off today" comes before "500
    // offers", and Alpha and beta follow after the digits.
    EXPECT_EQ(search(""), (QList<qint64>{percent, fifty, under, plain})) << "every message, by subject";
    EXPECT_EQ(search("SALES@"), (QList<qint64>{percent, fifty})) << "senders too, in any case";
    EXPECT_EQ(search("sales"), (QList<qint64>{percent, fifty}));
    EXPECT_FALSE(QuickSearch(QString()).run("x").has_value()) << "no store: no result, no crash";
}

// Results of one subject are told apart by their sender and date, the older first.
TEST_F(QuickSearchTest, EqualSubjectsShowTheirSenderAndDate)
{
    const qint64 box = newMailbox(-1)->uid();
    // The later message is added first, so the order in which the rows were stored cannot pass for
    // the order by date.
    const qint64 later = addMessage(box, "Ann Lee <ann@x.org>", "Minutes", 1700090000);
    const qint64 earlier = addMessage(box, "bob@x.org", "Minutes", 1700000000);
    EXPECT_EQ(search("minutes"), (QList<qint64>{earlier, later}));

    TBVSQLQueryContentController controller;
    controller.queryField()->setText("minutes");
    controller.runQuery();
    ASSERT_TRUE(test::pumpUntil([&] { return !controller.inQuery(); }));
    ASSERT_EQ(controller.results()->rowCount(), 2);
    const auto shown = [&](int row) { return controller.results()->index(row, 0).data().toString(); };
    // The expected date is made with the local time zone and locale of the machine, so the
    // comparison does not depend on where the test runs.
    const auto date = [](qint64 seconds) {
        return QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds).toLocalTime(), QLocale::ShortFormat);
    };
    // The second line names the sender by the display name if there is one, as with Ann Lee, and
    // by the address otherwise.
    EXPECT_EQ(shown(0), "Minutes\nbob@x.org, " + date(1700000000));
    EXPECT_EQ(shown(1), "Minutes\nAnn Lee, " + date(1700090000));
    EXPECT_GE(controller.resultsView()->verticalHeader()->defaultSectionSize(), 2 * controller.resultsView()->fontMetrics().height())
        << "both lines fit in a row";
}

// The application's toolbox services over the store, with the similar messages given (the token
// store is not what this checks) and the found list kept.
struct StoreToolboxServices : ModelToolboxServices {
    // The base class gets a function that returns no object, so these services work without a list
    // window. In the initializer, the likes inside the parentheses is the parameter, not the
    // member.
    explicit StoreToolboxServices(QList<qint64> likes)
        : ModelToolboxServices([] { return nullptr; }), likes(std::move(likes))
    {
    }
    // Both arguments are ignored: the given list is the answer for any message.
    QList<qint64> similarMessages(qint64, int) override { return likes; }
    void showFoundMessages(const QString &name, const QList<qint64> &uids) override
    {
        foundName = name;
        found = uids;
    }
    // The list is set once and cannot change afterwards, so it can be read from the toolbox's
    // worker without a lock.
    const QList<qint64> likes;
    QString foundName;
    QList<qint64> found;
};

// Find Similar names the found list after the message's subject, read from the store on the
// toolbox's worker: the window's thread opens no connection and runs no statement for it.
TEST_F(QuickSearchTest, FindSimilarReadsTheSubjectOffTheWindowsThread)
{
    const auto store = std::make_shared<StoreToolboxServices>(QList<qint64>{fifty, plain});
    // These services replace the recording ones of the fixture; its TearDown() clears whichever
    // are set.
    ToolboxServices::setToolboxServices(store);
    TBVToolboxManager manager;
    manager.setMessages({percent});
    // The counters belong to the calling thread, so work on the worker leaves them alone. They are
    // read after setMessages(), which keeps anything the selection itself does out of the
    // comparison.
    const quint64 opens = storeOpensOnThisThread(), statements = statementsRunOnThisThread();
    manager.findSimilar();
    ASSERT_TRUE(test::pumpUntil([&] { return manager.similarAnswers() == 1; }));
    // The name is the stored subject of the selected message, so the store was read, and the
    // unchanged counters below show that it was not read here.
    EXPECT_EQ(store->foundName, "50% off today");
    EXPECT_EQ(store->found, (QList<qint64>{fifty, plain}));
    EXPECT_EQ(storeOpensOnThisThread(), opens);
    EXPECT_EQ(statementsRunOnThisThread(), statements);
}

// The result table and the message list must not both hold a selection, so choosing in one clears
// the other, in both directions.
TEST_F(QuickSearchTest, PanelRunsOneSearchAtATimeAndTradesSelectionWithTheList)
{
    TBVSQLQueryContentController controller;
    QStandardItemModel listModel(3, 1);
    QTableView list;
    list.setModel(&listModel);
    // The panel reaches the message list through the services, so the list has to be set there for
    // the two selections to work together.
    services->list = &list;
    QWidget *panel = controller.contentView()->window();
    // The window must really be shown: isVisible() is false for a widget inside a hidden window,
    // and the check of the busy bar would fail.
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    controller.queryField()->setText("sales");
    QTest::keyClick(controller.queryField(), Qt::Key_Return);
    // The busy state is read before any events are pumped, so it has to be set when the search
    // starts and not with a later event.
    EXPECT_TRUE(controller.inQuery());
    EXPECT_TRUE(controller.progressIndicator()->isVisible());
    EXPECT_FALSE(controller.queryField()->isEnabled());
    controller.runQuery(); // a second Return while it runs
    EXPECT_EQ(controller.queriesStarted(), 1);
    ASSERT_TRUE(test::pumpUntil([&] { return !controller.inQuery(); }));
    ASSERT_EQ(controller.results()->rowCount(), 2);
    EXPECT_EQ(controller.results()->rows().first().subject, "50% off today");

    // Once the search has ended nothing moves: no busy bar, no animation frames.
    EXPECT_FALSE(controller.progressIndicator()->isVisible());
    // The watch begins after the search has ended, so the frames of the busy bar during the search
    // are not counted.
    test::IdleWatch idle;
    test::pumpFor(std::chrono::milliseconds(1000));
    EXPECT_EQ(idle.animationFrames(), 0) << idle.who();

    // Row 1 is selected in the list first, so there is something for the chosen result to clear.
    list.selectRow(1);
    controller.resultsView()->selectRow(1);
    // The rows are sorted by subject, so row 1 is "500 offers" and row 0 is "50% off today".
    EXPECT_EQ(services->shown, QList<qint64>{fifty});
    EXPECT_FALSE(list.selectionModel()->hasSelection()) << "a chosen result clears the list";
    list.selectRow(2);
    EXPECT_FALSE(controller.resultsView()->selectionModel()->hasSelection()) << "choosing in the list clears the results";
}

// ---------------------------------------------------------------- folder panel

// The list's panel in the standard layout shows no summary lines but keeps the user's count stored,
// so a crash while it is open loses nothing; a slider moved to 0 gives the last count back on closing.
TEST(ListPanelTest, SummaryLinesSurviveThePanelInTheStandardLayout)
{
    UserDefaults &d = UserDefaults::standard();
    d.setObject("useSummaryLayoutStyle", false);
    d.setObject("SummaryContentNumberOfLines", 3.0);
    d.setObject("SummaryContentNumberOfLinesAsLastSetByUser", 3.0);
    ThreadPaneConfigView panel;
    panel.hide();
    panel.show();
    // The slider shows 0 although 3 is stored, so what it shows must not be written back on
    // opening or on closing in this layout.
    EXPECT_EQ(panel.linesSlider()->value(), 0);
    EXPECT_EQ(d.doubleValue("SummaryContentNumberOfLines"), 3.0) << "opening writes nothing";
    panel.hide();
    EXPECT_EQ(d.doubleValue("SummaryContentNumberOfLines"), 3.0);

    d.setObject("useSummaryLayoutStyle", true);
    panel.show();
    EXPECT_EQ(panel.linesSlider()->value(), 3);
    // Moving the slider writes at once, so the stored count is 0 while the panel is still open;
    // the user's last count is kept under its own key and is what closing restores.
    panel.linesSlider()->setValue(0);
    EXPECT_EQ(d.doubleValue("SummaryContentNumberOfLines"), 0.0);
    panel.hide();
    EXPECT_EQ(d.doubleValue("SummaryContentNumberOfLines"), 3.0) << "the last non-zero choice comes back";
    // These keys are shared by the whole process and would otherwise decide the layout in later
    // tests.
    for (const char *key : {"useSummaryLayoutStyle", "SummaryContentNumberOfLines", "SummaryContentNumberOfLinesAsLastSetByUser"})
        d.remove(QLatin1String(key));
}

std::shared_ptr<TBVContainer> container(const QString &name, TBVObject *parent = nullptr)
{
    // The child gets its parent as a plain pointer and the parent holds the child as a shared one,
    // so the caller must keep the top of the tree alive while it uses the children.
    auto c = std::make_shared<TBVContainer>(name, nullptr, parent, 0, false, false);
    c->setChildContainers(NodeList());
    // Without a parent the cast gives null, so a top-level folder is linked to nothing.
    if (auto *p = dynamic_cast<TBVContainer *>(parent))
        p->addChildContainers({c});
    return c;
}

TEST(FolderPanelTest, TopLevelGroupsAreSeparatedAndAHiddenFolderDisablesItsChildren)
{
    // Hidden folders are remembered between runs, and a leftover entry could start a folder hidden
    // and its box unchecked.
    UserDefaults::standard().remove("HiddenFolders");
    const auto accounts = container("Accounts");
    const auto work = container("Work", accounts.get());
    const auto invoices = container("Invoices", work.get());
    const NodeList top{accounts, container("Smart Folders"), container("Local Folders")};
    int posted = 0;
    // The counter is captured by reference and declared before the observer, so it is still there
    // when the observer goes away at the end of the test.
    ScopedObserver observer(QStringLiteral("TBVFolderPaneConfigViewDidChangeHiddenFolders"), nullptr,
                            [&](const Notification &) { ++posted; });
    FolderPaneConfigView panel(std::make_shared<FolderPaneConfigViewController>(top));
    TBVHUDFolderConfigView *view = panel.hiddenFoldersView();
    EXPECT_EQ(view->separatorCount(), 2) << "three top levels, two separators";
    // Five folders, three at the top and two nested, and two separators make seven rows.
    EXPECT_EQ(view->rows().size(), 7);
    QCheckBox *workBox = view->boxForTitle("Work");
    QCheckBox *invoicesBox = view->boxForTitle("Invoices");
    ASSERT_TRUE(workBox && invoicesBox);
    EXPECT_TRUE(workBox->isChecked());
    // Work is one level deep and Invoices two, so the difference of 20 is the indent of a single
    // level.
    EXPECT_EQ(view->indentOf(invoicesBox), view->indentOf(workBox) + 20) << "indented by depth";

    // A checked box means that the folder is shown, so this click hides Accounts.
    view->boxForTitle("Accounts")->click();
    EXPECT_TRUE(accounts->hidden());
    EXPECT_TRUE(UserDefaults::standard().array("HiddenFolders").contains(accounts->tbvPath())) << "kept for the next start";
    EXPECT_EQ(posted, 1);
    EXPECT_FALSE(workBox->isEnabled()) << "the children of a hidden folder are disabled";
    // Invoices is a grandchild of Accounts, so the disabling has to go through all levels and not
    // just to the direct children.
    EXPECT_FALSE(invoicesBox->isEnabled());
    view->boxForTitle("Accounts")->click();
    EXPECT_FALSE(accounts->hidden());
    EXPECT_TRUE(workBox->isEnabled());
    // Each click posts one notification, however many rows it enables or disables.
    EXPECT_EQ(posted, 2);
}

} // namespace
