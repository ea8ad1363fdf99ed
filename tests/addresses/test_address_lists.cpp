// The white, black, previous-recipients and collected-addresses lists over a real messages.db: which
// rows each shows and what joining or leaving a list writes; the window's drops, its new entries
// and the edits of its cells.
#include "database/AddressRows.h"
#include "database/RecipientStore.h"
#include "database/ThreadStoreUse.h"
#include "models/AddressLists.h"
#include "models/ModelOperations.h"
#include "shell/Alerts.h"
#include "support/EventLoop.h"
#include "support/StoreFixture.h"
#include "support/TempHome.h"
#include "views/addresses/AddressListModel.h"
#include "views/addresses/RecipientsEditor.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <functional>
#include "support/TestPaths.h"

using namespace tbv::views;

namespace {

// Before anything reads the user defaults.
const bool kHome = (tbvtest::tempHome(), true);

class AddressListsTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        ASSERT_TRUE(db->DirectStatement("delete from addresses"));
        white = add("white@x.org", "White", kAddressWhitelisted);
        black = add("black@x.org", "", kAddressBlacklisted);
        sent = add("sent@x.org", "Sent To", kAddressSentTo);
        hidden = add("hidden@x.org", "", kAddressSentTo | kAddressNoCompletion);
        seen = add("seen@x.org", "Seen", kAddressSender);
        add("", "Nameless", kAddressWhitelisted); // never shown
    }
    void TearDown() override
    {
        delete RecipientsEditor::instance();
        StoreTest::TearDown();
    }
    qint64 add(const char *address, const char *comment, int flags)
    {
        return AddressRows::insertRow(QString::fromLatin1(address), QString::fromLatin1(comment), flags, db);
    }
    int flagsOf(qint64 id)
    {
        const QList<AddressRow> rows = AddressRows::rowsWithIDs({id}, db);
        return rows.isEmpty() ? -1 : rows.first().flags;
    }
    static QStringList addresses(const QList<AddressRow> &rows)
    {
        QStringList out;
        for (const AddressRow &row : rows)
            out << row.address;
        return out;
    }
    RecipientsEditor *openOn(int tag)
    {
        RecipientsEditor *editor = RecipientsEditor::open();
        editor->setListTypeWithTag(tag);
        EXPECT_TRUE(tbv::test::pumpUntil([&] { return !editor->isLoading(); }));
        return editor;
    }
    // The open cell editor (closed ones linger until deleted later).
    static QLineEdit *openCellEditor(RecipientsEditor *editor)
    {
        for (QLineEdit *line : editor->recipientsTableView()->viewport()->findChildren<QLineEdit *>())
            if (line->isVisible())
                return line;
        return nullptr;
    }
    static std::unique_ptr<QMimeData> rowsData(const QList<qint64> &ids)
    {
        QJsonArray array;
        for (const qint64 id : ids)
            array.append(double(id));
        auto data = std::make_unique<QMimeData>();
        data->setData(QString::fromLatin1(RecipientsEditor::kRowIDsType), QJsonDocument(array).toJson());
        return data;
    }
    // The middle of a list's row, or its upper edge (between it and the row above).
    static QPoint pointOnList(RecipientsEditor *editor, int row, bool edge = false)
    {
        const QRect rect = editor->listsView()->visualItemRect(editor->listsView()->item(row));
        return edge ? QPoint(rect.center().x(), rect.top()) : rect.center();
    }

    qint64 white = 0, black = 0, sent = 0, hidden = 0, seen = 0;
};

TEST_F(AddressListsTest, EachListShowsItsRowsAndJoiningOrLeavingWritesItsFlags)
{
    EXPECT_EQ(addresses(AddressRows::rowsOfList(kWhitelistTag, db)), QStringList{"white@x.org"});
    EXPECT_EQ(addresses(AddressRows::rowsOfList(kBlacklistTag, db)), QStringList{"black@x.org"});
    EXPECT_EQ(addresses(AddressRows::rowsOfList(kPreviousRecipientsTag, db)), QStringList{"sent@x.org"});
    EXPECT_EQ(addresses(AddressRows::rowsOfList(kCollectedAddressesTag, db)).size(), 5);
    EXPECT_TRUE(AddressRows::rowsOfList(99, db).isEmpty());

    struct Case {
        int flags, tag;
        bool add;
        int after;
    };
    const Case cases[] = {
        {0x41, kWhitelistTag, true, 0x21},  {0x21, kWhitelistTag, false, 0x01},
        {0x21, kBlacklistTag, true, 0x41},  {0x41, kBlacklistTag, false, 0x01},
        {0x0a, kPreviousRecipientsTag, true, 0x02}, {0x02, kPreviousRecipientsTag, false, 0x0a},
        {0x80, kCollectedAddressesTag, true, 0x80}, {0x80, kCollectedAddressesTag, false, 0x80},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AddressLists::flagsAfter(c.flags, c.tag, c.add), c.after) << c.flags << " " << c.tag << " " << c.add;

    // Written row by row; an id without a row is left out.
    const QList<AddressRow> written = AddressLists::addRemove(true, {seen, 999999}, kWhitelistTag);
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(flagsOf(seen), kAddressSender | kAddressWhitelisted);
    AddressLists::addRemove(true, {seen}, kBlacklistTag);
    EXPECT_EQ(flagsOf(seen), kAddressSender | kAddressBlacklisted);
    // Leaving the previous recipients excludes an address from completion; it no longer completes.
    AddressLists::addRemove(false, {sent}, kPreviousRecipientsTag);
    EXPECT_EQ(flagsOf(sent), kAddressSentTo | kAddressNoCompletion);
    EXPECT_TRUE(RecipientStore::findRecipientsWithString(QStringLiteral("sent"), kAddressSentTo, kAddressNoCompletion, db).isEmpty());
    AddressLists::addRemove(true, {sent}, kPreviousRecipientsTag);
    EXPECT_EQ(RecipientStore::findRecipientsWithString(QStringLiteral("sent"), kAddressSentTo, kAddressNoCompletion, db).size(), 1);

    EXPECT_EQ(AddressLists::parseOneAddress(QStringLiteral(" Ann <ann@x.org> ")), QStringLiteral("ann@x.org"));
    for (const char *bad : {"", "Enter Address Here", "ann@x.org, bob@y.org", "ann", "@x.org"})
        EXPECT_FALSE(AddressLists::parseOneAddress(QString::fromLatin1(bad))) << bad;
}

TEST_F(AddressListsTest, TheWindowLoadsTheChosenListAndRemovesFromIt)
{
    RecipientsEditor *editor = openOn(kWhitelistTag);
    EXPECT_EQ(addresses(editor->recipients()), QStringList{"white@x.org"});
    EXPECT_TRUE(editor->infoText().startsWith(QStringLiteral("Add addresses to your whitelist.")));

    // Choosing a list in the list of lists loads it.
    editor->listsView()->setCurrentRow(2);
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return !editor->isLoading() && editor->listTag() == kPreviousRecipientsTag; }));
    EXPECT_EQ(addresses(editor->recipients()), QStringList{"sent@x.org"});

    // The collected addresses' rows only leave the shown list, and only the user's own can.
    editor->setListTypeWithTag(kCollectedAddressesTag);
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return !editor->isLoading(); }));
    editor->recipientsTableView()->selectRow(0);
    EXPECT_FALSE(editor->canRemove());
    EXPECT_FALSE(editor->removeButton()->isEnabled());

    editor->setListTypeWithTag(kBlacklistTag);
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return !editor->isLoading(); }));
    editor->recipientsTableView()->selectRow(0);
    EXPECT_TRUE(editor->removeButton()->isEnabled());
    editor->removeRecipient();
    EXPECT_TRUE(editor->recipients().isEmpty());
    EXPECT_EQ(flagsOf(black), 0);

    // The search filters by name, or by address.
    editor->setListTypeWithTag(kCollectedAddressesTag);
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return !editor->isLoading(); }));
    editor->searchField()->setText(QStringLiteral("sent to"));
    EXPECT_EQ(editor->proxy()->rowCount(), 1);
    editor->searchMode()->setCurrentIndex(1);
    editor->searchField()->setText(QStringLiteral("@X.ORG"));
    EXPECT_EQ(editor->proxy()->rowCount(), 5);
}

// Escape closes the window from each of its panes, as it closes Preferences; in a cell being
// edited it ends the editing only.
TEST_F(AddressListsTest, EscapeClosesTheWindowFromEachPane)
{
    // Closed and deleted, so that the next open makes a new window.
    const auto gone = [](const QPointer<RecipientsEditor> &editor) {
        return tbv::test::pumpUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !editor;
        });
    };
    const struct {
        const char *pane;
        std::function<QWidget *(RecipientsEditor *)> focus;
    } cases[] = {
        {"lists", [](RecipientsEditor *e) -> QWidget * { return e->listsView(); }},
        {"table", [](RecipientsEditor *e) -> QWidget * { return e->recipientsTableView(); }},
        {"search", [](RecipientsEditor *e) -> QWidget * { return e->searchField(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pane);
        QPointer<RecipientsEditor> editor = openOn(kWhitelistTag);
        ASSERT_TRUE(QTest::qWaitForWindowActive(editor));
        QWidget *pane = c.focus(editor);
        pane->setFocus();
        ASSERT_TRUE(tbv::test::pumpUntil([&] { return QApplication::focusWidget() == pane; }));
        QTest::keyClick(pane, Qt::Key_Escape);
        EXPECT_TRUE(gone(editor));
    }

    QPointer<RecipientsEditor> editor = openOn(kWhitelistTag);
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor));
    editor->addRecipient2();
    QLineEdit *cell = nullptr;
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return (cell = openCellEditor(editor)) != nullptr; }));
    QTest::keyClick(cell, Qt::Key_Escape);
    tbv::test::pumpFor(std::chrono::milliseconds(100));
    ASSERT_TRUE(editor && editor->isVisible()) << "Escape ends the editing first";
    QTest::keyClick(editor->recipientsTableView(), Qt::Key_Escape);
    EXPECT_TRUE(gone(editor));
}

TEST_F(AddressListsTest, DropsAreTakenFromTheOwnTableOntoAListOnly)
{
    RecipientsEditor *editor = openOn(kCollectedAddressesTag);
    QListWidget *lists = editor->listsView();
    const QList<AddressRow> shown = editor->recipients();
    const auto data = rowsData({seen, 424242});

    // Between two rows: refused.
    EXPECT_FALSE(editor->dropOnLists(data.get(), editor->recipientsTableView(), pointOnList(editor, 1, true)));
    EXPECT_EQ(flagsOf(seen), kAddressSender);
    // From another program (no source of ours), as the platform delivers it: ignored.
    QDropEvent forged(QPointF(pointOnList(editor, 1)), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(lists->viewport(), &forged);
    EXPECT_FALSE(forged.isAccepted());
    EXPECT_EQ(flagsOf(seen), kAddressSender);
    // Onto Blacklist from the window's table: blacklisted; the unknown id does nothing; the shown
    // list stays as it was.
    EXPECT_TRUE(editor->dropOnLists(data.get(), editor->recipientsTableView(), pointOnList(editor, 1)));
    EXPECT_EQ(flagsOf(seen), kAddressSender | kAddressBlacklisted);
    EXPECT_EQ(editor->recipients(), shown);
}

TEST_F(AddressListsTest, NewEntriesAreEditedInPlaceAndAPlaceholderGoesAgain)
{
    QStringList asked;
    RecipientsEditor *editor = RecipientsEditor::open([&](const QString &partial) {
        asked << partial;
        return QStringList{QStringLiteral("newer@x.org")};
    });
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return !editor->isLoading(); }));
    const int before = int(AddressRows::rowsOfList(kCollectedAddressesTag, db).size());
    auto editorLine = [&] { return openCellEditor(editor); };

    // Left as it came: deleted again.
    editor->addRecipient2();
    ASSERT_EQ(editor->recipients().size(), 2);
    EXPECT_EQ(editor->recipients().last().address, QStringLiteral("Enter Address Here"));
    EXPECT_EQ(editor->recipients().last().comment, QStringLiteral("Enter Name Here"));
    ASSERT_TRUE(editorLine());
    QTest::keyClick(editorLine(), Qt::Key_Escape);
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return editor->recipients().size() == 1; }));
    EXPECT_EQ(AddressRows::rowsOfList(kCollectedAddressesTag, db).size(), before);

    // Text that is not one address keeps the placeholder, which goes too.
    editor->addRecipient2();
    ASSERT_TRUE(editorLine());
    QTest::keyClicks(editorLine(), QStringLiteral("two@x.org three@y.org"));
    QTest::keyClick(editorLine(), Qt::Key_Return);
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return editor->recipients().size() == 1; }));

    // A typed address is saved, already whitelisted and the user's own; typing asked for completions.
    editor->addRecipient2();
    ASSERT_TRUE(editorLine());
    QTest::keyClicks(editorLine(), QStringLiteral("ne"));
    EXPECT_EQ(asked.last(), QStringLiteral("ne"));
    if (QCompleter *completer = editorLine()->completer())
        completer->popup()->hide();
    editorLine()->setText(QStringLiteral("newer@x.org"));
    QTest::keyClick(editorLine(), Qt::Key_Return);
    QTest::qWait(50);
    const QList<AddressRow> whitelisted = AddressRows::rowsOfList(kWhitelistTag, db);
    ASSERT_EQ(addresses(whitelisted), (QStringList{"white@x.org", "newer@x.org"}));
    EXPECT_EQ(whitelisted.last().flags, kAddressUser | kAddressWhitelisted);
    EXPECT_EQ(whitelisted.last().comment, QStringLiteral("Enter Name Here"));

    // Rows not entered here cannot be edited.
    const QModelIndex locked = editor->proxy()->index(0, AddressListModel::AddressColumn);
    EXPECT_FALSE(editor->proxy()->flags(locked) & Qt::ItemIsEditable);
}

TEST_F(AddressListsTest, TheAddSheetAddsItsSelectionToTheList)
{
    RecipientsEditor *editor = openOn(kWhitelistTag);
    QDialog *sheet = editor->addRecipient();
    auto *table = sheet->findChild<QTableView *>();
    ASSERT_TRUE(table);
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return table->model()->rowCount() == 5; }));
    for (int row = 0; row < table->model()->rowCount(); ++row)
        if (table->model()->index(row, AddressListModel::AddressColumn).data().toString() == QLatin1String("seen@x.org"))
            table->selectRow(row);
    sheet->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
    EXPECT_EQ(addresses(editor->recipients()), (QStringList{"white@x.org", "seen@x.org"}));
    EXPECT_EQ(flagsOf(seen), kAddressSender | kAddressWhitelisted);
}

// With the model's operations thread running, as in the application: the window's reads and changes
// neither open the store nor run a statement on the main thread, each change shows at once, and the
// store holds them all afterwards, the last one too when the window closes right after it.
TEST_F(AddressListsTest, TheWindowsReadsAndChangesRunOffTheMainThread)
{
    tbv::ModelOperations::start();
    auto stop = qScopeGuard([] { tbv::ModelOperations::stop(); });
    // Every change asked for before has answered once this has.
    auto settled = [] {
        bool done = false;
        tbv::ModelOperations::run({}, [&] { done = true; });
        return tbv::test::pumpUntil([&] { return done; });
    };
    const qsizetype collected = AddressRows::rowsOfList(kCollectedAddressesTag, db).size();
    const quint64 opens = tbv::storeOpensOnThisThread(), statements = tbv::statementsRunOnThisThread();

    RecipientsEditor *editor = openOn(kWhitelistTag);
    EXPECT_EQ(addresses(editor->recipients()), QStringList{"white@x.org"});
    auto editorLine = [&] { return openCellEditor(editor); };
    // A new entry, typed into before its row is in, and named.
    editor->addRecipient2();
    ASSERT_TRUE(editorLine());
    QTest::keyClicks(editorLine(), QStringLiteral("fresh@x.org"));
    QTest::keyClick(editorLine(), Qt::Key_Return);
    // The cell's text is committed once the key press is handled.
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return editor->recipients().last().address == QLatin1String("fresh@x.org"); }));
    const QModelIndex name = editor->proxy()->index(1, AddressListModel::NameColumn);
    ASSERT_TRUE(editor->proxy()->setData(name, QStringLiteral("Fresh")));
    // One left as it came goes again; the first row leaves the list; a row dropped onto the blacklist.
    editor->addRecipient2();
    ASSERT_TRUE(editorLine());
    QTest::keyClick(editorLine(), Qt::Key_Escape);
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return editor->recipients().size() == 2; }));
    editor->recipientsTableView()->selectRow(0);
    editor->removeRecipient();
    EXPECT_EQ(addresses(editor->recipients()), QStringList{"fresh@x.org"});
    EXPECT_TRUE(editor->dropOnLists(rowsData({seen}).get(), editor->recipientsTableView(), pointOnList(editor, 1)));
    ASSERT_TRUE(settled());

    // Closed and opened again: the list as the changes left it.
    editor->close();
    ASSERT_TRUE(tbv::test::pumpUntil([] { return !RecipientsEditor::instance(); }));
    editor = openOn(kWhitelistTag);
    ASSERT_EQ(editor->recipients().size(), 1);
    EXPECT_EQ(editor->recipients().first().address, QStringLiteral("fresh@x.org"));
    EXPECT_EQ(editor->recipients().first().comment, QStringLiteral("Fresh"));
    EXPECT_EQ(tbv::storeOpensOnThisThread() - opens, 0u);
    EXPECT_EQ(tbv::statementsRunOnThisThread() - statements, 0u);

    // The last edit before quitting is written before the thread ends.
    ASSERT_TRUE(editor->proxy()->setData(editor->proxy()->index(0, AddressListModel::NameColumn), QStringLiteral("Last")));
    editor->close();
    tbv::ModelOperations::stop();
    const QList<AddressRow> stored = AddressRows::rowsOfList(kWhitelistTag, db);
    ASSERT_EQ(addresses(stored), QStringList{"fresh@x.org"});
    EXPECT_EQ(stored.first().comment, QStringLiteral("Last"));
    EXPECT_EQ(stored.first().flags, kAddressUser | kAddressWhitelisted);
    EXPECT_EQ(flagsOf(white), 0);
    EXPECT_EQ(flagsOf(seen), kAddressSender | kAddressBlacklisted);
    EXPECT_EQ(AddressRows::rowsOfList(kCollectedAddressesTag, db).size(), collected + 1) << "the placeholder entry is gone";
}

// A change the store refuses is announced and the list shows what is stored again.
TEST_F(AddressListsTest, ARefusedChangeIsAnnouncedAndTheListReadAgain)
{
    tbv::ModelOperations::start();
    auto stop = qScopeGuard([] { tbv::ModelOperations::stop(); });
    QStringList alerts;
    tbv::shell::Alerts::setHandlerForTesting([&](const tbv::shell::AlertRequest &alert) {
        alerts << alert.messageText;
        return int(tbv::shell::AlertDefaultReturn);
    });
    auto unhandle = qScopeGuard([] { tbv::shell::Alerts::setHandlerForTesting({}); });
    ASSERT_TRUE(db->DirectStatement("create trigger refuseAddressChanges before update on addresses "
                                    "begin select raise(abort, 'refused'); end"));
    auto untrigger = qScopeGuard([&] { EXPECT_TRUE(db->DirectStatement("drop trigger refuseAddressChanges")); });

    RecipientsEditor *editor = openOn(kBlacklistTag);
    editor->recipientsTableView()->selectRow(0);
    editor->removeRecipient();
    EXPECT_TRUE(editor->recipients().isEmpty()) << "shown at once";
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return alerts.size() == 1 && !editor->isLoading() && !editor->recipients().isEmpty(); }));
    EXPECT_EQ(addresses(editor->recipients()), QStringList{"black@x.org"});
    EXPECT_EQ(flagsOf(black), kAddressBlacklisted);
}

TEST_F(AddressListsTest, Screenshot)
{
    RecipientsEditor *editor = openOn(kCollectedAddressesTag);
    editor->resize(680, 420);
    QTest::qWait(50);
    const QImage shot = editor->grab().toImage();
    const qreal scale = editor->devicePixelRatioF();
    EXPECT_EQ(shot.width(), qRound(680 * scale));
    QDir().mkpath(tbv::test::artifactPath());
    EXPECT_TRUE(shot.save(tbv::test::artifactPath(u"/address-lists-scale%1.png").arg(qRound(scale))));
}

} // namespace
