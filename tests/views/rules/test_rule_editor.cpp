// The rule editor as a person uses it: the rows of a rule, its actions and their controls, and the
// window's list, Save and Cancel over a real rule file and defaults file.
#include "views/rules/ActionControls.h"
#include "views/rules/RuleActionEditBodyManager.h"

#include "RuleEditorTestSupport.h"
#include "support/EventLoop.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>
#include "support/TestPaths.h"

using namespace tbv;
using namespace tbv::views;

namespace {

// The parse result is dereferenced unchecked, so the text has to be a valid predicate. Rows take
// their content as a Predicate inside a QVariant, not as text.
QVariant condition(const char *text)
{
    return QVariant::fromValue(*Predicate::parse(QString::fromUtf8(text)));
}

// Builds a rule map with the keys of the rule file. The predicate stays text here, unlike the
// rows' content from condition(). Tests that need other flags insert them over these values
// afterwards.
QVariantMap rule(qint64 id, const QString &name, const QString &predicate, const QVariantList &actions)
{
    return {{"id", id}, {"name", name}, {"active", true}, {"trigger", "incoming"}, {"predicate", predicate},
            {"actions", actions}, {"continueProcessing", true}};
}

// Keys in more are merged over the name, so an "action" key there would replace it. Tests also use
// the result as the expected value: comparing whole maps shows that no key was lost or added.
QVariantMap action(const QString &name, const QVariantMap &more = {})
{
    QVariantMap a{{"action", name}};
    a.insert(more);
    return a;
}

// The cast is unchecked: i must be an existing row, and callers that keep the pointer must not use
// it after that row is gone.
RuleActionSliceView *actionRow(RuleActionView &view, int i)
{
    return static_cast<RuleActionSliceView *>(view.sliceAtIndex(i));
}

// Enabled entries of a row's action pop-up, by action name.
QStringList enabledActions(RuleActionView &view, RuleActionSliceView *row)
{
    QStringList names;
    // Whether an entry is enabled is known only to the item model, not to QComboBox. A combo box
    // has a QStandardItemModel unless it is given another one, and the cast relies on that.
    auto *model = qobject_cast<QStandardItemModel *>(row->actionPopup()->model());
    for (int i = 0; i < row->actionPopup()->count(); ++i) {
        const QVariant def = row->actionPopup()->itemData(i);
        // An entry's data is its index in the definitions' actions. Entries with no data or a
        // negative number stand for no definition and have to be skipped before at() is called
        // with the index.
        if (def.isValid() && def.toInt() >= 0 && model->item(i)->isEnabled())
            names << view.definitions().actions.at(def.toInt()).actionName;
    }
    return names;
}

// Chooses an entry as a person would. setCurrentIndex alone does not emit activated, which Qt
// keeps for choices made by the user, so the signal is sent by hand. The assertion on a missing
// title leaves only this helper; the calling test goes on.
void chooseAction(RuleActionSliceView *row, const QString &menuItem)
{
    QComboBox *popup = row->actionPopup();
    const int index = popup->findText(menuItem);
    ASSERT_GE(index, 0) << menuItem.toStdString();
    popup->setCurrentIndex(index);
    emit popup->activated(index);
}

// Gives the row's first control of type T, or null when its present action has none, which is why
// callers assert the result before using it. Ask again after changing the action, since another
// action brings other controls.
template <typename T> T *control(RuleActionSliceView *row)
{
    for (QWidget *w : row->controls())
        if (auto *c = qobject_cast<T *>(w))
            return c;
    return nullptr;
}

} // namespace

using SliceEditorTest = tbvtest::RuleEditorTest;

TEST_F(SliceEditorTest, RowsGrowTheEditorAndTheButtonsKeepToTheLimits)
{
    const FilterDefinitions filters = FilterDefinitions::load();
    RuleFilterView view(filters, sources);
    // The height of 10 fits no row, so the heights checked below can only come from the view
    // sizing itself to its rows.
    view.resize(640, 10);
    view.show();
    // QApplication::focusWidget() looks at the active window only; without this the focus check
    // below could find nothing.
    QApplication::setActiveWindow(&view);
    view.setSlicesContent({condition("subject CONTAINS[cd] \"a\""), condition("sender CONTAINS[cd] \"b\""),
                           condition("to CONTAINS[cd] \"c\"")});
    // A row is 36 pixels high: three rows make 3 * 36 = 108, and the fourth one below makes 144.
    EXPECT_EQ(view.height(), 108);
    view.sliceAtIndex(0)->addButton()->click();
    ASSERT_EQ(view.sliceCount(), 4);
    EXPECT_EQ(view.height(), 144);
    // The new row is at index 1, below row 0, starts with the first filter and has the focus.
    auto *added = static_cast<RuleFilterSliceView *>(view.sliceAtIndex(1));
    EXPECT_EQ(added->filterPopup()->currentIndex(), 0);
    EXPECT_EQ(added->y(), 36);
    // The row that was at index 1 has moved down to index 2, so its top is at 2 * 36 = 72.
    EXPECT_EQ(view.sliceAtIndex(2)->y(), 72);
    EXPECT_EQ(QApplication::focusWidget(), added->valueControl());
    // Until a value is typed the new row makes no condition (one on nothing would hold for every message).
    ASSERT_EQ(view.slicesContent().size(), 3);
    EXPECT_EQ(view.slicesContent().value(1).value<Predicate>().format(), QStringLiteral("sender CONTAINS[cd] \"b\""));

    // Removing the last row focuses the new last row; a lone row cannot be removed.
    view.sliceAtIndex(3)->removeButton()->click();
    EXPECT_EQ(view.sliceCount(), 3);
    while (view.sliceCount() > 1)
        view.removeSliceAtIndex(0);
    EXPECT_FALSE(view.sliceAtIndex(0)->removeButton()->isEnabled());
    EXPECT_TRUE(view.sliceAtIndex(0)->addButton()->isEnabled());

    // 20 condition rows: no plus button works; one fewer and they all do.
    while (view.sliceCount() < 20)
        view.insertSliceAtIndex(view.sliceCount());
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(view.sliceAtIndex(i)->addButton()->isEnabled());
    // Going from 20 rows to 19 has to switch the buttons back on in the other rows too, so row 0
    // is checked and not a neighbour of the removed one.
    view.sliceAtIndex(5)->removeButton()->click();
    EXPECT_TRUE(view.sliceAtIndex(0)->addButton()->isEnabled());

    view.setSlicesContent({});
    EXPECT_EQ(view.height(), 0);
    EXPECT_TRUE(view.slicesContent().isEmpty());
}

// The limit for actions is 9, where condition rows stop at 20. The rows are loaded rather than
// added one by one, so the buttons must be right after setSlicesContent() as well.
TEST_F(SliceEditorTest, NineActionsAreTheMostARuleHolds)
{
    const ActionDefinitions actions = ActionDefinitions::load();
    RuleActionView view(actions, sources);
    QVariantList nine;
    // Names without values are enough, as only the number of rows matters here. No two of them may
    // be replaced by one name without changing that number.
    for (const char *name : {"markAsSeen", "markAsJunk", "moveTo", "copyTo", "print", "playSound", "forward",
                             "redirect", "textColor"})
        nine << action(QString::fromLatin1(name));
    view.setSlicesContent(nine);
    ASSERT_EQ(view.sliceCount(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_FALSE(view.sliceAtIndex(i)->addButton()->isEnabled());
}

TEST_F(SliceEditorTest, APlainComparisonShowsAsAnyAndSavesAsAnOrOfIt)
{
    const FilterDefinitions filters = FilterDefinitions::load();
    const ActionDefinitions actions = ActionDefinitions::load();
    RuleEditorView view(filters, actions, sources);
    view.setContent(rule(1, "R", "subject CONTAINS[cd] \"x\"", {action("markAsSeen")}));
    // A predicate with no AND, OR or NOT around it still needs a setting in the pop-up; a single
    // comparison is shown as "any" with one row.
    EXPECT_EQ(view.compoundPopup()->currentText(), QStringLiteral("any"));
    EXPECT_EQ(view.filterView()->sliceCount(), 1);
    const RuleEditorView::Content c = view.content();
    // An OR of one condition is written as that condition.
    EXPECT_EQ(c.entries.value("predicate").toString(), QStringLiteral("subject CONTAINS[cd] \"x\""));

    // all, any and none of two rows.
    view.setContent(rule(1, "R", "NOT (subject CONTAINS[cd] \"a\" OR sender CONTAINS[cd] \"b\")", {action("markAsSeen")}));
    EXPECT_EQ(view.compoundPopup()->currentText(), QStringLiteral("none"));
    EXPECT_EQ(view.filterView()->sliceCount(), 2);
    // Entry 0 is "all". Only the index is set, without an activated signal, and content() must
    // still join the same two rows with AND.
    view.compoundPopup()->setCurrentIndex(0);
    EXPECT_EQ(view.content().entries.value("predicate").toString(),
              QStringLiteral("subject CONTAINS[cd] \"a\" AND sender CONTAINS[cd] \"b\""));

    // A rule without actions gets one empty action; one without conditions keeps having none (it
    // never runs, and "1 == 1" would run it on every message).
    view.setContent(QVariantMap{{"name", "Odd"}, {"predicate", "subject == \"q\""}});
    EXPECT_EQ(view.content().entries.value("predicate").toString(), QStringLiteral("subject == \"q\""));
    EXPECT_EQ(view.content().entries.value("actions").toList(), (QVariantList{QVariantMap{{"action", ""}}}));
    view.setContent(QVariantMap{{"name", "Odd"}, {"actions", QVariantList{action("deleteMessage")}}});
    // The view is not shown in this test, so isVisible() would be false whatever the label's
    // state; isVisibleTo() tells whether it would appear together with the view.
    EXPECT_TRUE(view.noticeLabel()->isVisibleTo(&view));
    EXPECT_EQ(view.filterView()->sliceCount(), 0);
    // The key has to be absent, not present with an empty text. Having no conditions is also no
    // problem, so such a rule can still be saved.
    EXPECT_FALSE(view.content().entries.contains("predicate"));
    EXPECT_TRUE(view.content().problem.isEmpty());
}

using RuleActionRows = tbvtest::RuleEditorTest;

// Some actions exclude one another. A row may switch between the members of the group it holds,
// while the other rows are not offered them. Row 0 holds one group through moveTo and row 1
// another through markAsSeen, so each is checked against the other.
TEST_F(RuleActionRows, ExclusiveActionsAreOfferedOncePerRule)
{
    const ActionDefinitions actions = ActionDefinitions::load();
    ASSERT_TRUE(actions.error.isEmpty());
    RuleActionView view(actions, sources);
    view.setSlicesContent({action("moveTo", {{"destination", "Inbox"}}), action("markAsSeen"), action("addTag", {{"tag", 9}})});
    RuleActionSliceView *move = actionRow(view, 0), *seen = actionRow(view, 1), *tag = actionRow(view, 2);
    // Both lists are taken while the three rows stand as loaded, before the new row below changes
    // what is held.
    const QStringList own = enabledActions(view, move), other = enabledActions(view, seen);
    for (const char *member : {"moveTo", "suggestAutoFiling", "deferMessage"}) {
        EXPECT_TRUE(own.contains(QLatin1String(member))) << member;
        EXPECT_FALSE(other.contains(QLatin1String(member))) << member;
    }
    EXPECT_TRUE(other.contains(QLatin1String("markAsUnseen")));
    EXPECT_FALSE(own.contains(QLatin1String("markAsUnseen")));
    // Tag actions: kept where they are, never offered for a new choice.
    EXPECT_TRUE(enabledActions(view, tag).contains(QLatin1String("addTag")));
    EXPECT_FALSE(own.contains(QLatin1String("addTag")));
    EXPECT_FALSE(enabledActions(view, tag).contains(QLatin1String("removeAllTags")));
    // The number of the tag has to survive loading although this action can no longer be chosen
    // from the pop-up.
    EXPECT_EQ(tag->sliceContent().toMap().value("tag").toInt(), 9);

    // A new row takes the first action nobody holds.
    view.sliceAtIndex(2)->addButton()->click();
    // moveTo is held by row 0, so the new row passes over it and comes to copyTo.
    EXPECT_EQ(actionRow(view, 3)->currentAction(), QStringLiteral("copyTo"));
    // An action the definitions lack is shown by name and kept.
    view.setSlicesContent({action("launchRocket", {{"fuel", 3}})});
    EXPECT_EQ(actionRow(view, 0)->actionPopup()->currentText(), QStringLiteral("launchRocket"));
    // The whole map is compared, so the unknown key "fuel" must come through with its value.
    EXPECT_EQ(view.slicesContent().value(0).toMap(), action("launchRocket", {{"fuel", 3}}));
}

TEST_F(RuleActionRows, ControlsGiveTheRuleFilesValues)
{
    int bodyEdits = 0;
    // Takes the place of the sheet for editing text. It returns the html it was given with more
    // added, so the result shows both that the stored body went in and that the returned one was
    // kept.
    sources.editBody = [&](QWidget *, const QString &html) {
        ++bodyEdits;
        return std::optional<QString>(html + QStringLiteral("<p>\tThanks,\n</p><p>Ann</p>"));
    };
    const ActionDefinitions actions = ActionDefinitions::load();
    RuleActionView view(actions, sources);
    view.resize(700, 10);
    view.setSlicesContent({action("reply", {{"body", "<p>Hello</p>"}})});
    RuleActionSliceView *row = actionRow(view, 0);
    ASSERT_TRUE(control<BodyButton>(row));
    control<BodyButton>(row)->click();
    EXPECT_EQ(bodyEdits, 1);
    // The preview is a single line. The paragraph break and the tab after it leave one blank
    // behind "Hello"; the newline and the next paragraph break leave two before "Ann".
    EXPECT_EQ(control<TextPreview>(row)->shownText(), QStringLiteral("Hello Thanks,  Ann"));
    // Reply to forward: the text stays; the recipients start empty.
    chooseAction(row, QStringLiteral("Forward"));
    QVariantMap forward = view.slicesContent().value(0).toMap();
    EXPECT_EQ(forward.value("action").toString(), QStringLiteral("forward"));
    EXPECT_TRUE(forward.value("body").toString().contains(QLatin1String("Ann")));
    ASSERT_TRUE(control<RecipientsField>(row));
    EXPECT_TRUE(control<RecipientsField>(row)->text().isEmpty());
    // Typed key by key, so the field's own edit signals have to carry the text into the row's
    // content.
    QTest::keyClicks(control<RecipientsField>(row), QStringLiteral("boss@work.example"));
    EXPECT_EQ(view.slicesContent().value(0).toMap().value("recipients").toString(), QStringLiteral("boss@work.example"));

    // Date codes and times.
    view.setSlicesContent({action("deferMessage", {{"deferredDate", 13}, {"deferredTime", 1730}})});
    row = actionRow(view, 0);
    auto *date = control<DeferredDatePopUp>(row);
    ASSERT_TRUE(date);
    EXPECT_EQ(date->text(), QStringLiteral("Next ") + QLocale().dayName(2));
    EXPECT_EQ(control<DeferredTimePicker>(row)->text(), QStringLiteral("17:30"));
    // The fourth entry of the pop-up's menu opens a submenu with the days of the month. It starts
    // at day 1, so index 14 is day 15.
    QMenu *month = date->menu()->actions().value(3)->menu();
    ASSERT_TRUE(month);
    month->actions().value(14)->trigger(); // "15"
    control<DeferredTimePicker>(row)->setTime(QTime(8, 5));
    const QVariantMap defer = view.slicesContent().value(0).toMap();
    // A day of the month is stored as 100 plus the day: 100 + 15 = 115. The time 8:05 becomes 8 *
    // 100 + 5 = 805, with no leading zero.
    EXPECT_EQ(defer.value("deferredDate").toInt(), 115);
    EXPECT_EQ(defer.value("deferredTime").toInt(), 805);
    EXPECT_EQ(date->text(), QStringLiteral("On Day 15"));

    // A template that is gone: the first one is taken.
    view.setSlicesContent({action("replyWithTemplate", {{"templateID", 7}})});
    // Showing the row does not rewrite the stored ID 7. Only the change notification below makes
    // the row take its control's value, the first template, whose ID is 3.
    EXPECT_EQ(view.slicesContent().value(0).toMap(), action("replyWithTemplate", {{"templateID", 7}}));
    view.sliceAtIndex(0)->sendSliceDidChangeNotification();
    EXPECT_EQ(view.slicesContent().value(0).toMap().value("templateID").toLongLong(), 3);

    // Colours as "#AARRGGBB"; a stored colour that is no named one shows on "Other...".
    view.setSlicesContent({action("textColor", {{"color", "#80102030"}})});
    auto *color = control<ColorPopUp>(actionRow(view, 0));
    ASSERT_TRUE(color);
    EXPECT_EQ(color->colorMenu()->selectedIndex(), shell::ColorMenu::kOtherIndex);
    // Reports a picked colour directly, without a colour dialog. A QColor made from three parts is
    // opaque, so its alpha is FF and the stored text is #FF112233; the alpha 80 of the old colour
    // is not carried over.
    color->colorWheelSelectionDidChange(color->colorMenu(), QColor(0x11, 0x22, 0x33));
    EXPECT_EQ(view.slicesContent().value(0).toMap().value("color").toString(), QStringLiteral("#FF112233"));

    // A destination no longer offered is kept; choosing a mailbox gives its URL.
    view.setSlicesContent({action("moveTo", {{"destination", "imap://me@mail.example/Gone"}})});
    auto *destination = control<DestinationPopUp>(actionRow(view, 0));
    // Read before anything is chosen: the pop-up cannot offer this mailbox, and the stored URL
    // must not give way to one that it does offer.
    EXPECT_EQ(view.slicesContent().value(0).toMap().value("destination").toString(), QStringLiteral("imap://me@mail.example/Gone"));
    // The list is as wide as its widest title, the bold heading included, whatever the pop-up's width.
    QFont bold = destination->view()->font();
    bold.setBold(true);
    EXPECT_GT(destination->view()->window()->minimumWidth(),
              QFontMetrics(bold).horizontalAdvance(QStringLiteral("Same Account as Message's")));
    // Matched by its end, because the title in the list may have something in front of the mailbox
    // name.
    const int invoices = destination->findText(QStringLiteral("Invoices"), Qt::MatchEndsWith);
    destination->setCurrentIndex(invoices);
    emit destination->activated(invoices);
    EXPECT_EQ(view.slicesContent().value(0).toMap().value("destination").toString(), QStringLiteral("imap://me@mail.example/Invoices"));
}

TEST_F(RuleActionRows, SoundsAreTheInstalledThemesAndPlayWhenChosen)
{
    // The standard sources read the sounds of this machine, so the test is skipped where the theme
    // is missing.
    const QStringList installed = RuleEditorSources::standard().sounds();
    if (!installed.contains(QLatin1String("message-new-instant")))
        GTEST_SKIP() << "the freedesktop sound theme is not installed";
    sources.sounds = RuleEditorSources::standard().sounds;
    QStringList played;
    // The recorder is in place before the row is loaded, so a sound played by mere loading would
    // be recorded too.
    sources.playSound = [&](const QString &name) { played << name; };
    const ActionDefinitions actions = ActionDefinitions::load();
    RuleActionView view(actions, sources);
    view.setSlicesContent({action("playSound", {{"sound", "message-new-instant"}})});
    auto *sound = control<SoundPopUp>(actionRow(view, 0));
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->currentText(), QStringLiteral("message-new-instant"));
    EXPECT_EQ(sound->count(), installed.size());
    const int bell = sound->findText(QStringLiteral("bell"));
    ASSERT_GE(bell, 0);
    sound->setCurrentIndex(bell);
    emit sound->activated(bell);
    // Exactly one entry: loading the row with its stored sound played nothing, and choosing the
    // bell played it once.
    EXPECT_EQ(played, QStringList{QStringLiteral("bell")});
    EXPECT_EQ(view.slicesContent().value(0).toMap().value("sound").toString(), QStringLiteral("bell"));
}

TEST_F(RuleActionRows, TheDeleteImmediatelyWarningShowsOnceWhenChosen)
{
    const ActionDefinitions actions = ActionDefinitions::load();
    RuleActionView view(actions, sources);
    view.setSlicesContent({action("markAsSeen")});
    chooseAction(actionRow(view, 0), QStringLiteral("Delete Immediately"));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().informativeText.contains(QLatin1String("Delete Immediately")));
    const QVariantList saved = view.slicesContent();
    // The confirmation is stored with the action itself, so it goes into the rule file and comes
    // back with the rule.
    EXPECT_EQ(saved.value(0).toMap(), action("deleteImmediately", {{"confirmed", "Action Confirmed"}}));
    // Loading what was saved must not raise the alert again; the count below stays at 1.
    view.setSlicesContent(saved);
    EXPECT_EQ(alerts.size(), 1);
}

TEST(RuleBodySheet, TheTextKeepsItsPicturesInsideAndNoFile)
{
    RuleActionEditBodyManager sheet;
    // One picture points at a file and one carries its data in the text. Only the second may be
    // left in bodyHtml(), since the text has to stand without any file beside it.
    sheet.setBodyHtml(QStringLiteral("<p>Hi <b>there</b></p><img src=\"file:///etc/passwd\">"
                                     "<img src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==\">"));
    const QString html = sheet.bodyHtml();
    EXPECT_TRUE(html.contains(QLatin1String("there")));
    EXPECT_TRUE(html.contains(QLatin1String("data:image/png;base64,")));
    EXPECT_FALSE(html.contains(QLatin1String("file:")));
    // The result is a fragment that can be put into a message, not a whole HTML document with a
    // body element.
    EXPECT_FALSE(html.contains(QLatin1String("<body"), Qt::CaseInsensitive));
    // Empty paragraphs at either end add no blanks, the leading tab is dropped and the inner one
    // becomes a single blank.
    EXPECT_EQ(RuleActionEditBodyManager::previewText(QStringLiteral("<p></p><p>\ta\tb</p><p></p>")), QStringLiteral("a b"));
}

using RuleEditorWindow = tbvtest::RuleEditorTest;

TEST_F(RuleEditorWindow, OneWindowWhoseEditsReachTheFileOnlyOnSave)
{
    QVariantMap junk = rule(1, "Junk", "isJunk == 1", {action("moveJunkOut")});
    junk.insert("defaultJunkMailRule", true);
    writeRules({junk,
                rule(2, "Invoices", "subject CONTAINS[cd] \"invoice\"", {action("moveTo", {{"destination", "Inbox"}})})});
    // Later comparisons use the raw bytes, so a rewrite that kept the rules but changed the count
    // or the layout would be noticed too.
    const QByteArray before = readFileBytes(rulePath());
    RuleEditor *editor = open();
    ASSERT_TRUE(editor);
    // A second open() must hand back the window that is already there.
    EXPECT_EQ(open(), editor);
    EXPECT_EQ(editor->rulesTableView()->rowCount(), 2);
    EXPECT_FALSE(editor->removeButton()->isEnabled()); // the junk-mail rule
    editor->selectRow(1);
    EXPECT_TRUE(editor->removeButton()->isEnabled());

    // This window is cancelled below, but its place must be remembered all the same; it is checked
    // when the window is opened for saving.
    editor->setGeometry(QRect(210, 160, 800, 460));
    editor->addRule();
    EXPECT_EQ(editor->rulesTableView()->rowCount(), 3);
    EXPECT_EQ(editor->selectedRow(), 2);
    editor->cancelButton()->click();
    // The instance is looked at only after pending events have run. From here on the old pointer
    // must not be used; open() supplies a new one.
    QApplication::processEvents();
    EXPECT_EQ(RuleEditor::instance(), nullptr);
    EXPECT_EQ(readFileBytes(rulePath()), before);
    // The rules held in memory are checked as well as the file: a cancelled new rule may be in
    // neither.
    EXPECT_EQ(TBVRuleManager::ruleManager()->count(), 2);
    // Escape is Cancel, from the keyboard alone.
    editor = open();
    editor->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor));
    editor->addRule();
    // The key goes to the table and not to the window, so Escape must work from where the focus is
    // in normal use.
    QTest::keyClick(editor->rulesTableView(), Qt::Key_Escape);
    ASSERT_TRUE(test::pumpUntil([] { return RuleEditor::instance() == nullptr; }));
    EXPECT_EQ(readFileBytes(rulePath()), before);
    EXPECT_EQ(TBVRuleManager::ruleManager()->count(), 2);

    // Save: the count grows by one, the log box reaches "rules", which keeps or gains "enable".
    defaults->setObject(QStringLiteral("rules"), QVariantMap{{"logFilter", false}});
    editor = open();
    EXPECT_EQ(editor->geometry(), QRect(210, 160, 800, 460)); // where it was closed
    editor->enableLogCheckbox()->setChecked(true);
    // Column 0 holds the check box for "active" and column 1 the name. Row 1 of the table is also
    // entry 1 of the saved list.
    editor->rulesTableView()->item(1, 0)->setCheckState(Qt::Unchecked);
    // A name still being typed when Save is pressed is saved with the rest.
    editor->rulesTableView()->editItem(editor->rulesTableView()->item(1, 1));
    // The table's in-place editor is a child of its viewport. It is still open when Save is
    // clicked, so its text has to be committed before the rules are written.
    auto *name = editor->rulesTableView()->viewport()->findChild<QLineEdit *>();
    ASSERT_TRUE(name);
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Bills"));
    editor->saveButton()->click();
    QApplication::processEvents();
    EXPECT_EQ(RuleEditor::instance(), nullptr);
    const QVariantMap root = ruleFile();
    EXPECT_EQ(root.value("modifyCount").toInt(), 5);
    EXPECT_FALSE(root.value("rules").toList().value(1).toMap().value("active").toBool());
    EXPECT_EQ(root.value("rules").toList().value(1).toMap().value("name").toString(), QStringLiteral("Bills"));
    EXPECT_EQ(defaults->dictionary(QStringLiteral("rules")), (QVariantMap{{"logFilter", true}, {"enable", true}}));
}

TEST_F(RuleEditorWindow, DraggingPutsTheRuleInTheGap)
{
    QVariantList rules;
    for (int i = 0; i < 5; ++i)
        rules << rule(10 + i, QStringLiteral("R%1").arg(i), "subject == \"x\"", {action("markAsSeen")});
    writeRules(rules);
    RuleEditor *editor = open();
    auto names = [&] {
        QStringList n;
        for (int i = 0; i < editor->rulesTableView()->rowCount(); ++i)
            n << editor->rulesTableView()->item(i, 1)->text();
        return n.join(u' ');
    };
    // The second number is a gap counted before the row is taken out. Gap 3 lies between R2 and
    // R3; once R0 has left, that is index 2, and the selection follows it there.
    EXPECT_TRUE(editor->acceptDrop(0, 3));
    EXPECT_EQ(names(), QStringLiteral("R1 R2 R0 R3 R4"));
    EXPECT_EQ(editor->selectedRow(), 2);
    EXPECT_TRUE(editor->acceptDrop(3, 0));
    EXPECT_EQ(names(), QStringLiteral("R3 R1 R2 R0 R4"));
    EXPECT_EQ(editor->selectedRow(), 0);
    // The gap right above a row is where the row already is, so nothing moves and the drop is
    // refused.
    EXPECT_FALSE(editor->acceptDrop(2, 2));
    EXPECT_EQ(names(), QStringLiteral("R3 R1 R2 R0 R4"));
    // A drop of our own row type from another program moves nothing.
    QMimeData forged;
    // The data names row 0, as a real drag of that row might. No QDrag is running in this program,
    // so the event has no source widget, just as with a drag begun elsewhere.
    forged.setData(QStringLiteral("application/x-tbv-rule-rows"), "0");
    QWidget *viewport = editor->rulesTableView()->viewport();
    // A point just inside the top of row 3. Obeying the drop there would move R3 down before R0,
    // so an unchanged order does show that it was refused.
    const QPoint gap = editor->rulesTableView()->visualItemRect(editor->rulesTableView()->item(3, 1)).topLeft() + QPoint(4, 1);
    QDragEnterEvent enter(gap, Qt::MoveAction, &forged, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDropEvent drop(QPointF(gap), Qt::MoveAction, &forged, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    QApplication::processEvents();
    EXPECT_EQ(names(), QStringLiteral("R3 R1 R2 R0 R4"));
    // The moves so far were made in the window; the file must then hold the rules in the order the
    // table shows.
    editor->save();
    QStringList stored;
    for (const QVariant &r : ruleFile().value("rules").toList())
        stored << r.toMap().value("name").toString();
    EXPECT_EQ(stored.join(u' '), QStringLiteral("R3 R1 R2 R0 R4"));
}

TEST_F(RuleEditorWindow, AConditionRowThatMakesNoConditionBlocksSave)
{
    writeRules({rule(2, "Old mail", "ageInDays > 30", {action("markAsSeen")})});
    const QByteArray before = readFileBytes(rulePath());
    RuleEditor *editor = open();
    auto *row = static_cast<RuleFilterSliceView *>(editor->ruleEditorView()->filterView()->sliceAtIndex(0));
    auto *age = qobject_cast<QLineEdit *>(row->valueControl());
    ASSERT_TRUE(age);
    // The last character is the letter O, not a zero, so this is no number. setText() does not
    // emit textEdited, hence the signal sent by hand.
    age->setText(QStringLiteral("3O"));
    emit age->textEdited(age->text());
    EXPECT_FALSE(editor->save());
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().informativeText.contains(QLatin1String("Old mail"))) << alerts.first().informativeText.toStdString();
    // The message counts rows from 1 for the reader: row 0 of the view is "condition 1".
    EXPECT_TRUE(alerts.first().informativeText.contains(QLatin1String("condition 1")));
    EXPECT_EQ(RuleEditor::instance(), editor);
    EXPECT_EQ(readFileBytes(rulePath()), before);
    // Backspace takes away the letter and the typed zero makes it 30. The same window must then
    // save, with no trace of the failed attempt.
    QTest::keyClick(age, Qt::Key_Backspace);
    QTest::keyClicks(age, QStringLiteral("0"));
    EXPECT_TRUE(editor->save());
    EXPECT_EQ(ruleFile().value("rules").toList().value(0).toMap().value("predicate").toString(), QStringLiteral("ageInDays > 30"));
}

// A rule whose row lacks a value reaches the file by no way out of the window: not by Save, not by
// showing another rule (its new actions stay out of the store), not by closing the window.
TEST_F(RuleEditorWindow, ARuleThatLacksAValueIsNeitherSavedNorLeft)
{
    writeRules({rule(1, "Junk", "isJunk == 1", {action("moveJunkOut")}),
                rule(2, "Old mail", "ageInDays > 30", {action("markAsSeen")})});
    const QByteArray before = readFileBytes(rulePath());
    RuleEditor *editor = open();
    ASSERT_TRUE(editor);

    // The new rule starts without a value.
    QTest::mouseClick(editor->addButton(), Qt::LeftButton);
    ASSERT_EQ(editor->selectedRow(), 2);
    EXPECT_FALSE(editor->problem().isEmpty());
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.last().informativeText.contains(QLatin1String("New Filter"))) << alerts.last().informativeText.toStdString();
    EXPECT_TRUE(alerts.last().informativeText.contains(QLatin1String("no value")));
    // The click lands on the name of rule 1. It raises the second alert, and the selection has to
    // be back on the new rule in row 2.
    QTest::mouseClick(editor->rulesTableView()->viewport(), Qt::LeftButton, {},
                      editor->rulesTableView()->visualItemRect(editor->rulesTableView()->item(1, 1)).center());
    EXPECT_EQ(alerts.size(), 2);
    EXPECT_EQ(editor->selectedRow(), 2);
    editor->close();
    QApplication::processEvents();
    EXPECT_EQ(RuleEditor::instance(), nullptr);
    EXPECT_EQ(readFileBytes(rulePath()), before);

    // An existing rule given Delete and then an empty age.
    editor = open();
    editor->selectRow(1);
    auto *act = actionRow(*editor->ruleEditorView()->actionView(), 0);
    // Typing in the closed pop-up picks the entry that begins with the typed text. The "M" is
    // needed to tell "Delete Message" from "Delete Immediately".
    QTest::keyClicks(act->actionPopup(), QStringLiteral("Delete M"));
    ASSERT_EQ(act->actionPopup()->currentText(), QStringLiteral("Delete Message"));
    auto *row = static_cast<RuleFilterSliceView *>(editor->ruleEditorView()->filterView()->sliceAtIndex(0));
    auto *age = qobject_cast<QLineEdit *>(row->valueControl());
    ASSERT_TRUE(age);
    QTest::mouseClick(age, Qt::LeftButton);
    age->selectAll();
    QTest::keyClick(age, Qt::Key_Delete);
    EXPECT_FALSE(editor->problem().isEmpty());
    editor->selectRow(0);
    EXPECT_EQ(editor->selectedRow(), 1);
    // Two alerts before and three now: closing the first window raised none, and the refused
    // change of row raised one.
    EXPECT_EQ(alerts.size(), 3);
    EXPECT_FALSE(editor->save());
    // Adding a rule would also leave the unfinished one, so the row count stays at 2.
    QTest::mouseClick(editor->addButton(), Qt::LeftButton);
    EXPECT_EQ(editor->rulesTableView()->rowCount(), 2);
    editor->close();
    QApplication::processEvents();
    EXPECT_EQ(readFileBytes(rulePath()), before);

    // With a value the rule goes whole.
    editor = open();
    editor->selectRow(1);
    act = actionRow(*editor->ruleEditorView()->actionView(), 0);
    QTest::keyClicks(act->actionPopup(), QStringLiteral("Delete M"));
    row = static_cast<RuleFilterSliceView *>(editor->ruleEditorView()->filterView()->sliceAtIndex(0));
    age = qobject_cast<QLineEdit *>(row->valueControl());
    age->selectAll();
    QTest::keyClicks(age, QStringLiteral("60"));
    EXPECT_TRUE(editor->save());
    const QVariantMap saved = ruleFile().value("rules").toList().value(1).toMap();
    EXPECT_EQ(saved.value("predicate").toString(), QStringLiteral("ageInDays > 60"));
    EXPECT_EQ(saved.value("actions").toList().value(0).toMap().value("action").toString(), QStringLiteral("deleteMessage"));
}

TEST_F(RuleEditorWindow, AnUnreadableRuleFileIsLeftAloneUntilMovedAside)
{
    // The property list breaks off in the middle, so it cannot be read as rules.
    ASSERT_TRUE(writeFileBytes(rulePath(), "<plist><dict><key>rules</key><string>x"));
    const QByteArray before = readFileBytes(rulePath());
    // The answer must be set beforehand, because the alert comes up and is answered inside open().
    // This one declines: no window opens and the file keeps its bytes.
    alertAnswer = shell::AlertAlternateReturn;
    EXPECT_EQ(open(), nullptr);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().informativeText.contains(rulePath()));
    EXPECT_EQ(readFileBytes(rulePath()), before);

    alertAnswer = shell::AlertDefaultReturn;
    RuleEditor *editor = open();
    ASSERT_TRUE(editor);
    // The part of the name in parentheses varies, so the file is found by pattern. Exactly one
    // must exist, with the bytes of the unreadable file.
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("Mail Filters (unreadable *).plist")});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readFileBytes(dir.filePath(aside.first())), before);
    EXPECT_EQ(editor->rulesTableView()->rowCount(), 1); // the default junk-mail rule
}

// The window and the reply-text sheet drawn for a person to look at (run again at scale 2).
TEST_F(RuleEditorWindow, Screenshot)
{
    QVariantMap junk = rule(1, "Junk Mail Filter", "isJunk == 1", {action("moveJunkOut")});
    junk.insert("defaultJunkMailRule", true);
    junk.insert("continueProcessing", false);
    // The rules are picked to fill the picture: a junk-mail rule, an OR and an AND of conditions,
    // and actions with several kinds of controls. Row 2, selected below, has the most actions.
    writeRules({junk,
                rule(2, "Invoices", "subject CONTAINS[cd] \"invoice\" OR ANY allAddressesArray LIKE[cd] \"*billing@*\"",
                     {action("moveTo", {{"destination", "imap://me@mail.example/Invoices"}}), action("markAsSeen")}),
                rule(3, "Questions", "subject CONTAINS[cd] \"question\" AND currentTime >= 1700",
                     {action("reply", {{"body", "<p>Thank you for your question.</p><p>We answer within a day.</p>"}}),
                      action("deferMessage", {{"deferredDate", 2}, {"deferredTime", 900}}),
                      action("backgroundColor", {{"color", "#FFFCF097"}})})});
    RuleEditor *editor = open();
    ASSERT_TRUE(editor);
    editor->resize(940, 480);
    editor->selectRow(2);
    // Lets the new size and the selected rule be laid out before the window is drawn into the
    // image.
    QApplication::processEvents();
    const QString dirPath = tbv::test::artifactPath();
    QDir().mkpath(dirPath);
    // The scale becomes part of the file names, so the second run at scale 2 does not overwrite
    // the pictures of the first.
    const int scale = qRound(editor->devicePixelRatioF());
    const QImage window = editor->grab().toImage();
    EXPECT_FALSE(window.isNull());
    EXPECT_TRUE(window.save(QDir(dirPath).filePath(QStringLiteral("rule-editor-scale%1.png").arg(scale))));

    // The sheet has the editor as parent but lives on the stack. It is destroyed at the end of
    // this test and takes itself off the editor's children, so the editor must outlive it.
    RuleActionEditBodyManager sheet(editor);
    sheet.setBodyHtml(QStringLiteral("<p>Thank you for your <b>question</b>.</p><p>We answer within a day.</p>"));
    sheet.show();
    QApplication::processEvents();
    EXPECT_TRUE(sheet.grab().toImage().save(QDir(dirPath).filePath(QStringLiteral("rule-body-sheet-scale%1.png").arg(scale))));
}
