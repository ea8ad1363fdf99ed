// The compose window's address picker in a real window: what it lists, what a selection gives, and
// the addresses reaching a recipient field through its buttons.
#include "compose/AddressPicker.h"
#include "compose/ComposeTestSupport.h"
#include "compose/TBVVerticallyExpandingTokenField.h"
#include "support/EventLoop.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include "support/TestPaths.h"

using namespace tbv;
using namespace tbv::compose;
using tbvtest::ContactsFixture;
using tbvtest::str;

namespace {

// Drives an AddressPicker over contacts staged in memory and checks which people it lists, which
// address strings a selection yields and what its buttons hand over. SetUp stages the contacts
// before it builds the picker, so each test starts from the same people and one group. Button
// clicks reach the tests through the add handler, which appends the field and its addresses to a
// shared list. One test swaps in a handler that also feeds a recipient field, following the
// addresses on to their normalized header text.
class AddressPickerTest : public ::testing::Test {
protected:
    ContactsFixture contacts;
    std::unique_ptr<AddressPicker> picker;
    QList<QPair<AddressPicker::Field, QStringList>> added;

    void SetUp() override
    {
        // The contacts cover the naming cases: two addresses, a first name alone, a last name
        // holding a comma, no name at all, and a person without an address.
        contacts.person(str("John"), str("Smith"), {str("john@work.org"), str("js@home.org")});
        const QString mary = contacts.person(str("Mary"), QString(), {str("mary@x.org")});
        contacts.person(QString(), str("Doe, Jr."), {str("doe@x.org")});
        contacts.person(QString(), QString(), {str("nameless@x.org")});
        contacts.person(str("No"), str("Address"), {});
        contacts.group(str("Runners"), {mary});
        picker = std::make_unique<AddressPicker>(contacts.store);
        picker->setAddHandler([this](AddressPicker::Field f, const QStringList &a) { added.append({f, a}); });
    }

    // Top-level rows stand for people, so John Smith appears once here although he has two
    // addresses.
    QStringList listedPeople() const
    {
        QStringList names;
        for (int i = 0; i < picker->peopleList()->topLevelItemCount(); ++i)
            names << picker->peopleList()->topLevelItem(i)->text(0);
        return names;
    }
};

} // namespace

TEST_F(AddressPickerTest, ListsPeopleWithAddressesByGroupAndSearch)
{
    EXPECT_EQ(listedPeople(), QStringList({str("John Smith"), str("Mary"), str("Doe, Jr."), str("nameless@x.org")}))
        << "a person without an address is not listed";
    // One group was staged, yet two rows are expected, with the group second.
    ASSERT_EQ(picker->groupList()->count(), 2);
    EXPECT_EQ(picker->groupList()->item(1)->text(), str("Runners"));

    // The group is stored as "Runners", so finding it by "runners" shows that case is ignored.
    ASSERT_TRUE(picker->selectGroup(str("runners")));
    EXPECT_EQ(listedPeople(), QStringList({str("Mary")}));
    EXPECT_FALSE(picker->selectGroup(str("Walkers")));
    // An empty name lifts the group filter. Without this step the searches below would run over
    // Mary alone.
    ASSERT_TRUE(picker->selectGroup(QString()));

    const struct {
        const char *search;
        QStringList people;
    } cases[] = {
        {"SMI", {str("John Smith")}},
        {"home.org", {str("John Smith")}},
        {"x.org", {str("Mary"), str("Doe, Jr."), str("nameless@x.org")}},
        {"nobody", {}},
        {"", {str("John Smith"), str("Mary"), str("Doe, Jr."), str("nameless@x.org")}},
    };
    for (const auto &c : cases) {
        // Ctrl+A selects the previous search, so typing replaces it instead of adding to it.
        QTest::keyClick(picker->searchField(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(picker->searchField(), str(c.search));
        // Typing an empty string sends no keys and would leave the old search in place, so the
        // field is cleared directly.
        if (!*c.search)
            picker->searchField()->clear();
        EXPECT_EQ(listedPeople(), c.people) << c.search;
    }
}

TEST_F(AddressPickerTest, ASelectionGivesNamedAddresses)
{
    const struct {
        const char *name;
        QList<QPair<const char *, bool>> select; // address, only that address
        QStringList expected;
    } cases[] = {
        {"a person: its first address", {{"js@home.org", false}}, {str("John Smith <john@work.org>")}},
        {"one address of a person", {{"js@home.org", true}}, {str("John Smith <js@home.org>")}},
        {"two addresses of a person",
         {{"john@work.org", true}, {"js@home.org", true}},
         {str("John Smith <john@work.org>"), str("John Smith <js@home.org>")}},
        {"one name", {{"mary@x.org", false}}, {str("Mary <mary@x.org>")}},
        {"a name with a comma is quoted", {{"doe@x.org", false}}, {str("\"Doe, Jr.\" <doe@x.org>")}},
        {"no name: the address alone", {{"nameless@x.org", false}}, {str("nameless@x.org")}},
        {"in listed order", {{"nameless@x.org", false}, {"mary@x.org", false}},
         {str("Mary <mary@x.org>"), str("nameless@x.org")}},
    };
    for (const auto &c : cases) {
        // The selections below extend what is already selected, so each case must start from
        // nothing.
        picker->peopleList()->clearSelection();
        for (const auto &[address, only] : c.select)
            ASSERT_TRUE(picker->selectAddress(str(address), only, true)) << c.name;
        EXPECT_EQ(picker->selectedAddresses(), c.expected) << c.name;
    }
}

TEST_F(AddressPickerTest, ButtonsHandTheSelectionToTheirField)
{
    picker->toggle();
    ASSERT_TRUE(picker->isVisible());
    for (auto field : {AddressPicker::Field::To, AddressPicker::Field::Cc, AddressPicker::Field::Bcc,
                       AddressPicker::Field::ReplyTo})
        EXPECT_FALSE(picker->button(field)->isEnabled()) << "nothing selected";

    // Into a real recipient field, as the compose window wires it.
    QWidget window;
    auto *field = new TBVVerticallyExpandingTokenField(&window);
    field->setCompletionSources({contacts.store, nullptr});
    field->addAddressArray({str("first@x.org")}, false);
    // This handler takes the place of the one from SetUp, so it has to record the calls as well as
    // fill the field.
    picker->setAddHandler([&](AddressPicker::Field f, const QStringList &a) {
        added.append({f, a});
        if (f == AddressPicker::Field::Cc)
            field->addAddressArray(a, true);
    });

    // The last argument false starts a new selection; true on the next line adds to it.
    ASSERT_TRUE(picker->selectAddress(str("js@home.org"), true, false));
    ASSERT_TRUE(picker->selectAddress(str("doe@x.org"), false, true));
    QTest::mouseClick(picker->button(AddressPicker::Field::Cc), Qt::LeftButton);
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added[0].first, AddressPicker::Field::Cc);
    EXPECT_EQ(added[0].second, QStringList({str("John Smith <js@home.org>"), str("\"Doe, Jr.\" <doe@x.org>")}));
    EXPECT_EQ(field->getNormalizedAddressesForHost(str("x.org")),
              str("first@x.org, John Smith <js@home.org>, \"Doe, Jr.\" <doe@x.org>"))
        << "appended after what the field held, the comma inside the name kept";

    // Buttons are disabled while nothing is selected, so a second recorded call also shows that
    // the selection outlived the first click.
    QTest::mouseClick(picker->button(AddressPicker::Field::ReplyTo), Qt::LeftButton);
    ASSERT_EQ(added.size(), 2);
    EXPECT_EQ(added[1].first, AddressPicker::Field::ReplyTo);

    // How it looks with a person chosen (looked at by eye).
    QDir().mkpath(tbv::test::artifactPath());
    EXPECT_TRUE(picker->grab().save(tbv::test::artifactPath(u"/address-picker.png")));

    picker->toggle();
    EXPECT_FALSE(picker->isVisible()) << "Address again closes the picker";
}

TEST_F(AddressPickerTest, ShowingReadsTheStoreAgain)
{
    // Opens and closes the picker once, so the new person is staged while it is hidden and can
    // appear only if the next showing reads the store again.
    picker->toggle();
    picker->toggle();
    contacts.person(str("Zed"), str("New"), {str("zed@x.org")});
    picker->toggle();
    EXPECT_TRUE(listedPeople().contains(str("Zed New")));
    // A picker without a store must list and select nothing.
    AddressPicker empty(nullptr);
    EXPECT_EQ(empty.peopleList()->topLevelItemCount(), 0);
    EXPECT_TRUE(empty.selectedAddresses().isEmpty());
}
