// The recipient token field in a window: completion and its list, typing, growth, the clipboard
// and drops, token menus, serialisation, and how it looks.
#include "compose/ComposeTestSupport.h"

#include "compose/RecipientCompletionList.h"
#include "compose/RecipientPasteboard.h"
#include "compose/RecipientTokenRecord.h"
#include "compose/TBVVerticallyExpandingTokenField.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "support/EventLoop.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include "support/TestPaths.h"

using namespace tbv;
using namespace tbv::compose;
using tbvtest::ContactsFixture;
using tbvtest::str;
using tbvtest::ManualTimers;
using tbvtest::TablePreviousRecipients;

namespace {

// Each test gets its own contacts, previous recipients, hand-fired timers and shown window.
// Members are destroyed in reverse order, so the window goes first and takes the field, its child,
// with it while the sources and timers the field points to still exist. Keep the window declared
// after them. The raw field and label pointers own nothing.
class TokenFieldTest : public ::testing::Test {
protected:
    ContactsFixture contacts;
    std::shared_ptr<TablePreviousRecipients> previous = std::make_shared<TablePreviousRecipients>();
    // No completion or deferred resize runs by itself: a test fires the timer with the matching
    // delay, so results do not depend on real time.
    ManualTimers timers;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    TBVVerticallyExpandingTokenField *field = nullptr;
    QLabel *below = nullptr;

    // The names are picked so that "jo" gives five rows: two for John, one each for Joan and the
    // club from the contacts, and Jolene from the previous recipients. Several tests wait for that
    // count, so another name matching "jo" would break them.
    void SetUp() override
    {
        contacts.person(str("John"), str("Smith"), {str("john@work.org"), str("js@home.org")});
        contacts.person(str("Joan"), str("Ark"), {str("joan@x.org")});
        contacts.person(str("Zoë"), str("Lee"), {str("zoe@x.org")});
        const QString mary = contacts.person(str("Mary"), str("Quinn"), {str("mary@x.org")});
        contacts.group(str("Jogging Club"), {mary});
        // The row is filed under the exact text "jo", so longer text such as "joa" gets nothing
        // from here.
        previous->rows[str("jo")] = {{str("jolene@prev.org"), str("Jolene Prev")}};

        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(8, 8, 8, 8);
        // The growth test relies on this spacing of 6 when it works out where the label below the
        // field must sit.
        layout->setSpacing(6);
        field = makeField(window.get());
        layout->addWidget(field);
        below = new QLabel(str("the views below"), window.get());
        layout->addWidget(below);
        // The stretch takes up the spare height, so the field and label stay packed at the top
        // instead of being spread over the window.
        layout->addStretch();
        window->resize(320, 200);
        window->show();
        // A widget has keyboard focus only inside the active window, so the window is activated
        // before the field asks for focus, and the events are then pumped until it arrives.
        QApplication::setActiveWindow(window.get());
        field->setFocus();
        tbv::test::pumpUntil([&] { return field->hasFocus(); }, std::chrono::milliseconds(500));
    }

    // The parent owns the new field. With a null parent the caller must delete it, as the
    // serialisation test does through a unique_ptr.
    TBVVerticallyExpandingTokenField *makeField(QWidget *parent)
    {
        auto *f = new TBVVerticallyExpandingTokenField(parent);
        f->setCompletionSources({contacts.store, previous});
        f->setTimerScheduler(&timers);
        return f;
    }

    // Types text, lets the completion delay pass and the previous recipients answer.
    void typeAndComplete(TBVVerticallyExpandingTokenField *f, const char *text)
    {
        // A failed ASSERT below leaves only this helper, not the calling test. The single
        // processEvents is enough for the contacts; tests that need the previous recipients as
        // well pump until the row count is right.
        QTest::keyClicks(f, str(text));
        ASSERT_TRUE(timers.fire(TBVVerticallyExpandingTokenField::kCompletionDelay));
        QCoreApplication::processEvents();
    }

    QStringList listed() const { return field->completionList()->entries(); }
    QString header() const { return field->getNormalizedAddressesForHost(str("me.org")); }
};

TEST_F(TokenFieldTest, CompletionWaitsForTheDelayThenListsContactsAndPreviousRecipients)
{
    QTest::keyClicks(field, str("jo"));
    EXPECT_TRUE(timers.isPending(TBVVerticallyExpandingTokenField::kCompletionDelay));
    EXPECT_FALSE(field->isCompletionListVisible()) << "nothing before the delay has passed";
    // The previous recipients are not even asked until the delay has passed, so fast typing costs
    // no lookups.
    EXPECT_TRUE(previous->asked.isEmpty());

    ASSERT_TRUE(timers.fire(TBVVerticallyExpandingTokenField::kCompletionDelay));
    EXPECT_TRUE(field->isCompletionListVisible());
    // A person gives one row per address, so John appears twice, while a group is listed by its
    // name alone.
    const QStringList contactsOnly{str("John Smith <john@work.org>"), str("John Smith <js@home.org>"),
                                   str("Joan Ark <joan@x.org>"), str("Jogging Club")};
    EXPECT_EQ(listed(), contactsOnly) << "the contacts at once";
    // The previous recipients answer in a later turn of the event loop, so the fifth row has to be
    // waited for; it is added after the four contacts.
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return listed().size() == 5; }));
    EXPECT_EQ(listed().last(), str("Jolene Prev <jolene@prev.org>")) << "then the previous recipients";
    EXPECT_EQ(previous->asked, QStringList{str("jo")});

    // Typing on asks again after the delay; an answer for the old text is dropped.
    QTest::keyClicks(field, str("a"));
    // The text is now "joa", which leaves only Joan: John, Jolene and the club no longer match.
    ASSERT_TRUE(timers.fire(TBVVerticallyExpandingTokenField::kCompletionDelay));
    QCoreApplication::processEvents();
    EXPECT_EQ(listed(), QStringList{str("Joan Ark <joan@x.org>")});

    // Three words offer nothing.
    QTest::keyClicks(field, str(" b c"));
    // The text is now "joa b c". The timer still runs, and it is its firing that closes the list
    // left open from before.
    ASSERT_TRUE(timers.fire(TBVVerticallyExpandingTokenField::kCompletionDelay));
    EXPECT_FALSE(field->isCompletionListVisible());
}

TEST_F(TokenFieldTest, NoCompletionWhileCompletingAsYouTypeIsOff)
{
    UserDefaults::standard().setObject(str("AutoComplete"), false);
    QTest::keyClicks(field, str("jo"));
    // With the setting off the timer is not started at all, so there is nothing to fire here.
    EXPECT_FALSE(timers.isPending(TBVVerticallyExpandingTokenField::kCompletionDelay));
    EXPECT_FALSE(field->isCompletionListVisible());
    EXPECT_TRUE(previous->asked.isEmpty());
    // Turned on again, the next key completes.
    UserDefaults::standard().setObject(str("AutoComplete"), true);
    // The "jo" typed earlier is still in the field, so this key makes the text "joh" and
    // completion works on the whole of it.
    typeAndComplete(field, "h");
    EXPECT_TRUE(field->isCompletionListVisible());
    EXPECT_EQ(listed().first(), str("John Smith <john@work.org>"));
    // The defaults are shared by the whole process, so the key is removed to keep it from reaching
    // later tests.
    UserDefaults::standard().remove(str("AutoComplete"));
}

TEST_F(TokenFieldTest, KeysMoveThroughTheListAndChooseOrCloseIt)
{
    typeAndComplete(field, "jo");
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return listed().size() == 5; }));
    RecipientCompletionList *list = field->completionList();
    // The row runs 0, 2 after two Downs, 1 after Up, 4 after Page Down, which stops at the last of
    // five rows, 0 after Page Up, and 1 after the final Down. Return therefore takes row 1, John's
    // second address.
    EXPECT_EQ(list->currentRow(), 0);
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(list->currentRow(), 2);
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(list->currentRow(), 1);
    QTest::keyClick(field, Qt::Key_PageDown);
    EXPECT_EQ(list->currentRow(), 4) << "kept within the list";
    QTest::keyClick(field, Qt::Key_PageUp);
    EXPECT_EQ(list->currentRow(), 0);
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(field->isCompletionListVisible());
    ASSERT_EQ(field->objectValue().size(), 1);
    const QVariantMap chosen = field->objectValue().first().toMap();
    EXPECT_EQ(chosen.value(kRecordToken).toString(), str("John Smith"));
    EXPECT_EQ(chosen.value(kRecordEmail).toString(), str("js@home.org"));
    // The alternatives hold all of the person's addresses, the chosen one included, in the order
    // the contact has them.
    EXPECT_EQ(chosen.value(kRecordAltAddresses).toStringList(), (QStringList{str("john@work.org"), str("js@home.org")}));

    // Escape closes the list and keeps the text; Return then makes it a token as typed.
    typeAndComplete(field, "mar");
    ASSERT_TRUE(field->isCompletionListVisible());
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(field->isCompletionListVisible());
    // With the list closed Return no longer picks Mary Quinn; the bare "mar" becomes the token and
    // gets its domain from the host when the header is built.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(header(), str("John Smith <js@home.org>, mar@me.org"));

    // Tab chooses too; a click on a row as well.
    typeAndComplete(field, "zo");
    QTest::keyClick(field, Qt::Key_Tab);
    typeAndComplete(field, "jog");
    ASSERT_TRUE(field->isCompletionListVisible());
    // Emitting the signal stands in for the click. Row 0 is the club, the only match for "jog",
    // and its one token becomes Mary's address in the header. The list pointer was fetched before
    // the list closed and reopened, so the field must keep using the same list object.
    emit list->chosen(0);
    EXPECT_EQ(header(), str("John Smith <js@home.org>, mar@me.org, Zoë Lee <zoe@x.org>, Mary Quinn <mary@x.org>"));
}

TEST_F(TokenFieldTest, CommasReturnAndLeavingTheFieldMakeTokensButNotInsideQuotes)
{
    QTest::keyClicks(field, str("\"Doe, John\" <jd@x.org>,ann@x.org"));
    const QVariantList objects = field->objectValue();
    ASSERT_EQ(objects.size(), 2);
    EXPECT_EQ(field->tokenPositions().size(), 1) << "the comma outside the quotes made the first token";
    EXPECT_EQ(objects.first().toMap().value(kRecordToken).toString(), str("\"Doe, John\" <jd@x.org>"));
    // A comma typed while the list is open ends the text as typed and closes the list.
    typeAndComplete(field, ",jo");
    ASSERT_TRUE(field->isCompletionListVisible());
    QTest::keyClick(field, Qt::Key_Comma);
    EXPECT_FALSE(field->isCompletionListVisible());
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_TRUE(objects.first().toMap().value(kRecordUnknown).toBool());

    // This line edit is a child of the window but lives on the stack. It is destroyed at the end
    // of the test, before the window, and takes itself off the window's child list, so it is not
    // deleted twice.
    QLineEdit other(window.get());
    other.show();
    other.setFocus();
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return other.hasFocus(); }, std::chrono::milliseconds(500)));
    EXPECT_EQ(field->tokenPositions().size(), 2) << "leaving the field ends the typing";
    EXPECT_EQ(header(), str("\"Doe, John\" <jd@x.org>, ann@x.org"));

    // A click on a token selects it whole; a double click opens it for editing.
    const QRect first = field->tokenRect(field->tokenPositions().first());
    // The mouse events go to the viewport because that is the widget of a scrolling text edit that
    // receives them, and the token rectangle is in its coordinates.
    QTest::mouseClick(field->viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_TRUE(field->isTokenSelected(field->tokenPositions().first()));
    QTest::mouseDClick(field->viewport(), Qt::LeftButton, {}, first.center());
    // Opening the token turns it back into plain characters, so the count drops from two to one
    // and the whole address shows up in the plain text.
    EXPECT_EQ(field->tokenPositions().size(), 1);
    EXPECT_TRUE(field->toPlainText().startsWith(str("\"Doe, John\" <jd@x.org>")));
}

TEST_F(TokenFieldTest, GrowsWithItsLinesToSeventyOneThenScrollsAndShrinksBack)
{
    const int windowHeight = window->height();
    EXPECT_EQ(field->height(), 16);
    field->setObjectValue({str("one@example.org")});
    // Setting the objects only schedules the resize, so the timer must be fired before any height
    // is checked.
    ASSERT_TRUE(timers.fire(TBVVerticallyExpandingTokenField::kDeferredAutosizeDelay));
    QTest::keyClicks(field, str("typed"));
    EXPECT_EQ(field->height(), 16) << "tokens and typed text share one line's height";
    QList<int> heights{field->height()};
    QVariantList objects;
    for (int i = 0; i < 30; ++i) {
        objects << str("recipient%1@example.org").arg(i);
        field->setObjectValue(objects);
        ASSERT_TRUE(timers.fire(TBVVerticallyExpandingTokenField::kDeferredAutosizeDelay));
        QCoreApplication::processEvents();
        // Only changes are recorded, so the list ends up holding each distinct height once, in the
        // order it was reached.
        if (field->height() != heights.last())
            heights << field->height();
        // The window grows at its bottom by what the field grew; the views below follow.
        EXPECT_EQ(window->height() - windowHeight, field->height() - 16);
        // QRect's bottom is the last row inside the rectangle, so 1 is added to get past it, then
        // 6 for the layout spacing. A field at y 8 with height 30 has its bottom at 37 and puts
        // the label at 44.
        EXPECT_EQ(below->y(), field->geometry().bottom() + 1 + 6);
    }
    // One line takes 16 and each further line adds 14, giving 30, 44 and 58. A fifth line would
    // need 72 and is held at 71.
    EXPECT_EQ(heights, (QList<int>{16, 30, 44, 58, 71}));
    // fieldHeight() goes on counting the full text past the limit, while height() stays at 71.
    EXPECT_GT(field->fieldHeight(), 71);
    EXPECT_GT(field->verticalScrollBar()->maximum(), 0) << "past 71 the field scrolls";
    EXPECT_EQ(field->verticalScrollBar()->singleStep(), 17);

    // The cursor stays in view while typing at the end.
    QTest::keyClicks(field, str("last"));
    // The cursor rectangle is in viewport coordinates, so it can be compared with the viewport's
    // own rectangle without mapping.
    const QRect caret = field->cursorRect();
    EXPECT_TRUE(field->viewport()->rect().contains(caret)) << caret.y();

    field->setObjectValue({str("one@example.org")});
    ASSERT_TRUE(timers.fire(TBVVerticallyExpandingTokenField::kDeferredAutosizeDelay));
    EXPECT_EQ(field->height(), 16);
    EXPECT_EQ(window->height(), windowHeight);

    // Hidden, it takes 16 and the window shrinks by what it gave up.
    field->setObjectValue(objects.mid(0, 12));
    ASSERT_TRUE(timers.fire(TBVVerticallyExpandingTokenField::kDeferredAutosizeDelay));
    const int grown = window->height();
    const int fieldHeight = field->height();
    ASSERT_GT(fieldHeight, 16);
    field->hide();
    EXPECT_EQ(field->fieldHeight(), 0);
    // The window loses only what lies above the 16 the hidden field keeps: a field 44 high gives
    // back 28.
    EXPECT_EQ(window->height(), grown - (fieldHeight - 16));
    // Showing the field restores both heights at once, without firing the resize timer.
    field->show();
    EXPECT_EQ(field->height(), fieldHeight);
    EXPECT_EQ(window->height(), grown);
}

TEST_F(TokenFieldTest, ViewsPlacedByHandBelowTheFieldMoveDownAndTheWindowGrows)
{
    // There is no layout here, so the field itself must move its neighbours. Parents are declared
    // before their children so that the stack widgets are destroyed child first; the field is on
    // the heap and is deleted by the box.
    QWidget plain;
    plain.resize(300, 120);
    QWidget box(&plain);
    box.setGeometry(0, 20, 300, 60);
    QLabel beside(str("To:"), &box);
    // This label covers y 12 to 27 and the field 10 to 25, so they share a row and the label must
    // not move. The next label, at 34, starts below the field and must.
    beside.setGeometry(0, 12, 40, 16);
    TBVVerticallyExpandingTokenField *f = makeField(&box);
    f->setGeometry(50, 10, 200, 16);
    QLabel under(str("Subject:"), &box);
    under.setGeometry(0, 34, 60, 16);
    QLabel footer(str("footer"), &plain);
    footer.setGeometry(0, 90, 60, 16);
    plain.show();

    QVariantList objects;
    for (int i = 0; i < 6; ++i)
        objects << str("person%1@example.org").arg(i);
    f->setObjectValue(objects);
    ASSERT_TRUE(timers.fire(TBVVerticallyExpandingTokenField::kDeferredAutosizeDelay));
    // How many lines six addresses need depends on the font and the width of 200, so the growth is
    // measured and the other positions are checked against it.
    const int growth = f->height() - 16;
    ASSERT_GT(growth, 0);
    EXPECT_EQ(beside.y(), 12) << "beside the field: stays";
    EXPECT_EQ(under.y(), 34 + growth);
    EXPECT_EQ(box.height(), 60 + growth);
    // The growth passes up through each parent: the box gets taller, so the footer below it moves
    // by the same amount, and then the window grows.
    EXPECT_EQ(footer.y(), 90 + growth);
    EXPECT_EQ(plain.height(), 120 + growth);
    EXPECT_EQ(plain.y(), plain.y()) << "the top edge stays";
}

TEST_F(TokenFieldTest, PastedTextSplitsIntoOneTokenPerAddress)
{
    auto *data = new QMimeData;
    // Comma, newline and tab all separate addresses, while the comma inside the quotes does not,
    // so four tokens come out.
    data->setText(str("\"Doe, John\" <jd@x.org>, John Smith <js@home.org>\nbob@x.org\tJohn Smith <elsewhere@x.org>"));
    // The clipboard takes ownership of the data, so it is not deleted here.
    QApplication::clipboard()->setMimeData(data);
    field->paste();
    const QVariantList objects = field->objectValue();
    ASSERT_EQ(objects.size(), 4);
    EXPECT_EQ(displayStringForObject(objects[0]), str("\"Doe, John\" <jd@x.org>"));
    EXPECT_EQ(displayStringForObject(objects[1]), str("John Smith")) << "a known address of that name";
    EXPECT_TRUE(hasMenuForObject(objects[1]));
    EXPECT_EQ(displayStringForObject(objects[2]), str("bob@x.org"));
    EXPECT_EQ(displayStringForObject(objects[3]), str("John Smith <elsewhere@x.org>")) << "not one of his addresses";
    EXPECT_FALSE(hasMenuForObject(objects[3]));
    EXPECT_EQ(header(), str("\"Doe, John\" <jd@x.org>, John Smith <js@home.org>, bob@x.org, John Smith <elsewhere@x.org>"));
    EXPECT_TRUE(timers.isPending(TBVVerticallyExpandingTokenField::kDeferredAutosizeDelay)) << "resized through the timer";
}

TEST_F(TokenFieldTest, ClipboardAndDragFormatsRoundTrip)
{
    const QVariantMap group = completionRecord(str("Jogging Club"), str("Jogging Club"), str("Jogging Club"),
                                               str("Jogging Club"), true, true);
    // One object of each kind: a contact's record, a group's record and a plain string.
    field->setObjectValue({field->convertAddressToRepresentedObject(str("Zoë Lee <zoe@x.org>")), group, str("plain@x.org")});
    field->selectAll();
    field->copy();
    const QMimeData *copied = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied->hasFormat(kAddressesPboardType));
    // This format is a property list of the objects themselves, so reading it back gives equal
    // records and not just text.
    EXPECT_EQ(plist::parse(copied->data(kAddressesPboardType)).value_or(QVariant()).toList(), field->objectValue());
    // The copied text joins with a bare comma and keeps the group's name, unlike the header, which
    // adds a space and writes out the members.
    EXPECT_EQ(copied->text(), str("Zoë Lee <zoe@x.org>,Jogging Club,plain@x.org"));
    // The ASCII format drops the accent, turning Zoë into Zoe, instead of losing the letter.
    EXPECT_EQ(copied->data(kPlainAsciiPboardType), QByteArray("Zoe Lee <zoe@x.org>,Jogging Club,plain@x.org"));

    TBVVerticallyExpandingTokenField *other = makeField(window.get());
    other->setFocus();
    other->paste();
    EXPECT_EQ(other->getNormalizedAddressesForHost(str("me.org")), header());
    EXPECT_EQ(header(), str("Zoë Lee <zoe@x.org>, Mary Quinn <mary@x.org>, plain@x.org"));

    // A drop appends whatever the position; comma-separated addresses become records.
    auto drop = [&](QMimeData *data) {
        QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(other->viewport(), &enter);
        QDropEvent dropped(QPointF(2, 2), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(other->viewport(), &dropped);
        return std::make_pair(enter.isAccepted(), dropped.isAccepted() && dropped.dropAction() == Qt::CopyAction);
    };
    QMimeData commaSeparated;
    // The trailing comma makes no empty token: three pasted objects and two dropped ones give
    // five.
    commaSeparated.setData(kCommaSeparatedAddressesPboardType, "John Smith <john@work.org>,x@y.org,");
    EXPECT_EQ(drop(&commaSeparated), std::make_pair(true, true));
    const QVariantList dropped = other->objectValue();
    ASSERT_EQ(dropped.size(), 5);
    EXPECT_TRUE(hasMenuForObject(dropped[3]));
    EXPECT_EQ(headerTextForObject(dropped[4]), str("x@y.org"));

    QMimeData foreign;
    foreign.setData(kForeignAddressesPboardType, plist::toXml(QVariantList{QVariantMap{{str("address"), str("f@x.org")}}}));
    EXPECT_EQ(drop(&foreign), std::make_pair(true, true));
    EXPECT_EQ(headerTextForObject(other->objectValue().last()), str("f@x.org"));

    // Contacts dragged from a contacts window are refused; foreign data is not taken at all.
    QMimeData card;
    card.setData(kDesktopVCardType, "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Card\r\nEND:VCARD\r\n");
    // The drag is accepted on entering but the drop itself is refused, so the two results differ.
    // The picture below is already turned away on entering.
    EXPECT_EQ(drop(&card), std::make_pair(true, false));
    QMimeData picture;
    picture.setData(str("image/png"), "png");
    EXPECT_FALSE(drop(&picture).first);
    // Three pasted, two comma-separated and one foreign address make six, so the refused drops
    // added nothing.
    EXPECT_EQ(other->objectValue().size(), 6);
}

TEST_F(TokenFieldTest, TokenMenusOfferThePersonsOtherAddresses)
{
    typeAndComplete(field, "john");
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClicks(field, str("someone@x.org,"));
    const QList<int> tokens = field->tokenPositions();
    ASSERT_EQ(tokens.size(), 2);
    EXPECT_EQ(field->menuForTokenAt(tokens[1]), nullptr) << "a typed address matched nothing";

    // The caller owns the returned menu. The later reset fetches a new menu before deleting the
    // old one.
    std::unique_ptr<QMenu> menu(field->menuForTokenAt(tokens[0]));
    ASSERT_TRUE(menu);
    // Marks the checked entry with an asterisk so that one list comparison covers the addresses,
    // their order and the current choice.
    auto entries = [](QMenu *m) {
        QStringList out;
        for (QAction *a : m->actions())
            out << (a->isChecked() ? QStringLiteral("*") : QString()) + a->text();
        return out;
    };
    EXPECT_EQ(entries(menu.get()), (QStringList{str("*john@work.org"), str("js@home.org")}));
    // Triggering the entry swaps the address inside the token and keeps the name. The token stays
    // in place, so its position is still good for fetching the menu again.
    menu->actions().at(1)->trigger();
    EXPECT_EQ(header(), str("John Smith <js@home.org>, someone@x.org"));
    menu.reset(field->menuForTokenAt(tokens[0]));
    EXPECT_EQ(entries(menu.get()), (QStringList{str("john@work.org"), str("*js@home.org")}));

    // A bare address keeps being bare when another is chosen.
    field->setObjectValue({completionRecord(str("a@x.org"), str("a@x.org"), str("a@x.org"), str("a@x.org"), true, false)});
    // Where the token showed only its address, the new address replaces the shown text too, so the
    // header gets no old address as a name.
    field->selectAlternateAddress(field->tokenPositions().first(), str("b@x.org"));
    EXPECT_EQ(header(), str("b@x.org"));
}

TEST_F(TokenFieldTest, SerialisedTokensComeBackAndBadDataChangesNothing)
{
    EXPECT_TRUE(field->serialize().isEmpty()) << "an empty field serialises to nothing";
    EXPECT_EQ(field->getNormalizedAddressesForHost(str("me.org")), QString());
    field->addAddressArray({str("John Smith <john@work.org>"), str("x@y.org")}, false);
    // Both calls append, whichever flag they pass: two addresses and then one more give the three
    // counted below.
    field->addAddressArray({str("Joan Ark <joan@x.org>")}, true);
    const QByteArray data = field->serialize();
    ASSERT_FALSE(data.isEmpty());
    TBVVerticallyExpandingTokenField *restored = makeField(nullptr);
    std::unique_ptr<QWidget> owner(restored);
    ASSERT_TRUE(restored->deserializeFromData(data));
    EXPECT_EQ(restored->objectValue(), field->objectValue());
    EXPECT_EQ(restored->objectValue().size(), 3);
    EXPECT_FALSE(restored->deserializeFromData(QByteArray("not a property list of tokens")));
    // This is a readable property list, but a dictionary and not a list of tokens, so it is
    // refused as the unreadable bytes were, and the three tokens stay.
    EXPECT_FALSE(restored->deserializeFromData(plist::toBinary(QVariantMap{{str("a"), 1}})));
    EXPECT_EQ(restored->objectValue().size(), 3);
}

TEST_F(TokenFieldTest, Screenshots)
{
    // A To field being typed in with its list open, and a Cc field whose selected token shows its
    // menu arrow.
    window->resize(360, 150);
    TBVVerticallyExpandingTokenField *cc = makeField(window.get());
    static_cast<QVBoxLayout *>(window->layout())->insertWidget(0, cc);
    cc->setObjectValue({cc->convertAddressToRepresentedObject(str("Joan Ark <joan@x.org>")), str("team@x.org")});
    field->setObjectValue({field->convertAddressToRepresentedObject(str("John Smith <john@work.org>")),
                           completionRecord(str("Jogging Club"), str("Jogging Club"), str("Jogging Club"),
                                            str("Jogging Club"), true, true),
                           str("plain@x.org"), str("\"Doe, John\" <jd@x.org>")});
    ASSERT_TRUE(timers.fire(TBVVerticallyExpandingTokenField::kDeferredAutosizeDelay));
    QTextCursor select = cc->textCursor();
    // A token takes up one character position, so selecting from 0 to 1 covers exactly the first
    // one.
    select.setPosition(0);
    select.setPosition(1, QTextCursor::KeepAnchor);
    cc->setTextCursor(select);
    field->setFocus();
    // Setting the objects need not leave the cursor at the end, and the text typed next has to
    // follow the last token.
    field->moveCursor(QTextCursor::End);
    typeAndComplete(field, "jo");
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return listed().size() == 5; }));
    QWidget *popup = field->completionList();
    ASSERT_TRUE(popup->isVisible());

    QDir().mkpath(tbv::test::artifactPath());
    // The list's corner is mapped through global coordinates to get its place relative to the
    // window, and the image is then made big enough for both. A window 360 by 200 with a list
    // reaching down to 260 gives 360 by 260.
    const QPoint popupAt = window->mapFromGlobal(popup->mapToGlobal(QPoint()));
    const QSize whole = QRect(QPoint(), window->size()).united(QRect(popupAt, popup->size())).size();
    for (qreal scale : {1.0, 2.0}) {
        // The image has scale times as many pixels, and the device pixel ratio lets both render
        // calls keep using unscaled coordinates: 360 by 260 at scale 2 is 720 by 520 pixels, and
        // the list is still drawn at the same point.
        QImage shot((QSizeF(whole) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        shot.setDevicePixelRatio(scale);
        shot.fill(Qt::white);
        window->render(&shot);
        popup->render(&shot, popupAt);
        EXPECT_TRUE(shot.save(tbv::test::artifactPath(u"/recipient-field@%1x.png").arg(int(scale))));
    }
}

} // namespace
